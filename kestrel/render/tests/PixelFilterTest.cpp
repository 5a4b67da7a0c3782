#include <gtest/gtest.h>

#include <cmath>

#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/ColorMatrixFilter.h"
#include "kestrel/render/filters/ConvolutionFilter.h"
#include "kestrel/render/tests/FilterFixtures.h"

using namespace filtertest;

namespace {

int32_t Ch(uint32_t p, int32_t c) { return int32_t((p >> (8 * c)) & 0xFF); }

std::unique_ptr<NativeColorMatrixFilter> Matrix(std::initializer_list<float> m, bool prepare = true) {
    auto f = std::make_unique<NativeColorMatrixFilter>();
    std::copy(m.begin(), m.end(), f->matrix);
    if (prepare) f->Prepare();
    return f;
}

// The colour matrix in doubles on the unpremultiplied pixel, premultiplied back the way the
// canvases store colours.
uint32_t ReferenceMatrix(const float* m, uint32_t p) {
    uint32_t s = UnpremultiplyPixel(p);
    double in[4] = {double(Ch(s, 2)), double(Ch(s, 1)), double(Ch(s, 0)), double(Ch(s, 3))};
    int32_t out[4];
    for (int32_t row = 0; row < 4; ++row) {
        double v = m[row * 5 + 4];
        for (int32_t i = 0; i < 4; ++i) v += double(m[row * 5 + i]) * in[i];
        out[row] = int32_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
    }
    uint32_t straight = uint32_t(out[0]) << 16 | uint32_t(out[1]) << 8 | uint32_t(out[2]) | 0xFF000000u;
    return out[3] == 255 ? straight : ScalePixelAlpha(straight, uint32_t(out[3]));
}

std::unique_ptr<NativeConvolutionFilter> Kernel(int32_t w, int32_t h, std::vector<float> m, float divisor,
                                                float bias = 0) {
    auto f = std::make_unique<NativeConvolutionFilter>();
    f->matrixX = w;
    f->matrixY = h;
    f->matrix = std::move(m);
    f->divisor = divisor;
    f->bias = bias;
    return f;
}

}  // namespace

TEST(ColorMatrixFilter, PrepareChoosesTheCheapestExactForm) {
    struct Case {
        std::unique_ptr<NativeColorMatrixFilter> f;
        bool alphaOnly, fixed;
    } cases[] = {
        {Matrix({1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0}), true, false},
        {Matrix({0.3f, 0.6f, 0.1f, 0, 10, 0.3f, 0.6f, 0.1f, 0, 10, 0.3f, 0.6f, 0.1f, 0, 10, 0, 0, 0, 1, 0}), false, true},
        // 20 x 2048 exceeds a 16-bit lane: floating point.
        {Matrix({20, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}), false, false},
        {Matrix({1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1.5f, 0}), false, true},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(t.f->alphaOnly, t.alphaOnly);
        EXPECT_EQ(t.f->fixedReady, t.fixed);
    }
}

TEST(ColorMatrixFilter, HandWorkedPixels) {
    FilterHost host;
    // Halving alpha scales all four bytes, whatever the formats.
    auto half = Matrix({1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0});
    Image img{3, 1, {0xFF804020u, 0x80402010u, 0}};
    EXPECT_EQ(RunFilter(*half, img, host).pixels, (std::vector<uint32_t>{0x7F402010u, 0x40201008u, 0}));
    EXPECT_EQ(RunFilter(*half, img, host, nullptr, false).pixels[0], 0x7F402010u);
    // A transparent pixel becomes the offsets: (alpha m19, red m4, green m9, blue m14).
    for (bool prepared : {true, false}) {
        auto offsets = Matrix({1, 0, 0, 0, 10, 0, 1, 0, 0, 20, 0, 0, 1, 0, 30, 0, 0, 0, 1, 255}, prepared);
        EXPECT_EQ(RunFilter(*offsets, Solid(5, 1, 0), host).pixels, std::vector<uint32_t>(5, 0xFF0A141Eu));
    }
    // A filter never prepared runs in floating point and leaves an opaque image as it was.
    NativeColorMatrixFilter identity;
    Image opaque = Noise(7, 3, 2);
    for (uint32_t& p : opaque.pixels) p |= 0xFF000000u;
    EXPECT_EQ(RunFilter(identity, opaque, host).pixels, opaque.pixels);
}

