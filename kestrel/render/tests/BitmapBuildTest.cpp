// Building a bitmap character's pixels from each kind of bitmap tag, header
// only and in full, and the tags that fail or halt the player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/bitmap/BitmapBuild.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/JpegDecoder.h"
#include "kestrel/render/bitmap/PngDecoder.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using fixtures::Bytes;

// claimedExtra goes to the fixture unchanged. At 0 the tag states its real length; the 100 used in
// FailuresAndHalts makes it claim more bytes than the body holds.
Bytes Tag(int code, const Bytes& body, int32_t claimedExtra = 0) { return fixtures::BitmapTag(code, body, claimedExtra); }

// Lowest byte first, the order of the alpha offset in the JPEG tags: 0x80000000 becomes 00 00 00
// 80, which a signed 32-bit read sees as negative.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What one build left behind, copied out so that it can be compared after the buffer is gone. argb
// stays empty when there are no pixels.
struct Built {
    BitmapBuildEnv env;
    bool hasPixels = false, hasAlpha = false;
    uint32_t format = 0;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb;  // every pixel through the buffer's sampler
};

// Runs one build on a fresh buffer. env is taken by value, so a caller's own env is not changed
// and the failed and halt flags must be read from the returned Built. The tag bytes have to stay
// alive for the whole call, since SetSourceTag is given a pointer and a length.
Built Build(const Bytes& tag, bool headerOnly = false, BitmapBuildEnv env = {}) {
    Built r;
    PixelBuffer b;
    b.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    b.BuildCharacterBits(&env, headerOnly);
    r.env = env;
    r.hasPixels = b.GetBits() != nullptr;
    r.hasAlpha = b.HasAlpha();
    r.format = b.Format();
    r.width = b.Width();
    r.height = b.Height();
    if (r.hasPixels) {
        // The buffer stays locked for the whole walk, row by row, so pixel (x, y) ends up at
        // argb[y * width + x].
        b.LockBits();
        for (int32_t y = 0; y < b.Height(); ++y)
            for (int32_t x = 0; x < b.Width(); ++x) {
                RunPixel p = b.Sample(x, y);
                // Packs the channels as 0xAARRGGBB: alpha 255 with 10, 20, 30 gives 0xFF0A141E.
                // The casts come before the shifts so that an alpha of 128 or more does not run
                // into the sign bit of int.
                r.argb.push_back(uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
            }
        b.UnlockBits();
    }
    return r;
}

// colours is given for format 3, which has a colour table; the tests leave it at -1 for the other
// formats.
Bytes Lossless(uint8_t format, uint16_t w, uint16_t h, const Bytes& packed, int colours = -1) {
    return fixtures::LosslessBody(format, w, h, packed, colours);
}

TEST(BitmapBuild, LosslessTags) {
    struct Case {
        const char* name;
        Bytes tag;
        uint32_t format;
        bool hasAlpha, hasPixels;
        std::vector<uint32_t> argb;
    };
    // In the 8-bit data the colour table comes first and the pixel row is padded to four bytes:
    // {10, 20, 30, 40, 50, 60} are two RGB entries, {0, 1, 2, 0} three indices and a pad byte.
    // Index 2 is past the table and samples as 0, not as opaque black. In the 16-bit case 0x7C00
    // has just the five red bits set, which widen to 255. The short stream gives 4 of 12 bytes, so
    // the second and third rows read 0.
    std::vector<Case> cases = {
        {"8-bit, 2 colours, index 2 reads a zero entry",
         Tag(stagDefineBitsLossless, Lossless(3, 3, 1, {10, 20, 30, 40, 50, 60, 0, 1, 2, 0}, 2)), 3, false, true,
         {0xFF0A141E, 0xFF28323C, 0}},
        {"8-bit with alpha entries", Tag(stagDefineBitsLossless2, Lossless(3, 1, 1, {10, 20, 30, 128, 0, 0, 0, 0}, 1)),
         3, true, true, {0x800A141E}},
        {"32-bit of code 20 keeps its zero reserved byte",
         Tag(stagDefineBitsLossless, Lossless(5, 2, 1, {0, 1, 2, 3, 0, 4, 5, 6})), 5, false, true,
         {0x00010203, 0x00040506}},
        {"32-bit with alpha is stored alpha first",
         Tag(stagDefineBitsLossless2, Lossless(5, 2, 1, {0x80, 0x40, 0x20, 0x10, 0xFF, 1, 2, 3})), 5, true, true,
         {0x80402010, 0xFF010203}},
        {"16-bit is stored big-endian", Tag(stagDefineBitsLossless, Lossless(4, 1, 1, {0x7C, 0x00, 0, 0})), 4, false,
         true, {0xFFFF0000}},
        {"a short stream zero-fills the rest",
         Tag(stagDefineBitsLossless2, Lossless(5, 1, 3, {0xFF, 9, 9, 9})), 5, true, true, {0xFF090909, 0, 0}},
        {"format 6 has no pixels", Tag(stagDefineBitsLossless, Lossless(6, 2, 2, {})), 6, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b = Build(c.tag);
        EXPECT_FALSE(b.env.failed);
        EXPECT_FALSE(b.env.halt);
        EXPECT_EQ(c.format, b.format);
        EXPECT_EQ(c.hasAlpha, b.hasAlpha);
        EXPECT_EQ(c.hasPixels, b.hasPixels);
        EXPECT_EQ(c.argb, b.argb);
        // The same tag built header only must report the same format and alpha, and the GetBits
        // call inside Build must not bring pixels about on its own.
        Built h = Build(c.tag, true);
        EXPECT_FALSE(h.hasPixels);
        EXPECT_EQ(c.format, h.format);
        EXPECT_EQ(c.hasAlpha, h.hasAlpha);
    }
}

// failed and halt are separate results. Of these tags, only the one claiming 100 bytes too many
// and the one with a negative offset also halt the player; the others fail the bitmap alone.
TEST(BitmapBuild, FailuresAndHalts) {
    Bytes jpeg = fixtures::WriteJpeg(8, 8, 1);
    struct Case {
        const char* name;
        Bytes tag;
        bool failed, halt;
    };
    Bytes badStream = Tag(stagDefineBitsLossless, Lossless(5, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The 5 steps over the format byte and the two 16-bit sizes; format 5 has no colour count, so
    // the stream starts right after them. Flipping all eight bits guarantees a changed byte,
    // whatever the compressor wrote there.
    badStream[8 + 5] ^= 0xFF;  // zlib header
    // 0x80000000 is the lowest signed 32-bit value, so the offset is refused although a whole JPEG
    // follows it. The {1, 2} body is shorter than the 4-byte offset, and {5, 1} ends inside the
    // width.
    std::vector<Case> cases = {
        {"format 7", Tag(stagDefineBitsLossless, Lossless(7, 1, 1, {0, 0, 0, 0})), true, false},
        {"a tag claiming more than is present", Tag(stagDefineBitsLossless, Lossless(5, 1, 1, {0, 0, 0, 0}), 100),
         true, true},
        {"a damaged zlib stream", badStream, true, false},
        {"a negative alpha offset", Tag(stagDefineBitsJPEG3, Cat({Le32(0x80000000u), jpeg})), true, true},
        {"no room for the alpha offset", Tag(stagDefineBitsJPEG3, {1, 2}), true, false},
        {"not an image at all", Tag(stagDefineBitsJPEG2, {1, 2, 3, 4, 5, 6}), true, false},
        {"JPEG XR cut after its signature", Tag(stagDefineBitsJPEG2, {0x49, 0x49, 0xBC, 0x01, 0, 0}), true, false},
        {"a header cut short", Tag(stagDefineBitsLossless, {5, 1}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b = Build(c.tag);
        EXPECT_EQ(c.failed, b.env.failed);
        EXPECT_EQ(c.halt, b.env.halt);
        // Rows inflated before the damage stay; nothing else is built.
        if (c.tag != badStream) {
            EXPECT_FALSE(b.hasPixels);
        }
    }
}

// The names of the spans a telemetry session is given.
struct SpanLog : corvex::Telemetry {
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { spans.push_back(name); }
    void WriteValue(const char*, const char*) override {}
    std::vector<std::string> spans;
};

// The movie on the list, its bytes all arrived.
void LoadWhole(DisplayList& list, ScriptPlayer& movie, const Bytes& bytes) {
    // The movie is registered before any data arrives, and the stream is closed only after its
    // last byte. Callers undo the first step with UnregisterTimeline while both objects are still
    // alive.
    list.RegisterTimeline(&movie);
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie.FinishStreamData();
    movie.StreamComplete(true);
}

// Every build of a character's pixels, a failed one too, is one span of the movie's telemetry
// session while it records; pixels already built are not built, nor measured, again.
TEST(BitmapBuild, EachBuildOfACharacterIsASpanOfTheMoviesTelemetry) {
    struct SessionList : DisplayList {
        corvex::Telemetry* TelemetrySession() override { return session; }
        corvex::Telemetry* session = nullptr;
    };
    SpanLog log;
    SessionList list;
    list.session = &log;
    swftest::SwfBuilder swf(8);
    swf.Tag(stagDefineBitsLossless, Cat({Bytes{1, 0}, Lossless(5, 1, 1, {0, 1, 2, 3})}), true);
    swf.Tag(stagDefineBitsLossless, Cat({Bytes{2, 0}, Lossless(7, 1, 1, {0, 0, 0, 0})}), true).ShowFrame();
    const Bytes bytes = swf.Build();
    ScriptPlayer movie(&list);
    LoadWhole(list, movie, bytes);
    render::CharacterPixels& pixels = render::SharedCharacterPixels();

    // Off: built, not measured.
    PixelBuffer* built = pixels.PixelsOf(movie.FindCharacter(1));
    ASSERT_TRUE(built && built->Bits());
    EXPECT_TRUE(log.spans.empty());
    log.enabled = 1;
    EXPECT_EQ(built, pixels.PixelsOf(movie.FindCharacter(1)));
    EXPECT_TRUE(log.spans.empty());
    // Purged pixels are built again, and a tag that cannot be decoded is built once.
    built->FreeBits(true);
    EXPECT_EQ(built, pixels.PixelsOf(movie.FindCharacter(1)));
    // Asked for twice on purpose: the failed build writes one span, and the second request returns
    // null without trying again.
    EXPECT_EQ(nullptr, pixels.PixelsOf(movie.FindCharacter(2)));
    EXPECT_EQ(nullptr, pixels.PixelsOf(movie.FindCharacter(2)));
    EXPECT_EQ((std::vector<std::string>{".rend.buildbits", ".rend.buildbits"}), log.spans);
    // Zero means that the spans opened were also closed, the one around the failed build included.
    EXPECT_EQ(0, log.nestingDepth);
    list.UnregisterTimeline(&movie);
}

// A bitmap character the movie frees keeps its pixels while a script shares them, and loses
// them when only the character is left; a character still defined keeps them.
TEST(BitmapBuild, AFreedCharacterLosesItsPixelsWhenOnlyItHoldsThem) {
    DisplayList list;
    swftest::SwfBuilder swf(8);
    swf.Tag(stagDefineBitsLossless, Cat({Bytes{1, 0}, Lossless(5, 1, 1, {0, 1, 2, 3})}), true);
    swf.Tag(stagDefineBitsLossless, Cat({Bytes{2, 0}, Lossless(5, 1, 1, {0, 1, 2, 3})}), true).ShowFrame();
    const Bytes bytes = swf.Build();
    ScriptPlayer movie(&list);
    LoadWhole(list, movie, bytes);
    render::CharacterPixels& characters = render::SharedCharacterPixels();
    struct Case {
        uint16_t id;
        bool freed;
    };
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.id);
        PixelBuffer* pixels = characters.PixelsOf(movie.FindCharacter(c.id));
        ASSERT_TRUE(pixels && pixels->Bits());
        PixelBufferHandle::Share(pixels);                              // the character's reference
        PixelBufferHandle* script = PixelBufferHandle::Share(pixels);  // a script's
        if (c.freed) movie.OrphanCharacter(c.id);
        EXPECT_EQ(c.freed, pixels->FreeWhenUnreferenced());
        EXPECT_NE(nullptr, pixels->Bits());
        // This leaves the character's reference alone. For the orphaned character that is enough
        // to drop the pixels, although a handle still exists; for the one still defined they stay.
        script->Release(false);
        EXPECT_EQ(c.freed, pixels->Bits() == nullptr);
    }
    list.UnregisterTimeline(&movie);
}

// A JPEG of one grey level, exact at quality 100.
Bytes FlatJpeg(int w, int h, uint8_t level) { return fixtures::WriteJpeg(w, h, 1, 100, 0, level); }

TEST(BitmapBuild, JpegFamilyTags) {
    Bytes white = FlatJpeg(2, 1, 255);
    Bytes alpha = fixtures::Deflate({128, 0});
    Bytes photo = fixtures::WriteJpeg(16, 8, 3);
    int w = 0, h = 0;
    std::vector<uint32_t> photoPixels = fixtures::ReferenceJpeg(photo, 1, &w, &h);
    struct Case {
        const char* name;
        Bytes tag;
        bool hasAlpha;
        std::vector<uint32_t> argb;
    };
    // The offset of the JPEG3 and JPEG4 tags is the length of the JPEG, and in JPEG4 it does not
    // count the two bytes of the deblocking value. Colours come out multiplied by alpha: white at
    // alpha 128 is 255 * 128 / 255 = 128, hence 0x80808080, and alpha 0 clears the second pixel to
    // 0. When the offset reaches the tag end no alpha stream is left, and the bitmap counts as
    // opaque.
    std::vector<Case> cases = {
        {"JPEG alone", Tag(stagDefineBitsJPEG2, photo), false, photoPixels},
        {"alpha 128 over opaque white", Tag(stagDefineBitsJPEG3, Cat({Le32(uint32_t(white.size())), white, alpha})),
         true, {0x80808080, 0}},
        {"code 90 with alpha after the deblocking value",
         Tag(stagDefineBitsJPEG4, Cat({Le32(uint32_t(white.size())), Bytes{0, 0}, white, alpha})), true,
         {0x80808080, 0}},
        {"code 90 whose offset reaches the tag end is opaque",
         Tag(stagDefineBitsJPEG4, Cat({Le32(uint32_t(white.size())), Bytes{0, 0}, white})), false,
         {0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b = Build(c.tag);
        EXPECT_FALSE(b.env.failed);
        EXPECT_EQ(c.hasAlpha, b.hasAlpha);
        EXPECT_EQ(c.argb, b.argb);
        Built header = Build(c.tag, true);
        EXPECT_FALSE(header.hasPixels);
        EXPECT_EQ(5u, header.format);
        EXPECT_EQ(c.hasAlpha, header.hasAlpha);
        EXPECT_EQ(b.width, header.width);
    }
}

TEST(BitmapBuild, PngAndGifInsideJpegTags) {
    fixtures::PngSpec ps;
    ps.width = 5;
    ps.height = 3;
    Bytes png = fixtures::WritePng(ps);
    Built p = Build(Tag(stagDefineBitsJPEG2, png));
    EXPECT_FALSE(p.env.failed);
    EXPECT_EQ(fixtures::ReferencePng(png), p.argb);
    Built ph = Build(Tag(stagDefineBitsJPEG2, png), true);
    EXPECT_EQ(5, ph.width);
    EXPECT_TRUE(ph.hasAlpha);

    fixtures::GifSpec gs;
    // Palette index 2 is the transparent one, so its pixels must sample as 0 and those of every
    // other index as fully opaque.
    gs.transparent = 2;
    std::vector<uint8_t> indices;
    Bytes gif = fixtures::WriteGif(gs, &indices);
    Built g = Build(Tag(stagDefineBitsJPEG2, gif));
    EXPECT_FALSE(g.env.failed);
    EXPECT_EQ(3u, g.format);
    EXPECT_TRUE(g.hasAlpha);
    ASSERT_EQ(indices.size(), g.argb.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] == 2) {
            EXPECT_EQ(0u, g.argb[i]);
        } else {
            EXPECT_EQ(0xFFu, g.argb[i] >> 24);
        }
    }
    Built gh = Build(Tag(stagDefineBitsJPEG2, gif), true);
    EXPECT_FALSE(gh.hasPixels);
    EXPECT_EQ(3u, gh.format);
}

TEST(BitmapBuild, SharedJpegTables) {
    Bytes photo = fixtures::WriteJpeg(16, 8, 3);
    int w = 0, h = 0;
    std::vector<uint32_t> want = fixtures::ReferenceJpeg(photo, 1, &w, &h);
    // The whole stream stands in for tables followed by an image.
    SParser tp;
    // Start and end markers with nothing between them: the decoder begins without a table in it,
    // and photo decodes because it carries its own.
    Bytes eoi{0xFF, 0xD8, 0xFF, 0xD9};
    tp.Attach(eoi.data(), 0, int32_t(eoi.size()));
    JpegDecoder tables;
    bool fatal = false;
    ASSERT_TRUE(tables.Begin(&tp, &fatal));
    BitmapBuildEnv env;
    // Only the pointer is copied along with env, so tables, and the bytes it was begun on, stay in
    // scope until the build is over.
    env.jpegTables = &tables;
    Built b = Build(Tag(stagDefineBits, photo), false, env);
    EXPECT_EQ(want, b.argb);
    // DefineBits has three outcomes here: with shared tables it decodes, in a movie without them
    // it has no pixels but does not fail, and without a movie it fails.
    BitmapBuildEnv noTables;
    Built none = Build(Tag(stagDefineBits, photo), false, noTables);
    EXPECT_FALSE(none.env.failed);
    EXPECT_FALSE(none.hasPixels);
    BitmapBuildEnv noMovie;
    noMovie.hasMovie = false;
    EXPECT_TRUE(Build(Tag(stagDefineBits, photo), false, noMovie).env.failed);
}

// A movie whose first JPEGTables tag is damaged takes its tables from a later one; the
// first that reads stays, whatever follows.
TEST(BitmapBuild, SharedTablesComeFromTheFirstTagThatReads) {
    Bytes photo = fixtures::WriteJpeg(16, 8, 3);
    int w = 0, h = 0;
    std::vector<uint32_t> want = fixtures::ReferenceJpeg(photo, 1, &w, &h);
    // Tables that never read.
    const Bytes damaged = fixtures::WithOverfullHuffmanTable(photo);
    const Bytes good{0xFF, 0xD8, 0xFF, 0xD9};
    struct Case {
        const char* name;
        std::vector<Bytes> tables;
        bool shows;
    };
    // The two mixed orders show that position does not decide: a damaged tag is passed over, and
    // one that follows a good tag does not replace it. With the damaged one alone, DefineBits
    // shows nothing.
    const Case cases[] = {
        {"good tables", {good}, true},
        {"damaged, then good", {damaged, good}, true},
        {"good, then damaged", {good, damaged}, true},
        {"damaged only", {damaged}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        swftest::SwfBuilder swf(6);
        for (const Bytes& t : c.tables) swf.Tag(stagJPEGTables, t, true);
        swf.Tag(stagDefineBits, Cat({Bytes{1, 0}, photo}), true).ShowFrame();
        auto playing = playtest::Play(swf.Build());
        PixelBuffer* pixels = render::SharedCharacterPixels().PixelsOf(playing->movie->FindCharacter(1));
        ASSERT_EQ(c.shows, pixels != nullptr && pixels->Bits() != nullptr);
        if (c.shows) {
            EXPECT_EQ(want, fixtures::Pixels32(*pixels));
        }
    }
}

// A 1 x 1 RGB PNG of (255, 128, 1) with gAMA 45455: before version 13 its table scales by
// 1/256 (0xFFFE7F00), from 13 on it is the identity (0xFFFF8001).
Bytes GammaPng() {
    Bytes gamma;
    fixtures::PutBig32(gamma, 45455);
    Bytes f = fixtures::PngSignature();
    fixtures::AppendChunk(f, "IHDR", fixtures::Ihdr(1, 1, 8, 2));
    fixtures::AppendChunk(f, "gAMA", gamma);
    // The leading 0 is the filter type of the only row; the three bytes after it are the pixel.
    fixtures::AppendChunk(f, "IDAT", fixtures::Deflate({0, 255, 128, 1}));
    fixtures::AppendChunk(f, "IEND", {});
    return f;
}

// Pixels purged from the cache are rebuilt as they were first built: the rebuild decodes for
// the movie version of the first build, not for the latest one.
TEST(BitmapBuild, ARebuildAfterAPurgeDecodesForTheSameMovieVersion) {
    const Bytes tag = Tag(stagDefineBitsJPEG2, GammaPng());
    for (int32_t version : {12, 13}) {
        SCOPED_TRACE(version);
        BitmapCache cache;
        BitmapBuildEnv env;
        env.cache = &cache;
        env.movieVersion = version;
        PixelBuffer b;
        b.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
        b.BuildCharacterBits(&env, false);
        const std::vector<uint32_t> first = fixtures::Pixels32(b);
        EXPECT_EQ(std::vector<uint32_t>{version < 13 ? 0xFFFE7F00u : 0xFFFF8001u}, first);
        EXPECT_EQ(1u, cache.Count(kCacheKindCharacter));
        EXPECT_GT(cache.PurgeForSpace(1), 0u);
        // Bits only looks while GetBits rebuilds, so the purge has to be confirmed with Bits
        // before GetBits is called.
        ASSERT_EQ(nullptr, b.Bits());
        ASSERT_NE(nullptr, b.GetBits());
        EXPECT_EQ(first, fixtures::Pixels32(b));
    }
}

// A movie's images decode by the player's active movie version: a version-6 movie shown by a
// version-13 player gets the version-13 gamma table. The player answers through its host, or
// through its bitmap cache where the host is the player itself.
TEST(BitmapBuild, ImagesDecodeByThePlayersActiveMovieVersion) {
    swftest::SwfBuilder swf(6);
    swf.Tag(stagDefineBitsJPEG2, Cat({Bytes{1, 0}, GammaPng()}), true).ShowFrame();
    for (bool throughCache : {false, true})
        for (int32_t active : {0, 12, 13}) {
            SCOPED_TRACE(::testing::Message() << active << (throughCache ? " through the cache" : ""));
            BitmapCache cache;
            auto playing = playtest::Play(swf.Build());
            // 0: no player, the movie's own version.
            if (active && throughCache) {
                // The first hook answers for the movie version; the second, for telemetry, is not
                // needed here.
                cache.SetPlayerHooks([active] { return active; }, nullptr);
                playing->list.ShareBitmapCache(&cache);
            } else if (active) {
                playing->list.playerActiveMovieVersion = [active] { return active; };
            }
            PixelBuffer* pixels = render::SharedCharacterPixels().PixelsOf(playing->movie->FindCharacter(1));
            ASSERT_NE(nullptr, pixels);
            // Active 0 and 12 expect the same value, since the movie's own version 6 and 12 are
            // both below 13. Only the 13 runs show that the player's version overrides the
            // movie's.
            EXPECT_EQ(std::vector<uint32_t>{active == 13 ? 0xFFFF8001u : 0xFFFE7F00u}, fixtures::Pixels32(*pixels));
            playing.reset();
        }
}

// Pixels rebuilt after a purge from wherever they are asked for (a fill's draw) are measured in
// the telemetry of the cache's player, as the first build of them was.
TEST(BitmapBuild, ARebuildAfterAPurgeIsMeasuredToo) {
    SpanLog log;
    log.enabled = 1;
    BitmapCache cache;
    cache.SetPlayerHooks(nullptr, [&log]() -> corvex::Telemetry* { return &log; });
    const Bytes tag = Tag(stagDefineBitsLossless, Lossless(5, 1, 1, {0, 1, 2, 3}));
    BitmapBuildEnv env;
    env.cache = &cache;
    // Serves the first build. The rebuild inside GetBits finds its session through the cache's
    // hook instead, which is why clearing the hooks further down silences it.
    env.telemetry = &log;
    PixelBuffer b;
    b.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    b.BuildCharacterBits(&env, false);
    EXPECT_EQ(1u, log.spans.size());
    EXPECT_GT(cache.PurgeForSpace(1), 0u);
    ASSERT_NE(nullptr, b.GetBits());
    EXPECT_EQ((std::vector<std::string>{".rend.buildbits", ".rend.buildbits"}), log.spans);
    EXPECT_EQ(0, log.nestingDepth);
    // A cache whose player went measures nothing.
    cache.SetPlayerHooks(nullptr, nullptr);
    // Drops the pixels once more so that GetBits has to rebuild: they return, but the span count
    // stays at 2.
    b.FreeBits(false);
    ASSERT_NE(nullptr, b.GetBits());
    EXPECT_EQ(2u, log.spans.size());
}

// Builds every prefix of three tags, from no bytes at all to the whole tag, in full and header
// only. Nothing is compared: the test holds as long as no build crashes, and a memory checker
// makes reads past the end visible.
TEST(BitmapBuild, EveryCutOfATagIsSafe) {
    Bytes white = FlatJpeg(9, 9, 200);
    // The data fits 9 x 9 exactly: 81 alpha bytes; 4 colours of 4 bytes plus 9 rows of 9 indices
    // padded to 12, 16 + 108 = 124 bytes; and 81 pixels of 4 bytes. The value 3 is the last valid
    // index of 4 colours.
    std::vector<Bytes> tags = {
        Tag(stagDefineBitsJPEG3, Cat({Le32(uint32_t(white.size())), white, fixtures::Deflate(Bytes(81, 7))})),
        Tag(stagDefineBitsLossless2, Lossless(3, 9, 9, Bytes(4 * 4 + 12 * 9, 3), 4)),
        Tag(stagDefineBitsLossless, Lossless(5, 9, 9, Bytes(4 * 81, 9))),
    };
    for (const Bytes& t : tags)
        for (size_t n = 0; n <= t.size(); ++n) {
            // A vector of its own with n bytes, not a smaller length on the full tag, so that a
            // read past the cut leaves the vector instead of quietly finding the remaining bytes.
            Bytes cut(t.begin(), t.begin() + long(n));
            Build(cut);
            Build(cut, true);
        }
}

}  // namespace
