// Variable reads that find nothing on a scope object: its `__resolve` handler answers, called
// on that object with the name, before the next scope object is asked. And the clip names that
// name nothing, and clips left without a prototype, on the way there; a __proto__ that holds
// no object, and version 4 code, which reads no prototypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/GetURLTexts.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1test;

// function (n) { return "got " + n + " on " + this.tag; }
Code Handler()
{
    return Fn({"n"}, Return(Op2(Op2(Op2(S("got "), Var("n"), kActionAdd2), S(" on "), kActionAdd2),
                                Get(Var("this"), S("tag")), kActionAdd2)));
}

// `on`.tag = tag; `on`[member] = Handler().
Code Resolving(Code on, const char* tag, const char* member = "__resolve")
{
    return Seq({Put(on, S("tag"), S(tag)), Put(on, S(member), Handler())});
}

// o = {tag: "o"} with a handler.
Code ObjectO(const char* member = "__resolve")
{
    return Seq({Let("o", Obj({})), Resolving(Var("o"), "o", member)});
}

TEST(ResolveVariables, AScopeObjectsHandlerAnswersAMissingVariable)
{
    const std::vector<Case> cases = {
        // The with object answers before the timeline is asked; what it has is read as ever.
        {"a with object", 7,
         Seq({ObjectO(), Let("y", S("timeline")), With(Var("o"), Seq({Out(Var("x")), Out(Var("tag")), Out(Var("y"))}))}),
         "got x on o\no\ngot y on o\n"},
        // A member further up the prototypes wins over the nearer handler.
        {"a prototype's member before the handler", 6,
         Seq({Let("p", Obj({{"x", S("from p")}})), ObjectO(), Put(Var("o"), S("__proto__"), Var("p")),
              With(Var("o"), Seq({Out(Var("x")), Out(Var("z"))}))}),
         "from p\ngot z on o\n"},
        {"a prototype's handler, called on the scope object", 6,
         Seq({Let("p", Obj({})), Resolving(Var("p"), "p"), Let("o", Obj({{"tag", S("o")}})),
              Put(Var("o"), S("__proto__"), Var("p")), With(Var("o"), Out(Var("z")))}),
         "got z on o\n"},
        {"the timeline's handler", 6, Seq({Resolving(Var("this"), "root"), Let("v", I(1)), Out(Var("v")), Out(Var("w"))}),
         "1\ngot w on root\n"},
        {"_global's handler, after the timeline", 6,
         Seq({Resolving(Var("_global"), "g"), Let("v", I(1)), Out(Var("v")), Out(Var("w"))}), "1\ngot w on g\n"},
        // A path's variable asks the handler of the object the path leads to.
        {"the end of a dotted path", 6, Seq({ObjectO(), Out(Var("o.x")), Out(Var("o.tag"))}), "got x on o\no\n"},
        {"the end of a colon path", 6, Seq({Resolving(Var("this"), "root"), Out(Var("/:w"))}), "got w on root\n"},
        {"a deleted handler", 7,
         Seq({ObjectO(), With(Var("o"), Out(Var("x"))), Do(Op2(Var("o"), S("__resolve"), kActionDelete)),
              With(Var("o"), Out(Var("x")))}),
         "got x on o\nundefined\n"},
        {"a handler that is no object", 7,
         Seq({ObjectO(), With(Var("o"), Out(Var("x"))), Put(Var("o"), S("__resolve"), I(5)), With(Var("o"), Out(Var("x")))}),
         "got x on o\nundefined\n"},
        // Names in any case before version 7, the handler's own name too; the name read is
        // passed as spelt.
        {"version 6: a handler in another case", 6, Seq({ObjectO("__RESOLVE"), With(Var("o"), Out(Var("X")))}),
         "got X on o\n"},
        {"version 7: the handler's name exactly", 7,
         Seq({ObjectO("__RESOLVE"), With(Var("o"), Out(Var("X"))), Put(Var("o"), S("__resolve"), Handler()),
              With(Var("o"), Out(Var("X")))}),
         "undefined\ngot X on o\n"},
        // Clip names are the clip's own: the handler is not asked for them.
        {"the timeline's clip names", 6, Seq({Resolving(Var("this"), "root"), Out(TypeOf(Var("_root"))), Out(Var("_x"))}),
         "movieclip\n0\n"},
        // Version 4 timeline code knows no handler.
        {"version 4", 4, Seq({Let("__resolve", Handler()), Out(Var("w"))}), "undefined\n"},
        // A level with nothing loaded names nothing: the scope objects after the clip are asked.
        {"an empty level, _global's handler (version 6)", 6, Seq({Resolving(Var("_global"), "g"), Out(Var("_level5"))}),
         "got _level5 on g\n"},
        {"an empty level, _global's handler (version 7)", 7, Seq({Resolving(Var("_global"), "g"), Out(Var("_level5"))}),
         "got _level5 on g\n"},
        {"an empty level, the timeline after a with clip", 6,
         Seq({Let("mc", Call(Var("this"), "createEmptyMovieClip", {S("c"), I(1)})), Let("_level5", S("kept")),
              With(Var("mc"), Seq({Out(Var("_level5")), Out(TypeOf(Var("_level0")))}))}),
         "kept\nmovieclip\n"},
    };
    for (const Case& c : cases) {
        MoviePlayer<> p(ScriptMovie(uint8_t(c.version), c.build));
        EXPECT_EQ(p.out, c.expect) << c.name << " (version " << c.version << ")";
    }
}

