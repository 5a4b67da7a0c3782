// Clips built from whole subtrees: a mask's clip fill takes the place of its fill list, and a
// node of the clipping subtree drawn through a surface of its own adds nothing to the clip.
#include <gtest/gtest.h>

#include "kestrel/render/RenderObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"

using namespace bmptest;

namespace {

// A red square of 20 pixels masked by a node of the stage.
struct MaskedSquare {
    explicit MaskedSquare(SObject* maskNode) : mask(maskNode) {}
    void Link(DisplayList& list) {
        masked = Square(list, list.Root(), 0xFF0000, 20);
        masked->SetMaskPartner(mask);
        mask->SetMaskPartner(masked);
        mask->flags |= SObject::kIsMask;
    }
    SObject* mask;
    SObject* masked = nullptr;
};

TEST(MaskClip, TheClipFillReplacesTheMasksFillList) {
    Stage s(24, 24, true);
    ASSERT_TRUE(s.ready);
    MaskedSquare m(Square(s.list, s.list.Root(), 0x000000, 6));
    m.Link(s.list);
    // Drawn twice, so that the second clip finds the first in the mask's list.
    for (int pass = 0; pass < 2; ++pass) {
        m.mask->Modify(SObject::kChanged);
        s.renderer.UpdateScreen();
        ASSERT_NE(nullptr, m.mask->renderObject);
        const RFillStyle* fills = m.mask->renderObject->data.fills;
        ASSERT_NE(nullptr, fills) << pass;
        EXPECT_EQ(kFillNone, fills->type) << pass;
        EXPECT_EQ(nullptr, fills->next) << pass;
    }
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 2, 2));
    EXPECT_EQ(0u, Px(&s.screen, 10, 10));
}

TEST(MaskClip, ANodeOfTheMaskDrawnThroughItsOwnSurfaceAddsNothing) {
    Stage s(24, 24, true);
    ASSERT_TRUE(s.ready);
    // The mask: a group of a square at its origin and one at (12, 12) cached as a bitmap.
    SObject* group = s.list.CreateDetachedNode(nullptr);
    s.list.InsertIntoParent(group, s.list.Root(), int32_t(s.list.Root()->childCount));
    Square(s.list, group, 0x000000, 6);
    SObject* cached = Square(s.list, group, 0x000000, 6);
    cached->matrix.SetTranslate(12 * 20, 12 * 20, true);
    s.list.SetCacheAsBitmap(cached, true);
    s.renderer.UpdateScreen();
    MaskedSquare m(group);
    m.Link(s.list);
    group->Modify(SObject::kChanged);
    s.renderer.UpdateScreen();
    ASSERT_TRUE(cached->HasActiveCachedSurface());
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 2, 2));
    EXPECT_EQ(0u, Px(&s.screen, 14, 14));
}

}  // namespace
