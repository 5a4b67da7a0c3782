// BitmapData from script: construction and its limits, pixel access, the region operations and
// their argument errors, each case a movie whose document traces what it reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

namespace {

// Runs short scripts on bitmaps and compares what they trace with expected lines. A test lists
// rows of script text, joined from snippets that push values, call members and keep results in
// numbered locals; ExpectBitmapCase wraps each in a document, loads it as a movie of the row's
// version and checks the trace. Most errors are left uncaught, so their text is the last expected
// line, while ErrorIdOf catches one where the script has to go on. Snippets of a row share the
// operand stack and the locals, so their order counts, but rows share nothing. Rectangle rounding
// is tested by a direct call, without a movie.
struct Case {
    // Names the row in the message of a failed check.
    const char* what;
    // Statements of the document's constructor. An uncaught error ends them, so an expected error
    // has to come last.
    std::string body;
    // The trace output; a last line ending in "..." need only start with the rest.
    std::vector<std::string> lines;
    // The movie's version, which decides how large a bitmap may be.
    uint8_t version = 10;
};

// A failed ASSERT returns from this function only, so the calling loop still goes on to its
// remaining rows.
void ExpectBitmapCase(const Case& c)
{
    MovieSpec spec;
    spec.version = c.version;
    spec.source = DocumentSource(c.body);
    Movie m(BuildMovie(spec));
    // An error's line is followed by its stack.
    const bool error = !c.lines.empty() && c.lines.back().size() > 3 &&
                       c.lines.back().compare(c.lines.back().size() - 3, 3, "...") == 0;
    // With an error expected, further lines may follow for its stack, so the count is only a lower
    // bound. Otherwise it must match exactly, which catches stray output too.
    if (error)
        ASSERT_GE(m.lines.size(), c.lines.size()) << c.what << "\n" << Joined(m.lines);
    else
        ASSERT_EQ(m.lines.size(), c.lines.size()) << c.what << "\n" << Joined(m.lines);
    // The check above has made sure that m.lines has at least this many entries, so indexing it
    // stays in range.
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const std::string& want = c.lines[i];
        // rfind from position 0 can match only at the start, so a result of 0 means the line
        // begins with the text before the dots. The size test leaves a bare "..." to be compared
        // literally.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
            EXPECT_EQ(m.lines[i].rfind(want.substr(0, want.size() - 3), 0), 0u) << c.what << "\n" << Joined(m.lines);
        else
            EXPECT_EQ(m.lines[i], want) << c.what << "\n" << Joined(m.lines);
    }
}

// Four dots: the last three are the prefix marker, the first is the full stop of the message
// itself and has to match.
const char kInvalid[] = "ArgumentError: Error #2015: Invalid BitmapData....";

// Runs `ops` (which leave nothing on the stack) and traces the id of the error they throw.
std::string ErrorIdOf(const std::string& ops)
{
    // When nothing throws, the jump skips the handler and no id is traced, so the row fails on its
    // line count. The handler starts with empty stacks and pushes `this` again as scope before
    // looking up trace. It overwrites local 6, which `ops` and the code after it must not need.
    // The label names are fixed, so a document can hold this snippet just once.
    return "    tried:\n" + ops + "        jump caughtDone\n    triedEnd:\n    caught:\n        getlocal0\n" +
           "        pushscope\n        setlocal 6\n        findpropstrict trace\n        getlocal 6\n" +
           "        getproperty errorID\n        callpropvoid trace, 1\n    caughtDone:\n" +
           "        .try from tried to triedEnd target caught\n";
}

// Limits are tried from both sides where the rows allow it. In version 9 a side of 2880 passes and
// 2881 fails. In version 10 the number of pixels counts as well: 8191 x 2048 is 16,775,168 and
// passes, one more row makes 16,783,359 and fails, though neither side is too long. 8192 x 1 fails
// for its width alone. The same 10000 x 4 is refused in version 12 and taken in 13.
TEST(BitmapData, ConstructionSizesAndLimits)
{
    // On the premultiplied fill: 0x80FF0000 has alpha 128, so its red is kept as 128 instead of
    // 255, and reading divides the alpha out again, giving 80ff0000. An opaque bitmap drops the
    // given alpha and leaves the colour unscaled: 0x00123456 reads ff123456, not black.
    const Case cases[] = {
        {"zero width", New(1, 0, 10), {kInvalid}},
        {"negative height", New(1, 10, -1), {kInvalid}},
        {"version 9 takes 2880 a side", New(1, 2880, 1) + Trace(Get(1, "width")), {"2880"}, 9},
        {"version 9 refuses 2881", New(1, 2881, 1), {kInvalid}, 9},
        {"version 10 refuses 8191 x 2049", New(1, 8191, 2049), {kInvalid}, 10},
        {"version 10 refuses 8192 wide", New(1, 8192, 1), {kInvalid}, 10},
        {"version 10 takes 8191 x 2048", New(1, 8191, 2048) + Trace(Get(1, "height")), {"2048"}, 10},
        {"version 12 refuses 10000 wide", New(1, 10000, 4), {kInvalid}, 12},
        {"version 13 takes 10000 wide", New(1, 10000, 4) + Trace(Get(1, "width")), {"10000"}, 13},
        {"size and transparency",
         New(1, 7, 3, false) + Trace(Get(1, "width")) + Trace(Get(1, "height")) + Trace(Get(1, "transparent")),
         {"7", "3", "false"}},
        {"rect", New(1, 7, 3) + "        getlocal1\n        getproperty rect\n        coerce_a\n        setlocal2\n" +
                     Trace(Get(2, "x")) + Trace(Get(2, "y")) + Trace(Get(2, "width")) + Trace(Get(2, "height")),
         {"0", "0", "7", "3"}},
        {"a transparent fill is kept premultiplied and read back straight",
         New(1, 2, 2, true, 0x80FF0000) + Trace(Hex(Call(1, "getPixel32", Int(0) + Int(0), 2))), {"80ff0000"}},
        {"an opaque fill gets alpha 255", New(1, 2, 2, false, 0x00123456) + Trace(Hex(Call(1, "getPixel32", Int(1) + Int(1), 2))),
         {"ff123456"}},
        {"the default fill is opaque white", New(1, 2, 2) + Trace(Hex(Call(1, "getPixel32", Int(0) + Int(1), 2))),
         {"ffffffff"}},
    };
    // Each row loads a movie of its own, so locals and bitmaps start afresh and the rows may be
    // reordered.
    for (const Case& c : cases)
        ExpectBitmapCase(c);
}

