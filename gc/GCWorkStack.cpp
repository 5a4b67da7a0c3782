/*
 * Keeps a stack of words in a chain of heap-allocated segments, with first, top and limit always
 * describing the newest one. Growing parks the current top in the new segment, and shrinking
 * restores it from there.
 */
#include "gc/GCWorkStack.h"

#include "gc/GCHeap.h"

namespace corvex {

namespace {
constexpr uint32_t kFirstSegmentFlags = 1;        // may expand
constexpr uint32_t kGrowFlags = 1 | 8;            // may expand, may fail
}

void GCWorkStack::init(GCHeap* h, uintptr_t fillerWord) {
    heap = h;
    filler = fillerWord;
    current = nullptr;
    spare = nullptr;
    olderCount = olderSegmentCount = 0;
    void* p = heap->allocBlock(kPartition, 1, kFirstSegmentFlags, 1);
    current = static_cast<Segment*>(p);
    current->older = nullptr;
    current->savedTop = nullptr;
    first = top = current->entries;
    limit = first + kEntries;
}

bool GCWorkStack::grow() {
    // Counts the current segment too: with a limit of 4, three older segments refuse a fourth
    // growth. Both failure returns leave the stack unchanged.
    if (olderSegmentCount + 1 >= segmentLimit) return false;
    Segment* s = spare;
    if (s) {
        spare = nullptr;
    } else {
        s = static_cast<Segment*>(heap->allocBlock(kPartition, 1, kGrowFlags, 1));
        if (!s) return false;
    }
    s->older = current;
    s->savedTop = top;
    olderCount += size_t(top - first);
    olderSegmentCount++;
    current = s;
    first = top = s->entries;
    limit = first + kEntries;
    return true;
}

void GCWorkStack::shrink() {
    Segment* old = current->older;
    uintptr_t* savedTop = current->savedTop;
    if (spare) heap->freeBlock(kPartition, spare, false);
    // One emptied segment is kept, so crossing the same boundary back and forth doesn't allocate
    // each time. Needs an older segment to return to.
    spare = current;
    current = old;
    first = old->entries;
    limit = first + kEntries;
    top = savedTop;
    // Must follow the restored top and first, to subtract exactly what grow() added.
    olderCount -= size_t(top - first);
    olderSegmentCount--;
}

// Drops all entries but keeps the oldest segment and at most one spare.
void GCWorkStack::clear() {
    while (current && current->older) {
        Segment* old = current->older;
        if (spare) heap->freeBlock(kPartition, spare, false);
        spare = current;
        current = old;
    }
    if (current) {
        first = top = current->entries;
        limit = first + kEntries;
    }
    olderCount = olderSegmentCount = 0;
}

void GCWorkStack::destroy() {
    clear();
    if (spare) heap->freeBlock(kPartition, spare, false);
    if (current) heap->freeBlock(kPartition, current, false);
    spare = current = nullptr;
    first = top = limit = nullptr;
}

}  // namespace corvex