// A handler or a getter that removes its own clip gives no answer: the next scope object is
// asked, a member read gives undefined. So does a with block's clip that went.
TEST(ResolveVariables, AReadWhoseClipGoesAnswersNothing)
{
    // Traces that it was asked, removes the clip it is called on, answers.
    const Code remove = Seq({Out(S("asked")), Do(Call(Var("this"), "removeMovieClip")), Return(S("an answer"))});
    const Code byHandler = Put(Var("mc"), S("__resolve"), Fn({"n"}, remove));
    const Code byGetter = Do(Call(Var("mc"), "addProperty", {S("v"), Fn({}, remove), N}));
    struct RemovalCase {
        const char* name;
        Code set;
        Code read;
        const char* expect;
    };
    const std::vector<RemovalCase> cases = {
        {"a handler, in a with block", byHandler, With(Var("mc"), Out(Var("v"))), "asked\ntimeline\n"},
        {"a getter, in a with block", byGetter, With(Var("mc"), Out(Var("v"))), "asked\ntimeline\n"},
        {"a handler, as a member", byHandler, Out(Get(Var("mc"), S("v"))), "asked\nundefined\n"},
        {"a getter, as a member", byGetter, Out(Get(Var("mc"), S("v"))), "asked\nundefined\n"},
        // A with block's clip that goes within it is no scope of the block from then on.
        {"a with block whose clip goes", Put(Var("mc"), S("v"), S("clip")),
         With(Var("mc"), Seq({Out(Var("v")), Do(Call(Var("mc"), "removeMovieClip")), Out(Var("v"))})),
         "clip\ntimeline\n"},
    };
    for (const RemovalCase& c : cases) {
        for (int version : {6, 7}) {
            const Code script = Seq({
                Let("mc", Call(Var("this"), "createEmptyMovieClip", {S("c"), I(1)})),
                c.set,
                Let("v", S("timeline")),
                c.read,
                Out(TypeOf(Get(Var("this"), S("c")))),
            });
            MoviePlayer<> p(ScriptMovie(uint8_t(version), script));
            EXPECT_EQ(p.out, std::string(c.expect) + "undefined\n") << c.name << " (version " << version << ")";
        }
    }
}

// With the console on, a variable a handler answers is no undeclared one; calls, local
// definitions and enumerations do not ask the handler.
TEST(ResolveVariables, OnlyVariableReadsAskTheHandler)
{
    // Notes each name it is asked for in the timeline's `asked`.
    const Code noting = Fn({"n"}, Seq({Let("asked", Op2(Op2(Var("asked"), Var("n"), kActionAdd2), S(","), kActionAdd2)),
                                       Return(S("r"))}));
    const Code script = Seq({
        Let("asked", S("")),
        Put(Var("_global"), S("__resolve"), noting),
        Do(Global("f", {})),
        [](ActionAssembler& a) { a.Str("d").Op(kActionDefineLocal2); },
        [](ActionAssembler& a) { a.Str("e").Op(kActionEnumerate).Op(kActionPop); },
        Out(Var("g")),
        Out(Var("asked")),
    });
    MoviePlayer<> p(ScriptMovie(7, Seq({})));
    std::vector<int32_t> warnings;
    p.runner.Interp().consoleMessage = [&](int32_t id, const std::string&, const std::string&) { warnings.push_back(id); };
    EXPECT_EQ(RunOnMainTimeline(p, script, 7), "r\ng,\n");
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), int32_t(avm1::kMsgUndeclaredVariable)), 0);
}

