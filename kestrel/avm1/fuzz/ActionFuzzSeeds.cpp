// Writes the seed corpus of the action fuzz target: blocks of the tests' action assembler that
// reach the interpreter's families (arithmetic and conversions, strings, objects and
// prototypes, functions of both forms with registers, try, with, enumeration, the built-in
// classes, clip operations, shared objects, intervals and watches, the limits, code that
// native calls run again: comparators, conversions, watchers, a clip removing itself, called
// frames, the run's registers across a pass, paths, deletes by path, targets set by path,
// with and try blocks around clips removed, bound text fields, deep calls) and damaged records. Each block is written
// behind five mode bytes: alone in an interpreter, as a frame of a movie of two versions, as the
// frame of a movie and of each instance of its sprite, and with calls limited by the stack alone.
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
    // Script run again by native code: a comparator that changes and sorts its own array, a
    // number form that sorts an array holding its object, forms that convert themselves
    // without end, a comparator that throws through the sort.
    p.push_back(Seq(
        {Let("arr", Arr({I(3), I(1), I(2), I(5), I(4)})),
         Do(Call(Var("arr"), "sort",
                 {Fn({"x", "y"}, Seq({Do(Call(Var("arr"), "push", {Var("x")})), Do(Call(Var("arr"), "reverse")),
                                      Out(Var("x")), Return(Op2(Var("y"), Var("x"), kActionSubtract))}))})),
         Out(Joined(Var("arr"))), Let("v", Obj({{"n", I(0)}})),
         // Three deep: the sort's comparator converts the object again.
         Put(Var("v"), S("valueOf"),
             Fn({}, Seq({Put(Var("this"), S("n"), Op2(Get(Var("this"), S("n")), I(1), kActionAdd2)),
                         [](ActionAssembler& a) {
                             a.GetVar("this").Str("n").Op(kActionGetMember).Int(3).Op(kActionLess2).Op(kActionNot).If("flat");
                         },
                         Do(Call(Arr({Var("this"), I(2), I(1)}), "sort",
                                 {Fn({"x", "y"}, Return(Op2(Var("x"), Var("y"), kActionSubtract)))})),
                         [](ActionAssembler& a) { a.Label("flat"); }, Return(Get(Var("this"), S("n")))}))),
         Out(Op2(Var("v"), I(1), kActionAdd2)),
         Out(Joined(Call(Arr({Obj({{"k", TracingObject("p")}}), Obj({{"k", I(0)}})}), "sortOn", {S("k")}))),
         [](ActionAssembler& a) {
             ActionAssembler body, handler;
             Do(Call(Arr({I(2), I(1)}), "sort", {Fn({"x", "y"}, [](ActionAssembler& b) { b.Str("cmp").Op(kActionThrow); })}))(body);
             handler.GetVar("e").Trace();
             a.Try(body, &handler, "e", -1, nullptr);
         },
         // Last, as they stop everything: conversions that convert themselves again.
         Let("t", Obj({})), Put(Var("t"), S("toString"), Fn({}, Return(Op2(S(""), Var("t"), kActionAdd2)))),
         Out(Op2(Var("t"), S("!"), kActionAdd2)), Let("r", Obj({})),
         Put(Var("r"), S("valueOf"), Fn({}, Return(Op2(Var("r"), I(1), kActionAdd2)))),
         Out(Op2(Var("r"), I(1), kActionSubtract))}));
    // Watchers that set, unwatch and watch again what they watch, one that removes the clip
    // it watches, a property whose getter and setter go through another.
    p.push_back(Seq(
        {Let("w", Obj({{"p", I(0)}})),
         Method("w", "watch",
                {S("p"), Fn({"n", "o", "v"}, Seq({Method("w", "unwatch", {S("p")}),
                                                 Put(Var("w"), S("p"), Op2(Var("v"), I(1), kActionAdd2)),
                                                 Return(Var("v"))}))}),
         Put(Var("w"), S("p"), I(3)), Out(Get(Var("w"), S("p"))), Method("a", "swapDepths", {I(100)}),
         Method("a", "watch", {S("k"), Fn({"n", "o", "v"}, Seq({Method("a", "removeMovieClip", {}), Return(Var("v"))}))}),
         Put(Var("a"), S("k"), I(1)), Out(Get(Var("a"), S("k"))), Out(Var("a")), Let("g", Obj({})),
         Method("g", "addProperty",
                {S("x"), Fn({}, Return(Get(Var("g"), S("y")))), Fn({"v"}, Put(Var("g"), S("y"), Var("v")))}),
         Put(Var("g"), S("x"), I(2)), Out(Get(Var("g"), S("x"))),
         // Last, as it stops everything: a watcher that watches and sets again without end.
         Let("q", Obj({})),
         Let("qw", Fn({"n", "o", "v"}, Seq({Method("q", "unwatch", {S("x")}), Method("q", "watch", {S("x"), Var("qw")}),
                                            Put(Var("q"), S("x"), Var("v")), Return(Var("v"))}))),
         Method("q", "watch", {S("x"), Var("qw")}), Put(Var("q"), S("x"), I(1)), Out(Get(Var("q"), S("x")))}));
    // Clips that remove themselves and go on: a method, a frame handler, the running
    // timeline's own clip (an attached instance runs this block too when the sprite does).
    p.push_back(Seq(
        {// Once: the instance attached runs this block too.
         [](ActionAssembler& a) { a.GetVar("_root").Str("at").Op(kActionGetMember).Op(kActionTypeOf).Str("undefined").Op(kActionStringEquals).Op(kActionNot).If("once"); },
         Method("_root", "attachMovie", {S("item"), S("at"), I(6)}), [](ActionAssembler& a) { a.Label("once"); },
         Method("_root", "createEmptyMovieClip", {S("m"), I(10)}),
         Put(Var("m"), S("f"),
             Fn({}, Seq({Method("this", "removeMovieClip", {}), Out(Get(Var("this"), S("_x"))),
                         Out(Get(Var("this"), S("_name"))), Method("this", "gotoAndStop", {I(2)}),
                         Do(Call(Var("this"), "createEmptyMovieClip", {S("z"), I(1)})), Return(Var("this"))}))),
         Out(Get(Call(Var("m"), "f"), S("_target"))), Out(Var("m")),
         Method("a", "duplicateMovieClip", {S("d"), I(11)}),
         Put(Var("d"), S("onEnterFrame"),
             Fn({}, Seq({Method("this", "removeMovieClip", {}), Out(Get(Var("this"), S("_name"))), Out(Var("_x")),
                         Do(Call(Var("this"), "f"))}))),
         Put(Var("d"), S("onUnload"), Fn({}, Out(Get(Var("this"), S("_target"))))),
         [](ActionAssembler& a) {
             a.GetVar("this").Op(kActionRemoveSprite);
             a.GetVar("_x").Trace().GetVar("_name").Trace().GetVar("this").Trace();
             a.Op(kActionNextFrame).Str("_alpha").Int(50).Op(kActionSetVariable);
         }}));
    // The run's registers across calls and called frames: the block stores and reads them,
    // a function of the first kind and one of the second read and store theirs, and the
    // frames called run this block again, nested four deep for each timeline.
    p.push_back([](ActionAssembler& a) {
        a.Str("depth").Str("depth").Op(kActionGetVariable).Int(0).Op(kActionBitOr).Op(kActionIncrement).Op(kActionSetVariable);
        a.Reg(1).Trace().Int(5).StoreRegister(1).Op(kActionPop).Str("x").StoreRegister(2).Op(kActionPop);
        ActionAssembler first;
        first.Reg(1).Trace().Int(9).StoreRegister(1).Op(kActionPop);
        a.DefineFunction("h", {}, first);
        ActionAssembler second;
        second.Reg(1).Trace().Reg(2).Trace().Str("/a:1").Op(kActionCall, {});
        a.DefineFunction2("h2", 3, 0x0002 | 0x0008 | 0x0040, {{1, "n"}}, second);
        a.Int(0).Str("h").Op(kActionCallFunction).Op(kActionPop).Reg(1).Trace();
        a.GetVar("depth").Int(4).Op(kActionLess2).Op(kActionNot).If("done");
        a.Int(1).Int(1).Str("h2").Op(kActionCallFunction).Op(kActionPop).Reg(2).Trace();
        a.Int(1).Op(kActionCall, {}).Str("a:1").Op(kActionCall, {});
        a.Label("done").Reg(1).Trace().Reg(3).Trace();
    });
    // A text field showing a variable whose getter runs when the field reads it after the
    // frame: it removes the field, calls itself through a conversion and throws; the setter
    // stores through a path.
    p.push_back(Seq({Method("_root", "createTextField", {S("tf"), I(20), I(0), I(0), I(100), I(20)}),
                     Put(Var("tf"), S("variable"), S("bound")), Let("reads", I(0)),
                     Method("_root", "addProperty",
                            {S("bound"),
                             Fn({}, Seq({Let("reads", Op2(Var("reads"), I(1), kActionAdd2)),
                                         Method("tf", "removeTextField", {}), Out(Var("tf")),
                                         Out(Op2(Obj({{"valueOf", Fn({}, Return(Var("bound")))}}), I(1), kActionAdd2)),
                                         [](ActionAssembler& a) { a.Str("getter").Op(kActionThrow); }})),
                             Fn({"v"}, Let("a.none.v", Var("v")))}),
                     Put(Var("tf"), S("text"), S("typed")), Out(Var("reads"))}));
    // Paths: dot and slash forms naming nothing, part of something, a level, a string's
    // member; set through them; a target set to a path naming nothing.
    p.push_back(Seq({Out(Var("a.none")), Out(Var("a.none.x")), Out(Var("_root.a._x")), Out(Var("/a:_x")),
                     Out(Var("/a/none:x")), Out(Var("a..")), Out(Var("..")), Out(Var("a.")), Out(Var(".a")),
                     Out(Var("_parent.a")), Out(Var("this.a._name")), Out(Var("_level0.a")), Out(Var("_level9.x")),
                     Out(Var("_global.Math.PI")), Let("a.none.x", I(1)), Let("_root.y.z", I(2)), Let("/a:k", I(3)),
                     Out(Var("a.k")), Let("s", S("abc")), Out(Var("s.length")), Out(Var("s.none.x")),
                     [](ActionAssembler& a) {
                         a.SetTarget("a.none").GetVar("_x").Trace().SetTarget("");
                         a.GetVar("a").Op(kActionTargetPath).Trace();
                         a.Str("a.none").Op(kActionTargetPath).Trace();
                     }}));
    // Deletes by path: dot, slash and colon forms through clips, a removed clip, a string and
    // nothing; the clip's own name; a member of a with block's object.
    p.push_back(Seq({Let("a.k", I(1)), Let("/a:j", I(2)), Let("o", Obj({{"p", Obj({{"q", I(3)}})}})),
                     [](ActionAssembler& a) {
                         for (const char* path : {"a.k", "/a:j", "_root.a.k", "o.p.q", "o.p", "/:o", "a.none.x",
                                                  "_level0.a.j", "s.length", "..", "a:", "/a/../a:k", "a"})
                             a.Str(path).Op(kActionDelete2).Trace();
                         a.GetVar("_root").Str("a").Op(kActionDelete).Trace();
                     },
                     Method("_root", "createEmptyMovieClip", {S("g"), I(12)}), Let("g.x", I(4)),
                     Method("g", "removeMovieClip", {}),
                     [](ActionAssembler& a) {
                         a.Str("g.x").Op(kActionDelete2).Trace().Str("/g:x").Op(kActionDelete2).Trace();
                         ActionAssembler body;
                         body.Str("q").Op(kActionDelete2).Trace().Str("p.q").Op(kActionDelete2).Trace();
                         a.GetVar("o").Str("p").Op(kActionGetMember).With(body);
                     },
                     Out(Var("a.k")), Out(Var("o.p"))}));
    // Targets set by slash, colon and dot paths, to nothing and to a clip the block then
    // removes: what the names inside read and store, and where the target comes back to.
    p.push_back([](ActionAssembler& a) {
        for (const char* path : {"/a", "_root.a", "a:", "/a/..", "../a", "_level0/a", "/none", "a.none", "/:"}) {
            a.SetTarget(path).GetVar("_name").Trace().Str("_x").Int(3).Op(kActionSetVariable);
            a.GetVar("_target").Trace().SetTarget("");
        }
        a.Int(13).Str("r").Int(2).GetVar("_root").Str("createEmptyMovieClip").Op(kActionCallMethod).Op(kActionPop);
        a.SetTarget("/r").Str("/r").Op(kActionRemoveSprite).GetVar("_name").Trace();
        a.Str("v").Str("in removed").Op(kActionSetVariable).GetVar("_target").Trace().SetTarget("");
        a.Str("a").Op(kActionSetTarget2).Str("..").Op(kActionSetTarget2).GetVar("_target").Trace().SetTarget("");
        a.GetVar("v").Trace();
    });
    // with and try blocks around a clip that removes itself: names read in the with block
    // after the removal, a throw out of it through finally, and a sort comparator that removes
    // the clip of the with block it runs in.
    p.push_back([](ActionAssembler& a) {
        a.Int(14).Str("w").Int(2).GetVar("_root").Str("createEmptyMovieClip").Op(kActionCallMethod).Op(kActionPop);
        ActionAssembler withBody;
        withBody.Int(0).GetVar("this").Str("removeMovieClip").Op(kActionCallMethod).Op(kActionPop);
        withBody.Int(0).Str("removeMovieClip").Op(kActionCallFunction).Op(kActionPop);
        withBody.GetVar("_name").Trace().Str("_x").Int(5).Op(kActionSetVariable).Str("thrown").Op(kActionThrow);
        ActionAssembler tryBody, handler, finally;
        tryBody.GetVar("w").With(withBody);
        handler.GetVar("e").Trace().GetVar("_name").Trace();
        finally.GetVar("w").Trace();
        a.Try(tryBody, &handler, "e", -1, &finally);
        Method("_root", "attachMovie", {S("item"), S("s"), I(15)})(a);
        ActionAssembler sortBody;
        Do(Call(Arr({I(3), I(1), I(2)}), "sort",
                {Fn({"x", "y"}, Seq({Method("s", "removeMovieClip", {}), Out(Var("_name")),
                                     Return(Op2(Var("x"), Var("y"), kActionSubtract))}))}))(sortBody);
        sortBody.GetVar("_target").Trace();
        a.GetVar("s").With(sortBody);
    });
    // Text fields bound to variables: set by name, by the clip's colon path and by the parent
    // path of each instance; a value whose conversion removes its field; the clip holding the
    // bound variable removed; the variables deleted.
    p.push_back(Seq({Let("v", S("one")), Let("a.w", I(2)), Let("a:w", I(3)), Out(Get(Var("tf"), S("text"))),
                     Out(Get(Var("tf2"), S("text"))), Out(Get(Var("a.in"), S("text"))),
                     Let("v", Obj({{"toString", Fn({}, Seq({Method("tf", "removeTextField", {}),
                                                             Method("a", "removeMovieClip", {}), Return(S("gone"))}))}})),
                     Put(Var("tf2"), S("text"), S("typed")), Out(Var("a.w")), Put(Var("tf2"), S("variable"), S("/:v")),
                     [](ActionAssembler& a) { a.Str("v").Op(kActionDelete2).Trace().Str("a:w").Op(kActionDelete2).Trace(); },
                     Out(Get(Var("tf2"), S("text")))}));
    // Deep calls: a function of each kind calling itself ten thousand deep, a conversion that
    // calls a function that converts again, each stopped by the limit and caught.
    p.push_back([](ActionAssembler& a) {
        ActionAssembler body;
        body.Reg(1).Int(0).Op(kActionLess2).Op(kActionNot).If("deeper").Int(0).Op(kActionReturn);
        body.Label("deeper").Reg(1).Op(kActionDecrement).Int(1).Str("down").Op(kActionCallFunction).Op(kActionReturn);
        a.DefineFunction2("down", 2, 0x0002 | 0x0008 | 0x0040, {{1, "n"}}, body);
        ActionAssembler tryBody, handler;
        tryBody.Int(10000).Int(1).Str("down").Op(kActionCallFunction).Trace();
        handler.GetVar("e").Trace();
        a.Try(tryBody, &handler, "e", -1, nullptr);
        ActionAssembler first;
        first.GetVar("n").Op(kActionDecrement).Int(1).Str("up").Op(kActionCallFunction).Op(kActionReturn);
        a.DefineFunction("up", {"n"}, first);
        a.Int(10000).Int(1).Str("up").Op(kActionCallFunction).Trace();
        Seq({Let("c", Obj({})), Put(Var("c"), S("valueOf"), Fn({}, Return(Global("conv", {})))),
             [](ActionAssembler& b) {
                 ActionAssembler conv;
                 conv.GetVar("c").Int(1).Op(kActionAdd2).Op(kActionReturn);
                 b.DefineFunction("conv", {}, conv);
             },
             Out(Op2(Var("c"), I(1), kActionAdd2))})(a);
    });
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
        // Alone in version 8; a movie of version 6 playing two more frames; of version 10; of
        // version 10 whose sprite runs the block too, playing one more frame; of version 7 with
        // calls as deep as the stack allows.
        for (uint8_t mode : {uint8_t(4), uint8_t(0x28 | 2), uint8_t(0x08 | 6), uint8_t(0x58 | 6), uint8_t(0x88 | 3)}) {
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
