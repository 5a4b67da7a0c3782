// kestrel.geom.Point, Rectangle and Matrix: their members and arithmetic as scripts see them,
// and the Matrix and Rectangle values a clip's Transform hands out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/BitmapStage.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1test;

// Runs small scripts that build geometry values, call their members and trace the results, then
// compares the traced text with what is expected. Most cases go through ExpectGeom, which puts the
// class lookups in front of the case body, assembles one program and runs it. Values are mostly
// printed through their own toString, so its format is part of what is checked. The last two tests
// need a clip, so they run a ClipMovie in a MoviePlayer and read its output. Many methods change
// their object in place, so the order of steps within a case matters.
Code GeomClass(const char* name) { return Get(Get(Var("kestrel"), S("geom")), S(name)); }

// The three classes under short variable names, then the case.
Code WithGeom(Code body) {
    // P, R and M must be set before the body runs, because NewPoint, NewRect and NewMatrix look
    // the classes up by these names. Cases keep their own p, r and m beside them, which works only
    // while names differing in case are distinct, as they are from version 7.
    return Seq({Let("P", GeomClass("Point")), Let("R", GeomClass("Rectangle")), Let("M", GeomClass("Matrix")), body});
}
Code NewPoint(std::vector<Code> a) { return New("P", std::move(a)); }
Code NewRect(std::vector<Code> a) { return New("R", std::move(a)); }
Code NewMatrix(std::vector<Code> a) { return New("M", std::move(a)); }
Code GeomText(Code v) { return Call(v, "toString"); }
// The name only labels a failure. EXPECT_EQ does not stop the test, so later cases still run after
// one fails.
void ExpectGeom(const char* name, Code body, const char* expected) {
    ActionAssembler a;
    WithGeom(body)(a);
    EXPECT_EQ(RunProgram(a, 8), expected) << name;
}

TEST(GeometryNatives, Point) {
    // The zero defaults apply when there are no arguments at all: with x alone given, y stays
    // undefined.
    ExpectGeom("no argument", Seq({Out(GeomText(NewPoint({}))), Out(TypeOf(Get(NewPoint({I(3)}), S("y"))))}),
               "(x=0, y=0)\nundefined\n");
    ExpectGeom("length is read-only",
               Seq({Let("p", NewPoint({I(3), I(4)})), Put(Var("p"), S("length"), I(5)),
                    Out(List({Get(Var("p"), S("x")), Get(Var("p"), S("y")), Get(Var("p"), S("length"))}))}),
               "3,4,5\n");
    // The weight 0.25 belongs to the first point: 10 * 0.25 + 0 * 0.75 = 2.5, where the other
    // order would give 7.5. polar takes the length first, then the angle.
    ExpectGeom(
        "statics",
        Seq({Out(GeomText(Call(Var("P"), "interpolate", {NewPoint({I(10), I(0)}), NewPoint({I(0), I(0)}), D(0.25)}))),
             Out(Call(Var("P"), "distance", {NewPoint({I(0), I(0)}), NewPoint({I(3), I(4)})})),
             Out(GeomText(Call(Var("P"), "polar", {I(2), I(0)})))}),
        "(x=2.5, y=0)\n5\n(x=2, y=0)\n");
    // Sums are the interpreter's: a text on either side joins.
    ExpectGeom("add and subtract",
               Seq({Out(GeomText(Call(NewPoint({S("a"), I(1)}), "add", {NewPoint({S("b"), I(2)})}))),
                    Out(GeomText(Call(NewPoint({I(5), I(5)}), "subtract", {NewPoint({I(1), I(2)})})))}),
               "(x=ab, y=3)\n(x=4, y=3)\n");
    // Members compare loosely, so the text "2" equals the number 2, but a plain object with the
    // same x and y is not equal to a Point.
    ExpectGeom("equals",
               Seq({Out(Call(NewPoint({I(1), I(2)}), "equals", {NewPoint({I(1), S("2")})})),
                    Out(Call(NewPoint({I(1), I(2)}), "equals", {Obj({{"x", I(1)}, {"y", I(2)}})}))}),
               "true\nfalse\n");
    // normalize works in place: (3, 4) has length 5, so length 10 doubles it to (6, 8). The zero
    // point has no length to divide by and must stay (0, 0), not turn into NaN. The last line
    // prints p again to show that offsetting the clone left it alone.
    ExpectGeom("offset, clone and normalize",
               Seq({Let("p", NewPoint({I(3), I(4)})), Do(Call(Var("p"), "normalize", {I(10)})), Out(GeomText(Var("p"))),
                    Let("z", NewPoint({I(0), I(0)})), Do(Call(Var("z"), "normalize", {I(1)})), Out(GeomText(Var("z"))),
                    Let("q", Call(Var("p"), "clone")), Do(Call(Var("q"), "offset", {I(1), I(-1)})),
                    Out(GeomText(Var("q"))), Out(GeomText(Var("p")))}),
               "(x=6, y=8)\n(x=0, y=0)\n(x=7, y=7)\n(x=6, y=8)\n");
}