// A clip object left without a prototype takes MovieClip's again when a read walks past it.
TEST(ResolveVariables, AClipWithoutAPrototypeTakesMovieClipsAgain)
{
    const Code unset = Seq({Let("mc", Call(Var("this"), "createEmptyMovieClip", {S("c"), I(1)})),
                            Put(Var("mc"), S("__proto__"), N)});
    std::vector<Case> cases;
    for (int version : {6, 7}) {
        cases.push_back({"a method", version, Seq({unset, Out(TypeOf(Get(Var("mc"), S("gotoAndStop"))))}), "function\n"});
        cases.push_back({"the prototype afterwards", version,
                         Seq({unset, Do(Get(Var("mc"), S("nothing"))),
                              Out(Op2(Get(Var("mc"), S("__proto__")), Get(Var("MovieClip"), S("prototype")),
                                      kActionStrictEquals))}),
                         "true\n"});
    }
    for (const Case& c : cases) {
        MoviePlayer<> p(ScriptMovie(uint8_t(c.version), c.build));
        EXPECT_EQ(p.out, c.expect) << c.name << " (version " << c.version << ")";
    }
}

// A __proto__ that holds no object is read as any member: its value, and a clip whose
// __proto__ was emptied takes no class for that read.
TEST(ResolveVariables, AProtoThatIsNoObjectIsReadAsItsValue)
{
    std::vector<Case> cases;
    for (int version : {6, 7}) {
        cases.push_back({"a clip's, emptied", version,
                         Seq({Let("mc", Call(Var("this"), "createEmptyMovieClip", {S("c"), I(1)})),
                              Put(Var("mc"), S("__proto__"), N), Out(TypeOf(Get(Var("mc"), S("__proto__"))))}),
                         "null\n"});
        cases.push_back({"an object's, a number", version,
                         Seq({Let("o", Obj({})), Put(Var("o"), S("__proto__"), I(5)), Out(Get(Var("o"), S("__proto__")))}),
                         "5\n"});
    }
    for (const Case& c : cases) {
        MoviePlayer<> p(ScriptMovie(uint8_t(c.version), c.build));
        EXPECT_EQ(p.out, c.expect) << c.name << " (version " << c.version << ")";
    }
}

// Version 4 timeline code reads what an object holds itself, not what its prototypes hold.
// The movie's own frame puts the member on the prototype: version 4 code cannot reach Object.
TEST(ResolveVariables, Version4CodeReadsNoPrototypes)
{
    const Code shared = Put(Get(Var("Object"), S("prototype")), S("shared"), S("inherited"));
    const Code script = Seq({Let("v", S("own")), Out(Var("v")), Out(Var("shared"))});
    for (const auto& [version, expect] : {std::pair{4, "own\nundefined\n"}, std::pair{5, "own\ninherited\n"}}) {
        MoviePlayer<> p(ScriptMovie(6, shared));
        EXPECT_EQ(RunOnMainTimeline(p, script, version), expect) << "version " << version;
    }
}

// A dot path names what its last part names: a level's missing member is undefined, not the
// level that its first part names. A level name read whole is read leniently, and a variable
// stored under a dotted name that names no path is still read back by it.
TEST(ResolveVariables, ADotPathThatNamesNothingIsUndefined)
{
    const Code script = Seq({Let("x", S("here")), Let("q.r", S("own")),
                             Out(Var("_level0.x")), Out(Var("_level0.missing")), Out(Var("_level0.a.b")),
                             Out(Var("_level0.5")), Out(Var("_level0._x")), Out(Var("_level0")),
                             Out(Var("_levelfoo")), Out(Var("q.r"))});
    for (int version : {6, 8}) {
        MoviePlayer<> p(ScriptMovie(uint8_t(version), script));
        EXPECT_EQ(p.out, "here\nundefined\nundefined\nundefined\n0\n_level0\n_level0\nown\n")
            << "version " << version;
    }
}

