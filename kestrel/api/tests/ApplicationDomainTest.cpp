// Movies loaded by a Loader get application domains: a child of the loader's by default, the
// loader's own when asked, or a new one below the system's; classes of the same name in sibling
// domains stay apart. Errors that the loaded movie does not catch reach the uncaughtErrorEvents
// of its LoaderInfo and of the Loader; the sandbox refuses imports, local files and content of
// other sandboxes; a loaded image's Bitmap has its pixels as bitmap data.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gc/GCRoot.h"
#include "kestrel/api/ApplicationDomainObject.h"
#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/SteppedClock.h"
#include "kestrel/avm1/tests/ChosenAtOnce.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/PngImage.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/exec/OperationHelpers.h"

using namespace kestrel_api_test;
using corvex::Atom;
using kestrel_api::ApplicationDomainObject;
using kestrel_api::DisplayObjectObject;
using kestrel_api::LoaderObject;

namespace {

// A block defining class `extra` (a plain class with `extraMembers`) and the document class
// `doc` extending MovieClip, whose constructor runs `ctor`.
std::string DomainBlock(const std::string& doc, const std::string& ctor, const std::string& docMembers,
                        const std::string& extra, const std::string& extraMembers) {
    const std::string clip = "\"kestrel.display\"::MovieClip";
    return "class " + extra + " extends Object {\n    iinit () {\n        getlocal0\n        constructsuper 0\n" +
           "        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n" + extraMembers + "}\n" + "class " +
           doc + " extends " + clip + " {\n    iinit () {\n        getlocal0\n        pushscope\n" +
           "        getlocal0\n        constructsuper 0\n" + ctor + "        returnvoid\n    }\n" +
           "    cinit {\n        returnvoid\n    }\n" + docMembers + "}\n" +
           "script {\n    init {\n        getlocal0\n        pushscope\n" +
           "        getlocal0\n        getlex Object\n        pushscope\n        getlex Object\n        newclass " +
           extra + "\n        popscope\n        initproperty " + extra + "\n" + "        getlocal0\n        getlex " +
           clip + "\n        pushscope\n        getlex " + clip + "\n        newclass " + doc + "\n        popscope\n" +
           "        initproperty " + doc + "\n        returnvoid\n    }\n    class " + extra + "\n    class " + doc +
           "\n}\n";
}

std::vector<uint8_t> DomainMovie(const std::string& doc, const std::string& source) {
    MovieSpec spec;
    spec.version = 11;
    spec.mainClass = doc;
    spec.source = source;
    return BuildMovie(spec);
}

// A child whose class Thing says `who`; its document class traces its name, what its own
// domain's Thing says and whether it sees the parent's class ParentOnly.
std::vector<uint8_t> ThingChild(const std::string& doc, const std::string& who) {
    const std::string ctor = "        findpropstrict trace\n" + std::string(Str(doc.c_str())) +
                             "        getlex \"kestrel.system\"::ApplicationDomain\n"
                             "        getproperty currentDomain\n"
                             "        pushstring \"Thing\"\n"
                             "        callproperty getDefinition, 1\n"
                             "        getproperty WHO\n"
                             "        getlex \"kestrel.system\"::ApplicationDomain\n"
                             "        getproperty currentDomain\n"
                             "        pushstring \"ParentOnly\"\n"
                             "        callproperty hasDefinition, 1\n"
                             "        callpropvoid trace, 3\n";
    return DomainMovie(doc, DomainBlock(doc, ctor, "", "Thing", "    static const WHO : String = \"" + who + "\"\n"));
}

// The parent: its block defines ParentOnly; its document class runs `ctor` and has `members`.
std::vector<uint8_t> DomainParent(const std::string& ctor = "", const std::string& members = "") {
    return DomainMovie("Main", DomainBlock("Main", ctor, members, "ParentOnly", ""));
}

// Script values from the test, each access a script run of the player: errors are traced.
struct DomainScript {
    explicit DomainScript(Movie& m) : m(m), core(m.host.core()), kept(&m.gc) {}
    // Values the test holds on to between script runs stay alive.
    Atom Keep(Atom a) { return kept.Keep(a); }
    Atom Get(Atom o, const char* name) {
        Atom out = corvex::undefinedAtom;
        core->callIntoScript(
            [&] { out = core->playerToplevel()->getpublicproperty(o, core->internStringLatin1(name)); });
        return out;
    }
    void Set(Atom o, const char* name, Atom value) {
        core->callIntoScript(
            [&] { core->playerToplevel()->setpublicproperty(o, core->internStringLatin1(name), value); });
    }
    // False when the call threw.
    // Arguments in a plain array: a throw skips destructors.
    bool Call(Atom o, const char* name, std::initializer_list<Atom> args, Atom* result = nullptr) {
        Atom argv[8] = {o};
        std::copy(args.begin(), args.end(), argv + 1);
        const int32_t argc = int32_t(args.size());
        return core->callIntoScript([&] {
            Atom fn = core->playerToplevel()->getpublicproperty(o, core->internStringLatin1(name));
            Atom r = static_cast<corvex::ScriptObject*>(corvex::atomPtr(fn))->call(argc, argv);
            if (result) *result = r;
        });
    }
    Atom New(const char* cls, std::initializer_list<Atom> args = {}) {
        Atom out = corvex::nullObjectAtom;
        Atom argv[8] = {corvex::nullObjectAtom};
        std::copy(args.begin(), args.end(), argv + 1);
        const int32_t argc = int32_t(args.size());
        core->callIntoScript([&] { out = core->findClassByName(cls)->construct(argc, argv); });
        return Keep(out);
    }
    Atom Bytes(const std::vector<uint8_t>& bytes) {
        corvex::ClassClosure* cls = core->playerToplevel()->builtinClass(corvex::Toplevel::kByteArrayClass);
        auto* array = static_cast<corvex::ByteArrayObject*>(cls->constructObject());
        if (!bytes.empty()) array->byteArray().write(bytes.data(), uint32_t(bytes.size()));
        return Keep(array->toAtom());
    }
    Atom Str(const char* s) { return Keep(core->newStringUTF8(s)->toAtom()); }
    std::string Text(Atom a) { return kestrel_api_test::Text(core, a); }
    Atom Class(const char* name) { return core->findClassByName(name)->toAtom(); }
    // The lines traced since `from`.
    std::vector<std::string> Since(size_t from) const {
        return std::vector<std::string>(m.lines.begin() + std::ptrdiff_t(std::min(from, m.lines.size())),
                                        m.lines.end());
    }
    bool Traced(size_t from, const std::string& text) const {
        for (const std::string& l : Since(from))
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    Movie& m;
    PlayerAvmCore* core;
    KeptValues kept;
};

TEST(ApplicationDomain, LoadedMoviesSeeTheDefinitionsOfTheirDomains) {
    TestHeap();
    Movie m(DomainParent());
    DomainScript s(m);
    ASSERT_NE(s.core, nullptr);
    const Atom root = s.Keep(s.Get(s.Class("kestrel.system.ApplicationDomain"), "currentDomain"));
    struct Load {
        const char* doc;
        const char* who;
        Atom context;  // null: a new child of the loader's domain
    };
    const Load loads[] = {
        {"ChildA", "A", corvex::nullObjectAtom},
        {"ChildB", "B", corvex::nullObjectAtom},
        {"ChildC", "C", s.New("kestrel.system.LoaderContext", {corvex::falseAtom, root})},
        {"ChildD", "D",
         s.New("kestrel.system.LoaderContext", {corvex::falseAtom, s.New("kestrel.system.ApplicationDomain")})},
    };
    std::vector<Atom> loaders;
    const size_t start = m.lines.size();
    for (const Load& l : loads) {
        loaders.push_back(s.New("kestrel.display.Loader"));
        const Atom loader = loaders.back();
        EXPECT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(ThingChild(l.doc, l.who)), l.context})) << Joined(m.lines);
    }
    // Siblings keep their own Thing; the one loaded into the loader's own domain sees the
    // parent's classes, the one below the system's does not.
    EXPECT_EQ(s.Since(start),
              (std::vector<std::string>{"ChildA A true", "ChildB B true", "ChildC C true", "ChildD D false"}));
    auto domainOf = [&](size_t i) {
        return s.Keep(s.Get(s.Get(loaders[i], "contentLoaderInfo"), "applicationDomain"));
    };
    auto thingOf = [&](Atom domain) {
        Atom cls = corvex::undefinedAtom;
        s.Call(domain, "getDefinition", {s.Str("Thing")}, &cls);
        return s.Text(s.Get(cls, "WHO"));
    };
    EXPECT_EQ(thingOf(domainOf(0)), "A");
    EXPECT_EQ(thingOf(domainOf(1)), "B");
    EXPECT_EQ(thingOf(root), "C");
    EXPECT_EQ(thingOf(domainOf(3)), "D");
    Atom has = corvex::undefinedAtom;
    // A child domain's parent is the loader's; the root's parent is the system's, which has the
    // player's classes and no parent it shows.
    s.Call(s.Get(domainOf(0), "parentDomain"), "hasDefinition", {s.Str("ParentOnly")}, &has);
    EXPECT_EQ(s.Text(has), "true");
    const Atom system = s.Keep(s.Get(root, "parentDomain"));
    s.Call(system, "hasDefinition", {s.Str("ParentOnly")}, &has);
    EXPECT_EQ(s.Text(has), "false");
    s.Call(system, "hasDefinition", {s.Str("kestrel.display::Sprite")}, &has);
    EXPECT_EQ(s.Text(has), "true");
    EXPECT_EQ(s.Text(s.Get(system, "parentDomain")), "null");
    // The names a domain defines itself, with their packages.
    Atom names = corvex::undefinedAtom;
    s.Call(domainOf(0), "getQualifiedDefinitionNames", {}, &names);
    s.Keep(names);
    std::vector<std::string> listed;
    const int32_t count = int32_t(corvex::AvmCore::integer(s.Get(names, "length")));
    for (int32_t i = 0; i < count; ++i) listed.push_back(s.Text(s.Get(names, std::to_string(i).c_str())));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"ChildA", "Thing"}));
    // A missing definition is a ReferenceError naming it.
    const size_t before = m.lines.size();
    EXPECT_FALSE(s.Call(domainOf(0), "getDefinition", {s.Str("pkg.NoSuch")}));
    EXPECT_TRUE(s.Traced(before, "ReferenceError: Error #1065: Variable pkg::NoSuch is not defined."))
        << Joined(m.lines);
}

TEST(ApplicationDomain, DomainMemoryTakesByteArraysOfTheMinimumLength) {
    TestHeap();
    Movie m(DomainParent());
    DomainScript s(m);
    const Atom cls = s.Class("kestrel.system.ApplicationDomain");
    EXPECT_EQ(s.Text(s.Get(cls, "MIN_DOMAIN_MEMORY_LENGTH")), "1024");
    const Atom domain = s.New("kestrel.system.ApplicationDomain");
    EXPECT_EQ(s.Text(s.Get(domain, "domainMemory")), "null");
    size_t start = m.lines.size();
    s.Set(domain, "domainMemory", s.Bytes(std::vector<uint8_t>(1023)));
    EXPECT_TRUE(s.Traced(start, "RangeError: Error #1506")) << Joined(m.lines);
    const Atom memory = s.Keep(s.Bytes(std::vector<uint8_t>(1024, 7)));
    start = m.lines.size();
    s.Set(domain, "domainMemory", memory);
    EXPECT_EQ(s.Since(start), std::vector<std::string>{});
    EXPECT_EQ(s.Get(domain, "domainMemory"), memory);
    s.Set(domain, "domainMemory", corvex::nullObjectAtom);
    EXPECT_EQ(s.Text(s.Get(domain, "domainMemory")), "null");
}

// A child that listens on its own loaderInfo's uncaughtErrorEvents, then throws 1009 in its
// constructor.
std::vector<uint8_t> ThrowingChild() {
    const std::string ctor =
        "        getlocal0\n        getproperty loaderInfo\n        getproperty uncaughtErrorEvents\n"
        "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty own\n"
        "        callpropvoid addEventListener, 2\n"
        "        pushnull\n        getproperty foo\n        pop\n";
    const std::string own =
        "    method own(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict trace\n        pushstring \"child saw\"\n        getlocal1\n"
        "        getproperty eventPhase\n        callpropvoid trace, 2\n        returnvoid\n    }\n";
    return DomainMovie("Thrower", DomainBlock("Thrower", ctor, own, "ThrowerPart", ""));
}

TEST(ApplicationDomain, UncaughtErrorsOfALoadedMovieReachItsLoader) {
    TestHeap();
    struct Case {
        const char* what;
        bool capture;  // the parent listens while capturing as well
        bool prevent;  // the parent's listener prevents the default
        std::vector<std::string> seen;
        bool reported;
    } cases[] = {
        {"bubbling, not prevented", false, false, {"child saw 2", "parent saw 1009 3"}, true},
        {"bubbling, prevented", false, true, {"child saw 2", "parent saw 1009 3"}, false},
        {"capturing and bubbling", true, true, {"parent saw 1009 1", "child saw 2", "parent saw 1009 3"}, false},
    };
    for (const Case& c : cases) {
        std::string listen;
        for (bool capture : {false, true}) {
            if (capture && !c.capture) continue;
            listen +=
                "        getlocal1\n        getproperty uncaughtErrorEvents\n        pushstring \"uncaughtError\"\n"
                "        getlocal0\n        getproperty seen\n" +
                std::string(capture ? "        pushtrue\n        callpropvoid addEventListener, 3\n"
                                    : "        callpropvoid addEventListener, 2\n");
        }
        const std::string ctor =
            "        findpropstrict \"kestrel.display\"::Loader\n"
            "        constructprop \"kestrel.display\"::Loader, 0\n        coerce_a\n"
            "        setlocal1\n        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n" +
            listen;
        const std::string seen =
            "    method seen(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
            "        pushstring \"parent saw\"\n        getlocal1\n        getproperty error\n        getproperty "
            "errorID\n"
            "        getlocal1\n        getproperty eventPhase\n        callpropvoid trace, 3\n" +
            std::string(c.prevent ? "        getlocal1\n        callpropvoid preventDefault, 0\n" : "") +
            "        returnvoid\n    }\n";
        Movie m(DomainParent(ctor, seen));
        DomainScript s(m);
        DisplayObjectObject* root = m.host.RootClip();
        ASSERT_TRUE(root && root->numChildren()) << c.what;
        const Atom loader = root->childAt(0)->toAtom();
        const size_t start = m.lines.size();
        EXPECT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(ThrowingChild())})) << c.what;
        std::vector<std::string> lines = s.Since(start);
        const bool reported = s.Traced(start, "TypeError: Error #1009");
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("parent", 0) && l.rfind("child", 0); }),
                    lines.end());
        EXPECT_EQ(lines, c.seen) << c.what << "\n" << Joined(m.lines);
        EXPECT_EQ(reported, c.reported) << c.what << "\n" << Joined(m.lines);
        m.Frame();
    }
}

