// Half-size levels: 2 x 2 truncated averages from the nearest ancestor with
// pixels, several levels at once, regeneration after changes and purges.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/swf/TagCodes.h"

namespace {

// For 32-bit buffers only, with no bounds check. Rows are stepped by RowBytes because they may be
// wider than the pixels in them.
void Put(PixelBuffer& b, int32_t x, int32_t y, uint32_t p) { std::memcpy(b.Bits() + y * b.RowBytes() + 4 * x, &p, 4); }

// The average of each 2 x 2 block, channel by channel, truncated.
std::vector<uint32_t> Halve(const std::vector<uint32_t>& px, int32_t w, int32_t h) {
    std::vector<uint32_t> out;
    // Halving the sizes as integers leaves out an odd last row or column.
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x) {
            uint32_t v = 0;
            // Channels are summed apart so that no carry reaches a neighbour. Four bytes add up to
            // at most 1020, and 1020 >> 2 = 255 still fits its channel.
            for (int s = 0; s < 32; s += 8) {
                uint32_t sum = ((px[size_t(2 * y * w + 2 * x)] >> s) & 0xFF) + ((px[size_t(2 * y * w + 2 * x + 1)] >> s) & 0xFF) +
                               ((px[size_t((2 * y + 1) * w + 2 * x)] >> s) & 0xFF) +
                               ((px[size_t((2 * y + 1) * w + 2 * x + 1)] >> s) & 0xFF);
                v |= (sum >> 2) << s;
            }
            out.push_back(v);
        }
    return out;
}

TEST(HalfLevels, ShapesAndAverages) {
    struct Case {
        const char* name;
        uint32_t format;
        int32_t w, h;
        bool hasLevel;
    };
    std::vector<Case> cases = {
        {"2 x 2 gets a 1 x 1 level", kPixel32, 2, 2, true},
        {"3 x 2 gets none", kPixel32, 3, 2, false},
        {"1 x 1 gets none", kPixel32, 1, 1, false},
        {"8-bit gets one", kPixel8, 4, 2, true},
    };
    // Both sizes must be even for a level to exist, as 3 x 2 shows. An 8-bit source still gets a
    // 32-bit level, since averages of palette colours needn't be in the palette.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelBuffer b;
        b.Init(c.format, c.w, c.h);
        PixelBuffer* level = b.GetHalfLevel(nullptr);
        EXPECT_EQ(c.hasLevel, level != nullptr);
        if (level) {
            EXPECT_EQ(c.w / 2, level->Width());
            EXPECT_EQ(kPixel32, level->Format());
            EXPECT_EQ(nullptr, level->Bits());  // computed when used
        }
    }
    PixelBuffer b;
    b.Init(kPixel32, 2, 2);
    Put(b, 0, 0, 0xFFFFFFFF);
    Put(b, 1, 0, 0xFFFFFFFF);
    Put(b, 0, 1, 0xFFFFFFFF);
    // The block sums to 3 * 255 + 254 = 1019 in each channel, and 1019 >> 2 = 254. Rounding 254.75
    // to the nearest would give 0xFF, so this value tells the two apart.
    Put(b, 1, 1, 0xFEFEFEFE);
    PixelBuffer* level = b.GetHalfSizeLevel();
    ASSERT_NE(nullptr, level);
    EXPECT_EQ(std::vector<uint32_t>{0xFEFEFEFE}, fixtures::Pixels32(*level));
}

