// The script-side view of a node: scales, rotation and size kept beside the matrix, the
// matrix setter, blend modes, cache-as-bitmap and masks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

namespace {

SMATRIX Float(double a, double b, double c, double d)
{
    return render::FloatMatrix(a, b, c, d, 0, 0);
}

TEST(NodeTransformProperties, DerivedFromTheMatrix)
{
    struct Case {
        const char* what;
        SMATRIX m;
        double xScale, yScale, rotation;
    } cases[] = {
        {"double width", Float(2, 0, 0, 1), 200, 100, 0},
        {"quarter turn", Float(0, 1, -1, 0), 100, 100, 90},
        {"half turn", Float(-1, 0, 0, -1), 100, 100, 180},
        {"shrunk and turned back", Float(0, -0.5, 0.5, 0), 50, 50, -90},
    };
    for (const Case& c : cases) {
        SObject n;
        n.matrix = c.m;
        n.UpdateTransformProperties();
        EXPECT_NEAR(n.xScale, c.xScale, 1e-4) << c.what;
        EXPECT_NEAR(n.yScale, c.yScale, 1e-4) << c.what;
        EXPECT_NEAR(n.rotation, c.rotation, 1e-3) << c.what;
        // The matrix keeps the form it came in.
        EXPECT_TRUE(n.matrix.IsFloat()) << c.what;
    }
}

TEST(NodeTransformProperties, SettersRebuildTheMatrixAndKeepTheSkew)
{
    SObject n;
    n.matrix = Float(1, 0, 0.5, 1); // y axis leans right
    n.matrix.tx = 300;
    n.UpdateTransformProperties();
    const double lean = n.matrix.GetC();
    n.SetTransformProperty(SObject::kPropertyRotation, 30);
    n.SetTransformProperty(SObject::kPropertyXScale, 150);
    n.SetTransformProperty(SObject::kPropertyRotation, 0);
    n.SetTransformProperty(SObject::kPropertyXScale, 100);
    EXPECT_NEAR(n.matrix.GetA(), 1, 1e-4);
    EXPECT_NEAR(n.matrix.GetB(), 0, 1e-4);
    EXPECT_NEAR(n.matrix.GetC(), lean * n.yScale / 100 / std::hypot(lean, 1), 1e-3);
    EXPECT_EQ(n.matrix.tx, 300);
    EXPECT_NEAR(n.rotation, 0, 0);

    // Not a number collapses the axis.
    n.SetTransformProperty(SObject::kPropertyXScale, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(n.matrix.GetA(), 0);
    EXPECT_EQ(n.matrix.GetB(), 0);
}

TEST(NodeTransformProperties, WidthAndHeightScaleTheirAxis)
{
    DisplayList list;
    CharacterDef wide, flat;
    wide.type = flat.type = kCharShape;
    wide.bounds = wide.edgeBounds = SRECT::Make(0, 2000, 0, 1000); // 100 by 50 pixels
    flat.bounds = flat.edgeBounds = SRECT::Make(100, 100, 0, 1000); // no width at all
    SObject shape, line;
    shape.SetCharacter(&wide);
    line.SetCharacter(&flat);
    for (SObject* n : {&shape, &line}) {
        n->matrix.SetIdentity(true);
        n->SetRenderTarget(list.GetRenderTarget());
    }

    shape.flags = 0;
    shape.SetTransformProperty(SObject::kPropertyWidth, 50);
    EXPECT_NEAR(shape.xScale, 50, 1e-9);
    EXPECT_NEAR(shape.yScale, 100, 1e-9);
    EXPECT_NEAR(shape.matrix.GetA(), 0.5, 1e-4);
    EXPECT_TRUE(shape.flags & SObject::kChanged);
    shape.SetTransformProperty(SObject::kPropertyHeight, 100);
    EXPECT_NEAR(shape.yScale, 200, 1e-9);
    EXPECT_NEAR(shape.matrix.GetD(), 2, 1e-4);
    // The same size again leaves the node unmarked.
    shape.flags = 0;
    shape.SetTransformProperty(SObject::kPropertyHeight, 100);
    EXPECT_FALSE(shape.flags & SObject::kChanged);

    line.SetTransformProperty(SObject::kPropertyWidth, 40);
    EXPECT_EQ(line.xScale, 0);
}

TEST(NodeTransformProperties, ATextFieldKeepsItsSizeWhenGivenItAgain)
{
    DisplayList list;
    CharacterDef fieldDef;
    fieldDef.type = kCharEditText;
    fieldDef.bounds = fieldDef.edgeBounds = SRECT::Make(0, 1000, 0, 400); // 50 by 20 pixels
    SObject field;
    field.SetCharacter(&fieldDef);
    field.SetRenderTarget(list.GetRenderTarget());
    field.matrix = Float(1, 0, 0.25, 1); // a skew that a rebuild from the fields would lose
    field.flags = 0;
    field.SetTransformProperty(SObject::kPropertyWidth, 50);
    EXPECT_EQ(field.flags, 0u);
    EXPECT_FLOAT_EQ(field.matrix.fc, 0.25f);
    // A negative size changes nothing but the matrix rebuilt from the fields.
    field.UpdateTransformProperties();
    field.SetTransformProperty(SObject::kPropertyHeight, -5);
    EXPECT_NEAR(field.matrix.GetD(), 1, 1e-3);
    EXPECT_NEAR(field.xScale, 100, 1e-9);
    // Before its field is made, another size scales the character's rectangle to it, its skew kept.
    field.SetTransformProperty(SObject::kPropertyWidth, 100);
    EXPECT_TRUE(field.flags & SObject::kChanged);
    EXPECT_NEAR(field.xScale, 200, 1e-9);
    EXPECT_NEAR(field.matrix.GetA(), 2, 1e-3);
    EXPECT_NEAR(field.matrix.GetC(), 0.25, 1e-3);
}

// A text field's width and height are its rectangle's: setting them moves the rectangle's right
// or bottom edge and leaves the matrix (scale, skew) as it is.
TEST(NodeTransformProperties, ATextFieldIsSizedByItsRectangle) {
    DisplayList list;
    CharacterDef fieldDef;
    fieldDef.type = kCharEditText;
    fieldDef.bounds = fieldDef.edgeBounds = SRECT::Make(200, 1200, 100, 500);  // 50 by 20 pixels
    SObject field;
    field.SetCharacter(&fieldDef);
    field.AttachTextField();
    ASSERT_NE(field.TextField(), nullptr);
    field.SetRenderTarget(list.GetRenderTarget());
    field.matrix = Float(1.5, 0, 0.25, 1);
    field.UpdateTransformProperties();
    const SMATRIX before = field.matrix;

    field.flags = 0;
    field.SetTransformProperty(SObject::kPropertyWidth, 80.07);
    EXPECT_TRUE(field.flags & SObject::kChanged);
    EXPECT_EQ(field.TextField()->definedBounds, SRECT::Make(200, 200 + 1601, 100, 500));
    EXPECT_TRUE(render::SameMatrix(field.matrix, before));
    EXPECT_NEAR(field.xScale, 150, 1e-4);
    field.SetTransformProperty(SObject::kPropertyHeight, 35);
    EXPECT_EQ(field.TextField()->definedBounds, SRECT::Make(200, 1801, 100, 800));
    EXPECT_TRUE(render::SameMatrix(field.matrix, before));
    // Measured in the parent, the field is its new rectangle under its matrix.
    const SRECT placed = field.GetBounds(false, false);
    EXPECT_NEAR((placed.xmax - placed.xmin) / 20.0, (1601 * 1.5 + 700 * 0.25) / 20, 0.1);

    // Its size again, or a negative one, changes nothing.
    field.flags = 0;
    field.SetTransformProperty(SObject::kPropertyHeight, 35);
    field.SetTransformProperty(SObject::kPropertyWidth, -3);
    EXPECT_EQ(field.flags, 0u);
    EXPECT_EQ(field.TextField()->definedBounds, SRECT::Make(200, 1801, 100, 800));
    // A width of 0 closes the rectangle on its left edge.
    field.SetTransformProperty(SObject::kPropertyWidth, 0);
    EXPECT_EQ(field.TextField()->definedBounds.xmax, 200);
}

// A field whose auto-size is pending is measured as it will show: given the width auto-size
// makes of it, nothing changes and the node stays unmarked.
TEST(NodeTransformProperties, ATextFieldIsSizedFromItsAutoSizedRectangle)
{
    DisplayList list;
    CharacterDef fieldDef;
    fieldDef.type = kCharEditText;
    fieldDef.bounds = fieldDef.edgeBounds = SRECT::Make(200, 1200, 100, 500);
    auto pendingField = [&](SObject* n) {
        n->SetCharacter(&fieldDef);
        n->AttachTextField();
        n->SetRenderTarget(list.GetRenderTarget());
        n->matrix.SetIdentity(true);
        n->UpdateTransformProperties();
        EditText* field = n->TextField();
        field->autoSize = 1;
        field->autoSized = false;
        return field;
    };
    SObject twin, field;
    ASSERT_NE(pendingField(&twin), nullptr);
    const SRECT fitted = twin.TextField()->ApplyAutoSize();
    ASSERT_NE(fitted.xmax, 1200);
    EditText* edit = pendingField(&field);
    ASSERT_NE(edit, nullptr);
    field.flags = 0;
    field.SetTransformProperty(SObject::kPropertyWidth, (fitted.xmax - fitted.xmin) / 20.0);
    EXPECT_EQ(field.flags & SObject::kChanged, 0u);
    EXPECT_EQ(edit->definedBounds, fitted);
}

TEST(NodeTransformProperties, OlderContentUsesTheFixedForm)
{
    // A version 6 movie: matrices and arithmetic in 16.16.
    swftest::SwfBuilder b(6);
    swftest::Matrix m;
    m.hasScale = true;
    m.scaleX = m.scaleY = 0x20000; // 200 %
    b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1, &m).ShowFrame().End();
    auto p = playtest::Play(b.Build());
    SObject* node = p->Root()->ChildAtDepth(1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->xScale, 200);
    EXPECT_EQ(node->yScale, 200);
    node->SetTransformProperty(SObject::kPropertyRotation, 90);
    EXPECT_FALSE(node->matrix.IsFloat());
    EXPECT_EQ(node->matrix.a, 0);
    EXPECT_EQ(node->matrix.b, 0x20000);
    EXPECT_EQ(node->matrix.c, -0x20000);
    EXPECT_EQ(node->matrix.d, 0);
}

// The number form is the player's: running ActionScript 1 and 2 code above version 7, else a
// root movie of version 8 or later, makes float matrices whatever the node's own movie is.
TEST(NodeTransformProperties, TheNumberFormIsThePlayersNotTheNodesMovies)
{
    const struct {
        const char* what;
        uint8_t rootVersion;
        int32_t running;
        uint8_t nodeVersion;
        bool floatForm;
    } cases[] = {
        {"older movie in a version 8 root", 8, 0, 6, true},
        {"version 8 movie in an older root", 6, 0, 8, false},
        {"version 8 code running in an older root", 6, 8, 6, true},
        {"version 7 code running in a version 8 root", 8, 7, 8, false},
    };
    for (const auto& c : cases) {
        swftest::SwfBuilder b(c.rootVersion);
        b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1).ShowFrame().End();
        auto p = playtest::Play(b.Build());
        ASSERT_NE(p->list.Root()->ChildAtDepth(0), nullptr) << c.what;
        const int32_t running = c.running;
        p->list.runningActionVersion = [running] { return running; };
        ScriptPlayer own(&p->list);
        own.version = c.nodeVersion;
        CharacterDef def;
        def.type = kCharShape;
        def.movie = &own;
        def.bounds = def.edgeBounds = SRECT::Make(0, 200, 0, 200);
        SObject n;
        n.SetCharacter(&def);
        n.SetRenderTarget(p->list.GetRenderTarget());
        n.matrix.SetIdentity(!c.floatForm);
        n.UpdateTransformProperties();
        n.SetTransformProperty(SObject::kPropertyRotation, 90);
        EXPECT_EQ(n.matrix.IsFloat(), c.floatForm) << c.what;
        EXPECT_NEAR(n.matrix.GetB(), 1, 1e-3) << c.what;
        n.SetRenderTarget(nullptr);
        p->list.runningActionVersion = nullptr;
    }
}

