#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/platform/host/ProfilerState.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/tests/FilterFixtures.h"

using namespace filtertest;

namespace {

// Straight from the definition of one pass: the window centred on j weighs the 2c + 1 whole
// pixels b each and the two partly covered ones d each; pixels beyond the ends repeat them.
std::vector<int32_t> ReferenceLine(const std::vector<int32_t>& p, const BoxBlurParams& k) {
    const int32_t n = int32_t(p.size()), c = k.outerCount - 1, b = 1 << k.subShift, d = k.edgeWeight;
    auto at = [&](int32_t j) { return p[size_t(std::clamp(j, 0, n - 1))]; };
    std::vector<int32_t> out(p.size());
    for (int32_t j = 0; j < n; ++j) {
        int64_t sum = int64_t(d) * (at(j - c - 1) + at(j + c + 1));
        for (int32_t i = -c; i <= c; ++i) sum += int64_t(b) * at(j + i);
        out[size_t(j)] = int32_t(sum / k.Total());
    }
    return out;
}

// `passes` reference passes over each row of a channels-per-pixel image, written transposed.
std::vector<uint8_t> ReferencePass(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t channels,
                                   double amount, int32_t passes) {
    std::vector<uint8_t> out(src.size());
    BoxBlurParams k;
    bool blur = BoxBlurSetup(w, &k, amount);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t ch = 0; ch < channels; ++ch) {
            std::vector<int32_t> line(static_cast<size_t>(w));
            for (int32_t x = 0; x < w; ++x) line[size_t(x)] = src[(size_t(y) * w + x) * channels + ch];
            for (int32_t i = 0; blur && i < passes; ++i) line = ReferenceLine(line, k);
            for (int32_t x = 0; x < w; ++x) out[(size_t(x) * h + y) * channels + ch] = uint8_t(line[size_t(x)]);
        }
    return out;
}

}  // namespace

TEST(BoxBlur, SetupFollowsTheSubPixelWindow) {
    struct Case {
        int32_t n;
        double x;
        bool blurs;
        int32_t k, c, d, total, shiftLog;
    } cases[] = {
        {100, 2.0, true, 5, 0, 16, 64, 6},    // 16 P[j-1] + 32 P[j] + 16 P[j+1], by shifts
        {3, 10.0, true, 6, 0, 16, 96, 0},     // limited to n / 2 = 1.5
        {100, 1.0, false, 0, 0, 0, 0, 0},     // one pixel is no blur
        {2, 10.0, false, 0, 0, 0, 0, 0},      // a 2-pixel line cannot blur
        {1000, 300.0, true, 0, 126, 0, 253, 0},  // limited to 254, whole pixels only
        {100, 5.5, true, 4, 2, 4, 88, 0},
    };
    for (const Case& t : cases) {
        BoxBlurParams p;
        ASSERT_EQ(BoxBlurSetup(t.n, &p, t.x), t.blurs) << t.x;
        if (!t.blurs) continue;
        EXPECT_EQ(p.subShift, t.k) << t.x;
        EXPECT_EQ(p.outerCount - 1, t.c) << t.x;
        EXPECT_EQ(p.edgeWeight, t.d) << t.x;
        EXPECT_EQ(p.innerWeight, (1 << t.k) - t.d) << t.x;
        EXPECT_EQ(p.Total(), t.total) << t.x;
        EXPECT_EQ(p.shiftLog, t.shiftLog) << t.x;
    }
}

TEST(BoxBlur, PassesEqualTheDefinitionForAnyLineAndRowGrouping) {
    // Widths and heights around the row groups of four and eight; amounts across every
    // sub-pixel subdivision.
    uint32_t seed = 7;
    for (int32_t channels : {4, 1})
        for (int32_t w : {3, 5, 17, 64})
            for (int32_t h : {1, 3, 9})
                for (double amount : {1.5, 2.0, 3.3, 7.9, 12.0, 40.0, 100.0})
                    for (int32_t passes : {1, 3}) {
                        std::vector<uint8_t> src(size_t(w) * h * channels);
                        for (uint8_t& b : src) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
                        std::vector<uint8_t> out(src.size(), 0xAA);
                        if (channels == 4)
                            BoxBlurPass(src.data(), w * 4, out.data(), h * 4, w, h, amount, passes);
                        else
                            BoxBlurAlphaPass(src.data(), w, out.data(), h, w, h, amount, passes);
                        ASSERT_EQ(out, ReferencePass(src, w, h, channels, amount, passes))
                            << channels << " channels " << w << "x" << h << " amount " << amount << " passes "
                            << passes;
                    }
}

