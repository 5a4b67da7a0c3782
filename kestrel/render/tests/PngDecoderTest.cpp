// The PNG decoder against libpng's decode of the same files, every colour
// type, bit depth and interlacing; then the chunks it treats specially and
// damaged files.
#include <gtest/gtest.h>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmap/PngDecoder.h"
#include "kestrel/render/tests/ImageFixtures.h"

namespace {

using fixtures::Bytes;

// What one run of the decoder gave. The flags are kept apart because they can disagree: a file
// without image data decodes with ok true and hasPixels false.
struct Decoded {
    bool header = false;
    bool ok = false;
    bool hasAlpha = false;
    std::vector<uint32_t> pixels;
    bool hasPixels = false;
};

// Runs header, alpha query and decode in that order. When the header is refused Decode is not
// called, so ok stays false; the buffer is looked at either way, so callers can check that a
// failure left no pixels.
Decoded DecodePng(const Bytes& file, int32_t version = kLatestMovieVersion) {
    Decoded d;
    PixelBuffer b;
    PngDecoder dec(file.data(), file.size(), &b, version);
    d.header = dec.ReadHeader();
    // Asked before Decode, so the expectations on hasAlpha also require transparency from a tRNS
    // chunk to be known once the header has been read.
    d.hasAlpha = dec.HasAlpha();
    if (d.header) d.ok = dec.Decode();
    d.hasPixels = b.GetBits() != nullptr;
    d.pixels = fixtures::Pixels32(b);
    return d;
}

// Layouts() fills these by position, so the order of the fields matters; the last two have
// defaults and can be left off. transparentEntries goes with palettes, colourKey with grey and
// RGB.
struct LayoutCase {
    int colourType, depth, width, height;
    bool interlaced;
    int paletteSize, transparentEntries;
    bool colourKey;
    bool noisyLowBytes = false;
    int filters = PNG_ALL_FILTERS;
};

class PngLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PngLayout, MatchesTheReferenceDecode) {
    const LayoutCase& c = GetParam();
    fixtures::PngSpec s;
    s.colourType = c.colourType;
    s.depth = c.depth;
    s.width = c.width;
    s.height = c.height;
    s.interlaced = c.interlaced;
    s.paletteSize = c.paletteSize;
    s.transparentEntries = c.transparentEntries;
    s.colourKey = c.colourKey;
    s.noisyLowBytes = c.noisyLowBytes;
    s.filters = c.filters;
    // Colour type 2 at depth 8 and width 13 gives 200 + 8 + 13 = 221. Interlacing, key and filter
    // are left out, so variants that differ only in those share a seed.
    s.seed = uint32_t(c.colourType * 100 + c.depth + c.width);
    Bytes file = fixtures::WritePng(s);
    ASSERT_FALSE(file.empty());
    std::vector<uint32_t> want = fixtures::ReferencePng(file);
    // Checked before the decoder runs: if the reference decode came out empty, an equally empty
    // result would otherwise compare equal.
    ASSERT_EQ(want.size(), size_t(c.width) * c.height);
    Decoded got = DecodePng(file);
    ASSERT_TRUE(got.header);
    ASSERT_TRUE(got.ok);
    // The mask bit is set in grey-alpha and RGBA; any tRNS chunk, as palette entries or as a key
    // colour, counts as alpha too.
    bool alpha = c.colourType & PNG_COLOR_MASK_ALPHA || c.transparentEntries || c.colourKey;
    EXPECT_EQ(alpha, got.hasAlpha);
    EXPECT_EQ(want, got.pixels);
}

