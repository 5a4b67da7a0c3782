#include "kestrel/player/ScriptActionThread.h"

#include "gc/GC.h"
#include "kestrel/platform/host/PlatformTime.h"

namespace {

// `work` with the calling thread outside `heap`, its stack still seen by the collector.
template <class F> void OutsideHeap(corvex::GC* heap, F& work)
{
    if (!heap) {
        work();
        return;
    }
    corvex::GC::leaveDuring(heap, [](void* w) { (*static_cast<F*>(w))(); }, &work);
}

}  // namespace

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

bool ScriptActionThread::Start()
{
    if (thread_.IsRunning())
        return false;
    // A hand-over signalled for nobody (the run a quit ended) is not the next one's.
    replyEvent_.Reset();
    doneEvent_.Reset();
    return thread_.Start(&ScriptActionThread::Loop, this, 0, nullptr);
}

void ScriptActionThread::PostAndWait(int32_t id, int32_t a, int32_t b, TThreadWait& event)
{
    auto wait = [&] {
        Post(id, a, b);
        event.Wait(TThreadWait::kForever);
    };
    OutsideHeap(host_.Heap(), wait);
}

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
    PostAndWait(kRunActions, flag ? 1 : 0, 0, replyEvent_);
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
    bool answer = false;
    if (!HandOverUntil(flag, &answer))
        return false;
    // The script goes on: it is stopped no more, its clocks run again and a later stop in the
    // same run waits anew.
    host_.SetPaused(false);
    if (flag == 0)
        host_.FinishDebuggerPause();
    return answer;
}

bool ScriptActionThread::WaitForAnswer(int32_t flag)
{
    bool answer = false;
    return IsOnActionThread() && HandOverUntil(flag, &answer) && answer;
}

bool ScriptActionThread::HandOverUntil(int32_t flag, bool* answer)
{
    // Each message taken hands the run back to the caller that posted it: the one that asked
    // for the wait's end, or one whose message (a run, a resume meant for another wait) is
    // dropped while the script waits.
    for (;;) {
        ScriptActionMessage m;
        // The caller runs in the heap meanwhile: the signal goes only once this thread is out.
        auto wait = [&] {
            replyEvent_.Signal();
            m = Next();
        };
        OutsideHeap(host_.Heap(), wait);
        if (m.id == kResume && m.b == flag) {
            *answer = m.a != 0;
            return true;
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
    PostAndWait(kResume, int32_t(uint8_t(value)), match, replyEvent_);
}

void ScriptActionThread::Continue()
{
    // No script waits on the thread: the pause is this thread's own.
    if (!enabled_ || !running_) {
        host_.SetPaused(false);
        return;
    }
    PostAndWait(kResume, 1, 0, replyEvent_);
    AfterRun();
}

void ScriptActionThread::Stop()
{
    if (!thread_.IsRunning())
        return;
    // A paused script unwinds in the heap before the loop quits.
    PostAndWait(kQuit, 0, 0, doneEvent_);
    thread_.StopAndWait(kStopWaitMs);
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.clear();
}
