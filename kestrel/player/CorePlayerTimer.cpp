// Frame pacing: the CoreLoop thread, the frame timer, its suspension around
// modal interface, background throttling and the script time limit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/host/TSafeThread.h"
#include "kestrel/platform/host/TThreadWait.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetStreams.h"

namespace {

// Activity within this window keeps a background player at full rate.
constexpr double kActivityWindowMs = 500;
constexpr double kThrottledWithSound = 100;
constexpr double kThrottledWithConnection = 200;
constexpr double kThrottledIdle = 500;
// A profiler poll is worth taking before a sleep longer than this.
constexpr double kPollBeforeSleepMs = 2;
// Debugger event told at each script time-limit check that fired.
constexpr int32_t kDebugEventScriptTimeout = 8;

// An activity time only moves forward, whichever thread tells of it; the later of the two.
double RaiseActivityTime(std::atomic<double>& last, double now) {
    double seen = last.load();
    while (now > seen && !last.compare_exchange_weak(seen, now)) {
    }
    return std::max(seen, now);
}

}  // namespace

double CorePlayer::SixtyHertzFloor(double t) {
    if (!std::isfinite(t)) return t;
    // Frame times are sums of intervals and carry rounding error: a time a
    // hair below a tick belongs to that tick, or the frame would come again
    // at the next service.
    constexpr double kTolerance = 1e-6;
    const double u = t + kTolerance;
    double k = std::floor(u * kTicksPerMs);
    if ((k + 1) * kTick60 <= u) k += 1;
    if (k * kTick60 > u) k -= 1;
    return k * kTick60;
}

int32_t CorePlayer::FrameTimerValue(double intervalMs) {
    const double hundredths = std::nearbyint(intervalMs * 100);
    if (!(hundredths > 0)) return 100;
    return hundredths > 2147483647.0 ? INT32_MAX : int32_t(hundredths);
}

bool CorePlayer::StartTimer(int32_t interval) {
    interval = std::max(1, interval);
    TelemetryValue(".starttimer", std::to_string(interval));
    timerInterval = interval;
    lastRender = 0;
    nextFrameTime.store(0);
    frameClock = 0;
    if (UseCoreLoopThread() && coreLoop) {
        fastStartSteps.store(kFastStartSteps);
        threadInUse.store(true);
        if (!coreLoop->IsRunning()) coreLoop->Start(&CorePlayer::CoreLoopEntry, this, 0, "CoreLoop");
        const double now = GetTime();
        frameClock = now;
        nextFrameTime.store(fps60 ? SixtyHertzFloor(now) : now);
        ComputeNextWakeTime();
        // A thread waiting on either wakes and recomputes its sleep.
        serviceWait->Signal();
        timerWait->Signal();
        return true;
    }
    if (platformTimerCount <= 0 && StartPlatformTimer(timerInterval, 400)) ++platformTimerCount;
    frameClock = GetTime();
    nextFrameTime.store(frameClock);
    return platformTimerCount > 0;
}

void CorePlayer::CoreLoopEntry(void* player) { static_cast<CorePlayer*>(player)->CoreLoopThread(); }

double CorePlayer::CoreLoopWait(double now) {
    const double base = nextFrameTime.load();
    double wait;
    int32_t steps = fastStartSteps.load();
    if (steps > 0) {
        fastStartSteps.store(steps - 1);
        wait = kTick60;
    } else {
        wait = base - now + 1;
    }
    const double due = nextDueTime.load();
    if (due < base) wait = due - now;
    if (due > static_cast<double>(serviceTime.load())) nextDueTime.store(kNothingDue);
    if (!threadInUse.load()) wait = kLongestWait;
    if (!(wait <= kLongestWait)) wait = kLongestWait;  // also a time that is not a number

    PlatformGlobals* g = Globals();
    if (!g || !g->throttlingDisabled) {
        if (runsAtFullRate.load() || !IsRootPlayer()) {
            requestedThrottleState.store(kNormalRate);
        } else {
            wait = ThrottledWait(now, wait);
            requestedThrottleState.store(kThrottled);
            if (wait > 0) throttledFrameRate.store(1000.0 / wait);
        }
    }
    return wait;
}

