/*
 * Writes timed byte samples into a fixed array and works out rates by scanning it when asked. Add
 * and AddMarker go round all 512 slots and AddWindowSample round the first 256, yet they share one
 * counter. Rate and MaxRate skip slots whose time is 0 and find the time span by comparing times,
 * while MaxRate also depends on slot order to pair the buffer markers.
 */
#include "kestrel/media/netstream/StreamStatsRing.h"

#include <algorithm>

namespace {

// Samples older than this leave the rate.
constexpr uint32_t kRateAgeMs = 1999;
constexpr uint32_t kShortestWindowMs = 1000;

}  // namespace

void StreamStatsRing::Reset() {
    byteCount_ = 0;
    firstTime_ = 0xFFFFFFFFu;
    lastTime_ = 0;
    startTime_ = -1;
    cpuSeconds_ = 0;
    memoryBytes_ = 0;
    resourceSamples_ = 0;
    lastKind_ = 0;
    for (Sample& s : samples_) s = Sample{0, 0, 0};
}

void StreamStatsRing::Add(uint32_t now, uint64_t bytes, uint8_t kind) {
    lastKind_ = kind;
    byteCount_ += double(bytes);
    // The counter goes up before the write, so from a count of 0 the first sample lands in slot 1,
    // and slot 0 is reached at 512.
    ++sampleCount_;
    samples_[sampleCount_ % kSlots] = Sample{int32_t(now), bytes, 0};
}

void StreamStatsRing::AddMarker(uint32_t now, int16_t event) {
    const uint32_t previous = sampleCount_++;
    // A buffer-empty marker never takes the last slot: it goes to slot 0, after an empty sample.
    if (event == kBufferEmpty && previous % kSlots == kSlots - 2) {
        // With previous at 510, the empty sample takes slot 511 and the marker then goes to 512 %
        // 512 = 0.
        samples_[sampleCount_ % kSlots] = Sample{int32_t(now), 0, 0};
        ++sampleCount_;
    }
    samples_[sampleCount_ % kSlots] = Sample{int32_t(now), 0, event};
}

void StreamStatsRing::AddWindowSample(uint32_t time, uint64_t bytes, uint8_t kind, uint32_t firstClock) {
    lastKind_ = kind;
    byteCount_ += double(bytes);
    if (startTime_ < 0) startTime_ = int32_t(firstClock);
    firstTime_ = std::min(firstTime_, time);
    lastTime_ = std::max(lastTime_, time);
    samples_[sampleCount_ % kWindowSlots] = Sample{int32_t(time), bytes, 0};
    ++sampleCount_;
}

void StreamStatsRing::AddResourceSample(double cpuSeconds, double memoryBytes) {
    cpuSeconds_ += cpuSeconds;
    memoryBytes_ += memoryBytes;
    ++resourceSamples_;
}

double StreamStatsRing::Rate(uint32_t now) const {
    double sum = 0;
    bool any = false;
    uint32_t smallest = 0, largest = 0;
    for (const Sample& s : samples_) {
        if (s.timeMs == 0 || s.kind == kBufferEmpty || s.kind == kBufferReady) continue;
        const uint32_t t = uint32_t(s.timeMs);
        // The subtraction is unsigned, so a sample slightly later than now gets a huge age and is
        // skipped as well.
        if (now - t > kRateAgeMs) continue;
        sum += double(s.bytes);
        smallest = any ? std::min(smallest, t) : t;
        largest = any ? std::max(largest, t) : t;
        any = true;
    }
    if (!(sum > 0)) return 0;
    const uint32_t end = std::max(largest, now);
    // With 1000 bytes each at 3500 and 4800 and now at 5000, the window is 1500 ms and the rate
    // about 1333. With the one at 4800 alone, start moves back to 4000 and the rate is 1000. When
    // now is below 1000 start wraps, but end - start still comes to 1000.
    const uint32_t start = now - smallest >= kShortestWindowMs ? smallest : now - kShortestWindowMs;
    return end == start ? sum : sum * 1000 / double(end - start);
}

// Takes the gaps from each empty marker to its ready marker off the whole span. For example, 7000
// bytes between 1000 and 5000, with the buffer empty from 2000 to 2500, give 7000 * 1000 / (4000 -
// 500) = 2000.
double StreamStatsRing::MaxRate(uint32_t now) const {
    double sum = 0, idle = 0;
    bool any = false, emptyPending = false, readyPending = false;
    uint32_t smallest = 0, largest = 0, emptyAt = 0, readyAt = 0;
    for (const Sample& s : samples_) {
        if (s.timeMs == 0) continue;
        const uint32_t t = uint32_t(s.timeMs);
        smallest = any ? std::min(smallest, t) : t;
        largest = any ? std::max(largest, t) : t;
        any = true;
        sum += double(s.bytes);
        if (s.kind == kBufferReady) {
            if (!emptyPending) {
                readyPending = true;
                readyAt = t;
            } else {
                if (emptyAt < t) idle += t - emptyAt;
                emptyPending = false;
            }
        } else if (s.kind == kBufferEmpty) {
            // An empty marker at 9000 in slot 509 and its ready marker at 9400 in slot 3 are met
            // in reverse, and add 400 ms of idle time here.
            if (readyPending && t < readyAt) {
                // The ring wrapped: the ready marker seen first closes this gap.
                idle += readyAt - t;
            } else {
                emptyPending = true;
                emptyAt = t;
            }
            readyPending = false;
        }
    }
    if (!(sum > 0)) return 0;
    const double span = double(largest - smallest);
    // A single instant, or a span that is all idle, would mean dividing by zero.
    if (smallest == largest || span == idle) return Rate(now);
    return sum * 1000 / (span - idle);
}

double StreamStatsRing::WindowRate() const {
    // Slots past the sample count are left out by number, because a time of 0 is not skipped here.
    const uint32_t n = std::min(sampleCount_, kWindowSlots);
    if (n == 0) return 0;
    double sum = 0;
    uint32_t smallest = 0, largest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t t = uint32_t(samples_[i].timeMs);
        sum += double(samples_[i].bytes);
        smallest = i ? std::min(smallest, t) : t;
        largest = i ? std::max(largest, t) : t;
    }
    if (!(sum > 0)) return 0;
    return largest == smallest ? sum : sum * 1000 / double(largest - smallest);
}
