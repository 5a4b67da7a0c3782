// The player's own action thread: the lists run there through the player's runner, and a
// player marked to go hands the run back without running them and without being ended on
// that thread (ending it there would stop and free the very thread that runs). While a
// debugger is attached the player's script work goes to the thread, this thread waiting
// outside the heap: a collection there still sees what this thread holds, a stop at a
// breakpoint gives this thread the run back, and a detach or the player's end ends the stop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/player/ScriptActionThread.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

class PlayerActionThreadTest : public PlayerTest {
protected:
    // As the player's own entries run: inside its heap.
    template <class F> bool InHeap(F work) {
        corvex::GCEnterScope enter(gc.get());
        if (corvex::GC::getCurrentGC() != gc.get()) return false;
        work();
        return true;
    }
};

TEST_F(PlayerActionThreadTest, AListRunsOnTheThreadUnlessThePlayerIsToGo)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "marked to go" : "running");
        TestPlayer* player = MakePlayer();
        int runs = 0;
        bool onThread = false;
        player->actionListRunner = [&](bool flag) {
            ++runs;
            onThread = flag && player->ActionThread().IsOnActionThread();
        };
        player->abortRequested = abort;
        ScriptActionThread& thread = player->ActionThread();
        ASSERT_TRUE(thread.Start());
        thread.RunActions(true);
        EXPECT_EQ(runs, abort ? 0 : 1);
        EXPECT_EQ(onThread, !abort);
        EXPECT_FALSE(thread.Running());
        // Still there for the caller's own abort path.
        EXPECT_EQ(player->ShouldAbort(), abort);
        player->abortRequested = false;
        thread.Stop();
    }
}

// A debugger that is there and asks for nothing; it counts what the player asks of it.
struct QuietDebugger : PlayerDebuggerLink {
    bool IsConnected() override { return true; }
    void Trace(const char*) override {}
    void MessageEvent(int32_t, int32_t, const char* const*) override {}
    void Event(int32_t) override {}
    bool ProcessEvents() override {
        ++served;
        return false;
    }
    void Resumed() override { ++resumed; }
    int served = 0;
    int resumed = 0;
};

// What a script stopped at a breakpoint went on to do, kept apart from the player that may go.
using Steps = std::shared_ptr<std::vector<std::string>>;
std::function<void()> StoppingScript(TestPlayer* player, const Steps& steps)
{
    return [player, steps] {
        steps->push_back("before");
        steps->push_back(player->EnterBreak() ? "went on" : "stopped");
    };
}

TEST_F(PlayerActionThreadTest, AttachedWorkRunsOnTheThreadAgainAfterADetach)
{
    TestPlayer* player = MakePlayer();
    for (int attach = 0; attach < 2; ++attach) {
        SCOPED_TRACE(attach);
        player->DebuggerAttached();
        ASSERT_TRUE(player->ActionThread().IsStarted());
        bool onThread = false;
        player->DoActions([&] { onThread = player->ActionThread().IsOnActionThread(); });
        EXPECT_TRUE(onThread);
        player->DebuggerDetached();
        EXPECT_FALSE(player->ActionThread().IsStarted());
        bool ran = false;
        player->DoActions([&] {
            ran = true;
            onThread = player->ActionThread().IsOnActionThread();
        });
        EXPECT_TRUE(ran);
        EXPECT_FALSE(onThread);
    }
}

// The object only this thread's stack holds, while a collection runs on the action thread.
TEST_F(PlayerActionThreadTest, ACollectionOnTheThreadKeepsWhatTheWaitingThreadHolds)
{
    struct Sweeps : corvex::GCCallback {
        using GCCallback::GCCallback;
        void postsweep() override { ++count; }
        int count = 0;
    } sweeps(gc.get());
    TestPlayer* player = MakePlayer();
    player->DebuggerAttached();
    corvex::GC* heap = gc.get();
    corvex::GCWeakReference* held = nullptr;
    bool onThread = false;
    ASSERT_TRUE(InHeap([&] {
        // No cycle under way: one would keep what it saw allocated.
        heap->collect();
        void* volatile kept = heap->alloc(64, 0);
        held = heap->getWeakReference(kept);
        player->DoActions([&] {
            onThread = player->ActionThread().IsOnActionThread();
            for (int i = 0; i < 100; ++i) heap->alloc(64, 0);
            heap->collect();
        });
        EXPECT_NE(kept, nullptr);
    }));
    EXPECT_TRUE(onThread);
    EXPECT_GE(sweeps.count, 2);
    EXPECT_NE(held->get(), nullptr);
    player->DebuggerDetached();
}

TEST_F(PlayerActionThreadTest, AStopOnTheThreadLeavesThisThreadAnsweringUntilTheDebuggerResumes)
{
    QuietDebugger link;
    TestPlayer* player = MakePlayer();
    player->debugger = &link;
    player->DebuggerAttached();
    auto steps = std::make_shared<std::vector<std::string>>();
    ASSERT_TRUE(InHeap([&] { player->DoActions(StoppingScript(player, steps)); }));
    // Back while the script waits: this thread enters the heap and serves the debugger, and
    // neither a frame nor other script work runs meanwhile.
    EXPECT_TRUE(player->PausedOnActionThread());
    EXPECT_EQ(*steps, std::vector<std::string>{"before"});
    int others = 0;
    EXPECT_TRUE(InHeap([&] { player->DoActions([&] { ++others; }); }));
    EXPECT_EQ(others, 0);
    EXPECT_FALSE(player->ProcessNetworkIdle(false));
    EXPECT_GT(link.served, 0);
    // The debugger's continue lets the script finish before this thread goes on.
    player->ResumeFromBreak(true);
    EXPECT_EQ(*steps, (std::vector<std::string>{"before", "went on"}));
    EXPECT_FALSE(player->PausedOnActionThread());
    EXPECT_FALSE(player->ActionThread().Running());
    EXPECT_EQ(link.resumed, 1);
    // And the next work runs on the thread again.
    EXPECT_TRUE(InHeap([&] { player->DoActions([&] { ++others; }); }));
    EXPECT_EQ(others, 1);
    player->DebuggerDetached();
    player->debugger = nullptr;
}

// A detach, or the player's end, while a script waits at a stop: the script is told to stop
// and the thread quits; nothing waits for ever.
TEST_F(PlayerActionThreadTest, ADetachOrThePlayersEndWhileAScriptWaitsStopsTheScript)
{
    for (const bool ending : {false, true}) {
        SCOPED_TRACE(ending ? "player ends" : "debugger detaches");
        QuietDebugger link;
        TestPlayer* player = MakePlayer();
        player->debugger = &link;
        player->DebuggerAttached();
        auto steps = std::make_shared<std::vector<std::string>>();
        player->DoActions(StoppingScript(player, steps));
        ASSERT_TRUE(player->PausedOnActionThread());
        if (ending) {
            player->debugger = nullptr;
            players.pop_back();
        } else {
            player->DebuggerDetached();
            EXPECT_FALSE(player->ActionThread().IsStarted());
            EXPECT_FALSE(player->PausedOnActionThread());
            player->debugger = nullptr;
        }
        EXPECT_EQ(*steps, (std::vector<std::string>{"before", "stopped"}));
    }
}

} // namespace
