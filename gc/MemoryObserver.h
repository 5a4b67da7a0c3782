// The one observer a collector reports allocations, releases and new objects to (the
// profiler's sampler or the telemetry sampler).
#pragma once

#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvex {

class AtomHashtable;

class MemoryObserver {
public:
    // Which observer this is: the profiler's sampler or the memory telemetry's.
    enum : int { kSamplerKind = 1, kTelemetryKind = 2 };
    virtual int kind() = 0;
    virtual void onAllocation(const void* item, size_t size) = 0;
    virtual void onDeallocation(const void* item, size_t size) = 0;
    virtual void onNewObject(const void* object, uintptr_t typeWord) = 0;
    // A table was rehashed, or a byte array's storage was reallocated or released: the
    // subject's size changed (an observer that wants the size asks the subject).
    virtual void onTableResized(const void* subject) = 0;
    virtual void onTableAttached(const void* owner, const void* block) = 0;
    virtual void onCategorizedAllocation(const void* object, const char* category, size_t size) = 0;
    virtual ~MemoryObserver() {}

    // How the observer of a collector is found; installed by the collector's code. Until
    // then nothing is reported.
    typedef MemoryObserver* (*ObserverOfCollector)(GC* gc);
    static inline std::atomic<ObserverOfCollector> observerOfCollector{nullptr};

    // Collectors that have an observer attached, in the whole process. While there are
    // none, the entry points return at once instead of looking up the calling thread's
    // collector on every allocation and release.
    static inline std::atomic<int> attachedCount{0};
    static bool anyAttached() { return attachedCount.load(std::memory_order_relaxed) != 0; }

    static MemoryObserver* currentObserver() {
        if (!anyAttached()) return nullptr;
        ObserverOfCollector lookup = observerOfCollector.load(std::memory_order_acquire);
        if (!lookup) return nullptr;
        EnterFrame* frame = EnterFrame::current();
        if (!frame || !frame->gc) return nullptr;
        return lookup(frame->gc);
    }
    // The observer of the calling thread's current collector, or null.
    static MemoryObserver* current() { return currentObserver(); }
    // Installs observer in the calling thread's current collector when its slot is
    // empty; null empties the slot. Without a current collector nothing happens.
    static void attach(MemoryObserver* observer);

    // Tells the observer of the object's collector, if any, of a new counted object:
    // the type word is its VTable for script objects, 1 for strings, 2 for namespaces.
    template <class Collector> static void reportNewObject(Collector* gc, const void* object, uintptr_t typeWord) {
        if (MemoryObserver* o = gc->getMemoryObserver()) o->onNewObject(object, typeWord);
    }
    static void recordAllocation(const void* item, size_t size) {
        if (MemoryObserver* o = currentObserver()) o->onAllocation(item, size);
    }
    static void recordDeallocation(const void* item, size_t size) {
        if (MemoryObserver* o = currentObserver()) o->onDeallocation(item, size);
    }
};

}  // namespace corvex
