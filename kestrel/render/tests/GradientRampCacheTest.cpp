/*
 * Checks a cache that hands out shared, reference-counted gradient ramps, first through Acquire
 * and Release and then through fill styles prepared against a raster context. Pointer comparisons
 * tell a shared ramp from a new one, and a ramp built on the spot by BuildGradientRamp vouches for
 * the contents. Holds are given back before each test ends, so Size can show an entry leaving with
 * its last holder. A fill takes its hold in Prepare and returns it in FreeData or when new stops
 * are set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/raster/GradientRampCache.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

// Takes the interpolation mode without spread bits. The ASSERT leaves only this helper, so a null
// ramp fails the test without reaching memcmp, and the caller carries on.
void ExpectBuiltRamp(const GradientRecord& g, uint32_t mode, const uint32_t* ramp) {
    uint32_t built[257];
    BuildGradientRamp(g, built, mode);
    ASSERT_NE(nullptr, ramp);
    EXPECT_EQ(0, std::memcmp(built, ramp, sizeof built));
}

TEST(GradientRampCache, HitSharesTheBuiltRamp) {
    GradientRampCache cache;
    const GradientRecord g = TwoStops(0x80FF0000, 10, 0xFF00FF00, 200);
    const uint32_t* a = cache.Acquire(g, kInterpolateLinearRgb | kSpreadReflect);
    ExpectBuiltRamp(g, kInterpolateLinearRgb, a);
    // The two records differ only in slots past the second stop, so a key compared over the whole
    // record would miss here.
    GradientRecord same = g;
    same.colours[5] = 0x12345678;  // beyond the stop count: never read
    same.ratios[9] = 7;
    EXPECT_EQ(a, cache.Acquire(same, kInterpolateLinearRgb | kSpreadReflect));
    // The spread does not shape the ramp.
    EXPECT_EQ(a, cache.Acquire(g, kInterpolateLinearRgb | kSpreadRepeat));
    EXPECT_EQ(1u, cache.Size());
    // Three Acquire calls returned this one pointer, so three releases are due. Release is static
    // and finds the entry from the ramp pointer alone.
    for (int i = 0; i < 3; ++i) GradientRampCache::Release(a);
    EXPECT_EQ(0u, cache.Size());
}

TEST(GradientRampCache, KeysHashByInterpolationCountAndEndColours) {
    GradientRampCache::Key k;
    k.mode = 1;
    k.record.count = 3;
    k.record.colours[0] = 0xFF00FF00;
    k.record.colours[1] = 0x12345678;  // the middle stop is left out
    k.record.colours[2] = 0xC0FF0000;
    // The end colours give 0xFF00FF00 ^ 0xC0FF0000 = 0x3FFFFF00, and mode and count give
    // 0x4C000000. Joined by OR they make 0x7FFFFF00: the count shares bits 26 and up with the
    // colours, so it can vanish from the hash and equal hashes don't prove equal keys.
    EXPECT_EQ(GradientRampCache::HashKey(k), ((1u << 30) + (3u << 26)) | ((0xFF00FF00u ^ 0xC0FF0000u) & 0x3fffffffu));
    k.mode = 0;
    k.record.count = 0;  // no stops: the first colour alone
    EXPECT_EQ(GradientRampCache::HashKey(k), 0xFF00FF00u & 0x3fffffffu);
}

TEST(GradientRampCache, ChangedStopsOrInterpolationMiss) {
    const GradientRecord base = TwoStops(0xFFFF0000, 0, 0xFF0000FF, 255);
    struct Case {
        const char* what;
        GradientRecord g;
        uint16_t bits;
    };
    // Each copy departs from the base in one field, so a wrong hit names the field that the key
    // overlooks.
    GradientRecord colour = base, alpha = base, ratio = base, third = base, none = base;
    colour.colours[1] = 0xFF0000FE;
    alpha.colours[0] = 0xFEFF0000;
    ratio.ratios[1] = 254;
    third.count = 3;  // a third stop of transparent black at ratio 0
    none.count = 0;
    const Case cases[] = {
        {"colour", colour, 0},           {"alpha", alpha, 0},   {"ratio", ratio, 0},
        {"stop count", third, 0},        {"no stops", none, 0}, {"interpolation", base, kInterpolateLinearRgb},
    };
    GradientRampCache cache;
    // The base ramp stays held through the loop. Were it released, a new ramp could be given its
    // old address and the pointer comparison would mean nothing.
    const uint32_t* first = cache.Acquire(base, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t* r = cache.Acquire(c.g, c.bits);
        EXPECT_NE(first, r);
        ExpectBuiltRamp(c.g, c.bits & 3, r);
        GradientRampCache::Release(r);
    }
    EXPECT_EQ(1u, cache.Size());
    GradientRampCache::Release(first);
}

TEST(GradientRampCache, LastReleaseEvicts) {
    GradientRampCache cache;
    const GradientRecord g = TwoStops(0xFF102030, 0, 0xFF405060, 255);
    const uint32_t* a = cache.Acquire(g, 0);
    const uint32_t* b = cache.Acquire(g, 0);
    ASSERT_EQ(a, b);
    GradientRampCache::Release(a);
    EXPECT_EQ(1u, cache.Size());
    ExpectBuiltRamp(g, 0, b);  // still held once
    GradientRampCache::Release(b);
    EXPECT_EQ(0u, cache.Size());
    // The pointer isn't compared with the old one, since the allocator may hand out the same
    // address again.
    const uint32_t* c = cache.Acquire(g, 0);  // built afresh
    ExpectBuiltRamp(g, 0, c);
    EXPECT_EQ(1u, cache.Size());
    GradientRampCache::Release(c);
    GradientRampCache::Release(nullptr);
}

TEST(GradientRampCache, RampOutlivesItsCache) {
    const GradientRecord g = TwoStops(0xFF000000, 0, 0xFFFFFFFF, 255);
    // Declared outside the block because the hold has to survive the cache's destructor. The later
    // Release must then work without the cache it came from.
    const uint32_t* r;
    {
        GradientRampCache cache;
        r = cache.Acquire(g, 0);
    }
    ExpectBuiltRamp(g, 0, r);
    GradientRampCache::Release(r);
}

TEST(GradientRampCache, PreparedFillsShareTheContextsCache) {
    GradientRampCache cache;
    RasterGlobals globals;
    globals.useBackgroundWorkers = false;
    // The globals keep a plain pointer, so the cache is declared first and is destroyed after the
    // scene and the fills.
    globals.rampCache = &cache;
    RasterScene s(8, 8, 4, &globals);
    const GradientRecord g = TwoStops(0xFFFF0000, 0, 0x800000FF, 255);
    RFillStyle a, b, other;
    a.SetGradient(nullptr, true, kSpreadPad, 0, SMATRIX{}, g);
    b.SetGradient(nullptr, false, kSpreadPad, 0, SMATRIX{}, g);
    // Only the last stop's alpha differs, 0x81 against 0x80, and that is enough for a ramp of its
    // own.
    other.SetGradient(nullptr, true, kSpreadPad, 0, SMATRIX{}, TwoStops(0xFFFF0000, 0, 0x810000FF, 255));
    a.Prepare(&s.rc);
    b.Prepare(&s.rc);
    other.Prepare(&s.rc);
    ASSERT_TRUE(a.IsPrepared() && b.IsPrepared() && other.IsPrepared());
    EXPECT_EQ(a.Gradient()->ramp, b.Gradient()->ramp);
    EXPECT_NE(a.Gradient()->ramp, other.Gradient()->ramp);
    ExpectBuiltRamp(g, 0, b.Gradient()->ramp);
    EXPECT_EQ(2u, cache.Size());
    // This drops one of two holds on the shared ramp, so b can still read it.
    a.FreeData();
    EXPECT_EQ(nullptr, a.Gradient()->ramp);
    ExpectBuiltRamp(g, 0, b.Gradient()->ramp);
    // Setting new stops gives the old ramp back.
    b.SetGradient(nullptr, true, kSpreadPad, 0, SMATRIX{}, g);
    // Both holds on the shared ramp are gone now, and the one entry left belongs to the third
    // fill. Since b isn't prepared again, its FreeData below has no ramp to return.
    EXPECT_EQ(1u, cache.Size());
    other.FreeData();
    b.FreeData();
    EXPECT_EQ(0u, cache.Size());
}

// A list its player shares a cache with draws its gradients from that cache, before the
// globals' one; once the player takes it back the globals' serves again.
TEST(GradientRampCache, FillsOfAHostedListTakeThePlayersRamps) {
    auto players = std::make_shared<GradientRampCache>();
    GradientRampCache globalsCache;
    RasterGlobals globals;
    globals.useBackgroundWorkers = false;
    globals.rampCache = &globalsCache;
    RasterScene s(8, 8, 4, &globals);
    DisplayList list;
    s.rc.player = &list;
    list.ShareRampCache(players);
    EXPECT_EQ(list.PlayerRampCache(), players.get());
    const GradientRecord g = TwoStops(0xFFFF0000, 0, 0xFF0000FF, 255);
    RFillStyle fill;
    fill.SetGradient(nullptr, true, kSpreadPad, 0, SMATRIX{}, g);
    fill.Prepare(&s.rc);
    ASSERT_TRUE(fill.IsPrepared());
    EXPECT_EQ(1u, players->Size());
    EXPECT_EQ(0u, globalsCache.Size());
    fill.FreeData();
    EXPECT_EQ(0u, players->Size());

    list.ShareRampCache(nullptr);
    EXPECT_EQ(list.PlayerRampCache(), nullptr);
    // The cache is picked during Prepare, so the fill has to be prepared again before the change
    // of cache shows.
    fill.SetGradient(nullptr, true, kSpreadPad, 0, SMATRIX{}, g);
    fill.Prepare(&s.rc);
    EXPECT_EQ(0u, players->Size());
    EXPECT_EQ(1u, globalsCache.Size());
    fill.FreeData();
}

}  // namespace
