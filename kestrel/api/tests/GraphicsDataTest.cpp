// The drawing as data: readGraphicsData's vector for a table of drawings, drawGraphicsData
// redrawing it to the same pixels, the data classes' checks and the path builders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gc/tests/GCTestSupport.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/GraphicsSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/StagePixels.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/StageRenderer.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"

using namespace kestrel_api_test;
using corvex::Atom;

namespace {

constexpr int32_t kStageWidth = 550, kStageHeight = 400; // the test movies' stage, in pixels

// Leaves the new object on the stack instead of in a register, so it can serve directly as an
// argument or be traced. `count` has to match the number of values `arguments` pushes.
std::string New(const char* cls, const std::string& arguments = "", int count = 0)
{
    return std::string("        findpropstrict \"kestrel.display\"::") + cls + "\n" + arguments +
           "        constructprop \"kestrel.display\"::" + cls + ", " + std::to_string(count) + "\n";
}

// The shape's drawing read back into the document's `out` (with `recurse`).
std::string ReadInto(bool recurse, const std::string& graphics = "        getlocal2\n")
{
    // The document is pushed first so that it lies below the result of the call, where setproperty
    // expects the object that receives `out`.
    return "        getlocal0\n" + graphics + (recurse ? "        pushtrue\n" : "        pushfalse\n") +
           "        callproperty readGraphicsData, 1\n        setproperty out\n";
}

// The shape's drawing read back, cleared and drawn again from what was read.
const std::string kRedraw = "        getlocal2\n        callproperty readGraphicsData, 0\n        coerce_a\n"
                            "        setlocal3\n        getlocal2\n        callpropvoid clear, 0\n        getlocal2\n"
                            "        getlocal3\n        callpropvoid drawGraphicsData, 1\n";

// Puts the matrix in local 4, which the gradient calls then push. The box is 200 x 100 at (10, 20)
// without rotation. As a gradient's matrix places its centre, the position reads back as 110 70,
// that is 10 + 200 / 2 and 20 + 100 / 2.
const std::string kGradientBox = "        findpropstrict \"kestrel.geom\"::Matrix\n"
                                 "        constructprop \"kestrel.geom\"::Matrix, 0\n        coerce_a\n        setlocal 4\n"
                                 "        getlocal 4\n        pushshort 200\n        pushshort 100\n        pushbyte 0\n"
                                 "        pushbyte 10\n        pushbyte 20\n        callpropvoid createGradientBox, 5\n";

// A 4 x 4 green bitmap with a red corner in local 5 and a Matrix scaling it by 5 and moving it
// by (10, 20) in local 6.
const std::string kBitmapAndMatrix =
    "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 4\n        pushbyte 4\n"
    "        pushfalse\n        pushuint 4278255360\n        constructprop \"kestrel.display\"::BitmapData, 4\n"
    "        coerce_a\n        setlocal 5\n        getlocal 5\n        pushbyte 0\n        pushbyte 0\n"
    "        pushuint 4294901760\n        callpropvoid setPixel32, 3\n"
    "        findpropstrict \"kestrel.geom\"::Matrix\n        pushbyte 5\n        pushbyte 0\n        pushbyte 0\n"
    "        pushbyte 5\n        pushbyte 10\n        pushbyte 20\n        constructprop \"kestrel.geom\"::Matrix, 6\n"
    "        coerce_a\n        setlocal 6\n";

// beginBitmapFill(or lineBitmapStyle) of local 5 through local 6.
std::string BitmapStyle(const char* method, bool repeat, bool smooth)
{
    // Needs kBitmapAndMatrix to have run earlier in the same body, as it fills locals 5 and 6. The
    // graphics object in local 2 goes below the four arguments.
    return "        getlocal2\n        getlocal 5\n        getlocal 6\n" +
           std::string(repeat ? "        pushtrue\n" : "        pushfalse\n") +
           (smooth ? "        pushtrue\n" : "        pushfalse\n") + "        callpropvoid " + method + ", 4\n";
}

// One data object as a line: its class and the properties that class reads back with.
std::string Describe(corvex::Toplevel* t, Atom item)
{
    corvex::AvmCore* core = t->core();
    auto prop = [&](Atom o, const char* n) { return t->getpublicproperty(o, core->internConstantStringLatin1(n)); };
    // Three decimals, so that small differences from stored precision do not break a comparison:
    // 127 / 255 prints as 0.498.
    auto num = [&](Atom o, const char* n) {
        char s[32];
        std::snprintf(s, sizeof s, "%.3f", corvex::AvmCore::number(prop(o, n)));
        return std::string(s);
    };
    // Shared by plain fills and by the paint of a stroke, so both print in the same form.
    auto fill = [&](Atom f) -> std::string {
        std::string kind = Text(core, f);
        if (kind == "[object GraphicsSolidFill]")
            return "solid " + Text(core, prop(f, "color")) + " " + num(f, "alpha");
        if (kind == "[object GraphicsGradientFill]") {
            Atom m = prop(f, "matrix");
            // The scale values go through `num`, but tx and ty are printed as plain text, so they
            // must come back as exactly 110 and 70.
            return "gradient " + Text(core, prop(f, "type")) + " " + Text(core, prop(f, "spreadMethod")) + " " +
                   Text(core, prop(f, "interpolationMethod")) + " [" + Text(core, prop(f, "colors")) + "] [" +
                   Text(core, prop(f, "alphas")) + "] [" + Text(core, prop(f, "ratios")) + "] focal " +
                   num(f, "focalPointRatio") + " m " + num(m, "a") + " " + num(m, "b") + " " + num(m, "c") + " " +
                   num(m, "d") + " " + Text(core, prop(m, "tx")) + " " + Text(core, prop(m, "ty"));
        }
        if (kind == "[object GraphicsBitmapFill]") {
            Atom m = prop(f, "matrix"), b = prop(f, "bitmapData");
            return "bitmap " + Text(core, prop(b, "width")) + "x" + Text(core, prop(b, "height")) + " " +
                   Text(core, prop(f, "repeat")) + " " + Text(core, prop(f, "smooth")) + " m " + num(m, "a") + " " +
                   num(m, "b") + " " + num(m, "c") + " " + num(m, "d") + " " + num(m, "tx") + " " + num(m, "ty");
        }
        // An unknown class prints its own "[object ...]" text, so a failed comparison shows which
        // class turned up.
        return kind;
    };
    std::string kind = Text(core, item);
    if (kind == "[object GraphicsStroke]") {
        Atom f = prop(item, "fill");
        // A stroke that ends a line has no paint. The null test has to come first, as `fill` would
        // otherwise read properties of null. Such a stroke prints as "stroke NaN null".
        return "stroke " + Text(core, prop(item, "thickness")) + " " + (corvex::isNull(f) ? "null" : fill(f));
    }
    if (kind == "[object GraphicsPath]")
        return "path " + Text(core, prop(item, "winding")) + " " + Text(core, prop(item, "commands")) + " | " +
               Text(core, prop(item, "data"));
    if (kind == "[object GraphicsEndFill]")
        return "end";
    // What is neither stroke, path nor end of fill is taken for a fill.
    return fill(item);
}

// The document's `out` vector, one line per entry.
std::vector<std::string> ReadBackLines(Movie& m)
{
    std::vector<std::string> lines;
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    // Returns no lines at all when there is no root or `out` holds no object. That differs from an
    // empty vector, which yields "object 0", so a script that failed to store its result cannot
    // pass for an empty drawing.
    if (!root)
        return lines;
    corvex::Toplevel* t = root->toplevel();
    Atom out = t->getpublicproperty(root->toAtom(), t->core()->internConstantStringLatin1("out"));
    if (!corvex::isObjectAtom(out))
        return lines;
    auto* vector = static_cast<corvex::ScriptObject*>(corvex::atomPtr(out));
    // The entry count heads the list, so a missing or extra entry shows at once in the failure
    // text.
    lines.push_back("object " + std::to_string(vector->getLengthProperty()));
    for (uint32_t i = 0; i < vector->getLengthProperty(); ++i)
        lines.push_back(Describe(t, vector->getUintProperty(i)));
    return lines;
}

TEST(GraphicsData, ReadBackVectorsForATableOfDrawings)
{
    const std::string rect = Call("drawRect", "        pushbyte 0\n        pushbyte 0\n        pushbyte 10\n"
                                              "        pushbyte 5\n", 4);
    // Draws into the document's own graphics rather than the shape's. The recursion cases use it
    // to tell the two drawings apart.
    const std::string ownRect = "        getlocal0\n        getproperty graphics\n        pushint 255\n"
                                "        callpropvoid beginFill, 1\n        getlocal0\n        getproperty graphics\n"
                                "        pushbyte 20\n        pushbyte 20\n        pushbyte 2\n        pushbyte 2\n"
                                "        callpropvoid drawRect, 4\n";
    // Command 1 moves and 2 draws a line. The rectangle is one move and four lines, the last one
    // back to the start, which makes five points and ten numbers.
    const std::string rectPath = "path evenOdd 1,2,2,2,2 | 0,0,10,0,10,5,0,5,0,0";
    // Alpha 0.5 comes back as 127 / 255, printed 0.498, and the focal point 0.5 as 0.502: the
    // drawing keeps them in coarser steps than a Number. A filled path is closed on reading, so
    // the three points of the non-zero case return as four, with 0,0 added. The open line under a
    // stroke stays at two points.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"an empty drawing reads back as an empty vector", ReadInto(true), {"object 0"}},
        {"a solid fill, its path and the end of the fill",
         Call("beginFill", "        pushint 16711680\n        pushdouble 0.5\n", 2) + rect + ReadInto(true),
         {"object 3", "solid 16711680 0.498", rectPath, "end"}},
        {"two fills each end before the next",
         Call("beginFill", "        pushint 255\n", 1) + rect + Call("beginFill", "        pushint 65280\n", 1) +
             Call("drawRect", "        pushbyte 20\n        pushbyte 0\n        pushbyte 5\n        pushbyte 5\n", 4) +
             ReadInto(true),
         {"object 6", "solid 255 1.000", rectPath, "end", "solid 65280 1.000",
          "path evenOdd 1,2,2,2,2 | 20,0,25,0,25,5,20,5,20,0", "end"}},
        {"a line is a stroke with its width and paint, closed by an empty stroke",
         Call("lineStyle", "        pushbyte 2\n        pushint 65280\n", 2) +
             Call("moveTo", "        pushbyte 0\n        pushbyte 0\n", 2) +
             Call("lineTo", "        pushbyte 10\n        pushbyte 0\n", 2) + ReadInto(true),
         {"object 3", "stroke 2 solid 65280 1.000", "path nonZero 1,2 | 0,0,10,0", "stroke NaN null"}},
        {"a non-zero path keeps its winding",
         Call("beginFill", "        pushint 255\n", 1) +
             Call("drawPath", VectorOf("int", {"1", "2", "2"}) + VectorOf("double", {"0", "0", "10", "0", "10", "10"}) +
                                  Str("nonZero"), 3) +
             ReadInto(true),
         {"object 3", "solid 255 1.000", "path nonZero 1,2,2,2 | 0,0,10,0,10,10,0,0", "end"}},
        {"a gradient comes back with its entries, flags and matrix in pixels",
         kGradientBox +
             Call("beginGradientFill", Str("radial") + ArrayOf({"16711680", "255"}) + ArrayOf({"1", "0.5"}) +
                                           ArrayOf({"0", "200"}) + "        getlocal 4\n" + Str("reflect") +
                                           Str("linearRGB") + "        pushdouble 0.5\n", 8) +
             rect + ReadInto(true),
         {"object 3",
          "gradient radial reflect linearRGB [16711680,255] [1,0.4980392156862745] [0,200] focal 0.502 m 0.122 "
          "0.000 0.000 0.061 110 70",
          rectPath, "end"}},
        {"a bitmap fill comes back with its bitmap, flags and matrix in pixels",
         kBitmapAndMatrix + BitmapStyle("beginBitmapFill", false, true) + rect + ReadInto(true),
         {"object 3", "bitmap 4x4 false true m 5.000 0.000 0.000 5.000 10.000 20.000", rectPath, "end"}},
        {"with recursion the children's drawings follow the object's own",
         Call("beginFill", "        pushint 65280\n", 1) + rect + ownRect +
             ReadInto(true, "        getlocal0\n        getproperty graphics\n"),
         {"object 6", "solid 255 1.000", "path evenOdd 1,2,2,2,2 | 20,20,22,20,22,22,20,22,20,20", "end",
          "solid 65280 1.000", rectPath, "end"}},
        {"without recursion only the object's own drawing",
         Call("beginFill", "        pushint 65280\n", 1) + rect + ownRect +
             ReadInto(false, "        getlocal0\n        getproperty graphics\n"),
         {"object 3", "solid 255 1.000", "path evenOdd 1,2,2,2,2 | 20,20,22,20,22,22,20,22,20,20", "end"}},
    };
    for (const Case& c : cases) {
        // Every case gets a movie of its own, so no drawing or `out` value is left over from the
        // one before.
        MovieSpec spec;
        spec.source = DocumentSource(WithGraphics(c.body));
        Movie m(BuildMovie(spec));
        // An error raised in the script would appear among the traced lines, so they are checked
        // before the vector.
        EXPECT_TRUE(m.lines.empty()) << c.what << "\n" << Joined(m.lines);
        EXPECT_EQ(ReadBackLines(m), c.lines) << c.what << "\n" << Joined(ReadBackLines(m));
    }
}

