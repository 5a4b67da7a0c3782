// The perspective projection of display objects: its parameters, the projected and clipped
// bounds of a surface rectangle, the drawing of the projected quad with the surface mapped in
// perspective, and points mapped back onto the surface's plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kestrel/render/Projection3D.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

constexpr int32_t kFactor = 4;

// A 550 by 400 pixel stage seen with the usual 55 degrees, drawn at scale 1.
Projection3D StageProjection()
{
    SMATRIX camera = render::FloatMatrix(kFactor / 20.0, 0, 0, kFactor / 20.0, 0, 0);
    Projection3D p(nullptr, camera);
    p.Init(camera, kFactor, SRECT::Make(0, 11000, 0, 8000), 55);
    return p;
}

// The 3D matrix of an object at the top of a projected subtree: its own transform `own`, then
// the view's offset that keeps a flat object where it would be drawn.
Matrix44 Placed(const Projection3D& p, const Matrix44& own)
{
    Matrix44 view;
    view.AppendTranslation(true, -p.scaledCentre[0], -p.scaledCentre[1], p.focalLength);
    Matrix44 out;
    Matrix44::Multiply(out, own, view);
    return out;
}

Matrix44 Identity()
{
    Matrix44 m;
    m.SetDiagonal(1);
    return m;
}

// Turned about the vertical line through x = cx (sub-pixels) by `degrees`.
Matrix44 TurnedAboutY(float cx, double degrees)
{
    Matrix44 to, turn, back, a, out;
    to.AppendTranslation(true, -cx, 0, 0);
    turn.SetDiagonal(1);
    turn.PrependAxisRotation(1, degrees * Projection3D::kRadiansPerDegree);
    back.AppendTranslation(true, cx, 0, 0);
    Matrix44::Multiply(a, to, turn);
    Matrix44::Multiply(out, a, back);
    return out;
}

// Clears `scene` and paints the state's kept quad onto it; false when nothing was drawn.
bool PaintQuad(ProjectionState& s, RasterScene& scene)
{
    if (!scene.valid)
        return false;
    scene.Fill(0);
    kshape::EdgePool pool;
    REdge* edges = nullptr;
    if (!s.DrawQuad(&scene.rc, nullptr, &pool, &edges))
        return false;
    scene.rc.PaintBits();
    return true;
}

TEST(Projection, ParametersOfAStage)
{
    Projection3D p = StageProjection();
    EXPECT_TRUE(p.built);
    EXPECT_NEAR(p.fieldOfView, 0.9599310885968813, 1e-12);
    EXPECT_FLOAT_EQ(p.centre[0], 1100);
    EXPECT_FLOAT_EQ(p.centre[1], 800);
    EXPECT_NEAR(p.focalLength / p.centre[0], 1.92098, 1e-5);
    EXPECT_NEAR(p.focalLength, 2113.1, 0.1);
    // The default projection: a 10000 twip square at factor 4.
    SMATRIX unit = render::FloatMatrix(0.2, 0, 0, 0.2, 0, 0);
    Projection3D d(nullptr, unit);
    EXPECT_FLOAT_EQ(d.centre[0], 1000);
    EXPECT_FLOAT_EQ(d.scaledCentre[1], 1000);
    EXPECT_FLOAT_EQ(d.halfSize[0], 250);
}

TEST(Projection, RectanglesProjectToWholePixels)
{
    const Projection3D p = StageProjection();
    struct Case {
        const char* what;
        Matrix44 own;
        SRECT rect;
        bool result;
        SRECT expected; // empty: only checked to be whole pixels
    } cases[] = {
        {"flat: where it is drawn without 3D", Identity(), SRECT::Make(400, 800, 200, 600), true,
         SRECT::Make(400, 800, 200, 600)},
        {"flat, odd corners: out to whole pixels", Identity(), SRECT::Make(401, 797, 202, 599), true,
         SRECT::Make(400, 800, 200, 600)},
        {"turned about y", TurnedAboutY(600, 40), SRECT::Make(400, 800, 200, 600), true, SRECT{}},
        {"a line has no area", Identity(), SRECT::Make(400, 400, 200, 600), false, SRECT{}},
    };
    for (Case& c : cases) {
        ProjectionState s(nullptr);
        s.working = Placed(p, c.own);
        SRECT out;
        EXPECT_EQ(s.ProjectRect(p, c.rect, &out, true), c.result) << c.what;
        if (!c.expected.IsEmpty()) {
            EXPECT_EQ(out, c.expected) << c.what;
        }
        if (c.result) {
            for (int32_t v : {out.xmin, out.xmax, out.ymin, out.ymax})
                EXPECT_EQ(v % kFactor, 0) << c.what;
        }
    }
    // The near side of a turned surface comes out larger than its far side.
    ProjectionState s(nullptr);
    s.working = Placed(p, TurnedAboutY(600, 40));
    SRECT out;
    ASSERT_TRUE(s.ProjectRect(p, SRECT::Make(400, 800, 200, 600), &out, true));
    ASSERT_EQ(s.vertexCount, 4);
    auto height = [&](int i, int j) { return std::abs(s.vertices[i][1] - s.vertices[j][1]); };
    EXPECT_NE(height(0, 3), height(1, 2));
}