TEST(BoxBlur, NoPassesWritesNothingAndTooSmallAnAmountCopiesTransposed) {
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    BoxBlurAlphaPass(src, 3, out, 2, 3, 2, 10.0, 0);
    const uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(0, std::memcmp(out, untouched, 6));
    uint32_t pixels[6] = {1, 2, 3, 4, 5, 6}, outPixels[6] = {9, 9, 9, 9, 9, 9};
    BoxBlurPass(reinterpret_cast<const uint8_t*>(pixels), 12, reinterpret_cast<uint8_t*>(outPixels), 8, 3, 2, 10.0, 0);
    for (uint32_t p : outPixels) EXPECT_EQ(9u, p);
    // An amount of 1 blurs nothing: the one pass is a transposed copy.
    BoxBlurAlphaPass(src, 3, out, 2, 3, 2, 1.0, 1);
    const uint8_t transposed[6] = {1, 4, 2, 5, 3, 6};
    EXPECT_EQ(0, std::memcmp(out, transposed, 6));
}

TEST(BoxBlur, FourChannelPassesRunInTheirProfilerCounter) {
    // The counter is found by its name; every pass, blurring or not, enters and leaves it once.
    auto counter = [] { return FindProfilerCounter(kBoxBlurPassCounterName); };
    uint32_t pixels[6] = {1, 2, 3, 4, 5, 6}, out[6] = {};
    BoxBlurPass(reinterpret_cast<const uint8_t*>(pixels), 12, reinterpret_cast<uint8_t*>(out), 8, 3, 2, 2.0, 1);
    const ProfilerCounter* c = counter();
    ASSERT_NE(nullptr, c);
    const int32_t before = c->count.load();
    BoxBlurPass(reinterpret_cast<const uint8_t*>(pixels), 12, reinterpret_cast<uint8_t*>(out), 8, 3, 2, 1.0, 1);
    BoxBlurPass(reinterpret_cast<const uint8_t*>(pixels), 12, reinterpret_cast<uint8_t*>(out), 8, 3, 2, 10.0, 0);
    EXPECT_EQ(before + 2, c->count.load());
    EXPECT_EQ(0, c->depth.load());
    // The one-channel pass of the shadow family is not counted under it.
    uint8_t alpha[6] = {}, alphaOut[6] = {};
    BoxBlurAlphaPass(alpha, 3, alphaOut, 2, 3, 2, 2.0, 1);
    EXPECT_EQ(before + 2, c->count.load());
}

TEST(BlurFilter, OutputRectanglesGrowByTheSpreadOfTheQuality) {
    struct Case {
        double blur;
        int32_t quality, factor;
        int32_t margin;
    } cases[] = {
        {10, 0, 1, 0},   // spread 0: lrint(1) >> 1
        {10, 1, 1, 5},   // lrint(11) >> 1
        {10, 3, 1, 14},  // lrint(28) >> 1
        {10, 15, 1, 35}, // spread 7 for 15 passes
        {4, 1, 4, 8},    // the growth times the sub-pixel factor
    };
    for (const Case& t : cases) {
        NativeBlurFilter f;
        f.blurX = f.blurY = t.blur;
        f.quality = t.quality;
        SRECT out;
        ASSERT_TRUE(f.GetOutputRect(SRECT::Make(0, 50, 0, 50), SRECT::Make(10, 20, 10, 20), &out, t.factor, {}));
        EXPECT_EQ(out, SRECT::Make(10 - t.margin, 20 + t.margin, 10 - t.margin, 20 + t.margin)) << t.quality;
    }
    NativeBlurFilter f;
    SRECT out;
    ASSERT_TRUE(f.GetOutputRect(SRECT::Make(0, 50, 0, 50), SRECT(), &out, 1, {}));
    EXPECT_TRUE(out.IsEmpty()) << "nothing grows out of an empty rectangle";
}

TEST(BlurFilter, LeavesImagesItCannotBlurUnchanged) {
    FilterHost host;
    Image uniform = Solid(20, 12, 0x80402010u);
    struct Case {
        double blurX, blurY;
        int32_t quality;
        Image src;
    } cases[] = {
        {1, 1, 3, Noise(16, 9, 3)},    // scaled blur 1: a plain copy
        {10, 10, 0, Noise(16, 9, 4)},  // no passes
    };
    for (const Case& t : cases) {
        NativeBlurFilter f;
        f.blurX = t.blurX;
        f.blurY = t.blurY;
        f.quality = t.quality;
        SPOINT origin;
        Image out = RunFilter(f, t.src, host, &origin);
        // The source in place, the margin (of the passes' spread) transparent.
        for (int32_t y = 0; y < out.height; ++y)
            for (int32_t x = 0; x < out.width; ++x) {
                int32_t sx = x + origin.x, sy = y + origin.y;
                bool inside = sx >= 0 && sx < t.src.width && sy >= 0 && sy < t.src.height;
                ASSERT_EQ(out.At(x, y), inside ? t.src.At(sx, sy) : 0u) << x << "," << y;
            }
    }
    // A uniform colour stays uniform inside (the ends repeat the edge), fading only into the
    // transparent margin around it.
    NativeBlurFilter f;
    f.blurX = f.blurY = 3;
    f.quality = 1;
    f.blurX = 3;
    SPOINT origin;
    Image out = RunFilter(f, uniform, host, &origin);
    EXPECT_EQ(out.At(-origin.x + 10, -origin.y + 6), 0x80402010u);
}

