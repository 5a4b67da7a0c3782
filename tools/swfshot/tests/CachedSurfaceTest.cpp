// Cached bitmap surfaces: a subtree placed with cache-as-bitmap is drawn into pixels of its own
// and composited. The reference is the same movie without the flag, drawn by the same walk
// straight into the stage. Tolerance: inside shapes channels agree within 2 (the surface keeps
// premultiplied pixels that are composited once more); on an outline (a pixel whose 3 x 3
// neighbourhood in the reference is not flat) within 32: where outlines of two shapes share a
// pixel, the direct drawing mixes their coverage with the background in one pass, the surface
// first with transparency. The surface is drawn at the same sub-pixel phase as the direct
// drawing, so a misplaced surface shows as whole rows or columns of outline pixels off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/RecordedRegions.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

// A 120 x 90 stage with one sprite of `children` at (10, 10) pixels.
Scene SmallScene(bool cached, const std::vector<Node>& children)
{
    Scene s;
    s.width = 120;
    s.height = 90;
    s.shapes = ThreeShapes();
    Node sprite;
    sprite.depth = 1;
    sprite.matrix = Mat::Translate(200, 200);
    sprite.cacheAsBitmap = cached;
    sprite.children = children;
    s.nodes = {sprite};
    return s;
}

// A 240 x 180 stage on a dark background, with the three shapes and no nodes yet.
Scene DarkStage() {
    Scene s;
    s.width = 240;
    s.height = 180;
    s.background = 0x203040;
    s.shapes = ThreeShapes();
    return s;
}

// A sprite at depth 1 placed by `m`: the square at its origin, the triangle at (300, 100) and
// the gradient at (900, 600) twips.
Node ThreeShapeSprite(bool cached, const Mat& m) {
    Node sprite;
    sprite.depth = 1;
    sprite.matrix = m;
    sprite.cacheAsBitmap = cached;
    sprite.children = {Placed(0, 1, Mat::Translate(0, 0)), Placed(1, 2, Mat::Translate(300, 100)),
                       Placed(2, 3, Mat::Translate(900, 600))};
    return sprite;
}

// One scene drawn with its sprites cached and without, both from frame 1: shapes, a clip layer
// and a mask inside the cached sprite.
TEST(CachedSurface, CachedSubtreesLookLikeTheirDirectDrawing)
{
    struct Case {
        const char* name;
        Mat matrix;
        Cxform cxform;
        bool nested;
        uint8_t blendMode = 1;
    };
    Cxform redHalved;
    redHalved.mult[0] = 128;
    redHalved.mult[1] = 200;
    const Case cases[] = {
        {"whole pixels", Mat::Translate(400, 300), {}, false},
        {"a fraction of a pixel", Mat::Translate(407, 313), {}, false},
        {"scaled and turned", Mat::ScaleRotate(1.5, 1.25, 30, 1500, 200), {}, false},
        {"colour transform", Mat::Translate(400, 300), redHalved, false},
        {"a cached sprite inside a cached sprite", Mat::ScaleRotate(1.1, 1.1, -15, 900, 700), {}, true},
        {"multiply blend", Mat::Translate(400, 300), {}, false, 3},
        {"multiply blend with a colour transform", Mat::Translate(400, 300), redHalved, false, 3},
    };
    // Inside the sprite: a clip layer over the square and a mask on the gradient.
    auto maskInside = [](swfshot::FramePlayer& p) {
        SObject* sprite = TopChild(p, 1);
        SObject* masked = sprite ? sprite->ChildAtDepth(3) : nullptr;
        SObject* mask = sprite ? sprite->ChildAtDepth(6) : nullptr;
        if (!masked || !mask)
            return false;
        LinkMask(masked, mask);
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = [&](bool cached) {
            Scene s = DarkStage();
            Node inner;
            inner.depth = 3;
            inner.matrix = Mat::ScaleRotate(0.5, 0.5, 45, 1200, 100);
            inner.children = {Placed(0, 1, Mat::Translate(0, 0)), Placed(1, 2, Mat::Translate(200, 200))};
            inner.cacheAsBitmap = cached;
            Node sprite = ThreeShapeSprite(cached, c.matrix);
            sprite.cxform = c.cxform;
            sprite.blendMode = c.blendMode;
            if (c.nested)
                sprite.children.push_back(inner);
            Node clip = Placed(1, 4, Mat::ScaleRotate(0.8, 0.8, 10, -100, -100));
            clip.clipDepth = 5;
            Node clipped = Placed(0, 5, Mat::Translate(-200, 400));
            Node mask = Placed(1, 6, Mat::ScaleRotate(1, 1, -20, 800, 700));
            sprite.children.insert(sprite.children.end(), {clip, clipped, mask});
            s.nodes = {sprite};
            return s;
        };
        swfshot::FramePlayer withSurface, direct;
        std::string error;
        ASSERT_TRUE(withSurface.Load(Movie(scene(true)), 1.0, &error)) << error;
        ASSERT_TRUE(direct.Load(Movie(scene(false)), 1.0, &error)) << error;
        ASSERT_TRUE(maskInside(withSurface));
        ASSERT_TRUE(maskInside(direct));
        withSurface.Render();
        direct.Render();
        RenderTarget* own = OwnSurface(TopChild(withSurface, 1));
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(own->active);
        EXPECT_EQ(own->redraws, 1);
        EXPECT_EQ(OwnSurface(TopChild(direct, 1)), nullptr);
        EXPECT_EQ(Difference(withSurface, direct), "");
    }
}

