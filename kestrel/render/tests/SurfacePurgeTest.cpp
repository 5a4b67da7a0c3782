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
    DisplayList list;
    StageRenderer stage(&list);
    CGBitmapCanvas screen(nullptr, 40, 20, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(screen.CreateBacking());
    stage.SetCanvas(&screen);
    stage.SetStageCamera(SRECT::Make(0, 800, 0, 400), SRECT::Make(0, 40, 0, 20), 2, StageRenderer::kNoScale);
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

} // namespace

namespace {

// A node cached as a bitmap masked by another: the mask's alpha, not its shape, masks it.
TEST(BitmapMask, TheMasksAlphaScalesTheMaskedPixels)
{
    DisplayList list;
    list.transparent = true;
    StageRenderer stage(&list);
    CGBitmapCanvas screen(nullptr, 20, 10, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(screen.CreateBacking());
    stage.SetCanvas(&screen);
    stage.SetStageCamera(SRECT::Make(0, 400, 0, 200), SRECT::Make(0, 20, 0, 10), 2, StageRenderer::kNoScale);
    SObject* masked = Square(list, list.Root(), 0xFF0000, 8);
    SObject* mask = Square(list, list.Root(), 0x000000, 4);
    // The mask's right half is half transparent.
    kshape::DrawCommandList& l = *mask->EnsureDrawCommandList();
    l.SolidFill(0x000000, false, 50);
    l.MoveTo(80, 0);
    l.LineTo(160, 0);
    l.LineTo(160, 80);
    l.LineTo(80, 80);
    l.LineTo(80, 0);
    l.EndFill();
    masked->SetMaskPartner(mask);
    mask->SetMaskPartner(masked);
    mask->flags |= SObject::kIsMask;
    list.SetCacheAsBitmap(masked, true);
    list.SetCacheAsBitmap(mask, true);
    stage.UpdateScreen();
    ASSERT_TRUE(masked->HasActiveCachedSurface());
    ASSERT_TRUE(mask->HasActiveCachedSurface());
    EXPECT_EQ(0xFFFF0000u, Px(&screen, 1, 1));
    // Half the alpha where the mask is half transparent, nothing outside the mask.
    const uint32_t half = Px(&screen, 5, 1);
    EXPECT_GE(half >> 24, 0x7Eu);
    EXPECT_LE(half >> 24, 0x81u);
    EXPECT_EQ(0u, Px(&screen, 6, 5));
    EXPECT_EQ(0u, Px(&screen, 9, 1));
    // The mask moved: what it leaves and what it reaches are painted again.
    mask->matrix.SetTranslate(4 * 20, 0, true);
    mask->Modify(SObject::kChanged);
    stage.UpdateScreen();
    EXPECT_EQ(0u, Px(&screen, 1, 1));
    EXPECT_EQ(0xFFFF0000u, Px(&screen, 5, 1));
}

} // namespace