TEST(NodeOperations, SetMatrixDerivesTheScriptFields)
{
    struct Case {
        const char* what;
        SMATRIX m;
        double xScale, yScale, rotation;
    } cases[] = {
        {"x scale alone", Float(2, 0, 0, 1), 200, 100, 0},
        {"y scale alone, mirrored", Float(1, 0, 0, -1), 100, -100, 0},
        {"quarter turn", Float(0, 1, -1, 0), 100, 100, 90},
        {"mirrored turn", Float(0, 1, 1, 0), 100, -100, 90},
    };
    for (const Case& c : cases) {
        SObject n;
        n.SetMatrix(c.m);
        EXPECT_NEAR(n.xScale, c.xScale, 1e-4) << c.what;
        EXPECT_NEAR(n.yScale, c.yScale, 1e-4) << c.what;
        EXPECT_NEAR(n.rotation, c.rotation, 1e-4) << c.what;
    }
}

TEST(NodeOperations, BlendModeNamesAndMarking)
{
    EXPECT_STREQ(SObject::BlendModeName(14), "hardlight");
    EXPECT_STREQ(SObject::BlendModeName(0), "opaque");
    EXPECT_EQ(SObject::BlendModeName(15), nullptr);
    EXPECT_EQ(SObject::BlendModeFromName("hardlight"), 14);
    EXPECT_EQ(SObject::BlendModeFromName("opaque"), 0);
    EXPECT_EQ(SObject::BlendModeFromName("Hardlight"), -1);

    SObject n;
    n.SetBlendModeProperty(14);
    EXPECT_EQ(n.blendMode, 14);
    EXPECT_TRUE(n.flags & SObject::kChanged);
    // A node without a timeline is marked as touched by script both times; the same mode
    // again is no change.
    EXPECT_TRUE(n.flags & SObject::kScriptModified);
    n.flags = 0;
    n.SetBlendModeProperty(14);
    EXPECT_FALSE(n.flags & SObject::kChanged);
    EXPECT_TRUE(n.flags & SObject::kScriptModified);
    n.SetBlendModeProperty(16);
    EXPECT_EQ(n.blendMode, 14);
}