// A cached sprite over several frames: moved by whole pixels it is only composited again; a
// move by a fraction of a pixel, a new scale or a child moving inside redraws its surface
// (the child's move only where the child was and is); moved off the stage it gives its pixels
// up and gets them back when it returns; a child removed is redrawn away, and the sprite
// removed leaves the stage clean. Every frame, repainted only where it changed, equals the
// uncached movie.
TEST(CachedSurface, SurfacesRedrawOnlyWhatChanged)
{
    enum Inside { kNothing, kMoveChild, kRemoveChild, kRemoveSprite };
    struct Step {
        const char* name;
        Mat sprite;    // the sprite's placement this frame
        Inside inside; // what else happens: in the sprite's own timeline, or to the sprite
        int redraws;   // surface redraws so far
        bool active;
    };
    const Step steps[] = {
        {"placed", Mat::Translate(400, 300), kNothing, 1, true},
        {"moved by whole pixels", Mat::Translate(1000, 900), kNothing, 1, true},
        {"moved by half a pixel", Mat::Translate(1010, 900), kNothing, 2, true},
        {"scaled", Mat::ScaleRotate(1.25, 1.25, 0, 1010, 900), kNothing, 3, true},
        {"a child moved inside", Mat::ScaleRotate(1.25, 1.25, 0, 1010, 900), kMoveChild, 4, true},
        {"off the stage", Mat::Translate(-9000, 900), kNothing, 4, false},
        {"back again", Mat::Translate(1000, 900), kNothing, 5, true},
        {"a child removed inside", Mat::Translate(1000, 900), kRemoveChild, 6, true},
        {"the sprite removed", Mat::Translate(1000, 900), kRemoveSprite, 6, false},
    };
    auto movie = [&](bool cached) {
        std::vector<Shape> shapes = ThreeShapes();
        SwfBuilder b(10, {0, 240 * 20, 0, 180 * 20});
        b.SetBackgroundColor(0x20, 0x30, 0x40);
        for (size_t i = 0; i < shapes.size(); ++i)
            b.Tag(32, ShapeTag(uint16_t(i + 1), shapes[i]), true);
        SwfBuilder inner;
        const Mat first = Mat::Translate(300, 100);
        for (size_t f = 0; f < std::size(steps); ++f) {
            if (f == 0) {
                inner.Tag(26, PlaceTag(1, 1, &first, nullptr, 0));
                inner.Tag(26, PlaceTag(2, 2, &first, nullptr, 0));
                const Mat third = Mat::Translate(900, 600);
                inner.Tag(26, PlaceTag(3, 3, &third, nullptr, 0));
            } else if (steps[f].inside == kMoveChild) {
                const Mat moved = Mat::Translate(500, 300);
                inner.Tag(26, PlaceTag(2, -1, &moved, nullptr, 0, true));
            } else if (steps[f].inside == kRemoveChild) {
                inner.RemoveObject2(3);
            }
            inner.ShowFrame();
        }
        inner.End();
        b.DefineSprite(10, inner);
        for (size_t f = 0; f < std::size(steps); ++f) {
            if (steps[f].inside == kRemoveSprite)
                b.RemoveObject2(1);
            else
                b.Tag(cached ? 70 : 26,
                      PlaceTag(1, f == 0 ? 10 : -1, &steps[f].sprite, nullptr, 0, f > 0, 1, cached ? 1 : -1));
            b.ShowFrame();
        }
        b.End();
        return b.Build();
    };
    swfshot::FramePlayer withSurface, direct;
    std::string error;
    ASSERT_TRUE(withSurface.Load(movie(true), 1.0, &error)) << error;
    ASSERT_TRUE(direct.Load(movie(false), 1.0, &error)) << error;
    for (size_t f = 0; f < std::size(steps); ++f) {
        SCOPED_TRACE(steps[f].name);
        if (f > 0) {
            ASSERT_TRUE(withSurface.NextFrame());
            ASSERT_TRUE(direct.NextFrame());
        }
        withSurface.Render();
        direct.RenderAll();
        EXPECT_EQ(Difference(withSurface, direct), "");
        if (steps[f].inside == kRemoveSprite) {
            EXPECT_EQ(TopChild(withSurface, 1), nullptr);
            continue;
        }
        RenderTarget* own = OwnSurface(TopChild(withSurface, 1));
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->redraws, steps[f].redraws);
        EXPECT_EQ(own->active, steps[f].active);
        EXPECT_EQ(own->canvas != nullptr, steps[f].active);
        if (steps[f].inside == kMoveChild) {
            // Only the triangle's old and new places were drawn again, not the whole surface.
            EXPECT_LT(int64_t(own->lastDrawnArea), int64_t(own->surfaceWidth) * own->surfaceHeight);
        }
    }
}

