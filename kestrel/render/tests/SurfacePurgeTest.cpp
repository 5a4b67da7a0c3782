// Cached surfaces: which ones the bitmap cache may take back under memory pressure (not those
// of text), and one surface masking another with its alpha.
#include <gtest/gtest.h>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/swf/CharacterDef.h"

using namespace bmptest;

namespace {

TEST(SurfacePurge, TextSurfacesStayWhenTheCacheNeedsRoom)
{
    Stage s(40, 20);
    ASSERT_TRUE(s.ready);
    DisplayList& list = s.list;
    StageRenderer& stage = s.renderer;
    SObject* shape = Square(list, list.Root(), 0xFF0000, 4);
    SObject* text = Square(list, list.Root(), 0x0000FF, 4);
    text->kind = kCharEditText;
    text->matrix.SetTranslate(20 * 20, 0, true);
    list.SetCacheAsBitmap(shape, true);
    list.SetCacheAsBitmap(text, true);
    stage.UpdateScreen();
    ASSERT_TRUE(shape->HasActiveCachedSurface());
    ASSERT_TRUE(text->HasActiveCachedSurface());
    ASSERT_NE(nullptr, text->Aux().ownRenderTarget->canvas);

    render::SharedBitmapCache().PurgeForSpace(0xFFFFFFFFu);
    EXPECT_TRUE(shape->Aux().ownRenderTarget->purged);
    EXPECT_EQ(nullptr, shape->Aux().ownRenderTarget->canvas);
    EXPECT_FALSE(text->Aux().ownRenderTarget->purged);
    EXPECT_NE(nullptr, text->Aux().ownRenderTarget->canvas);
}

// Surfaces of movies of version 8 and below reach one pixel further right and down than those
// of later movies; the place of the surface, and so of what it shows, stays.
TEST(SurfaceSize, OlderMoviesKeepOneMorePixelRightAndBelow)
{
    struct Laid {
        int32_t width, height, originX, originY;
    };
    auto layout = [](int32_t version) {
        Stage s(40, 20);
        EXPECT_TRUE(s.ready);
        s.renderer.SetMovieVersion(version);
        SObject* square = Square(s.list, s.list.Root(), 0xFF0000, 8);
        square->matrix.SetTranslate(3 * 20 + 7, 2 * 20, true);
        s.list.SetCacheAsBitmap(square, true);
        s.renderer.UpdateScreen();
        EXPECT_TRUE(square->HasActiveCachedSurface());
        const RenderTarget* own = square->Aux().ownRenderTarget;
        return Laid{own->surfaceWidth, own->surfaceHeight, own->originX, own->originY};
    };
    const Laid later = layout(9);
    ASSERT_GT(later.width, 0);
    for (int32_t version : {6, 8, 9, 10}) {
        SCOPED_TRACE(version);
        const int32_t more = version <= 8 ? 1 : 0;
        const Laid laid = layout(version);
        EXPECT_EQ(later.width + more, laid.width);
        EXPECT_EQ(later.height + more, laid.height);
        EXPECT_EQ(later.originX, laid.originX);
        EXPECT_EQ(later.originY, laid.originY);
    }
}

// A surface is kept while it is at least as large as asked and holds no more than a third more
// area; past that it is made again, of the size asked for.
TEST(SurfaceSize, ACanvasIsReusedUntilItIsAThirdTooLarge)
{
    Stage s(200, 200);
    ASSERT_TRUE(s.ready);
    SObject* square = Square(s.list, s.list.Root(), 0xFF0000, 100);
    s.list.SetCacheAsBitmap(square, true);
    RenderTarget* own = nullptr;
    auto show = [&](float scale) {
        square->matrix.SetScaleFloat(scale, scale);
        square->matrix.tx = square->matrix.ty = 5 * 20;
        square->Modify(SObject::kChanged);
        s.renderer.UpdateScreen();
        own = square->Aux().ownRenderTarget;
        return own && own->canvas ? own->canvas : nullptr;
    };
    Canvas* large = show(1.1f);
    ASSERT_NE(nullptr, large);
    const int32_t largeSide = own->surfaceWidth;
    ASSERT_EQ(largeSide, large->Width());
    // About 10 % less on each side: well within the third.
    EXPECT_EQ(large, show(1.0f));
    const int32_t side = own->surfaceWidth;
    ASSERT_LT(side, largeSide);
    ASSERT_LE(int64_t(largeSide) * largeSide * 3, int64_t(side) * side * 4);
    EXPECT_EQ(largeSide, own->canvas->Width());
    // Larger than the canvas: a new one; then 20 % less on each side is too much to keep.
    Canvas* larger = show(1.2f);
    ASSERT_NE(nullptr, larger);
    const int32_t largerSide = own->canvas->Width();
    ASSERT_GT(int64_t(largerSide) * largerSide * 3, int64_t(side) * side * 4);
    ASSERT_NE(nullptr, show(1.0f));
    EXPECT_EQ(side, own->canvas->Width());
    EXPECT_EQ(own->surfaceHeight, own->canvas->Height());
}

// A surface has no alpha only for an opaque background that covers whole pixels of it, drawn
// in software and without filters.
TEST(SurfaceSize, AnOpaqueBackgroundGivesAnOpaqueSurfaceOnlyWhereNothingNeedsAlpha)
{
    struct Case {
        const char* name;
        bool accelerated, filtered;
        uint32_t format;
    };
    const Case cases[] = {
        {"software", false, false, kCanvasOpaque32},
        {"accelerated", true, false, kCanvasPremultiplied32},
        {"filtered", false, true, kCanvasPremultiplied32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(40, 20);
        ASSERT_TRUE(s.ready);
        s.list.acceleratedRendering = c.accelerated;
        SObject* square = SurfacedSquare(s.list, 0xFF0000, 8, c.filtered);
        s.list.SetCacheAsBitmap(square, true);
        s.list.SetOpaqueBackground(square, true, 0x00FF00);
        s.renderer.UpdateScreen();
        const RenderTarget* own = square->Aux().ownRenderTarget;
        ASSERT_NE(nullptr, own);
        ASSERT_NE(nullptr, own->canvas);
        EXPECT_EQ(c.format, own->canvas->Format());
    }
}

// A square with a surface of its own (blurred, or cached as a bitmap) on a stage, drawn once.
struct DrawnSquare {
    explicit DrawnSquare(bool filtered) : square(SurfacedSquare(s.list, 0xFF0000, 8, filtered))
    {
        s.renderer.UpdateScreen();
        own = square->Aux().ownRenderTarget;
    }
    Stage s{40, 20};
    SObject* square;
    RenderTarget* own = nullptr;
};

// A surface or filter output whose pixels someone holds locked stays when the cache needs
// room (so does the surface a held filter output is made from); let go, both can be taken.
TEST(SurfacePurge, HeldLockedSurfacesStayUntilLetGo)
{
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filter output" : "surface");
        DrawnSquare d(filtered);
        ASSERT_TRUE(d.s.ready);
        RenderTarget* own = d.own;
        ASSERT_NE(nullptr, own);
        auto heldCanvas = [&] { return filtered ? own->filterOutput : own->canvas; };
        Canvas* held = heldCanvas();
        ASSERT_NE(nullptr, held);
        ASSERT_NE(nullptr, own->canvas);
        ASSERT_TRUE(held->LockBits(nullptr));
        render::SharedBitmapCache().PurgeForSpace(0xFFFFFFFFu);
        EXPECT_EQ(held, heldCanvas());
        EXPECT_NE(nullptr, own->canvas);
        EXPECT_FALSE(own->purged);
        held->UnlockBits(false);
        render::SharedBitmapCache().PurgeForSpace(0xFFFFFFFFu);
        EXPECT_EQ(nullptr, heldCanvas());
        EXPECT_EQ(nullptr, own->canvas);
    }
}

// The cache taking a filter output alone marks the target purged as taking its surface does;
// the next update filters the surface again and clears the mark.
TEST(SurfacePurge, APurgedFilterOutputMarksItsTarget)
{
    DrawnSquare d(true);
    ASSERT_TRUE(d.s.ready);
    RenderTarget* own = d.own;
    ASSERT_NE(nullptr, own);
    ASSERT_NE(nullptr, own->filterOutput);
    // Held, the surface stays; its filter output may go.
    ASSERT_TRUE(own->canvas->LockBits(nullptr));
    render::SharedBitmapCache().PurgeForSpace(0xFFFFFFFFu);
    own->canvas->UnlockBits(false);
    EXPECT_EQ(nullptr, own->filterOutput);
    EXPECT_NE(nullptr, own->canvas);
    EXPECT_TRUE(own->purged);
    d.square->Modify(SObject::kChanged);
    d.s.renderer.UpdateScreen();
    EXPECT_NE(nullptr, own->filterOutput);
    EXPECT_FALSE(own->purged);
}

} // namespace

