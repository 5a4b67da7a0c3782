// The GIF decoder against giflib's decode of the same files, then hand-made
// LZW streams for the code table's edges and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/bitmap/GifDecoder.h"
#include "kestrel/render/tests/ImageFixtures.h"

namespace {

using fixtures::Bytes;

struct Decoded {
    bool header = false, ok = false, hasAlpha = false;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<uint32_t> table;
};

// Copies the result out of the buffer whether or not decoding succeeded, so a test can also check
// the pixels a failed decode left behind. If the buffer never got any bits, the size stays 0 and
// both vectors stay empty, which is what a case expecting empty indices compares against.
Decoded DecodeGif(const Bytes& file) {
    Decoded d;
    PixelBuffer b;
    GifDecoder dec(file.data(), file.size(), &b);
    d.header = dec.ReadHeader();
    if (d.header) d.ok = dec.DecodeFirstImage();
    d.hasAlpha = b.HasAlpha();
    if (const uint8_t* bits = b.GetBits()) {
        d.width = b.Width();
        d.height = b.Height();
        // Rows are copied at the image width and not at RowBytes, so padding at the end of a row
        // never reaches the comparison with tightly packed expected indices.
        for (int32_t y = 0; y < b.Height(); ++y)
            d.indices.insert(d.indices.end(), bits + int64_t(y) * b.RowBytes(), bits + int64_t(y) * b.RowBytes() + b.Width());
        d.table.assign(b.ColourTable(), b.ColourTable() + 256);
    }
    return d;
}

class GifLayout : public ::testing::TestWithParam<fixtures::GifSpec> {};

TEST_P(GifLayout, MatchesTheReferenceDecode) {
    const fixtures::GifSpec& s = GetParam();
    Bytes file = fixtures::WriteGif(s);
    ASSERT_FALSE(file.empty());
    int w = 0, h = 0;
    std::vector<uint8_t> want = fixtures::ReferenceGif(file, &w, &h);
    ASSERT_FALSE(want.empty());
    Decoded got = DecodeGif(file);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(w, got.width);
    EXPECT_EQ(h, got.height);
    EXPECT_EQ(want, got.indices);
    EXPECT_EQ(s.transparent >= 0, got.hasAlpha);
    if (s.transparent >= 0) {
        EXPECT_EQ(0u, got.table[size_t(s.transparent)]);
    }
    // Any entry but the transparent one must be opaque. Entry 0 is looked at unless it is itself
    // the transparent one, then entry 1, which exists even in a table of one bit.
    EXPECT_EQ(0xFFu, got.table[s.transparent == 0 ? 1 : 0] >> 24);
}

std::vector<fixtures::GifSpec> GifLayouts() {
    std::vector<fixtures::GifSpec> v;
    uint32_t seed = 1;
    // The heights bring in the interlace passes one at a time: 1 row uses only the first pass, 2
    // rows add the one starting at row 1, 3 rows the one at row 2, 5 rows the one at row 4, and 9
    // and 17 give the first pass a second and a third row.
    for (int bits : {1, 2, 5, 8})
        for (bool interlaced : {false, true})
            for (bool local : {false, true})
                for (int h : {1, 2, 3, 5, 9, 17}) {
                    fixtures::GifSpec s;
                    s.colourBits = bits;
                    s.interlaced = interlaced;
                    s.localTable = local;
                    s.screenWidth = s.width = 7 + bits;
                    s.screenHeight = s.height = h;
                    s.seed = ++seed;
                    // Of these heights only 2 is even, so only the two-row images have a
                    // transparent index. Index 1 is valid for every table size used here, down to
                    // the two entries of one bit.
                    s.transparent = h % 2 ? -1 : 1;
                    v.push_back(s);
                }
    // Smaller than the screen, with the background around it.
    fixtures::GifSpec inner;
    inner.screenWidth = 10;
    inner.screenHeight = 8;
    inner.left = 3;
    inner.top = 2;
    inner.width = 4;
    inner.height = 5;
    inner.background = 3;
    v.push_back(inner);
    // Reaching past the screen: clipped.
    fixtures::GifSpec outer = inner;
    // Four columns from 8 on a screen 10 wide leave two visible, and five rows from 6 on a screen
    // 8 high leave two. Interlaced, image rows 0 and 1 arrive first and fourth, so the decoder has
    // to consume hidden rows between visible ones.
    outer.left = 8;
    outer.top = 6;
    outer.interlaced = true;
    v.push_back(outer);
    // A large image that fills the code table several times.
    fixtures::GifSpec large;
    large.screenWidth = large.width = 300;
    large.screenHeight = large.height = 200;
    large.colourBits = 8;
    v.push_back(large);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Layouts, GifLayout, ::testing::ValuesIn(GifLayouts()));

// LZW codes written least significant bit first at the widths a decoder
// expects, cut into data sub-blocks.
Bytes LzwData(int minSize, const std::vector<int>& codes, bool terminate = true) {
    Bytes packed;
    uint32_t acc = 0;
    int nbits = 0;
    const int clear = 1 << minSize, end = clear + 1;
    // `next` follows the first free entry of the decoder's table and `prev` is -1 until a code has
    // been seen since the last clear, because that first code defines no entry.
    int width = minSize + 1, next = clear + 2, prev = -1;
    for (int code : codes) {
        acc |= uint32_t(code) << nbits;
        nbits += width;
        while (nbits >= 8) {
            packed.push_back(uint8_t(acc));
            acc >>= 8;
            nbits -= 8;
        }
        if (code == clear) {
            width = minSize + 1;
            next = clear + 2;
            prev = -1;
        } else if (code != end) {
            // The width has to grow at the same code as in the decoder, or all later codes are
            // read at the wrong bit positions. With minimum size 2 the codes 4, 1, 2, 3 take 3
            // bits each; 2 moves `next` to 7 and 3 moves it to 8, so the code after them takes 4
            // bits. Growth stops at 12 bits and `next` at 4096.
            if (prev >= 0 && next < 4096 && ++next >= (1 << width) && width < 12) ++width;
            prev = code;
        }
    }
    if (nbits) packed.push_back(uint8_t(acc));
    Bytes out{uint8_t(minSize)};
    // A sub-block's length is a single byte, so longer data is split every 255 bytes.
    for (size_t i = 0; i < packed.size(); i += 255) {
        size_t n = std::min<size_t>(255, packed.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), packed.begin() + long(i), packed.begin() + long(i + n));
    }
    // Without the terminator, the trailer byte 0x3B that HandMadeGif appends stands where the next
    // length is expected: it announces 59 bytes and none follow.
    if (terminate) out.push_back(0);
    return out;
}

