#include <gtest/gtest.h>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/TextLineGlyphs.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/shape/DeviceTextCanvas.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/video/DrawnVideoSource.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace {

TEST(SObject, AuxiliaryDataIsSharedUntilWritten)
{
    SObject a, b;
    EXPECT_EQ(a.tabIndex, -1);
    EXPECT_EQ(a.blendMode, 1);
    EXPECT_EQ(a.cxform, ColorTransform());
    EXPECT_TRUE(a.Aux().scale9Grid.IsEmpty());
    EXPECT_EQ(a.GetFocusRect(), -1);
    // Storing what is already there keeps the shared default.
    a.SetScale9Grid(SRECT());
    a.SetFocusRect(-1);
    a.SetForceSmoothing(false);
    a.SetMaskPartner(nullptr);
    EXPECT_FALSE(a.HasPrivateAux());
    EXPECT_EQ(&a.Aux(), &b.Aux());

    struct Case {
        const char* what;
        void (*write)(SObject&);
    } cases[] = {
        {"scale-9 grid", [](SObject& n) { n.SetScale9Grid(SRECT::Make(1, 2, 3, 4)); }},
        {"focus rectangle", [](SObject& n) { n.SetFocusRect(1); }},
        {"smoothing", [](SObject& n) { n.SetForceSmoothing(true); }},
        {"drop target", [](SObject& n) { n.SetDropTargetPath("/a"); }},
        {"video frame", [](SObject& n) { n.SetLastVideoFrame(3); }},
    };
    for (auto& c : cases) {
        SObject n;
        c.write(n);
        EXPECT_TRUE(n.HasPrivateAux()) << c.what;
        // The fresh record holds the defaults plus the one value.
        EXPECT_EQ(n.Aux().lastVideoFrame == 3, std::string(c.what) == "video frame") << c.what;
        EXPECT_FALSE(b.HasPrivateAux());
        EXPECT_TRUE(b.Aux().scale9Grid.IsEmpty());
        EXPECT_EQ(b.GetFocusRect(), -1);
    }
    SObject f;
    f.SetFocusRect(0);
    EXPECT_EQ(f.GetFocusRect(), 0);
    f.SetFocusRect(-1);
    EXPECT_EQ(f.GetFocusRect(), -1);
}

TEST(SObject, AnotherVideoSourceForgetsTheLastFrame)
{
    struct Source final : DrawnVideoSource {
        int32_t SourceKind() const override { return kStreamSource; }
    };
    auto stream = std::make_shared<Source>();
    SObject n;
    n.SetLastVideoFrame(7);
    n.SetVideoSource(stream, true);
    EXPECT_EQ(n.Aux().lastVideoFrame, SObject::kNoVideoFrame);
    // The same source again keeps what it showed.
    n.SetLastVideoFrame(4);
    n.SetVideoSource(stream, true);
    EXPECT_EQ(n.Aux().lastVideoFrame, 4);
    // A camera after the stream: the stream's frame is no longer on the node.
    n.SetVideoSource(CameraVideoSource(), false);
    EXPECT_EQ(n.Aux().lastVideoFrame, SObject::kNoVideoFrame);
    n.SetLastVideoFrame(2);
    // Letting go of a source attaches nothing.
    n.SetVideoSource(nullptr, false);
    EXPECT_EQ(n.Aux().lastVideoFrame, 2);
}

TEST(SObject, ModifyStopsAtAnAncestorAlreadyMarked)
{
    SObject root, mid, leaf, sibling;
    mid.depth = 1;
    leaf.depth = 1;
    sibling.depth = 2;
    root.InsertChild(&mid);
    mid.InsertChild(&leaf);
    mid.InsertChild(&sibling);
    root.flags = mid.flags = leaf.flags = sibling.flags = 0;

    leaf.Modify(SObject::kChanged);
    EXPECT_TRUE(leaf.flags & SObject::kChanged);
    EXPECT_FALSE(leaf.flags & SObject::kChildChanged); // never on the node that changed
    EXPECT_TRUE(mid.flags & SObject::kChildChanged);
    EXPECT_TRUE(root.flags & SObject::kChildChanged);

    root.flags = 0; // mid keeps its bit: nothing above it is touched again
    sibling.Modify(SObject::kChanged);
    EXPECT_FALSE(root.flags & SObject::kChildChanged);

    // Detach before the stack nodes go.
    mid.UnlinkChild(&leaf);
    mid.UnlinkChild(&sibling);
    root.UnlinkChild(&mid);
}

