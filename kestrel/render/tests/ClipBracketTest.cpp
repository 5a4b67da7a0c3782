// Clips built from whole subtrees: a mask's clip fill takes the place of its fill list, a node
// of the clipping subtree projected in 3D adds nothing to the clip, and a clip layer projected in
// 3D opens no bracket.
#include <gtest/gtest.h>

#include "core/Matrix44.h"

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
    // Links the masked square and draws the stage until the mask's change has settled.
    void Show(Stage& s) {
        Link(s.list);
        mask->Modify(SObject::kChanged);
        s.renderer.UpdateScreen();
        s.renderer.UpdateScreen();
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

// The mask: a group of a square at its origin and one at (12, 12); `kind` says how the second
// is drawn.
enum class SecondSquare { kFlat, kCachedAsBitmap, kProjected };

struct MaskGroupCase {
    const char* name;
    SecondSquare second;
    uint32_t at14;  // the masked red square where the second mask square lies
};

TEST(MaskClip, NodesOfTheMaskClipWithTheirShapesUnlessProjectedIn3D) {
    const MaskGroupCase cases[] = {
        {"flat", SecondSquare::kFlat, 0xFFFF0000u},
        // Drawn through a bitmap of its own elsewhere, its shapes still clip.
        {"cached as a bitmap", SecondSquare::kCachedAsBitmap, 0xFFFF0000u},
        // A 3D node's shapes are not where its surface shows: it adds nothing.
        {"projected in 3D", SecondSquare::kProjected, 0u},
    };
    for (const MaskGroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(24, 24, true);
        ASSERT_TRUE(s.ready);
        SObject* group = s.list.CreateDetachedNode(nullptr);
        s.list.InsertIntoParent(group, s.list.Root(), int32_t(s.list.Root()->childCount));
        Square(s.list, group, 0x000000, 6);
        SObject* second = Square(s.list, group, 0x000000, 6);
        second->matrix.SetTranslate(12 * 20, 12 * 20, true);
        if (c.second == SecondSquare::kCachedAsBitmap)
            s.list.SetCacheAsBitmap(second, true);
        if (c.second == SecondSquare::kProjected) {
            Matrix44 m;
            m.SetFrom2D(second->matrix, 1.0f);
            s.list.SetMatrix3D(second, &m);
        }
        s.renderer.UpdateScreen();
        MaskedSquare m(group);
        m.Link(s.list);
        group->Modify(SObject::kChanged);
        s.renderer.UpdateScreen();
        EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 2, 2));
        EXPECT_EQ(c.at14, Px(&s.screen, 14, 14));
        EXPECT_EQ(0u, Px(&s.screen, 9, 9));
    }
}

TEST(MaskClip, AMaskCachedAsABitmapClipsANodeDrawnDirectly) {
    Stage s(24, 24, true);
    ASSERT_TRUE(s.ready);
    SObject* mask = Square(s.list, s.list.Root(), 0x000000, 6);
    s.list.SetCacheAsBitmap(mask, true);
    s.renderer.UpdateScreen();
    MaskedSquare(mask).Show(s);
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 2, 2));
    EXPECT_EQ(0u, Px(&s.screen, 10, 10));
}

// An empty sprite of the stage at (8, 8), below what is there.
SObject* SpriteAt8(Stage& s) {
    SObject* sprite = s.list.CreateDetachedNode(nullptr);
    s.list.InsertIntoParent(sprite, s.list.Root(), 0);
    sprite->matrix.SetTranslate(8 * 20, 8 * 20, true);
    return sprite;
}

// A mask inside a sprite at (8, 8) cached as a bitmap, masking a node of the stage that is not:
// the clip lies where the sprite's surface puts the mask.
TEST(MaskClip, AMaskInsideACachedSpriteClipsWhereTheSpriteShowsIt) {
    Stage s(24, 24, true);
    ASSERT_TRUE(s.ready);
    SObject* sprite = SpriteAt8(s);
    FillRect(*sprite->EnsureDrawCommandList(), 0x0000FF, 100, 10, 10, 2, 2);
    s.list.SetCacheAsBitmap(sprite, true);
    SObject* mask = Square(s.list, sprite, 0x000000, 6);
    s.renderer.UpdateScreen();
    ASSERT_TRUE(sprite->HasActiveCachedSurface());
    MaskedSquare(mask).Show(s);
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 10, 10));
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 13, 13));
    EXPECT_EQ(0u, Px(&s.screen, 2, 2));
    EXPECT_EQ(0u, Px(&s.screen, 15, 9));
    EXPECT_EQ(0xFF0000FFu, Px(&s.screen, 18, 18)) << "the sprite's own content";
}

