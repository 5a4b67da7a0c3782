// kestrel.geom's Point, Rectangle, Matrix and ColorTransform members from script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

namespace {

// The arguments are pushed in constructor order, and the count given to Construct must equal the
// number of values pushed. Register 0 holds the document, so the cases number theirs from 1.
std::string NewPointAt(int reg, double x, double y)
{
    return Store(reg, Construct("\"kestrel.geom\"::Point", Num(x) + Num(y), 2));
}
// The last two values are width and height, not the right and bottom edges.
std::string NewRect(int reg, double x, double y, double w, double h)
{
    return Store(reg, Construct("\"kestrel.geom\"::Rectangle", Num(x) + Num(y) + Num(w) + Num(h), 4));
}
// The order is a, b, c, d, tx, ty, the same in which toString prints them, so a case's input and
// its expected line can be compared directly.
std::string NewMatrix(int reg, double a, double b, double c, double d, double tx, double ty)
{
    return Store(reg, Construct("\"kestrel.geom\"::Matrix", Num(a) + Num(b) + Num(c) + Num(d) + Num(tx) + Num(ty), 6));
}
// The class object itself is the receiver. `arguments` must push exactly `count` values; the
// result stays on the stack for Trace.
std::string Static(const char* cls, const char* method, const std::string& arguments, int count)
{
    return std::string("        getlex \"kestrel.geom\"::") + cls + "\n" + arguments + "        callproperty " + method +
           ", " + std::to_string(count) + "\n";
}

// Math.<f>(0.5) * (side / 1638.4).
std::string Turned(const char* f, double side)
{
    // The script does this arithmetic itself, in the order the gradient box is expected to use, so
    // the case can compare with equals and needs no tolerance. The angle 0.5 has to match the one
    // passed to createGradientBox.
    return std::string("        getlex Math\n") + Num(0.5) + "        callproperty " + f + ", 1\n" + Num(side) +
           Num(1638.4) + "        divide\n        multiply\n";
}

// `body` is script code that sets every register it reads, so cases do not depend on each other.
// `lines` is the complete expected trace, including the lines of an uncaught error.
struct GeometryCase {
    const char* what;
    std::string body;
    std::vector<std::string> lines;
};

// The array's bound is left open so that one function takes tables of different lengths; the
// length therefore comes separately as `n`.
void ExpectGeometry(const GeometryCase (&cases)[], size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const std::vector<std::string> lines = Play(cases[i].body);
        // EXPECT and not ASSERT, so a failing case is reported with its name and the remaining
        // ones still run.
        EXPECT_EQ(lines, cases[i].lines) << cases[i].what << "\n" << Joined(lines);
    }
}

// normalize(10) scales (3, 4), of length 5, by 2 to (6, 8). The point at the origin has no
// direction and must stay (0, 0); a division by its length would show as NaN after the offset. In
// interpolate the factor weighs the first point: 0.25 of (0, 0) and 0.75 of (6, 8) give (4.5, 6).
TEST(GeometryClasses, Points)
{
    const GeometryCase cases[] = {
        {"arithmetic and text",
         NewPointAt(1, 3, 4) + NewPointAt(2, 1, -1) + Trace(Get(1, "length")) +
             Trace(Call(1, "add", Local("getlocal", 2), 1)) + Trace(Call(1, "subtract", Local("getlocal", 2), 1)) +
             Trace(Call(1, "equals", Call(1, "clone", "", 0), 1)),
         {"5", "(x=4, y=3)", "(x=2, y=5)", "true"}},
        {"normalize, offset and the origin",
         NewPointAt(1, 3, 4) + Void(1, "normalize", Num(10), 1) + Trace(Local("getlocal", 1)) + NewPointAt(2, 0, 0) +
             Void(2, "normalize", Num(10), 1) + Void(2, "offset", Num(1) + Num(2), 2) + Trace(Local("getlocal", 2)),
         {"(x=6, y=8)", "(x=1, y=2)"}},
        {"distance, interpolate and polar",
         NewPointAt(1, 0, 0) + NewPointAt(2, 6, 8) + Trace(Static("Point", "distance", Local("getlocal", 1) + Local("getlocal", 2), 2)) +
             Trace(Static("Point", "interpolate", Local("getlocal", 1) + Local("getlocal", 2) + Num(0.25), 3)) +
             Trace(Static("Point", "polar", Num(2) + Num(0), 2)),
         {"10", "(x=4.5, y=6)", "(x=2, y=0)"}},
        {"a null argument", NewPointAt(1, 0, 0) + Trace(Call(1, "add", Null(), 1)),
         {"TypeError: Error #1009: Cannot access a property or method of a null object reference.",
          "\tat Main()"}},
    };
    // The null argument stands in a case of its own because the error is not caught and ends the
    // script; its second line is the stack trace.
    ExpectGeometry(cases, std::size(cases));
}