TEST(GeometryNatives, Rectangle) {
    ExpectGeom("no argument is empty", Seq({Out(GeomText(NewRect({}))), Out(Call(NewRect({}), "isEmpty"))}),
               "(x=0, y=0, w=0, h=0)\ntrue\n");
    // The point (10, 5) is out by its x alone, which tests the right edge apart from the corner.
    ExpectGeom("contains: left and top in, right and bottom out",
               Seq({Let("r", NewRect({I(0), I(0), I(10), I(10)})),
                    Out(List({Call(Var("r"), "contains", {I(0), I(0)}), Call(Var("r"), "contains", {I(10), I(10)}),
                              Call(Var("r"), "contains", {I(10), I(5)}),
                              Call(Var("r"), "containsPoint", {NewPoint({I(9), I(9)})})}))}),
               "true,false,false,true\n");
    // Touching at x = 10 gives the all-zero rectangle, not one of no width placed at 10. A union
    // with an empty rectangle is the other one unchanged; counting the origin in would give (0, 0,
    // 4, 6). In the last union the right edge is max(10, 5) and the bottom max(10, 25), hence w =
    // 10 - (-5) = 15 and h = 25.
    ExpectGeom("edges that only touch do not intersect",
               Seq({Let("r", NewRect({I(0), I(0), I(10), I(10)})),
                    Out(GeomText(Call(Var("r"), "intersection", {NewRect({I(10), I(0), I(5), I(5)})}))),
                    Out(Call(Var("r"), "intersects", {NewRect({I(10), I(0), I(5), I(5)})})),
                    Out(GeomText(Call(Var("r"), "intersection", {NewRect({I(5), I(5), I(10), I(10)})}))),
                    Out(GeomText(Call(NewRect({}), "union", {NewRect({I(1), I(2), I(3), I(4)})}))),
                    Out(GeomText(Call(Var("r"), "union", {NewRect({I(-5), I(5), I(10), I(20)})})))}),
               "(x=0, y=0, w=0, h=0)\nfalse\n(x=5, y=5, w=5, h=5)\n(x=1, y=2, w=3, h=4)\n(x=-5, y=0, w=15, h=25)\n");
    // NaN fails every ordered comparison, so a test for width <= 0 alone would call this rectangle
    // not empty.
    ExpectGeom("NaN sizes are empty", Out(Call(NewRect({I(0), I(0), D(NAN), I(5)}), "isEmpty")), "true\n");
    // The edges are taken with Math.min and Math.max, which give NaN when either side is.
    ExpectGeom("a NaN edge stays NaN in a union",
               Out(GeomText(Call(NewRect({D(NAN), I(0), I(10), I(10)}), "union", {NewRect({I(0), I(0), I(10), I(10)})}))),
               "(x=NaN, y=0, w=NaN, h=10)\n");
    // One rectangle goes through all the steps, each starting from the last result. Setting left
    // to 0 keeps the right edge at 4, so the width grows from 3 to 4; bottomRight and topLeft
    // likewise hold the opposite corner. inflate moves both sides: by (1, 2) it turns 5 by 5 into
    // 7 by 9 and shifts the corner to (4, 3).
    ExpectGeom("edge accessors",
               Seq({Let("r", NewRect({I(1), I(2), I(3), I(4)})), Put(Var("r"), S("left"), I(0)),
                    Out(GeomText(Var("r"))), Out(List({Get(Var("r"), S("right")), Get(Var("r"), S("bottom"))})),
                    Put(Var("r"), S("bottomRight"), NewPoint({I(10), I(10)})), Out(GeomText(Var("r"))),
                    Put(Var("r"), S("topLeft"), NewPoint({I(5), I(5)})), Out(GeomText(Var("r"))),
                    Out(GeomText(Get(Var("r"), S("size")))), Do(Call(Var("r"), "inflate", {I(1), I(2)})),
                    Out(GeomText(Var("r"))), Do(Call(Var("r"), "offsetPoint", {NewPoint({I(10), I(20)})})),
                    Out(GeomText(Var("r")))}),
               "(x=0, y=2, w=4, h=4)\n4,6\n(x=0, y=2, w=10, h=8)\n(x=5, y=5, w=5, h=5)\n(x=5, y=5)\n"
               "(x=4, y=3, w=7, h=9)\n(x=14, y=23, w=7, h=9)\n");
    // A rectangle contains itself: shared right and bottom edges count as in here, unlike for a
    // point in contains. The second one is out because its right edge is 5 + 6 = 11.
    ExpectGeom("containsRectangle and equals",
               Seq({Let("r", NewRect({I(0), I(0), I(10), I(10)})),
                    Out(List({Call(Var("r"), "containsRectangle", {NewRect({I(0), I(0), I(10), I(10)})}),
                              Call(Var("r"), "containsRectangle", {NewRect({I(5), I(5), I(6), I(1)})}),
                              Call(Var("r"), "equals", {NewRect({I(0), I(0), I(10), S("10")})}),
                              Call(Var("r"), "equals",
                                   {Obj({{"x", I(0)}, {"y", I(0)}, {"width", I(10)}, {"height", I(10)}})})}))}),
               "true,false,true,false\n");
}