TEST(Projection, BehindTheViewerAndBeyondTheWindow)
{
    const Projection3D p = StageProjection();
    ProjectionState s(nullptr);
    Matrix44 behind;
    behind.AppendTranslation(true, 0, 0, -p.focalLength * 2);
    s.working = Placed(p, behind);
    SRECT out;
    EXPECT_TRUE(s.ProjectRect(p, SRECT::Make(0, 400, 0, 400), &out, true));
    EXPECT_EQ(out, SRECT::Make(0, 0, 0, 0));
    EXPECT_EQ(s.vertexCount, 0);

    // A huge surface brought close: clipped to 16382 pixels every way.
    Matrix44 near;
    near.AppendTranslation(true, 0, 0, -p.focalLength * 0.9f);
    s.working = Placed(p, near);
    ASSERT_TRUE(s.ProjectRect(p, SRECT::Make(-4000000, 4000000, -4000000, 4000000), &out, true));
    const int32_t window = 16382 * kFactor;
    EXPECT_GE(out.xmin, -window);
    EXPECT_LE(out.xmax, window + kFactor);
    EXPECT_GE(out.ymin, -window);
    EXPECT_LE(out.ymax, window + kFactor);
}

// Four quadrants of a 40 by 40 pixel surface: red, green, blue and white.
struct Quadrants {
    PixelBuffer pixels;
    static uint32_t Colour(int32_t x, int32_t y)
    {
        const bool right = x >= 20, down = y >= 20;
        return !down ? (right ? 0xFF00FF00u : 0xFFFF0000u) : (right ? 0xFFFFFFFFu : 0xFF0000FFu);
    }
    Quadrants()
    {
        pixels.Init(kPixel32, 40, 40);
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                uint32_t c = Colour(x, y);
                std::memcpy(pixels.GetBits() + y * pixels.RowBytes() + x * 4, &c, 4);
            }
    }
};

TEST(Projection, TheQuadShowsTheSurfaceInPerspective)
{
    const Projection3D p = StageProjection();
    Quadrants q;
    // The surface covers pixels 100 to 140 by 50 to 90 of the target.
    const SRECT rect = SRECT::Make(100 * kFactor, 140 * kFactor, 50 * kFactor, 90 * kFactor);
    for (double degrees : {0.0, 35.0}) {
        ProjectionState s(nullptr);
        s.SetSurface(&q.pixels);
        const Matrix44 own = TurnedAboutY(120 * kFactor, degrees);
        s.working = Placed(p, own);
        SRECT out;
        ASSERT_TRUE(s.ProjectRect(p, rect, &out, true));
        RasterScene scene(200, 150, kFactor);
        ASSERT_TRUE(PaintQuad(s, scene)) << degrees;
        // Each quadrant's middle, projected forward with the matrices alone, shows its colour.
        Matrix44 full;
        Matrix44::Multiply(full, s.working, p.projection);
        for (auto [u, v] : {std::pair{10, 10}, std::pair{30, 10}, std::pair{10, 30}, std::pair{30, 30}}) {
            const float local[3] = {float(rect.xmin + (u + 0.5) * kFactor), float(rect.ymin + (v + 0.5) * kFactor), 0};
            const Vector4f h = full.TransformPointToVector4(local);
            const int32_t x = int32_t(std::floor(h.x / h.w / kFactor)), y = int32_t(std::floor(h.y / h.w / kFactor));
            EXPECT_EQ(scene.Pixel(x, y), Quadrants::Colour(u, v)) << degrees << " degrees, texel " << u << ", " << v;
            // And the point maps back onto its texel.
            float lx = 0, ly = 0;
            ASSERT_TRUE(s.Unproject(h.x / h.w, h.y / h.w, &lx, &ly));
            EXPECT_NEAR(lx, local[0], 0.05);
            EXPECT_NEAR(ly, local[1], 0.05);
        }
        // Flat, it lands on the target pixel for pixel.
        if (degrees == 0) {
            EXPECT_EQ(out, rect);
            for (int32_t y = 50; y < 90; y += 3)
                for (int32_t x = 100; x < 140; x += 3)
                    EXPECT_EQ(scene.Pixel(x, y), Quadrants::Colour(x - 100, y - 50)) << x << ", " << y;
            EXPECT_EQ(scene.Pixel(99, 60), 0u);
            EXPECT_EQ(scene.Pixel(140, 60), 0u);
        }
    }
}

