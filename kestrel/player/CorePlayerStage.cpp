// The stage settings scripts change on the player: the render quality by name and the frame
// rate of the root movie.
#include <cstdio>

#include "kestrel/platform/host/TThreadWait.h"
#include "kestrel/player/CorePlayer.h"

// Quality settings travel as one RenderQuality value to and from four player fields, and a frame
// rate change either re-times the running core loop or restarts the platform timer.
bool CorePlayer::GetRenderQuality(RenderQuality* out) {
    *out = RenderQuality{quality, autoQuality, qualityBest, qualityLinear};
    return true;
}

void CorePlayer::SetRenderQuality(const RenderQuality& q) {
    quality = q.level;
    autoQuality = q.autoQuality;
    qualityBest = q.best;
    qualityLinear = q.linear;
    framesSinceQualityChange = 0;
    RedrawAllViews();
}

bool CorePlayer::SetQualityByName(const char* name) {
    RenderQuality q;
    // An unknown name returns before any field changes or any view is redrawn.
    if (!q.SetByName(name)) return false;
    SetRenderQuality(q);
    return true;
}

SRECT CorePlayer::LimitFullScreenArea(SRECT r) {
    if (r.IsEmpty()) return r;
    const auto limit = [](int32_t min, int32_t* max, int32_t least) {
        // The top left corner stays put; xmin 100 with xmax 200 is 100 wide, so xmax becomes 402.
        // The subtraction is 64-bit because two int32_t edges can lie further apart than int32_t
        // holds.
        const int64_t side = int64_t(*max) - min;
        if (side > 2879) *max = int32_t(int64_t(min) + 2880);
        else if (side <= least - 1) *max = int32_t(int64_t(min) + least);
    };
    limit(r.xmin, &r.xmax, 302);
    limit(r.ymin, &r.ymax, 74);
    return r;
}

const char* CorePlayer::GetQualityName() const {
    return RenderQuality{quality, autoQuality, qualityBest, qualityLinear}.Name();
}

void CorePlayer::FrameRateChanged(double rate) {
    const bool coreLoopRuns = UseCoreLoopThread() && coreLoop && threadInUse.load();
    // StartTimer starts a platform timer only at count zero, so the old one must go first.
    if (!coreLoopRuns && platformTimerCount > 0) {
        StopPlatformTimer();
        --platformTimerCount;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", rate);
    TelemetryValue(".as.framerate", text);
    const double interval = rate > 0 ? 1000.0 / rate : kLongestWait;
    if (coreLoopRuns) {
        // The next frame comes one new interval from now, not at the old rate's time.
        const double due = double(GetTime()) + interval;
        frameClock = due;
        nextFrameTime.store(due);
        ComputeNextWakeTime();
        // Wakes the loop from a sleep measured at the old rate.
        if (timerWait) timerWait->Signal();
        if (serviceWait) serviceWait->Signal();
        return;
    }
    // In hundredths of a millisecond: 24 frames a second gives 4167.
    if (timerStarted) StartTimer(FrameTimerValue(interval));
}
