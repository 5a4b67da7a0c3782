// What ActionScript 3 reads and writes through a display object's transform on a drawn stage
// (scaled 2 times): the matrix and colour transform concatenated from the stage down, the
// device pixels an object covers, and a new matrix and cache-as-bitmap reaching the canvas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/ScriptFrames.h"

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

namespace {

std::string Local(int n) { return "        getlocal " + std::to_string(n) + "\n"; }

std::string SetNumber(int local, const char* property, const char* value)
{
    return Local(local) + "        pushdouble " + value + "\n        setproperty " + property + "\n";
}

// Traces the listed properties of what `path` (assembler lines leaving one object) gives.
std::string TraceFields(const std::string& path, const std::vector<const char*>& fields)
{
    std::string s = "        findpropstrict trace\n";
    for (const char* f : fields)
        s += path + "        getproperty " + f + "\n";
    return s + "        callpropvoid trace, " + std::to_string(fields.size()) + "\n";
}

// Sprite `holder` at x 10 scaled 2 times across, with shape `box` (a 10 by 10 pixel red
// square) at x 5 inside; both half transparent. Frame 2 reads the transform, then moves the
// box with a new matrix and caches the holder.
MovieSpec TransformMovie()
{
    const std::string make = R"(        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        setlocal1
        findpropstrict "kestrel.display"::Shape
        constructprop "kestrel.display"::Shape, 0
        setlocal2
        getlocal2
        getproperty graphics
        pushint 16711680
        callpropvoid beginFill, 1
        getlocal2
        getproperty graphics
        pushint 0
        pushint 0
        pushint 10
        pushint 10
        callpropvoid drawRect, 4
        getlocal1
        getlocal2
        callpropvoid addChild, 1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        getlocal0
        getlocal1
        setproperty holder
        getlocal0
        getlocal2
        setproperty box
        getlocal0
        pushbyte 1
        getlocal0
        getproperty frame2
        callpropvoid addFrameScript, 2
)";
    const std::string ctor = make + SetNumber(1, "x", "10") + SetNumber(1, "scaleX", "2") + SetNumber(2, "x", "5") +
                             SetNumber(1, "alpha", "0.5") + SetNumber(2, "alpha", "0.5");
    const std::string box = "        getlocal0\n        getproperty box\n        getproperty transform\n";
    const std::string frame2 =
        TraceFields(box + "        getproperty concatenatedMatrix\n", {"a", "d", "tx", "ty"}) +
        TraceFields(box + "        getproperty concatenatedColorTransform\n", {"alphaMultiplier", "redMultiplier"}) +
        TraceFields(box + "        getproperty pixelBounds\n", {"x", "y", "width", "height"}) +
        box + R"(        findpropstrict "kestrel.geom"::Matrix
        pushbyte 1
        pushbyte 0
        pushbyte 0
        pushbyte 1
        pushbyte 30
        pushbyte 40
        constructprop "kestrel.geom"::Matrix, 6
        setproperty matrix
        getlocal0
        getproperty holder
        pushtrue
        setproperty cacheAsBitmap
)" + TraceFields("        getlocal0\n        getproperty box\n", {"x", "y"}) +
        TraceFields("        getlocal0\n        getproperty holder\n", {"cacheAsBitmap"}) +
        TraceFields(box + "        getproperty concatenatedMatrix\n", {"tx", "ty"});
    const std::string members = "    var holder:\"kestrel.display\"::Sprite\n    var box:\"kestrel.display\"::Shape\n"
                                "    method frame2() : void {\n        getlocal0\n        pushscope\n" +
                                frame2 + "        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    return spec;
}

