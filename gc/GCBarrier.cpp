/*
 * Changes pointer slots in collected objects without letting an incremental mark lose track of
 * them. The pointer stores report the slot's container before they write the slot, and the RC
 * variants also move a count from the old value to the new one. Shifts and reversals within one
 * object report only large objects that hold pointers, and touch no counts.
 */
#include <cstring>

#include "gc/GC.h"
#include "gc/RCObject.h"

namespace corvex {

// In a sweep the container just becomes marked. Otherwise one of the two stacks must take it; if
// both refuse, clearing the queued bit turns state 2 back into 0, so the object doesn't claim a
// stack entry it lacks, and overflow records the loss.
void GC::barrierHit(const void* container) {
    uint8_t& s = gcStateOf(container);
    if (sweeping) {
        s = uint8_t((s & ~kGCStateMask) | kGCStateMarked);
        return;
    }
    uintptr_t w = reinterpret_cast<uintptr_t>(container);
    if (barrierStack.push(w) || markStack.push(w)) return;
    s &= uint8_t(~kGCStateQueued);
    overflow = true;
}

// The object containing a slot, found through the page map; the slot must lie
// inside an object of this collector.
const void* GC::containerOf(const void* slot) {
    uintptr_t a = reinterpret_cast<uintptr_t>(slot);
    switch (pageMap.typeOf(a)) {
        case GCPageMap::kSmall:
        case GCPageMap::kLargeRest:
            return findBeginning(slot);
        default:
            return reinterpret_cast<char*>(a & ~uintptr_t(kGCPageSize - 1)) + kGCLargeHeaderSize;
    }
}

void privateWriteBarrierRC(GC* gc, const void* container, void* slot, const void* value) {
    if (gc->isMarking()) gc->barrierOnContainer(container);
    const void** s = static_cast<const void**>(slot);
    gcRelease(*s);
    *s = value;
    gcRetain(value);
}

void GC::writeBarrierRC(void* slot, const void* value) {
    // Drops the low three bits to reach the object, so values 0 to 7 count as null and skip the
    // barrier. The collector is read from the value's page, hence slot must lie in an object of
    // that same collector.
    uintptr_t v = reinterpret_cast<uintptr_t>(value) & ~uintptr_t(7);
    if (v) {
        GC* gc = gcOwnerOf(reinterpret_cast<void*>(v));
        if (gc->marking) gc->barrierOnContainer(gc->containerOf(slot));
    }
    const void** s = static_cast<const void**>(slot);
    gcRelease(*s);
    *s = value;
    gcRetain(value);
}

void GC::writeBarrierStatic(void* slot, const void* value) {
    uintptr_t v = reinterpret_cast<uintptr_t>(value) & ~uintptr_t(7);
    if (v) {
        GC* gc = gcOwnerOf(reinterpret_cast<void*>(v));
        if (gc->marking) gc->barrierOnContainer(gc->containerOf(slot));
    }
    *static_cast<const void**>(slot) = value;
}

void GC::clearRCField(void* slot) {
    const void** s = static_cast<const void**>(slot);
    gcRelease(*s);
    *s = nullptr;
}

void GC::barrierForAddress(GC* gc, const void* address) {
    if (!gc->isPointerToGCPage(address)) return;
    const void* container = gc->findBeginning(address);
    if (container) gc->barrierOnContainer(container);
}

void GC::moveSlots(GC* gc, void* object, size_t dst, size_t src, size_t count, bool zero) {
    if (count == 0 || dst == src) return;
    // Pieces of a large object can be pending on the mark stack, so a pointer might move from an
    // unscanned piece into a scanned one.
    if (gc->marking && gcIsLargeObject(object) && gcLargeBlockOf(object)->containsPointers &&
        gcSizeOf(object) > kGCMaxSmallSize)
        gc->barrierOnContainer(object);
    char* base = static_cast<char*>(object);
    memmove(base + dst, base + src, count * 8);
    if (zero) {
        // Clears as many bytes as the shift is long: with dst 0, src 16 and count 3, bytes 16-39
        // move to 0-23 and 24-39 are zeroed.
        if (dst < src) memset(base + dst + count * 8, 0, src - dst);
        else memset(base + src, 0, dst - src);
    }
}

void GC::reverseSlots(GC* gc, void* object, size_t offset, size_t count) {
    if (!object || count < 2) return;
    if (gc->marking && gcIsLargeObject(object) && gcLargeBlockOf(object)->containsPointers)
        gc->barrierOnContainer(object);
    uintptr_t* w = reinterpret_cast<uintptr_t*>(static_cast<char*>(object) + offset);
    for (size_t i = 0, j = count - 1; i < j; i++, j--) {
        uintptr_t t = w[i];
        w[i] = w[j];
        w[j] = t;
    }
}

}  // namespace corvex
