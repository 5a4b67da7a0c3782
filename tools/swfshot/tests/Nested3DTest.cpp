// 3D objects inside other 3D objects and inside cached surfaces. A 3D child of a 3D sprite is
// projected on its own, through its own matrix and then its parent's, so the frame equals one
// where the child carries the product of the two matrices itself, and cairo filling the corners
// projected through both (inside shapes within 8 per channel); the sprite's 2D children are
// projected flat in its plane. A 3D object inside a sprite cached as a bitmap is projected
// into the sprite's surface as it would be onto the stage. The references are the same movies
// drawn by the same walk, with the tolerances of the cached-surface frames (2 inside shapes,
// 32 on outlines, where a quad drawn into a surface first meets transparency).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Matrix44.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

constexpr double kRadians = 0.017453292519943295;

// A 200 x 150 stage with a sprite at depth 1 placed at (x, y) pixels: in it a 40 pixel square,
// red on the left and blue on the right, at depth 1, and a green 20 pixel square at depth 2
// placed 45 by 15 pixels further.
Scene TwoChildren(int32_t x, int32_t y, bool cached)
{
    Scene s;
    s.width = 200;
    s.height = 150;
    Shape halves;
    halves.fills = {Solid(0xFFD02020), Solid(0xFF2040D0)};
    halves.polygons = {Rect(0, 0, 400, 800, 1), Rect(400, 0, 800, 800, 2)};
    Shape green;
    green.fills = {Solid(0xFF20A040)};
    green.polygons = {Rect(0, 0, 400, 400)};
    s.shapes = {halves, green};
    Node sprite;
    sprite.depth = 1;
    sprite.matrix = Mat::Translate(x * 20, y * 20);
    sprite.cacheAsBitmap = cached;
    sprite.children = {Placed(0, 1, Mat::Translate(0, 0)), Placed(1, 2, Mat::Translate(900, 300))};
    s.nodes = {sprite};
    return s;
}

// Row-vector matrices in pixels: p' = p x M.
Matrix44 Turned(int axis, double degrees, float x, float y, float z)
{
    Matrix44 m;
    m.SetDiagonal(1);
    const float c = float(std::cos(degrees * kRadians)), s = float(std::sin(degrees * kRadians));
    if (axis == 0) {
        m.at(1, 1) = c, m.at(1, 2) = s, m.at(2, 1) = -s, m.at(2, 2) = c;
    } else {
        m.at(0, 0) = c, m.at(0, 2) = -s, m.at(2, 0) = s, m.at(2, 2) = c;
    }
    m.at(3, 0) = x, m.at(3, 1) = y, m.at(3, 2) = z;
    return m;
}

Matrix44 Product(const Matrix44& first, const Matrix44& then)
{
    Matrix44 out;
    Matrix44::Multiply(out, first, then);
    return out;
}

// A point of a node's own pixels through row-vector matrices in pixels (the node's own first),
// then seen from the stage's centre with its 55 degree field of view across its width.
void Project(const std::vector<Matrix44>& chain, double px, double py, int width, int height, double* sx, double* sy)
{
    double v[4] = {px, py, 0, 1};
    for (const Matrix44& m : chain) {
        double out[4] = {0, 0, 0, 0};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                out[c] += v[r] * m.at(r, c);
        std::copy(out, out + 4, v);
    }
    const double cx = width / 2.0, cy = height / 2.0;
    const double focal = std::cos(55 * kRadians / 2) / std::sin(55 * kRadians / 2) * cx;
    const double x = v[0] / v[3] - cx, y = v[1] / v[3] - cy, z = v[2] / v[3] + focal;
    *sx = cx + x * focal / z;
    *sy = cy + y * focal / z;
}

