// The stage drawn where a movie's script lays it out: in a canvas twice the stage's size, the
// scale mode decides whether the stage is scaled up and the alignment which edges it keeps to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/ScriptFrames.h"

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

namespace {

// The stage's property set to a string, by the document class.
std::string StageLayoutSet(const char* property, const char* value) {
    return std::string("        getlocal0\n        getproperty stage\n        pushstring \"") + value +
           "\"\n        setproperty " + property + "\n";
}

// A red square 50 pixels wide at the stage's top left corner.
const char kStageCornerSquare[] =
    "        findpropstrict \"kestrel.display\"::Shape\n"
    "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal1\n"
    "        getlocal1\n        getproperty graphics\n        pushuint 16711680\n"
    "        callpropvoid beginFill, 1\n"
    "        getlocal1\n        getproperty graphics\n        pushbyte 0\n"
    "        pushbyte 0\n        pushbyte 50\n        pushbyte 50\n"
    "        callpropvoid drawRect, 4\n"
    "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";

TEST(StageLayout, TheScaleModeAndAlignmentPlaceTheStageInTheCanvas) {
    struct Case {
        const char* what;
        std::string layout;
        std::vector<Probe> probes;
    } cases[] = {
        // Shown whole and scaled to the canvas: the square is 100 pixels wide.
        {"showAll", "", {{95, 95, kRed}, {105, 50, kWhite}}},
        // At its own size, centred: the stage's corner is at (275, 200).
        {"noScale",
         StageLayoutSet("scaleMode", "noScale"),
         {{280, 205, kRed}, {320, 245, kRed}, {270, 205, kWhite}, {330, 205, kWhite}, {25, 25, kWhite}}},
        {"noScale at the top left",
         StageLayoutSet("scaleMode", "noScale") + StageLayoutSet("align", "TL"),
         {{5, 5, kRed}, {45, 45, kRed}, {55, 5, kWhite}, {280, 205, kWhite}}},
        {"noScale at the bottom right",
         StageLayoutSet("scaleMode", "noScale") + StageLayoutSet("align", "BR"),
         {{555, 405, kRed}, {595, 445, kRed}, {545, 405, kWhite}, {555, 455, kWhite}}},
        {"noScale at the top",
         StageLayoutSet("scaleMode", "noScale") + StageLayoutSet("align", "t"),
         {{280, 5, kRed}, {280, 205, kWhite}}},
        {"noScale at the right",
         StageLayoutSet("scaleMode", "noScale") + StageLayoutSet("align", "r"),
         {{555, 205, kRed}, {280, 205, kWhite}}},
        // The alignment alone moves nothing when the stage fills the canvas.
        {"showAll at the bottom right", StageLayoutSet("align", "BR"), {{95, 95, kRed}, {105, 50, kWhite}}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(c.layout + kStageCornerSquare);
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(BuildMovie(spec), 2.0, &error)) << c.what << ": " << error;
        p.Render();
        ASSERT_EQ(p.Width(), 2 * kStageWidth);
        EXPECT_TRUE(p.Trace().empty()) << c.what << ": " << p.Trace().front();
        for (const Probe& probe : c.probes)
            EXPECT_EQ(p.Pixel(probe.x, probe.y), probe.pixel) << c.what << " at " << probe.x << ", " << probe.y;
    }
}

// A layout changed by a later frame's script moves the stage on that frame.
TEST(StageLayout, ALaterLayoutMovesTheStageOnItsFrame) {
    const std::string members = "    method frame2() : void {\n        getlocal0\n        pushscope\n" +
                                StageLayoutSet("scaleMode", "noScale") + StageLayoutSet("align", "BR") +
                                "        returnvoid\n    }\n";
    const std::string ctor = std::string(kStageCornerSquare) +
                             "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty frame2\n"
                             "        callpropvoid addFrameScript, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 2.0, &error)) << error;
    p.Render();
    EXPECT_EQ(p.Pixel(95, 95), kRed);
    ASSERT_TRUE(p.NextFrame());
    p.Render();
    EXPECT_EQ(p.Pixel(95, 95), kWhite);
    EXPECT_EQ(p.Pixel(575, 425), kRed);
}

}  // namespace
