// The bitmap cache: accounting, least-recently-used order, purging by age and
// for space, and bitmap characters rebuilt from their tags after a purge.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "gc/MemoryObserver.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/swf/TagCodes.h"

namespace {

// A buffer of its own with plain pixels, purgeable while unlocked.
struct Block : BitmapCacheItem {
    PixelBuffer buffer;
    Block(BitmapCache* c, int32_t w) : BitmapCacheItem(c, 3) { buffer.Init(kPixel32, w, 1); }
    uint32_t ByteSize() override { return uint32_t(buffer.RowBytes()) * uint32_t(buffer.Height()); }
    bool IsPurgeable() override { return buffer.LockCount() == 0; }
    void Purge() override {
        RemoveFromCache();
        purged = true;
    }
    bool purged = false;
};

struct Recorder : BitmapMemoryRecorder {
    std::map<const void*, uint32_t> live;
    int allocations = 0, releases = 0;
    void Allocated(const void* item, const char*, uint32_t bytes) override {
        live[item] = bytes;
        ++allocations;
    }
    void Released(const void* item, uint32_t) override {
        live.erase(item);
        ++releases;
    }
};

TEST(BitmapCache, AddingTwiceCountsOnce) {
    BitmapCache cache;
    Recorder rec;
    cache.SetRecorder(&rec);
    Block a(&cache, 10);
    a.AddToCache();
    a.AddToCache();
    EXPECT_EQ(40u, cache.Bytes(0));
    EXPECT_EQ(40u, cache.Bytes(3));
    EXPECT_EQ(1u, cache.Count(3));
    EXPECT_EQ(1, rec.allocations);
    EXPECT_EQ(0, rec.releases);
    a.RemoveFromCache();
    a.RemoveFromCache();  // not listed: nothing happens
    EXPECT_EQ(0u, cache.Bytes(0));
    EXPECT_EQ(1, rec.releases);
    EXPECT_EQ(nullptr, cache.Newest());
    // An item without bytes leaves the count as it entered it.
    Block empty(&cache, 0);
    empty.AddToCache();
    EXPECT_EQ(1u, cache.Count(3));
    empty.RemoveFromCache();
    EXPECT_EQ(0u, cache.Count(3));
}

// Hears the collector's reports of named allocations and of releases.
struct NamedItemObserver : corvex::MemoryObserver {
    explicit NamedItemObserver(int k) : ownKind(k) {}
    int kind() override { return ownKind; }
    void onAllocation(const void*, size_t) override {}
    void onDeallocation(const void* item, size_t size) override { released.push_back({item, "", size}); }
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    void onCategorizedAllocation(const void* item, const char* name, size_t size) override {
        allocated.push_back({item, name, size});
    }
    struct Report {
        const void* item;
        std::string name;
        size_t size;
        bool operator==(const Report&) const = default;
    };
    int ownKind;
    std::vector<Report> allocated, released;
};

// A cache without a recorder of its own tells the memory telemetry of the calling thread's
// collector, once per item however often it is added; the profiler's sampler hears nothing.
TEST(BitmapCache, WithoutARecorderTheCallingThreadsTelemetryHearsOfItems) {
    corvex::GCHeap::enterLockAcquire();
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    corvex::GC gc(corvex::GCHeap::instance(), corvex::GCConfig());
    corvex::GCHeap::enterLockAcquire();
    corvex::EnterFrame frame;
    corvex::GCHeap::enterLockRelease();
    frame.setActiveGC(&gc);
    constexpr int kTelemetryKind = 2, kSamplerKind = 1;
    for (int kind : {kTelemetryKind, kSamplerKind}) {
        SCOPED_TRACE(kind);
        NamedItemObserver observer(kind);
        gc.setMemoryObserver(&observer);
        BitmapCache cache;
        Block a(&cache, 10);
        a.AddToCache();
        a.AddToCache();
        a.RemoveFromCache();
        using R = NamedItemObserver::Report;
        const std::vector<R> added = {R{&a, ".mem.bitmap.data", 40}}, gone = {R{&a, "", 40}};
        EXPECT_EQ(kind == kTelemetryKind ? added : std::vector<R>{}, observer.allocated);
        EXPECT_EQ(kind == kTelemetryKind ? gone : std::vector<R>{}, observer.released);
        gc.setMemoryObserver(nullptr);
    }
    frame.setActiveGC(nullptr);
}

TEST(BitmapCache, AgeAndSpace) {
    struct Case {
        const char* name;
        int ticks;
        bool touchHalfway;
        bool lockFirst;
        bool purgedA, purgedB;
    };
    std::vector<Case> cases = {
        {"300 ticks keep everything", 300, false, false, false, false},
        {"the 301st tick purges what was not used", 301, false, false, true, true},
        {"a touch halfway keeps the item", 301, true, false, false, true},
        {"a locked buffer survives however old", 301, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapCache cache;
        cache.SetClockForTest(1000);
        Block a(&cache, 4), b(&cache, 4);
        a.AddToCache();
        b.AddToCache();
        if (c.lockFirst) a.buffer.LockBits();
        for (int i = 0; i < c.ticks; ++i) {
            if (c.touchHalfway && i == 150) cache.Touch(&a);
            cache.Tick();
        }
        EXPECT_EQ(c.purgedA, a.purged);
        EXPECT_EQ(c.purgedB, b.purged);
    }
    // A purge for 1 byte frees exactly the oldest purgeable item; locked ones are skipped.
    BitmapCache cache;
    Block a(&cache, 4), b(&cache, 4), d(&cache, 4);
    a.AddToCache();
    b.AddToCache();
    d.AddToCache();
    a.buffer.LockBits();
    EXPECT_EQ(16u, cache.PurgeForSpace(1));
    EXPECT_FALSE(a.purged);
    EXPECT_TRUE(b.purged);
    EXPECT_FALSE(d.purged);
    // The wrapping clock purges every purgeable item.
    cache.SetClockForTest(0xFFFFFFFFu);
    cache.Tick();
    EXPECT_TRUE(d.purged);
    EXPECT_FALSE(a.purged);
    EXPECT_EQ(0u, cache.Clock());
}

TEST(BitmapCache, CharactersAreRebuiltAfterAPurge) {
    BitmapCache cache;
    // A 4 x 2 lossless bitmap with alpha.
    fixtures::Bytes pixels;
    for (int i = 0; i < 8; ++i) pixels.insert(pixels.end(), {0xFF, uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    fixtures::Bytes tag = fixtures::BitmapTag(stagDefineBitsLossless2, fixtures::LosslessBody(5, 4, 2, pixels));

    PixelBuffer b;
    b.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    BitmapBuildEnv env;
    env.cache = &cache;
    b.BuildCharacterBits(&env, false);
    ASSERT_NE(nullptr, b.Bits());
    std::vector<uint32_t> first = fixtures::Pixels32(b);
    EXPECT_EQ(0xFF070E15u, first.back());
    EXPECT_EQ(32u, cache.Bytes(kCacheKindCharacter));
    EXPECT_EQ(1u, cache.Count(kCacheKindCharacter));
    // Purged: the pixels go and the account with them.
    EXPECT_EQ(32u, cache.PurgeOlderThan(0xFFFFFFFFu));
    EXPECT_EQ(nullptr, b.Bits());
    EXPECT_EQ(0u, cache.Bytes(0));
    // The next use rebuilds them from the tag.
    ASSERT_NE(nullptr, b.GetBits());
    EXPECT_EQ(first, fixtures::Pixels32(b));
    EXPECT_EQ(32u, cache.Bytes(kCacheKindCharacter));
    // Locked pixels are never purged.
    b.LockBits();
    EXPECT_EQ(0u, cache.PurgeOlderThan(0xFFFFFFFFu));
    EXPECT_NE(nullptr, b.Bits());
    b.UnlockBits();
}

}  // namespace