// A rectangle of a node's pixels, projected through `chain`, filled by cairo with `rgb`.
void FillProjected(cairo_t* cr, const std::vector<Matrix44>& chain, double x0, double y0, double x1, double y1,
                   uint32_t rgb, int width, int height)
{
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    cairo_new_path(cr);
    for (const auto& c : corners) {
        double sx, sy;
        Project(chain, c[0], c[1], width, height, &sx, &sy);
        cairo_line_to(cr, sx, sy);
    }
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, (rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_fill(cr);
}

// The first pixel of the frame more than 8 off the cairo picture, where the picture is flat
// over 5 by 5 pixels and not the white stage; "" when none is. `compared` counts them.
std::string InteriorDifference(swfshot::FramePlayer& p, cairo_surface_t* picture, int* compared)
{
    const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
    const unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    auto at = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        return v;
    };
    for (int y = 2; y < h - 2; ++y) {
        for (int x = 2; x < w - 2; ++x) {
            const uint32_t r = at(x, y);
            bool flat = r != 0xFFFFFFFFu;
            for (int dy = -2; dy <= 2 && flat; ++dy)
                for (int dx = -2; dx <= 2 && flat; ++dx)
                    flat = at(x + dx, y + dy) == r;
            if (!flat)
                continue;
            ++*compared;
            if (ChannelDiff(p.Pixel(x, y), r) > 8)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    return "";
}

// The topmost node hit at the middle of `r` (device sub-pixels).
SObject* HitAtMiddle(swfshot::FramePlayer& p, const SRECT& r)
{
    render::RenderState s;
    s.matrix = p.List().camera;
    SObject* found = nullptr;
    SObject::HitTestPoint(p.List().Root()->firstChild, &found, &s, SPOINT{(r.xmin + r.xmax) / 2, (r.ymin + r.ymax) / 2},
                          false, false);
    return found;
}

// The sprite pushed back and tipped about x, the square turned about y inside it, the green
// square flat inside it: against the square carrying both turns itself and the green square
// the sprite's (after its own offset), in a sprite without 3D. A point at the middle of the
// square's quad hits the square.
TEST(Nested3D, AChildsTurnComposesWithItsParents)
{
    const Matrix44 parent = Turned(0, 25, 0, 0, 60), child = Turned(1, 35, 0, 0, 0);
    const Matrix44 sprite2D = Turned(1, 0, 60, 40, 0), green2D = Turned(1, 0, 45, 15, 0);
    swfshot::FramePlayer nested, composed;
    std::string error;
    ASSERT_TRUE(nested.Load(Movie(TwoChildren(60, 40, false)), 1.0, &error)) << error;
    ASSERT_TRUE(composed.Load(Movie(TwoChildren(60, 40, false)), 1.0, &error)) << error;
    SObject* sprite = Sprite(nested);
    ASSERT_TRUE(sprite && sprite->ChildAtDepth(1) && sprite->ChildAtDepth(2));
    nested.List().SetMatrix3D(sprite, &parent);
    nested.List().SetMatrix3D(sprite->ChildAtDepth(1), &child);
    SObject* flat = Sprite(composed);
    const Matrix44 both = Product(child, parent);
    const Matrix44 green = Product(Turned(1, 0, 45, 15, 0), parent);
    composed.List().SetMatrix3D(flat->ChildAtDepth(1), &both);
    flat->ChildAtDepth(2)->matrix.SetIdentity(true);
    composed.List().SetMatrix3D(flat->ChildAtDepth(2), &green);
    nested.Render();
    composed.Render();

    SObject* square = sprite->ChildAtDepth(1);
    const RenderTarget* own = sprite->Aux().ownRenderTarget;
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->childrenProjected);
    EXPECT_TRUE(square->HasProjectedSurface());
    EXPECT_TRUE(sprite->ChildAtDepth(2)->HasProjectedSurface());
    EXPECT_EQ(square->Aux().ownRenderTarget->parentTarget, nested.List().GetRenderTarget());
    EXPECT_EQ(FrameDifference(nested, composed, 2, 32), "");
    // Against cairo filling the corners projected through the child's turn, then the parent's,
    // then the sprite's place on the stage.
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 150);
    cairo_t* cr = cairo_create(picture);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    FillProjected(cr, {child, parent, sprite2D}, 0, 0, 20, 40, 0xD02020, 200, 150);
    FillProjected(cr, {child, parent, sprite2D}, 20, 0, 40, 40, 0x2040D0, 200, 150);
    FillProjected(cr, {green2D, parent, sprite2D}, 0, 0, 20, 20, 0x20A040, 200, 150);
    cairo_destroy(cr);
    cairo_surface_flush(picture);
    int compared = 0;
    EXPECT_EQ(InteriorDifference(nested, picture, &compared), "");
    EXPECT_GT(compared, 300);
    cairo_surface_destroy(picture);
    // Something of each square shows: the two reds and the green.
    const std::vector<uint32_t> px = nested.Pixels();
    int red = 0, greenCount = 0;
    for (uint32_t v : px) {
        red += v == 0xFFD02020u;
        greenCount += v == 0xFF20A040u;
    }
    EXPECT_GT(red, 100);
    EXPECT_GT(greenCount, 50);

    const SRECT quad = square->Aux().ownRenderTarget->outputRect;
    ASSERT_FALSE(quad.IsEmpty());
    EXPECT_EQ(HitAtMiddle(nested, quad), square);
    // The sprite's bounds in the list cover both quads.
    const SRECT b = sprite->GetBounds(true, false);
    EXPECT_LE(b.xmin, quad.xmin);
    EXPECT_GE(b.xmax, sprite->ChildAtDepth(2)->Aux().ownRenderTarget->outputRect.xmax);
}

