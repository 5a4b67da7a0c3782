// JPEG decoding against libjpeg's own decode of the same files (grey, RGB and
// CMYK, every scale), shared tables, damaged streams and the block-edge filter.
#include <gtest/gtest.h>

#include <functional>

#include "kestrel/render/bitmap/JpegDecoder.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/swf/SParser.h"

namespace {

using fixtures::Bytes;

struct Decoded {
    bool begun = false, ok = false, fatal = false;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

Decoded DecodeJpeg(const Bytes& file, int scale = 1, uint16_t deblocking = 0) {
    Decoded d;
    SParser p;
    p.Attach(file.data(), 0, int32_t(file.size()));
    JpegDecoder dec;
    d.begun = dec.Begin(&p, &d.fatal);
    if (!d.begun) return d;
    PixelBuffer b;
    bool fatal = true;
    d.ok = dec.Decode(&b, &fatal, deblocking, scale);
    EXPECT_FALSE(fatal);
    d.width = b.Width();
    d.height = b.Height();
    d.pixels = fixtures::Pixels32(b);
    return d;
}

struct JpegCase {
    int components, width, height, scale;
};

class JpegLayout : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegLayout, MatchesTheLibrarysOwnDecode) {
    const JpegCase& c = GetParam();
    Bytes file = fixtures::WriteJpeg(c.width, c.height, c.components);
    int w = 0, h = 0;
    std::vector<uint32_t> want = fixtures::ReferenceJpeg(file, c.scale, &w, &h);
    Decoded got = DecodeJpeg(file, c.scale);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(w, got.width);
    EXPECT_EQ(h, got.height);
    EXPECT_EQ(want, got.pixels);
}

std::vector<JpegCase> JpegCases() {
    std::vector<JpegCase> v;
    for (int comps : {1, 3, 4})
        for (int scale : {1, 2, 4, 8})
            for (auto wh : {std::pair{1, 1}, std::pair{17, 9}, std::pair{64, 48}})
                v.push_back({comps, wh.first, wh.second, scale});
    return v;
}

INSTANTIATE_TEST_SUITE_P(GreyRgbCmykAtEveryScale, JpegLayout, ::testing::ValuesIn(JpegCases()));

// Writes the tables alone, then an image without them.
std::pair<Bytes, Bytes> SplitTables(int width, int height) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    jpeg_write_tables(&c);
    Bytes tables(mem, mem + size);
    free(mem);
    mem = nullptr;
    size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    jpeg_start_compress(&c, FALSE);
    Bytes row(size_t(width) * 3);
    while (c.next_scanline < c.image_height) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 9 + c.next_scanline * 3);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes image(mem, mem + size);
    free(mem);
    jpeg_destroy_compress(&c);
    return {tables, image};
}

TEST(JpegDecoder, SharedTablesServeEveryImage) {
    auto [tables, image] = SplitTables(24, 16);
    Bytes whole = tables;
    whole.resize(whole.size() - 2);  // drop the tables' end marker
    whole.insert(whole.end(), image.begin() + 2, image.end());
    int w = 0, h = 0;
    std::vector<uint32_t> want = fixtures::ReferenceJpeg(whole, 1, &w, &h);
    SParser tp;
    tp.Attach(tables.data(), 0, int32_t(tables.size()));
    JpegDecoder dec;
    bool fatal = false;
    ASSERT_TRUE(dec.Begin(&tp, &fatal));  // tables alone are a good start
    for (int i = 0; i < 2; ++i) {
        SParser ip;
        ip.Attach(image.data(), 0, int32_t(image.size()));
        dec.SetInput(&ip);
        PixelBuffer b;
        ASSERT_TRUE(dec.Decode(&b, &fatal, 0, 1));
        EXPECT_EQ(want, fixtures::Pixels32(b));
    }
}

TEST(JpegDecoder, DamagedStreams) {
    Bytes file = fixtures::WriteJpeg(32, 32, 3);
    // A stream cut in the middle of the scan still gives an image of full size.
    Decoded cut = DecodeJpeg(Bytes(file.begin(), file.begin() + long(file.size() * 2 / 3)));
    EXPECT_TRUE(cut.ok);
    EXPECT_EQ(32, cut.height);
    // Every shorter cut ends cleanly, in the header or in the scan.
    for (size_t n = 0; n < file.size(); n += 3) DecodeJpeg(Bytes(file.begin(), file.begin() + long(n)));
    // A Huffman table whose counts exceed 256 codes is the fatal error.
    Decoded bh = DecodeJpeg(fixtures::WithOverfullHuffmanTable(file));
    EXPECT_FALSE(bh.begun);
    EXPECT_TRUE(bh.fatal);
    // Not a JPEG at all.
    Decoded junk = DecodeJpeg(Bytes{1, 2, 3, 4, 5});
    EXPECT_FALSE(junk.begun);
    EXPECT_FALSE(junk.fatal);
    // Random damage never crashes.
    uint32_t state = 11;
    for (int i = 0; i < 300; ++i) {
        Bytes bad = file;
        for (int k = 0; k < 4; ++k) bad[fixtures::Noise(state) % bad.size()] = uint8_t(fixtures::Noise(state));
        DecodeJpeg(bad);
    }
}

