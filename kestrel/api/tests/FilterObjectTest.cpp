// Bitmap filter objects from script: their properties' conversions and clamps, clone, and
// applyFilter and generateFilterRect against the same native filter run directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/filters/BitmapDataFilter.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

namespace {

// Returns script text that constructs a kestrel.filters class and stores the object in local
// `reg`. `arguments` is the code that pushes the constructor's arguments and `count` says how many
// values that code leaves on the stack. The two have to agree, because the count is passed on as
// given. An array built by Numbers is a single value, so a 3 by 3 kernel of nine entries is passed
// with a count of 3: two sizes and one array.
std::string Filter(int reg, const char* cls, const std::string& arguments = "", int count = 0)
{
    return Store(reg, Construct((std::string("\"kestrel.filters\"::") + cls).c_str(), arguments, count));
}

// Script text of an Array of the given numbers.
std::string Numbers(const std::vector<double>& values)
{
    // Pushes the values in order, then newarray takes as many off the stack as were pushed, so the
    // text leaves exactly one value behind. An empty list yields an empty array.
    std::string s;
    for (double v : values)
        s += Num(v);
    return s + "        newarray " + std::to_string(values.size()) + "\n";
}

TEST(FilterObject, PropertiesConvertAndClamp)
{
    // One script body and the trace lines it must produce. In the colour case the top byte of
    // 0x12345678 is dropped and the alpha set earlier stays. In the glow clone case the original's
    // blurX is changed to 1 after cloning, and the clone must still read 10. The short matrix case
    // expects zeros after its two entries, so the identity a new filter starts with must not show
    // through.
    struct Case {
        const char* what;
        std::string body;
        // The exact lines in order. For a body that ends in an uncaught error this holds just the
        // error's message, since the loop below cuts off what follows it.
        std::vector<std::string> lines;
    } cases[] = {
        {"blur defaults", Filter(1, "BlurFilter") + Trace(Get(1, "blurX")) + Trace(Get(1, "blurY")) + Trace(Get(1, "quality")),
         {"4", "4", "1"}},
        {"blur and quality clamps",
         Filter(1, "BlurFilter", Num(300) + Num(-3) + Int(20), 3) + Trace(Get(1, "blurX")) + Trace(Get(1, "blurY")) +
             Trace(Get(1, "quality")) + Set(1, "quality", Int(-1)) + Trace(Get(1, "quality")),
         {"255", "0", "15", "0"}},
        {"angles keep the dividend's sign",
         Filter(1, "DropShadowFilter") + Trace(Get(1, "angle")) + Set(1, "angle", Num(450)) + Trace(Get(1, "angle")) +
             Set(1, "angle", Num(-45)) + Trace(Get(1, "angle")),
         {"45", "90", "-45"}},
        {"alpha is a byte",
         Filter(1, "DropShadowFilter") + Set(1, "alpha", Num(2)) + Trace(Get(1, "alpha")) + Set(1, "alpha", Num(0.5)) +
             Trace(Get(1, "alpha")) + Set(1, "alpha", Num(-1)) + Trace(Get(1, "alpha")),
         {"1", "0.4980392156862745", "0"}},
        {"strength is 8.8 fixed point up to 255",
         Filter(1, "DropShadowFilter") + Set(1, "strength", Num(300)) + Trace(Get(1, "strength")) +
             Set(1, "strength", Num(1.5)) + Trace(Get(1, "strength")) + Set(1, "strength", Num(-2)) +
             Trace(Get(1, "strength")),
         {"255", "1.5", "0"}},
        {"colour keeps the alpha",
         Filter(1, "DropShadowFilter") + Set(1, "alpha", Num(0.5)) + Set(1, "color", Uint(0x12345678)) +
             Trace(Hex(Get(1, "color"))) + Trace(Get(1, "alpha")),
         {"345678", "0.4980392156862745"}},
        {"hideObject is the negation of showing the source",
         Filter(1, "DropShadowFilter", Num(4) + Num(45) + Uint(0) + Num(1) + Num(4) + Num(4) + Num(1) + Int(1) +
                                           Bool(false) + Bool(true) + Bool(true), 11) +
             Trace(Get(1, "hideObject")) + Trace(Get(1, "knockout")) + Trace(Get(1, "inner")),
         {"true", "true", "false"}},
        {"glow defaults", Filter(1, "GlowFilter") + Trace(Hex(Get(1, "color"))) + Trace(Get(1, "blurX")) +
                              Trace(Get(1, "strength")),
         {"ff0000", "6", "2"}},
        {"clones are equal and their own",
         Filter(1, "GlowFilter", Uint(0x00FF00) + Num(0.5) + Num(10) + Num(12) + Num(3), 5) +
             Store(2, Call(1, "clone", "", 0)) + Set(1, "blurX", Num(1)) + Trace(Hex(Get(2, "color"))) +
             Trace(Get(2, "blurX")) + Trace(Get(2, "blurY")) + Trace(Get(2, "strength")) +
             Filter(3, "BlurFilter", Num(7) + Num(8) + Int(3), 3) + Store(3, Call(3, "clone", "", 0)) +
             Trace(Get(3, "blurY")) + Trace(Get(3, "quality")),
         {"ff00", "10", "12", "3", "8", "3"}},
        {"the colour matrix starts as the identity",
         Filter(1, "ColorMatrixFilter") + Trace(Get(1, "matrix")), {"1,0,0,0,0,0,1,0,0,0,0,0,1,0,0,0,0,0,1,0"}},
        {"a short matrix leaves zeros",
         Filter(1, "ColorMatrixFilter", Num(2) + Num(0.5) + "        newarray 2\n", 1) + Trace(Get(1, "matrix")),
         {"2,0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"}},
        {"a null matrix", Filter(1, "ColorMatrixFilter") + Set(1, "matrix", Null()),
         {"TypeError: Error #2007: Parameter matrix must be non-null."}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = Play(c.body);
        // The cut is made when the sole expected line is a TypeError and more lines came back. Any
        // other surplus output stays in the list and fails the comparison.
        if (lines.size() > c.lines.size() && c.lines.size() == 1 && c.lines[0].rfind("TypeError", 0) == 0)
            lines.resize(1); // the error's stack follows
        EXPECT_EQ(lines, c.lines) << c.what << "\n" << Joined(lines);
    }
}

// The bevel and gradient types, the gradient arrays (colours set the count, ratios can only
// shorten it, missing alphas are opaque), the kernel's capacity, the displacement map's mode and
// bitmap, and the shader's extensions.
TEST(FilterObject, TypesArraysKernelsMapsAndExtensions)
{
    // Four more colours than the list holds, so reading back a length of 16 shows that the surplus
    // is dropped without an error.
    std::vector<double> twenty(20, 0x0000FF);
    // Cases that turn on how one property affects another. Three ratios against five colours leave
    // three colours, whereas two alphas against four colours leave four, the last two reading as
    // 1. Narrowing a 3 by 3 kernel to matrixX 2 still returns nine entries, so the matrix length
    // is not matrixX times matrixY afterwards. Setting the left extension to 3 after the right one
    // to 5 must leave the 5 in place.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"any other type is full", Filter(1, "BevelFilter") + Set(1, "type", Str("sideways")) + Trace(Get(1, "type")) +
                                       Set(1, "type", Str("outer")) + Trace(Get(1, "type")),
         {"full", "outer"}},
        {"a null type", Filter(1, "BevelFilter") + Set(1, "type", Null()),
         {"TypeError: Error #2007: Parameter type must be non-null."}},
        {"sixteen colours at most", Filter(1, "GradientGlowFilter") + Set(1, "colors", Numbers(twenty)) +
                                        Trace(Get(1, "colors") + "        getproperty length\n"),
         {"16"}},
        {"ratios shorten the list",
         Filter(1, "GradientGlowFilter") + Set(1, "colors", Numbers({1, 2, 3, 4, 5})) +
             Set(1, "ratios", Numbers({0, 100, 255})) + Trace(Get(1, "colors")) + Trace(Get(1, "ratios")),
         {"1,2,3", "0,100,255"}},
        {"missing alphas are opaque",
         Filter(1, "GradientBevelFilter") + Set(1, "colors", Numbers({1, 2, 3, 4})) +
             Set(1, "alphas", Numbers({0.5, 0.5})) + Trace(Get(1, "alphas")),
         {"0.4980392156862745,0.4980392156862745,1,1"}},
        {"a kernel keeps its capacity",
         Filter(1, "ConvolutionFilter", Num(3) + Num(3) + Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9}), 3) +
             Trace(Get(1, "matrix") + "        getproperty length\n") + Set(1, "matrixX", Num(2)) +
             Trace(Get(1, "matrix") + "        getproperty length\n") + Trace(Get(1, "matrixX")),
         {"9", "9", "2"}},
        {"a mode in other letters", Filter(1, "DisplacementMapFilter") + Set(1, "mode", Str("CLAMP")),
         {"ArgumentError: Error #2008: Parameter mode must be one of the accepted values."}},
        {"a map read twice is two objects over one bitmap",
         New(2, 4, 4) + Filter(1, "DisplacementMapFilter") + Set(1, "mapBitmap", Local("getlocal", 2)) +
             Trace(Get(1, "mapBitmap") + Get(1, "mapBitmap") + "        strictequals\n") +
             Trace(Get(1, "mapBitmap") + "        getproperty width\n"),
         {"false", "4"}},
        {"a negative extension",
         Filter(1, "ShaderFilter") + Set(1, "leftExtension", Int(-1)),
         {"RangeError: Error #2006: The supplied index is out of bounds."}},
        {"the left extension keeps the right one",
         Filter(1, "ShaderFilter") + Set(1, "rightExtension", Int(5)) + Set(1, "leftExtension", Int(3)) +
             Trace(Get(1, "leftExtension")) + Trace(Get(1, "rightExtension")),
         {"3", "5"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = Play(c.body);
        // Looks for "Error #" anywhere in the line, because the cases here end in TypeError,
        // ArgumentError and RangeError alike. These bodies throw before tracing anything, so the
        // message is the first line and the rest can be dropped.
        if (lines.size() > c.lines.size() && c.lines.size() == 1 && c.lines[0].find("Error #") != std::string::npos)
            lines.resize(1); // the error's stack follows
        EXPECT_EQ(lines, c.lines) << c.what << "\n" << Joined(lines);
    }
}

