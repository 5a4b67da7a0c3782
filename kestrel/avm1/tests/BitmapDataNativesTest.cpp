// kestrel.display.BitmapData of ActionScript 1 and 2: sizes by movie version, the result
// codes of its methods, bad arguments, and bitmaps shown by attachBitmap and beginBitmapFill
// on a drawn frame.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "kestrel/avm1/tests/BitmapStage.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;

// Drives the BitmapData class from small scripts assembled in the test and checks what they trace,
// or the colours of a drawn stage. Every script built with this helper stores the class in the
// variable BDC and then constructs from that name, leaving the new object as the value of the
// expression. Tests about return values compare the whole trace text, so one extra traced line
// fails them. Tests about drawing keep a BitmapStage, run more script on it and must call Draw
// again before they read pixels. The collector test also hands its runner a collector through a
// global that has to outlive the player.
Code NewBitmapData(std::vector<Code> args) { return Seq({Let("BDC", BitmapDataClass()), New("BDC", std::move(args))}); }

// Plays the script in a fresh ClipMovie and hands back a copy of all it traced. The player is gone
// when this returns, so nothing set by one call is seen by the next.
std::string BitmapOut(uint8_t version, Code script) {
    MoviePlayer<> p(ClipMovie(version, script));
    return p.out;
}

// A refused size shows as typeof undefined rather than as an error, so each line of the result
// tells whether one constructor call gave an object.
TEST(BitmapDataNatives, SizeLimitsFollowTheMovieVersion) {
    // For version 8 a side of 2880 is accepted and 2881 refused, even with the other side at 10.
    // Zero, negative, missing and NaN sizes give no object either.
    EXPECT_EQ(
        BitmapOut(8, Seq({Out(TypeOf(NewBitmapData({I(2880), I(2880)}))), Out(TypeOf(NewBitmapData({I(2881), I(10)}))),
                          Out(TypeOf(NewBitmapData({I(0), I(10)}))), Out(TypeOf(NewBitmapData({I(-5), I(10)}))),
                          Out(TypeOf(NewBitmapData({I(10)}))), Out(TypeOf(NewBitmapData({D(NAN), D(NAN)})))})),
        "object\nundefined\nundefined\nundefined\nundefined\nundefined\n");
    // For version 10 the pixel total counts as well as the sides: 8191 x 2048 is 16775168 pixels
    // and passes, while 4096 x 4096 is 16777216 and is refused although both of its sides are
    // shorter than 8191.
    EXPECT_EQ(BitmapOut(10, Seq({Out(TypeOf(NewBitmapData({I(8191), I(2048)}))),
                                 Out(TypeOf(NewBitmapData({I(4096), I(4096)})))})),
              "object\nundefined\n");
    // Hidden before version 8.
    EXPECT_EQ(BitmapOut(7, Out(TypeOf(Var("kestrel")))), "undefined\n");
}

// Colours come back as signed 32-bit integers when alpha is included, so opaque white reads as -1
// from getPixel32 and as 16777215 from getPixel.
TEST(BitmapDataNatives, PixelsAndResultCodes) {
    // The opaque bitmap forces alpha to full: 0x7F00FF00 goes in and -16711936, which is
    // 0xFF00FF00, comes out. The -1 from colorTransform is not a failure here, since white at half
    // strength then reads 8355711, or 0x7F7F7F. The fill of 0x123456 covers x 1 to 2 on row 1, so
    // (2, 1) reads 1193046. A pixel outside the bitmap reads 0.
    EXPECT_EQ(
        BitmapOut(
            8, Seq({Let("b", NewBitmapData({I(4), I(3), B(false)})), Out(Call(Var("b"), "getPixel32", {I(0), I(0)})),
                    Out(Call(Var("b"), "getPixel", {I(0), I(0)})),
                    Out(List({Get(Var("b"), S("width")), Get(Var("b"), S("height")), Get(Var("b"), S("transparent"))})),
                    Out(Call(Get(Var("b"), S("rectangle")), "toString")),
                    Out(Call(Var("b"), "fillRect", {Rect(1, 1, 2, 1), I(0x123456)})),
                    Out(Call(Var("b"), "getPixel", {I(2), I(1)})),
                    Out(Call(Var("b"), "setPixel32", {I(0), I(2), I(0x7F00FF00)})),
                    Out(Call(Var("b"), "getPixel32", {I(0), I(2)})),
                    Out(Call(Var("b"), "colorTransform", {Rect(0, 0, 4, 3), ColorTransformOf(0.5)})),
                    Out(Call(Var("b"), "getPixel", {I(0), I(0)})), Out(Call(Var("b"), "getPixel32", {I(40), I(0)}))})),
        "-1\n16777215\n4,3,false\n(x=0, y=0, w=4, h=3)\n0\n1193046\n0\n-16711936\n-1\n8355711\n0\n");
    // A transparent bitmap keeps its pixels premultiplied and reads them back straight.
    EXPECT_EQ(BitmapOut(8, Seq({Let("b", NewBitmapData({I(2), I(2), B(true), I(0)})),
                                Out(Call(Var("b"), "getPixel32", {I(0), I(0)})),
                                Do(Call(Var("b"), "setPixel32", {I(1), I(1), D(double(0xFFFF0000u))})),
                                Out(Call(Var("b"), "getPixel32", {I(1), I(1)}))})),
              "0\n-65536\n");
}

