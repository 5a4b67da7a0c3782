#pragma once
// Fixed-length element arrays on the collected heap: one object holding a header and its
// elements, finalized, and exactly traced a chunk of elements per call so that a long table
// never keeps the marker in one step. The array knows nothing of its elements: each element
// kind brings its own tracing and release (see the requirements below), and an owner that
// must do more when the array goes sets a destroy hook.
// Knows nothing of the interpreters; lives in core so that every layer above can hold one.
#include <cstddef>
#include <cstdint>
#include <new>

#include "gc/GC.h"
#include "gc/GCHeap.h"

// An element kind E is default-constructible on zeroed memory and provides
//   void Trace(corvex::GC* gc) const;  marks what the element refers to
//   void Release();                    lets the element's references go; a second call and a
//                                      call on a released or never-set element do nothing
template <class E>
class GCElementArray : public corvex::GCFinalizedObject {
public:
    // Called by the destructor before the elements are released, to let them go the owner's
    // way (it may release them itself).
    using DestroyHook = void (*)(GCElementArray* array);
    // Elements traced per call of gcTrace.
    static constexpr uint32_t kTraceStep = 250;
    static constexpr uint32_t kFlags = corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                                       corvex::GCAllocFlags::Finalized | corvex::GCAllocFlags::ExactlyTraced;

    // `count` elements, default-constructed. A count whose object would not fit in 32 bits
    // ends in the too-large-object abort.
    static GCElementArray* Create(corvex::GC* gc, uint32_t count, DestroyHook hook = nullptr) {
        const uint64_t extra = count > 1 ? uint64_t(count - 1) * sizeof(E) : 0;
        if (sizeof(GCElementArray) + extra >= (uint64_t(1) << 32)) corvex::GCHeap::abortObjectTooLarge();
        void* memory = gc->allocExtra(sizeof(GCElementArray), size_t(extra), kFlags);
        return ::new (memory) GCElementArray(count, hook);
    }
    // The array whose elements start at `elements` (the address Elements gave).
    static GCElementArray* FromElements(E* elements) {
        return reinterpret_cast<GCElementArray*>(reinterpret_cast<char*>(elements) - ElementsOffset());
    }
    static const GCElementArray* FromElements(const E* elements) {
        return reinterpret_cast<const GCElementArray*>(reinterpret_cast<const char*>(elements) - ElementsOffset());
    }

    ~GCElementArray() override {
        if (destroyHook_) destroyHook_(this);
        // Every element, not the first alone: without a hook the rest would keep what they
        // refer to.
        for (uint32_t i = 0; i < count_; ++i) elements_[i].Release();
    }

    // Elements cursor * kTraceStep onwards, at most kTraceStep of them; true while more
    // remain after this chunk.
    bool gcTrace(corvex::GC* gc, size_t cursor) override {
        const uint64_t first = uint64_t(cursor) * kTraceStep;
        if (first >= count_) return false;
        const uint64_t end = first + kTraceStep < count_ ? first + kTraceStep : count_;
        for (uint64_t i = first; i < end; ++i) elements_[i].Trace(gc);
        return end < count_;
    }

    uint32_t Count() const { return count_; }
    E* Elements() { return elements_; }
    const E* Elements() const { return elements_; }
    E& operator[](uint32_t i) { return elements_[i]; }
    const E& operator[](uint32_t i) const { return elements_[i]; }
    DestroyHook Hook() const { return destroyHook_; }

private:
    GCElementArray(uint32_t count, DestroyHook hook) : count_(count), destroyHook_(hook) {
        for (uint32_t i = 0; i < count; ++i) ::new (&elements_[i]) E;
    }
    // The elements lie at a fixed place after the header (the vtable makes the class one the
    // language does not promise offsetof for; both compilers give it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static constexpr size_t ElementsOffset() { return offsetof(GCElementArray, elements_); }
#pragma GCC diagnostic pop

    uint32_t count_;
    DestroyHook destroyHook_;
    E elements_[1];
};

// The hash slot of the ActionScript 1 and 2 object model's tables: the key word is a collected
// object (0 and kEmptyKey mark free slots) and is marked exactly; the value word may or may
// not be a pointer and is scanned conservatively.
struct GCHashSlot {
    static constexpr uintptr_t kEmptyKey = 1;
    uintptr_t key = 0;
    uintptr_t value = 0;

    void Trace(corvex::GC* gc) const {
        if (key != kEmptyKey) gc->markItem(reinterpret_cast<const void*>(key));
        gc->markConservatively(value);
    }
    void Release() { key = 0; }
};
