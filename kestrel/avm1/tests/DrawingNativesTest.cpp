/*
 * Plays small scripts that draw into a clip named mc and compares the command list they leave on
 * it with a text of one line for each command. Drawn plays the movie and fetches the clip's list,
 * and Describe turns its packed words into that text, so a failing case shows which command
 * differs. Cases about conversion order and removed clips read the trace output instead, since
 * what they test is when script runs. The last case takes a drawn list on through the shape
 * builder and the rasterizer and compares the picture with cairo's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

using namespace avm1test;
using kshape::DrawCommandList;

// One command as text (alphas in percent); gradients with their stops and matrix.
std::string Describe(const DrawCommandList& list, const uint32_t* c) {
    using L = DrawCommandList;
    char t[512];
    // The code sits in the low byte of the first word and the bytes above it can hold fields, as
    // the line style's do, so it is masked before the switch.
    switch (c[0] & 0xFF) {
        case L::kSolidFill:
            // The list holds alpha as percent times 255, so 50 is stored as 12750. Dividing by
            // 255.0 lets a stored value that is no whole percent show its fraction.
            std::snprintf(t, sizeof t, "fill %06x none %d alpha %g", L::Int(c, 8), L::Byte(c, 4),
                          L::Half(c, 6) / 255.0);
            return t;
        case L::kLineStyle:
            // The width is in twips, twenty to the pixel, and the miter limit in 256ths, so a
            // limit of 5 prints as 1280.
            std::snprintf(t, sizeof t, "line %d none %d flags %x miter %d alpha %g rgb %06x", L::Half(c, 8),
                          L::Byte(c, 2), L::Half(c, 6), L::Half(c, 4), L::Half(c, 10) / 255.0, L::Int(c, 12));
            return t;
        case L::kMoveTo:
            std::snprintf(t, sizeof t, "M %d %d", L::Int(c, 4), L::Int(c, 8));
            return t;
        case L::kLineTo:
            std::snprintf(t, sizeof t, "L %d %d", L::Int(c, 4), L::Int(c, 8));
            return t;
        case L::kCurveTo:
            std::snprintf(t, sizeof t, "Q %d %d %d %d", L::Int(c, 4), L::Int(c, 8), L::Int(c, 12), L::Int(c, 16));
            return t;
        case L::kEndFill:
            return "E";
        case L::kGradientFill: {
            // The gradient is looked up through the list and may be missing; a null one prints n
            // -1, which keeps it apart from an empty one, n 0.
            const L::Gradient* g = list.GradientOf(c);
            std::string s = std::string(L::Byte(c, 5) ? "linegrad" : "grad") + (L::Half(c, 6) ? " linear" : " radial");
            std::snprintf(t, sizeof t, " flags %x n %d", L::Int(c, 24), g ? g->record.count : -1);
            s += t;
            for (int i = 0; g && i < g->record.count; ++i) {
                std::snprintf(t, sizeof t, " %08x@%d", g->record.colours[i], g->record.ratios[i]);
                s += t;
            }
            if (g && g->record.count) {
                // Adding 0.0 turns a negative zero into a plain one, which would otherwise print
                // as -0 and fail the comparison.
                std::snprintf(t, sizeof t, " m %.5g %.5g %.5g %.5g %d %d", g->matrix.GetA() + 0.0,
                              g->matrix.GetB() + 0.0, g->matrix.GetC() + 0.0, g->matrix.GetD() + 0.0, g->matrix.tx,
                              g->matrix.ty);
                s += t;
            }
            return s;
        }
        default:
            std::snprintf(t, sizeof t, "code %u", c[0] & 0xFF);
            return t;
    }
}

// The commands drawn into "mc" by a version `version` script.
std::string Drawn(uint8_t version, const Code& script, std::string* trace = nullptr) {
    MoviePlayer<> p(ClipMovie(version, script));
    SObject* mc = p.At(1);
    // The trace is copied before the early return, so a caller gets it even when the clip or its
    // list is missing.
    if (trace) *trace = p.out;
    const DrawCommandList* list = mc ? mc->DrawCommands() : nullptr;
    // No list and an empty list are told apart: a clip without a list gives (none), and one that
    // was cleared or refused its only command gives an empty text.
    if (!list) return "(none)";
    std::string out;
    list->ForEach([&](const uint32_t* c) { out += Describe(*list, c) + "\n"; });
    return out;
}

Code Mc() { return Var("mc"); }
Code OnMc(const char* method, std::vector<Code> args) { return Do(Call(Mc(), method, std::move(args))); }

TEST(DrawingNatives, PathsInTwipsWithNaNAsZero) {
    // Coordinates become twips cut toward zero: 10.26 gives 205.2 and then 205, and -0.07 gives
    // -1.4 and then -1. The text x is no number and counts as 0. lineTo with one argument and
    // curveTo with three leave no command, which is why the expected text has a single L and a
    // single Q.
    EXPECT_EQ(Drawn(8, Seq({OnMc("beginFill", {I(0xFF0000), I(50)}), OnMc("moveTo", {I(1), I(2)}),
                            OnMc("lineTo", {D(10.26), D(NAN)}), OnMc("curveTo", {I(3), I(4), D(-0.07), S("x")}),
                            OnMc("lineTo", {I(5)}), OnMc("curveTo", {I(1), I(2), I(3)}), OnMc("endFill", {})})),
              "fill ff0000 none 0 alpha 50\nM 20 40\nL 205 0\nQ 60 80 -1 0\nE\n");
    // Huge coordinates stop at the ends of the 32-bit range.
    EXPECT_EQ(Drawn(8, OnMc("lineTo", {D(1e300), D(-1e300)})), "L 2147483647 -2147483648\n");
}

TEST(DrawingNatives, FillAndLineDefaultsAndVersionRules) {
    // beginFill without a colour, or with undefined for it, is marked none 1, and so is lineStyle
    // without arguments. Thickness is cut to whole pixels and stops at 255, so 2.9 gives 40 twips
    // and 1e30 gives 5100. A miter joint without a limit gets 3, stored as 768, while with the
    // round joint the limit of 5 is dropped and 0 is stored.
    struct Row {
        uint8_t version;
        Code script;
        const char* expect;
    } rows[] = {
        {8, OnMc("beginFill", {}), "fill ffffff none 1 alpha 100\n"},
        {8, OnMc("beginFill", {U, I(30)}), "fill ffffff none 1 alpha 30\n"},
        {8, OnMc("beginFill", {S("0x00ff00")}), "fill 00ff00 none 0 alpha 100\n"},
        {7, OnMc("beginFill", {I(0x123456), D(40.9)}), "fill 123456 none 0 alpha 40\n"},
        {8, OnMc("lineStyle", {}), "line 20 none 1 flags 0 miter 0 alpha 100 rgb 000000\n"},
        {8, OnMc("lineStyle", {D(2.9), I(0xFF)}), "line 40 none 0 flags 0 miter 0 alpha 100 rgb 0000ff\n"},
        {8, OnMc("lineStyle", {I(1), I(0), I(100), B(true), S("none"), S("square"), S("miter")}),
         "line 20 none 0 flags 2a7 miter 768 alpha 100 rgb 000000\n"},
        {8, OnMc("lineStyle", {I(1), I(0), I(100), B(false), S("vertical"), S("none"), S("round"), I(5)}),
         "line 20 none 0 flags 142 miter 0 alpha 100 rgb 000000\n"},
        {8, OnMc("lineStyle", {I(1), I(0), I(100), B(false), S("horizontal"), S("round"), S("miter"), I(5)}),
         "line 20 none 0 flags 24 miter 1280 alpha 100 rgb 000000\n"},
        {8, OnMc("lineStyle", {I(1), I(0), I(100), B(false), S("normal"), S("round"), S("bevel")}),
         "line 20 none 0 flags 10 miter 0 alpha 100 rgb 000000\n"},
        // Version 7 ignores the fourth to eighth arguments.
        {7, OnMc("lineStyle", {I(3), I(0xFF0000), I(50), B(true), S("none"), S("square"), S("miter"), I(5)}),
         "line 60 none 0 flags 0 miter 0 alpha 50 rgb ff0000\n"},
        // Huge and NaN thicknesses stay within the list's range.
        {8, OnMc("lineStyle", {D(1e30)}), "line 5100 none 0 flags 0 miter 0 alpha 100 rgb 000000\n"},
        {8, OnMc("lineStyle", {D(NAN), D(NAN), D(NAN)}), "line 0 none 0 flags 0 miter 0 alpha 0 rgb 000000\n"},
    };
    // The version is printed as an int because a uint8_t would come out as a character.
    for (const Row& r : rows) EXPECT_EQ(Drawn(r.version, r.script), r.expect) << "version " << int(r.version);
}

Code Box(double x, double y, double w, double h, double r) {
    return Obj({{"matrixType", S("box")}, {"x", D(x)}, {"y", D(y)}, {"w", D(w)}, {"h", D(h)}, {"r", D(r)}});
}

TEST(DrawingNatives, GradientFills) {
    // Alphas are in percent, so these stops become ffff0000 and 7f0000ff: 50 percent of 255 is
    // 127.5, cut to 127.
    const Code colours = Arr({I(0xFF0000), I(0x0000FF)}), alphas = Arr({I(100), I(50)}), ratios = Arr({I(0), I(255)});
    // The gradient square is 32768 twips wide. A box of 100 by 50 pixels is 2000 by 1000 twips, so
    // its scales are 2000 / 32768 = 0.061035 and 0.030518, and its centre at pixel (60, 45) gives
    // 1200 900. In the form with e, g and h the scales take the same factor, 32768 * 20 / 32768 =
    // 20; in the form with tx and ty only the offsets are multiplied by 20. Type names are matched
    // by case, and stop arrays of unequal length are refused.
    struct Row {
        uint8_t version;
        Code script;
        const char* expect;
    } rows[] = {
        // A box maps the gradient square onto the box.
        {8, OnMc("beginGradientFill", {S("linear"), colours, alphas, ratios, Box(10, 20, 100, 50, 0)}),
         "grad linear flags 0 n 2 ffff0000@0 7f0000ff@255 m 0.061035 0 0 0.030518 1200 900\n"},
        {8, OnMc("beginGradientFill", {S("Linear"), colours, alphas, ratios, Box(0, 0, 1, 1, 0)}), ""},
        {8, OnMc("beginGradientFill", {S("linear"), colours, alphas, Arr({I(0)}), Box(0, 0, 1, 1, 0)}), ""},
        // A ratio above 255 makes the list refuse the gradient. Refused calls still leave the
        // clip with its (empty) list.
        {8, OnMc("beginGradientFill", {S("linear"), colours, alphas, Arr({I(0), I(300)}), Box(0, 0, 1, 1, 0)}), ""},
        // Matrix object and 3x3 forms; a missing member does nothing.
        {8,
         OnMc("beginGradientFill", {S("radial"), colours, alphas, ratios,
                                  Obj({{"a", I(1)}, {"b", I(0)}, {"c", I(0)}, {"d", I(2)}, {"tx", I(5)}, {"ty", I(6)}}),
                                  S("reflect"), S("linearRGB"), I(2)}),
         "grad radial flags aff n 2 ffff0000@0 7f0000ff@255 m 1 0 0 2 100 120\n"},
        {8,
         OnMc("beginGradientFill",
            {S("radial"), colours, alphas, ratios,
             Obj({{"a", I(32768)}, {"b", I(0)}, {"d", I(0)}, {"e", I(16384)}, {"g", I(7)}, {"h", I(8)}}), S("repeat"),
             S("rgb"), I(-3)}),
         "grad radial flags 1101 n 2 ffff0000@0 7f0000ff@255 m 20 0 0 10 140 160\n"},
        {8, OnMc("beginGradientFill", {S("linear"), colours, alphas, ratios, Obj({{"a", I(1)}})}), ""},
        {8, OnMc("beginGradientFill", {S("linear"), colours, alphas, ratios, Obj({{"matrixType", S("boxx")}})}), ""},
        // Version 7 takes exactly five arguments.
        {7, OnMc("beginGradientFill", {S("linear"), colours, alphas, ratios, Box(0, 0, 1, 1, 0), S("pad")}), ""},
        // Line gradients, and no argument ending the gradient.
        {8, OnMc("lineGradientStyle", {S("linear"), colours, alphas, ratios, Box(0, 0, 32768 / 20.0, 32768 / 20.0, 0)}),
         "linegrad linear flags 0 n 2 ffff0000@0 7f0000ff@255 m 1 0 0 1 16384 16384\n"},
        {8, OnMc("beginGradientFill", {}), "grad radial flags 0 n 0\n"},
        {8, OnMc("beginGradientFill", {S("linear"), I(1), alphas, ratios, Box(0, 0, 1, 1, 0)}), ""},
    };
    for (const Row& r : rows) EXPECT_EQ(Drawn(r.version, r.script), r.expect) << "version " << int(r.version);
}

// Text counts as 0 among the stops in version 7: the colour "255" gives 000000 and the alpha "50"
// gives 00, while the number 128.7 is cut to 128, hex 80.
TEST(DrawingNatives, StopCountsByVersion) {
    std::vector<Code> c, a, r;
    for (int i = 0; i < 20; ++i) {
        c.push_back(I(i));
        a.push_back(I(100));
        r.push_back(I(i));
    }
    // Gives the number of stops the gradient kept, or -1 if no gradient was drawn, so a refused
    // call cannot pass for one with zero stops.
    auto count = [&](uint8_t version, int n) {
        Code script =
            OnMc("beginGradientFill", {S("linear"), Arr({c.begin(), c.begin() + n}), Arr({a.begin(), a.begin() + n}),
                                     Arr({r.begin(), r.begin() + n}), Box(0, 0, 1, 1, 0)});
        std::string d = Drawn(version, script);
        size_t at = d.find(" n ");
        return at == std::string::npos ? -1 : std::atoi(d.c_str() + at + 3);
    };
    // Stops past the limit are dropped and the gradient is still drawn: ten leave 8 in version 7,
    // and twenty leave 16 in version 8.
    EXPECT_EQ(count(7, 10), 8);
    EXPECT_EQ(count(8, 20), 16);
    // Before version 8 only numbers count as stop values.
    EXPECT_EQ(Drawn(7, OnMc("beginGradientFill", {S("linear"), Arr({S("255"), D(128.7)}), Arr({I(100), S("50")}),
                                                Arr({I(0), I(255)}), Box(0, 0, 1, 1, 0)})),
              "grad linear flags 0 n 2 ff000000@0 00000080@255 m 0.00061035 0 0 0.00061035 10 10\n");
    // From version 8 stop values are strict numbers: an object is 0, and the movie is told.
    std::string trace;
    EXPECT_EQ(Drawn(8,
                    OnMc("beginGradientFill", {S("linear"), Arr({Obj({{"valueOf", Fn({}, Return(I(0xFF)))}})}),
                                               Arr({I(100)}), Arr({I(0)}), Box(0, 0, 1, 1, 0)}),
                    &trace),
              "grad linear flags 0 n 1 ff000000@0 m 0.00061035 0 0 0.00061035 10 10\n");
    EXPECT_EQ(trace, "Parameters of type Object are no longer coerced into the required primitive type - number.\n");
}

TEST(DrawingNatives, ClearEmptiesAndOtherReceiversDoNothing) {
    EXPECT_EQ(Drawn(8, Seq({OnMc("moveTo", {I(1), I(1)}), OnMc("lineTo", {I(2), I(2)}), OnMc("clear", {})})), "");
    // A plain object with the clip's methods draws nothing and does not crash.
    std::string trace;
    // The function is taken off the clip and called on a plain object first, so only the later
    // call on the clip itself may leave a line.
    EXPECT_EQ(Drawn(8,
                    Seq({Let("o", Obj({})), Put(Var("o"), S("f"), Get(Mc(), S("lineTo"))),
                         Do(Call(Var("o"), "f", {I(1), I(2)})), Out(TypeOf(Call(Mc(), "lineTo", {I(1), I(2)})))}),
                    &trace),
              "L 20 40\n");
    EXPECT_EQ(trace, "undefined\n");
    // The methods are hidden from version 5 movies, the gradient line style from version 7.
    EXPECT_EQ(Drawn(5, OnMc("lineTo", {I(1), I(2)})), "(none)");
    // In version 7 the call to the hidden method does nothing and the script goes on, so the
    // lineTo after it still draws.
    EXPECT_EQ(Drawn(7, Seq({OnMc("lineGradientStyle", {}), OnMc("lineTo", {I(1), I(2)})})), "L 20 40\n");
}

// Object arguments become primitives before the receiver is looked at, in the order the
// method takes them: their conversions run whatever the receiver is.
TEST(DrawingNatives, ObjectArgumentsConvertFirstInTheirOrder) {
    // One function serves as both valueOf and toString, so a name is traced once for each
    // conversion whether a number or a text is asked for.
    auto logged = [](const char* name, Code value) {
        const Code say = Fn({}, Seq({Out(S(name)), Return(value)}));
        return Obj({{"valueOf", say}, {"toString", say}});
    };
    const Code box = Obj({{"matrixType", S("box")}, {"x", logged("x", I(0))}, {"y", I(0)}, {"w", I(1)}, {"h", I(1)},
                          {"r", I(0)}});
    // The call goes to whatever o holds when the script runs, so the same Code serves for the
    // plain object and later for the clip.
    const Code gradient = Call(Var("o"), "g",
                               {logged("type", S("radial")), Arr({I(1)}), Arr({I(100)}), Arr({I(0)}), box,
                                logged("spread", S("pad")), logged("interpolation", S("rgb")), logged("focal", I(0))});
    std::string trace;
    Drawn(8,
          Seq({Let("o", Obj({})), Put(Var("o"), S("f"), Get(Mc(), S("lineStyle"))),
               Put(Var("o"), S("g"), Get(Mc(), S("beginGradientFill"))),
               Do(Call(Var("o"), "f",
                       {logged("thickness", I(1)), logged("rgb", I(0)), logged("alpha", I(100)), B(true),
                        logged("scale", S("none")), logged("caps", S("none")), logged("joint", S("miter")),
                        logged("miter", I(3))})),
               Do(gradient)}),
          &trace);
    EXPECT_EQ(trace, "thickness\nrgb\nalpha\nscale\ncaps\njoint\nmiter\ntype\nx\nspread\ninterpolation\nfocal\n");
    // On a clip the matrix is read with the other arguments, before the stops.
    trace.clear();
    EXPECT_EQ(Drawn(8, Seq({Let("o", Mc()), Put(Var("o"), S("g"), Get(Mc(), S("beginGradientFill"))), Do(gradient)}),
                    &trace),
              "grad radial flags 0 n 1 ff000001@0 m 0.00061035 0 0 0.00061035 10 10\n");
    EXPECT_EQ(trace, "type\nx\nspread\ninterpolation\nfocal\n");
    // The scale-9 grid's rectangle is read as well on an object that only inherits the setter.
    trace.clear();
    // p gets the clip's properties through __proto__ but is no clip itself, so the assignment
    // reaches the setter with a receiver that has no grid to set.
    Drawn(8,
          Seq({Let("p", Obj({})), Put(Var("p"), S("__proto__"), Get(Var("MovieClip"), S("prototype"))),
               Put(Var("p"), S("scale9Grid"),
                   Obj({{"x", logged("x", I(0))}, {"y", I(0)}, {"width", I(1)}, {"height", logged("height", I(1))}}))}),
          &trace);
    EXPECT_EQ(trace, "x\nheight\n");
}

// Script that an argument's conversion runs may take the clip away: the method then draws
// into nothing, and never into the list of the clip that went.
TEST(DrawingNatives, ArgumentsThatRemoveTheClipDrawNothing) {
    // The conversion removes the clip and then returns a usable number, so the method gets through
    // its arguments with nothing left to draw into.
    const Code gone = Fn({}, Seq({Do(Call(Var("e"), "removeMovieClip")), Return(I(5))}));
    const Code remover = Obj({{"valueOf", gone}, {"toString", gone}});
    const Code box = Obj({{"matrixType", S("box")}, {"x", remover}, {"y", I(0)}, {"w", I(1)}, {"h", I(1)}, {"r", I(0)}});
    // The remover stands at different places: first in moveTo, last in curveTo, inside the matrix
    // for the gradients and the bitmap. A clip looked up before the last conversion could
    // therefore be gone by the time it is drawn on.
    const struct {
        const char* method;
        std::vector<Code> args;
    } calls[] = {
        {"moveTo", {remover, I(1)}},
        {"lineTo", {I(1), remover}},
        {"curveTo", {I(1), I(2), I(3), remover}},
        {"beginFill", {remover, remover}},
        {"lineStyle", {remover, remover, remover, B(true), remover, remover, remover, remover}},
        {"beginGradientFill", {S("linear"), Arr({I(1)}), Arr({I(1)}), Arr({I(0)}), box}},
        {"lineGradientStyle", {S("radial"), Arr({I(1)}), Arr({I(1)}), Arr({I(0)}), box, remover, remover, remover}},
        {"beginBitmapFill", {I(0), Obj({{"a", remover}, {"b", I(0)}, {"c", I(0)}, {"d", I(1)}, {"tx", I(0)}, {"ty", I(0)}})}},
    };
    for (const auto& call : calls) {
        std::string trace;
        Drawn(8,
              Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("e"), I(3)})), Do(Call(Var("e"), call.method, call.args)),
                   Out(TypeOf(Var("e")))}),
              &trace);
        // The text undefined shows that the conversion ran and e is gone; a skipped conversion
        // would leave the clip and its type here.
        EXPECT_EQ(trace, "undefined\n") << call.method;
    }
}

// A clip drawn by script paints like cairo drawing the same outlined rectangle and curved blob.
TEST(DrawingNatives, DrawnClipPaintsLikeCairo) {
    MoviePlayer<> p(
        ClipMovie(8, Seq({OnMc("lineStyle", {I(2), I(0), I(100)}), OnMc("beginFill", {I(0xFF0000)}),
                          OnMc("moveTo", {I(10), I(10)}), OnMc("lineTo", {I(40), I(10)}), OnMc("lineTo", {I(40), I(50)}),
                          OnMc("lineTo", {I(10), I(50)}), OnMc("lineTo", {I(10), I(10)}), OnMc("endFill", {}),
                          OnMc("lineStyle", {}), OnMc("beginFill", {I(0x0000FF), I(50)}), OnMc("moveTo", {I(55), I(30)}),
                          OnMc("curveTo", {I(55), I(5), I(72), I(5)}), OnMc("curveTo", {I(90), I(5), I(90), I(30)}),
                          OnMc("curveTo", {I(90), I(50), I(55), I(30)}), OnMc("endFill", {})})));
    SObject* mc = p.At(1);
    const DrawCommandList* list = mc ? mc->DrawCommands() : nullptr;
    ASSERT_NE(list, nullptr);

    const int32_t W = 96, H = 64;
    CairoScene ref(W, H);
    ref.Clear(255, 255, 255);
    cairo_t* cr = ref.cr;
    ref.OutlinedRect(10, 10, 30, 40, 255, 0, 0, 2);
    // The quadratic pieces as cubics: control points two thirds of the way to the quadratic's.
    auto quad = [cr](double x0, double y0, double cx, double cy, double x1, double y1) {
        // For the first piece, from (55, 30) by (55, 5) to (72, 5), the cubic's controls are (55,
        // 13.33) and (60.67, 5). x0 and y0 must be the path's current point, as cairo starts the
        // curve there whatever they say.
        cairo_curve_to(cr, x0 + 2 * (cx - x0) / 3, y0 + 2 * (cy - y0) / 3, x1 + 2 * (cx - x1) / 3,
                       y1 + 2 * (cy - y1) / 3, x1, y1);
    };
    cairo_move_to(cr, 55, 30);
    quad(55, 30, 55, 5, 72, 5);
    quad(72, 5, 90, 5, 90, 30);
    quad(90, 30, 90, 50, 55, 30);
    cairo_close_path(cr);
    // Fifty percent is cut to 127 of 255, as in the gradient stops, so the reference uses that and
    // not 0.5. The blob is only filled, because lineStyle without arguments turned the outline
    // off.
    cairo_set_source_rgba(cr, 0, 0, 1, 127 / 255.0);
    cairo_fill(cr);

    RasterScene scene(W, H, 4);
    ASSERT_TRUE(scene.valid);
    scene.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    kshape::EdgePool pool;
    kshape::RenderData data;
    kshape::RenderDataBuilder builder(&pool);
    kshape::RenderRequest r;
    // The request points at the list inside the clip, so the player p must stay alive until Build
    // is done.
    r.drawing = list;
    r.rasterContext = &scene.rc;
    SMATRIX m{};
    m.kind = SMATRIX::kFloatMode;
    // Drawing commands are in twips and the rasterizer counts in subpixels, so a coordinate is
    // divided by 20 and multiplied by the subpixel factor.
    m.fa = m.fd = float(scene.rc.subpixelFactor) / 20.0f;
    r.matrix = m;
    ASSERT_EQ(builder.Build(data, r), kshape::BuildResult::kBuilt);
    ASSERT_TRUE(scene.rc.AddShape(data.edges, data.fills, nullptr, nullptr));
    scene.rc.PaintBits();
    EXPECT_EQ(scene.Pixel(25, 30), 0xFFFF0000u);
    const ReferenceDiff d = CompareWithReference(ref, scene);
    EXPECT_LE(d.interior, 2);
    // Pixels on an edge get far more room than the 2 levels inside, since coverage there depends
    // on how each rasterizer samples: 2 * 255 / 4 is 127 in whole numbers, and with 24 the limit
    // is 151.
    EXPECT_LE(d.edge, 2 * 255 / 4 + 24);
}

}  // namespace
