#include "gc/BiasedLock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace corvex;

namespace {

// The owner keeps taking the lock on its fast path while other threads revoke it, past the
// point where it stops favouring the owner; a plain counter under the lock must lose no
// increment either way.
TEST(BiasedLockTest, ExcludesOwnerAndOthersThroughRevocationAndAfter) {
    BiasedLock lock;
    uint64_t counter = 0;
    const int kOthers = 3;
    const int kRounds = 20000;
    lock.lock();  // the main thread becomes the owner
    ++counter;
    lock.unlock();
    std::vector<std::thread> others;
    for (int t = 0; t < kOthers; ++t)
        others.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.lock();
                uint64_t seen = counter;
                if (i % 64 == 0) std::this_thread::yield();  // widen the window for the owner
                counter = seen + 1;
                lock.unlock();
            }
        });
    for (int i = 0; i < kRounds * 4; ++i) {
        lock.lock();
        ++counter;
        lock.unlock();
    }
    for (auto& t : others) t.join();
    EXPECT_EQ(counter, 1u + uint64_t(kOthers) * kRounds + uint64_t(kRounds) * 4);
}

}  // namespace
