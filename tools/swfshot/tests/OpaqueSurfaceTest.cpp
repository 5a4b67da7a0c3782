// Cached surfaces without alpha: a surface whose opaque background fills whole pixels of its
// parent, with nothing in it that could let the parent show through, keeps no alpha and is
// exactly the background's pixels. The reference is the same movie whose surfaces always keep
// their alpha (as under an accelerated compositor); the frames must agree pixel for pixel, in
// the first frame and after moves that recomposite or repaint parts of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Matrix44.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

constexpr uint32_t kBackdrop = 0x336699;

// A 120 x 90 stage: the gradient square at depth 1 below, the sprite at depth 2 (the red square
// and the translucent triangle inside it), a blue square at depth 3 above.
Scene OpaqueScene(uint8_t version, const Mat& m, uint8_t childBlend)
{
    Scene s;
    s.width = 120;
    s.height = 90;
    s.version = version;
    s.background = 0x203040;
    s.shapes = ThreeShapes();
    s.shapes.push_back(Square(0xFF2040D0, 400));
    Node sprite;
    sprite.depth = 2;
    sprite.matrix = m;
    sprite.cacheAsBitmap = true;
    Node triangle = Placed(1, 2, Mat::Translate(300, 100));
    triangle.blendMode = childBlend;
    sprite.children = {Placed(0, 1, Mat::Translate(0, 0)), triangle};
    s.nodes = {Placed(2, 1, Mat::Translate(0, 0)), sprite, Placed(3, 3, Mat::Translate(1400, 1000))};
    return s;
}

// One blur, as a placement's filter list stores it.
std::vector<uint8_t> OneBlur()
{
    return {1, 1, 0, 0, 4, 0, 0, 0, 4, 0, 1 << 3};
}

