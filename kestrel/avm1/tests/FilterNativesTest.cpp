// The kestrel.filters classes of ActionScript 1 and 2: defaults, what a property reads back
// after a value is stored in the filter's own form, clone, and a clip's `filters` (copies in
// and out, drawn on the stage).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/BitmapNatives.h"
#include "kestrel/avm1/tests/BitmapStage.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"

namespace {

using namespace avm1test;

// Plays a one-script movie at the given player version and returns everything it traced, one line
// per `Out`. Each call builds a new player, so a script must set up each variable it reads;
// nothing carries over from an earlier call. The version matters: a clip's `filters` behaves
// differently in 7 and 8.
std::string FilterOut(uint8_t version, Code script) {
    MoviePlayer<> p(ClipMovie(version, script));
    return p.out;
}

// Members of the filter in `f`, joined by commas.
Code Members(std::vector<const char*> names) {
    // The values are joined by one trace, so a member that is itself an array runs into the same
    // line and an empty one leaves nothing between its commas: matrixX 15, matrixY 0, an empty
    // matrix and alpha 0 trace as `15,0,,0`.
    std::vector<Code> parts;
    for (const char* n : names) parts.push_back(Get(Var("f"), S(n)));
    return Out(List(parts));
}

// Each value stored in `member` of `f`, then read back.
Code ReadsBack(const char* member, std::vector<Code> values) {
    // The values go into the same filter one after another without a reset, so each store starts
    // from what the one before left. That order matters where a refused value keeps the old state.
    // One line is traced per value.
    std::vector<Code> steps;
    for (const Code& v : values) {
        steps.push_back(Put(Var("f"), S(member), v));
        steps.push_back(Out(Get(Var("f"), S(member))));
    }
    return Seq(steps);
}

// Numbers are traced with 15 significant digits.
TEST(FilterNatives, DropShadowDefaultsAndStoredForms) {
    // The expected text shows each member's range. An angle keeps its sign and drops whole turns:
    // 400 reads 40, -90 stays. Alpha is clamped to 0..1 and cut down to a byte: 0.5 * 255 = 127.5
    // is held as 127 and reads 127/255 = 0.498039215686275. Strength is clamped to 0..255 in
    // coarse steps, so 1.001 reads 1. Quality stops at 15 and blur at 0..255. A colour keeps its
    // low 24 bits: 0x12345678 becomes 0x345678, which is 3430008.
    EXPECT_EQ(FilterOut(8, Seq({Let("f", NewFilter("DropShadowFilter", {})),
                                Members({"distance", "angle", "color", "alpha", "quality", "blurX", "blurY", "strength",
                                         "inner", "knockout", "hideObject"}),
                                ReadsBack("angle", {I(400), I(-90)}), ReadsBack("alpha", {D(0.5), I(2), I(-1)}),
                                ReadsBack("strength", {I(300), D(1.001), I(-2)}), ReadsBack("quality", {I(20)}),
                                ReadsBack("blurX", {I(300), I(-3)}), ReadsBack("color", {I(0x12345678)}),
                                ReadsBack("hideObject", {B(true)})})),
              "4,44.9999999772279,0,1,1,4,4,1,false,false,false\n40\n-90\n0.498039215686275\n1\n0\n255\n1\n0\n15\n"
              "255\n0\n3430008\ntrue\n");
    // The constructor's arguments go through the same rules.
    EXPECT_EQ(FilterOut(8, Seq({Let("f", NewFilter("GlowFilter", {I(0xFF), D(0.5), I(300), I(2), I(2), I(3)})),
                                Members({"color", "alpha", "blurX", "blurY", "strength", "quality", "inner"})})),
              "255,0.498039215686275,255,2,2,3,false\n");
    // `f` is reused for the second class, so `Members` reads whichever filter was assigned last.
    // The defaults differ by class: blur sizes are 4 for BlurFilter and 6 for GlowFilter, whose
    // default colour 16711680 is 0xFF0000.
    EXPECT_EQ(FilterOut(8, Seq({Let("f", NewFilter("BlurFilter", {})), Members({"blurX", "blurY", "quality"}),
                                Let("f", NewFilter("GlowFilter", {})),
                                Members({"color", "alpha", "blurX", "blurY", "strength", "quality"})})),
              "4,4,1\n16711680,1,6,6,2,1\n");
}

// Degrees go to radians and back with the same double pi, so 30 degrees read back just
// below 30 (an extended-precision pi on the way in would leave it just above).
TEST(FilterNatives, AngleRoundTripsThroughTheDoublePi) {
    // The script compares inside the player instead of tracing the angle, because the gap below 30
    // is far smaller than 15 digits can show and the trace would read plain 30.
    EXPECT_EQ(FilterOut(8, Seq({Let("f", NewFilter("DropShadowFilter", {})), Put(Var("f"), S("angle"), I(30)),
                                Out(Op2(Get(Var("f"), S("angle")), I(30), kActionLess2)),
                                Put(Var("f"), S("angle"), I(60)),
                                Out(Op2(Get(Var("f"), S("angle")), I(60), kActionLess2))})),
              "true\ntrue\n");
}

// `type` matches its names by exact case, and whatever matches neither `inner` nor `outer` becomes
// `full`. So `Inner` passed to the constructor reads `full`, as does the number 5 through the
// setter, while a filter made without arguments starts as `inner`. Displacement modes, by
// contrast, ignore case.
TEST(FilterNatives, BevelTypesAreCaseSensitive) {
    EXPECT_EQ(FilterOut(8, Seq({Let("f", NewFilter("BevelFilter", {})),
                                Members({"distance", "highlightColor", "shadowColor", "type"}),
                                Let("f", NewFilter("BevelFilter", {I(4), I(45), I(0), I(1), I(0), I(1), I(4), I(4),
                                                                   I(1), I(1), S("Inner")})),
                                Members({"type"}), ReadsBack("type", {S("outer"), S("inner"), S("full"), I(5)})})),
              "4,16777215,0,inner\nfull\nouter\ninner\nfull\nfull\n");
}

// Colours, alphas and ratios are three views of one list of stops, so a store through one property
// can change the length that the other two read. The scripts trace the neighbours after a store to
// pin that down.
TEST(FilterNatives, GradientEntries) {
    // With two colours and one alpha, the missing alpha is filled in as 1; with no alphas argument
    // at all, both read 0. Later, three colours make three stops, ratios 0, 300, -4 are clamped to
    // 0, 255, 0, and alphas [0.5] read 0.50196...,1,1. Here 0.5 is held as 128 of 255, not the 127
    // of a plain filter's alpha. Ratios [0] then cut the list to one stop, which colours and
    // alphas both show. Storing the number 5 in colours empties it.
    const Code colors = Arr({I(0xFF0000), I(0x00FF00)});
    EXPECT_EQ(
        FilterOut(8,
                  Seq({Let("f", NewFilter("GradientGlowFilter", {I(0), I(0), colors, Arr({I(1)})})),
                       Out(Get(Var("f"), S("alphas"))), Let("f", NewFilter("GradientGlowFilter", {I(0), I(0), colors})),
                       Out(Get(Var("f"), S("alphas"))), Out(Get(Var("f"), S("ratios"))),
                       Put(Var("f"), S("colors"), Arr({I(1), I(2), I(3)})),
                       Put(Var("f"), S("ratios"), Arr({I(0), I(300), I(-4)})), Out(Get(Var("f"), S("ratios"))),
                       Put(Var("f"), S("alphas"), Arr({D(0.5)})), Out(Get(Var("f"), S("alphas"))),
                       Put(Var("f"), S("ratios"), Arr({I(0)})), Out(Get(Var("f"), S("colors"))),
                       Out(Get(Var("f"), S("alphas"))), Put(Var("f"), S("colors"), U), Out(Get(Var("f"), S("colors"))),
                       Put(Var("f"), S("colors"), I(5)), Out(Length(Get(Var("f"), S("colors"))))})),
        "1,1\n0,0\n0,0\n0,255,0\n0.501960784313725,1,1\n1\n0.501960784313725\n1\n0\n");
    // The constructor reads alphas and ratios as long as colors: a shorter ratios array keeps
    // every stop (missing ratios 0), missing alphas are opaque; alphas or ratios that are no
    // array leave every stop with alpha 0 or ratio 0.
    const Code three = Arr({I(0xFF0000), I(0x00FF00), I(0x0000FF)});
    // Three filters cover the mixes: ratios [0, 300] read 0,255,0, clamped and then padded; alphas
    // [1] with ratios 5 read 1,1,1 and 0,0,0; alphas 5 with ratios [1, 2] read 0,0,0 and 1,2,0. In
    // each of them the colour count fixes three stops.
    EXPECT_EQ(FilterOut(8, Seq({Let("f", NewFilter("GradientGlowFilter",
                                                   {I(0), I(0), three, Arr({I(1), I(1), I(1)}), Arr({I(0), I(300)})})),
                                Out(Get(Var("f"), S("colors"))), Out(Get(Var("f"), S("ratios"))),
                                Out(Get(Var("f"), S("alphas"))),
                                Let("f", NewFilter("GradientBevelFilter", {I(0), I(0), three, Arr({I(1)}), I(5)})),
                                Out(Get(Var("f"), S("colors"))), Out(Get(Var("f"), S("ratios"))),
                                Out(Get(Var("f"), S("alphas"))),
                                Let("f", NewFilter("GradientGlowFilter", {I(0), I(0), three, I(5), Arr({I(1), I(2)})})),
                                Out(Get(Var("f"), S("alphas"))), Out(Get(Var("f"), S("ratios")))})),
              "16711680,65280,255\n0,255,0\n1,1,1\n16711680,65280,255\n0,0,0\n1,1,1\n0,0,0\n1,2,0\n");
    // A gradient holds at most 16 stops, so twenty colours read back as 16. The filter is made
    // without arguments here, which also shows GradientBevelFilter's default type.
    std::vector<Code> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(I(i));
    EXPECT_EQ(FilterOut(8, Seq({Let("f", NewFilter("GradientBevelFilter", {})), Put(Var("f"), S("colors"), Arr(twenty)),
                                Out(Length(Get(Var("f"), S("colors")))), Out(Get(Var("f"), S("type")))})),
              "16\ninner\n");
}

// Covers how the matrix follows its dimensions, where the divisor comes from, and what each filter
// does with a matrix that is short, absent or no array.
TEST(FilterNatives, ConvolutionAndColorMatrix) {
    // Nine ones give the divisor 9 when none is passed, yet an explicit 0 is kept as 0. Shrinking
    // matrixX to 2 leaves the matrix at nine entries although 2 * 3 = 6; growing it to 4 needs 4 *
    // 3 = 12, so three zeros are appended. Passing a colour without an alpha makes alpha 1,
    // whereas without a colour it is 0. Dimensions are clamped to 0..15, so 99 and -1 give 15 and
    // 0, and their matrix is empty.
    std::vector<Code> nine(9, I(1));
    EXPECT_EQ(
        FilterOut(8, Seq({Let("f", NewFilter("ConvolutionFilter", {I(3), I(3), Arr(nine)})),
                          Members({"matrixX", "matrixY", "divisor", "bias", "preserveAlpha", "clamp", "alpha"}),
                          Put(Var("f"), S("matrixX"), I(2)), Out(Length(Get(Var("f"), S("matrix")))),
                          Put(Var("f"), S("matrixX"), I(4)), Out(Length(Get(Var("f"), S("matrix")))),
                          Out(Get(Var("f"), S("matrix"))),
                          Let("f", NewFilter("ConvolutionFilter", {I(3), I(3), Arr(nine), I(0)})), Members({"divisor"}),
                          Let("f", NewFilter("ConvolutionFilter",
                                             {I(1), I(1), Arr({I(1)}), I(1), I(0), B(true), B(true), I(0xFF)})),
                          Members({"color", "alpha"}), Let("f", NewFilter("ConvolutionFilter", {I(99), I(-1)})),
                          Members({"matrixX", "matrixY", "matrix", "alpha"})})),
        "3,3,9,0,true,true,0\n9\n12\n1,1,1,1,1,1,1,1,1,0,0,0\n0\n255,1\n15,0,,0\n");
    // Without a divisor argument the divisor is the matrix's sum, which is 0 for the empty
    // matrix of a filter made with fewer than two arguments.
    EXPECT_EQ(FilterOut(8, Seq({Let("f", NewFilter("ConvolutionFilter", {})), Members({"divisor"}),
                                Let("f", NewFilter("ConvolutionFilter", {I(3)})), Members({"divisor"}),
                                Let("f", NewFilter("ConvolutionFilter", {I(2), I(2)})), Members({"divisor"})})),
              "0\n0\n0\n");
    // The first filter reads back the identity: 20 numbers, four rows of five with ones at
    // positions 0, 6, 12 and 18. A short array is not padded with zeros or identity entries: [1,
    // 2] leaves the other 18 as NaN. In the last step the inner store of 9, 9 leaves no trace,
    // since the outer one ends as 2 followed by NaN.
    EXPECT_EQ(
        FilterOut(8,
                  Seq({Let("f", NewFilter("ColorMatrixFilter", {U})), Out(Get(Var("f"), S("matrix"))),
                       Let("f", NewFilter("ColorMatrixFilter", {Arr({I(1), I(2)})})), Out(Get(Var("f"), S("matrix"))),
                       Put(Var("f"), S("matrix"), I(3)), Out(Get(Get(Var("f"), S("matrix")), I(0))),
                       // An element whose conversion assigns the matrix again: that inner
                       // assignment is ignored.
                       Put(Var("f"), S("matrix"),
                           Arr({Obj({{"valueOf",
                                      Fn({}, Seq({Put(Var("f"), S("matrix"), Arr({I(9), I(9)})), Return(I(2))}))}})})),
                       Out(List({Get(Get(Var("f"), S("matrix")), I(0)), Get(Get(Var("f"), S("matrix")), I(1))}))})),
        "1,0,0,0,0,0,1,0,0,0,0,0,1,0,0,0,0,0,1,0\n1,2,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,"
        "NaN,NaN,NaN\n1\n2,NaN\n");
}

// A valueOf run by an argument's conversion meets the filter before the method has touched
// it, whatever the receiver: conversions come first.
TEST(FilterNatives, ArgumentsAreConvertedBeforeTheFilterIsTouched) {
    // `count` adds one to the script variable `n`, and `counter` is an object whose `valueOf` runs
    // it and returns 1. The final `n` is therefore the number of conversions that took place,
    // whether or not the converted value was stored anywhere. A script has to set `n` to 0 before
    // it uses `counter`.
    const Code count = Let("n", Op2(Var("n"), I(1), kActionAdd2));
    const Code counter = Obj({{"valueOf", Fn({}, Seq({count, Return(I(1))}))}});
    const Code f = Var("f");
    // One script with the exact trace it must produce. `name` is printed when a case fails, as all
    // the cases share one assertion.
    struct Case {
        const char* name;
        Code script;
        const char* out;
    };
    // In the first case the inner store has 40 elements, but the matrix ends with the nine entries
    // of a 3 by 3 filter and starts with 7, so the outer store wins. In the second, a GlowFilter
    // wears BlurFilter's prototype: the setter converts its argument once although the receiver is
    // of the wrong class. In the third, both counters run for a receiver that is a plain object,
    // giving 2.
    const Case cases[] = {
        // An element's conversion assigns a longer matrix: the assignment that called it
        // still stores its own elements.
        {"matrix assigned again by an element",
         Seq({Let("f", NewFilter("ConvolutionFilter", {I(3), I(3)})),
              Put(f, S("matrix"),
                  Arr({Obj({{"valueOf", Fn({}, Seq({Put(f, S("matrix"), Arr(std::vector<Code>(40, I(1)))), Return(I(7))}))}}),
                       I(8), I(9)})),
              Out(Length(Get(f, S("matrix")))), Out(Get(Get(f, S("matrix")), I(0)))}),
         "9\n7\n"},
        {"setter on another class's filter",
         Seq({Let("n", I(0)), Let("f", NewFilter("GlowFilter", {})),
              Put(f, S("__proto__"), Get(FilterClass("BlurFilter"), S("prototype"))), Put(f, S("blurX"), counter),
              Out(Var("n"))}),
         "1\n"},
        {"constructor called as a function",
         Seq({Let("n", I(0)), Do(Call(FilterClass("DropShadowFilter"), "call", {Obj({}), counter, counter})),
              Out(Var("n"))}),
         "2\n"},
        // Alphas and ratios are read only as far as the colours go.
        {"gradient entries past the colours",
         Seq({Let("n", I(0)),
              Let("f", NewFilter("GradientGlowFilter", {I(0), I(0), Arr({I(1), I(2)}), Arr({I(1), I(1), counter}),
                                                         Arr({I(0), I(9), counter})})),
              Out(Var("n")), Out(Get(f, S("ratios")))}),
         "0\n0,9\n"},
    };
    // Each case plays in its own movie, so `n`, `f` and any replaced prototype start fresh and the
    // order of the cases does not matter.
    for (const Case& c : cases) EXPECT_EQ(FilterOut(8, c.script), c.out) << c.name;
}

// Covers the map bitmap, the map point, the modes and the scales, each through the setter and
// again through the constructor.
TEST(FilterNatives, DisplacementMap) {
    // The class has to be put in a variable before `New` can find it by name. The sequence's last
    // step leaves the new bitmap as its value, so the whole sequence can stand where a value is
    // expected, as in the store to `mapBitmap` below.
    const Code bitmap = Seq({Let("BDC", BitmapDataClass()), New("BDC", {I(4), I(4)})});
    // Modes match in any case and read back in lower case; an unknown one becomes `wrap`. The
    // scale is capped at 65535. A point object without `y` reads back as (0, 0) when stored
    // through the setter, while the constructor keeps the 7 of its own. Storing the number 3 in
    // `mapBitmap` leaves the earlier bitmap in place, hence the second width of 4. As with
    // ConvolutionFilter, a colour given without an alpha makes alpha 1.
    EXPECT_EQ(
        FilterOut(8, Seq({Let("f", NewFilter("DisplacementMapFilter", {})),
                          Members({"mapBitmap", "componentX", "scaleX", "mode", "alpha"}),
                          ReadsBack("mode", {S("CLAMP"), S("foo"), S("Ignore"), S("color")}),
                          ReadsBack("scaleX", {I(100000)}), Put(Var("f"), S("mapPoint"), Obj({{"x", D(3.9)}})),
                          Out(Call(Get(Var("f"), S("mapPoint")), "toString")), Put(Var("f"), S("mapBitmap"), bitmap),
                          Out(Get(Get(Var("f"), S("mapBitmap")), S("width"))), Put(Var("f"), S("mapBitmap"), I(3)),
                          Out(Get(Get(Var("f"), S("mapBitmap")), S("width"))),
                          Let("f", NewFilter("DisplacementMapFilter",
                                             {U, Obj({{"x", I(7)}}), I(1), I(2), I(3), I(4), S("x"), I(0xFF)})),
                          Out(Call(Get(Var("f"), S("mapPoint")), "toString")),
                          Members({"componentX", "componentY", "scaleX", "scaleY", "mode", "color", "alpha"})})),
        "undefined,0,0,wrap,0\nclamp\nwrap\nignore\ncolor\n65535\n(x=0, y=0)\n4\n4\n(x=7, y=0)\n"
        "1,2,3,4,wrap,255,1\n");
}

// A clone has its own values and its original's class, and each native checks what it is called
// on: a wrong receiver yields undefined and raises nothing that stops the script.
TEST(FilterNatives, CloneAndWrongReceivers) {
    const Code proto = Get(FilterClass("BitmapFilter"), S("prototype"));
    // Setting the clone's blurX to 9 leaves the original at 2. The four undefined lines are, in
    // order: `clone` on a plain object, BlurFilter's blurX getter on a GlowFilter, the same getter
    // after a store through the matching setter, and the BlurFilter constructor called on a plain
    // object. The GlowFilter has a blurX of its own, so the getter goes by the filter's real
    // class, not by its prototype.
    EXPECT_EQ(FilterOut(8, Seq({Let("b", NewFilter("BlurFilter", {I(2), I(3), I(2)})),
                                Let("f", Call(Var("b"), "clone")), Members({"blurX", "blurY", "quality"}),
                                Put(Var("f"), S("blurX"), I(9)), Out(Get(Var("b"), S("blurX"))),
                                Out(Op2(Var("f"), FilterClass("BlurFilter"), kActionInstanceOf)),
                                Out(TypeOf(Call(Get(proto, S("clone")), "call", {Obj({})}))),
                                // A getter of one class on another class's filter reads nothing.
                                Let("g", NewFilter("GlowFilter", {})),
                                Put(Var("g"), S("__proto__"), Get(FilterClass("BlurFilter"), S("prototype"))),
                                Out(TypeOf(Get(Var("g"), S("blurX")))), Put(Var("g"), S("blurX"), I(1)),
                                Out(TypeOf(Get(Var("g"), S("blurX")))),
                                Out(TypeOf(Call(FilterClass("BlurFilter"), "call", {Obj({})})))})),
              "2,3,2\n2\ntrue\nundefined\nundefined\nundefined\nundefined\n");
}

// Goes through a clip's `filters` in both directions, then checks the drawn result with the filter
// set and again after it is removed.
TEST(FilterNatives, ClipFiltersAreCopiesAndAreDrawn) {
    // Wraps a drawing call on the clip `mc` as a statement, so that its result is dropped and the
    // calls can be chained in one sequence.
    auto draw = [](const char* m, std::vector<Code> args) { return Do(Call(Var("mc"), m, std::move(args))); };
    // The movie draws a red square from (12, 12) to (16, 16) and traces the length of a `filters`
    // nobody has set, which is the 0 that opens the expected output below.
    BitmapStage s(ClipMovie(8, Seq({draw("beginFill", {I(0xFF0000)}), draw("moveTo", {I(12), I(12)}),
                                    draw("lineTo", {I(16), I(12)}), draw("lineTo", {I(16), I(16)}),
                                    draw("lineTo", {I(12), I(16)}), draw("endFill", {}),
                                    Out(Length(Get(Var("mc"), S("filters"))))})),
                  30, 30);
    // Nothing below means anything without a working stage, so the test stops here instead of
    // reporting a string of wrong colours.
    ASSERT_TRUE(s.ready);
    s.Draw();
    const uint32_t background = s.At(0, 0);
    // (10, 13) lies two units left of the square, so it shows background until a blur spreads the
    // red outwards. This first check proves that the later change comes from the filter.
    EXPECT_EQ(s.At(10, 13), background);
    // Of the three array entries, the number and the plain object are dropped, leaving a length of
    // 1. The script then zeroes blurX on the filter it passed in and blurY on the one it got back;
    // both still read 8 from the clip, because each store and each read makes new copies.
    s.Run(Seq({Let("blur", NewFilter("BlurFilter", {I(8), I(8), I(1)})),
               Put(Var("mc"), S("filters"), Arr({Var("blur"), I(5), Obj({})})),
               // Later changes of the script object do not reach the clip.
               Put(Var("blur"), S("blurX"), I(0)), Let("got", Get(Var("mc"), S("filters"))), Out(Length(Var("got"))),
               Out(Get(Get(Var("got"), I(0)), S("blurX"))), Put(Get(Var("got"), I(0)), S("blurY"), I(0)),
               Out(Get(Get(Get(Var("mc"), S("filters")), I(0)), S("blurY")))}));
    s.Draw();
    // The output builds up over the player's life: the 0 comes from the movie's own script, the
    // other three lines from the script run above.
    EXPECT_EQ(s.player.out, "0\n1\n8\n8\n");
    EXPECT_NE(s.At(10, 13), background);
    // An empty array takes the filters off. After the redraw the spread is gone from (10, 13), and
    // the square's inside is opaque, unblurred red again.
    s.Run(Put(Var("mc"), S("filters"), Arr({})));
    s.Draw();
    EXPECT_EQ(s.At(10, 13), background);
    EXPECT_EQ(s.At(13, 13), 0xFFFF0000u);
}

// A filter whose class a movie replaced still reads back in its place, as a bare object.
TEST(FilterNatives, ClipFiltersWithoutTheirClassAreBareObjects) {
    // BlurFilter is replaced after the clip has taken its copies, so the lookup that fails is the
    // one made while reading back. The entry still holds its place, which keeps the length at 2
    // and the GlowFilter at index 1, where its default blurX of 6 can be read.
    EXPECT_EQ(FilterOut(8, Seq({Put(Var("mc"), S("filters"), Arr({NewFilter("BlurFilter", {}), NewFilter("GlowFilter", {})})),
                                Put(Get(Var("kestrel"), S("filters")), S("BlurFilter"), N),
                                Let("got", Get(Var("mc"), S("filters"))), Out(Length(Var("got"))),
                                Out(TypeOf(Get(Var("got"), I(0)))), Out(TypeOf(Get(Get(Var("got"), I(0)), S("blurX")))),
                                Out(Get(Get(Var("got"), I(1)), S("blurX")))})),
              "2\nobject\nundefined\n6\n");
}

// Before version 8 `filters` is a member like any other.
TEST(FilterNatives, ClipFiltersBeforeVersion8) {
    // In version 7 the number 5 comes back unchanged, where version 8 would convert it to an empty
    // list of filters.
    EXPECT_EQ(FilterOut(7, Seq({Out(TypeOf(Get(Var("mc"), S("filters")))), Put(Var("mc"), S("filters"), I(5)),
                                Out(Get(Var("mc"), S("filters")))})),
              "undefined\n5\n");
    // A value that is no array gives the clip no filters; an array too long to visit is
    // refused and the clip keeps its filters.
    EXPECT_EQ(FilterOut(8, Seq({Put(Var("mc"), S("filters"), Arr({NewFilter("BlurFilter", {})})),
                                Out(Length(Get(Var("mc"), S("filters")))),
                                Put(Var("mc"), S("filters"), Obj({{"length", I(100000000)}})),
                                Out(Length(Get(Var("mc"), S("filters")))), Put(Var("mc"), S("filters"), I(5)),
                                Out(Length(Get(Var("mc"), S("filters"))))})),
              "1\n1\n0\n");
}

// Every filter class made and set with odd values, then applied to a bitmap and to a clip.
TEST(FilterNatives, OddValuesNeverCrash) {
    // These names and the ten values of `odd` are combined in full, so the loops make 9 * 10 = 90
    // filters, the count expected at the end.
    const char* classes[] = {"DropShadowFilter",  "BlurFilter",         "GlowFilter",
                             "BevelFilter",       "GradientGlowFilter", "GradientBevelFilter",
                             "ConvolutionFilter", "ColorMatrixFilter",  "DisplacementMapFilter"};
    // `bmp` is read when the script runs, not when this list is built, so the script's first step
    // has to create it.
    const std::vector<Code> odd = {
        U, N, D(NAN), D(-1e300), D(1e300), I(-7), S("inner"), Obj({}), Arr({D(NAN), I(300), S("x")}), Var("bmp")};
    // Both variables must exist before the first filter is made: `bmp` serves as an odd value and
    // as the bitmap being filtered, and `all` collects the filters for the clip.
    std::vector<Code> steps = {Let("bmp", Seq({Let("BDC", BitmapDataClass()), New("BDC", {I(16), I(16)})})),
                               Let("all", Arr({}))};
    for (const char* cls : classes)
        for (const Code& v : odd) {
            // The longest argument list used in these tests has eleven entries, so twelve copies
            // put the odd value in every position of it.
            steps.push_back(Let("f", NewFilter(cls, std::vector<Code>(12, v))));
            // The array holds a reference, so the property stores that follow also reach the
            // filter the clip receives at the end.
            steps.push_back(Do(Call(Var("all"), "push", {Var("f")})));
            for (const char* prop :
                 {"blurX", "quality", "strength", "angle", "colors", "alphas", "ratios", "matrix", "matrixX", "matrixY",
                  "divisor", "mapBitmap", "mapPoint", "mode", "scaleX", "type", "color", "alpha"})
                steps.push_back(Put(Var("f"), S(prop), v));
            // Source and target are the same bitmap, so each filter reads from the pixels it
            // writes to, and the damage of one run is the input of the next.
            steps.push_back(Do(Call(Var("bmp"), "applyFilter", {Var("bmp"), Rect(0, 0, 16, 16), Pt(0, 0), Var("f")})));
            steps.push_back(Do(Call(Var("bmp"), "generateFilterRect", {Rect(0, 0, 16, 16), Var("f")})));
        }
    // A filter that its odd arguments had failed to build, or that the clip refused, would bring
    // the length below 90.
    steps.push_back(Put(Var("mc"), S("filters"), Var("all")));
    steps.push_back(Out(Length(Get(Var("mc"), S("filters")))));
    BitmapStage s(ClipMovie(8, Seq(steps)), 20, 20);
    ASSERT_TRUE(s.ready);
    // Drawing makes the clip render through all the collected filters at once; the single traced
    // line then shows that the script ran to its end.
    s.Draw();
    EXPECT_EQ(s.player.out, "90\n");
}

}  // namespace

