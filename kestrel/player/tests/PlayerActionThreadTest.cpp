// The player's own action thread: the lists run there through the player's runner, and a
// player marked to go hands the run back without running them and without being ended on
// that thread (ending it there would stop and free the very thread that runs).
#include <gtest/gtest.h>

#include "kestrel/player/ScriptActionThread.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

class PlayerActionThreadTest : public PlayerTest {};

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

} // namespace