// The order of the steps matters: a and b start equal, one pixel of b is changed, and the
// threshold then finds exactly that pixel. Later results depend on what the earlier calls left in
// a.
TEST(BitmapDataNatives, OperationsOnOtherBitmaps) {
    // compare answers 0 for equal bitmaps, -3 for a different width, -2 for a value that is no
    // bitmap, and an object once the pixels differ. In the threshold, 0xFF00FF00 at (0, 0) is
    // below 0xFFFF0000 and the other fifteen pixels equal it, so the count is 1 and only that
    // pixel of a turns to 255. Writing to the clone leaves a's own (3, 3) at 16711680, and the
    // white copied from c later makes it -1.
    EXPECT_EQ(
        BitmapOut(
            8,
            Seq({Let("a", NewBitmapData({I(4), I(4), B(false), I(0xFF0000)})),
                 Let("b", NewBitmapData({I(4), I(4), B(false), I(0xFF0000)})),
                 Let("c", NewBitmapData({I(5), I(4), B(false)})), Out(Call(Var("a"), "compare", {Var("b")})),
                 Out(Call(Var("a"), "compare", {Var("c")})), Out(Call(Var("a"), "compare", {I(3)})),
                 Do(Call(Var("b"), "setPixel", {I(0), I(0), I(0x00FF00)})),
                 Out(TypeOf(Call(Var("a"), "compare", {Var("b")}))),
                 // "=" is no operation: it compares as "<".
                 Out(Call(Var("a"), "threshold",
                          {Var("b"), Rect(0, 0, 4, 4), Pt(0, 0), S("="), D(double(0xFFFF0000u)), I(0x0000FF)})),
                 Out(Call(Var("a"), "getPixel", {I(0), I(0)})), Out(Call(Var("a"), "getPixel", {I(1), I(0)})),
                 Let("k", Call(Var("a"), "clone")), Do(Call(Var("k"), "setPixel", {I(3), I(3), I(1)})),
                 Out(List({Call(Var("a"), "getPixel", {I(3), I(3)}), Call(Var("k"), "getPixel", {I(3), I(3)})})),
                 Out(Call(Var("a"), "copyPixels", {Var("c"), Rect(0, 0, 2, 2), Pt(2, 2)})),
                 Out(Call(Var("a"), "getPixel32", {I(3), I(3)})), Out(Call(Var("a"), "noise", {I(7), I(300), I(-5)})),
                 Out(Call(Var("a"), "perlinNoise", {I(4), I(4), I(50), I(1), B(false), B(true)}))})),
        "0\n-3\n-2\nobject\n1\n255\n16711680\n16711680,1\n0\n-1\n0\n0\n");
}

// paletteMap's tables hold the integers of their elements: numbers, numeric texts and Number
// objects by their value, any other object as 0 (with the movie told, and no script run).
TEST(BitmapDataNatives, PaletteMapTablesHoldTheIntegersOfTheirElements) {
    // The bitmap is one black pixel, so its red value is 0 and looks up the first entry of the
    // first table. The single element of the array is therefore the whole colour that getPixel
    // reports.
    const struct {
        const char* name;
        Code element;
        const char* expect;
    } cases[] = {
        {"a number", I(0x00FF00), "65280\n"},
        {"a numeric text", S("255"), "255\n"},
        {"a Number object", New("Number", {I(0x00FF00)}), "65280\n"},
        {"another object", Obj({{"valueOf", Fn({}, Return(I(0x00FF00)))}}),
         "Parameters of type Object are no longer coerced into the required primitive type - number.\n0\n"},
    };
    // In the last case a valueOf that ran would have given 65280. The 0 after the traced message
    // shows that the function was not called.
    for (const auto& c : cases) {
        const std::string out = BitmapOut(
            8, Seq({Let("d", NewBitmapData({I(1), I(1), B(false), I(0)})),
                    Do(Call(Var("d"), "paletteMap", {Var("d"), Rect(0, 0, 1, 1), Pt(0, 0), Arr({c.element})})),
                    Out(Call(Var("d"), "getPixel", {I(0), I(0)}))}));
        // The message for a refused object lands in the same trace text as the pixel, and before
        // it, because the table is converted during paletteMap and the pixel is read afterwards.
        EXPECT_EQ(out, c.expect) << c.name;
    }
}

// draw takes its blend mode as the blend-mode reader does: a number or a name.
TEST(BitmapDataNatives, DrawBlendsByNumberOrName) {
    // The identity matrix keeps source and target pixel on top of each other, so the result
    // depends on the blend mode alone. The null after it stands in the place of the colour
    // transform.
    const Code identity = Obj({{"a", I(1)}, {"b", I(0)}, {"c", I(0)}, {"d", I(1)}, {"tx", I(0)}, {"ty", I(0)}});
    // The target is made anew for every mode. Reusing it would multiply an already darkened pixel
    // and change the later results.
    auto drawn = [&](Code mode) {
        return Seq({Let("d", NewBitmapData({I(1), I(1), B(false), I(0x808080)})),
                    Do(Call(Var("d"), "draw", {Var("s"), identity, N, mode})), Out(Call(Var("d"), "getPixel", {I(0), I(0)}))});
    };
    // Multiplying 0x80 by 0x80 gives 128 * 128 / 255, about 64, so each channel becomes 0x40 and
    // the pixel 4210752. The number 3.7 acts as 3. Names are matched with their case: "Multiply"
    // leaves 0x808080, which is 8421504, just as mode 1 does.
    EXPECT_EQ(BitmapOut(8, Seq({Let("s", NewBitmapData({I(1), I(1), B(false), I(0x808080)})), drawn(S("multiply")),
                                drawn(I(3)), drawn(D(3.7)), drawn(S("Multiply")), drawn(I(1))})),
              "4210752\n4210752\n4210752\n8421504\n8421504\n");
}

// A copy of a bitmap onto itself reads the pixels as they were before the copy.
TEST(BitmapDataNatives, OverlappingCopyOntoItself) {
    // The row starts as 1, 2, 3, 0 and its first three pixels move one to the right, giving 1, 1,
    // 2, 3. Copying in place from left to right would read pixels already overwritten and give 1,
    // 1, 1, 1.
    EXPECT_EQ(
        BitmapOut(
            8,
            Seq({Let("b", NewBitmapData({I(4), I(1), B(false), I(0)})),
                 Do(Call(Var("b"), "setPixel", {I(0), I(0), I(1)})), Do(Call(Var("b"), "setPixel", {I(1), I(0), I(2)})),
                 Do(Call(Var("b"), "setPixel", {I(2), I(0), I(3)})),
                 Out(Call(Var("b"), "copyPixels", {Var("b"), Rect(0, 0, 3, 1), Pt(1, 0)})),
                 Out(List({Call(Var("b"), "getPixel", {I(0), I(0)}), Call(Var("b"), "getPixel", {I(1), I(0)}),
                           Call(Var("b"), "getPixel", {I(2), I(0)}), Call(Var("b"), "getPixel", {I(3), I(0)})}))})),
        "0\n1,1,2,3\n");
}

