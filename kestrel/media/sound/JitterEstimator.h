#pragma once
// How late a stream's audio arrives, weighed over the last 150 seconds of media: each slot
// covers about 10 s of arrivals and keeps the spread of their arrival offsets (a talk spurt's
// spread is folded in when it ends); the estimate weighs the 15 finished slots by Fibonacci
// numbers, the newest most. The estimate is the queue a player holds before it plays.
#include <cstdint>

class JitterEstimator {
public:
    static constexpr int32_t kSlots = 16;
    static constexpr int32_t kSlotLengthMs = 10000;
    static constexpr int32_t kMinimumMs = 120;
    static constexpr int32_t kMaximumMs = 3000;

    JitterEstimator() { Init(); }
    void Init();
    void Reset();
    // The current slot starts again, empty and with nothing accumulated.
    void RestartSlot();
    // The current slot's spread is kept and the slot starts a new spurt.
    void FoldSlot();
    // A message stamped `timestamp` (ms) that holds durationMs of audio arrived at nowMs.
    void AddArrival(uint32_t timestamp, int32_t durationMs, int64_t nowMs);
    int32_t Estimate() const;
    int32_t MaxQueueMs() const { return maximum; }

    struct Slot {
        double first, last, accumulated;
    };
    int32_t index = 0;
    int32_t slotMs = 0;
    int32_t slotLength = kSlotLengthMs;
    int32_t current = kMinimumMs;
    int32_t minimum = kMinimumMs;
    int32_t maximum = kMaximumMs;
    Slot slots[kSlots] = {};

private:
    static void Empty(Slot& s, bool keepAccumulated);
};
