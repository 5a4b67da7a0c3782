// Bounds, concatenated transforms and point mapping of nodes, on small trees built by hand
// under a display list whose camera and sub-pixel factor the tests choose.
#include <gtest/gtest.h>

#include <cmath>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

// A list at stage scale `scale` moved by (dx, dy) device pixels, sub-pixel factor 4, with a
// sprite at depth 1 holding shapes; every node is unlinked before the list goes.
struct Tree {
    static constexpr int32_t kFactor = 4;

    explicit Tree(double scale = 1, int32_t dxPixels = 0, int32_t dyPixels = 0)
    {
        list.GetRenderTarget()->raster.subpixelFactor = kFactor;
        list.camera = render::FloatMatrix(scale * kFactor / 20, 0, 0, scale * kFactor / 20, dxPixels * kFactor,
                                          dyPixels * kFactor);
        shapeDef.type = kCharShape;
        // 10 by 5 pixels; strokes reach one pixel further on every side.
        shapeDef.edgeBounds = SRECT::Make(0, 200, 0, 100);
        shapeDef.bounds = SRECT::Make(-20, 220, -20, 120);
        spriteDef.type = kCharSprite;
        Add(list.Root(), &sprite, &spriteDef, 1);
    }
    ~Tree()
    {
        for (SObject* n : {&inner, &shape, &sprite})
            if (n->parent)
                n->parent->UnlinkChild(n);
    }
    void Add(SObject* parent, SObject* child, CharacterDef* def, int32_t depth)
    {
        child->SetCharacter(def);
        child->depth = depth;
        child->flags |= SObject::kVisible;
        child->matrix.SetIdentity(true);
        child->SetRenderTarget(list.GetRenderTarget());
        parent->InsertChild(child);
    }

    DisplayList list;
    CharacterDef shapeDef, spriteDef;
    SObject sprite, shape, inner;
};

SMATRIX Placed(double a, double b, double c, double d, int32_t tx, int32_t ty)
{
    return render::FloatMatrix(a, b, c, d, tx, ty);
}

TEST(NodeGeometry, LocalBoundsTakeStrokesWhenAskedAndADrawingBeforeTheCharacter)
{
    Tree t;
    t.Add(&t.sprite, &t.shape, &t.shapeDef, 1);
    EXPECT_EQ(t.shape.GetLocalBounds(true), SRECT::Make(-20, 220, -20, 120));
    EXPECT_EQ(t.shape.GetLocalBounds(false), SRECT::Make(0, 200, 0, 100));
    // A sprite's drawing is its own content.
    EXPECT_TRUE(t.sprite.GetLocalBounds(true).IsEmpty());
    kshape::DrawCommandList* drawing = t.sprite.EnsureDrawCommandList();
    drawing->SolidFill(0xFF0000, false, 100);
    drawing->MoveTo(40, 60);
    drawing->LineTo(140, 60);
    drawing->LineTo(140, 160);
    drawing->EndFill();
    EXPECT_EQ(t.sprite.GetLocalBounds(false), SRECT::Make(40, 140, 60, 160));
}