// Drawing into a cached sprite's own graphics (as a script does) redraws its surface: the
// sprite's move alone would not, but its content changed.
TEST(CachedSurface, DrawingIntoACachedSpriteRedrawsIt)
{
    const std::vector<Node> children = {Placed(0, 1, Mat::Translate(0, 0))};
    swfshot::FramePlayer withSurface, direct;
    std::string error;
    ASSERT_TRUE(withSurface.Load(Movie(SmallScene(true, children)), 1.0, &error)) << error;
    ASSERT_TRUE(direct.Load(Movie(SmallScene(false, children)), 1.0, &error)) << error;
    withSurface.Render();
    direct.Render();
    for (swfshot::FramePlayer* p : {&withSurface, &direct}) {
        kshape::DrawCommandList* g = TopChild(*p, 1)->EnsureDrawCommandList();
        g->SolidFill(0x00FF00, false, 100);
        g->MoveTo(500, 500);
        g->LineTo(1400, 500);
        g->LineTo(1400, 1200);
        g->LineTo(500, 1200);
        g->LineTo(500, 500);
        g->EndFill();
        p->Render();
    }
    RenderTarget* own = OwnSurface(TopChild(withSurface, 1));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->redraws, 2);
    EXPECT_EQ(Difference(withSurface, direct), "");
}

// A script turning caching off and on again: the subtree draws directly, then through a new
// surface, and a child moved meanwhile shows where it is each time.
TEST(CachedSurface, CachingTurnedOffAndOnAgain)
{
    const std::vector<Node> children = {Placed(0, 1, Mat::Translate(0, 0)), Placed(1, 2, Mat::Translate(300, 100))};
    swfshot::FramePlayer p, direct;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(SmallScene(true, children)), 1.0, &error)) << error;
    ASSERT_TRUE(direct.Load(Movie(SmallScene(false, children)), 1.0, &error)) << error;
    p.Render();
    SObject* sprite = TopChild(p, 1);
    RenderTarget* own = OwnSurface(sprite);
    ASSERT_TRUE(own && own->active);
    auto moveTriangle = [](swfshot::FramePlayer& q, int32_t x) {
        SObject* tri = TopChild(q, 1)->ChildAtDepth(2);
        tri->matrix.tx = x;
        tri->Modify(SObject::kChanged);
        q.Render();
    };
    struct Step {
        const char* name;
        bool cached;
        int32_t x;
    };
    const Step steps[] = {{"off", false, 500}, {"off, moved again", false, 700}, {"on again", true, 900}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        p.List().SetCacheAsBitmap(sprite, step.cached);
        moveTriangle(p, step.x);
        moveTriangle(direct, step.x);
        EXPECT_EQ(own->active, step.cached);
        EXPECT_EQ(own->canvas != nullptr, step.cached);
        EXPECT_EQ(Difference(p, direct), "");
    }
}

// An opaque background, set on a sprite as a script would: a rectangle of the colour over the
// sprite's content bounds, below the content, with and without a surface and turned. The
// expected picture is the same sprite with that rectangle (bounds worked out by hand: the
// square 0..700 and the triangle 300..1200 x 100..900) as its lowest shape.
TEST(CachedSurface, OpaqueBackgroundsFillTheContentBounds)
{
    struct Case {
        const char* name;
        Mat matrix;
        bool cached;
    };
    const Case cases[] = {
        {"drawn directly", Mat::Translate(400, 300), false},
        {"through a surface", Mat::Translate(400, 300), true},
        {"turned, directly", Mat::ScaleRotate(1, 1, 20, 1400, 200), false},
        {"turned, through a surface", Mat::ScaleRotate(1, 1, 20, 1400, 200), true},
    };
    const uint32_t colour = 0x336699;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = [&](bool withRectangle) {
            Scene s;
            s.width = 160;
            s.height = 120;
            s.shapes = ThreeShapes();
            s.shapes.push_back(Square(0xFF000000u | colour, 0));
            s.shapes.back().polygons = {Rect(0, 0, 1200, 900)};
            Node sprite;
            sprite.depth = 1;
            sprite.matrix = c.matrix;
            sprite.cacheAsBitmap = c.cached;
            sprite.children = {Placed(0, 2, Mat::Translate(0, 0)), Placed(1, 3, Mat::Translate(300, 100))};
            if (withRectangle)
                sprite.children.insert(sprite.children.begin(), Placed(3, 1, Mat::Translate(0, 0)));
            s.nodes = {sprite};
            return s;
        };
        swfshot::FramePlayer withBackground, expected;
        std::string error;
        ASSERT_TRUE(withBackground.Load(Movie(scene(false)), 1.0, &error)) << error;
        ASSERT_TRUE(expected.Load(Movie(scene(true)), 1.0, &error)) << error;
        withBackground.Render();
        SObject* sprite = TopChild(withBackground, 1);
        ASSERT_NE(sprite, nullptr);
        withBackground.List().SetOpaqueBackground(sprite, true, colour);
        withBackground.Render();
        expected.Render();
        EXPECT_EQ(Difference(withBackground, expected), "");
        // Taken away again: the plain sprite.
        withBackground.List().SetOpaqueBackground(sprite, false, 0);
        withBackground.Render();
        swfshot::FramePlayer plain;
        ASSERT_TRUE(plain.Load(Movie(scene(false)), 1.0, &error)) << error;
        plain.Render();
        EXPECT_EQ(Difference(withBackground, plain), "");
    }
}

