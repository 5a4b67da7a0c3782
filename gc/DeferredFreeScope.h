// Frees made through FixedMalloc inside a deferred-free scope are queued per thread and
// released when the outermost scope ends; a queue grown too long is swept first, keeping
// the blocks that something on the thread's stack still points into.
#pragma once

#include "base/VMPlatform.h"

#include <atomic>
#include <cstdint>

namespace corvex {

class GC;
class GCHeap;
class Telemetry;

struct DeferredFreeEntry {
    void* address;
    uint64_t size;
    uintptr_t owner;  // the FixedMalloc it goes back to; bit 0 marks it during a sweep
};

struct DeferredFreeList {
    void* stackTop;
    int32_t nesting;
    uint32_t count;
    uint32_t totalBytes;
    uint32_t capacity;
    DeferredFreeEntry* entries;
};

class DeferredFreeScope {
public:
    static const uint32_t kInitialCapacity = 1024;
    static const uint32_t kSweepBytes = 100000;

    // stackTop: upper end of the stack range a sweep scans; null means the thread's stack base.
    explicit DeferredFreeScope(void* stackTop = nullptr) { enter(stackTop); }
    ~DeferredFreeScope() { leave(); }
    DeferredFreeScope(const DeferredFreeScope&) = delete;
    DeferredFreeScope& operator=(const DeferredFreeScope&) = delete;

    static void enter(void* stackTop);
    static void leave();
    // Releases every queued block and frees the entry array.
    static void flushAll(DeferredFreeList* list);
    // Work bracketed by these frees at once (the telemetry's own work).
    static DeferredFreeList* suspend();
    static void resume(DeferredFreeList* list);

    // The calling thread's list, or null outside every scope.
    static DeferredFreeList* currentList() { return tList; }

    // The telemetry recorder of a collector when the calling thread is that collector's
    // thread; installed by the collector's code. A sweep is recorded as a span then.
    typedef Telemetry* (*TelemetryOfCollector)(GC* gc);
    static inline std::atomic<TelemetryOfCollector> telemetryOfCollector{nullptr};

private:
    // Read on every free, so a plain thread-local slot rather than a keyed lookup.
    static inline thread_local DeferredFreeList* tList = nullptr;
};

}  // namespace corvex