TEST(NodeGeometry, BoundsInParentAndListSpace)
{
    // Stage scale 2, moved 10 pixels right: a twip is 0.4 sub-pixels, plus 40.
    Tree t(2, 10, 0);
    t.sprite.matrix = Placed(2, 0, 0, 2, 1000, 400);
    t.Add(&t.sprite, &t.shape, &t.shapeDef, 1);
    t.shape.matrix = Placed(1, 0, 0, 1, 100, 0);

    struct Case {
        const char* what;
        const SObject* node;
        bool inList;
        bool withoutStrokes;
        SRECT expected;
    } cases[] = {
        {"shape in its parent, strokes", &t.shape, false, false, SRECT::Make(80, 320, -20, 120)},
        {"shape in its parent, edges", &t.shape, false, true, SRECT::Make(100, 300, 0, 100)},
        {"sprite in its parent", &t.sprite, false, true, SRECT::Make(1200, 1600, 400, 600)},
        // Twips of the stage times 0.4, then 40 sub-pixels to the right.
        {"shape on the device", &t.shape, true, true, SRECT::Make(520, 680, 160, 240)},
        {"sprite on the device", &t.sprite, true, true, SRECT::Make(520, 680, 160, 240)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.node->GetBounds(c.inList, c.withoutStrokes), c.expected) << c.what;

    // A scroll rectangle is what the sprite covers, whatever its children draw.
    t.list.SetScrollRect(&t.sprite, true, 50, 0, 100, 40);
    EXPECT_EQ(t.sprite.GetBounds(false, true), SRECT::Make(1000, 1200, 400, 480));
    // Its children move by minus the offset.
    EXPECT_EQ(t.shape.GetBounds(true, true), SRECT::Make(480, 640, 160, 240));
}

TEST(NodeGeometry, ConcatenatedMatrixToTheDeviceAndToTheStage)
{
    Tree t(2, 10, 0);
    t.sprite.matrix = Placed(2, 0, 0, 2, 200, 0);
    t.Add(&t.sprite, &t.shape, &t.shapeDef, 1);
    t.shape.matrix = Placed(1, 0, 0, 1, 100, 20);

    // To device twips: scale 2 of the sprite and 2 of the stage; (200 + 2 * 100) twips doubled
    // plus 10 pixels.
    SMATRIX device = t.shape.GetConcatenatedMatrix(false);
    EXPECT_NEAR(device.GetA(), 4, 1e-6);
    EXPECT_NEAR(device.GetD(), 4, 1e-6);
    EXPECT_EQ(device.tx, 800 + 200);
    EXPECT_EQ(device.ty, 80);
    // To the stage: the stage's own scale and offset undone.
    SMATRIX stage = t.shape.GetConcatenatedMatrix(true);
    EXPECT_NEAR(stage.GetA(), 2, 1e-6);
    EXPECT_NEAR(stage.GetB(), 0, 1e-6);
    EXPECT_NEAR(stage.tx, 400, 1);
    EXPECT_NEAR(stage.ty, 40, 1);
}

// On a display of two device pixels a point, what is asked in the list's space with the view
// scale comes out in points: bounds in the list, the matrix to the list, the concatenated
// matrix and the pixel bounds are halved; bounds in the parent and the matrix relative to the
// stage do not change.
TEST(NodeGeometry, ViewScaleDividesWhatIsMeasuredInTheListsSpace)
{
    Tree t(2, 10, 0);
    t.sprite.matrix = Placed(2, 0, 0, 2, 1000, 400);
    t.Add(&t.sprite, &t.shape, &t.shapeDef, 1);
    t.shape.matrix = Placed(1, 0, 0, 1, 100, 0);
    t.list.viewScale = 2;

    EXPECT_EQ(t.shape.GetBounds(true, true, false), SRECT::Make(520, 680, 160, 240));
    EXPECT_EQ(t.shape.GetBounds(true, true, true), SRECT::Make(260, 340, 80, 120));
    EXPECT_EQ(t.sprite.GetBounds(true, true, true), SRECT::Make(260, 340, 80, 120));
    EXPECT_EQ(t.shape.GetBounds(false, true, true), SRECT::Make(100, 300, 0, 100));
    EXPECT_NEAR(t.sprite.GetParentToListMatrix(&t.shape, false).GetA(), 0.8, 1e-6);
    EXPECT_NEAR(t.sprite.GetParentToListMatrix(&t.shape, true).GetA(), 0.4, 1e-6);

    // Scale 2 of the sprite and 2 of the stage, halved; the offset likewise: (1000 + 2 * 100)
    // twips doubled plus 10 pixels (200 twips), halved.
    SMATRIX device = t.shape.GetConcatenatedMatrix(false);
    EXPECT_NEAR(device.GetA(), 2, 1e-6);
    EXPECT_EQ(device.tx, 1300);
    SMATRIX stage = t.shape.GetConcatenatedMatrix(true);
    EXPECT_NEAR(stage.GetA(), 2, 1e-6);
    EXPECT_NEAR(stage.tx, 1200, 1);
    EXPECT_NEAR(stage.ty, 400, 1);

    // Strokes from -1 to 11 pixels by -1 to 6, in points: 0 to 6 by 0 to 4 (the left and top
    // edges divide toward zero, the size rounds up).
    Tree u;
    u.Add(&u.sprite, &u.shape, &u.shapeDef, 1);
    EXPECT_EQ(u.shape.GetPixelBounds(), SRECT::Make(-1, 11, -1, 6));
    u.list.viewScale = 2;
    EXPECT_EQ(u.shape.GetPixelBounds(), SRECT::Make(0, 6, 0, 4));
}

TEST(NodeGeometry, ConcatenatedColorTransformMultipliesDown)
{
    Tree t;
    t.Add(&t.sprite, &t.shape, &t.shapeDef, 1);
    t.sprite.cxform.flags = ColorTransform::kHasMultiply | ColorTransform::kHasAdd;
    t.sprite.cxform.multiply[ColorTransform::kAlpha] = 128;
    t.sprite.cxform.add[ColorTransform::kRed] = 10;
    t.shape.cxform.flags = ColorTransform::kHasMultiply;
    t.shape.cxform.multiply[ColorTransform::kAlpha] = 128;
    t.shape.cxform.multiply[ColorTransform::kRed] = 128;
    ColorTransform c = t.shape.GetConcatenatedColorTransform();
    EXPECT_EQ(c.multiply[ColorTransform::kAlpha], 64);
    EXPECT_EQ(c.multiply[ColorTransform::kRed], 128);
    EXPECT_EQ(c.add[ColorTransform::kRed], 10);
    EXPECT_EQ(t.sprite.GetConcatenatedColorTransform(), t.sprite.cxform);
}

TEST(NodeGeometry, PixelBoundsAreWholePixelsCoveringTheContent)
{
    Tree t;
    t.Add(&t.sprite, &t.shape, &t.shapeDef, 1);
    // Half a pixel right, strokes from -0.5 to 11.5 pixels: the left edge divides toward zero
    // and the width (12 pixels) rounds up.
    t.shape.matrix = Placed(1, 0, 0, 1, 10, 0);
    EXPECT_EQ(t.shape.GetPixelBounds(), SRECT::Make(0, 12, -1, 6));
    EXPECT_EQ(t.sprite.GetPixelBounds(), SRECT::Make(0, 12, -1, 6));
    // Nothing drawn: a rectangle of no size at the origin.
    t.sprite.matrix = Placed(1, 0, 0, 1, 200, 100);
    t.sprite.UnlinkChild(&t.shape);
    EXPECT_EQ(t.sprite.GetPixelBounds(), SRECT::Make(10, 10, 5, 5));
}

TEST(NodeGeometry, AncestorStateStopsOutsideAScrollRectangle)
{
    Tree t;
    t.Add(&t.sprite, &t.shape, &t.shapeDef, 1);
    t.list.SetScrollRect(&t.sprite, true, 0, 0, 100, 100); // 5 by 5 pixels
    render::RenderState state;
    SPOINT inside{8, 8}, outside{40, 8};
    EXPECT_TRUE(t.shape.GetAncestorState(state, &inside));
    EXPECT_FALSE(t.shape.GetAncestorState(state, &outside));
    SObject loose;
    EXPECT_FALSE(loose.GetAncestorState(state, nullptr));
    EXPECT_TRUE(state.matrix.IsIdentity());
}

TEST(NodeGeometry, PointsMapIntoTheSurfaceOfACachedAncestor)
{
    Tree t;
    t.Add(&t.sprite, &t.shape, &t.shapeDef, 1);
    SPOINT p{30, 20};
    t.shape.MapPointToSurface(p);
    EXPECT_EQ(p, (SPOINT{30, 20}));
    t.list.SetCacheAsBitmap(&t.sprite, true);
    RenderTarget* own = t.sprite.Aux().ownRenderTarget;
    own->active = true;
    own->originX = 12 * Tree::kFactor;
    own->originY = 4 * Tree::kFactor;
    t.shape.MapPointToSurface(p);
    EXPECT_EQ(p, (SPOINT{18, 16}));
}

} // namespace