TEST(SObject, MaskChangesReachACachedPartner)
{
    DisplayList list;
    RenderTarget* own = new RenderTarget(nullptr, &list);
    SObject root, mask, child, masked;
    mask.depth = 1;
    masked.depth = 2;
    root.InsertChild(&mask);
    root.InsertChild(&masked);
    mask.InsertChild(&child);
    mask.flags |= SObject::kIsMask;
    mask.SetMaskPartner(&masked);
    masked.SetMaskPartner(&mask);
    masked.SetOwnRenderTarget(own);
    root.flags = mask.flags = child.flags = masked.flags = 0;
    mask.flags = SObject::kIsMask;

    // A target of its own without a reason to cache keeps no pixels: nothing to redraw.
    child.Modify(SObject::kChanged);
    EXPECT_FALSE(masked.flags & SObject::kChanged);

    own->cacheReasons |= RenderTarget::kCacheAsBitmap;
    mask.flags = SObject::kIsMask;
    child.Modify(SObject::kChanged);
    EXPECT_TRUE(masked.flags & SObject::kChanged);

    // Destroying the mask unlinks both sides.
    mask.UnlinkChild(&child);
    root.UnlinkChild(&mask);
    mask.Destroy();
    EXPECT_EQ(masked.Aux().maskPartner, nullptr);
    mask.Destroy(); // twice: nothing
    EXPECT_TRUE(mask.destroyed);
    root.UnlinkChild(&masked);
}

// The drawing of a node is bounded by the rules of its timeline's movie: version 7 grows both
// rectangles by the whole line width, later versions keep the geometry apart from the stroke.
TEST(SObject, DrawingFollowsTheVersionOfTheNodesMovie)
{
    DisplayList host;
    ScriptPlayer movie(&host);
    ScriptThread thread(&host);
    struct Case {
        const char* what;
        int32_t version; // -1: no timeline, 0: a timeline without a movie
        SRECT edge, stroke;
    } cases[] = {
        {"version 7", 7, SRECT::Make(-40, 140, -40, 40), SRECT::Make(-40, 140, -40, 40)},
        {"version 8", 8, SRECT::Make(0, 100, 0, 0), SRECT::Make(-20, 120, -20, 20)},
        {"no movie", 0, SRECT::Make(-40, 140, -40, 40), SRECT::Make(-40, 140, -40, 40)},
        {"no timeline", -1, SRECT::Make(0, 100, 0, 0), SRECT::Make(-20, 120, -20, 20)},
    };
    for (const Case& c : cases) {
        SObject node;
        movie.version = c.version;
        thread.movie = c.version > 0 ? &movie : nullptr;
        node.thread = c.version >= 0 ? &thread : nullptr;
        node.EnsureDrawCommandList()->LineStyle(2, 0, false, 0, 100, 0); // 40 twips
        node.EnsureDrawCommandList()->MoveTo(0, 0);
        node.EnsureDrawCommandList()->LineTo(100, 0);
        EXPECT_EQ(node.DrawCommands()->edgeBounds, c.edge) << c.what;
        EXPECT_EQ(node.DrawCommands()->strokeBounds, c.stroke) << c.what;
        node.thread = nullptr;
    }
}

// The builder's version rules (a squashed shape, the winding rule) are those of the movie
// that runs the node's timeline, whichever movie defined its character.
TEST(SObject, TheTimelineVersionIsThatOfTheTimelinesMovie)
{
    DisplayList host;
    ScriptPlayer placing(&host), library(&host);
    placing.version = 9;
    library.version = 7;
    ScriptThread timeline(&host);
    CharacterDef imported;
    imported.movie = &library;
    struct Case {
        const char* what;
        bool hasTimeline, timelineHasMovie, hasCharacter;
        int32_t want;
    } cases[] = {
        {"imported character", true, true, true, 9},
        {"node a script made", true, true, false, 9},
        {"timeline without a movie", true, false, true, kshape::RenderRequest::kTimelineWithoutMovie},
        {"no timeline", false, false, true, kshape::RenderRequest::kNoTimeline},
    };
    for (const Case& c : cases) {
        SObject node;
        timeline.movie = c.timelineHasMovie ? &placing : nullptr;
        node.thread = c.hasTimeline ? &timeline : nullptr;
        node.character = c.hasCharacter ? &imported : nullptr;
        EXPECT_EQ(render::TimelineVersion(&node), c.want) << c.what;
        node.thread = nullptr;
        node.character = nullptr;
    }
}