// Setting `left` to 0 keeps the right edge at 40, so the width grows from 30 to 40; setting
// `bottom` to 100 keeps y at 20 and gives a height of 80. A rectangle that ends exactly on the
// right and bottom edges is contained, but a point on the right edge is not, nor is a rectangle
// without width. A union ignores an empty rectangle, so the one at (20, 20) does not stretch the
// result.
TEST(GeometryClasses, Rectangles)
{
    const GeometryCase cases[] = {
        {"edges move one side",
         NewRect(1, 10, 20, 30, 40) + Set(1, "left", Num(0)) + Trace(Local("getlocal", 1)) + Set(1, "bottom", Num(100)) +
             Trace(Local("getlocal", 1)) + Trace(Get(1, "bottomRight")) + Trace(Get(1, "size")),
         {"(x=0, y=20, w=40, h=40)", "(x=0, y=20, w=40, h=80)", "(x=40, y=100)", "(x=40, y=80)"}},
        {"contains keeps the left and top edges only",
         NewRect(1, 0, 0, 10, 10) + Trace(Call(1, "contains", Num(0) + Num(0), 2)) +
             Trace(Call(1, "contains", Num(10) + Num(5), 2)) + NewRect(2, 2, 2, 8, 8) +
             Trace(Call(1, "containsRect", Local("getlocal", 2), 1)) + NewRect(3, 2, 2, 0, 8) +
             Trace(Call(1, "containsRect", Local("getlocal", 3), 1)),
         {"true", "false", "true", "false"}},
        {"intersection, union and empty sides",
         NewRect(1, 0, 0, 10, 10) + NewRect(2, 5, 5, 10, 10) + NewRect(3, 20, 20, 0, 0) +
             Trace(Call(1, "intersection", Local("getlocal", 2), 1)) +
             Trace(Call(1, "union", Local("getlocal", 2), 1)) + Trace(Call(1, "union", Local("getlocal", 3), 1)) +
             Trace(Call(1, "intersects", Local("getlocal", 3), 1)) +
             Trace(Call(3, "intersection", Local("getlocal", 1), 1)),
         {"(x=5, y=5, w=5, h=5)", "(x=0, y=0, w=15, h=15)", "(x=0, y=0, w=10, h=10)", "false",
          "(x=0, y=0, w=0, h=0)"}},
        {"inflate, offset and setEmpty",
         NewRect(1, 10, 10, 10, 10) + Void(1, "inflate", Num(2) + Num(3), 2) + Trace(Local("getlocal", 1)) +
             Void(1, "offset", Num(-8) + Num(0), 2) + Trace(Local("getlocal", 1)) + Void(1, "setEmpty", "", 0) +
             Trace(Call(1, "isEmpty", "", 0)),
         {"(x=8, y=7, w=14, h=16)", "(x=0, y=7, w=14, h=16)", "true"}},
    };
    // inflate works on both sides: 2 and 3 move the corner from (10, 10) to (8, 7) and add 4 and 6
    // to the size.
    ExpectGeometry(cases, std::size(cases));
}