namespace {

// A node cached as a bitmap masked by another: the mask's alpha, not its shape, masks it.
TEST(BitmapMask, TheMasksAlphaScalesTheMaskedPixels)
{
    Stage s(20, 10, true);
    ASSERT_TRUE(s.ready);
    SObject* masked = Square(s.list, s.list.Root(), 0xFF0000, 8);
    SObject* mask = Square(s.list, s.list.Root(), 0x000000, 4);
    // The mask's right half is half transparent.
    FillRect(*mask->EnsureDrawCommandList(), 0x000000, 50, 4, 0, 4, 4);
    masked->SetMaskPartner(mask);
    mask->SetMaskPartner(masked);
    mask->flags |= SObject::kIsMask;
    s.list.SetCacheAsBitmap(masked, true);
    s.list.SetCacheAsBitmap(mask, true);
    s.renderer.UpdateScreen();
    ASSERT_TRUE(masked->HasActiveCachedSurface());
    ASSERT_TRUE(mask->HasActiveCachedSurface());
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 1, 1));
    // Half the alpha where the mask is half transparent, nothing outside the mask.
    const uint32_t half = Px(&s.screen, 5, 1);
    EXPECT_GE(half >> 24, 0x7Eu);
    EXPECT_LE(half >> 24, 0x81u);
    EXPECT_EQ(0u, Px(&s.screen, 6, 5));
    EXPECT_EQ(0u, Px(&s.screen, 9, 1));
    // The mask moved: what it leaves and what it reaches are painted again.
    mask->matrix.SetTranslate(4 * 20, 0, true);
    mask->Modify(SObject::kChanged);
    s.renderer.UpdateScreen();
    EXPECT_EQ(0u, Px(&s.screen, 1, 1));
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 5, 1));
}

} // namespace
