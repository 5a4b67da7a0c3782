/*
 * Records a two-bit type for each page, in 8 KB leaves that cover 128 MB apiece. The map starts
 * with one leaf held only by the cache fields; the first range that does not fit that chunk makes
 * setPages hang the leaf in a three-level tree and leave single-leaf mode until destroy. From then
 * on leafFor walks the tree on a cache miss and remembers the leaf it finds. Tables come from the
 * collector's own heap and are kept when pages are cleared.
 */
#include "gc/GCPageMap.h"

#include "gc/GCHeap.h"

namespace corvex {

namespace {
constexpr uint32_t kTableFlags = 1 | 2 | 4 | 16;  // expand, zeroed, no status callbacks
constexpr uintptr_t kPage = 4096;
}

void GCPageMap::init() {
    // An empty range: low above every address and high at 0 make inRange fail, and the first
    // setPages replaces both.
    low = ~uintptr_t(0);
    for (auto& t : top) t = nullptr;
    high = 0;
    cachedChunk = ~uintptr_t(0);
    cachedLeaf = nullptr;
    singleLeafMode = true;
    tablePages = 0;
}

void* GCPageMap::newTable(GCHeap* heap, size_t pages) {
    void* p = heap->allocBlock(kTablePartition, pages, kTableFlags, 1);
    tablePages += pages;
    return p;
}

// Splits a 48-bit address into 3 + 9 + 9 index bits above the 27 bits inside a chunk. Null at any
// level means no page of that chunk was entered in the tree.
uint8_t* GCPageMap::lookupChunk(uintptr_t address) const {
    void** mid = top[(address >> 45) & 7];
    if (!mid) return nullptr;
    void** bottom = static_cast<void**>(mid[(address >> 36) & 0x1FF]);
    if (!bottom) return nullptr;
    return static_cast<uint8_t*>(bottom[(address >> 27) & 0x1FF]);
}

void GCPageMap::buildTree(GCHeap* heap, uintptr_t a, uintptr_t b, uintptr_t reuseChunk, uint8_t* reuseLeaf) {
    // Walk every chunk of [a, b); the table levels follow from the chunk index.
    for (uintptr_t chunk = a & kChunkMask; chunk < b; chunk += uintptr_t(1) << 27) {
        void**& mid = top[(chunk >> 45) & 7];
        if (!mid) mid = static_cast<void**>(newTable(heap, 1));
        void**& bottom = reinterpret_cast<void**&>(mid[(chunk >> 36) & 0x1FF]);
        if (!bottom) bottom = static_cast<void**>(newTable(heap, 1));
        void*& leaf = bottom[(chunk >> 27) & 0x1FF];
        // The leaf from single-leaf mode is linked in as it is, so the types already recorded in
        // it survive the switch.
        if (!leaf) leaf = chunk == reuseChunk ? reuseLeaf : newTable(heap, kLeafPages);
    }
}

size_t GCPageMap::tablePagesToSet(uintptr_t start, size_t pages) const {
    // Each chunk without a leaf may need a middle table, a bottom table and the leaf; leaving
    // the single leaf rebuilds that leaf's chunk in the tree too.
    constexpr size_t kPerChunk = 2 + kLeafPages;
    // Counts one page past the range, as setPages does.
    const uintptr_t end = start + (pages + 1) * kPage;
    size_t need = 0;
    bool leavesSingle = false;
    for (uintptr_t chunk = start & kChunkMask; chunk < end; chunk += uintptr_t(1) << 27) {
        const bool present = singleLeafMode ? (cachedLeaf && chunk == cachedChunk) : lookupChunk(chunk) != nullptr;
        if (present) continue;
        need += kPerChunk;
        if (singleLeafMode && cachedLeaf) leavesSingle = true;
    }
    return need + (leavesSingle ? kPerChunk : 0);
}

void GCPageMap::setPages(GCHeap* heap, uintptr_t start, size_t pages, PageType type) {
    uintptr_t end = start + (pages + 1) * kPage;
    // The old bounds are kept because the tree must first be built for the pages entered earlier,
    // before the new range is added.
    uintptr_t oldLow = low, oldHigh = high;
    if (start < low) low = start;
    if (end > high) high = end;
    bool done = false;
    if (singleLeafMode) {
        if ((start & kChunkMask) == (end & kChunkMask)) {
            if (!cachedLeaf) {
                cachedChunk = start & kChunkMask;
                cachedLeaf = static_cast<uint8_t*>(newTable(heap, kLeafPages));
                done = true;
            } else if ((start & kChunkMask) == cachedChunk) {
                done = true;
            }
        }
        if (!done) {
            if (oldHigh != 0) buildTree(heap, oldLow, oldHigh, cachedChunk, cachedLeaf);
            // The leaf now belongs to the tree; leafFor caches it again on the next lookup.
            cachedChunk = ~uintptr_t(0);
            cachedLeaf = nullptr;
            singleLeafMode = false;
        }
    }
    if (!done) buildTree(heap, start, end, ~uintptr_t(0), nullptr);
    for (size_t i = 0; i < pages; i++) {
        uintptr_t p = start + i * kPage;
        uint8_t* leaf = leafFor(p);
        // Four pages share a byte: address 0x5000 is page 5, so byte 1, shift 2. The type is ORed
        // in, so a page must be cleared before it gets a different type.
        leaf[(p >> 14) & 0x1FFF] |= uint8_t(type << ((p >> 11) & 6));
    }
}

uint8_t* GCPageMap::leafFor(uintptr_t p) {
    if ((p & kChunkMask) == cachedChunk) return cachedLeaf;
    // In single-leaf mode the tree is empty, so a miss in the cache is final.
    if (singleLeafMode) return nullptr;
    uint8_t* leaf = lookupChunk(p);
    if (leaf) {
        cachedChunk = p & kChunkMask;
        cachedLeaf = leaf;
    }
    return leaf;
}

void GCPageMap::clearPages(uintptr_t start, size_t pages) {
    for (size_t i = 0; i < pages; i++) {
        uintptr_t p = start + i * kPage;
        uint8_t* leaf = leafFor(p);
        // Clears only this page's two bits; low, high and the leaves stay as they are.
        if (leaf) leaf[(p >> 14) & 0x1FFF] &= uint8_t(~(3 << ((p >> 11) & 6)));
    }
}

void GCPageMap::destroy(GCHeap* heap) {
    if (singleLeafMode) {
        if (cachedLeaf) heap->freeBlock(kTablePartition, cachedLeaf, false);
    } else {
        for (auto& mid : top) {
            if (!mid) continue;
            for (int i = 0; i < 512; i++) {
                void** bottom = static_cast<void**>(mid[i]);
                if (!bottom) continue;
                // Leaves go before the table that points to them, and that table before its
                // parent.
                for (int j = 0; j < 512; j++)
                    if (bottom[j]) heap->freeBlock(kTablePartition, bottom[j], false);
                heap->freeBlock(kTablePartition, bottom, false);
            }
            heap->freeBlock(kTablePartition, mid, false);
            mid = nullptr;
        }
    }
    init();
}

}  // namespace corvex
