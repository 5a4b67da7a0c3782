// The block compressor of compressed texture uploads: the endpoint choice of each 4 x 4 block,
// and images encoded into blocks that a plain S3TC decoder (written here) turns back into
// their pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/WorkerThreadsFixture.h"
#include "gc/GCHeap.h"
#include "kestrel/api/TextureBlockCompressor.h"

using namespace kestrel_api;

namespace textureblocktest {

struct Texel {
    uint8_t c0, c1, c2, a;
};

// A block of 16 pixels as the endpoint choice reads it: 4 aligned rows of 16 bytes.
struct Block {
    alignas(16) uint8_t rows[4][16];
    explicit Block(const Texel (&p)[16]) { std::memcpy(rows, p, sizeof rows); }
};

struct EndpointCase {
    const char* what;
    Texel pixels[16];
    Texel low, high;
};

Texel P(int c0, int c1, int c2, int a = 255) { return Texel{uint8_t(c0), uint8_t(c1), uint8_t(c2), uint8_t(a)}; }

EndpointCase OneColour()
{
    EndpointCase c{"one colour", {}, P(10, 20, 30, 40), P(10, 20, 30, 40)};
    for (Texel& p : c.pixels) p = P(10, 20, 30, 40);
    return c;
}

// c1 spans `span` between the halves; c0 varies inside each half, so extremes and means differ.
EndpointCase Halves(const char* what, int span, Texel low, Texel high)
{
    EndpointCase c{what, {}, low, high};
    for (int i = 0; i < 8; ++i) c.pixels[i] = P(40 + i, 100, 50);
    for (int i = 8; i < 16; ++i) c.pixels[i] = P(60 + i - 8, 100 + span, 50);
    return c;
}

EndpointCase EqualRangesSplitOnTheFirst()
{
    EndpointCase c{"equal ranges of c0 and c2", {}, P(0, 0, 100), P(100, 0, 0)};
    for (int i = 0; i < 16; ++i) c.pixels[i] = i % 2 ? P(100, 0, 0) : P(0, 0, 100);
    return c;
}

// Three bytes of 255 average to 254 through the reciprocal 8192 / 3; the alpha of the
// endpoints is the block's least and greatest, not the groups'.
EndpointCase ThreeInAGroup()
{
    EndpointCase c{"a group of three", {}, P(0, 0, 0, 7), P(254, 0, 0, 200)};
    for (int i = 0; i < 16; ++i) c.pixels[i] = i < 3 ? P(255, 0, 0, 100) : P(0, 0, 0, i == 3 ? 200 : i == 4 ? 7 : 50);
    return c;
}

TEST(TextureBlockCompressor, EndpointsOfABlock)
{
    const EndpointCase cases[] = {
        OneColour(),
        Halves("a span of 64 takes the extremes", 64, P(40, 100, 50), P(67, 164, 50)),
        Halves("a span of 65 takes the means", 65, P(43, 100, 50), P(63, 165, 50)),
        EqualRangesSplitOnTheFirst(),
        ThreeInAGroup(),
    };
    for (const EndpointCase& c : cases) {
        Block block(c.pixels);
        uint8_t out[2][4];
        const uint32_t high = ChooseDXTBlockEndpoints(&block.rows[0][0], 16, out);
        auto bytes = [](const Texel& p) { return std::vector<int>{p.c0, p.c1, p.c2, p.a}; };
        EXPECT_EQ((std::vector<int>{out[0][0], out[0][1], out[0][2], out[0][3]}), bytes(c.low)) << c.what;
        EXPECT_EQ((std::vector<int>{out[1][0], out[1][1], out[1][2], out[1][3]}), bytes(c.high)) << c.what;
        EXPECT_EQ(high, uint32_t(c.high.c0 | c.high.c1 << 8 | c.high.c2 << 16)) << c.what;
    }
}

// The endpoint choice written out plainly, pixel by pixel, for blocks of every kind.
void PlainEndpoints(const Texel (&p)[16], Texel* low, Texel* high)
{
    auto at = [&](int i, int b) { return int((&p[i].c0)[b]); };
    int mn[4] = {255, 255, 255, 255}, mx[4] = {0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b) {
            mn[b] = std::min(mn[b], at(i, b));
            mx[b] = std::max(mx[b], at(i, b));
        }
    int k = 0;
    if (mx[1] - mn[1] > mx[0] - mn[0]) k = 1;
    if (mx[2] - mn[2] > std::max(mx[0] - mn[0], mx[1] - mn[1])) k = 2;
    const int range = mx[k] - mn[k], mid = (mx[k] + mn[k] + 1) / 2;
    int lo[4], hi[4];
    for (int b = 0; b < 4; ++b) {
        lo[b] = mn[b];
        hi[b] = mx[b];
        if (range <= 2) continue;
        int least = 255, greatest = 0, sums[2] = {}, counts[2] = {};
        for (int i = 0; i < 16; ++i) {
            const bool inHigh = at(i, k) >= mid;
            if (inHigh)
                greatest = std::max(greatest, at(i, b));
            else
                least = std::min(least, at(i, b));
            sums[inHigh] += at(i, b);
            ++counts[inHigh];
        }
        lo[b] = range <= 64 ? least : std::min(255, sums[0] * 8 * (8192 / counts[0]) / 65536);
        hi[b] = range <= 64 ? greatest : std::min(255, sums[1] * 8 * (8192 / counts[1]) / 65536);
    }
    *low = P(lo[0], lo[1], lo[2], mn[3]);
    *high = P(hi[0], hi[1], hi[2], mx[3]);
}

// Blocks of random pixels within a random span around a random centre (so that the narrow,
// the extremes and the means paths all come up, and groups of every size), rows a stride of
// 32 apart, against the plain choice.
TEST(TextureBlockCompressor, EndpointsOfRandomBlocksMatchThePlainChoice)
{
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return int(seed >> 16 & 0x7FFF);
    };
    const int spans[] = {0, 1, 2, 3, 4, 63, 64, 65, 66, 128, 255};
    int paths[3] = {};
    for (int n = 0; n < 4000; ++n) {
        const int span = spans[n % 11];
        Texel pixels[16];
        int centre[4];
        for (int& c : centre) c = next() % 256;
        for (Texel& t : pixels) {
            int v[4];
            for (int b = 0; b < 4; ++b) v[b] = std::clamp(centre[b] - span / 2 + (span ? next() % (span + 1) : 0), 0, 255);
            t = P(v[0], v[1], v[2], v[3]);
        }
        alignas(16) uint8_t rows[4][32] = {};
        for (int r = 0; r < 4; ++r) std::memcpy(rows[r], &pixels[r * 4], 16);
        uint8_t out[2][4];
        const uint32_t high = ChooseDXTBlockEndpoints(&rows[0][0], 32, out);
        Texel low{}, top{};
        PlainEndpoints(pixels, &low, &top);
        ASSERT_EQ(std::memcmp(out[0], &low, 4), 0) << "block " << n;
        ASSERT_EQ(std::memcmp(out[1], &top, 4), 0) << "block " << n;
        ASSERT_EQ(high, uint32_t(top.c0 | top.c1 << 8 | top.c2 << 16)) << "block " << n;
        int widest = 0;
        for (int b = 0; b < 3; ++b) {
            int lo = 255, hi = 0;
            for (const Texel& t : pixels) {
                lo = std::min(lo, int((&t.c0)[b]));
                hi = std::max(hi, int((&t.c0)[b]));
            }
            widest = std::max(widest, hi - lo);
        }
        ++paths[widest <= 2 ? 0 : widest <= 64 ? 1 : 2];
    }
    for (int count : paths) EXPECT_GT(count, 300);
}

