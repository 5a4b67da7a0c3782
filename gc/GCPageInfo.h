#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

class GCHeap;

// What conservative marking needs to know about one page, in one 16-byte
// entry: the page map's type and, for a small-object block, its geometry and
// bits array. Entries of a chunk are dense (one per page), so the entries of a
// heap of a few thousand blocks stay in cache while candidates are looked up,
// where block headers (one per page, each on its own page) would not.
struct GCPageInfo {
    uint8_t* bits;        // a small-object block's bits array; null on other pages
    uint16_t firstItem;   // offset of the first item in the page
    uint16_t itemSize;
    uint16_t multiplier;  // item index = (offset from the first item x multiplier) >> divShift
    uint8_t divShift;
    uint8_t flags;        // bits 0-1 the page type, kPointers, the bits shift in bits 4-7

    enum : uint8_t { kTypeMask = 3, kPointers = 0x04 };
    unsigned type() const { return flags & kTypeMask; }
    unsigned bitsShift() const { return flags >> 4; }
};
static_assert(sizeof(GCPageInfo) == 16, "one entry is 16 bytes");

// Page entries of one collector, a table per 128 MB chunk that holds any of
// its pages, found through a sorted directory of chunks with the last one
// cached. Kept in step with the page map: the collector enters a page's type
// when it enters the page in the map, the small allocator the rest when it
// builds the block, and both are cleared when the block is released.
class GCPageInfoTable {
public:
    static constexpr uintptr_t kChunkMask = ~uintptr_t(0x7FFFFFF);
    static constexpr size_t kChunkPages = 32768;
    static constexpr int kPartition = 6;   // the page map's tables come from there too

    void init();
    void destroy(GCHeap* heap);

    // Entry of the page of an address, null when no page of its chunk was
    // ever entered.
    GCPageInfo* find(uintptr_t address) {
        uintptr_t chunk = address & kChunkMask;
        GCPageInfo* t = chunk == cachedChunk ? cachedTable : findChunk(chunk);
        return t ? t + ((address >> 12) & (kChunkPages - 1)) : nullptr;
    }
    // Entry of a page, creating its chunk's table when missing.
    GCPageInfo& enter(GCHeap* heap, uintptr_t page);
    // Pages that entering the pages of [start, start + pages x 4 KB) would take for tables.
    size_t tablePagesToEnter(uintptr_t start, size_t pages);
    void clear(uintptr_t start, size_t pages);


private:
    struct Chunk {
        uintptr_t base;
        GCPageInfo* table;
    };
    GCPageInfo* findChunk(uintptr_t chunk);

    uintptr_t cachedChunk;
    GCPageInfo* cachedTable;
    Chunk* chunks;
    size_t chunkCount;
    size_t directoryPages;
};

}  // namespace corvex