// Header, optional global table of 4 greys, optional extensions, one image.
Bytes HandMadeGif(int sw, int sh, bool table, const Bytes& extensions, int iw, int ih, const Bytes& data,
                  const char* signature = "GIF89a", bool interlaced = false) {
    Bytes f(signature, signature + 6);
    // Sizes are little endian. Flags 0x81 announce a global table of 4 entries, matching the greys
    // 0, 80, 160 and 240 written below; the last two bytes are background index 0 and the aspect
    // ratio.
    f.insert(f.end(), {uint8_t(sw), uint8_t(sw >> 8), uint8_t(sh), uint8_t(sh >> 8), uint8_t(table ? 0x81 : 0), 0, 0});
    if (table)
        for (int i = 0; i < 4; ++i) f.insert(f.end(), {uint8_t(i * 80), uint8_t(i * 80), uint8_t(i * 80)});
    f.insert(f.end(), extensions.begin(), extensions.end());
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, uint8_t(iw), uint8_t(iw >> 8), uint8_t(ih), uint8_t(ih >> 8),
                       uint8_t(interlaced ? 0x40 : 0)});
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x3B);
    return f;
}

// The file with another background colour index.
Bytes WithBackground(Bytes f, uint8_t index) {
    // The background index follows 6 signature bytes, 4 size bytes and the flags byte.
    f[11] = index;
    return f;
}

