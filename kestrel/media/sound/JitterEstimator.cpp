/*
 * Measures the spread of arrival offsets in a ring of sixteen slots and turns it into a queue
 * length. AddArrival fills the slot at `index` and moves on once it holds enough audio, emptying
 * the oldest slot for reuse; Estimate reads the other fifteen and leaves the one being filled out.
 */
#include "kestrel/media/sound/JitterEstimator.h"

#include <algorithm>
#include <limits>

namespace {
// Oldest to newest; they sum to 2582.
constexpr int32_t kJitterSlotWeights[JitterEstimator::kSlots - 1] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987};
constexpr double kJitterWeightSum = 2582.0;
constexpr double kJitterSlotEmpty = std::numeric_limits<double>::infinity();
} // namespace

void JitterEstimator::Empty(Slot& s, bool keepAccumulated)
{
    s.first = kJitterSlotEmpty;
    s.last = 0;
    if (!keepAccumulated)
        s.accumulated = 0;
}

void JitterEstimator::Init()
{
    index = 0;
    slotMs = 0;
    slotLength = kSlotLengthMs;
    minimum = kMinimumMs;
    maximum = kMaximumMs;
    Reset();
}

void JitterEstimator::Reset()
{
    current = minimum;
    index = 0;
    slotMs = 0;
    for (Slot& s : slots)
        Empty(s, false);
}

void JitterEstimator::RestartSlot()
{
    slotMs = 0;
    Empty(slots[index], false);
}

void JitterEstimator::FoldSlot()
{
    Slot& s = slots[index];
    // An empty slot's `first` is infinity, so folding it would add minus infinity to the
    // accumulated spread.
    if (s.first != kJitterSlotEmpty)
        s.accumulated += s.last - s.first;
    Empty(s, true);
}

void JitterEstimator::AddArrival(uint32_t timestamp, int32_t durationMs, int64_t nowMs)
{
    // Kept positive whatever the stamps: only differences count.
    const double offset = double(nowMs) - double(timestamp) + 4294967295.0;
    Slot& s = slots[index];
    if (s.first == kJitterSlotEmpty) {
        s.first = s.last = offset;
    } else {
        s.last = std::max(s.last, offset);
        // A stamp wrapping from 4294967295 to 0 lifts the offset by about 4294967295; the slot
        // then starts over.
        if (s.last - s.first + s.accumulated > 2147483647.0)
            Empty(s, false);
    }
    slotMs += durationMs;
    if (slotMs > slotLength) {
        index = (index + 1) % kSlots;
        slotMs = 0;
        Empty(slots[index], false);
    }
}

int32_t JitterEstimator::Estimate() const
{
    double sum = 0;
    for (int32_t k = 1; k < kSlots; ++k) {
        const Slot& s = slots[(index + k) % kSlots];
        // Empty slots count as the minimum: with only the newest at 500 ms, (120 * 1595 + 500 *
        // 987) / 2582 gives 265.
        const double v = s.first == kJitterSlotEmpty ? double(minimum) : std::max(double(minimum), s.last - s.first + s.accumulated);
        sum += v * kJitterSlotWeights[k - 1];
    }
    const double e = std::max(double(minimum), sum / kJitterWeightSum);
    return int32_t(std::min(e, double(maximum)));
}