// A delete by a variable's name follows its path as a read does: to a child ("kid:v", "kid.v"),
// from the top of the level ("/kid:v"), to a level ("_level0:v"), to a member of a variable
// after the colon ("kid:o.p"). A path that names nothing deletes nothing, and a variable the
// path's clip lacks is no plain variable of the same name elsewhere. The Delete action deletes
// by the name when it is given no object, in movies before version 7 only.
TEST(ResolveVariables, ADeleteByNameFollowsItsPath)
{
    struct Case {
        const char* name;
        bool given; // the Delete action with a value that is no object, not Delete2
        Code left;  // what is read after the delete
        const char* v6;
        const char* v8;
    } cases[] = {
        {"kid:v", false, Get(Var("kid"), S("v")), "true,undefined", "true,undefined"},
        {"kid.w", false, Get(Var("kid"), S("w")), "true,undefined", "true,undefined"},
        {"/kid:x", false, Get(Var("kid"), S("x")), "true,undefined", "true,undefined"},
        {"_level0:r", false, Var("r"), "true,undefined", "true,undefined"},
        {"kid:o.p", false, Get(Get(Var("kid"), S("o")), S("p")), "true,undefined", "true,undefined"},
        {"nobody:v", false, Var("v"), "false,number", "false,number"},
        {"kid:v", false, Var("v"), "true,number", "true,number"},
        {"kid:y", true, Get(Var("kid"), S("y")), "true,undefined", "false,number"},
    };
    for (const Case& c : cases) {
        const Code del = [&c](ActionAssembler& a) {
            if (c.given)
                a.Undefined().Str(c.name).Op(kActionDelete);
            else
                a.Str(c.name).Op(kActionDelete2);
        };
        const Code script = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(1)})),
                                 Let("v", I(1)), Let("r", I(1)),
                                 Let("kid:v", I(1)), Let("kid:w", I(1)), Let("kid:x", I(1)), Let("kid:y", I(1)),
                                 Let("kid:o", Obj({{"p", I(1)}})),
                                 Out(Op2(Op2(del, S(","), kActionAdd2), TypeOf(c.left), kActionAdd2))});
        for (int version : {6, 8}) {
            MoviePlayer<> p(ScriptMovie(uint8_t(version), script));
            EXPECT_EQ(p.out, std::string(version < 7 ? c.v6 : c.v8) + "\n") << c.name << " (version " << version << ")";
        }
    }
}

// A root movie whose first frame runs `first`, whose second places a clip "mc" (at a depth
// scripts may remove) whose one frame runs `clip` then stops, and whose third runs `last`.
// With `kids`, an empty clip "kid" is placed on the root's first frame and on the clip's
// before their code runs (version 5 has no createEmptyMovieClip); with `onEnterFrame`, that
// is the clip's enterFrame clip event.
std::vector<uint8_t> MovieWithClip(int version, const Code& first, const Code& clip, const Code& last,
                                   bool kids = false, const Code& onEnterFrame = nullptr)
{
    ActionAssembler clipCode, firstCode, lastCode;
    clip(clipCode);
    clipCode.Op(kActionStop);
    first(firstCode);
    last(lastCode);
    lastCode.Op(kActionStop);
    const std::string kid = "kid";
    swftest::SwfBuilder empty{uint8_t(version)};
    empty.ShowFrame();
    swftest::SwfBuilder inner{uint8_t(version)};
    if (kids)
        inner.DefineSprite(6, empty).PlaceObject2(1, 6, nullptr, &kid);
    inner.DoAction(clipCode.Bytes()).ShowFrame();
    swftest::SwfBuilder swf{uint8_t(version)};
    if (kids)
        swf.DefineSprite(6, empty).PlaceObject2(1, 6, nullptr, &kid);
    swf.DefineSprite(7, inner);
    swf.DoAction(firstCode.Bytes()).ShowFrame();
    const std::string name = "mc";
    if (onEnterFrame) {
        ActionAssembler event;
        onEnterFrame(event);
        const std::vector<uint8_t> code = event.Bytes();
        swftest::Writer place;
        place.U8(0x80 | 0x20 | 0x02).U16(0x4000).U16(7).Str(name);
        // Movies before version 6 keep the event flags in 16 bits.
        auto flags = [&place, version](uint32_t v) { version >= 6 ? place.U32(v) : place.U16(uint16_t(v)); };
        place.U16(0);
        flags(kClipEnterFrame);
        flags(kClipEnterFrame);
        place.U32(uint32_t(code.size())).Raw(code);
        flags(0);
        swf.Tag(26, place.bytes).ShowFrame();
    } else {
        swf.PlaceObject2(0x4000, 7, nullptr, &name).ShowFrame();
    }
    swf.DoAction(lastCode.Bytes()).ShowFrame();
    return swf.Build();
}