// The player's bitmap cache runs on the frame clock: a surface that is not drawn for longer
// than the cache keeps unused pixels gives its memory back, and is drawn whole again, the
// same, when it shows again. One drawn every frame keeps its pixels.
TEST(CachedSurface, UnusedSurfacesAreGivenBackToTheBitmapCache)
{
    Scene s = SmallScene(true, {Placed(0, 1, Mat::Translate(0, 0)), Placed(1, 2, Mat::Translate(300, 100))});
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(s), 1.0, &error)) << error;
    p.Render();
    const std::vector<uint32_t> shown = p.Pixels();
    SObject* node = TopChild(p, 1);
    RenderTarget* own = OwnSurface(node);
    ASSERT_TRUE(own && own->canvas);
    BitmapCache& cache = render::SharedBitmapCache();
    ASSERT_GT(cache.Bytes(12), 0u);
    const uint32_t frames = BitmapCache::kDefaultMaxAge + 2;

    // Composited every frame: kept.
    for (uint32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(p.NextFrame());
        p.RenderAll();
    }
    EXPECT_NE(own->canvas, nullptr);
    EXPECT_EQ(own->redraws, 1);

    // Hidden: nothing draws it, and the cache takes its pixels back.
    node->flags &= ~SObject::kVisible;
    node->Modify(SObject::kVisibilityChanged);
    for (uint32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(p.NextFrame());
        p.Render();
    }
    EXPECT_EQ(own->canvas, nullptr);
    EXPECT_EQ(cache.Bytes(12), 0u);

    node->flags |= SObject::kVisible;
    node->Modify(SObject::kVisibilityChanged);
    ASSERT_TRUE(p.NextFrame());
    p.Render();
    EXPECT_NE(own->canvas, nullptr);
    EXPECT_EQ(own->redraws, 2);
    EXPECT_TRUE(p.Pixels() == shown);
}

// A surface that goes with its node takes its memory out of the cache's account.
TEST(CachedSurface, SurfacesLeaveTheCacheWithTheirNode)
{
    BitmapCache& cache = render::SharedBitmapCache();
    const uint32_t before = cache.Bytes(12);
    {
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(SmallScene(true, {Placed(0, 1, Mat::Translate(0, 0))})), 1.0, &error)) << error;
        p.Render();
        ASSERT_GT(cache.Bytes(12), before);
    }
    EXPECT_EQ(cache.Bytes(12), before);
}

// A cached sprite whose surface would be larger than the player allows is drawn directly, and
// the list is warned of it once, with the surface's width and height.
TEST(CachedSurface, ASurfaceTooLargeIsWarnedOfOnceAndDrawnDirectly) {
    Scene s = SmallScene(true, {Placed(0, 1, Mat::ScaleRotate(1000, 1000, 0, 0, 0))});
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(s, 2), 1.0, &error)) << error;
    p.Render();
    ASSERT_TRUE(p.NextFrame());
    p.RenderAll();
    std::vector<DisplayList::Message> warned;
    for (const DisplayList::Message& m : p.List().messages)
        if (m.id == RenderTarget::kSurfaceTooLargeWarning) warned.push_back(m);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].category, DisplayList::kMessageCategoryWarning);
    // 35 pixels scaled 1000 times, and a spare pixel or two around.
    EXPECT_NEAR(warned[0].argument, 35000, 3);
    EXPECT_NEAR(warned[0].second, 35000, 3);
    SObject* sprite = TopChild(p, 1);
    ASSERT_NE(sprite, nullptr);
    EXPECT_FALSE(OwnSurface(sprite)->active);
    EXPECT_EQ(p.Pixel(60, 45), 0xFFCC2020u);
}

// The player's size limit follows the movie's version: content of version 9 and below allows
// 2880 pixels a side, later content more. A surface 3500 pixels wide is refused (and warned of)
// in the first and kept in the second.
TEST(CachedSurface, TheSizeLimitOfASurfaceIsTheMoviesVersions) {
    const struct {
        uint8_t version;
        bool kept;
    } cases[] = {{9, false}, {10, true}};
    for (const auto& c : cases) {
        Scene s = SmallScene(true, {Placed(0, 1, Mat::ScaleRotate(100, 1, 0, 0, 0))});
        s.version = c.version;
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(s), 1.0, &error)) << error;
        p.Render();
        size_t warned = 0;
        for (const DisplayList::Message& m : p.List().messages)
            warned += m.id == RenderTarget::kSurfaceTooLargeWarning;
        SObject* sprite = TopChild(p, 1);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(OwnSurface(sprite)->active, c.kept) << int(c.version);
        EXPECT_EQ(warned, c.kept ? 0u : 1u) << int(c.version);
        EXPECT_EQ(p.Pixel(60, 20), 0xFFCC2020u) << int(c.version);
    }
}

