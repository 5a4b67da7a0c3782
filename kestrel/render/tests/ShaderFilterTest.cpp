// The shader filter: its output rectangle, the image it hands the shader, the pixels it
// computes (on the calling thread and in bands), and how filters compare and copy.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "kestrel/render/filters/ShaderFilter.h"
#include "kestrel/render/shader/ShaderByteCode.h"
#include "kestrel/render/tests/FilterFixtures.h"
#include "kestrel/render/tests/ShaderByteCodeBuilder.h"

using namespace filtertest;

namespace {

// The decoded tint kernel with its parameter set to `tint`.
std::shared_ptr<const ShaderSnapshot> TintSnapshot(const std::vector<float>& tint) {
    class Decoder : public ShaderByteCodeDecoder {
    public:
        using ShaderByteCodeDecoder::ShaderByteCodeDecoder;
        int32_t first = -1;

    protected:
        void OnParameter(const std::string&, int32_t, int32_t, int32_t slot, int32_t) override { first = slot; }
    };
    const std::vector<uint8_t> bytes = shaderbytes::TintKernel();
    Decoder d(bytes.data(), bytes.size());
    if (!d.Decode() || d.first < 0) return nullptr;
    auto s = std::make_shared<ShaderSnapshot>();
    s->program = d.Program();
    for (size_t k = 0; k < tint.size(); ++k) s->program[size_t(d.first) + k].extra = std::bit_cast<int32_t>(tint[k]);
    return s;
}

// What the tint kernel makes of one premultiplied pixel.
uint32_t Tinted(uint32_t p, const std::vector<float>& tint) {
    const float a = std::clamp(float(p >> 24) * 0.003921569f * tint[3], 0.0f, 1.0f);
    auto channel = [&](int shift, float t) {
        const float v = std::clamp(float((p >> shift) & 0xFF) * 0.003921569f * t, 0.0f, a);
        return uint32_t(std::nearbyint(v * 255.0f)) << shift;
    };
    return uint32_t(std::nearbyint(a * 255.0f)) << 24 | channel(16, tint[0]) | channel(8, tint[1]) | channel(0, tint[2]);
}

TEST(ShaderFilter, TheExtensionGrowsTheOutputByTheFactor) {
    NativeShaderFilter f;
    f.left = 2;
    f.right = 3;
    f.top = 4;
    f.bottom = 5;
    SRECT out;
    const SRECT in = SRECT::Make(100, 200, 100, 200);
    ASSERT_TRUE(f.GetOutputRect(in, in, &out, 20, {}));
    EXPECT_EQ(SRECT::Make(60, 260, 20, 300), out);
}

TEST(ShaderFilter, AnUntintedImageComesBackWithATransparentBorder) {
    // Seven columns: a pass of four lanes, then one of three, each row.
    const Image src = Noise(7, 5, 99);
    NativeShaderFilter f;
    f.SetShader(&f, TintSnapshot({1, 1, 1, 1}));
    ASSERT_NE(nullptr, f.Snapshot());
    f.left = 1;
    f.right = 2;
    f.top = 1;
    FilterHost host;
    SPOINT origin;
    const Image out = RunFilter(f, src, host, &origin);
    ASSERT_EQ(10, out.width);
    ASSERT_EQ(6, out.height);
    EXPECT_EQ(-1, origin.x);
    EXPECT_EQ(-1, origin.y);
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            const bool inside = x >= 1 && x < 8 && y >= 1;
            EXPECT_EQ(inside ? src.At(x - 1, y - 1) : 0u, out.At(x, y)) << x << "," << y;
        }
}