// A matrix whose entry throws as it converts leaves the filter as it was, and the next set of
// the matrix takes effect.
TEST(FilterObject, AMatrixSetThatThrowsLeavesTheFilterReadyForTheNext)
{
    // A method added to the movie's script that throws an Error with the message "bad" and the id
    // 7. The id is what the test later finds in the trace, which tells this error apart from one
    // raised by the filter's own checks.
    const std::string members = R"(    method bad() : * {
        getlocal0
        pushscope
        findpropstrict Error
        pushstring "bad"
        pushbyte 7
        constructprop Error, 2
        throw
    }
)";
    // An Array whose only entry's valueOf throws.
    const std::string throwing = "        pushstring \"valueOf\"\n        getlocal0\n        getproperty bad\n"
                                 "        newobject 1\n        newarray 1\n";
    // `lines` holds the caught error's id, the matrix after the failed set, and the matrix after a
    // good set. The last one also shows how a short array is taken: {3} turns the colour matrix
    // into 3 and nineteen zeros, and turns the 2 by 1 kernel from 1,2 into 3,0, so nothing of the
    // earlier entries remains.
    struct Case {
        const char* what;
        std::string filter;
        std::vector<std::string> lines;
    } cases[] = {
        {"colour matrix", Filter(2, "ColorMatrixFilter"),
         {"7", "1,0,0,0,0,0,1,0,0,0,0,0,1,0,0,0,0,0,1,0", "3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"}},
        {"kernel", Filter(2, "ConvolutionFilter", Num(2) + Num(1) + Numbers({1, 2}), 3), {"7", "1,2", "3,0"}},
    };
    for (const Case& c : cases) {
        // The order matters. The failing set is caught so that the script goes on, the matrix is
        // read to show it is untouched, and then the same property is set again on the same
        // object. A filter left half way through a set by the throw would show up in the second or
        // third line.
        const std::string body = c.filter + TryErrorId(0, Set(2, "matrix", throwing)) + Trace(Get(2, "matrix")) +
                                 Set(2, "matrix", Numbers({3})) + Trace(Get(2, "matrix"));
        std::vector<std::string> lines = Play(body, members);
        EXPECT_EQ(lines, c.lines) << c.what << "\n" << Joined(lines);
    }
}