// An error event nobody hears, sent by the player later to a dispatcher a loaded movie's code
// made, reaches that movie's uncaughtError listeners, not the root movie's.
TEST(ApplicationDomain, AnUnheardErrorGoesToTheMovieWhoseCodeMadeTheDispatcher) {
    TestHeap();
    const std::string heard =
        "    method heard(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict trace\n        pushstring \"%s heard\"\n        getlocal1\n"
        "        getproperty error\n        getproperty text\n        callpropvoid trace, 2\n"
        "        returnvoid\n    }\n";
    auto listener = [&](const char* who) {
        std::string m = heard;
        m.replace(m.find("%s"), 2, who);
        return m;
    };
    const std::string listen =
        "        getlocal0\n        getproperty loaderInfo\n        getproperty uncaughtErrorEvents\n"
        "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty heard\n"
        "        callpropvoid addEventListener, 2\n";
    // The child keeps a dispatcher of its own making in `d`.
    const std::string childCtor = listen +
                                  "        getlocal0\n        findpropstrict \"kestrel.events\"::EventDispatcher\n"
                                  "        constructprop \"kestrel.events\"::EventDispatcher, 0\n"
                                  "        setproperty d\n";
    const std::vector<uint8_t> child =
        DomainMovie("Maker", DomainBlock("Maker", childCtor, "    var d\n" + listener("child"), "MakerPart", ""));
    Movie m(DomainParent(listen, listener("root")));
    DomainScript s(m);
    const Atom loader = s.New("kestrel.display.Loader");
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(child)}));
    const Atom made = s.Keep(s.Get(s.Get(loader, "content"), "d"));
    ASSERT_TRUE(corvex::isObjectAtom(made));
    auto* dispatcher = static_cast<kestrel_api::EventDispatcherObject*>(corvex::atomPtr(made));
    EXPECT_NE(dispatcher->creationContext(), nullptr);
    // The root's own dispatchers stay the root's.
    const Atom own = s.New("kestrel.events.EventDispatcher");
    auto* rootMade = static_cast<kestrel_api::EventDispatcherObject*>(corvex::atomPtr(own));
    size_t start = m.lines.size();
    {
        corvex::GCEnterScope entered(&m.gc);
        EXPECT_TRUE(s.core->callIntoScript(
            [&] { dispatcher->DispatchErrorEventText("error", false, false, s.core->newStringUTF8("late")); }));
    }
    EXPECT_EQ(s.Since(start),
              (std::vector<std::string>{"child heard late", "Error #2044: Unhandled ErrorEvent:. text=late"}))
        << Joined(m.lines);
    start = m.lines.size();
    {
        corvex::GCEnterScope entered(&m.gc);
        EXPECT_TRUE(s.core->callIntoScript(
            [&] { rootMade->DispatchErrorEventText("error", false, false, s.core->newStringUTF8("mine")); }));
    }
    EXPECT_EQ(s.Since(start),
              (std::vector<std::string>{"root heard mine", "Error #2044: Unhandled ErrorEvent:. text=mine"}))
        << Joined(m.lines);
    m.Frame();
}

TEST(ApplicationDomain, LoadBytesRefusesWhatTheContextForbids) {
    TestHeap();
    Movie m(DomainParent());
    DomainScript s(m);
    const Atom loader = s.New("kestrel.display.Loader");
    const Atom child = s.Bytes(ThingChild("Refused", "R"));
    const Atom numbers = s.New("Object");
    s.Set(numbers, "a", s.core->intToAtom(1));
    struct Case {
        const char* what;
        const char* property;
        Atom value;
        Atom bytes;
        const char* error;
    } cases[] = {
        {"code import", "allowCodeImport", corvex::falseAtom, child,
         "SecurityError: Error #3226: Cannot import a SWF file when LoaderContext.allowCodeImport is false."},
        {"policy file", "checkPolicyFile", corvex::trueAtom, child,
         "IllegalOperationError: Error #2115: Parameter LoaderContext.checkPolicyFile must be false."},
        {"security domain", "securityDomain", s.New("kestrel.system.SecurityDomain"), child,
         "IllegalOperationError: Error #2114: Parameter LoaderContext.securityDomain must be null."},
        // The parameters are looked at before the bytes, the requested parent once the bytes
        // are known not to be empty.
        {"parameters before the bytes", "parameters", numbers, corvex::nullObjectAtom,
         "IllegalOperationError: Error #2196: Parameter LoaderContext.parameters must be an Object with only String "
         "values."},
        {"empty bytes before the requested parent", "requestedContentParent", s.New("kestrel.display.Loader"),
         s.Bytes({}), "ArgumentError: Error #2100"},
    };
    for (const Case& c : cases) {
        const Atom context = s.New("kestrel.system.LoaderContext");
        s.Set(context, c.property, c.value);
        // The security domain is looked at before the policy flag.
        if (std::string(c.property) == "securityDomain") s.Set(context, "checkPolicyFile", corvex::trueAtom);
        const size_t start = m.lines.size();
        EXPECT_FALSE(s.Call(loader, "loadBytes", {c.bytes, context})) << c.what;
        EXPECT_TRUE(s.Traced(start, c.error)) << c.what << "\n" << Joined(s.Since(start));
        EXPECT_FALSE(s.Traced(start, "Refused R")) << c.what;
        EXPECT_EQ(s.Text(s.Get(loader, "content")), "null") << c.what;
    }
    // An image is no code: it loads without code import.
    const Atom context = s.New("kestrel.system.LoaderContext");
    s.Set(context, "allowCodeImport", corvex::falseAtom);
    EXPECT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(swftest::SolidPng(4, 4)), context}));
    EXPECT_NE(s.Text(s.Get(loader, "content")), "null");
    m.Frame();
}

// A load takes a copy of its context's parameters, which the context then holds in place of
// the caller's object.
TEST(ApplicationDomain, ALoadsContextHoldsACopyOfItsParameters) {
    TestHeap();
    Movie m(DomainParent());
    DomainScript s(m);
    const Atom loader = s.New("kestrel.display.Loader");
    const Atom given = s.New("Object");
    s.Set(given, "a", s.Str("x"));
    const Atom context = s.New("kestrel.system.LoaderContext");
    s.Set(context, "parameters", given);
    EXPECT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(ThingChild("Copied", "C")), context})) << Joined(m.lines);
    const Atom now = s.Keep(s.Get(context, "parameters"));
    EXPECT_TRUE(corvex::isObjectAtom(now));
    EXPECT_NE(now, given);
    EXPECT_EQ(s.Text(s.Get(now, "a")), "x");
    m.Frame();
}

TEST(ApplicationDomain, LoadBytesRefusesActionScript1MoviesWhereThePlayerDoes) {
    TestHeap();
    Movie m(DomainParent());
    DomainScript s(m);
    const Atom loader = s.New("kestrel.display.Loader");
    swftest::SwfBuilder old(8);
    old.FileAttributes(0).ShowFrame().End();
    const std::vector<uint8_t> bytes = old.Build();
    // Refused where the player refuses them, thrown from the call; nothing is left loaded.
    m.host.avm1LoadingSetting = 1;
    size_t start = m.lines.size();
    EXPECT_FALSE(s.Call(loader, "loadBytes", {s.Bytes(bytes)}));
    EXPECT_TRUE(s.Traced(start, "SecurityError: Error #2111: The SWF file")) << Joined(s.Since(start));
    EXPECT_EQ(s.Text(s.Get(loader, "content")), "null");
    // Loaded where it lets them in.
    m.host.avm1LoadingSetting = 2;
    start = m.lines.size();
    EXPECT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(bytes)})) << Joined(s.Since(start));
    EXPECT_FALSE(s.Traced(start, "Error #2111"));
    m.Frame();
}

// The parent with a sandbox: a movie of a web host.
struct RemoteParent {
    explicit RemoteParent(const std::string& members = "") {
        table.Init(&config, &state);
        m.host.securityTable = &table;
        m.movie.url = "http://g.example/doc.swf";
        const std::string ctor =
            "        getlocal0\n        findpropstrict \"kestrel.display\"::Loader\n"
            "        constructprop \"kestrel.display\"::Loader, 0\n        callpropvoid addChild, 1\n";
        m.Load(DomainParent(ctor, members));
    }
    Atom Loader() { return m.host.RootClip()->childAt(0)->toAtom(); }
    // The loaded movie of `loader` gets the sandbox of `url`; false without one.
    bool MoveContent(Atom loader, const char* url) {
        DisplayObjectObject* content = static_cast<LoaderObject*>(corvex::atomPtr(loader))->content();
        ScriptPlayer* child = content && content->timeline ? content->timeline->movie : nullptr;
        if (!child) return false;
        UrlResolution where;
        where.Set(url);
        child->securityContext = table.CreateContext(where, 11, true, SecurityContextTable::kLoadNormal, child);
        return child->securityContext != nullptr;
    }
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    Movie m;
};

// The content of a movie of document class `doc` with `members` that `loader` loads from bytes
// (undefined when the load throws).
Atom LoadedContent(DomainScript& s, Atom loader, const std::string& doc, const std::string& members) {
    const std::vector<uint8_t> movie = DomainMovie(doc, DomainBlock(doc, "", members, doc + "Part", ""));
    if (!s.Call(loader, "loadBytes", {s.Bytes(movie)})) return corvex::undefinedAtom;
    return s.Keep(s.Get(loader, "content"));
}

// Loads a movie as above with the parent's loader, moves it to the sandbox of another web host
// and calls `method` of its content: the movie, or null when any of it fails.
const ScriptPlayer* CallForeignContent(RemoteParent& p, DomainScript& s, const std::string& doc,
                                       const std::string& members, const char* method) {
    const Atom content = LoadedContent(s, p.Loader(), doc, members);
    if (!corvex::isObjectAtom(content) || !p.MoveContent(p.Loader(), "http://other.example/c.swf")) return nullptr;
    const ScriptPlayer* movie = static_cast<DisplayObjectObject*>(corvex::atomPtr(content))->timeline->movie;
    return s.Call(content, method, {}) ? movie : nullptr;
}

// A loader's info tells whether the content's URL is hidden: with nothing loaded there is no
// URL; a loaded movie's is told, of the caller's sandbox or (not redirected) of another.
TEST(ApplicationDomain, ALoaderInfoTellsWhetherTheContentsURLIsInaccessible) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    const Atom info = s.Keep(s.Get(loader, "contentLoaderInfo"));
    EXPECT_EQ(s.Text(s.Get(info, "isURLInaccessible")), "true");
    ASSERT_TRUE(corvex::isObjectAtom(LoadedContent(s, loader, "Told", "")));
    EXPECT_EQ(s.Text(s.Get(info, "isURLInaccessible")), "false");
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
    EXPECT_EQ(s.Text(s.Get(info, "isURLInaccessible")), "false");
    p.m.Frame();
}

// A download asked for by a loaded movie's code is judged in that movie's sandbox, not in its
// parent's: the transfer is asked for the movie whose code called.
TEST(ApplicationDomain, AFileDownloadIsAskedForTheMovieWhoseCodeCalled) {
    TestHeap();
    RemoteParent p;
    std::vector<const ScriptPlayer*> askedFor;
    p.m.host.chooseFiles = [](const avm1::FileChooserRequest&) { return std::make_unique<avm1test::ChosenAtOnce>("/tmp/f.txt"); };
    p.m.host.downloadFile = [&](ScriptPlayer* requester, const avm1::FileDownloadRequest&) {
        askedFor.push_back(requester);
        return std::unique_ptr<avm1::FileTransferJob>();
    };
    DomainScript s(p.m);
    // fetch(): f = new FileReference(); f.download(new URLRequest(...)).
    const std::string fetch =
        "    var f\n    method fetch() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
        "        findpropstrict \"kestrel.net\"::FileReference\n"
        "        constructprop \"kestrel.net\"::FileReference, 0\n        setproperty f\n"
        "        getlocal0\n        getproperty f\n        findpropstrict \"kestrel.net\"::URLRequest\n"
        "        pushstring \"http://other.example/f.txt\"\n"
        "        constructprop \"kestrel.net\"::URLRequest, 1\n        callpropvoid download, 1\n"
        "        returnvoid\n    }\n";
    const ScriptPlayer* childMovie = CallForeignContent(p, s, "Fetcher", fetch, "fetch");
    ASSERT_NE(childMovie, nullptr) << Joined(p.m.lines);
    for (int i = 0; i < 3 && askedFor.empty(); ++i) p.m.Frame();
    EXPECT_EQ(askedFor, std::vector<const ScriptPlayer*>{childMovie});
    EXPECT_NE(childMovie, &p.m.movie);
}

// One microphone that captures nothing.
struct SilentMicrophones final : MicrophoneEnumerator {
    int32_t Count() override { return 1; }
    std::string Name(int32_t) override { return "Built-in"; }
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone&) override { return nullptr; }
};

// The camera and the microphone a loaded movie's code asks for follow the privacy answer of
// that movie, not its parent's: the user's answer is asked for, and read, in the caller's
// sandbox.
TEST(ApplicationDomain, TheCameraAndMicrophoneAreAskedForTheMovieWhoseCodeCalled) {
    TestHeap();
    // Made before the movie, which uses them until it goes.
    CameraDeviceList cameras([] {
        CameraSourceList l;
        l.push_back(MakeTestPatternCamera("Webcam", "Webcam"));
        return l;
    });
    SilentMicrophones microphones;
    MicrophoneDeviceList microphoneList(&microphones);
    std::vector<const SecurityContext*> askers;
    RemoteParent p;
    const auto ask = [&askers](bool, const SecurityContext* asker) {
        askers.push_back(asker);
        return false;
    };
    p.m.host.cameraServices.directory = &cameras;
    p.m.host.cameraServices.accessDenied = ask;
    p.m.host.microphoneServices.devices = &microphoneList;
    p.m.host.microphoneServices.enumerator = &microphones;
    p.m.host.microphoneServices.captureDenied = ask;
    DomainScript s(p.m);
    // look(): traces Camera.getCamera().muted, then Microphone.getMicrophone().muted.
    const std::string look = "    method look() : void {\n        getlocal0\n        pushscope\n" +
                             Trace("        getlex \"kestrel.media\"::Camera\n        callproperty getCamera, 0\n"
                                   "        getproperty muted\n") +
                             Trace("        getlex \"kestrel.media\"::Microphone\n"
                                   "        callproperty getMicrophone, 0\n        getproperty muted\n") +
                             "        returnvoid\n    }\n";
    const ScriptPlayer* childMovie = CallForeignContent(p, s, "Looker", look, "look");
    ASSERT_NE(childMovie, nullptr) << Joined(p.m.lines);
    ASSERT_NE(childMovie->securityContext, p.m.movie.securityContext);
    p.m.Frame();
    ASSERT_GE(p.m.lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(p.m.lines.end() - 2, p.m.lines.end()),
              (std::vector<std::string>{"false", "false"}));
    ASSERT_FALSE(askers.empty());
    for (const SecurityContext* asker : askers) EXPECT_EQ(asker, childMovie->securityContext.get());
}

// Only the stage owner's code may ask for the pointer lock, or read it.
TEST(ApplicationDomain, OnlyTheStageOwnersCodeReachesThePointerLock) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    // locked(): traces the stage's mouseLock.
    const std::string locked =
        "    method locked() : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        getlocal0\n        getproperty stage\n        getproperty mouseLock\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    const std::vector<uint8_t> child =
        DomainMovie("Locker", DomainBlock("Locker", "", locked, "Thing", "    static const WHO : String = \"L\"\n"));
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(child)}));
    const Atom content = s.Keep(s.Get(loader, "content"));
    size_t start = p.m.lines.size();
    EXPECT_TRUE(s.Call(content, "locked", {}));
    EXPECT_EQ(s.Since(start), std::vector<std::string>{"false"});
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
    start = p.m.lines.size();
    EXPECT_FALSE(s.Call(content, "locked", {}));
    EXPECT_TRUE(s.Traced(start,
                         "SecurityError: Error #2070: Security sandbox violation: caller http://other.example/c.swf "
                         "cannot access Stage owned by http://g.example/doc.swf."))
        << Joined(s.Since(start));
    p.m.Frame();
}