TEST(ShaderFilter, ABottomUpCanvasGetsItsRowsInPlace) {
    // Keeps its rows bottom up in memory: row y of the image is memory row height - 1 - y.
    class BottomUp : public CGBitmapCanvas {
    public:
        using CGBitmapCanvas::CGBitmapCanvas;
        bool IsBottomUp() const override { return true; }
    };
    const Image src = Noise(6, 4, 21);
    auto in = CanvasOf(src);
    NativeShaderFilter f;
    f.SetShader(&f, TintSnapshot({1, 1, 1, 1}));
    f.top = 1;
    const SRECT s = SRECT::Make(0, src.width, 0, src.height);
    SRECT o;
    ASSERT_TRUE(f.GetOutputRect(s, s, &o, 1, {}));
    BottomUp dst(nullptr, o.xmax - o.xmin, o.ymax - o.ymin, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    ASSERT_TRUE(dst.CreateBacking());
    FilterHost host;
    ASSERT_TRUE(f.Apply(host.host(), in.get(), s, &dst, o, s, {}));
    for (int32_t y = 0; y < dst.Height(); ++y)
        for (int32_t x = 0; x < dst.Width(); ++x)
            EXPECT_EQ(y >= 1 ? src.At(x, y - 1) : 0u, Px(&dst, x, dst.Height() - 1 - y)) << x << "," << y;
}

TEST(ShaderFilter, APixelShaderChangesPixelsAsComputed) {
    const std::vector<float> tint = {0.5f, 1.0f, 0.0f, 1.0f};
    NativeShaderFilter f;
    f.SetShader(&f, TintSnapshot(tint));
    FilterHost host;
    const Image solid = Solid(5, 3, 0xFFC86432u);
    const Image out = RunFilter(f, solid, host);
    ASSERT_EQ(5, out.width);
    for (uint32_t p : out.pixels) EXPECT_EQ(0xFF646400u, p);
    const Image noise = Noise(9, 4, 7);
    const Image tinted = RunFilter(f, noise, host);
    ASSERT_EQ(noise.pixels.size(), tinted.pixels.size());
    for (size_t i = 0; i < noise.pixels.size(); ++i) EXPECT_EQ(Tinted(noise.pixels[i], tint), tinted.pixels[i]) << i;
}

TEST_F(FilterWorkers, ShaderBandsGiveTheSamePixels) {
    // 100 x 50 pixels: enough to be cut into bands.
    const Image src = Noise(100, 50, 3);
    NativeShaderFilter f;
    const std::vector<float> tint = {0.25f, 0.5f, 2.0f, 0.75f};
    f.SetShader(&f, TintSnapshot(tint));
    f.bottom = 3;
    FilterHost alone, banded(3);
    const Image a = RunFilter(f, src, alone), b = RunFilter(f, src, banded);
    ASSERT_EQ(100, a.width);
    ASSERT_EQ(53, a.height);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(Tinted(src.At(10, 20), tint), a.At(10, 20));
    EXPECT_EQ(0u, a.At(10, 51));
}

TEST_F(FilterWorkers, ShaderBandsStartAboveFourThousandPixels) {
    // Counts the bands the filter is run over.
    class Counted : public NativeShaderFilter {
    public:
        std::atomic<int32_t> bands{0};
        bool ApplyBand(const FilterBandJob& job) override {
            ++bands;
            return NativeShaderFilter::ApplyBand(job);
        }
    };
    const std::vector<float> tint = {1, 1, 1, 1};
    struct Case {
        int32_t width, height;
        int32_t bands;  // with three idle workers
    } cases[] = {
        {40, 100, 1},  // 4000 pixels: the calling thread alone
        {41, 100, 4},  // 4100: three workers and the calling thread
        {4000, 1, 1},  // a single row is never cut
    };
    for (const Case& c : cases) {
        Counted f;
        f.SetShader(&f, TintSnapshot(tint));
        FilterHost host(3);
        const Image src = Noise(c.width, c.height, 5);
        const Image out = RunFilter(f, src, host);
        EXPECT_EQ(c.bands, f.bands.load()) << c.width << "x" << c.height;
        EXPECT_EQ(src.pixels, out.pixels) << c.width << "x" << c.height;
    }
}

TEST(ShaderFilter, FiltersOfOneShaderAreEqualAndClonesShareIt) {
    int shaderA = 0, shaderB = 0;
    NativeShaderFilter a, b, c;
    a.SetShader(&shaderA, TintSnapshot({1, 1, 1, 1}));
    b.SetShader(&shaderA, nullptr);
    b.left = 4;
    c.SetShader(&shaderB, a.Snapshot());
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(c));
    std::unique_ptr<NativeFilter> copy(a.Clone());
    EXPECT_TRUE(copy->Equals(a));
    EXPECT_EQ(a.Snapshot(), static_cast<NativeShaderFilter*>(copy.get())->Snapshot());
    // Filters that name no shader are the same only with the same snapshot.
    NativeShaderFilter d, e, f;
    d.SetShader(nullptr, a.Snapshot());
    e.SetShader(nullptr, TintSnapshot({1, 1, 1, 1}));
    f.SetShader(nullptr, a.Snapshot());
    EXPECT_FALSE(d.Equals(e));
    EXPECT_TRUE(d.Equals(f));
    // Without a shader nothing is drawn.
    NativeShaderFilter none;
    std::unique_ptr<NativeFilter> noneCopy(none.Clone());
    FilterHost host;
    auto in = CanvasOf(Solid(4, 4, 0xFFFFFFFFu));
    auto out = MakeCanvas(4, 4, true);
    const SRECT r = SRECT::Make(0, 4, 0, 4);
    EXPECT_FALSE(noneCopy->Apply(host.host(), in.get(), r, out.get(), r, r, {}));
}

}  // namespace