// Wrong receivers, missing arguments and values of the wrong kind give codes, never a crash.
TEST(BitmapDataNatives, BadArgumentsGiveCodes) {
    // Taking the method from the prototype lets it be called through "call" on an object that is
    // not a bitmap.
    const Code proto = Get(BitmapDataClass(), S("prototype"));
    // The codes tell what was wrong, not just that something was. -1 is an unusable receiver or a
    // missing argument, -2 a source, filter or point of the wrong type, -4 a bad rectangle or
    // matrix, -5 an object that is no filter, and -3 a bad colour transform or a disposed source.
    // After dispose even width reads -1, and disposing a second time answers -1 again.
    EXPECT_EQ(
        BitmapOut(
            8, Seq({Let("b", NewBitmapData({I(4), I(4)})),
                    Out(Call(Get(proto, S("getPixel")), "call", {Obj({}), I(0), I(0)})),
                    Out(Call(Var("b"), "setPixel", {I(0), I(0)})), Out(Call(Var("b"), "fillRect", {I(5), I(0)})),
                    Out(Call(Var("b"), "copyPixels", {I(1), Rect(0, 0, 1, 1), Pt(0, 0)})),
                    Out(Call(Var("b"), "copyPixels", {Var("b"), S("r"), Pt(0, 0)})),
                    Out(Call(Var("b"), "applyFilter", {Var("b"), Rect(0, 0, 1, 1), Pt(0, 0), Obj({})})),
                    Out(Call(Var("b"), "draw", {Var("b"), I(3)})), Out(Call(Var("b"), "draw", {S("nowhere")})),
                    Out(Call(Var("b"), "colorTransform", {Rect(0, 0, 1, 1), Obj({})})),
                    Out(Call(Var("b"), "hitTest", {I(0), I(0), I(0)})),
                    Out(Call(Var("b"), "generateFilterRect", {Rect(0, 0, 1, 1), I(0)})), Do(Call(Var("b"), "dispose")),
                    Out(Call(Var("b"), "getPixel", {I(0), I(0)})), Out(Get(Var("b"), S("width"))),
                    Out(Call(Var("b"), "dispose")),
                    Out(Call(NewBitmapData({I(2), I(2)}), "copyPixels", {Var("b"), Rect(0, 0, 1, 1), Pt(0, 0)}))})),
        "-1\n-1\n-4\n-2\n-4\n-5\n-4\n-2\n-3\n-2\n-2\n-1\n-1\n-1\n-3\n");
}

// A method called on a clip does nothing; a setter of a read-only
// accessor, or an index that names no method, answers -1 as for an unusable receiver.
TEST(BitmapDataNatives, ReceiversAndIndexesOfNoMethod) {
    // The method is fetched once as script code and then called on two receivers. A clip gives
    // undefined and a plain object gives -1, so the two kinds of wrong receiver must stay apart.
    const Code getPixel = Get(Get(BitmapDataClass(), S("prototype")), S("getPixel"));
    // ASnative looks a function up by table and index, which reaches entries that have no name on
    // the prototype.
    auto native = [](int32_t index) { return Global("ASnative", {I(1100), I(index)}); };
    // The call through index 101 passes 9 and answers -1, and the width traced right after it is
    // still 4, so the value passed was not stored.
    EXPECT_EQ(BitmapOut(8, Seq({Let("b", NewBitmapData({I(4), I(4)})),
                                Out(Call(getPixel, "call", {Var("mc"), I(0), I(0)})),
                                Out(Call(getPixel, "call", {Obj({}), I(0), I(0)})),
                                Out(Call(native(25), "call", {Var("b")})), Out(Call(native(99), "call", {Var("b")})),
                                Out(Call(native(101), "call", {Var("b"), I(9)})), Out(Get(Var("b"), S("width"))),
                                Out(Call(native(108), "call", {Var("b")}))})),
              "undefined\n-1\n-1\n-1\n-1\n4\n-1\n");
}

// generateFilterRect answers -1 when the filter cannot tell the rectangle it would affect (a
// shadow thrown past any bitmap's reach), not the rectangle it was given.
TEST(BitmapDataNatives, GenerateFilterRectOfAFilterThatCannotTellIsMinusOne) {
    // The angle is 0, so the distance moves the shadow straight to the right and is the only thing
    // that differs between the two calls.
    auto rectFor = [](double distance) {
        return Call(Var("b"), "generateFilterRect", {Rect(0, 0, 4, 4), NewFilter("DropShadowFilter", {D(distance), I(0)})});
    };
    // With distance 4 the shadow of the 4 x 4 area covers x 4 to 8. The default blur widens it by
    // 2 on every side, to x 2 to 10 and y -2 to 6. Joined with the source area that is x 0 to 10,
    // hence w=10 and h=8.
    EXPECT_EQ(BitmapOut(8, Seq({Let("b", NewBitmapData({I(8), I(8)})), Out(Call(rectFor(4), "toString")),
                                Out(rectFor(1e7))})),
              "(x=0, y=-2, w=10, h=8)\n-1\n");
}

// An argument whose conversion disposes of the bitmaps: the method finds no pixels left and
// says so, and never writes into the pixels that went.
TEST(BitmapDataNatives, ArgumentsThatDisposeTheBitmapsFindNoPixels) {
    // The function disposes of both the target and the source, then returns the valid number 1, so
    // the conversion itself succeeds and just the pixels are missing.
    const Code gone = Fn({}, Seq({Do(Call(Var("b"), "dispose")), Do(Call(Var("s"), "dispose")), Return(I(1))}));
    // Both conversion hooks are set, so the disposal happens whether the native asks for a number
    // or for a text.
    const Code d = Obj({{"valueOf", gone}, {"toString", gone}});
    // In the disposing rectangle just x carries the hook. The bitmaps are still alive when the
    // method is entered and go while the rectangle is being read.
    const Code area = Rect(0, 0, 4, 4), disposingArea = Obj({{"x", d}, {"y", I(0)}, {"width", I(4)}, {"height", I(4)}});
    const struct {
        const char* method;
        std::vector<Code> args;
        // The code depends on the method and on which argument disposes: -3 where the source is
        // reported gone, -1 where the target is. A change in the order of conversions and checks
        // shows up here.
        const char* result;
    } calls[] = {
        {"copyPixels", {Var("s"), disposingArea, Pt(0, 0)}, "-3"},
        {"copyPixels", {Var("s"), area, Pt(0, 0), Var("s"), Obj({{"x", d}, {"y", I(0)}})}, "-1"},
        {"fillRect", {disposingArea, d}, "-1"},
        {"floodFill", {d, I(0), I(0)}, "-1"},
        {"getColorBoundsRect", {d, I(0)}, "-1"},
        {"threshold", {Var("s"), area, Pt(0, 0), S("<"), d}, "-1"},
        {"pixelDissolve", {Var("s"), area, Pt(0, 0), d, I(5)}, "-1"},
        {"merge", {Var("s"), area, Pt(0, 0), d, I(1), I(1)}, "-1"},
        {"copyChannel", {Var("s"), area, Pt(0, 0), d, I(1)}, "-1"},
        // The tables' elements convert without script (an object is 0): the point disposes.
        {"paletteMap", {Var("s"), area, Obj({{"x", d}, {"y", I(0)}}), Arr({I(0)})}, "-3"},
    };
    // Both bitmaps are rebuilt for every entry, as the call before has disposed of them. The
    // getPixel that follows must answer -1, which proves that the conversion really ran.
    for (const auto& call : calls) {
        EXPECT_EQ(BitmapOut(8, Seq({Let("b", NewBitmapData({I(4), I(4)})), Let("s", NewBitmapData({I(4), I(4)})),
                                    Out(Call(Var("b"), call.method, call.args)), Out(Call(Var("b"), "getPixel", {I(0), I(0)}))})),
                  std::string(call.result) + "\n-1\n")
            << call.method;
    }
}