// A clip whose own code removes it: the rest of its frame block, and a function the block
// defined and calls, no longer read or keep variables on the clip. The timeline's place in
// the scope is the root movie's from then on: plain names, paths through variables and new
// names read and store there, as a slash path does; the clip itself (`this` in the block and
// the colon path that names it) gives nothing. A function's locals stay its own.
TEST(ResolveVariables, CodeWhoseClipRemovedItselfActsOnTheRootMovie)
{
    struct RemovedCase {
        const char* name;
        Code after;
        const char* block;
        const char* function;
        // What the root movie and the global object hold after the stores (v, n, _global.n,
        // loc, _global.loc, c; ? for undefined), of the block and of the function; null: what
        // they held before.
        const char* storedByBlock = nullptr;
        const char* storedByFunction = nullptr;
    };
    // What the root movie and the global object hold once the clip's frame has run.
    const Code holds = Out(Joined(Arr({Var("v"), Var("n"), Get(Var("_global"), S("n")), Var("loc"),
                                      Get(Var("_global"), S("loc")), Var("c")})));
    const std::vector<RemovedCase> cases = {
        {"v", Out(Var("v")), "root\n", "root\n"},
        {"o.p as members", Out(Get(Var("o"), S("p"))), "root.p\n", "root.p\n"},
        {"o.p as a path", Out(Var("o.p")), "root.p\n", "root.p\n"},
        // The function is called on the root movie: its `this` is that movie.
        {"this.v", Out(Get(Var("this"), S("v"))), "undefined\n", "root\n"},
        {":v", Out(Var(":v")), "undefined\n", "undefined\n"},
        {"/:v", Out(Var("/:v")), "root\n", "root\n"},
        {"v = (a name the root movie has)", Seq({Let("v", S("set")), Out(Var("v"))}), "set\n", "set\n", "set|?|?|?|?|?",
         "set|?|?|?|?|?"},
        {"set(a computed name)",
         [](ActionAssembler& a) {
             a.Str("").Str("v").Op(kActionAdd2).Str("set").Op(kActionSetVariable);
             Out(Var("v"))(a);
         },
         "set\n", "set\n", "set|?|?|?|?|?", "set|?|?|?|?|?"},
        {"a new name", Seq({Let("n", S("new")), Out(Var("n"))}), "new\n", "new\n", "root|new|?|?|?|?",
         "root|new|?|?|?|?"},
        {"var (a definition)",
         [](ActionAssembler& a) {
             a.Str("loc").Str("l").Op(kActionDefineLocal);
             Out(Var("loc"))(a);
         },
         "l\n", "l\n", "root|?|?|l|?|?"},
        // The colon path names the clip that went: nothing keeps the value.
        {":c", Seq({Let(":c", S("c")), Out(Var("c"))}), "undefined\n", "undefined\n"},
        {"/:c", Seq({Let("/:c", S("c")), Out(Var("c"))}), "c\n", "c\n", "root|?|?|?|?|c", "root|?|?|?|?|c"},
    };
    for (const RemovedCase& c : cases) {
        for (bool inFunction : {false, true}) {
            for (int version : {6, 8}) {
                // The clip's first frame: variables of its own, a function on the root movie,
                // its removal, then the case. The root movie's variables come before the clip;
                // what it holds, after.
                const Code& after = c.after;
                const Code clip = Seq({Let("v", S("mine")), Let("o", Obj({{"p", S("mine.p")}})), Out(Var("v")),
                                       Put(Var("_root"), S("g"), Fn({}, after)),
                                       [](ActionAssembler& a) { a.GetVar("this").Op(kActionRemoveSprite); },
                                       inFunction ? Do(Call(Var("_root"), "g")) : after});
                MoviePlayer<> p(MovieWithClip(version, Seq({Let("v", S("root")), Let("o", Obj({{"p", S("root.p")}}))}),
                                              clip, holds));
                p.Frames(3);
                const char* kept = inFunction ? c.storedByFunction : c.storedByBlock;
                std::string held = kept ? kept : "root|?|?|?|?|?";
                for (size_t at; (at = held.find('?')) != std::string::npos;)
                    held.replace(at, 1, version >= 7 ? "undefined" : "");
                const std::string expect = std::string("mine\n") + (inFunction ? c.function : c.block) +
                                           held + "\n";
                EXPECT_EQ(p.out, expect) << c.name << (inFunction ? " in a function" : " in the block") << " (version "
                                         << version << ")";
            }
        }
    }
}