TEST(OpaqueSurface, SurfacesWithoutAlphaDrawAsThoseWithIt)
{
    enum Extra { kNone, kScrollRect, kFilter, kAccelerated, k3DChild };
    struct Case {
        const char* name;
        uint8_t version;
        Mat matrix;
        Extra extra;
        uint8_t childBlend;
        bool opaque;
    };
    const Case cases[] = {
        {"whole pixels", 8, Mat::Translate(200, 200), kNone, 1, true},
        {"a scroll rectangle of whole pixels", 10, Mat::Translate(200, 200), kScrollRect, 1, true},
        {"a quarter turn", 8, Mat::ScaleRotate(1, 1, 90, 1000, 200), kNone, 1, true},
        {"scaled by two", 8, Mat::ScaleRotate(2, 2, 0, 200, 100), kNone, 1, true},
        // The background's edge pixels are partly covered: without alpha they would darken.
        {"a fraction of a pixel off", 8, Mat::Translate(205, 200), kNone, 1, false},
        {"version 10 content", 10, Mat::Translate(200, 200), kNone, 1, true},
        {"turned by 30 degrees", 8, Mat::ScaleRotate(1, 1, 30, 600, 100), kNone, 1, false},
        {"a filter", 8, Mat::Translate(200, 200), kFilter, 1, false},
        // Alpha and erase change only the layers they are drawn in.
        {"an erasing child", 8, Mat::Translate(200, 200), kNone, 12, true},
        {"an alpha child", 8, Mat::Translate(200, 200), kNone, 11, true},
        // Projected nearer, the child reaches past the background it would be cut to.
        {"a child in 3D", 8, Mat::Translate(200, 200), k3DChild, 1, false},
        {"an accelerated player", 8, Mat::Translate(200, 200), kAccelerated, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        swfshot::FramePlayer ours, reference;
        std::string error;
        for (swfshot::FramePlayer* p : {&ours, &reference}) {
            ASSERT_TRUE(p->Load(Movie(OpaqueScene(c.version, c.matrix, c.childBlend)), 1.0, &error)) << error;
            SObject* sprite = TopChild(*p, 2);
            ASSERT_NE(sprite, nullptr);
            p->List().SetOpaqueBackground(sprite, true, kBackdrop);
            if (c.extra == kScrollRect)
                p->List().SetScrollRect(sprite, true, 0, 0, 600, 400);
            RenderTarget* own = OwnSurface(sprite);
            ASSERT_NE(own, nullptr);
            if (c.extra == kFilter) {
                own->filterRecords = OneBlur();
                own->cacheReasons |= RenderTarget::kFilters;
            }
            if (c.extra == k3DChild) {
                Matrix44 nearer;
                nearer.SetDiagonal(1);
                nearer.at(3, 0) = 15;
                nearer.at(3, 1) = 5;
                nearer.at(3, 2) = -40;
                p->List().SetMatrix3D(sprite->ChildAtDepth(2), &nearer);
            }
            own->alwaysAlpha = p == &reference || c.extra == kAccelerated;
            sprite->Modify(SObject::kForcedChange | SObject::kChanged);
        }
        ours.Render();
        reference.Render();
        RenderTarget* own = OwnSurface(TopChild(ours, 2));
        ASSERT_TRUE(own->active && own->canvas);
        EXPECT_EQ(own->canvas->Format(), c.opaque ? kCanvasOpaque32 : kCanvasPremultiplied32);
        EXPECT_EQ(OwnSurface(TopChild(reference, 2))->canvas->Format(), kCanvasPremultiplied32);
        EXPECT_EQ(FrameDifference(ours, reference, 0, 0), "");
        // The square above moves over the sprite, then the sprite moves by whole pixels: parts are
        // repainted and the surface is composited again, as it is.
        const int32_t redraws = own->redraws;
        for (swfshot::FramePlayer* p : {&ours, &reference}) {
            SObject* above = TopChild(*p, 3);
            above->matrix.tx = 500;
            above->matrix.ty = 300;
            above->Modify(SObject::kChanged);
        }
        ours.Render();
        reference.Render();
        EXPECT_EQ(FrameDifference(ours, reference, 0, 0), "");
        for (swfshot::FramePlayer* p : {&ours, &reference}) {
            SObject* sprite = TopChild(*p, 2);
            sprite->matrix.tx += 100;
            sprite->matrix.ty += 40;
            sprite->Modify(SObject::kChanged);
        }
        ours.Render();
        reference.Render();
        EXPECT_EQ(FrameDifference(ours, reference, 0, 0), "");
        // (A child in 3D projects anew wherever the sprite goes.)
        if (c.extra != k3DChild) {
            EXPECT_EQ(own->redraws, redraws);
        }
        EXPECT_EQ(own->canvas->Format(), c.opaque ? kCanvasOpaque32 : kCanvasPremultiplied32);
    }
}

// The format follows the background: a background that goes gives the surface its alpha back,
// in a new canvas, and the frame still equals the reference's.
TEST(OpaqueSurface, TheFormatFollowsTheBackground)
{
    swfshot::FramePlayer ours, reference;
    std::string error;
    for (swfshot::FramePlayer* p : {&ours, &reference}) {
        ASSERT_TRUE(p->Load(Movie(OpaqueScene(8, Mat::Translate(200, 200), 1)), 1.0, &error)) << error;
        p->List().SetOpaqueBackground(TopChild(*p, 2), true, kBackdrop);
        OwnSurface(TopChild(*p, 2))->alwaysAlpha = p == &reference;
        p->Render();
    }
    RenderTarget* own = OwnSurface(TopChild(ours, 2));
    ASSERT_TRUE(own->canvas);
    EXPECT_EQ(own->canvas->Format(), kCanvasOpaque32);
    EXPECT_EQ(FrameDifference(ours, reference, 0, 0), "");
    for (swfshot::FramePlayer* p : {&ours, &reference}) {
        p->List().SetOpaqueBackground(TopChild(*p, 2), false, 0);
        p->Render();
    }
    ASSERT_TRUE(own->canvas);
    EXPECT_EQ(own->canvas->Format(), kCanvasPremultiplied32);
    EXPECT_EQ(FrameDifference(ours, reference, 0, 0), "");
}

} // namespace
