// Display trees nested far deeper than the machine stack allows a walk to recurse, as scripts
// can build them: every walk over the tree stops short of the stack's end, halts the list and
// leaves the process running.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"

namespace {

constexpr uint32_t kDeepTreeBlue = 0x0000FF;

// A chain of `levels` empty sprites under the root, each the only child of the one before,
// with a blue square at its bottom. Returns the chain's top node.
SObject* DeepTreeChain(DisplayList& list, int32_t levels, SObject** bottom) {
    SObject* top = list.CreateDetachedNode(nullptr);
    list.InsertIntoParent(top, list.Root(), int32_t(list.Root()->childCount));
    SObject* n = top;
    for (int32_t i = 1; i < levels; ++i) {
        SObject* c = list.CreateDetachedNode(nullptr);
        list.InsertIntoParent(c, n, 0);
        n = c;
    }
    *bottom = bmptest::Square(list, n, kDeepTreeBlue, 10);
    return top;
}

// Runs `work` on a thread of a 1 MiB stack: a tree a few ten thousand deep is then already
// deeper than the stack holds a recursion of any walk.
void OnDeepTreeStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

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
        {"edge bounds",
         [&] {
             SRECT r;
             top->GetEdgeBounds(&r);
         }},
    };
    for (const auto& w : walks) {
        s.list.SetHalted(false);
        OnDeepTreeStack(w.walk);
        EXPECT_TRUE(s.list.IsHalted()) << w.name;
    }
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

}  // namespace
