/*
 * Keeps the 16-byte page entries in one table per 128 MB chunk, behind a directory sorted by chunk
 * base. A lookup tries the cached chunk, then findChunk's binary search, which refills the cache;
 * enter creates what is missing, while clear resets entries but keeps their tables. Tables and
 * directory are heap blocks themselves, so tablePagesToEnter works out their cost beforehand. init
 * has to run first, since the cache and counts are read unconditionally.
 */
#include "gc/GCPageInfo.h"

#include <cstring>

#include "gc/GCHeap.h"

namespace corvex {

namespace {
constexpr int kTableFlags = GCHeap::kExpand | GCHeap::kZero | GCHeap::kNoOOMCallbacks;
constexpr size_t kPage = 4096;
// 32768 entries x 16 bytes / 4096 = 128 pages per table.
constexpr size_t kTablePagesPerChunk = GCPageInfoTable::kChunkPages * sizeof(GCPageInfo) / kPage;
}

void GCPageInfoTable::init() {
    // Chunk bases have their low 27 bits clear, so all ones never matches one.
    cachedChunk = ~uintptr_t(0);
    cachedTable = nullptr;
    chunks = nullptr;
    chunkCount = 0;
    directoryPages = 0;
}

void GCPageInfoTable::destroy(GCHeap* heap) {
    for (size_t i = 0; i < chunkCount; i++) heap->freeBlock(kPartition, chunks[i].table, false);
    if (chunks) heap->freeBlock(kPartition, chunks, false);
    init();
}

GCPageInfo* GCPageInfoTable::findChunk(uintptr_t chunk) {
    size_t lo = 0, hi = chunkCount;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (chunks[mid].base < chunk) lo = mid + 1;
        else hi = mid;
    }
    if (lo == chunkCount || chunks[lo].base != chunk) return nullptr;
    cachedChunk = chunk;
    cachedTable = chunks[lo].table;
    return cachedTable;
}

GCPageInfo& GCPageInfoTable::enter(GCHeap* heap, uintptr_t page) {
    uintptr_t chunk = page & kChunkMask;
    GCPageInfo* t = chunk == cachedChunk ? cachedTable : findChunk(chunk);
    if (!t) {
        // Makes room for one more entry first, so the memmove below stays inside the directory.
        if ((chunkCount + 1) * sizeof(Chunk) > directoryPages * kPage) {
            size_t pages = directoryPages ? directoryPages * 2 : 1;
            auto* grown = static_cast<Chunk*>(heap->allocBlock(kPartition, pages, kTableFlags, 1));
            if (chunks) {
                memcpy(grown, chunks, chunkCount * sizeof(Chunk));
                heap->freeBlock(kPartition, chunks, false);
            }
            chunks = grown;
            directoryPages = pages;
        }
        t = static_cast<GCPageInfo*>(heap->allocBlock(kPartition, kTablePagesPerChunk, kTableFlags, 1));
        size_t at = 0;
        while (at < chunkCount && chunks[at].base < chunk) at++;
        memmove(chunks + at + 1, chunks + at, (chunkCount - at) * sizeof(Chunk));
        chunks[at] = {chunk, t};
        chunkCount++;
        cachedChunk = chunk;
        cachedTable = t;
    }
    return t[(page >> 12) & (kChunkPages - 1)];
}

size_t GCPageInfoTable::tablePagesToEnter(uintptr_t start, size_t pages) {
    const uintptr_t step = ~kChunkMask + 1;
    const uintptr_t last = (start + (pages ? pages - 1 : 0) * kPage) & kChunkMask;
    size_t missing = 0;
    for (uintptr_t chunk = start & kChunkMask;; chunk += step) {
        if (!find(chunk)) missing++;
        if (chunk == last) break;
    }
    if (!missing) return 0;
    size_t directory = 0;
    // Repeats enter's doubling and counts each new directory block in full: with 16-byte entries,
    // 256 chunks in one page and one missing, have becomes 2 and the result is 128 + 2 = 130.
    for (size_t have = directoryPages; (chunkCount + missing) * sizeof(Chunk) > have * kPage;) {
        have = have ? have * 2 : 1;
        directory += have;
    }
    return missing * kTablePagesPerChunk + directory;
}

void GCPageInfoTable::clear(uintptr_t start, size_t pages) {
    for (size_t i = 0; i < pages; i++)
        if (GCPageInfo* e = find(start + i * kPage)) *e = GCPageInfo{};
}

}  // namespace corvex
