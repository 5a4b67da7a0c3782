// The action thread's hand-over: lists run there while the caller waits, a pause gives the
// caller the run back, a resume for another wait is dropped, a quit ends a paused script and
// the loop; off the thread a pause serves the debugger where it happens.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/player/ScriptActionThread.h"

namespace {

// A player whose lists pause once (with the wait's flag 7) and note what the wait answered.
struct PausingHost : ScriptActionHost {
    ScriptActionThread* thread = nullptr;
    std::mutex lock;
    std::vector<std::string> log;
    std::atomic<bool> paused{false};
    bool onThread = false;
    int served = 0;
    int finished = 0;
    int connectedFor = 0;

    void Note(const std::string& s) {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back(s);
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> hold(lock);
        return log;
    }
    void RunActionLists(bool flag) override {
        onThread = thread->IsOnActionThread();
        Note(flag ? "run" : "run without flag");
        Note(thread->WaitWhilePaused(7) ? "go on" : "quit");
    }
    void SetPaused(bool on) override { paused = on; }
    bool IsPaused() override { return paused; }
    // The debugger stays for `connectedFor` messages, the last of which resumes.
    bool DebuggerConnected() override { return served < connectedFor; }
    void ServeDebuggerMessage() override {
        if (++served == connectedFor) paused = false;
    }
    void FinishDebuggerPause() override { ++finished; }
};

// Starts the loop and runs the host's lists up to their first pause, given back here.
void RunToFirstPause(PausingHost& host, ScriptActionThread& t) {
    host.thread = &t;
    ASSERT_TRUE(t.Start());
    t.RunActions(true);
    ASSERT_TRUE(host.paused);
}

TEST(ScriptActionThread, APauseHandsTheRunBackUntilItsOwnResume) {
    PausingHost host;
    ScriptActionThread t(host);
    host.thread = &t;
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.IsOnActionThread());
    t.RunActions(true);
    // Back while the script waits at its pause.
    EXPECT_TRUE(host.paused);
    EXPECT_TRUE(t.Running());
    EXPECT_TRUE(host.onThread);
    EXPECT_EQ(host.Log(), std::vector<std::string>{"run"});
    // A resume meant for another wait is dropped and the script waits on.
    t.Resume(1, 3);
    EXPECT_TRUE(host.paused);
    EXPECT_EQ(host.Log(), std::vector<std::string>{"run"});
    // A run asked for meanwhile is dropped too.
    t.RunActions(false);
    EXPECT_EQ(host.Log(), std::vector<std::string>{"run"});
    // Its own resume lets it finish before the caller goes on.
    t.Resume(1, 7);
    EXPECT_EQ(host.Log(), (std::vector<std::string>{"run", "go on"}));
    EXPECT_FALSE(host.paused);
    EXPECT_FALSE(t.Running());
    // A wait with a flag other than 0 leaves the debugger's pause alone.
    EXPECT_EQ(host.finished, 0);
    t.Stop();
    EXPECT_FALSE(t.IsStarted());
}

// A script its resume lets go is paused no more for the rest of its run: a second pause in
// the same run waits again, until its own resume.
struct TwicePausingHost : PausingHost {
    void RunActionLists(bool) override {
        for (int32_t flag : {7, 8}) {
            const bool goOn = thread->WaitWhilePaused(flag);
            Note(std::string(goOn ? "go on" : "quit") + (paused ? ", paused" : ""));
        }
    }
};

TEST(ScriptActionThread, AResumedScriptIsNoLongerPausedAndPausesAgain) {
    TwicePausingHost host;
    ScriptActionThread t(host);
    ASSERT_NO_FATAL_FAILURE(RunToFirstPause(host, t));
    t.Resume(1, 7);
    // Back at the second pause.
    EXPECT_EQ(host.Log(), std::vector<std::string>{"go on"});
    EXPECT_TRUE(host.paused);
    EXPECT_TRUE(t.Running());
    t.Resume(1, 8);
    EXPECT_EQ(host.Log(), (std::vector<std::string>{"go on", "go on"}));
    EXPECT_FALSE(host.paused);
    EXPECT_FALSE(t.Running());
    t.Stop();
}

TEST(ScriptActionThread, AQuitEndsAPausedScriptAndTheLoop) {
    PausingHost host;
    ScriptActionThread t(host);
    ASSERT_NO_FATAL_FAILURE(RunToFirstPause(host, t));
    t.Stop();
    EXPECT_EQ(host.Log(), (std::vector<std::string>{"run", "quit"}));
    EXPECT_FALSE(t.IsStarted());
}

TEST(ScriptActionThread, DestroyingARunningLoopQuitsIt) {
    PausingHost host;
    {
        ScriptActionThread t(host);
        host.thread = &t;
        ASSERT_TRUE(t.Start());
        EXPECT_TRUE(t.IsStarted());
    }
    EXPECT_TRUE(host.Log().empty());
}

// Off the action thread (none started, or the threaded mode off) a pause serves the debugger
// on the caller's thread until it resumes or goes, and a resume just ends the pause.
TEST(ScriptActionThread, OffTheThreadAPauseServesTheDebuggerInline) {
    const struct {
        bool started;
        bool enabled;
        int32_t flag;
        int finished;
    } cases[] = {{false, true, 0, 1}, {true, false, 0, 1}, {false, false, 4, 0}};
    for (const auto& c : cases) {
        PausingHost host;
        host.connectedFor = 3;
        ScriptActionThread t(host);
        host.thread = &t;
        t.SetEnabled(c.enabled);
        if (c.started) ASSERT_TRUE(t.Start());
        EXPECT_TRUE(t.WaitWhilePaused(c.flag));
        EXPECT_EQ(host.served, 3);
        EXPECT_FALSE(host.paused);
        EXPECT_EQ(host.finished, c.finished);
        host.paused = true;
        t.Continue();
        EXPECT_FALSE(host.paused);
        host.paused = true;
        t.Resume(1, 0);
        EXPECT_FALSE(host.paused);
    }
}

TEST(ScriptActionThread, MessagesLeaveInTheOrderPosted) {
    PausingHost host;
    ScriptActionThread t(host);
    t.Post(ScriptActionThread::kResume, 1, 2);
    t.Post(ScriptActionThread::kQuit, 0, 0);
    ScriptActionMessage m;
    ASSERT_TRUE(t.Take(&m));
    EXPECT_EQ(m.id, ScriptActionThread::kResume);
    EXPECT_EQ(m.a, 1);
    EXPECT_EQ(m.b, 2);
    ASSERT_TRUE(t.Take(&m));
    EXPECT_EQ(m.id, ScriptActionThread::kQuit);
    EXPECT_FALSE(t.Take(&m));
}

}  // namespace