TEST(GeometryNatives, Matrix) {
    ExpectGeom("identity without arguments", Out(GeomText(NewMatrix({}))), "(a=1, b=0, c=0, d=1, tx=0, ty=0)\n");
    // The determinant is 1 * 4 - 2 * 2 = 0. invert returns nothing and resets the translation too,
    // not just the four factors.
    ExpectGeom("a singular matrix inverts to the identity",
               Seq({Let("m", NewMatrix({I(1), I(2), I(2), I(4), I(5), I(6)})), Out(TypeOf(Call(Var("m"), "invert"))),
                    Out(GeomText(Var("m")))}),
               "undefined\n(a=1, b=0, c=0, d=1, tx=0, ty=0)\n");
    // The first determinant is 2 * 1 - 1 * 1 = 1, so tx = 1 * 4 - 1 * 3 = 1 and ty = 1 * 3 - 2 * 4
    // = -5. The second has determinant 8, which shows the division: a = 4 / 8 and tx = -4 * 6 / 8
    // = -3.
    ExpectGeom("invert",
               Seq({Let("m", NewMatrix({I(2), I(1), I(1), I(1), I(3), I(4)})), Do(Call(Var("m"), "invert")),
                    Out(GeomText(Var("m"))), Let("s", NewMatrix({I(2), I(0), I(0), I(4), I(6), I(8)})),
                    Do(Call(Var("s"), "invert")), Out(GeomText(Var("s")))}),
               "(a=1, b=-1, c=-1, d=2, tx=1, ty=-5)\n(a=0.5, b=0, c=0, d=0.25, tx=-3, ty=-2)\n");
    // The argument applies after m, so m's translation is scaled first: tx = 5 * 2 + 1 = 11 and ty
    // = 6 * 2 + 1 = 13. The reverse order would give 9 and 12.
    ExpectGeom(
        "concat",
        Seq({Let("m", NewMatrix({I(1), I(2), I(3), I(4), I(5), I(6)})),
             Do(Call(Var("m"), "concat", {NewMatrix({I(2), I(0), I(0), I(2), I(1), I(1)})})), Out(GeomText(Var("m")))}),
        "(a=2, b=4, c=6, d=8, tx=11, ty=13)\n");
    // Both calls use the same matrix, and the second result shows no trace of the factors 2 and 3:
    // each box replaces the matrix. The gradient box divides its sizes by 1638.4, giving 1 and
    // 0.5, and moves by half of each size.
    ExpectGeom("boxes",
               Seq({Let("m", NewMatrix({})), Do(Call(Var("m"), "createBox", {I(2), I(3)})), Out(GeomText(Var("m"))),
                    Do(Call(Var("m"), "createGradientBox", {D(1638.4), D(819.2)})), Out(GeomText(Var("m")))}),
               "(a=2, b=0, c=0, d=3, tx=0, ty=0)\n(a=1, b=0, c=0, d=0.5, tx=819.2, ty=409.6)\n");
    // deltaTransformPoint leaves out the translation, so (2, 3) against (12, 23). scale doubles
    // the translation already there as well: 10 + 1 becomes 22 and 20 + 2 becomes 44.
    ExpectGeom("points",
               Seq({Let("m", NewMatrix({I(2), I(0), I(0), I(3), I(10), I(20)})),
                    Out(GeomText(Call(Var("m"), "transformPoint", {NewPoint({I(1), I(1)})}))),
                    Out(GeomText(Call(Var("m"), "deltaTransformPoint", {NewPoint({I(1), I(1)})}))),
                    Do(Call(Var("m"), "translate", {I(1), I(2)})), Do(Call(Var("m"), "scale", {I(2), I(2)})),
                    Out(GeomText(Var("m")))}),
               "(x=12, y=23)\n(x=2, y=3)\n(a=4, b=0, c=0, d=6, tx=22, ty=44)\n");
}