// Runs the body in a fresh movie and returns the pixels of the stage, four bytes for each.
std::vector<uint8_t> Drawn(const std::string& body)
{
    MovieSpec spec;
    spec.source = DocumentSource(WithGraphics(body));
    Movie m(BuildMovie(spec));
    EXPECT_TRUE(m.lines.empty()) << Joined(m.lines);
    return StageFrame(m);
}

TEST(GraphicsData, ADrawingReadBackAndRedrawnGivesTheSamePixels)
{
    // The square covers x 10 to 210 and y 10 to 130, the disc x and y 90 to 210. They overlap, so
    // the half transparent fill is blended over the other one.
    const std::string square = Call("drawRect", "        pushbyte 10\n        pushbyte 10\n        pushshort 200\n"
                                                "        pushshort 120\n", 4);
    const std::string disc = Call("drawCircle", "        pushshort 150\n        pushshort 150\n        pushbyte 60\n", 3);
    // The star crosses itself, so its middle is filled under the non-zero rule and would be a hole
    // under even-odd: losing the winding on the way changes pixels. The linear gradient passes
    // null for alphas and ratios and so takes the defaults through the same round trip.
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"solid fills, one half transparent over another",
         Call("beginFill", "        pushint 16711680\n", 1) + square +
             Call("beginFill", "        pushint 255\n        pushdouble 0.5\n", 2) + disc + Call("endFill", "", 0)},
        {"a linear gradient box, reflected",
         kGradientBox + Call("beginGradientFill", Str("linear") + ArrayOf({"16711680", "65280", "255"}) + kNull + kNull +
                                                      "        getlocal 4\n" + Str("reflect"), 6) + square},
        {"a radial gradient with a focal point, in linear RGB",
         kGradientBox + Call("beginGradientFill", Str("radial") + ArrayOf({"16776960", "255"}) +
                                                      ArrayOf({"1", "0.25"}) + ArrayOf({"30", "220"}) +
                                                      "        getlocal 4\n" + Str("pad") + Str("linearRGB") +
                                                      "        pushdouble -0.75\n", 8) + disc},
        {"a hairline outline",
         Call("lineStyle", "        pushbyte 0\n        pushint 255\n", 2) + square},
        {"a closed outline stroked without a fill",
         Call("lineStyle", "        pushbyte 6\n        pushint 32896\n", 2) + square},
        {"a stroked and filled shape with curves",
         Call("lineStyle", "        pushbyte 3\n        pushint 0\n        pushbyte 1\n        pushfalse\n" +
                                   Str("normal") + Str("none"), 6) + Call("beginFill", "        pushint 65535\n", 1) +
             disc + square},
        {"a scaled bitmap fill, repeated", kBitmapAndMatrix + BitmapStyle("beginBitmapFill", true, false) + square},
        {"a scaled bitmap fill, not repeated", kBitmapAndMatrix + BitmapStyle("beginBitmapFill", false, false) + disc},
        {"an outline painted by a bitmap",
         Call("lineStyle", "        pushbyte 12\n", 1) + kBitmapAndMatrix + BitmapStyle("lineBitmapStyle", true, false) +
             square},
        {"a non-zero star",
         Call("beginFill", "        pushint 8388736\n", 1) +
             Call("drawPath", VectorOf("int", {"1", "2", "2", "2", "2", "2"}) +
                                  VectorOf("double", {"100", "10", "160", "190", "10", "80", "190", "80", "40", "190",
                                                      "100", "10"}) + Str("nonZero"), 3)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> original = Drawn(c.body);
        // The second movie runs the same body and then reads, clears and redraws, so both frames
        // start from an identical drawing.
        std::vector<uint8_t> redrawn = Drawn(c.body + kRedraw);
        // 550 x 400 x 4 = 880000 bytes. It is an assertion because the loops below take the
        // address of the first pixel.
        ASSERT_EQ(original.size(), size_t(kStageWidth) * kStageHeight * 4) << c.what;
        // The drawing shows: some pixels differ from the first one (the background).
        size_t painted = 0;
        // Each comparison adds 0 or 1 to the count. The pixel in the top left corner serves as
        // background, since no case draws there.
        for (size_t i = 0; i < original.size(); i += 4)
            painted += std::memcmp(&original[i], &original[0], 4) != 0;
        // Guards against two blank frames counting as equal. The limit leaves room for the
        // thinnest case, the hairline square, whose outline is 2 x (200 + 120) = 640 pixels long.
        EXPECT_GT(painted, 500u) << c.what;
        size_t differing = 0;
        for (size_t i = 0; i < original.size(); i += 4)
            differing += std::memcmp(&original[i], &redrawn[i], 4) != 0;
        // No tolerance: the rounded values that come back must lead to exactly the same pixels.
        EXPECT_EQ(differing, 0u) << c.what;
    }
}