std::vector<LayoutCase> Layouts() {
    std::vector<LayoutCase> v;
    // At 13 and 33 pixels, rows of less than 8 bits a pixel end inside a byte: 13 pixels of 2 bits
    // take 26 bits, so 6 bits of the fourth byte are padding. An interlaced 1 x 1 image has data
    // in its first pass alone.
    const int sizes[][2] = {{1, 1}, {13, 7}, {33, 17}};
    for (bool il : {false, true})
        for (auto& wh : sizes) {
            for (int d : {1, 2, 4, 8, 16}) {
                v.push_back({PNG_COLOR_TYPE_GRAY, d, wh[0], wh[1], il, 0, 0, false});
                v.push_back({PNG_COLOR_TYPE_GRAY, d, wh[0], wh[1], il, 0, 0, true});
            }
            for (int d : {1, 2, 4, 8}) {
                int n = 1 << d;
                v.push_back({PNG_COLOR_TYPE_PALETTE, d, wh[0], wh[1], il, n, 0, false});
                // Above depth 1 the palette is one entry short of what the depth can index, and
                // tRNS is shorter than the palette: depth 4 has 15 colours, of which the first 8
                // have their own alpha and the rest are opaque.
                v.push_back({PNG_COLOR_TYPE_PALETTE, d, wh[0], wh[1], il, n > 2 ? n - 1 : n, n / 2, false});
            }
            for (int d : {8, 16}) {
                v.push_back({PNG_COLOR_TYPE_RGB, d, wh[0], wh[1], il, 0, 0, false});
                v.push_back({PNG_COLOR_TYPE_RGB, d, wh[0], wh[1], il, 0, 0, true});
                v.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, d, wh[0], wh[1], il, 0, 0, false});
                v.push_back({PNG_COLOR_TYPE_RGBA, d, wh[0], wh[1], il, 0, 0, false});
            }
            // 16-bit samples whose low bytes differ from their high bytes: only the high byte counts.
            for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGBA})
                v.push_back({type, 16, wh[0], wh[1], il, 0, 0, false, true});
        }
    // Each filter alone, at every distance between a byte and its left neighbour (1 to 8).
    const int forms[][2] = {{PNG_COLOR_TYPE_GRAY, 8}, {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {PNG_COLOR_TYPE_RGB, 8},
                            {PNG_COLOR_TYPE_RGBA, 8}, {PNG_COLOR_TYPE_GRAY, 16},      {PNG_COLOR_TYPE_GRAY_ALPHA, 16},
                            {PNG_COLOR_TYPE_RGB, 16}, {PNG_COLOR_TYPE_RGBA, 16}};
    // Rows of whole packed bytes, 4096 bytes with the filter byte: sixteen fill the decoder's
    // first 64 KB of inflated data exactly, so a row ends where that buffer ends.
    for (int d : {1, 2, 4}) v.push_back({PNG_COLOR_TYPE_GRAY, d, 4095 * 8 / d, 16, false, 0, 0, false});
    // The 16-bit forms take noisy low bytes, so the two bytes of a sample differ and a filter
    // reaching back by the wrong number of bytes shows up.
    for (bool il : {false, true})
        for (int f : {PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH})
            for (auto& form : forms) v.push_back({form[0], form[1], 37, 11, il, 0, 0, false, form[1] == 16, f});
    return v;
}

// Without a name generator each case is named by its index in Layouts(), so a row inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(EveryColourTypeAndDepth, PngLayout, ::testing::ValuesIn(Layouts()));

// A 1 x 1 (or w x h) image of raw scanlines, chunk by chunk.
Bytes HandMadePng(const Bytes& ihdr, const std::vector<std::pair<std::string, Bytes>>& before, const Bytes& raw,
                  const std::vector<std::pair<std::string, Bytes>>& after = {}) {
    Bytes f = fixtures::PngSignature();
    fixtures::AppendChunk(f, "IHDR", ihdr);
    // These land between IHDR and IDAT, where PLTE, tRNS and gAMA have to stand to affect the
    // image.
    for (auto& [t, d] : before) fixtures::AppendChunk(f, t.c_str(), d);
    // `raw` must already hold the filter byte before each row: {0, 255, 0, 0, 128} is filter 0
    // (none) and one RGBA pixel.
    fixtures::AppendChunk(f, "IDAT", fixtures::Deflate(raw));
    for (auto& [t, d] : after) fixtures::AppendChunk(f, t.c_str(), d);
    fixtures::AppendChunk(f, "IEND", {});
    return f;
}

