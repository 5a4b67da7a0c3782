/*
 * Checks that signals to a RunLoopSource become calls made by the loop that serves its GLib
 * context, and that a MainLoopTimer repeats until destroyed. Each case iterates a private context
 * by hand, so callbacks run on the test's own thread, inside Drain or Block. The loop is declared
 * ahead of the sources and timers, so the context outlives them.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kestrel/platform/host/RunLoopSource.h"

namespace {

// A main context of the test case's own, iterated by hand.
class PrivateLoop {
public:
    PrivateLoop() : context_(g_main_context_new()) {}
    ~PrivateLoop() { g_main_context_unref(context_); }
    GMainContext* Context() const { return context_; }
    // Serves everything that is ready now.
    void Drain()
    {
        // FALSE keeps an iteration from waiting; the loop ends at the first pass that dispatches
        // nothing.
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    // Blocks until something is served.
    void Block() { g_main_context_iteration(context_, TRUE); }

private:
    GMainContext* context_;
};

TEST(RunLoopSource, SignalsBeforeTheLoopRunsGiveOneCall)
{
    for (int signals : {1, 2, 50}) {
        PrivateLoop loop;
        int calls = 0;
        RunLoopSource source([&] { ++calls; }, loop.Context());
        loop.Drain();
        EXPECT_EQ(calls, 0) << "served without a signal";
        std::thread other([&] {
            for (int i = 0; i < signals; ++i) source.Signal();
        });
        // Joined before draining, so all signals are in before the loop runs; one landing after a
        // call would rightly cause a second.
        other.join();
        loop.Drain();
        EXPECT_EQ(calls, 1) << signals << " signals";
        loop.Drain();
        EXPECT_EQ(calls, 1);
    }
}

TEST(RunLoopSource, ASignalFromAnotherThreadWakesABlockedLoop)
{
    PrivateLoop loop;
    std::atomic<int> calls{0};
    RunLoopSource source([&] { ++calls; }, loop.Context());
    // The signal may come before Block or during it. A lost wake-up would show as a hang, not as a
    // failed check.
    std::thread other([&] { source.Signal(); });
    while (calls.load() == 0) loop.Block();
    other.join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(RunLoopSource, ASignalDuringTheCallIsServedAgain)
{
    PrivateLoop loop;
    int calls = 0;
    RunLoopSource* self = nullptr;
    RunLoopSource source(
        [&] {
            // Only the first call signals, so the count ends at 2. A source that cleared its
            // pending mark after the call would lose this signal and stop at 1.
            if (++calls == 1) self->Signal();
        },
        loop.Context());
    self = &source;
    source.Signal();
    loop.Drain();
    EXPECT_EQ(calls, 2);
}

TEST(RunLoopSource, TheCallMayDestroyTheSource)
{
    PrivateLoop loop;
    int calls = 0;
    std::unique_ptr<RunLoopSource> source;
    source = std::make_unique<RunLoopSource>([&] {
        ++calls;
        // Comes last, since the closure now running may go with the source and its captures must
        // not be used afterwards.
        source.reset();
    }, loop.Context());
    source->Signal();
    loop.Drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source, nullptr);
}

TEST(RunLoopSource, InputAndTimersReadyAtTheSameTimeComeFirst)
{
    PrivateLoop loop;
    std::vector<const char*> order;
    RunLoopSource frame([&] { order.push_back("frame"); }, loop.Context());
    GSource* input = g_idle_source_new();
    // Idle sources start at a lower priority than G_PRIORITY_DEFAULT, which GLib timeouts use too.
    // The frame is signalled first, so only priority can put the input ahead of it.
    g_source_set_priority(input, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        input, [](gpointer p) -> gboolean {
            static_cast<std::vector<const char*>*>(p)->push_back("input");
            // An idle source is always ready, so keeping it would make Drain run forever.
            return G_SOURCE_REMOVE;
        },
        &order, nullptr);
    frame.Signal();
    g_source_attach(input, loop.Context());
    // The context holds its own reference from the attach; this drops the creator's.
    g_source_unref(input);
    loop.Drain();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_STREQ(order[0], "input");
    EXPECT_STREQ(order[1], "frame");
}

TEST(MainLoopTimer, FiresAtOnceThenRepeatsUntilDestroyed)
{
    PrivateLoop loop;
    int fired = 0;
    auto timer = std::make_unique<MainLoopTimer>(1, 0, [&] { ++fired; }, loop.Context());
    loop.Drain();
    // A loaded machine may let the 1 ms interval pass during the drain too.
    EXPECT_GE(fired, 1) << "no first delay";
    while (fired < 3) loop.Block();
    timer.reset();
    // Read after the reset, so the drain below would reveal any call made by a destroyed timer.
    int after = fired;
    loop.Drain();
    EXPECT_EQ(fired, after);
}

TEST(MainLoopTimer, TheCallMayDestroyTheTimer)
{
    PrivateLoop loop;
    int fired = 0;
    std::unique_ptr<MainLoopTimer> timer;
    timer = std::make_unique<MainLoopTimer>(1, 0, [&] {
        ++fired;
        // Destroyed inside its first call, the timer must not be armed again, so the count stays
        // at 1.
        timer.reset();
    }, loop.Context());
    loop.Drain();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer, nullptr);
}

} // namespace