// One movie per case: `body` runs in the document's constructor, its trace output compared.
void ExpectTrace(const char* what, const std::string& body, const std::vector<std::string>& lines,
                 const std::string& firstError = "")
{
    MovieSpec spec;
    spec.source = DocumentSource(WithGraphics(body));
    Movie m(BuildMovie(spec));
    // Two ways of checking: without `firstError` the whole trace must equal `lines`; with it
    // `lines` is ignored and only the first traced line counts.
    if (firstError.empty()) {
        EXPECT_EQ(m.lines, lines) << what << "\n" << Joined(m.lines);
        return;
    }
    // Stops here if nothing was traced, as the next line reads the first entry.
    ASSERT_FALSE(m.lines.empty()) << what;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The table can then give just the error's class and number and leave out the wording.
    EXPECT_EQ(m.lines[0].rfind(firstError, 0), 0u) << what << "\n" << Joined(m.lines);
}

TEST(GraphicsData, DataClassesCheckTheirStringsAndDrawingRefusesBadEntries)
{
    // In the path builder case each method pushes its own code: moveTo 1, lineTo 2, curveTo 3,
    // wideMoveTo 4, wideLineTo 5 and cubicCurveTo 6. The wide forms put two zeros before their
    // point, so wideLineTo(3, 4) adds 0,0,3,4 and takes up as many numbers as a curve. The odd
    // data case hands a single move three numbers, which is refused when drawn and not when the
    // path is made.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> lines;
        // The start of the expected error line. An empty text means that the script must finish
        // and trace exactly `lines`.
        std::string error;
    } cases[] = {
        {"an unknown gradient type", New("GraphicsGradientFill", Str("conic"), 1) + "        pop\n", {},
         "ArgumentError: Error #2008"},
        {"an unknown spread method set later",
         New("GraphicsGradientFill") + Str("mirror") + "        setproperty spreadMethod\n", {},
         "ArgumentError: Error #2008"},
        {"a stroke's caps", New("GraphicsStroke", "        pushbyte 1\n        pushfalse\n" + Str("normal") + Str("butt"), 4) +
                                "        pop\n",
         {}, "ArgumentError: Error #2008"},
        {"a path's winding", New("GraphicsPath", kNull + kNull + Str("clockwise"), 3) + "        pop\n", {},
         "ArgumentError: Error #2008"},
        {"a triangle path's culling", New("GraphicsTrianglePath", kNull + kNull + kNull + Str("both"), 4) + "        pop\n",
         {}, "ArgumentError: Error #2008"},
        {"accepted values and defaults",
         Trace(New("GraphicsGradientFill", Str("radial") + kNull + kNull + kNull + kNull + Str("none"), 6) +
               "        getproperty spreadMethod\n") +
             Trace(New("GraphicsStroke") + "        getproperty caps\n") +
             Trace(New("GraphicsStroke") + "        getproperty joints\n") +
             Trace(New("GraphicsStroke") + "        getproperty thickness\n") +
             Trace(New("GraphicsPath") + "        getproperty winding\n") +
             Trace(New("GraphicsSolidFill") + "        getproperty alpha\n"),
         {"none", "none", "round", "NaN", "evenOdd", "1"}, ""},
        {"path builders push their codes and numbers",
         New("GraphicsPath") + "        coerce_a\n        setlocal3\n"
             "        getlocal3\n        pushbyte 1\n        pushbyte 2\n        callpropvoid moveTo, 2\n"
             "        getlocal3\n        pushbyte 3\n        pushbyte 4\n        callpropvoid wideLineTo, 2\n"
             "        getlocal3\n        pushbyte 5\n        pushbyte 6\n        callpropvoid wideMoveTo, 2\n"
             "        getlocal3\n        pushbyte 7\n        pushbyte 8\n        callpropvoid lineTo, 2\n"
             "        getlocal3\n        pushbyte 1\n        pushbyte 1\n        pushbyte 2\n        pushbyte 2\n"
             "        callpropvoid curveTo, 4\n"
             "        getlocal3\n        pushbyte 1\n        pushbyte 2\n        pushbyte 3\n        pushbyte 4\n"
             "        pushbyte 5\n        pushbyte 6\n        callpropvoid cubicCurveTo, 6\n" +
             Trace("        getlocal3\n        getproperty commands\n") +
             Trace("        getlocal3\n        getproperty data\n"),
         {"1,5,4,2,3,6", "1,2,0,0,3,4,0,0,5,6,7,8,1,1,2,2,1,2,3,4,5,6"}, ""},
        {"a path with odd data fails as drawPath does",
         Call("drawGraphicsData",
              "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.display\"::IGraphicsData\n"
              "        applytype 1\n        construct 0\n        dup\n        pushbyte 0\n" +
                  New("GraphicsPath", VectorOf("int", {"1"}) + VectorOf("double", {"1", "2", "3"}), 2) +
                  "        setproperty MultinameL([PackageNamespace(\"\")])\n",
              1),
         {}, "ArgumentError: Error #2004"},
        {"an array is not a vector of drawing data",
         Call("drawGraphicsData", New("GraphicsEndFill") + "        newarray 1\n", 1), {}, "TypeError: Error #1034"},
        {"a null vector draws nothing", Call("drawGraphicsData", kNull, 1) +
                                            Trace("        getlocal2\n        callproperty readGraphicsData, 0\n"
                                                  "        getproperty length\n"),
         {"0"}, ""},
    };
    for (const Case& c : cases)
        ExpectTrace(c.what, c.body, c.lines, c.error);
}