TEST(BitmapDataNatives, HitTestsAndColorBounds) {
    // The filled square covers pixels 1 to 2 both ways. The third hit test places the bitmap at
    // (10, 10), so the rectangle from 9 to 12 reaches its pixel (1, 1) and hits. floodFill answers
    // 1 here where fillRect answers 0. The fill from (0, 0) runs round the square along the
    // transparent border and reaches (0, 3), which reads -16776961, or 0xFF0000FF.
    EXPECT_EQ(
        BitmapOut(8,
                  Seq({Let("b", NewBitmapData({I(4), I(4), B(true), I(0)})),
                       Do(Call(Var("b"), "fillRect", {Rect(1, 1, 2, 2), D(double(0xFF00FF00u))})),
                       Out(Call(Var("b"), "hitTest", {Pt(0, 0), I(255), Pt(1, 1)})),
                       Out(Call(Var("b"), "hitTest", {Pt(0, 0), I(255), Pt(0, 0)})),
                       Out(Call(Var("b"), "hitTest", {Pt(10, 10), I(1), Rect(9, 9, 3, 3)})),
                       Out(Call(Call(Var("b"), "getColorBoundsRect", {D(double(0xFFFFFFFFu)), D(double(0xFF00FF00u))}),
                                "toString")),
                       Out(Call(Var("b"), "floodFill", {I(0), I(0), D(double(0xFF0000FFu))})),
                       Out(Call(Var("b"), "getPixel32", {I(0), I(3)}))})),
        "true\nfalse\ntrue\n(x=1, y=1, w=2, h=2)\n1\n-16776961\n");
}

