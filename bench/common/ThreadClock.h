#pragma once
// Processor time of the benchmark's own thread, so a busy machine's other work does not count
// (page faults of the thread do).
#include <ctime>
#include <functional>

inline double ThreadMillis()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Milliseconds per call of f over a round of at least minMillis of processor time and at
// least five calls.
inline double MillisPerRun(const std::function<void()>& f, double minMillis)
{
    int runs = 0;
    double t0 = ThreadMillis(), elapsed = 0;
    do {
        f();
        ++runs;
        elapsed = ThreadMillis() - t0;
    } while (elapsed < minMillis || runs < 5);
    return elapsed / runs;
}

// Milliseconds per call of `ours` and of `reference`: the best of `rounds` alternating rounds
// of at least roundMillis each, so that a busy machine disturbs both alike.
struct PairedMillis {
    double ours, reference;
};
inline PairedMillis BestOfAlternatingRounds(const std::function<void()>& ours, const std::function<void()>& reference,
                                            int rounds, double roundMillis)
{
    ours();
    reference();
    PairedMillis best{1e30, 1e30};
    for (int round = 0; round < rounds; ++round) {
        double a = MillisPerRun(ours, roundMillis), b = MillisPerRun(reference, roundMillis);
        if (a < best.ours) best.ours = a;
        if (b < best.reference) best.reference = b;
    }
    return best;
}
