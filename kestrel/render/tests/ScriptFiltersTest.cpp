// Filters a script gives a display object: they replace what the placement gave, show on the
// stage, read back equal, and go when cleared.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"

using namespace bmptest;

namespace {

TEST(ScriptFilters, ShowOnTheStageAndGoWhenCleared)
{
    DisplayList list;
    list.transparent = true;
    StageRenderer stage(&list);
    CGBitmapCanvas screen(nullptr, 30, 30, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(screen.CreateBacking());
    stage.SetCanvas(&screen);
    stage.SetStageCamera(SRECT::Make(0, 600, 0, 600), SRECT::Make(0, 30, 0, 30), 2, StageRenderer::kNoScale);
    SObject* square = Square(list, list.Root(), 0xFF0000, 4);
    square->matrix.SetTranslate(12 * 20, 12 * 20, true);
    stage.UpdateScreen();
    ASSERT_EQ(0u, Px(&screen, 10, 13));
    EXPECT_EQ(nullptr, list.GetFilters(square));

    FilterList filters;
    auto* blur = new NativeBlurFilter();
    blur->blurX = blur->blurY = 8;
    filters.Append(blur);
    list.SetFilters(square, filters);
    stage.UpdateScreen();
    EXPECT_NE(0u, Px(&screen, 10, 13));
    ASSERT_NE(nullptr, list.GetFilters(square));
    EXPECT_TRUE(FilterList::Equals(filters, *list.GetFilters(square)));
    // The list holds copies.
    blur->blurX = 2;
    EXPECT_FALSE(FilterList::Equals(filters, *list.GetFilters(square)));

    list.SetFilters(square, FilterList());
    stage.UpdateScreen();
    EXPECT_EQ(nullptr, list.GetFilters(square));
    EXPECT_EQ(0u, Px(&screen, 10, 13));
    EXPECT_EQ(0xFFFF0000u, Px(&screen, 13, 13));
}

} // namespace
