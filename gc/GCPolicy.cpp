/*
 * Paces the collector by a byte budget and runs the collections that budget calls for. Allocation
 * draws on counter, a step cut from the remaining budget B; GC::collectionWork then starts,
 * advances or finishes marking. The collector reports its progress through signal, which times the
 * phases and, after an increment or a sweep, computes the next step from the marking rate and the
 * live heap size. signal depends on events arriving in order, because a phase's length is the time
 * since the previous event.
 */
#include "gc/GCPolicy.h"

#include <algorithm>
#include <cfloat>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "base/VMPlatform.h"

namespace corvex {

void GCPolicy::init(GC* owner, const GCHeapSettings* settings, uint32_t initialSizePages, bool incremental,
                    bool greedy) {
    gc = owner;
    F = settings->load;
    cutoff = settings->loadCutoff;
    W = settings->gcWork;
    K = settings->loadCeiling;
    L = F[0];
    // The share of the budget handed out before marking starts: a load of 2.5 gives 1 - 1/2.5 =
    // 0.6, leaving 0.4 for the increments.
    f = 1.0 - 1.0 / F[0];
    initialSize = initialSizePages;
    incrementalMode = incremental;
    greedyMode = greedy;
    ticksPerSecond = corvex::getPerformanceFrequency();
    lastEventTicks = corvex::getPerformanceCounter();
    T = B = double(initialSize) * 4096.0;
    handOut(B);
}

void GCPolicy::useClock(uint64_t (*source)(), uint64_t rate) {
    clock = source;
    ticksPerSecond = source ? rate : corvex::getPerformanceFrequency();
    // Restarts the running intervals, since ticks of two clocks cannot be subtracted from each
    // other.
    lastEventTicks = markingStart = now();
}

uint64_t GCPolicy::now() const { return clock ? clock() : corvex::getPerformanceCounter(); }

// Moves one step from B into the counter. Incremental mode hands out only the fraction f, so 1 MB
// at 0.6 gives 629145 bytes and the rest stays in B for marking; otherwise the whole amount goes
// at once, capped at the int32 maximum.
void GCPolicy::handOut(double amount) {
    if (stressStep) {
        B = std::min(B, 64.0 * stressStep);
        amount = std::min(amount, double(stressStep));
    }
    int32_t step;
    if (incrementalMode) {
        double s = f * amount;
        step = s >= 2147483647.0 ? 2147483647 : int32_t(s);
        if (step == 0) step = 1;
    } else {
        step = amount >= 2147483647.0 ? 2147483647 : int32_t(amount);
    }
    stepHandedOut = step;
    counter = step;
    B -= step;
    // A negative counter makes the next spend report exhaustion at once, whatever its size;
    // stepHandedOut keeps the real step.
    if (greedyMode) counter = kGreedyCounter;
}

uint32_t GCPolicy::sliceMillis() const {
    if (stepHandedOut <= 0) return 0;
    // Freed memory credits the counter past its step: no overdraw then.
    double overdraw = double(int64_t(stepHandedOut) - counter);
    if (overdraw <= 0) return 0;
    // 5 ms for each step's worth of bytes used: a step of 1000 with the counter at -2000 has used
    // 3000 bytes and gives 15 ms.
    return uint32_t(overdraw * 5.0 / double(stepHandedOut));
}

double GCPolicy::usedFraction() const {
    if (T <= 0) return 1.0;
    // What is left is the counter plus B: with T = 1000, counter 100 and B 150 the result is 0.75.
    // The clamp absorbs overdrawn budgets and credits from freed memory.
    double r = (double(counter) + B) / T;
    return 1.0 - std::min(1.0, std::max(0.0, r));
}

void GCPolicy::phaseDone(Phase phase, uint64_t now) {
    uint64_t ticks = now - lastEventTicks;
    PhaseStats& p = phases[phase];
    p.count++;
    p.totalTicks += ticks;
    p.maxTicks = std::max(p.maxTicks, ticks);
    p.maxTicksCycle = std::max(p.maxTicksCycle, ticks);
    if (phase != kPhaseReap) G += ticks;
}

void GCPolicy::updateRate(uint64_t now) {
    markingTicks += now - markingStart;
    // Restarting the interval here keeps the next call from counting the same ticks twice.
    markingStart = now;
    double seconds = double(markingTicks) / double(ticksPerSecond);
    // The rate never drops below 10 MB per second, so a slow start cannot shrink the increment
    // steps to almost nothing.
    if (seconds > 0) R = std::max(10485760.0, double(totalMarkedBytes) / seconds);
}

// Sets the load factor L and from it the budget up to the next cycle. If collector time G exceeds
// the share W of the cycle time C, L grows, bounded by target x K; otherwise it moves halfway back
// to the target, for example from 3.5 to 3.0 for a target of 2.5.
void GCPolicy::newBudgetAfterCollection(bool mayShrink) {
    double prevH = H;
    H = double(gc->getAllocatedBytes()) + double(dependentTotal);
    if (!mayShrink && H < prevH) H = prevH;
    int k = 0;
    while (k < 6 && H / 1048576.0 >= cutoff[k]) k++;
    double target = F[k];
    if (double(G) > double(C) * W) {
        double ratio = C ? double(G) / double(C) : 1.0;
        L = L + std::min(1.0, (double(uint64_t(ratio)) + 1.0) * (L - 1.0));
        if (K != 0) L = std::min(L, target * K);
    } else {
        L = (target + L) / 2.0;
    }
    // With L = 2.5 and 10 MB live, 15 MB may be allocated. B is raised where needed so that a
    // small heap can still grow to its initial size.
    T = (L - 1.0) * H;
    B = std::max(T, double(initialSize) * 4096.0 - H);
    handOut(B);
}

void GCPolicy::newBudgetDuringMarking() {
    if (counter < 0) {
        // An overdrawn counter is charged to B, which brings markingShouldFinish closer.
        B -= double(-int64_t(counter));
        counter = 0;
    }
    // Bytes marked in 5 ms, scaled down by load: R = 104857600, L = 2.5 and f = 0.6 give 524288 x
    // 0.24, about 125829 bytes.
    double s = 0.005 * R / (L / ((L - 1.0) * (1.0 - f)));
    s = std::clamp(s, 1.0, stressStep ? double(stressStep) : 2147483647.0);
    int32_t step = int32_t(s);
    counter = step;
    stepHandedOut = step;
    B -= step;
    if (greedyMode) counter = kGreedyCounter;
}

void GCPolicy::signal(Event event) {
    uint64_t now = this->now();
    eventInProgress = event;
    switch (event) {
        case kStartCycle:
            gc->heap->signalStartCollection(gc);
            cycleStart = now;
            cyclePeak = pageCount;
            G = 0;
            for (auto& p : phases) p.maxTicksCycle = 0;
            // The finished cycle's mark counters are added to the totals before being zeroed
            // below.
            totalMarkedObjects += objectsMarked();
            totalMarkedBytes += bytesMarked();
            pfObjects = pfBytes = exactObjects = exactBytes = conservativeScans = conservativeBytes = 0;
            markingStart = now;
            if (cycleCompleted) reapTicksSinceCycle = 0;
            cycleCompleted = false;
            break;
        case kRootsPushed:
            phaseDone(kPhaseStart, now);
            updateRate(now);
            break;
        case kStartIncrement:
        case kStartFinalMark:
            markingStart = now;
            break;
        case kEndIncrement:
            phaseDone(kPhaseIncrement, now);
            updateRate(now);
            newBudgetDuringMarking();
            break;
        case kEndFinalMark:
            phaseDone(kPhaseFinal, now);
            updateRate(now);
            break;
        case kStartSweep:
            break;
        case kEndSweepShrink:
        case kEndSweep:
            phaseDone(kPhaseSweep, now);
            cycleEnd = now;
            // Must be set before newBudgetAfterCollection, which compares G with it.
            C = cycleEnd - cycleStart;
            cycleCompleted = true;
            gc->heap->signalEndCollection(gc);
            newBudgetAfterCollection(event == kEndSweepShrink);
            break;
        case kStartReap:
            if (cycleCompleted) reapTicksSinceCycle = 0;
            break;
        case kEndReap: {
            uint64_t ticks = now - lastEventTicks;
            PhaseStats& p = phases[kPhaseReap];
            p.count++;
            p.totalTicks += ticks;
            p.maxTicks = std::max(p.maxTicks, ticks);
            reapTicksSinceCycle += ticks;
            break;
        }
    }
    // Comes last, because phaseDone and the reap case measure from the previous event.
    lastEventTicks = now;
    if (event == kEndSweep || event == kEndSweepShrink || event == kEndReap || event == kEndIncrement ||
        event == kRootsPushed || event == kEndFinalMark)
        eventInProgress = 0;
}

// ---- collection triggers

void GC::collect(bool scanStack, bool mayShrink) {
    // Marking, sweeping and reaping cannot be re-entered, so a nested request returns without
    // doing anything.
    if (disabled || markDrainDepth > 0 || sweeping || zct.isReaping()) return;
    TelemetrySpan span(telemetry, ".gc.Collect");
    // Asked for: the blocks it empties go back to the heap, none kept for the next cycle.
    givingBackEmptyBlocks = !inCollectionWork;
    zct.reap(scanStack);
    // A cycle already being marked is finished rather than restarted.
    if (!marking) startIncrementalMark();
    finishIncrementalMark(scanStack, mayShrink);
    finishLazySweep();
    givingBackEmptyBlocks = false;
    policy.collectionRequested = false;
}

void GC::collectionWork() {
    if (disabled) return;
    TelemetrySpan span(telemetry, ".gc.CollectionWork");
    if (!incremental) {
        inCollectionWork = true;
        collect(true, true);
        inCollectionWork = false;
        return;
    }
    if (sweeping || zct.isReaping() || markDrainDepth > 0) return;
    // One call does one step: start a cycle, finish it once B is used up, or mark another slice.
    if (!marking) startIncrementalMark();
    else if (policy.markingShouldFinish()) finishIncrementalMark(true, true);
    else incrementalMarkSlice();
}

void GC::collectIfImminent(double imminence) {
    if (imminence < 0.25) imminence = 0.25;
    // The fraction is at most 1 and the comparison is strict, so an imminence of 1.0 or more never
    // collects, while anything below 0.25 counts as 0.25.
    if (policy.usedFraction() > std::min(imminence, 1.0)) collect(true, false);
}

}  // namespace corvex