// Relative paths of code whose clip removed itself start from each scope object in turn: the
// root movie's kid answers, not the kid of that name the clip took with it, as plain names
// read there. An unload waits its turn with the other requests: the rest of the block, and a
// function it calls, still see the clip and its kid.
TEST(ResolveVariables, RelativePathsOfCodeWhoseClipWentStartFromTheRootMovie)
{
    // A kid with a sub on the timeline the code runs on, their v's telling whose they are.
    auto kids = [](const std::string& whose) {
        return Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(1)})),
                    Do(Call(Var("kid"), "createEmptyMovieClip", {S("sub"), I(1)})),
                    [whose](ActionAssembler& a) {
                        a.Str("kid.v").Str(whose + ".kid").Op(kActionSetVariable);
                        a.Str("kid.sub.v").Str(whose + ".kid.sub").Op(kActionSetVariable);
                    }});
    };
    // And a store by a colon path: the root movie's kid keeps it.
    const Code reads = Seq({Let("kid:w", S("w")),
                            Out(Joined(Arr({Var("kid:v"), Var("kid.v"), Var("kid/sub:v"), Var("kid.sub.v"),
                                            Var("kid/sub"), Var("_level0.kid.w")})))});
    struct Removal {
        const char* name;
        Code code;
        bool gone;
    };
    const std::vector<Removal> removals = {
        {"removeMovieClip(this)", [](ActionAssembler& a) { a.GetVar("this").Op(kActionRemoveSprite); }, true},
        {"this.removeMovieClip()", Do(Call(Var("this"), "removeMovieClip")), true},
        {"unloadMovie(this)", [](ActionAssembler& a) { a.Str("").GetVar("this").Op(kActionGetURL2, {0x40}); }, false},
        {"this.unloadMovie()", Do(Call(Var("this"), "unloadMovie")), false},
    };
    for (const Removal& r : removals) {
        // In the block itself, in a function it calls, and in one the root movie calls later.
        for (int where : {0, 1, 2}) {
            for (int version : {6, 8}) {
                const Code clip = Seq({kids("mine"), Put(Var("_root"), S("g"), Fn({}, reads)), r.code,
                                       where == 0 ? reads : where == 1 ? Do(Call(Var("_root"), "g")) : Seq({})});
                MoviePlayer<> p(MovieWithClip(version, kids("root"), clip,
                                              where == 2 ? Do(Call(Var("_root"), "g")) : Seq({})));
                p.Frames(3);
                // The unload is never served here: the clip stays.
                const std::string expect =
                    r.gone ? "root.kid|root.kid|root.kid.sub|root.kid.sub|_level0.kid.sub|w\n"
                           : std::string("mine.kid|mine.kid|mine.kid.sub|mine.kid.sub|_level0.mc.kid.sub|") +
                                 (version >= 7 ? "undefined\n" : "\n");
                EXPECT_EQ(p.out, expect) << r.name << (where == 0 ? " in the block" : where == 1 ? " in a function"
                                                                                                : " in a later call")
                                         << " (version " << version << ")";
            }
        }
    }
}

// Code whose clip removed itself deletes by a path from the root movie, as it reads by one.
TEST(ResolveVariables, ADeleteByPathOfCodeWhoseClipWentStartsFromTheRootMovie)
{
    const Code kid = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(1)})), Let("kid:v", I(1))});
    const Code clip = Seq({kid, Do(Call(Var("this"), "removeMovieClip")),
                           [](ActionAssembler& a) { a.Str("kid:v").Op(kActionDelete2).Trace(); }});
    for (int version : {6, 8}) {
        MoviePlayer<> p(MovieWithClip(version, kid, clip, Out(TypeOf(Get(Var("kid"), S("v"))))));
        p.Frames(3);
        EXPECT_EQ(p.out, "true\nundefined\n") << "version " << version;
    }
}

// Clip actions of code whose clip removed itself name their clips from the root movie, in
// its frame block and in its clip event: a relative path as an absolute one, _parent nothing
// (the root movie has none), the empty path the clip that went (nothing either).
TEST(ResolveVariables, ClipActionsOfCodeWhoseClipWentNameClipsFromTheRootMovie)
{
    auto property = [](const char* path) {
        return [path](ActionAssembler& a) { a.Str(path).Int(kPropTarget).Op(kActionGetProperty).Trace(); };
    };
    auto told = [](Code target) {
        return [target](ActionAssembler& a) {
            target(a);
            a.Str("").Int(kPropTarget).Op(kActionGetProperty).Trace().SetTarget("");
        };
    };
    struct Case {
        const char* name;
        Code code;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"kid", property("kid"), "/kid"},
        {"/kid", property("/kid"), "/kid"},
        {"_root.kid", property("_root.kid"), "/kid"},
        {"_level0/kid", property("_level0/kid"), "/kid"},
        {"_parent", property("_parent"), "undefined"},
        {"the empty path", property(""), "undefined"},
        {"SetTarget kid", told([](ActionAssembler& a) { a.SetTarget("kid"); }), "/kid"},
        {"SetTarget _level0", told([](ActionAssembler& a) { a.SetTarget("_level0"); }), "/"},
        {"SetTarget2 kid", told([](ActionAssembler& a) { a.Str("kid").Op(kActionSetTarget2); }), "/kid"},
        {"SetProperty kid",
         [](ActionAssembler& a) {
             a.Str("kid").Int(kPropX).Int(7).Op(kActionSetProperty);
             a.Str("/kid").Int(kPropX).Op(kActionGetProperty).Trace();
         },
         "7"},
        {"CloneSprite kid",
         [](ActionAssembler& a) {
             a.Str("kid").Str("copy").Int(0x4001).Op(kActionCloneSprite);
             a.Str("/copy").Int(kPropTarget).Op(kActionGetProperty).Trace();
         },
         "/copy"},
    };
    const Code removal = [](ActionAssembler& a) { a.GetVar("this").Op(kActionRemoveSprite); };
    for (const Case& c : cases) {
        for (bool inEvent : {false, true}) {
            for (int version : {5, 6, 8}) {
                const Code code = Seq({removal, c.code});
                MoviePlayer<> p(MovieWithClip(version, Seq({}), inEvent ? Seq({}) : code, Seq({}), true,
                                              inEvent ? code : nullptr));
                p.Frames(4);
                EXPECT_EQ(p.out, std::string(c.out) + "\n")
                    << c.name << (inEvent ? " in the clip event" : " in the block") << " (version " << version
                    << ")";
            }
        }
    }
}

