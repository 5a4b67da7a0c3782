// Hit tests against movies drawn by the render walk: points inside, outside and on the edge
// of shapes, through nested transforms, under clip layers and masks, and buttons found by
// their hit-test state.
#include <gtest/gtest.h>

#include "kestrel/render/RenderWalk.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

render::RenderState CameraState(swfshot::FramePlayer& p)
{
    render::RenderState s;
    s.matrix = p.List().camera;
    return s;
}

SObject* TopClip(swfshot::FramePlayer& p)
{
    return p.List().Root()->firstChild;
}

// The depth (among the movie's own children) of the topmost shape hit, 0 for none, and the
// number of shapes hit.
std::pair<int32_t, size_t> Hit(swfshot::FramePlayer& p, SPOINT pt)
{
    render::RenderState s = CameraState(p);
    SObject* found = nullptr;
    std::vector<SObject*> hits;
    SObject::HitTestPoint(TopClip(p), &found, &s, pt, false, false, &hits);
    size_t shapes = 0;
    for (SObject* h : hits)
        shapes += h->kind == kCharShape;
    SObject* placed = found && found->kind == kCharShape ? found : nullptr;
    while (placed && placed->parent != TopClip(p))
        placed = placed->parent;
    return {placed ? placed->depth : 0, shapes};
}

TEST(HitTest, ShapesThroughTransformsClipsAndMasks)
{
    Scene s;
    s.width = 400;
    s.height = 300;
    Shape tri;
    tri.fills = {Solid(0xFF000000)};
    tri.polygons = {Polygon{{{0, 0}, {2000, 0}, {0, 2000}}, 1}};
    Shape sq;
    sq.fills = {Solid(0xFF808080)};
    sq.polygons = {Rect(0, 0, 1000, 1000)};
    s.shapes = {tri, sq};
    // Depth 1: the triangle at (1000, 1000). Depth 2: a sprite, rotated 90 degrees and doubled,
    // holding the square. Depth 3 clips depth 4 (a square at (5000, 1000)) to a triangle of
    // half size. Depth 6, a square at (1000, 4000), is masked by depth 7, a half-size triangle.
    Node sprite;
    sprite.depth = 2;
    sprite.matrix = Mat::ScaleRotate(2, 2, 90, 4000, 4000);
    Node inner;
    inner.shape = 1;
    sprite.children = {inner};
    Node clip;
    clip.shape = 0;
    clip.depth = 3;
    clip.clipDepth = 4;
    clip.matrix = Mat::ScaleRotate(0.5, 0.5, 0, 5000, 1000);
    Node clipped;
    clipped.shape = 1;
    clipped.depth = 4;
    clipped.matrix = Mat::Translate(5000, 1000);
    Node masked;
    masked.shape = 1;
    masked.depth = 6;
    masked.matrix = Mat::Translate(1000, 4000);
    masked.maskDepth = 7;
    Node mask;
    mask.shape = 0;
    mask.depth = 7;
    mask.matrix = Mat::ScaleRotate(0.5, 0.5, 0, 1000, 4000);
    Node triangle;
    triangle.shape = 0;
    triangle.depth = 1;
    triangle.matrix = Mat::Translate(1000, 1000);
    s.nodes = {triangle, sprite, clip, clipped, masked, mask};

    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(s), 1.0, &error)) << error;
    SObject* top = TopClip(p);
    top->ChildAtDepth(6)->SetMaskPartner(top->ChildAtDepth(7));
    top->ChildAtDepth(7)->SetMaskPartner(top->ChildAtDepth(6));
    top->ChildAtDepth(7)->flags |= SObject::kIsMask;
    p.Render();

    struct Case {
        const char* name;
        SPOINT point;
        int32_t depth;
    } cases[] = {
        {"inside the triangle", At(1400, 1400), 1},
        {"outside the triangle, inside its bounds", At(2800, 2800), 0},
        {"on the triangle's top edge", At(1600, 1000), 1},
        {"left of the stage", At(-400, 1400), 0},
        // The square spans x 2000..4000 (rotated about the sprite's origin), y 4000..6000.
        {"inside the rotated, doubled square", At(3000, 5000), 2},
        {"outside the rotated square", At(4400, 5000), 0},
        {"clipped square inside the clip", At(5200, 1200), 4},
        {"clipped square outside the clip", At(5900, 1900), 0},
        {"masked square inside the mask", At(1200, 4200), 6},
        {"masked square outside the mask", At(1900, 4900), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hit(p, c.point).first, c.depth) << c.name;
    // Neither a clip layer nor a mask is a hit of its own.
    EXPECT_EQ(Hit(p, At(5200, 1200)).second, 1u);
    EXPECT_EQ(Hit(p, At(1200, 4200)).second, 1u);
}

