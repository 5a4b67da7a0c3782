// The profiler's timing counters, their ranking by share of the profiled time, the sampled
// graphs and the tick's own counter work.
#include "gc/GCHeap.h"
#include "kestrel/platform/host/ProfilerState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Relaxed order makes each access atomic but does not order it against others, so a reader on
// another thread may see a counter's count and total from different moments.
constexpr auto kCounterOrder = std::memory_order_relaxed;
std::atomic<uint64_t (*)()> gTestClock{nullptr};

// Ids are handed out without a limit, so one past the table gets null here, and entering or
// leaving such a counter does nothing.
ProfilerCounter* CounterSlot(ProfilerState& p, int32_t id) {
    return id >= 0 && id < CoreProfiler::kCounterCount ? &p.counters[id] : nullptr;
}

uint64_t ProfilerClockNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    // Nanoseconds match the Frequency of 1000000000 a second: 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Index 0 stands for no neighbour in these links, so counter 0 cannot be ranked itself. Calling
// this for a counter that is not linked changes nothing.
void UnrankCounter(ProfilerState& p, uint16_t id) {
    ProfilerCounter& c = p.counters[id];
    if (c.prev) p.counters[c.prev].next = c.next;
    if (c.next) p.counters[c.next].prev = c.prev;
    if (p.rankHead == id) p.rankHead = c.next;
    if (p.rankTail == id) p.rankTail = c.prev;
    c.prev = c.next = 0;
}

// Links `id` right after `after` (0: at the head).
void RankCounterAfter(ProfilerState& p, uint16_t id, uint16_t after) {
    ProfilerCounter& c = p.counters[id];
    c.prev = after;
    // The old successor has to be read before the links below are overwritten; at the head it is
    // the old rankHead.
    c.next = after ? p.counters[after].next : p.rankHead;
    if (c.prev)
        p.counters[c.prev].next = id;
    else
        p.rankHead = id;
    if (c.next)
        p.counters[c.next].prev = id;
    else
        p.rankTail = id;
}

// Shares are in thousandths of a percent, so 25000 is a quarter of the profiled time.
int32_t RankOf(const ProfilerState& p, uint16_t id) { return p.counters[id].rel.load(kCounterOrder); }

// The profiled time runs with the clock; excluded intervals (ticks, pauses, suspensions) are
// taken out once each when they close.
void AccountElapsed(ProfilerState& p) {
    // Moving lastTickEnd along with the sum means no span is added twice. Excluded time is added
    // here too, and CloseExcludedInterval later subtracts it, so that call needs this one before
    // it with the same end time.
    const uint64_t now = CoreProfiler::Now();
    p.profiledTime.fetch_add(static_cast<int64_t>(now - p.lastTickEnd), kCounterOrder);
    p.lastTickEnd = now;
}

void CloseExcludedInterval(ProfilerState& p, uint64_t now) {
    // Zero means that no interval is open.
    if (p.stopClockStart == 0) return;
    const uint64_t excluded = now - p.stopClockStart;
    // Moving the start of open counters forward hides the interval from them. A counter entered at
    // 100 and left at 500, with 300 to 350 excluded, starts at 150 and reports 350 instead of 400.
    ShiftOpenCounters(p, excluded);
    p.profiledTime.fetch_sub(static_cast<int64_t>(excluded), kCounterOrder);
    p.stopClockStart = 0;
}

}  // namespace

uint64_t CoreProfiler::Now() {
    if (uint64_t (*clock)() = gTestClock.load(kCounterOrder)) return clock();
    return ProfilerClockNs(CLOCK_MONOTONIC);
}

int64_t CoreProfiler::Frequency() { return 1000000000; }

void CoreProfiler::SetClockForTesting(uint64_t (*clock)()) { gTestClock.store(clock); }

// The returned id is the value before the increment, so concurrent callers get different ids.
int32_t CoreProfiler::NewCounterId() { return TheProfiler().nextCounterId.fetch_add(1); }
int32_t CoreProfiler::NextCounterId() { return TheProfiler().nextCounterId.load(); }