void CorePlayer::CoreLoopThread() {
    if (threadInUse.load()) {
        RequestFrameService(serviceWait);
        timerWait->Reset();
    }
    CoreLoopPreWait(FrameInterval());
    fastStartSteps.store(kFastStartSteps);
    double profilerNext = nextProfilerTick;
    while (!stopThread.load()) {
        double now = GetTime();
        // A poll long overdue runs at once, and the loop goes on from the time after it.
        if (now > profilerNext + kProfilerSlackMs && PollProfiler(&profilerNext)) now = GetTime();
        double wait = CoreLoopWait(now);
        if (!globals) return;
        bool serve = true;
        if (wait > 0) {
            // A due poll goes before the sleep, which it shortens by what it took.
            if (now > profilerNext && wait > kPollBeforeSleepMs) {
                const double before = GetTime();
                if (PollProfiler(&profilerNext)) wait = std::max(0.0, wait - (GetTime() - before));
            }
            CoreLoopBeforeSleep(wait);
            const bool timedOut = timerWait->Wait(static_cast<uint32_t>(std::lround(wait)));
            if (!timedOut) {
                // Woken: a service asked for at once, or only new times to sleep on.
                if (nextDueTime.load() == 0.0)
                    nextDueTime.store(kNothingDue);
                else
                    serve = false;
            }
        }
        if (serve && !stopThread.load()) ServeCoreLoop();
    }
    CoreLoopExit();
}

bool CorePlayer::PollProfiler(double* next) {
    if (!IsRootPlayer() || !CoreProfiler::TickWanted()) return false;
    CoreProfiler::Tick(this);
    *next = nextProfilerTick = GetTime() + CoreProfiler::PollIntervalMs();
    return true;
}

void CorePlayer::ServeCoreLoop() {
    const double now = GetTime();
    if (!threadInUse.load()) return;
    serviceRequestTime.store(now);
    RequestFrameService(serviceWait);
    while (!stopThread.load() && threadInUse.load()) {
        if (serviceWait->Wait(static_cast<uint32_t>(kLongestWait))) break;  // the main thread is late
        // A signal left from an earlier service does not count.
        if (serviceDoneTime.load() >= serviceRequestTime.load()) break;
    }
    timerWait->Reset();
}

void CorePlayer::ComputeNextWakeTime() {
    double due = kNothingDue;
    nextDueTime.store(due);
    if (shuttingDown) return;
    const bool full = RunsAtFullRate();
    runsAtFullRate.store(full);
    // A throttled player is woken by its frame timing only.
    if (!full) return;
    // The connections' timers.
    {
        CriticalSectionLock hold(timerMutex);
        const double connections = netConnections ? netConnections->NextTimerDue() : kNothingDue;
        timersPending = connections != kNothingDue;
        due = std::min(due, connections);
    }
    // The next picture of a playing stream.
    if (netStreams) due = std::min(due, netStreams->NextVideoDueTime());
    const double now = GetTime();
    // A request is folded in until its time has come; then it wakes the
    // thread once and is gone.
    const double requested = requestedWakeTime.load();
    if (requested > 0) {
        due = std::min(due, requested);
        if (requested <= now) requestedWakeTime.store(-1.0);
    }
    {
        CriticalSectionLock hold(timerMutex);
        if (intervalMgr) due = std::min(due, intervalMgr->NextDueTime());
    }
    // Local connections with messages to send, or that listen and have just received or sent
    // one, are served at the next tick: a conversation between players goes on at the frame
    // service's pace.
    for (const LocalConnectionManager* lc : FirstLocalConnectionManagers()) {
        if (!lc) continue;
        const double active = lc->LastActivityTime();
        const bool activeJustNow = lc->HasListeners() && active >= 0 && now - active < kTick60;
        if (lc->HasQueuedMessages() || activeJustNow) due = std::min(due, SixtyHertzFloor(now + kTick60));
    }
    // Already due: the next 60 Hz tick, never now.
    if (due <= static_cast<double>(serviceTime.load())) due = SixtyHertzFloor(now + kTick60);
    nextDueTime.store(due);
    if (nextFrameTime.load() > due && timerWait) timerWait->Signal();
}

void CorePlayer::StopTimerWait() {
    nextDueTime.store(0.0);
    if (timerWait) timerWait->Signal();
}

void CorePlayer::RequestWakeAt(double time) {
    double pending = requestedWakeTime.load();
    double want;
    do {
        want = pending >= 0 ? std::min(pending, time) : time;
    } while (!requestedWakeTime.compare_exchange_weak(pending, want));
}

double CorePlayer::NoteAudioActivity() { return RaiseActivityTime(lastAudioActivity, GetTime()); }