TEST(NodeOperations, CacheAsBitmapReadsEitherReason)
{
    DisplayList list;
    SObject n;
    n.SetRenderTarget(list.GetRenderTarget());
    EXPECT_FALSE(n.GetCacheAsBitmapProperty());
    n.SetCacheAsBitmapProperty(true);
    RenderTarget* own = n.Aux().ownRenderTarget;
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->cacheReasons & RenderTarget::kCacheAsBitmap);
    EXPECT_TRUE(own->redrawForced);
    EXPECT_TRUE(list.cachedSurfacesUsed);
    // Filters keep the node cached while the script's request is off.
    own->cacheReasons |= RenderTarget::kFilters;
    n.SetCacheAsBitmapProperty(false);
    EXPECT_FALSE(own->cacheReasons & RenderTarget::kCacheAsBitmap);
    EXPECT_TRUE(n.GetCacheAsBitmapProperty());
    own->cacheReasons = 0;
    EXPECT_FALSE(n.GetCacheAsBitmapProperty());
}

// Turning the request off on a node that never had a surface leaves it without a target of
// its own, so that a later reason (here an opaque background) still has the list lay out its
// surface.
TEST(NodeOperations, CacheAsBitmapOffOnAFreshNodeMakesNoTarget)
{
    DisplayList list;
    SObject n;
    n.SetRenderTarget(list.GetRenderTarget());
    n.SetCacheAsBitmapProperty(false);
    EXPECT_EQ(n.Aux().ownRenderTarget, nullptr);
    EXPECT_FALSE(list.cachedSurfacesUsed);
    list.SetOpaqueBackground(&n, true, 0xFF);
    ASSERT_NE(n.Aux().ownRenderTarget, nullptr);
    EXPECT_TRUE(list.cachedSurfacesUsed);
}

