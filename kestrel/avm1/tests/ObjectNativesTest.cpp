// The methods every object inherits, the Object and Function constructors and the call and
// apply of functions.
#include <gtest/gtest.h>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace objectnatives {

using namespace avm1;
using namespace avm1test;

Code Same(Code a, Code b) { return Op2(a, b, kActionStrictEquals); }
Code ProtoOf(Code o) { return Get(o, S("__proto__")); }
Code PrototypeOf(const char* cls) { return Get(Var(cls), S("prototype")); }

TEST(ObjectNatives, ConstructorsWithAndWithoutNew) {
    RunCases({
        // new makes the object of the called class's prototype, Function's too.
        {"new Function", 8, Out(Same(ProtoOf(New("Function", {})), PrototypeOf("Function"))), "true\n"},
        {"new Object", 8, Out(Same(ProtoOf(New("Object", {})), PrototypeOf("Object"))), "true\n"},
        {"new Object from an object", 8,
         Seq({Let("o", New("Array", {})), Out(Same(New("Object", {Var("o")}), Var("o")))}), "true\n"},
        {"new Object from a number", 8, Out(Call(New("Object", {I(5)}), "toString", {I(2)})), "101\n"},
        {"new Object from null", 8, Out(Same(ProtoOf(New("Object", {N})), PrototypeOf("Object"))), "true\n"},
        {"Object of null", 8, Out(TypeOf(Global("Object", {N}))), "object\n"},
        {"Object of nothing", 8, Out(TypeOf(Global("Object", {}))), "object\n"},
        {"Object of a text", 8, Out(Same(ProtoOf(Global("Object", {S("a")})), PrototypeOf("String"))), "true\n"},
        // A native method under new gives the object new made, whatever it returns.
        {"a method under new", 8,
         Seq({Let("f", Get(Var("Math"), S("abs"))), Out(TypeOf(New("f", {I(-3)})))}), "object\n"},
    });
}

TEST(ObjectNatives, OwnMembersAndPrototypes) {
    const Code instance = Seq({Let("C", Fn({}, Return(U))), Let("c", New("C", {}))});
    RunCases({
        {"toString of an object", 8, Out(Call(New("Object", {}), "toString")), "[object Object]\n"},
        {"toString of a function", 8,
         Out(Call(Get(PrototypeOf("Object"), S("toString")), "call", {Fn({}, Return(U))})), "[type Function]\n"},
        // The constructor new stored does not count as the instance's own until assigned.
        {"constructor not own", 6, Seq({instance, Out(Call(Var("c"), "hasOwnProperty", {S("constructor")}))}),
         "false\n"},
        {"constructor own once stored", 6,
         Seq({instance, Put(Var("c"), S("constructor"), I(1)), Out(Call(Var("c"), "hasOwnProperty", {S("constructor")}))}),
         "true\n"},
        {"not a prototype of itself", 8,
         Seq({Let("o", New("Object", {})), Out(Call(Var("o"), "isPrototypeOf", {Var("o")}))}), "false\n"},
        {"Object.prototype", 8, Out(Call(PrototypeOf("Object"), "isPrototypeOf", {New("Object", {})})), "true\n"},
        {"registerClass of a number", 8, Out(Call(Var("Object"), "registerClass", {S("sym"), I(5)})), "false\n"},
        {"registerClass of null", 8, Out(Call(Var("Object"), "registerClass", {S("sym"), N})), "true\n"},
    });
}

TEST(ObjectNatives, CallAndApply) {
    const Code pair = Let("f", Fn({"a", "b"}, Return(Op2(Op2(Var("a"), S("+"), kActionAdd2), Var("b"), kActionAdd2))));
    RunCases({
        {"apply in order", 8, Seq({pair, Out(Call(Var("f"), "apply", {N, Arr({I(1), I(2)})}))}), "1+2\n"},
        {"apply of a number", 8, Seq({pair, Out(Call(Var("f"), "apply", {N, I(5)}))}), "undefined+undefined\n"},
        {"call in order", 8, Seq({pair, Out(Call(Var("f"), "call", {N, I(3), I(4)}))}), "3+4\n"},
        // The list's own elements are the arguments: what its prototype holds is not.
        {"apply of inherited elements", 8,
         Seq({pair, Let("p", New("Object", {})), Put(Var("p"), S("0"), S("a")), Put(Var("p"), S("1"), S("b")),
              Let("o", New("Object", {})), Put(Var("o"), S("length"), I(2)), Put(Var("o"), S("__proto__"), Var("p")),
              Put(Var("o"), S("1"), S("c")), Out(Call(Var("f"), "apply", {N, Var("o")}))}),
         "undefined+c\n"},
        {"on the global object", 8,
         Seq({Let("g", Fn({}, Return(Same(Var("this"), Var("_global"))))),
              Out(Call(Var("g"), "apply", {N, Arr({})}))}),
         "true\n"},
    });
}