// A cached sprite masked by a shape drawn as a clip keeps only the pixels the mask lets show:
// its surface is cut down to the mask's area, on the stage and inside another cached sprite.
// The frame equals the uncached movie's as the mask moves over the sprite (the sprite itself
// unchanged), off it (nothing shows, the surface goes) and back.
TEST(CachedSurface, AMaskedSurfaceHoldsOnlyWhatTheMaskShows) {
    struct Case {
        const char* name;
        bool nested;
    };
    const Case cases[] = {{"on the stage", false}, {"inside a cached sprite", true}};
    struct Step {
        const char* name;
        int32_t x, y;  // the mask's place, twips
        bool active;
    };
    const Step steps[] = {{"placed", 1000, 800, true},
                          {"the mask moved", 1300, 1100, true},
                          {"the mask off the sprite", 3000, 2500, false},
                          {"the mask back", 600, 500, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = [&](bool cached) {
            Scene s = DarkStage();
            Node sprite = ThreeShapeSprite(cached, Mat::Translate(400, 300));
            // A square of 14 pixels.
            Node mask = Placed(0, 2, Mat::ScaleRotate(0.4, 0.4, 0, steps[0].x, steps[0].y));
            if (!c.nested) {
                s.nodes = {sprite, mask};
                return s;
            }
            Node outer;
            outer.depth = 1;
            outer.matrix = Mat::Translate(100, 60);
            outer.cacheAsBitmap = cached;
            outer.children = {sprite, mask};
            s.nodes = {outer};
            return s;
        };
        auto parentOf = [&](swfshot::FramePlayer& p) {
            return c.nested ? TopChild(p, 1) : p.List().Root()->firstChild;
        };
        swfshot::FramePlayer withSurface, direct;
        std::string error;
        ASSERT_TRUE(withSurface.Load(Movie(scene(true)), 1.0, &error)) << error;
        ASSERT_TRUE(direct.Load(Movie(scene(false)), 1.0, &error)) << error;
        for (swfshot::FramePlayer* p : {&withSurface, &direct}) {
            SObject* parent = parentOf(*p);
            ASSERT_TRUE(parent && parent->ChildAtDepth(1) && parent->ChildAtDepth(2));
            LinkMask(parent->ChildAtDepth(1), parent->ChildAtDepth(2));
        }
        SObject* sprite = parentOf(withSurface)->ChildAtDepth(1);
        RenderTarget* own = OwnSurface(sprite);
        ASSERT_NE(own, nullptr);
        for (size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE(steps[i].name);
            for (swfshot::FramePlayer* p : {&withSurface, &direct}) {
                SObject* mask = parentOf(*p)->ChildAtDepth(2);
                mask->matrix.tx = steps[i].x;
                mask->matrix.ty = steps[i].y;
                mask->Modify(SObject::kChanged);
            }
            withSurface.Render();
            direct.RenderAll();
            EXPECT_EQ(Difference(withSurface, direct), "");
            EXPECT_EQ(own->active, steps[i].active);
            if (steps[i].active) {
                // The mask's 14 pixels and the spare ones around them, not the sprite's 75.
                EXPECT_LE(own->surfaceWidth, 17);
                EXPECT_LE(own->surfaceHeight, 17);
            }
        }
    }
}

// A filtered sprite is not cut down to its mask: the filter spreads what lies outside the mask
// into it. A blur of content beside the mask shows inside it as it does without the mask.
TEST(CachedSurface, AFilteredSurfaceKeepsWhatItsFilterSpreadsIntoTheMask) {
    auto scene = [](bool masked) {
        Scene s = SmallScene(false, {Placed(0, 1, Mat::Translate(0, 0))});
        // Ten pixels right of the red square, which ends at 45 pixels.
        if (masked) s.nodes.push_back(Placed(0, 2, Mat::ScaleRotate(0.4, 0.4, 0, 1100, 300)));
        return s;
    };
    swfshot::FramePlayer p, unmasked;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(scene(true)), 1.0, &error)) << error;
    ASSERT_TRUE(unmasked.Load(Movie(scene(false)), 1.0, &error)) << error;
    for (swfshot::FramePlayer* q : {&p, &unmasked}) {
        FilterList blur;
        auto* f = new NativeBlurFilter();
        f->blurX = f->blurY = 24;
        f->quality = 2;
        blur.Append(f);
        q->List().SetFilters(TopChild(*q, 1), blur);
    }
    LinkMask(TopChild(p, 1), p.List().Root()->firstChild->ChildAtDepth(2));
    p.Render();
    unmasked.Render();
    // Inside the mask (55..69 x 15..29 pixels, a pixel in from its edges) the blurred red
    // reaches as far as it does unmasked.
    int halo = 0;
    for (int y = 16; y < 28; ++y) {
        for (int x = 56; x < 68; ++x) {
            const uint32_t a = p.Pixel(x, y), b = unmasked.Pixel(x, y);
            EXPECT_LE(ChannelDiff(a, b), kInteriorTolerance) << x << ", " << y;
            halo += b != 0xFFFFFFFFu;
        }
    }
    EXPECT_GT(halo, 0);
    // Outside the mask nothing shows.
    EXPECT_EQ(p.Pixel(50, 22), 0xFFFFFFFFu);
}

