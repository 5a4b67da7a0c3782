// Cached surfaces copied straight onto the frame instead of rasterized: a surface with nothing
// between it and its target lays its pixels over the target's in paint order, so what is drawn
// below shows through its transparent pixels and what is drawn above covers it. Clips, masks,
// blend groups and colour transforms keep the surface on the rasterizer. The reference is the
// same movie without the cache flag, drawn by the same walk straight into the stage, with the
// tolerances of the other cached-surface frames (2 inside shapes, 32 on outlines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/render/displaylist/RenderTarget.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

constexpr uint32_t kSquareBlue = 0xFF2040D0;

// Shapes: 0 a red square of 35 pixels, 1 a translucent triangle, 2 a blue square of 20 pixels,
// 3 a gradient square of 30 pixels.
std::vector<Shape> Shapes()
{
    std::vector<Shape> shapes = ThreeShapes();
    shapes.insert(shapes.begin() + 2, Square(kSquareBlue, 400));
    return shapes;
}

// A 120 x 90 stage: the gradient at depth 1 below, the sprite (red square and triangle) at
// depth 2 placed at (10, 10) pixels, the blue square at depth 3 above, over the sprite's
// square from (30, 30) pixels.
Scene Stacked(bool cached)
{
    Scene s;
    s.width = 120;
    s.height = 90;
    s.background = 0x203040;
    s.shapes = Shapes();
    Node sprite;
    sprite.depth = 2;
    sprite.matrix = Mat::Translate(200, 200);
    sprite.cacheAsBitmap = cached;
    sprite.children = {Placed(0, 1, Mat::Translate(0, 0)), Placed(1, 2, Mat::Translate(300, 100))};
    s.nodes = {Placed(3, 1, Mat::Translate(0, 0)), sprite, Placed(2, 3, Mat::Translate(600, 600))};
    return s;
}

uint32_t PixelAt(swfshot::FramePlayer& p, int x, int y)
{
    return p.Pixels()[size_t(y * p.Width() + x)];
}

// The surface is copied between what lies below and what lies above: the square above still
// covers it, the gradient below shows through the triangle. Later frames repaint only the
// areas that changed (the square above moving over the surface, then the surface moving), and
// copy the surface into those areas alone; each frame equals a full drawing without the cache.
TEST(DirectCopy, CopiedSurfacesKeepThePaintOrder)
{
    swfshot::FramePlayer withSurface, direct;
    std::string error;
    ASSERT_TRUE(withSurface.Load(Movie(Stacked(true)), 1.0, &error)) << error;
    ASSERT_TRUE(direct.Load(Movie(Stacked(false)), 1.0, &error)) << error;
    withSurface.Render();
    direct.Render();
    RenderTarget* own = OwnSurface(TopChild(withSurface, 2));
    ASSERT_TRUE(own && own->active);
    EXPECT_EQ(own->directCopies, 1);
    EXPECT_EQ(Difference(withSurface, direct), "");
    // Inside the blue square where it overlaps the red one: blue, drawn after the copy.
    EXPECT_EQ(PixelAt(withSurface, 35, 35), kSquareBlue);
    // Inside the red square away from the others: the surface's red.
    EXPECT_EQ(PixelAt(withSurface, 27, 12), 0xFFCC2020u);

    struct Step {
        const char* name;
        uint16_t depth;
        int32_t x, y; // twips
    };
    const Step steps[] = {
        {"the square above moved over the surface", 3, 400, 300},
        {"the surface moved under the square", 2, 600, 400},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int32_t copies = own->directCopies;
        for (swfshot::FramePlayer* p : {&withSurface, &direct}) {
            SObject* n = TopChild(*p, step.depth);
            ASSERT_NE(n, nullptr);
            n->matrix.tx = step.x;
            n->matrix.ty = step.y;
            n->Modify(SObject::kChanged);
        }
        withSurface.Render();
        direct.RenderAll();
        EXPECT_GT(own->directCopies, copies);
        EXPECT_EQ(own->redraws, 1);
        EXPECT_EQ(Difference(withSurface, direct), "");
    }
}

// What stands between a surface and the frame keeps it on the rasterizer: its colour
// transform, a clip layer or a mask over it, its blend mode, a blend group around it. An
// opaque background alone does not; where it covers the whole repainted area nothing below is
// painted at all, and the frame is still the same.
TEST(DirectCopy, ClipsMasksBlendsAndColourTransformsAreRasterized)
{
    enum Extra { kNone, kColourTransform, kClipLayer, kMask, kBlend, kInsideBlendGroup, kOpaque };
    struct Case {
        const char* name;
        Extra extra;
        bool copied;
    };
    const Case cases[] = {
        {"nothing between", kNone, true},
        {"a colour transform", kColourTransform, false},
        {"a clip layer over it", kClipLayer, false},
        {"a mask", kMask, false},
        {"its blend mode", kBlend, false},
        {"inside a blend group", kInsideBlendGroup, false},
        {"an opaque background", kOpaque, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = [&](bool cached) {
            Scene s = Stacked(cached);
            Node& sprite = s.nodes[1];
            if (c.extra == kColourTransform) {
                sprite.cxform.mult[0] = 128;
                sprite.cxform.add[2] = 40;
            } else if (c.extra == kBlend) {
                sprite.blendMode = 3;
            } else if (c.extra == kClipLayer) {
                // The gradient clips the sprite and the square above.
                s.nodes[0].clipDepth = 3;
            } else if (c.extra == kInsideBlendGroup) {
                Node group;
                group.depth = 2;
                group.blendMode = 3;
                sprite.depth = 1;
                group.children = {sprite};
                s.nodes[1] = group;
            }
            return s;
        };
        swfshot::FramePlayer withSurface, direct;
        std::string error;
        ASSERT_TRUE(withSurface.Load(Movie(scene(true)), 1.0, &error)) << error;
        ASSERT_TRUE(direct.Load(Movie(scene(false)), 1.0, &error)) << error;
        if (c.extra == kMask) {
            // The blue square above masks the sprite.
            for (swfshot::FramePlayer* p : {&withSurface, &direct})
                LinkMask(TopChild(*p, 2), TopChild(*p, 3));
        }
        if (c.extra == kOpaque) {
            for (swfshot::FramePlayer* p : {&withSurface, &direct})
                p->List().SetOpaqueBackground(TopChild(*p, 2), true, 0x336699);
        }
        withSurface.Render();
        direct.Render();
        SObject* sprite = TopChild(withSurface, 2);
        if (c.extra == kInsideBlendGroup)
            sprite = sprite ? sprite->ChildAtDepth(1) : nullptr;
        ASSERT_NE(sprite, nullptr);
        RenderTarget* own = sprite->Aux().ownRenderTarget;
        ASSERT_TRUE(own && own->active);
        EXPECT_EQ(own->directCopies > 0, c.copied);
        EXPECT_EQ(Difference(withSurface, direct), "");
        if (c.extra != kOpaque)
            continue;
        // The square above moved by two pixels inside the background's area (10..70 by 10..55
        // pixels): the repainted area lies wholly under the background.
        const int32_t copies = own->directCopies;
        for (swfshot::FramePlayer* p : {&withSurface, &direct}) {
            SObject* above = TopChild(*p, 3);
            above->matrix.tx = 640;
            above->Modify(SObject::kChanged);
        }
        withSurface.Render();
        direct.RenderAll();
        EXPECT_GT(own->directCopies, copies);
        EXPECT_EQ(Difference(withSurface, direct), "");
    }
}

} // namespace
