/*
 * Turns the audio chain's pulls into a media time that can be read between them. OnPull and SetEnd
 * store a media time with the steady time it belongs to, and Position runs on from that pair, or
 * from the anchor taken by OfferOutputTime. Start must come before a new run, since it drops the
 * old anchor and makes Position answer 0 until a time is told.
 */
#include "mediaengine/presenter/PresenterAudioClock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

void PresenterAudioClock::Start(int64_t startNs) {
    std::lock_guard<std::mutex> l(lock_);
    audioClock_ = audioEnd_ = 0;
    clockBase_ = startNs;
    samplesPulled_ = 0;
    firstAudioClock_ = 0;
    anchor_ = INT64_MAX;
    anchorMs_ = 0;
    pullDelayMs_ = 0;
    pulled_ = false;
}

void PresenterAudioClock::OnPull(int64_t frames, int64_t firstNs, uint32_t outputRate, uint32_t streamRate,
                                 int64_t delayMs, int64_t nowMs) {
    if (frames <= 0 || outputRate == 0) return;
    std::lock_guard<std::mutex> l(lock_);
    const bool told = firstNs != INT64_MAX;
    if (told && pulled_) {
        // Taken before this pull's frames are counted, so it is where its first frame should fall.
        // Expected 2.00 s but told 2.08 s: the 80 ms exceed the limit and the base moves 80 ms
        // later.
        const int64_t expected =
            int64_t(std::llround(double(samplesPulled_) * double(kNsPerSecond) / double(outputRate))) + clockBase_;
        if (std::llabs(expected - firstNs) > kMostDriftNs) clockBase_ -= expected - firstNs;
    }
    samplesPulled_ += frames;
    if (told) {
        audioClock_ = firstNs;
        const uint32_t rate = streamRate ? streamRate : outputRate;
        // The end is inclusive: 1024 frames at 48000 Hz last 21333333 ns, so it lies 21333332 ns
        // after firstNs.
        audioEnd_ = firstNs + int64_t(std::llround(double(frames) / double(rate) * double(kNsPerSecond))) - 1;
        pulled_ = true;
    }
    lastPullMs_ = nowMs;
    if (samplesPulled_ > int64_t(outputRate) * kWrapSeconds) {
        // Count and base move by the same hour (172800000 frames at 48000 Hz), which leaves the
        // expected time unchanged.
        samplesPulled_ -= int64_t(outputRate) * kWrapSeconds;
        clockBase_ += kWrapSeconds * kNsPerSecond;
    }
    pullDelayMs_ = delayMs;
    // 0 also means not taken yet, so a first pull without a time leaves this to a later one.
    if (firstAudioClock_ == 0) firstAudioClock_ = audioClock_;
}

void PresenterAudioClock::OfferOutputTime(int64_t outputTime, int64_t nowMs) {
    std::lock_guard<std::mutex> l(lock_);
    if (anchor_ != INT64_MAX || outputTime == 0 || outputTime == INT64_MAX) return;
    anchor_ = outputTime;
    anchorMs_ = nowMs;
}

void PresenterAudioClock::SetEnd(int64_t timeNs, int64_t nowMs) {
    std::lock_guard<std::mutex> l(lock_);
    audioClock_ = audioEnd_ = timeNs;
    lastPullMs_ = nowMs;
    pullDelayMs_ = 0;
    pulled_ = true;
}

bool PresenterAudioClock::Running() const {
    std::lock_guard<std::mutex> l(lock_);
    return pulled_;
}

int64_t PresenterAudioClock::Position(int64_t nowMs, uint32_t codec, double rate) {
    std::lock_guard<std::mutex> l(lock_);
    if (!pulled_) return 0;
    // The sound heard runs at the play speed: so does the media time between two pulls.
    const int64_t sinceMs = std::clamp(nowMs - lastPullMs_ - pullDelayMs_, -kMostCorrectionMs, kMostCorrectionMs);
    const int64_t e = audioClock_ + int64_t(double(sinceMs * kNsPerMs) * (rate > 0 ? rate : 1.0));
    int64_t position = e;
    if (anchor_ != INT64_MAX) {
        const int64_t a = firstAudioClock_ + anchor_ + (nowMs - anchorMs_) * kNsPerMs;
        if (std::llabs(a - e) < kAnchorAgreesNs || TrustsOutputTime(codec))
            position = a;
        else
            // Onto the pulls' clock, so that the next reading agrees with it.
            anchor_ -= a - e;
    }
    return std::max<int64_t>(position, 0);
}

int64_t PresenterAudioClock::AudioClock() const {
    std::lock_guard<std::mutex> l(lock_);
    return audioClock_;
}

int64_t PresenterAudioClock::AudioEnd() const {
    std::lock_guard<std::mutex> l(lock_);
    return audioEnd_;
}

int64_t PresenterAudioClock::LastPullMs() const {
    std::lock_guard<std::mutex> l(lock_);
    return lastPullMs_;
}

bool PresenterAudioClock::HasAnchor() const {
    std::lock_guard<std::mutex> l(lock_);
    return anchor_ != INT64_MAX;
}
