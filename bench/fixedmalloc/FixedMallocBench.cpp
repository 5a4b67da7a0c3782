// FixedMalloc against the C library's malloc on the same sequences of small allocations
// and frees, in one run. Prints nanoseconds per operation and the ratio (malloc / ours:
// above 1 means FixedMalloc is faster). FixedMalloc clears every item it frees, which
// malloc does not; a last column shows malloc doing the same clearing on free, for a
// like-for-like figure.
#include "gc/FixedMalloc.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <vector>

namespace {

struct Op {
    uint32_t slot;
    uint32_t size;  // 0: free the slot
};

// Mixes of small sizes as the player's own objects, strings and buffers have them: up to
// 256 bytes, and up to the largest small class (few items per page there).
const uint32_t kObjectSizes[] = {8, 16, 16, 24, 24, 32, 32, 32, 40, 48, 48, 64, 64, 72, 96, 100, 128, 128, 160, 200, 256};
const uint32_t kBufferSizes[] = {8,  16, 16,  24,  24,  32,  32,  32,  40,  48,  48,   64,  64,
                                 72, 96, 100, 128, 128, 160, 200, 256, 300, 512, 800, 1024, 2000};
const uint32_t* gSizes = kObjectSizes;
size_t gSizeCount = sizeof kObjectSizes / sizeof kObjectSizes[0];

uint32_t pickSize(std::mt19937& rng) {
    uint32_t base = gSizes[rng() % gSizeCount];
    return base - (rng() % 8 < base ? rng() % 8 : 0);
}

void useSizes(const uint32_t* sizes, size_t count) {
    gSizes = sizes;
    gSizeCount = count;
}

// Random interleaving over a window of live blocks.
std::vector<Op> randomSequence(size_t ops, uint32_t window, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Op> seq;
    std::vector<bool> live(window, false);
    seq.reserve(ops + window);
    for (size_t i = 0; i < ops; ++i) {
        uint32_t slot = rng() % window;
        seq.push_back({slot, live[slot] ? 0u : pickSize(rng)});
        live[slot] = !live[slot];
    }
    for (uint32_t s = 0; s < window; ++s)
        if (live[s]) seq.push_back({s, 0});
    return seq;
}

// Allocate and free at once, one size after another.
std::vector<Op> pairSequence(size_t ops, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Op> seq;
    seq.reserve(ops);
    while (seq.size() + 2 <= ops) {
        seq.push_back({0, pickSize(rng)});
        seq.push_back({0, 0});
    }
    return seq;
}

// Short-lived temporaries: allocate a few, free them in reverse.
std::vector<Op> burstSequence(size_t ops, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Op> seq;
    seq.reserve(ops);
    while (seq.size() + 16 <= ops) {
        uint32_t n = 1 + rng() % 8;
        for (uint32_t s = 0; s < n; ++s) seq.push_back({s, pickSize(rng)});
        for (uint32_t s = n; s-- > 0;) seq.push_back({s, 0});
    }
    return seq;
}

template <typename Alloc, typename Free>
double run(const std::vector<Op>& seq, std::vector<void*>& slots, Alloc alloc, Free free) {
    auto t0 = std::chrono::steady_clock::now();
    for (const Op& op : seq) {
        if (op.size) {
            void* p = alloc(op.size);
            *static_cast<char*>(p) = 1;  // touch it, as a caller would
            slots[op.slot] = p;
        } else {
            free(slots[op.slot]);
        }
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(seq.size());
}

// keepOne: one item of every size class stays allocated meanwhile, so that no class's
// last block empties (FixedMalloc gives an empty block's page back at once).
void compare(const char* name, const std::vector<Op>& seq, uint32_t window, bool threaded, bool keepOne = false) {
    std::vector<void*> slots(window, nullptr);
    corvex::FixedMalloc* fm = corvex::FixedMalloc::getFixedMalloc(0);
    std::vector<void*> kept, keptLibc;
    for (int c = 0; keepOne && c < corvex::FixedMalloc::kNumSizeClasses; ++c) {
        kept.push_back(fm->alloc(corvex::FixedMalloc::sizeClassSize(c)));
        keptLibc.push_back(std::malloc(corvex::FixedMalloc::sizeClassSize(c)));
    }
    double bestOurs = 1e9, bestLibc = 1e9, bestClearing = 1e9;
    for (int round = 0; round < 7; ++round) {
        bestOurs = std::min(bestOurs, run(seq, slots, [fm](size_t n) { return fm->alloc(n); },
                                          [fm](void* p) { fm->free(p); }));
        bestLibc = std::min(bestLibc, run(seq, slots, [](size_t n) { return std::malloc(n); },
                                          [](void* p) { std::free(p); }));
        bestClearing = std::min(bestClearing, run(seq, slots, [](size_t n) { return std::malloc(n); },
                                                  [](void* p) {
                                                      std::memset(p, 0, malloc_usable_size(p));
                                                      std::free(p);
                                                  }));
    }
    for (void* p : kept) fm->free(p);
    for (void* p : keptLibc) std::free(p);
    std::printf("%-16s %-48s ops %8zu  FixedMalloc %6.2f ns/op  malloc %6.2f ns/op  ratio malloc/FixedMalloc %.2f"
                "  (clearing malloc %6.2f ns/op, ratio %.2f)\n",
                threaded ? "multi-threaded" : "single-threaded", name, seq.size(), bestOurs, bestLibc,
                bestLibc / bestOurs, bestClearing, bestClearing / bestOurs);
}

}  // namespace

int main(int argc, char** argv) {
    // An argument picks one scenario by its first letter (for profiling).
    char only = argc > 1 ? argv[1][0] : 0;
    corvex::GCHeapSettings settings;
    corvex::GCHeap::createInstance(settings);
    auto all = [&](bool threaded) {
        for (int mix = 0; mix < 2; ++mix) {
            if (mix == 0)
                useSizes(kObjectSizes, sizeof kObjectSizes / sizeof kObjectSizes[0]);
            else
                useSizes(kBufferSizes, sizeof kBufferSizes / sizeof kBufferSizes[0]);
            const char* tag = mix == 0 ? "8-256 B" : "8-2016 B";
            char name[64];
            std::snprintf(name, sizeof name, "random 1000 live, %s", tag);
            if (!only || only == 'r') compare(name, randomSequence(4000000, 1000, 1), 1000, threaded);
            std::snprintf(name, sizeof name, "random 50000 live, %s", tag);
            if (!only || only == 'l') compare(name, randomSequence(4000000, 50000, 2), 50000, threaded);
            std::snprintf(name, sizeof name, "bursts, %s", tag);
            if (!only || only == 'b') compare(name, burstSequence(4000000, 3), 16, threaded);
            std::snprintf(name, sizeof name, "bursts, classes kept, %s", tag);
            if (!only || only == 'b') compare(name, burstSequence(4000000, 3), 16, threaded, true);
            std::snprintf(name, sizeof name, "pairs, classes kept, %s", tag);
            if (!only || only == 'p') compare(name, pairSequence(4000000, 4), 1, threaded, true);
        }
    };
    // The C library skips its locks while the process has one thread; a second, idle
    // thread makes it take them, as it does in the player.
    all(false);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread idle([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    });
    all(true);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    idle.join();
    // As in the player: a collector exists (so the observer lookup is installed), with no
    // observer attached.
    if (!only || only == 'c') {
        corvex::GC collector(corvex::GCHeap::instance(), corvex::GCConfig());
        useSizes(kObjectSizes, sizeof kObjectSizes / sizeof kObjectSizes[0]);
        compare("random 1000 live, 8-256 B, with a collector", randomSequence(4000000, 1000, 1), 1000, false);
        useSizes(kBufferSizes, sizeof kBufferSizes / sizeof kBufferSizes[0]);
        compare("pairs, classes kept, 8-2016 B, with a collector", pairSequence(4000000, 4), 1, false, true);
    }
    corvex::GCHeap::destroyInstance();
    return 0;
}
