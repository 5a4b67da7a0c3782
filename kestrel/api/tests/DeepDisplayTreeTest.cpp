// Sprites a script nests one inside the other: measured and hit through the whole chain, and
// below the stage or not as their chain is. (A chain deeper than the stack holds is shown by
// the render tests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/tests/DeepTreeFixtures.h"

using namespace kestrel_api_test;

namespace {

// The document's constructor: `levels` sprites, each added to the one before; the last draws a
// square; then (with `measure`) the document's hit test and bounds are traced.
std::string DeepSpritesSource(int levels, bool measure = true) {
    const std::string ctor = NestedSprites(levels) + R"(
        getlocal1
        getproperty graphics
        pushint 255
        callpropvoid beginFill, 1
        getlocal1
        getproperty graphics
        pushbyte 0
        pushbyte 0
        pushbyte 10
        pushbyte 10
        callpropvoid drawRect, 4
        findpropstrict trace
        pushstring "built"
        callpropvoid trace, 1
)" + std::string(measure ? R"(        findpropstrict trace
        getlocal0
        pushbyte 5
        pushbyte 5
        pushtrue
        callproperty hitTestPoint, 3
        getlocal0
        getlocal0
        callproperty getBounds, 1
        getproperty width
        getlocal1
        getlocal0
        callproperty getBounds, 1
        getproperty width
        callpropvoid trace, 3
)" : "");
    return DocumentSource(ctor, "");
}

// The bounds and the hit test of the document reach the square at the chain's bottom.
TEST(DeepDisplayTree, AChainThatFitsIsMeasuredWhole) {
    MovieSpec spec;
    spec.source = DeepSpritesSource(300);
    Movie m(BuildMovie(spec));
    ASSERT_GE(m.lines.size(), 2u);
    EXPECT_EQ(m.lines[1], "true 10 10");
    EXPECT_FALSE(m.host.IsHalted());
}

// However deep a sprite sits, its root is the movie's root and its loader info the movie's.
TEST(DeepDisplayTree, TheDeepestSpriteKnowsItsRootAndLoaderInfo) {
    const std::string ctor = NestedSprites(5000) +
                             "        findpropstrict trace\n        getlocal1\n        getproperty root\n"
                             "        getlocal0\n        strictequals\n        getlocal1\n"
                             "        getproperty loaderInfo\n        getlocal0\n        getproperty loaderInfo\n"
                             "        strictequals\n        callpropvoid trace, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "");
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), 1u) << Joined(m.lines);
    EXPECT_EQ(m.lines[0], "true true");
    EXPECT_FALSE(m.host.IsHalted());
}

// Whether an object is on the stage follows every move of a subtree above it: off the stage,
// added, removed, put below another object off the stage, that one added, children swapped and
// reordered.
TEST(DeepDisplayTree, TheStageIsKnownBelowEveryMove) {
    auto sprite = [](int local) {
        return "        findpropstrict \"kestrel.display\"::Sprite\n        constructprop \"kestrel.display\"::Sprite, "
               "0\n"
               "        coerce_a\n        setlocal " +
               std::to_string(local) + "\n";
    };
    auto add = [](const std::string& parent, int child) {
        return parent + "        getlocal " + std::to_string(child) + "\n        callpropvoid addChild, 1\n";
    };
    auto local = [](int n) { return "        getlocal " + std::to_string(n) + "\n"; };
    // Traces whether c (local 3) has a stage and whether a (local 1) has.
    const std::string probe =
        "        findpropstrict trace\n        getlocal3\n        getproperty stage\n"
        "        pushnull\n        equals\n        not\n        getlocal1\n"
        "        getproperty stage\n        pushnull\n        equals\n        not\n"
        "        callpropvoid trace, 2\n";
    const std::string ctor = sprite(1) + sprite(2) + sprite(3) + sprite(4) + add(local(1), 2) + add(local(2), 3) +
                             probe + add(local(0), 1) + probe +                                       // a under Main
                             local(0) + local(1) + "        callpropvoid removeChild, 1\n" + probe +  // a off again
                             add(local(4), 1) + probe +                                               // a under d, off
                             add(local(0), 4) + probe +                                               // d under Main
                             local(0) +
                             "        pushbyte 0\n        getlocal0\n        getproperty numChildren\n"
                             "        decrement_i\n        callpropvoid swapChildrenAt, 2\n" +
                             probe +  // swapped
                             local(0) + local(4) + "        pushbyte 0\n        callpropvoid setChildIndex, 2\n" +
                             probe + local(2) + local(3) + "        callpropvoid removeChild, 1\n" + add(local(1), 3) +
                             probe;
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "");
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"false false", "true true", "false false", "false false", "true true",
                                                 "true true", "true true", "true true"}))
        << Joined(m.lines);
}

// A chain of sprites deeper than a small stack holds a recursion down it: the pointer's target,
// the width, and letting go of the script objects of a subtree taken off go the whole way.
TEST(DeepDisplayTree, WalksOverAChainDeeperThanTheStackGoTheWholeWay) {
    MovieSpec spec;
    spec.source = DeepSpritesSource(3000, false);
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), 1u);
    ASSERT_FALSE(m.host.IsHalted());
    auto* stage = static_cast<kestrel_api::DisplayObjectObject*>(m.host.core()->stage());
    ASSERT_NE(stage, nullptr);
    kestrel_api::DisplayObjectObject* document = stage->childAt(stage->numChildren() - 1);
    ASSERT_NE(document, nullptr);
    kestrel_api::DisplayObjectObject* bottom = document;
    while (bottom->numChildren() > 0)
        bottom = bottom->childAt(bottom->numChildren() - 1);
    ASSERT_NE(bottom, document);
    // The plain nodes of a subtree the timeline takes off, below the scripts' own.
    SObject* last = nullptr;
    SObject* chain = DeepTreeChain(m.host, 10000, &last, m.host.Root());
    chain->depth = 16000;

    // Room for the stack check's reserve and little besides: a recursion down the chain ends
    // the thread.
    constexpr size_t kQuarterMegabyteStack = size_t(256) << 10;
    kestrel_api::InputDispatch input(&m.gc, m.host.core());
    // The width as a script reads it, through the getter with its checks.
    auto* core = m.host.core();
    corvex::String* widthName = core->internConstantStringLatin1("width");
    kestrel_api::DisplayObjectObject* target = nullptr;
    double width = 0;
    const struct {
        const char* name;
        size_t stack;
        std::function<void()> walk;
    } walks[] = {
        {"pointer target", kQuarterMegabyteStack, [&] { target = input.TargetAt(5 * 20, 5 * 20); }},
        {"width", kQuarterMegabyteStack,
         [&] {
             core->callIntoScript([&] {
                 width = corvex::AvmCore::number(core->playerToplevel()->getpublicproperty(document->toAtom(), widthName));
             });
         }},
        {"script objects let go", kDeepTreeSmallStack, [&] { m.host.RemoveChildAtDepth(nullptr, 16000); }},
    };
    for (const auto& w : walks) {
        OnDeepTreeStack(w.walk, w.stack);
        EXPECT_FALSE(m.host.IsHalted()) << w.name;
    }
    EXPECT_EQ(target, bottom);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(m.host.Root()->ChildAtDepth(16000), nullptr);
}

}  // namespace
