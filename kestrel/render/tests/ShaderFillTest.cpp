/*
 * Drives shader fills through a RasterScene and checks pixels whose colour encodes their own
 * coordinates, so a shifted or skipped pixel shows up as a wrong value. Some tests prepare a fill
 * by hand, set a row and build single runs; others let PaintBits walk whole rectangles. In the
 * first group Prepare has to come before sampling, as the offsets and the colour table are read
 * from the prepared record.
 */
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/shader/ShaderInterpreter.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShaderPrograms.h"

namespace {

// Red = shader x - 0.5, green = shader y - 0.5 (in 1/255 steps), opaque.
RFillStyle* ShaderFill(RasterScene& s, ShaderInterpreter* job, const ColourTransform* ct = nullptr) {
    auto f = std::make_unique<RFillStyle>();
    f->SetShader(ct, SMATRIX{}, job);
    // Read before Adopt, so the number is the index the fill is about to take in s.fills.
    f->sequence = int32_t(s.fills.size());
    return s.Adopt(std::move(f));
}

// The coordinates are not masked, so both must lie in 0 to 255. Pixel (10, 5) gives 0xFF0A0500.
uint32_t Expected(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8; }

TEST(ShaderFill, IdentityMappingRunsAtPixelCentres) {
    ShaderSet job(CoordinateColours());
    ASSERT_NE(nullptr, job.main);
    RasterScene s(32, 8, 1);
    RFillStyle* f = ShaderFill(s, job.main);
    f->Prepare(&s.rc);
    EXPECT_EQ(0, f->Shader()->uOffset);
    EXPECT_EQ(0, f->Shader()->vOffset);
    s.rc.SetRow(5);
    int32_t runs = 0;
    job.main->progress = &runs;
    RunPixel out[7] = {};
    // The right end is exclusive: 10 to 17 is seven pixels.
    ShaderBuildRun(f, 10, 17, out);
    EXPECT_EQ(2, runs);  // four lanes, then three
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(Expected(10 + i, 5), PackRunPixel(out[i])) << i;
    runs = 0;
    ShaderBuildRun(f, 3, 6, out);
    EXPECT_EQ(1, runs);  // no four-lane pass
    EXPECT_EQ(Expected(5, 5), PackRunPixel(out[2]));
    // Takes only x; the row is still the 5 given to SetRow.
    f->samplePixel(f, 20);
    EXPECT_EQ(Expected(20, 5), PackRunPixel(f->colour));
}

struct OffsetCase {
    // Coefficients and offsets are 16.16 fixed point, 0x10000 being 1.0.
    int32_t a, b, c, d;
    int32_t u, v;
};

TEST(ShaderFill, PreparationCentresScaledMappings) {
    // With b and c zero, the expected offset is half the scale less half a pixel. For a = 0x20000
    // that is 0x10000 - 0x8000 = 32768, and for a = -0x10000 it is -0x8000 - 0x8000 = -65536.
    const OffsetCase cases[] = {
        {0x20000, 0, 0, 0x10000, 32768, 0},
        {-0x10000, 0, 0, 0x10000, -65536, 0},
        {0x8000, 0, 0, 0x8000, -16384, -16384},
    };
    ShaderSet job(CoordinateColours());
    for (const OffsetCase& c : cases) {
        RasterScene s(4, 4, 1);
        RFillStyle* f = ShaderFill(s, job.main);
        // The matrix is written straight into the record, so this must happen before Prepare
        // derives the offsets from it.
        DeviceMatrix& m = f->Shader()->device;
        m.a = c.a;
        m.b = c.b;
        m.c = c.c;
        m.d = c.d;
        f->Prepare(&s.rc);
        EXPECT_EQ(c.u, f->Shader()->uOffset);
        EXPECT_EQ(c.v, f->Shader()->vOffset);
        EXPECT_EQ(1, f->compositeMode);
        EXPECT_EQ(NoOpRun, f->paintRun);
    }
}

// A prepared shader fill whose colour transform halves red.
RFillStyle* HalfRedShaderFill(RasterScene& s, ShaderInterpreter* job) {
    ColourTransform ct;
    ct.present = 1;
    ct.red = ColourTransform::Word(128, 0);
    RFillStyle* f = ShaderFill(s, job, &ct);
    // Prepare runs while ct is still in scope; callers use the fill after ct is gone.
    f->Prepare(&s.rc);
    return f;
}

TEST(ShaderFill, ColourTransformAppliesToTheRun) {
    ShaderSet job(CoordinateColours());
    RasterScene s(32, 2, 1);
    RFillStyle* f = HalfRedShaderFill(s, job.main);
    s.rc.SetRow(1);
    RunPixel out[1] = {};
    // Column 20 has red 20, which the multiplier 128 of 256 turns into 10; green stays at the row,
    // 1.
    ShaderBuildRun(f, 20, 21, out);
    EXPECT_EQ(Expected(10, 1), PackRunPixel(out[0]));
}

// A prepared fill that changes type gives its colour table back (the leak
// checker of the sanitizer build watches).
TEST(ShaderFill, ChangingTypeReleasesThePreparedRecord) {
    ShaderSet job(CoordinateColours());
    RasterScene s(4, 4, 1);
    RFillStyle* f = HalfRedShaderFill(s, job.main);
    // Without a table the type change below would have nothing to release and the test would prove
    // nothing.
    ASSERT_NE(nullptr, f->Shader()->table);
    f->SetType(kFillSolid);
    EXPECT_EQ(kFillSolid, f->type);
}

TEST(ShaderFill, WithoutAJobPaintsNothing) {
    RasterScene s(16, 4, 4);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    s.AddRect(2, 1, 10, 3, ShaderFill(s, nullptr));
    s.rc.PaintBits();
    for (uint32_t p : s.Pixels()) EXPECT_EQ(0xFFFFFFFFu, p);
}

class ShaderFillBands : public CoreHeapFixture {};

TEST_F(ShaderFillBands, RectanglePaintsTheSameInBands) {
    BackgroundWorkerPool pool(nullptr, 4);
    std::vector<uint32_t> single;
    // Zero workers must come first: that pass fills the reference image the second is compared
    // with.
    for (int32_t workers : {0, 3}) {
        ShaderSet job(CoordinateColours(), true);
        ASSERT_NE(nullptr, job.main);
        RasterGlobals g;
        g.pool = &pool;
        g.forceBands = true;
        g.maxBandWorkers = workers;
        RasterScene s(48, 40, 4, &g);
        s.rc.SetBackground(0x336699, false, nullptr, 0);
        s.AddRect(2, 1, 40, 37, ShaderFill(s, job.main));
        // Overlaps the first rectangle and has fractional edges, so partly covered pixels are
        // compared between the passes too. The exact check below stops at x 30 and y 20, clear of
        // it.
        s.AddRect(30.5, 20.25, 45.75, 39.5, ShaderFill(s, job.main));
        s.rc.PaintBits();
        if (workers > 0) {
            // Makes sure the picture really was cut, or the comparison would be between two
            // unbanded paintings.
            EXPECT_GT(s.rc.lastBandCount, 1);
        }
        for (int32_t y = 1; y < 20; ++y)
            for (int32_t x = 2; x < 30; ++x) ASSERT_EQ(Expected(x, y), s.Pixel(x, y)) << x << "," << y;
        EXPECT_EQ(0xFF336699u, s.Pixel(1, 1));
        if (workers == 0)
            single = s.Pixels();
        else
            EXPECT_EQ(single, s.Pixels());
    }
}

}  // namespace
