#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

class GC;

// Memory outside the collected heap that marking treats as live. A range root
// is scanned conservatively; an exact root has its gcTrace called instead.
class GCRoot {
public:
    enum : uintptr_t { kFinishOnly = 1, kExact = 2, kFlagMask = 3 };
    struct ExactTag {};
    struct FinishOnlyTag {};

    // Root objects live in the non-collected allocator's root partition.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // The whole object (its allocator block in the root partition) scanned
    // conservatively; a root outside that partition covers nothing.
    explicit GCRoot(GC* gc);
    // A range scanned conservatively at the start and the finish of marking.
    GCRoot(GC* gc, const void* start, size_t size);
    // A root traced by the derived class's gcTrace.
    GCRoot(GC* gc, ExactTag);
    // A root scanned only in the final step of marking (memory that changes
    // without barriers), exactly when 'exact' is true.
    GCRoot(GC* gc, const void* start, size_t size, bool exact, FinishOnlyTag);

    virtual bool gcTrace(GC* gc, size_t cursor);
    virtual ~GCRoot();
    // Size of the range of a finish-only root.
    virtual size_t size() const { return sizeWord & ~kFlagMask; }

    void setRange(const void* start, size_t size);
    GC* getGC() const { return gc; }
    const void* getStart() const { return start; }

private:
    friend class GC;
    void link(GC* gc);
    void destroy();
    // Start and size of the root-partition block holding this object, when it is in one.
    void coverOwnBlock();

    GC* gc = nullptr;
    GCRoot* next = nullptr;
    GCRoot* prev = nullptr;
    const void* start = nullptr;
    uintptr_t sizeWord = 0;
    uintptr_t* protector = nullptr;
};

// A finish-only root over memory the collector hands out itself (side-stack
// segments, stacks of threads blocked outside the collector). Kept in a second
// list so that reference-count reaping pins through it.
class GCMemoryRoot : public GCRoot {
public:
    GCMemoryRoot(GC* gc, const void* start, size_t size);
    ~GCMemoryRoot() override;
    size_t size() const override { return memSize; }

private:
    friend class GC;
    friend class ZeroCountTable;
    const void* memStart;
    size_t memSize;
    GCMemoryRoot* prevMem = nullptr;
    GCMemoryRoot* nextMem = nullptr;
};

// Told before and after every sweep and reap, and before each object a reap
// deletes.
class GCCallback {
public:
    explicit GCCallback(GC* gc);
    virtual ~GCCallback();
    virtual void presweep() {}
    virtual void postsweep() {}
    virtual void prereap() {}
    virtual void postreap() {}
    virtual void prereap(void* object) { (void)object; }

    GC* getGC() const { return gc; }

private:
    friend class GC;
    GC* gc;
    GCCallback* next = nullptr;
    GCCallback* prev = nullptr;
};

// Refers to an object without keeping it alive; the collector keeps at most
// one per object and clears it when the object dies.
class GCWeakReference {
public:
    void* get() const;
    void* peek() const { return object; }

private:
    friend class GC;
    void* object;
};

}  // namespace corvex
