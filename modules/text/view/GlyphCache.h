#pragma once
// The caption views' cache of rendered glyphs: reference-counted 8-bit coverage bitmaps kept
// in a chained hash table over fixed-length keys, with a recency list, a byte budget and an
// entry budget. The cache takes no lock: a view and its support object are used by one
// thread at a time.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {
struct GlyphBitmap;
}

namespace textview {

using fontengine::FontEngineAllocator;

// One block: this header, the extra bytes, then height rows of width coverage bytes.
struct GlyphBitmap {
    uint8_t* extra;   // null when extraSize is 0
    uint8_t* pixels;  // row 0 first, rows unpadded
    uint16_t width;
    uint16_t height;
    uint32_t extraSize;
    // The cache counts as one owner once it holds the bitmap; more than one owner is "in use".
    uint32_t refCount;

    // Pixels and extra bytes are not cleared; null when memory runs out.
    static GlyphBitmap* Create(FontEngineAllocator* allocator, uint16_t width, uint16_t height, uint32_t extra);
    static void Free(FontEngineAllocator* allocator, GlyphBitmap* bitmap);
    // The bytes a bitmap counts against a cache's budget.
    static uint32_t Size(const GlyphBitmap& bitmap);
};
static_assert(sizeof(GlyphBitmap) == 32, "the budget counts a 32-byte header");

constexpr uint32_t kGlyphKeyWords = 8;

// The font's 24-bit hash, the six values of the glyph's rendering matrix and sub-pixel
// position, the glyph id.
struct GlyphKey {
    uint32_t words[kGlyphKeyWords];
};

// Thomas Wang's 64-bit integer mix, low 24 bits.
uint32_t FontHash(uint64_t value);
void MakeGlyphKey(GlyphKey* key, uint32_t fontHash, const int32_t values[6], uint32_t glyph);
// Copies the rows of a rasterised glyph, one after another without padding, into destination
// (bitmap.width x bitmap.rows bytes).
void CopyBitmapRows(const fontengine::GlyphBitmap& bitmap, uint8_t* destination);

struct GlyphCacheEntry {
    GlyphCacheEntry* next;    // in the bucket chain
    GlyphCacheEntry** link;   // the bucket head or the previous entry's next
    GlyphCacheEntry* older;   // towards the least recently used end
    GlyphCacheEntry* newer;   // towards the most recently used end
    GlyphBitmap* bitmap;
    uint32_t stamp;
    uint32_t key[1];  // keyWords of them
};

struct GlyphCacheBucket {
    GlyphCacheEntry* head;
    void* spare;  // always null
};

struct GlyphCacheParameters {
    uint32_t maxBytes;
    uint32_t maxEntries;
    uint32_t hashBits;
    uint32_t keyWords;
};

// The support object's cache.
constexpr GlyphCacheParameters kSupportGlyphCache{10480000, 16777216, 16, kGlyphKeyWords};

struct GlyphCache {
    uint32_t maxBytes, usedBytes, maxEntries, entryCount, hits, misses;
    uint32_t hashBits, keyWords, bucketCount, bucketMask, entrySize;
    GlyphCacheBucket* buckets;
    GlyphCacheEntry* mostRecent;
    GlyphCacheEntry* leastRecent;
    FontEngineAllocator* allocator;

    // Null when a budget or the key length is 0, or when memory runs out.
    static GlyphCache* Create(FontEngineAllocator* allocator, const GlyphCacheParameters& parameters);
    static void Destroy(GlyphCache* cache);
    // The cached bitmap (found 1), or null with *link set to where a new entry of the key
    // belongs (found 0). touch moves a hit to the most recently used end and stamps it.
    static GlyphBitmap* Lookup(GlyphCache* cache, const uint32_t* key, bool touch, int32_t* found, uint32_t stamp,
                               GlyphCacheEntry*** link);
    // 0 when cached (the cache then owns one reference); 1 when refused (no cache or bitmap,
    // a bitmap over the byte budget, no memory), and the caller keeps its bitmap.
    static int32_t Insert(GlyphCache* cache, GlyphCacheEntry** link, const uint32_t* key, GlyphBitmap* bitmap,
                          uint32_t stamp);
    // False when the entry's bitmap is in use.
    static bool Evict(GlyphCache* cache, GlyphCacheEntry* entry);
};

}  // namespace textview