// A small JPEG whose frame header claims another width.
Bytes WithWidth(uint16_t width) {
    Bytes f = fixtures::WriteJpeg(8, 1, 1);
    for (size_t i = 0; i + 8 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xC0) {
            f[i + 7] = uint8_t(width >> 8);
            f[i + 8] = uint8_t(width);
            break;
        }
    return f;
}

TEST(JpegDecoder, OutputWiderThan65500Fails) {
    Decoded d = DecodeJpeg(WithWidth(65501));
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.pixels.empty());
    Decoded edge = DecodeJpeg(WithWidth(65500));
    EXPECT_TRUE(edge.ok);
    EXPECT_EQ(65500, edge.width);
}

TEST(JpegDeblocking, PlaneFilterCases) {
    constexpr int32_t W = 48, H = 48;
    struct Case {
        const char* name;
        std::function<uint8_t(int, int)> fill;
        int32_t threshold;
        bool changes;
    };
    uint32_t seed = 3;
    std::vector<uint8_t> noise(size_t(W) * H);
    for (auto& v : noise) v = uint8_t(fixtures::Noise(seed));
    std::vector<Case> cases = {
        {"a flat plane stays", [](int, int) { return uint8_t(77); }, 200, false},
        {"busy blocks below threshold 4 stay", [&](int x, int y) { return noise[size_t(y) * W + x]; }, 3, false},
        {"a step between flat blocks is smoothed even at threshold 0",
         [](int x, int) { return uint8_t(x < 16 ? 100 : 120); }, 0, true},
        {"a small step in busy blocks moves by the clipped delta",
         [&](int x, int y) { return uint8_t((x < 16 ? 100 : 110) + ((x * 7 + y * 3) % 5)); }, 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> plane(size_t(W) * H), work(size_t(W) * H), before;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) plane[size_t(y) * W + x] = c.fill(x, y);
        before = plane;
        DeblockPlane(plane.data(), work.data(), W, H, c.threshold);
        // Only the image area of a padded plane is meaningful: from 8 to 17 before the end.
        bool changed = false;
        for (int y = 8; y <= H - 17; ++y)
            for (int x = 8; x <= W - 17; ++x) changed |= plane[size_t(y) * W + x] != before[size_t(y) * W + x];
        EXPECT_EQ(c.changes, changed);
    }
    // The step becomes a ramp across the edge.
    std::vector<uint8_t> plane(size_t(W) * H), work(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) plane[size_t(y) * W + x] = x < 16 ? 100 : 120;
    DeblockPlane(plane.data(), work.data(), W, H, 0);
    const uint8_t* row = plane.data() + 12 * W;
    for (int x = 12; x < 20; ++x) EXPECT_LE(row[x - 1], row[x]) << x;
    EXPECT_GT(row[15], 100);
    EXPECT_LT(row[16], 120);
}

TEST(JpegDeblocking, DecodeWithAndWithoutTheFilter) {
    Bytes file = fixtures::WriteJpeg(40, 24, 3, 20);
    Decoded plain = DecodeJpeg(file, 1, 0);
    Decoded smooth = DecodeJpeg(file, 1, 256);
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(smooth.ok);
    EXPECT_NE(plain.pixels, smooth.pixels);
    // Smoothing stays near the plain decode.
    int worst = 0;
    for (size_t i = 0; i < plain.pixels.size(); ++i)
        for (int s = 0; s < 24; s += 8)
            worst = std::max(worst, std::abs(int((plain.pixels[i] >> s) & 0xFF) - int((smooth.pixels[i] >> s) & 0xFF)));
    EXPECT_LT(worst, 64);
    Decoded grey = DecodeJpeg(fixtures::WriteJpeg(40, 24, 1, 20), 1, 512);
    EXPECT_TRUE(grey.ok);
}

// A grey image quantised with sixteen-bit table entries that add up to 65538: at the largest
// strength the threshold's product passes 32 bits, and it must still act as the largest
// threshold does rather than as a tiny one.
TEST(JpegDeblocking, TheStrongestFilterOfALargeTableIsNotATinyOne) {
    unsigned int table[DCTSIZE2];
    for (int i = 0; i < DCTSIZE2; ++i) table[i] = 2;
    table[DCTSIZE2 - 2] = table[DCTSIZE2 - 1] = 32707;
    const Bytes file = fixtures::WriteJpeg(48, 40, 1, 80, 9, -1, table);
    // 65538 x 256 / 16384 and 65538 x 65535 / 16384 are both past the clip limit.
    Decoded limit = DecodeJpeg(file, 1, 256);
    Decoded strongest = DecodeJpeg(file, 1, 0xFFFF);
    Decoded plain = DecodeJpeg(file, 1, 0);
    ASSERT_TRUE(limit.ok);
    ASSERT_TRUE(strongest.ok);
    ASSERT_TRUE(plain.ok);
    EXPECT_NE(plain.pixels, limit.pixels);
    EXPECT_EQ(limit.pixels, strongest.pixels);
}

}  // namespace