// The stage's members that only the stage owner's code may use, and some that any code may.
TEST(ApplicationDomain, OnlyTheStageOwnersCodeReachesTheStagesMembers) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    struct Member {
        const char* what;
        std::string code;  // with the stage on the stack, leaving nothing
        bool checked;
    };
    const std::string newSprite =
        "        findpropstrict \"kestrel.display\"::Sprite\n        constructprop \"kestrel.display\"::Sprite, 0\n";
    const std::vector<Member> members = {
        {"stageWidth", "        getproperty stageWidth\n        pop\n", true},
        {"stageHeight", "        getproperty stageHeight\n        pop\n", true},
        {"stageWidth = 100", "        pushshort 100\n        setproperty stageWidth\n", true},
        {"stageHeight = 0", "        pushbyte 0\n        setproperty stageHeight\n", false},
        {"scaleMode", "        getproperty scaleMode\n        pop\n", true},
        {"scaleMode = showAll", "        pushstring \"showAll\"\n        setproperty scaleMode\n", true},
        {"displayState", "        getproperty displayState\n        pop\n", true},
        {"stageFocusRect", "        getproperty stageFocusRect\n        pop\n", true},
        {"stageFocusRect = true", "        pushtrue\n        setproperty stageFocusRect\n", true},
        {"width", "        getproperty width\n        pop\n", true},
        {"height", "        getproperty height\n        pop\n", true},
        {"numChildren", "        getproperty numChildren\n        pop\n", true},
        {"mouseChildren", "        getproperty mouseChildren\n        pop\n", true},
        {"mouseChildren = true", "        pushtrue\n        setproperty mouseChildren\n", true},
        {"tabChildren", "        getproperty tabChildren\n        pop\n", true},
        {"tabChildren = true", "        pushtrue\n        setproperty tabChildren\n", true},
        {"addChild", newSprite + "        callpropvoid addChild, 1\n", true},
        {"addChildAt", newSprite + "        pushbyte 0\n        callpropvoid addChildAt, 2\n", true},
        {"setChildIndex",
         "        dup\n        pushbyte 0\n        callproperty getChildAt, 1\n        pushbyte 0\n"
         "        callpropvoid setChildIndex, 2\n",
         true},
        {"addEventListener",
         "        pushstring \"ping\"\n        getlocal0\n        getproperty probes\n"
         "        callpropvoid addEventListener, 2\n",
         true},
        {"hasEventListener", "        pushstring \"ping\"\n        callpropvoid hasEventListener, 1\n", true},
        {"willTrigger", "        pushstring \"ping\"\n        callpropvoid willTrigger, 1\n", true},
        {"dispatchEvent",
         "        findpropstrict \"kestrel.events\"::Event\n        pushstring \"ping\"\n"
         "        constructprop \"kestrel.events\"::Event, 1\n        callpropvoid dispatchEvent, 1\n",
         true},
        {"requireOwnerPermissions", "        callpropvoid requireOwnerPermissions, 0\n", true},
        {"frameRate = 24", "        pushbyte 24\n        setproperty frameRate\n", true},
        {"align", "        getproperty align\n        pop\n", true},
        {"align = \"\"", "        pushstring \"\"\n        setproperty align\n", true},
        {"quality", "        getproperty quality\n        pop\n", true},
        {"quality = high", "        pushstring \"high\"\n        setproperty quality\n", true},
        {"color = white", "        pushint 16777215\n        setproperty color\n", true},
        {"showDefaultContextMenu", "        getproperty showDefaultContextMenu\n        pop\n", true},
        {"colorCorrection", "        getproperty colorCorrection\n        pop\n", true},
        {"displayState = normal", "        pushstring \"normal\"\n        setproperty displayState\n", true},
        {"fullScreenSourceRect", "        getproperty fullScreenSourceRect\n        pop\n", true},
        {"fullScreenWidth", "        getproperty fullScreenWidth\n        pop\n", true},
        {"stageVideos", "        getproperty stageVideos\n        pop\n", true},
        {"stage3Ds", "        getproperty stage3Ds\n        pop\n", true},
        {"color", "        getproperty color\n        pop\n", false},
        {"colorCorrectionSupport", "        getproperty colorCorrectionSupport\n        pop\n", false},
        {"wmodeGPU", "        getproperty wmodeGPU\n        pop\n", false},
        {"allowsFullScreen", "        getproperty allowsFullScreen\n        pop\n", false},
        {"softKeyboardRect", "        getproperty softKeyboardRect\n        pop\n", false},
        {"contentsScaleFactor", "        getproperty contentsScaleFactor\n        pop\n", false},
        {"isFocusInaccessible", "        callpropvoid isFocusInaccessible, 0\n", false},
        {"frameRate", "        getproperty frameRate\n        pop\n", false},
        {"focus", "        getproperty focus\n        pop\n", false},
        // The stage's first child is the sprite this code put there (addChildAt above).
        {"getChildAt", "        pushbyte 0\n        callpropvoid getChildAt, 1\n", false},
        {"invalidate", "        callpropvoid invalidate, 0\n", false},
    };
    // probeN(): does member N on the stage, then traces "ok".
    std::string probes = "    method probes(e:*) : void {\n        returnvoid\n    }\n";
    for (size_t i = 0; i < members.size(); ++i)
        probes += "    method probe" + std::to_string(i) +
                  "() : void {\n        getlocal0\n        pushscope\n        getlocal0\n        getproperty stage\n" +
                  members[i].code + "        findpropstrict trace\n        pushstring \"ok\"\n" +
                  "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    const std::vector<uint8_t> child = DomainMovie("Prober", DomainBlock("Prober", "", probes, "Thing", ""));
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(child)}));
    const Atom content = s.Keep(s.Get(loader, "content"));
    for (size_t i = 0; i < members.size(); ++i) {
        const size_t start = p.m.lines.size();
        EXPECT_TRUE(s.Call(content, ("probe" + std::to_string(i)).c_str(), {})) << members[i].what;
        EXPECT_EQ(s.Since(start), std::vector<std::string>{"ok"}) << members[i].what;
    }
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
    for (size_t i = 0; i < members.size(); ++i) {
        const size_t start = p.m.lines.size();
        const bool done = s.Call(content, ("probe" + std::to_string(i)).c_str(), {});
        EXPECT_EQ(done, !members[i].checked) << members[i].what << "\n" << Joined(s.Since(start));
        if (members[i].checked) {
            EXPECT_TRUE(s.Traced(start,
                                 "SecurityError: Error #2070: Security sandbox violation: caller "
                                 "http://other.example/c.swf cannot access Stage owned by "
                                 "http://g.example/doc.swf."))
                << members[i].what << "\n"
                << Joined(s.Since(start));
        }
    }
    p.m.Frame();
}

// The player's sound transform and buffer time are the stage owner's to set; reading them and
// a negative buffer time's RangeError are anyone's.
TEST(ApplicationDomain, OnlyTheStageOwnersCodeSetsTheMixersTransformAndBufferTime) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    struct Member {
        const char* what;
        const char* code;  // with SoundMixer on the stack, leaving nothing
        const char* refused;  // what code of another domain hears, or null
    } members[] = {
        {"soundTransform",
         "        findpropstrict \"kestrel.media\"::SoundTransform\n"
         "        constructprop \"kestrel.media\"::SoundTransform, 0\n        setproperty soundTransform\n",
         "SecurityError: Error #2070"},
        {"bufferTime = 0", "        pushbyte 0\n        setproperty bufferTime\n", "SecurityError: Error #2070"},
        {"bufferTime = -1", "        pushbyte -1\n        setproperty bufferTime\n", "RangeError: Error #2027"},
        {"read soundTransform", "        getproperty soundTransform\n        pop\n", nullptr},
        {"read bufferTime", "        getproperty bufferTime\n        pop\n", nullptr},
    };
    std::string probes;
    for (size_t i = 0; i < std::size(members); ++i)
        probes += "    method probe" + std::to_string(i) +
                  "() : void {\n        getlocal0\n        pushscope\n        getlex \"kestrel.media\"::SoundMixer\n" +
                  members[i].code + "        findpropstrict trace\n        pushstring \"ok\"\n" +
                  "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    const std::vector<uint8_t> child = DomainMovie("Mixer", DomainBlock("Mixer", "", probes, "Thing", ""));
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(child)}));
    const Atom content = s.Keep(s.Get(loader, "content"));
    auto run = [&](bool foreign) {
        for (size_t i = 0; i < std::size(members); ++i) {
            const Member& m = members[i];
            const size_t start = p.m.lines.size();
            const bool done = s.Call(content, ("probe" + std::to_string(i)).c_str(), {});
            const bool expectRefusal = m.refused && (foreign || std::string(m.refused).rfind("Range", 0) == 0);
            EXPECT_EQ(done, !expectRefusal) << m.what << (foreign ? " foreign" : " own") << "\n"
                                            << Joined(s.Since(start));
            if (expectRefusal) EXPECT_TRUE(s.Traced(start, m.refused)) << m.what << "\n" << Joined(s.Since(start));
        }
    };
    run(false);
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
    run(true);
    p.m.Frame();
}

// The stage's children of the root movie: code of another sandbox may not take them off the
// stage or swap them (SecurityError 2047).
TEST(ApplicationDomain, CodeOfAnotherSandboxLeavesTheStagesChildrenInPlace) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    const std::string childAccess =
        "    method removeFirst() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
        "        getproperty stage\n        pushbyte 0\n        callpropvoid removeChildAt, 1\n        returnvoid\n    "
        "}\n"
        "    method swapFirst() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
        "        getproperty stage\n        pushbyte 0\n        pushbyte 0\n        callpropvoid swapChildrenAt, 2\n"
        "        returnvoid\n    }\n"
        "    method getFirst() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
        "        getproperty stage\n        pushbyte 0\n        callpropvoid getChildAt, 1\n        returnvoid\n    "
        "}\n";
    const std::vector<uint8_t> mover = DomainMovie("Mover", DomainBlock("Mover", "", childAccess, "MoverPart", ""));
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(mover)}));
    const Atom moverContent = s.Keep(s.Get(loader, "content"));
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/m.swf"));
    // The stage's own operations are named as the stage's (2047); those it inherits by their
    // names, with the error of the refused access to the child's content.
    const char* const kAllowDomain = " This may be worked around by calling Security.allowDomain.";
    const struct {
        const char* method;
        const char* error;
        const char* op;
        const char* hint;
    } calls[] = {{"removeFirst", "2047", "Stage.removeChildAt", ""},
                 {"swapFirst", "2047", "Stage.swapChildrenAt", ""},
                 {"getFirst", "2121", "getChildAt", kAllowDomain}};
    for (const auto& c : calls) {
        const size_t start = p.m.lines.size();
        EXPECT_FALSE(s.Call(moverContent, c.method, {})) << c.method;
        EXPECT_TRUE(s.Traced(start, std::string("SecurityError: Error #") + c.error +
                                        ": Security sandbox violation: " + c.op +
                                        ": http://other.example/m.swf cannot access http://g.example/doc.swf." +
                                        c.hint))
            << c.method << "\n"
            << Joined(s.Since(start));
    }
    EXPECT_EQ(p.m.host.RootClip()->parent(), p.m.host.core()->stage());
    p.m.Frame();
}

// Any container keeps the children that another sandbox's code made from code that may not see
// their content: getChildAt, getChildByName and removeChildAt throw the SecurityError of the
// refusal (2121 without a grant); swaps are not checked.
TEST(ApplicationDomain, ContainersKeepChildrenOfAnotherSandboxFromItsCode) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    auto method = [](const char* name, const char* params, const std::string& body) {
        return std::string("    method ") + name + "(" + params + ") : void {\n        getlocal0\n        pushscope\n" +
               body + "        findpropstrict trace\n        pushstring \"ok\"\n        callpropvoid trace, 1\n" +
               "        returnvoid\n    }\n";
    };
    const std::string members =
        method("getAt", "c:*, n:*", "        getlocal1\n        pushbyte 0\n        callpropvoid getChildAt, 1\n") +
        method("getNamed", "c:*, n:*",
               "        getlocal1\n        getlocal2\n        callproperty getChildByName, 1\n"
               "        pushnull\n        ifne found\n        returnvoid\n    found:\n") +
        method("removeAt", "c:*, n:*",
               "        getlocal1\n        pushbyte 0\n        callpropvoid removeChildAt, 1\n") +
        method("swapAt", "c:*, n:*",
               "        getlocal1\n        pushbyte 0\n        pushbyte 0\n        callpropvoid swapChildrenAt, 2\n");
    const std::vector<uint8_t> reader = DomainMovie("Reader", DomainBlock("Reader", "", members, "ReaderPart", ""));
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(reader)}));
    const Atom content = s.Keep(s.Get(loader, "content"));
    const Atom root = p.m.host.RootClip()->toAtom();
    const Atom name = s.Str("held");
    s.Set(loader, "name", name);
    struct Row {
        const char* method;
        const char* op;  // null: allowed from another sandbox too
    } rows[] = {
        {"getAt", "getChildAt"}, {"getNamed", "getChildByName"}, {"swapAt", nullptr}, {"removeAt", "removeChildAt"}};
    for (const Row& r : rows) {
        if (!r.op) continue;
        if (std::string(r.method) == "removeAt") continue;
        const size_t start = p.m.lines.size();
        EXPECT_TRUE(s.Call(content, r.method, {root, name})) << r.method << "\n" << Joined(s.Since(start));
        EXPECT_EQ(s.Since(start), std::vector<std::string>{"ok"}) << r.method;
    }
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/r.swf"));
    for (const Row& r : rows) {
        const size_t start = p.m.lines.size();
        const bool done = s.Call(content, r.method, {root, name});
        EXPECT_EQ(done, r.op == nullptr) << r.method << "\n" << Joined(s.Since(start));
        if (r.op) {
            EXPECT_TRUE(s.Traced(start, std::string("SecurityError: Error #2121: Security sandbox violation: ") + r.op +
                                            ": http://other.example/r.swf cannot access http://g.example/doc.swf. "
                                            "This may be worked around by calling Security.allowDomain."))
                << r.method << "\n"
                << Joined(s.Since(start));
        }
    }
    EXPECT_EQ(p.m.host.RootClip()->childAt(0)->toAtom(), loader);
    p.m.Frame();
}

// Objects under a point are inaccessible to code whose sandbox may not see their content.
TEST(ApplicationDomain, ObjectsOfAnotherSandboxUnderAPointAreInaccessible) {
    TestHeap();
    RemoteParent p(
        "    method probe() : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        getlocal0\n        findpropstrict \"kestrel.geom\"::Point\n        pushbyte 10\n        pushbyte 10\n"
        "        constructprop \"kestrel.geom\"::Point, 2\n        callproperty areInaccessibleObjectsUnderPoint, 1\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n");
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    const Atom content = LoadedContent(
        s, loader, "Drawn",
        "    method draw() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
        "        getproperty graphics\n        dup\n        pushbyte 0\n        callpropvoid beginFill, 1\n"
        "        pushbyte 0\n        pushbyte 0\n        pushbyte 50\n        pushbyte 50\n"
        "        callpropvoid drawRect, 4\n        returnvoid\n    }\n");
    ASSERT_TRUE(s.Call(content, "draw", {}));
    const Atom root = p.m.host.RootClip()->toAtom();
    size_t start = p.m.lines.size();
    ASSERT_TRUE(s.Call(root, "probe", {}));
    EXPECT_EQ(s.Since(start), std::vector<std::string>{"false"});
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/d.swf"));
    start = p.m.lines.size();
    ASSERT_TRUE(s.Call(root, "probe", {}));
    EXPECT_EQ(s.Since(start), std::vector<std::string>{"true"});
    p.m.Frame();
}

// The stage's focus, made by the root movie's code, keeps itself from code of another sandbox:
// `focus` reads null there and `isFocusInaccessible` true.
TEST(ApplicationDomain, TheFocusKeepsItselfFromCodeOfAnotherSandbox) {
    TestHeap();
    // focusOwn(): the root's code puts a sprite of its own on the stage and focuses it.
    RemoteParent p(
        "    method focusOwn() : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict \"kestrel.display\"::Sprite\n        constructprop \"kestrel.display\"::Sprite, 0\n"
        "        setlocal1\n        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n"
        "        getlocal0\n        getproperty stage\n        getlocal1\n        setproperty focus\n"
        "        returnvoid\n    }\n");
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    // peekFocus(): traces whether the focus reads null and whether it is inaccessible.
    const std::string peek =
        "    method peekFocus() : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        getlocal0\n        getproperty stage\n        getproperty focus\n        pushnull\n"
        "        strictequals\n        getlocal0\n        getproperty stage\n"
        "        callproperty isFocusInaccessible, 0\n        callpropvoid trace, 2\n        returnvoid\n    }\n";
    const Atom content = LoadedContent(s, loader, "Peeker", peek);
    ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "focusOwn", {}));
    size_t start = p.m.lines.size();
    EXPECT_TRUE(s.Call(content, "peekFocus", {}));
    EXPECT_EQ(s.Since(start), std::vector<std::string>{"false false"});
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/p.swf"));
    start = p.m.lines.size();
    EXPECT_TRUE(s.Call(content, "peekFocus", {}));
    EXPECT_EQ(s.Since(start), std::vector<std::string>{"true true"});
    p.m.Frame();
}

