// Frames of ActionScript 3 movies: what a document class builds and draws with the drawing
// API is drawn by the render walk, and changes made by later frames' scripts reach the canvas.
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

// `kind` (Sprite or Shape) made into local `local`.
std::string Make(const char* kind, int local)
{
    // findpropstrict pushes the object that holds the class, constructprop replaces it with the
    // new instance, and setlocal takes that off again, so nothing is left on the operand stack.
    // The longer form "setlocal N" is used because the number varies.
    return std::string("        findpropstrict \"kestrel.display\"::") + kind +
           "\n        constructprop \"kestrel.display\"::" + kind + ", 0\n        setlocal " + std::to_string(local) +
           "\n";
}

// Calls `method` on the Graphics of the object in `local`. The receiver is pushed first and the
// numbers after it in order, and the argument count comes from the list, so the two cannot
// disagree. The result is dropped, which lets these fragments follow one another in any number.
std::string Call(int local, const std::string& method, const std::vector<std::string>& numbers)
{
    std::string s = "        getlocal " + std::to_string(local) + "\n        getproperty graphics\n";
    // The numbers arrive as text and are written as they are, so each must be something the
    // assembler reads as a double.
    for (const std::string& n : numbers)
        s += "        pushdouble " + n + "\n";
    return s + "        callpropvoid " + method + ", " + std::to_string(numbers.size()) + "\n";
}

// A filled rectangle or circle drawn into local `local`'s graphics.
std::string FillRect(int local, uint32_t rgb, int x, int y, int w, int h)
{
    // std::to_string writes the colour in decimal, so 0xFF0000 becomes 16711680. No alpha is
    // passed, which makes the fill opaque. endFill closes each shape, so a second FillRect on the
    // same object starts a fill of its own and is painted over the first.
    return Call(local, "beginFill", {std::to_string(rgb)}) +
           Call(local, "drawRect", {std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h)}) +
           Call(local, "endFill", {});
}

// (x, y) is the centre, not the corner of the bounding box: a circle at (0, 0) with radius 20
// reaches from -20 to 20 in the object's own coordinates.
std::string FillCircle(int local, uint32_t rgb, int x, int y, int r)
{
    return Call(local, "beginFill", {std::to_string(rgb)}) +
           Call(local, "drawCircle", {std::to_string(x), std::to_string(y), std::to_string(r)}) +
           Call(local, "endFill", {});
}

// Pushes an int, so this serves whole-number properties such as x and y; objects such as a mask or
// a scroll rectangle are assigned by instructions written out in the cases.
std::string Set(int local, const char* property, int value)
{
    return "        getlocal " + std::to_string(local) + "\n        pushint " + std::to_string(value) +
           "\n        setproperty " + property + "\n";
}

// `parent` ("this" for the document object, "stage" for the stage, else a local) adds `child`.
std::string Add(const std::string& parent, int child, const char* method = "addChild")
{
    // Text other than "this" and "stage" goes straight into getlocal, so it has to be a local's
    // number, such as "1". The document must already be on the stage for its `stage` property to
    // give a parent.
    std::string p = parent == "this" ? "        getlocal0\n"
                     : parent == "stage" ? "        getlocal0\n        getproperty stage\n"
                                         : "        getlocal " + parent + "\n";
    // `method` can be any call that takes the child as its one argument, which is how removeChild
    // goes through here too.
    return p + "        getlocal " + std::to_string(child) + "\n        callpropvoid " + method + ", 1\n";
}

