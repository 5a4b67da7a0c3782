// The stage settings scripts change on the player: the render quality by name and the frame
// rate of the root movie.
#include <strings.h>
#include <cstdio>

#include "kestrel/platform/host/TThreadWait.h"
#include "kestrel/player/CorePlayer.h"

namespace {

struct QualityRow {
    const char* name;
    int32_t level;
    bool autoQuality, best, linear;
};

constexpr QualityRow kQualityRows[] = {
    {"LOW", 0, false, false, false},     {"MEDIUM", 1, false, false, false},    {"HIGH", 2, false, false, false},
    {"AUTOLOW", 0, true, false, false},  {"AUTOMEDIUM", 1, true, false, false}, {"AUTOHIGH", 2, true, false, false},
    {"BEST", 2, false, true, false},     {"8X8", 3, false, true, false},        {"16X16", 4, false, true, false},
    {"8X8LINEAR", 3, false, true, true}, {"16X16LINEAR", 4, false, true, true},
};

}  // namespace

bool CorePlayer::SetQualityByName(const char* name) {
    if (!name) return false;
    for (const QualityRow& row : kQualityRows) {
        if (strcasecmp(name, row.name) != 0) continue;
        quality = row.level;
        autoQuality = row.autoQuality;
        qualityBest = row.best;
        qualityLinear = row.linear;
        framesSinceQualityChange = 0;
        RedrawAllViews();
        return true;
    }
    return false;
}

const char* CorePlayer::GetQualityName() const {
    switch (quality) {
        case 0:
            return "LOW";
        case 1:
            return "MEDIUM";
        case 2:
            return qualityBest ? "BEST" : "HIGH";
        case 3:
            return "8X8";
        case 4:
            return "16X16";
        default:
            return nullptr;
    }
}

void CorePlayer::FrameRateChanged(double rate) {
    const bool coreLoopRuns = UseCoreLoopThread() && coreLoop && threadInUse.load();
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
        if (timerWait) timerWait->Signal();
        if (serviceWait) serviceWait->Signal();
        return;
    }
    if (timerStarted) StartTimer(FrameTimerValue(interval));
}
