// Object.registerClass: clips placed from a registered symbol, on the timeline or by
// attachMovie, are instances of the class and run its constructor once; a null class removes
// the registration and anything but a function is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;
using swftest::Writer;

constexpr uint16_t kTagExportAssets = 56;

Code Str(Code a, Code b) { return Op2(std::move(a), std::move(b), kActionAdd2); }
Code On(const char* clip, const char* method, std::vector<Code> args = {}) { return Call(Var(clip), method, std::move(args)); }

// Sprite 7, exported as "box", is placed as "kid" on the second frame, after the first frame
// ran `first`; `second` runs on the second frame, and the third stops.
std::vector<uint8_t> RegisteredMovie(const ActionAssembler& first, const ActionAssembler& second)
{
    SwfBuilder inner{7};
    inner.ShowFrame();
    SwfBuilder swf{7};
    swf.DefineSprite(7, inner);
    swf.Tag(kTagExportAssets, Writer().U16(1).U16(7).Str("box").bytes);
    swf.DoAction(first.Bytes()).ShowFrame();
    const std::string name = "kid";
    swf.PlaceObject2(1, 7, nullptr, &name);
    swf.DoAction(second.Bytes()).ShowFrame();
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    return swf.Build();
}

TEST(ClassRegistry, ClipsOfARegisteredSymbolAreInstancesOfTheClass) {
    // Box = function () { trace("ctor " + this._name + " " + this.v); };
    // Box.prototype.hi = function () { return "hi " + this._name; };
    // trace(Object.registerClass("box", Box)); trace(Object.registerClass("box", 5));
    ActionAssembler first;
    Seq({Let("Box", Fn({}, Out(Str(Str(Str(S("ctor "), Get(Var("this"), S("_name"))), S(" ")),
                                   Get(Var("this"), S("v")))))),
         Put(Get(Var("Box"), S("prototype")), S("hi"), Fn({}, Return(Str(S("hi "), Get(Var("this"), S("_name")))))),
         Out(Call(Var("Object"), "registerClass", {S("box"), Var("Box")})),
         Out(Call(Var("Object"), "registerClass", {S("box"), I(5)})),
         Out(Call(Var("Object"), "registerClass", {S("box")}))})(first);
    // The timeline's clip, then one attached with an init object, then none once removed.
    ActionAssembler second;
    Seq({Out(On("kid", "hi")), Out(Op2(Var("kid"), Var("Box"), kActionInstanceOf)),
         Do(On("_root", "attachMovie", {S("box"), S("a"), I(5), Obj({{"v", I(7)}})})),
         Out(Str(S("after "), Get(Var("a"), S("v")))), Out(On("a", "hi")),
         Out(Call(Var("Object"), "registerClass", {S("box"), N})),
         Do(On("_root", "attachMovie", {S("box"), S("b"), I(6)})), Out(TypeOf(Get(Var("b"), S("hi"))))})(second);
    MoviePlayer<> p(RegisteredMovie(first, second));
    p.Frames(2);
    EXPECT_EQ(p.out, "true\nfalse\nfalse\n"
                     "ctor kid undefined\nhi kid\ntrue\n"
                     "ctor a 7\nafter 7\nhi a\ntrue\nundefined\n");
}

} // namespace
