// The render walk's arithmetic and bookkeeping: stage cameras, device bounds with strokes,
// colour-transform chains and change propagation.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/render/tests/ShaderPrograms.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

TEST(StageCamera, ScaleModesAndAlignment)
{
    const SRECT stage = SRECT::Make(0, 11000, 0, 8000);
    struct Case {
        const char* name;
        SRECT view;
        int32_t shift;
        uint32_t flags;
        float sx, sy;
        int32_t tx, ty;
    } cases[] = {
        // 1.5 view pixels per stage pixel, centred; the origin rounded down to a whole pixel.
        {"show all", SRECT::Make(0, 1100, 0, 600), 2, StageRenderer::kShowAll, 0.3f, 0.3f, 548, 0},
        // Within 2 sub-pixels of the stage's aspect the view is filled exactly.
        {"show all, near aspect", SRECT::Make(0, 551, 0, 400), 0, StageRenderer::kShowAll, 551.0f / 11000,
         400.0f / 8000, 0, 0},
        {"tiny view", SRECT::Make(0, 2, 0, 2), 0, StageRenderer::kExactFit, 16.0f / 11000, 16.0f / 8000, 1 - 8, 1 - 8},
        {"exact fit", SRECT::Make(0, 1100, 0, 600), 2, StageRenderer::kExactFit, 0.4f, 0.3f, 0, 0},
        {"no border", SRECT::Make(0, 1100, 0, 600), 2, StageRenderer::kNoBorder, 0.4f, 0.4f, 0, -400},
        {"no scale, stage-sized view", SRECT{}, 2, StageRenderer::kNoScale, 0.2f, 0.2f, 0, 0},
        {"show all, top left", SRECT::Make(0, 1100, 0, 600), 2,
         StageRenderer::kShowAll | StageRenderer::kAlignLeft | StageRenderer::kAlignTop, 0.3f, 0.3f, 0, 0},
        {"show all, bottom right", SRECT::Make(0, 1100, 0, 600), 2,
         StageRenderer::kShowAll | StageRenderer::kAlignRight | StageRenderer::kAlignBottom, 0.3f, 0.3f, 4400 - 3300,
         0},
    };
    for (const Case& c : cases) {
        DisplayList list;
        StageRenderer r(&list);
        EXPECT_TRUE(r.SetStageCamera(stage, c.view, c.shift, c.flags)) << c.name;
        SMATRIX m = r.Camera();
        ASSERT_TRUE(m.IsFloat()) << c.name;
        EXPECT_FLOAT_EQ(m.fa, c.sx) << c.name;
        EXPECT_FLOAT_EQ(m.fd, c.sy) << c.name;
        EXPECT_EQ(m.fb, 0.0f) << c.name;
        EXPECT_EQ(m.fc, 0.0f) << c.name;
        EXPECT_EQ(m.tx, c.tx) << c.name;
        EXPECT_EQ(m.ty, c.ty) << c.name;
        EXPECT_EQ(r.Factor(), 1 << c.shift) << c.name;
        // The same camera again changes nothing.
        EXPECT_FALSE(r.SetStageCamera(stage, c.view, c.shift, c.flags)) << c.name;
    }
}

// Content older than version 8 gets its camera in 16.16 fixed point: the scales are rounded
// quotients, the origin's place is rounded to the nearest sub-pixel before it is put on a
// whole pixel.
TEST(StageCamera, OlderContentHasAFixedCamera) {
    const SRECT stage = SRECT::Make(0, 11000, 0, 8000);
    struct Case {
        const char* name;
        SRECT view;
        int32_t shift;
        uint32_t flags;
        int32_t a, d, tx, ty;
    } cases[] = {
        // 2400 / 8000 sub-pixels per twip is 19660.8 / 65536, rounded up; 5500 twips then
        // land on 1650.02 sub-pixels.
        {"show all", SRECT::Make(0, 1100, 0, 600), 2, StageRenderer::kShowAll, 19661, 19661, 548, 0},
        {"exact fit", SRECT::Make(0, 1100, 0, 600), 2, StageRenderer::kExactFit, 26214, 19661, 0, 0},
        // A fifth of a sub-pixel per twip is cut to 13107 / 65536 with 4 sub-pixels, to 3276
        // with 1.
        {"no scale, centred in a wider view", SRECT::Make(0, 700, 0, 400), 2, StageRenderer::kNoScale, 13107, 13107,
         300, 0},
        {"no scale, one sub-pixel", SRECT::Make(0, 551, 0, 400), 0, StageRenderer::kNoScale, 3276, 3276, 0, 0},
    };
    for (const Case& c : cases) {
        DisplayList list;
        StageRenderer r(&list);
        r.SetMovieVersion(6);
        EXPECT_TRUE(r.SetStageCamera(stage, c.view, c.shift, c.flags)) << c.name;
        const SMATRIX m = r.Camera();
        ASSERT_FALSE(m.IsFloat()) << c.name;
        EXPECT_EQ(m.a, c.a) << c.name;
        EXPECT_EQ(m.d, c.d) << c.name;
        EXPECT_EQ(m.b, 0) << c.name;
        EXPECT_EQ(m.c, 0) << c.name;
        EXPECT_EQ(m.tx, c.tx) << c.name;
        EXPECT_EQ(m.ty, c.ty) << c.name;
        EXPECT_FALSE(r.SetStageCamera(stage, c.view, c.shift, c.flags)) << c.name;
    }
    // The same view for version 8 content is a float camera, compared in its own form.
    DisplayList list;
    StageRenderer r(&list);
    r.SetMovieVersion(6);
    r.SetStageCamera(stage, SRECT::Make(0, 1100, 0, 600), 2, StageRenderer::kShowAll);
    r.SetMovieVersion(8);
    EXPECT_TRUE(r.SetStageCamera(stage, SRECT::Make(0, 1100, 0, 600), 2, StageRenderer::kShowAll));
    EXPECT_TRUE(r.Camera().IsFloat());
    EXPECT_FLOAT_EQ(r.Camera().fa, 0.3f);
}