TEST(HalfLevels, DeepLevelsMatchRepeatedHalving) {
    uint32_t state = 4;
    PixelBuffer b;
    b.Init(kPixel32, 32, 16);
    std::vector<uint32_t> px(32 * 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            uint32_t a = fixtures::Noise(state) & 0xFF;
            // The colours are fractions of the alpha, so none exceeds it, as premultiplied pixels
            // require. The different divisors make swapped channels show up.
            px[size_t(y * 32 + x)] = a << 24 | (a / 2) << 16 | (a / 3) << 8 | (a / 5);
            Put(b, x, y, px[size_t(y * 32 + x)]);
        }
    // From 32 x 16 the chain goes to 16 x 8, 8 x 4 and 4 x 2. Creating the levels computes no
    // pixels yet.
    PixelBuffer* l1 = b.GetHalfLevel(nullptr);
    PixelBuffer* l2 = l1->GetHalfLevel(nullptr);
    PixelBuffer* l3 = l2->GetHalfLevel(nullptr);
    // The third level straight from the top, over three levels at once.
    l3->RegenerateLevel(nullptr);
    // The reference truncates at each step, which a single average over 8 x 8 pixels wouldn't
    // match. Over two levels, blocks summing to 3, 3, 3 and 7 become 0, 0, 0 and 1 and then 0,
    // while the sixteen values together average 16 / 16 = 1.
    std::vector<uint32_t> h1 = Halve(px, 32, 16), h2 = Halve(h1, 16, 8), h3 = Halve(h2, 8, 4);
    EXPECT_EQ(h3, fixtures::Pixels32(*l3));
    // The levels in between serve as stepping stones only: computing the third must not leave
    // pixels in the first.
    EXPECT_EQ(nullptr, l1->Bits());
    // A change in the top reaches the levels that have pixels.
    l1->RegenerateLevel(nullptr);
    // The buffer and the reference array change together, or the comparisons below would test
    // different images.
    Put(b, 0, 0, 0);
    px[0] = 0;
    PixelBuffer::LevelRect r{0, 1, 0, 1};
    // The rect covers the one changed pixel, in the top's coordinates. Writing through Bits()
    // doesn't tell the levels anything, so without this call they would keep their old averages.
    b.InvalidateHalfLevels(&r);
    h1 = Halve(px, 32, 16);
    h2 = Halve(h1, 16, 8);
    EXPECT_EQ(h1, fixtures::Pixels32(*l1));
    EXPECT_EQ(Halve(h2, 8, 4), fixtures::Pixels32(*l3));
}

TEST(HalfLevels, ReducedRowsAtAnyColumnAndOntoTheirOwnBlock) {
    // Rects of every width up to a few groups of pixels, starting at any
    // column, into a separate block and onto the source's own block.
    const int32_t w = 40, h = 4;
    uint32_t state = 9;
    std::vector<uint32_t> px(size_t(w) * h);
    for (auto& p : px) p = fixtures::Noise(state);
    const std::vector<uint32_t> want = Halve(px, w, h);
    // Columns are counted in the reduced image: x0 = 4 with n = 13 reads source columns 8 to 33.
    // The varied starts and widths cover whole groups of pixels as well as leftovers at either
    // end.
    for (int32_t x0 = 0; x0 < 5; ++x0)
        for (int32_t n = 1; x0 + n <= w / 2 && n <= 13; ++n) {
            SCOPED_TRACE(testing::Message() << "columns " << x0 << " + " << n);
            // The output holds just the rect, so its rows are n pixels wide and column x0 lands at
            // index 0.
            std::vector<uint32_t> out(size_t(n) * 2, 0);
            ReduceBox2x2(reinterpret_cast<const uint8_t*>(px.data()), w * 4, kPixel32,
                         reinterpret_cast<uint8_t*>(out.data()), n * 4, x0, x0 + n, 0, 2, nullptr);
            // A fresh copy each time, because the reduction overwrites its source. Result x is
            // written to column x while its block starts at column 2 * (x0 + x), so going left to
            // right the writes don't overtake the reads, provided a group of pixels is loaded
            // before it is stored.
            std::vector<uint32_t> self = px;
            ReduceBox2x2(reinterpret_cast<const uint8_t*>(self.data()), w * 4, kPixel32,
                         reinterpret_cast<uint8_t*>(self.data()), w * 4, x0, x0 + n, 0, 2, nullptr);
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < n; ++x) {
                    // The same pixel sits at three strides: w / 2 in the reference, n in the
                    // separate block and w in the source's own block.
                    const uint32_t expected = want[size_t(y * (w / 2) + x0 + x)];
                    EXPECT_EQ(expected, out[size_t(y * n + x)]) << x << ", " << y;
                    EXPECT_EQ(expected, self[size_t(y * w + x)]) << x << ", " << y;
                }
        }
}

