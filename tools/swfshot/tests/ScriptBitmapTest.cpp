// Bitmap data on the stage: Bitmap display objects and bitmap fills and lines made by script are
// drawn by the render walk, and pixels changed after a frame was drawn reach the next one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/ScriptFrames.h"

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;
using namespace kestrel_api_test::bitmap_script;

namespace {

// A 2 x 2 bitmap in local 1: red, blue / green, red.
const std::string kChecker = New(1, 2, 2, false, 0xFFFF0000) + Void(1, "setPixel", Int(1) + Int(0) + Uint(0x0000FF), 3) +
                             Void(1, "setPixel", Int(0) + Int(1) + Uint(0x00FF00), 3);

// A Bitmap of local 1 in local 2, shown by the document at (x, y) scaled by `scale`.
std::string ShowBitmap(int x, int y, double scale)
{
    // Expects the BitmapData in local 1 already and overwrites local 2, which later fragments use
    // to reach the Bitmap. Each property assignment consumes the object and value pushed for it,
    // and addChild is called without a result, so the operand stack ends as it began and fragments
    // can be joined freely. One `scale` serves both axes.
    return Store(2, Construct("\"kestrel.display\"::Bitmap", Local("getlocal", 1), 1)) +
           "        getlocal2\n" + Num(x) + "        setproperty x\n        getlocal2\n" + Num(y) +
           "        setproperty y\n        getlocal2\n" + Num(scale) + "        setproperty scaleX\n        getlocal2\n" +
           Num(scale) + "        setproperty scaleY\n        getlocal0\n        getlocal2\n        callpropvoid addChild, 1\n";
}

// Local 3: a Shape shown by the document; local 4 its graphics.
const std::string kShape = Shape(3) + Store(4, Get(3, "graphics"));

// Leaves a new Matrix on the operand stack instead of storing it, so the text can stand directly
// as an argument of a call. `scale` fills the two diagonal terms; skew and translation are 0.
std::string Matrix(double scale)
{
    return Construct("\"kestrel.geom\"::Matrix", Num(scale) + Num(0) + Num(0) + Num(scale) + Num(0) + Num(0), 6);
}

// A probe colour standing for a pixel shared by red and the white stage.
constexpr uint32_t kRedOnWhite = 0;

// Builds a one-document movie from the constructor text, renders it once and checks the probes.
// The ASSERT inside returns from this helper only, so when a movie does not load the calling test
// still goes on to its next case.
void ExpectFrame(const char* what, const std::string& ctor, const std::vector<Probe>& probes)
{
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << what << ": " << error;
    p.Render();
    // A streamed message is evaluated only when the expectation fails, so front() is not reached
    // on an empty trace. Checking the trace first also shows a script error as the cause before
    // the wrong pixels that follow from it.
    EXPECT_TRUE(p.Trace().empty()) << what << ": " << p.Trace().front();
    for (const Probe& probe : probes) {
        const uint32_t got = p.Pixel(probe.x, probe.y);
        // The exact blend of a partly covered pixel depends on the rasterizer, so such a probe
        // only requires that the pixel is neither pure white nor pure red. The value 0 can mark it
        // because the painted colours in ScriptFrames.h are all opaque and so never 0.
        if (probe.pixel == kRedOnWhite)
            EXPECT_TRUE(got != kWhite && got != kRed) << what << " at " << probe.x << ", " << probe.y << ": " << std::hex
                                                      << got;
        else
            EXPECT_EQ(got, probe.pixel) << what << " at " << probe.x << ", " << probe.y;
    }
}

// Probes sit on both sides of an edge where one matters. The 4 x 4 bitmap at (10, 10) covers 10 to
// 13 on each axis, so (13, 13) is red while (14, 14) and (9, 10) stay white. The 2 x 2 checker
// scaled by 20 covers 0 to 39, which leaves (45, 10) white. In the last two cases the Bitmap stays
// on the display list and only its pixels go away, and the script must still run without a trace.
TEST(ScriptBitmap, BitmapsShowTheirPixels)
{
    struct Case {
        const char* what;
        // Constructor body, which must leave the bitmap in local 1 before ShowBitmap reads it.
        std::string ctor;
        std::vector<Probe> probes;
    } cases[] = {
        {"one to one", New(1, 4, 4, false, 0xFFFF0000) + ShowBitmap(10, 10, 1),
         {{10, 10, kRed}, {13, 13, kRed}, {14, 14, kWhite}, {9, 10, kWhite}}},
        {"scaled: each pixel a square",
         kChecker + ShowBitmap(0, 0, 20), {{10, 10, kRed}, {30, 10, kBlue}, {10, 30, kGreen}, {30, 30, kRed}, {45, 10, kWhite}}},
        {"a transparent bitmap shows what lies below",
         New(1, 4, 4, true, 0x00000000) + Void(1, "setPixel32", Int(0) + Int(0) + Uint(0xFF0000FF), 3) +
             ShowBitmap(0, 0, 10),
         {{5, 5, kBlue}, {15, 5, kWhite}}},
        {"a Bitmap without bitmap data draws nothing",
         New(1, 4, 4, false, 0xFFFF0000) + ShowBitmap(0, 0, 10) + "        getlocal2\n        pushnull\n"
                                                                   "        setproperty bitmapData\n",
         {{5, 5, kWhite}}},
        {"a disposed bitmap draws nothing", New(1, 4, 4, false, 0xFFFF0000) + ShowBitmap(0, 0, 10) + Void(1, "dispose", "", 0),
         {{5, 5, kWhite}}},
    };
    for (const Case& c : cases)
        ExpectFrame(c.what, c.ctor, c.probes);
}

// A 4 x 4 red Bitmap placed half a pixel off the grid: snapped ("always", or "auto" while it is
// unscaled) it covers whole pixels from 11 on; unsnapped its edge pixels are shared with the
// white stage.
TEST(ScriptBitmap, PixelSnappingPlacesABitmapOnWholePixels)
{
    // ShowBitmap takes whole-number positions, so the Bitmap is first shown at the origin and then
    // moved to 10.5 through local 2. All of this runs in the constructor, before the one render,
    // so only the final place is seen.
    auto placed = [](const char* snapping, double scale) {
        return New(1, 4, 4, false, 0xFFFF0000) + ShowBitmap(0, 0, scale) + Set(2, "x", Num(10.5)) +
               Set(2, "y", Num(10.5)) + Set(2, "pixelSnapping", kestrel_api_test::Str(snapping));
    };
    // The unsnapped 4-pixel bitmap spans 10.5 to 14.5: columns 10 and 14 are half covered, 11 to
    // 13 fully. The probed row lies inside the bitmap in every case, so only the left and right
    // edges decide the result.
    const uint32_t shared = kRedOnWhite;
    ExpectFrame("always", placed("always", 1), {{10, 12, kWhite}, {11, 12, kRed}, {14, 12, kRed}, {15, 12, kWhite}});
    ExpectFrame("auto and unscaled", placed("auto", 1),
                {{10, 12, kWhite}, {11, 12, kRed}, {14, 12, kRed}, {15, 12, kWhite}});
    ExpectFrame("never", placed("never", 1), {{10, 12, shared}, {11, 12, kRed}, {14, 12, shared}});
    // At scale 2 the bitmap is 8 pixels wide and spans 10.5 to 18.5, so columns 10 and 18 are
    // shared. This is where "auto" parts from "always", which in the next case moves the same
    // bitmap to 11 to 18 and leaves 19 white.
    ExpectFrame("auto and scaled", placed("auto", 2), {{10, 14, shared}, {11, 14, kRed}, {18, 14, shared}});
    ExpectFrame("always and scaled", placed("always", 2),
                {{10, 14, kWhite}, {11, 14, kRed}, {18, 14, kRed}, {19, 14, kWhite}});
}

// Fills and lines go through local 4, the Graphics that kShape stores, while the bitmap stays in
// local 1. With the matrix of scale 10 the 2 x 2 checker repeats every 20 pixels: x = 25 falls on
// the same bitmap column as x = 5, and x = 35 on that of x = 15. The line of thickness 10 along y
// = 50 covers 45 to 55, so y = 53 is blue and y = 60 is white. lineStyle has to come before
// lineBitmapStyle, which only replaces the paint of a line already set up.
TEST(ScriptBitmap, BitmapFillsAndLines)
{
    struct Case {
        const char* what;
        std::string ctor;
        std::vector<Probe> probes;
    } cases[] = {
        {"a repeating fill through a matrix",
         kChecker + kShape + Void(4, "beginBitmapFill", "        getlocal1\n" + Matrix(10), 2) +
             Void(4, "drawRect", Num(0) + Num(0) + Num(80) + Num(40), 4) + Void(4, "endFill", "", 0),
         {{5, 5, kRed}, {15, 5, kBlue}, {25, 5, kRed}, {35, 5, kBlue}, {5, 15, kGreen}, {25, 15, kGreen}, {85, 5, kWhite}}},
        {"without a matrix one bitmap pixel is one pixel",
         New(1, 4, 4, false, 0xFF00FF00) + kShape + Void(4, "beginBitmapFill", "        getlocal1\n", 1) +
             Void(4, "drawRect", Num(10) + Num(10) + Num(20) + Num(20), 4),
         {{12, 12, kGreen}, {28, 28, kGreen}, {31, 31, kWhite}}},
        {"a bitmap line",
         New(1, 4, 4, false, 0xFF0000FF) + kShape + Void(4, "lineStyle", Num(10), 1) +
             Void(4, "lineBitmapStyle", "        getlocal1\n", 1) + Void(4, "moveTo", Num(20) + Num(50), 2) +
             Void(4, "lineTo", Num(120) + Num(50), 2),
         {{60, 50, kBlue}, {60, 53, kBlue}, {60, 60, kWhite}}},
        {"clear lets the bitmap go",
         New(1, 4, 4, false, 0xFF00FF00) + kShape + Void(4, "beginBitmapFill", "        getlocal1\n", 1) +
             Void(4, "drawRect", Num(10) + Num(10) + Num(20) + Num(20), 4) + Void(4, "clear", "", 0),
         {{12, 12, kWhite}}},
    };
    for (const Case& c : cases)
        ExpectFrame(c.what, c.ctor, c.probes);
}

// Pixels set by the second frame's script reach the canvas: the bitmap tells what shows it.
TEST(ScriptBitmap, ChangedPixelsAreRedrawn)
{
    struct Case {
        const char* what;
        // Runs in the second frame's method, with the bitmap in that method's local 1.
        std::string change;
        uint32_t before, after;
    } cases[] = {
        {"fillRect", Void(1, "fillRect", Rect(0, 0, 4, 4) + Uint(0xFF0000FF), 2), kRed, kBlue},
        {"setPixel", Void(1, "setPixel", Int(0) + Int(0) + Uint(0x00FF00), 3), kRed, kGreen},
        {"locked: only unlocking shows the change",
         Void(1, "lock", "", 0) + Void(1, "setPixel", Int(0) + Int(0) + Uint(0x00FF00), 3) + Void(1, "unlock", "", 0), kRed,
         kGreen},
    };
    for (const Case& c : cases) {
        // A method has its own locals, so the constructor's local 1 is out of reach here. The
        // bitmap travels through the field `data` and is put back into local 1, which lets
        // `change` use the same numbering as the constructor text.
        const std::string members = "    var data:\"kestrel.display\"::BitmapData\n"
                                    "    method frame2() : void {\n        getlocal0\n        pushscope\n" +
                                    Store(1, Get(0, "data")) + c.change + "        returnvoid\n    }\n";
        // Frame numbers given to addFrameScript count from 0, so 1 attaches frame2 to the second
        // frame. The field is set in the constructor, well before that frame runs.
        const std::string ctor = New(1, 4, 4, false, 0xFFFF0000) + ShowBitmap(0, 0, 10) +
                                 "        getlocal0\n        getlocal1\n        setproperty data\n" +
                                 "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty frame2\n" +
                                 "        callpropvoid addFrameScript, 2\n";
        MovieSpec spec;
        // The script hangs on the second frame, so the movie needs two for NextFrame to reach it.
        spec.frames = 2;
        spec.source = DocumentSource(ctor, members);
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << c.what << ": " << error;
        // This render must come before NextFrame: it puts the old pixels on the canvas, so the
        // second render shows whether the change caused a repaint.
        p.Render();
        // At scale 10 the bitmap's pixel (0, 0) covers 0 to 9 on both axes, so (5, 5) follows a
        // setPixel at (0, 0) alone.
        EXPECT_EQ(p.Pixel(5, 5), c.before) << c.what;
        ASSERT_TRUE(p.NextFrame()) << c.what;
        p.Render();
        // Checked after both frames, so it also covers errors raised by frame2.
        EXPECT_TRUE(p.Trace().empty()) << c.what << ": " << p.Trace().front();
        EXPECT_EQ(p.Pixel(5, 5), c.after) << c.what;
    }
}

// A 4 x 4 opaque blue image (character 5) placed by the timeline as a bitmap at depth 1.
void PlaceBlueImage(swftest::SwfBuilder& b)
{
    // Sixteen colours fill the 4 x 4 image. The id 5 given here must match the one in the placing
    // tag, and the definition has to come first.
    b.DefineBitsLossless(5, 4, 4, std::vector<uint32_t>(16, kBlue));
    // Has character, has image: the image is placed as a bitmap.
    b.Tag(70, {0x02, 0x10, 1, 0, 5, 0});
}

TEST(ScriptBitmap, ATimelineBitmapShowsTheBitmapDataItIsGiven)
{
    // Leaves the timeline's bitmap on the operand stack as the receiver for what each case
    // appends. Index 0 finds it because it is the document's only child.
    const std::string child = "        getlocal0\n        pushbyte 0\n        callproperty getChildAt, 1\n";
    struct Case {
        const char* what;
        std::string ctor;
        uint32_t pixel;
    } cases[] = {
        {"its own image", "", kBlue},
        {"new bitmap data", New(1, 4, 4, false, 0xFFFF0000) + child + "        getlocal1\n        setproperty bitmapData\n",
         kRed},
        {"none", child + "        pushnull\n        setproperty bitmapData\n", kWhite},
        {"its own bitmap data filled", child + "        getproperty bitmapData\n" + Rect(0, 0, 4, 4) +
                                           Uint(0xFF00FF00) + "        callpropvoid fillRect, 2\n",
         kGreen},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(c.ctor);
        // A hook that writes extra tags into the first frame; here it is the source of the child
        // that the scripts look up.
        spec.firstFrame = PlaceBlueImage;
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << c.what << ": " << error;
        p.Render();
        EXPECT_TRUE(p.Trace().empty()) << c.what << ": " << p.Trace().front();
        // The image is placed unscaled at the origin and covers 0 to 3, so (1, 1) is inside it and
        // (5, 5) outside. The outer probe would catch a replaced bitmap drawn too large.
        EXPECT_EQ(p.Pixel(1, 1), c.pixel) << c.what;
        EXPECT_EQ(p.Pixel(5, 5), kWhite) << c.what;
    }
}

} // namespace
