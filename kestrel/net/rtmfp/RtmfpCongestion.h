#pragma once
// A session's congestion window and round-trip estimate: the window limits the weight a session
// keeps in flight, the estimate times its retransmissions. Time-critical traffic tilts both: a
// session sending it backs off gently on loss, one that learns of it elsewhere grows slowly
// and gives back window it does not use. Kept apart from the session so the arithmetic can be
// exercised on its own.
#include <cstdint>

struct RtmfpCongestion {
    static constexpr uint64_t kFloor = 3072;
    static constexpr uint64_t kInitialThreshold = 1073741823;
    static constexpr uint32_t kInitialTimeout = 3000;
    static constexpr uint32_t kMinimumTimeout = 250;
    static constexpr uint32_t kBackoffCeiling = 10000;

    uint64_t congestionWindow = kFloor;
    uint64_t slowStartThreshold = kInitialThreshold;
    uint64_t growthAccumulator = 0;
    uint32_t smoothedRtt = 200;
    uint32_t rttVariation = 0;
    uint32_t computedTimeout = kInitialTimeout;
    uint32_t timeoutInUse = kInitialTimeout;
    bool rttMeasured = false;

    // One round-trip sample from an echo (4 ms ticks); false when the sample is discarded.
    bool Sample(uint64_t now, uint32_t echo);
    // After a packet that carried acknowledgements: `before` is the flight weight before they
    // were applied, `after` what is left in flight now.
    void UpdateWindow(uint64_t before, uint64_t after, bool loss, bool sendsTimeCritical, bool hearsReverse,
                      bool someoneSendsTimeCritical);
    // The retransmission timer ran out.
    void OnRetransmissionTimeout(bool fragmentsInFlight);
    void ForgetMeasurement() { rttMeasured = false; }
};
