// The questions a script raises while it runs on the action thread (a debugger attached): the
// script waits, no frame runs, and the frame service of the player's own thread asks the user
// and hands the answer back. Without the thread the questions are asked at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/player/DoActionsManager.h"
#include "kestrel/player/ScriptActionThread.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

// Records each question with whether the frame timer was held while it was up.
class AskingPlayer : public TestPlayer {
public:
    using TestPlayer::TestPlayer;
    bool RunModalAlert() override {
        asked.push_back(std::string("alert") + (timerSuspendCount > 0 ? " held" : ""));
        return abortAnswer;
    }
    int32_t ShowSecurityDialog(const char* path, const char* target, bool targetIsLocal) override {
        asked.push_back(std::string("security ") + path + "|" + target + (targetIsLocal ? "|local" : "|remote") +
                        (timerSuspendCount > 0 ? " held" : ""));
        return securityAnswer;
    }
    int32_t securityAnswer = 1;
    std::vector<std::string> asked;
};

class DeferredDialogsTest : public PlayerTest {
protected:
    AskingPlayer* Player() {
        players.push_back(std::make_unique<AskingPlayer>(globals.get(), gc.get()));
        return static_cast<AskingPlayer*>(players.back().get());
    }
    // With a debugger attached: script work runs on the action thread.
    AskingPlayer* AttachedPlayer() {
        AskingPlayer* p = Player();
        p->DebuggerAttached();
        return p;
    }
    // What the script did, kept apart from the player.
    std::shared_ptr<std::vector<std::string>> steps = std::make_shared<std::vector<std::string>>();
};

TEST_F(DeferredDialogsTest, TheSlowScriptAlertWaitsForTheFrameService)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "goes on");
        AskingPlayer* p = Player();
        p->abortAnswer = abort;
        p->avm1ScriptStart = 0;
        p->now.store(20000);
        p->DebuggerAttached();
        steps = std::make_shared<std::vector<std::string>>();
        p->DoActions([p, steps = steps] {
            steps->push_back("running");
            p->CheckScriptTimeLimit();
            steps->push_back(p->scriptAbort ? "aborted" : "goes on");
        });
        // The script waits on the thread; this thread is not asked there, and the timer the
        // limit check holds is given up so that the services that ask go on.
        ASSERT_TRUE(p->ActionsManager()->Busy());
        EXPECT_EQ(*steps, std::vector<std::string>{"running"});
        EXPECT_TRUE(p->asked.empty());
        EXPECT_EQ(p->timerSuspendCount, 0);
        int others = 0;
        EXPECT_FALSE(p->DoActions([&] { ++others; }));
        EXPECT_EQ(others, 0);
        // The frame service asks, with the timer held.
        p->ProcessNetworkIdle(false);
        EXPECT_EQ(p->asked, std::vector<std::string>{"alert held"});
        EXPECT_EQ(*steps, (std::vector<std::string>{"running", abort ? "aborted" : "goes on"}));
        EXPECT_FALSE(p->ActionsManager()->Busy());
        EXPECT_EQ(p->timerSuspendCount, 0);
        EXPECT_EQ(p->avm1ScriptStart, abort ? 0 : 20000);
        // Asked once only.
        p->ProcessNetworkIdle(false);
        EXPECT_EQ(p->asked.size(), 1u);
        p->DebuggerDetached();
    }
}

// The player's own service, as the platform runs it, reaches the waiting alert: the limit
// check's hold on the frame timer does not keep it from running.
TEST_F(DeferredDialogsTest, TheServiceThePlatformRunsAsksTheWaitingAlert)
{
    TestMovie movie(30);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline, 0);
    p->avm1ScriptStart = 0;
    p->now.store(20000);
    p->DebuggerAttached();
    p->DoActions([p, steps = steps] {
        p->CheckScriptTimeLimit();
        steps->push_back(p->scriptAbort ? "aborted" : "goes on");
    });
    ASSERT_TRUE(p->ActionsManager()->Busy());
    EXPECT_EQ(p->abortQuestions, 0);
    p->ServeAt(20100);
    EXPECT_EQ(p->abortQuestions, 1);
    EXPECT_EQ(*steps, std::vector<std::string>{"goes on"});
    EXPECT_FALSE(p->ActionsManager()->Busy());
    p->DebuggerDetached();
}

// The security dialog is shown by the frame service with its texts; a settings choice there
// opens the settings page for the path, and the script goes on once the dialog closed.
TEST_F(DeferredDialogsTest, TheSecurityDialogIsShownByTheFrameService)
{
    for (const int32_t answer : {1, 2}) {
        SCOPED_TRACE(answer);
        AskingPlayer* p = Player();
        p->securityAnswer = answer;
        std::vector<std::string> opened;
        p->security.openLocalSecuritySettings = [&](const std::string& path, const std::string&) {
            opened.push_back(path);
        };
        p->DebuggerAttached();
        steps = std::make_shared<std::vector<std::string>>();
        p->DoActions([p, steps = steps] {
            const int32_t shown = p->security.showSecurityAlert("/movies/a.swf", "example.org", false);
            steps->push_back("answered " + std::to_string(shown));
        });
        ASSERT_TRUE(p->ActionsManager()->Busy());
        EXPECT_TRUE(steps->empty());
        EXPECT_TRUE(p->asked.empty());
        p->ProcessNetworkIdle(false);
        EXPECT_EQ(p->asked, std::vector<std::string>{"security /movies/a.swf|example.org|remote held"});
        EXPECT_EQ(opened, answer == 2 ? std::vector<std::string>{"/movies/a.swf"} : std::vector<std::string>{});
        // Served here: the table does not open the page a second time.
        EXPECT_EQ(*steps, std::vector<std::string>{"answered 1"});
        p->DebuggerDetached();
    }
}