// A fit camera shows a rectangle of one object, through the object's and its parent's
// matrices, scaled alike on both axes to the view's tighter side, its corner at the origin.
TEST(StageCamera, AFitCameraShowsAnObjectsRectangle) {
    DisplayList list;
    StageRenderer r(&list);
    SObject parent, object;
    parent.matrix = render::FloatMatrix(1, 0, 0, 1, 100, 0);
    object.matrix = render::FloatMatrix(2, 0, 0, 2, 1000, 2000);
    object.parent = &parent;
    // 100 by 50 pixels of the object's own space into a 200 pixel square at 4 sub-pixels.
    const SRECT rect = SRECT::Make(200, 2200, 0, 1000);
    EXPECT_TRUE(r.SetFitCamera(&object, rect, SRECT::Make(0, 200, 0, 200), 2));
    EXPECT_EQ(r.Factor(), 4);
    const SMATRIX camera = r.Camera();
    ASSERT_TRUE(camera.IsFloat());
    // 800 sub-pixels over 2000 twips across (the tighter side), the same down.
    EXPECT_NEAR(camera.GetA() * 2, 0.4, 1e-6);
    EXPECT_NEAR(camera.GetD() * 2, 0.4, 1e-6);
    auto seen = [&](int32_t x, int32_t y) {
        const SPOINT onList = render::Concat(object.matrix, parent.matrix).TransformPoint(SPOINT{x, y});
        return camera.TransformPoint(onList);
    };
    EXPECT_EQ(seen(200, 0), (SPOINT{0, 0}));
    EXPECT_EQ(seen(2200, 1000), (SPOINT{800, 400}));
    EXPECT_FALSE(r.SetFitCamera(&object, rect, SRECT::Make(0, 200, 0, 200), 2));
    object.parent = nullptr;
}

// The list's quality reaches the rasterizer with the camera: smoothing only with
// anti-aliasing and unless the list turns it off, and the careful minification when asked.
// A locked camera keeps its place until the sub-pixel factor changes.
TEST(StageCamera, QualityAndALockedCamera) {
    const SRECT stage = SRECT::Make(0, 11000, 0, 8000);
    const SRECT view = SRECT::Make(0, 1100, 0, 600);
    DisplayList list;
    StageRenderer r(&list);
    r.SetStageCamera(stage, view, 2, StageRenderer::kShowAll);
    EXPECT_EQ(r.Context().qualityFlags, RasterContext::kQualitySmoothing);
    r.SetStageCamera(stage, view, 0, StageRenderer::kShowAll);
    EXPECT_EQ(r.Context().qualityFlags, 0u);
    list.smoothingOff = true;
    list.highQualityMinify = true;
    EXPECT_TRUE(r.SetStageCamera(stage, view, 2, StageRenderer::kShowAll));
    EXPECT_EQ(r.Context().qualityFlags, RasterContext::kQualityHighMinify);
    // A new quality alone is a change.
    list.smoothingOff = false;
    EXPECT_TRUE(r.SetStageCamera(stage, view, 2, StageRenderer::kShowAll));
    EXPECT_EQ(r.Context().qualityFlags, RasterContext::kQualitySmoothing | RasterContext::kQualityHighMinify);

    list.cameraLocked = true;
    const SMATRIX before = r.Camera();
    EXPECT_FALSE(r.SetStageCamera(stage, SRECT::Make(0, 550, 0, 400), 2, StageRenderer::kExactFit));
    EXPECT_EQ(r.Camera().fa, before.fa);
    EXPECT_EQ(r.Camera().tx, before.tx);
    // A fit camera is held by the lock alike.
    const SRECT part = SRECT::Make(0, 2000, 0, 1000);
    EXPECT_FALSE(r.SetFitCamera(list.Root(), part, SRECT::Make(0, 100, 0, 100), 2));
    EXPECT_EQ(r.Camera().fa, before.fa);
    EXPECT_EQ(r.Camera().tx, before.tx);
    // Another factor gets through the lock.
    EXPECT_TRUE(r.SetStageCamera(stage, SRECT::Make(0, 550, 0, 400), 1, StageRenderer::kExactFit));
    EXPECT_EQ(r.Factor(), 2);
    EXPECT_TRUE(r.SetFitCamera(list.Root(), part, SRECT::Make(0, 100, 0, 100), 3));
    EXPECT_EQ(r.Factor(), 8);
}