TEST(GraphicsData, ABitmapFillReadsBackAsACopyOfItsPixels)
{
    // Local 3: the bitmap of the fill read back; (1, 1) of the 4 x 4 bitmap is green.
    const std::string fillBitmap = "        getlocal2\n        callproperty readGraphicsData, 0\n        pushbyte 0\n"
                                   "        getproperty MultinameL([PackageNamespace(\"\")])\n"
                                   "        getproperty bitmapData\n";
    // Draws with the bitmap in local 5, then reads the drawing back and keeps the bitmap of entry
    // 0, the fill, in local 3. The read has to come before any write, so that the tests can see
    // which of the two bitmaps a later write reaches.
    const std::string setup = kBitmapAndMatrix + BitmapStyle("beginBitmapFill", false, false) +
                              Call("drawRect", "        pushbyte 0\n        pushbyte 0\n        pushbyte 10\n"
                                               "        pushbyte 5\n", 4) +
                              fillBitmap + "        coerce_a\n        setlocal3\n";
    // Writes opaque blue, 4278190335 or 0xFF0000FF, at (1, 1) of the bitmap in the given register:
    // 3 is the one read back, 5 the one drawn with.
    auto setBlue = [](int reg) {
        return "        getlocal " + std::to_string(reg) +
               "\n        pushbyte 1\n        pushbyte 1\n        pushuint 4278190335\n"
               "        callpropvoid setPixel32, 3\n";
    };
    // Takes the code that pushes a bitmap, not a register, so it also works on one read afresh
    // from the drawing.
    auto pixel = [](const std::string& bitmap) {
        return Trace(bitmap + "        pushbyte 1\n        pushbyte 1\n        callproperty getPixel32, 2\n");
    };
    // Four lines: whether the two are the same object, then the pixel in the copy, in the drawn
    // bitmap, and in a new read of the drawing. The new read shows what the drawing holds after
    // the write.
    const std::string traces = Trace("        getlocal3\n        getlocal 5\n        strictequals\n") +
                               pixel("        getlocal3\n") + pixel("        getlocal 5\n") + pixel(fillBitmap);
    // Only the copy turns blue. The drawn bitmap and the new read both keep green, 4278255360 or
    // 0xFF00FF00.
    ExpectTrace("writing to the bitmap read back leaves the drawing's pixels", setup + setBlue(3) + traces,
                {"false", "4278190335", "4278255360", "4278255360"});
    // The other way round, the new read is blue too: the drawing goes on using the script's
    // bitmap, and the pixels are copied at the moment of reading.
    ExpectTrace("writing to the drawn bitmap leaves the copy read before", setup + setBlue(5) + traces,
                {"false", "4278255360", "4278190335", "4278190335"});
}

