// The frame service: everything a player does on the main thread when the
// platform runs it, and the start of the root movie's timing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "gc/GCHeap.h"
#include "gc/Telemetry.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/platform/host/TThreadWait.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

// Round half to even, as the frame arithmetic wants it.
int32_t RoundMs(double x) {
    if (!std::isfinite(x)) return 0;
    double r = std::nearbyint(x);
    if (r > 2147483647.0) return 2147483647;
    if (r < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// Time since the display sleep was last checked that triggers a new check.
constexpr int32_t kDisplaySleepCheckMs = 10001;
constexpr int32_t kHeapSampleMs = 1001;
constexpr int32_t kStatisticsCallMs = 10001;
constexpr int32_t kAdaptationPeriodMs = 500;
constexpr int32_t kMediaPlayWindowMs = 10000;
constexpr int32_t kFontCacheKeepMs = 30000;
// The stream-sound lag total that earns extra frames.
constexpr int32_t kLagLow = 44;
constexpr int32_t kLagHigh = 3999;

}  // namespace

double CorePlayer::FrameInterval() const {
    double interval = rootMovie ? rootMovie->FrameInterval() : 0.0;
    // A movie without a usable rate runs at the slowest pace the timer keeps.
    if (!std::isfinite(interval) || interval <= 0) return kLongestWait;
    return interval;
}

int32_t CorePlayer::GetActiveMovieVersion() const {
    if (shuttingDown) return 0;
    // Running ActionScript 1 and 2 code is judged by its own movie's version.
    if (displayHost_)
        if (int32_t running = displayHost_->RunningActionVersion()) return running;
    return rootMovie ? rootMovie->Version() : 0;
}

void CorePlayer::DoPlay(bool waitForFrameTime) {
    if (ShouldAbort()) {
        AbortAndDelete();
        return;
    }
    bool raised = false;
    bool ran = Entered([&] {
        // The script engine's call stack is put back when an abort cuts the service short.
        InCallStackGuard([&] {
            // What the heap reported from other threads since the last service.
            TakePendingMemoryStatus();
            // Halt handling: the quit is performed once.
            if (!insideInterval && halted) {
                // What its movies asked for before they stopped goes unserved.
                ProcessURLQueue(false);
                if (quitSent) {
                    TakePendingReset();
                    return;
                }
                Quit();
                if (halted) return;
            }
            {
                corvex::TelemetrySpan housekeeping(telemetry, ".tlm.doplay");
                ServiceTelemetry();
            }
            std::optional<corvex::TelemetrySpan> exitSpan;
            if (telemetry) {
                if (telemetry->nestingDepth == 0) TelemetryValue(".enter", "");
                exitSpan.emplace(telemetry, ".exit", corvex::TelemetrySpan::Forced{});
            }
            ++serviceDepth;
            raised = true;
            if (CheckEnterFrame()) {
                int32_t now = GetTime();
                if (now - lastDisplaySleepCheck >= kDisplaySleepCheckMs) {
                    lastDisplaySleepCheck = now;
                    if (CanControlDisplaySleep()) {
                        displaySleepPrevented_ = IsPlayingMedia();
                        if (displaySleepPrevented_)
                            PreventDisplaySleep();
                        else
                            AllowDisplaySleep();
                    } else if (IsPlayingMedia()) {
                        KeepAwakeWhilePlaying();
                    }
                }
                if (ProcessNetworkIdle(waitForFrameTime)) {
                    DoFrame();
                    RenderAndMeasure();
                    // What the profiler asked to see is taken here, where nothing draws or changes.
                    if (IsRootPlayer()) CoreProfiler::FrameDrawn(this);
                    AdaptQuality();
                    if (debugger) debugger->EndOfFrame();
                    DispatchThrottleEvents();
                }
            }
            EndService();
            raised = false;
        });
    });
    // An abort in the middle still ends the service.
    if (!ran && raised) EndService();
}

bool CorePlayer::CheckEnterFrame() {
    // The profiler sees each service begin, whether or not a frame runs in it.
    InPseudoFrame("[enter-frame]", [] {});
    if (frameBlockCount > 0 || paused || timerSuspendCount > 0 || noFrame) return false;
    PumpNetworkMessages(static_cast<uint32_t>(FrameInterval() * 0.33));
    if (globals) globals->identifiedObjects.Purge(this);
    if (!movieStarted()) return false;
    if (actionDepth != 0) {
        // Entered from a modal loop inside a script: idle work only.
        if (!paused) ProcessNetworkIdle(true);
        return false;
    }
    if (cachePurgePending) {
        cachePurgePending = false;
        PurgeCaches();
        // What the caches held may bring the heap back under its soft limit.
        if (PlatformGlobals* g = Globals()) g->SoftLimitReached();
    }
    // The system's device changes reach the sound output (and the scripts) a frame at a time;
    // the list is read only when the platform told of a change, or once in a while.
    if (PlatformGlobals* g = Globals(); g && g->audioDevices) {
        g->audioDevices->WatchDevices(GetTime());
        g->audioDevices->HandlePendingChange(this);
    }
    return true;
}

bool CorePlayer::ProcessNetworkIdle(bool waitForFrameTime) {
    if (!insideInterval && halted && !quitSent) Quit();
    if (halted) return false;
    CallFrameListeners();
    // The questions a script on the action thread waits for (its print dialog among them).
    ServePendingDialogs();
    // The debugger's messages first; it may hold the player.
    if (debugger && debugger->ProcessEvents()) return false;
    if (printing && printing()) return false;
    // A script held on the action thread (stopped at a breakpoint, or waiting for an answer):
    // the debugger and the window are served, but no frame or timer runs until it goes on.
    if (actionsManager_ && actionsManager_->Busy()) return false;
    bool due;
    try {
        due = ProcessNetworkIdleBody(waitForFrameTime);
    } catch (...) {
        RunIdleQueuedActions();
        throw;
    }
    RunIdleQueuedActions();
    return due;
}

void CorePlayer::RunIdleQueuedActions() {
    // Movies before version 6 keep what the idle work queued for their next frame.
    if (!shuttingDown && displayHost_ && GetActiveMovieVersion() >= 6) displayHost_->RunQueuedActions();
}

bool CorePlayer::ProcessNetworkIdleBody(bool waitForFrameTime) {
    serviceTime.store(GetTime());
    framesDue = paused ? 0 : 1;
    streamSoundMaster = nullptr;
    framesWaitForStreamSound = false;

    PlatformGlobals* g = Globals();
    PlayerSoundOutput* sound = g ? g->SoundOutput() : nullptr;
    if (sound) sound->SetCurrentTime(serviceTime.load());

    // Every service, not only a frame's: a message between movies is not held to the slower
    // movie's frame rate.
    if (displayHost_) {
        {
            corvex::TelemetrySpan span(telemetry, ".network.localconnection.idle");
            displayHost_->ServiceLocalConnections(0);
        }
        displayHost_->ServiceLocalConnections(1);
    }

    if (sound && sound->IsPlaying() && !paused) {
        int driven = RunStreamSoundSync(sound);
        if (driven >= 0) return driven > 0;
    }
    if (waitForFrameTime && serviceTime.load() < RoundMs(nextFrameTime.load())) {
        // Between frames: the timers that are due, and the sounds that ended.
        if (intervalMgr) intervalMgr->RunDueTimers();
        DeliverSoundCompletions();
        return false;
    }
    return true;
}

int CorePlayer::RunStreamSoundSync(PlayerSoundOutput* sound) {
    sound->UpdateMixer(this);
    PlayerTimeline* driver = nullptr;
    const StreamSoundState* s = nullptr;
    for (const StreamSoundEntry& e : streamSoundTimelines_) {
        const StreamSoundState* candidate = e.timeline->GetStreamSound();
        if (candidate && candidate->Active() && candidate->hasData) {
            driver = e.timeline;
            s = candidate;
            break;
        }
    }
    if (!driver) return -1;

    framesDue = s->reachedFrame - driver->CurrentFrame();
    const int32_t now = serviceTime.load();
    if (!shuttingDown && GetActiveMovieVersion() >= 6) {
        int32_t lag = now - RoundMs(nextFrameTime.load());
        lagRing[lagIndex] = lag;
        lagIndex = (lagIndex + 1) % 5;
        int64_t sum = 0;
        int32_t largest = 0;
        for (int32_t v : lagRing) {
            sum += v;
            largest = std::max(largest, v);
        }
        int64_t total = sum - largest;
        if (total >= kLagLow && total <= kLagHigh) {
            int32_t shift = 3 - std::clamp(s->rateIndex, 0, 3);
            int64_t samplesPerFrame = static_cast<int64_t>(s->samplesPerBlock) << shift;
            int64_t msPerBlock = samplesPerFrame * 10 / 441;
            double interval = FrameInterval();
            if (msPerBlock > 0)
                framesDue += static_cast<int32_t>(
                    (RoundMs(interval * 0.5) + static_cast<int64_t>(interval) + total / 4) / msPerBlock);
        } else if (largest > 0) {
            for (int32_t& v : lagRing) v = 0;
        }
    }
    streamSoundMaster = driver;
    if (framesDue > 0) return 1;
    framesWaitForStreamSound = true;
    if (threadInUse.load()) {
        frameClock = now + (fps60 ? std::max(kTick60, s->frameOffset) : s->frameOffset);
        nextFrameTime.store(fps60 ? SixtyHertzFloor(frameClock) : frameClock);
    }
    return 0;
}

void CorePlayer::StepFrameClock() {
    double interval = FrameInterval();
    if (fps60) interval = std::max(interval, kTick60);
    const double now = serviceTime.load();
    double expected = framesDue * interval + frameClock;
    // After a stall no burst of catch-up frames: re-phase to the service time.
    if (now - expected > 2 * interval || expected - now > 2 * interval) {
        double r = std::fmod(expected - now, interval);
        if (r < 0) r += interval;
        expected = now + r;
    }
    frameClock = expected;
    if (!fps60)
        nextFrameTime.store(expected);
    else if (expected >= now)
        nextFrameTime.store(SixtyHertzFloor(expected));
}

bool CorePlayer::DoFrame() {
    if (rootMovie) TelemetryValue(".swf.frame", std::to_string(rootMovie->CurrentFrame()));
    UpdateFrameTiming();
    prevServiceTime = serviceTime.load();
    StepFrameClock();
    // The settings dialogs that ended leave, and the next one is shown.
    if (settingsDialogs_) settingsDialogs_->Service();
    // Device faces that no text has asked for in a while are closed.
    DeviceFace::SweepUnused(serviceTime.load(), kFontCacheKeepMs);
    // Advanced glyph outlines and bitmaps unused for 30 seconds go.
    if (AdvancedTextContext::Exists())
        AdvancedTextContext::Get().Tick(uint32_t(std::max<int32_t>(0, serviceTime.load())));

    framesRun = framesDue;
    stats.framesTotal += framesDue;
    if (framesDue >= 2) stats.skips += framesDue - 1;
    // The cursor stays valid while timelines come and go.
    auto eachTimeline = [this](auto&& visit) {
        walkingTimelines_ = true;
        for (timelineCursor_ = 0; timelineCursor_ < timelines_.size(); ++timelineCursor_)
            visit(timelines_[timelineCursor_]);
        walkingTimelines_ = false;
    };
    while (framesDue > 0) {
        --framesDue;
        {
            std::optional<corvex::TelemetrySpan> span;
            if (telemetry) span.emplace(telemetry, ".swftags");
            eachTimeline([this](PlayerTimeline* t) {
                // Its stream sound drives it: it waits for the sound.
                if (t != streamSoundMaster)
                    if (const StreamSoundState* s = t->GetStreamSound(); s && s->HoldsTimeline(t->CurrentFrame()))
                        return;
                t->AdvanceFrame();
            });
        }
        // The listeners of enterFrame see the frame the timelines just entered.
        eachTimeline([](PlayerTimeline* t) { t->DispatchFrameEvents(); });
        // The timers due at the frame run before the scripts the frame queued.
        if (intervalMgr) intervalMgr->FramePass();
        if (halted) return true;
        // Sounds that ended are told before the frame's scripts run.
        DeliverSoundCompletions();
        eachTimeline([](PlayerTimeline* t) { t->FinishFrame(); });
    }
    // What the frames' scripts did to shared objects is taken up once they have all run.
    if (displayHost_) displayHost_->ServiceSharedObjects();
    ServiceSound();
    {
        // What the frames asked to load or send goes once they have all run.
        corvex::TelemetrySpan span(telemetry, ".network.processurls");
        ProcessURLQueue(false);
    }
    TrackButtonsAfterFrames();
    return true;
}

void CorePlayer::UpdateFrameTiming() {
    PlatformGlobals* g = Globals();
    if (!g || !g->adaptiveRender) {
        minRenderInterval = 0;
        return;
    }
    const int32_t now = serviceTime.load();
    serviceIntervalAverage.Add(now - prevServiceTime);
    if (framesDue >= 2) {
        minRenderInterval = 0;
        renderDivisor = 8;
        return;
    }
    if (now <= nextAdaptTime) return;
    nextAdaptTime = now + kAdaptationPeriodMs;
    const int32_t A = serviceIntervalAverage.Average();
    const int32_t F = std::max(RoundMs(FrameInterval()), g->minFrameTime);
    if (minRenderInterval == 0 && A <= g->adaptThreshold) return;
    const int32_t S = std::max(8 * frameWorkAverage.Average(), 8);
    const int32_t R = 8 * renderTimeAverage.Average();
    const int32_t r = R / 8;
    const int32_t E = g->renderIntervalTarget;
    int32_t n = 9, l = 0;
    while (true) {
        int32_t m = (S + R + l) / (n - 1);
        n = n - 1;
        if (m >= E || n < 2 || (l + S + 7 * r) / 8 < F) break;
        l -= r;
    }
    const int32_t total = S + R + l;
    const int32_t finalL = l + R;
    if (R > finalL && 8 * A - total > 2 * A) {
        minRenderInterval = total / n;
        renderDivisor = static_cast<int16_t>(n);
    } else if (n > renderDivisor) {
        if (n == 8) {
            minRenderInterval = 0;
            renderDivisor = 8;
        } else {
            minRenderInterval = total / n;
            renderDivisor = static_cast<int16_t>(n);
        }
    }
}

void CorePlayer::RenderAndMeasure() {
    const int32_t renderStart = GetTime();
    const int32_t now = serviceTime.load();
    if (renderStart - lastRender < minRenderInterval) {
        ++stats.skips;
        renderPending = true;
    } else {
        lastRender = renderStart;
        renderPending = false;
        RedrawAllViews();
        renderTimeAverage.Add(GetTime() - renderStart);
    }
    frameWorkAverage.Add(renderStart - now);

    if (!LogChannels::Enabled(kLogPlayerStats)) return;
    if (!stats.started) {
        stats.started = true;
        stats.startTime = now;
    }
    stats.renderTotal += GetTime() - renderStart;
    stats.scriptTotal += renderStart - now;
    if (now - stats.lastHeapSample >= kHeapSampleMs) {
        if (corvex::GCHeap* heap = corvex::GCHeap::instance()) {
            uint64_t bytes = heap->getInUsePages() * corvex::GCHeap::kPageSize;
            stats.largestHeap = std::max(stats.largestHeap, bytes);
        }
        stats.lastHeapSample = now;
    }
    if (now - stats.lastStatisticsCall >= kStatisticsCallMs) {
        LogStatistics(2);
        stats.lastStatisticsCall = now;
    }
}

void CorePlayer::LogStatistics(int32_t kind) {
    if (kind == 1) LogStatistics();
}

void CorePlayer::LogStatistics() {
    const int32_t time = stats.started ? serviceTime.load() - stats.startTime : 0;
    // Before any time has passed there is no rate to report.
    double avgfps = 0;
    if (time > 0) avgfps = std::floor((stats.framesTotal * 1000.0 / time + 0.005) * 100) / 100;
    LogPrintf(kLogPlayerStats,
              "ver=%d,mode=%s,vm=%d,w=%d,h=%d,expfps=%f,avgfps=%f,time=%d,frames=%d,skips=%d,heap=%d,script=%d,"
              "render=%d,url=\"%s\"\r\n",
              GetActiveMovieVersion(), "cpu", rootMovie && rootMovie->IsActionScript3() ? 3 : 2,
              rootMovie ? rootMovie->StageWidth() : 0, rootMovie ? rootMovie->StageHeight() : 0,
              rootMovie ? rootMovie->FrameRate() : 0.0, avgfps, time, stats.framesTotal, stats.skips,
              static_cast<int>(stats.largestHeap / 1024), stats.scriptTotal, stats.renderTotal,
              rootMovie && rootMovie->Url() ? rootMovie->Url() : "");
}

void CorePlayer::AdaptQuality() {
    if (!autoQuality) return;
    const int32_t elapsed = GetTime() - serviceTime.load();
    const double interval = FrameInterval();
    if (elapsed > interval || framesRun >= 2)
        ++lateFrames;
    else if (elapsed < RoundMs(interval * 0.25))
        ++earlyFrames;
    const int32_t counted = countedFrames++;
    if (counted >= 4 && framesSinceQualityChange >= 11) {
        if (quality == 2) {
            if (3 * lateFrames > countedFrames) {
                quality = 0;
                framesSinceQualityChange = 0;
                RedrawAllViews();
            }
        } else if (3 * earlyFrames > countedFrames) {
            quality = 2;
            framesSinceQualityChange = 0;
            RedrawAllViews();
        }
    }
    ++framesSinceQualityChange;
}

void CorePlayer::DispatchThrottleEvents() {
    const int32_t requested = requestedThrottleState.load();
    if (requested == kThrottled && currentThrottleState != kThrottled) {
        DispatchThrottleEvent("throttle", std::floor(throttledFrameRate.load()));
        currentThrottleState = kThrottled;
    } else if (requested == kNormalRate && currentThrottleState == kThrottled) {
        DispatchThrottleEvent("resume", rootMovie ? rootMovie->FrameRate() : 0.0);
        currentThrottleState = kNormalRate;
    }
}

namespace {
// The root movie's file name for the lifecycle log.
std::string MovieFileName(const PlayerMovie* movie) {
    const char* url = movie ? movie->Url() : nullptr;
    const char* slash = url ? std::strrchr(url, '/') : nullptr;
    return slash ? slash + 1 : "Unknown";
}
}  // namespace

void CorePlayer::OnPlayerPaused() {
    DispatchThrottleEvent("pause", 0);
    // No frame runs while paused: a skipped render would leave an older frame on the screen.
    if (renderPending) {
        renderPending = false;
        lastRender = GetTime();
        RedrawAllViews();
    }
    // The output stops when this player's sounds are all it plays; the mixer leaves a paused
    // player's sounds silent in any case.
    if (CSoundMixer* mixer = ExistingSoundMixer()) mixer->CloseForPlayer(this);
    LogPrintf(kLogPlayerLifeEvents, "Player paused [%s]\r\n", MovieFileName(rootMovie).c_str());
    // Its streams stop where they are.
    paused = true;
    VisitNetStreamsD();
}

void CorePlayer::OnPlayerResumed() {
    if (!paused) return;
    paused = false;
    VisitNetStreamsE();
    if (timerStarted) RestartTimerAfterSuspension();
    if (CSoundMixer* mixer = ExistingSoundMixer()) mixer->ResumeForPlayer(this);
    LogPrintf(kLogPlayerLifeEvents, "Player resumed [%s]\r\n", MovieFileName(rootMovie).c_str());
    DispatchThrottleEvent("resume", rootMovie ? rootMovie->FrameRate() : 0.0);
}

void CorePlayer::EndService() {
    if (threadInUse.load()) {
        ComputeNextWakeTime();
        serviceDoneTime.store(GetTime());
        if (serviceWait) serviceWait->Signal();
    }
    if (isPlayerAlive(this)) --serviceDepth;
}

bool CorePlayer::IsPlayingMedia() {
    // Pictures that play count wherever the window is; sound only while the player runs at
    // its full rate.
    if (videoStreamsPlaying.load() > 0) return true;
    PlatformGlobals* g = Globals();
    PlayerSoundOutput* sound = g ? g->SoundOutput() : nullptr;
    if (!sound || !sound->HasSoundOf(this)) return false;
    return RunsAtFullRate() && GetTime() - lastAudioActivity.load() <= kMediaPlayWindowMs;
}

void CorePlayer::OnMovieStart() {
    if (timerStarted || !movieStarted()) return;
    if (!StartTimer(FrameTimerValue(FrameInterval()))) return;
    timerStarted = true;
    const int32_t now = GetTime();
    serviceTime.store(now);
    frameClock = now;
    nextFrameTime.store(now);
    lastRender = GetTime();
    prevServiceTime = RoundMs(frameClock);
    nextAdaptTime = prevServiceTime + kAdaptationPeriodMs;
    renderDivisor = 8;
    minRenderInterval = 0;
    framesDue = 1;
    StepFrameClock();
    framesDue = 0;
    if (!telemetry || !telemetry->enabled) return;
    TelemetryValue(".swf.start", "");
    const char* url = rootMovie ? rootMovie->Url() : nullptr;
    const char* slash = url ? std::strrchr(url, '/') : nullptr;
    TelemetryValue(".swf.name", slash ? slash + 1 : "Unknown");
    TelemetryValue(".swf.rate", std::to_string(RoundMs(FrameInterval() * 1000)));
    TelemetryValue(".swf.vm", rootMovie && rootMovie->IsActionScript3() ? "3" : "2");
    TelemetryValue(".swf.width", std::to_string(rootMovie ? rootMovie->StageWidth() : 0));
    TelemetryValue(".swf.height", std::to_string(rootMovie ? rootMovie->StageHeight() : 0));
    TelemetryValue(".swf.playerversion", std::to_string(GetActiveMovieVersion()));
}

void CorePlayer::TelemetryValue(const char* name, const std::string& text) {
    if (telemetry && telemetry->enabled) telemetry->WriteValue(name, text.c_str());
}
