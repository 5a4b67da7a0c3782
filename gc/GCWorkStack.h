#pragma once
#include "base/DebugAssert.h"
#include <cstddef>
#include <cstdint>

namespace corvex {

class GCHeap;

// Mark stack or barrier stack: a chain of one-page segments, each holding a
// link to the older segment, the older segment's saved top, and 510 entries.
class GCWorkStack {
public:
    static constexpr int kPartition = 5;
    static constexpr size_t kEntries = 510;

    struct Segment {
        Segment* older;
        uintptr_t* savedTop;
        uintptr_t entries[kEntries];
    };
    static_assert(sizeof(Segment) == 4096, "one page per segment");

    void init(GCHeap* heap, uintptr_t filler);
    void destroy();

    bool push(uintptr_t word) {
        if (top == limit && !grow()) return false;
        *top++ = word;
        return true;
    }
    // Makes room for n contiguous words, so that an entry never straddles segments.
    bool reserve(size_t n) { return size_t(limit - top) >= n || grow(); }
    uintptr_t* pushEntry(const uintptr_t* words, size_t n) {
        if (!reserve(n)) return nullptr;
        uintptr_t* at = top;
        for (size_t i = 0; i < n; i++) top[i] = words[i];
        top += n;
        return at;
    }
    bool isEmpty() const { return top == first && olderCount == 0; }
    uintptr_t peek() {
        KESTREL_DEBUG_ASSERT(!isEmpty());
        if (top == first) shrink();
        return top[-1];
    }
    uintptr_t pop() {
        KESTREL_DEBUG_ASSERT(!isEmpty());
        if (top == first) shrink();
        return *--top;
    }
    // Pops the current top word (the caller looked at it through peek()).
    void drop(size_t n) { for (size_t i = 0; i < n; i++) pop(); }
    size_t count() const { return olderCount + size_t(top - first); }
    size_t olderSegments() const { return olderSegmentCount; }
    void clear();

    // Position of the word just pushed, valid until it is popped.
    uintptr_t* lastPushed() { return top - 1; }
    // Overwrites words of an entry with the filler word.
    void fill(uintptr_t* at, size_t words) {
        for (size_t i = 0; i < words; i++) at[i] = filler;
    }
    // Calls f(word*) for every word from 'from' (inclusive) to the top.
    template <class F> void forEachAbove(uintptr_t* from, F f);

    uintptr_t filler = 0;
    // Tests stand in for a heap that has no page to give: growth past this
    // many segments fails.
    size_t segmentLimit = ~size_t(0);

private:
    bool grow();
    void shrink();

    GCHeap* heap = nullptr;
    Segment* current = nullptr;
    uintptr_t* first = nullptr;
    uintptr_t* limit = nullptr;
    uintptr_t* top = nullptr;
    size_t olderCount = 0;
    size_t olderSegmentCount = 0;
    Segment* spare = nullptr;
};

template <class F> void GCWorkStack::forEachAbove(uintptr_t* from, F f) {
    // Segments link newest to oldest; a segment's saved top is kept in the
    // next newer one. Order of visiting does not matter to callers.
    uintptr_t* end = top;
    for (Segment* s = current; s; s = s->older) {
        bool holds = from >= s->entries && from < s->entries + kEntries;
        for (uintptr_t* w = holds ? from : s->entries; w < end; w++) f(w);
        if (holds) return;
        end = s->savedTop;
    }
}

}  // namespace corvex