TEST(BlurFilter, MatchesAFloatingPointBoxBlur) {
    // The integer passes floor after every pass, so each pass may lose up to one unit per
    // channel against exact arithmetic: the tolerance is two units per pass and direction.
    FilterHost host;
    Image src = Noise(40, 30, 11);
    for (int32_t quality : {1, 2, 3})
        for (double blur : {2.0, 5.0, 9.5}) {
            NativeBlurFilter f;
            f.blurX = blur;
            f.blurY = blur * 0.5 + 1;
            f.quality = quality;
            SPOINT o;
            Image out = RunFilter(f, src, host, &o);
            // Reference: the padded source blurred with the same window weights in doubles.
            const int32_t W = out.width, H = out.height;
            std::vector<double> plane(size_t(W) * H * 4, 0.0);
            for (int32_t y = 0; y < src.height; ++y)
                for (int32_t x = 0; x < src.width; ++x)
                    for (int32_t c = 0; c < 4; ++c)
                        plane[((size_t(y - o.y) * W) + (x - o.x)) * 4 + c] = (src.At(x, y) >> (8 * c)) & 0xFF;
            auto blurLines = [&](bool vertical, double amount) {
                BoxBlurParams k;
                int32_t n = vertical ? H : W, lines = vertical ? W : H;
                if (!BoxBlurSetup(n, &k, amount)) return;
                const int32_t c = k.outerCount - 1;
                const double b = 1 << k.subShift, d = k.edgeWeight, total = k.Total();
                for (int32_t pass = 0; pass < quality; ++pass)
                    for (int32_t l = 0; l < lines; ++l)
                        for (int32_t ch = 0; ch < 4; ++ch) {
                            auto idx = [&](int32_t i) {
                                i = std::clamp(i, 0, n - 1);
                                return (vertical ? size_t(i) * W + l : size_t(l) * W + i) * 4 + ch;
                            };
                            std::vector<double> line(static_cast<size_t>(n));
                            for (int32_t j = 0; j < n; ++j) {
                                double s = d * (plane[idx(j - c - 1)] + plane[idx(j + c + 1)]);
                                for (int32_t i = -c; i <= c; ++i) s += b * plane[idx(j + i)];
                                line[size_t(j)] = s / total;
                            }
                            for (int32_t j = 0; j < n; ++j) plane[idx(j)] = line[size_t(j)];
                        }
            };
            blurLines(false, f.blurX);
            blurLines(true, f.blurY);
            int32_t worst = 0;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    for (int32_t c = 0; c < 4; ++c) {
                        int32_t got = (out.At(x, y) >> (8 * c)) & 0xFF;
                        worst = std::max(worst, std::abs(got - int32_t(std::lround(plane[(size_t(y) * W + x) * 4 + c]))));
                    }
            EXPECT_LE(worst, 2 * 2 * quality) << "quality " << quality << " blur " << blur;
        }
}

TEST_F(FilterWorkers, BlurIsTheSameWhateverTheWorkersAndStrategy) {
    Image src = Noise(90, 70, 5);
    std::vector<uint32_t> first;
    for (int32_t workers : {0, 1, 2, 8}) {
        FilterHost host(workers);
        NativeBlurFilter f;
        f.blurX = 6;
        f.blurY = 4;
        f.quality = 2;
        Image out = RunFilter(f, src, host);
        if (first.empty())
            first = out.pixels;
        else
            EXPECT_EQ(out.pixels, first) << workers << " workers";
    }
    // Older content always blurs in place; the scratch-canvas route gives the same pixels.
    FilterHost old;
    old.host().movieVersion = 9;
    NativeBlurFilter f;
    f.blurX = 6;
    f.blurY = 4;
    f.quality = 2;
    EXPECT_EQ(RunFilter(f, src, old).pixels, first);
}

TEST(BlurFilter, EmptyAndMissingCanvasesFailCleanly) {
    FilterHost host;
    NativeBlurFilter f;
    auto c = MakeCanvas(4, 4, true);
    EXPECT_FALSE(f.Apply(host.host(), nullptr, SRECT::Make(0, 4, 0, 4), c.get(), SRECT::Make(0, 4, 0, 4),
                         SRECT::Make(0, 4, 0, 4), {}));
    EXPECT_FALSE(f.Apply(host.host(), c.get(), SRECT(), c.get(), SRECT(), SRECT::Make(0, 4, 0, 4), {}));
    // A huge blur on a tiny image is limited, not a crash.
    f.blurX = f.blurY = 255;
    f.quality = 3;
    Image out = RunFilter(f, Solid(2, 1, 0xFFFFFFFFu), host);
    EXPECT_GT(out.width, 2);
}