TEST(TransformScript, ConcatenatedTransformsPixelBoundsAndANewMatrix)
{
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(TransformMovie()), 2.0, &error)) << error;
    p.Render();
    ASSERT_TRUE(p.NextFrame());
    p.Render();
    // Stage coordinates: x 10 + 2 * 5; the stage's own scale of 2 is not part of it. Pixel
    // bounds are device pixels: 20 to 40 stage pixels across, doubled.
    EXPECT_EQ(p.Trace(), (std::vector<std::string>{"2 1 20 0", "0.25 1", "40 0 40 20", "30 40", "true", "70 40"}));

    // The box, a quarter opaque, now covers stage pixels 70 to 90 by 40 to 50: device pixels
    // 140 to 180 by 80 to 100, drawn through the holder's surface.
    auto red = [](uint32_t px) { return (px >> 16) & 0xFF; };
    auto green = [](uint32_t px) { return (px >> 8) & 0xFF; };
    for (auto [x, y] : {std::pair{150, 90}, std::pair{175, 85}}) {
        const uint32_t px = p.Pixel(x, y);
        EXPECT_EQ(red(px), 255u) << x << ", " << y;
        // White under a quarter of red: 255 * 3 / 4 in green and blue, within 2 for rounding.
        EXPECT_NEAR(double(green(px)), 191.0, 2.0) << x << ", " << y;
    }
    EXPECT_EQ(p.Pixel(130, 90), kWhite);
    EXPECT_EQ(p.Pixel(190, 90), kWhite);
    EXPECT_EQ(p.Pixel(50, 10), kWhite); // where the box was
}

// A text field's width and height set its rectangle: the field stays unscaled, and its
// background fills the new rectangle. A script-made field measures as its rectangle too.
TEST(TransformScript, ATextFieldsWidthAndHeightAreItsRectangle) {
    const std::string ctor = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        getlocal1
        pushtrue
        setproperty background
        getlocal1
        pushint 255
        setproperty backgroundColor
)" + TraceFields(Local(1), {"width", "height", "scaleX", "scaleY"}) +
                             SetNumber(1, "x", "20") + SetNumber(1, "y", "10") + SetNumber(1, "width", "250") +
                             SetNumber(1, "height", "40") +
                             "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n" +
                             TraceFields(Local(1), {"width", "height", "scaleX", "scaleY"});
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "");
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    p.Render();
    // A new field is 100 pixels square.
    EXPECT_EQ(p.Trace(), (std::vector<std::string>{"100 100 1 1", "250 40 1 1"}));
    // Stage pixels 20 to 270 by 10 to 50.
    EXPECT_EQ(p.Pixel(22, 12), 0xFF0000FFu);
    EXPECT_EQ(p.Pixel(267, 47), 0xFF0000FFu);
    EXPECT_EQ(p.Pixel(272, 30), kWhite);
    EXPECT_EQ(p.Pixel(100, 52), kWhite);
}

// The focused object's highlight: yellow bars three pixels wide just inside the list's focus
// rectangle, over the object; none once the rectangle is gone or hidden.
TEST(TransformScript, TheFocusRectangleIsDrawnOverTheFocusedObject) {
    const std::string ctor = R"(        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        setlocal1
        getlocal1
        getproperty graphics
        pushint 16711680
        callpropvoid beginFill, 1
        getlocal1
        getproperty graphics
        pushint 0
        pushint 0
        pushint 40
        pushint 30
        callpropvoid drawRect, 4
)" + SetNumber(1, "x", "50") +
                             SetNumber(1, "y", "20") +
                             "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "");
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    p.Render();
    SObject* document = p.List().Root()->firstChild;
    ASSERT_NE(document, nullptr);
    SObject* sprite = document->firstChild;
    ASSERT_NE(sprite, nullptr);
    const int32_t f = p.List().GetSubpixelFactor();
    p.List().focusRectNode = sprite;
    p.List().focusRect = SRECT::Make(50 * f, 90 * f, 20 * f, 50 * f);
    p.List().RedrawFocusRect(sprite);
    p.Render();
    const uint32_t yellow = 0xFFFFFF00u, red = 0xFFFF0000u;
    for (auto [x, y] : {std::pair{50, 35}, std::pair{52, 35}, std::pair{89, 35}, std::pair{87, 35}, std::pair{70, 20},
                        std::pair{70, 22}, std::pair{70, 49}, std::pair{70, 47}})
        EXPECT_EQ(p.Pixel(x, y), yellow) << x << ", " << y;
    EXPECT_EQ(p.Pixel(53, 35), red);
    EXPECT_EQ(p.Pixel(70, 35), red);
    EXPECT_EQ(p.Pixel(70, 23), red);
    EXPECT_EQ(p.Pixel(49, 35), kWhite);
    // Hidden: the object alone again.
    p.List().showFocusRect = false;
    p.RenderAll();
    EXPECT_EQ(p.Pixel(50, 35), red);
    EXPECT_EQ(p.Pixel(70, 49), red);
    p.List().showFocusRect = true;
    p.List().focusRect.SetEmpty();
    p.RenderAll();
    EXPECT_EQ(p.Pixel(50, 35), red);
}

} // namespace