// ---- a plain decoder of the two block forms

void Colour565(uint16_t v, int rgb[3])
{
    const int r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
    rgb[0] = b << 3 | b >> 2;
    rgb[1] = g << 2 | g >> 4;
    rgb[2] = r << 3 | r >> 2;
}

// Decodes blocks into an image of across*4 x down*4 pixels (c0, c1, c2, alpha).
std::vector<Texel> Decode(const std::vector<uint8_t>& blocks, int across, int down, bool withAlpha)
{
    std::vector<Texel> image(size_t(across) * 4 * size_t(down) * 4);
    const size_t size = withAlpha ? 16 : 8;
    for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx) {
            const uint8_t* b = &blocks[(size_t(by) * size_t(across) + size_t(bx)) * size];
            int alpha[16];
            for (int& a : alpha) a = 255;
            if (withAlpha) {
                int levels[8] = {b[0], b[1]};
                for (int k = 1; k < 7; ++k)
                    levels[k + 1] = b[0] > b[1] ? ((7 - k) * b[0] + k * b[1]) / 7 : k < 5 ? ((5 - k) * b[0] + k * b[1]) / 5 : 0;
                if (b[0] <= b[1]) levels[7] = 255;
                uint64_t bits = 0;
                for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
                for (int i = 0; i < 16; ++i) alpha[i] = levels[bits >> (3 * i) & 7];
                b += 8;
            }
            const uint16_t e0 = uint16_t(b[0] | b[1] << 8), e1 = uint16_t(b[2] | b[3] << 8);
            int palette[4][3];
            Colour565(e0, palette[0]);
            Colour565(e1, palette[1]);
            for (int ch = 0; ch < 3; ++ch) {
                palette[2][ch] = (2 * palette[0][ch] + palette[1][ch]) / 3;
                palette[3][ch] = (palette[0][ch] + 2 * palette[1][ch]) / 3;
            }
            const uint32_t indexes = uint32_t(b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24);
            for (int i = 0; i < 16; ++i) {
                const int* c = palette[indexes >> (2 * i) & 3];
                image[(size_t(by) * 4 + size_t(i / 4)) * size_t(across) * 4 + size_t(bx) * 4 + size_t(i % 4)] =
                    P(c[0], c[1], c[2], alpha[i]);
            }
        }
    return image;
}

