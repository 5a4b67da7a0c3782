// A page heap of its own for a test that starts background worker threads: a worker that
// outlived its pool's wait ends on its own and frees itself into the heap, so the heap goes
// (and is checked for leaks) only once every thread the test started has ended.
#pragma once

#include <dirent.h>

#include "core/tests/CoreHeapFixture.h"
#include "host/PlatformTime.h"

namespace workerthreads {

// Threads of this process.
inline int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Waits up to ten seconds for a condition; false when it never held.
template <typename F>
bool WaitFor(F&& f) {
    for (int i = 0; i < 1000; ++i) {
        if (f()) return true;
        PlatformSleepMs(10);
    }
    return f();
}

}  // namespace workerthreads

class WorkerThreadsFixture : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        threadsBefore_ = workerthreads::ThreadCount();
    }
    void TearDown() override {
        EXPECT_TRUE(workerthreads::WaitFor([this] { return workerthreads::ThreadCount() <= threadsBefore_; }));
        CoreHeapFixture::TearDown();
    }
    int threadsBefore_ = 0;
};
