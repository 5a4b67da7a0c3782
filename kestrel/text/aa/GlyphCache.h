#pragma once
// The rasterizer's reference-counted coverage bitmaps and the least-recently-used caches the
// text renderer keeps in front of it: a chained hash table over fixed-length keys of 32-bit
// words with a recency list, a byte budget and an entry budget. One cache kind holds
// normalized glyphs, the other finished bitmaps.
#include <cstdint>

#include "kestrel/text/aa/NormalizedGlyph.h"

namespace aa {

struct AaGlyphBitmap {
    uint16_t isColor = 0; // 0: a coverage byte a pixel; else 32-bit words
    uint16_t width = 0, height = 0;
    uint16_t extraWords = 0;
    uint32_t* extra = nullptr;
    uint8_t* pixels = nullptr; // rows of `width` pixels, row 0 first, unpadded
    int32_t refCount = 0;
};

// Pixels are not cleared; null when memory runs out.
AaGlyphBitmap* CreateGlyphBitmap(RasterizerHandle* handle, bool isColor, uint16_t width, uint16_t height,
                                 uint16_t extraWords);
void FreeGlyphBitmap(RasterizerHandle* handle, AaGlyphBitmap* bitmap);
// The bytes a bitmap counts against a cache's budget.
uint32_t GlyphBitmapSize(const AaGlyphBitmap& bitmap);

struct GlyphCacheParams {
    enum : uint32_t { kNormalizedGlyphs = 0, kBitmaps = 1 };
    uint32_t maxBytes = 0;
    uint32_t maxEntries = 0;
    uint32_t kind = kNormalizedGlyphs;
    uint32_t hashBits = 13;
    uint32_t keyWords = 0;
};

struct GlyphCacheEntry {
    GlyphCacheEntry* next;
    GlyphCacheEntry** link; // the bucket head or the previous entry's `next`
    GlyphCacheEntry* older;
    GlyphCacheEntry* newer;
    void* value;
    uint32_t stamp;
    uint32_t key[1]; // keyWords of them
};

struct GlyphCache {
    uint32_t maxBytes, usedBytes, maxEntries, entryCount, hits, misses;
    uint32_t kind, hashBits, keyWords, bucketCount, bucketMask, entryOverhead;
    GlyphCacheEntry** buckets;
    GlyphCacheEntry* mostRecent;
    GlyphCacheEntry* leastRecent;
};

// Where a missed key would go: the bucket head, or the last entry of its chain.
struct GlyphCacheSlot {
    GlyphCacheEntry** link = nullptr;
};

GlyphCache* CreateGlyphCache(RasterizerHandle* handle, const GlyphCacheParams& params);
void DestroyGlyphCache(RasterizerHandle* handle, GlyphCache* cache);
void* GlyphCacheLookup(RasterizerHandle* handle, GlyphCache* cache, const uint32_t* key, bool touch, int32_t* hit,
                       uint32_t stamp, GlyphCacheSlot* slot);
// 0 when inserted; 1 when not (no cache, a null bitmap, a value over the budget, no memory).
int32_t GlyphCacheInsert(RasterizerHandle* handle, GlyphCache* cache, const GlyphCacheSlot& slot, const uint32_t* key,
                         void* value, uint32_t stamp);
bool GlyphCacheEvict(RasterizerHandle* handle, GlyphCache* cache, GlyphCacheEntry* entry);
void GlyphCachePurgeOlderThan(RasterizerHandle* handle, GlyphCache* cache, uint32_t stamp);

} // namespace aa