TEST(TextureBlockCompressor, ImagesComeBackFromTheirBlocks)
{
    // 9 x 5: three by two blocks, the last column and row of blocks padded. A gradient with
    // an alpha ramp, an opaque red last column and a transparent green last row, so that the
    // padded blocks are of one colour each.
    constexpr int w = 9, h = 5, stride = w * 4 + 8;
    std::vector<uint8_t> image(size_t(stride) * h, 0xEE);
    auto at = [&](int x, int y) { return &image[size_t(y) * stride + size_t(x) * 4]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Texel p = x == w - 1 ? P(0, 0, 255, 255) : y == h - 1 ? P(0, 255, 0, 0) : P(x * 12, 40 + y * 9, 200 - x * 8, x * 20);
            std::memcpy(at(x, y), &p, 4);
        }
    for (const bool withAlpha : {false, true}) {
        std::vector<uint8_t> blocks;
        ASSERT_TRUE(CompressTextureBlocks(image.data(), w, h, stride, withAlpha ? kTextureBlocks16 : kTextureBlocks8, &blocks));
        ASSERT_EQ(blocks.size(), size_t(3 * 2) * (withAlpha ? 16 : 8));
        const std::vector<Texel> decoded = Decode(blocks, 3, 2, withAlpha);
        auto got = [&](int x, int y) { return decoded[size_t(y) * 12 + size_t(x)]; };
        int worst = 0;
        for (int y = 0; y < h - 1; ++y)
            for (int x = 0; x < w - 1; ++x) {
                const uint8_t* want = at(x, y);
                const Texel g = got(x, y);
                worst = std::max({worst, std::abs(g.c0 - want[0]), std::abs(g.c1 - want[1]), std::abs(g.c2 - want[2])});
                if (withAlpha) EXPECT_LE(std::abs(g.a - want[3]), 10) << x << "," << y;
            }
        EXPECT_LE(worst, 24) << "colour within the 5:6:5 palette of each block";
        // The padded block of the corner holds the red column and the green row only.
        const Texel red = got(8, 1), corner = got(11, 7);
        EXPECT_EQ((std::vector<int>{red.c0, red.c1, red.c2}), (std::vector<int>{0, 0, 255}));
        EXPECT_EQ((std::vector<int>{corner.c0, corner.c1, corner.c2}), (std::vector<int>{0, 0, 255}))
            << "the last pixel repeated into the padding";
        const Texel green = got(5, 6);
        EXPECT_EQ((std::vector<int>{green.c0, green.c1, green.c2}), (std::vector<int>{0, 255, 0}));
        if (withAlpha) {
            EXPECT_EQ(green.a, 0);
            EXPECT_EQ(red.a, 255);
        }
    }
}

TEST(TextureBlockCompressor, BadArgumentsLeaveTheOutputAlone)
{
    std::vector<uint8_t> image(64 * 4, 0x80);
    struct Case {
        const char* what;
        const uint8_t* pixels;
        int w, h, stride, mode;
    } cases[] = {
        {"no pixels", nullptr, 4, 4, 16, kTextureBlocks8},
        {"no width", image.data(), 0, 4, 16, kTextureBlocks8},
        {"negative height", image.data(), 4, -4, 16, kTextureBlocks8},
        {"a stride shorter than a row", image.data(), 8, 4, 28, kTextureBlocks8},
        {"too wide", image.data(), 16385, 1, 16385 * 4, kTextureBlocks8},
        {"an unknown mode", image.data(), 4, 4, 16, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_FALSE(CompressTextureBlocks(c.pixels, c.w, c.h, c.stride, c.mode, &out)) << c.what;
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << c.what;
    }
    EXPECT_FALSE(CompressTextureBlocks(image.data(), 4, 4, 16, kTextureBlocks8, nullptr));
}

// Shared among background workers (which live in the page heap, shared with the other cases of
// this program), an image encodes to the same bytes as on one thread.
class TextureBlockWorkers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
        threadsBefore_ = workerthreads::ThreadCount();
    }
    // A worker that outlived its pool's wait ends on its own.
    void TearDown() override
    {
        EXPECT_TRUE(workerthreads::WaitFor([this] { return workerthreads::ThreadCount() <= threadsBefore_; }));
    }
    int threadsBefore_ = 0;
};

TEST_F(TextureBlockWorkers, EncodeTheSameBlocksAsOneThread)
{
    constexpr int w = 256, h = 132;
    std::vector<uint8_t> image(size_t(w) * h * 4);
    uint32_t seed = 12345;
    for (uint8_t& b : image) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    BackgroundWorkerPool pool(nullptr, 4);
    ASSERT_FALSE(pool.Disabled());
    for (const int mode : {int(kTextureBlocks8), int(kTextureBlocks16)}) {
        std::vector<uint8_t> alone, shared;
        ASSERT_TRUE(CompressTextureBlocks(image.data(), w, h, w * 4, mode, &alone));
        ASSERT_TRUE(CompressTextureBlocks(image.data(), w, h, w * 4, mode, &shared, &pool));
        EXPECT_EQ(alone, shared) << "mode " << mode;
    }
}

}  // namespace textureblocktest