// Covers the constructor arguments and setters of the remaining filters, often with several
// changes in one body so that neighbouring properties are checked too. Setting shadowColor to
// 0x80112233 must leave shadowAlpha at 1, and setting highlightAlpha must not touch the shadow's.
// The out-of-range values show the limits: a ratio of 300 reads 255, a matrixY of 40 reads 15, and
// a scaleX of 1e9 reads 65535. Map point coordinates are cut toward zero, so 3.9 and -2.9 become 3
// and -2.
TEST(FilterObject, BevelGradientKernelAndMapFilters)
{
    // The value is the same twenty times because the case checks just the length that is kept, not
    // which entries survive.
    const std::vector<double> twenty(20, 0x102030);
    struct Case {
        const char* what;
        std::string body;
        // May mix values and an error: the traces made before the throw come first and the error's
        // message has to be last, because the loop below recognises an error case by its last
        // expected line.
        std::vector<std::string> lines;
    } cases[] = {
        {"bevel defaults and its two colours",
         Filter(1, "BevelFilter") + Trace(Hex(Get(1, "highlightColor"))) + Trace(Get(1, "shadowAlpha")) +
             Trace(Get(1, "type")) + Set(1, "shadowColor", Uint(0x80112233)) + Set(1, "highlightAlpha", Num(0.5)) +
             Trace(Hex(Get(1, "shadowColor"))) + Trace(Get(1, "highlightAlpha")) + Trace(Get(1, "shadowAlpha")),
         {"ffffff", "1", "inner", "112233", "0.4980392156862745", "1"}},
        {"a type neither inner nor outer is full",
         Filter(1, "BevelFilter") + Set(1, "type", Str("outer")) + Trace(Get(1, "type")) +
             Set(1, "type", Str("sideways")) + Trace(Get(1, "type")) + Set(1, "type", Str("inner")) +
             Trace(Get(1, "type")) + Set(1, "type", Null()),
         {"outer", "full", "inner", "TypeError: Error #2007: Parameter type must be non-null."}},
        {"twenty colours keep sixteen",
         Filter(1, "GradientGlowFilter") + Set(1, "colors", Numbers(twenty)) + Trace(Get(1, "colors") +
                                                                                  "        getproperty length\n"),
         {"16"}},
        {"ratios shorten the list, short alphas are opaque",
         Filter(1, "GradientBevelFilter", Num(4) + Num(45) + Numbers({0xFF0000, 0xFF00, 0xFF, 0xFFFFFF, 0}) +
                                              Numbers({0.5, 0}) + Numbers({0, 100, 300}), 5) +
             Trace(Get(1, "colors")) + Trace(Get(1, "alphas")) + Trace(Get(1, "ratios")),
         {"16711680,65280,255", "0.4980392156862745,0,1", "0,100,255"}},
        {"null gradient arrays",
         Filter(1, "GradientGlowFilter") + Set(1, "alphas", Null()),
         {"TypeError: Error #2007: Parameter alphas Array must be non-null."}},
        {"a kernel keeps its room when it narrows",
         Filter(1, "ConvolutionFilter", Num(3) + Num(3) + Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9}), 3) +
             Trace(Get(1, "matrix")) + Set(1, "matrixX", Num(2)) + Trace(Get(1, "matrixX")) +
             Trace(Get(1, "matrix")) + Set(1, "matrixY", Num(40)) + Trace(Get(1, "matrixY")),
         {"1,2,3,4,5,6,7,8,9", "2", "1,2,3,4,5,6,7,8,9", "15"}},
        {"a kernel is read from an Array only",
         Filter(1, "ConvolutionFilter", Num(1) + Num(1), 2) + Set(1, "matrix", Str("1")),
         {"TypeError: Error #2005: Parameter 0 is of the incorrect type. Should be type Array."}},
        {"kernel colour and clone",
         Filter(1, "ConvolutionFilter", Num(2) + Num(1) + Numbers({0.5, 0.25}) + Num(3) + Num(-1) + Bool(false) +
                                            Bool(false) + Uint(0xABCDEF) + Num(0.5), 9) +
             Store(2, Call(1, "clone", "", 0)) + Trace(Get(2, "matrix")) + Trace(Get(2, "divisor")) +
             Trace(Get(2, "bias")) + Trace(Get(2, "preserveAlpha")) + Trace(Hex(Get(2, "color"))) +
             Trace(Get(2, "alpha")),
         {"0.5,0.25", "3", "-1", "false", "abcdef", "0.4980392156862745"}},
        {"map modes are exact",
         Filter(1, "DisplacementMapFilter") + Trace(Get(1, "mode")) + Set(1, "mode", Str("ignore")) +
             Trace(Get(1, "mode")) + Set(1, "mode", Str("CLAMP")),
         {"wrap", "ignore", "ArgumentError: Error #2008: Parameter mode must be one of the accepted values."}},
        {"map scales, components and point",
         Filter(1, "DisplacementMapFilter") + Set(1, "scaleX", Num(1e9)) + Set(1, "scaleY", Num(-2.5)) +
             Set(1, "componentX", Uint(4)) +
             Set(1, "mapPoint", Construct("\"kestrel.geom\"::Point", Num(3.9) + Num(-2.9), 2)) +
             Trace(Get(1, "scaleX")) + Trace(Get(1, "scaleY")) + Trace(Get(1, "componentX")) +
             Store(2, Get(1, "mapPoint")) + Trace(Get(2, "x")) + Trace(Get(2, "y")),
         {"65535", "-2.5", "4", "3", "-2"}},
        {"a disposed map bitmap",
         New(2, 4, 4) + Void(2, "dispose", "", 0) + Filter(1, "DisplacementMapFilter") +
             Set(1, "mapBitmap", Local("getlocal", 2)),
         {"ArgumentError: Error #2015: Invalid BitmapData."}},
        {"a map bitmap reads as a new object over the same pixels",
         New(2, 4, 4, true, 0xFF336699) + Filter(1, "DisplacementMapFilter") + Set(1, "mapBitmap", Local("getlocal", 2)) +
             Store(3, Get(1, "mapBitmap")) + Store(4, Get(1, "mapBitmap")) +
             Trace(Local("getlocal", 3) + Local("getlocal", 4) + "        strictequals\n") +
             Trace(Hex(Call(4, "getPixel32", Int(1) + Int(1), 2))),
         {"false", "ff336699"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = Play(c.body);
        // An error's stack follows its line.
        if (lines.size() > c.lines.size() && !c.lines.empty() && c.lines.back().find("Error #") != std::string::npos)
            lines.resize(c.lines.size());
        // Compares whole lists, so a missing trace fails as well as a wrong one. The joined output
        // is added to the message because a script error in the body would otherwise be hard to
        // tell from a wrong value.
        EXPECT_EQ(lines, c.lines) << c.what << "\n" << Joined(lines);
    }
}