// The methods reach one another by name, as the script they stand for does: one a movie put in
// an object's own members is the one that runs.
TEST(GeometryNatives, MethodsCallOneAnotherByName) {
    // The replaced concat does no arithmetic, so m stays the identity after rotate and scale.
    // createGradientBox passes createBox the scale 1638.4 / 1638.4, traced as 1. createBox calls
    // identity but still sets its own factors afterwards.
    ExpectGeom("matrix",
               Seq({Let("m", NewMatrix({})), Put(Var("m"), S("concat"), Fn({"x"}, Out(S("concat")))),
                    Do(Call(Var("m"), "rotate", {I(1)})), Do(Call(Var("m"), "scale", {I(2), I(2)})),
                    Out(GeomText(Var("m"))), Let("g", NewMatrix({})),
                    Put(Var("g"), S("createBox"), Fn({"sx", "sy"}, Out(Var("sx")))),
                    Do(Call(Var("g"), "createGradientBox", {D(1638.4), I(10)})),
                    Let("b", NewMatrix({})), Put(Var("b"), S("identity"), Fn({}, Out(S("identity")))),
                    Do(Call(Var("b"), "createBox", {I(2), I(3)})), Out(GeomText(Var("b")))}),
               "concat\nconcat\n(a=1, b=0, c=0, d=1, tx=0, ty=0)\n1\nidentity\n(a=2, b=0, c=0, d=3, tx=0, ty=0)\n");
    // With isEmpty forced to true, union hands back the other rectangle instead of (0, 0, 10, 10),
    // and intersects is false despite the overlap. containsPoint returns what contains gave, here
    // a text, without making it a boolean.
    ExpectGeom("rectangle",
               Seq({Let("r", NewRect({I(0), I(0), I(10), I(10)})),
                    Put(Var("r"), S("isEmpty"), Fn({}, Return(B(true)))),
                    Out(GeomText(Call(Var("r"), "union", {NewRect({I(1), I(1), I(2), I(2)})}))),
                    Out(Call(Var("r"), "intersects", {NewRect({I(0), I(0), I(5), I(5)})})),
                    Let("q", NewRect({I(0), I(0), I(10), I(10)})), Put(Var("q"), S("contains"), Fn({}, Return(S("own")))),
                    Out(Call(Var("q"), "containsPoint", {NewPoint({I(1), I(1)})}))}),
               "(x=1, y=1, w=2, h=2)\nfalse\nown\n");
}

