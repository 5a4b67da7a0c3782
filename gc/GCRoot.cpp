/*
 * Registers what the collector must know from outside its heap: roots, memory roots, callbacks and
 * weak references. Roots, memory roots and callbacks sit in intrusive doubly linked lists headed
 * in the GC; constructors insert at the head and destructors unlink, with the root lists changed
 * under the root lock. Weak references are collector objects found through a table keyed by the
 * target's address, and a state bit on the target records that an entry exists.
 */
#include "gc/GCRoot.h"

#include "gc/FixedMalloc.h"
#include "gc/GC.h"

namespace corvex {

// ---- roots

void* GCRoot::operator new(size_t size) {
    FixedMalloc* fm = FixedMalloc::getFixedMalloc(FixedMalloc::kRoots);
    void* p = fm->alloc(size, FixedMalloc::kZero);
    fm->setLastAllocated(p, size);   // the constructor looks its own block up
    return p;
}

void GCRoot::operator delete(void* p) {
    if (!p) return;
    if (FixedMalloc* fm = FixedMalloc::getFixedMalloc(FixedMalloc::kRoots)) {
        // Dropped before the free, so the allocator's last-allocated record does not outlive the
        // block.
        fm->clearLastAllocated(p);
        fm->free(p);
    }
}

// Makes the root scan the whole allocation it lives in, including the fields of derived classes.
// If the object is not in a block of the roots allocator, start and size stay unchanged.
void GCRoot::coverOwnBlock() {
    void* blockStart = nullptr;
    size_t blockSize = 0;
    FixedMalloc* fm = FixedMalloc::getFixedMalloc(FixedMalloc::kRoots);
    if (fm && fm->findBeginning(this, blockStart, blockSize)) {
        start = blockStart;
        // The size shares its word with the flags, so the bits under kFlagMask are cut from the
        // size and the present flags are kept.
        sizeWord = (blockSize & ~kFlagMask) | (sizeWord & kFlagMask);
    }
}

GCRoot::GCRoot(GC* g) {
    coverOwnBlock();
    link(g);
}

GCRoot::GCRoot(GC* g, const void* s, size_t size) : start(s), sizeWord(size & ~kFlagMask) { link(g); }

// The block is recorded as for a scanned root object; the exact bit makes marking call
// gcTrace instead of scanning it.
GCRoot::GCRoot(GC* g, ExactTag) : sizeWord(kExact) {
    coverOwnBlock();
    link(g);
}

GCRoot::GCRoot(GC* g, const void* s, size_t size, bool exact, FinishOnlyTag)
    : start(s), sizeWord((size & ~kFlagMask) | (exact ? uintptr_t(kExact) : uintptr_t(0)) | kFinishOnly) {
    link(g);
}

GCRoot::~GCRoot() { destroy(); }

bool GCRoot::gcTrace(GC*, size_t) { return false; }

void GCRoot::link(GC* g) {
    gc = g;
    // Without a collector the root stays unlisted; setRange and destroy accept that state.
    if (!gc) return;
    gc->lockRoots();
    prev = nullptr;
    next = gc->roots;
    if (next) next->prev = this;
    gc->roots = this;
    gc->unlockRoots();
}

void GCRoot::setRange(const void* s, size_t size) {
    if (gc) {
        gc->lockRoots();
        // Cancelled under the lock before the range changes, so that no protector goes on working
        // with the old start and size.
        gc->cancelRootProtector(this);
        start = s;
        sizeWord = (size & ~kFlagMask) | (sizeWord & kFlagMask);
        gc->unlockRoots();
    } else {
        start = s;
        sizeWord = (size & ~kFlagMask) | (sizeWord & kFlagMask);
    }
}

// May be called before the destructor: gc is null afterwards, so the second call returns at once.
void GCRoot::destroy() {
    if (!gc) return;
    gc->lockRoots();
    gc->cancelRootProtector(this);
    start = nullptr;
    sizeWord &= kFlagMask;
    // No predecessor means this root is the list head.
    if (prev) prev->next = next; else gc->roots = next;
    if (next) next->prev = prev;
    next = prev = nullptr;
    gc->unlockRoots();
    gc = nullptr;
}

// Joins two lists: the base constructor links it among the roots, and the body adds it to
// memoryRoots under a second, separate locking.
GCMemoryRoot::GCMemoryRoot(GC* g, const void* s, size_t size)
    : GCRoot(g, s, size, false, FinishOnlyTag()), memStart(s), memSize(size) {
    if (!g) return;
    g->lockRoots();
    nextMem = g->memoryRoots;
    if (nextMem) nextMem->prevMem = this;
    g->memoryRoots = this;
    g->unlockRoots();
}

GCMemoryRoot::~GCMemoryRoot() {
    // Runs before the base destructor, which clears gc.
    GC* g = getGC();
    if (!g) return;
    g->lockRoots();
    if (prevMem) prevMem->nextMem = nextMem; else if (g->memoryRoots == this) g->memoryRoots = nextMem;
    if (nextMem) nextMem->prevMem = prevMem;
    prevMem = nextMem = nullptr;
    g->unlockRoots();
}

// ---- callbacks

GCCallback::GCCallback(GC* g) : gc(g) {
    if (!gc) return;
    next = gc->callbacks;
    if (next) next->prev = this;
    gc->callbacks = this;
}

GCCallback::~GCCallback() {
    if (!gc) return;
    if (prev) prev->next = next; else gc->callbacks = next;
    if (next) next->prev = prev;
}

// ---- weak references

GCWeakReference* GC::getWeakReference(const void* object) {
    uintptr_t key = reinterpret_cast<uintptr_t>(object);
    if (ScriptValueVisitedSet::Slot* slot = weakRefs.find(key)) return reinterpret_cast<GCWeakReference*>(slot->value);
    // During a sweep an unmarked object is about to be freed, so it gets the shared empty
    // reference instead of a new entry.
    if (sweeping && !isMarked(object)) return emptyWeakRefObject;
    takePendingSample();
    GCWeakReference* wr = static_cast<GCWeakReference*>(alloc(sizeof(GCWeakReference), 0, 0));
    wr->object = const_cast<void*>(object);
    if (!ScriptValueVisitedSet::Put(&weakRefs, key, reinterpret_cast<uintptr_t>(wr))) {
        free(wr);
        return emptyWeakRefObject;   // no table space: the caller sees an already-dead reference
    }
    // Set only once the table holds the entry, so the bit never announces a reference that failed
    // to be stored.
    gcStateOf(object) |= kGCWeakRefBit;
    if (!gcIsLargeObject(object)) gcBlockOf(object)->flags |= GCBlock::kHasWeakRefs;
    return wr;
}

void GC::clearWeakRef(const void* object, bool allowShrink) {
    ScriptValueVisitedSet::Slot* slot = weakRefs.find(reinterpret_cast<uintptr_t>(object));
    if (slot) {
        // The reference is emptied while the slot is still valid; it stays allocated, and its
        // holders read null from now on.
        reinterpret_cast<GCWeakReference*>(slot->value)->object = nullptr;
        weakRefs.remove(slot);
        if (allowShrink) weakRefs.shrinkIfSparse();
    }
    // Only the object's bit is cleared; the block's kHasWeakRefs flag stays, as other items there
    // may still have references.
    gcStateOf(object) &= uint8_t(~kGCWeakRefBit);
}

void* GCWeakReference::get() const {
    void* p = object;
    // Read while the before-sweep hooks run: the reader keeps the object alive
    // through this collection.
    if (p) {
        GC* gc = gcOwnerOf(p);
        if (gc->presweepRunning) gc->markItem(p);
    }
    return p;
}

}  // namespace corvex