TEST(HalfLevels, IndexedAndSixteenBitSourcesAndPurges) {
    BitmapCache cache;
    ColourTable t;
    t.count = 2;
    t.entries[0] = 0xFF000000;
    t.entries[1] = 0xFFFFFFFF;
    PixelBuffer idx;
    idx.Init(kPixel8, 2, 2, &t);
    // Column 0 of both rows becomes white and column 1 keeps index 0, black, which relies on Init
    // clearing the pixels. Colour is then 2 * 255 >> 2 = 127 = 0x7F, and alpha stays 0xFF as both
    // entries are opaque.
    idx.Bits()[0] = 1;
    idx.Bits()[idx.RowBytes()] = 1;
    PixelBuffer* level = idx.GetHalfLevel(&cache);
    ASSERT_NE(nullptr, level->GetBits());
    EXPECT_EQ(std::vector<uint32_t>{0xFF7F7F7F}, fixtures::Pixels32(*level));
    // One 32-bit pixel, charged to the cache under the half-level kind.
    EXPECT_EQ(4u, cache.Bytes(kCacheKindHalfLevel));
    // Purged, then computed again on the next use.
    EXPECT_EQ(4u, cache.PurgeOlderThan(0xFFFFFFFFu));
    // A purge takes the pixels but leaves the level object, so the pointer held here stays usable.
    EXPECT_EQ(nullptr, level->Bits());
    // Locking brings purged pixels back before LockedBits is read, and each lock needs its unlock.
    level->LockBits();
    EXPECT_NE(nullptr, level->LockedBits());
    level->UnlockBits();
    EXPECT_EQ(std::vector<uint32_t>{0xFF7F7F7F}, fixtures::Pixels32(*level));

    PixelBuffer hi;
    hi.Init(kPixel16, 2, 2);
    // The five red bits of a 1-5-5-5 pixel, which widen to 0xFF. One pixel per row is red and the
    // other stays black, so red averages to 0x7F, while the alpha of 0xFF shows that the top bit,
    // clear in all four, isn't taken as transparency.
    uint16_t red = 0x7C00;
    for (int i = 0; i < 2; ++i) std::memcpy(hi.Bits() + i * hi.RowBytes(), &red, 2);
    PixelBuffer* hl = hi.GetHalfSizeLevel();
    ASSERT_NE(nullptr, hl);
    EXPECT_EQ(std::vector<uint32_t>{0xFF7F0000}, fixtures::Pixels32(*hl));

    // 1-bit sources give transparent levels.
    PixelBuffer mono;
    // Both colours of the table are opaque, so a level made through it would have alpha 0xFF. The
    // zero expected below means the table has no say.
    mono.Init(kPixel1, 2, 2, &t);
    PixelBuffer* ml = mono.GetHalfLevel(nullptr);
    ASSERT_NE(nullptr, ml->GetBits());
    EXPECT_EQ(std::vector<uint32_t>{0}, fixtures::Pixels32(*ml));
}

