// Runs the same workloads on our collector and on the Boehm-Demers-Weiser
// collector in one process and prints the ratios:
//   (a) allocation throughput of small objects,
//   (b) time of a full collection of a 1,000,000-node linked graph,
//   (c) the longest incremental marking slice with the default slice budget.
#include <gc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
// Processor time of this thread (neither collector here marks in parallel):
// unlike the wall clock it leaves out time spent preempted on a loaded machine.
double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

constexpr size_t kSmallAllocs = 10'000'000;
constexpr size_t kWindow = 1024;         // recent objects kept alive while allocating
constexpr size_t kGraphNodes = 1'000'000;
const size_t kSizes[4] = {16, 24, 32, 48};

struct GraphNode {
    GraphNode* next;
    GraphNode* other;   // a link back into the graph
    uintptr_t value;
};

// The same node as script objects are made: traced exactly by its own
// gcTrace (a vtable word in front makes it 32 bytes).
struct TracedNode : corvex::GCFinalizedObject {
    TracedNode* next = nullptr;
    TracedNode* other = nullptr;
    uintptr_t value = 0;
    bool gcTrace(corvex::GC* gc, size_t) override {
        gc->markItem(next);
        gc->markItem(other);
        return false;
    }
};

// Boehm's conservative counterpart of the same size.
struct PaddedNode {
    PaddedNode* next;
    PaddedNode* other;
    uintptr_t value;
    uintptr_t pad;
};

// Roots in static data: scanned by Boehm as its data segment, registered with
// ours as a root range. Each collector has its own graph root, so that both
// graphs can stay live and the timed collections alternate.
void* gWindow[kWindow];
GraphNode* gGraph = nullptr;
GraphNode* gBoehmGraph = nullptr;
TracedNode* gTracedGraph = nullptr;
PaddedNode* gPaddedGraph = nullptr;

template <class Alloc> double smallAllocations(Alloc alloc) {
    auto t = Clock::now();
    for (size_t i = 0; i < kSmallAllocs; i++) {
        void** p = static_cast<void**>(alloc(kSizes[i & 3]));
        p[0] = reinterpret_cast<void*>(i << 3);   // touch the object, link nothing
        gWindow[i % kWindow] = p;
    }
    double ms = msSince(t);
    memset(gWindow, 0, sizeof gWindow);
    return ms;
}

template <class Node, class Alloc> void buildGraph(Alloc alloc, Node*& root) {
    std::vector<Node*> nodes;
    nodes.reserve(kGraphNodes);
    Node* head = nullptr;
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < kGraphNodes; i++) {
        Node* n = alloc();
        n->next = head;
        n->value = i;
        if (i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            n->other = nodes[x % i];
        }
        head = n;
        nodes.push_back(n);
        root = head;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Allocates garbage while the graph stays live; returns the longest single
// allocation (which includes whatever collection work it triggered).
template <class Alloc> double longestAllocation(Alloc alloc, size_t count) {
    double worst = 0;
    for (size_t i = 0; i < count; i++) {
        auto t = Clock::now();
        void** p = static_cast<void**>(alloc(32));
        double ms = msSince(t);
        worst = std::max(worst, ms);
        gWindow[i % kWindow] = p;
    }
    memset(gWindow, 0, sizeof gWindow);
    return worst;
}

// (b) Both graphs are live at once and the timed collections alternate, so
// that a change in the machine's load hits both sides alike; each heap is
// warmed by one untimed collection first.
void compareCollections(const char* what, corvex::GC& gc) {
    constexpr int kRuns = 7;
    std::vector<double> ours, boehm, oursCpu, boehmCpu;
    gc.collect();
    GC_gcollect();
    for (int i = 0; i < kRuns; i++) {
        auto t = Clock::now();
        double c = cpuMs();
        gc.collect();
        oursCpu.push_back(cpuMs() - c);
        ours.push_back(msSince(t));
        t = Clock::now();
        c = cpuMs();
        GC_gcollect();
        boehmCpu.push_back(cpuMs() - c);
        boehm.push_back(msSince(t));
    }
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    printf("(b) full collection of %zu live %s, best of %d: ours %.2f ms, Boehm %.2f ms; ours/Boehm ratio %.2f "
           "(medians %.2f and %.2f ms, ratio %.2f; processor time %.2f and %.2f ms, ratio %.2f)\n",
           kGraphNodes, what, kRuns, best(ours), best(boehm), best(ours) / best(boehm), median(ours), median(boehm),
           median(ours) / median(boehm), best(oursCpu), best(boehmCpu), best(oursCpu) / best(boehmCpu));
}

}  // namespace