// A SetTarget that names no clip leaves the root movie in its place, as code whose clip went
// has: plain names and paths read there, new variables and those it holds are stored there,
// what it holds is deleted there, and clip actions name their clips from it. `this` stays the
// clip the code belongs to.
TEST(ResolveVariables, ASetTargetThatNamesNoClipActsOnTheRootMovie)
{
    // v, d and kid:v tell whose they are, on the root movie and on the clip.
    auto holds = [](const char* whose) {
        const std::string v = whose, kid = std::string(whose) + ".kid";
        return [v, kid](ActionAssembler& a) {
            a.Str("v").Str(v).Op(kActionSetVariable);
            a.Str("d").Str(v).Op(kActionSetVariable);
            a.Str("kid:v").Str(kid).Op(kActionSetVariable);
        };
    };
    const Code kidTarget = [](ActionAssembler& a) { a.Str("kid").Int(kPropTarget).Op(kActionGetProperty); };
    const Code reads = Out(Joined(Arr({Var("v"), Var("kid:v"), Var("kid.v"), Var("/kid:v"), Var("_name"),
                                       Var("_target"), Var("this"), kidTarget})));
    const Code stores = Seq({Let("v", S("set")), Let("n", S("new")), Let("kid:k", S("k")),
                             [](ActionAssembler& a) { a.Str("d").Op(kActionDelete2).Op(kActionPop); }});
    // Where the stores and the delete went: what the root movie and its kid hold, then what the
    // clip's own code reads (the global object among its scopes) once the SetTarget ended.
    const Code where = Out(Joined(Arr({Var("_root.v"), Var("_root.n"), Var("_root.kid.k"), Var("_root.d"), Var("v"),
                                       Var("n"), Var("kid.k"), Var("d")})));
    for (int version : {5, 6, 7, 8}) {
        const Code clip = Seq({holds("mine"), [](ActionAssembler& a) { a.SetTarget("nothere"); }, reads, stores,
                               [](ActionAssembler& a) { a.SetTarget(""); }, where});
        MoviePlayer<> p(MovieWithClip(version, holds("root"), clip, Seq({}), true));
        p.Frames(3);
        const std::string none = version >= 7 ? "undefined" : "";
        EXPECT_EQ(p.out, "root|root.kid|root.kid|root.kid||/|_level0.mc|/kid\n"
                         "set|new|k|" + none + "|mine|" + none + "|" + none + "|mine\n")
            << "version " << version;
    }
}