// A stage that is not scaled shows a stage pixel as the content scale times the backing scale
// of view pixels, in either form of the camera; the list's linear-light option reaches the
// rasterizer with the camera (a change of it alone is a change), and the view hears of each
// change, once.
TEST(StageCamera, UnscaledStagesFollowTheDisplaysScaleAndLinearLightCounts)
{
    const SRECT stage = SRECT::Make(0, 11000, 0, 8000);
    struct Case {
        const char* name;
        int32_t version;
        float content, backing;
        double perTwip; // sub-pixels of the view a twip, at factor 4
    };
    const Case cases[] = {
        {"plain", 10, 1, 1, 0.2},
        {"a backing scale of 2", 10, 1, 2, 0.4},
        {"content scale 1.5 on a backing scale of 2", 10, 1.5f, 2, 0.6},
        {"fixed point, content scale 1.5 on a backing scale of 2", 7, 1.5f, 2, 39321.0 / 65536},
        {"a scale that is no number", 10, std::nanf(""), 1, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayList list;
        StageRenderer r(&list);
        int views = 0;
        list.onViewChanged = [&views] { ++views; };
        r.SetMovieVersion(c.version);
        list.contentScale = c.content;
        list.backingScale = c.backing;
        EXPECT_TRUE(r.SetStageCamera(stage, SRECT{}, 2, StageRenderer::kNoScale));
        EXPECT_DOUBLE_EQ(r.Camera().GetA(), r.Camera().IsFloat() ? double(float(c.perTwip)) : c.perTwip);
        EXPECT_EQ(r.Camera().GetA(), r.Camera().GetD());
        EXPECT_EQ(views, 1);
        EXPECT_FALSE(r.SetStageCamera(stage, SRECT{}, 2, StageRenderer::kNoScale));
        EXPECT_EQ(views, 1);
        list.linearLight = true;
        EXPECT_TRUE(r.SetStageCamera(stage, SRECT{}, 2, StageRenderer::kNoScale));
        EXPECT_EQ(r.Context().linearLight, 1);
        EXPECT_EQ(views, 2);
    }
}

// An empty list over a 40 by 30 canvas, painted once.
struct PaintedCanvas {
    DisplayList list;
    StageRenderer r{&list};
    CGBitmapCanvas canvas{nullptr, 40, 30, kCanvasPremultiplied32, 0};
    bool ready = false;
    PaintedCanvas()
    {
        ready = canvas.CreateBacking();
        r.SetCanvas(&canvas);
        r.UpdateScreen();
        ready = ready && r.lastRegions.size() == 1;
    }
};

TEST(StageCamera, ChangingTheCameraRepaintsEverything)
{
    PaintedCanvas p;
    ASSERT_TRUE(p.ready);
    StageRenderer& r = p.r;
    r.UpdateScreen();
    EXPECT_TRUE(r.lastRegions.empty());
    r.SetStageCamera(SRECT::Make(0, 800, 0, 600), SRECT::Make(0, 40, 0, 30), 2, StageRenderer::kShowAll);
    r.UpdateScreen();
    ASSERT_EQ(r.lastRegions.size(), 1u);
    EXPECT_EQ(r.lastRegions[0], SRECT::Make(0, 40, 0, 30));
}

// What a repaint covered reaches the list's view list in pixels; a view that presents on its
// own collects the pending rectangles there without the render target losing them.
TEST(StageRepaint, RepaintedAndPendingAreasReachTheViewList)
{
    PaintedCanvas p;
    ASSERT_TRUE(p.ready);
    DisplayList& list = p.list;
    StageRenderer& r = p.r;
    ASSERT_EQ(list.viewDirty.count, 1);
    EXPECT_EQ(list.viewDirty.rects[0], SRECT::Make(0, 40, 0, 30));
    list.ClearViewDirtyList();

    const int32_t f = r.Factor();
    list.GetRenderTarget()->AddDirtyRect(SRECT::Make(4 * f, 8 * f, 4 * f, 8 * f), false);
    SRECT out[DirtyRectList::kMaxRects];
    ASSERT_EQ(r.CollectDirtyRects(out), 1);
    EXPECT_EQ(out[0], SRECT::Make(4, 8, 4, 8));
    EXPECT_EQ(list.GetRenderTarget()->dirty.count, 1);
    r.UpdateScreen();
    ASSERT_EQ(r.lastRegions.size(), 1u);
    EXPECT_EQ(r.lastRegions[0], SRECT::Make(4, 8, 4, 8));
    EXPECT_EQ(list.GetRenderTarget()->dirty.count, 0);
}

// A GPU layer showing its frames beneath the objects: its area of the background is left
// transparent, objects over it are still painted, and the background comes back when it goes.
TEST(StageRepaint, AGpuLayersAreaIsLeftTransparentBeneathTheObjects) {
    bmptest::Stage s(100, 100);
    ASSERT_TRUE(s.ready);
    bmptest::Square(s.list, s.list.Root(), 0xFF0000, 10);
    s.list.gpuLayerAreas[1] = SRECT::Make(0, 50, 0, 50);
    s.renderer.InvalidateAll();
    s.renderer.UpdateScreen();
    EXPECT_EQ(bmptest::Px(&s.screen, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(bmptest::Px(&s.screen, 30, 30) >> 24, 0u);
    EXPECT_EQ(bmptest::Px(&s.screen, 70, 70), 0xFFFFFFFFu);
    s.list.gpuLayerAreas[1].SetEmpty();
    s.renderer.InvalidateAll();
    s.renderer.UpdateScreen();
    EXPECT_EQ(bmptest::Px(&s.screen, 30, 30), 0xFFFFFFFFu);
}

// The player told to abort while a frame is repainted: the region being walked paints nothing,
// and no region after it is painted.
TEST(StageRepaint, APlayerToldToAbortStopsTheRepaint) {
    bmptest::Stage s(100, 100);
    ASSERT_TRUE(s.ready);
    SObject* a = bmptest::Square(s.list, s.list.Root(), 0xFF0000, 10);
    SObject* b = bmptest::Square(s.list, s.list.Root(), 0x0000FF, 10);
    b->matrix.SetTranslate(85 * 20, 85 * 20, true);
    s.renderer.UpdateScreen();
    auto colour = [&s](int32_t x, int32_t y) { return bmptest::Px(&s.screen, x, y) & 0xFFFFFF; };
    ASSERT_EQ(colour(5, 5), 0xFF0000u);
    ASSERT_EQ(colour(90, 90), 0x0000FFu);
    auto toggle = [](SObject* n) {
        n->flags ^= SObject::kVisible;
        n->Modify(SObject::kChanged);
    };

    // Told after the first region: the second stays as it was.
    int32_t asked = 0;
    s.list.playerAborting = [&asked] { return ++asked > 1; };
    toggle(a);
    toggle(b);
    ASSERT_EQ(s.renderer.DirtyRegions().size(), 2u);
    s.renderer.UpdateScreen();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(s.renderer.lastRegions.size(), 1u);
    const bool firstWasA = colour(5, 5) == 0xFFFFFFu;
    EXPECT_EQ(colour(90, 90), firstWasA ? 0x0000FFu : 0xFFFFFFu);
    EXPECT_EQ(colour(5, 5), firstWasA ? 0xFFFFFFu : 0xFF0000u);

    // Told before: the walked region paints nothing either.
    const uint32_t before[2] = {colour(5, 5), colour(90, 90)};
    s.list.playerAborting = [] { return true; };
    toggle(a);
    toggle(b);
    s.renderer.UpdateScreen();
    EXPECT_EQ(s.renderer.lastRegions.size(), 1u);
    EXPECT_EQ(colour(5, 5), before[0]);
    EXPECT_EQ(colour(90, 90), before[1]);

    // With no request the frame is painted whole: both squares shown again.
    s.list.playerAborting = nullptr;
    s.renderer.InvalidateAll();
    s.renderer.UpdateScreen();
    EXPECT_EQ(colour(5, 5), 0xFF0000u);
    EXPECT_EQ(colour(90, 90), 0x0000FFu);
}

// A movie showing a 16 x 16 bitmap of its own as an image at the stage's origin: opaque
// (DefineBitsLossless) or with every texel half transparent (DefineBitsLossless2).
std::vector<uint8_t> ImageMovie(bool translucent) {
    std::vector<uint8_t> texels;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const uint8_t a = translucent ? 128 : 255;
            texels.insert(texels.end(),
                          {a, uint8_t(x * 13 * a / 255), uint8_t(y * 11 * a / 255), uint8_t(200 * a / 255)});
        }
    uLongf size = compressBound(uLong(texels.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, texels.data(), uLong(texels.size()));
    packed.resize(size);
    swftest::Writer bits;
    bits.U16(1).U8(5).U16(16).U16(16).Raw(packed);
    swftest::SwfBuilder b(10, {0, 40 * 20, 0, 40 * 20});
    b.Tag(translucent ? 36 : 20, bits.bytes, true);
    // PlaceObject3: a character, shown as an image, at depth 2.
    b.Tag(70, swftest::Writer().U8(0x02).U8(0x10).U16(2).U16(1).bytes);
    b.ShowFrame().End();
    return b.Build();
}

// An opaque image one texel to a pixel is copied into the screen in paint order, without a
// fill: what lies below it is hidden, what lies above shows, also where only part of it is
// repainted. A translucent one is drawn through the rasterizer.
TEST(StageRepaint, AnUnscaledOpaqueImageIsCopiedInPaintOrder) {
    bmptest::ShownMovie m(40, 40);
    m.Load(ImageMovie(false));
    DisplayList& list = m.stage.list;
    SObject* root = list.Root()->firstChild;
    ASSERT_NE(root, nullptr);
    SObject* image = root->ChildAtDepth(2);
    ASSERT_NE(image, nullptr);
    // One square before the image in the list, one after it.
    SObject* below = bmptest::Square(list, nullptr, 0xFF0000, 30);
    list.InsertIntoParent(below, root, 0);
    SObject* above = bmptest::Square(list, nullptr, 0x0000FF, 4);
    list.InsertIntoParent(above, root, 2);
    ASSERT_EQ(image->nextSibling, above);
    above->matrix.SetTranslate(2 * 20, 2 * 20, true);
    m.stage.renderer.InvalidateAll();
    m.stage.renderer.UpdateScreen();
    auto colour = [&m](int32_t x, int32_t y) { return bmptest::Px(&m.stage.screen, x, y); };
    auto texel = [](int32_t x, int32_t y) {
        return 0xFF000000u | uint32_t(x * 13) << 16 | uint32_t(y * 11) << 8 | 200;
    };
    auto showsImage = [&](int32_t skipX, int32_t skipY) {
        int32_t wrong = 0;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                if (!(x >= skipX && x < skipX + 4 && y >= skipY && y < skipY + 4)) wrong += colour(x, y) != texel(x, y);
        return wrong;
    };
    EXPECT_EQ(image->renderObject, nullptr);
    EXPECT_EQ(showsImage(2, 2), 0);
    EXPECT_EQ(colour(3, 3), 0xFF0000FFu);
    EXPECT_EQ(colour(20, 20), 0xFFFF0000u);
    EXPECT_EQ(colour(35, 35), 0xFFFFFFFFu);

    // Only where the small square was and is: the image is copied in part.
    above->matrix.SetTranslate(12 * 20, 12 * 20, true);
    above->Modify(SObject::kChanged);
    m.stage.renderer.UpdateScreen();
    ASSERT_FALSE(m.stage.renderer.lastRegions.empty());
    EXPECT_LT(m.stage.renderer.lastRegions[0].xmax - m.stage.renderer.lastRegions[0].xmin, 40);
    EXPECT_EQ(image->renderObject, nullptr);
    EXPECT_EQ(showsImage(12, 12), 0);
    EXPECT_EQ(colour(13, 13), 0xFF0000FFu);
    EXPECT_EQ(colour(15, 15), 0xFF0000FFu);
    EXPECT_EQ(colour(16, 16), 0xFFFF0000u);

    bmptest::ShownMovie t(40, 40);
    t.Load(ImageMovie(true));
    SObject* halfSeen = t.stage.list.Root()->firstChild->ChildAtDepth(2);
    ASSERT_NE(halfSeen, nullptr);
    EXPECT_NE(halfSeen->renderObject, nullptr);
    EXPECT_NE(bmptest::Px(&t.stage.screen, 5, 5), 0xFFFFFFFFu);
}

// A DefineShape4 character whose strokes reach `overhang` twips beyond its edges.
std::unique_ptr<CharacterDef> StrokedShape(int32_t overhang, uint8_t strokeFlags)
{
    auto ch = std::make_unique<CharacterDef>();
    ch->type = kCharShape;
    ch->tagCode = stagDefineShape4;
    ch->edgeBounds = SRECT::Make(0, 2000, 0, 1000);
    ch->bounds = SRECT::Make(-overhang, 2000 + overhang, -overhang, 1000 + overhang);
    ch->shape.flags = strokeFlags;
    return ch;
}

TEST(DeviceBounds, StrokesStayCoveredUnderAnyMatrix)
{
    auto rotation = [](double degrees, double scale) {
        double r = degrees * M_PI / 180;
        return render::FloatMatrix(scale * std::cos(r), scale * std::sin(r), -scale * std::sin(r),
                                   scale * std::cos(r), 100, 200);
    };
    struct Case {
        const char* name;
        SMATRIX m;
        uint8_t strokeFlags;
        int32_t grow; // expected growth of the mapped edge bounds on every side
        bool underGrid = false; // the parent has a scale-9 grid
    } cases[] = {
        // 45 degrees: the overhang counts as 20 * 142 / 100 = 28, doubled, mapped, halved.
        {"scaling strokes, rotated", rotation(45, 1), 0x1, (rotation(45, 1).TransformLength(56) + 1) / 2},
        {"scaling strokes, upright", rotation(0, 0.5), 0x1, (rotation(0, 0.5).TransformLength(40) + 1) / 2},
        // Non-scaling strokes keep their pixel width however small the shape: 20 * 4 / 20.
        {"non-scaling strokes, scaled down", rotation(0, 0.1), 0x2, 4},
        // A parent's grid keeps strokes at their width as if they did not scale.
        {"scaling strokes under a grid, scaled down", rotation(0, 0.1), 0x1, 4, true},
    };
    for (const Case& c : cases) {
        auto ch = StrokedShape(20, c.strokeFlags);
        SObject parent;
        if (c.underGrid)
            parent.SetScale9Grid(SRECT::Make(500, 1500, 200, 800));
        SObject n;
        n.SetCharacter(ch.get());
        n.parent = &parent;
        SRECT expected = c.m.TransformRect(ch->edgeBounds);
        expected = render::GrowRect(expected, c.grow);
        EXPECT_EQ(n.GetBoundsInSpace(c.m, 4), expected) << c.name;
        n.SetCharacter(nullptr);
        n.parent = nullptr;
    }
    // Nothing to cover: empty.
    auto empty = std::make_unique<CharacterDef>();
    empty->type = kCharSprite;
    SObject n;
    n.SetCharacter(empty.get());
    EXPECT_TRUE(n.GetBoundsInSpace(rotation(30, 2), 4).IsEmpty());
    n.SetCharacter(nullptr);
}

// The half pixel added at the right and bottom follows the version of the content the player
// runs, not that of the shape's own movie (here none).
TEST(DeviceBounds, TheRunningContentsVersionAddsTheLastHalfPixel)
{
    const SMATRIX m = render::FloatMatrix(1, 0, 0, 1, 0, 0);
    for (int32_t running : {8, 9, 10}) {
        SCOPED_TRACE(running);
        DisplayList list;
        list.playerActiveMovieVersion = [running] { return running; };
        ASSERT_NE(list.GetRenderTarget(), nullptr);
        auto ch = StrokedShape(20, 0x1);
        SObject n;
        n.SetCharacter(ch.get());
        n.renderTarget = list.GetRenderTarget();
        SRECT expected = render::GrowRect(ch->edgeBounds, (m.TransformLength(40) + 1) / 2);
        if (running >= 9) {
            expected.xmax += 2;
            expected.ymax += 2;
        }
        EXPECT_EQ(n.GetBoundsInSpace(m, 4), expected);
        n.renderTarget = nullptr;
        n.SetCharacter(nullptr);
    }
}

ColorTransform Cx(int16_t am, int16_t rm, int16_t gm, int16_t bm, int16_t aa, int16_t ra, int16_t ga, int16_t ba)
{
    ColorTransform c;
    int16_t mult[4] = {am, rm, gm, bm}, add[4] = {aa, ra, ga, ba};
    bool m = false, a = false;
    for (int i = 0; i < 4; ++i) {
        c.multiply[i] = mult[i];
        c.add[i] = add[i];
        m |= mult[i] != 256;
        a |= add[i] != 0;
    }
    c.flags = (m ? ColorTransform::kHasMultiply : 0) | (a ? ColorTransform::kHasAdd : 0);
    return c;
}

TEST(ColorTransformChain, OwnTransformFirstThenAncestors)
{
    ColorTransform identity;
    struct Case {
        const char* name;
        ColorTransform acc, own, expected;
    } cases[] = {
        {"identity own leaves it", Cx(128, 256, 256, 256, 0, 10, 0, 0), identity, Cx(128, 256, 256, 256, 0, 10, 0, 0)},
        {"identity accumulated takes own", identity, Cx(256, 64, 256, 256, 0, 0, 5, 0), Cx(256, 64, 256, 256, 0, 0, 5, 0)},
        // Own adds 100 red, then the ancestor halves red: 50 added, half multiplied.
        {"multiplies scale the own adds", Cx(256, 128, 256, 256, 0, 0, 0, 0), Cx(256, 256, 256, 256, 0, 100, 0, 0),
         Cx(256, 128, 256, 256, 0, 50, 0, 0)},
        {"multiplies multiply", Cx(128, 256, 256, 256, 0, 0, 0, 0), Cx(128, 256, 256, 256, 0, 0, 0, 0),
         Cx(64, 256, 256, 256, 0, 0, 0, 0)},
        {"back to identity clears the flags", Cx(512, 256, 256, 256, 0, 0, 0, 0), Cx(128, 256, 256, 256, 0, 0, 0, 0),
         identity},
    };
    for (const Case& c : cases) {
        ColorTransform acc = c.acc;
        render::ConcatColorTransform(acc, c.own);
        ColorTransform want = c.expected;
        if (want.flags == 0) {
            EXPECT_EQ(acc.flags, 0u) << c.name;
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(acc.multiply[i], want.multiply[i]) << c.name << " channel " << i;
            EXPECT_EQ(acc.add[i], want.add[i]) << c.name << " channel " << i;
        }
    }
    EXPECT_TRUE(render::IsInvisible(Cx(0, 256, 256, 256, 0, 0, 0, 0)));
    EXPECT_FALSE(render::IsInvisible(Cx(0, 256, 256, 256, 1, 0, 0, 0)));
    EXPECT_FALSE(render::IsInvisible(identity));
}

// A red 10-pixel square at the origin and a blue one 20 pixels right of it.
std::pair<SObject*, SObject*> RedAndBlueSquares(bmptest::Stage& s) {
    SObject* red = bmptest::Square(s.list, s.list.Root(), 0xFF0000, 10);
    SObject* blue = bmptest::Square(s.list, s.list.Root(), 0x0000FF, 10);
    blue->matrix.SetTranslate(20 * 20, 0, true);
    return {red, blue};
}

// A node whose colour transform hides it entirely counts as drawn, yet is marked as having
// had its content skipped; the mark goes with the next update that draws it.
TEST(StageRepaint, AnInvisibleNodeIsDrawnButMarkedSkipped) {
    bmptest::Stage s(40, 40);
    ASSERT_TRUE(s.ready);
    auto [hidden, shown] = RedAndBlueSquares(s);
    hidden->cxform = Cx(0, 256, 256, 256, 0, 0, 0, 0);
    s.renderer.InvalidateAll();
    s.renderer.UpdateScreen();
    auto skipped = [](const SObject* n) { return (n->Aux().auxFlags & SObjectAuxiliaryData::kContentSkipped) != 0; };
    EXPECT_TRUE(hidden->flags & SObject::kDrawn);
    EXPECT_TRUE(skipped(hidden));
    EXPECT_EQ(bmptest::Px(&s.screen, 5, 5) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_FALSE(skipped(shown));
    EXPECT_EQ(bmptest::Px(&s.screen, 25, 5) & 0xFFFFFF, 0x0000FFu);

    hidden->cxform = ColorTransform{};
    hidden->Modify(SObject::kChanged);
    s.renderer.UpdateScreen();
    EXPECT_FALSE(skipped(hidden));
    EXPECT_EQ(bmptest::Px(&s.screen, 5, 5) & 0xFFFFFF, 0xFF0000u);
}

// A drawing cleared before it is shown lets go of its command buffer then; one drawn again
// keeps it.
TEST(StageRepaint, AClearedDrawingLetsGoOfItsBufferWhenShown) {
    bmptest::Stage s(40, 40);
    ASSERT_TRUE(s.ready);
    auto [cleared, redrawn] = RedAndBlueSquares(s);
    s.renderer.InvalidateAll();
    s.renderer.UpdateScreen();
    ASSERT_GT(cleared->DrawCommands()->CapacityWords(), 0);
    cleared->DrawCommands()->Clear();
    cleared->Modify(SObject::kChanged);
    redrawn->DrawCommands()->Clear();
    bmptest::FillRect(*redrawn->DrawCommands(), 0x00FF00, 100, 0, 0, 10, 10);
    redrawn->Modify(SObject::kChanged);
    s.renderer.UpdateScreen();
    EXPECT_EQ(cleared->DrawCommands()->CapacityWords(), 0);
    EXPECT_GT(redrawn->DrawCommands()->CapacityWords(), 0);
    EXPECT_EQ(bmptest::Px(&s.screen, 5, 5) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(bmptest::Px(&s.screen, 25, 5) & 0xFFFFFF, 0x00FF00u);
    // Drawn into again, the list grows a buffer anew.
    bmptest::FillRect(*cleared->DrawCommands(), 0xFF0000, 100, 0, 0, 10, 10);
    cleared->Modify(SObject::kChanged);
    s.renderer.UpdateScreen();
    EXPECT_EQ(bmptest::Px(&s.screen, 5, 5) & 0xFFFFFF, 0xFF0000u);
}

// A node in blend mode 15 blends through its shader: here the average of its colour and what
// lies below. Without a shader, and once it is dropped, the node is drawn over what lies below.
TEST(BlendStack, AShaderBlendRunsTheNodesShader) {
    bmptest::Stage s(20, 20);
    ASSERT_TRUE(s.ready);
    SObject* square = bmptest::Square(s.list, s.list.Root(), 0xFF0000, 10);
    auto colour = [&s] { return bmptest::Px(&s.screen, 5, 5) & 0xFFFFFF; };
    square->SetBlendMode(kBlendShader);
    s.renderer.UpdateScreen();
    EXPECT_EQ(colour(), 0xFF0000u);

    auto average = std::make_shared<kshape::DrawCommandList::ShaderSource>();
    average->program = AverageBlendProgram();
    square->SetBlendShader(average);
    ASSERT_NE(square->GetBlendShader(), nullptr);
    render::RenderState state;
    render::PushBlendLevel(square, state);
    ASSERT_EQ(state.blend.levelCount, 1);
    EXPECT_EQ(state.blend.shaders[0], square->GetBlendShader()->Job());
    EXPECT_NE(state.blend.shaders[0], nullptr);
    s.renderer.UpdateScreen();
    // Red over white: (255, 255, 255) and (255, 0, 0) halved.
    const uint32_t blended = colour();
    EXPECT_EQ(blended >> 16, 0xFFu);
    EXPECT_NEAR(double((blended >> 8) & 0xFF), 127.5, 0.5);
    EXPECT_NEAR(double(blended & 0xFF), 127.5, 0.5);
    EXPECT_EQ(bmptest::Px(&s.screen, 15, 15) & 0xFFFFFF, 0xFFFFFFu);

    square->SetBlendShader(nullptr);
    EXPECT_EQ(square->GetBlendShader(), nullptr);
    s.renderer.UpdateScreen();
    EXPECT_EQ(colour(), 0xFF0000u);
}

// A child's removal marks its parent child-changed and that mark reaches the root, where the
// dirty-region pass starts.
TEST(ChangePropagation, ChildRemovalReachesTheRoot)
{
    SObject root;
    auto mid = std::make_unique<SObject>();
    auto a = std::make_unique<SObject>();
    auto b = std::make_unique<SObject>();
    a->depth = 1;
    b->depth = 2;
    root.InsertChild(mid.get());
    mid->InsertChild(a.get());
    mid->InsertChild(b.get());
    auto clear = [&] {
        for (SObject* n : {&root, mid.get(), a.get(), b.get()})
            n->flags &= ~(SObject::kChanged | SObject::kChildChanged);
    };
    clear();
    mid->UnlinkChild(b.get());
    EXPECT_TRUE(root.flags & SObject::kChildChanged);
    mid->UnlinkChild(a.get());
    root.UnlinkChild(mid.get());
}

} // namespace

namespace {

// Blend levels down a chain of nested containers: normal opens nothing at the top, any mode
// inside a group opens one, at most 24 are kept, a group with children takes the running
// colour transform, and copies of a state own their group transforms.
TEST(BlendStack, LevelsOpenedDownNestedContainers)
{
    SObject child;
    struct Case {
        const char* name;
        std::vector<uint8_t> modes; // outermost first
        bool tinted;
        bool withChild;
        uint8_t levels;
        bool transformMoved;
    } cases[] = {
        {"normal alone", {1}, true, true, 0, false},
        {"mode 0 is normal", {0}, false, true, 0, false},
        {"multiply", {3}, false, true, 1, false},
        {"multiply with a tint and children", {3}, true, true, 1, true},
        {"multiply with a tint, no children", {3}, true, false, 1, false},
        {"normal inside a layer", {2, 1}, false, true, 2, false},
        {"25 layers", std::vector<uint8_t>(25, 2), false, true, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        render::RenderState s;
        if (c.tinted) {
            s.colorTransform.flags = ColorTransform::kHasMultiply;
            s.colorTransform.multiply[ColorTransform::kAlpha] = 128;
        }
        SObject n;
        n.firstChild = c.withChild ? &child : nullptr;
        for (uint8_t m : c.modes) {
            n.blendMode = m;
            render::PushBlendLevel(&n, s);
        }
        EXPECT_EQ(s.blend.levelCount, c.levels);
        bool moved = c.levels > 0 && s.blend.transforms[0] != nullptr;
        EXPECT_EQ(moved, c.transformMoved);
        EXPECT_EQ(s.colorTransform.flags == 0, !c.tinted || c.transformMoved);
        render::RenderState copy = s;
        EXPECT_EQ(copy.blend.levelCount, s.blend.levelCount);
        if (moved) {
            ASSERT_NE(copy.blend.transforms[0], nullptr);
            EXPECT_NE(copy.blend.transforms[0], s.blend.transforms[0]);
            EXPECT_EQ(copy.blend.transforms[0]->transform.alpha, s.blend.transforms[0]->transform.alpha);
        }
        n.firstChild = nullptr;
    }
}

} // namespace

namespace {

// A clip that forces smoothing smooths the bitmaps its children fill with, whatever their own
// fills ask; the clip's own fills and those of other clips' children keep their setting.
TEST(RenderRequests, AParentForcingSmoothingSmoothsItsChildrensBitmapFills)
{
    PixelBuffer texels;
    ASSERT_TRUE(texels.Init(kPixel32, 8, 8));
    // The buffer's own reference, let go with it; each drawing takes one of its own.
    PixelBufferHandle* handle = PixelBufferHandle::Share(&texels);
    bmptest::Stage s(40, 20);
    ASSERT_TRUE(s.ready);
    auto bitmapSquare = [&](SObject* parent, int32_t x) {
        SObject* n = s.list.CreateDetachedNode(nullptr);
        s.list.InsertIntoParent(n, parent, int32_t(parent->childCount));
        n->matrix.SetTranslate(x * 20, 0, true);
        kshape::DrawCommandList* drawing = n->EnsureDrawCommandList();
        SMATRIX texelsToTwips;
        texelsToTwips.SetScaleFloat(20, 20);
        drawing->BitmapFill(handle, texelsToTwips, false, false, false);
        drawing->MoveTo(0, 0);
        drawing->LineTo(160, 0);
        drawing->LineTo(160, 160);
        drawing->LineTo(0, 160);
        drawing->LineTo(0, 0);
        drawing->EndFill();
        return n;
    };
    SObject* smoothing = s.list.CreateDetachedNode(nullptr);
    s.list.InsertIntoParent(smoothing, s.list.Root(), 0);
    smoothing->SetForceSmoothing(true);
    SObject* plain = s.list.CreateDetachedNode(nullptr);
    s.list.InsertIntoParent(plain, s.list.Root(), 1);
    SObject* forced = bitmapSquare(smoothing, 0);
    SObject* own = bitmapSquare(plain, 20);
    s.renderer.UpdateScreen();

    // Bit 2 of a bitmap fill's code: drawn without smoothing.
    auto fillCode = [](const SObject* n) -> int {
        const RFillStyle* f = n->renderObject ? n->renderObject->data.fills : nullptr;
        return f && f->type == kFillBitmap ? f->Bitmap()->fillCode : -1;
    };
    EXPECT_EQ(fillCode(forced), 0x41);
    EXPECT_EQ(fillCode(own), 0x43);

    // Changing the setting rebuilds the children's fills.
    smoothing->SetForceSmoothing(false);
    plain->SetForceSmoothing(true);
    s.renderer.UpdateScreen();
    EXPECT_EQ(fillCode(forced), 0x43);
    EXPECT_EQ(fillCode(own), 0x41);
}

} // namespace
