// Object.registerClass: clips placed from a registered symbol, on the timeline or by
// attachMovie, are instances of the class and run its constructor once; a null class removes
// the registration and anything but a function is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::ButtonRecord;
using swftest::SwfBuilder;
using swftest::Writer;

constexpr uint16_t kTagExportAssets = 56;
constexpr uint16_t kTagDefineVideoStream = 60;

Code Str(Code a, Code b) { return Op2(std::move(a), std::move(b), kActionAdd2); }
Code On(const char* clip, const char* method, std::vector<Code> args = {}) { return Call(Var(clip), method, std::move(args)); }

// Sprite 7, exported as "box", is placed as "kid" on the second frame, after the first frame
// ran `first`; `second` runs on the second frame, and the third runs `third` and stops.
std::vector<uint8_t> RegisteredMovie(const ActionAssembler& first, const ActionAssembler& second,
                                     const ActionAssembler& third = ActionAssembler(), uint8_t version = 7)
{
    SwfBuilder inner{version};
    inner.ShowFrame();
    SwfBuilder swf{version};
    swf.DefineSprite(7, inner);
    swf.Tag(kTagExportAssets, Writer().U16(1).U16(7).Str("box").bytes);
    swf.DoAction(first.Bytes()).ShowFrame();
    const std::string name = "kid";
    swf.PlaceObject2(1, 7, nullptr, &name);
    swf.DoAction(second.Bytes()).ShowFrame();
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(third.Bytes()).DoAction(stop.Bytes()).ShowFrame();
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

// The first frame runs `first`; the second places, each named and again without a name, a
// button, a text field and a video, then a sprite of an unexported symbol as "s1", and runs
// `second`; the third stops.
std::vector<uint8_t> PlacedKindsMovie(const ActionAssembler& first, const ActionAssembler& second)
{
    SwfBuilder inner{7};
    inner.ShowFrame();
    SwfBuilder swf{7};
    swf.DefineShape(1, {0, 400, 0, 400});
    swf.DefineButton2(20, false, {{0xF, 1, 1, {}}}, {});
    swftest::EditTextSpec field;
    field.id = 21;
    field.bounds = {0, 4000, 0, 1000};
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    swf.Tag(kTagDefineVideoStream, Writer().U16(22).U16(0).U16(160).U16(120).U8(0).U8(2).bytes);
    swf.DefineSprite(23, inner);
    swf.DoAction(first.Bytes()).ShowFrame();
    const std::string b = "b1", f = "f1", v = "v1", s = "s1";
    swf.PlaceObject2(1, 20, nullptr, &b).PlaceObject2(2, 20);
    swf.PlaceObject2(3, 21, nullptr, &f).PlaceObject2(4, 21);
    swf.PlaceObject2(5, 22, nullptr, &v).PlaceObject2(6, 22);
    swf.PlaceObject2(7, 23, nullptr, &s);
    swf.DoAction(second.Bytes()).ShowFrame();
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    return swf.Build();
}

TEST(ClassRegistry, PlacedClipsGetTheClassOfTheirKind) {
    // The global classes replaced by tracing ones: only named buttons, fields and videos call
    // theirs; a sprite of no registered symbol takes MovieClip's prototype and constructor.
    auto tracer = [](const char* kind) {
        return Fn({}, Out(Str(S(kind), Get(Var("this"), S("_name")))));
    };
    ActionAssembler first;
    Seq({Put(Var("_global"), S("Button"), tracer("button ")), Put(Var("_global"), S("TextField"), tracer("field ")),
         Put(Var("_global"), S("Video"), tracer("video ")), Put(Var("_global"), S("MovieClip"), Fn({}, Seq({}))),
         Put(Get(Var("MovieClip"), S("prototype")), S("hi"), Fn({}, Return(S("mc"))))})(first);
    ActionAssembler second;
    Seq({Out(On("s1", "hi")), Out(Op2(Get(Var("s1"), S("constructor")), Var("MovieClip"), kActionEquals2))})(second);
    MoviePlayer<> p(PlacedKindsMovie(first, second));
    p.Frames(2);
    EXPECT_EQ(p.out, "button b1\nfield f1\nvideo v1\nmc\ntrue\n");
}

// Names are registered as the movie's version compares them: without regard to case before
// version 7. A second registration replaces the first.
TEST(ClassRegistry, NamesCompareByTheMoviesCaseRule) {
    struct Case {
        uint8_t version;
        const char* registered;
        const char* expect;
    };
    const Case cases[] = {
        {6, "BOX", "second kid\n"},
        {7, "BOX", ""},
        {7, "box", "second kid\n"},
    };
    for (const Case& c : cases) {
        auto ctor = [](const char* who) { return Fn({}, Out(Str(S(who), Get(Var("this"), S("_name"))))); };
        ActionAssembler first;
        Seq({Do(Call(Var("Object"), "registerClass", {S(c.registered), ctor("first ")})),
             Do(Call(Var("Object"), "registerClass", {S(c.registered), ctor("second ")}))})(first);
        MoviePlayer<> p(RegisteredMovie(first, ActionAssembler(), ActionAssembler(), c.version));
        p.Frames(2);
        EXPECT_EQ(p.out, c.expect) << c.registered << " in a version " << int(c.version) << " movie";
    }
}

TEST(ClassRegistry, AnInstanceHearsItsLoadAfterItsConstructor) {
    // The class's prototype has the load handler: the clip hears it once, after the
    // constructor and the scripts of the frame that placed it.
    ActionAssembler first;
    Seq({Let("Box", Fn({}, Out(S("ctor")))),
         Put(Get(Var("Box"), S("prototype")), S("onLoad"), Fn({}, Out(Str(S("load "), Get(Var("this"), S("_name")))))),
         Do(Call(Var("Object"), "registerClass", {S("box"), Var("Box")}))})(first);
    ActionAssembler second;
    Out(S("frame"))(second);
    MoviePlayer<> p(RegisteredMovie(first, second));
    p.Frames(3);
    EXPECT_EQ(p.out, "ctor\nframe\nload kid\n");
}

TEST(ClassRegistry, ScriptMadeClipsKeepThePrototypeTheirScriptGaveThem) {
    // Clips made by script get their class as they are made: a prototype the same script
    // gives them at once is still theirs a frame later.
    auto adopt = [](const char* clip) { return Put(Var(clip), S("__proto__"), Get(Var("X"), S("prototype"))); };
    ActionAssembler second;
    Seq({Let("X", Fn({}, Seq({}))), Put(Get(Var("X"), S("prototype")), S("hi"), Fn({}, Return(S("x")))),
         Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})), adopt("e"),
         Do(On("_root", "attachMovie", {S("box"), S("a"), I(2)})), adopt("a"),
         Do(On("kid", "duplicateMovieClip", {S("d"), I(3)})), adopt("d")})(second);
    ActionAssembler third;
    Seq({Out(On("e", "hi")), Out(On("a", "hi")), Out(On("d", "hi"))})(third);
    MoviePlayer<> p(RegisteredMovie(ActionAssembler(), second, third));
    p.Frames(3);
    EXPECT_EQ(p.out, "x\nx\nx\n");
}

} // namespace