// The scene of two children twice, its sprite tipped about x and its square turned about y:
// with the "layer" blend mode, which flattens the sprite's 3D children, and without. `dress`
// changes each sprite first.
void TurnFlattenedAndApart(swfshot::FramePlayer& flattened, swfshot::FramePlayer& apart,
                           const std::function<void(SObject*)>& dress)
{
    const Matrix44 parent = Turned(0, 25, 0, 0, 60), child = Turned(1, 35, 0, 0, 0);
    Scene layered = TwoChildren(60, 40, false);
    layered.nodes[0].blendMode = 2;
    std::string error;
    ASSERT_TRUE(flattened.Load(Movie(layered), 1.0, &error)) << error;
    ASSERT_TRUE(apart.Load(Movie(TwoChildren(60, 40, false)), 1.0, &error)) << error;
    for (swfshot::FramePlayer* p : {&flattened, &apart}) {
        SObject* sprite = Sprite(*p);
        ASSERT_TRUE(sprite && sprite->ChildAtDepth(1));
        dress(sprite);
        p->List().SetMatrix3D(sprite, &parent);
        p->List().SetMatrix3D(sprite->ChildAtDepth(1), &child);
        p->Render();
    }
}

// A blend mode on the 3D sprite (here "layer") flattens its subtree: its turned and flat
// children are projected as they would be otherwise, but into a flat surface of the sprite's,
// composited as one layer. Over the white stage the frame is the one drawn without the mode.
TEST(Nested3D, ABlendedSpriteFlattensItsProjectedChildren)
{
    swfshot::FramePlayer flattened, apart;
    ASSERT_NO_FATAL_FAILURE(TurnFlattenedAndApart(flattened, apart, [](SObject*) {}));
    SObject* sprite = Sprite(flattened);
    SObject* square = sprite->ChildAtDepth(1);
    EXPECT_TRUE(sprite->HasActiveCachedSurface());
    EXPECT_FALSE(sprite->HasProjectedSurface());
    EXPECT_TRUE(square->HasProjectedSurface());
    EXPECT_TRUE(sprite->ChildAtDepth(2)->HasProjectedSurface());
    EXPECT_EQ(square->renderTarget, sprite->Aux().ownRenderTarget);
    EXPECT_EQ(FrameDifference(flattened, apart, 2, 32), "");
    const SRECT quad = square->GetBounds(true, false);
    EXPECT_EQ(quad, Sprite(apart)->ChildAtDepth(1)->GetBounds(true, false));
    EXPECT_EQ(HitAtMiddle(flattened, quad), square);
}