// Error 2015 must come both from members called on the disposed bitmap and from a call that merely
// receives it, beginBitmapFill.
TEST(BitmapData, DisposeLeavesEveryMemberInvalid)
{
    const std::string disposed = New(1, 4, 4) + Void(1, "dispose", "", 0);
    // The other arguments are valid ones, so the disposed bitmap is the only thing left to refuse.
    // In the last row the graphics object is pushed first as receiver and local 1 after it as the
    // argument.
    const Case cases[] = {
        {"width", disposed + Trace(Get(1, "width")), {kInvalid}},
        {"getPixel", disposed + Trace(Call(1, "getPixel", Int(0) + Int(0), 2)), {kInvalid}},
        {"lock", disposed + Void(1, "lock", "", 0), {kInvalid}},
        {"clone", disposed + Void(1, "clone", "", 0), {kInvalid}},
        {"fillRect", disposed + Void(1, "fillRect", Rect(0, 0, 1, 1) + Uint(0), 2), {kInvalid}},
        {"beginBitmapFill", disposed + Shape(2) + Get(2, "graphics") + Local("getlocal", 1) +
                                "        callpropvoid beginBitmapFill, 1\n", {kInvalid}},
    };
    for (const Case& c : cases)
        ExpectBitmapCase(c);
}

// A Bitmap's smoothing and snapping belong to the bitmap data it was given: new bitmap data
// starts unsmoothed and snapped "auto"; disposed bitmap data is refused.
TEST(BitmapData, ABitmapsSmoothingAndSnappingGoWithItsBitmapData)
{
    const std::string bitmap = "\"kestrel.display\"::Bitmap";
    // Local 1 holds the first bitmap data, local 2 the replacement and local 3 the Bitmap. "never"
    // and true both differ from the defaults "auto" and false, so a reset can be told from values
    // that were kept.
    const std::string made = New(1, 4, 4) + New(2, 2, 2) +
                             Store(3, Construct(bitmap.c_str(), Local("getlocal", 1) + Str("never") + Bool(true), 3));
    // Two lines, smoothing first and then snapping.
    const std::string state = Trace(Get(3, "smoothing")) + Trace(Get(3, "pixelSnapping"));
    // The row with refused data needs ErrorIdOf, because an uncaught 2015 would end the script
    // before the state is read. Its four lines are the error id, the two old settings, and true
    // for the getter returning the very object in local 2 although the setter threw.
    const Case cases[] = {
        {"the constructor's values stand", made + state, {"true", "never"}},
        {"new bitmap data resets them", made + Set(3, "bitmapData", Local("getlocal", 2)) + state, {"false", "auto"}},
        {"and they can be set again",
         made + Set(3, "bitmapData", Local("getlocal", 2)) + Set(3, "smoothing", Bool(true)) + state,
         {"true", "auto"}},
        {"disposed bitmap data", made + Void(2, "dispose", "", 0) + Set(3, "bitmapData", Local("getlocal", 2)),
         {kInvalid}},
        // The refused data is stored, but the bitmap goes on showing its old data as before.
        {"refused bitmap data keeps the old smoothing and snapping",
         made + Void(2, "dispose", "", 0) + ErrorIdOf(Set(3, "bitmapData", Local("getlocal", 2))) + state +
             Trace(Get(3, "bitmapData") + Local("getlocal", 2) + "        strictequals\n"),
         {"2015", "true", "never", "true"}},
    };
    for (const Case& c : cases)
        ExpectBitmapCase(c);
}