const ProfilerCounter* FindProfilerCounter(const char* name) {
    const ProfilerState& p = TheProfiler();
    // The id counter can run past the table, so the search is capped at its size.
    const int32_t used = std::min(p.nextCounterId.load(), CoreProfiler::kCounterCount);
    for (int32_t id = 0; id < used; ++id) {
        const char* n = p.counters[id].name.load();
        if (n && std::strcmp(n, name) == 0) return &p.counters[id];
    }
    return nullptr;
}

void CoreProfiler::EnterCounter(int32_t id, const char* name) {
    ProfilerState& p = TheProfiler();
    ProfilerCounter* c = CounterSlot(p, id);
    if (!c) return;
    // The pointer is stored, not the text, so the name must stay valid for as long as counters are
    // read.
    c->name.store(name, kCounterOrder);
    const uint8_t d = c->depth.load(kCounterOrder);
    c->depth.store(static_cast<uint8_t>(d + 1), kCounterOrder);
    // Only the outermost entry takes the time, so recursion is not timed twice. maxDepth is
    // touched by nested entries alone: three levels deep gives 3, while a counter that does not
    // nest leaves it as it was.
    if (d > 0) {
        if (d + 1 > c->maxDepth.load(kCounterOrder)) c->maxDepth.store(static_cast<uint8_t>(d + 1), kCounterOrder);
        return;
    }
    const uint64_t now = Now();
    c->start.store(now, kCounterOrder);
    if (id == p.frameCounterId.load(kCounterOrder)) p.frameStart.store(now, kCounterOrder);
}

void CoreProfiler::LeaveCounter(int32_t id) {
    ProfilerState& p = TheProfiler();
    ProfilerCounter* c = CounterSlot(p, id);
    if (!c) return;
    // Nested leaves count too, but time is added only at the outermost one: three levels of
    // recursion add 3 to count and one span to total.
    c->count.fetch_add(1, kCounterOrder);
    const uint8_t depth = static_cast<uint8_t>(c->depth.load(kCounterOrder) - 1);
    c->depth.store(depth, kCounterOrder);
    if (depth > 0) return;
    const uint64_t start = c->start.load(kCounterOrder);
    const int64_t elapsed = static_cast<int64_t>(Now() - start);
    c->last.store(elapsed, kCounterOrder);
    if (elapsed > c->max.load(kCounterOrder)) c->max.store(elapsed, kCounterOrder);
    c->total.fetch_add(elapsed, kCounterOrder);
    // Each frame feeds 1.0, stamped with the frame's start. With rateMode on and a scale of
    // 1000000000, frames starting 20 ms apart give 1000000000 / 20000000 = 50 a second.
    if (id == p.frameCounterId.load(kCounterOrder) && p.graphs[kGraphFps].enabled.load(kCounterOrder))
        p.graphs[kGraphFps].Feed(1.0, start);
    // Feeds the elapsed time in seconds. In rate mode that becomes a share of time: 5 ms spent
    // every 20 ms gives 0.25.
    if (id == p.usageCounterId.load(kCounterOrder) && p.graphs[kGraphUsage].enabled.load(kCounterOrder))
        p.graphs[kGraphUsage].Feed(static_cast<double>(elapsed) / static_cast<double>(p.frequency), start);
}

