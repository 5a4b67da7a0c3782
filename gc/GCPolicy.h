#pragma once
#include <cstdint>

namespace corvex {

class GC;
struct GCHeapSettings;

// Decides when the collector works: allocation spends a signed byte budget,
// and an exhausted budget runs one step of collection work.
class GCPolicy {
public:
    enum Event {
        kStartCycle = 1, kRootsPushed = 2, kStartIncrement = 3, kEndIncrement = 4,
        kStartFinalMark = 5, kEndFinalMark = 6, kStartSweep = 7, kEndSweepShrink = 8,
        kEndSweep = 9, kStartReap = 10, kEndReap = 11,
    };
    static constexpr int32_t kGreedyCounter = int32_t(0xC0000001u);
    // More than the counter's whole range.
    static constexpr uint64_t kCounterSpan = uint64_t(1) << 32;
    enum Phase { kPhaseStart, kPhaseIncrement, kPhaseFinal, kPhaseSweep, kPhaseReap, kPhases };

    void init(GC* gc, const GCHeapSettings* settings, uint32_t initialSizePages, bool incremental, bool greedy);
    void signal(Event event);
    void setInitialSize(uint32_t pages) { initialSize = pages; }
    // Stress setting for testing: every budget step is at most this many bytes
    // and a marking cycle spends at most 64 steps (0: off).
    void setStressStep(int32_t bytes) { stressStep = bytes; }

    // Replaces the performance counter the policy times its phases with (null:
    // the counter again); ticksPerSecond is the new clock's rate.
    void useClock(uint64_t (*now)(), uint64_t ticksPerSecond);

    uint32_t sliceMillis() const;
    bool markingShouldFinish() const { return B <= 0; }
    double usedFraction() const;
    uint64_t objectsMarked() const { return uint64_t(pfObjects) + exactObjects + conservativeScans; }
    uint64_t bytesMarked() const { return uint64_t(pfBytes) + exactBytes + conservativeBytes; }
    void clearEventInProgress() { eventInProgress = 0; }
    uint32_t incrementCount() const { return phases[kPhaseIncrement].count; }
    double loadFactor() const { return L; }
    double budgetTotal() const { return T; }
    double remainingBudget() const { return B; }
    double markingRate() const { return R; }
    uint64_t longestIncrementTicks() const { return phases[kPhaseIncrement].maxTicks; }
    uint64_t longestIncrementTicksThisCycle() const { return phases[kPhaseIncrement].maxTicksCycle; }
    void addPages(int64_t pages) {
        pageCount += uint64_t(pages);
        if (pageCount > peakPages) peakPages = pageCount;
        if (pageCount > cyclePeak) cyclePeak = pageCount;
    }
    // Largest page count since the current cycle started.
    uint64_t cyclePeakPages() const { return cyclePeak; }
    uint64_t getPageCount() const { return pageCount; }

    int32_t counter = 0;          // decremented by allocation
    // Allocation and freeing move the counter by a byte count that may not fit it (a large
    // object or dependent memory of 2 GB and more): it stops at the int32 bounds instead of
    // wrapping, so a big allocation always exhausts the budget and a free never spends it.
    // True when the budget is exhausted.
    bool spend(uint64_t bytes) {
        const int64_t left = int64_t(counter) - int64_t(bytes < kCounterSpan ? bytes : kCounterSpan);
        counter = left < INT32_MIN ? INT32_MIN : int32_t(left);
        return counter < 0;
    }
    void credit(uint64_t bytes) {
        const int64_t left = int64_t(counter) + int64_t(bytes < kCounterSpan ? bytes : kCounterSpan);
        counter = left > INT32_MAX ? INT32_MAX : int32_t(left);
    }
    int32_t stepHandedOut = 0;
    bool collectionRequested = false;
    uint64_t dependentTotal = 0;

    // mark counters of the current cycle
    uint32_t pfObjects = 0, pfBytes = 0, exactObjects = 0, exactBytes = 0;
    uint32_t conservativeScans = 0, conservativeBytes = 0;

private:
    struct PhaseStats {
        uint32_t count = 0;
        uint64_t totalTicks = 0;
        uint64_t maxTicks = 0;
        uint64_t maxTicksCycle = 0;
    };
    void phaseDone(Phase phase, uint64_t now);
    void updateRate(uint64_t now);
    void newBudgetAfterCollection(bool mayShrink);
    void newBudgetDuringMarking();
    void handOut(double amount);
    uint64_t now() const;

    GC* gc = nullptr;
    PhaseStats phases[kPhases];
    uint64_t reapTicksSinceCycle = 0;
    uint64_t cycleStart = 0, cycleEnd = 0, lastEventTicks = 0;
    uint64_t G = 0, C = 0;
    uint64_t totalMarkedObjects = 0, totalMarkedBytes = 0;
    uint64_t markingTicks = 0, markingStart = 0;
    double R = 104857600.0;
    double sliceUnit = 0.005;
    uint64_t pageCount = 0, peakPages = 0, cyclePeak = 0;
    const double* F = nullptr;
    const double* cutoff = nullptr;
    double W = 0.25, K = 1.15;
    double L = 2.5, f = 0.6;
    double H = 0, T = 0, B = 0;
    uint32_t initialSize = 256;
    bool incrementalMode = true, greedyMode = false;
    bool cycleCompleted = true;
    int eventInProgress = 0;
    int32_t stressStep = 0;
    uint64_t ticksPerSecond = 1;
    uint64_t (*clock)() = nullptr;
};

}  // namespace corvex