// A Bitmap's defaults, its snapping names, and bitmap data refused after it is stored.
TEST(BitmapData, ABitmapsDefaultsAndSnappingNames)
{
    const std::string bitmap = "\"kestrel.display\"::Bitmap";
    // Built without data, so bitmapData is null and the Bitmap measures 0 x 0.
    const std::string plain = Store(3, Construct(bitmap.c_str(), "", 0));
    const std::string made = New(1, 10, 5) + Store(3, Construct(bitmap.c_str(), Local("getlocal", 1), 1));
    // Width and height of the Bitmap as a display object, which follow its data while it is not
    // scaled: 10 and 5 for 10 x 5 data.
    const std::string sized = Trace(Get(3, "width")) + Trace(Get(3, "height"));
    // Null and an unknown name fail differently: null gives a TypeError, 2007, while "Auto", wrong
    // only in its capital, gives an ArgumentError, 2008. The names are read back after each
    // assignment, so a setter that ignored its value would show.
    const Case cases[] = {
        {"no arguments", plain + Trace(Get(3, "bitmapData")) + Trace(Get(3, "pixelSnapping")) +
                             Trace(Get(3, "smoothing")) + sized,
         {"null", "auto", "false", "0", "0"}},
        {"a 10 x 5 bitmap", made + sized, {"10", "5"}},
        {"names are exact", made + Set(3, "pixelSnapping", Str("Auto")),
         {"ArgumentError: Error #2008: Parameter pixelSnapping must be one of the accepted values...."}},
        {"null snapping", made + Set(3, "pixelSnapping", Null()),
         {"TypeError: Error #2007: Parameter pixelSnapping must be non-null...."}},
        {"every name", made + Set(3, "pixelSnapping", Str("never")) + Trace(Get(3, "pixelSnapping")) +
                           Set(3, "pixelSnapping", Str("always")) + Trace(Get(3, "pixelSnapping")) +
                           Set(3, "pixelSnapping", Str("auto")) + Trace(Get(3, "pixelSnapping")),
         {"never", "always", "auto"}},
        {"disposed data stays stored",
         made + New(2, 2, 2) + Void(2, "dispose", "", 0) +
             "        getlocal3\n        getlocal2\n        setproperty bitmapData\n",
         {kInvalid}},
    };
    for (const Case& c : cases)
        ExpectBitmapCase(c);
}

// Coordinates outside the bitmap are neither clamped nor wrapped. On a bitmap 3 wide, x = -1 and x
// = 3 read 0, and a write at x = 3 leaves the last column, x = 2, as ff102030.
TEST(BitmapData, PixelAccess)
{
    // setPixel replaces the colour and keeps the pixel's alpha: 80ff0000 given 00ff00 becomes
    // 8000ff00, and getPixel, which returns no alpha, traces ff00 because Hex does not pad. With
    // alpha 0 the premultiplied colour is 0 whatever is written, so white on a clear pixel still
    // reads 0. On an opaque bitmap alpha stays 255, so writing 0 gives ff000000.
    const Case cases[] = {
        {"outside reads 0",
         New(1, 3, 3, false, 0xFF102030) + Trace(Call(1, "getPixel", Int(-1) + Int(0), 2)) +
             Trace(Call(1, "getPixel32", Int(3) + Int(0), 2)) + Void(1, "setPixel32", Int(3) + Int(0) + Uint(0), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(2) + Int(0), 2))),
         {"0", "0", "ff102030"}},
        {"setPixel32 on a transparent bitmap",
         New(1, 3, 3, true, 0) + Void(1, "setPixel32", Int(0) + Int(0) + Uint(0x80FF0000), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(0) + Int(0), 2))) +
             Void(1, "setPixel", Int(0) + Int(0) + Uint(0x00FF00), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(0) + Int(0), 2))) + Trace(Hex(Call(1, "getPixel", Int(0) + Int(0), 2))),
         {"80ff0000", "8000ff00", "ff00"}},
        {"setPixel32 on an opaque bitmap ignores the alpha",
         New(1, 3, 3, false) + Void(1, "setPixel32", Int(1) + Int(2) + Uint(0), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(1) + Int(2), 2))),
         {"ff000000"}},
        {"a fully transparent pixel stays clear under setPixel",
         New(1, 1, 1, true, 0) + Void(1, "setPixel", Int(0) + Int(0) + Uint(0xFFFFFF), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(0) + Int(0), 2))),
         {"0"}},
    };
    for (const Case& c : cases)
        ExpectBitmapCase(c);
}

// A script Rectangle's pixel edges: each rounded to the nearest integer, halves to the even
// one, and kept within +-1073741823; an edge that is no number reads 0.
TEST(BitmapData, RectangleEdgesRoundToTheNearestEvenAndStayInRange) {
    // The inputs are the Rectangle's position and size, the expected values its four edges. The
    // bound is 2^30 - 1, so the distance between two edges is at most 2147483646 and still fits in
    // an int32_t.
    struct Row {
        double x, y, width, height;
        int32_t xmin, xmax, ymin, ymax;
    } rows[] = {
        {0.5, 0, 1.0, 1, 0, 2, 0, 1},
        {2.5, 1.5, 1.0, 1.0, 2, 4, 2, 2},
        {-0.5, -1.5, 0.4, 0.2, 0, 0, -2, -1},
        {2e9, -2e9, 0, 0, 1073741823, 1073741823, -1073741823, -1073741823},
        {0, 0, 3e9, -3e9, 0, 1073741823, 0, -1073741823},
        {NAN, 1, 1, NAN, 0, 0, 1, 0},
    };
    // In the first row x = 0.5 rounds to 0 and the right edge 1.5 to 2, so a width of 1 covers two
    // pixels. In the second the vertical edges 1.5 and 2.5 both round to 2, which leaves no
    // height. A negative height is not turned round: from 0 down by 3e9, ymax ends below ymin. A
    // NaN x spoils both horizontal edges, as NaN + 1 is NaN, while a NaN height spoils only ymax.
    for (const Row& r : rows) {
        // The far edge is the rounded sum of position and size. Rounding the size by itself would
        // give 0 + 1 = 1 for the first row where 2 is expected.
        const SRECT got = ScriptPixelRect(r.x, r.y, r.width, r.height);
        EXPECT_EQ(got.xmin, r.xmin) << r.x << " " << r.width;
        EXPECT_EQ(got.xmax, r.xmax) << r.x << " " << r.width;
        EXPECT_EQ(got.ymin, r.ymin) << r.y << " " << r.height;
        EXPECT_EQ(got.ymax, r.ymax) << r.y << " " << r.height;
    }
}