// A movie whose library holds a 3 x 2 opaque bitmap exported as "pic" (DefineBitsLossless2,
// its first pixel blue, the others green) and runs `script` on its first frame.
// `tag` 20 makes it DefineBitsLossless (no alpha); `alpha` is the first pixel's (premultiplied).
std::vector<uint8_t> LibraryBitmapMovie(const Code& script, uint16_t tag = 36, uint8_t alpha = 0xFF) {
    // Pixels are laid out as alpha, red, green, blue, four bytes each and row by row.
    std::vector<uint8_t> argb;
    for (int i = 0; i < 6; ++i) {
        // The blue of the first pixel is the same number as its alpha, because premultiplied full
        // blue at alpha 0x80 is stored as 0x80. The other pixels are opaque green.
        const uint8_t px[4] = {uint8_t(i == 0 ? alpha : 0xFF), 0, uint8_t(i == 0 ? 0 : 0xFF),
                               uint8_t(i == 0 ? alpha : 0)};
        argb.insert(argb.end(), px, px + 4);
    }
    // The buffer starts at zlib's worst-case size. compress then overwrites packedSize with the
    // real length, and the resize below cuts off the unused tail so that no stray bytes enter the
    // tag.
    uLongf packedSize = compressBound(uLong(argb.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, argb.data(), uLong(argb.size()));
    packed.resize(packedSize);
    swftest::SwfBuilder swf(8);
    // The tag body is character id 9, format 5 (32 bits a pixel), width 3, height 2 and the packed
    // pixels. The same body is used for both tag kinds.
    swf.Tag(tag, swftest::Writer().U16(9).U8(5).U16(3).U16(2).Raw(packed).bytes);
    // ExportAssets with one entry ties the name "pic" to character 9. The id must match the one in
    // the bitmap tag, or loadBitmap finds nothing under that name.
    swf.Tag(56, swftest::Writer().U16(1).U16(9).Str("pic").bytes);
    ActionAssembler a;
    script(a);
    a.Op(kActionStop);
    // The definition and the export stand ahead of the script in the same frame, so the name can
    // already be looked up when the script runs.
    swf.DoAction(a.Bytes()).ShowFrame();
    return swf.Build();
}

TEST(BitmapDataNatives, LoadBitmapSharesALibraryBitmap) {
    // The second load still reads 255 at (0, 0) after the first object's pixel was set to red, so
    // a write must not reach the pixels the library holds. An unknown name and a missing name both
    // give undefined.
    MoviePlayer<> p(LibraryBitmapMovie(
        Seq({Let("b", Call(BitmapDataClass(), "loadBitmap", {S("pic")})),
             Out(List({Get(Var("b"), S("width")), Get(Var("b"), S("height")), Call(Var("b"), "getPixel", {I(0), I(0)}),
                       Call(Var("b"), "getPixel", {I(1), I(1)}), Op2(Var("b"), BitmapDataClass(), kActionInstanceOf)})),
             // Changing the copy leaves the library bitmap as it was.
             Do(Call(Var("b"), "setPixel", {I(0), I(0), I(0xFF0000)})),
             Out(Call(Call(BitmapDataClass(), "loadBitmap", {S("pic")}), "getPixel", {I(0), I(0)})),
             Out(TypeOf(Call(BitmapDataClass(), "loadBitmap", {S("none")}))),
             Out(TypeOf(Call(BitmapDataClass(), "loadBitmap")))})));
    EXPECT_EQ(p.out, "3,2,255,65280,true\n255\nundefined\nundefined\n");
}

// A library bitmap's alpha comes with it: none from DefineBitsLossless, its own from
// DefineBitsLossless2; the pixels read back straight.
TEST(BitmapDataNatives, LoadBitmapKeepsTheLibraryBitmapsAlpha) {
    // With tag 20 the alpha byte is ignored: stored blue 0x80 stays 0x80 under full alpha,
    // 0xFF000080, which is -16777088. With tag 36 the same bytes are premultiplied, so blue is
    // divided by alpha back to 0xFF and the pixel reads 0x800000FF, or -2147483393.
    const struct {
        uint16_t tag;
        uint8_t alpha;
        const char* expect;
    } cases[] = {{20, 0xFF, "false,-16776961\n"}, {20, 0x80, "false,-16777088\n"}, {36, 0x80, "true,-2147483393\n"}};
    for (const auto& c : cases) {
        MoviePlayer<> p(LibraryBitmapMovie(Seq({Let("b", Call(BitmapDataClass(), "loadBitmap", {S("pic")})),
                                                Out(List({Get(Var("b"), S("transparent")),
                                                          Call(Var("b"), "getPixel32", {I(0), I(0)})}))}),
                                           c.tag, c.alpha));
        EXPECT_EQ(p.out, c.expect) << c.tag << " " << int(c.alpha);
    }
}

// draw() of a clip renders its drawing into the bitmap; of a clip named by a path too.
TEST(BitmapDataNatives, DrawAClipAndApplyAFilter) {
    // Each call is wrapped as a statement, so the drawing methods' results are dropped and do not
    // disturb the trace.
    auto draw = [](const char* m, std::vector<Code> args) { return Do(Call(Var("mc"), m, std::move(args))); };
    // The clip holds a blue 4 x 4 square, so the first draw colours (1, 1) and leaves (6, 6)
    // white. The second names the clip by a text and moves it by 4, which brings the square over
    // (6, 6). A ColorMatrixFilter made without arguments leaves colours as they are, so the
    // transparent target receives opaque blue, -16776961. A blur of 4 widens the rectangle by 2 on
    // every side.
    MoviePlayer<> p(ClipMovie(
        8, Seq({draw("beginFill", {I(0x0000FF)}), draw("moveTo", {I(0), I(0)}), draw("lineTo", {I(4), I(0)}),
                draw("lineTo", {I(4), I(4)}), draw("lineTo", {I(0), I(4)}), draw("endFill", {}),
                Let("b", NewBitmapData({I(8), I(8), B(false), I(0xFFFFFF)})), Out(Call(Var("b"), "draw", {Var("mc")})),
                Out(List({Call(Var("b"), "getPixel", {I(1), I(1)}), Call(Var("b"), "getPixel", {I(6), I(6)})})),
                Let("m", Obj({{"a", I(1)}, {"b", I(0)}, {"c", I(0)}, {"d", I(1)}, {"tx", I(4)}, {"ty", I(4)}})),
                Out(Call(Var("b"), "draw", {S("mc"), Var("m")})), Out(Call(Var("b"), "getPixel", {I(6), I(6)})),
                Let("t", NewBitmapData({I(8), I(8), B(true), I(0)})),
                Out(Call(Var("t"), "applyFilter",
                         {Var("b"), Rect(0, 0, 8, 8), Pt(0, 0), NewFilter("ColorMatrixFilter", {})})),
                Out(Call(Var("t"), "getPixel32", {I(6), I(6)})),
                Out(Call(Call(Var("t"), "generateFilterRect",
                              {Rect(0, 0, 4, 4), NewFilter("BlurFilter", {I(4), I(4), I(1)})}),
                         "toString"))})));
    EXPECT_EQ(p.out, "0\n255,16777215\n0\n255\n0\n-16776961\n(x=-2, y=-2, w=8, h=8)\n");
}

// Code of another sandbox may not draw a clip: draw answers -5 and the player keeps and
// reports the refusal with the drawn movie's address.
TEST(BitmapDataNatives, DrawingAnotherSandboxsClipIsRefusedAndReported) {
    // The script just makes the bitmap. The draw is called from the test afterwards, since the
    // security contexts have to be set between the two.
    MoviePlayer<> p(ClipMovie(8, Seq({Let("b", NewBitmapData({I(8), I(8)}))})));
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* root = in.ClipObject(p.movie.get());
    const avm1::ScriptAtom bitmap = in.GetMemberUtf8(root, "b");
    const avm1::ScriptAtom clip = in.GetMemberUtf8(root, "mc");
    ASSERT_TRUE(bitmap.IsObject());
    // The method is looked up through the bitmap, so the call goes the way a script's call would.
    const avm1::ScriptAtom draw = in.GetMemberUtf8(bitmap.AsObject(), "draw");
    TestSecurityContexts contexts;
    PlatformGlobals globals;
    // The player shares the interpreter's heap. It is declared after the movie and so is destroyed
    // first, which is why the runner's pointer to it has to be cleared by hand.
    HeadlessPlayer player(&globals, in.Heap());
    p.runner.Loads()->streamPlayer = &player;
    // The drawn movie and the running code get contexts of two different hosts. Without the
    // current context set on the interpreter there would be no foreign caller to refuse.
    p.movie->securityContext = contexts.Remote("b.example", "drawn.swf");
    in.SetCurrentSecurityContext(contexts.Remote("a.example", "runner.swf"));
    // Emptied so that the later check sees just what the refused draw itself might have traced.
    p.out.clear();
    const avm1::ScriptAtom result = in.Call(draw, bitmap, {clip});
    // Cleared right after the call and ahead of the checks, because a failing ASSERT leaves the
    // function and would otherwise leave the runner pointing at a player that is gone.
    p.runner.Loads()->streamPlayer = nullptr;
    EXPECT_EQ(in.ToUtf8(result), "-5");
    // The report is the player's, not a line of the movie's trace output.
    EXPECT_EQ(p.out, "");
    // An ASSERT and not an EXPECT, as the next line reads the first entry and must not run on an
    // empty list.
    ASSERT_EQ(player.refusedLoads.size(), 1u);
    EXPECT_NE(player.refusedLoads[0].url.find("b.example/drawn.swf"), std::string::npos) << player.refusedLoads[0].url;
}

TEST(BitmapDataNatives, AttachedBitmapIsDrawnAndFollowsItsPixels) {
    // The clip stands at (10, 10), so the 4 x 4 bitmap covers stage pixels 10 to 13 both ways.
    // (13, 13) is its last pixel and (15, 15) is background.
    BitmapStage s(ClipMovie(8, Seq({Let("bd", NewBitmapData({I(4), I(4), B(false), I(0xFF0000)})),
                                    Do(Call(Var("mc"), "attachBitmap", {Var("bd"), I(3)})),
                                    Put(Var("mc"), S("_x"), I(10)), Put(Var("mc"), S("_y"), I(10))})),
                  32, 32);
    ASSERT_TRUE(s.ready);
    s.Draw();
    EXPECT_EQ(s.At(11, 11), 0xFFFF0000u);
    EXPECT_EQ(s.At(13, 13), 0xFFFF0000u);
    EXPECT_EQ(s.At(15, 15), s.At(0, 0));
    EXPECT_NE(s.At(0, 0), 0xFFFF0000u);
    // A pixel set later shows on the next drawing.
    s.Run(Do(Call(Var("bd"), "setPixel", {I(1), I(1), I(0x0000FF)})));
    s.Draw();
    EXPECT_EQ(s.At(11, 11), 0xFF0000FFu);
    // Wrong sources and depths place nothing.
    s.Run(Seq({Do(Call(Var("mc"), "attachBitmap", {I(5), I(4)})),
               Do(Call(Var("mc"), "attachBitmap", {Var("bd"), I(-16385)})),
               Do(Call(Var("mc"), "attachBitmap", {Var("bd")})),
               Out(TypeOf(Call(Var("mc"), "getInstanceAtDepth", {I(4)})))}));
    EXPECT_EQ(s.player.out, "undefined\n");
}

// attachBitmap converts its arguments first; when that took away the timeline whose code
// called it, nothing is attached.
TEST(BitmapDataNatives, AttachBitmapDoesNothingWhenItsCallerWentAwayDuringTheConversions) {
    // The run without removal is the control: the depth is converted by a function there too, so a
    // missing attachment in the other run comes from the removal and not from the conversion.
    for (bool removes : {false, true}) {
        SCOPED_TRACE(removes);
        MoviePlayer<> p(ClipMovie(8, Seq({Let("bd", NewBitmapData({I(4), I(4), B(false), I(0xFF0000)})),
                                          Do(Call(Var("_root"), "createEmptyMovieClip", {S("c"), I(5)}))})));
        // The timeline is needed as the owner of the code run below. Running that code on the root
        // would leave its caller alive whatever valueOf removes.
        ScriptThread* caller = p.Clip("c");
        ASSERT_NE(caller, nullptr);
        // Both functions return the same valid depth 3. One of them first removes clip c, the very
        // timeline whose code is making the call.
        const Code depth =
            removes ? Obj({{"valueOf", Fn({}, Seq({Do(Call(Get(Var("_root"), S("c")), "removeMovieClip")), Return(I(3))}))}})
                    : Obj({{"valueOf", Fn({}, Return(I(3)))}});
        ActionAssembler a;
        Do(Call(Get(Var("_root"), S("mc")), "attachBitmap", {Get(Var("_root"), S("bd")), depth}))(a);
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, caller));
        ActionAssembler ask;
        // The next free depth tells whether anything was attached to mc: 4 after a bitmap at depth
        // 3, 0 for a clip with no children. The question runs on the root, which is still there in
        // both cases.
        Out(Call(Var("mc"), "getNextHighestDepth"))(ask);
        ASSERT_TRUE(p.runner.Interp().RunBlock(ask.Bytes().data(), int32_t(ask.Bytes().size()), 8, p.movie.get()));
        EXPECT_EQ(p.Clip("c") == nullptr, removes);
        EXPECT_EQ(p.out, removes ? "0\n" : "4\n");
    }
}