// BitmapFilter itself is abstract; a script's own subclass of it stands, with the base's clone.
TEST(FilterObject, TheBaseClassStandsOnlyUnderASubclass)
{
    // The pop keeps the stack level if the construction were to succeed, as the new object would
    // then be left on it. The script then constructs Pic, whose base is BitmapFilter, and calls
    // the clone it inherits, which is expected to return null.
    const std::string ctor = TryErrorText(0, Construct("\"kestrel.filters\"::BitmapFilter", "", 0) + "        pop\n") +
                             Store(1, Construct("Pic", "", 0)) + Trace(Call(1, "clone", "", 0));
    // Builds the movie directly because this test needs a second class in the script source beside
    // the document's own code, namely the Pic that PicScript declares with the given base.
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "", PicScript("\"kestrel.filters\"::BitmapFilter"));
    Movie m(BuildMovie(spec));
    // Stops the test before the first line is indexed. It asks for at least two lines, not exactly
    // two, and the checks below look just at the first and the last.
    ASSERT_GE(m.lines.size(), 2u) << Joined(m.lines);
    EXPECT_NE(m.lines[0].find("Error #2012: BitmapFilter class cannot be instantiated."), std::string::npos)
        << Joined(m.lines);
    EXPECT_EQ(m.lines.back(), "null") << Joined(m.lines);
}