void ProfilerGraph::Feed(double raw, uint64_t time) {
    // The first value after a reset is only a baseline for the difference and the time span, and
    // is not stored as a sample.
    if (firstSample.load(kCounterOrder)) {
        lastRaw.store(raw, kCounterOrder);
        lastTime.store(time, kCounterOrder);
        firstSample.store(false, kCounterOrder);
        return;
    }
    double v = raw;
    if (deltaMode) {
        v = raw - lastRaw.load(kCounterOrder);
        lastRaw.store(raw, kCounterOrder);
    }
    if (rateMode) {
        // The signed cast keeps a time before the last one from becoming a huge span. A zero span
        // yields 0 rather than a division by zero.
        const double span = static_cast<double>(static_cast<int64_t>(time - lastTime.load(kCounterOrder)));
        v = span != 0 ? v * static_cast<double>(scale) / span : 0.0;
    }
    lastTime.store(time, kCounterOrder);
    // tail is the newest sample's slot and head the slot before the oldest unread one, so equal
    // indexes mean empty.
    const int32_t t = (tail.load(kCounterOrder) + 1) % kSlots;
    sampleTime[t].store(time, kCounterOrder);
    sampleValue[t].store(v, kCounterOrder);
    tail.store(t, kCounterOrder);
    // When the ring is full, head moves on and the oldest unread sample is dropped.
    if (t == head.load(kCounterOrder)) head.store((t + 1) % kSlots, kCounterOrder);
}

void ProfilerGraph::Reset(uint64_t now, bool full, int64_t frequency) {
    head.store(0, kCounterOrder);
    tail.store(0, kCounterOrder);
    lastTime.store(now, kCounterOrder);
    // FormatGraph writes sample times relative to this moment.
    refTime = now;
    lastRaw.store(0, kCounterOrder);
    firstSample.store(true, kCounterOrder);
    for (int32_t i = 0; i < kSlots; ++i) {
        sampleTime[i].store(0, kCounterOrder);
        sampleValue[i].store(0, kCounterOrder);
    }
    // Without full, the graph keeps its enabled flag, id and scale and loses just its samples.
    if (full) {
        enabled.store(false, kCounterOrder);
        pid = 0;
        scale = frequency;
    }
}

size_t FormatGraph(ProfilerState& p, ProfilerGraph& g, char* out, size_t size) {
    const int32_t tail = g.tail.load(kCounterOrder);
    int32_t head = g.head.load(kCounterOrder);
    if (!g.enabled.load(kCounterOrder) || head == tail || size == 0) return 0;
    size_t n = 0;
    const auto put = [&](int written) {
        if (written > 0) n += static_cast<size_t>(written);
        // snprintf returns the length it wanted, which may exceed the room left. Capping n at size
        // - 1 keeps size - n at 1 or more for the next call.
        if (n >= size) n = size - 1;
    };
    put(std::snprintf(out, size, "<graph id=\"%d\">", g.pid));
    while (head != tail) {
        // head is advanced before reading because its own slot was already consumed.
        head = (head + 1) % ProfilerGraph::kSlots;
        const uint64_t time = g.sampleTime[head].load(kCounterOrder);
        // Converts to microseconds: 1500000 ns gives 1500. The product needs 128 bits, since 64
        // signed bits would overflow after about two and a half hours.
        const int64_t us = static_cast<int64_t>(static_cast<__int128>(time - g.refTime) * 1000000 / p.frequency);
        put(std::snprintf(out + n, size - n, "<%s t=\"%d\">%.2f</%s>", g.id, static_cast<int32_t>(us),
                          g.sampleValue[head].load(kCounterOrder), g.id));
    }
    put(std::snprintf(out + n, size - n, "</graph>\n"));
    g.head.store(tail, kCounterOrder);
    return n;
}

bool FrameRateStatistics(const ProfilerState& p, double* average, double* minimum, double* maximum) {
    const ProfilerGraph& g = p.graphs[kGraphFps];
    // FormatGraph empties the ring, so after it this returns false, with the outputs untouched,
    // until another sample arrives.
    if (g.head.load(kCounterOrder) == g.tail.load(kCounterOrder)) return false;
    double lo = g.sampleValue[0].load(kCounterOrder), hi = lo, sum = 0;
    uint64_t first = g.sampleTime[0].load(kCounterOrder), last = first;
    for (int32_t i = 0; i < ProfilerGraph::kSlots; ++i) {
        const double v = g.sampleValue[i].load(kCounterOrder);
        const uint64_t t = g.sampleTime[i].load(kCounterOrder);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        sum += v;
        first = t < first ? t : first;
        last = t > last ? t : last;
    }
    *minimum = lo;
    *maximum = hi;
    if (g.rateMode)
        *average = last > first ? 32.0 * static_cast<double>(g.scale) / static_cast<double>(last - first) : 0.0;
    else
        *average = sum * 0.03125;
    return true;
}

