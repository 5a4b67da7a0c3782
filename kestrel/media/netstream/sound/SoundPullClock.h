#pragma once
// The clock of a stream's sound as the mixer pulls it: each pull maps the frames the mixer took
// onto the media time of the sound in them, so the stream can ask which media time is heard
// now. A pull whose sound is more than kMostDriftMs away from where the frames pulled before
// put it is taken as a jump in the stream (a gap, lost packets) and moves the clock there;
// smaller differences are jitter and leave it. Not locked: its owner serialises the mixer's
// pulls and the player's readings.
#include <cstdint>

class SoundPullClock {
public:
    struct Reading {
        // Sound has been handed to the mixer (mediaMs is then meaningful).
        bool started = false;
        // It ran out of sound to hand over (nothing waits, the last pull came up short).
        bool starved = false;
        // The media time being heard.
        int64_t mediaMs = 0;
        // When the mixer last took sound (the mixer's clock).
        int32_t lastPullAtMs = 0;
        // The mixer asked for sound (whether or not there was any), last at lastAskAtMs: its
        // device is alive.
        bool asked = false;
        int32_t lastAskAtMs = 0;
    };
    static constexpr int32_t kMostDriftMs = 50;

    // `frames` frames of the mix format `mixFlags` (rate bits 2 and 3) were pulled at the
    // mixer's `nowMs`, the first of them from media time firstTimeMs.
    void OnPull(int64_t frames, uint32_t mixFlags, uint32_t firstTimeMs, int32_t nowMs, bool starved);
    // A pull that gave nothing: once started, the sound is starved when nothing waits.
    void OnEmptyPull(bool dry) {
        if (started_ && dry) starved_ = true;
    }
    // The mixer asks for sound at `nowMs`, before the pull's OnPull or OnEmptyPull.
    void OnAsked(int32_t nowMs) {
        asked_ = true;
        lastAskAtMs_ = nowMs;
    }
    // What the clock says at `nowMs` when what the mixer takes is heard `latencyMs` later.
    Reading Read(int32_t nowMs, int32_t latencyMs) const;
    void Reset();

private:
    // 44.1 kHz samples pulled, the media time at sample 0 (moved when the sound jumps), and
    // the last pull (the mixer's clock, and its samples).
    int64_t pulled44_ = 0;
    bool started_ = false;
    double baseMs_ = 0;
    int32_t lastPullAtMs_ = 0;
    int64_t lastPull44_ = 0;
    bool starved_ = false;
    bool asked_ = false;
    int32_t lastAskAtMs_ = 0;
};