// A session that keeps the names of the spans written to it.
class RecordedSession : public corvex::Telemetry {
public:
    uint64_t sessionTime() override { return ++clock; }
    void WriteSpan(const char* name, uint64_t start, uint64_t, uint64_t) override
    {
        spans.push_back(name);
        EXPECT_GT(start, 0u); // the start was read from the session
    }
    void WriteValue(const char*, const char*) override {}
    // What the object spans carried, in the order written.
    struct ObjectSpan {
        std::string name;
        const void* node;
        corvex::TelemetryPixelRect bounds;
    };
    std::vector<std::string> spans;
    std::vector<ObjectSpan> objects;
    uint64_t clock = 0;

protected:
    void RecordObjectSpan(const char* name, const void* node, const corvex::TelemetryPixelRect& bounds,
                          uint64_t start) override {
        spans.push_back(name);
        objects.push_back({name, node, bounds});
        EXPECT_GT(start, 0u);
    }
};

// The bounds an object span of `n` should carry: its own, in pixels of its target.
corvex::TelemetryPixelRect ExpectedSpanBounds(const SObject* n) {
    SRECT r = n->bounds;
    if (r.IsEmpty()) return {};
    r.ShrinkByFactor(n->renderTarget->raster.subpixelFactor);
    return {r.xmin, r.xmax, r.ymin, r.ymax};
}

// Each update of a surface that draws is reported as one span while the session records, and
// each composite after it as another, both inside the span of the region repainted, after the
// span of the frame's dirty-region pass; a frame with nothing to draw in the surface reports
// its composite alone, and a session switched off reports nothing.
TEST(CachedSurface, SurfaceUpdatesAreReportedToTelemetry)
{
    Scene s = SmallScene(true, {Placed(0, 1, Mat::Translate(0, 0)), Placed(1, 2, Mat::Translate(300, 100))});
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(s), 1.0, &error)) << error;
    RecordedSession session;
    session.enabled = 1;
    p.List().telemetry = &session;
    p.Render();
    // Every raster paint, of the surface and of the stage, is a span of its own inside theirs.
    const std::vector<std::string> first = {".rend.calc",     ".rend.paintbits", ".rend.update.surface",
                                            ".rend.update.cached.surface", ".rend.paintbits", ".rend.update"};
    EXPECT_EQ(session.spans, first);
    EXPECT_EQ(session.nestingDepth, 0);
    ASSERT_TRUE(p.NextFrame());
    p.RenderAll();
    std::vector<std::string> second = first;
    for (const char* span : {".rend.calc", ".rend.paintbits", ".rend.update.cached.surface", ".rend.paintbits",
                             ".rend.update"})
        second.push_back(span);
    EXPECT_EQ(session.spans, second);
    // Switched off: the depth is still kept, nothing is written.
    session.enabled = 0;
    SObject* node = TopChild(p, 1);
    OwnSurface(node)->redrawForced = true;
    node->Modify(SObject::kChanged);
    ASSERT_TRUE(p.NextFrame());
    p.Render();
    EXPECT_EQ(session.spans.size(), second.size());
    EXPECT_EQ(session.nestingDepth, 0);
    p.List().telemetry = nullptr;
}