void ShiftOpenCounters(ProfilerState& p, uint64_t delta) {
    const int32_t end = p.nextCounterId.load(kCounterOrder);
    for (int32_t id = 0; id < end && id < CoreProfiler::kCounterCount; ++id) {
        ProfilerCounter& c = p.counters[id];
        // Closed counters are left alone, since their next outermost entry sets a new start.
        if (c.depth.load(kCounterOrder) != 0) c.start.fetch_add(delta, kCounterOrder);
    }
}

void CoreProfiler::RankCounters() {
    ProfilerState& p = TheProfiler();
    const int32_t end = std::min(p.nextCounterId.load(kCounterOrder), kCounterCount);
    const int64_t profiled = p.profiledTime.load(kCounterOrder);
    const int64_t oneMs = p.ticksPerMs.load(kCounterOrder);
    // The shares are all brought up to date before any counter is moved, so the second loop
    // compares values from the same pass.
    for (int32_t id = 0; id < end; ++id) {
        ProfilerCounter& c = p.counters[id];
        const int64_t total = c.total.load(kCounterOrder);
        if (c.count.load(kCounterOrder) != 0 && total > oneMs && profiled > 0) {
            // A total of 5 ms in 200 ms profiled gives 2500, which is 2.5 percent. The wide
            // product keeps a total of many hours from overflowing.
            c.rel.store(static_cast<int32_t>(static_cast<__int128>(total) * 100000 / profiled), kCounterOrder);
        } else if (c.rel.load(kCounterOrder) != 0) {
            c.rel.store(0, kCounterOrder);
            if (id != 0) UnrankCounter(p, static_cast<uint16_t>(id));
        }
    }
    for (int32_t i = 1; i < end; ++i) {
        const uint16_t id = static_cast<uint16_t>(i);
        ProfilerCounter& c = p.counters[id];
        const int32_t rel = c.rel.load(kCounterOrder);
        if (rel == 0) continue;
        // A zero link may mean the end of the list or no list at all, so the head and tail indexes
        // settle which it is.
        const bool linked = (c.prev || p.rankHead == id) && (c.next || p.rankTail == id);
        if (linked) {
            // Steps towards the head past each smaller share. The order changes little between
            // passes, so few steps are usual; equal shares are not swapped.
            while (c.prev && RankOf(p, c.prev) < rel) {
                const uint16_t before = p.counters[c.prev].prev;
                UnrankCounter(p, id);
                RankCounterAfter(p, id, before);
            }
            while (c.next && RankOf(p, c.next) > rel) {
                const uint16_t after = c.next;
                UnrankCounter(p, id);
                RankCounterAfter(p, id, after);
            }
        } else {
            // A counter new to the list is placed by searching from the tail for the first share
            // not below its own; reaching 0 puts it at the head.
            uint16_t at = p.rankTail;
            while (at && RankOf(p, at) < rel) at = p.counters[at].prev;
            RankCounterAfter(p, id, at);
        }
    }
}

void CoreProfiler::SampleProcess() {
    ProfilerState& p = TheProfiler();
    const uint64_t now = Now();
    ProfilerGraph& cpu = p.graphs[kGraphCpu];
    if (cpu.enabled.load(kCounterOrder)) {
        // The share of one processor the process used since the previous sample.
        const uint64_t cpuNs = ProfilerClockNs(CLOCK_PROCESS_CPUTIME_ID);
        // Wall time is read from the system clock rather than Now, so a test clock does not get
        // divided into real processor time. Several busy threads can push the share above 1: 30 ms
        // used in 20 ms gives 1.5.
        const uint64_t wallNs = ProfilerClockNs(CLOCK_MONOTONIC);
        double share = 0;
        if (p.lastCpuWallNs != 0 && wallNs > p.lastCpuWallNs)
            share = static_cast<double>(cpuNs - p.lastCpuNs) / static_cast<double>(wallNs - p.lastCpuWallNs);
        p.lastCpuNs = cpuNs;
        p.lastCpuWallNs = wallNs;
        cpu.Feed(share, now);
    }
    ProfilerGraph& mem = p.graphs[kGraphMem];
    if (mem.enabled.load(kCounterOrder)) {
        unsigned long pages = 0;
        // The first number in statm is the process's total virtual size in pages. If it cannot be
        // read, 0 is fed.
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        mem.Feed(static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)), now);
    }
}