TEST(NodeOperations, SetMaskMovesTheMaskBetweenNodes)
{
    SObject a, b, mask;
    EXPECT_FALSE(a.SetMask(&a));
    mask.clipDepth = 5; // a clip layer made a mask stops clipping by depth
    ASSERT_TRUE(a.SetMask(&mask));
    EXPECT_EQ(a.Aux().maskPartner, &mask);
    EXPECT_EQ(mask.Aux().maskPartner, &a);
    EXPECT_TRUE(mask.flags & SObject::kIsMask);
    EXPECT_EQ(mask.clipDepth, 0);

    // The mask moves to b: a is unmasked.
    b.clipDepth = 3;
    ASSERT_TRUE(b.SetMask(&mask));
    EXPECT_EQ(a.Aux().maskPartner, nullptr);
    EXPECT_EQ(b.Aux().maskPartner, &mask);
    EXPECT_EQ(mask.Aux().maskPartner, &b);
    EXPECT_EQ(b.clipDepth, 0);

    // No mask: both sides let go.
    ASSERT_TRUE(b.SetMask(nullptr));
    EXPECT_EQ(b.Aux().maskPartner, nullptr);
    EXPECT_EQ(mask.Aux().maskPartner, nullptr);
    EXPECT_FALSE(mask.flags & SObject::kIsMask);
}