void CorePlayer::NoteCameraActivity() { RaiseActivityTime(lastCameraActivity, GetTime()); }

void CorePlayer::ReleaseThreadNotices() {
    if (!threadNotice_) return;
    std::lock_guard<std::mutex> hold(threadNotice_->lock);
    threadNotice_->player = nullptr;
}

std::function<void()> CorePlayer::ThreadNotice(void (CorePlayer::*note)()) {
    if (shutDown_) return nullptr;
    if (!threadNotice_) {
        threadNotice_ = std::make_shared<ThreadNoticeTarget>();
        threadNotice_->player = this;
    }
    return [target = threadNotice_, note] {
        std::lock_guard<std::mutex> hold(target->lock);
        if (target->player) (target->player->*note)();
    };
}

std::function<void()> CorePlayer::CameraActivityNotice() { return ThreadNotice(&CorePlayer::NoteCameraActivity); }

std::function<void()> CorePlayer::WakeNotice() { return ThreadNotice(&CorePlayer::StopTimerWait); }

double CorePlayer::ThrottledWait(double now, double wait) {
    const double audio = lastAudioActivity.load();
    const double camera = lastCameraActivity.load();
    if ((audio > 0 && now - audio <= kActivityWindowMs) || (camera > 0 && now - camera <= kActivityWindowMs))
        return wait;
    PlatformGlobals* g = Globals();
    PlayerSoundOutput* sound = g ? g->SoundOutput() : nullptr;
    if (sound && sound->HasSoundOf(this)) return std::max(wait, kThrottledWithSound);
    CriticalSectionLock hold(timerMutex);
    if (netConnections && netConnections->AnyActive()) return std::max(wait, kThrottledWithConnection);
    return std::max(wait, kThrottledIdle);
}

void CorePlayer::SuspendTimer() {
    if (timerSuspendCount == 0) {
        // The user's time in the modal interface is not the running script's.
        if (displayHost_) displayHost_->PauseScriptTimer();
        if (UseCoreLoopThread() && coreLoop) {
            if (serviceWait) serviceWait->Signal();
            threadInUse.store(false);
        } else if (platformTimerCount > 0) {
            StopPlatformTimer();
            --platformTimerCount;
        }
    }
    ++timerSuspendCount;
    if (timerSuspendCount == 1) ModalSuspensionBegan();
}

void CorePlayer::RestartTimerAfterSuspension() {
    if (!movieStarted()) return;
    StartTimer(FrameTimerValue(FrameInterval()));
}

void CorePlayer::ResumeTimer() {
    if (timerSuspendCount <= 0) return;
    if (--timerSuspendCount > 0) return;
    RestartTimerAfterSuspension();
    if (displayHost_) displayHost_->ResumeScriptTimer();
}

int32_t CorePlayer::GetScriptTimeout() {
    if (scriptTimeLimit == 0) {
        scriptTimeLimit = GetDefaultScriptTimeout();
        if (scriptTimeLimit > 0) scriptTimeLimit = std::min(scriptTimeLimit, kLongestScriptTimeout);
    }
    // The developer's configured limit replaces a movie's, the debugger's and the default alike.
    PlatformGlobals* g = Globals();
    if (g && g->scriptStuckTimeoutMs > 0) scriptTimeLimit = g->scriptStuckTimeoutMs;
    return scriptTimeLimit;
}

void CorePlayer::CheckScriptTimeLimit() {
    if (timeLimitCheckOff || scriptAbort) return;
    const int32_t now = GetTime();
    if (now - avm1ScriptStart <= GetScriptTimeout()) return;
    SuspendTimer();
    if (continueWithoutAsking) {
        ResumeTimer();
    } else {
        const bool abort = AskAbortScript();
        ResumeTimer();
        if (abort) {
            scriptAbort = true;
            if (debugger) debugger->Event(kDebugEventScriptTimeout);
            return;
        }
    }
    avm1ScriptStart = GetTime();
    if (debugger) debugger->Event(kDebugEventScriptTimeout);
}

void CorePlayer::StartScriptPeriod() {
    avm1ScriptStart = GetTime();
    // An abort stops the run it was answered in, and the next run is watched again; the stop
    // a reset waits for stays until the reset is done.
    if (!resetPending_) scriptAbort = false;
}

bool CorePlayer::ScriptTimeLimitStops() {
    CheckScriptTimeLimit();
    return scriptAbort;
}
