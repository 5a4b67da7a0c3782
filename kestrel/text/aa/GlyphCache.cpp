/*
 * Keeps glyph values in hash chains threaded with a recency list, and builds the single-block
 * bitmaps that one kind of cache holds. A miss in GlyphCacheLookup yields the slot where
 * GlyphCacheInsert links the new entry, so nothing may insert or evict between the two calls.
 * Insertion and purging both shrink the cache through GlyphCacheEvict, starting at the least
 * recent end. A bitmap's refCount decides whether eviction may take it; this code only lowers the
 * count, so callers must count owners in, the cache's own share included.
 */
#include "kestrel/text/aa/GlyphCache.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "modules/text/engine/KeyHash.h"
#include "modules/text/engine/RecencyList.h"

namespace aa {

namespace {

constexpr uint32_t kHashSeed = 0x12311998;
constexpr uint32_t kBitmapHeader = 32;

} // namespace

AaGlyphBitmap* CreateGlyphBitmap(RasterizerHandle*, bool isColor, uint16_t width, uint16_t height, uint16_t extraWords)
{
    const size_t pixels = size_t(width) * height * (isColor ? 4 : 1);
    void* block = AllocateBlock(sizeof(AaGlyphBitmap) + 4 * size_t(extraWords) + pixels);
    if (!block)
        return nullptr;
    // One block holds the struct, then the extra words, then the pixels, so a single FreeBlock
    // releases all three. The words precede the byte-sized pixels, whose length need not be a
    // multiple of four, and so stay aligned.
    auto* b = new (block) AaGlyphBitmap;
    b->isColor = isColor ? 1 : 0;
    b->width = width;
    b->height = height;
    b->extraWords = extraWords;
    uint8_t* after = static_cast<uint8_t*>(block) + sizeof(AaGlyphBitmap);
    b->extra = extraWords ? reinterpret_cast<uint32_t*>(after) : nullptr;
    b->pixels = after + 4 * size_t(extraWords);
    // A new bitmap has no owner yet; whoever keeps it raises the count.
    b->refCount = 0;
    return b;
}

void FreeGlyphBitmap(RasterizerHandle*, AaGlyphBitmap* bitmap)
{
    FreeBlock(bitmap);
}

uint32_t GlyphBitmapSize(const AaGlyphBitmap& b)
{
    // For example, a 10 by 12 coverage bitmap with 12 extra words counts 32 + 48 + 120 = 200
    // bytes.
    return kBitmapHeader + 4 * uint32_t(b.extraWords) + uint32_t(b.width) * b.height * (b.isColor ? 4 : 1);
}

namespace {

uint32_t ValueSize(const GlyphCache& cache, const void* value)
{
    if (!value)
        return 0;
    if (cache.kind == GlyphCacheParams::kBitmaps)
        return GlyphBitmapSize(*static_cast<const AaGlyphBitmap*>(value));
    return static_cast<const NormalizedGlyph*>(value)->totalSize;
}

void ReleaseValue(RasterizerHandle* handle, const GlyphCache& cache, void* value)
{
    if (!value)
        return;
    if (cache.kind == GlyphCacheParams::kBitmaps) {
        auto* b = static_cast<AaGlyphBitmap*>(value);
        // The cache gives up only its own share, so a bitmap with another owner outlives its
        // entry.
        if (--b->refCount <= 0)
            FreeGlyphBitmap(handle, b);
    } else {
        FreeNormalizedGlyph(handle, static_cast<NormalizedGlyph*>(value));
    }
}

} // namespace

GlyphCache* CreateGlyphCache(RasterizerHandle*, const GlyphCacheParams& p)
{
    if (p.kind >= 2 || p.maxBytes == 0 || p.maxEntries == 0 || p.keyWords == 0)
        return nullptr;
    // The count is a power of two so that a mask can pick the bucket: 13 bits give 8192 buckets
    // and the mask 8191.
    const uint32_t buckets = 1u << (p.hashBits & 31);
    void* block = AllocateBlock(sizeof(GlyphCache) + sizeof(GlyphCacheEntry*) * size_t(buckets));
    if (!block)
        return nullptr;
    auto* c = static_cast<GlyphCache*>(block);
    std::memset(c, 0, sizeof(GlyphCache));
    c->maxBytes = p.maxBytes;
    c->maxEntries = p.maxEntries;
    c->kind = p.kind;
    c->hashBits = p.hashBits;
    c->keyWords = p.keyWords;
    c->bucketCount = buckets;
    c->bucketMask = buckets - 1;
    // Charged for each entry on top of its value, so even null values use up the byte budget; a
    // key of 10 words costs 88 bytes.
    c->entryOverhead = 48 + 4 * p.keyWords;
    c->buckets = reinterpret_cast<GlyphCacheEntry**>(static_cast<uint8_t*>(block) + sizeof(GlyphCache));
    for (uint32_t i = 0; i < buckets; ++i)
        c->buckets[i] = nullptr;
    return c;
}

void DestroyGlyphCache(RasterizerHandle* handle, GlyphCache* cache)
{
    if (!cache)
        return;
    for (uint32_t i = 0; i < cache->bucketCount; ++i) {
        for (GlyphCacheEntry* e = cache->buckets[i]; e;) {
            GlyphCacheEntry* next = e->next;
            ReleaseValue(handle, *cache, e->value);
            FreeBlock(e);
            e = next;
        }
    }
    FreeBlock(cache);
}

void* GlyphCacheLookup(RasterizerHandle*, GlyphCache* cache, const uint32_t* key, bool touch, int32_t* hit,
                       uint32_t stamp, GlyphCacheSlot* slot)
{
    *hit = 0;
    if (slot)
        slot->link = nullptr;
    if (!cache)
        return nullptr;
    const uint32_t hash = fontengine::HashKeyWords(key, cache->keyWords, kHashSeed);
    GlyphCacheEntry** link = &cache->buckets[hash & cache->bucketMask];
    GlyphCacheEntry* last = nullptr;
    for (GlyphCacheEntry* e = *link; e; e = e->next) {
        // Entries that share a bucket are told apart by the whole key, compared bit for bit. The
        // hit flag is separate from the result because a normalized-glyph cache may store null as
        // a valid answer.
        if (std::memcmp(e->key, key, 4 * size_t(cache->keyWords)) == 0) {
            if (touch) {
                ++cache->hits;
                fontengine::UnlinkRecent(cache, e);
                fontengine::LinkMostRecent(cache, e);
                e->stamp = stamp;
            }
            *hit = 1;
            return e->value;
        }
        last = e;
    }
    if (touch)
        ++cache->misses;
    // Points into the chain itself, so it dangles once the last entry is evicted.
    if (slot)
        slot->link = last ? &last->next : link;
    return nullptr;
}

int32_t GlyphCacheInsert(RasterizerHandle* handle, GlyphCache* cache, const GlyphCacheSlot& slot, const uint32_t* key,
                         void* value, uint32_t stamp)
{
    if (!cache || !slot.link || (!value && cache->kind == GlyphCacheParams::kBitmaps))
        return 1;
    const uint32_t size = ValueSize(*cache, value);
    if (cache->maxBytes < size)
        return 1;
    void* block = AllocateBlock(offsetof(GlyphCacheEntry, key) + 4 * size_t(cache->keyWords));
    if (!block)
        return 1;
    const uint32_t countBefore = cache->entryCount;
    // Summed in 64 bits, since two 32-bit sizes could wrap and look small.
    const bool overBudget = uint64_t(cache->maxBytes) < uint64_t(size) + cache->usedBytes;
    auto* e = static_cast<GlyphCacheEntry*>(block);
    e->next = *slot.link;
    e->link = slot.link;
    if (e->next)
        e->next->link = &e->next;
    *slot.link = e;
    std::memcpy(e->key, key, 4 * size_t(cache->keyWords));
    e->value = value;
    e->stamp = stamp;
    e->older = e->newer = nullptr;
    fontengine::LinkMostRecent(cache, e);
    cache->usedBytes += size + cache->entryOverhead;
    cache->entryCount += 1;
    // The new entry is already the most recent, and maxEntries is at least 1, so the one evicted
    // here is an older entry. If that one is a bitmap in use it stays, and the count exceeds the
    // limit.
    if (countBefore >= cache->maxEntries && cache->leastRecent)
        GlyphCacheEvict(handle, cache, cache->leastRecent);
    if (overBudget) {
        // The new entry itself stays: its caller is about to count itself in as an owner.
        while (cache->maxBytes < cache->usedBytes && cache->leastRecent && cache->leastRecent != e) {
            if (!GlyphCacheEvict(handle, cache, cache->leastRecent))
                break;
        }
    }
    return 0;
}

bool GlyphCacheEvict(RasterizerHandle* handle, GlyphCache* cache, GlyphCacheEntry* e)
{
    if (!cache || !e)
        return false;
    // A count above 1 means someone besides the cache still holds the bitmap. Callers that loop
    // must stop on this refusal, or they would retry the same entry forever.
    if (cache->kind == GlyphCacheParams::kBitmaps && e->value && static_cast<AaGlyphBitmap*>(e->value)->refCount > 1)
        return false;
    fontengine::UnlinkRecent(cache, e);
    *e->link = e->next;
    if (e->next)
        e->next->link = e->link;
    // The size is read from the value, so this has to come before the release.
    cache->usedBytes -= ValueSize(*cache, e->value) + cache->entryOverhead;
    cache->entryCount -= 1;
    ReleaseValue(handle, *cache, e->value);
    FreeBlock(e);
    return true;
}

void GlyphCachePurgeOlderThan(RasterizerHandle* handle, GlyphCache* cache, uint32_t stamp)
{
    if (!cache)
        return;
    // A touching lookup renews the stamp and the list position together, so with rising stamps the
    // oldest are at this end. The bound is inclusive, and a bitmap in use ends the purge even if
    // older entries follow it.
    while (cache->leastRecent && cache->leastRecent->stamp <= stamp) {
        if (!GlyphCacheEvict(handle, cache, cache->leastRecent))
            break;
    }
}

} // namespace aa