// `raw` deflated, in IDAT chunks that end at the given distances from the end of the stream
// (so that the four-byte check value can straddle chunks), the check value wrong if `badCheck`.
Bytes SplitStreamPng(const Bytes& ihdr, const Bytes& raw, const std::vector<size_t>& endsFromEnd, bool badCheck) {
    Bytes stream = fixtures::Deflate(raw);
    // A zlib stream ends with the Adler-32 of its data, so this spoils the check value and leaves
    // the pixels' data intact.
    if (badCheck) stream.back() ^= 0x01;
    Bytes f = fixtures::PngSignature();
    fixtures::AppendChunk(f, "IHDR", ihdr);
    size_t at = 0;
    for (size_t fromEnd : endsFromEnd) {
        // The distances must fall from one to the next and stay within the stream. {3, 2} ends the
        // first chunk after one check byte, puts the second byte in a chunk of its own and leaves
        // two for the last; {4, 3, 2, 1} gives each check byte its own chunk.
        size_t end = stream.size() - fromEnd;
        fixtures::AppendChunk(f, "IDAT", Bytes(stream.begin() + long(at), stream.begin() + long(end)));
        at = end;
    }
    // Takes whatever is left, which is the whole stream when no distances are given.
    fixtures::AppendChunk(f, "IDAT", Bytes(stream.begin() + long(at), stream.end()));
    fixtures::AppendChunk(f, "IEND", {});
    return f;
}