TEST(ColorMatrixFilter, AllFormsAgreeWithADoubleReference) {
    // The fixed form works with weights in 1/2048 and channels in 1/128: within 2 units.
    // Rows of 1 to 9 pixels mix the paired and the single-pixel code.
    FilterHost host;
    const std::vector<std::vector<float>> matrices = {
        {0.3f, 0.6f, 0.1f, 0, 10, 0.3f, 0.6f, 0.1f, 0, -10, 0.2f, 0.2f, 0.6f, 0, 5, 0, 0, 0, 0.8f, 20},
        {-1, 0, 0, 0, 255, 0, -1, 0, 0, 255, 0, 0, -1, 0, 255, 0, 0, 0, 1, 0},
        {25, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const auto& m : matrices)
        for (int32_t w = 1; w <= 9; ++w) {
            auto f = std::make_unique<NativeColorMatrixFilter>();
            std::copy(m.begin(), m.end(), f->matrix);
            f->Prepare();
            Image src = Noise(w, 6, uint32_t(w * 31));
            Image out = RunFilter(*f, src, host);
            for (size_t i = 0; i < src.pixels.size(); ++i) {
                uint32_t want = src.pixels[i] ? ReferenceMatrix(f->matrix, src.pixels[i]) : f->ZeroResult(1);
                for (int32_t c = 0; c < 4; ++c)
                    ASSERT_LE(std::abs(Ch(out.pixels[i], c) - Ch(want, c)), 2)
                        << "width " << w << " pixel " << i << " " << std::hex << src.pixels[i];
            }
        }
}

TEST(ConvolutionFilter, HandWorkedKernels) {
    FilterHost host;
    Image grey = Solid(8, 8, 0xFF808080u);
    // Ones over nine: the integer path inside, the general one on the border; both 128.
    auto box = Kernel(3, 3, std::vector<float>(9, 1.0f), 9);
    ASSERT_TRUE(box->QualifiesForFastPath());
    EXPECT_EQ(RunFilter(*box, grey, host).pixels, std::vector<uint32_t>(100, 0xFF808080u));
    // A centre 1 over 1.5 turns 128 into 85 on both paths.
    auto third = Kernel(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 1.5f);
    ASSERT_TRUE(third->QualifiesForFastPath());
    EXPECT_EQ(RunFilter(*third, grey, host).pixels, std::vector<uint32_t>(100, 0xFF555555u));
    // An empty kernel passes the image through.
    NativeConvolutionFilter empty;
    Image noise = Noise(5, 4, 8);
    EXPECT_EQ(RunFilter(empty, noise, host).pixels, noise.pixels);
    // A 4 x 0 kernel grows the output by two columns each side; the image stays in place.
    auto flat = Kernel(4, 0, {}, 1);
    Image wide = RunFilter(*flat, noise, host);
    ASSERT_EQ(wide.width, 9);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(wide.At(x, y), x >= 2 && x < 7 ? noise.At(x - 2, y) : 0u) << x << "," << y;
    // A divisor of 0 divides by 1.
    auto zero = Kernel(1, 1, {1}, 0);
    EXPECT_EQ(RunFilter(*zero, grey, host).pixels, grey.pixels);
}

TEST(ConvolutionFilter, EdgesClampOrReadTheColour) {
    FilterHost host;
    Image grey = Solid(4, 1, 0xFF646464u);  // 100
    // Left neighbour only: the first column reads outside the image.
    auto left = Kernel(3, 1, {1, 0, 0}, 1);
    left->color = 0xFF0A0A0Au;  // 10
    left->clamp = true;
    EXPECT_EQ(RunFilter(*left, grey, host).pixels[1], 0xFF646464u);
    left->clamp = false;
    std::vector<uint32_t> out = RunFilter(*left, grey, host).pixels;
    // Output column 0 lies one left of the image; columns 1.. are source columns 0..
    EXPECT_EQ(out[1], 0xFF0A0A0Au);
    EXPECT_EQ(out[2], 0xFF646464u);
    // preserveAlpha keeps the source alpha and changes only the colours.
    auto brighter = Kernel(1, 1, {2}, 1);
    brighter->preserveAlpha = true;
    Image translucent = Solid(3, 1, 0x80202020u);
    EXPECT_EQ(Ch(RunFilter(*brighter, translucent, host).pixels[1], 3), 0x80);
    brighter->preserveAlpha = false;
    EXPECT_EQ(Ch(RunFilter(*brighter, translucent, host).pixels[1], 3), 0xFF);
}

TEST(ConvolutionFilter, TheIntegerPathAgreesWithTheGeneralOne) {
    // The integer path rounds its reciprocal up, the general one offsets by -0.499: within 1.
    FilterHost host;
    const std::vector<std::vector<float>> kernels = {
        {1, 2, 1, 2, 4, 2, 1, 2, 1},
        {0, -1, 0, -1, 5, -1, 0, -1, 0},
        // Running sums within 127, but alternating pixels add up past 16 bits.
        {127, -127, 127, 0, 0, 0, 0, 0, 0},
    };
    const float divisors[] = {16, 2.5f, 256};
    Image stripes = Solid(9, 9, 0xFF000000u);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; x += 2) stripes.pixels[size_t(y) * 9 + x] = 0xFFFFFFFFu;
    for (const Image& src : {Noise(12, 10, 4), stripes})
        for (size_t k = 0; k < kernels.size(); ++k) {
            auto fast = Kernel(3, 3, kernels[k], divisors[k]);
            fast->preserveAlpha = false;
            ASSERT_TRUE(fast->QualifiesForFastPath());
            auto general = Kernel(3, 3, kernels[k], divisors[k], 0.0001f);
            general->preserveAlpha = false;
            ASSERT_FALSE(general->QualifiesForFastPath());
            Image a = RunFilter(*fast, src, host), b = RunFilter(*general, src, host);
            for (size_t i = 0; i < a.pixels.size(); ++i)
                for (int32_t c = 0; c < 4; ++c)
                    ASSERT_LE(std::abs(Ch(a.pixels[i], c) - Ch(b.pixels[i], c)), 1)
                        << "kernel " << k << " pixel " << i << std::hex << " " << a.pixels[i] << " " << b.pixels[i];
        }
}