// A clip's transform hands out kestrel.geom values.
TEST(GeometryNatives, TransformValues) {
    auto draw = [](const char* m, std::vector<Code> args) { return Do(Call(Var("mc"), m, std::move(args))); };
    // The 10 by 10 square gives the clip bounds for pixelBounds to report. _xscale is a
    // percentage, so 200 shows as a = 2, and _x becomes tx. P, R and M are not set here, so
    // Transform is looked up under a name of its own.
    MoviePlayer<> p(ClipMovie(
        8,
        Seq({draw("beginFill", {I(0xFF0000)}), draw("moveTo", {I(0), I(0)}), draw("lineTo", {I(10), I(0)}),
             draw("lineTo", {I(10), I(10)}), draw("lineTo", {I(0), I(10)}), draw("endFill", {}),
             Put(Var("mc"), S("_x"), I(10)), Put(Var("mc"), S("_xscale"), I(200)), Let("TR", GeomClass("Transform")),
             Let("t", New("TR", {Var("mc")})), Out(GeomText(Get(Var("t"), S("matrix")))),
             Out(GeomText(Get(Var("t"), S("concatenatedMatrix")))), Out(GeomText(Get(Var("t"), S("pixelBounds"))))})));
    // The concatenated forms are in points of the display, so the view's scale is in them.
    EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1), "(a=2, b=0, c=0, d=1, tx=10, ty=0)\n");
    // Just the kind of value is checked, as the numbers depend on the view. The leading newline
    // keeps the first traced matrix, which starts the output, from matching.
    EXPECT_NE(p.out.find("\n(a="), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("\n(x="), std::string::npos) << p.out;
}

// A clip's transform property: a new Transform on every read, and assigning one copies the
// matrix and colour transform of the clip it was made for; anything else changes nothing.
TEST(GeometryNatives, ClipTransformProperty) {
    // The plain object is assigned while other is still at 0, so any effect would show in _x.
    // Assigning t afterwards must bring over both parts: 10 comes from the matrix of mc, 50 from
    // its colour transform.
    MoviePlayer<> p(ClipMovie(
        8, Seq({Put(Var("mc"), S("_x"), I(10)), Put(Var("mc"), S("_alpha"), I(50)),
                Do(Call(Var("_root"), "createEmptyMovieClip", {S("other"), I(5)})),
                Let("t", Get(Var("mc"), S("transform"))), Out(Get(Get(Var("t"), S("matrix")), S("tx"))),
                Out(Op2(Get(Var("t"), S("matrix")), S("a"), kActionGetMember)),
                Out(Op2(Get(Var("mc"), S("transform")), Get(Var("mc"), S("transform")), kActionEquals2)),
                Put(Var("other"), S("transform"), Obj({{"matrix", I(1)}})), Out(Get(Var("other"), S("_x"))),
                Put(Var("other"), S("transform"), Var("t")), Out(Get(Var("other"), S("_x"))),
                Out(Get(Var("other"), S("_alpha")))})));
    EXPECT_EQ(p.out, "10\n1\nfalse\n0\n10\n50\n");
}

}  // namespace