TEST(SObject, SubpixelFactor)
{
    EXPECT_EQ(SObject::GetSubpixelFactor(nullptr), 4);
    SObject loose;
    EXPECT_EQ(SObject::GetSubpixelFactor(&loose), 4);
    DisplayList list;
    list.GetRenderTarget()->raster.subpixelFactor = 8;
    EXPECT_EQ(SObject::GetSubpixelFactor(list.Root()), 8);
    EXPECT_EQ(list.Root()->GetDisplayList(), &list);
}

TEST(DisplayList, SubpixelFactorWithoutAList)
{
    EXPECT_EQ(DisplayList::GetSubpixelFactor(nullptr), 4);
    DisplayList list;
    list.GetRenderTarget()->raster.subpixelFactor = 2;
    EXPECT_EQ(DisplayList::GetSubpixelFactor(&list), 2);
}

// The root, a child, and a grandchild below a sibling all give their built data back.
TEST(DisplayList, FreeRenderDataReachesEveryNodeOfTheTree)
{
    DisplayList list;
    SObject* first = new SObject;
    SObject* second = new SObject;
    SObject* grandchild = new SObject;
    first->depth = 1;
    second->depth = 2;
    list.Root()->InsertChild(first);
    list.Root()->InsertChild(second);
    second->InsertChild(grandchild);
    SObject* loose = new SObject; // not in the tree: keeps its data
    for (SObject* n : {list.Root(), first, second, grandchild, loose}) {
        n->renderObject = std::make_unique<render::RenderObject>();
        kshape::NewFillStyle(&n->renderObject->data.fills, 1);
    }
    list.FreeRenderData();
    EXPECT_EQ(list.Root()->renderObject, nullptr);
    EXPECT_EQ(first->renderObject, nullptr);
    EXPECT_EQ(second->renderObject, nullptr);
    EXPECT_EQ(grandchild->renderObject, nullptr);
    EXPECT_NE(loose->renderObject, nullptr);
    delete loose;
}

TEST(SObject, ChildArray)
{
    SObject parent, a, b;
    a.depth = 2;
    b.depth = 1;
    parent.InsertChild(&a);
    parent.InsertChild(&b);
    EXPECT_TRUE(parent.flags & SObject::kChildArrayStale);
    parent.RebuildChildArray();
    ASSERT_EQ(parent.childCount, 2u);
    EXPECT_EQ(parent.childArray[0], &b);
    EXPECT_FALSE(parent.flags & SObject::kChildArrayStale);
    parent.UnlinkChild(&a);
    EXPECT_TRUE(parent.flags & SObject::kChildArrayStale);
    EXPECT_EQ(parent.childCount, 0u);
    parent.UnlinkChild(&b);
}

} // namespace