// Positions add up along the parents: the rectangle drawn at (10, 10) in a sprite at (100, 100)
// covers x 110 to 210 and y 110 to 160, so (205, 155) is red and (215, 135) white. The circle at x
// 50 in a sprite at x 100 is centred on (150, 50), and the white probe at (50, 50) shows that the
// parent's offset was applied.
TEST(ScriptFrame, ObjectsBuiltByTheDocumentClassAreDrawn)
{
    struct Case {
        const char* what;
        std::string ctor;
        // Probes use stage coordinates. In the scroll case the rectangle starts at 90 and the
        // object stands at 50, so a stage point maps to content by adding 40: (80, 80) is content
        // (120, 120), inside the blue square, and (55, 55) is content (95, 95), still red. The
        // window is 60 wide and ends at 110, which leaves (115, 80) white although the content
        // goes on. In the mask case (70, 70) must be red, as the blue mask itself is not painted.
        std::vector<Probe> probes;
    } cases[] = {
        {"a drawn sprite, moved and added",
         Make("Sprite", 1) + FillRect(1, 0xFF0000, 10, 10, 100, 50) + Set(1, "x", 100) + Set(1, "y", 100) +
             Add("this", 1),
         {{160, 135, kRed}, {205, 155, kRed}, {215, 135, kWhite}, {160, 105, kWhite}}},
        {"children added before their parent is shown",
         Make("Sprite", 1) + Make("Shape", 2) + FillCircle(2, 0x0000FF, 0, 0, 20) + Set(2, "x", 50) +
             Set(2, "y", 50) + Add("1", 2) + Set(1, "x", 100) + Add("this", 1),
         {{150, 50, kBlue}, {150, 65, kBlue}, {175, 50, kWhite}, {50, 50, kWhite}}},
        {"drawing after being shown", Make("Shape", 1) + Add("this", 1) + FillRect(1, 0x00FF00, 0, 0, 40, 40),
         {{20, 20, kGreen}, {45, 20, kWhite}}},
        {"a removed child is not drawn",
         Make("Shape", 1) + FillRect(1, 0xFF0000, 0, 0, 40, 40) + Add("this", 1) + Add("this", 1, "removeChild"),
         {{20, 20, kWhite}}},
        {"a child of the stage", Make("Shape", 1) + FillRect(1, 0x0000FF, 300, 300, 40, 40) + Add("stage", 1),
         {{320, 320, kBlue}, {290, 320, kWhite}}},
        {"later siblings draw above earlier ones",
         Make("Shape", 1) + FillRect(1, 0xFF0000, 0, 0, 60, 60) + Make("Shape", 2) +
             FillRect(2, 0x0000FF, 30, 30, 60, 60) + Add("this", 1) + Add("this", 2),
         {{15, 15, kRed}, {45, 45, kBlue}, {75, 75, kBlue}}},
        {"addChildAt puts a child below",
         Make("Shape", 1) + FillRect(1, 0xFF0000, 0, 0, 60, 60) + Make("Shape", 2) +
             FillRect(2, 0x0000FF, 30, 30, 60, 60) + Add("this", 1) + "        getlocal0\n        getlocal 2\n" +
             "        pushbyte 0\n        callpropvoid addChildAt, 2\n",
         {{15, 15, kRed}, {45, 45, kRed}, {75, 75, kBlue}}},
        {"a mask shows only what it covers",
         Make("Shape", 1) + FillRect(1, 0xFF0000, 0, 0, 200, 200) + Make("Shape", 2) +
             FillRect(2, 0x0000FF, 50, 50, 40, 40) + Add("this", 1) + Add("this", 2) +
             "        getlocal1\n        getlocal2\n        setproperty mask\n",
         {{70, 70, kRed}, {20, 20, kWhite}, {150, 150, kWhite}}},
        {"a scroll rectangle shows its part of the content at the object's origin",
         Make("Shape", 1) + FillRect(1, 0xFF0000, 0, 0, 200, 200) + FillRect(1, 0x0000FF, 100, 100, 40, 40) +
             Set(1, "x", 50) + Set(1, "y", 50) + Add("this", 1) +
             "        getlocal1\n        findpropstrict \"kestrel.geom\"::Rectangle\n        pushint 90\n"
             "        pushint 90\n        pushint 60\n        pushint 60\n"
             "        constructprop \"kestrel.geom\"::Rectangle, 4\n        setproperty scrollRect\n",
         {{80, 80, kBlue}, {55, 55, kRed}, {105, 105, kRed}, {115, 80, kWhite}, {45, 45, kWhite}, {150, 150, kWhite}}},
        {"clear empties the drawing",
         Make("Shape", 1) + FillRect(1, 0xFF0000, 0, 0, 60, 60) + Add("this", 1) + Call(1, "clear", {}),
         {{30, 30, kWhite}}},
    };
    // Each case gets its own movie and player, so nothing drawn by one reaches the next. A movie
    // that fails to load ends the whole test, not just its case.
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(c.ctor);
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << c.what << ": " << error;
        p.Render();
        // The message is built only on failure, so front() is not called on an empty trace.
        EXPECT_TRUE(p.Trace().empty()) << c.what << ": " << p.Trace().front();
        for (const Probe& probe : c.probes)
            EXPECT_EQ(p.Pixel(probe.x, probe.y), probe.pixel) << c.what << " at " << probe.x << ", " << probe.y;
    }
}

// A frame script changes the drawing and the position of a child the constructor made: the
// canvas follows, and what no longer shows is painted over.
TEST(ScriptFrame, LaterFramesRepaintWhatScriptsChange)
{
    // frame2 has its own locals, so it fetches the shape from the field `box` into local 1, the
    // number the drawing helpers are then given. The clear matters: without it the red rectangle
    // would remain in the drawing beneath the blue one.
    const std::string members = "    var box:\"kestrel.display\"::Shape\n"
                                "    method frame2() : void {\n        getlocal0\n        pushscope\n"
                                "        getlocal0\n        getproperty box\n        setlocal1\n" +
                                Call(1, "clear", {}) + FillRect(1, 0x0000FF, 0, 0, 40, 40) + Set(1, "x", 200) +
                                "        returnvoid\n    }\n";
    // The shape is stored in `box` before the frame script can need it. addFrameScript counts
    // frames from 0, so 1 means the second frame.
    const std::string ctor = Make("Shape", 1) + FillRect(1, 0xFF0000, 0, 0, 40, 40) + Add("this", 1) +
                             "        getlocal0\n        getlocal1\n        setproperty box\n" +
                             "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty frame2\n" +
                             "        callpropvoid addFrameScript, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    // The first render puts the red square on the canvas. Without it the later white probe at (20,
    // 20) would hold even if nothing were ever painted over.
    p.Render();
    EXPECT_EQ(p.Pixel(20, 20), kRed);
    // The place the shape moves to must still be empty, so that blue found there later can only
    // come from frame2.
    EXPECT_EQ(p.Pixel(220, 20), kWhite);
    ASSERT_TRUE(p.NextFrame());
    p.Render();
    EXPECT_TRUE(p.Trace().empty()) << p.Trace().front();
    // The shape now starts at x 200, so its old place has to be painted white again, and (220, 20)
    // is its own point (20, 20).
    EXPECT_EQ(p.Pixel(20, 20), kWhite);
    EXPECT_EQ(p.Pixel(220, 20), kBlue);
}

} // namespace