// A "render" listener hears the broadcast only when its sandbox and one whose code invalidated
// the stage may script each other; the broadcast consumes the invalidation.
TEST(ApplicationDomain, RenderReachesOnlyListenersOfASandboxThatMayReachTheInvalidatingOne) {
    TestHeap();
    // listen(): a render listener on the object that traces `who`; invalidate(): stage.invalidate.
    auto renderMembers = [](const std::string& who) {
        return "    method heard(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
               "        pushstring \"" +
               who +
               " render\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n"
               "    method listen() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
               "        pushstring \"render\"\n        getlocal0\n        getproperty heard\n"
               "        callpropvoid addEventListener, 2\n        returnvoid\n    }\n"
               "    method unlisten() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
               "        pushstring \"render\"\n        getlocal0\n        getproperty heard\n"
               "        callpropvoid removeEventListener, 2\n        returnvoid\n    }\n"
               "    method invalidate() : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
               "        getproperty stage\n        callpropvoid invalidate, 0\n        returnvoid\n    }\n";
    };
    RemoteParent p(renderMembers("root"));
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    const std::vector<uint8_t> child =
        DomainMovie("Renderer", DomainBlock("Renderer", "", renderMembers("child"), "RendererPart", ""));
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(child)}));
    const Atom content = s.Keep(s.Get(loader, "content"));
    const Atom root = p.m.host.RootClip()->toAtom();
    ASSERT_TRUE(s.Call(root, "listen", {}));
    ASSERT_TRUE(s.Call(content, "listen", {}));
    p.m.Frame();
    struct Step {
        const char* what;
        std::vector<Atom> invalidators;
        std::vector<std::string> heard;
    };
    // The same sandbox first, then the child in a sandbox of its own.
    const Step same[] = {{"the root invalidates", {root}, {"root render", "child render"}}};
    for (const Step& step : same) {
        for (Atom who : step.invalidators) ASSERT_TRUE(s.Call(who, "invalidate", {})) << step.what;
        const size_t start = p.m.lines.size();
        p.m.Frame();
        EXPECT_EQ(s.Since(start), step.heard) << step.what;
    }
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/r.swf"));
    // A listener is judged by the sandbox of the code that registered it: the child registers
    // again from its new one.
    ASSERT_TRUE(s.Call(content, "unlisten", {}));
    ASSERT_TRUE(s.Call(content, "listen", {}));
    const Step apart[] = {
        {"the child invalidates", {content}, {"child render"}},
        {"the root invalidates", {root}, {"root render"}},
        {"nobody invalidates", {}, {}},
        {"both invalidate", {root, content}, {"root render", "child render"}},
    };
    for (const Step& step : apart) {
        for (Atom who : step.invalidators) ASSERT_TRUE(s.Call(who, "invalidate", {})) << step.what;
        const size_t start = p.m.lines.size();
        p.m.Frame();
        std::vector<std::string> heard;
        for (const std::string& line : s.Since(start))
            if (line.find(" render") != std::string::npos && line.find("Security") == std::string::npos)
                heard.push_back(line);
        EXPECT_EQ(heard, step.heard) << step.what << "\n" << Joined(s.Since(start));
    }
}

TEST(ApplicationDomain, ARemoteMovieLoadsNoLocalFile) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    const Atom request = s.New("kestrel.net.URLRequest", {s.Str("file:///tmp/secret.swf")});
    const size_t start = p.m.lines.size();
    EXPECT_FALSE(s.Call(p.Loader(), "load", {request}));
    EXPECT_TRUE(s.Traced(start,
                         "SecurityError: Error #2148: SWF file http://g.example/doc.swf cannot access local "
                         "resource file:///tmp/secret.swf."))
        << Joined(s.Since(start));
}

TEST(ApplicationDomain, ContentOfAnotherSandboxIsRefused) {
    TestHeap();
    // peek(loader): traces whether the loader's content and its info's content are there.
    RemoteParent p(
        "    method peek(l:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        pushstring \"content\"\n        getlocal1\n        getproperty content\n        pushnull\n"
        "        equals\n        not\n        getlocal1\n        getproperty contentLoaderInfo\n"
        "        getproperty content\n        pushnull\n        equals\n        not\n"
        "        callpropvoid trace, 3\n        returnvoid\n    }\n");
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(ThingChild("Other", "O"))}));
    const Atom root = p.m.host.RootClip()->toAtom();
    size_t start = p.m.lines.size();
    EXPECT_TRUE(s.Call(root, "peek", {loader}));
    EXPECT_EQ(s.Since(start), std::vector<std::string>{"content true true"});
    // The content now belongs to another web host, which did not allow the parent's.
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
    start = p.m.lines.size();
    EXPECT_FALSE(s.Call(root, "peek", {loader}));
    EXPECT_TRUE(s.Traced(start,
                         "SecurityError: Error #2121: Security sandbox violation: Loader.content: "
                         "http://g.example/doc.swf cannot access http://other.example/c.swf. This may be "
                         "worked around by calling Security.allowDomain."))
        << Joined(s.Since(start));
    p.m.Frame();
}

// A listener method `name` that traces the event's type, whether its property `named` holds an
// object, and its Boolean `flag`.
std::string NamingListener(const std::string& name, const std::string& named, const std::string& flag) {
    return "    method " + name +
           "(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
           "        getlocal1\n        getproperty type\n        getlocal1\n        getproperty " +
           named + "\n        pushnull\n        equals\n        not\n        getlocal1\n        getproperty " + flag +
           "\n        callpropvoid trace, 3\n        returnvoid\n    }\n";
}

// A focus event tells its listeners of an object in a sandbox that may not script theirs only
// that there is one.
TEST(ApplicationDomain, FocusEventsKeepObjectsOfAnotherSandboxUnnamed) {
    TestHeap();
    // watch(loader): traces the type of each focus event reaching the loader, whether it names
    // its related object and whether it says that one was kept from it.
    RemoteParent p(
        "    method watch(l:*) : void {\n        getlocal1\n        pushstring \"focusIn\"\n        getlocal0\n"
        "        getproperty heard\n        callpropvoid addEventListener, 2\n        getlocal1\n"
        "        pushstring \"focusOut\"\n        getlocal0\n        getproperty heard\n"
        "        callpropvoid addEventListener, 2\n        returnvoid\n    }\n" +
        NamingListener("heard", "relatedObject", "isRelatedObjectInaccessible"));
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(ThingChild("Other", "O"))}));
    const Atom root = p.m.host.RootClip()->toAtom();
    const Atom stage = s.Keep(s.Get(root, "stage"));
    const Atom content = s.Keep(s.Get(loader, "content"));
    ASSERT_TRUE(s.Call(root, "watch", {loader}));
    auto moves = [&] {
        const size_t start = p.m.lines.size();
        s.Set(stage, "focus", content);
        s.Set(stage, "focus", loader);
        s.Set(stage, "focus", corvex::nullObjectAtom);
        return s.Since(start);
    };
    EXPECT_EQ(moves(), (std::vector<std::string>{"focusIn false false", "focusOut true false", "focusIn true false",
                                                 "focusOut false false"}));
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
    // The content's own events no longer travel up into the loader's sandbox; the loader's
    // name the content only as an object kept from it.
    EXPECT_EQ(moves(), (std::vector<std::string>{"focusIn false true", "focusOut false false"}));
    p.m.Frame();
}

// Pointer and menu events tell their listeners of an object in a sandbox that may not script
// theirs only that there is one; a menu names its target only beside an owner.
TEST(ApplicationDomain, PointerAndMenuEventsKeepObjectsOfAnotherSandboxUnnamed) {
    TestHeap();
    // watch(loader): traces, for each "mouseOver" and "menuSelect" reaching the loader, whether
    // it names its related object or mouse target and whether it says that one was kept from it.
    RemoteParent p(
        "    method watch(l:*) : void {\n        getlocal1\n        pushstring \"mouseOver\"\n        getlocal0\n"
        "        getproperty over\n        callpropvoid addEventListener, 2\n        getlocal1\n"
        "        pushstring \"menuSelect\"\n        getlocal0\n        getproperty menu\n"
        "        callpropvoid addEventListener, 2\n        returnvoid\n    }\n" +
        NamingListener("over", "relatedObject", "isRelatedObjectInaccessible") +
        NamingListener("menu", "mouseTarget", "isMouseTargetInaccessible"));
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(ThingChild("Other", "O"))}));
    const Atom content = s.Keep(s.Get(loader, "content"));
    ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "watch", {loader}));
    auto* at = static_cast<DisplayObjectObject*>(corvex::atomPtr(loader));
    auto* other = static_cast<DisplayObjectObject*>(corvex::atomPtr(content));
    auto sends = [&] {
        const size_t start = p.m.lines.size();
        corvex::GCEnterScope entered(&p.m.gc);
        p.m.host.core()->callIntoScript([&] {
            at->DispatchMouseEvent("mouseOver", true, false, other, kestrel_api::EventDispatcherObject::PointerState{});
            at->DispatchContextMenuEvent("menuSelect", false, false, other, at);
            at->DispatchContextMenuEvent("menuSelect", false, false, other, nullptr);
            at->DispatchContextMenuEvent("menuSelect", false, false, nullptr, at);
        });
        return s.Since(start);
    };
    EXPECT_EQ(sends(), (std::vector<std::string>{"mouseOver true false", "menuSelect true false",
                                                 "menuSelect false true", "menuSelect false false"}));
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
    EXPECT_EQ(sends(), (std::vector<std::string>{"mouseOver false true", "menuSelect false true",
                                                 "menuSelect false true", "menuSelect false false"}));
    p.m.Frame();
}

TEST(ApplicationDomain, DrawingContentOfAnotherSandboxIsRefused) {
    TestHeap();
    // grab(loader): draws the loader into a new bitmap data and traces that it did.
    RemoteParent p(
        "    method grab(l:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 8\n        pushbyte 8\n"
        "        constructprop \"kestrel.display\"::BitmapData, 2\n        getlocal1\n"
        "        callpropvoid draw, 1\n        findpropstrict trace\n        pushstring \"drawn\"\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n");
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(ThingChild("Other", "O"))}));
    const Atom root = p.m.host.RootClip()->toAtom();
    size_t start = p.m.lines.size();
    EXPECT_TRUE(s.Call(root, "grab", {loader}));
    EXPECT_EQ(s.Since(start), std::vector<std::string>{"drawn"});
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
    start = p.m.lines.size();
    EXPECT_FALSE(s.Call(root, "grab", {loader}));
    const std::vector<std::string> lines = s.Since(start);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("SecurityError: Error #2121: Security sandbox violation: BitmapData.draw: "
                             "http://g.example/doc.swf cannot access http://other.example/c.swf.",
                             0),
              0u)
        << Joined(lines);
    p.m.Frame();
}

// A context's requestedContentParent receives the loaded content in place of the loader, through
// its addChild; older content, which that refuses, stays in the loader and the info hears why.
TEST(ApplicationDomain, TheRequestedContentParentReceivesTheContent) {
    // watch(info): traces the text of every "asyncError" on the info.
    const std::string members =
        "    method watch(i:*) : void {\n        getlocal1\n        pushstring \"asyncError\"\n"
        "        getlocal0\n        getproperty heard\n        callpropvoid addEventListener, 2\n"
        "        returnvoid\n    }\n"
        "    method heard(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        getlocal1\n        getproperty text\n        callpropvoid trace, 1\n        returnvoid\n    }\n";
    swftest::SwfBuilder old(8);
    old.FileAttributes(0).ShowFrame().End();
    struct Case {
        const char* what;
        std::vector<uint8_t> movie;
        bool inParent;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"a movie of ActionScript 3", ThingChild("Placed", "P"), true, {"Placed P true"}},
        {"older content", old.Build(), false, {"Error #2195: Error thrown as Loader called addChild."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHeap();
        RemoteParent p(members);
        DomainScript s(p.m);
        const Atom loader = p.Loader();
        ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "watch", {s.Get(loader, "contentLoaderInfo")}));
        const Atom parent = s.New("kestrel.display.Sprite");
        const Atom context = s.New("kestrel.system.LoaderContext");
        s.Set(context, "requestedContentParent", parent);
        const size_t start = p.m.lines.size();
        ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(c.movie), context}));
        EXPECT_EQ(s.Since(start), c.heard);
        const Atom content = s.Keep(s.Get(loader, "content"));
        ASSERT_TRUE(corvex::isObjectAtom(content));
        EXPECT_EQ(static_cast<DisplayObjectObject*>(corvex::atomPtr(content))->parent(),
                  corvex::atomPtr(c.inParent ? parent : loader));
        EXPECT_EQ(s.Text(s.Get(loader, "numChildren")), c.inParent ? "0" : "1");
        p.m.Frame();
    }
}

// The sandbox that decides a draw is the calling code's: a movie of another sandbox draws its
// own content but not its parent's, whatever the root movie could read.
TEST(ApplicationDomain, ADrawIsJudgedByTheSandboxOfTheCallingCode) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    // grab(target): draws the target into a new bitmap data and traces that it did.
    const Atom content = LoadedContent(
        s, p.Loader(), "Drawer",
        "    method grab(t:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 8\n        pushbyte 8\n"
        "        constructprop \"kestrel.display\"::BitmapData, 2\n        getlocal1\n"
        "        callpropvoid draw, 1\n        findpropstrict trace\n        pushstring \"drawn\"\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n"
        // grabOutside(target): the same with a clip rectangle wholly outside the bitmap data.
        "    method grabOutside(t:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 8\n        pushbyte 8\n"
        "        constructprop \"kestrel.display\"::BitmapData, 2\n        getlocal1\n"
        "        pushnull\n        pushnull\n        pushnull\n"
        "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 20\n        pushbyte 20\n"
        "        pushbyte 4\n        pushbyte 4\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
        "        callpropvoid draw, 5\n        findpropstrict trace\n        pushstring \"drawn\"\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n");
    ASSERT_TRUE(corvex::isObjectAtom(content));
    ASSERT_TRUE(p.MoveContent(p.Loader(), "http://other.example/c.swf"));
    const Atom root = p.m.host.RootClip()->toAtom();
    struct Case {
        const char* what;
        const char* method;
        Atom target;
        const char* first;  // the first line traced
    };
    const char kRefused[] = "SecurityError: Error #2121: Security sandbox violation: BitmapData.draw: "
                            "http://other.example/c.swf cannot access http://g.example/doc.swf.";
    const Case cases[] = {
        {"its own content", "grab", content, "drawn"},
        {"its parent's content", "grab", root, kRefused},
        // Nothing would be drawn, yet the content is judged all the same.
        {"its own content clipped away", "grabOutside", content, "drawn"},
        {"its parent's content clipped away", "grabOutside", root, kRefused},
    };
    for (const Case& c : cases) {
        const size_t start = p.m.lines.size();
        s.Call(content, c.method, {c.target});
        const std::vector<std::string> lines = s.Since(start);
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines[0].rfind(c.first, 0), 0u) << c.what << "\n" << Joined(lines);
    }
    p.m.Frame();
}

