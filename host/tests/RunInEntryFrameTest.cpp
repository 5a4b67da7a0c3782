// Work run in an entry frame: an out-of-memory abort inside it comes back to the caller, and a
// heap that has aborted is not entered again.
#include <gtest/gtest.h>

#include "gc/DeferredFreeScope.h"
#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "host/RunInEntryFrame.h"

namespace {

TEST(RunInEntryFrame, WithoutAHeapTheWorkSimplyRuns) {
    ASSERT_EQ(nullptr, corvex::GCHeap::instance());
    int ran = 0;
    EXPECT_TRUE(RunInEntryFrame([&] { ++ran; }));
    EXPECT_EQ(1, ran);
}

TEST(RunInEntryFrame, AnAbortComesBackToTheOutermostFrame) {
    corvex::GCHeapSettings settings;
    settings.initialSize = 32;
    settings.outOfMemoryExitCode = 0;  // unwind to the frame instead of ending the process
    corvex::GCHeap::createInstance(settings);
    int ran = 0, finished = 0;
    EXPECT_TRUE(RunInEntryFrame([&] { ++ran; }));
    EXPECT_FALSE(RunInEntryFrame([&] {
        RunInEntryFrame([&] {  // nested work shares the outer frame
            ++ran;
            corvex::GCHeap::instance()->abortOutOfMemory();
        });
        ++finished;  // never reached
    }));
    EXPECT_EQ(2, ran);
    EXPECT_EQ(0, finished);
    // The last frame of an aborted heap took the heap with it, and no work runs after it.
    EXPECT_EQ(nullptr, corvex::GCHeap::instance());
    EXPECT_FALSE(RunInEntryFrame([&] { ++ran; }));
    EXPECT_EQ(2, ran);
    // A new heap takes work again.
    corvex::GCHeap::createInstance(settings);
    EXPECT_TRUE(RunInEntryFrame([&] { ++ran; }));
    EXPECT_EQ(3, ran);
    corvex::GCHeap::destroyInstance();
    EXPECT_TRUE(RunInEntryFrame([&] { ++ran; }));
    EXPECT_EQ(4, ran);
}

// What the work frees is held until it returns, and an abort that skips the ends of scopes
// the work opened still ends them all.
TEST(RunInEntryFrame, FreesOfTheWorkAreHeldUntilItReturns) {
    corvex::GCHeapSettings settings;
    settings.initialSize = 32;
    settings.outOfMemoryExitCode = 0;
    corvex::GCHeap::createInstance(settings);
    corvex::FixedMalloc* fm = corvex::FixedMalloc::getFixedMalloc(0);
    const uint64_t before = fm->getUsage();
    uint64_t heldInside = 0;
    EXPECT_TRUE(RunInEntryFrame([&] {
        fm->free(fm->alloc(40));
        heldInside = fm->getUsage() - before;
    }));
    EXPECT_GT(heldInside, 0u);
    EXPECT_EQ(before, fm->getUsage());
    EXPECT_EQ(nullptr, corvex::DeferredFreeScope::currentList());

    EXPECT_FALSE(RunInEntryFrame([&] {
        corvex::DeferredFreeScope inner;
        fm->free(fm->alloc(40));
        corvex::GCHeap::instance()->abortOutOfMemory();
    }));
    EXPECT_EQ(nullptr, corvex::DeferredFreeScope::currentList());
    EXPECT_EQ(nullptr, corvex::GCHeap::instance());
}

}  // namespace