// Rect(2, -5, 10, 7) spans x 2 to 12 and y -5 to 2, so on a 4 x 4 canvas columns 2 and 3 of rows 0
// and 1 remain: (3,1) changes, (3,2) and (1,0) do not. The colour transform uses the same area:
// red 0x80 times 0.5 is 0x40 and green 0x40 plus 16 is 0x50. For the colour bounds, looking for
// red and looking for anything but black find the same 2 3 4 2, and a colour that is absent gives
// an empty rectangle.
TEST(BitmapData, FillsBoundsCloneAndCompare)
{
    // compare answers -3 for different widths, -4 for different heights and 0 for equal bitmaps;
    // otherwise it returns a bitmap of the differences. White against FFFFFF00 differs only in
    // blue, so that pixel is ff0000ff and equal pixels are 0. In the flood fill, the black column
    // at x = 2 keeps the blue on the left. In the scroll by 2, pixel 2 receives the red of pixel
    // 0, while pixels 0 and 1 keep what they had. The second unlock finds the bitmap already
    // unlocked and must be accepted.
    const Case cases[] = {
        {"fillRect clips to the bitmap",
         New(1, 4, 4, false, 0xFF000000) + Void(1, "fillRect", Rect(2, -5, 10, 7) + Uint(0xFF00FF00), 2) +
             Trace(Hex(Call(1, "getPixel32", Int(3) + Int(1), 2))) + Trace(Hex(Call(1, "getPixel32", Int(3) + Int(2), 2))) +
             Trace(Hex(Call(1, "getPixel32", Int(1) + Int(0), 2))),
         {"ff00ff00", "ff000000", "ff000000"}},
        {"fillRect without a rectangle", New(1, 4, 4) + Void(1, "fillRect", Null() + Uint(0), 2),
         {"TypeError: Error #2007: Parameter rect must be non-null...."}},
        {"colorTransform scales and offsets the rectangle, clipped by the canvas",
         New(1, 4, 4, false, 0xFF804020) +
             Void(1, "colorTransform",
                  Rect(2, -5, 10, 7) + Construct("\"kestrel.geom\"::ColorTransform",
                                                 Num(0.5) + Num(1) + Num(1) + Num(1) + Num(0) + Num(16) + Num(0) +
                                                     Num(0),
                                                 8),
                  2) +
             Trace(Hex(Call(1, "getPixel32", Int(3) + Int(1), 2))) + Trace(Hex(Call(1, "getPixel32", Int(3) + Int(2), 2))),
         {"ff405020", "ff804020"}},
        {"colorTransform without a transform",
         New(1, 4, 4) + Void(1, "colorTransform", Rect(0, 0, 1, 1) + Null(), 2),
         {"TypeError: Error #2007: Parameter colorTransform must be non-null...."}},
        {"getColorBoundsRect finds the colour's bounds",
         New(1, 8, 8, false, 0xFF000000) + Void(1, "fillRect", Rect(2, 3, 4, 2) + Uint(0xFFFF0000), 2) +
             Store(2, Call(1, "getColorBoundsRect", Uint(0xFFFFFFFF) + Uint(0xFFFF0000), 2)) + TraceRect(2) +
             Store(2, Call(1, "getColorBoundsRect", Uint(0xFFFFFFFF) + Uint(0xFF000000) + "        pushfalse\n", 3)) +
             TraceRect(2) + Store(2, Call(1, "getColorBoundsRect", Uint(0xFFFFFFFF) + Uint(0x12345678), 2)) +
             TraceRect(2),
         {"2 3 4 2", "2 3 4 2", "0 0 0 0"}},
        {"floodFill fills the connected area only",
         New(1, 5, 5, false, 0xFFFFFFFF) + Void(1, "fillRect", Rect(2, 0, 1, 5) + Uint(0xFF000000), 2) +
             Void(1, "floodFill", Int(0) + Int(0) + Uint(0xFF0000FF), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(1) + Int(4), 2))) + Trace(Hex(Call(1, "getPixel32", Int(3) + Int(0), 2))),
         {"ff0000ff", "ffffffff"}},
        {"a clone is a copy of its own",
         New(1, 3, 3, true, 0xFF112233) + Store(2, Call(1, "clone", "", 0)) +
             Void(2, "setPixel32", Int(0) + Int(0) + Uint(0xFF000000), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(0) + Int(0), 2))) + Trace(Hex(Call(2, "getPixel32", Int(0) + Int(0), 2))) +
             Trace(Get(2, "transparent")),
         {"ff112233", "ff000000", "true"}},
        {"compare: sizes, equality and the difference",
         New(1, 10, 10, false) + New(2, 11, 10, false) + New(3, 10, 11, false) + Trace(Call(1, "compare", "        getlocal2\n", 1)) +
             Trace(Call(1, "compare", "        getlocal3\n", 1)) + Store(2, Call(1, "clone", "", 0)) +
             Trace(Call(1, "compare", "        getlocal2\n", 1)) +
             Void(2, "setPixel32", Int(4) + Int(5) + Uint(0xFFFFFF00), 3) +
             Store(3, Call(1, "compare", "        getlocal2\n", 1)) + Trace(Get(3, "width")) +
             Trace(Hex(Call(3, "getPixel32", Int(4) + Int(5), 2))) + Trace(Hex(Call(3, "getPixel32", Int(0) + Int(0), 2))),
         {"-3", "-4", "0", "10", "ff0000ff", "0"}},
        {"compare with null", New(1, 2, 2) + Void(1, "compare", Null(), 1),
         {"TypeError: Error #2007: Parameter otherBitmapData must be non-null...."}},
        {"scroll moves the content and keeps what it uncovers",
         New(1, 4, 1, false, 0xFF000000) + Void(1, "setPixel32", Int(0) + Int(0) + Uint(0xFFFF0000), 3) +
             Void(1, "scroll", Int(2) + Int(0), 2) + Trace(Hex(Call(1, "getPixel32", Int(2) + Int(0), 2))) +
             Trace(Hex(Call(1, "getPixel32", Int(0) + Int(0), 2))) + Trace(Hex(Call(1, "getPixel32", Int(1) + Int(0), 2))),
         {"ffff0000", "ffff0000", "ff000000"}},
        {"lock and unlock", New(1, 2, 2) + Void(1, "lock", "", 0) + Void(1, "setPixel", Int(0) + Int(0) + Uint(0x123456), 3) +
                                Void(1, "unlock", "", 0) + Void(1, "unlock", Rect(0, 0, 1, 1), 1) +
                                Trace(Hex(Call(1, "getPixel", Int(0) + Int(0), 2))),
         {"123456"}},
    };
    for (const Case& c : cases)
        ExpectBitmapCase(c);
}