TEST(GraphicsData, ABitmapFillOutlivesItsCollectedShapeUntilTheNodeGoes)
{
    // A red bitmap fills a shape nothing holds; its node is linked under the document's
    // directly, so it is still drawn between the collection and the next frame.
    const std::string body =
        "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 8\n        pushbyte 8\n"
        "        pushfalse\n        pushuint 4294901760\n        constructprop \"kestrel.display\"::BitmapData, 4\n"
        "        coerce_a\n        setlocal1\n" + New("Shape") + "        coerce_a\n        setlocal2\n"
        "        getlocal2\n        getproperty graphics\n        getlocal1\n        callpropvoid beginBitmapFill, 1\n"
        "        getlocal2\n        getproperty graphics\n        pushbyte 0\n        pushbyte 0\n        pushbyte 40\n"
        "        pushbyte 40\n        callpropvoid drawRect, 4\n"
        "        getlocal0\n        getlocal2\n        setproperty out\n"
        "        pushnull\n        coerce_a\n        setlocal1\n        pushnull\n        coerce_a\n        setlocal2\n";
    MovieSpec spec;
    spec.source = DocumentSource(body);
    Movie m(BuildMovie(spec));
    ASSERT_TRUE(m.lines.empty()) << Joined(m.lines);
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    ASSERT_TRUE(root && root->node);
    corvex::Toplevel* t = root->toplevel();
    // Interned out here, so that the closure below only has to look the property up and clear it.
    corvex::String* out = t->core()->internConstantStringLatin1("out");
    // The node of the shape, and the document lets go of the shape.
    SObject* node = nullptr;
    // The shape's atom and pointer exist only in the closure's frame, which is gone when the
    // collection runs. Just the node leaves it, and the node does not keep the object alive.
    corvex::inOwnFrame([&] {
        Atom shape = t->getpublicproperty(root->toAtom(), out);
        t->setpublicproperty(root->toAtom(), out, corvex::nullObjectAtom);
        // The document's reference is already cleared here, but the local atom still holds the
        // shape while its node is read. A value that is no object gives a null node, which the
        // assertion below catches.
        node = corvex::isObjectAtom(shape) ? static_cast<kestrel_api::DisplayObjectObject*>(corvex::atomPtr(shape))->node
                                           : nullptr;
    });
    ASSERT_NE(node, nullptr);
    m.host.LinkNode(node, root->node, nullptr);

    CGBitmapCanvas canvas(nullptr, kStageWidth, kStageHeight, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    // The test drives a renderer of its own, so that it decides when the render data is made and
    // when it is drawn again.
    StageRenderer r(&m.host);
    r.SetCanvas(&canvas);
    // The first rectangle is the stage in twips, 20 to a pixel, so 11000 x 8000. The second is the
    // target in pixels, 550 x 400. The arguments go left, right, top, bottom.
    r.SetStageCamera(SRECT::Make(0, kStageWidth * 20, 0, kStageHeight * 20), SRECT::Make(0, kStageWidth, 0, kStageHeight),
                     2, StageRenderer::kExactFit);
    // Reads the pixel at (10, 10), well inside the 40 x 40 square that the shape draws.
    auto pixel = [&] {
        uint32_t p = 0;
        if (canvas.LockBits(nullptr)) {
            // The row offset uses the canvas's own row length and not the width times 4, so
            // padding at the end of a row does no harm. The bits may only be read between the lock
            // and the unlock.
            std::memcpy(&p, canvas.GetBits() + size_t(10) * size_t(canvas.GetRowBytes()) + 10 * 4, 4);
            canvas.UnlockBits(false);
        }
        return p;
    };
    // Draws the frame while the shape still exists, and makes the render data that is used again
    // after the collection.
    r.UpdateScreen();
    // The colour is taken from the canvas and not written as a constant, so the test does not
    // depend on the byte order of its pixels.
    const uint32_t red = pixel();
    ASSERT_NE(red, 0xFFFFFFFFu); // the fill shows over the white stage

    // Counted while the node is still there, to compare with the count after the next frame.
    const size_t nodes = m.host.ScriptNodeCount();
    // Stale copies of the shape's address below this frame would keep it alive.
    corvex::clobberStack();
    m.gc.collect(false);
    // The lookup by node finding nothing proves that the object is gone. Without this the redraw
    // below would say nothing about a collected shape.
    ASSERT_EQ(m.host.ObjectOfNode(node), nullptr) << "the shape was not collected";
    // Drawn again from the render data made before the collection.
    canvas.ClearRect(nullptr);
    // Covers just the square's 40 x 40 pixels. As the canvas was cleared before, the colour found
    // next can only come from this pass, which needs the bitmap to be still there.
    r.RenderRegion(SRECT::Make(0, 40, 0, 40));
    EXPECT_EQ(pixel(), red);
    m.Frame(); // the node goes, and the bitmap with it
    // Exactly one node fewer: the shape's went and the document's stayed.
    EXPECT_EQ(m.host.ScriptNodeCount(), nodes - 1);
}

} // namespace