// The attached bitmap has no timeline of its own: scripts see it only through its parent, whose
// bounds, width, hit tests and depths take it in, and a clip placed at its depth replaces it.
TEST(BitmapDataNatives, AttachedBitmapIsANodeWithoutTimeline) {
    auto on = [](const char* m, std::vector<Code> args) { return Call(Var("mc"), m, std::move(args)); };
    // Clip c of the trace is not needed here: all questions go to mc itself. The bitmap's depth 3
    // counts, so the next depth is 4, yet getInstanceAtDepth has no object to give. The point (12,
    // 12) hits by shape, (20, 20) misses, and (13, 11) hits by bounds.
    BitmapStage s(ClipMovie(8, Seq({Let("bd", NewBitmapData({I(4), I(4), B(false), I(0xFF0000)})),
                                    Do(on("attachBitmap", {Var("bd"), I(3)})), Put(Var("mc"), S("_x"), I(10)),
                                    Put(Var("mc"), S("_y"), I(10)),
                                    Out(TypeOf(on("getInstanceAtDepth", {I(3)}))), Out(on("getNextHighestDepth", {})),
                                    Let("b", on("getBounds", {Var("mc")})),
                                    Out(List({Get(Var("b"), S("xMin")), Get(Var("b"), S("xMax")),
                                              Get(Var("b"), S("yMin")), Get(Var("b"), S("yMax"))})),
                                    Out(List({Get(Var("mc"), S("_width")), Get(Var("mc"), S("_height"))})),
                                    Out(List({on("hitTest", {I(12), I(12), B(true)}),
                                              on("hitTest", {I(20), I(20), B(true)}),
                                              on("hitTest", {I(13), I(11), B(false)})}))})),
                  32, 32);
    ASSERT_TRUE(s.ready);
    EXPECT_EQ(s.player.out, "undefined\n4\n0,4,0,4\n4,4\ntrue,false,true\n");
    s.Draw();
    EXPECT_EQ(s.At(11, 11), 0xFFFF0000u);
    // An empty clip at the same depth takes its place.
    s.Run(Seq({Do(on("createEmptyMovieClip", {S("e"), I(3)})), Out(on("getNextHighestDepth", {})),
               Out(TypeOf(on("getInstanceAtDepth", {I(3)})))}));
    s.Draw();
    // The new clip is empty, so the background showing here means that the bitmap left the display
    // list and is not just covered.
    EXPECT_EQ(s.At(11, 11), s.At(0, 0));
    // The text compared is twelve characters long, the last two lines of the trace. Changing the
    // expected text means changing the 12 as well.
    EXPECT_EQ(s.player.out.substr(s.player.out.size() - 12), "4\nmovieclip\n");
}

