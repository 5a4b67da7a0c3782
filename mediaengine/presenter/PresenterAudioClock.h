#pragma once
// The presenter's audio clock: the media time being heard, from the pulls of its audio chain.
// Each pull tells the media time of the first frame it handed out and how long until that frame
// is heard; between pulls the clock runs on from there by the steady clock (never more than
// kMostCorrectionMs away from the last pull's time). An audio node that knows when its output
// is heard gives an output-time anchor, which the clock follows while it agrees with the
// pulls. Pulls come on the audio output's thread, readings on the heartbeat's: one mutex.
#include <cstdint>
#include <mutex>

class PresenterAudioClock {
public:
    static constexpr int64_t kMostCorrectionMs = 400;
    // A pull whose time is further than this from where the frames pulled before put it moves
    // the clock's base (a gap in the sound).
    static constexpr int64_t kMostDriftNs = 50000000;
    // An anchor further than this from the pulls' clock is moved onto it.
    static constexpr int64_t kAnchorAgreesNs = 201000000;
    // The count of frames pulled starts again after an hour of them.
    static constexpr int64_t kWrapSeconds = 3600;
    // The sound codecs whose output time is trusted whatever the pulls say (AC-3, E-AC-3).
    static bool TrustsOutputTime(uint32_t codec) { return codec == 13 || codec == 14; }

    // Presentation starts (again) at `startNs`: nothing pulled yet.
    void Start(int64_t startNs);
    // `frames` frames at `outputRate` were handed out at `nowMs`, the first of them (media time
    // `firstNs`, INT64_MAX: none told) heard `delayMs` later; `streamRate` is the stream's own
    // sample rate.
    void OnPull(int64_t frames, int64_t firstNs, uint32_t outputRate, uint32_t streamRate, int64_t delayMs,
                int64_t nowMs);
    // What the first audio node answers for its output time at `nowMs`: 0 and INT64_MAX tell
    // none; the first other answer becomes the anchor.
    void OfferOutputTime(int64_t outputTime, int64_t nowMs);
    // The drained pipeline's end: the clock stands at the last sound delivered.
    void SetEnd(int64_t timeNs, int64_t nowMs);
    // Whether a pull told a time since the start.
    bool Running() const;
    // The media time heard at `nowMs` for a stream of sound codec `codec` played at `rate`;
    // 0 before the first pull. A reading that finds the anchor off the pulls moves the anchor.
    int64_t Position(int64_t nowMs, uint32_t codec, double rate);
    // The media time of the first frame of the last pull (0 before one).
    int64_t AudioClock() const;
    int64_t AudioEnd() const;
    int64_t LastPullMs() const;
    bool HasAnchor() const;

private:
    mutable std::mutex lock_;
    int64_t audioClock_ = 0;
    int64_t audioEnd_ = 0;
    int64_t lastPullMs_ = 0;
    int64_t pullDelayMs_ = 0;
    int64_t samplesPulled_ = 0;
    int64_t clockBase_ = 0;
    int64_t firstAudioClock_ = 0;
    int64_t anchor_ = INT64_MAX;
    int64_t anchorMs_ = 0;
    bool pulled_ = false;
};
