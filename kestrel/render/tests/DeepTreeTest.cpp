// Display trees nested far deeper than the machine stack allows a walk to recurse, as scripts
// can build them: every walk over the tree stops short of the stack's end, halts the list and
// leaves the process running.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/PrintOutput.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/DeepTreeFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

uint32_t DeepTreePixel(bmptest::Stage& s, int32_t x, int32_t y) { return bmptest::Px(&s.screen, x, y) & 0xFFFFFF; }

// Every walk over a tree too deep for the stack: frames, dirty regions, hit tests, mouse
// targets, bounds. Each stops where the stack runs short and the list halts; nothing crashes.
TEST(DeepTree, WalksStopShortOfTheStacksEndAndHaltTheList) {
    bmptest::Stage s(40, 40);
    ASSERT_TRUE(s.ready);
    SObject* bottom = nullptr;
    SObject* top = DeepTreeChain(s.list, 10000, &bottom);

    render::RenderState stage;
    SObject* found = nullptr;
    std::vector<SObject*> hits;
    SObject* target = nullptr;
    const struct {
        const char* name;
        std::function<void()> walk;
    } walks[] = {
        {"frame", [&] { s.renderer.UpdateScreen(); }},
        {"drawing alone", [&] { s.renderer.RenderRegion(SRECT::Make(0, 40, 0, 40)); }},
        {"cached surface layout",
         [&] {
             s.list.SetCacheAsBitmap(top, true);
             s.renderer.UpdateScreen();
         }},
        {"hit test",
         [&] {
             SObject::HitTestPoint(s.list.Root(), &found, &stage, SPOINT{20, 20}, false, false, &hits);
         }},
        {"mouse target",
         [&] {
             SObject::FindMouseTarget(s.list.Root(), &target, &stage, SPOINT{20, 20}, false, true);
         }},
        {"bounds in the list", [&] { (void)top->GetBounds(true, false); }},
        {"bounds in the parent", [&] { (void)top->GetBounds(false, true); }},
        {"subtree area", [&] { (void)render::LocalSubtreeBounds(top); }},
    };
    for (const auto& w : walks) {
        s.list.SetHalted(false);
        OnDeepTreeStack(w.walk);
        EXPECT_TRUE(s.list.IsHalted()) << w.name;
    }
    // The edge walk's call for the last child is in tail position, which an optimizer may
    // make a jump: then it goes the whole way on no stack at all, else it stops short and
    // halts. Either way it returns.
    s.list.SetHalted(false);
    SRECT edges;
    edges.SetEmpty();
    OnDeepTreeStack([&] { top->GetEdgeBounds(&edges); });
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(hits.empty());
    // What goes up the chain instead of down holds no recursion.
    s.list.SetHalted(false);
    OnDeepTreeStack([&] {
        EXPECT_EQ(bottom->GetBounds(true, true), SRECT::Make(0, 40, 0, 40));
        EXPECT_EQ(bottom->GetConcatenatedMatrix(true).tx, 0);
    });
    EXPECT_FALSE(s.list.IsHalted());
}

// A deep tree that fits the stack is drawn and hit whole: the check leaves room for what
// movies and scripts really build.
TEST(DeepTree, ATreeThatFitsIsDrawnWhole) {
    bmptest::Stage s(40, 40);
    ASSERT_TRUE(s.ready);
    SObject* bottom = nullptr;
    DeepTreeChain(s.list, 500, &bottom);
    s.renderer.UpdateScreen();
    EXPECT_FALSE(s.list.IsHalted());
    EXPECT_EQ(DeepTreePixel(s, 5, 5), kDeepTreeBlue);
    render::RenderState stage;
    SObject* found = nullptr;
    SObject::HitTestPoint(s.list.Root(), &found, &stage, SPOINT{100, 100}, false, false);
    EXPECT_EQ(found, bottom);
    // Device sub-pixels: four to a pixel.
    EXPECT_EQ(bottom->GetBounds(true, true), SRECT::Make(0, 40, 0, 40));
}