// Frames of code whose clip removed itself: one after a path is of the clip the path names
// from the root movie; a frame with no path was the clip's own and is nothing now (the root
// movie's playhead stays). GotoFrame2 goes there (the root movie's first frame runs again),
// Call runs its actions, WaitForFrame2 counts what the root movie has loaded (all of its
// three frames).
TEST(ResolveVariables, FramesOfCodeWhoseClipWentAreNamedFromTheRootMovie)
{
    auto go = [](const char* frame) {
        return [frame](ActionAssembler& a) {
            a.Str(frame).Op(kActionGotoFrame2, {0});
            a.GetVar("_root._currentframe").Trace();
        };
    };
    auto call = [](const char* frame) { return [frame](ActionAssembler& a) { a.Str(frame).Op(kActionCall, std::vector<uint8_t>{}); }; };
    // Skips the "a" when the frame is past what has loaded.
    auto wait = [](const char* frame) {
        return [frame](ActionAssembler& a) {
            a.Str(frame).Op(kActionWaitForFrame2, {2});
            a.Str("a").Trace();
            a.Str("b").Trace();
        };
    };
    // "stays": the frame the root movie was in, the second for the block, the third for the
    // clip event.
    struct Case {
        const char* name;
        Code code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"GotoFrame2 _root:1", go("_root:1"), "1\nfirst\n"},
        {"GotoFrame2 _level0:1", go("_level0:1"), "1\nfirst\n"},
        {"GotoFrame2 /:1", go("/:1"), "1\nfirst\n"},
        {"GotoFrame2 1", go("1"), "stays"},
        {"GotoFrame2 of the number 1",
         [](ActionAssembler& a) {
             a.Int(1).Op(kActionGotoFrame2, {0});
             a.GetVar("_root._currentframe").Trace();
         },
         "stays"},
        {"GotoFrame2 nothere:1", go("nothere:1"), "stays"},
        {"Call _root:1", call("_root:1"), "first\n"},
        {"Call /:1", call("/:1"), "first\n"},
        {"Call 1", call("1"), ""},
        {"WaitForFrame2 _root:9", wait("_root:9"), "b\n"},
        {"WaitForFrame2 _root:3", wait("_root:3"), "a\nb\n"},
        {"WaitForFrame2 9", wait("9"), "a\nb\n"},
    };
    const Code removal = [](ActionAssembler& a) { a.GetVar("this").Op(kActionRemoveSprite); };
    const Code first = [](ActionAssembler& a) { a.Str("first").Trace(); };
    for (const Case& c : cases) {
        for (bool inEvent : {false, true}) {
            for (int version : {5, 6, 8}) {
                const Code code = Seq({removal, c.code});
                MoviePlayer<> p(MovieWithClip(version, first, inEvent ? Seq({}) : code, Seq({}), true,
                                              inEvent ? code : nullptr));
                p.Frames(4);
                const std::string out = c.out != "stays" ? c.out : inEvent ? "3\n" : "2\n";
                EXPECT_EQ(p.out.substr(std::min(p.out.size(), size_t(6))), out)
                    << c.name << (inEvent ? " in the clip event" : " in the block") << " (version " << version
                    << ")";
            }
        }
    }
}

// Loads of code whose clip removed itself reach the clips and levels they name from the root
// movie, and its pages open, asked as the root movie asks; the clip that went has no variables to send (the root
// movie's stay out of the URL), and a target that names nothing loads nothing.
TEST(ResolveVariables, LoadsOfCodeWhoseClipWentNameTheirTargetsFromTheRootMovie)
{
    auto getURL2 = [](const char* url, const char* window, uint8_t flags) {
        return [url, window, flags](ActionAssembler& a) { a.Str(url).Str(window).Op(kActionGetURL2, {flags}); };
    };
    struct Case {
        const char* name;
        Code code;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"loadMovie kid", getURL2("m.swf", "kid", 0x40), "m.swf /kid 64"},
        {"loadMovie _root.kid", getURL2("m.swf", "_root.kid", 0x40), "m.swf /kid 64"},
        {"loadMovie _root", getURL2("m.swf", "_root", 0x40), "m.swf level 0 64"},
        {"loadVariables kid", getURL2("v.txt", "kid", 0xC0), "v.txt /kid 192"},
        {"loadVariables kid by GET", getURL2("v.txt", "kid", 0xC1), "v.txt /kid 193"},
        {"loadMovieNum", getURL2("m.swf", "_level2", 0), "m.swf level 2 0"},
        {"getURL _level1",
         [](ActionAssembler& a) { a.Op(kActionGetURL, avm1test::GetURLTexts("n.swf", "_level1")); },
         "n.swf level 1 0"},
        {"loadMovie nothere", getURL2("m.swf", "nothere", 0x40), ""},
        {"getURL _blank", getURL2("p.html", "_blank", 0), "page p.html _blank"},
    };
    const Code removal = [](ActionAssembler& a) { a.GetVar("this").Op(kActionRemoveSprite); };
    const Code first = [](ActionAssembler& a) { a.Str("secret").Str("s").Op(kActionSetVariable); };
    for (const Case& c : cases) {
        for (int version : {5, 6, 8}) {
            MoviePlayer<> p(MovieWithClip(version, first, Seq({removal, c.code}), Seq({}), true));
            std::string loads;
            p.runner.onLoadMovie = [&](ScriptPlayer* requester, const std::string& url, LoadTarget target,
                                       uint32_t flags, const std::string& data) {
                loads += url + " " +
                         (target.kind == LoadTarget::kLevel ? "level " + std::to_string(target.level) : target.path) +
                         " " + std::to_string(flags) + data + (requester == p.movie.get() ? "" : " (not the root)");
            };
            p.runner.onOpenPage = [&](ScriptPlayer* requester, const std::string& url, const std::string& window,
                                      const std::string& data) {
                loads += "page " + url + " " + window + data + (requester == p.movie.get() ? "" : " (not the root)");
            };
            p.Frames(3);
            EXPECT_EQ(loads, c.out) << c.name << " (version " << version << ")";
        }
    }
}

} // namespace
