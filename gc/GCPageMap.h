#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

class GCHeap;

// Two bits per 4 KB page telling whether (and how) a page belongs to one
// collector. Sparse three-level table over 48-bit addresses; while all pages
// lie in one 128 MB chunk a single leaf serves without any table.
class GCPageMap {
public:
    enum PageType : uint8_t { kNone = 0, kSmall = 1, kLargeRest = 2, kLargeFirst = 3 };

    static constexpr uintptr_t kChunkMask = ~uintptr_t(0x7FFFFFF);
    static constexpr size_t kLeafPages = 2;    // 8192 bytes: 32768 pages x 2 bits
    static constexpr int kTablePartition = 6;

    void init();
    void destroy(GCHeap* heap);

    uint8_t* lookupChunk(uintptr_t address) const;
    void setPages(GCHeap* heap, uintptr_t start, size_t pages, PageType type);
    // At most the pages that setting [start, start + pages x 4 KB) would take for tables.
    size_t tablePagesToSet(uintptr_t start, size_t pages) const;
    void clearPages(uintptr_t start, size_t pages);

    // Page type of an address (0 outside the map). The cached chunk makes the
    // common case one compare and one load.
    inline PageType typeOf(uintptr_t address) {
        if (address < low || address >= high) return kNone;
        const uint8_t* leaf = (address & kChunkMask) == cachedChunk ? cachedLeaf : leafFor(address);
        if (!leaf) return kNone;
        return PageType((leaf[(address >> 14) & 0x1FFF] >> ((address >> 11) & 6)) & 3);
    }
    bool inRange(uintptr_t address) const { return address >= low && address < high; }
    // typeOf for an address already known to lie in [low, high).
    inline PageType typeInRange(uintptr_t address) {
        const uint8_t* leaf = (address & kChunkMask) == cachedChunk ? cachedLeaf : leafFor(address);
        if (!leaf) return kNone;
        return PageType((leaf[(address >> 14) & 0x1FFF] >> ((address >> 11) & 6)) & 3);
    }

    uintptr_t low;
    void** top[8];
    uintptr_t high;
    uintptr_t cachedChunk;
    uint8_t* cachedLeaf;
    bool singleLeafMode;
    size_t tablePages;   // pages taken from the heap for tables and leaves

private:
    uint8_t* leafFor(uintptr_t address);
    void* newTable(GCHeap* heap, size_t pages);
    void buildTree(GCHeap* heap, uintptr_t a, uintptr_t b, uintptr_t reuseChunk, uint8_t* reuseLeaf);
};

}  // namespace corvex
