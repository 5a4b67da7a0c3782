/*
 * Keeps glyph bitmaps for reuse under two budgets, dropping the least recently used first. A
 * caller builds a key, asks Lookup, and on a miss makes a bitmap and hands it to Insert with the
 * link Lookup returned, so the key is hashed once. That link points into a bucket chain, so no
 * entry may be evicted between the two calls. A bitmap starts with no references; Insert adds the
 * cache's, and Evict and Destroy drop it again.
 */
#include "modules/text/view/GlyphCache.h"

#include <cstddef>
#include <cstring>

#include "modules/text/cff/ScanConverter.h"
#include "modules/text/engine/KeyHash.h"
#include "modules/text/engine/RecencyList.h"

namespace textview {

namespace {

constexpr uint32_t kKeyHashSeed = 0x12311998;
// Charged per entry on top of 4 bytes for each key word: an 8-word key makes entrySize 8 * 4 + 48
// = 80.
constexpr uint32_t kEntryHeaderBytes = 48;

// Drops the cache's reference.
void ReleaseBitmap(FontEngineAllocator* allocator, GlyphBitmap* bitmap) {
    if (bitmap == nullptr) return;
    // A count of 0 or 1 frees the bitmap; a count of 2 drops to 1 and leaves it to its other
    // holder.
    const uint32_t was = bitmap->refCount;
    if (was > 0) bitmap->refCount = was - 1;
    if (was <= 1) GlyphBitmap::Free(allocator, bitmap);
}

}  // namespace

GlyphBitmap* GlyphBitmap::Create(FontEngineAllocator* allocator, uint16_t width, uint16_t height, uint32_t extra) {
    // Summed in size_t so that the limit below sees the full total: extra 8, width 10 and height 4
    // make 32 + 8 + 40 = 80 bytes, with pixels at byte 40.
    const size_t bytes = sizeof(GlyphBitmap) + size_t(extra) + size_t(width) * height;
    if (bytes > UINT32_MAX) return nullptr;
    void* block = fontengine::EngineAllocate(allocator, bytes);
    if (block == nullptr) return nullptr;
    auto* b = static_cast<GlyphBitmap*>(block);
    uint8_t* after = static_cast<uint8_t*>(block) + sizeof(GlyphBitmap);
    b->extra = extra != 0 ? after : nullptr;
    b->pixels = after + extra;
    b->width = width;
    b->height = height;
    b->extraSize = extra;
    b->refCount = 0;
    return b;
}

void GlyphBitmap::Free(FontEngineAllocator* allocator, GlyphBitmap* bitmap) { fontengine::EngineFree(allocator, bitmap); }

// The same sum as in Create, whose UINT32_MAX limit keeps these 32-bit additions from wrapping.
uint32_t GlyphBitmap::Size(const GlyphBitmap& b) {
    return uint32_t(sizeof(GlyphBitmap)) + b.extraSize + uint32_t(b.width) * b.height;
}

uint32_t FontHash(uint64_t v) {
    v = v * 262143u - 1;  // (~v) + (v << 18)
    v ^= v >> 31;
    v *= 21;
    v ^= v >> 11;
    v *= 65;
    v ^= v >> 22;
    return uint32_t(v) & 0xFFFFFF;
}

void MakeGlyphKey(GlyphKey* key, uint32_t fontHash, const int32_t values[6], uint32_t glyph) {
    key->words[0] = fontHash;
    for (int i = 0; i < 6; ++i) key->words[1 + i] = uint32_t(values[i]);
    key->words[7] = glyph;
}

void CopyBitmapRows(const fontengine::GlyphBitmap& bitmap, uint8_t* destination) {
    if (bitmap.width <= 0 || bitmap.rows <= 0 || bitmap.data == nullptr) return;
    for (int32_t row = 0; row < bitmap.rows; ++row) {
        // Source rows lie rowBytes apart, destination rows width apart, which drops the padding:
        // with width 5 and rowBytes 8, row 2 goes from byte 16 to byte 10.
        std::memcpy(destination + size_t(row) * size_t(bitmap.width),
                    bitmap.data + std::ptrdiff_t(row) * std::ptrdiff_t(bitmap.rowBytes), size_t(bitmap.width));
    }
}

GlyphCache* GlyphCache::Create(FontEngineAllocator* allocator, const GlyphCacheParameters& p) {
    if (p.maxBytes == 0 || p.maxEntries == 0 || p.keyWords == 0 || p.hashBits > 24) return nullptr;
    // A power of two, so that a mask can pick the bucket: 16 bits give 65536 buckets and mask
    // 65535.
    const uint32_t buckets = 1u << p.hashBits;
    void* block = fontengine::EngineAllocate(allocator, sizeof(GlyphCache) + sizeof(GlyphCacheBucket) * size_t(buckets));
    if (block == nullptr) return nullptr;
    auto* c = static_cast<GlyphCache*>(block);
    *c = GlyphCache{.maxBytes = p.maxBytes,
                    .usedBytes = 0,
                    .maxEntries = p.maxEntries,
                    .entryCount = 0,
                    .hits = 0,
                    .misses = 0,
                    .hashBits = p.hashBits,
                    .keyWords = p.keyWords,
                    .bucketCount = buckets,
                    .bucketMask = buckets - 1,
                    .entrySize = p.keyWords * 4 + kEntryHeaderBytes,
                    .buckets = nullptr,
                    .mostRecent = nullptr,
                    .leastRecent = nullptr,
                    .allocator = allocator};
    // The buckets share the cache's block, so one free releases both.
    c->buckets = reinterpret_cast<GlyphCacheBucket*>(static_cast<uint8_t*>(block) + sizeof(GlyphCache));
    for (uint32_t i = 0; i < buckets; ++i) c->buckets[i] = GlyphCacheBucket{nullptr, nullptr};
    return c;
}

void GlyphCache::Destroy(GlyphCache* cache) {
    if (cache == nullptr) return;
    for (uint32_t i = 0; i < cache->bucketCount; ++i) {
        for (GlyphCacheEntry* e = cache->buckets[i].head; e != nullptr;) {
            GlyphCacheEntry* next = e->next;
            ReleaseBitmap(cache->allocator, e->bitmap);
            fontengine::EngineFree(cache->allocator, e);
            e = next;
        }
    }
    fontengine::EngineFree(cache->allocator, cache);
}

GlyphBitmap* GlyphCache::Lookup(GlyphCache* cache, const uint32_t* key, bool touch, int32_t* found, uint32_t stamp,
                                GlyphCacheEntry*** link) {
    *found = 0;
    if (link != nullptr) *link = nullptr;
    if (cache == nullptr) return nullptr;
    const uint32_t bucket = fontengine::HashKeyWords(key, cache->keyWords, kKeyHashSeed) & cache->bucketMask;
    // The address of the pointer that led to e: the bucket head at first, then each next field. On
    // a miss it is left at the chain's final null pointer, where Insert hangs the new entry.
    GlyphCacheEntry** end = &cache->buckets[bucket].head;
    for (GlyphCacheEntry* e = *end; e != nullptr; e = e->next) {
        // Different keys can share a bucket, so the whole key decides, not the hash.
        if (std::memcmp(e->key, key, 4 * size_t(cache->keyWords)) == 0) {
            ++cache->hits;
            if (touch) {
                fontengine::UnlinkRecent(cache, e);
                fontengine::LinkMostRecent(cache, e);
                e->stamp = stamp;
            }
            *found = 1;
            return e->bitmap;
        }
        end = &e->next;
    }
    ++cache->misses;
    if (link != nullptr) *link = end;
    return nullptr;
}

int32_t GlyphCache::Insert(GlyphCache* cache, GlyphCacheEntry** link, const uint32_t* key, GlyphBitmap* bitmap,
                           uint32_t stamp) {
    if (cache == nullptr || bitmap == nullptr || link == nullptr) return 1;
    const uint32_t size = GlyphBitmap::Size(*bitmap);
    if (size > cache->maxBytes) return 1;
    void* block = fontengine::EngineAllocate(cache->allocator, offsetof(GlyphCacheEntry, key) + 4 * size_t(cache->keyWords));
    if (block == nullptr) return 1;
    const uint32_t countBefore = cache->entryCount;
    const bool overBudget = uint64_t(cache->usedBytes) + size > cache->maxBytes;
    auto* e = static_cast<GlyphCacheEntry*>(block);
    e->next = *link;
    // Each entry knows the pointer that points to it, so Evict can unhook it without searching the
    // chain.
    e->link = link;
    if (e->next != nullptr) e->next->link = &e->next;
    *link = e;
    std::memcpy(e->key, key, 4 * size_t(cache->keyWords));
    e->bitmap = bitmap;
    e->stamp = stamp;
    e->older = e->newer = nullptr;
    fontengine::LinkMostRecent(cache, e);
    ++bitmap->refCount;
    cache->usedBytes += cache->entrySize + size;
    cache->entryCount += 1;
    // At most one entry goes for the one added; when its bitmap is in use, Evict refuses and the
    // count stays over the limit.
    if (countBefore >= cache->maxEntries && cache->leastRecent != e) Evict(cache, cache->leastRecent);
    if (overBudget) {
        // The new entry stays whatever the budget: its caller draws with the bitmap next.
        while (cache->usedBytes > cache->maxBytes && cache->leastRecent != nullptr && cache->leastRecent != e) {
            // A refusal leaves leastRecent as it was, so going on would loop forever.
            if (!Evict(cache, cache->leastRecent)) break;
        }
    }
    return 0;
}

bool GlyphCache::Evict(GlyphCache* cache, GlyphCacheEntry* e) {
    if (cache == nullptr || e == nullptr) return false;
    // The cache's own reference counts as 1, so a higher count means that someone else still holds
    // the bitmap.
    if (e->bitmap != nullptr && e->bitmap->refCount > 1) return false;
    fontengine::UnlinkRecent(cache, e);
    *e->link = e->next;
    if (e->next != nullptr) e->next->link = e->link;
    // Size reads the bitmap's header, so this must come before ReleaseBitmap, which may free it.
    // The amount matches what Insert added only while the bitmap's dimensions and extraSize stay
    // unchanged.
    cache->usedBytes -= cache->entrySize + (e->bitmap != nullptr ? GlyphBitmap::Size(*e->bitmap) : 0);
    cache->entryCount -= 1;
    ReleaseBitmap(cache->allocator, e->bitmap);
    fontengine::EngineFree(cache->allocator, e);
    return true;
}

}  // namespace textview
