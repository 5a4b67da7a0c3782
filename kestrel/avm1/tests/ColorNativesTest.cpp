/*
 * Plays small movies whose scripts use Color, ColorTransform and Transform, then compares the
 * traced text and the clip's native colour and matrix with expected values. The usual route is
 * Play: it assembles a tree of Code values into a ClipMovie, plays it and returns a snapshot of
 * the clip at depth 1. Script fragments share state through timeline variables such as "c" and
 * "t", so MakeColor has to run before Color() is used. Tests that need a live player or a script
 * inside the clip create MoviePlayer themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/render/SObject.h"

namespace {

using namespace avm1test;

// Copies of what a test inspects, since the player and its clips are gone once Play returns. With
// nothing at depth 1 the last three fields keep their defaults.
struct Played {
    std::string out;
    ColorTransform cx;
    uint32_t nodeFlags = 0;
    SMATRIX matrix{};
};

Played Play(uint8_t version, const Code& script) {
    MoviePlayer<> p(ClipMovie(version, script));
    Played r;
    r.out = p.out;
    if (SObject* mc = p.At(1)) {
        r.cx = mc->cxform;
        r.nodeFlags = mc->flags;
        r.matrix = mc->matrix;
    }
    return r;
}

Code Color() { return Var("c"); }
Code MakeColor(Code target) { return Let("c", New("Color", {target})); }
// The transform object's members in the order ra rb ga gb ba bb aa ab.
Code TraceTransform() {
    // Five members reach the trace: ra, rb, ga, aa and ab. ActionAdd2 sums two numbers but joins
    // text, so a space goes in first: 50 + " " gives "50 ", and adding 100 then gives "50 100",
    // not 150.
    return Seq({Let("t", Call(Color(), "getTransform")),
                Out(Op2(Op2(Op2(Get(Var("t"), S("ra")), S(" "), kActionAdd2), Get(Var("t"), S("rb")), kActionAdd2),
                        Op2(Op2(S(" "), Get(Var("t"), S("ga")), kActionAdd2),
                            Op2(Op2(S(" "), Get(Var("t"), S("aa")), kActionAdd2),
                                Op2(S(" "), Get(Var("t"), S("ab")), kActionAdd2), kActionAdd2),
                            kActionAdd2),
                        kActionAdd2))});
}

TEST(ColorNatives, SetRGBAndGetRGB) {
    Played r =
        Play(6, Seq({MakeColor(Var("mc")), Do(Call(Color(), "setRGB", {I(0xFF0000)})), Out(Call(Color(), "getRGB"))}));
    // 0xFF0000 is 16711680. setRGB stores zero multipliers plus offsets, so red ends as 0 * source
    // + 255 whatever the clip looks like.
    EXPECT_EQ(r.out, "16711680\n");
    EXPECT_EQ(r.cx.multiply[ColorTransform::kRed], 0);
    EXPECT_EQ(r.cx.add[ColorTransform::kRed], 255);
    EXPECT_EQ(r.cx.multiply[ColorTransform::kAlpha], 256);
    // The value 1 marks multipliers that differ from the identity and 2 marks such offsets. Red
    // needs both; black below has zero offsets and gets 1.
    EXPECT_EQ(r.cx.flags, 3u);
    EXPECT_TRUE(r.nodeFlags & SObject::kScriptModified);
    // Black with no alpha offset only multiplies.
    r = Play(6, Seq({MakeColor(S("mc")), Do(Call(Color(), "setRGB", {I(0)}))}));
    EXPECT_EQ(r.cx.flags, 1u);
    EXPECT_EQ(r.cx.multiply[ColorTransform::kBlue], 0);
}

TEST(ColorNatives, TransformRoundTrips) {
    Played r =
        Play(6, Seq({MakeColor(Var("mc")), Do(Call(Color(), "setTransform", {Obj({{"ra", I(50)}, {"rb", I(100)}})})),
                     TraceTransform()}));
    EXPECT_EQ(r.out, "50 100 100 100 0\n");
    // Percentages become 256ths: 50 * 256 / 100 = 128. Members the object lacks keep the clip's
    // values, so ga and aa read 100 and ab reads 0.
    EXPECT_EQ(r.cx.multiply[ColorTransform::kRed], 128);
    EXPECT_EQ(r.cx.flags, 3u);
    r = Play(6, Seq({MakeColor(Var("mc")), Do(Call(Color(), "setTransform", {Obj({{"ra", I(33)}, {"aa", D(NAN)}})})),
                     TraceTransform()}));
    // 33 percent is 84.48 in 256ths and is cut to 84, which reads back as 84 * 100 / 256 =
    // 32.8125. NaN becomes 0. The movie is a new one, so rb is 0 again.
    EXPECT_EQ(r.out, "32.8125 0 100 0 0\n");
    EXPECT_EQ(r.cx.flags, 1u);
    // Huge values keep the low 16 bits of their integers.
    r = Play(6, Seq({MakeColor(Var("mc")),
                     Do(Call(Color(), "setTransform", {Obj({{"gb", D(65536.0 + 7)}, {"ba", D(1e300)}})}))}));
    // 65543 is 0x10007, whose low half is 7. The multiplier for 1e300 ends with all sixteen low
    // bits set, which reads as -1 when signed.
    EXPECT_EQ(r.cx.add[ColorTransform::kGreen], 7);
    EXPECT_EQ(r.cx.multiply[ColorTransform::kBlue], -1);
}

TEST(ColorNatives, BadTargetsAndArgumentsDoNothing) {
    // Two targets that name no clip, a good target with missing or null arguments, and setRGB
    // borrowed by an object that is no Color. The third Color is valid, so its getTransform still
    // returns an object.
    const Code cases[] = {
        Seq({MakeColor(S("nowhere")), Do(Call(Color(), "setRGB", {I(0xFF)})), Out(TypeOf(Call(Color(), "getRGB")))}),
        Seq({MakeColor(U), Do(Call(Color(), "setRGB", {I(0xFF)})), Out(TypeOf(Call(Color(), "getTransform")))}),
        Seq({MakeColor(Var("mc")), Do(Call(Color(), "setRGB")), Do(Call(Color(), "setTransform")),
             Do(Call(Color(), "setTransform", {N})), Out(TypeOf(Call(Color(), "getTransform")))}),
        Seq({Let("o", Obj({})), Put(Var("o"), S("f"), Get(Get(Var("Color"), S("prototype")), S("setRGB"))),
             Do(Call(Var("o"), "f", {I(5)})), Out(S("undefined"))}),
    };
    const char* expect[] = {"undefined\n", "undefined\n", "object\n", "undefined\n"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        Played r = Play(6, cases[i]);
        EXPECT_EQ(r.out, expect[i]) << i;
        EXPECT_EQ(r.cx.flags, 0u) << i;
        EXPECT_EQ(r.cx.multiply[ColorTransform::kRed], 256) << i;
    }
}

Code CT(std::vector<Code> args) {
    return Seq({Let("CT", Get(Get(Var("kestrel"), S("geom")), S("ColorTransform"))), New("CT", args)});
}
Code Values(Code ct) {
    const char* names[] = {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier",
                           "redOffset",     "greenOffset",     "blueOffset",     "alphaOffset"};
    // Capturing by value copies ct and the array of names, so the emitter can run after Values has
    // returned. ct is emitted eight times, so a getter in it runs eight times.
    return [=](ActionAssembler& a) {
        Get(ct, S(names[0]))(a);
        // The left operand emits nothing: the text built so far is already on the stack, and the
        // addition takes it from there. The comma is joined to the number first, so two numbers
        // are never summed.
        for (int i = 1; i < 8; ++i)
            Op2([](ActionAssembler&) {}, Op2(S(","), Get(ct, S(names[i])), kActionAdd2), kActionAdd2)(a);
        a.Trace();
    };
}

TEST(ColorNatives, ColorTransformValues) {
    const std::vector<Code> eight = {D(0.5), I(2), I(3), I(4), I(10), I(20), I(30), I(40)};
    Played r = Play(8, Seq({Let("a", CT(eight)), Values(Var("a")), Let("b", CT({I(1), I(2)})), Values(Var("b")),
                            Let("d", CT({Var("a")})), Values(Var("d")), Let("e", CT({I(7)})), Values(Var("e"))}));
    EXPECT_EQ(r.out, "0.5,2,3,4,10,20,30,40\n1,1,1,1,0,0,0,0\n0.5,2,3,4,10,20,30,40\n1,1,1,1,0,0,0,0\n");

    // concat applies the argument first; rgb reads and writes the offsets.
    r = Play(8, Seq({Let("a", CT({D(0.5), I(1), I(1), I(1), I(10), I(0), I(0), I(0)})),
                     Do(Call(Var("a"), "concat", {CT({I(2), I(1), I(1), I(1), I(20), I(0), I(0), I(0)})})),
                     Values(Var("a")), Let("x", CT({})), Put(Var("x"), S("redOffset"), I(255)),
                     Out(Get(Var("x"), S("rgb"))), Put(Var("x"), S("alphaMultiplier"), D(0.25)),
                     Put(Var("x"), S("rgb"), I(0x00FF00)), Values(Var("x")), Do(Call(Var("x"), "concat", {I(3)})),
                     Put(Var("x"), S("blueOffset"), S("abc")), Out(Get(Var("x"), S("blueOffset")))}));
    // For red, concat computes (x * 2 + 20) * 0.5 + 10 = x + 20; the other order would give x +
    // 40. Writing rgb zeroes the three colour multipliers but leaves alpha's 0.25.
    EXPECT_EQ(r.out, "1,1,1,1,20,0,0,0\n16711680\n0,0,0,0.25,0,255,0,0\nNaN\n");
    // An object's number is taken before the receiver is looked at, whatever it is.
    const Code counted = Obj({{"valueOf", Fn({}, Seq({Let("n", Op2(Var("n"), I(1), kActionAdd2)), Return(I(1))}))}});
    const Code cls = Get(Get(Var("kestrel"), S("geom")), S("ColorTransform"));
    const Code proto = Get(cls, S("prototype"));
    r = Play(8, Seq({Let("n", I(0)), Let("o", Obj({})), Put(Var("o"), S("__proto__"), proto),
                     Put(Var("o"), S("redOffset"), counted), Put(Var("o"), S("rgb"), counted),
                     Do(Call(cls, "call", {Obj({}), counted, counted, counted, counted, counted, counted,
                                                             counted, counted})),
                     Out(Var("n"))}));
    // One conversion for redOffset, one for rgb and eight for the constructor's arguments make 10.
    EXPECT_EQ(r.out, "10\n");
    // Two to seven arguments make the identity, after each object's number was taken; one
    // stays whole, the transform it may be.
    r = Play(8, Seq({Let("n", I(0)), Let("f", CT({counted, counted, counted})), Values(Var("f")), Out(Var("n")),
                     Let("g", CT({counted})), Out(Var("n"))}));
    EXPECT_EQ(r.out, "1,1,1,1,0,0,0,0\n3\n3\n");
    // Hidden from movies before version 8.
    r = Play(7, Out(TypeOf(Var("kestrel"))));
    EXPECT_EQ(r.out, "undefined\n");
}

Code Geom(const char* name) { return Get(Get(Var("kestrel"), S("geom")), S(name)); }
// A stand-in geometry class of the test that keeps its arguments under the given names.
Code DefineGeom(const char* name, std::vector<std::string> members) {
    std::vector<Code> body;
    for (const std::string& m : members) body.push_back(Put(Var("this"), S(m.c_str()), Var(m.c_str())));
    return Put(Get(Var("kestrel"), S("geom")), S(name), Fn(members, Seq(body)));
}

TEST(ColorNatives, TransformOfAClip) {
    Played r = Play(
        8,
        Seq({Let("TR", Geom("Transform")), Let("t", New("TR", {Var("mc")})),
             Put(Var("t"), S("colorTransform"), CT({D(0.3), I(1), I(1), D(0.5), I(10), I(0), I(0), I(-5)})),
             Values(Get(Var("t"), S("colorTransform"))), Out(TypeOf(New("TR", {I(5)}))), Out(TypeOf(New("TR", {}))),
             Out(TypeOf(Get(Var("t"), S("matrix")))), DefineGeom("Matrix", {"a", "b", "c", "d", "tx", "ty"}),
             Put(Var("t"), S("matrix"),
                 Obj({{"a", I(2)}, {"b", I(0)}, {"c", I(0)}, {"d", I(3)}, {"tx", D(10.55)}, {"ty", I(-1)}})),
             Put(Var("t"), S("matrix"), Obj({{"a", I(9)}})), Out(Get(Get(Var("t"), S("matrix")), S("tx"))),
             Out(Get(Get(Var("t"), S("matrix")), S("d"))), DefineGeom("Rectangle", {"x", "y", "width", "height"}),
             Out(TypeOf(Get(Get(Var("t"), S("pixelBounds")), S("width")))), Put(Var("t"), S("colorTransform"), I(3))}));
    // 0.3 * 256 = 76.8 is cut to 76, and 76 / 256 reads back as 0.296875. The matrix holding just
    // a is refused whole, so tx and d still come from the complete one before it.
    EXPECT_EQ(r.out, "0.296875,1,1,0.5,10,0,0,-5\nundefined\nundefined\nobject\n10.55\n3\nnumber\n");
    // Translation is stored in twips, twenty to the pixel: 10.55 * 20 = 211 and -1 * 20 = -20.
    EXPECT_EQ(r.matrix.tx, 211);
    EXPECT_EQ(r.matrix.ty, -20);
    EXPECT_EQ(r.cx.multiply[ColorTransform::kRed], 76);
    EXPECT_EQ(r.cx.add[ColorTransform::kAlpha], -5);
    EXPECT_EQ(r.cx.flags, 3u);
}

// Clips of the player's own settings content keep their colours from other code: a Color
// neither reads nor changes them.
TEST(ColorNatives, SettingsContentKeepsItsColours) {
    MoviePlayer<> p(ClipMovie(8, Seq({})));
    TestSecurityContexts contexts;
    p.movie->securityContext = contexts.Remote("a.example");
    auto run = [&](const Code& script) { return RunOnMainTimeline(p, script, 8); };
    const Code paint = Seq({MakeColor(S("mc")), Do(Call(Color(), "setRGB", {I(0xFF)})), Out(TypeOf(Call(Color(), "getRGB")))});
    // The script succeeds while the clip has its ordinary context, so the later refusal comes from
    // the changed one.
    EXPECT_EQ(run(paint), "number\n");
    ScriptThread* mc = p.Clip("mc");
    ASSERT_NE(mc, nullptr);
    // Clears the blue offset of 255 the first run left; otherwise the last checks could not tell
    // whether the second setRGB was ignored.
    mc->rootObject->SetColorTransform(ColorTransform());
    p.runner.Interp().ClipObject(mc)->SetSecurityContext(contexts.table.GetSystemContext());
    EXPECT_EQ(run(paint), "undefined\n");
    EXPECT_EQ(mc->rootObject->cxform.flags, 0u);
    EXPECT_EQ(mc->rootObject->cxform.add[ColorTransform::kBlue], 0);
}

// Script that an argument's conversion runs may remove the clip: Color and Transform then
// change nothing, and never the clip that went.
TEST(ColorNatives, ArgumentsThatRemoveTheClipChangeNothing) {
    // Returning a usable number lets the native carry on after the clip has gone, which is the
    // moment under test.
    const Code gone = Fn({}, Seq({Do(Call(Var("e"), "removeMovieClip")), Return(I(5))}));
    const Code remover = Obj({{"valueOf", gone}, {"toString", gone}});
    const Code removing[] = {
        Do(Call(New("Color", {S("e")}), "setRGB", {remover})),
        Do(Call(New("Color", {S("e")}), "setTransform", {Obj({{"ra", remover}, {"gb", remover}})})),
        Seq({Let("TR", Geom("Transform")), Let("t", New("TR", {Var("e")})),
             Put(Var("t"), S("matrix"),
                 Obj({{"a", remover}, {"b", I(0)}, {"c", I(0)}, {"d", I(1)}, {"tx", I(0)}, {"ty", I(0)}}))}),
    };
    for (const Code& script : removing) {
        Played r = Play(8, Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("e"), I(3)})), script, Out(TypeOf(Var("e")))}));
        EXPECT_EQ(r.out, "undefined\n");
    }
}

// A matrix whose members' conversion ends the timeline whose code stores it is not stored.
TEST(ColorNatives, AMatrixWhoseConversionEndsTheCallerIsNotStored) {
    const Code endsCaller =
        Fn({}, Seq({Do(Call(Get(Var("_root"), S("mc")), "removeMovieClip")), Return(I(2))}));
    const Code matrix = Obj({{"a", Obj({{"valueOf", endsCaller}})}, {"b", I(0)}, {"c", I(0)}, {"d", I(1)},
                             {"tx", I(0)}, {"ty", I(0)}});
    swftest::SwfBuilder inner(8);
    ActionAssembler a;
    // A clip placed by a tag at depth 1 is out of reach of removeMovieClip; swapDepths moves it
    // into the range of script-made clips so that the conversion can remove it.
    Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("e"), I(3)})), Do(Call(Var("this"), "swapDepths", {I(20)})),
         Let("TR", Geom("Transform")), Let("t", New("TR", {Get(Var("_root"), S("e"))})),
         Put(Var("t"), S("matrix"), matrix)})(a);
    inner.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(ClipMovie(8, Seq({}), inner));
    EXPECT_EQ(p.Clip("mc"), nullptr);
    ScriptThread* e = p.Clip("e");
    ASSERT_NE(e, nullptr);
    // The conversion returned 2 for a, so 1.0 shows that the matrix was dropped although its
    // target clip lives on.
    EXPECT_EQ(e->rootObject->matrix.GetA(), 1.0);
}

// A clip taken off the display list still makes a Transform, one that reaches nothing.
TEST(ColorNatives, TransformOfARemovedClip) {
    Played r = Play(8, Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("gone"), I(5)})), Let("g", Var("gone")),
                            Do(Call(Var("g"), "removeMovieClip")), Let("TR", Geom("Transform")),
                            Let("t", New("TR", {Var("g")})), Out(TypeOf(Var("g"))), Out(TypeOf(Var("t"))),
                            Out(TypeOf(Get(Var("t"), S("matrix"))))}));
    // The variable g outlives the clip and still counts as a movieclip, so the constructor accepts
    // it, unlike the number 5 in TransformOfAClip.
    EXPECT_EQ(r.out, "movieclip\nobject\nundefined\n");
}

}  // namespace