// A child that listens on its own loaderInfo's uncaughtErrorEvents and throws 1009 from its
// "enterFrame" listener; its listener traces "child saw" and the value `seen` leaves on the stack
// (the event's phase by default).
std::vector<uint8_t> FrameThrowingChild(
    const std::string& seen = "        getlocal1\n        getproperty eventPhase\n") {
    const std::string ctor =
        "        getlocal0\n        getproperty loaderInfo\n        getproperty uncaughtErrorEvents\n"
        "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty own\n"
        "        callpropvoid addEventListener, 2\n"
        "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n"
        "        getproperty tick\n        callpropvoid addEventListener, 2\n";
    const std::string members =
        "    method own(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict trace\n        pushstring \"child saw\"\n" +
        seen +
        "        callpropvoid trace, 2\n        returnvoid\n    }\n"
        "    method tick(e:*) : void {\n        getlocal0\n        pushscope\n        pushnull\n"
        "        getproperty foo\n        pop\n        returnvoid\n    }\n";
    return DomainMovie("Ticker", DomainBlock("Ticker", ctor, members, "TickerPart", ""));
}

TEST(ApplicationDomain, UncaughtErrorsStayInSandboxesThatMayNotScriptTheMovie) {
    TestHeap();
    const std::string seen =
        "    method seen(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict trace\n        pushstring \"parent saw\"\n        callpropvoid trace, 1\n"
        "        getlocal1\n        callpropvoid preventDefault, 0\n        returnvoid\n    }\n"
        "    method listen(l:*) : void {\n        getlocal0\n        pushscope\n        getlocal1\n"
        "        getproperty uncaughtErrorEvents\n        pushstring \"uncaughtError\"\n"
        "        getlocal0\n        getproperty seen\n        callpropvoid addEventListener, 2\n"
        "        returnvoid\n    }\n";
    for (bool otherSandbox : {false, true}) {
        RemoteParent p(seen);
        DomainScript s(p.m);
        const Atom loader = p.Loader();
        const Atom root = p.m.host.RootClip()->toAtom();
        ASSERT_TRUE(s.Call(root, "listen", {loader}));
        ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(FrameThrowingChild())}));
        if (otherSandbox) {
            ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
        }
        const size_t start = p.m.lines.size();
        p.m.Frame();
        std::vector<std::string> lines = s.Since(start);
        const bool reported = s.Traced(start, "TypeError: Error #1009");
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("parent", 0) && l.rfind("child", 0); }),
                    lines.end());
        // The parent's listener, in a sandbox the child did not allow, neither sees nor handles it.
        const std::vector<std::string> expected = otherSandbox ? std::vector<std::string>{"child saw 2"}
                                                               : std::vector<std::string>{"child saw 2", "parent saw"};
        EXPECT_EQ(lines, expected) << Joined(p.m.lines);
        EXPECT_EQ(reported, otherSandbox) << Joined(p.m.lines);
    }
}

TEST(ApplicationDomain, ALoadedImageHasItsPixelsAsBitmapData) {
    TestHeap();
    Movie m(DomainParent());
    DomainScript s(m);
    const Atom loader = s.New("kestrel.display.Loader");
    auto colour = [](uint32_t x, uint32_t y) { return (x * 0x40u) << 16 | (y * 0x30u) << 8 | 0x11u; };
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(swftest::RgbPng(4, 3, colour))}));
    const Atom data = s.Keep(s.Get(s.Get(loader, "content"), "bitmapData"));
    ASSERT_NE(s.Text(data), "null");
    EXPECT_EQ(s.Text(s.Get(data, "width")), "4");
    EXPECT_EQ(s.Text(s.Get(data, "height")), "3");
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            Atom pixel = corvex::undefinedAtom;
            s.Call(data, "getPixel32", {s.core->intToAtom(int32_t(x)), s.core->intToAtom(int32_t(y))}, &pixel);
            EXPECT_EQ(s.Text(pixel), std::to_string(0xFF000000u | colour(x, y))) << x << "," << y;
        }
    m.Frame();
}

}  // namespace

namespace {

// A movie without a document class whose script traces `who` and what a new Object's `mark`
// reads, then sets Object.prototype.mark to `who`. Its class Probe has reach(o), which adds
// null to o, self(o), which adds o to itself, index(o), which reads o's child 99, make(),
// which makes a DisplayObject (an abstract base), owner(o), which reads o's loader, and
// label(o), which has o hear "frameLabel".
// framesBeforeScript empty frames come first: the block runs when the movie reaches its frame.
std::vector<uint8_t> SandboxProbe(const std::string& who, int framesBeforeScript = 0) {
    const std::string source =
        "class Probe extends Object {\n    iinit () {\n        getlocal0\n        constructsuper 0\n"
        "        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n"
        "    static method reach(o:*) : void {\n        getlocal0\n        pushscope\n        getlocal1\n"
        "        pushnull\n        callpropvoid addChild, 1\n        returnvoid\n    }\n"
        "    static method self(o:*) : void {\n        getlocal0\n        pushscope\n        getlocal1\n"
        "        getlocal1\n        callpropvoid addChild, 1\n        returnvoid\n    }\n"
        "    static method index(o:*) : void {\n        getlocal0\n        pushscope\n        getlocal1\n"
        "        pushbyte 99\n        callpropvoid getChildAt, 1\n        returnvoid\n    }\n"
        "    static method make(o:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict \"kestrel.display\"::DisplayObject\n"
        "        constructprop \"kestrel.display\"::DisplayObject, 0\n        pop\n        returnvoid\n    }\n"
        "    static method owner(o:*) : void {\n        getlocal0\n        pushscope\n        getlocal1\n"
        "        getproperty loader\n        pop\n        returnvoid\n    }\n"
        "    static method label(o:*) : void {\n        getlocal0\n        pushscope\n        getlocal1\n"
        "        pushstring \"frameLabel\"\n        getlex trace\n        callpropvoid addEventListener, 2\n"
        "        returnvoid\n    }\n}\n"
        "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n        getlex Object\n"
        "        pushscope\n        getlex Object\n        newclass Probe\n        popscope\n"
        "        initproperty Probe\n        findpropstrict trace\n        pushstring \"" +
        who +
        " \"\n        getlex Object\n        construct 0\n        getproperty mark\n        add\n"
        "        callpropvoid trace, 1\n        getlex Object\n        getproperty prototype\n"
        "        pushstring \"" +
        who + "\"\n        setproperty mark\n        returnvoid\n    }\n    class Probe\n}\n";
    MovieSpec spec;
    spec.version = 11;
    spec.mainClass = "";
    spec.source = source;
    spec.framesBeforeScript = framesBeforeScript;
    return BuildMovie(spec);
}

// A movie of `url` loaded under the parent's root, as a Loader's load from that URL does, into
// `domain` when given (and under `loader`, which then holds it); each at a depth of its own.
ScriptPlayer* LoadSandboxMovie(RemoteParent& p, const char* url, const std::vector<uint8_t>& bytes,
                               corvex::DomainEnv* domain = nullptr, corvex::ScriptObject* loader = nullptr) {
    static int32_t depth = 100;
    ScriptPlayer* movie = p.m.host.CreateLoadedMovie(p.m.movie.rootObject, url);
    movie->depth = ++depth;
    if (domain || loader) p.m.host.core()->setMovieDomain(movie, domain, loader);
    movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie->FinishStreamData();
    movie->StreamComplete(true);
    if (!movie->started) movie->StartMovie();
    p.m.host.AfterFrame();
    return movie;
}

// What the method of the movie's Probe threw for `target`: the error object, null when nothing
// threw.
corvex::ScriptObject* SandboxReachError(PlayerAvmCore* core, ScriptPlayer* movie, Atom target,
                                        const char* method = "reach") {
    corvex::ScriptObject* error = nullptr;
    corvex::Exception* e = corvex::catchException(core, [&] {
        corvex::ClassClosure* probe = core->findClassInDomain(core->domainEnvOf(movie), "Probe");
        const Atom fn = core->playerToplevel()->getpublicproperty(probe->toAtom(), core->internStringLatin1(method));
        Atom argv[2] = {probe->toAtom(), target};
        static_cast<corvex::ScriptObject*>(corvex::atomPtr(fn))->call(1, argv);
    });
    if (e && corvex::isObjectAtom(e->atom)) error = static_cast<corvex::ScriptObject*>(corvex::atomPtr(e->atom));
    return error;
}

}  // namespace

// The movies of one security domain share a toplevel; a movie of another domain runs on its own,
// whose builtin objects (Object.prototype here) are apart from the first's both ways. The stage
// stays the first's.
TEST(ApplicationDomain, EachSecurityDomainHasAToplevelOfItsOwn) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    PlayerAvmCore* core = s.core;
    PlayerToplevel* root = core->playerToplevel();
    const Atom rootPrototype = root->objectClass()->prototypePtr()->toAtom();
    s.Set(rootPrototype, "mark", s.Str("g"));
    const size_t start = p.m.lines.size();
    ScriptPlayer* same = LoadSandboxMovie(p, "http://g.example/same.swf", SandboxProbe("same"));
    ScriptPlayer* other = LoadSandboxMovie(p, "http://other.example/o.swf", SandboxProbe("other"));
    ScriptPlayer* again = LoadSandboxMovie(p, "http://other.example/again.swf", SandboxProbe("again"));
    EXPECT_EQ(s.Since(start), (std::vector<std::string>{"same g", "other undefined", "again other"}));
    EXPECT_EQ(core->getToplevelForMovie(&p.m.movie), root);
    EXPECT_EQ(core->getToplevelForMovie(same), root);
    PlayerToplevel* theirs = core->getToplevelForMovie(other);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, root);
    EXPECT_EQ(core->getToplevelForMovie(again), theirs);
    // What the other domain's movies set stays in their world; the root's is what the same
    // domain's movie set.
    EXPECT_EQ(s.Text(s.Get(rootPrototype, "mark")), "same");
    EXPECT_EQ(s.Text(s.Get(theirs->objectClass()->prototypePtr()->toAtom(), "mark")), "again");
    ASSERT_NE(core->stage(), nullptr);
    EXPECT_EQ(core->stage()->toplevel(), root);
    // The other world has the player's classes of its own over the same types.
    corvex::ClassClosure* sprite = theirs->findClassByName("kestrel.display.Sprite");
    EXPECT_NE(sprite, root->findClassByName("kestrel.display.Sprite"));
    EXPECT_EQ(sprite->ivtable()->traits, root->findClassByName("kestrel.display.Sprite")->ivtable()->traits);
    p.m.Frame();
}

namespace {

// A timer of the test's own that never fires by itself.
struct IdleClock : IntervalClock {
    double CurrentTime() override { return 0; }
    double NextFrameTime() override { return 1000; }
    double FramePeriod() override { return 1000; }
    int32_t ActiveMovieVersion() override { return 10; }
};
struct IdleTimer : IntervalTimer {
    IdleTimer(IntervalClock& clock, const void* owner) : IntervalTimer(true, clock, owner, 100, true) {}
    void Fire() override {}
};

// A sprite character of the movie, linked to the player class named (false when it could not be).
CharacterDef* LinkedSprite(RemoteParent& p, ScriptPlayer* movie, uint32_t id, const char* cls) {
    CharacterDef* c = movie->CreateCharacter(id);
    if (!c) return nullptr;
    c->type = kCharSprite;
    return p.m.host.BindSymbolClass(movie, cls, c) ? c : nullptr;
}

}  // namespace

// Each world lists the movies of its sandbox that link classes to symbols, in the order they
// first did: a class's symbol is looked for movie by movie, the class itself and then its bases;
// one world does not see another's links (the player's classes are the same types in both), a
// movie that goes leaves the list, and a world stops the intervals of the movies it lists.
TEST(ApplicationDomain, EachWorldFindsTheSymbolsOfItsOwnMoviesInTheirOrder) {
    TestHeap();
    RemoteParent p;
    PlayerAvmCore* core = p.m.host.core();
    PlayerToplevel* root = core->playerToplevel();
    ScriptPlayer* same = LoadSandboxMovie(p, "http://g.example/same.swf", SandboxProbe("same"));
    ScriptPlayer* first = LoadSandboxMovie(p, "http://other.example/first.swf", SandboxProbe("first"));
    ScriptPlayer* second = LoadSandboxMovie(p, "http://other.example/second.swf", SandboxProbe("second"));
    PlayerToplevel* theirs = core->getToplevelForMovie(first);
    ASSERT_NE(theirs, root);
    ASSERT_EQ(core->getToplevelForMovie(second), theirs);
    // The root movie's document class linked it to its world first.
    EXPECT_EQ(root->firstSymbolClassMovie(), &p.m.movie);
    EXPECT_EQ(theirs->firstSymbolClassMovie(), nullptr);
    CharacterDef* sprite = LinkedSprite(p, first, 10, "kestrel.display.Sprite");
    CharacterDef* clip = LinkedSprite(p, second, 11, "kestrel.display.MovieClip");
    CharacterDef* rootClip = LinkedSprite(p, same, 12, "kestrel.display.MovieClip");
    ASSERT_TRUE(sprite && clip && rootClip) << Joined(p.m.lines);
    EXPECT_EQ(theirs->firstSymbolClassMovie(), first);
    // The first movie of the list that links MovieClip or a base: the Sprite of `first`.
    EXPECT_EQ(p.m.host.FindCharacterForClass(second, "kestrel.display.MovieClip"), sprite);
    EXPECT_EQ(p.m.host.FindCharacterForClass(same, "kestrel.display.MovieClip"), rootClip);
    EXPECT_EQ(p.m.host.FindCharacterForClass(&p.m.movie, "kestrel.display.Sprite"), nullptr);
    EXPECT_EQ(core->classForCharacter(clip), theirs->findClassByName("kestrel.display.MovieClip"));
    EXPECT_EQ(core->classForCharacter(rootClip), root->findClassByName("kestrel.display.MovieClip"));
    EXPECT_EQ(root->findClassForCharacter(clip), nullptr);

    IdleClock clock;
    IntervalMgr intervals(clock);
    const int owner = 0;
    int32_t id = 0;
    for (const void* o : {static_cast<const void*>(first), static_cast<const void*>(second),
                          static_cast<const void*>(same), static_cast<const void*>(&owner)})
        ASSERT_TRUE(intervals.Add(std::make_unique<IdleTimer>(clock, o), &id));
    theirs->dropIntervalsOfMovies(&intervals);
    EXPECT_EQ(intervals.Count(), 2u);

    // `first` goes: MovieClip finds `second`'s own symbol now.
    p.m.host.DestroyLoadedMovie(first);
    EXPECT_EQ(theirs->firstSymbolClassMovie(), second);
    EXPECT_EQ(p.m.host.FindCharacterForClass(second, "kestrel.display.MovieClip"), clip);
    core->dropIntervalsOfMovies(&intervals);
    EXPECT_EQ(intervals.Count(), 1u);
    EXPECT_TRUE(intervals.Find(id) != nullptr);

    // A symbol of another kind than the one asked for is broken content: the player halts (and,
    // with no script code running, the error is the missing context's).
    corvex::Exception* e = corvex::catchException(core, [&] {
        theirs->findCharacterForClass(theirs->findClassByName("kestrel.display.MovieClip")->ivtable()->traits,
                                      kCharBinaryData);
    });
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(core->halted());
    EXPECT_EQ(Text(core, e->atom).rfind("SecurityError: Error #2000", 0), 0u) << Text(core, e->atom);
}

namespace {

// A clock the test moves, and a timer that counts its firings.
struct MovingClock : IdleClock {
    double now = 0;
    double CurrentTime() override { return now; }
    double NextFrameTime() override { return now + 1000; }
};
struct CountingTimer : IntervalTimer {
    CountingTimer(IntervalClock& clock, const void* owner, int* fired)
        : IntervalTimer(true, clock, owner, 100, false), fired(fired) {}
    void Fire() override { ++*fired; }
    int* fired;
};

}  // namespace

