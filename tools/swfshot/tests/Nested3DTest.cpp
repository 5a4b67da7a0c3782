// 3D objects inside other 3D objects and inside cached surfaces. A 3D child of a 3D sprite is
// projected on its own, through its own matrix and then its parent's, so the frame equals one
// where the child carries the product of the two matrices itself; the sprite's 2D children are
// projected flat in its plane. A 3D object inside a sprite cached as a bitmap is projected
// into the sprite's surface as it would be onto the stage. The references are the same movies
// drawn by the same walk, with the tolerances of the cached-surface frames (2 inside shapes,
// 32 on outlines, where a quad drawn into a surface first meets transparency).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Matrix44.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/displaylist/RenderTarget.h"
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

SObject* Sprite(swfshot::FramePlayer& p)
{
    SObject* top = p.List().Root()->firstChild;
    return top ? top->ChildAtDepth(1) : nullptr;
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

// A blend mode on the 3D sprite (here "layer") flattens its subtree: its turned and flat
// children are projected as they would be otherwise, but into a flat surface of the sprite's,
// composited as one layer. Over the white stage the frame is the one drawn without the mode.
TEST(Nested3D, ABlendedSpriteFlattensItsProjectedChildren)
{
    const Matrix44 parent = Turned(0, 25, 0, 0, 60), child = Turned(1, 35, 0, 0, 0);
    Scene layered = TwoChildren(60, 40, false);
    layered.nodes[0].blendMode = 2;
    swfshot::FramePlayer flattened, apart;
    std::string error;
    ASSERT_TRUE(flattened.Load(Movie(layered), 1.0, &error)) << error;
    ASSERT_TRUE(apart.Load(Movie(TwoChildren(60, 40, false)), 1.0, &error)) << error;
    for (swfshot::FramePlayer* p : {&flattened, &apart}) {
        SObject* sprite = Sprite(*p);
        ASSERT_TRUE(sprite && sprite->ChildAtDepth(1));
        p->List().SetMatrix3D(sprite, &parent);
        p->List().SetMatrix3D(sprite->ChildAtDepth(1), &child);
        p->Render();
    }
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

} // namespace
