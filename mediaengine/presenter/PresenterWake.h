#pragma once
// How long the presenter's heartbeat may sleep: until the picture after the one on screen is
// due, but never more than kMostSleepMs while pictures are due; idle or waiting it looks again
// at a slower pace, and a suspended presenter sleeps until it is woken.
#include <cstdint>

struct PresenterWakeState {
    bool suspended = false;
    bool waitingToStart = false;
    // A full pass is wanted at once, or there are no pictures to keep to.
    bool kick = false;
    bool decodableVideo = true;
    bool paused = false;
    // The pipeline presents by itself.
    bool external = false;
    // The wall-clock ms at which the picture on screen was due, its media time and that of the
    // next picture (ns), the play speed, and now (ms).
    int64_t dueMs = 0;
    int64_t frameTimeNs = 0;
    int64_t nextDueNs = 0;
    double rate = 1;
    int64_t nowMs = 0;
};

constexpr uint32_t kWakeSuspendedMs = 321456789;
constexpr uint32_t kWakePausedMs = 213456789;
constexpr uint32_t kWakeWaitingMs = 250;
constexpr uint32_t kWakeIdleMs = 100;
constexpr uint32_t kWakeIdleExternalMs = 30;
constexpr uint32_t kWakeMostSleepMs = 60;

inline uint32_t PresenterWakeDelayMs(const PresenterWakeState& s) {
    if (s.suspended) return kWakeSuspendedMs;
    if (s.waitingToStart) return kWakeWaitingMs;
    if (s.kick || !s.decodableVideo) return s.paused ? kWakePausedMs : s.external ? kWakeIdleExternalMs : kWakeIdleMs;
    // The media time between the two pictures passes at the play speed.
    const double rate = s.rate > 0 ? s.rate : 1;
    const int64_t due = s.dueMs + int64_t(double(s.nextDueNs - s.frameTimeNs) / 1e6 / rate);
    if (due <= s.nowMs) return 1;
    return uint32_t(due - s.nowMs < int64_t(kWakeMostSleepMs) ? due - s.nowMs : int64_t(kWakeMostSleepMs));
}