// Inversion has two paths. With shear, a zero determinant (1 * 4 - 2 * 2) gives the identity and
// drops the translation. Without shear each scale is inverted alone, so a zero scale gives
// Infinity; for scales 2 and 4 the translation (10, 20) becomes (-5, -5).
TEST(GeometryClasses, Matrices)
{
    // scale also multiplies the translation: (5, 7) by 0.5 and 2 is (2.5, 14). transformPoint then
    // takes (1, 1) to (3.5, 20), while deltaTransformPoint leaves the translation out and gives
    // (1, 6). The quarter turn checks x against 1e-12 because the cosine of the rounded angle is
    // not exactly 0. Copying to column 3 changes nothing, as a Matrix stores no third row.
    const GeometryCase cases[] = {
        {"a gradient box of the gradient's own size",
         NewMatrix(1, 1, 0, 0, 1, 0, 0) + Void(1, "createGradientBox", Num(1638.4) + Num(1638.4), 2) +
             Trace(Local("getlocal", 1)),
         {"(a=1, b=0, c=0, d=1, tx=819.2, ty=819.2)"}},
        // The box's scales come first, then the turn: cos r * (w / 1638.4), not (cos r * w) / 1638.4.
        {"a gradient box is a box of the scaled size",
         NewMatrix(1, 1, 0, 0, 1, 0, 0) + Void(1, "createGradientBox", Num(100) + Num(200) + Num(0.5), 3) +
             Trace(Get(1, "a") + Turned("cos", 100) + "        equals\n") +
             Trace(Get(1, "b") + Turned("sin", 200) + "        equals\n") +
             Trace(Get(1, "c") + Turned("sin", 100) + "        negate\n        equals\n") +
             Trace(Get(1, "d") + Turned("cos", 200) + "        equals\n"),
         {"true", "true", "true", "true"}},
        {"inverting without shear, singular and with a zero scale",
         NewMatrix(1, 2, 0, 0, 4, 10, 20) + Void(1, "invert", "", 0) + Trace(Local("getlocal", 1)) +
             NewMatrix(2, 1, 2, 2, 4, 5, 5) + Void(2, "invert", "", 0) + Trace(Local("getlocal", 2)) +
             NewMatrix(3, 0, 0, 0, 1, 0, 0) + Void(3, "invert", "", 0) + Trace(Get(3, "a")),
         {"(a=0.5, b=0, c=0, d=0.25, tx=-5, ty=-5)", "(a=1, b=0, c=0, d=1, tx=0, ty=0)", "Infinity"}},
        {"concat, translate, scale and points",
         NewMatrix(1, 2, 0, 0, 3, 0, 0) + NewMatrix(2, 1, 0, 0, 1, 5, 7) + Void(1, "concat", Local("getlocal", 2), 1) +
             Trace(Local("getlocal", 1)) + Void(1, "scale", Num(0.5) + Num(2), 2) + Trace(Local("getlocal", 1)) +
             NewPointAt(3, 1, 1) + Trace(Call(1, "transformPoint", Local("getlocal", 3), 1)) +
             Trace(Call(1, "deltaTransformPoint", Local("getlocal", 3), 1)),
         {"(a=2, b=0, c=0, d=3, tx=5, ty=7)", "(a=1, b=0, c=0, d=6, tx=2.5, ty=14)", "(x=3.5, y=20)", "(x=1, y=6)"}},
        {"a quarter turn",
         NewMatrix(1, 1, 0, 0, 1, 10, 0) + Void(1, "rotate", Num(1.5707963267948966), 1) + NewPointAt(2, 1, 0) +
             Store(3, Call(1, "deltaTransformPoint", Local("getlocal", 2), 1)) +
             Trace(Get(3, "x") + "        pushdouble 1e-12\n        lessthan\n") + Trace(Get(3, "y")) +
             Trace(Get(1, "ty")),
         {"true", "1", "10"}},
        {"columns and rows of 3D vectors",
         NewMatrix(1, 1, 2, 3, 4, 5, 6) + Store(2, Construct("\"kestrel.geom\"::Vector3D", Num(7) + Num(8) + Num(9), 3)) +
             Void(1, "copyColumnFrom", Uint(1) + Local("getlocal", 2), 2) + Trace(Local("getlocal", 1)) +
             Void(1, "copyColumnFrom", Uint(3) + Local("getlocal", 2), 2) + Trace(Local("getlocal", 1)) +
             Void(1, "copyRowTo", Uint(1) + Local("getlocal", 2), 2) + Trace(Get(2, "x")) + Trace(Get(2, "z")),
         {"(a=1, b=2, c=7, d=8, tx=5, ty=6)", "(a=1, b=2, c=7, d=8, tx=5, ty=6)", "2", "6"}},
    };
    ExpectGeometry(cases, std::size(cases));
}

// concat applies its argument first: red becomes 0.5 * (2 * r + 100) + 10, so the multiplier is 1
// and the offset 60. The opposite order would give an offset of 120.
TEST(GeometryClasses, ColorTransforms)
{
    // The constructor takes the four multipliers before the four offsets, red first. Both cases
    // start with this code, so each has fresh objects in registers 1 and 2.
    const std::string made =
        Store(1, Construct("\"kestrel.geom\"::ColorTransform",
                           Num(0.5) + Num(1) + Num(1) + Num(1) + Num(10) + Num(0) + Num(0) + Num(0), 8)) +
        Store(2, Construct("\"kestrel.geom\"::ColorTransform",
                           Num(2) + Num(1) + Num(1) + Num(1) + Num(100) + Num(0) + Num(0) + Num(0), 8));
    const GeometryCase cases[] = {
        {"the second applies first",
         made + Void(1, "concat", Local("getlocal", 2), 1) + Trace(Get(1, "redMultiplier")) + Trace(Get(1, "redOffset")),
         {"1", "60"}},
        {"a colour replaces the channels",
         made + Set(1, "color", Uint(0x123456)) + Trace(Hex(Get(1, "color"))) + Trace(Get(1, "redMultiplier")) +
             Trace(Get(1, "greenOffset")) + Trace(Get(1, "alphaMultiplier")),
         {"123456", "0", "52", "1"}},
    };
    // Setting `color` zeroes the red multiplier and moves the channels into the offsets, green
    // being 0x34 or 52; the alpha multiplier keeps its 1.
    ExpectGeometry(cases, std::size(cases));
}

} // namespace
