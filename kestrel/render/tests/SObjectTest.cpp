#include <gtest/gtest.h>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"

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