void CoreProfiler::BeginTickWork() {
    ProfilerState& p = TheProfiler();
    // This sets lastTickEnd to the tick's start, which is then where the excluded interval begins.
    AccountElapsed(p);
    // The tick's own time is left out of the profile; so is a suspension still running.
    if (!p.suspended) p.stopClockStart = p.lastTickEnd;
    p.inTick = true;
    EnterCounter(kTickCounterId, "Profiler");
    RankCounters();
    SampleProcess();
    ProfilerGraph& heap = p.graphs[kGraphHeap];
    if (heap.enabled.load(kCounterOrder)) {
        // The pages handed out, not those the heap merely holds: the graph is the heap used.
        const corvex::GCHeap* gcHeap = corvex::GCHeap::instance();
        // Pages of 4096 bytes become kilobytes: 256 pages give 1024.
        const double kb = gcHeap ? static_cast<double>(gcHeap->getInUsePages()) * 4096.0 / 1024.0 : 0.0;
        heap.Feed(kb, Now());
    }
}

void CoreProfiler::EndTickWork() {
    ProfilerState& p = TheProfiler();
    // The tick's counter is left before the interval closes, so the shift of open counters does
    // not touch it and it keeps its measured time.
    LeaveCounter(kTickCounterId);
    p.inTick = false;
    AccountElapsed(p);
    // If profiling was suspended during the tick, the interval stays open until ResumeProfiling
    // closes it.
    if (!p.suspended) CloseExcludedInterval(p, p.lastTickEnd);
}

void CoreProfiler::SuspendProfiling() {
    ProfilerState& p = TheProfiler();
    AccountElapsed(p);
    // Inside a tick an interval is already open, and the suspension simply extends it instead of
    // starting a second one.
    if (p.stopClockStart == 0) p.stopClockStart = p.lastTickEnd;
    p.suspended = true;
}

void CoreProfiler::ResumeProfiling() {
    ProfilerState& p = TheProfiler();
    if (!p.suspended) return;
    AccountElapsed(p);
    p.suspended = false;
    CloseExcludedInterval(p, p.lastTickEnd);
    // Inside a tick, the rest of it is still the tick's own time.
    if (p.inTick) p.stopClockStart = p.lastTickEnd;
}

void CoreProfiler::ResetCounters() {
    LogText(kProfilerCategory, 1, "Resetting counters");
    ProfilerState& p = TheProfiler();
    for (ProfilerCounter& c : p.counters) {
        c.count.store(0, kCounterOrder);
        c.maxDepth.store(0, kCounterOrder);
        c.total.store(0, kCounterOrder);
        c.max.store(0, kCounterOrder);
        // Links are cleared for the whole table together with the head and tail, so the next
        // RankCounters builds the list anew. Depth and start are kept, because counters open now
        // will still be left.
        c.prev = c.next = 0;
    }
    p.rankHead = p.rankTail = 0;
    p.profiledTime.store(0, kCounterOrder);
    p.lastTickEnd = Now();
    // An open interval restarts at the reset; otherwise closing it would subtract time from before
    // the reset from a sum that is now zero.
    if (p.stopClockStart != 0) p.stopClockStart = p.lastTickEnd;
    for (ProfilerGraph& g : p.graphs) g.Reset(p.lastTickEnd, false, p.frequency);
}
