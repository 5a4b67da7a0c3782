// Writes the seed corpus of the action fuzz target: blocks of the tests' action assembler that
// reach the interpreter's families (arithmetic and conversions, strings, objects and
// prototypes, functions of both forms with registers, try, with, enumeration, the built-in
// classes, clip operations, shared objects, intervals and watches, the limits) and damaged
// records. Each block is written behind three mode bytes: alone in an interpreter, and as a
// frame of a movie of two versions.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"

using namespace avm1test;

namespace {

Code Method(const char* object, const char* method, std::vector<Code> args) {
    return Do(Call(Var(object), method, std::move(args)));
}

std::vector<Code> Programs() {
    std::vector<Code> p;
    // Arithmetic, comparisons and conversions of every kind of value.
    p.push_back(Seq({Out(Op2(I(7), D(0.5), kActionAdd2)), Out(Op2(S("3"), I(4), kActionMultiply)),
                     Out(Op2(D(1e308), D(1e308), kActionAdd)), Out(Op2(I(-1), I(31), kActionBitURShift)),
                     Out(Op2(U, N, kActionEquals2)), Out(Op2(S("a"), S("b"), kActionStringLess)),
                     Out(Op2(I(5), I(0), kActionModulo)), Out(Op2(S("0x1F"), I(1), kActionSubtract)), Out(TypeOf(N)),
                     Out(Op2(B(true), S("1"), kActionStrictEquals))}));
    // Strings: the old and the multibyte forms, and String's methods.
    p.push_back(Seq({Let("s", S("K\xC3\xA9strel \xE6\x97\xA5")), Out(Length(Var("s"))),
                     Out(Call(Var("s"), "substr", {I(-3), I(2)})), Out(Call(Var("s"), "split", {S("")})),
                     Out(Call(Var("s"), "toUpperCase")), Out(Call(Var("s"), "charCodeAt", {I(1)})),
                     Out(Call(Var("s"), "lastIndexOf", {S("e"), I(100)})), [](ActionAssembler& a) {
                         a.Str("abcdef").Int(2).Int(3).Op(kActionMBStringExtract).Trace();
                         a.Str("abc").Op(kActionMBStringLength).Trace();
                         a.Int(0x65E5).Op(kActionMBAsciiToChar).Trace();
                     }}));
    // Objects, arrays, prototypes, inheritance and enumeration.
    p.push_back(
        Seq({Let("o", Obj({{"a", I(1)}, {"b", Arr({S("x"), D(2.5), N})}})),
             Let("A", Fn({"v"}, Put(Var("this"), S("v"), Var("v")))),
             Put(Get(Var("A"), S("prototype")), S("get"), Fn({}, Return(Get(Var("this"), S("v"))))),
             Let("B", Fn({}, Seq({}))), [](ActionAssembler& a) { a.GetVar("B").GetVar("A").Op(kActionExtends); },
             Let("b", New("B", {})), Out(Op2(Var("b"), Var("A"), kActionInstanceOf)),
             [](ActionAssembler& a) {
                 a.GetVar("o").Op(kActionEnumerate2);
                 a.Label("loop").Op(kActionPushDuplicate).Null().Op(kActionEquals2).If("done");
                 a.Trace().Jump("loop").Label("done").Op(kActionPop);
             },
             Out(Joined(Call(Arr({I(3), I(1), I(2)}), "sort"))),
             Out(Joined(Call(Arr({I(1), I(2), I(3), I(4)}), "splice", {I(1), I(2), S("z")}))),
             [](ActionAssembler& a) { a.Str("o").Op(kActionDelete2).Trace(); }}));
    // DefineFunction2 with registers and preloaded values, recursion, closures.
    p.push_back([](ActionAssembler& a) {
        ActionAssembler body;
        body.Reg(1).Int(2).Op(kActionLess2).If("small");
        body.Reg(1).Int(1).Op(kActionSubtract).Int(1).Str("fib").Op(kActionCallFunction);
        body.Reg(1).Int(2).Op(kActionSubtract).Int(1).Str("fib").Op(kActionCallFunction);
        body.Op(kActionAdd2).Op(kActionReturn);
        body.Label("small").Reg(1).Op(kActionReturn);
        a.DefineFunction2("fib", 4, 0x0002 | 0x0008 | 0x0040, {{1, "n"}}, body);
        a.Int(12).Int(1).Str("fib").Op(kActionCallFunction).Trace();
        ActionAssembler outer;
        outer.Str("k").Int(0).Op(kActionDefineLocal);
        ActionAssembler inner;
        inner.Str("k").Str("k").Op(kActionGetVariable).Op(kActionIncrement).StoreRegister(0).Op(kActionSetVariable);
        inner.Reg(0).Op(kActionReturn);
        outer.DefineFunction("", {}, inner).Op(kActionReturn);
        a.DefineFunction("counter", {}, outer);
        a.Str("c").Int(0).Str("counter").Op(kActionCallFunction).Op(kActionSetVariable);
        a.Int(0).Str("c").Op(kActionCallFunction).Trace();
        a.Int(0).Str("c").Op(kActionCallFunction).Trace();
    });
    // Try with catch and finally, throws through calls, with.
    p.push_back([](ActionAssembler& a) {
        ActionAssembler body, handler, finally;
        body.Str("thrown").Op(kActionThrow);
        handler.GetVar("e").Trace();
        finally.Str("finally").Trace();
        a.Try(body, &handler, "e", -1, &finally);
        ActionAssembler inRegister;
        inRegister.Reg(3).Trace();
        a.Try(body, &inRegister, "", 3, nullptr);
        ActionAssembler withBody;
        withBody.GetVar("x").Trace().Str("x").Int(9).Op(kActionSetVariable);
        Obj({{"x", I(4)}})(a);
        a.With(withBody);
    });
    // Built-in classes: Math, Date, Number and its forms, XML, LoadVars' decoding, the
    // color transform and matrix classes.
    p.push_back(
        Seq({Out(Call(Var("Math"), "pow", {I(2), D(0.5)})), Out(Call(Var("Math"), "atan2", {I(1), I(-1)})),
             Let("d", New("Date", {I(2026), I(11), I(29), I(23), I(59)})), Out(Call(Var("d"), "toString")),
             Out(Call(Var("d"), "getUTCDay")), Out(Call(New("Number", {D(255)}), "toString", {I(16)})),
             Out(Call(Var("parseInt"), "call", {N, S("  0x1fz")})),
             Let("x", New("XML", {S("<a b=\"1\"><c>t&amp;</c><!-- n --><d/></a>")})),
             Out(Get(Get(Var("x"), S("firstChild")), S("nodeName"))), Out(Call(Var("x"), "toString")),
             Let("v", New("LoadVars", {})), Method("v", "decode", {S("a=1&b=%20x+y&c")}), Out(Get(Var("v"), S("b"))),
             Out(Call(Var("v"), "toString")), Out(Call(Var("escape"), "call", {N, S("\xC3\xA9 &")})),
             Let("m", New("kestrel.geom.Matrix", {I(1), I(0), I(0), I(1), I(5), I(6)})), Method("m", "rotate", {D(0.5)}),
             Out(Call(Var("m"), "toString"))}));
    // Clip operations on the movie's named clip and the main timeline: properties, children,
    // depths, attachMovie of the exported sprite, text fields, drawing.
    p.push_back(Seq({Out(Get(Var("a"), S("_x"))),
                     Put(Var("a"), S("_xscale"), I(-150)),
                     Put(Var("a"), S("_rotation"), D(370.5)),
                     Out(Get(Var("a"), S("_width"))),
                     Method("_root", "createEmptyMovieClip", {S("e"), I(5)}),
                     Method("_root", "attachMovie", {S("item"), S("at"), I(6)}),
                     Method("a", "duplicateMovieClip", {S("a2"), I(7)}),
                     Method("a2", "swapDepths", {I(5)}),
                     Method("_root", "createTextField", {S("t"), I(8), I(0), I(0), I(100), I(20)}),
                     Put(Var("t"), S("htmlText"), S("<b>bold</b> <font color=\"#ff0000\">red</font>")),
                     Out(Get(Var("t"), S("text"))),
                     Method("e", "beginFill", {I(0xFF0000), I(50)}),
                     Method("e", "lineTo", {I(100), I(0)}),
                     Method("e", "curveTo", {I(50), I(50), I(0), I(0)}),
                     Method("e", "endFill", {}),
                     Out(Call(Var("e"), "getBounds", {Var("_root")})),
                     Out(Call(Var("a"), "hitTest", {I(10), I(10), B(true)})),
                     Method("a", "gotoAndPlay", {I(2)}),
                     Method("a2", "removeMovieClip", {}),
                     Out(Call(Var("_root"), "getNextHighestDepth")),
                     [](ActionAssembler& a) {
                         a.SetTarget("a").Op(kActionStop).SetTarget("");
                         a.Str("/a").Int(0).Op(kActionGetProperty).Trace();
                         a.Op(kActionNextFrame).GotoLabel("none").GotoFrame(1);
                     }}));
    // A shared object stored, read back and cleared; an interval and a watch.
    p.push_back(Seq({Let("so", Call(Var("SharedObject"), "getLocal", {S("seed")})),
                     Put(Get(Var("so"), S("data")), S("list"), Arr({I(1), S("two"), Obj({{"n", N}})})),
                     Out(Call(Var("so"), "flush")), Out(Call(Var("so"), "getSize")),
                     Let("id", Call(Var("_global"), "setInterval", {Fn({}, Out(S("tick"))), I(1)})),
                     Let("w", Obj({{"p", I(0)}})),
                     Method("w", "watch", {S("p"), Fn({"n", "o", "v"}, Return(Op2(Var("v"), I(1), kActionAdd2)))}),
                     Put(Var("w"), S("p"), I(5)), Out(Get(Var("w"), S("p")))}));
    // The limits: a loop without end and a call without end.
    p.push_back([](ActionAssembler& a) { a.Label("top").Jump("top"); });
    p.push_back(Seq({Let("r", Obj({{"m", Fn({}, Do(Call(Var("this"), "m")))}})), Do(Call(Var("r"), "m"))}));
    // A constant pool, pushes of every kind, registers past the frame's.
    p.push_back([](ActionAssembler& a) {
        a.ConstantPool({"alpha", "beta", ""});
        a.Const(0).Const(1).Op(kActionStringAdd).Trace();
        a.Float(1.5f).Double(-0.0).Null().Undefined().Bool(false).Reg(200).Const(9);
        a.Op(kActionAdd2).Op(kActionAdd2).Trace().Op(kActionGetTime).Op(kActionToInteger).Op(kActionPop);
    });
    // Damaged records: a length past the block, a jump out of it, a function body longer
    // than the block, an unknown opcode with a body.
    p.push_back([](ActionAssembler& a) { a.Raw({0x96, 0x20, 0x00, 0x00, 'a'}); });
    p.push_back([](ActionAssembler& a) { a.Raw({0x99, 0x02, 0x00, 0xFF, 0x7F}); });
    p.push_back([](ActionAssembler& a) { a.Raw({0x9B, 0x08, 0x00, 'f', 0, 0, 0, 0xFF, 0x7F, 0x06, 0x07}); });
    p.push_back([](ActionAssembler& a) { a.Raw({0xFE, 0x03, 0x00, 1, 2, 3}).Str("after").Trace(); });
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int n = 0;
    for (const Code& program : Programs()) {
        ActionAssembler a;
        program(a);
        const std::vector<uint8_t> block = a.Bytes();
        // Alone in version 8; a movie of version 6 playing two more frames; of version 10.
        for (uint8_t mode : {uint8_t(4), uint8_t(0x28 | 2), uint8_t(0x08 | 6)}) {
            const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) return 1;
            std::fputc(mode, f);
            std::fwrite(block.data(), 1, block.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