// Spans per drawn object are written only when the session asks for them: each node the walk
// draws reports one (the stage root and the movie's root, measured empty, always do; a shape
// its grid stretches into the dirty area under a name of its own), a node culled with bounds of
// its own reports nothing, a cached node drawn from its surface reports nothing, and a clip
// layer that drew its clip reports one for its bracket. Frame 1 is drawn whole with the spans
// off; then one node is changed and the next frame is drawn with the session recording.
TEST(CachedSurface, DrawnObjectsAreReportedToTelemetryWhenAskedFor) {
    const int32_t far = 1500;  // twips: well clear of a 35-pixel square at the origin
    struct Case {
        const char* name;
        bool objectSpans;
        std::vector<Node> nodes;
        int changedDepth;  // top-level node changed before the recorded frame
        int changedChild;  // a child of it instead, 0 for the node itself
        size_t objects, scaled, brackets;
    };
    Node gridSprite;
    gridSprite.depth = 1;
    gridSprite.children = {Placed(0, 1), Placed(2, 2, Mat::Translate(far, far))};
    gridSprite.grid[0] = gridSprite.grid[2] = 100;
    gridSprite.grid[1] = gridSprite.grid[3] = 600;
    Node cachedSprite;
    cachedSprite.depth = 1;
    cachedSprite.cacheAsBitmap = true;
    cachedSprite.children = {Placed(0, 1)};
    Node clipLayer = Placed(0, 1);
    clipLayer.clipDepth = 2;
    const Case cases[] = {
        {"switched off", false, {Placed(0, 1), Placed(2, 2, Mat::Translate(far, far))}, 2, 0, 0, 0, 0},
        // The changed square; the other lies outside the change.
        {"a drawn shape, a culled one", true, {Placed(0, 1), Placed(2, 2, Mat::Translate(far, far))}, 2, 0, 3, 0, 0},
        // The sprite (measured empty) and the changed square between the grid's two squares; the
        // far one, measured over the grid, reaches the change only through it. The first square
        // is culled rightly: in a movie before version 12 the grid's content bounds take the
        // children unmoved (the square's own 700 twips), so the grid stretches nothing there.
        {"a shape under a grid", true, {gridSprite, Placed(2, 2, Mat::Translate(800, 800))}, 2, 0, 4, 1, 0},
        // The square redrawn into the sprite's surface; the sprite filling its surface and
        // compositing it reports nothing.
        {"a cached sprite", true, {cachedSprite, Placed(2, 2, Mat::Translate(far, far))}, 1, 1, 3, 0, 0},
        // The clipped square and the bracket of the clip layer.
        {"a clip bracket", true, {clipLayer, Placed(2, 2)}, 2, 0, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.width = 120;
        s.height = 90;
        s.shapes = ThreeShapes();
        s.nodes = c.nodes;
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(s, 2), 1.0, &error)) << error;
        RecordedSession session;
        session.enabled = 1;
        p.List().telemetry = &session;
        p.Render();
        session.spans.clear();
        session.renderObjectSpans = c.objectSpans ? 1 : 0;
        ASSERT_TRUE(p.NextFrame());
        SObject* changed = TopChild(p, uint16_t(c.changedDepth));
        if (changed && c.changedChild) changed = changed->ChildAtDepth(uint16_t(c.changedChild));
        ASSERT_NE(changed, nullptr);
        changed->Modify(SObject::kChanged);
        p.Render();
        auto count = [&](const char* name) {
            return size_t(std::count(session.spans.begin(), session.spans.end(), name));
        };
        EXPECT_EQ(count(".rend.update.object"), c.objects);
        EXPECT_EQ(count(".rend.update.object.scale9"), c.scaled);
        EXPECT_EQ(count(".rend.update.object.clipbracket"), c.brackets);
        // The frame's own spans are written as before.
        EXPECT_EQ(count(".rend.update"), 1u);
        // Each object span names its node and carries the node's bounds: the changed node's
        // (or, for a clip bracket, the clip layer's) among them.
        const SObject* named = c.brackets ? TopChild(p, 1) : changed;
        size_t found = 0;
        for (const RecordedSession::ObjectSpan& o : session.objects) {
            ASSERT_NE(o.node, nullptr) << o.name;
            const SObject* n = static_cast<const SObject*>(o.node);
            EXPECT_EQ(o.bounds, ExpectedSpanBounds(n)) << o.name;
            if (n == named && (!c.brackets || o.name == ".rend.update.object.clipbracket")) ++found;
        }
        EXPECT_EQ(found, c.objectSpans ? 1u : 0u);
        if (found && !c.brackets) {
            // A square of 30 pixels a side, whole pixels of the stage.
            const corvex::TelemetryPixelRect b = ExpectedSpanBounds(named);
            EXPECT_GE(b.xmax - b.xmin, 30);
            EXPECT_GE(b.ymax - b.ymin, 30);
        }
        p.List().telemetry = nullptr;
    }
}