// Runs the same blur twice, once through script calls and once through the native functions, and
// compares pixels as hex text. No expected pixel values are written down, so a change in the
// blur's arithmetic that reaches both paths does not break this test. What it pins is that the
// script passes its arguments through faithfully.
TEST(FilterObject, ApplyFilterMatchesTheNativeFilter)
{
    // A 20 x 20 transparent bitmap with an opaque 4 x 4 square in the middle, blurred from
    // script into a second bitmap; the native blur runs on the same pixels here.
    const int kSize = 20;
    // The blur is 6 wide and 3 high, so swapping the two axes on the way from script would change
    // the result. Local 1 is the source, local 2 the target and local 3 the filter. The square
    // fills columns and rows 8 to 11.
    std::string body = New(1, kSize, kSize, true, 0) + Void(1, "fillRect", Rect(8, 8, 4, 4) + Uint(0xFFFF8000), 2) +
                       New(2, kSize, kSize, true, 0) + Filter(3, "BlurFilter", Num(6) + Num(3) + Int(2), 3) +
                       Void(2, "applyFilter", "        getlocal1\n" + Rect(0, 0, kSize, kSize) + Pt(0, 0) +
                                                  "        getlocal3\n", 4);
    // Samples row 10 and then column 10, both of which cross the square, in place of all 400
    // pixels. The native side below has to read the same pixels in the same order.
    for (int x = 0; x < kSize; ++x)
        body += Trace(Hex(Call(2, "getPixel32", Int(x) + Int(10), 2)));
    for (int y = 0; y < kSize; ++y)
        body += Trace(Hex(Call(2, "getPixel32", Int(10) + Int(y), 2)));
    // Asks for the filter's rectangle for the square's own bounds and traces it as the last line,
    // which is where the comparison at the end looks for it.
    body += Store(4, Call(2, "generateFilterRect", Rect(8, 8, 4, 4) + "        getlocal3\n", 2)) + TraceRect(4);
    std::vector<std::string> lines = Play(body);
    // Twenty lines for the row, twenty for the column and one for the rectangle make 41. The test
    // stops on any other count, because the loops below index the list by position: 0 to 19 is the
    // row, 20 to 39 the column.
    ASSERT_EQ(lines.size(), size_t(2 * kSize + 1)) << Joined(lines);

    // Declared before the two bitmaps that are given its address, and it stays in scope until the
    // test returns, after both have been let go.
    BitmapDataHost host;
    // Size, transparency and fill match the script's New calls. The test does not delete the two
    // cores itself; it ends by calling RemoveUser on each.
    auto* source = new BitmapDataCore(&host, kSize, kSize, true, 0);
    auto* target = new BitmapDataCore(&host, kSize, kSize, true, 0);
    for (int y = 8; y < 12; ++y)
        for (int x = 8; x < 12; ++x)
            source->SetPixel32(x, y, 0xFFFF8000);
    // These three values must be kept equal to the BlurFilter arguments in the script body above,
    // or the two sides would be blurring differently.
    NativeBlurFilter blur;
    blur.blurX = 6;
    blur.blurY = 3;
    blur.quality = 2;
    SRECT changed;
    // SRECT::Make takes the minimum and maximum of x and then of y, unlike the script's Rect,
    // which takes a position and a size. The maximum is exclusive, so 0 and 20 span the whole
    // bitmap. Anything but kApplied ends the test here, as the target would hold nothing worth
    // comparing.
    ASSERT_EQ(ApplyFilterToBitmapData(target, source, SRECT::Make(0, kSize, 0, kSize), SPOINT{0, 0}, blur, &changed),
              ApplyFilterResult::kApplied);
    // Prints a pixel the way the script side traces it: lower case, no prefix and no leading
    // zeros, so a fully transparent black pixel is "0".
    auto hex = [](uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", v);
        return std::string(text);
    };
    // Counts the pixels of row 10 that are not zero. Without it, two sides that both did nothing
    // to the pixels could still agree; a plain copy of the square would give exactly 4.
    int nonZero = 0;
    for (int x = 0; x < kSize; ++x) {
        EXPECT_EQ(lines[size_t(x)], hex(target->GetPixel32(x, 10))) << "row 10, x " << x;
        nonZero += target->GetPixel32(x, 10) != 0;
    }
    for (int y = 0; y < kSize; ++y)
        EXPECT_EQ(lines[size_t(kSize + y)], hex(target->GetPixel32(10, y))) << "column 10, y " << y;
    // The blur spread the square: more of the row is covered than the square itself.
    EXPECT_GT(nonZero, 4);
    // The same bounds as the script's Rect(8, 8, 4, 4), written as edges: 8 to 12 on both axes.
    const SRECT r = GenerateFilterRect(target, SRECT::Make(8, 12, 8, 12), blur);
    // The native rectangle is held as edges, so width and height are worked out by subtraction to
    // match the position and size that the script traced.
    EXPECT_EQ(lines.back(), std::to_string(r.xmin) + " " + std::to_string(r.ymin) + " " +
                                std::to_string(r.xmax - r.xmin) + " " + std::to_string(r.ymax - r.ymin));
    source->RemoveUser(nullptr);
    target->RemoveUser(nullptr);
}