TEST(HalfLevels, DecodedStraightFromTheTag) {
    // A 36 x 36 lossless bitmap whose full image is never built.
    uint32_t state = 8;
    fixtures::Bytes stored;
    std::vector<uint32_t> px;
    for (int i = 0; i < 36 * 36; ++i) {
        uint8_t a = uint8_t(fixtures::Noise(state)), r = uint8_t(a / 2), g = uint8_t(a / 3), b = uint8_t(a / 4);
        stored.insert(stored.end(), {a, r, g, b});
        px.push_back(uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    }
    fixtures::Bytes tag = fixtures::BitmapTag(stagDefineBitsLossless2, fixtures::LosslessBody(5, 36, 36, stored));
    BitmapCache cache;
    PixelBuffer top;
    top.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    BitmapBuildEnv env;
    env.cache = &cache;
    // The level chain is laid out from the top's size, so this has to run before GetHalfLevel even
    // though no pixels are wanted.
    top.BuildCharacterBits(&env, true);  // size only
    ASSERT_EQ(nullptr, top.Bits());
    PixelBuffer* l1 = top.GetHalfLevel(&cache);
    ASSERT_NE(nullptr, l1);
    // 36 halves to 18 and then to 9, which is as far as the chain goes.
    PixelBuffer* l2 = l1->GetHalfLevel(&cache);
    ASSERT_NE(nullptr, l2);
    EXPECT_EQ(nullptr, l2->GetHalfLevel(&cache));  // 9 is odd
    ASSERT_NE(nullptr, l2->GetBits());
    EXPECT_EQ(nullptr, top.Bits());  // one pass over the tag at scale 4
    EXPECT_EQ(nullptr, l1->Bits());
    // Decoding at scale 4 must give the same result as halving twice, including the truncation
    // after the first step.
    EXPECT_EQ(Halve(Halve(px, 36, 36), 18, 18), fixtures::Pixels32(*l2));
    EXPECT_TRUE(l2->HasAlpha());

    // A JPEG tag with alpha, at scale 2.
    fixtures::Bytes jpeg = fixtures::WriteJpeg(8, 4, 3);
    // One alpha byte for each of the 8 x 4 pixels, all 200.
    fixtures::Bytes alpha(32, 200);
    fixtures::Bytes za = fixtures::Deflate(alpha);
    // The body starts with the length of the JPEG data in four bytes, low byte first, which tells
    // where the deflated alpha begins. Writing zero for the upper two holds for images below 65536
    // bytes.
    fixtures::Bytes body{uint8_t(jpeg.size()), uint8_t(jpeg.size() >> 8), 0, 0};
    body.insert(body.end(), jpeg.begin(), jpeg.end());
    body.insert(body.end(), za.begin(), za.end());
    fixtures::Bytes jtag = fixtures::BitmapTag(stagDefineBitsJPEG3, body);
    PixelBuffer jtop;
    jtop.SetSourceTag(nullptr, jtag.data(), uint32_t(jtag.size()));
    jtop.BuildCharacterBits(&env, true);
    PixelBuffer* jl = jtop.GetHalfLevel(&cache);
    ASSERT_NE(nullptr, jl);
    ASSERT_NE(nullptr, jl->GetBits());
    EXPECT_EQ(nullptr, jtop.Bits());
    int w = 0, h = 0;
    std::vector<uint32_t> want = fixtures::ReferenceJpeg(jpeg, 2, &w, &h);
    // Alpha becomes 200 = 0xC8 and each colour is capped at it rather than multiplied by it: 255
    // turns into 200, while 150 stays 150.
    for (uint32_t& p : want) {
        uint32_t v = 0xC8000000;
        for (int s = 0; s < 24; s += 8) v |= std::min<uint32_t>((p >> s) & 0xFF, 200) << s;
        p = v;
    }
    EXPECT_EQ(want, fixtures::Pixels32(*jl));
}

// The direct decode takes lossless and JPEG tags at 2, 4 and 8 only; what it refuses is
// left to building the top. A stream that ends early leaves the rest of the level zero.
TEST(HalfLevels, WhatTheDirectDecodeRefuses) {
    // 8 x 8 of 32-bit pixels, all 0xFF404040 (stored A, R, G, B).
    fixtures::Bytes grey;
    // With every pixel alike, averages come out as 0xFF404040 at any scale, so the checks below
    // depend only on which rows were decoded.
    for (int i = 0; i < 64; ++i) grey.insert(grey.end(), {0xFF, 0x40, 0x40, 0x40});
    const fixtures::Bytes lossless = fixtures::BitmapTag(stagDefineBitsLossless, fixtures::LosslessBody(5, 8, 8, grey));
    // The rows of the top half only.
    const fixtures::Bytes half(grey.begin(), grey.begin() + 4 * 8 * 4);
    // The header still claims 8 rows while the data holds 4. At scale 2 those fill level rows 0
    // and 1, and rows 2 and 3 stay zero.
    const fixtures::Bytes shortRows = fixtures::BitmapTag(stagDefineBitsLossless, fixtures::LosslessBody(5, 8, 8, half));
    fixtures::Bytes damaged = lossless;
    // The first two zlib bytes, read as one big-endian number, must be a multiple of 31. Flipping
    // the lowest bit moves that number by one, so the stream fails at its header.
    damaged[8 + 5 + 1] ^= 1;  // the zlib header's check bits
    fixtures::Bytes png = fixtures::PngSignature();
    png.resize(64, 0);
    fixtures::Bytes gif{'G', 'I', 'F', '8', '9', 'a'};
    gif.resize(64, 0);
    struct Case {
        const char* what;
        fixtures::Bytes tag;
        int scale;
        bool decoded;
        // For a complete image this equals the level's height, 8 / scale, so that no row is
        // expected to be zero.
        int zeroRowsFrom;  // rows of the level from here on are zero
    };
    const Case cases[] = {
        {"lossless at 2", lossless, 2, true, 4},
        {"lossless at 4", lossless, 4, true, 2},
        {"lossless at 8", lossless, 8, true, 1},
        {"scale 1", lossless, 1, false, 0},
        {"scale 3", lossless, 3, false, 0},
        {"scale 16", lossless, 16, false, 0},
        {"format 2", fixtures::BitmapTag(stagDefineBitsLossless, fixtures::LosslessBody(2, 8, 8, grey)), 2, false, 0},
        {"a damaged stream", damaged, 2, false, 0},
        {"a stream that ends early", shortRows, 2, true, 2},
        {"PNG data", fixtures::BitmapTag(stagDefineBitsJPEG2, png), 2, false, 0},
        {"GIF data", fixtures::BitmapTag(stagDefineBitsJPEG2, gif), 2, false, 0},
        {"a tag of the shared JPEG tables", fixtures::BitmapTag(stagDefineBits, fixtures::WriteJpeg(8, 8, 3)), 2, false, 0},
    };
    for (const Case& k : cases) {
        PixelBuffer top;
        top.SetSourceTag(nullptr, k.tag.data(), uint32_t(k.tag.size()));
        PixelBuffer level;
        // The top gets its tag but isn't built first, so the decode has to learn the size from the
        // tag itself.
        EXPECT_EQ(k.decoded, DecodeLosslessReduced(&level, &top, k.scale)) << k.what;
        // Checked for refusals too: a refusal mustn't leave pixels in the top, which the caller
        // may go on to build.
        EXPECT_EQ(nullptr, top.Bits()) << k.what;
        // After a refusal the level's contents mean nothing, so only accepted cases go on to the
        // size and pixel checks.
        if (!k.decoded) continue;
        ASSERT_EQ(8 / k.scale, level.Width()) << k.what;
        ASSERT_EQ(8 / k.scale, level.Height()) << k.what;
        const std::vector<uint32_t> px = fixtures::Pixels32(level);
        for (int y = 0; y < level.Height(); ++y)
            for (int x = 0; x < level.Width(); ++x)
                EXPECT_EQ(y < k.zeroRowsFrom ? 0xFF404040u : 0u, px[size_t(y * level.Width() + x)])
                    << k.what << " at " << x << ", " << y;
    }
}

}  // namespace