// An attached bitmap scaled up mixes neighbouring pixels only when smoothing was asked for.
TEST(BitmapDataNatives, AttachedBitmapSmoothsWhenAsked) {
    // The two pixels are red and blue, and a scale of 800 percent makes each one 8 stage pixels
    // wide, with the border between them at x = 8.
    for (bool smooth : {false, true}) {
        BitmapStage s(ClipMovie(8, Seq({Let("bd", NewBitmapData({I(2), I(1), B(false), I(0xFF0000)})),
                                        Do(Call(Var("bd"), "setPixel", {I(1), I(0), I(0x0000FF)})),
                                        Do(Call(Var("mc"), "attachBitmap", {Var("bd"), I(1), S("auto"), B(smooth)})),
                                        Put(Var("mc"), S("_xscale"), I(800)), Put(Var("mc"), S("_yscale"), I(800))})),
                      16, 8);
        ASSERT_TRUE(s.ready);
        s.Draw();
        // x = 7 is the last column of the red half, right beside the border, where smoothing has
        // to mix in blue. x = 1 and x = 14 lie far enough out to keep their pure colour either
        // way.
        const uint32_t left = s.At(1, 4), middle = s.At(7, 4), right = s.At(14, 4);
        EXPECT_EQ(left, 0xFFFF0000u) << smooth;
        EXPECT_EQ(right, 0xFF0000FFu) << smooth;
        EXPECT_EQ(smooth, middle != 0xFFFF0000u && middle != 0xFF0000FFu) << std::hex << middle;
    }
}