// A copy within one bitmap must behave as if the source had been set aside first. Blue, green,
// black, black copied one to the right gives blue, blue, green, black, whereas a plain
// left-to-right loop would smear blue over the row. The noise rows check the same in two
// dimensions against a copy made from a clone. With mergeAlpha, 80ff0000 over blue keeps its
// premultiplied red of 0x80 and lets 127 of the blue through: ff80007f.
TEST(BitmapData, CompositingOperations)
{
    // Local 1: black, with red in its top left 4 x 4, that is 16 pixels, the count the threshold
    // row expects. (3,3) is the last red pixel on the diagonal and (4,4) the first black one.
    const std::string redSquare = New(1, 8, 8, false, 0xFF000000) +
                                  Void(1, "fillRect", Rect(0, 0, 4, 4) + Uint(0xFFFF0000), 2);
    // merge weighs by 256ths: 255 * 128 / 256 is 127, so red and blue both become 7f. The
    // threshold colour 0x00FF0000 has alpha 0 and premultiplies to 0, which then reads back as 0
    // even from an opaque bitmap. noise with low 200 and high 100 can only yield 200, c8 in each
    // channel. For hitTest the first point says where the bitmap lies: at (10,10) its one solid
    // pixel (1,1) lies at (11,11), while (12,12) meets a clear one. A first point at x =
    // 2147483647 leaves no room for 4 columns in an int.
    const Case cases[] = {
        {"copyPixels between bitmaps",
         redSquare + New(2, 8, 8, false, 0xFF0000FF) + Void(2, "copyPixels", "        getlocal1\n" + Rect(2, 2, 4, 4) + Pt(5, 5), 3) +
             Trace(Hex(Call(2, "getPixel32", Int(5) + Int(5), 2))) + Trace(Hex(Call(2, "getPixel32", Int(7) + Int(7), 2))) +
             Trace(Hex(Call(2, "getPixel32", Int(4) + Int(4), 2))),
         {"ffff0000", "ff000000", "ff0000ff"}},
        {"copyPixels within one bitmap reads the pixels as they were",
         New(1, 4, 1, false, 0xFF000000) + Void(1, "setPixel32", Int(0) + Int(0) + Uint(0xFF0000FF), 3) +
             Void(1, "setPixel32", Int(1) + Int(0) + Uint(0xFF00FF00), 3) +
             Void(1, "copyPixels", "        getlocal1\n" + Rect(0, 0, 3, 1) + Pt(1, 0), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(1) + Int(0), 2))) + Trace(Hex(Call(1, "getPixel32", Int(2) + Int(0), 2))) +
             Trace(Hex(Call(1, "getPixel32", Int(3) + Int(0), 2))),
         {"ff0000ff", "ff00ff00", "ff000000"}},
        {"copyPixels blends a transparent source only with mergeAlpha",
         New(1, 1, 1, true, 0x80FF0000) + New(2, 1, 1, true, 0xFF0000FF) + New(3, 1, 1, true, 0xFF0000FF) +
             Void(2, "copyPixels", "        getlocal1\n" + Rect(0, 0, 1, 1) + Pt(0, 0), 3) +
             Void(3, "copyPixels", "        getlocal1\n" + Rect(0, 0, 1, 1) + Pt(0, 0) + Null() + Null() + "        pushtrue\n", 6) +
             Trace(Hex(Call(2, "getPixel32", Int(0) + Int(0), 2))) + Trace(Hex(Call(3, "getPixel32", Int(0) + Int(0), 2))),
         {"80ff0000", "ff80007f"}},
        {"copyPixels down and right within one bitmap is a copy from a clone",
         New(1, 16, 16, false) + Void(1, "noise", Int(3), 1) + Store(2, Call(1, "clone", "", 0)) +
             Store(3, Call(1, "clone", "", 0)) +
             Void(1, "copyPixels", "        getlocal1\n" + Rect(0, 0, 10, 10) + Pt(5, 5), 3) +
             Void(2, "copyPixels", "        getlocal3\n" + Rect(0, 0, 10, 10) + Pt(5, 5), 3) +
             Trace(Call(1, "compare", "        getlocal2\n", 1)),
         {"0"}},
        {"copyPixels onto its own place changes nothing",
         New(1, 16, 16, false) + Void(1, "noise", Int(4), 1) + Store(2, Call(1, "clone", "", 0)) +
             Void(1, "copyPixels", "        getlocal1\n" + Rect(2, 2, 9, 9) + Pt(2, 2), 3) +
             Trace(Call(1, "compare", "        getlocal2\n", 1)),
         {"0"}},
        {"copyPixels without a source", New(1, 2, 2) + Void(1, "copyPixels", Null() + Rect(0, 0, 1, 1) + Pt(0, 0), 3),
         {"TypeError: Error #2007: Parameter sourceBitmapData must be non-null...."}},
        {"copyChannel moves red into blue",
         redSquare + New(2, 8, 8, false, 0xFF000000) +
             Void(2, "copyChannel", "        getlocal1\n" + Rect(0, 0, 8, 8) + Pt(0, 0) + Uint(1) + Uint(4), 5) +
             Trace(Hex(Call(2, "getPixel32", Int(1) + Int(1), 2))),
         {"ff0000ff"}},
        {"merge takes half of each",
         New(1, 1, 1, false, 0xFFFF0000) + New(2, 1, 1, false, 0xFF0000FF) +
             Void(2, "merge", "        getlocal1\n" + Rect(0, 0, 1, 1) + Pt(0, 0) + Uint(128) + Uint(128) + Uint(128) + Uint(128), 7) +
             Trace(Hex(Call(2, "getPixel32", Int(0) + Int(0), 2))),
         {"ff7f007f"}},
        {"threshold counts and paints",
         redSquare + New(2, 8, 8, false, 0xFFFFFFFF) +
             Trace(Call(2, "threshold", "        getlocal1\n" + Rect(0, 0, 8, 8) + Pt(0, 0) + Str("==") + Uint(0xFFFF0000) +
                                            Uint(0xFF00FF00),
                        6)) +
             Trace(Hex(Call(2, "getPixel32", Int(3) + Int(3), 2))) + Trace(Hex(Call(2, "getPixel32", Int(4) + Int(4), 2))),
         {"16", "ff00ff00", "ffffffff"}},
        {"threshold premultiplies its colour, on an opaque bitmap too",
         redSquare + New(2, 8, 8, false, 0xFFFFFFFF) +
             Void(2, "threshold", "        getlocal1\n" + Rect(0, 0, 8, 8) + Pt(0, 0) + Str("==") + Uint(0xFFFF0000) +
                                      Uint(0x00FF0000), 6) +
             Trace(Hex(Call(2, "getPixel32", Int(1) + Int(1), 2))),
         {"0"}},
        {"threshold with an unknown operation",
         redSquare + Void(1, "threshold", "        getlocal1\n" + Rect(0, 0, 8, 8) + Pt(0, 0) + Str("=>") + Uint(0), 5),
         {"ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type Operation...."}},
        {"paletteMap maps red through its table",
         New(1, 1, 1, false, 0xFF400000) +
             Void(1, "paletteMap", "        getlocal1\n" + Rect(0, 0, 1, 1) + Pt(0, 0) + RedTable(0x40, 0x00002A), 4) +
             Trace(Hex(Call(1, "getPixel32", Int(0) + Int(0), 2))),
         {"ff00002a"}},
        {"pixelDissolve with a negative count",
         New(1, 4, 4) + Void(1, "pixelDissolve", "        getlocal1\n" + Rect(0, 0, 4, 4) + Pt(0, 0) + Int(0) + Int(-1), 5),
         {"RangeError: Error #2027: Parameter numPixels must be a non-negative number; got -1...."}},
        {"pixelDissolve of every pixel to a colour",
         New(1, 4, 4, false, 0xFF000000) +
             Store(2, Call(1, "pixelDissolve", "        getlocal1\n" + Rect(0, 0, 4, 4) + Pt(0, 0) + Int(0) + Int(16) + Uint(0xFFFFFFFF), 6)) +
             Trace(Hex(Call(1, "getColorBoundsRect", Uint(0xFFFFFFFF) + Uint(0xFF000000), 2) + "        getproperty width\n")),
         {"0"}},
        {"noise raises high to low",
         New(1, 3, 3, false) + Void(1, "noise", Int(5) + Uint(200) + Uint(100), 3) +
             Trace(Hex(Call(1, "getPixel32", Int(2) + Int(1), 2))),
         {"ffc8c8c8"}},
        {"noise seeds 0 and 1 make one image, as do -1 and -2",
         New(1, 6, 6, false) + New(2, 6, 6, false) + Void(1, "noise", Int(0), 1) + Void(2, "noise", Int(1), 1) +
             Trace(Call(1, "compare", "        getlocal2\n", 1)) + Void(1, "noise", Int(-1), 1) +
             Void(2, "noise", Int(-2), 1) + Trace(Call(1, "compare", "        getlocal2\n", 1)),
         {"0", "0"}},
        {"perlinNoise with too many octaves works as with 255",
         New(1, 4, 4, false) + New(2, 4, 4, false) +
             Void(1, "perlinNoise", Num(3) + Num(3) + Uint(1000) + Int(7) + "        pushfalse\n        pushtrue\n", 6) +
             Void(2, "perlinNoise", Num(3) + Num(3) + Uint(255) + Int(7) + "        pushfalse\n        pushtrue\n", 6) +
             Trace(Call(1, "compare", "        getlocal2\n", 1)),
         {"0"}},
        {"hitTest against a point and a rectangle",
         New(1, 4, 4, true, 0) + Void(1, "setPixel32", Int(1) + Int(1) + Uint(0xFF000000), 3) +
             Trace(Call(1, "hitTest", Pt(10, 10) + Uint(1) + Pt(11, 11), 3)) +
             Trace(Call(1, "hitTest", Pt(10, 10) + Uint(1) + Pt(12, 12), 3)) +
             Trace(Call(1, "hitTest", Pt(10, 10) + Uint(1) + Rect(11, 11, 1, 1), 3)),
         {"true", "false", "true"}},
        {"hitTest with a first point whose bitmap overflows",
         New(1, 4, 4) + Void(1, "hitTest", Pt(2147483647.0, 0) + Uint(1) + Pt(0, 0), 3),
         {"ArgumentError: Error #1508: The value specified for argument firstPoint is invalid...."}},
        {"hitTest against something else",
         New(1, 4, 4) + Void(1, "hitTest", Pt(0, 0) + Uint(1) + Str("x"), 3),
         {"ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type BitmapData...."}},
    };
    for (const Case& c : cases)
        ExpectBitmapCase(c);
}

} // namespace