TEST(GifDecoder, CodeTableEdgesAndBlocks) {
    const int C = 4, E = 5;  // clear and end codes of minimum size 2
    // The strings of the codes 1, 6, 7, 8, 9 and 10 are 1 to 6 pixels long, 21 in all. Code 9
    // covers pixels 10 to 14 and so crosses the end of the 12-pixel row; the last 3 of the 24
    // pixels keep background 3.
    std::vector<uint8_t> ones(21, 1);
    ones.insert(ones.end(), 3, 3);
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        std::vector<uint8_t> indices;
    };
    // The first free code is 6. In the KwKwK case 6 is used while being defined: it is the
    // previous string plus its own first index, 1 1, which makes three ones with the literal
    // before it. In the interlaced case the five rows arrive as 0, 4, 2, 1, 3, so the data 1 2 3 0
    // 1 reads 1 0 3 1 2 from the top.
    std::vector<Case> cases = {
        {"plain literals", HandMadeGif(2, 2, true, {}, 2, 2, LzwData(2, {C, 1, 2, 3, 0, E})), true, {1, 2, 3, 0}},
        {"a code defined by its own use (KwKwK)", HandMadeGif(3, 1, true, {}, 3, 1, LzwData(2, {C, 1, 6, E})), true,
         {1, 1, 1}},
        {"a clear code in the middle", HandMadeGif(4, 1, true, {}, 4, 1, LzwData(2, {C, 1, 2, C, 3, 3, E})), true,
         {1, 2, 3, 3}},
        {"data after the end code is ignored",
         HandMadeGif(2, 1, true, {}, 2, 1, LzwData(2, {C, 1, 2, E, 3, 3, 3})), true, {1, 2}},
        {"input that ends after the end code, before its terminator",
         HandMadeGif(2, 1, true, {}, 2, 1, LzwData(2, {C, 1, 2, E, 3}, false)), false, {1, 2}},
        {"a code past the table right after clear", HandMadeGif(2, 1, true, {}, 2, 1, LzwData(2, {C, 7, E})), false,
         {0, 0}},
        {"no tables: indices into an all-zero table", HandMadeGif(2, 1, false, {}, 2, 1, LzwData(2, {C, 1, 2, E})),
         true, {1, 2}},
        {"GIF87a", HandMadeGif(1, 1, true, {}, 1, 1, LzwData(2, {C, 3, E}), "GIF87a"), true, {3}},
        {"graphic control with transparent 2",
         HandMadeGif(1, 1, true, {0x21, 0xF9, 4, 1, 0, 0, 2, 0}, 1, 1, LzwData(2, {C, 2, E})), true, {2}},
        {"graphic control of 5 bytes", HandMadeGif(1, 1, true, {0x21, 0xF9, 5, 1, 0, 0, 2, 0, 0}, 1, 1,
                                                   LzwData(2, {C, 2, E})),
         false, {}},
        {"other extensions are skipped",
         HandMadeGif(1, 1, true, {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0}, 1, 1, LzwData(2, {C, 1, E})), true,
         {1}},
        {"minimum code size 12 cannot be decoded", HandMadeGif(1, 1, true, {}, 1, 1, Bytes{12, 1, 0, 0}), false,
         {0}},
        {"input ends inside the data", HandMadeGif(2, 1, true, {}, 2, 1, LzwData(2, {C, 1, 2}, false)), false,
         {1, 2}},
        {"rows past the image leave the screen alone",
         HandMadeGif(2, 2, true, {}, 2, 1, LzwData(2, {C, 1, 2, 3, 3, E})), true, {1, 2, 0, 0}},
        {"input ends inside a wide row: the rest of it keeps the background",
         WithBackground(HandMadeGif(12, 1, true, {}, 12, 1, LzwData(2, {C, 1, 2, 1, 2}, false)), 3), false,
         {1, 2, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"strings growing by their own use across a row end",
         WithBackground(HandMadeGif(12, 2, true, {}, 12, 2, LzwData(2, {C, 1, 6, 7, 8, 9, 10, E})), 3), true, ones},
        {"an image of no width writes nothing",
         WithBackground(HandMadeGif(2, 1, true, {}, 0, 1, LzwData(2, {C, 1, 2, E})), 3), true, {3, 3}},
        {"interlaced rows land in pass order",
         HandMadeGif(1, 5, true, {}, 1, 5, LzwData(2, {C, 1, 2, 3, 0, 1, E}), "GIF89a", true), true,
         {1, 0, 3, 1, 2}},
    };
    // Transparent 2 in the graphic control: table entry 2 becomes zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodeGif(c.file);
        EXPECT_TRUE(d.header);
        EXPECT_EQ(c.ok, d.ok);
        // Compared for failing cases too, which pins down how much of the image survives an error.
        EXPECT_EQ(c.indices, d.indices);
    }
    // Found by its name, so renaming that case means changing this string as well.
    auto transparent = std::find_if(cases.begin(), cases.end(), [](const Case& c) {
        return std::strcmp(c.name, "graphic control with transparent 2") == 0;
    });
    ASSERT_NE(cases.end(), transparent);
    Decoded t = DecodeGif(transparent->file);
    EXPECT_TRUE(t.hasAlpha);
    EXPECT_EQ(0u, t.table[2]);
    EXPECT_EQ(0xFF505050u, t.table[1]);
}