// An attached bitmap half a pixel off the grid is drawn on whole pixels unless its snapping,
// read in any case, is "never".
TEST(BitmapDataNatives, AttachedBitmapSnapsToWholePixels) {
    // An unknown word such as "none" snaps just as a missing argument does, so "never" has to be
    // recognised by name and everything else here falls to snapping.
    const struct {
        std::vector<Code> extra;
        bool snapped;
    } cases[] = {{{}, true}, {{S("auto")}, true}, {{S("Always")}, true}, {{S("NEVER")}, false}, {{S("none")}, true}};
    for (const auto& c : cases) {
        std::vector<Code> args = {Var("bd"), I(3)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        BitmapStage s(ClipMovie(8, Seq({Let("bd", NewBitmapData({I(4), I(4), B(false), I(0xFF0000)})),
                                        Do(Call(Var("mc"), "attachBitmap", args)), Put(Var("mc"), S("_x"), D(10.5)),
                                        Put(Var("mc"), S("_y"), I(10))})),
                      32, 32);
        ASSERT_TRUE(s.ready);
        s.Draw();
        // Column 10 is half covered when the bitmap stands at 10.5. Snapped, it is fully red or
        // fully background, depending on the side it was rounded to, and the test takes either.
        // Any mixed colour means that no snapping took place.
        const uint32_t edge = s.At(10, 12), background = s.At(0, 0);
        EXPECT_EQ(s.At(12, 12), 0xFFFF0000u);
        EXPECT_EQ(c.snapped, edge == 0xFFFF0000u || edge == background) << std::hex << edge;
    }
}

TEST(BitmapDataNatives, BitmapFillRepeatsTheBitmap) {
    // The tile is blue at (0, 0) and green elsewhere, so the position inside the tile can be told
    // from the colour. The square drawn with it is 8 x 8, four tiles each way.
    const Code fill =
        Seq({Let("bd", NewBitmapData({I(2), I(2), B(false), I(0x00FF00)})),
             Do(Call(Var("bd"), "setPixel", {I(0), I(0), I(0x0000FF)})),
             Do(Call(Var("mc"), "beginBitmapFill", {Var("bd")})), Do(Call(Var("mc"), "moveTo", {I(0), I(0)})),
             Do(Call(Var("mc"), "lineTo", {I(8), I(0)})), Do(Call(Var("mc"), "lineTo", {I(8), I(8)})),
             Do(Call(Var("mc"), "lineTo", {I(0), I(8)})), Do(Call(Var("mc"), "endFill"))});
    BitmapStage s(ClipMovie(8, fill), 16, 16);
    ASSERT_TRUE(s.ready);
    s.Draw();
    EXPECT_EQ(s.At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(s.At(1, 0), 0xFF00FF00u);
    // Tiles repeat every 2 pixels: (4, 4) falls on tile pixel (0, 0) and is blue, (7, 7) falls on
    // (1, 1) and is green. (12, 12) lies outside the square and serves as background after the
    // clear.
    EXPECT_EQ(s.At(4, 4), 0xFF0000FFu);
    EXPECT_EQ(s.At(7, 7), 0xFF00FF00u);
    EXPECT_NE(s.At(12, 12), 0xFF00FF00u);
    // Clearing the drawing lets the bitmap go from the clip.
    s.Run(Do(Call(Var("mc"), "clear")));
    s.Draw();
    EXPECT_EQ(s.At(4, 4), s.At(12, 12));
}

// A duplicated clip keeps the bitmap its fill shows after the original and the script's
// object have gone.
TEST(BitmapDataNatives, DuplicatedFillKeepsItsBitmap) {
    auto on = [](const char* clip, const char* m, std::vector<Code> args) {
        return Do(Call(Var(clip), m, std::move(args)));
    };
    // Clip a covers x 0 to 3 and its duplicate, moved by 8, covers 8 to 11, so the two can be
    // checked apart. No later step gives the duplicate a fill of its own.
    BitmapStage s(ClipMovie(8, Seq({Let("bd", NewBitmapData({I(2), I(2), B(false), I(0x00FF00)})),
                                    Let("a", Call(Var("mc"), "createEmptyMovieClip", {S("a"), I(5)})),
                                    on("a", "beginBitmapFill", {Var("bd")}), on("a", "moveTo", {I(0), I(0)}),
                                    on("a", "lineTo", {I(4), I(0)}), on("a", "lineTo", {I(4), I(4)}),
                                    on("a", "lineTo", {I(0), I(4)}), on("a", "endFill", {}),
                                    Let("b", Call(Var("a"), "duplicateMovieClip", {S("b"), I(6)})),
                                    Put(Var("b"), S("_x"), I(8))})),
                  16, 8);
    ASSERT_TRUE(s.ready);
    s.Draw();
    EXPECT_EQ(s.At(1, 1), 0xFF00FF00u);
    EXPECT_EQ(s.At(9, 1), 0xFF00FF00u);
    // Removing the clip and emptying both variables drops the script's own hold on the bitmap.
    // Without that the collection below would prove nothing about the duplicate.
    s.Run(Seq({on("a", "removeMovieClip", {}), Let("bd", U), Let("a", U)}));
    s.player.runner.Interp().Collect();
    s.Draw();
    EXPECT_EQ(s.At(9, 1), 0xFF00FF00u);
    // (15, 7) lies outside both squares, so this shows that the original is no longer drawn while
    // its duplicate still is.
    EXPECT_EQ(s.At(1, 1), s.At(15, 7));
}

// Bitmaps the natives make (compare's difference) come from the class by name: without it
// the result is undefined.
TEST(BitmapDataNatives, MadeBitmapsNeedTheClass) {
    // The two bitmaps are made before the class is taken out of its package, as the constructor
    // helper needs it. compare then has no class to build its result from and gives undefined,
    // while clone still answers an object.
    EXPECT_EQ(
        BitmapOut(8,
                  Seq({Let("a", NewBitmapData({I(2), I(2), B(false), I(0)})),
                       Let("b", NewBitmapData({I(2), I(2), B(false), I(0xFFFFFF)})),
                       Out(TypeOf(Call(Var("a"), "compare", {Var("b")}))), Do(Call(Var("a"), "getPixel", {I(0), I(0)})),
                       Put(Get(Var("kestrel"), S("display")), S("BitmapData"), U),
                       Out(TypeOf(Call(Var("a"), "compare", {Var("b")}))), Out(TypeOf(Call(Var("a"), "clone")))})),
        "object\nundefined\nobject\n");
}

// Every method, with every argument of a few odd kinds, on a live, a disposed and a wrong
// receiver: results only, never a crash.
// The collector a test hands to its runner, as the player hands its own: made before the
// movie's display list and gone after it.
corvex::GC* gRunnerCollector = nullptr;

// MoviePlayer builds its runner from the list, the root and the trace, with no place for a
// collector, so this type picks it from the global at construction. The global must therefore be
// set before the player is made.
struct PlayerRunner : avm1::ActionRunner {
    PlayerRunner(DisplayList& list, ScriptThread* root, avm1::Interpreter::Output trace)
        : ActionRunner(list, root, std::move(trace), gRunnerCollector) {}
};

TEST(BitmapDataNatives, ThePixelsCountInThePlayersCollector) {
    // The heap is shared by the whole process, so it is created under the lock and only if no
    // earlier code has made it already.
    corvex::GCHeap::enterLockAcquire();
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    // Declared outside the block below, so that the player and the bitmaps it counts are gone
    // before the collector is.
    corvex::GC gc(corvex::GCHeap::instance(), corvex::GCConfig());
    gRunnerCollector = &gc;
    {
        // The first frame makes a bitmap, the second disposes of it.
        auto frame = [](const Code& script) {
            ActionAssembler a;
            script(a);
            return a.Bytes();
        };
        swftest::SwfBuilder swf(8);
        swf.DoAction(frame(Seq({Let("b", NewBitmapData({I(64), I(50)})), Out(Get(Var("b"), S("width")))})))
            .ShowFrame();
        swf.DoAction(frame(Seq({Do(Call(Var("b"), "dispose")), Out(Get(Var("b"), S("width")))}))).ShowFrame();
        MoviePlayer<PlayerRunner> p(swf.Build());
        // Taken between the two frames, while the bitmap is alive: making the player has already
        // run the first frame, and the next line runs the one that disposes.
        const uint64_t made = gc.getDependentBytes(1);
        p.Frames(1);
        EXPECT_EQ("64\n-1\n", p.out);
        // 64 x 50 pixels of 4 bytes are 12800 bytes. Comparing the difference keeps other memory
        // counted in the collector out of the result.
        EXPECT_EQ(uint64_t(64 * 50 * 4), made - gc.getDependentBytes(1));
    }
    // The collector ends with this function. A runner made later must not pick up a pointer to it.
    gRunnerCollector = nullptr;
}

TEST(BitmapDataNatives, OddArgumentsNeverCrash) {
    // dispose is left out on purpose of the final check: b has to stay alive through all calls so
    // that its width can be read at the end.
    const char* methods[] = {"getPixel",
                             "setPixel",
                             "fillRect",
                             "copyPixels",
                             "applyFilter",
                             "scroll",
                             "threshold",
                             "draw",
                             "pixelDissolve",
                             "getPixel32",
                             "setPixel32",
                             "floodFill",
                             "getColorBoundsRect",
                             "perlinNoise",
                             "colorTransform",
                             "hitTest",
                             "paletteMap",
                             "merge",
                             "noise",
                             "copyChannel",
                             "clone",
                             "generateFilterRect",
                             "compare"};
    // The values cover what a conversion may meet: missing, null, not a number, far out of range,
    // plain objects, areas and points well outside an 8 x 8 bitmap, the receiver itself and a
    // clip.
    const std::vector<Code> odd = {U,
                                   N,
                                   D(NAN),
                                   D(1e300),
                                   I(-2147483647),
                                   S("x"),
                                   Obj({}),
                                   Rect(-5, -5, 1000000, 1000000),
                                   Pt(-100000, 7),
                                   Arr({I(1), S("a")}),
                                   Var("b"),
                                   Var("mc")};
    // d is disposed of before the loops start, so its calls test the path where the receiver has
    // lost its pixels, with the same arguments that b gets.
    std::vector<Code> steps = {Let("b", NewBitmapData({I(8), I(8)})), Let("d", NewBitmapData({I(4), I(4)})),
                               Do(Call(Var("d"), "dispose"))};
    for (const char* m : methods)
        for (const char* on : {"b", "d"})
            for (size_t k = 0; k < odd.size(); ++k) {
                // Nine arguments, so that later optional parameters get the odd value too. With 23
                // methods, 2 receivers and 12 values this makes 552 calls in one script.
                std::vector<Code> args(9, odd[k]);
                // Sources and rectangles in front, the odd value in every later place.
                if (k % 2 == 0) {
                    // Valid leading arguments let a call get past the first checks, so the odd
                    // value reaches the parameters behind them. The rectangle and point stick out
                    // of the bitmap, which exercises clipping as well. The values at odd positions
                    // fill all nine places instead.
                    args[0] = Var("b");
                    args[1] = Rect(-3, 2, 20, 5);
                    args[2] = Pt(3, -4);
                }
                steps.push_back(Do(Call(Var(on), m, args)));
            }
    // Ends with a receiver that is a plain number, which is no object at all.
    steps.push_back(
        Do(Call(Get(Get(BitmapDataClass(), S("prototype")), S("fillRect")), "call", {I(5), Rect(0, 0, 1, 1)})));
    steps.push_back(Out(Get(Var("b"), S("width"))));
    // The 8 shows that the script ran to its end and that b is still usable. The exact match also
    // means that none of the calls traced a line.
    EXPECT_EQ(BitmapOut(8, Seq(steps)), "8\n");
}

}  // namespace