// A script array given to a filter list replaces what the list held: its filters are
// destroyed first, and a value that is no object leaves the list empty.
TEST(FilterNatives, AScriptArrayReplacesTheListsFilters) {
    // The empty movie serves to supply a running interpreter. `in` is a reference into the player,
    // so `p` has to outlive each use of it.
    MoviePlayer<> p(ScriptMovie(8, Seq({})));
    avm1::Interpreter& in = p.runner.Interp();
    FilterList source;
    // The list takes over filters made with `new`; nothing here deletes them.
    source.Append(new NativeBlurFilter);
    source.Append(new NativeGlowFilter);
    const avm1::ScriptAtom array = avm1::natives::FiltersToScript(in, &source);
    FilterList list;
    // This earlier entry tells replacing from appending: if the new filters were merely added, the
    // count would be 3 and the head a drop shadow.
    list.Append(new NativeDropShadowFilter);
    ASSERT_TRUE(avm1::natives::FiltersFromScript(in, array, &list));
    // The order of the array is kept, with blur at the head and glow at the tail.
    ASSERT_EQ(2, list.count);
    EXPECT_EQ(kFilterBlur, list.head->GetFileId());
    EXPECT_EQ(kFilterGlow, list.tail->GetFileId());
    // The call reports success for a plain number and still empties the list. `ReadNumberArray`
    // treats the same kind of value as a failure, so callers can't handle the two results alike.
    ASSERT_TRUE(avm1::natives::FiltersFromScript(in, avm1::ScriptAtom::Int(3), &list));
    EXPECT_EQ(0, list.count);
    EXPECT_EQ(nullptr, list.head);
    EXPECT_EQ(nullptr, list.tail);
}

