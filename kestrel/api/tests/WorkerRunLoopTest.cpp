// The run loop of a worker's thread: the stop from the parent's thread ends a running loop,
// and one that came before the loop was entered ends it there.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kestrel/api/WorkerRunLoop.h"

using kestrel_api::WorkerRunLoop;

namespace {

// A loop that waits for its wake until stopped, as a worker's frames do between turns.
struct WaitingLoop {
    std::mutex lock;
    std::condition_variable woken;
    int wakes = 0;
    bool entered = false;
    WorkerRunLoop loop{[this] {
        std::lock_guard<std::mutex> hold(lock);
        ++wakes;
        woken.notify_all();
    }};

    WorkerRunLoop::Turns Turns()
    {
        return [this](const std::atomic<bool>& stopped) {
            std::unique_lock<std::mutex> hold(lock);
            entered = true;
            woken.notify_all();
            woken.wait(hold, [&] { return stopped.load(); });
        };
    }
};

TEST(WorkerRunLoop, AStopBeforeTheLoopRunsEndsItAtItsEntry)
{
    WaitingLoop w;
    w.loop.Stop();
    EXPECT_TRUE(w.loop.StopRequested());
    EXPECT_TRUE(w.loop.Run(w.Turns()));
    EXPECT_FALSE(w.entered);
    // The request stays: the loop never runs again.
    EXPECT_TRUE(w.loop.Run(w.Turns()));
    EXPECT_FALSE(w.entered);
}

TEST(WorkerRunLoop, AStopFromAnotherThreadEndsTheRunningLoop)
{
    WaitingLoop w;
    bool ran = false;
    std::thread worker([&] { ran = w.loop.Run(w.Turns()); });
    {
        std::unique_lock<std::mutex> hold(w.lock);
        w.woken.wait(hold, [&] { return w.entered; });
    }
    EXPECT_FALSE(w.loop.StopRequested());
    w.loop.Stop();
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(w.wakes, 1);
    EXPECT_TRUE(w.loop.StopRequested());
    // A second stop finds no loop to wake.
    w.loop.Stop();
    EXPECT_EQ(w.wakes, 1);
}

TEST(WorkerRunLoop, TheLoopCanStopItselfFromItsTurns)
{
    WaitingLoop w;
    int turns = 0;
    EXPECT_TRUE(w.loop.Run([&](const std::atomic<bool>& stopped) {
        while (!stopped.load())
            if (++turns == 3)
                w.loop.Stop();
    }));
    EXPECT_EQ(turns, 3);
}

}  // namespace