// The machine's end takes the player's timers of the movies its worlds list out of the table
// before those movies go, so none fires for a movie that is gone; the table's other timers
// stay. A table that went first is not touched.
TEST(ApplicationDomain, TheMachinesEndDropsTheTimersOfItsWorldsMovies) {
    TestHeap();
    MovingClock clock;
    IntervalMgr intervals(clock);
    int fired = 0;
    const int other = 0;
    int32_t id = 0;
    {
        RemoteParent p;
        p.m.host.SetIntervals(&intervals);
        ScriptPlayer* first = LoadSandboxMovie(p, "http://other.example/first.swf", SandboxProbe("first"));
        ASSERT_NE(LinkedSprite(p, first, 10, "kestrel.display.Sprite"), nullptr) << Joined(p.m.lines);
        ASSERT_TRUE(intervals.Add(std::make_unique<CountingTimer>(clock, first, &fired), &id));
        ASSERT_TRUE(intervals.Add(std::make_unique<CountingTimer>(clock, &other, &fired), &id));
        clock.now += 150;
        intervals.ServiceAll();
        ASSERT_EQ(fired, 2);
    }
    EXPECT_EQ(intervals.Count(), 1u);
    clock.now += 150;
    intervals.ServiceAll();
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(intervals.Find(id) != nullptr);

    auto gone = std::make_unique<IntervalMgr>(clock);
    {
        RemoteParent p;
        p.m.host.SetIntervals(gone.get());
        ScriptPlayer* first = LoadSandboxMovie(p, "http://other.example/first.swf", SandboxProbe("first"));
        ASSERT_NE(LinkedSprite(p, first, 10, "kestrel.display.Sprite"), nullptr);
        gone.reset();
    }
}

// A new world's classes are made in the profiler's "[builtins]" frame, with the machine's
// building flag up for just that time: every object the profiler records meanwhile sees both
// or neither.
TEST(ApplicationDomain, ANewWorldIsBuiltInItsPseudoFrameWithTheBuildingFlagUp) {
    TestHeap();
    RemoteParent p;
    PlayerAvmCore* core = p.m.host.core();
    corvex::Sampler* sampler = core->sampler;
    ASSERT_NE(sampler, nullptr);
    struct Seen {
        PlayerAvmCore* core;
        corvex::String* frame;
        uint64_t ticks = 0;
        int building = 0, other = 0, apart = 0;
    } seen{core, sampler->lookupPseudoFrameName("[builtins]")};
    ASSERT_NE(seen.frame, nullptr);
    // The profiler reads its clock for each record: the test looks at the machine then.
    sampler->setClock(
        [](void* context) -> uint64_t {
            auto* s = static_cast<Seen*>(context);
            bool inFrame = false;
            for (const corvex::CallStackEntry* e = s->core->callStack; e; e = e->next) inFrame |= e->name == s->frame;
            const bool flag = s->core->buildingToplevel();
            ++(flag ? s->building : s->other);
            if (flag != inFrame) ++s->apart;
            return ++s->ticks * 1000;
        },
        &seen);
    sampler->setTickThreadEnabled(false);
    sampler->startSampling();
    LoadSandboxMovie(p, "http://other.example/o.swf", SandboxProbe("other"));
    sampler->stopSampling();
    EXPECT_GT(seen.building, 0);
    EXPECT_GT(seen.other, 0);
    EXPECT_EQ(seen.apart, 0);
    EXPECT_FALSE(core->buildingToplevel());
    p.m.Frame();
}

// A native called by code of another sandbox on the root's objects throws an error of the
// caller's world: its classes, not the object's.
TEST(ApplicationDomain, ErrorsOfNativesAreOfTheCallersWorld) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    PlayerAvmCore* core = s.core;
    ScriptPlayer* other = LoadSandboxMovie(p, "http://other.example/o.swf", SandboxProbe("other"));
    PlayerToplevel* theirs = core->getToplevelForMovie(other);
    ASSERT_NE(theirs, core->playerToplevel());
    struct Row {
        const char* method;
        Atom target;
        int32_t classNumber;
        int32_t id;
    } rows[] = {
        {"reach", p.m.host.RootClip()->toAtom(), corvex::Toplevel::kTypeErrorClass, 2007},
        {"reach", core->stage()->toAtom(), -1, 2070},  // SecurityError: the stage is its owner's
        // What the natives throw themselves, beside the shared checks.
        {"self", p.m.host.RootClip()->toAtom(), corvex::Toplevel::kArgumentErrorClass, 2024},
        {"index", p.m.host.RootClip()->toAtom(), corvex::Toplevel::kRangeErrorClass, 2006},
        // The abstract bases are told by the classes of the world that makes them.
        {"make", corvex::nullObjectAtom, corvex::Toplevel::kArgumentErrorClass, 2012},
        // The loader's sandbox checks, which the loader's natives make themselves.
        {"owner", s.Keep(s.Get(p.Loader(), "contentLoaderInfo")), -1, 2121},
        {"label", p.m.host.RootClip()->toAtom(), corvex::Toplevel::kTypeErrorClass, 3722},
    };
    for (const Row& r : rows) {
        corvex::ScriptObject* error = SandboxReachError(core, other, r.target, r.method);
        ASSERT_NE(error, nullptr) << r.id;
        EXPECT_EQ(error->toplevel(), theirs) << r.id;
        corvex::ClassClosure* cls =
            r.classNumber >= 0 ? theirs->builtinClass(r.classNumber) : theirs->findClassByName("SecurityError");
        EXPECT_EQ(error->vtable(), cls->ivtable()) << r.id;
        // The worlds share the types: the error is of the root's class by type too ("is").
        corvex::ClassClosure* rootClass = r.classNumber >= 0 ? core->playerToplevel()->builtinClass(r.classNumber)
                                                             : core->findClassByName("SecurityError");
        EXPECT_NE(rootClass, cls);
        EXPECT_TRUE(corvex::istype(error->toAtom(), rootClass->ivtable()->traits)) << r.id;
        EXPECT_EQ(s.Text(s.Get(error->toAtom(), "errorID")), std::to_string(r.id));
    }
    // The same domain's movie gets the root's.
    ScriptPlayer* same = LoadSandboxMovie(p, "http://g.example/same.swf", SandboxProbe("same"));
    corvex::ScriptObject* error = SandboxReachError(core, same, p.m.host.RootClip()->toAtom());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->toplevel(), core->playerToplevel());
    p.m.Frame();
}

// A loader's domain holds the content of its own sandbox only: content of another security domain
// loaded into it gets a domain of its own below its sandbox's system domain, and sees its own
// world's classes there; the loader's domain does not see the content's definitions.
TEST(ApplicationDomain, ContentOfAnotherSecurityDomainStaysOutOfTheLoadersDomain) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    PlayerAvmCore* core = s.core;
    s.Set(core->playerToplevel()->objectClass()->prototypePtr()->toAtom(), "mark", s.Str("g"));
    // The loaders' domains, kept for the test as a loader keeps its own.
    struct KeptDomains : corvex::GCRoot {
        explicit KeptDomains(corvex::GC* gc) : corvex::GCRoot(gc, corvex::GCRoot::ExactTag()) {}
        bool gcTrace(corvex::GC* gc, size_t) override {
            gc->markItem(same);
            gc->markItem(other);
            return false;
        }
        corvex::DomainEnv* same = nullptr;
        corvex::DomainEnv* other = nullptr;
    } kept(&p.m.gc);
    corvex::DomainEnv* forSame = kept.same = core->newDomainEnv(core->rootDomainEnv());
    corvex::DomainEnv* forOther = kept.other = core->newDomainEnv(core->rootDomainEnv());
    const size_t start = p.m.lines.size();
    ScriptPlayer* same = LoadSandboxMovie(p, "http://g.example/same.swf", SandboxProbe("same"), forSame);
    ScriptPlayer* other = LoadSandboxMovie(p, "http://other.example/o.swf", SandboxProbe("other"), forOther);
    EXPECT_EQ(s.Since(start), (std::vector<std::string>{"same g", "other undefined"}));
    EXPECT_EQ(core->domainEnvOf(same), forSame);
    PlayerToplevel* theirs = core->getToplevelForMovie(other);
    corvex::DomainEnv* placed = core->domainEnvOf(other);
    ASSERT_NE(placed, forOther);
    EXPECT_EQ(placed->toplevel(), theirs);
    EXPECT_EQ(placed->base(), theirs->systemEnv());
    EXPECT_NE(corvex::catchException(core, [&] { core->findClassInDomain(forOther, "Probe"); }), nullptr);
    EXPECT_EQ(corvex::catchException(core, [&] { core->findClassInDomain(placed, "Probe"); }), nullptr);
    p.m.Frame();
}

// The LoaderInfo of content of another security domain names the domain its code runs in (one of
// its own sandbox's), not the one its loader asked for, which does not hold its definitions.
TEST(ApplicationDomain, TheInfoOfContentOfAnotherSecurityDomainNamesTheDomainItRunsIn) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    PlayerAvmCore* core = s.core;
    const Atom loader = p.Loader();
    const Atom current = s.Get(s.Class("kestrel.system.ApplicationDomain"), "currentDomain");
    const Atom asked = s.Keep(s.New("kestrel.system.ApplicationDomain", {current}));
    corvex::DomainEnv* askedEnv = static_cast<ApplicationDomainObject*>(corvex::atomPtr(asked))->env();
    const Atom context = s.New("kestrel.system.LoaderContext", {corvex::falseAtom, asked});
    // The block is on the second frame: the content moves to the other sandbox before it runs.
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(SandboxProbe("late", 1)), context})) << Joined(p.m.lines);
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/late.swf"));
    const Atom info = s.Keep(s.Get(loader, "contentLoaderInfo"));
    auto domainOfInfo = [&] {
        const Atom named = s.Get(info, "applicationDomain");
        return corvex::isObjectAtom(named) ? static_cast<ApplicationDomainObject*>(corvex::atomPtr(named))->env()
                                           : nullptr;
    };
    EXPECT_EQ(domainOfInfo(), askedEnv);
    const size_t start = p.m.lines.size();
    for (int i = 0; i < 3 && s.Since(start).empty(); ++i) p.m.Frame();
    ASSERT_EQ(s.Since(start), std::vector<std::string>{"late undefined"});
    DisplayObjectObject* content = static_cast<LoaderObject*>(corvex::atomPtr(loader))->content();
    ASSERT_TRUE(content && content->timeline);
    corvex::DomainEnv* runsIn = core->domainEnvOf(content->timeline->movie);
    ASSERT_NE(runsIn, askedEnv);
    EXPECT_EQ(domainOfInfo(), runsIn);
    auto holdsProbe = [&](Atom domain) {
        Atom held = corvex::undefinedAtom;
        s.Call(domain, "hasDefinition", {s.Str("Probe")}, &held);
        return s.Text(held);
    };
    EXPECT_EQ(holdsProbe(s.Get(info, "applicationDomain")), "true");
    EXPECT_EQ(holdsProbe(asked), "false");
    p.m.Frame();
}

// The uncaught-error event a movie of another security domain hears is of its own world.
TEST(ApplicationDomain, UncaughtErrorEventsAreOfTheWorldOfTheMovieTheyAreToldTo) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    const std::string isOwn =
        "        getlocal1\n        getlex \"kestrel.events\"::UncaughtErrorEvent\n        instanceof\n";
    ScriptPlayer* other = LoadSandboxMovie(p, "http://other.example/t.swf", FrameThrowingChild(isOwn), nullptr,
                                           static_cast<corvex::ScriptObject*>(corvex::atomPtr(p.Loader())));
    ASSERT_NE(s.core->getToplevelForMovie(other), s.core->playerToplevel());
    const size_t start = p.m.lines.size();
    p.m.Frame();
    EXPECT_TRUE(s.Traced(start, "child saw true")) << Joined(p.m.lines);
    p.m.Frame();
}

// The root of a loaded movie of ActionScript 1 and 2 from another security domain is of that
// domain's world.
TEST(ApplicationDomain, TheRootOfLoadedOlderContentIsOfItsMoviesWorld) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    swftest::SwfBuilder old(8);
    old.FileAttributes(0).ShowFrame().End();
    ScriptPlayer* other = LoadSandboxMovie(p, "http://other.example/old.swf", old.Build());
    PlayerToplevel* theirs = s.core->getToplevelForMovie(other);
    ASSERT_NE(theirs, s.core->playerToplevel());
    p.m.Frame();
    DisplayObjectObject* root = p.m.host.ObjectOf(other->rootObject);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->toplevel(), theirs);
    EXPECT_EQ(root->vtable(), theirs->findClassByName("kestrel.display.AVM1Movie")->ivtable());
    p.m.Frame();
}

// A menu's copy, and the copy of its built-in items, are of the world of the menu copied.
TEST(ApplicationDomain, CopiesOfMenusAreOfTheirOriginalsWorld) {
    TestHeap();
    RemoteParent p;
    DomainScript s(p.m);
    PlayerToplevel* theirs =
        s.core->getToplevelForMovie(LoadSandboxMovie(p, "http://other.example/o.swf", SandboxProbe("other")));
    ASSERT_NE(theirs, s.core->playerToplevel());
    Atom menu = corvex::nullObjectAtom;
    ASSERT_TRUE(s.core->callIntoScript(
        [&] { menu = s.Keep(theirs->findClassByName("kestrel.ui.ContextMenu")->constructObject()->toAtom()); }));
    Atom copy = corvex::undefinedAtom;
    ASSERT_TRUE(s.Call(menu, "clone", {}, &copy));
    s.Keep(copy);
    ASSERT_TRUE(corvex::isObjectAtom(copy));
    const Atom items = s.Get(copy, "builtInItems");
    ASSERT_TRUE(corvex::isObjectAtom(items));
    for (Atom made : {copy, items})
        EXPECT_EQ(static_cast<corvex::ScriptObject*>(corvex::atomPtr(made))->toplevel(), theirs);
    EXPECT_EQ(static_cast<corvex::ScriptObject*>(corvex::atomPtr(copy))->vtable(),
              theirs->findClassByName("kestrel.ui.ContextMenu")->ivtable());
    p.m.Frame();
}

