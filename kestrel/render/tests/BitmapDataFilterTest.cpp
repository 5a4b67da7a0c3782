/*
 * Applies native filters to bitmap data and checks the outcome against RunFilter, which gives the
 * filtered image and its origin relative to the source. The tests fill cores from images, call
 * ApplyFilterToBitmapData with a source rectangle and a destination point, and then compare the
 * target's pixels, the changed rectangle or the returned result. They cover a separate target, a
 * target that is its own source, output past the edges with a sprite listening, and arguments that
 * are refused.
 */
#include <gtest/gtest.h>

#include "kestrel/render/SObject.h"
#include "kestrel/render/filters/BitmapDataFilter.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ColorMatrixFilter.h"
#include "kestrel/render/filters/ConvolutionFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"
#include "kestrel/render/tests/FilterFixtures.h"
#include "kestrel/swf/CharacterDef.h"

using namespace filtertest;

namespace {

// Creates a core filled with the image and gives it up at the end of the scope through RemoveUser,
// not delete. One Core stands for one hold on the core, so the tests pass on the inner pointer and
// do not copy the struct.
struct Core {
    BitmapDataCore* core;
    Core(BitmapDataHost* host, const Image& img) : core(new BitmapDataCore(host, img.width, img.height, true, 0)) {
        bmptest::Fill(core->GetCanvas(), img.pixels);
    }
    ~Core() { core->RemoveUser(nullptr); }
};

}  // namespace

TEST(BitmapDataFilter, PlacesTheOutputAroundTheDestinationPoint) {
    FilterHost host;
    Image src = Square(12, 10, 3, 3, 4, 0xFF336699u);
    NativeBlurFilter blur;
    NativeDropShadowFilter shadow;
    NativeConvolutionFilter conv;
    conv.matrixX = 3;
    conv.matrixY = 3;
    conv.matrix = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    conv.divisor = 5;
    for (NativeFilter* f : std::initializer_list<NativeFilter*>{&blur, &shadow, &conv}) {
        SPOINT origin;
        Image want = RunFilter(*f, src, host, &origin);
        Core from(&host.host(), src);
        // At (15, 20) the 12 x 10 source leaves 15 pixels free on the left, 20 above, 13 on the
        // right and 10 below, room for output that spreads past the source.
        Core to(&host.host(), Solid(40, 40, 0));
        SRECT changed;
        ASSERT_EQ(ApplyFilterToBitmapData(to.core, from.core, SRECT::Make(0, 12, 0, 10), SPOINT{15, 20}, *f, &changed),
                  ApplyFilterResult::kApplied)
            << f->GetClassName();
        // SRECT::Make takes both x values first, then both y values. An origin.x of -2, for
        // example, would put the left edge at 15 - 2 = 13.
        EXPECT_EQ(changed, SRECT::Make(15 + origin.x, 15 + origin.x + want.width, 20 + origin.y, 20 + origin.y + want.height));
        for (int32_t y = 0; y < want.height; ++y)
            for (int32_t x = 0; x < want.width; ++x)
                ASSERT_EQ(Px(to.core->GetCanvas(), 15 + origin.x + x, 20 + origin.y + y), want.At(x, y))
                    << f->GetClassName() << " " << x << "," << y;
        // This rectangle is relative to the source, so the destination point does not enter into
        // it.
        EXPECT_EQ(GenerateFilterRect(to.core, SRECT::Make(0, 12, 0, 10), *f),
                  SRECT::Make(origin.x, origin.x + want.width, origin.y, origin.y + want.height));
    }
}

