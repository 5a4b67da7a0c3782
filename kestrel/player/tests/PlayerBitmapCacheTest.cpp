// Each player keeps its own bitmap cache: its frames run that cache's clock, a purge it asks
// for frees only its pixels, and its memory counters read only its own bitmaps, however many
// players share the process.
#include <memory>
#include <vector>

#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/swf/TagCodes.h"

namespace {

using namespace bmptest;

constexpr int kSlots = 18;

class PlayerBitmapCache : public PlayerTest {
protected:
    // A stage the player hosts; with `cached`, it shows a square cached as a bitmap.
    DisplayList& HostedStage(TestPlayer* p, bool cached) {
        stages.push_back(std::make_unique<Stage>(40, 20));
        Stage& s = *stages.back();
        p->SetDisplayHost(&s.list);
        if (cached) {
            SurfacedSquare(s.list, 0xFF0000, 8, false);
            s.renderer.UpdateScreen();
        }
        return s.list;
    }
    // The bytes of one kind the host's memory counters read.
    static uint64_t BytesRead(MovieHost& host, uint32_t kind) {
        uint64_t bytes[kSlots] = {};
        host.ReadBitmapMemory(bytes, kSlots);
        return bytes[kind];
    }
    static uint64_t SurfaceBytes(MovieHost& host) { return BytesRead(host, RenderTarget::kSurfaceCacheKind); }
    // Two players, each showing a cached square on a stage of its own.
    struct Showing {
        TestPlayer* a;
        TestPlayer* b;
        DisplayList& shownA;
        DisplayList& shownB;
    };
    Showing TwoShowingPlayers() {
        TestPlayer* a = MakePlayer();
        TestPlayer* b = MakePlayer();
        Showing both{a, b, HostedStage(a, true), HostedStage(b, true)};
        EXPECT_GT(SurfaceBytes(both.shownA), 0u);
        EXPECT_GT(SurfaceBytes(both.shownB), 0u);
        return both;
    }

    // After the players (cleared in TearDown), as a window's display list would be.
    std::vector<std::unique_ptr<Stage>> stages;
};

TEST_F(PlayerBitmapCache, EachPlayerCountsOnlyItsOwnBitmaps) {
    TestPlayer* a = MakePlayer();
    TestPlayer* b = MakePlayer();
    DisplayList& shownA = HostedStage(a, true);
    DisplayList& shownB = HostedStage(b, false);
    ASSERT_NE(nullptr, a->PlayerBitmapCache());
    EXPECT_NE(a->PlayerBitmapCache(), b->PlayerBitmapCache());
    EXPECT_NE(&render::SharedBitmapCache(), a->PlayerBitmapCache());
    // The display list reads its player's account, and only that.
    uint64_t bytes[kSlots] = {};
    EXPECT_EQ(a->PlayerBitmapCache(), shownA.ReadBitmapMemory(bytes, kSlots));
    EXPECT_EQ(b->PlayerBitmapCache(), shownB.ReadBitmapMemory(bytes, kSlots));
    EXPECT_GT(SurfaceBytes(shownA), 0u);
    EXPECT_EQ(0u, SurfaceBytes(shownB));

    // A bitmap character of a movie that B plays is booked in B's cache.
    fixtures::Bytes pixels, body{1, 0};
    for (int i = 0; i < 8; ++i) pixels.insert(pixels.end(), {0xFF, uint8_t(i), 0, 0});
    const fixtures::Bytes lossless = fixtures::LosslessBody(5, 4, 2, pixels);
    body.insert(body.end(), lossless.begin(), lossless.end());
    swftest::SwfBuilder swf(8);
    swf.Tag(stagDefineBitsLossless2, body, true).ShowFrame();
    const std::vector<uint8_t> file = swf.Build();
    ScriptPlayer movie(b);
    movie.PushStreamData(file.data(), int32_t(file.size()));
    movie.FinishStreamData();
    movie.StreamComplete(true);
    const uint64_t aImages = BytesRead(shownA, kCacheKindCharacter);
    ASSERT_NE(nullptr, render::SharedCharacterPixels().PixelsOf(movie.FindCharacter(1)));
    EXPECT_EQ(32u, BytesRead(shownB, kCacheKindCharacter));
    EXPECT_EQ(aImages, BytesRead(shownA, kCacheKindCharacter));
}

// Frames of one player age only its own pixels.
TEST_F(PlayerBitmapCache, FramesOfOnePlayerDoNotAgeTheOthersPixels) {
    auto [a, b, shownA, shownB] = TwoShowingPlayers();
    // Left unused for longer than pixels may be, A's surface goes; B's clock has not moved.
    const uint32_t frames = a->PlayerBitmapCache()->MaxAge() + 2;
    for (uint32_t i = 0; i < frames; ++i) shownA.AdvanceFrame();
    EXPECT_EQ(frames, a->PlayerBitmapCache()->Clock());
    EXPECT_EQ(0u, b->PlayerBitmapCache()->Clock());
    EXPECT_EQ(0u, SurfaceBytes(shownA));
    EXPECT_GT(SurfaceBytes(shownB), 0u);
}

// A purge one player asks for (its memory ran short) frees only its own pixels.
TEST_F(PlayerBitmapCache, APurgeOfOnePlayerLeavesTheOthersPixels) {
    auto [a, b, shownA, shownB] = TwoShowingPlayers();
    b->PurgeCaches();
    EXPECT_EQ(0u, SurfaceBytes(shownB));
    EXPECT_GT(SurfaceBytes(shownA), 0u);
}

// Pixels that outlive their player (a character released late, a canvas kept elsewhere) still
// leave its cache cleanly: the cache goes with the last of them.
TEST_F(PlayerBitmapCache, ItemsMayOutliveTheirPlayer) {
    auto player = std::make_unique<TestPlayer>(globals.get(), gc.get(), nullptr);
    auto item = std::make_unique<CanvasCacheItem>(player->PlayerBitmapCache(), kCacheKindDisplay, 64);
    item->AddToCache();
    BitmapCache* cache = player->PlayerBitmapCache();
    EXPECT_EQ(64u, cache->Bytes(kCacheKindDisplay));
    player.reset();
    EXPECT_EQ(64u, cache->Bytes(kCacheKindDisplay)) << "the item's hold keeps the cache";
    item.reset();
}

}  // namespace