// The failing calls, and one that succeeds. In the colour matrix case the row for red takes its
// value from blue and the row for blue from red, so opaque red ff0000 becomes 0000ff. The bitmap
// is its own source there, which makes the filter run in place.
TEST(FilterObject, ApplyFilterErrors)
{
    struct Case {
        const char* what;
        std::string body;
        // Just the first line is compared, so the stack that follows an uncaught error needs no
        // trimming here.
        const char* firstLine;
    } cases[] = {
        {"no filter",
         New(1, 4, 4) + Void(1, "applyFilter", "        getlocal1\n" + Rect(0, 0, 4, 4) + Pt(0, 0) + Null(), 4),
         "TypeError: Error #2007: Parameter filterObject must be non-null."},
        {"a disposed source",
         New(1, 4, 4) + New(2, 4, 4) + Void(2, "dispose", "", 0) + Filter(3, "BlurFilter") +
             Void(1, "applyFilter", "        getlocal2\n" + Rect(0, 0, 4, 4) + Pt(0, 0) + "        getlocal3\n", 4),
         "ArgumentError: Error #2015: Invalid BitmapData."},
        {"a colour matrix swaps red and blue",
         New(1, 2, 2, false, 0xFFFF0000) +
             Filter(3, "ColorMatrixFilter",
                    Num(0) + Num(0) + Num(1) + Num(0) + Num(0) + Num(0) + Num(1) + Num(0) + Num(0) + Num(0) + Num(1) +
                        Num(0) + Num(0) + Num(0) + Num(0) + Num(0) + Num(0) + Num(0) + Num(1) + Num(0) +
                        "        newarray 20\n",
                    1) +
             Void(1, "applyFilter", "        getlocal1\n" + Rect(0, 0, 2, 2) + Pt(0, 0) + "        getlocal3\n", 4) +
             Trace(Hex(Call(1, "getPixel32", Int(1) + Int(1), 2))),
         "ff0000ff"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = Play(c.body);
        // Guards the access to the first line. As an ASSERT it ends the whole test, so the cases
        // after an empty result are not run.
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines[0], c.firstLine) << c.what << "\n" << Joined(lines);
    }
}

} // namespace