// Numbers of an array into floats: numbers as they are, other values converted, zeros past
// the array's end; a value that is no array reads nothing.
TEST(FilterNatives, NumberArraysReadIntoFloats) {
    MoviePlayer<> p(ScriptMovie(8, Seq({})));
    avm1::Interpreter& in = p.runner.Interp();
    // One item of each kind: a number, a string that converts to 2.5, and a boolean that converts
    // to 1.
    const avm1::AtomVector items = {avm1::ScriptAtom::Int(1), avm1::ScriptAtom::Utf8("2.5", 8),
                                    avm1::ScriptAtom::Boolean(true)};
    const avm1::ScriptAtom array = avm1::ScriptAtom::Object(in.NewArray(items));
    float out[20];
    // Filling with 7 first makes untouched entries visible: a 0 from index 3 on must have been
    // written by the call, not left over.
    std::fill(std::begin(out), std::end(out), 7.0f);
    ASSERT_TRUE(avm1::natives::ReadNumberArray(in, array, out, 20));
    EXPECT_EQ(1.0f, out[0]);
    EXPECT_EQ(2.5f, out[1]);
    EXPECT_EQ(1.0f, out[2]);
    for (int i = 3; i < 20; ++i) EXPECT_EQ(0.0f, out[i]) << i;
    // Filled again because the first call overwrote all 20 entries. The 7 still found afterwards
    // shows that a refused value leaves the caller's buffer alone, so defaults placed there
    // beforehand survive.
    std::fill(std::begin(out), std::end(out), 7.0f);
    EXPECT_FALSE(avm1::natives::ReadNumberArray(in, avm1::ScriptAtom::Int(5), out, 20));
    EXPECT_EQ(7.0f, out[0]);
}
