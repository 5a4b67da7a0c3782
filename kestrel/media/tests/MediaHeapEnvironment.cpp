// The codecs take their memory from FixedMalloc, which needs the page heap that the
// player creates at start-up. The test program makes one when none exists, and checks
// at the end that every block a decoder took is back.
#include <gtest/gtest.h>

#include "gc/GCHeap.h"

namespace {

class MediaHeapEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (corvex::GCHeap::instance()) return;
        corvex::GCHeap::enterLockAcquire();
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
        corvex::GCHeap::enterLockRelease();
        created_ = true;
    }
    void TearDown() override {
        if (created_ && corvex::GCHeap::instance()) {
            const uint64_t leaked = corvex::GCHeap::destroyInstance();
            EXPECT_EQ(leaked, 0u) << "bytes left in FixedMalloc";
        }
    }

private:
    bool created_ = false;
};

const auto* const kHeap = ::testing::AddGlobalTestEnvironment(new MediaHeapEnvironment);

}  // namespace