namespace {

// A Shape in the local, not shown, holding a red 10 x 10 square at its origin; placed at
// (100, 50) and hidden, which a draw must ignore.
std::string HiddenRedSquare(int reg)
{
    // beginFill gets only a colour, so the fill has its default alpha of 1. The fill is not ended,
    // and draw is still expected to paint it. Each part pushes its own receiver and consumes it,
    // so the snippet leaves the stack as it found it and can stand between others.
    return Store(reg, Construct("\"kestrel.display\"::Shape", "", 0)) + Get(reg, "graphics") + Uint(0xFF0000) +
           "        callpropvoid beginFill, 1\n" + Get(reg, "graphics") + Int(0) + Int(0) + Int(10) + Int(10) +
           "        callpropvoid drawRect, 4\n" + Local("getlocal", reg) + Int(100) + "        setproperty x\n" +
           Local("getlocal", reg) + Int(50) + "        setproperty y\n" + Local("getlocal", reg) +
           "        pushfalse\n        setproperty visible\n";
}

std::string Translate(double x, double y)
{
    // Arguments go in the order a, b, c, d, tx, ty, so this is the identity with an offset.
    return Construct("\"kestrel.geom\"::Matrix", Num(1) + Num(0) + Num(0) + Num(1) + Num(x) + Num(y), 6);
}

// The factor is 0.3, so one target pixel spans about 3.3 source pixels each way and a 16 x 16
// source shrinks to 4.8 x 4.8. At that reduction, the way a bitmap is sampled shows in the result.
std::string MinifiedByThree()
{
    return Construct("\"kestrel.geom\"::Matrix", Num(0.3) + Num(0) + Num(0) + Num(0.3) + Num(0) + Num(0), 6);
}

// One line in hex without leading zeros, so a clear pixel traces "0".
std::string Pixel(int reg, int x, int y) { return Trace(Hex(Call(reg, "getPixel32", Int(x) + Int(y), 2))); }

} // namespace