// Region records, when asked for, take the place of the render spans: a pass begins and ends
// around each screen update, what is drawn into a cached surface lies at the surface's origin,
// the changed object is marked modified, and the surface's update and composite name its node.
TEST(CachedSurface, RegionRecordsTakeThePlaceOfRenderSpans) {
    Node cachedSprite;
    cachedSprite.depth = 1;
    cachedSprite.cacheAsBitmap = true;
    cachedSprite.children = {Placed(0, 1)};
    cachedSprite.matrix = Mat::Translate(400, 200);
    Scene s;
    s.width = 120;
    s.height = 90;
    s.shapes = ThreeShapes();
    s.nodes = {cachedSprite};
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(s, 3), 1.0, &error)) << error;
    RecordedSession session;
    session.enabled = 1;
    session.renderObjectSpans = 1;
    RecordedRegions regions;
    p.List().telemetry = &session;
    p.List().regions = &regions;
    p.Render();
    ASSERT_TRUE(p.NextFrame());
    SObject* sprite = TopChild(p, 1);
    ASSERT_NE(sprite, nullptr);
    SObject* square = sprite->ChildAtDepth(1);
    ASSERT_NE(square, nullptr);
    square->hasName = true;
    square->name = "sq";
    square->Modify(SObject::kChanged);
    regions.calls.clear();
    regions.records.clear();
    session.spans.clear();
    p.Render();
    ASSERT_FALSE(regions.calls.empty());
    EXPECT_EQ(regions.calls.front(), "begin");
    EXPECT_EQ(regions.calls.back(), "end");
    EXPECT_EQ(std::count(regions.calls.begin(), regions.calls.end(), "push"),
              std::count(regions.calls.begin(), regions.calls.end(), "pop"));
    EXPECT_EQ(std::count(regions.calls.begin(), regions.calls.end(), "screen .rend.update"), 1);
    const RenderTarget* own = OwnSurface(sprite);
    ASSERT_NE(own, nullptr);
    const RecordedRegions::Record* drawn = FindRegion(regions, ".rend.update.object", square);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->objectName, "sq");
    EXPECT_TRUE(drawn->modified);
    EXPECT_EQ(drawn->offset.x, own->originX);
    EXPECT_EQ(drawn->offset.y, own->originY);
    EXPECT_NE(own->originX, 0);
    EXPECT_EQ(drawn->bounds.xmin, square->bounds.xmin);
    EXPECT_EQ(drawn->bounds.ymax, square->bounds.ymax);
    for (const char* name : {".rend.update.surface", ".rend.update.cached.surface"}) {
        const RecordedRegions::Record* r = FindRegion(regions, name, sprite);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->offset.x, 0) << name;
    }
    // The render spans are not written as well.
    EXPECT_TRUE(session.spans.empty() ||
                std::find(session.spans.begin(), session.spans.end(), ".rend.update") == session.spans.end());
    EXPECT_EQ(std::count(session.spans.begin(), session.spans.end(), ".rend.update.object"), 0);
    // Not asked for: the render spans again, and no region records.
    regions.active = false;
    regions.calls.clear();
    ASSERT_TRUE(p.NextFrame());
    square->Modify(SObject::kChanged);
    p.Render();
    EXPECT_TRUE(regions.calls.empty());
    EXPECT_EQ(std::count(session.spans.begin(), session.spans.end(), ".rend.update"), 1);
    p.List().regions = nullptr;
    p.List().telemetry = nullptr;
}

// While the session tracks objects, the dirty-region pass marks each object it reaches with
// whether it changed in this frame (enabled or not); without tracking nothing is marked.
TEST(CachedSurface, TrackedObjectsAreMarkedWithWhetherTheyChangedThisFrame) {
    for (bool tracking : {true, false}) {
        SCOPED_TRACE(tracking ? "tracking" : "not tracking");
        Scene s;
        s.width = 120;
        s.height = 90;
        s.shapes = ThreeShapes();
        s.nodes = {Placed(0, 1), Placed(2, 2, Mat::Translate(1500, 1500))};
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(s, 3), 1.0, &error)) << error;
        RecordedSession session;
        session.objectTracking = tracking ? 1 : 0;
        p.List().telemetry = &session;
        p.Render();
        SObject* first = TopChild(p, 1);
        SObject* second = TopChild(p, 2);
        ASSERT_TRUE(first && second);
        auto marked = [](const SObject* n) { return (n->flags & SObject::kChangedThisFrame) != 0; };
        // Both were placed in the first frame.
        EXPECT_EQ(marked(first), tracking);
        EXPECT_EQ(marked(second), tracking);
        const std::pair<SObject*, SObject*> steps[] = {{second, first}, {first, second}};
        for (const auto& [changed, still] : steps) {
            ASSERT_TRUE(p.NextFrame());
            changed->matrix.tx += 20;
            changed->Modify(SObject::kChanged);
            p.Render();
            EXPECT_EQ(marked(changed), tracking);
            EXPECT_FALSE(marked(still));
        }
        EXPECT_TRUE(session.spans.empty());
        p.List().telemetry = nullptr;
    }
}

// The edges a drawn subtree built cover what it was measured to cover: the measure only adds
// half a pixel past the right and bottom edges for anti-aliasing.
TEST(CachedSurface, EdgeBoundsCoverWhatTheWalkBuilt)
{
    Scene s = SmallScene(false, {Placed(0, 1, Mat::Translate(0, 0)), Placed(1, 2, Mat::Translate(300, 100))});
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(Movie(s), 1.0, &error)) << error;
    p.Render();
    SObject* sprite = TopChild(p, 1);
    ASSERT_TRUE(sprite && sprite->firstChild);
    SRECT measured;
    for (SObject* c = sprite->firstChild; c; c = c->nextSibling)
        measured.Union(c->bounds);
    SRECT edges;
    sprite->GetEdgeBounds(&edges);
    ASSERT_FALSE(edges.IsEmpty());
    const int32_t half = (p.List().GetSubpixelFactor() + 1) / 2;
    EXPECT_EQ(edges.xmin, measured.xmin);
    EXPECT_EQ(edges.ymin, measured.ymin);
    EXPECT_EQ(edges.xmax + half, measured.xmax);
    EXPECT_EQ(edges.ymax + half, measured.ymax);
    // Without a rectangle there is nothing to unite into.
    sprite->GetEdgeBounds(nullptr);
}

} // namespace
