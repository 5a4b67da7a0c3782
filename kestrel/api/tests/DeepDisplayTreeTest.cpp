// Sprites a script nests one inside the other: measured and hit through the whole chain. (A
// chain deeper than the stack holds is shown by the render tests: here the script time limit
// ends the building first, each add looking up the chain for listeners.)
#include <gtest/gtest.h>

#include <string>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

namespace {

// The document's constructor: `levels` sprites, each added to the one before; the last draws a
// square; then the document's hit test and bounds are traced.
std::string DeepSpritesSource(int levels) {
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
        findpropstrict trace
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
)";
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

}  // namespace
