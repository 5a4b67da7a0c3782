#pragma once
// While a debugger may stop ActionScript 1 and 2 code, the action lists can run on a thread of
// their own: a script held at a stop then waits there while the thread that asked for the run
// goes on serving the window and the debugger. The two threads hand the run to each other by
// messages and one event, so that only one of them runs script at a time. Without the thread
// (not enabled) the lists run on the caller's thread and a stop serves the debugger there.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "kestrel/platform/host/TSafeThread.h"
#include "kestrel/platform/host/TThreadWait.h"

namespace corvex {
class GC;
}

struct ScriptActionMessage {
    int32_t id = 0;
    int32_t a = 0;
    int32_t b = 0;
};

// What the thread asks of the player it runs for.
class ScriptActionHost {
public:
    virtual ~ScriptActionHost() = default;
    // The heap the lists run in: the side that waits for the other gives it up meanwhile
    // (null: none to give up).
    virtual corvex::GC* Heap() { return nullptr; }
    // Runs the queued action lists inside the player's heap; `flag` is the interpreter's.
    virtual void RunActionLists(bool flag) = 0;
    // The player is going: its abort path runs instead of the lists.
    virtual bool ShouldAbort() { return false; }
    virtual void AbortActions() {}
    // After a run: the debugger's per-run state goes and the operations deferred during the
    // run are carried out.
    virtual void AfterActionRun() {}
    virtual void SetPaused(bool /*paused*/) {}
    virtual bool IsPaused() { return false; }
    virtual bool DebuggerConnected() { return false; }
    // One debugger message, served on the calling thread while the player is paused.
    virtual void ServeDebuggerMessage() {}
    // The debugger's end of a pause that was not a step.
    virtual void FinishDebuggerPause() {}
};

class ScriptActionThread {
public:
    static constexpr int32_t kRunActions = 1026;
    static constexpr int32_t kResume = 1027;
    static constexpr int32_t kQuit = 1028;
    // The thread kind of the player's threads.
    static constexpr int32_t kThreadKind = 99;

    explicit ScriptActionThread(ScriptActionHost& host);
    // Quits a running loop first.
    virtual ~ScriptActionThread();
    ScriptActionThread(const ScriptActionThread&) = delete;
    ScriptActionThread& operator=(const ScriptActionThread&) = delete;

    void Post(int32_t id, int32_t a, int32_t b);
    // The first message, removed; false when there is none.
    bool Take(ScriptActionMessage* out);
    bool IsEnabled() const { return enabled_; }
    void SetEnabled(bool on) { enabled_ = on; }
    // Enabled, and called on the action thread.
    bool IsOnActionThread() const { return enabled_ && thread_.IsCurrentThread(); }
    // Starts the loop (idle until then); false when it could not start or already runs.
    bool Start();
    bool IsStarted() const { return thread_.IsRunning(); }
    // An action list runs on the thread.
    bool Running() const { return running_; }

    // On the calling thread: the lists run on the action thread; back when they end or a
    // script in them pauses.
    void RunActions(bool flag);
    // When a script must stop: true when it is to go on, false when the thread quits
    // meanwhile. On any other thread than the action thread the debugger is served there
    // until the pause ends.
    bool WaitWhilePaused(int32_t flag);
    // On the action thread, for an answer that only the calling thread can give: the run goes
    // back to it until it answers the wait `flag` with Resume. The answer, or false when the
    // thread quits meanwhile (or this is not the action thread). Unlike a pause, the player is
    // not marked paused and the script's clocks go on.
    bool WaitForAnswer(int32_t flag);
    // On the calling thread: the paused script whose wait has `match` goes on with `value`.
    void Resume(int32_t value, int32_t match);
    // On the calling thread: the paused script goes on.
    void Continue();
    // Quits the loop and waits for it.
    void Stop();

protected:
    // After the calling thread got the run back.
    virtual void AfterRun() {}
    // While paused without the thread: the debugger is served until the pause ends.
    virtual void ServeDebuggerWhilePaused();

private:
    static constexpr int32_t kPollMs = 2;
    static constexpr uint32_t kStopWaitMs = 2000;
    static void Loop(void* self);
    void RunOnThread(const ScriptActionMessage& message);
    // Waits for the next message, polling.
    ScriptActionMessage Next();
    // Posts and waits for `event` outside the heap, so that the other side can run in it.
    void PostAndWait(int32_t id, int32_t a, int32_t b, TThreadWait& event);
    // On the action thread: the run goes back to the caller until the resume of `flag`, which
    // gives *answer; false when the thread quits meanwhile.
    bool HandOverUntil(int32_t flag, bool* answer);

    ScriptActionHost& host_;
    std::mutex queueLock_;
    std::deque<ScriptActionMessage> queue_;
    std::atomic<bool> running_{false};
    std::atomic<bool> enabled_{true};
    TSafeThread thread_{kThreadKind};
    TThreadWait doneEvent_{&thread_};
    TThreadWait replyEvent_{&thread_};
};