// Pixels are read just inside and just outside each edge. A 4 x 4 source moved by (5,6) covers x 5
// to 8 and y 6 to 9; halved, it covers only 0 and 1. The square moved by (5,5) reaches 14 and not
// 15, and its own x of 100 and visible of false have no effect. They do count for a child of the
// drawn object, so the sprite row first makes the square visible and moves it to (4,0): (4,0) is
// red and (3,0) clear.
TEST(BitmapData, DrawsBitmapDataAndDisplayObjects)
{
    // Starts fully clear, so a 0 read back means that nothing was drawn there.
    const std::string canvas = New(1, 20, 20, true, 0);
    // Rows with two faults fix the order of the checks: a disposed target is reported before an
    // unknown quality, and a wrong source before an unknown blend mode or quality. A disposed
    // source gives 2005, whereas a disposed target gives 2015. In the row on minified data both
    // targets are 20 x 20 and both draws ask for smoothing, so compare can return only 0 or a
    // bitmap of differences; the traced object shows that "best" and "high" gave different pixels.
    const Case cases[] = {
        {"a bitmap data through a translation",
         canvas + New(2, 4, 4, false, 0xFF00FF00) + Void(1, "draw", Local("getlocal", 2) + Translate(5, 6), 2) +
             Pixel(1, 5, 6) + Pixel(1, 8, 9) + Pixel(1, 9, 9) + Pixel(1, 4, 6),
         {"ff00ff00", "ff00ff00", "0", "0"}},
        {"a bitmap data scaled by a half",
         canvas + New(2, 4, 4, false, 0xFF00FF00) +
             Void(1, "draw",
                  Local("getlocal", 2) +
                      Construct("\"kestrel.geom\"::Matrix", Num(0.5) + Num(0) + Num(0) + Num(0.5) + Num(0) + Num(0), 6),
                  2) +
             Pixel(1, 1, 1) + Pixel(1, 2, 2),
         {"ff00ff00", "0"}},
        {"a shape drawn in its own space, hidden and off the stage, left as it was",
         canvas + HiddenRedSquare(2) + Void(1, "draw", Local("getlocal", 2) + Translate(5, 5), 2) + Pixel(1, 5, 5) +
             Pixel(1, 14, 14) + Pixel(1, 15, 15) + Pixel(1, 4, 4) + Trace(Get(2, "x")) + Trace(Get(2, "visible")),
         {"ffff0000", "ffff0000", "0", "0", "100", "false"}},
        {"the colour transform applies",
         canvas + HiddenRedSquare(2) +
             Void(1, "draw",
                  Local("getlocal", 2) + Null() +
                      Construct("\"kestrel.geom\"::ColorTransform",
                                Num(0) + Num(1) + Num(1) + Num(1) + Num(0) + Num(0) + Num(255) + Num(0), 8),
                  3) +
             Pixel(1, 3, 3),
         {"ff0000ff"}},
        {"the clip rectangle bounds what is drawn",
         canvas + HiddenRedSquare(2) + Void(1, "draw", Local("getlocal", 2) + Null() + Null() + Null() + Rect(0, 0, 4, 4), 5) +
             Pixel(1, 3, 3) + Pixel(1, 4, 4),
         {"ffff0000", "0"}},
        {"over what the bitmap held",
         New(1, 20, 20, false, 0xFF0000FF) + HiddenRedSquare(2) + Void(1, "draw", Local("getlocal", 2), 1) +
             Pixel(1, 9, 9) + Pixel(1, 10, 10),
         {"ffff0000", "ff0000ff"}},
        {"a child keeps its place in the drawn sprite",
         canvas + HiddenRedSquare(2) + Store(3, Construct("\"kestrel.display\"::Sprite", "", 0)) +
             Void(3, "addChild", Local("getlocal", 2), 1) + Local("getlocal", 2) + "        pushtrue\n" +
             "        setproperty visible\n" + Local("getlocal", 2) + Int(4) + "        setproperty x\n" +
             Local("getlocal", 2) + Int(0) + "        setproperty y\n" + Void(1, "draw", Local("getlocal", 3), 1) +
             Pixel(1, 4, 0) + Pixel(1, 3, 0),
         {"ffff0000", "0"}},
        {"drawWithQuality at low quality", canvas + HiddenRedSquare(2) +
             Void(1, "drawWithQuality", Local("getlocal", 2) + Null() + Null() + Null() + Null() + Bool(false) + Str("low"), 7) +
             Pixel(1, 9, 9),
         {"ffff0000"}},
        {"an unknown quality", canvas + HiddenRedSquare(2) +
             Void(1, "drawWithQuality", Local("getlocal", 2) + Null() + Null() + Null() + Null() + Bool(false) + Str("ultra"), 7),
         {"ArgumentError: Error #2004: One of the parameters is invalid...."}},
        {"an unknown blend mode", canvas + HiddenRedSquare(2) +
             Void(1, "draw", Local("getlocal", 2) + Null() + Null() + Str("sparkle"), 4),
         {"ArgumentError: Error #2008: Parameter blendMode must be one of the accepted values...."}},
        {"without a source", canvas + Void(1, "draw", Null(), 1),
         {"ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type IBitmapDrawable...."}},
        {"a wrong source before an unknown blend mode",
         canvas + Void(1, "draw", Int(3) + Null() + Null() + Str("sparkle"), 4),
         {"ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type IBitmapDrawable...."}},
        {"a wrong source before an unknown quality",
         canvas + Void(1, "drawWithQuality", Int(3) + Null() + Null() + Null() + Null() + Bool(false) + Str("ultra"), 7),
         {"ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type IBitmapDrawable...."}},
        {"an unknown quality into a disposed bitmap", canvas + HiddenRedSquare(2) + Void(1, "dispose", "", 0) +
             Void(1, "drawWithQuality", Local("getlocal", 2) + Null() + Null() + Null() + Null() + Bool(false) + Str("ultra"), 7),
         {kInvalid}},
        {"quality names compared exactly", canvas + HiddenRedSquare(2) +
             Void(1, "drawWithQuality", Local("getlocal", 2) + Null() + Null() + Null() + Null() + Bool(false) + Str("BEST"), 7),
         {"ArgumentError: Error #2004: One of the parameters is invalid...."}},
        {"a bitmap data at 16x16linear quality", canvas + New(2, 4, 4, false, 0xFF00FF00) +
             Void(1, "drawWithQuality", Local("getlocal", 2) + Null() + Null() + Str("normal") + Null() + Bool(false) + Str("16x16linear"), 7) +
             Pixel(1, 3, 3) + Pixel(1, 4, 4),
         {"ff00ff00", "0"}},
        {"best quality samples a minified bitmap data by area, which high quality does not",
         canvas + New(3, 20, 20, true, 0) + New(2, 16, 16, false, 0) + Void(2, "noise", Int(7), 1) +
             Void(1, "drawWithQuality", Local("getlocal", 2) + MinifiedByThree() + Null() + Null() + Null() + Bool(true) + Str("high"), 7) +
             Void(3, "drawWithQuality", Local("getlocal", 2) + MinifiedByThree() + Null() + Null() + Null() + Bool(true) + Str("best"), 7) +
             Trace(Call(1, "compare", Local("getlocal", 3), 1)),
         {"[object BitmapData]"}},
        {"a source that cannot be drawn", canvas + Void(1, "draw", Int(3), 1), {"ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type IBitmapDrawable...."}},
        {"a disposed source", canvas + New(2, 4, 4) + Void(2, "dispose", "", 0) + Void(1, "draw", Local("getlocal", 2), 1),
         {"ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type BitmapData...."}},
    };
    for (const Case& c : cases)
        ExpectBitmapCase(c);
}