// Expected pixels are premultiplied, alpha in the top byte. Red 255 at alpha 128 gives 255 * 128 /
// 256 = 127.5, cut to 0x7F; dividing by 255 would give 0x80.
TEST(PngDecoder, SpecialChunksAndPixels) {
    struct Case {
        const char* name;
        Bytes file;
        int32_t version;
        std::vector<uint32_t> want;
    };
    const Bytes rgba1 = fixtures::Ihdr(1, 1, 8, 6);
    // Four 2-bit samples fill one byte: 0b00011011 is 0, 1, 2, 3, which widen by a factor of 85 to
    // 0x00, 0x55, 0xAA and 0xFF.
    const Bytes grey2 = fixtures::Ihdr(4, 1, 2, 0);
    const Bytes pal8 = fixtures::Ihdr(3, 1, 8, 3);
    const Bytes rgb1 = fixtures::Ihdr(1, 1, 8, 2);
    Bytes gamma;
    // gAMA holds the gamma times 100000, so this is 0.45455. The same chunk is decoded at both
    // versions: before 13, 255, 128 and 1 become 254, 127 and 0, each value times 255 / 256, cut.
    fixtures::PutBig32(gamma, 45455);
    std::vector<Case> cases = {
        {"half-transparent red premultiplies by truncation", HandMadePng(rgba1, {}, {0, 255, 0, 0, 128}), 13,
         {0x807F0000}},
        {"interlaced 1x1 uses the first pass only",
         HandMadePng(fixtures::Ihdr(1, 1, 8, 6, 1), {}, {0, 10, 20, 30, 255}), 13, {0xFF0A141E}},
        {"grey 2-bit key 3 makes white transparent",
         HandMadePng(grey2, {{"tRNS", {0, 3}}}, {0, 0b00011011}), 13, {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0}},
        {"palette index past the palette is transparent black",
         HandMadePng(pal8, {{"PLTE", {255, 0, 0, 0, 255, 0}}}, {0, 0, 1, 2}), 13, {0xFFFF0000, 0xFF00FF00, 0}},
        {"gAMA near 1/2.2 is the identity from version 13",
         HandMadePng(rgb1, {{"gAMA", gamma}}, {0, 255, 128, 1}), 13, {0xFFFF8001}},
        {"gAMA before version 13 scales by 1/256", HandMadePng(rgb1, {{"gAMA", gamma}}, {0, 255, 128, 1}), 12,
         {0xFFFE7F00}},
        {"a bad CRC after IDAT still shows the image",
         [&] {
             Bytes f = fixtures::PngSignature();
             fixtures::AppendChunk(f, "IHDR", rgb1);
             fixtures::AppendChunk(f, "IDAT", fixtures::Deflate({0, 1, 2, 3}));
             // The last argument spoils the CRC. Nothing the image needs comes after this chunk,
             // so the damage must not cost the pixels.
             fixtures::AppendChunk(f, "tEXt", {'a', 0, 'b'}, true);
             fixtures::AppendChunk(f, "IEND", {});
             return f;
         }(),
         13, {0xFF010203}},
        {"an empty IDAT before the data", HandMadePng(rgb1, {{"IDAT", {}}}, {0, 4, 5, 6}), 13, {0xFF040506}},
        {"rows the data never reached stay transparent", HandMadePng(fixtures::Ihdr(1, 2, 8, 2), {}, {0, 1, 2, 3}), 13,
         {0xFF010203, 0}},
        {"a zero gAMA keeps its table in range", HandMadePng(rgb1, {{"gAMA", {0, 0, 0, 0}}}, {0, 255, 128, 1}), 13,
         {0xFFFF0000}},
        {"a check value split between chunks", SplitStreamPng(rgb1, {0, 7, 8, 9}, {3, 2}, false), 13, {0xFF070809}},
        {"a check value in chunks of one byte", SplitStreamPng(rgb1, {0, 7, 8, 9}, {4, 3, 2, 1}, false), 13,
         {0xFF070809}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodePng(c.file, c.version);
        EXPECT_TRUE(d.header);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(c.want, d.pixels);
    }
}

// Each row states three outcomes, since damage shows at different stages: a bad signature or IHDR
// is refused by ReadHeader, bad chunk contents or a bad stream by Decode, and some odd files still
// decode.
TEST(PngDecoder, DamagedFilesFailCleanly) {
    const Bytes rgb = fixtures::Ihdr(2, 2, 8, 2);
    // Two rows of seven bytes: a filter byte, then two RGB pixels.
    const Bytes raw = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
    struct Case {
        const char* name;
        Bytes file;
        int32_t version;
        bool header, decoded, pixels;
    };
    Bytes badSignature = HandMadePng(rgb, {}, raw);
    badSignature[1] = 'p';
    Bytes badIhdrCrc = fixtures::PngSignature();
    fixtures::AppendChunk(badIhdrCrc, "IHDR", rgb, true);
    // An IDAT whose length claims 2^31 bytes ends the chunk walk.
    Bytes hugeChunk = fixtures::PngSignature();
    fixtures::AppendChunk(hugeChunk, "IHDR", fixtures::Ihdr(1, 1, 8, 6));
    // As a signed 32-bit number this length is negative. The expected outcome is that of a file
    // with no IDAT: decoding succeeds but makes no pixels.
    fixtures::PutBig32(hugeChunk, 0x80000000u);
    hugeChunk.insert(hugeChunk.end(), {'I', 'D', 'A', 'T', 0, 0, 0, 0});
    // 1 x 1 pixels followed by 64 MB of zeros: only the first 5 bytes are kept.
    Bytes bomb = HandMadePng(fixtures::Ihdr(1, 1, 8, 6), {}, [] {
        // Byte 0 is the filter, bytes 1 to 4 are red, green, blue and alpha, so the kept pixel is
        // 0xFF090000.
        Bytes r(64u << 20, 0);
        r[1] = 9;
        r[4] = 255;
        return r;
    }());
    Bytes corruptZlib = HandMadePng(rgb, {}, raw);
    // 8 bytes of signature, 25 of IHDR chunk (length 4, type 4, data 13, CRC 4), 8 for the IDAT's
    // length and type, then the second byte of its data.
    corruptZlib[8 + 25 + 8 + 1] ^= 0xFF;  // zlib header check of the IDAT
    // Recompute the IDAT CRC so that only the stream is wrong.
    {
        size_t at = 8 + 25;
        uint32_t len = uint32_t(corruptZlib[at]) << 24 | corruptZlib[at + 1] << 16 | corruptZlib[at + 2] << 8 |
                       corruptZlib[at + 3];
        // A chunk's CRC covers its type and data but not its length, hence the start at + 4 and
        // the size len + 4. It is stored big-endian right after the data.
        uint32_t crc = uint32_t(crc32(0, corruptZlib.data() + at + 4, len + 4));
        for (int i = 0; i < 4; ++i) corruptZlib[at + 8 + len + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    }
    // Rows refused at the header can reuse `raw` whatever size they claim, because Decode is not
    // called for them.
    std::vector<Case> cases = {
        {"bad signature", badSignature, 13, false, false, false},
        {"bad IHDR CRC", badIhdrCrc, 13, false, false, false},
        {"colour type 5", HandMadePng(fixtures::Ihdr(2, 2, 8, 5), {}, raw), 13, false, false, false},
        {"RGB at depth 4", HandMadePng(fixtures::Ihdr(2, 2, 4, 2), {}, raw), 13, false, false, false},
        {"zero width", HandMadePng(fixtures::Ihdr(0, 2, 8, 2), {}, raw), 13, false, false, false},
        {"negative height", HandMadePng(fixtures::Ihdr(2, 0x80000000u, 8, 2), {}, raw), 13, false, false, false},
        {"wider than version 9 allows", HandMadePng(fixtures::Ihdr(2881, 1, 8, 2), {}, raw), 9, false, false, false},
        {"8192 wide before version 13", HandMadePng(fixtures::Ihdr(8192, 1, 8, 2), {}, raw), 12, false, false, false},
        {"area too large for version 13", HandMadePng(fixtures::Ihdr(65536, 8192, 8, 2), {}, raw), 13, false, false,
         false},
        {"chunk claiming 2^31 bytes", hugeChunk, 13, true, true, false},
        {"decompression bomb keeps one pixel", bomb, 13, true, true, true},
        {"corrupt zlib stream", corruptZlib, 13, true, false, false},
        {"wrong zlib check value", SplitStreamPng(rgb, raw, {}, true), 13, true, false, false},
        {"wrong check value split between chunks", SplitStreamPng(rgb, raw, {3, 1}, true), 13, true, false, false},
        {"palette without PLTE", HandMadePng(fixtures::Ihdr(1, 1, 8, 3), {}, {0, 0}), 13, true, false, false},
        {"PLTE not a multiple of 3", HandMadePng(fixtures::Ihdr(1, 1, 8, 3), {{"PLTE", {1, 2}}}, {0, 0}), 13, true,
         false, false},
        {"tRNS of RGB with 4 bytes", HandMadePng(rgb, {{"tRNS", {0, 1, 0, 2}}}, raw), 13, true, false, false},
        {"gAMA of 3 bytes", HandMadePng(rgb, {{"gAMA", {0, 1, 2}}}, raw), 13, true, false, false},
        {"no IDAT at all", HandMadePng(rgb, {}, {}, {}), 13, true, true, true},
    };
    // The last case: strip the IDAT out to leave a header-only file.
    {
        // Built by hand because HandMadePng writes an IDAT even for empty data.
        Bytes f = fixtures::PngSignature();
        fixtures::AppendChunk(f, "IHDR", rgb);
        fixtures::AppendChunk(f, "IEND", {});
        // back() has to be the "no IDAT at all" row; a row added after it would have its file and
        // flag overwritten instead.
        cases.back().file = f;
        cases.back().pixels = false;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodePng(c.file, c.version);
        EXPECT_EQ(c.header, d.header);
        EXPECT_EQ(c.decoded, d.ok);
        EXPECT_EQ(c.pixels, d.hasPixels);
    }
    // The loop compares only flags, so the bomb is decoded again to check that exactly one pixel
    // came out.
    Decoded b = DecodePng(bomb);
    EXPECT_EQ(std::vector<uint32_t>{0xFF090000}, b.pixels);
}

// A stream that breaks after six of its eight rows (more than the decoder inflates at a
// time): pixels the decoder was given keep what they held, and pixels it made are dropped.
TEST(PngDecoder, DamagedStreamLeavesGivenPixelsAlone) {
    const int32_t w = 4096, h = 8;
    const size_t rowBytes = 1 + size_t(w) * 3;
    // Six rows of 12289 bytes make 73734, which is past 64 KB, so good rows come out before the
    // error is met.
    Bytes rows(rowBytes * 6);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i % rowBytes == 0 ? 0 : uint8_t(i * 7);
    // zlib: the six rows in stored blocks, then a block of the invalid type 3.
    Bytes stream = {0x78, 0x01};
    for (size_t at = 0; at < rows.size();) {
        uint16_t n = uint16_t(std::min<size_t>(60000, rows.size() - at));
        // A stored block: a header byte of 0 (not final, type 0), the length in 16 bits, low byte
        // first, and its complement. The 16-bit length is why the data is split, here into 60000
        // and 13734 bytes.
        stream.insert(stream.end(), {0x00, uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        stream.insert(stream.end(), rows.begin() + long(at), rows.begin() + long(at + n));
        at += n;
    }
    // 0x07 is three set bits: the final-block flag and block type 3, which deflate reserves, so
    // inflating fails here.
    stream.insert(stream.end(), {0x07, 0, 0, 0, 0});
    Bytes file = fixtures::PngSignature();
    fixtures::AppendChunk(file, "IHDR", fixtures::Ihdr(w, h, 8, 2));
    fixtures::AppendChunk(file, "IDAT", stream);
    fixtures::AppendChunk(file, "IEND", {});

    // A fill the image would not produce throughout, so a row written before the error shows in
    // the comparison. `given` draws straight into this block, which must outlive it.
    std::vector<uint32_t> block(size_t(w) * h, 0x12345678);
    PixelBuffer given;
    given.InitExternal32(reinterpret_cast<uint8_t*>(block.data()), w * 4, w, h);
    PngDecoder onto(file.data(), file.size(), &given);
    ASSERT_TRUE(onto.ReadHeader());
    EXPECT_FALSE(onto.Decode());
    EXPECT_EQ(std::vector<uint32_t>(size_t(w) * h, 0x12345678), block);

    // The same file into an empty buffer, which the decoder has to allocate itself and must let go
    // of when the stream fails.
    Decoded d = DecodePng(file);
    EXPECT_TRUE(d.header);
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.hasPixels);
}

TEST(PngDecoder, EveryTruncationAndByteFlipIsSafe) {
    fixtures::PngSpec s;
    s.width = 9;
    s.height = 5;
    Bytes file = fixtures::WritePng(s);
    std::vector<uint32_t> full = fixtures::ReferencePng(file);
    // IEND has no data, so it is 12 bytes: length, type and CRC. A cut here or later loses only
    // that chunk.
    const size_t iend = file.size() - 12;
    for (size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes cut(file.begin(), file.begin() + long(n));
        Decoded d = DecodePng(cut);
        // Cut anywhere after the image data, the image is whole.
        if (n >= iend) {
            EXPECT_EQ(full, d.pixels);
        }
        // 33 bytes are the signature and the whole IHDR chunk. Between there and the end of the
        // image data no result is asserted; the decoder just has to return.
        if (n < 33) {
            EXPECT_FALSE(d.header);
        }
    }
    // A fixed start value makes every run try the same 2000 damaged files.
    uint32_t state = 5;
    for (int i = 0; i < 2000; ++i) {
        Bytes bad = file;
        // The XOR value runs from 1 to 255, never 0, so the chosen byte really changes.
        bad[fixtures::Noise(state) % bad.size()] ^= uint8_t(1 + fixtures::Noise(state) % 255);
        // The result is dropped because it depends on which byte was hit; the test is that the
        // call comes back.
        DecodePng(bad);
    }
}

}  // namespace
