// Work run in an entry frame: an out-of-memory abort inside it comes back to the caller, and a
// heap that has aborted is not entered again.
#include <gtest/gtest.h>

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
    // The last frame of an aborted heap took the heap with it.
    EXPECT_EQ(nullptr, corvex::GCHeap::instance());
}

}  // namespace