TEST(BitmapDataFilter, InPlaceFiltersReadTheOriginalPixels) {
    // The source and the target the same bitmap: every filter reads what was there before.
    FilterHost host;
    Image src = Noise(16, 12, 77);
    NativeBlurFilter blur;
    NativeDropShadowFilter shadow;
    NativeConvolutionFilter conv;
    conv.matrixX = 3;
    conv.matrixY = 1;
    conv.matrix = {1, 1, 1};
    conv.divisor = 3;
    NativeColorMatrixFilter cm;
    cm.matrix[4] = 40;
    // Follows the change to the matrix, so that the filter is prepared with the new value.
    cm.Prepare();
    for (NativeFilter* f : std::initializer_list<NativeFilter*>{&blur, &shadow, &conv, &cm}) {
        SPOINT origin;
        Image want = RunFilter(*f, src, host, &origin);
        Core self(&host.host(), src);
        SRECT changed;
        ASSERT_EQ(ApplyFilterToBitmapData(self.core, self.core, SRECT::Make(0, 16, 0, 12), SPOINT{0, 0}, *f, &changed),
                  ApplyFilterResult::kApplied);
        // Walks the bitmap, not the output, whose overhang is cut off at the edges. With an origin
        // of (-2, -2), bitmap pixel (0, 0) would be pixel (2, 2) of want.
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x)
                ASSERT_EQ(Px(self.core->GetCanvas(), x, y), want.At(x - origin.x, y - origin.y))
                    << f->GetClassName() << " " << x << "," << y;
    }
}

TEST(BitmapDataFilter, InvalidatesThePlacedOutputPastTheBitmapsEdges) {
    // A blur of the whole bitmap into itself at (0, 0): its output reaches past every edge,
    // and all of it is what the bitmap's users hear of.
    FilterHost host;
    Image src = Noise(100, 100, 5);
    NativeBlurFilter blur;
    SPOINT origin;
    Image want = RunFilter(blur, src, host, &origin);
    ASSERT_LT(origin.x, 0);
    ASSERT_LT(origin.y, 0);
    const SRECT placed = SRECT::Make(origin.x, origin.x + want.width, origin.y, origin.y + want.height);
    Core to(&host.host(), src);
    SObject sprite;
    CharacterDef imageSprite;
    imageSprite.type = kCharImageSprite;
    sprite.character = &imageSprite;
    BitmapDataRef ref;
    BitmapDataRef::Init(&ref, to.core, &sprite, &host.host());
    SRECT changed;
    ASSERT_EQ(ApplyFilterToBitmapData(to.core, to.core, SRECT::Make(0, 100, 0, 100), SPOINT{0, 0}, blur, &changed),
              ApplyFilterResult::kApplied);
    EXPECT_EQ(changed, placed);
    // An image sprite's changed area is the invalidated one a pixel wider each way.
    EXPECT_EQ(ref.bounds, SRECT::Make(placed.xmin - 1, placed.xmax + 1, placed.ymin - 1, placed.ymax + 1));
    // Released while the core, the sprite and its character are all still in scope.
    BitmapDataRef::Release(&ref);
}

TEST(BitmapDataFilter, RefusesWhatCannotBeDone) {
    FilterHost host;
    Core a(&host.host(), Solid(4, 4, 0xFFFFFFFFu));
    NativeBlurFilter blur;
    SRECT changed;
    EXPECT_EQ(ApplyFilterToBitmapData(a.core, a.core, SRECT(), SPOINT{0, 0}, blur, &changed),
              ApplyFilterResult::kInvalidBitmapData);
    // The right edge would be INT32_MAX - 2 + 4, which does not fit in 32 bits, so the call is
    // refused before anything is drawn.
    EXPECT_EQ(ApplyFilterToBitmapData(a.core, a.core, SRECT::Make(0, 4, 0, 4), SPOINT{INT32_MAX - 2, 0}, blur, &changed),
              ApplyFilterResult::kInvalidBitmapData);
    EXPECT_EQ(ApplyFilterToBitmapData(nullptr, a.core, SRECT::Make(0, 4, 0, 4), SPOINT{0, 0}, blur, &changed),
              ApplyFilterResult::kInvalidBitmapData);
    EXPECT_TRUE(changed.IsEmpty());
}