// A flattened sprite's own drawing lies in its plane too: it is tipped with the sprite into the
// flat surface, below the children's quads, as the sprite's own quad shows it when nothing is
// flattened; it is hit where it shows, and it follows a new turn.
TEST(Nested3D, AFlattenedSpritesOwnDrawingTurnsWithIt)
{
    swfshot::FramePlayer flattened, apart;
    ASSERT_NO_FATAL_FAILURE(TurnFlattenedAndApart(flattened, apart, [](SObject* sprite) {
        // An orange band of 60 by 20 pixels under the squares.
        bmptest::FillRect(*sprite->EnsureDrawCommandList(), 0xE08020, 100, 0, 45, 60, 20);
    }));
    SObject* sprite = Sprite(flattened);
    ASSERT_TRUE(sprite->HasActiveCachedSurface());
    EXPECT_FALSE(sprite->HasProjectedSurface());
    EXPECT_EQ(FrameDifference(flattened, apart, 2, 32), "");
    int orange = 0;
    for (uint32_t v : flattened.Pixels())
        orange += v == 0xFFE08020u;
    EXPECT_GT(orange, 300);
    // The middle of the band's quad (the sprite's own quad where nothing is flattened).
    const SRECT band = Sprite(apart)->Aux().ownRenderTarget->outputRect;
    ASSERT_FALSE(band.IsEmpty());
    EXPECT_EQ(HitAtMiddle(apart, band), Sprite(apart));
    EXPECT_EQ(HitAtMiddle(flattened, band), sprite);
    // Just below the tipped band, where the band would lie untipped, nothing is hit.
    const int32_t below = band.ymax + 8, middle = (band.xmin + band.xmax) / 2;
    EXPECT_EQ(HitAtMiddle(flattened, SRECT::Make(middle, middle, below, below)), nullptr);
    // Turned further, repainted where it changed, against the other drawn whole.
    const Matrix44 further = Turned(0, 40, 0, 0, 60);
    for (swfshot::FramePlayer* p : {&flattened, &apart})
        p->List().SetMatrix3D(Sprite(*p), &further);
    flattened.Render();
    apart.RenderAll();
    EXPECT_EQ(FrameDifference(flattened, apart, 2, 32), "");
    // More drawn into it: the next frame shows that too.
    for (swfshot::FramePlayer* p : {&flattened, &apart})
        bmptest::FillRect(*Sprite(*p)->EnsureDrawCommandList(), 0x2080E0, 100, 65, 0, 20, 65);
    flattened.Render();
    apart.RenderAll();
    EXPECT_EQ(FrameDifference(flattened, apart, 2, 32), "");
    int blue = 0;
    for (uint32_t v : flattened.Pixels())
        blue += v == 0xFF2080E0u;
    EXPECT_GT(blue, 100);
}

// A mask among the 3D sprite's children clips in the sprite's plane: all of them are drawn flat
// into its surface, the turned square too, and the surface alone is projected.
TEST(Nested3D, AMaskAmongTheChildrenKeepsThemInTheParentsPlane)
{
    const Matrix44 parent = Turned(0, 25, 0, 0, 60), child = Turned(1, 35, 0, 0, 0);
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(TwoChildren(60, 40, false)), 1.0, &error)) << error;
    SObject* sprite = Sprite(p);
    ASSERT_TRUE(sprite && sprite->ChildAtDepth(1) && sprite->ChildAtDepth(2));
    p.List().SetMatrix3D(sprite, &parent);
    p.List().SetMatrix3D(sprite->ChildAtDepth(1), &child);
    // The green square moved over the turned one, and masking it.
    sprite->ChildAtDepth(2)->matrix.tx = 200;
    LinkMask(sprite->ChildAtDepth(1), sprite->ChildAtDepth(2));
    p.Render();
    EXPECT_TRUE(sprite->HasProjectedSurface());
    EXPECT_FALSE(sprite->Aux().ownRenderTarget->childrenProjected);
    EXPECT_FALSE(sprite->ChildAtDepth(1)->HasProjectedSurface());
    EXPECT_EQ(sprite->ChildAtDepth(1)->renderTarget, sprite->Aux().ownRenderTarget);
    // The square shows, where the green square masks it.
    int red = 0;
    for (uint32_t v : p.Pixels())
        red += v == 0xFFD02020u;
    EXPECT_GT(red, 20);
}

