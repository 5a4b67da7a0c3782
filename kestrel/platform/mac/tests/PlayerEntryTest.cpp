// The guarded entry through which the main loop, the window and the menus call into a player.
#include <glib.h>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "kestrel/platform/mac/GuardedEntry.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

class PlayerEntry : public PlayerTest {
protected:
    // Made on the heap: an entry may delete it; `deleted` tells when it did.
    PlatformPlayer* NewPlayer()
    {
        auto* player = new PlatformPlayer(globals.get(), gc.get(), nullptr);
        player->onDestroy = [this] { deleted = true; };
        return player;
    }
    static void Delete(PlatformPlayer* player)
    {
        player->Shutdown();
        delete player;
    }
    bool deleted = false;
};

TEST_F(PlayerEntry, WorkRunsInsideAHeapEntryWithThePlayersCollector)
{
    PlatformPlayer* player = NewPlayer();
    bool ran = false, nestedRan = false;
    corvex::GC* active = nullptr;
    corvex::EnterFrame* frame = nullptr;
    EXPECT_TRUE(player->GuardedEntry([&] {
        ran = true;
        frame = corvex::EnterFrame::current();
        active = corvex::GC::getCurrentGC();
        // A menu command run from inside a frame enters again, and runs.
        player->WindowEntry([&] { nestedRan = true; });
    }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(nestedRan);
    EXPECT_NE(frame, nullptr);
    EXPECT_EQ(active, gc.get());
    // Left again.
    EXPECT_EQ(corvex::EnterFrame::current(), nullptr);
    EXPECT_NE(corvex::GC::getCurrentGC(), gc.get());
    Delete(player);
}

// The window's mouse, key and text callbacks enter the player as the frame does: with its
// collector entered, so that what their scripts leave on the stack is seen by a collection.
TEST_F(PlayerEntry, TheWindowsEventsEnterThePlayersCollector)
{
    PlatformPlayer* player = NewPlayer();
    corvex::GC* active = nullptr;
    corvex::EnterFrame* frame = nullptr;
    EXPECT_TRUE(RunGuardedEntry(player, [&] {
        frame = corvex::EnterFrame::current();
        active = corvex::GC::getCurrentGC();
    }));
    EXPECT_NE(frame, nullptr);
    EXPECT_EQ(active, gc.get());
    EXPECT_NE(corvex::GC::getCurrentGC(), gc.get());

    player->abortRequested = true;
    bool ran = false;
    EXPECT_FALSE(RunGuardedEntry(player, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(deleted);
}

// A player in the system's application sandbox writes where the sandbox lets it: the file
// manager learns which player asks from the entry the calling thread runs in.
TEST_F(PlayerEntry, WritablePathsFollowThePlayerTheThreadHasEntered)
{
    class SandboxedPlayer : public PlatformPlayer {
    public:
        using PlatformPlayer::PlatformPlayer;
        bool IsSandboxed() override { return true; }
    };
    auto* player = new SandboxedPlayer(globals.get(), gc.get(), nullptr);
    MacFileManager files;
    std::string out;
    ASSERT_TRUE(files.MapWritablePath("/a/b/c.txt", &out));
    EXPECT_EQ(out, "/a/b/c.txt");  // no entry: nobody's sandbox
    std::string inside;
    EXPECT_TRUE(player->GuardedEntry([&] {
        EXPECT_EQ(MacCorePlayer::EnteredPlayer(), player);
        files.MapWritablePath("/a/b/c.txt", &inside);
    }));
    EXPECT_EQ(inside, std::string(g_get_tmp_dir()) + "/c.txt");
    EXPECT_EQ(MacCorePlayer::EnteredPlayer(), nullptr);
    Delete(player);
}

TEST_F(PlayerEntry, APlayerWhoseHeapAbortedIsDeletedInsteadOfEntered)
{
    PlatformPlayer* player = NewPlayer();
    const CorePlayer* address = player;
    player->abortRequested = true;
    bool ran = false;
    EXPECT_FALSE(player->GuardedEntry([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(MacCorePlayer::IsPlayerAlive(address));
}

TEST_F(PlayerEntry, FromItsWindowAnAbortedPlayerIsDeletedOnTheNextMainLoopPass)
{
    PlatformPlayer* player = NewPlayer();
    player->abortRequested = true;
    bool ran = false;
    // The window that calls still stands when the entry returns.
    EXPECT_FALSE(player->WindowEntry([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(MacCorePlayer::IsPlayerAlive(player));
    while (!deleted) g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(ran);
}

TEST_F(PlayerEntry, TheFrameSourceAndTheIdleTimerServeOnlyAPlayerThatMayRun)
{
    PlatformPlayer* player = NewPlayer();
    TestMovie movie(60);
    RecordingTimeline timeline(player);
    player->SetRootMovie(&movie);
    player->AddTimeline(&timeline);
    player->OnMovieStart();
    while (timeline.frame < 2) g_main_context_iteration(nullptr, TRUE);
    // An aborted heap: the next frame request ends the player rather than playing.
    const int frames = timeline.frame;
    player->abortRequested = true;
    while (!deleted) g_main_context_iteration(nullptr, TRUE);
    EXPECT_LE(timeline.frame, frames + 1);
}

} // namespace