// Smoothed, the quad still shows the surface's last row and column: a pixel that maps onto
// them reads the last two texels with a full fraction, never past the surface. Flat, every
// target pixel is its texel; turned, every pixel inside the quad shows its texel's colour.
TEST(Projection, ASmoothedQuadReachesTheSurfacesLastRowAndColumn) {
    const Projection3D p = StageProjection();
    Quadrants q;
    const SRECT rect = SRECT::Make(100 * kFactor, 140 * kFactor, 50 * kFactor, 90 * kFactor);
    for (double degrees : {0.0, 30.0, 120.0, 210.0, 300.0}) {
        ProjectionState s(nullptr);
        s.SetSurface(&q.pixels);
        Matrix44 own = Identity();
        if (degrees != 0) {
            // Turned about z around the surface's middle: each side of the surface, its last row
            // and column too, is where some scan lines of the quad begin.
            Matrix44 to, turn, back, a;
            to.AppendTranslation(true, -120 * kFactor, -70 * kFactor, 0);
            turn.SetDiagonal(1);
            turn.PrependAxisRotation(2, degrees * Projection3D::kRadiansPerDegree);
            back.AppendTranslation(true, 120 * kFactor, 70 * kFactor, 0);
            Matrix44::Multiply(a, to, turn);
            Matrix44::Multiply(own, a, back);
        }
        s.working = Placed(p, own);
        SRECT out;
        ASSERT_TRUE(s.ProjectRect(p, rect, &out, true));
        RasterScene scene(200, 150, kFactor);
        scene.rc.qualityFlags |= 1;
        ASSERT_TRUE(PaintQuad(s, scene)) << degrees;
        int32_t checked = 0;
        for (int32_t y = 0; y < 150; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                float lx = 0, ly = 0;
                ASSERT_TRUE(s.Unproject((x + 0.5f) * kFactor, (y + 0.5f) * kFactor, &lx, &ly));
                const float u = (lx - rect.xmin) / kFactor, v = (ly - rect.ymin) / kFactor;
                if (degrees == 0) {
                    if (x >= 100 && x < 140 && y >= 50 && y < 90) {
                        EXPECT_EQ(scene.Pixel(x, y), Quadrants::Colour(x - 100, y - 50)) << x << ", " << y;
                        ++checked;
                    }
                } else if (u > 1 && u < 39 && v > 1 && v < 39 && std::abs(u - 20) > 1.5f && std::abs(v - 20) > 1.5f) {
                    // Away from where smoothing blends two quadrants.
                    EXPECT_EQ(scene.Pixel(x, y), Quadrants::Colour(int32_t(u), int32_t(v)))
                        << degrees << " degrees: " << x << ", " << y;
                    ++checked;
                }
            }
        EXPECT_GT(checked, 1000) << degrees;
    }
}

// A surface wider than the mapping's 16.16 coordinates reach (32768 pixels and more, which a
// movie may have) still draws: its limits stay inside 32 bits, and the part of it that shows
// on the target shows its own pixels.
TEST(Projection, ASurfaceWiderThanSixteenBitsStillDraws)
{
    const Projection3D p = StageProjection();
    constexpr int32_t kWidth = 40000, kHeight = 2;
    PixelBuffer wide;
    wide.Init(kPixel32, kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t c = x < 100 ? 0xFFFF0000u : 0xFF00FF00u;
            std::memcpy(wide.GetBits() + y * wide.RowBytes() + x * 4, &c, 4);
        }
    ProjectionState s(nullptr);
    s.SetSurface(&wide);
    s.working = Placed(p, Identity());
    const SRECT rect = SRECT::Make(0, kWidth * kFactor, 0, kHeight * kFactor);
    SRECT out;
    ASSERT_TRUE(s.ProjectRect(p, rect, &out, true));
    RasterScene scene(200, 10, kFactor);
    ASSERT_TRUE(PaintQuad(s, scene));
    EXPECT_EQ(scene.Pixel(50, 0), 0xFFFF0000u);
    EXPECT_EQ(scene.Pixel(150, 1), 0xFF00FF00u);
    EXPECT_EQ(scene.Pixel(150, 5), 0u);
}

TEST(Projection, TranslateMovesThePolygonAndItsMapping)
{
    const Projection3D p = StageProjection();
    ProjectionState s(nullptr);
    s.working = Placed(p, TurnedAboutY(600, 20));
    SRECT out;
    ASSERT_TRUE(s.ProjectRect(p, SRECT::Make(400, 800, 200, 600), &out, true));
    const float x0 = s.vertices[0][0], y0 = s.vertices[0][1];
    float lx = 0, ly = 0;
    ASSERT_TRUE(s.Unproject(x0, y0, &lx, &ly));
    s.Translate(40, -8);
    EXPECT_FLOAT_EQ(s.vertices[0][0], x0 + 40);
    EXPECT_FLOAT_EQ(s.vertices[0][1], y0 - 8);
    float mx = 0, my = 0;
    ASSERT_TRUE(s.Unproject(x0 + 40, y0 - 8, &mx, &my));
    EXPECT_NEAR(mx, lx, 0.05);
    EXPECT_NEAR(my, ly, 0.05);
}

} // namespace