// The walks beside the drawing over a tree too deep for the stack. Those that must go the
// whole way (re-parenting, listener counts, dirty areas, 3D promotion, skipping frames, the
// tree's description, the bitmap draw's checks) hold no recursion; printing and the tab order
// stop where the stack runs short and halt the list.
TEST(DeepTree, OtherWalksGoTheWholeWayOrStopShort) {
    bmptest::Stage s(40, 40);
    ASSERT_TRUE(s.ready);
    SObject* bottom = nullptr;
    SObject* top = DeepTreeChain(s.list, 10000, &bottom);
    bottom->touchListeners = 1;
    s.list.touchListenerCount = 1;
    DisplayList other;
    bmptest::Host host;
    BitmapDataCore bitmap(&host.host, 20, 20, true, 0);

    const struct {
        const char* name;
        bool halts;
        std::function<void()> walk;
    } walks[] = {
        {"moved into another list", false,
         [&] {
             other.InsertIntoParent(top, other.Root(), 0);
             EXPECT_EQ(bottom->GetDisplayList(), &other);
             EXPECT_EQ(other.touchListenerCount, 1);
             EXPECT_EQ(s.list.touchListenerCount, 0);
         }},
        {"moved back, taken out and put in again", false,
         [&] {
             s.list.InsertIntoParent(top, s.list.Root(), 0);
             s.list.RemoveFromParent(top);
             EXPECT_EQ(s.list.touchListenerCount, 0);
             s.list.InsertIntoParent(top, s.list.Root(), 0);
             EXPECT_EQ(bottom->GetDisplayList(), &s.list);
             EXPECT_EQ(s.list.touchListenerCount, 1);
             EXPECT_EQ(other.touchListenerCount, 0);
         }},
        {"listener counts", false,
         [&] {
             int32_t touch = 0, gesture = 0;
             top->CountSubtreeListeners(&touch, &gesture);
             EXPECT_EQ(touch, 1);
         }},
        {"dirty area", false,
         [&] {
             RenderTarget* t = s.list.GetRenderTarget();
             bottom->flags |= SObject::kDrawn;
             bottom->bounds = SRECT::Make(4, 8, 4, 8);
             t->dirty.Clear();
             s.list.InvalidateSubtree(top);
             EXPECT_EQ(t->dirty.count, 1);
             bottom->flags &= ~uint32_t(SObject::kDrawn);
         }},
        {"3D promotion", false, [&] { SObject::Promote3DPath(top, nullptr); }},
        {"frames skipped", false, [&] { s.list.MarkSkipAdvance(top); }},
        {"description", false,
         [&] {
             const std::string tree = s.list.Describe();
             size_t lines = 0;
             for (size_t at = tree.find("depth="); at != std::string::npos; at = tree.find("depth=", at + 1)) ++lines;
             EXPECT_EQ(lines, 10001u);
         }},
        {"bitmap draw", true,
         [&] {
             EXPECT_EQ(BitmapDataCore::CheckDrawAccess([](const SObject*, std::string*) { return 1; }, top, nullptr),
                       10001);
             BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), top, &s.list, BitmapDrawTransform(),
                                               SRECT::Make(0, 20, 0, 20), nullptr, DrawQuality());
             EXPECT_EQ(top->parent, s.list.Root());
         }},
        {"print", true,
         [&] {
             cairo_surface_t* page = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
             cairo_t* cr = cairo_create(page);
             PrintOutput out(cr, nullptr);
             EXPECT_FALSE(out.Print(top, render::RenderState()));
             cairo_destroy(cr);
             cairo_surface_destroy(page);
         }},
        {"tab order", true, [&] { (void)s.list.BuildTabOrder(); }},
    };
    for (const auto& w : walks) {
        s.list.SetHalted(false);
        OnDeepTreeStack(w.walk, kDeepTreeSmallStack);
        EXPECT_EQ(s.list.IsHalted(), w.halts) << w.name;
    }
}

// A clip of a movie taken off the stage unloads everything below it, however deep.
TEST(DeepTree, RemovingAClipUnloadsTheWholeChainBelowIt) {
    swftest::SwfBuilder inner;
    inner.ShowFrame().End();
    swftest::SwfBuilder b(6);
    b.DefineSprite(2, inner).PlaceObject2(3, 2).ShowFrame().End();
    auto p = playtest::Play(b.Build());
    SObject* clip = p->Root()->ChildAtDepth(3);
    ASSERT_NE(clip, nullptr);
    SObject* n = clip;
    for (int32_t i = 0; i < 10000; ++i) {
        SObject* c = p->list.CreateDetachedNode(nullptr);
        p->list.InsertIntoParent(c, n, 0);
        n = c;
    }
    OnDeepTreeStack([&] { EXPECT_EQ(p->list.RemoveChildAt(p->Root(), 3), clip); }, kDeepTreeSmallStack);
    EXPECT_EQ(p->Root()->firstChild, nullptr);
    EXPECT_FALSE(p->list.IsHalted());
}

}  // namespace