// A handler that removes a later listener: version 7 broadcasts to the listeners as they stood,
// older movies read the live list and skip it.
TEST(ObjectNatives, BroadcastWhileTheListChanges) {
    const Code setup = Seq({Let("b", New("Object", {})), Do(Call(Var("AsBroadcaster"), "initialize", {Var("b")})),
                            Let("l2", New("Object", {})), Put(Var("l2"), S("on"), Fn({}, Out(S("l2")))),
                            Let("l1", New("Object", {})),
                            Put(Var("l1"), S("on"), Fn({}, Seq({Out(S("l1")), Do(Call(Var("b"), "removeListener", {Var("l1")}))}))),
                            Let("l3", New("Object", {})), Put(Var("l3"), S("on"), Fn({}, Out(S("l3")))),
                            Do(Call(Var("b"), "addListener", {Var("l1")})), Do(Call(Var("b"), "addListener", {Var("l2")})),
                            Do(Call(Var("b"), "addListener", {Var("l3")}))});
    RunCases({
        {"version 7", 7, Seq({setup, Out(Call(Var("b"), "broadcastMessage", {S("on")}))}), "l1\nl2\nl3\ntrue\n"},
        {"version 6", 6, Seq({setup, Out(Call(Var("b"), "broadcastMessage", {S("on")}))}), "l1\nl3\ntrue\n"},
        {"no listeners", 7,
         Seq({Let("b", New("Object", {})), Do(Call(Var("AsBroadcaster"), "initialize", {Var("b")})),
              Out(Call(Var("b"), "broadcastMessage", {S("on")}))}),
         "undefined\n"},
        {"a listener without the method", 7,
         Seq({Let("b", New("Object", {})), Do(Call(Var("AsBroadcaster"), "initialize", {Var("b")})),
              Do(Call(Var("b"), "addListener", {New("Object", {})})), Out(Call(Var("b"), "broadcastMessage", {S("on")}))}),
         "true\n"},
        {"own member named by an object", 8,
         Seq({Let("o", New("Object", {})), Put(Var("o"), S("[object Object]"), I(1)),
              Out(Call(Var("o"), "hasOwnProperty", {New("Object", {})}))}),
         "true\n"},
    });
}

// A primitive receiver stands for its wrapper object in every method.
TEST(ObjectNatives, APrimitiveReceiverIsItsWrapper) {
    const Code borrow = Seq({Put(PrototypeOf("String"), S("v"), Get(PrototypeOf("Object"), S("valueOf"))),
                             Put(PrototypeOf("Number"), S("v"), Get(PrototypeOf("Object"), S("valueOf")))});
    RunCases({
        {"valueOf of a text", 8, Seq({borrow, Out(TypeOf(Call(S("abc"), "v")))}), "object\n"},
        {"valueOf of a number", 8, Seq({borrow, Out(TypeOf(Call(I(5), "v")))}), "object\n"},
        {"the wrapper's class", 8,
         Seq({borrow, Out(Same(ProtoOf(Call(S("abc"), "v")), PrototypeOf("String")))}), "true\n"},
        // The wrapper of a text has its length as its own hidden member, as new String's has.
        {"own length of a text", 8, Out(Call(S("abc"), "hasOwnProperty", {S("length")})), "true\n"},
        {"own length of a text v6", 6, Out(Call(S("abc"), "hasOwnProperty", {S("length")})), "true\n"},
        {"length of a text hidden", 8, Out(Call(S("abc"), "isPropertyEnumerable", {S("length")})), "false\n"},
        {"own length of new String", 8, Out(Call(New("String", {S("abc")}), "hasOwnProperty", {S("length")})), "true\n"},
    });
}

} // namespace objectnatives
