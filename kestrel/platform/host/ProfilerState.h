#pragma once
// The profiler's state, shared by its log, its counters and its server. Flags and counter
// fields are relaxed atomics: counters are entered on any thread without a lock while the
// tick reads and shifts them; a statistic read during an update may be slightly stale.
#include "core/PlatformCriticalSection.h"
#include "kestrel/platform/host/CoreProfiler.h"

#include <atomic>
#include <cstdint>

struct ProfilerLogEntry {
    int32_t t = 0;  // ms since the log's time base
    int32_t code = 0;
    int32_t fe_dt = 0;  // µs since the category's previous entry
    int32_t fr_dt = 0;  // µs since the frame counter's start
    int32_t f = 0;      // category * 4 + (level & 3)
    uint32_t textStart = 0;
    uint32_t textEnd = 0;  // offsets into the text ring; the text may wrap
};

struct ProfilerCounter {
    std::atomic<const char*> name{nullptr};
    std::atomic<int64_t> total{0};
    std::atomic<int64_t> last{0};
    std::atomic<int64_t> max{0};
    std::atomic<uint64_t> start{0};
    std::atomic<int32_t> count{0};
    std::atomic<uint8_t> depth{0};
    std::atomic<uint8_t> maxDepth{0};
    std::atomic<int32_t> rel{0};  // thousandths of a percent of the profiled time
    uint16_t prev = 0;            // ranked list; tick thread only
    uint16_t next = 0;
};

struct ProfilerGraph {
    static constexpr int32_t kSlots = 32;
    std::atomic<uint64_t> sampleTime[kSlots] = {};
    std::atomic<double> sampleValue[kSlots] = {};
    std::atomic<int32_t> head{0};  // last reported slot
    std::atomic<int32_t> tail{0};  // last written slot
    const char* id = "";
    const char* label = "";
    std::atomic<bool> enabled{false};
    int32_t pid = 0;
    std::atomic<uint64_t> lastTime{0};
    uint64_t refTime = 0;
    int64_t scale = 0;
    std::atomic<double> lastRaw{0};
    bool rateMode = false;
    bool deltaMode = false;
    std::atomic<bool> firstSample{true};

    void Feed(double raw, uint64_t time);
    // Clears the ring; `full` also disables the graph and takes the clock's rate as its scale.
    void Reset(uint64_t now, bool full, int64_t frequency);
};

enum ProfilerGraphId { kGraphFps = 0, kGraphUsage, kGraphValue, kGraphHeap, kGraphCpu, kGraphMem };

struct ProfilerState {
    static constexpr int32_t kEntries = 1024;
    static constexpr uint32_t kTextRingSize = 65536;
    static constexpr size_t kBufferSize = 4096;

    // ---- log
    int64_t frequency = 0;
    std::atomic<int64_t> ticksPerMs{0};
    char calibration[256] = {};
    std::atomic<bool> logStarted{false};
    std::atomic<uint64_t> logTimeBase{0};
    std::atomic<uint64_t> frameStart{0};
    std::atomic<bool> logEnabled{true};
    std::atomic<bool> errorsEnabled{false};
    std::atomic<bool> logToFile{false};
    std::atomic<bool> clientConnected{false};
    char logFileName[256] = {};
    std::atomic<bool> consoleSpew{false};
    bool logHeaderPending = true;
    ProfilerLogEntry entries[kEntries];
    char textRing[kTextRingSize];
    uint32_t readPointer = 0;
    uint32_t writePointer = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    int32_t traceEntry = -1;
    std::atomic<uint64_t> categoryLastTime[CoreProfiler::kLogCategoryCount] = {};
    char formatBuffer[kBufferSize];
    char escapeBuffer[kBufferSize];
    ProfilerClientSink* clientSink = nullptr;
    // Guards the ring and the two buffers. Unlike the tool's connection it lives as long as
    // the process: other threads may be logging when a connection closes.
    PlatformCriticalSection logLock;

    // ---- server settings
    std::atomic<bool> serverEnabled{false};
    std::atomic<int32_t> port{8086};

    // ---- counters and graphs
    std::atomic<int32_t> nextCounterId{2};
    ProfilerCounter counters[CoreProfiler::kCounterCount];
    uint16_t rankHead = 0;
    uint16_t rankTail = 0;
    int32_t listedCounterCount = 0;
    std::atomic<int64_t> profiledTime{0};
    uint64_t lastTickEnd = 0;
    uint64_t stopClockStart = 0;  // start of the excluded interval now running; 0: none
    bool suspended = false;       // "suspend" or "pause" without its "resume" yet
    bool inTick = false;
    std::atomic<int32_t> frameCounterId{0};
    std::atomic<int32_t> usageCounterId{0};
    std::atomic<int32_t> valueCounterId{0};
    std::atomic<double> speed{100.0};
    ProfilerGraph graphs[CoreProfiler::kGraphCount];
    // Process CPU time at the previous sample, for the CPU graph's share.
    uint64_t lastCpuNs = 0;
    uint64_t lastCpuWallNs = 0;

    ProfilerState();
};

// The process's one profiler state, made on first use (logging may start during static
// initialisation).
ProfilerState& TheProfiler();

// The counter a profiled section entered under exactly this name; null before it first ran.
const ProfilerCounter* FindProfilerCounter(const char* name);

// The log lock held for a scope, registered against the garbage-collected heap's abort.
using ProfilerLogLock = CriticalSectionLock;

// Reads the clock's rate and writes the calibration element the tool asks for.
void StartClock(ProfilerState& p);
// The category's name cut or padded to 7 characters (the index for one outside the table).
void FormatCategoryField(uint32_t category, char out[16]);
// Shifts the start of every open section by `delta` ticks (time not to be profiled).
void ShiftOpenCounters(ProfilerState& p, uint64_t delta);
// Frame-rate statistics of the "fps" graph; false when it has nothing unreported.
bool FrameRateStatistics(const ProfilerState& p, double* average, double* minimum, double* maximum);
// The graph's unreported samples as one element into `out` (cut at `size`); its length.
size_t FormatGraph(ProfilerState& p, ProfilerGraph& graph, char* out, size_t size);
