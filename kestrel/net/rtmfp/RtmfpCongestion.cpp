/*
 * Turns echoed timestamps into a smoothed round trip and a timeout, and acknowledgements, loss and
 * timeouts into a window size. Sample replaces the timeout that OnRetransmissionTimeout stretches,
 * so one accepted sample ends the backoff. UpdateWindow and OnRetransmissionTimeout share the
 * window, the threshold and the growth accumulator, which loss and timeout both empty.
 */
#include "kestrel/net/rtmfp/RtmfpCongestion.h"

#include <algorithm>

namespace {
constexpr uint32_t kLargestSample = 32766;
constexpr uint64_t kGentleFlight = 67200;
constexpr uint64_t kLargestIncrease = 1500;
} // namespace

bool RtmfpCongestion::Sample(uint64_t now, uint32_t echo)
{
    // The 16-bit tick count wraps: at tick 65541 an echo of 65530 gives 11 ticks, or 44 ms. A
    // difference above kLargestSample leaves the estimate untouched.
    uint32_t ticks = static_cast<uint32_t>((now / 4 - echo) & 0xFFFF);
    if (ticks > kLargestSample) return false;
    uint32_t rtt = 4 * ticks;
    if (!rttMeasured) {
        smoothedRtt = rtt ? rtt : 1;
        rttVariation = rtt / 2;
        rttMeasured = true;
    } else {
        uint32_t difference = smoothedRtt > rtt ? smoothedRtt - rtt : rtt - smoothedRtt;
        rttVariation = (3 * rttVariation + difference) / 4;
        smoothedRtt = (7 * smoothedRtt + rtt) / 8;
        if (smoothedRtt == 0) smoothedRtt = 1;
    }
    // A first sample of 100 ms gives 100 + 4 * 50 + 201 = 501.
    computedTimeout = smoothedRtt + 4 * rttVariation + 201;
    timeoutInUse = std::max(kMinimumTimeout, computedTimeout);
    return true;
}

void RtmfpCongestion::UpdateWindow(uint64_t before, uint64_t after, bool loss, bool sendsTimeCritical,
                                   bool hearsReverse, bool someoneSendsTimeCritical)
{
    uint64_t acknowledged = before > after ? before - after : 0;
    if (loss) {
        bool gentle = sendsTimeCritical || (before > kGentleFlight && !hearsReverse && !someoneSendsTimeCritical);
        // A flight of 80000 cuts the window to 70000 when gentle, else to 40000.
        slowStartThreshold = std::max(kFloor, gentle ? 7 * before / 8 : before / 2);
        congestionWindow = slowStartThreshold;
        growthAccumulator = 0;
        return;
    }
    if (before < congestionWindow) {
        // The window was not filled: give back what time-critical traffic elsewhere may need.
        if ((congestionWindow > before + kFloor && hearsReverse) || sendsTimeCritical || someoneSendsTimeCritical)
            congestionWindow -= 1;
        return;
    }
    bool slowStart = congestionWindow < slowStartThreshold;
    uint64_t increase = 0;
    auto accumulate = [&](uint64_t limit, uint64_t unit) {
        growthAccumulator += acknowledged;
        // At a window of 48000 the step is 3000, so 6500 accumulated with a unit of 48 adds 96 and
        // carries 500 over.
        uint64_t step = std::min(limit, std::max<uint64_t>(64, congestionWindow / 16));
        while (growthAccumulator >= step) {
            growthAccumulator -= step;
            increase += unit;
        }
    };
    if (hearsReverse || sendsTimeCritical) {
        if (slowStart && sendsTimeCritical) increase = acknowledged / 4 + 1;
        else if (slowStart) accumulate(4800, 24);
        else accumulate(sendsTimeCritical ? 2400 : 4800, 24);
    } else if (someoneSendsTimeCritical) {
        accumulate(4800, 24);
    } else if (slowStart) {
        increase = acknowledged;
    } else {
        accumulate(4800, 48);
    }
    congestionWindow = std::max(kFloor, congestionWindow + std::min(increase, kLargestIncrease));
}

void RtmfpCongestion::OnRetransmissionTimeout(bool fragmentsInFlight)
{
    slowStartThreshold = std::max(slowStartThreshold, congestionWindow * 3 / 4);
    // 1024 lies below kFloor; the next growth in UpdateWindow lifts the window back to at least
    // kFloor.
    congestionWindow = fragmentsInFlight ? 1024 : kFloor;
    growthAccumulator = 0;
    // Backs off by about the square root of two: 3000 becomes 4243.
    uint32_t backedOff = static_cast<uint32_t>(static_cast<uint64_t>(timeoutInUse) * 1414 / 1000) + 1;
    timeoutInUse = std::min(backedOff, std::max(kBackoffCeiling, computedTimeout));
}
