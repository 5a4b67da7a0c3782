// The sampling memory profiler's engine: a root of its core's collector and the
// collector's memory observer. While sampling it writes records into one buffer
// outside the collected heap: stack samples at each tick of its timer thread,
// allocation and new-object records with the call stack of the allocation, and
// deletion records when a recorded object is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "gc/GCRoot.h"
#include "gc/ScriptValueVisitedSet.h"
#include "vm/core/ListImpl.h"
#include "vm/core/MemoryObserver.h"

namespace corvex {

class AvmCore;
class String;
class Toplevel;
class SampleTimer;

class Sampler : public GCRoot, public MemoryObserver {
public:
    // Record kinds, the second field of every record.
    enum : uint32_t {
        kStackSample = 0x55555555,
        kNewObjectSample = 0xAAAAAAAA,
        kAllocationSample = 0xEEEEEEEE,
        kDeletionSample = 0xDDDDDDDD,
    };
    // Low bits of a record's type word: a script object's word is its VTable.
    enum : uintptr_t { kStringTypeTag = 1, kNamespaceTypeTag = 2, kRawAllocationType = 3, kTypeTagMask = 7 };
    static constexpr uint32_t kLargestBuffer = 256u << 20;
    static constexpr uint32_t kSmallestBuffer = 1u << 20;

    // One call-stack entry as a record holds it. A native frame has the value 1 in
    // place of the method and its identifier in place of the name.
    struct StackElement {
        uintptr_t method;
        int32_t line;
        int32_t unused;
        uintptr_t name;  // a pseudo frame's name (String*) or a native identifier
        String* file;
    };
    static_assert(sizeof(StackElement) == 32, "stack elements take 32 bytes");

    // One record as readSample decodes it.
    struct Sample {
        uint64_t micros = 0;
        uint32_t kind = 0;
        uint32_t depth = 0;  // 0 for deletions
        const StackElement* stack = nullptr;
        uint64_t id = 0;
        uintptr_t typeWord = 0;
        const void* address = nullptr;  // null once the object is gone
        uint64_t size = 0;
    };

    // Puts a new sampler in its idle state and installs it as the observer of the
    // calling thread's current collector when that one has none.
    explicit Sampler(AvmCore* core);
    ~Sampler() override;

    // Registers the core's own pseudo-frame names, then starts when asked to at start.
    void initSampling();
    void configure(bool enabled, bool autoStart);
    void addPseudoFrameName(const char* name);
    // The registered name as an interned string, found without allocating; null
    // for a name never registered. A pending tick is sampled first.
    String* lookupPseudoFrameName(const char* name);

    void startSampling();
    void stopSampling();
    void pauseSampling();
    void clearSamples();
    void setSamplingAllAllocs(bool on) { samplingAllAllocs = on; }

    const uint8_t* getSamples(uint32_t& count) const {
        count = numSamples;
        return samples;
    }
    // Bumped whenever the buffer is emptied or released: a reader compares it to
    // know that its cursor is stale.
    uint64_t getGeneration() const { return generation; }
    // Decodes the record at cursor and moves the cursor past it.
    void readSample(const uint8_t*& cursor, Sample& out) const;

    // Takes the stack samples of the ticks since the last check, if one is due.
    void takeSample();
    void sampleCheck() {
        if (samplingNow && takeSampleFlag.load(std::memory_order_relaxed)) takeSample();
    }
    // Before the collector sweeps: keeps alive the types that new-object records name.
    void presweep();

    // MemoryObserver
    int kind() override { return kSamplerKind; }
    void onAllocation(const void* item, size_t size) override;
    void onDeallocation(const void* item, size_t size) override;
    void onNewObject(const void* object, uintptr_t typeWord) override;
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}

    AvmCore* getCore() const { return core; }
    uint64_t getNextObjectId() const { return nextId; }
    uint32_t getSampleCount() const { return numSamples; }
    uint32_t getBufferSize() const { return bufferSize; }
    bool isSampling() const { return samplingNow; }
    bool isEnabled() const { return enabled; }
    bool isAutoStart() const { return autoStart; }
    uint32_t pseudoFrameNameCount() const { return pseudoFrameNames.length(); }
    uint32_t liveObjectCount() const { return ids.liveEntries(); }

    // Set to 1 by the timer thread, cleared when a sample was taken.
    std::atomic<int32_t> takeSampleFlag{0};
    // Microseconds of the last check, on a millisecond grid.
    uint64_t lastCheckMicros = 0;

    // Where the time comes from (microseconds); tests drive their own clock.
    typedef uint64_t (*Clock)(void* context);
    void setClock(Clock clock, void* context) {
        clock_ = clock;
        clockContext_ = context;
    }
    // Whether starting also starts the tick thread (tests raise the flag themselves).
    void setTickThreadEnabled(bool on) { tickThreadEnabled_ = on; }
    // The buffer size tried first on start (tests use small buffers).
    void setLargestBufferSize(uint32_t bytes) { largestBuffer_ = bytes; }

private:
    // The toplevel of the innermost frame that runs a method; null when none does.
    Toplevel* runningToplevel() const;
    // readSample without the check of whether a recorded object is still alive.
    static void decodeRecord(const uint8_t*& cursor, Sample& out);
    uint64_t now() const { return clock_(clockContext_); }
    void addName(String* name);
    void setSamplingNow(bool on);
    void releaseBuffer();
    bool ensureSpace();
    uint8_t* writeStack(uint8_t* p, uint32_t depth) const;
    uint64_t recordAllocation(const void* item, size_t size, bool force);
    void putTable(ScriptValueVisitedSet& table, uintptr_t key, uintptr_t value);
    void removeFromTable(ScriptValueVisitedSet& table, ScriptValueVisitedSet::Slot* slot);

    AvmCore* core;
    uint64_t nextId = 1;
    uint64_t generation = 0;
    RCList<String*> pseudoFrameNames;
    uint8_t* samples = nullptr;
    uint8_t* current = nullptr;
    uint8_t* lastRecord = nullptr;
    SampleTimer* timer = nullptr;
    ScriptValueVisitedSet ids;          // object address -> id
    ScriptValueVisitedSet recordSlots;  // object address -> its address word in its new-object record
    uint32_t numSamples = 0;
    uint32_t bufferSize = 0;
    bool samplingNow = false;
    bool samplingAllAllocs = false;
    bool autoStart = false;
    bool enabled = true;

    struct RecentName {
        const char* text;
        String* name;
    };
    static constexpr uint32_t kRecentNames = 16;
    RecentName recentNames_[kRecentNames] = {};

    Clock clock_;
    void* clockContext_ = nullptr;
    bool tickThreadEnabled_ = true;
    uint32_t largestBuffer_ = kLargestBuffer;
};

}  // namespace corvex