// Each of a script's print dialogs in turn, one per service; while the script waits for the
// next one, that service runs no frame.
TEST_F(DeferredDialogsTest, APrintJobsDialogsAreShownByTheFrameServiceInTurn)
{
    AskingPlayer* p = AttachedPlayer();
    bool shownOnThread = false;
    p->DoActions([&, p, steps = steps] {
        for (const bool accepted : {false, true}) {
            const bool answer = p->RequestPrintDialog([&, accepted] {
                shownOnThread = shownOnThread || p->ActionThread().IsOnActionThread();
                p->asked.push_back(std::string("print") + (p->timerSuspendCount > 0 ? " held" : ""));
                return accepted;
            });
            steps->push_back(answer ? "accepted" : "refused");
        }
    });
    ASSERT_TRUE(p->ActionsManager()->Busy());
    EXPECT_TRUE(p->asked.empty());
    EXPECT_FALSE(p->ProcessNetworkIdle(false));
    EXPECT_EQ(p->asked, std::vector<std::string>{"print held"});
    EXPECT_EQ(*steps, std::vector<std::string>{"refused"});
    EXPECT_TRUE(p->ActionsManager()->Busy());
    p->ProcessNetworkIdle(false);
    EXPECT_EQ(p->asked, (std::vector<std::string>{"print held", "print held"}));
    EXPECT_EQ(*steps, (std::vector<std::string>{"refused", "accepted"}));
    EXPECT_FALSE(shownOnThread);
    EXPECT_FALSE(p->ActionsManager()->Busy());
    p->DebuggerDetached();
}

// While a print job is being started or is open no frame runs; a print dialog the script
// waits for on the action thread is still shown, and the frames go on once the job is over.
TEST_F(DeferredDialogsTest, NoFrameRunsWhileAPrintJobIsOpenButItsDialogIsShown)
{
    TestMovie movie(30);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline, 0);
    bool open = true;
    p->printing = [&open] { return open; };
    const size_t before = timeline->advancedAt.size();
    for (int32_t t = 100; t <= 1000; t += 100)
        p->ServeAt(t);
    EXPECT_EQ(timeline->advancedAt.size(), before);
    p->DebuggerAttached();
    int shown = 0;
    p->DoActions([&, p] { p->RequestPrintDialog([&] { return ++shown > 0; }); });
    ASSERT_TRUE(p->ActionsManager()->Busy());
    p->ServeAt(1100);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(p->ActionsManager()->Busy());
    EXPECT_EQ(timeline->advancedAt.size(), before);
    open = false;
    for (int32_t t = 1200; t <= 2000; t += 100)
        p->ServeAt(t);
    EXPECT_GT(timeline->advancedAt.size(), before);
    p->DebuggerDetached();
}

// A debugger that goes while a script waits for its alert ends the script as an abort, and
// leaves no question behind for a later service.
TEST_F(DeferredDialogsTest, AScriptThatWaitsForAnAlertStopsWhenTheThreadQuits)
{
    AskingPlayer* p = AttachedPlayer();
    bool printShown = false;
    p->DoActions([&, p, steps = steps] {
        steps->push_back(p->AskAbortScript() ? "aborted" : "goes on");
        steps->push_back(p->RequestPrintDialog([&] { return printShown = true; }) ? "printed" : "not printed");
    });
    ASSERT_TRUE(p->ActionsManager()->Busy());
    p->DebuggerDetached();
    EXPECT_EQ(*steps, (std::vector<std::string>{"aborted", "not printed"}));
    p->DebuggerAttached();
    p->ProcessNetworkIdle(false);
    EXPECT_TRUE(p->asked.empty());
    EXPECT_FALSE(printShown);
    p->DebuggerDetached();
}

// Without the action thread each question is asked where it arises, the timer held.
TEST_F(DeferredDialogsTest, OnThePlayersThreadTheQuestionsAreAskedAtOnce)
{
    AskingPlayer* p = Player();
    p->abortAnswer = true;
    EXPECT_TRUE(p->AskAbortScript());
    EXPECT_EQ(p->security.showSecurityAlert("/m.swf", "h.example", true), 1);
    EXPECT_TRUE(p->RequestPrintDialog([p] {
        p->asked.push_back(std::string("print") + (p->timerSuspendCount > 0 ? " held" : ""));
        return true;
    }));
    EXPECT_FALSE(p->RequestPrintDialog(nullptr));
    EXPECT_EQ(p->asked, (std::vector<std::string>{"alert", "security /m.swf|h.example|local held", "print held"}));
    EXPECT_FALSE(p->ActionsManager()->Busy());
}

}  // namespace