// A cached node made a mask draws its surface again only where the newer scripts' rules ask
// for it; the masked node always does.
TEST(NodeOperations, ACachedMaskRedrawsByTheScriptsRule)
{
    for (const bool redrawMask : {false, true}) {
        DisplayList list;
        SObject a, mask;
        a.SetRenderTarget(list.GetRenderTarget());
        mask.SetRenderTarget(list.GetRenderTarget());
        a.SetCacheAsBitmapProperty(true);
        mask.SetCacheAsBitmapProperty(true);
        a.Aux().ownRenderTarget->redrawForced = false;
        mask.Aux().ownRenderTarget->redrawForced = false;
        ASSERT_TRUE(a.SetMask(&mask, redrawMask));
        EXPECT_TRUE(a.Aux().ownRenderTarget->redrawForced);
        EXPECT_EQ(mask.Aux().ownRenderTarget->redrawForced, redrawMask);
    }
}

TEST(NodeOperations, ListenerCountsOfASubtree)
{
    SObject top, mid, leaf;
    mid.depth = 1;
    leaf.depth = 1;
    top.InsertChild(&mid);
    mid.InsertChild(&leaf);
    top.touchListeners = 1;
    mid.gestureListeners = 2;
    leaf.touchListeners = 3;
    leaf.gestureListeners = 4;
    int32_t touch = -1, gesture = -1;
    top.CountSubtreeListeners(&touch, &gesture);
    EXPECT_EQ(touch, 4);
    EXPECT_EQ(gesture, 6);
    mid.UnlinkChild(&leaf);
    top.UnlinkChild(&mid);
}

} // namespace
