#include <gtest/gtest.h>

#include "mediaengine/captions/CaptionLayout.h"
#include "mediaengine/captions/ClosedCaptions.h"

namespace {

TEST(CaptionLayout, GridOfAFullHdVideo) {
    // CEA-608 at standard size on 1920 x 1080: 12 % insets, 42 columns across.
    const CaptionInsets in = CaptionSafeInsets(kCaptionsCEA608, 1920, 1080, false, "");
    EXPECT_EQ(in.x, 230);
    EXPECT_EQ(in.y, 129);
    const CaptionGrid g = CaptionGridFor(kCaptionsCEA608, 1920, 1080, in, 1);
    EXPECT_EQ(g.columnsAcross, 42);
    EXPECT_EQ(g.cellWidth, 34);
    EXPECT_EQ(g.cellHeight, 54);
    int32_t w = 0, h = 0;
    CaptionWindowPixels(g, 15, 32, &w, &h);
    EXPECT_EQ(w, 1090);
    EXPECT_EQ(h, 812);
    struct Case {
        uint8_t mode;
        int32_t pen;
        int32_t gridColumns;
    } cases[] = {{kCaptionsCEA608, 0, 42}, {kCaptionsCEA608, 2, 24}, {kCaptionsCEA708, 0, 55},
                 {kCaptionsCEA708, 1, 42}, {kCaptionsCEA708, 2, 32}, {kCaptionsWebVTT, 2, 42}};
    for (const Case& c : cases)
        EXPECT_EQ(CaptionGridFor(c.mode, 1920, 1080, in, c.pen).gridColumns, c.gridColumns) << int(c.mode) << c.pen;
    EXPECT_EQ(CaptionSafeInsets(kCaptionsWebVTT, 1920, 1080, false, "").x, 0);
}

TEST(CaptionLayout, SafeAreas) {
    struct Case {
        const char* text;
        int32_t x, y;
    } cases[] = {
        {"30%", 480, 270},     // held at 25 %
        {"5%,10%", 96, 108},   // horizontal, then vertical
        {"10", 230, 129},      // no percentage: the default insets stay
        {"0%", 0, 0},
        {"1e10%", 480, 270},     // past any integer: still held at 25 %
        {"5%,1e10%", 96, 270},
        {"-1e10%,nan%", 0, 0},   // below 0, or no number: 0
    };
    for (const Case& c : cases) {
        const CaptionInsets in = CaptionSafeInsets(kCaptionsCEA708, 1920, 1080, true, c.text);
        EXPECT_EQ(in.x, c.x) << c.text;
        EXPECT_EQ(in.y, c.y) << c.text;
    }
}

TEST(CaptionLayout, PlacementByAnchorInsetsAndOtherPictures) {
    const CaptionInsets in = CaptionSafeInsets(kCaptionsCEA708, 1920, 1080, false, "");
    const CaptionGrid g = CaptionGridFor(kCaptionsCEA708, 1920, 1080, in, 1);
    CaptionPlacement p;
    // Anchored past the right edge: pulled back to end at W - inset.
    CaptionAnchor right{200, 10, 0};
    ASSERT_TRUE(PlaceCaptionWindow(1920, 1080, in, g, right, 400, 100, false, "", 0, 0, &p));
    EXPECT_EQ(p.x, 1920 - in.x - 400);
    EXPECT_EQ(p.y, g.verticalUnit * 10 + in.y);
    EXPECT_EQ(p.fwidth, 400 * 65536 / 1920);
    // Bottom centre, its bottom kept 20 % above the video's.
    CaptionAnchor bottom{66, 74, 7};
    ASSERT_TRUE(PlaceCaptionWindow(1920, 1080, in, g, bottom, 400, 100, true, "20%", 0, 0, &p));
    EXPECT_EQ(p.y + 100, 1080 - 216);
    EXPECT_EQ(p.x, g.horizontalUnit * 66 + in.x - 200);
    // Pictures already shown over 500-800 push an overlapping window (529-629)
    // below them, or above when below would leave the video.
    CaptionAnchor middle{0, 40, 0};
    ASSERT_TRUE(PlaceCaptionWindow(1920, 1080, in, g, middle, 400, 100, false, "", 0, 0, &p));
    EXPECT_EQ(p.y, 529);
    ASSERT_TRUE(PlaceCaptionWindow(1920, 1080, in, g, middle, 400, 100, false, "", 500, 800, &p));
    EXPECT_EQ(p.y, 800);
    ASSERT_TRUE(PlaceCaptionWindow(1920, 1080, in, g, middle, 400, 100, false, "", 500, 1000, &p));
    EXPECT_EQ(p.y, 400);
    EXPECT_FALSE(PlaceCaptionWindow(0, 1080, in, g, middle, 400, 100, false, "", 0, 0, &p));
    // Bottom insets past any integer keep the window as far up as it goes.
    for (const char* huge : {"1e10", "1e10%", "3000000000"}) {
        ASSERT_TRUE(PlaceCaptionWindow(1920, 1080, in, g, middle, 400, 100, true, huge, 0, 0, &p));
        EXPECT_EQ(p.y, 0) << huge;
    }
}

}  // namespace