namespace {

// A node's solid fills join its fill list numbered by the caller's counter, through the
// colour transform, premultiplied; they are prepared only once the raster context has a canvas.
TEST(SObject, CreateSolidFill)
{
    DisplayList list;
    SObject node;
    node.SetRenderTarget(list.GetRenderTarget());
    int32_t counter = 3;
    RFillStyle* half = SObject::CreateSolidFill(&node, 0x80FF0000, nullptr, counter);
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(half->sequence, 3);
    ASSERT_TRUE(node.renderObject);
    EXPECT_EQ(node.renderObject->data.fills, half);
    EXPECT_EQ(half->colour.r, (255 * 129) >> 8);
    EXPECT_EQ(half->colour.a, 128);
    EXPECT_EQ(half->compositeMode, kCompositeOver);
    EXPECT_FALSE(half->IsPrepared());

    render::RenderState state;
    state.colorTransform.flags = ColorTransform::kHasMultiply;
    state.colorTransform.multiply[ColorTransform::kRed] = 0;
    state.colorTransform.multiply[ColorTransform::kGreen] = 256;
    state.colorTransform.multiply[ColorTransform::kBlue] = 256;
    state.colorTransform.multiply[ColorTransform::kAlpha] = 256;
    RasterScene scene(8, 8, 4);
    list.GetRenderTarget()->raster.SetTarget(&scene.canvas, nullptr, 4);
    RFillStyle* cyan = SObject::CreateSolidFill(&node, 0xFFFFFFFF, &state, counter);
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(node.renderObject->data.fills, cyan);
    EXPECT_EQ(cyan->next, half);
    EXPECT_EQ(cyan->colour.r, 0);
    EXPECT_EQ(cyan->colour.g, 255);
    EXPECT_EQ(cyan->compositeMode, kCompositeOpaque);
    EXPECT_TRUE(cyan->IsPrepared());
    node.FreeRenderData();
    list.GetRenderTarget()->raster.SetTarget(nullptr, nullptr, 4);
    node.SetRenderTarget(nullptr);
}

// A mask clips unless it lies inside another mask or is the node or one of its ancestors.
TEST(SObject, EffectiveMask)
{
    SObject root, holder, inner, node, other;
    root.InsertChild(&holder);
    holder.InsertChild(&inner);
    holder.InsertChild(&node);
    root.InsertChild(&other);
    struct Case {
        const char* name;
        SObject* mask;
        uint32_t maskFlags;
        SObject* alsoMask; // gets the mask flag as well
        bool applies;
    };
    const Case cases[] = {
        {"partner without the mask flag", &holder, 0, nullptr, true},
        {"a sibling subtree", &other, SObject::kIsMask, nullptr, true},
        {"an ancestor", &holder, SObject::kIsMask, nullptr, false},
        {"the node itself", &node, SObject::kIsMask, nullptr, false},
        {"inside another mask", &inner, SObject::kIsMask, &holder, false},
    };
    for (const Case& c : cases) {
        for (SObject* n : {&root, &holder, &inner, &node, &other})
            n->flags &= ~SObject::kIsMask;
        c.mask->flags |= c.maskFlags;
        if (c.alsoMask)
            c.alsoMask->flags |= SObject::kIsMask;
        node.SetMaskPartner(c.mask);
        EXPECT_EQ(node.GetEffectiveMask(), c.applies ? c.mask : nullptr) << c.name;
    }
    node.SetMaskPartner(nullptr);
    EXPECT_EQ(node.GetEffectiveMask(), nullptr);
    holder.UnlinkChild(&inner);
    holder.UnlinkChild(&node);
    root.UnlinkChild(&holder);
    root.UnlinkChild(&other);
}

// A text-engine line counts the canvas its device glyphs are drawn into, four bytes a pixel
// with the canvas's record, while the canvas holds pixels, and the fills of its drawing; other
// nodes count their record.
TEST(SObject, ATextLinesMemorySizeCountsItsDeviceTextCanvasAndDrawing)
{
    BitmapCache cache;
    SObject shape, line;
    EXPECT_EQ(shape.MemorySize(), sizeof(SObject));
    line.SetTextLine(std::make_unique<TextLineGlyphs>());
    const size_t bare = line.MemorySize();
    EXPECT_EQ(bare, sizeof(SObject));
    std::shared_ptr<DeviceTextCanvas>* slot = line.DeviceTextCanvasSlot();
    ASSERT_NE(slot, nullptr);
    *slot = DeviceTextCanvas::Make(&cache, 100, 20);
    ASSERT_TRUE(*slot);
    EXPECT_EQ(line.MemorySize() - bare, 8000 + sizeof(DeviceTextCanvas));
    (*slot)->Release();
    EXPECT_EQ(line.MemorySize(), bare);
    line.renderObject = std::make_unique<render::RenderObject>();
    kshape::NewFillStyle(&line.renderObject->data.fills, 1);
    EXPECT_EQ(line.MemorySize(), bare + sizeof(RFillStyle));
}

} // namespace
