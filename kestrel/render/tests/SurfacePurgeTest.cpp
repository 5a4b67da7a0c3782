// Which cached surfaces the bitmap cache may take back under memory pressure: not those of text.
#include <gtest/gtest.h>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/displaylist/RenderTarget.h"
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