namespace {

// A method of a document class: `body` after the scope is set up.
std::string SandboxMethod(const std::string& name, const std::string& args, const std::string& body) {
    return "    method " + name + "(" + args + ") : void {\n        getlocal0\n        pushscope\n" + body +
           "        returnvoid\n    }\n";
}

// A listener tracing `who` and the event's type.
std::string SandboxListener(const std::string& name, const std::string& who) {
    return SandboxMethod(name, "e:*",
                     "        findpropstrict trace\n        pushstring \"" + who +
                         "\"\n        getlocal1\n        getproperty type\n        callpropvoid trace, 2\n");
}

// `on` (code leaving the dispatcher on the stack) gets a plain Event of the type.
std::string SandboxSend(const std::string& on, const char* type, bool bubbles) {
    return on + "        findpropstrict \"kestrel.events\"::Event\n        pushstring \"" + type + "\"\n" +
           (bubbles ? "        pushtrue\n" : "        pushfalse\n") +
           "        constructprop \"kestrel.events\"::Event, 2\n        callpropvoid dispatchEvent, 1\n";
}

std::vector<std::string> SandboxLines(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

}  // namespace

// An uncaughtError listener that throws while an error event nobody heard is offered to it runs
// once: its own error is dropped, never offered again.
TEST(ApplicationDomain, AFailingUncaughtErrorListenerHearsTheUnheardErrorOnce) {
    TestHeap();
    const std::string members =
        SandboxMethod("fail", "e:*",
                  "        findpropstrict trace\n        pushstring \"heard\"\n        callpropvoid trace, 1\n"
                  "        findpropstrict Error\n        pushstring \"listener failed\"\n"
                  "        constructprop Error, 1\n        throw\n") +
        SandboxMethod("go", "",
                  "        getlocal0\n        getproperty loaderInfo\n        getproperty uncaughtErrorEvents\n"
                  "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty fail\n"
                  "        callpropvoid addEventListener, 2\n"
                  "        findpropstrict \"kestrel.events\"::EventDispatcher\n"
                  "        constructprop \"kestrel.events\"::EventDispatcher, 0\n"
                  "        findpropstrict \"kestrel.events\"::ErrorEvent\n        pushstring \"error\"\n"
                  "        pushfalse\n        pushfalse\n        pushstring \"oops\"\n"
                  "        constructprop \"kestrel.events\"::ErrorEvent, 4\n        callpropvoid dispatchEvent, 1\n");
    Movie m(DomainParent("", members));
    DomainScript s(m);
    const size_t start = m.lines.size();
    ASSERT_TRUE(s.Call(m.host.RootClip()->toAtom(), "go", {}));
    EXPECT_EQ(SandboxLines(s.Since(start), "heard"), std::vector<std::string>{"heard"}) << Joined(s.Since(start));
    EXPECT_FALSE(s.Traced(start, "listener failed")) << Joined(s.Since(start));
    EXPECT_TRUE(s.Traced(start, "Error #2044")) << Joined(s.Since(start));
}

// A halted player dispatches nothing more, not even for the listeners still running: here a
// listener after the one whose VerifyError halted it.
TEST(ApplicationDomain, AHaltedPlayerDispatchesNoScriptEvent) {
    TestHeap();
    const std::string members =
        SandboxListener("heard", "heard") +
        SandboxMethod("bad", "e:*",
                      "        findpropstrict VerifyError\n        pushstring \"bad\"\n"
                      "        constructprop VerifyError, 1\n        throw\n") +
        SandboxMethod("relay", "e:*", SandboxSend("        getlocal1\n        getproperty target\n", "pong", false));
    Movie m(DomainParent("", members));
    DomainScript s(m);
    const Atom root = m.host.RootClip()->toAtom();
    const Atom d = s.New("kestrel.events.EventDispatcher");
    for (auto [type, listener] : {std::pair{"ping", "bad"}, {"ping", "relay"}, {"pong", "heard"}})
        ASSERT_TRUE(s.Call(d, "addEventListener", {s.Str(type), s.Keep(s.Get(root, listener))}));
    const size_t start = m.lines.size();
    ASSERT_TRUE(s.Call(d, "dispatchEvent", {s.New("kestrel.events.Event", {s.Str("ping")})}));
    EXPECT_TRUE(s.core->halted());
    EXPECT_EQ(SandboxLines(s.Since(start), "heard"), std::vector<std::string>{}) << Joined(s.Since(start));
}

// Events of a loaded movie's objects travel up only as far as sandboxes that may script each
// other; what a LoaderInfo's listeners of another sandbox are, its movie's code is not told.
TEST(ApplicationDomain, EventsAndListenersStayOnTheirSideOfASandbox) {
    TestHeap();
    const std::string ping = SandboxMethod("ping", "", SandboxSend("        getlocal0\n", "ping", true));
    const std::string asks =
        "        findpropstrict trace\n        pushstring \"told\"\n        getlocal0\n"
        "        getproperty loaderInfo\n        pushstring \"probe\"\n"
        "        callproperty hasEventListener, 1\n        callpropvoid trace, 2\n";
    const std::vector<uint8_t> pinger =
        DomainMovie("Pinger", DomainBlock("Pinger", "", ping + SandboxMethod("asks", "", asks), "PingerPart", ""));
    const std::string rootMembers =
        SandboxListener("heard", "root heard") +
        SandboxMethod("watch", "l:*",
                  "        getlocal1\n        pushstring \"ping\"\n        getlocal0\n        getproperty heard\n"
                  "        callpropvoid addEventListener, 2\n        getlocal1\n"
                  "        getproperty contentLoaderInfo\n        pushstring \"probe\"\n        getlocal0\n"
                  "        getproperty heard\n        callpropvoid addEventListener, 2\n");
    for (bool otherSandbox : {false, true}) {
        RemoteParent p(rootMembers);
        DomainScript s(p.m);
        const Atom loader = p.Loader();
        ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "watch", {loader}));
        ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(pinger)}));
        const Atom content = s.Keep(s.Get(loader, "content"));
        if (otherSandbox) {
            ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
        }
        const size_t start = p.m.lines.size();
        ASSERT_TRUE(s.Call(content, "ping", {}));
        ASSERT_TRUE(s.Call(content, "asks", {}));
        std::vector<std::string> seen = SandboxLines(s.Since(start), "heard");
        for (const std::string& l : SandboxLines(s.Since(start), "told")) seen.push_back(l);
        EXPECT_EQ(seen, (otherSandbox ? std::vector<std::string>{"told false"}
                                      : std::vector<std::string>{"root heard ping", "told true"}))
            << otherSandbox << "\n"
            << Joined(s.Since(start));
        p.m.Frame();
    }
}

// Code of another sandbox gets no container of the loader's as a parent, and stops none of its
// movie's clips.
TEST(ApplicationDomain, ParentsAndClipsOfAnotherSandboxAreOutOfReach) {
    TestHeap();
    MovieSpec spec;
    spec.version = 11;
    spec.mainClass = "Upper";
    spec.frames = 2;
    spec.source = DomainBlock("Upper", "", SandboxMethod("up", "", "        getlocal0\n        getproperty parent\n        pop\n"),
                              "UpperPart", "");
    const std::vector<uint8_t> upper = BuildMovie(spec);
    for (bool otherSandbox : {false, true}) {
        RemoteParent p(SandboxMethod("stopAll", "", "        getlocal0\n        callpropvoid stopAllMovieClips, 0\n"));
        DomainScript s(p.m);
        const Atom loader = p.Loader();
        ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(upper)}));
        const Atom content = s.Keep(s.Get(loader, "content"));
        if (otherSandbox) {
            ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
        }
        const size_t start = p.m.lines.size();
        EXPECT_EQ(s.Call(content, "up", {}), !otherSandbox) << otherSandbox;
        EXPECT_EQ(s.Traced(start, "SecurityError: Error #2047"), otherSandbox) << Joined(s.Since(start));
        ASSERT_EQ(s.Get(content, "isPlaying"), corvex::trueAtom);
        ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "stopAll", {}));
        EXPECT_EQ(s.Get(content, "isPlaying"), otherSandbox ? corvex::trueAtom : corvex::falseAtom) << otherSandbox;
        p.m.Frame();
    }
}

// Loaded content of ActionScript 1 and 2 is no clip of this machine's: stopping all clips
// leaves its timeline playing, while the clips around it stop.
TEST(ApplicationDomain, StoppingAllClipsLeavesLoadedOlderContentPlaying) {
    TestHeap();
    RemoteParent p(SandboxMethod("stopAll", "", "        getlocal0\n        callpropvoid stopAllMovieClips, 0\n"));
    DomainScript s(p.m);
    swftest::SwfBuilder old(8);
    old.FileAttributes(0).ShowFrame().ShowFrame().ShowFrame().End();
    const Atom loader = p.Loader();
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(old.Build())}));
    const Atom content = s.Keep(s.Get(loader, "content"));
    ASSERT_TRUE(corvex::isObjectAtom(content));
    auto* movie = static_cast<DisplayObjectObject*>(corvex::atomPtr(content));
    ASSERT_TRUE(movie->isAvm1Movie());
    ASSERT_NE(movie->timeline, nullptr);
    ASSERT_TRUE(movie->timeline->IsPlaying());
    ScriptThread* main = p.m.host.RootClip()->timeline;
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "stopAll", {}));
    EXPECT_FALSE(main->IsPlaying());
    EXPECT_TRUE(movie->timeline->IsPlaying());
    p.m.Frame();
}

// The stage listeners that a movie's code registered go with the movie.
TEST(ApplicationDomain, AnUnloadedMoviesStageListenersHearNoMore) {
    TestHeap();
    const std::vector<uint8_t> hearer = DomainMovie(
        "Hearer", DomainBlock("Hearer", "",
                              SandboxListener("heard", "child heard") +
                                  SandboxMethod("hearStage", "",
                                            "        getlocal0\n        getproperty stage\n        pushstring \"ping\"\n"
                                            "        getlocal0\n        getproperty heard\n"
                                            "        callpropvoid addEventListener, 2\n"),
                              "HearerPart", ""));
    RemoteParent p(SandboxMethod("pingStage", "", SandboxSend("        getlocal0\n        getproperty stage\n", "ping", false)));
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    const Atom root = p.m.host.RootClip()->toAtom();
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(hearer)}));
    ASSERT_TRUE(s.Call(s.Keep(s.Get(loader, "content")), "hearStage", {}));
    size_t start = p.m.lines.size();
    ASSERT_TRUE(s.Call(root, "pingStage", {}));
    EXPECT_EQ(SandboxLines(s.Since(start), "heard"), std::vector<std::string>{"child heard ping"});
    ASSERT_TRUE(s.Call(loader, "unload", {}));
    start = p.m.lines.size();
    ASSERT_TRUE(s.Call(root, "pingStage", {}));
    EXPECT_EQ(SandboxLines(s.Since(start), "heard"), std::vector<std::string>{}) << Joined(s.Since(start));
    p.m.Frame();
}

// A VerifyError halts the player in whichever world it was made.
TEST(ApplicationDomain, AnUncaughtVerifyErrorOfAnyWorldHaltsThePlayer) {
    TestHeap();
    const std::vector<uint8_t> verifier = DomainMovie(
        "Verifier", DomainBlock("Verifier",
                                "        findpropstrict VerifyError\n        pushstring \"bad\"\n"
                                "        constructprop VerifyError, 1\n        throw\n",
                                "", "VerifierPart", ""));
    for (const char* url : {"http://g.example/v.swf", "http://other.example/v.swf"}) {
        RemoteParent p;
        ASSERT_FALSE(p.m.host.core()->halted());
        LoadSandboxMovie(p, url, verifier);
        EXPECT_TRUE(p.m.host.core()->halted()) << url << "\n" << Joined(p.m.lines);
    }
}

// A render listener is judged by the sandbox of the code that registered it, whatever object it
// is on: here the root's code listens on a loaded movie's content in a sandbox of its own.
TEST(ApplicationDomain, RenderListenersAreJudgedByTheCodeThatRegisteredThem) {
    TestHeap();
    const std::string invalidate = SandboxMethod(
        "invalidate", "", "        getlocal0\n        getproperty stage\n        callpropvoid invalidate, 0\n");
    RemoteParent p(SandboxListener("heard", "root heard") + invalidate +
                   SandboxMethod("listenOn", "o:*",
                                 "        getlocal1\n        pushstring \"render\"\n        getlocal0\n"
                                 "        getproperty heard\n        callpropvoid addEventListener, 2\n"));
    DomainScript s(p.m);
    const Atom loader = p.Loader();
    const Atom root = p.m.host.RootClip()->toAtom();
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(DomainMovie(
                                                "Painted", DomainBlock("Painted", "", invalidate, "PaintedPart", "")))}));
    const Atom content = s.Keep(s.Get(loader, "content"));
    ASSERT_TRUE(s.Call(root, "listenOn", {content}));
    ASSERT_TRUE(p.MoveContent(loader, "http://other.example/p.swf"));
    p.m.Frame();
    struct Step {
        Atom invalidator;
        std::vector<std::string> heard;
    } steps[] = {{content, {}}, {root, {"root heard render"}}};
    for (const Step& step : steps) {
        ASSERT_TRUE(s.Call(step.invalidator, "invalidate", {}));
        const size_t start = p.m.lines.size();
        p.m.Frame();
        EXPECT_EQ(SandboxLines(s.Since(start), "heard"), step.heard) << Joined(s.Since(start));
    }
}

// The movie file:///tmp/movie.swf with the document class of DomainParent(ctor, members), in
// the local sandbox when `sandboxed`, else local-trusted.
struct LocalFileMovie {
    LocalFileMovie(bool sandboxed, const std::string& ctor, const std::string& members) {
        config.ownLocalSandboxing.value = sandboxed;
        table.Init(&config, &state);
        m.host.securityTable = &table;
        m.host.SetMovieUrl("file:///tmp/movie.swf");
        m.movie.url = "file:///tmp/movie.swf";
        m.Load(DomainParent(ctor, members));
    }
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    Movie m;
};

// A debugger's lookup of the info whose movie defined a class: the movie's own for its document
// class, none for a class no movie defined, an argument error for a value that is no object.
// Only local-trusted code may ask, and without a debugger the answer is null.
TEST(ApplicationDomain, LoaderInfoByDefinitionIsADebuggersLocalTrustedQuestion) {
    TestHeap();
    const std::string lookup = "        getlex \"kestrel.display\"::LoaderInfo\n";
    const std::string ctor =
        TryErrorId(0, Trace(lookup + "        getlocal0\n        callproperty getLoaderInfoByDefinition, 1\n"
                                     "        getlocal0\n        getproperty loaderInfo\n        strictequals\n")) +
        TryErrorId(1, lookup + "        findpropstrict \"kestrel.display\"::Sprite\n"
                               "        constructprop \"kestrel.display\"::Sprite, 0\n"
                               "        callproperty getLoaderInfoByDefinition, 1\n        setlocal2\n" +
                          Trace("        getlocal2\n")) +
        TryErrorId(2, lookup + "        pushbyte 5\n        callproperty getLoaderInfoByDefinition, 1\n        pop\n");
    const struct {
        bool sandboxed, debuggable;
        std::vector<std::string> lines;
    } cases[] = {
        {false, true, {"true", "no error", "null", "no error", "1508"}},
        {true, true, {"2119", "2119", "1508"}},
        {false, false, {"false", "no error", "null", "no error", "no error"}},
    };
    for (const auto& c : cases) {
        SecurityConfiguration config;
        SecurityPlayerState state;
        SecurityContextTable table;
        Movie m;
        config.ownLocalSandboxing.value = c.sandboxed;
        table.Init(&config, &state);
        m.host.securityTable = &table;
        m.host.SetMovieUrl("file:///tmp/movie.swf");
        m.movie.url = "file:///tmp/movie.swf";
        MovieSpec spec;
        spec.source = DocumentSource(ctor);
        if (c.debuggable)
            spec.firstFrame = [](swftest::SwfBuilder& b) { b.Tag(stagEnableDebugger2, {0, 0, 0}); };
        m.Load(BuildMovie(spec));
        EXPECT_EQ(m.lines, c.lines) << c.sandboxed << c.debuggable << "\n" << Joined(m.lines);
    }
}

// Only code of the local-trusted sandbox hears "allComplete"; a local file in the local sandbox
// does not.
TEST(ApplicationDomain, AllCompleteReachesLocalTrustedCodeOnly) {
    TestHeap();
    const std::string listen =
        "        getlocal0\n        pushstring \"allComplete\"\n        getlocal0\n        getproperty heard\n"
        "        callpropvoid addEventListener, 2\n";
    for (bool sandboxed : {true, false}) {
        LocalFileMovie local(sandboxed, listen, SandboxListener("heard", "heard"));
        Movie& m = local.m;
        m.Frame();
        m.Frame();
        EXPECT_EQ(SandboxLines(m.lines, "heard"),
                  (sandboxed ? std::vector<std::string>{} : std::vector<std::string>{"heard allComplete"}))
            << sandboxed << "\n"
            << Joined(m.lines);
    }
}

// A load a Loader completes is told to the "allComplete" listeners too, after the movie's own.
TEST(ApplicationDomain, AllCompleteFollowsTheCompleteOfALoader) {
    TestHeap();
    LocalFileMovie local(false,
                        "        getlocal0\n        pushstring \"allComplete\"\n        getlocal0\n"
                        "        getproperty heard\n        callpropvoid addEventListener, 2\n"
                        "        getlocal0\n        findpropstrict \"kestrel.display\"::Loader\n"
                        "        constructprop \"kestrel.display\"::Loader, 0\n        callpropvoid addChild, 1\n",
                        SandboxListener("heard", "heard"));
    Movie& m = local.m;
    m.Frame();
    m.Frame();
    ASSERT_EQ(SandboxLines(m.lines, "heard").size(), 1u) << Joined(m.lines);
    DomainScript s(m);
    const Atom loader = m.host.RootClip()->childAt(0)->toAtom();
    ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(ThingChild("Loaded", "L"))}));
    m.Frame();
    EXPECT_EQ(SandboxLines(m.lines, "heard").size(), 2u) << Joined(m.lines);
    m.Frame();
}

