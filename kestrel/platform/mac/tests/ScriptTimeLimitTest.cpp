// A movie's script that never ends, under the player's script time limit: the player looks at
// its clock every so many actions and, past the limit, asks the user whether to stop the
// script; a "no" gives the script another full period. With a debugger attached the script
// runs on the action thread, and the question waits there for the player's frame service.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/tests/DialogDriver.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"
#include "kestrel/player/DoActionsManager.h"

using swftest::ActionAssembler;

namespace {

constexpr char kStopped[] = "Error: A script has executed for longer than the time limit; all running actions were stopped.";

// A headless player on a clock of its own that moves on at every look while `ticking`, and
// whose user answers the slow-script question with the answers given, in turn.
class AskedPlayer : public HeadlessPlayer {
public:
    using HeadlessPlayer::HeadlessPlayer;
    static constexpr int32_t kStepMs = 400;
    int32_t GetTime() override { return ticking.load() ? clock.fetch_add(kStepMs) + kStepMs : clock.load(); }
    bool RunModalAlert() override {
        askedAt.push_back(clock.load());
        const bool abort = askedAt.size() > answers.size() || answers[askedAt.size() - 1];
        return abort;
    }
    std::atomic<bool> ticking{false};
    std::atomic<int32_t> clock{0};
    std::vector<bool> answers;
    std::vector<int32_t> askedAt;
};

// trace("start"); for (;;) {} under a ScriptLimits tag of one second.
std::vector<uint8_t> EndlessMovie()
{
    ActionAssembler a;
    a.Str("start").Trace().Label("spin").Jump("spin");
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.Tag(65, {0, 0, 1, 0});
    b.DoAction(a.Bytes()).ShowFrame().End();
    return b.Build();
}

class ScriptTimeLimit : public LoadingPlayerOf<AskedPlayer> {
protected:
    static constexpr int32_t kLimitMs = 1000;
    int Stops() const { return int(std::count(traces.begin(), traces.end(), std::string(kStopped))); }
};

// "No" once, then "yes": the question comes twice, the second a full period after the first
// answer, and the loop stops after the second.
TEST_F(ScriptTimeLimit, TheUserIsAskedAgainAfterAFullPeriodAndTheAbortStopsTheLoop)
{
    player_.answers = {false, true};
    player_.ticking = true;
    Play(EndlessMovie());
    ASSERT_EQ(player_.askedAt.size(), 2u);
    EXPECT_GT(player_.askedAt[1] - player_.askedAt[0], kLimitMs);
    EXPECT_EQ(traces, (std::vector<std::string>{"start", kStopped}));
    // The abort was that run's: the next is watched from its own start.
    ActionAssembler spin;
    spin.Label("spin").Jump("spin");
    const std::vector<uint8_t> code = spin.Bytes();
    EXPECT_FALSE(scripts_.Actions().Interp().RunBlock(code.data(), int32_t(code.size()), 8, &file_.movie));
    EXPECT_EQ(player_.askedAt.size(), 3u);
    EXPECT_EQ(Stops(), 2);
}

// With nobody to ask, the player's own answer is to stop the script: one that never ends must
// not hang a player without a display.
class NobodyToAsk : public LoadingPlayer {};

TEST_F(NobodyToAsk, TheRunawayScriptStops)
{
    Play(EndlessMovie());
    EXPECT_EQ(traces, (std::vector<std::string>{"start", kStopped}));
}

// The windowed player asks with its dialog, on an X server of the case's own (made before the
// player, which looks for a display when it asks).
struct PrivateServer {
    std::unique_ptr<shelltest::PrivateDisplay> display =
        shelltest::PrivateDisplay::Installed() ? std::make_unique<shelltest::PrivateDisplay>() : nullptr;
};
class WindowedPlayer : public PlatformPlayer {
public:
    WindowedPlayer(PlatformGlobals* globals, corvex::GC* gc) : PlatformPlayer(globals, gc, nullptr) {}
};
class WindowedScriptTimeLimit : public PrivateServer, public LoadingPlayerOf<WindowedPlayer> {
protected:
    void SetUp() override
    {
        if (!display) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(display->Ready());
    }
};

TEST_F(WindowedScriptTimeLimit, NoLetsTheScriptRunOnAndYesStopsIt)
{
    int shown = 0;
    shelltest::WhenShown([&] {
        ++shown;
        shelltest::WhenShown([&] {
            ++shown;
            shelltest::Click("Yes");
        });
        shelltest::Click("No");
    });
    Play(EndlessMovie());
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(traces, (std::vector<std::string>{"start", kStopped}));
}

// On the action thread the script waits for each answer while the frame service asks; the
// player's own thread goes on meanwhile.
TEST_F(ScriptTimeLimit, OnTheActionThreadTheFrameServiceAsksForTheWaitingScript)
{
    player_.answers = {false, true};
    player_.ticking = true;
    player_.DebuggerAttached();
    Play(EndlessMovie());
    ASSERT_TRUE(player_.ActionsManager()->Busy());
    EXPECT_TRUE(player_.askedAt.empty());
    EXPECT_EQ(traces, std::vector<std::string>{"start"});
    // "No": the script runs on and comes back with the question after another period.
    player_.ProcessNetworkIdle(false);
    ASSERT_EQ(player_.askedAt.size(), 1u);
    ASSERT_TRUE(player_.ActionsManager()->Busy());
    EXPECT_EQ(Stops(), 0);
    // "Yes": the script stops and its run ends.
    player_.ProcessNetworkIdle(false);
    ASSERT_EQ(player_.askedAt.size(), 2u);
    EXPECT_GT(player_.askedAt[1] - player_.askedAt[0], kLimitMs);
    EXPECT_FALSE(player_.ActionsManager()->Busy());
    EXPECT_EQ(traces, (std::vector<std::string>{"start", kStopped}));
    player_.DebuggerDetached();
}

}  // namespace
