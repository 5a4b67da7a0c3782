// The caption views' glyph bitmap cache: hits and misses, recency, the byte and entry budgets,
// bitmaps in use, and the keys it is looked up by.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/text/cff/ScanConverter.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/view/GlyphCache.h"

namespace textview {
using fonttest::TestAllocator;

namespace {

GlyphKey KeyOf(uint32_t glyph, uint32_t font = 0x123456) {
    const int32_t matrix[6] = {65536, 0, 0, 65536, 16384, 0};
    GlyphKey key{};
    MakeGlyphKey(&key, font, matrix, glyph);
    return key;
}

struct CacheFixture {
    TestAllocator allocator;
    GlyphCache* cache;
    explicit CacheFixture(const GlyphCacheParameters& p) : cache(GlyphCache::Create(allocator.get(), p)) {}
    ~CacheFixture() { GlyphCache::Destroy(cache); }

    // Inserts a new w x h bitmap under the key; the bitmap, or null when refused.
    GlyphBitmap* Add(const GlyphKey& key, uint16_t w, uint16_t h, uint32_t stamp = 0) {
        int32_t found = -1;
        GlyphCacheEntry** link = nullptr;
        EXPECT_EQ(GlyphCache::Lookup(cache, key.words, false, &found, stamp, &link), nullptr);
        EXPECT_EQ(found, 0);
        GlyphBitmap* b = GlyphBitmap::Create(allocator.get(), w, h, 12);
        if (GlyphCache::Insert(cache, link, key.words, b, stamp) != 0) {
            GlyphBitmap::Free(allocator.get(), b);
            return nullptr;
        }
        return b;
    }
    bool Has(const GlyphKey& key) {
        int32_t found = -1;
        GlyphCacheEntry** link = nullptr;
        GlyphCache::Lookup(cache, key.words, false, &found, 0, &link);
        return found == 1;
    }
};

constexpr uint32_t kEntry = 8 * 4 + 48;
uint32_t BitmapBytes(uint32_t w, uint32_t h) { return 32 + 12 + w * h; }

TEST(ViewGlyphCache, HitsMissesAndTheBytesEachEntryCounts) {
    CacheFixture f(kSupportGlyphCache);
    ASSERT_NE(f.cache, nullptr);
    EXPECT_EQ(f.cache->bucketCount, 65536u);
    EXPECT_EQ(f.cache->entrySize, kEntry);
    GlyphBitmap* b = f.Add(KeyOf(36), 7, 9, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->refCount, 1u);
    EXPECT_EQ(f.cache->usedBytes, kEntry + BitmapBytes(7, 9));
    EXPECT_EQ(f.cache->entryCount, 1u);
    int32_t found = 0;
    GlyphCacheEntry** link = nullptr;
    EXPECT_EQ(GlyphCache::Lookup(f.cache, KeyOf(36).words, true, &found, 6, &link), b);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(f.cache->mostRecent->stamp, 6u);
    // Another font, another glyph: misses.
    EXPECT_FALSE(f.Has(KeyOf(36, 0x654321)));
    EXPECT_FALSE(f.Has(KeyOf(37)));
    EXPECT_EQ(f.cache->hits, 1u);
    EXPECT_EQ(f.cache->misses, 3u);  // the insert's own lookup, and the two
}

TEST(ViewGlyphCache, RefusedInsertionsLeaveTheCacheAsItWas) {
    CacheFixture f(kSupportGlyphCache);
    f.Add(KeyOf(1), 4, 4);
    const uint32_t used = f.cache->usedBytes;
    // 32 + 12 + 4000 x 2620 bytes is over the 10,480,000-byte budget.
    EXPECT_EQ(f.Add(KeyOf(2), 4000, 2620), nullptr);
    int32_t found = 0;
    GlyphCacheEntry** link = nullptr;
    GlyphCache::Lookup(f.cache, KeyOf(3).words, false, &found, 0, &link);
    EXPECT_EQ(GlyphCache::Insert(f.cache, link, KeyOf(3).words, nullptr, 0), 1);
    EXPECT_EQ(GlyphCache::Insert(nullptr, link, KeyOf(3).words, nullptr, 0), 1);
    EXPECT_EQ(f.cache->usedBytes, used);
    EXPECT_EQ(f.cache->entryCount, 1u);
    EXPECT_TRUE(f.Has(KeyOf(1)));
    EXPECT_FALSE(f.Has(KeyOf(2)));
}

TEST(ViewGlyphCache, NoCacheWithoutABudgetOrKey) {
    TestAllocator a;
    const GlyphCacheParameters cases[] = {{0, 10, 4, 8}, {1000, 0, 4, 8}, {1000, 10, 4, 0}};
    for (const GlyphCacheParameters& p : cases) EXPECT_EQ(GlyphCache::Create(a.get(), p), nullptr);
    a.failAfter = 0;
    EXPECT_EQ(GlyphCache::Create(a.get(), kSupportGlyphCache), nullptr);
    EXPECT_EQ(a.live, 0);
}

TEST(ViewGlyphCache, TheByteBudgetEvictsTheLeastRecentlyUsed) {
    // Room for three 10 x 10 entries.
    const uint32_t one = kEntry + BitmapBytes(10, 10);
    CacheFixture f({3 * one, 100, 4, 8});
    f.Add(KeyOf(1), 10, 10);
    f.Add(KeyOf(2), 10, 10);
    f.Add(KeyOf(3), 10, 10);
    // A touched entry goes to the most recently used end and is evicted last.
    int32_t found = 0;
    GlyphCacheEntry** link = nullptr;
    GlyphCache::Lookup(f.cache, KeyOf(1).words, true, &found, 0, &link);
    f.Add(KeyOf(4), 10, 10);
    EXPECT_TRUE(f.Has(KeyOf(1)));
    EXPECT_FALSE(f.Has(KeyOf(2)));
    EXPECT_TRUE(f.Has(KeyOf(3)));
    EXPECT_TRUE(f.Has(KeyOf(4)));
    EXPECT_EQ(f.cache->usedBytes, 3 * one);
    // A lookup without touch keeps the order: 3 goes next.
    GlyphCache::Lookup(f.cache, KeyOf(3).words, false, &found, 0, &link);
    f.Add(KeyOf(5), 10, 10);
    EXPECT_FALSE(f.Has(KeyOf(3)));
    EXPECT_EQ(f.cache->entryCount, 3u);
}

TEST(ViewGlyphCache, TheEntryBudgetEvictsOneEntry) {
    CacheFixture f({1000000, 2, 4, 8});
    f.Add(KeyOf(1), 2, 2);
    f.Add(KeyOf(2), 2, 2);
    f.Add(KeyOf(3), 2, 2);
    EXPECT_FALSE(f.Has(KeyOf(1)));
    EXPECT_TRUE(f.Has(KeyOf(2)));
    EXPECT_TRUE(f.Has(KeyOf(3)));
    EXPECT_EQ(f.cache->entryCount, 2u);
}

TEST(ViewGlyphCache, BitmapsInUseStayBeyondTheBudget) {
    const uint32_t one = kEntry + BitmapBytes(10, 10);
    CacheFixture f({2 * one, 100, 4, 8});
    GlyphBitmap* first = f.Add(KeyOf(1), 10, 10);
    GlyphBitmap* second = f.Add(KeyOf(2), 10, 10);
    ++first->refCount;
    ++second->refCount;
    f.Add(KeyOf(3), 10, 10);
    EXPECT_TRUE(f.Has(KeyOf(1)));
    EXPECT_TRUE(f.Has(KeyOf(2)));
    EXPECT_TRUE(f.Has(KeyOf(3)));
    EXPECT_EQ(f.cache->usedBytes, 3 * one);
    EXPECT_FALSE(GlyphCache::Evict(f.cache, f.cache->leastRecent));
    // Released by its user, the first goes at the next insertion.
    --first->refCount;
    f.Add(KeyOf(4), 10, 10);
    EXPECT_FALSE(f.Has(KeyOf(1)));
    --second->refCount;
}

TEST(ViewGlyphCache, AnInsertedBitmapOutlivesItsInsertion) {
    // The bitmap fits the budget but not together with its entry: it is kept, for its caller
    // draws with it next, and goes at a later insertion.
    CacheFixture f({100, 100, 4, 8});
    GlyphBitmap* b = f.Add(KeyOf(1), 7, 7);  // 32 + 12 + 49 = 93 bytes
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(f.Has(KeyOf(1)));
    EXPECT_EQ(b->refCount, 1u);
    b->pixels[48] = 0x80;  // still the caller's to draw with
    f.Add(KeyOf(2), 7, 7);
    EXPECT_FALSE(f.Has(KeyOf(1)));
    EXPECT_TRUE(f.Has(KeyOf(2)));
}

TEST(ViewGlyphCache, DestroyReleasesOnlyTheCachesReference) {
    TestAllocator a;
    GlyphCache* cache = GlyphCache::Create(a.get(), {100000, 100, 4, 8});
    int32_t found = 0;
    GlyphCacheEntry** link = nullptr;
    GlyphBitmap* kept = GlyphBitmap::Create(a.get(), 3, 3, 0);
    GlyphCache::Lookup(cache, KeyOf(1).words, false, &found, 0, &link);
    ASSERT_EQ(GlyphCache::Insert(cache, link, KeyOf(1).words, kept, 0), 0);
    ++kept->refCount;
    GlyphBitmap* dropped = GlyphBitmap::Create(a.get(), 3, 3, 0);
    GlyphCache::Lookup(cache, KeyOf(2).words, false, &found, 0, &link);
    ASSERT_EQ(GlyphCache::Insert(cache, link, KeyOf(2).words, dropped, 0), 0);
    GlyphCache::Destroy(cache);
    EXPECT_EQ(a.live, 1);
    EXPECT_EQ(kept->refCount, 1u);
    GlyphBitmap::Free(a.get(), kept);
    EXPECT_EQ(a.live, 0);
}

TEST(ViewGlyphCache, BitmapLayoutAndRows) {
    TestAllocator a;
    GlyphBitmap* b = GlyphBitmap::Create(a.get(), 5, 3, 12);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->extra, reinterpret_cast<uint8_t*>(b) + 32);
    EXPECT_EQ(b->pixels, b->extra + 12);
    EXPECT_EQ(GlyphBitmap::Size(*b), 32u + 12 + 15);
    // Rasterised rows are padded to the stride; the cached rows are not.
    std::vector<uint8_t> padded = {1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0, 11, 12, 13, 14, 15, 0, 0, 0};
    fontengine::GlyphBitmap raster{};
    raster.width = 5;
    raster.rows = 3;
    raster.rowBytes = 8;
    raster.data = padded.data();
    CopyBitmapRows(raster, b->pixels);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(b->pixels[i], i + 1);
    GlyphBitmap::Free(a.get(), b);
    GlyphBitmap* plain = GlyphBitmap::Create(a.get(), 2, 2, 0);
    EXPECT_EQ(plain->extra, nullptr);
    EXPECT_EQ(plain->pixels, reinterpret_cast<uint8_t*>(plain) + 32);
    GlyphBitmap::Free(a.get(), plain);
}

TEST(ViewGlyphCache, KeysAndFontHashes) {
    GlyphKey key = KeyOf(0x4321, 0xABCDEF);
    const uint32_t expected[8] = {0xABCDEF, 65536, 0, 0, 65536, 16384, 0, 0x4321};
    EXPECT_EQ(std::memcmp(key.words, expected, sizeof expected), 0);
    // Thomas Wang's mix as he wrote it, low 24 bits.
    auto wang = [](uint64_t v) {
        v = (~v) + (v << 18);
        v = v ^ (v >> 31);
        v = (v + (v << 2)) + (v << 4);
        v = v ^ (v >> 11);
        v = v + (v << 6);
        v = v ^ (v >> 22);
        return uint32_t(v & 0xFFFFFF);
    };
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(0x7F12345678), ~uint64_t(0)}) EXPECT_EQ(FontHash(v), wang(v));
    EXPECT_NE(FontHash(0x1000), FontHash(0x1008));
}

}  // namespace
}  // namespace textview
