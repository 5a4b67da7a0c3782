// Filters a script gives a display object: they replace what the placement gave, show on the
// stage, read back equal, and go when cleared.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/DisplacementMapFilter.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"

using namespace bmptest;

namespace {

TEST(ScriptFilters, ShowOnTheStageAndGoWhenCleared)
{
    Stage s(30, 30, true);
    ASSERT_TRUE(s.ready);
    SObject* square = Square(s.list, s.list.Root(), 0xFF0000, 4);
    square->matrix.SetTranslate(12 * 20, 12 * 20, true);
    s.renderer.UpdateScreen();
    ASSERT_EQ(0u, Px(&s.screen, 10, 13));
    EXPECT_EQ(nullptr, s.list.GetFilters(square));

    FilterList filters;
    auto* blur = new NativeBlurFilter();
    blur->blurX = blur->blurY = 8;
    filters.Append(blur);
    s.list.SetFilters(square, filters);
    s.renderer.UpdateScreen();
    EXPECT_NE(0u, Px(&s.screen, 10, 13));
    ASSERT_NE(nullptr, s.list.GetFilters(square));
    EXPECT_TRUE(FilterList::Equals(filters, *s.list.GetFilters(square)));
    // The list holds copies.
    blur->blurX = 2;
    EXPECT_FALSE(FilterList::Equals(filters, *s.list.GetFilters(square)));

    s.list.SetFilters(square, FilterList());
    s.renderer.UpdateScreen();
    EXPECT_EQ(nullptr, s.list.GetFilters(square));
    EXPECT_EQ(0u, Px(&s.screen, 10, 13));
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 13, 13));
}

TEST(ScriptFilters, SettingAnEqualListFiltersAgain)
{
    // A displacement filter compares equal while its map bitmap's pixels change; setting the
    // same list again is how a script shows the new map.
    Host h;
    Stage s(30, 30, true);
    ASSERT_TRUE(s.ready);
    SObject* square = Square(s.list, s.list.Root(), 0xFF0000, 4);
    square->matrix.SetTranslate(12 * 20, 12 * 20, true);
    BitmapDataCore* map = new BitmapDataCore(&h.host, 8, 8, false, 0xFF808080u);
    FilterList filters;
    auto* displace = new NativeDisplacementMapFilter();
    displace->SetMap(map);
    map->RemoveUser(nullptr);
    displace->componentX = 1;  // red
    displace->scaleX = 8;
    displace->mode = NativeDisplacementMapFilter::kColor;
    displace->color = 0;
    filters.Append(displace);
    s.list.SetFilters(square, filters);
    s.renderer.UpdateScreen();
    ASSERT_EQ(0xFFFF0000u, Px(&s.screen, 14, 13));  // a grey map moves nothing

    // Red 0xC0: every pixel reads two to its right, so the square's right half reads beyond it.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            map->SetPixel32(x, y, 0xFFC08080u);
    s.list.SetFilters(square, filters);
    EXPECT_TRUE(square->Aux().ownRenderTarget->filtersChanged);
    s.renderer.UpdateScreen();
    EXPECT_EQ(0u, Px(&s.screen, 14, 13));
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 13, 13));
}

} // namespace
