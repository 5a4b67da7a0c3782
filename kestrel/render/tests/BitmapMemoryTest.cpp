// The player's bitmap memory by kind: each thing that holds pixels books them in the player's
// bitmap cache while it lives and takes them off when it goes, and the display list reads
// them back for the telemetry counters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using namespace bmptest;

namespace {

// A 4 x 2 bitmap character with its pixels built into the player's cache.
std::unique_ptr<PixelBuffer> BuiltCharacter() {
    static const fixtures::Bytes tag = [] {
        fixtures::Bytes pixels;
        for (int i = 0; i < 8; ++i) pixels.insert(pixels.end(), {0xFF, uint8_t(i), 0, 0});
        return fixtures::BitmapTag(stagDefineBitsLossless2, fixtures::LosslessBody(5, 4, 2, pixels));
    }();
    auto b = std::make_unique<PixelBuffer>();
    b->SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    BitmapBuildEnv env;
    env.cache = &render::SharedBitmapCache();
    b->BuildCharacterBits(&env, false);
    return b;
}

struct SharedHost {
    BitmapDataHost host;
    SharedHost() { host.cache = &render::SharedBitmapCache(); }
};

// A stage showing one square, cached as a bitmap or filtered.
struct ShownSquare {
    explicit ShownSquare(bool filtered) : stage(40, 20) {
        SurfacedSquare(stage.list, 0xFF0000, 8, filtered);
        stage.renderer.UpdateScreen();
    }
    Stage stage;
};

TEST(BitmapMemory, EachSourceCountsWhileItLives) {
    struct Case {
        const char* source;
        uint32_t kind;
        uint32_t bytes;  // 0: some, as the source sizes it
        std::function<std::shared_ptr<void>()> make;
    } cases[] = {
        {"bitmap character", kCacheKindCharacter, 32, [] { return std::shared_ptr<void>(BuiltCharacter()); }},
        {"half-size level", kCacheKindHalfLevel, 8,
         [] {
             std::shared_ptr<PixelBuffer> b = BuiltCharacter();
             PixelBuffer* level = b->GetHalfLevel(&render::SharedBitmapCache());
             EXPECT_TRUE(level && level->GetBits());
             return std::shared_ptr<void>(b);
         }},
        // Canvas rows of 64 bytes, as the host's canvases align them.
        {"bitmap data", kCacheKindBitmapData, 16 * 4 * 4,
         [] {
             auto h = std::make_shared<SharedHost>();
             auto core = std::make_shared<BitmapDataCore>(&h->host, 16, 4, true, 0);
             return std::shared_ptr<void>(std::make_shared<std::pair<decltype(h), decltype(core)>>(h, core));
         }},
        {"scaled copy", kCacheKindScaledCopy, 16 * 2 * 4,
         [] {
             auto h = std::make_shared<SharedHost>();
             auto core = std::make_shared<BitmapDataCore>(&h->host, 16, 4, true, 0);
             EXPECT_NE(nullptr, core->GetScaledCanvas(16, 2, 1));
             return std::shared_ptr<void>(std::make_shared<std::pair<decltype(h), decltype(core)>>(h, core));
         }},
        {"cached surface", RenderTarget::kSurfaceCacheKind, 0,
         [] { return std::shared_ptr<void>(std::make_shared<ShownSquare>(false)); }},
        {"filter output", RenderTarget::kFilterOutputCacheKind, 0,
         [] { return std::shared_ptr<void>(std::make_shared<ShownSquare>(true)); }},
    };
    const BitmapCache& cache = render::SharedBitmapCache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const uint32_t before = cache.Bytes(c.kind), total = cache.Bytes(0);
        std::shared_ptr<void> live = c.make();
        const uint32_t held = cache.Bytes(c.kind) - before;
        if (c.bytes)
            EXPECT_EQ(c.bytes, held);
        else
            EXPECT_GT(held, 0u);
        EXPECT_GE(cache.Bytes(0) - total, held);
        live.reset();
        EXPECT_EQ(before, cache.Bytes(c.kind));
        EXPECT_EQ(total, cache.Bytes(0));
    }
}

// What the display list reads for the telemetry counters is the cache's account, which also
// counts the movies' images.
TEST(BitmapMemory, TheDisplayListReadsTheBytesByKind) {
    DisplayList list;
    uint64_t before[18] = {};
    EXPECT_EQ(&render::SharedBitmapCache(), list.ReadBitmapMemory(before, 18));
    SharedHost h;
    BitmapDataCore core(&h.host, 16, 4, true, 0);
    uint64_t bytes[18] = {};
    bytes[3] = 5;  // added to, never overwritten
    EXPECT_EQ(&render::SharedBitmapCache(), list.ReadBitmapMemory(bytes, 18));
    EXPECT_EQ(before[3] + 5u + 16 * 4 * 4, bytes[3]);
    EXPECT_EQ(uint64_t(render::SharedBitmapCache().Bytes(0)), bytes[0]);

    // A movie's image counts as long as the movie holds it, under the kind of what was loaded:
    // a movie's bytes as script memory.
    const BitmapCache& cache = render::SharedBitmapCache();
    const uint32_t movies = cache.Bytes(ScriptPlayer::kMemoryMovie);
    swftest::SwfBuilder b(10);
    b.ShowFrame().End();
    const std::vector<uint8_t> file = b.Build();
    {
        ScriptPlayer movie(&list);
        movie.PushStreamData(file.data(), int32_t(file.size()));
        EXPECT_EQ(movies + file.size(), cache.Bytes(ScriptPlayer::kMemoryMovie));
        uint64_t read[18] = {};
        list.ReadBitmapMemory(read, 18);
        EXPECT_EQ(uint64_t(cache.Bytes(ScriptPlayer::kMemoryMovie)), read[ScriptPlayer::kMemoryMovie]);
    }
    EXPECT_EQ(movies, cache.Bytes(ScriptPlayer::kMemoryMovie));
    // Loaded images count as bitmap sources; categories the account has no kind for, nowhere.
    const uint32_t images = cache.Bytes(ScriptPlayer::kMemoryLoadedImage);
    std::unique_ptr<PlayerMemoryEntry> image = list.RegisterMemory(ScriptPlayer::kMemoryLoadedImage, 1000);
    EXPECT_EQ(images + 1000, cache.Bytes(ScriptPlayer::kMemoryLoadedImage));
    image.reset();
    EXPECT_EQ(images, cache.Bytes(ScriptPlayer::kMemoryLoadedImage));
    EXPECT_STREQ(".mem.bitmap.source", BitmapCacheKindName(ScriptPlayer::kMemoryLoadedImage));
    EXPECT_EQ(nullptr, list.RegisterMemory(int32_t(kBitmapCacheKinds), 1000));
    EXPECT_EQ(nullptr, list.RegisterMemory(0, 1000));
}

}  // namespace