TEST(ConvolutionFilter, ResizingKeepsTheOldElements) {
    auto f = Kernel(3, 3, std::vector<float>(9, 1.0f), 9);
    f->ResizeMatrix(2, 3);
    EXPECT_EQ(f->matrix.size(), 9u);
    f->ResizeMatrix(3, 3);
    EXPECT_FALSE(f->QualifiesForFastPath() && f->matrix.size() != 9);
    f->ResizeMatrix(4, 4);
    EXPECT_EQ(f->matrix.size(), 16u);
    EXPECT_EQ(f->matrix[8], 1.0f);
    EXPECT_EQ(f->matrix[15], 0.0f);
    SRECT out;
    ASSERT_TRUE(f->GetOutputRect(SRECT(), SRECT::Make(0, 10, 0, 10), &out, 2, {}));
    EXPECT_EQ(out, SRECT::Make(-4, 14, -4, 14));
}

TEST_F(FilterWorkers, PixelFiltersAreTheSameWhateverTheWorkers) {
    Image src = Noise(90, 70, 21);
    auto cm = Matrix({0.3f, 0.6f, 0.1f, 0, 10, 0.3f, 0.6f, 0.1f, 0, 10, 0.3f, 0.6f, 0.1f, 0, 10, 0, 0, 0, 1, 0});
    auto conv = Kernel(5, 3, std::vector<float>(15, 1.0f), 15);
    conv->clamp = false;
    conv->color = 0x80FF0000u;
    for (NativeFilter* f : std::initializer_list<NativeFilter*>{cm.get(), conv.get()}) {
        std::vector<uint32_t> first;
        for (int32_t workers : {0, 1, 2, 8}) {
            FilterHost host(workers);
            Image out = RunFilter(*f, src, host);
            if (first.empty())
                first = out.pixels;
            else
                EXPECT_EQ(out.pixels, first) << f->GetClassName() << ", " << workers << " workers";
        }
    }
}

TEST(ConvolutionFilter, WorksInPlace) {
    // Reading the pixels being written would smear the kernel along the rows.
    FilterHost host;
    Image src = Noise(10, 6, 12);
    auto f = Kernel(3, 1, {1, 1, 1}, 3);
    f->preserveAlpha = false;
    Image want = RunFilter(*f, src, host);
    auto c = CanvasOf(src);
    SRECT whole = SRECT::Make(0, 10, 0, 6);
    // Output centres -1..8: destination pixel x holds the output centred on x - 1.
    ASSERT_TRUE(f->Apply(host.host(), c.get(), whole, c.get(), SRECT::Make(-1, 9, 0, 6), whole, {}));
    std::vector<uint32_t> got = Pixels(c.get());
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(got[size_t(y) * 10 + x], want.At(x, y)) << x << "," << y;
}