// A sprite placed as a clip layer, holding a square, over a square it clips. From version 6
// on the sprite's subtree is the clip, and the clipped square is hit inside it; in a version 5
// movie only the clip layer's own shape counts, and a sprite has none, so nothing it clips is
// hit.
TEST(HitTest, AClipLayersSubtreeClipsFromVersion6) {
    for (uint8_t version : {uint8_t(5), uint8_t(6), uint8_t(10)}) {
        Scene s;
        s.width = 300;
        s.height = 200;
        s.version = version;
        Shape sq;
        sq.fills = {Solid(0xFF808080)};
        sq.polygons = {Rect(0, 0, 1000, 1000)};
        s.shapes = {sq};
        Node inner;
        inner.shape = 0;
        Node clip;
        clip.depth = 1;
        clip.clipDepth = 2;
        clip.matrix = Mat::Translate(1000, 1000);
        clip.children = {inner};
        Node clipped;
        clipped.shape = 0;
        clipped.depth = 2;
        clipped.matrix = Mat::Translate(1500, 1500);
        Node free;
        free.shape = 0;
        free.depth = 3;
        free.matrix = Mat::Translate(4000, 1000);
        s.nodes = {clip, clipped, free};
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(s), 1.0, &error)) << error;
        p.Render();
        // Inside the clip and the clipped square.
        EXPECT_EQ(Hit(p, At(1800, 1800)).first, version >= 6 ? 2 : 0) << "version " << int(version);
        // Outside the clip, inside the clipped square.
        EXPECT_EQ(Hit(p, At(2300, 2300)).first, 0) << "version " << int(version);
        // Above the clip depth nothing is clipped.
        EXPECT_EQ(Hit(p, At(4500, 1500)).first, 3) << "version " << int(version);
    }
}

// A button inside a clip layer is part of the clip, not a hit of its own: the point over it
// hits the square the layer clips.
TEST(HitTest, AButtonInsideAClipLayerIsNoHit) {
    Scene s;
    s.width = 200;
    s.height = 200;
    s.shapes = {Square(0xFF808080, 1000)};
    Node clipped;
    clipped.shape = 0;
    clipped.depth = 2;
    clipped.matrix = Mat::Translate(1000, 1000);
    s.nodes = {clipped};
    MovieWriter w(s);
    SwfBuilder b = w.Build();
    Writer bt;
    bt.U16(20).U8(0).U16(0);
    int16_t mult[4] = {256, 256, 256, 256}, add[4] = {0, 0, 0, 0};
    bt.U8(0x1 | 0x8).U16(1).U16(1).MatrixRec(Mat::Translate(0, 0).Record());
    bt.CxformRec(mult, add, true);
    bt.U8(0);
    b.Tag(34, bt.bytes, true);
    SwfBuilder inner;
    inner.Tag(26, PlaceTag(1, 20, nullptr, nullptr, 0)).ShowFrame().End();
    b.DefineSprite(21, inner);
    Mat at = Mat::Translate(1000, 1000);
    b.Tag(26, PlaceTag(1, 21, &at, nullptr, 2));
    b.ShowFrame().End();
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(b.Build(), 1.0, &error)) << error;
    p.Render();
    EXPECT_EQ(Hit(p, At(1500, 1500)).first, 2);
    EXPECT_EQ(Hit(p, At(2500, 2500)).first, 0);
}

// DefineButton2: an up state (a small square) and a hit state (a larger one elsewhere).
std::vector<uint8_t> ButtonMovie()
{
    Scene s;
    s.width = 200;
    s.height = 200;
    Shape small;
    small.fills = {Solid(0xFF00FF00)};
    small.polygons = {Rect(0, 0, 400, 400)};
    Shape big;
    big.fills = {Solid(0xFFFF0000)};
    big.polygons = {Rect(0, 0, 1000, 1000)};
    s.shapes = {small, big};
    MovieWriter w(s);
    SwfBuilder b = w.Build();
    Writer bt;
    bt.U16(10).U8(0).U16(0);
    auto record = [&](uint8_t states, uint16_t id, uint16_t depth, Mat m) {
        bt.U8(states).U16(id).U16(depth).MatrixRec(m.Record());
        int16_t mult[4] = {256, 256, 256, 256}, add[4] = {0, 0, 0, 0};
        bt.CxformRec(mult, add, true);
    };
    record(0x1, 1, 1, Mat::Translate(0, 0));
    record(0x8, 2, 2, Mat::Translate(2000, 0));
    bt.U8(0);
    b.Tag(34, bt.bytes, true);
    Mat at = Mat::Translate(200, 200);
    b.Tag(26, PlaceTag(1, 10, &at, nullptr, 0));
    b.ShowFrame().End();
    return b.Build();
}

TEST(MouseTarget, ButtonsAreFoundByTheirHitState)
{
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(ButtonMovie(), 1.0, &error)) << error;
    p.Render();
    struct Case {
        const char* name;
        SPOINT point;
        bool target;
    } cases[] = {
        {"inside the hit state", At(2700, 700), true},
        {"inside the up state only", At(400, 400), false},
        {"outside both", At(3600, 3600), false},
    };
    for (const Case& c : cases) {
        render::RenderState s = CameraState(p);
        SObject* target = nullptr;
        SObject::FindMouseTarget(TopClip(p), &target, &s, c.point, false, false);
        EXPECT_EQ(target != nullptr && target->kind == kCharButton, c.target) << c.name;
    }
}

} // namespace