// The masked node inside a sprite at (8, 8) cached as a bitmap, the mask a node of the stage at
// (10, 10): the clip lies where the mask shows on the stage.
TEST(MaskClip, AMaskOfTheStageClipsANodeInsideACachedSprite) {
    Stage s(32, 32, true);
    ASSERT_TRUE(s.ready);
    SObject* sprite = SpriteAt8(s);
    s.list.SetCacheAsBitmap(sprite, true);
    SObject* masked = Square(s.list, sprite, 0xFF0000, 20);
    SObject* mask = Square(s.list, s.list.Root(), 0x000000, 6);
    mask->matrix.SetTranslate(10 * 20, 10 * 20, true);
    s.renderer.UpdateScreen();
    ASSERT_TRUE(sprite->HasActiveCachedSurface());
    masked->SetMaskPartner(mask);
    mask->SetMaskPartner(masked);
    mask->flags |= SObject::kIsMask;
    mask->Modify(SObject::kChanged);
    masked->Modify(SObject::kChanged);
    s.renderer.UpdateScreen();
    s.renderer.UpdateScreen();
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 11, 11));
    EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 15, 15));
    EXPECT_EQ(0u, Px(&s.screen, 9, 9));
    EXPECT_EQ(0u, Px(&s.screen, 20, 20));
}

// A mask inside a sprite whose scroll rectangle (10 pixels square) does not reach it: the clip
// is the mask's shape wherever it lies, and moving the mask repaints where it was and is.
TEST(MaskClip, AMaskOutsideItsSpritesScrollRectangleRepaintsWhereItMoves) {
    for (bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled ? "scroll rectangle" : "none");
        Stage s(24, 24, true);
        ASSERT_TRUE(s.ready);
        SObject* sprite = s.list.CreateDetachedNode(nullptr);
        s.list.InsertIntoParent(sprite, s.list.Root(), 0);
        FillRect(*sprite->EnsureDrawCommandList(), 0x0000FF, 100, 0, 0, 2, 2);
        if (scrolled)
            s.list.SetScrollRect(sprite, true, 0, 0, 10 * 20, 10 * 20);
        SObject* mask = Square(s.list, sprite, 0x000000, 6);
        mask->matrix.SetTranslate(12 * 20, 0, true);
        MaskedSquare(mask).Show(s);
        ASSERT_EQ(0xFFFF0000u, Px(&s.screen, 14, 2));
        ASSERT_EQ(0u, Px(&s.screen, 14, 14));
        mask->matrix.SetTranslate(12 * 20, 12 * 20, true);
        mask->Modify(SObject::kChanged);
        s.renderer.UpdateScreen();
        EXPECT_EQ(0u, Px(&s.screen, 14, 2)) << "where the mask was";
        EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 14, 14)) << "where it is now";
    }
}

// A clip layer of 6 pixels at depth 1 clipping depth 2, where a red square of 20 lies.
TEST(ClipBracket, AClipLayerProjectedIn3DClipsNothing) {
    for (bool projected : {false, true}) {
        SCOPED_TRACE(projected ? "projected" : "flat");
        Stage s(24, 24, true);
        ASSERT_TRUE(s.ready);
        SObject* clipped = Square(s.list, s.list.Root(), 0xFF0000, 20);
        SObject* layer = Square(s.list, nullptr, 0x000000, 6);
        s.list.InsertIntoParent(layer, s.list.Root(), 0);
        ASSERT_EQ(layer->nextSibling, clipped);
        layer->depth = 1;
        layer->SetClipDepth(2);
        clipped->depth = 2;
        if (projected) {
            Matrix44 m;
            m.SetFrom2D(layer->matrix, 1.0f);
            s.list.SetMatrix3D(layer, &m);
        }
        s.renderer.UpdateScreen();
        s.renderer.UpdateScreen();
        EXPECT_EQ(0xFFFF0000u, Px(&s.screen, 2, 2));
        EXPECT_EQ(projected ? 0xFFFF0000u : 0u, Px(&s.screen, 10, 10));
    }
}

}  // namespace