int main(int argc, char** argv) {
    // An optional argument picks one workload: a, b or c.
    const char* only = argc > 1 ? argv[1] : "abc";
    GC_INIT();
    corvex::GCHeapSettings settings;
    corvex::GCHeap::createInstance(settings);
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    const uint32_t kFlags = corvex::GCAllocFlags::ContainsPointers;

    // (a) small-object allocation throughput, best of three runs each
    if (strchr(only, 'a')) {
    double oursA = 1e30, boehmA = 1e30;
    for (int run = 0; run < 3; run++) {
        {
            corvex::GC gc(heap, corvex::GCConfig());
            corvex::GCEnterScope enter(&gc);
            corvex::GCRoot root(&gc, gWindow, sizeof gWindow);
            oursA = std::min(oursA, smallAllocations([&](size_t n) { return gc.alloc(n, kFlags); }));
        }
        boehmA = std::min(boehmA, smallAllocations([](size_t n) { return GC_MALLOC(n); }));
    }
    printf("(a) %zu small allocations: ours %.1f ms (%.1f M/s), Boehm %.1f ms (%.1f M/s); ours/Boehm time ratio %.2f\n",
           kSmallAllocs, oursA, kSmallAllocs / oursA / 1000, boehmA, kSmallAllocs / boehmA / 1000, oursA / boehmA);
    }

    // (b) full collection of a 1,000,000-node linked graph. Both graphs are
    // live at once and the timed collections alternate, so that a change in
    // the machine's load hits both sides alike; each heap is warmed by one
    // untimed collection first.
    if (strchr(only, 'b')) {
        corvex::GCConfig config;
        config.mode = corvex::GCConfig::kNonIncremental;
        {
            corvex::GC gc(heap, config);
            corvex::GCEnterScope enter(&gc);
            corvex::GCRoot root(&gc, &gGraph, sizeof gGraph);
            buildGraph([&] { return static_cast<GraphNode*>(gc.alloc(sizeof(GraphNode), kFlags)); }, gGraph);
            buildGraph([] { return static_cast<GraphNode*>(GC_MALLOC(sizeof(GraphNode))); }, gBoehmGraph);
            compareCollections("conservatively scanned 24-byte nodes", gc);
            gGraph = nullptr;
            gBoehmGraph = nullptr;
        }
        {
            corvex::GC gc(heap, config);
            corvex::GCEnterScope enter(&gc);
            corvex::GCRoot root(&gc, &gTracedGraph, sizeof gTracedGraph);
            const uint32_t kExact = corvex::GCAllocFlags::ContainsPointers | corvex::GCAllocFlags::ExactlyTraced;
            buildGraph([&] { return new (&gc, kExact) TracedNode; }, gTracedGraph);
            buildGraph([] { return static_cast<PaddedNode*>(GC_MALLOC(sizeof(PaddedNode))); }, gPaddedGraph);
            compareCollections("32-byte nodes, ours exactly traced, Boehm's conservative", gc);
            gTracedGraph = nullptr;
            gPaddedGraph = nullptr;
        }
        GC_gcollect();
    }

    // (c) incremental marking of the same graph while the program allocates
    if (!strchr(only, 'c')) return 0;
    double oursSlice, oursPause, boehmPause;
    uint32_t increments, overruns, cpuOverruns;
    double oursSliceCpu;
    {
        corvex::GC gc(heap, corvex::GCConfig());   // incremental, default slice budget
        corvex::GCEnterScope enter(&gc);
        corvex::GCRoot root(&gc, &gGraph, sizeof gGraph);
        corvex::GCRoot window(&gc, gWindow, sizeof gWindow);
        buildGraph([&] { return static_cast<GraphNode*>(gc.alloc(sizeof(GraphNode), kFlags)); }, gGraph);
        oursPause = longestAllocation([&](size_t n) { return gc.alloc(n, kFlags); }, 20'000'000);
        oursSlice = double(gc.policy.longestIncrementTicks()) * 1000.0 / double(corvex::getPerformanceFrequency());
        increments = gc.policy.incrementCount();
        overruns = gc.getSliceOverruns();
        cpuOverruns = gc.getSliceCpuOverruns();
        oursSliceCpu = double(gc.getLongestSliceCpuNanos()) / 1e6;
        gGraph = nullptr;
    }
    GC_enable_incremental();
    buildGraph([] { return static_cast<GraphNode*>(GC_MALLOC(sizeof(GraphNode))); }, gBoehmGraph);
    boehmPause = longestAllocation([](size_t n) { return GC_MALLOC(n); }, 20'000'000);
    gBoehmGraph = nullptr;
    // The default slice budget is 5 ms, scaled up by how far an allocation
    // overdrew the last step; each slice is checked against its own.
    printf("(c) longest incremental mark slice: ours %.2f ms wall clock, %.2f ms of processor time, over %u slices; "
           "past their budget (5 ms, scaled by overdraw): %u by wall clock, %u by processor time; longest allocation pause: ours %.2f ms, "
           "Boehm incremental %.2f ms; ours/Boehm pause ratio %.2f\n",
           oursSlice, oursSliceCpu, increments, overruns, cpuOverruns, oursPause, boehmPause, oursPause / boehmPause);
    return 0;
}