TEST(GifDecoder, AFullTableWithoutClearFailsKeepingThePixels) {
    // Minimum size 8: codes 258..4095 fill as literals follow one another.
    std::vector<int> codes{256};
    // The first literal defines nothing and the next 3838 fill entries 258 to 4095, so literal
    // 3840 is the first whose entry has no room.
    const int literals = 4096 - 258 + 2;
    // The five extra literals would show up as ones after that point if decoding went on; the 64 x
    // 64 image has room for them.
    for (int i = 0; i < literals + 5; ++i) codes.push_back(1);
    codes.push_back(257);
    Bytes data = LzwData(8, codes);
    Bytes f = HandMadeGif(64, 64, true, {}, 64, 64, data);
    Decoded d = DecodeGif(f);
    EXPECT_FALSE(d.ok);
    ASSERT_EQ(size_t(64 * 64), d.indices.size());
    // Every literal up to the one whose entry did not fit was written.
    EXPECT_EQ(1, d.indices[size_t(literals - 1)]);
    EXPECT_EQ(0, d.indices[size_t(literals)]);
}

TEST(GifDecoder, SignaturesAndDamage) {
    Bytes good = HandMadeGif(2, 2, true, {}, 2, 2, LzwData(2, {4, 1, 2, 3, 0, 5}));
    for (size_t i = 0; i < 6; ++i) {
        Bytes bad = good;
        // Flipping this bit changes the case of the letters and turns the digits into control
        // characters, so it never yields the other valid signature.
        bad[i] ^= 0x20;
        EXPECT_FALSE(DecodeGif(bad).header) << i;
    }
    EXPECT_TRUE(IsGifSignature(good.data(), 6));
    EXPECT_FALSE(IsGifSignature(good.data(), 5));
    // Only the first image of an animation.
    fixtures::GifSpec s;
    Bytes anim = fixtures::WriteGif(s);
    Bytes second = HandMadeGif(4, 4, false, {}, 4, 4, LzwData(2, {4, 3, 3, 3, 3, 5}));
    anim.pop_back();  // trailer
    // Skips the second file's signature and screen descriptor, 13 bytes with no global table, so
    // its image descriptor follows the first image directly and its trailer ends the joined file.
    anim.insert(anim.end(), second.begin() + 13, second.end());
    EXPECT_EQ(fixtures::ReferenceGif(fixtures::WriteGif(s)), DecodeGif(anim).indices);
    // Every truncation and many byte flips end cleanly.
    fixtures::GifSpec mid;
    mid.screenWidth = mid.width = 40;
    mid.screenHeight = mid.height = 30;
    mid.colourBits = 8;
    Bytes big = fixtures::WriteGif(mid);
    // The results are dropped here and in the loop below: the point is that each call returns,
    // starting from an empty file.
    for (size_t n = 0; n < big.size(); ++n) DecodeGif(Bytes(big.begin(), big.begin() + long(n)));
    uint32_t state = 9;
    for (int i = 0; i < 1000; ++i) {
        Bytes bad = big;
        // Damage starts after the first 13 bytes, so the signature and the 40 x 30 screen size
        // stay valid and the decoder gets past the header to the damaged data.
        for (int k = 0; k < 3; ++k) bad[13 + fixtures::Noise(state) % (bad.size() - 13)] = uint8_t(fixtures::Noise(state));
        DecodeGif(bad);
    }
    // A 65535 x 65535 screen is refused by the buffer's size check.
    EXPECT_FALSE(DecodeGif(HandMadeGif(65535, 65535, true, {}, 1, 1, LzwData(2, {4, 1, 5}))).ok);
}

}  // namespace
