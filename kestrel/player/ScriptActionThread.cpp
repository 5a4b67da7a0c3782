#include "kestrel/player/ScriptActionThread.h"

#include "kestrel/platform/host/PlatformTime.h"

ScriptActionThread::ScriptActionThread(ScriptActionHost& host) : host_(host) {}

ScriptActionThread::~ScriptActionThread() { Stop(); }

void ScriptActionThread::Post(int32_t id, int32_t a, int32_t b)
{
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.push_back({id, a, b});
}

bool ScriptActionThread::Take(ScriptActionMessage* out)
{
    std::lock_guard<std::mutex> hold(queueLock_);
    if (queue_.empty())
        return false;
    *out = queue_.front();
    queue_.pop_front();
    return true;
}

bool ScriptActionThread::Start() { return thread_.Start(&ScriptActionThread::Loop, this, 0, nullptr); }

ScriptActionMessage ScriptActionThread::Next()
{
    ScriptActionMessage m;
    while (!Take(&m))
        PlatformSleepMs(kPollMs);
    return m;
}

void ScriptActionThread::Loop(void* self)
{
    auto* t = static_cast<ScriptActionThread*>(self);
    for (;;) {
        const ScriptActionMessage m = t->Next();
        if (m.id == kRunActions)
            t->RunOnThread(m);
        else if (m.id == kResume)
            t->replyEvent_.Signal();
        else if (m.id == kQuit)
            break;
    }
    t->doneEvent_.Signal();
}

void ScriptActionThread::RunOnThread(const ScriptActionMessage& message)
{
    running_ = true;
    if (host_.ShouldAbort()) {
        host_.AbortActions();
    } else {
        host_.RunActionLists(message.a != 0);
        host_.AfterActionRun();
        host_.SetPaused(false);
    }
    running_ = false;
    replyEvent_.Signal();
}

void ScriptActionThread::RunActions(bool flag)
{
    Post(kRunActions, flag ? 1 : 0, 0);
    replyEvent_.Wait(TThreadWait::kForever);
    AfterRun();
}

void ScriptActionThread::ServeDebuggerWhilePaused()
{
    while (host_.IsPaused() && host_.DebuggerConnected())
        host_.ServeDebuggerMessage();
}

bool ScriptActionThread::WaitWhilePaused(int32_t flag)
{
    host_.SetPaused(true);
    // Off the action thread nobody would post the end of the wait: the debugger is served on
    // this thread instead.
    if (!IsOnActionThread()) {
        ServeDebuggerWhilePaused();
        host_.SetPaused(false);
        if (flag == 0)
            host_.FinishDebuggerPause();
        return true;
    }
    // Each message taken hands the run back to the caller that posted it: the one that asked
    // for the pause's end, or one whose message (a run, a resume meant for another wait) is
    // dropped while the script waits.
    for (;;) {
        replyEvent_.Signal();
        const ScriptActionMessage m = Next();
        if (m.id == kResume && m.b == flag) {
            if (flag == 0)
                host_.FinishDebuggerPause();
            return m.a != 0;
        }
        if (m.id == kQuit) {
            // Again for the loop, which quits too once this run has unwound.
            Post(kQuit, 0, 0);
            return false;
        }
    }
}

void ScriptActionThread::Resume(int32_t value, int32_t match)
{
    // No script waits on the thread: the pause is this thread's own.
    if (!enabled_ || !running_) {
        host_.SetPaused(false);
        return;
    }
    Post(kResume, int32_t(uint8_t(value)), match);
    replyEvent_.Wait(TThreadWait::kForever);
}

void ScriptActionThread::Continue()
{
    // No script waits on the thread: the pause is this thread's own.
    if (!enabled_ || !running_) {
        host_.SetPaused(false);
        return;
    }
    Post(kResume, 1, 0);
    replyEvent_.Wait(TThreadWait::kForever);
    AfterRun();
}

void ScriptActionThread::Stop()
{
    if (!thread_.IsRunning())
        return;
    Post(kQuit, 0, 0);
    doneEvent_.Wait(TThreadWait::kForever);
    thread_.StopAndWait(kStopWaitMs);
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.clear();
}
