#pragma once
#include <cstdint>

#include "gc/GC.h"

namespace corvex {

// A collected object with a deferred reference count: counts only references
// from collected objects; stack references are found by the reap's stack scan.
// Allocated from the reference-counted family (GCAllocFlags::RefCounted).
class RCObject : public GCFinalizedObject {
public:
    enum : uint32_t {
        kCountMask = 0xFF,
        kIndexMask = 0x0FFFFF00,
        kKeptBit = 1u << 28,
        kPinned = 1u << 29,
        kSticky = 1u << 30,
        kInZCT = 1u << 31,
    };

    RCObject();
    ~RCObject() override;

    void incrementRef() {
        uint32_t w = composite;
        if (w == 0 || (w & kSticky)) return;
        w++;
        if ((w & kCountMask) == 255) {
            w |= kSticky;
        } else if (w & kInZCT) {
            gcOwnerOf(this)->zct.remove((w & kIndexMask) >> 8);
            w &= kCountMask | kKeptBit | kPinned | kSticky;
        }
        composite = w;
    }
    void decrementRef() {
        uint32_t w = composite;
        if (w == 0 || (w & kCountMask) == 1 || (w & kSticky)) return;
        composite = w - 1;
        if ((w & kCountMask) == 2) gcOwnerOf(this)->zct.enter(this, w - 1);
    }
    uint32_t refCount() const { return (composite & kCountMask) - 1; }
    bool isSticky() const { return composite & kSticky; }
    bool inZCT() const { return composite & kInZCT; }
    bool isPinned() const { return composite & kPinned; }
    // Leaves counting to the tracing collector for good.
    void stick() { composite = 0; }
    // Keeps counting but never frees through it: the object leaves the zero-count
    // table first, so no reap can see it again.
    void makeSticky() {
        uint32_t w = composite;
        if (w == 0) return;
        if (w & kInZCT) {
            gcOwnerOf(this)->zct.remove((w & kIndexMask) >> 8);
            w &= kCountMask | kKeptBit | kPinned | kSticky;
        }
        composite = w | kSticky;
    }
    // Leaves the zero-count table with the count kept: the object is then reclaimed by
    // tracing until its count rises and falls again.
    void leaveZCT() {
        uint32_t w = composite;
        if (!(w & kInZCT)) return;
        gcOwnerOf(this)->zct.remove((w & kIndexMask) >> 8);
        composite = w & (kCountMask | kKeptBit | kPinned | kSticky);
    }
    uint32_t compositeWord() const { return composite; }

private:
    friend class ZeroCountTable;
    uint32_t composite;
};

// Retain and release of a value that may be null or carry tag bits.
inline void gcRetain(const void* value) {
    uintptr_t p = reinterpret_cast<uintptr_t>(value) & ~uintptr_t(7);
    if (p) reinterpret_cast<RCObject*>(p)->incrementRef();
}
inline void gcRelease(const void* value) {
    uintptr_t p = reinterpret_cast<uintptr_t>(value) & ~uintptr_t(7);
    if (p) reinterpret_cast<RCObject*>(p)->decrementRef();
}

inline void ZeroCountTable::enter(RCObject* object, uint32_t loweredWord) {
    if (top < limit) {
        uint32_t index = count++;
        *top++ = object;
        setEntered(object, loweredWord, index);
    } else {
        add(object, loweredWord);
    }
}

inline void ZeroCountTable::setEntered(RCObject* object, uint32_t w, uint32_t index) {
    uint32_t keep = RCObject::kCountMask | RCObject::kKeptBit | RCObject::kSticky | (reaping ? uint32_t(RCObject::kPinned) : 0u);
    object->composite = (w & keep) | (index << 8) | RCObject::kInZCT;
}

}  // namespace corvex