namespace {

// Element `index` of the array in the local, into local `to`.
std::string Element(int reg, int index, int to)
{
    // The name in the MultinameL is left to run time: getproperty takes it from the stack, so the
    // index has to be pushed after the array. The result goes into local `to`, which may be reused
    // by a later call.
    return Store(to, Local("getlocal", reg) + Int(index) + "        getproperty MultinameL([PackageNamespace(\"\")])\n");
}

// Plays the body and gives its trace as one string with a newline after each line, the form the
// expected texts below are written in.
std::string Lines(const std::string& body) { return Joined(Play(body)); }

// Checks that a display object's `filters` holds copies: changing a filter after it was assigned,
// or changing one that was read back, must not alter what the next read returns. In both cases
// blurX is set to 30 on the script's object and the shape still gives 8.
TEST(FilterObject, DisplayObjectFiltersAreCopiedBothWays)
{
    // The shape sits in local 1 throughout, and the bodies use the locals above it for the filters
    // and for what is read back.
    const std::string shape = Store(1, Construct("\"kestrel.display\"::Shape", "", 0));
    // Leaves the original filter objects in locals 2 and 3 after assigning the array, so that a
    // case can go on to change them. The blur comes first and the glow second, the order the read
    // is checked against.
    const std::string blurAndGlow =
        Filter(2, "BlurFilter", Num(8) + Num(2) + Int(1), 3) + Filter(3, "GlowFilter") +
        Set(1, "filters", Local("getlocal", 2) + Local("getlocal", 3) + "        newarray 2\n");
    struct Case {
        const char* what;
        std::string body;
        // The last newline is part of the expected text. As the output is compared by its
        // beginning, it keeps a value such as 80 from passing for 8.
        std::string lines;
    } cases[] = {
        {"none at first", shape + Trace(Get(1, "filters") + "        getproperty length\n"), "0\n"},
        {"set and read back in order",
         shape + blurAndGlow + Store(4, Get(1, "filters")) + Trace(Get(4, "length")) + Element(4, 0, 5) +
             Trace(Get(5, "blurX")) + Trace(Get(5, "blurY")) + Element(4, 1, 6) + Trace(Get(6, "strength")),
         "2\n8\n2\n2\n"},
        {"the objects set are copied",
         shape + blurAndGlow + Set(2, "blurX", Num(30)) + Store(4, Get(1, "filters")) + Element(4, 0, 5) +
             Trace(Get(5, "blurX")),
         "8\n"},
        {"the objects read are copies",
         shape + blurAndGlow + Store(4, Get(1, "filters")) + Element(4, 0, 5) + Set(5, "blurX", Num(30)) +
             Store(4, Get(1, "filters")) + Element(4, 0, 5) + Trace(Get(5, "blurX")),
         "8\n"},
        {"null clears them",
         shape + blurAndGlow + Set(1, "filters", Null()) + Trace(Get(1, "filters") + "        getproperty length\n"),
         "0\n"},
        {"every kind reads back as its own class",
         shape + Filter(2, "BevelFilter") + Filter(3, "GradientBevelFilter") + Filter(4, "ConvolutionFilter") +
             Set(1, "filters", Local("getlocal", 2) + Local("getlocal", 3) + Local("getlocal", 4) +
                                   "        newarray 3\n") +
             Store(5, Get(1, "filters")) + Trace(Get(5, "length")) + Element(5, 0, 6) +
             Trace(Local("getlocal", 6) + "        getlex \"kestrel.filters\"::BevelFilter\n        istypelate\n") +
             Element(5, 1, 6) +
             Trace(Local("getlocal", 6) +
                   "        getlex \"kestrel.filters\"::GradientBevelFilter\n        istypelate\n") +
             Element(5, 2, 6) +
             Trace(Local("getlocal", 6) + "        getlex \"kestrel.filters\"::ConvolutionFilter\n        istypelate\n"),
         "3\ntrue\ntrue\ntrue\n"},
        {"an element that is no filter is refused",
         shape + blurAndGlow + Set(1, "filters", Local("getlocal", 2) + Int(1) + "        newarray 2\n"),
         "ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type Filter.\n"},
    };
    for (const Case& c : cases) {
        const std::string got = Lines(c.body);
        // Comparing the beginning leaves out the stack that follows the refused element's error.
        // Output shorter than expected is taken whole by substr and fails the comparison.
        EXPECT_EQ(got.substr(0, c.lines.size()), c.lines) << c.what << "\n" << got;
    }
}

} // namespace