// The square turned about y inside a sprite cached as a bitmap: projected into the sprite's
// surface, which grows to hold the quad, as it shows without the cache, and hit and bounded
// where it shows on the stage; moved with the sprite
// the quad is projected again for where it now is, repainted only where it changed.
TEST(Nested3D, A3DObjectInACachedSurfaceProjectsAsOnTheStage)
{
    const Matrix44 turn = Turned(1, 40, 0, 0, 30);
    swfshot::FramePlayer inSurface, onStage;
    std::string error;
    ASSERT_TRUE(inSurface.Load(Movie(TwoChildren(30, 30, true)), 1.0, &error)) << error;
    ASSERT_TRUE(onStage.Load(Movie(TwoChildren(30, 30, false)), 1.0, &error)) << error;
    for (swfshot::FramePlayer* p : {&inSurface, &onStage})
        p->List().SetMatrix3D(Sprite(*p)->ChildAtDepth(1), &turn);
    inSurface.Render();
    onStage.Render();
    SObject* sprite = Sprite(inSurface);
    SObject* square = sprite->ChildAtDepth(1);
    ASSERT_TRUE(sprite->HasActiveCachedSurface());
    ASSERT_TRUE(square->HasProjectedSurface());
    EXPECT_EQ(square->renderTarget, sprite->Aux().ownRenderTarget);
    EXPECT_EQ(FrameDifference(inSurface, onStage, 2, 32), "");
    // Bounds in the list and hits are where the quad shows on the stage.
    SObject* reference = Sprite(onStage)->ChildAtDepth(1);
    const SRECT quad = square->GetBounds(true, false);
    EXPECT_EQ(quad, reference->GetBounds(true, false));
    EXPECT_EQ(HitAtMiddle(inSurface, quad), square);

    for (swfshot::FramePlayer* p : {&inSurface, &onStage}) {
        SObject* s = Sprite(*p);
        s->matrix.tx = 100 * 20;
        s->matrix.ty = 60 * 20;
        s->Modify(SObject::kChanged);
    }
    inSurface.Render();
    onStage.RenderAll();
    EXPECT_EQ(FrameDifference(inSurface, onStage, 2, 32), "");
}

// The same square with a drop shadow cast 12 pixels down, below everything else in the sprite:
// the cached sprite's surface holds the shadow's whole reach, as it shows without the cache.
TEST(Nested3D, AFilteredObjectInACachedSurfaceKeepsItsFiltersReach)
{
    const Matrix44 turn = Turned(1, 40, 0, 0, 30);
    swftest::Writer shadow;
    auto fixed = [&](double v) { shadow.U32(uint32_t(int32_t(std::lround(v * 65536)))); };
    shadow.U8(1).U8(0);                // one filter: drop shadow
    shadow.U8(0).U8(0).U8(0).U8(0xFF); // opaque black
    fixed(1);
    fixed(1);
    fixed(kRadians * 90); // straight down
    fixed(12);
    shadow.U16(256);
    shadow.U8(0x20 | 1);
    swfshot::FramePlayer inSurface, onStage;
    std::string error;
    ASSERT_TRUE(inSurface.Load(Movie(TwoChildren(30, 30, true)), 1.0, &error)) << error;
    ASSERT_TRUE(onStage.Load(Movie(TwoChildren(30, 30, false)), 1.0, &error)) << error;
    for (swfshot::FramePlayer* p : {&inSurface, &onStage}) {
        SObject* square = Sprite(*p)->ChildAtDepth(1);
        p->List().SetMatrix3D(square, &turn);
        RenderTarget* own = square->Aux().ownRenderTarget;
        ASSERT_NE(own, nullptr);
        own->filterRecords = shadow.bytes;
        own->cacheReasons |= RenderTarget::kFilters;
        square->Modify(SObject::kForcedChange | SObject::kChanged);
    }
    inSurface.Render();
    onStage.Render();
    ASSERT_TRUE(Sprite(inSurface)->HasActiveCachedSurface());
    ASSERT_TRUE(Sprite(inSurface)->ChildAtDepth(1)->HasProjectedSurface());
    EXPECT_EQ(FrameDifference(inSurface, onStage, 2, 32), "");
}

} // namespace