// A stage listener hears an event of another sandbox's object only when its own code may reach
// that sandbox. Here movie B trusts the root both ways, so its event travels up to the stage;
// movie A, which the root lets use the stage but B does not trust, is not told of it.
TEST(ApplicationDomain, StageListenersHearOnlyTargetsTheirCodeMayReach) {
    TestHeap();
    auto hearStage = [](const std::string& who) {
        return SandboxListener("heard", who) +
               SandboxMethod("hearStage", "",
                             "        getlocal0\n        getproperty stage\n        pushstring \"ping\"\n"
                             "        getlocal0\n        getproperty heard\n        callpropvoid addEventListener, 2\n");
    };
    RemoteParent p(hearStage("root heard") +
                   SandboxMethod("addLoader", "",
                                 "        getlocal0\n        findpropstrict \"kestrel.display\"::Loader\n"
                                 "        constructprop \"kestrel.display\"::Loader, 0\n        callpropvoid addChild, 1\n"));
    DomainScript s(p.m);
    const Atom root = p.m.host.RootClip()->toAtom();
    ASSERT_TRUE(s.Call(root, "addLoader", {}));
    const Atom loaderA = p.Loader();
    const Atom loaderB = s.Keep(p.m.host.RootClip()->childAt(1)->toAtom());
    const std::vector<uint8_t> a =
        DomainMovie("MovieA", DomainBlock("MovieA", "", hearStage("a heard"), "MovieAPart", ""));
    const std::vector<uint8_t> b = DomainMovie(
        "MovieB", DomainBlock("MovieB", "",
                              SandboxMethod("ping", "", SandboxSend("        getlocal0\n", "ping", true)),
                              "MovieBPart", ""));
    ASSERT_TRUE(s.Call(loaderA, "loadBytes", {s.Bytes(a)}));
    ASSERT_TRUE(s.Call(loaderB, "loadBytes", {s.Bytes(b)}));
    ASSERT_TRUE(p.MoveContent(loaderA, "http://a.example/a.swf"));
    ASSERT_TRUE(p.MoveContent(loaderB, "http://b.example/b.swf"));
    const Atom contentA = s.Keep(s.Get(loaderA, "content"));
    const Atom contentB = s.Keep(s.Get(loaderB, "content"));
    // The root lets every domain script it; B lets the root's domain script it.
    p.m.movie.securityContext->AddWildcardGrant(false);
    UrlResolution rootDomain;
    rootDomain.Set("http://g.example");
    static_cast<LoaderObject*>(corvex::atomPtr(loaderB))
        ->content()
        ->timeline->movie->securityContext->grants.emplace_back(rootDomain, false);
    ASSERT_TRUE(s.Call(root, "hearStage", {}));
    ASSERT_TRUE(s.Call(contentA, "hearStage", {}));
    const size_t start = p.m.lines.size();
    ASSERT_TRUE(s.Call(contentB, "ping", {}));
    EXPECT_EQ(SandboxLines(s.Since(start), "heard"), std::vector<std::string>{"root heard ping"})
        << Joined(s.Since(start));
    p.m.Frame();
}

namespace {

// `on` (code leaving an UncaughtErrorEvents on the stack) gets the listener `fn` for both phases.
std::string UncaughtListenBoth(const std::string& on, const char* fn) {
    std::string out;
    for (const char* capture : {"        pushfalse\n", "        pushtrue\n"})
        out += on + "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty " + fn + "\n" +
               capture + "        callpropvoid addEventListener, 3\n";
    return out;
}

}  // namespace

// An error of a loaded movie travels from the root's LoaderInfo through the Loader to the movie's
// own LoaderInfo and back: outermost first while capturing, the LoaderInfo of each pair before
// its Loader both ways; its target is the loaded movie's LoaderInfo throughout. A Loader or the
// target that stops propagation ends the walk after its own listeners; a LoaderInfo further out
// ends it only by stopping at once.
TEST(ApplicationDomain, AnUncaughtErrorCapturesAndBubblesThroughEveryLevel) {
    TestHeap();
    const std::string stop = "        getlocal1\n        callpropvoid stopPropagation, 0\n";
    const std::string stopNow = "        getlocal1\n        callpropvoid stopImmediatePropagation, 0\n";
    struct Case {
        const char* what;
        std::string info, loader, child;  // what each listener does first (in every phase)
        std::vector<std::string> seen;
    } cases[] = {
        {"through",
         "",
         "",
         "",
         {"info 1 false", "loader 1 false", "child saw 2", "loader 3 false", "info 3 false"}},
        {"the root's LoaderInfo stops at once", stopNow, "", "", {"info 1 false"}},
        {"the root's LoaderInfo stops", stop, "", "", {"info 1 false", "loader 1 false"}},
        {"the Loader stops", "", stop, "", {"info 1 false", "loader 1 false"}},
        {"the target stops", "", "", stop, {"info 1 false", "loader 1 false", "child saw 2"}},
    };
    auto listener = [](const char* name, const std::string& first) {
        return SandboxMethod(name, "e:*",
                             first + "        findpropstrict trace\n        pushstring \"" + name +
                                 "\"\n        getlocal1\n        getproperty eventPhase\n"
                                 "        getlocal1\n        getproperty target\n        getlocal0\n"
                                 "        getproperty loaderInfo\n        strictequals\n        callpropvoid trace, 3\n");
    };
    for (const Case& c : cases) {
        const std::string members =
            listener("info", c.info) + listener("loader", c.loader) +
            SandboxMethod("listen", "l:*",
                          UncaughtListenBoth("        getlocal0\n        getproperty loaderInfo\n"
                                             "        getproperty uncaughtErrorEvents\n",
                                             "info") +
                              UncaughtListenBoth("        getlocal1\n        getproperty uncaughtErrorEvents\n",
                                                 "loader"));
        RemoteParent p(members);
        DomainScript s(p.m);
        const Atom loader = p.Loader();
        ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "listen", {loader}));
        ASSERT_TRUE(s.Call(loader, "loadBytes",
                           {s.Bytes(FrameThrowingChild(c.child + "        getlocal1\n        getproperty eventPhase\n"))}));
        const size_t start = p.m.lines.size();
        p.m.Frame();
        std::vector<std::string> lines = s.Since(start);
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) {
                                       return l.rfind("info", 0) && l.rfind("loader", 0) && l.rfind("child", 0);
                                   }),
                    lines.end());
        EXPECT_EQ(lines, c.seen) << c.what << "\n" << Joined(p.m.lines);
        // Stopping is no handling: the error is reported all the same.
        EXPECT_TRUE(s.Traced(start, "TypeError: Error #1009")) << c.what;
    }
}

// A loaded movie's timers and listeners fail as its own code: the error reaches its LoaderInfo,
// then the Loader, whether a Timer's listener or a closure of setTimeout threw, or the closure
// or listener could not even be called with what it was given, also when the parent's code sent
// the event, or it was a frame script.
TEST(ApplicationDomain, UncaughtErrorsOfALoadedMoviesTimersAndListenersAreItsOwn) {
    TestHeap();
    const std::string nullRead = "        pushnull\n        getproperty foo\n        pop\n";
    struct Case {
        const char* what;
        std::string start;  // the child's constructor, after it listens
        const char* id;
        const char* run = "timers";  // or "frame", or "parent" (whose code dispatches "ping")
    } cases[] = {
        {"a Timer's listener",
         "        findpropstrict \"kestrel.utils\"::Timer\n        pushbyte 10\n        pushbyte 1\n"
         "        constructprop \"kestrel.utils\"::Timer, 2\n        coerce_a\n        setlocal1\n"
         "        getlocal1\n        pushstring \"timer\"\n        getlocal0\n        getproperty withEvent\n"
         "        callpropvoid addEventListener, 2\n        getlocal1\n        callpropvoid start, 0\n",
         "1009"},
        {"a closure of setTimeout",
         "        findpropstrict \"kestrel.utils\"::setTimeout\n        getlocal0\n        getproperty bare\n"
         "        pushbyte 10\n        callpropvoid \"kestrel.utils\"::setTimeout, 2\n",
         "1009"},
        {"a closure called with too few arguments",
         "        findpropstrict \"kestrel.utils\"::setTimeout\n        getlocal0\n        getproperty withEvent\n"
         "        pushbyte 10\n        callpropvoid \"kestrel.utils\"::setTimeout, 2\n",
         "1063"},
        {"a frame listener called with too many arguments",
         "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n        getproperty bare\n"
         "        callpropvoid addEventListener, 2\n",
         "1063", "frame"},
        {"a listener the parent's code calls with too many arguments",
         "        getlocal0\n        pushstring \"ping\"\n        getlocal0\n        getproperty bare\n"
         "        callpropvoid addEventListener, 2\n",
         "1063", "parent"},
        {"a frame script that takes an argument",
         "        getlocal0\n        pushbyte 0\n        getlocal0\n        getproperty withEvent\n"
         "        callpropvoid addFrameScript, 2\n",
         "1063", "frame"},
    };
    for (const Case& c : cases) {
        const std::string ctor =
            "        getlocal0\n        getproperty loaderInfo\n        getproperty uncaughtErrorEvents\n"
            "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty own\n"
            "        callpropvoid addEventListener, 2\n" +
            c.start;
        const std::string members =
            SandboxMethod("own", "e:*",
                          "        findpropstrict trace\n        pushstring \"child saw\"\n        getlocal1\n"
                          "        getproperty error\n        getproperty errorID\n        getlocal1\n"
                          "        getproperty eventPhase\n        callpropvoid trace, 3\n") +
            SandboxMethod("withEvent", "e:*", nullRead) + SandboxMethod("bare", "", nullRead);
        const std::vector<uint8_t> child = DomainMovie("Timed", DomainBlock("Timed", ctor, members, "TimedPart", ""));
        const std::string seen = SandboxMethod("seen", "e:*",
                                               "        findpropstrict trace\n        pushstring \"parent saw\"\n"
                                               "        getlocal1\n        getproperty eventPhase\n"
                                               "        callpropvoid trace, 2\n") +
                                 SandboxMethod("listen", "l:*",
                                               "        getlocal1\n        getproperty uncaughtErrorEvents\n"
                                               "        pushstring \"uncaughtError\"\n        getlocal0\n"
                                               "        getproperty seen\n        callpropvoid addEventListener, 2\n") +
                                 SandboxMethod("ping", "l:*",
                                               SandboxSend("        getlocal1\n        getproperty content\n",
                                                           "ping", false));
        SteppedClock clock;
        IntervalMgr timers(clock);
        RemoteParent p(seen);
        p.m.host.SetIntervals(&timers);
        DomainScript s(p.m);
        const Atom loader = p.Loader();
        ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "listen", {loader}));
        const size_t start = p.m.lines.size();
        ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(child)}));
        if (std::string(c.run) == "frame") {
            p.m.Frame();
        } else if (std::string(c.run) == "parent") {
            EXPECT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "ping", {loader})) << c.what;
        } else {
            clock.now += 50;
            timers.ServiceAll();
        }
        std::vector<std::string> lines = s.Since(start);
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("parent", 0) && l.rfind("child", 0); }),
                    lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{std::string("child saw ") + c.id + " 2", "parent saw 3"}))
            << c.what << "\n" << Joined(p.m.lines);
        EXPECT_TRUE(s.Traced(start, std::string("Error #") + c.id)) << c.what << "\n" << Joined(p.m.lines);
        p.m.host.SetIntervals(nullptr);
    }
}

// An error two loads down reaches the root's LoaderInfo through the movie between; a Loader that
// is on no display list links its movie to no movie further out.
TEST(ApplicationDomain, AnUncaughtErrorReachesTheRootThroughLoadersOnTheDisplayList) {
    TestHeap();
    const std::string members =
        SandboxMethod("info", "e:*",
                      "        findpropstrict trace\n        pushstring \"root\"\n        getlocal1\n"
                      "        getproperty eventPhase\n        callpropvoid trace, 2\n") +
        SandboxMethod("listen", "",
                      UncaughtListenBoth("        getlocal0\n        getproperty loaderInfo\n"
                                         "        getproperty uncaughtErrorEvents\n",
                                         "info"));
    const std::string addLoader = "        getlocal0\n        findpropstrict \"kestrel.display\"::Loader\n"
                                  "        constructprop \"kestrel.display\"::Loader, 0\n        callpropvoid addChild, 1\n";
    const std::vector<uint8_t> middle = DomainMovie("Middle", DomainBlock("Middle", addLoader, "", "MiddlePart", ""));
    struct Case {
        const char* what;
        bool between, onList;
        std::vector<std::string> seen;
    } cases[] = {
        {"a movie between", true, true, {"root 1", "child saw 2", "root 3"}},
        {"a Loader off the list", false, false, {"child saw 2"}},
    };
    for (const Case& c : cases) {
        RemoteParent p(members);
        DomainScript s(p.m);
        ASSERT_TRUE(s.Call(p.m.host.RootClip()->toAtom(), "listen", {}));
        Atom loader = c.onList ? p.Loader() : s.New("kestrel.display.Loader");
        if (c.between) {
            ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(middle)}));
            auto* content = static_cast<DisplayObjectObject*>(corvex::atomPtr(s.Get(loader, "content")));
            ASSERT_TRUE(content && content->numChildren()) << c.what;
            loader = s.Keep(content->childAt(0)->toAtom());
        }
        ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(FrameThrowingChild())})) << c.what;
        const size_t start = p.m.lines.size();
        p.m.Frame();
        std::vector<std::string> lines = s.Since(start);
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("root", 0) && l.rfind("child", 0); }),
                    lines.end());
        EXPECT_EQ(lines, c.seen) << c.what << "\n" << Joined(p.m.lines);
    }
}

// Roll events go up the chain of the object under the pointer only as far as the sandboxes
// reach each other: a loader of another sandbox hears no "rollOver" of what its content holds.
TEST(ApplicationDomain, RollEventsStopAtASandboxThatCannotReachTheObjectUnderThePointer) {
    TestHeap();
    const std::string heard =
        "    method heard(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        pushstring \"loader heard\"\n        getlocal1\n        getproperty type\n"
        "        callpropvoid trace, 2\n        returnvoid\n    }\n";
    // The content fills its first 100 pixels square.
    const std::string draw =
        "        getlocal0\n        getproperty graphics\n        dup\n        pushbyte 0\n"
        "        callpropvoid beginFill, 1\n        pushbyte 0\n        pushbyte 0\n        pushshort 100\n"
        "        pushshort 100\n        callpropvoid drawRect, 4\n";
    for (bool foreign : {false, true}) {
        RemoteParent p(heard);
        DomainScript s(p.m);
        const Atom loader = p.Loader();
        const std::vector<uint8_t> child = DomainMovie("Square", DomainBlock("Square", draw, "", "Thing", ""));
        ASSERT_TRUE(s.Call(loader, "loadBytes", {s.Bytes(child)}));
        if (foreign) ASSERT_TRUE(p.MoveContent(loader, "http://other.example/c.swf"));
        const Atom listener = s.Keep(s.Get(p.m.host.RootClip()->toAtom(), "heard"));
        ASSERT_TRUE(s.Call(loader, "addEventListener", {s.Str("rollOver"), listener}));
        p.m.Frame();
        const size_t start = p.m.lines.size();
        kestrel_api::PointerInput move;
        move.kind = kestrel_api::PointerInput::kMove;
        move.x = move.y = 10;
        p.m.host.DeliverPointer(move);
        EXPECT_EQ(s.Traced(start, "loader heard rollOver"), !foreign) << foreign << "\n" << Joined(s.Since(start));
    }
}
