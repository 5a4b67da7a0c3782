// Movies with a document class and frame scripts, written with the assembler and the SWF
// writer, played frame by frame; the trace output is what they are judged by.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "vm/jit/codegen/MethodJit.h"
#include "kestrel/render/displaylist/RenderTarget.h"

using namespace kestrel_api_test;
using swftest::SwfBuilder;

namespace {

struct Played {
    std::vector<std::string> lines;
    bool halted = false;
    // At the end: the nodes of the display list, and those of them that script owns.
    int nodes = 0;
    size_t scriptNodes = 0;
    // The drawing commands of the document object's first child, one line each.
    std::vector<std::string> drawing;
    bool renderAfterEvent = false;
};

// Plays the movie for `frames` frames (the first included) and answers the trace output;
// betweenFrames runs before each later frame.
Played PlayFrames(const std::vector<uint8_t>& swf, int frames, const std::function<void(corvex::GC&)>& betweenFrames = {})
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    Played out;
    {
        Movie m(swf);
        PlayerScriptHost& host = m.host;
        for (int i = 1; i < frames && !host.IsHalted(); ++i) {
            if (betweenFrames) {
                corvex::GCEnterScope entered(&m.gc);
                betweenFrames(m.gc);
            }
            m.Frame();
        }
        out.halted = host.IsHalted() || (host.core() && host.core()->halted());
        out.nodes = host.NodeCount();
        out.scriptNodes = host.ScriptNodeCount();
        out.renderAfterEvent = host.core() && host.core()->renderAfterEvent;
        kestrel_api::DisplayObjectObject* root = host.RootClip();
        kestrel_api::DisplayObjectObject* first = root ? root->childAt(0) : nullptr;
        if (const kshape::DrawCommandList* list = first && first->node ? first->node->DrawCommands() : nullptr)
            list->ForEach([&](const uint32_t* c) { out.drawing.push_back(DescribeCommand(c)); });
        out.lines = m.lines;
    }
    return out;
}

std::string TraceText(const std::string& text)
{
    return "        findpropstrict trace\n        pushstring \"" + text + "\"\n        callpropvoid trace, 1\n";
}

// A frame-script method that traces its text, then runs `extra`.
std::string FrameMethod(const std::string& name, const std::string& text, const std::string& extra = "")
{
    return "    method " + name + "() : void {\n        getlocal0\n        pushscope\n" + TraceText(text) + extra +
           "        returnvoid\n    }\n";
}

std::string AddFrameScript(int frame, const std::string& method)
{
    return "        getlocal0\n        pushbyte " + std::to_string(frame) + "\n        getlocal0\n        getproperty " +
           method + "\n        callpropvoid addFrameScript, 2\n";
}

// The root movie's info counts the bytes of its stream as they come: read before the last
// bytes arrived, then again once they have.
TEST(ScriptMovie, TheRootsBytesLoadedFollowsItsStream)
{
    const std::string traced = "        findpropstrict trace\n        getlocal0\n        getproperty loaderInfo\n"
                               "        getproperty bytesLoaded\n        callpropvoid trace, 1\n";
    MovieSpec spec;
    spec.frames = 2;
    spec.source = DocumentSource(traced + AddFrameScript(1, "f2"), FrameMethod("f2", "f2", traced));
    const std::vector<uint8_t> swf = BuildMovie(spec);
    Movie m;
    // All but the end tag: both frames are there.
    m.movie.PushStreamData(swf.data(), int32_t(swf.size() - 2));
    if (!m.movie.started)
        m.movie.StartMovie();
    m.host.AfterFrame();
    m.movie.PushStreamData(swf.data() + swf.size() - 2, 2);
    m.movie.FinishStreamData();
    m.movie.StreamComplete(true);
    m.Frame();
    EXPECT_EQ(m.lines, (std::vector<std::string>{std::to_string(swf.size() - 2), "f2", std::to_string(swf.size())}))
        << Joined(m.lines);
}

TEST(ScriptMovie, DocumentClassAndFrameScriptsRunInOrder)
{
    struct Case {
        const char* what;
        std::string frame2Extra; // what frame 2's script does after tracing
        int frames;
        std::vector<std::string> expected;
    } cases[] = {
        {"plays on", "", 4, {"constructed 1", "frame 1", "frame 2", "frame 3", "frame 4"}},
        {"stop", "        getlocal0\n        callpropvoid stop, 0\n", 4, {"constructed 1", "frame 1", "frame 2"}},
        {"gotoAndStop",
         "        getlocal0\n        pushbyte 4\n        callpropvoid gotoAndStop, 1\n", 4,
         {"constructed 1", "frame 1", "frame 2", "frame 4"}},
        {"gotoAndPlay",
         "        getlocal0\n        pushbyte 1\n        callpropvoid gotoAndPlay, 1\n", 4,
         // The jump's target frame runs its script at once; each later frame jumps back.
         {"constructed 1", "frame 1", "frame 2", "frame 1", "frame 2", "frame 1", "frame 2", "frame 1"}},
    };
    for (const Case& c : cases) {
        std::string ctor = "        findpropstrict trace\n        pushstring \"constructed\"\n        getlocal0\n"
                           "        getproperty currentFrame\n        callpropvoid trace, 2\n" +
                           AddFrameScript(0, "f1") + AddFrameScript(1, "f2") + AddFrameScript(2, "f3") +
                           AddFrameScript(3, "f4");
        std::string members = FrameMethod("f1", "frame 1") + FrameMethod("f2", "frame 2", c.frame2Extra) +
                              FrameMethod("f3", "frame 3") + FrameMethod("f4", "frame 4");
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        spec.frames = 4;
        Played p = PlayFrames(BuildMovie(spec), c.frames);
        EXPECT_EQ(p.lines, c.expected) << c.what << "\n" << Joined(p.lines);
    }
}

// A window per movie: their hosts go in any order, and a movie opened afterwards still
// runs its scripts.
TEST(ScriptMovie, HostsOfSeveralMoviesEndInAnyOrder)
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    MovieSpec spec;
    spec.source = DocumentSource("        findpropstrict trace\n        pushstring \"up\"\n        callpropvoid trace, 1\n", "");
    spec.frames = 2;
    std::vector<uint8_t> swf = BuildMovie(spec);
    auto first = std::make_unique<Movie>(swf);
    auto second = std::make_unique<Movie>(swf);
    first->Frame();
    second->Frame();
    first.reset(); // the older window closes first
    second->Frame();
    second.reset();
    Movie third(swf);
    third.Frame();
    EXPECT_EQ(third.lines, std::vector<std::string>{"up"});
}

// The execution settings: the movie's scripts give the same trace interpreted, on the
// default policy and compiled throughout; the compiler is attached unless every method is
// interpreted.
TEST(ScriptMovie, ScriptsRunAlikeUnderEveryExecutionSetting)
{
    TestHeap();
    // A loop over an int accumulator and a string built in a method the constructor calls,
    // and a frame script that throws and catches.
    const std::string ctor = "        findpropstrict trace\n        getlocal0\n        pushbyte 10\n"
                             "        callproperty build, 1\n        callpropvoid trace, 1\n" +
                             AddFrameScript(1, "f2");
    const std::string members = R"(    method build(n:int) : String {
        pushstring ""
        setlocal2
        pushbyte 0
        setlocal3
    top:
        label
        getlocal3
        getlocal1
        ifge out
        getlocal2
        getlocal3
        getlocal3
        multiply_i
        add
        pushstring ","
        add
        setlocal2
        inclocal_i 3
        jump top
    out:
        getlocal2
        returnvalue
    }
    method f2() : void {
        getlocal0
        pushscope
    from:
        findpropstrict RangeError
        pushstring "late"
        constructprop RangeError, 1
        throw
    to:
        returnvoid
    caught:
        getlocal0
        pushscope
        setlocal1
        findpropstrict trace
        getlocal1
        getproperty message
        callpropvoid trace, 1
        returnvoid
        .try from from to to target caught
    }
)";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    const std::vector<uint8_t> swf = BuildMovie(spec);
    const std::vector<std::string> expected = {"0,1,4,9,16,25,36,49,64,81,", "late"};
    for (int as3jit : {0, 1, 2}) {
        Movie m;
        m.host.SetScriptExecution(as3jit, -1);
        m.Load(swf);
        m.Frame();
        EXPECT_EQ(m.lines, expected) << "AS3JIT " << as3jit << "\n" << Joined(m.lines);
        if (as3jit == 0) {
            EXPECT_EQ(m.host.Compiler(), nullptr);
        } else {
            ASSERT_NE(m.host.Compiler(), nullptr);
            EXPECT_GT(m.host.Compiler()->stats().compiled, 0u) << "AS3JIT " << as3jit;
        }
    }
}

TEST(ScriptMovie, ConstructorBuildsAChildTree)
{
    // Main > a > b, and Main > c: names and counts seen from script.
    std::string ctor = R"(        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal1
        getlocal1
        pushstring "a"
        setproperty name
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal2
        getlocal2
        pushstring "b"
        setproperty name
        getlocal1
        getlocal2
        callpropvoid addChild, 1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        findpropstrict "kestrel.display"::Shape
        constructprop "kestrel.display"::Shape, 0
        coerce_a
        setlocal3
        getlocal3
        pushstring "c"
        setproperty name
        getlocal0
        getlocal3
        callpropvoid addChild, 1
        findpropstrict trace
        getlocal0
        getproperty numChildren
        getlocal0
        pushbyte 0
        callproperty getChildAt, 1
        getproperty name
        getlocal0
        pushbyte 1
        callproperty getChildAt, 1
        getproperty name
        getlocal2
        getproperty parent
        getproperty name
        getlocal0
        getlocal2
        callproperty contains, 1
        getlocal2
        getproperty root
        getlocal0
        strictequals
        callpropvoid trace, 6
        getlocal0
        getlocal3
        pushbyte 0
        callpropvoid addChildAt, 2
        findpropstrict trace
        getlocal0
        getlocal3
        callproperty getChildIndex, 1
        getlocal1
        getlocal2
        callproperty removeChild, 1
        getproperty name
        getlocal2
        getproperty parent
        getlocal1
        getproperty numChildren
        callpropvoid trace, 4
)";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    Played p = PlayFrames(BuildMovie(spec), 1);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"2 a c a true true", "0 b null 0"})) << Joined(p.lines);
}

// A one-frame movie of the document constructor and members gives these trace lines.
void ExpectFrames(const std::string& ctor, const std::string& members, int frames,
                  const std::vector<std::string>& expected)
{
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = frames;
    Played p = PlayFrames(BuildMovie(spec), frames);
    EXPECT_EQ(p.lines, expected) << Joined(p.lines);
}

void ExpectOneFrame(const std::string& ctor, const std::string& members, const std::vector<std::string>& expected)
{
    ExpectFrames(ctor, members, 1, expected);
}

struct IdCase {
    const char* ops; // leave nothing on the stack
    const char* id;  // the error id traced, or "no error"
};

// Runs each case's operations in a try block of the document constructor, after `setup`; the
// block traces the error's id, or what `tryBlock` makes it trace.
void ExpectErrorIds(const std::string& setup, const std::vector<IdCase>& cases, const std::string& members = "",
                    std::string (*tryBlock)(int, const std::string&) = TryErrorId)
{
    std::string ctor = setup;
    std::vector<std::string> expected;
    int n = 0;
    for (const IdCase& c : cases) {
        ctor += tryBlock(n++, c.ops);
        expected.push_back(c.id);
    }
    ExpectOneFrame(ctor, members, expected);
}

TEST(ScriptMovie, ContainerArgumentChecksThrowTheirErrorIds)
{
    // local 2: a sprite that is a child of Main; local 3: a sprite that is not.
    const std::string setup = R"(        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal2
        getlocal0
        getlocal2
        callpropvoid addChild, 1
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        coerce_a
        setlocal3
)";
    ExpectErrorIds(setup, {
        {"        getlocal0\n        pushnull\n        callpropvoid addChild, 1\n", "2007"},
        {"        getlocal0\n        getlocal0\n        callpropvoid addChild, 1\n", "2024"},
        {"        getlocal2\n        getlocal0\n        callpropvoid addChild, 1\n", "2150"},
        {"        getlocal0\n        getlocal3\n        callpropvoid removeChild, 1\n", "2025"},
        {"        getlocal0\n        pushnull\n        callpropvoid removeChild, 1\n", "2007"},
        {"        getlocal0\n        getlocal3\n        callpropvoid getChildIndex, 1\n", "2025"},
        {"        getlocal0\n        pushbyte 5\n        callpropvoid getChildAt, 1\n", "2006"},
        {"        getlocal0\n        pushbyte -1\n        callpropvoid removeChildAt, 1\n", "2006"},
        {"        getlocal0\n        getlocal3\n        pushbyte 2\n        callpropvoid addChildAt, 2\n", "2006"},
        // Any value is taken as a frame script (frame 6 is never shown here).
        {"        getlocal0\n        pushbyte 5\n        getlocal3\n        callpropvoid addFrameScript, 2\n", "no error"},
        {"        getlocal0\n        getlocal3\n        pushbyte 1\n        callpropvoid addChildAt, 2\n", "no error"},
        {"        getlocal2\n        pushnull\n        setproperty name\n", "2007"},
        {"        getlocal2\n        pushstring \"Normal\"\n        setproperty blendMode\n", "2008"},
        {"        getlocal2\n        pushstring \"multiply\"\n        setproperty blendMode\n", "no error"},
    });
}

// Two frames; frame 1's script reads a property of null.
MovieSpec NullReadMovie()
{
    std::string ctor = AddFrameScript(0, "f1") + AddFrameScript(1, "f2");
    std::string members =
        FrameMethod("f1", "frame 1", "        pushnull\n        getproperty foo\n        pop\n") +
        FrameMethod("f2", "frame 2");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    return spec;
}

TEST(ScriptMovie, AnUncaughtErrorIsTracedAndTheMovieGoesOn)
{
    // The failing script stops its clip, so frame 2's script does not run; the player goes on.
    Played p = PlayFrames(BuildMovie(NullReadMovie()), 3);
    // The error's text, then its stack.
    ASSERT_EQ(p.lines.size(), 3u) << Joined(p.lines);
    EXPECT_EQ(p.lines[0], "frame 1");
    EXPECT_EQ(p.lines[1].rfind("TypeError: Error #1009", 0), 0u) << p.lines[1];
    EXPECT_EQ(p.lines[2], "\tat Main/f1()");
    EXPECT_FALSE(p.halted);
}

TEST(ScriptMovie, UncaughtErrorsAreReportedWithTheirStack)
{
    std::vector<std::string> reports;
    {
        Movie m;
        m.host.SetErrorReport([&](const std::string& r) { reports.push_back(r); });
        m.Load(BuildMovie(NullReadMovie()));
        m.Frame();
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("TypeError: Error #1009", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find("\n\tat Main/f1()"), std::string::npos) << reports[0];
}

TEST(ScriptMovie, AnEndlessLoopGetsTheTimeLimitErrorThenIsEnded)
{
    // The loop catches the first error, traces it and loops again: the second ends the run
    // without a report and, as any failed frame script, stops the clip: frame 2's script
    // does not run.
    std::string loop = R"(    method f1() : void {
        getlocal0
        pushscope
    top:
        label
        jump top
    end:
    handler:
        getproperty errorID
        setlocal1
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        callpropvoid trace, 1
    again:
        label
        jump again
        .try from top to end target handler
    }
)";
    MovieSpec spec;
    spec.source = DocumentSource(AddFrameScript(0, "f1") + AddFrameScript(1, "f2"), loop + FrameMethod("f2", "frame 2"));
    spec.frames = 2;
    spec.timeoutSeconds = 1;
    Played p = PlayFrames(BuildMovie(spec), 2);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"1502"})) << Joined(p.lines);
    EXPECT_FALSE(p.halted);
}

// A script that blocks waiting for a notification nobody sends gets the time limit's error as
// one that runs on does.
TEST(ScriptMovie, AWaitThatNeverEndsGetsTheTimeLimitError)
{
    const std::string wait = "        getlex \"kestrel.concurrent\"::Condition\n"
                             "        getlex \"kestrel.concurrent\"::Mutex\n        construct 0\n        construct 1\n"
                             "        coerce_a\n        setlocal2\n        getlocal2\n        getproperty mutex\n"
                             "        callpropvoid lock, 0\n        getlocal2\n        callpropvoid wait, 0\n";
    MovieSpec spec;
    spec.source = DocumentSource(TryErrorId(0, wait));
    spec.timeoutSeconds = 1;
    Played p = PlayFrames(BuildMovie(spec), 1);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"1502"})) << Joined(p.lines);
}

TEST(ScriptMovie, TheMachineRunsUnderThePlayersTimeLimit)
{
    // The player's limit already weighs the movie's ScriptLimits value against the user's
    // setting; the machine takes it whether or not the movie has the tag, also past a minute
    // (the user's "ScriptStuckTimeout" is not limited). Without a player the movie's own value
    // is limited to a minute.
    const struct Case {
        int32_t playerMs;
        int tagSeconds;
        uint32_t limitMs;
    } cases[] = {{7000, 0, 7000}, {7000, 3, 7000}, {100000, 0, 100000}, {0, 100, 60000}};
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource("", "");
        spec.timeoutSeconds = c.tagSeconds;
        Movie m;
        m.host.playerScriptTimeLimit = [&] { return c.playerMs; };
        m.Load(BuildMovie(spec));
        ASSERT_NE(m.host.core(), nullptr) << c.playerMs;
        EXPECT_EQ(m.host.core()->scriptTimeLimit(), c.limitMs) << c.playerMs << " " << c.tagSeconds;
    }
}

// A later ScriptLimits tag that leaves its fields at 0 brings back the default time and
// recursion limits instead of keeping those of the tag before it.
TEST(ScriptMovie, ScriptLimitsOfZeroRestoreTheDefaults)
{
    MovieSpec spec;
    spec.source = DocumentSource("", "");
    spec.timeoutSeconds = 120;
    spec.recursionLimit = 100;
    Movie m;
    m.Load(BuildMovie(spec));
    ASSERT_NE(m.host.core(), nullptr);
    EXPECT_EQ(m.host.core()->scriptTimeLimit(), PlayerAvmCore::kMaxScriptTimeoutMs);
    EXPECT_EQ(m.host.core()->dispatchRecursionLimit(), 100);
    m.host.SetScriptLimits(0, 0);
    EXPECT_EQ(m.host.core()->scriptTimeLimit(), PlayerAvmCore::kDefaultScriptTimeoutMs);
    EXPECT_EQ(m.host.core()->dispatchRecursionLimit(), m.host.DefaultRecursionLimit());
    m.host.SetScriptLimits(50, 3000);
    EXPECT_EQ(m.host.core()->scriptTimeLimit(), 3000u);
    EXPECT_EQ(m.host.core()->dispatchRecursionLimit(), 50);
}

// Compiled or interpreted: an interpreted call's frame is much larger and overshoots the limit
// it was checked against by more.
TEST(ScriptMovie, RunawayRecursionGetsAStackOverflowError)
{
    std::string ctor = TryErrorId(0, "        getlocal0\n        callpropvoid recurse, 0\n") + TraceText("after");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kRecursingMethod);
    const std::vector<uint8_t> swf = BuildMovie(spec);
    for (int as3jit : {0, 1, 2}) {
        Movie m;
        m.host.SetScriptExecution(as3jit, -1);
        m.Load(swf);
        EXPECT_EQ(m.lines, (std::vector<std::string>{"1023", "after"})) << "AS3JIT " << as3jit << "\n" << Joined(m.lines);
    }
}

TEST(ScriptMovie, AStackOverflowCaughtAgainAndAgainEndsTheRunAtTheFourth)
{
    // Each catch recurses again from where the stack already is deep: three overflows are
    // caught, the fourth is not, and neither the constructor's own try nor what follows it
    // sees anything of it (the end of a run is not reported).
    std::string members = R"(    method recurse() : * {
        getlocal0
        pushscope
    s:
        getlocal0
        callproperty recurse, 0
        returnvalue
    e:
    h:
        pop
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "caught"
        callpropvoid trace, 1
        getlocal0
        callproperty recurse, 0
        returnvalue
        .try from s to e target h
    }
)";
    std::string ctor = TryErrorId(0, "        getlocal0\n        callpropvoid recurse, 0\n") + TraceText("after");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.timeoutSeconds = 1;
    const std::vector<uint8_t> swf = BuildMovie(spec);
    // Interpreted frames can be so large (under the sanitizers) that the handler of the caller
    // has left the deep stack: the calls then branch until the time limit ends the run.
    for (int as3jit : {0, 1, 2}) {
        Movie m;
        m.host.SetScriptExecution(as3jit, -1);
        m.Load(swf);
        if (as3jit == 0) {
            EXPECT_GE(m.lines.size(), 3u) << Joined(m.lines);
            EXPECT_EQ(std::count(m.lines.begin(), m.lines.end(), "caught"), std::ptrdiff_t(m.lines.size()));
        } else {
            EXPECT_EQ(m.lines, (std::vector<std::string>{"caught", "caught", "caught"}))
                << "AS3JIT " << as3jit << "\n" << Joined(m.lines);
        }
        EXPECT_FALSE(m.host.IsHalted() || m.host.core()->halted()) << "AS3JIT " << as3jit;
    }
}

TEST(ScriptMovie, SymbolClassLinksAreChecked)
{
    struct Case {
        const char* what;
        std::string source;
        std::string mainClass;
        uint16_t linkedTag;
        std::string firstLine; // the start of the first trace line ("" for none)
        bool halted;
    } cases[] = {
        {"a document class that is no Sprite", DocumentSource("", "", "", "\"kestrel.display\"::Shape"), "Main", 0,
         "TypeError: Error #2023: Class Main must inherit from Sprite to link to the root.", true},
        {"an unknown class", DocumentSource(""), "Nowhere", 0, "ReferenceError: Error #1065", false},
        {"a class linked to a binary-data character too", DocumentSource(TraceText("made")), "Main", 87, "made", false},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = c.source;
        spec.mainClass = c.mainClass;
        spec.linkedTag = c.linkedTag;
        Played p = PlayFrames(BuildMovie(spec), 1);
        if (c.firstLine.empty()) {
            EXPECT_TRUE(p.lines.empty()) << c.what << "\n" << Joined(p.lines);
        } else {
            ASSERT_FALSE(p.lines.empty()) << c.what;
            EXPECT_EQ(p.lines[0].rfind(c.firstLine, 0), 0u) << c.what << "\n" << Joined(p.lines);
        }
        EXPECT_EQ(p.halted, c.halted) << c.what;
    }
}

// A link for a character the movie does not define links nothing: the class does not become
// the document class.
TEST(ScriptMovie, ALinkForAMissingCharacterLinksNothing)
{
    swftest::SwfBuilder b(19);
    b.FileAttributes(kActionScript3);
    AddScriptBlock(b, DocumentSource(Trace(Str("made"))));
    AddSymbolClasses(b, {{77, "Main"}});
    b.ShowFrame().End();
    Played p = PlayFrames(b.Build(), 1);
    EXPECT_TRUE(p.lines.empty()) << Joined(p.lines);
    EXPECT_FALSE(p.halted);
}

// No tag makes characters of these kinds, so the test gives one the kind itself.
TEST(ScriptMovie, OnlyCharactersThatCanHaveAClassAreLinked)
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    struct Case {
        int32_t kind;
        bool linked;
    } cases[] = {{kCharSound, true}, {kCharBinaryData, true}, {kCharCommand, false}, {kCharBehavior, false}};
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource("");
        Movie m(BuildMovie(spec));
        ASSERT_TRUE(m.lines.empty()) << Joined(m.lines);
        // The error names the movie whose table it is.
        m.movie.url = "http://lib.example/own.swf";
        CharacterDef* character = m.movie.CreateCharacter(40);
        ASSERT_NE(character, nullptr);
        character->type = c.kind;
        EXPECT_EQ(m.host.BindSymbolClass(&m.movie, "Main", character), c.linked) << "kind " << c.kind;
        EXPECT_EQ(m.host.FindCharacterForClass(&m.movie, "Main") == character, c.linked) << "kind " << c.kind;
        EXPECT_EQ(m.host.core()->halted(), !c.linked) << "kind " << c.kind;
        if (c.linked) {
            EXPECT_TRUE(m.lines.empty()) << "kind " << c.kind << "\n" << Joined(m.lines);
        } else {
            ASSERT_FALSE(m.lines.empty()) << "kind " << c.kind;
            EXPECT_EQ(m.lines[0].rfind("InvalidSWFError: Error #2136: The SWF file http://lib.example/own.swf ", 0), 0u)
                << Joined(m.lines);
        }
    }
}

// A placement by class name finds the character bound to the class or to a base class.
TEST(ScriptMovie, ClassNamesFindTheirBoundCharacters)
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    MovieSpec spec;
    spec.source = DocumentSource("");
    spec.mainClass = "Main";
    spec.linkedTag = 87; // binary data 5, bound to Main as well
    Movie movie(BuildMovie(spec));
    CharacterDef* bound = movie.movie.FindCharacter(5);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(movie.host.FindCharacterForClass(&movie.movie, "Main"), bound);
    EXPECT_EQ(movie.host.FindCharacterForClass(&movie.movie, "kestrel.display.Sprite"), nullptr);
    EXPECT_TRUE(movie.lines.empty()) << Joined(movie.lines);
    EXPECT_EQ(movie.host.FindCharacterForClass(&movie.movie, "Nowhere"), nullptr);
    ASSERT_FALSE(movie.lines.empty());
    EXPECT_EQ(movie.lines.back().rfind("ReferenceError: Error #1065", 0), 0u) << Joined(movie.lines);
}

// A class linked to two characters: its lookups give the first, both characters give the class,
// and a subclass that is linked to nothing finds its base class's character.
TEST(ScriptMovie, AClassLinkedTwiceKeepsItsFirstCharacterAndServesItsSubclasses)
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    MovieSpec spec;
    spec.source = DocumentSource("");
    Movie m(BuildMovie(spec));
    CharacterDef* first = m.movie.CreateCharacter(40);
    CharacterDef* second = m.movie.CreateCharacter(41);
    ASSERT_TRUE(first && second);
    first->type = second->type = kCharBinaryData;
    EXPECT_TRUE(m.host.BindSymbolClass(&m.movie, "kestrel.display.MovieClip", first));
    EXPECT_TRUE(m.host.BindSymbolClass(&m.movie, "kestrel.display.MovieClip", second));
    EXPECT_EQ(m.host.FindCharacterForClass(&m.movie, "kestrel.display.MovieClip"), first);
    EXPECT_EQ(m.host.FindCharacterForClass(&m.movie, "Main"), first);
    PlayerAvmCore* core = m.host.core();
    corvex::ClassClosure* movieClip = core->findClassByName("kestrel.display.MovieClip");
    EXPECT_EQ(core->classForCharacter(first), movieClip);
    EXPECT_EQ(core->classForCharacter(second), movieClip);
    EXPECT_TRUE(m.lines.empty()) << Joined(m.lines);
}

// Two frames of a movie whose class Pic (script `pic`) is linked to character 5, which `define`
// makes, and whose document constructor runs `ctor`.
Played PlayWithLinkedPic(const std::function<void(SwfBuilder&)>& define, const std::string& pic,
                         const std::string& ctor)
{
    SwfBuilder b(19);
    b.FileAttributes(kActionScript3);
    define(b);
    AddScriptBlock(b, pic);
    AddScriptBlock(b, DocumentSource(ctor));
    AddSymbolClasses(b, {{5, "Pic"}, {0, "Main"}});
    b.ShowFrame().ShowFrame().End();
    return PlayFrames(b.Build(), 2);
}

// A Sprite class linked to a library symbol of another kind: making one halts the movie with
// the invalid-data error; linked to a sprite it shows the sprite.
TEST(ScriptMovie, MakingASpriteOfASymbolOfAnotherKindIsInvalidData)
{
    const std::string pic = "class Pic extends \"kestrel.display\"::Sprite {\n    iinit () {\n        getlocal0\n"
                            "        constructsuper 0\n        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n"
                            "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n"
                            "        getlex \"kestrel.display\"::Sprite\n        pushscope\n"
                            "        getlex \"kestrel.display\"::Sprite\n        newclass Pic\n        popscope\n"
                            "        initproperty Pic\n        returnvoid\n    }\n    class Pic\n}\n";
    const std::string ctor = "        findpropstrict Pic\n        constructprop Pic, 0\n        pop\n" + TraceText("made");
    struct Case {
        const char* what;
        std::function<void(SwfBuilder&)> define; // character 5
        std::string firstLine;
        bool halted;
    } cases[] = {
        {"a shape", [](SwfBuilder& b) { b.DefineShape(5, {0, 200, 0, 200}); },
         "InvalidSWFError: Error #2136: The SWF file ", true},
        {"binary data", [](SwfBuilder& b) { b.DefineBinaryData(5, {1, 2, 3}); },
         "InvalidSWFError: Error #2136: The SWF file ", true},
        {"a sprite", [](SwfBuilder& b) { b.DefineSprite(5, SwfBuilder(19).ShowFrame()); }, "made", false},
    };
    for (const Case& c : cases) {
        Played p = PlayWithLinkedPic(c.define, pic, ctor);
        ASSERT_FALSE(p.lines.empty()) << c.what;
        EXPECT_EQ(p.lines[0].rfind(c.firstLine, 0), 0u) << c.what << "\n" << Joined(p.lines);
        EXPECT_EQ(p.halted, c.halted) << c.what << "\n" << Joined(p.lines);
    }
}

// Every other class that script makes from a library symbol checks the symbol's kind too: a
// symbol of another kind halts the movie with the invalid-data error (a Bitmap's is a type
// error), one of its own kind is taken.
TEST(ScriptMovie, MakingAnObjectOfASymbolOfAnotherKindIsRefused)
{
    struct Case {
        const char* base;  // the linked class's base
        const char* args;  // pushed for its constructor
        int argc;
        const char* use;   // takes the new object off the stack
        std::function<void(SwfBuilder&)> define; // character 5
        std::string firstLine;
        bool halted;
    };
    const auto shape = [](SwfBuilder& b) { b.DefineShape(5, {0, 200, 0, 200}); };
    const auto bytes = [](SwfBuilder& b) { b.DefineBinaryData(5, {1, 2, 3}); };
    const std::string invalid = "InvalidSWFError: Error #2136: The SWF file ";
    const char* pop = "        pop\n";
    const Case cases[] = {
        {"\"kestrel.display\"::SimpleButton", "", 0, pop, shape, invalid, true},
        {"\"kestrel.display\"::SimpleButton", "", 0, pop, [](SwfBuilder& b) { b.DefineButton(5, {}, {}); }, "made",
         false},
        {"\"kestrel.display\"::BitmapData", "        pushbyte 1\n        pushbyte 1\n", 2, pop, bytes, invalid, true},
        {"\"kestrel.display\"::Bitmap", "", 0, pop, shape,
         "TypeError: Error #2079: Classes derived from Bitmap can only be associated with defineBits characters "
         "(bitmaps).",
         false},
        {"\"kestrel.media\"::Sound", "", 0, pop, shape, invalid, true},
        {"\"kestrel.text\"::TextField", "", 0, pop, shape, invalid, true},
        {"\"kestrel.text\"::Font", "", 0, "        getproperty fontName\n        pop\n", shape, invalid, true},
        {"\"kestrel.utils\"::ByteArray", "", 0, pop, shape, invalid, true},
        {"\"kestrel.utils\"::ByteArray", "", 0,
         "        dup\n        getproperty length\n        findpropstrict trace\n        swap\n"
         "        callpropvoid trace, 1\n        getproperty position\n        findpropstrict trace\n"
         "        swap\n        callpropvoid trace, 1\n",
         bytes, "3", false},
    };
    for (const Case& c : cases) {
        const std::string base = c.base;
        const std::string pic = PicScript(base, "", c.args, c.argc);
        const std::string ctor =
            "        findpropstrict Pic\n        constructprop Pic, 0\n" + std::string(c.use) + TraceText("made");
        Played p = PlayWithLinkedPic(c.define, pic, ctor);
        const std::string what = base + " / " + c.firstLine;
        ASSERT_FALSE(p.lines.empty()) << what;
        EXPECT_EQ(p.lines[0].rfind(c.firstLine, 0), 0u) << what << "\n" << Joined(p.lines);
        EXPECT_EQ(p.halted, c.halted) << what << "\n" << Joined(p.lines);
        if (c.firstLine == "3") {
            // The symbol's bytes, read from the start.
            ASSERT_GE(p.lines.size(), 3u) << Joined(p.lines);
            EXPECT_EQ(p.lines[1], "0");
            EXPECT_EQ(p.lines[2], "made");
        }
    }
}

// Makes an object of class `cls`, then a field of a class linked to a symbol of another kind
// (which halts the player), then again an object of `cls`; each try traces its outcome.
Played MakeAroundAHalt(const std::string& cls)
{
    const std::string pic = PicScript("\"kestrel.text\"::TextField", "", "", 0);
    const std::string make = "        findpropstrict Pic\n        constructprop Pic, 0\n        pop\n";
    const std::string plain = "        findpropstrict " + cls + "\n        constructprop " + cls + ", 0\n        pop\n";
    const std::string ctor = TryErrorId(0, plain + TraceText("plain made")) + TryErrorId(1, make) +
                             TryErrorId(2, plain + TraceText("made again")) + TraceText("after");
    return PlayWithLinkedPic([](SwfBuilder& b) { b.DefineShape(5, {0, 200, 0, 200}); }, pic, ctor);
}

// Once a field class linked to a symbol of another kind halted the player, no field is made:
// each construction throws the invalid-data error, which the script may catch.
TEST(ScriptMovie, AHaltedPlayerMakesNoTextFields)
{
    Played p = MakeAroundAHalt("\"kestrel.text\"::TextField");
    EXPECT_EQ(p.lines, (std::vector<std::string>{"plain made", "no error", "2136", "2136", "after"})) << Joined(p.lines);
    EXPECT_TRUE(p.halted);
}

// A "removed" listener that halts the player stops the move: the child stays where it was.
TEST(ScriptMovie, AHaltDuringTheRemovedEventsStopsAMove)
{
    const std::string sprite = "        findpropstrict \"kestrel.display\"::Sprite\n"
                               "        constructprop \"kestrel.display\"::Sprite, 0\n        coerce_a\n";
    const std::string ctor = sprite + "        setlocal2\n" + sprite + "        setlocal3\n" +
                             "        getlocal0\n        getlocal2\n        callpropvoid addChild, 1\n" +
                             "        getlocal2\n        pushstring \"removed\"\n        getlocal0\n"
                             "        getproperty onGone\n        callpropvoid addEventListener, 2\n" +
                             "        getlocal3\n        getlocal2\n        callpropvoid addChild, 1\n" +
                             "        findpropstrict trace\n        getlocal2\n        getproperty parent\n"
                             "        getlocal0\n        strictequals\n        getlocal3\n"
                             "        getproperty numChildren\n        callpropvoid trace, 2\n";
    // Making a field of a class linked to a shape halts the player.
    const std::string onGone = "    method onGone(e:*) : void {\n        getlocal0\n        pushscope\n"
                               "        findpropstrict Pic\n        constructprop Pic, 0\n        pop\n"
                               "        returnvoid\n    }\n";
    SwfBuilder b(19);
    b.FileAttributes(kActionScript3);
    b.DefineShape(5, {0, 200, 0, 200});
    AddScriptBlock(b, PicScript("\"kestrel.text\"::TextField", "", "", 0));
    AddScriptBlock(b, DocumentSource(ctor, onGone));
    AddSymbolClasses(b, {{5, "Pic"}, {0, "Main"}});
    b.ShowFrame().ShowFrame().End();
    Played p = PlayFrames(b.Build(), 2);
    EXPECT_TRUE(p.halted);
    // The listener's own error is reported first.
    ASSERT_FALSE(p.lines.empty());
    EXPECT_EQ(p.lines.back(), "true 0") << Joined(p.lines);
}

// Buttons too: once the player halted, each construction throws the invalid-data error.
TEST(ScriptMovie, AHaltedPlayerMakesNoButtons)
{
    Played p = MakeAroundAHalt("\"kestrel.display\"::SimpleButton");
    EXPECT_EQ(p.lines, (std::vector<std::string>{"plain made", "no error", "2136", "2136", "after"})) << Joined(p.lines);
    EXPECT_TRUE(p.halted);
}

// A Shape class linked to a symbol that the timeline places: a sprite symbol halts the player
// with the invalid-data error, a shape symbol is taken. Script-made, the same class linked to
// a sprite is refused the same way.
TEST(ScriptMovie, AShapeClassOfASpriteSymbolIsInvalidData)
{
    const std::string invalid = "InvalidSWFError: Error #2136: The SWF file ";
    const std::string make = "        findpropstrict Pic\n        constructprop Pic, 0\n        pop\n" + TraceText("made");
    struct Case {
        const char* what;
        std::function<void(SwfBuilder&)> define; // character 5
        bool placed;                             // by the timeline, else by the document constructor
        bool halted;
    } cases[] = {
        {"placed sprite", [](SwfBuilder& b) { b.DefineSprite(5, SwfBuilder(19).ShowFrame()); }, true, true},
        {"placed shape", [](SwfBuilder& b) { b.DefineShape(5, {0, 200, 0, 200}); }, true, false},
        {"script-made, sprite", [](SwfBuilder& b) { b.DefineSprite(5, SwfBuilder(19).ShowFrame()); }, false, true},
        {"script-made, shape", [](SwfBuilder& b) { b.DefineShape(5, {0, 200, 0, 200}); }, false, false},
    };
    for (const Case& c : cases) {
        SwfBuilder b(19);
        b.FileAttributes(kActionScript3);
        c.define(b);
        AddScriptBlock(b, PicScript("\"kestrel.display\"::Shape", "", "", 0));
        AddScriptBlock(b, DocumentSource(c.placed ? TraceText("main") : make));
        AddSymbolClasses(b, {{5, "Pic"}, {0, "Main"}});
        b.ShowFrame();
        if (c.placed) b.PlaceObject2(1, 5);
        b.ShowFrame().ShowFrame().End();
        Played p = PlayFrames(b.Build(), 3);
        const std::string all = Joined(p.lines);
        EXPECT_EQ(all.find(invalid) != std::string::npos, c.halted) << c.what << "\n" << all;
        EXPECT_EQ(p.halted, c.halted) << c.what << "\n" << all;
        if (!c.placed) EXPECT_EQ(all.find("made") != std::string::npos, !c.halted) << c.what << "\n" << all;
    }
}

// Three frames of a movie whose class Pic, a subclass of `base`, is linked to character 5, which
// `define` makes and the timeline places at depth 1 in the second frame.
Played PlayPlacedPic(const std::function<void(SwfBuilder&)>& define, const std::string& base)
{
    SwfBuilder b(19);
    b.FileAttributes(kActionScript3);
    define(b);
    AddScriptBlock(b, PicScript(base));
    AddScriptBlock(b, DocumentSource(""));
    AddSymbolClasses(b, {{5, "Pic"}, {0, "Main"}});
    b.ShowFrame();
    b.PlaceObject2(1, 5);
    b.ShowFrame().ShowFrame().End();
    return PlayFrames(b.Build(), 3);
}

// A SimpleButton class linked to a shape symbol that the timeline places halts the player with
// the invalid-data error; linked to a button symbol it is taken.
TEST(ScriptMovie, AButtonClassOfAPlacedSymbolOfAnotherKindIsInvalidData)
{
    const std::string invalid = "InvalidSWFError: Error #2136: The SWF file ";
    struct Case {
        const char* what;
        std::function<void(SwfBuilder&)> define; // character 5
        bool halted;
    } cases[] = {
        {"a shape", [](SwfBuilder& b) { b.DefineShape(5, {0, 200, 0, 200}); }, true},
        {"a button", [](SwfBuilder& b) { b.DefineButton(5, {}, {}); }, false},
    };
    for (const Case& c : cases) {
        Played p = PlayPlacedPic(c.define, "\"kestrel.display\"::SimpleButton");
        const std::string all = Joined(p.lines);
        EXPECT_EQ(all.find(invalid) != std::string::npos, c.halted) << c.what << "\n" << all;
        EXPECT_EQ(p.halted, c.halted) << c.what << "\n" << all;
    }
}

// A Bitmap class linked to a symbol of another kind that the timeline places: its construction
// is the wrong-kind type error, and the node stays on the display list without the object.
TEST(ScriptMovie, ABitmapClassOfAPlacedSymbolOfAnotherKindIsATypeError)
{
    const std::string wrongKind =
        "TypeError: Error #2079: Classes derived from Bitmap can only be associated with defineBits characters";
    struct Case {
        const char* what;
        std::function<void(SwfBuilder&)> define; // character 5
    } cases[] = {
        {"a shape", [](SwfBuilder& b) { b.DefineShape(5, {0, 200, 0, 200}); }},
        {"a sprite", [](SwfBuilder& b) { b.DefineSprite(5, SwfBuilder(19).ShowFrame()); }},
    };
    for (const Case& c : cases) {
        Played p = PlayPlacedPic(c.define, "\"kestrel.display\"::Bitmap");
        const std::string all = Joined(p.lines);
        const size_t at = all.find(wrongKind);
        EXPECT_NE(at, std::string::npos) << c.what << "\n" << all;
        // Told once: the node gets no other object in the frames after.
        EXPECT_EQ(all.find(wrongKind, at + 1), std::string::npos) << c.what << "\n" << all;
        EXPECT_FALSE(p.halted) << c.what;
    }
}

// A lossless bitmap tag (`code` 20 or 36) for character 5 of width x height pixels of
// `format` (5: 32 bits, four bytes each as the tag stores them).
void DefineLossless(SwfBuilder& b, uint16_t code, uint16_t width, uint16_t height, const std::vector<uint8_t>& pixels,
                    uint8_t format = 5)
{
    uLongf packedLength = compressBound(uLong(pixels.size()));
    std::vector<uint8_t> packed(packedLength);
    compress(packed.data(), &packedLength, pixels.data(), uLong(pixels.size()));
    std::vector<uint8_t> body = {5, 0, format, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
    body.insert(body.end(), packed.begin(), packed.begin() + long(packedLength));
    b.Tag(code, body, true);
}

// A class linked to a bitmap symbol takes the symbol's size and pixels: a BitmapData subclass
// whatever size it asks for, a Bitmap subclass as its bitmap data (which it then shows) unless
// it is given one. A symbol that cannot be decoded gives neither.
TEST(ScriptMovie, ClassesLinkedToABitmapSymbolTakeItsPixels)
{
    // 3 x 2: the first pixel and the last one tell the rows apart.
    const std::vector<uint8_t> opaque = {0, 0x10, 0x20, 0x30, 0, 1, 1, 1, 0, 2, 2, 2,
                                         0, 3, 3, 3,          0, 4, 4, 4, 0, 0x40, 0x50, 0x60};
    // Stored premultiplied: half-transparent magenta, then nothing.
    const std::vector<uint8_t> alpha = {0x80, 0x80, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0,    0,    0, 0,    0, 0, 0, 0, 0xFF, 9, 8, 7};
    const auto lossless = [&](SwfBuilder& b) { DefineLossless(b, 20, 3, 2, opaque); };
    const auto lossless2 = [&](SwfBuilder& b) { DefineLossless(b, 36, 3, 2, alpha); };
    const auto undecodable = [&](SwfBuilder& b) { DefineLossless(b, 20, 3, 2, opaque, 7); };
    const std::string hex = "        pushbyte 16\n        callproperty toString, 1\n";
    // The bitmap data in local 1: its size and the pixels at (0, 0) and (2, 1).
    const std::string report = "        findpropstrict trace\n        getlocal1\n        getproperty width\n"
                               "        getlocal1\n        getproperty height\n"
                               "        getlocal1\n        pushbyte 0\n        pushbyte 0\n"
                               "        callproperty getPixel32, 2\n" + hex +
                               "        getlocal1\n        pushbyte 2\n        pushbyte 1\n"
                               "        callproperty getPixel32, 2\n" + hex + "        callpropvoid trace, 4\n";
    const std::string makeData = "        findpropstrict Pic\n        constructprop Pic, 0\n        coerce_a\n"
                                 "        setlocal1\n";
    // The Bitmap is the document's first child; local 1 its bitmap data.
    const auto makeBitmap = [](const std::string& args, int argc) {
        return "        findpropstrict Pic\n" + args + "        constructprop Pic, " + std::to_string(argc) +
               "\n        dup\n        getlocal0\n        swap\n        callpropvoid addChild, 1\n"
               "        getproperty bitmapData\n        coerce_a\n        setlocal1\n";
    };
    const std::string given =
        "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 4\n        pushbyte 4\n"
        "        constructprop \"kestrel.display\"::BitmapData, 2\n";
    struct Case {
        const char* what;
        const char* base;
        const char* superArgs; // what the subclass asks its base for
        int superArgc;
        std::function<void(SwfBuilder&)> define; // character 5
        std::string ctor;
        std::string firstLine;
        bool drawn; // the document's first child draws something
    };
    const Case cases[] = {
        {"BitmapData, lossless", "\"kestrel.display\"::BitmapData", "        pushbyte 0\n        pushbyte 0\n", 2,
         lossless, makeData + report, "3 2 ff102030 ff405060", false},
        {"BitmapData, lossless with alpha", "\"kestrel.display\"::BitmapData",
         "        pushbyte 0\n        pushbyte 0\n", 2, lossless2, makeData + report, "3 2 80ff00ff ff090807", false},
        {"Bitmap, lossless", "\"kestrel.display\"::Bitmap", "", 0, lossless, makeBitmap("", 0) + report,
         "3 2 ff102030 ff405060", true},
        {"Bitmap, lossless with alpha", "\"kestrel.display\"::Bitmap", "", 0, lossless2, makeBitmap("", 0) + report,
         "3 2 80ff00ff ff090807", true},
        {"Bitmap given bitmap data", "\"kestrel.display\"::Bitmap", "        getlocal1\n", 1, lossless,
         makeBitmap(given, 1) + report, "4 4 ffffffff ffffffff", true},
        {"BitmapData, undecodable", "\"kestrel.display\"::BitmapData", "        pushbyte 1\n        pushbyte 1\n", 2,
         undecodable, makeData + report, "ArgumentError: Error #2015", false},
        {"Bitmap, undecodable", "\"kestrel.display\"::Bitmap", "", 0, undecodable, makeBitmap("", 0) + report,
         "Error: Error #1000", false},
        {"BitmapData of a shape", "\"kestrel.display\"::BitmapData", "        pushbyte 0\n        pushbyte 0\n", 2,
         [](SwfBuilder& b) { b.DefineShape(5, {0, 200, 0, 200}); }, makeData + report,
         "InvalidSWFError: Error #2136: The SWF file ", false},
    };
    for (const Case& c : cases) {
        const std::string pic = PicScript(c.base, "given:Object = null", c.superArgs, c.superArgc);
        Played p = PlayWithLinkedPic(c.define, pic, c.ctor);
        ASSERT_FALSE(p.lines.empty()) << c.what;
        EXPECT_EQ(p.lines[0].rfind(c.firstLine, 0), 0u) << c.what << "\n" << Joined(p.lines);
        EXPECT_EQ(!p.drawing.empty(), c.drawn) << c.what;
    }
}

// A bitmap that the timeline places shows its symbol's pixels as bitmap data of the class
// linked to that symbol, when one is: a BitmapData subclass the script can tell by its type.
TEST(ScriptMovie, ATimelineBitmapHasBitmapDataOfItsSymbolsClass)
{
    const std::vector<uint8_t> opaque = {0, 0x10, 0x20, 0x30, 0, 1, 1, 1, 0, 2, 2, 2,
                                         0, 3, 3, 3,          0, 4, 4, 4, 0, 0x40, 0x50, 0x60};
    const std::string hex = "        pushbyte 16\n        callproperty toString, 1\n";
    // The placed Bitmap's data in local 1: whether it is a Pic, its size and its first pixel.
    const std::string ctor = "        getlocal0\n        pushbyte 0\n        callproperty getChildAt, 1\n"
                             "        getproperty bitmapData\n        coerce_a\n        setlocal1\n"
                             "        findpropstrict trace\n        getlocal1\n        getlex Pic\n"
                             "        istypelate\n        getlocal1\n        getproperty width\n"
                             "        getlocal1\n        getproperty height\n"
                             "        getlocal1\n        pushbyte 0\n        pushbyte 0\n"
                             "        callproperty getPixel32, 2\n" + hex + "        callpropvoid trace, 4\n";
    struct Case {
        const char* what;
        bool linked;
        std::string line;
    };
    const Case cases[] = {
        {"linked to a BitmapData class", true, "true 3 2 ff102030"},
        {"linked to no class", false, "false 3 2 ff102030"},
    };
    for (const Case& c : cases) {
        SwfBuilder b(19);
        b.FileAttributes(kActionScript3);
        DefineLossless(b, 20, 3, 2, opaque);
        AddScriptBlock(b, PicScript("\"kestrel.display\"::BitmapData", "w:* = 0, h:* = 0",
                                    "        pushbyte 0\n        pushbyte 0\n", 2));
        AddScriptBlock(b, DocumentSource(ctor));
        if (c.linked)
            AddSymbolClasses(b, {{5, "Pic"}, {0, "Main"}});
        else
            AddSymbolClasses(b, {{0, "Main"}});
        // Character 5 placed at depth 1 as an image.
        b.Tag(70, {0x02, 0x10, 1, 0, 5, 0});
        b.ShowFrame().ShowFrame().End();
        Played p = PlayFrames(b.Build(), 2);
        ASSERT_FALSE(p.lines.empty()) << c.what;
        EXPECT_EQ(p.lines[0], c.line) << c.what << "\n" << Joined(p.lines);
        EXPECT_FALSE(p.halted) << c.what;
    }
}

// Only the player dispatches a LoaderInfo's events.
TEST(ScriptMovie, ScriptCannotDispatchOnALoaderInfo)
{
    MovieSpec spec;
    spec.source = DocumentSource("        getlocal0\n        getproperty loaderInfo\n"
                                 "        findpropstrict \"kestrel.events\"::Event\n        pushstring \"init\"\n"
                                 "        constructprop \"kestrel.events\"::Event, 1\n"
                                 "        callpropvoid dispatchEvent, 1\n" +
                                 TraceText("dispatched"));
    Played p = PlayFrames(BuildMovie(spec), 1);
    ASSERT_FALSE(p.lines.empty());
    EXPECT_EQ(p.lines[0], "IllegalOperationError: Error #2118: The LoaderInfo class does not implement this method.")
        << Joined(p.lines);
}

TEST(ScriptMovie, AVerifyErrorHaltsTheMovie)
{
    // A block that does not verify: nothing of it runs, and later frames run nothing.
    std::string bad = "script {\n    init {\n        getlocal0\n        pushscope\n        .maxstack 1\n"
                      "        .maxscope 1\n        pop\n        pop\n        returnvoid\n    }\n}\n";
    MovieSpec spec;
    spec.source = bad;
    spec.mainClass = "";
    spec.frames = 2;
    Played p = PlayFrames(BuildMovie(spec), 2);
    // The verifier's own report comes first; the error is the last line.
    ASSERT_FALSE(p.lines.empty());
    EXPECT_EQ(p.lines.back().rfind("VerifyError: Error #1024", 0), 0u) << Joined(p.lines);
    EXPECT_TRUE(p.halted);
}

} // namespace

namespace {

// A listener method: traces its label and the event's phase, then runs `extra`.
std::string Handler(const std::string& name, const std::string& label, const std::string& extra = "")
{
    return "    method " + name + "(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
           "        pushstring \"" + label + "\"\n        getlocal1\n        getproperty eventPhase\n"
           "        callpropvoid trace, 2\n" + extra + "        returnvoid\n    }\n";
}

// Registers method `handler` of Main on the object `on` leaves on the stack.
std::string Listen(const std::string& on, const std::string& type, const std::string& handler, bool capture = false,
                   int priority = 0, bool weak = false)
{
    return on + "        pushstring \"" + type + "\"\n        getlocal0\n        getproperty " + handler + "\n" +
           (capture ? "        pushtrue\n" : "        pushfalse\n") + "        pushbyte " + std::to_string(priority) +
           "\n" + (weak ? "        pushtrue\n" : "        pushfalse\n") + "        callpropvoid addEventListener, 5\n";
}

const char* kMain = "        getlocal0\n";
const char* kA = "        getlocal0\n        getproperty a\n";
const char* kB = "        getlocal0\n        getproperty b\n";

// Main > a > b, kept in Main's slots a and b.
const char* kTree = R"(        getlocal0
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        setproperty a
        getlocal0
        findpropstrict "kestrel.display"::Sprite
        constructprop "kestrel.display"::Sprite, 0
        setproperty b
        getlocal0
        getlocal0
        getproperty a
        callpropvoid addChild, 1
        getlocal0
        getproperty a
        getlocal0
        getproperty b
        callpropvoid addChild, 1
)";

// Dispatches a new Event("ping", bubbles) from b.
std::string DispatchFromB(bool bubbles)
{
    return std::string(kB) + "        findpropstrict \"kestrel.events\"::Event\n        pushstring \"ping\"\n" +
           (bubbles ? "        pushtrue\n" : "        pushfalse\n") +
           "        constructprop \"kestrel.events\"::Event, 2\n        callpropvoid dispatchEvent, 1\n";
}

const char* kSlots = "    var a\n    var b\n";

TEST(ScriptEvents, PhasesRunInOrderByPriority)
{
    struct Case {
        const char* what;
        bool bubbles;
        std::string extraOfB5; // what the priority-5 listener of b does after tracing
        std::string extraOfACapture;
        std::vector<std::string> expected;
    } cases[] = {
        {"bubbling", true, "", "", {"main capture 1", "a capture 1", "b 5 2", "b 0 2", "a bubble 3", "main bubble 3"}},
        {"not bubbling", false, "", "", {"main capture 1", "a capture 1", "b 5 2", "b 0 2"}},
        {"stopPropagation at the target", true, "        getlocal1\n        callpropvoid stopPropagation, 0\n", "",
         {"main capture 1", "a capture 1", "b 5 2", "b 0 2"}},
        {"stopImmediatePropagation at the target", true,
         "        getlocal1\n        callpropvoid stopImmediatePropagation, 0\n", "",
         {"main capture 1", "a capture 1", "b 5 2"}},
        {"stopPropagation while capturing", true, "", "        getlocal1\n        callpropvoid stopPropagation, 0\n",
         {"main capture 1", "a capture 1"}},
    };
    for (const Case& c : cases) {
        std::string ctor = std::string(kTree) + Listen(kMain, "ping", "mainCapture", true) +
                           Listen(kA, "ping", "aCapture", true) + Listen(kB, "ping", "b0") +
                           Listen(kB, "ping", "b5", false, 5) + Listen(kB, "ping", "bCapture", true) +
                           Listen(kA, "ping", "aBubble") + Listen(kMain, "ping", "mainBubble") + DispatchFromB(c.bubbles);
        std::string members = std::string(kSlots) + Handler("mainCapture", "main capture") +
                              Handler("aCapture", "a capture", c.extraOfACapture) + Handler("b0", "b 0") +
                              Handler("b5", "b 5", c.extraOfB5) + Handler("bCapture", "b capture") +
                              Handler("aBubble", "a bubble") + Handler("mainBubble", "main bubble");
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        Played p = PlayFrames(BuildMovie(spec), 1);
        EXPECT_EQ(p.lines, c.expected) << c.what << "\n" << Joined(p.lines);
    }
}

TEST(ScriptEvents, TheChainStaysAsItWasBuiltAndAFailingListenerStopsNoOther)
{
    // b taken out of a while a captures still hears the event at the target, and its former
    // ancestors while it bubbles; a listener that throws has its error reported and the later
    // listeners and phases run; one function for both phases of a runs in both.
    const std::string removeB = "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty b\n"
                                "        callpropvoid removeChild, 1\n";
    const std::string fail = "        pushnull\n        getproperty foo\n        pop\n";
    struct Case {
        const char* what;
        std::string ctor, members;
        std::vector<std::string> expected;
    } cases[] = {
        {"b removed while capturing",
         Listen(kMain, "ping", "mainCapture", true) + Listen(kA, "ping", "aCapture", true) + Listen(kB, "ping", "b0") +
             Listen(kA, "ping", "aBubble") + Listen(kMain, "ping", "mainBubble"),
         Handler("mainCapture", "main capture") + Handler("aCapture", "a capture", removeB) + Handler("b0", "b") +
             Handler("aBubble", "a bubble") + Handler("mainBubble", "main bubble") +
             "    method after() : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
             "        getlocal0\n        getproperty b\n        getproperty parent\n        callpropvoid trace, 1\n"
             "        returnvoid\n    }\n",
         {"main capture 1", "a capture 1", "b 2", "a bubble 3", "main bubble 3", "null"}},
        {"a listener throws",
         Listen(kMain, "ping", "mainCapture", true) + Listen(kB, "ping", "b0") + Listen(kB, "ping", "b1") +
             Listen(kMain, "ping", "mainBubble"),
         Handler("mainCapture", "main capture") + Handler("b0", "b first", fail) + Handler("b1", "b second") +
             Handler("mainBubble", "main bubble") + "    method after() : void {\n        returnvoid\n    }\n",
         {"main capture 1", "b first 2",
          "TypeError: Error #1009: Cannot access a property or method of a null object reference.",
          "\tat Main/b0()", "\tat kestrel.events::EventDispatcher/dispatchEvent()", "\tat Main()", "b second 2",
          "main bubble 3"}},
        {"one function for both phases",
         Listen(kA, "ping", "both", true) + Listen(kA, "ping", "both"),
         Handler("both", "a") + "    method after() : void {\n        returnvoid\n    }\n",
         {"a 1", "a 3"}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(std::string(kTree) + c.ctor + DispatchFromB(true) +
                                         "        getlocal0\n        callpropvoid after, 0\n",
                                     std::string(kSlots) + c.members);
        Played p = PlayFrames(BuildMovie(spec), 1);
        EXPECT_EQ(p.lines, c.expected) << c.what << "\n" << Joined(p.lines);
    }
}

TEST(ScriptEvents, NestedDispatchesOfOneObjectStopAtTheRecursionLimit)
{
    // The listener dispatches again on the same object: the dispatch past the limit throws
    // once, a further one at the limit is dropped, and a completed dispatch allows the error
    // again.
    const std::string members = RedispatchingListener(R"(        findpropstrict trace
        getlocal0
        findpropstrict "kestrel.events"::Event
        pushstring "ping"
        constructprop "kestrel.events"::Event, 1
        callproperty dispatchEvent, 1
        getlocal0
        getproperty n
        callpropvoid trace, 2
)");
    const std::string dispatch = "        getlocal0\n        findpropstrict \"kestrel.events\"::Event\n"
                                 "        pushstring \"ping\"\n        constructprop \"kestrel.events\"::Event, 1\n"
                                 "        callpropvoid dispatchEvent, 1\n";
    std::string ctor = "        getlocal0\n        pushbyte 0\n        setproperty n\n" + Listen(kMain, "ping", "again") +
                       dispatch + dispatch + "        findpropstrict trace\n        getlocal0\n        getproperty n\n"
                       "        callpropvoid trace, 1\n";
    // The limit is the movie's ScriptLimits recursion depth, 256 without the tag.
    for (const int limit : {0, 100}) {
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        spec.recursionLimit = limit;
        Played p = PlayFrames(BuildMovie(spec), 1);
        const std::string n = std::to_string(limit ? limit : 256), twice = std::to_string(2 * (limit ? limit : 256));
        EXPECT_EQ(p.lines, (std::vector<std::string>{"2094 " + n, "true " + n, "2094 " + twice, "true " + twice, twice}))
            << limit << ": " << Joined(p.lines);
    }
}

TEST(ScriptEvents, ListenersAddedOrRemovedDuringADispatch)
{
    // first adds third and removes second: second still runs in this dispatch (it was
    // due), third waits for the next one. A listener that runs at a lower priority than
    // the one adding it, in a priority not yet reached, runs in this dispatch.
    std::string firstExtra = Listen(kB, "ping", "third") +
                             "        getlocal0\n        getproperty b\n        pushstring \"ping\"\n"
                             "        getlocal0\n        getproperty second\n        callpropvoid removeEventListener, 2\n" +
                             Listen(kB, "ping", "low", false, -3);
    std::string ctor = std::string(kTree) + Listen(kB, "ping", "first") + Listen(kB, "ping", "second") +
                       DispatchFromB(false) + DispatchFromB(false);
    std::string members = std::string(kSlots) + Handler("first", "first", firstExtra) + Handler("second", "second") +
                          Handler("third", "third") + Handler("low", "low");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    Played p = PlayFrames(BuildMovie(spec), 1);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"first 2", "second 2", "low 2", "first 2", "third 2", "low 2"}))
        << Joined(p.lines);
}

// Each broadcast type keeps its own list of dispatchers, in the order they first listened for
// that type: a listens for exitFrame before b listens for enterFrame, then a for enterFrame too.
TEST(ScriptEvents, EachBroadcastTypeReachesItsDispatchersInTheOrderTheyListenedForIt)
{
    const std::string ctor = std::string(kTree) + Listen(kA, "exitFrame", "aExit") + Listen(kB, "enterFrame", "bEnter") +
                             Listen(kA, "enterFrame", "aEnter");
    const std::string members =
        std::string(kSlots) + Handler("aExit", "a exit") + Handler("bEnter", "b enter") + Handler("aEnter", "a enter");
    ExpectFrames(ctor, members, 2, {"a exit 2", "b enter 2", "a enter 2", "a exit 2"});
}

// The machine counts the listeners for uncaught errors as they are added and removed.
TEST(ScriptEvents, UncaughtErrorListenersAreCounted)
{
    const std::string errors = "        getlocal0\n        getproperty loaderInfo\n        getproperty uncaughtErrorEvents\n";
    const std::string add = Listen(errors, "uncaughtError", "heard");
    const std::string remove = errors + "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty heard\n"
                                        "        callpropvoid removeEventListener, 2\n";
    struct Case {
        const char* what;
        std::string ctor;
        bool listening;
    } cases[] = {
        {"none", "", false},
        {"one", add, true},
        {"the same one twice, removed once", add + add + remove, false},
        {"added and removed", add + remove, false},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(c.ctor, Handler("heard", "heard"));
        Movie m(BuildMovie(spec));
        ASSERT_NE(nullptr, m.host.core()) << c.what;
        EXPECT_EQ(m.host.core()->hasUncaughtErrorListeners(), c.listening) << c.what;
    }
}

TEST(ScriptEvents, APriorityMadeDuringADispatchSkipsNoOther)
{
    // Listeners at priorities 5 and 0; the one at 5 adds one at -3, a priority nobody had.
    // All three run, highest first: the new priority does not push the one at 0 out.
    std::string ctor = std::string(kTree) + Listen(kB, "ping", "high", false, 5) + Listen(kB, "ping", "middle") +
                       DispatchFromB(false);
    std::string members = std::string(kSlots) + Handler("high", "high", Listen(kB, "ping", "low", false, -3)) +
                          Handler("middle", "middle") + Handler("low", "low");
    ExpectOneFrame(ctor, members, {"high 2", "middle 2", "low 2"});
}

TEST(ScriptEvents, PrioritiesOrderTheCapturingAndTheBubblingListenersOfAnObject)
{
    // a's capturing and bubbling listeners are each registered lowest first; each phase
    // hears them highest first, listeners of one priority in the order they were added.
    std::string ctor = std::string(kTree) + Listen(kA, "ping", "captureLow", true, -2) +
                       Listen(kA, "ping", "captureHigh", true, 7) + Listen(kA, "ping", "captureHighToo", true, 7) +
                       Listen(kA, "ping", "bubbleLow", false, -1) + Listen(kA, "ping", "bubbleHigh", false, 3) +
                       Listen(kB, "ping", "atB") + DispatchFromB(true);
    std::string members = std::string(kSlots) + Handler("captureLow", "capture -2") +
                          Handler("captureHigh", "capture 7") + Handler("captureHighToo", "capture 7 again") +
                          Handler("bubbleLow", "bubble -1") + Handler("bubbleHigh", "bubble 3") + Handler("atB", "b");
    ExpectOneFrame(ctor, members,
                   {"capture 7 1", "capture 7 again 1", "capture -2 1", "b 2", "bubble 3 3", "bubble -1 3"});
}

TEST(ScriptEvents, ADispatcherMadeForAnotherNamesThatOneAsTarget)
{
    // A helper made for the document object hears its own listeners with the document object
    // as target and current target; one made without an owner names itself.
    const std::string make = "        findpropstrict \"kestrel.events\"::EventDispatcher\n        getlocal0\n"
                             "        constructprop \"kestrel.events\"::EventDispatcher, 1\n        setlocal1\n"
                             "        findpropstrict \"kestrel.events\"::EventDispatcher\n"
                             "        constructprop \"kestrel.events\"::EventDispatcher, 0\n        setlocal2\n";
    std::string listenAndDispatch;
    for (int local : {1, 2})
        listenAndDispatch += "        getlocal" + std::to_string(local) +
                             "\n        pushstring \"ping\"\n        getlocal0\n        getproperty heard\n"
                             "        callpropvoid addEventListener, 2\n        getlocal" +
                             std::to_string(local) +
                             "\n        findpropstrict \"kestrel.events\"::Event\n        pushstring \"ping\"\n"
                             "        constructprop \"kestrel.events\"::Event, 1\n        callpropvoid dispatchEvent, 1\n";
    const std::string heard = "    method heard(e:*) : void {\n        getlocal0\n        pushscope\n" +
                              TraceLabelled("heard",
                                            "        getlocal1\n        getproperty target\n        getlocal0\n"
                                            "        strictequals\n        getlocal1\n        getproperty currentTarget\n"
                                            "        getlocal0\n        strictequals\n        getlocal1\n"
                                            "        getproperty eventPhase\n",
                                            3) +
                              "        returnvoid\n    }\n";
    ExpectOneFrame(make + listenAndDispatch, heard, {"heard true true 2", "heard false false 2"});
}

TEST(ScriptEvents, ADispatcherMadeForADisplayObjectSendsAlongItsParents)
{
    // A helper made for b: its event passes b's parents while capturing and bubbling, and its
    // own listeners hear the target phase (b's own do not).
    const std::string helper = "        findpropstrict \"kestrel.events\"::EventDispatcher\n" + std::string(kB) +
                               "        constructprop \"kestrel.events\"::EventDispatcher, 1\n        setlocal1\n";
    std::string ctor = std::string(kTree) + helper + Listen(kMain, "ping", "mainCapture", true) +
                       Listen(kA, "ping", "aBubble") + Listen(kB, "ping", "bOwn") +
                       Listen("        getlocal1\n", "ping", "helper") +
                       "        getlocal1\n        findpropstrict \"kestrel.events\"::Event\n        pushstring \"ping\"\n"
                       "        pushtrue\n        constructprop \"kestrel.events\"::Event, 2\n"
                       "        callpropvoid dispatchEvent, 1\n";
    std::string members = std::string(kSlots) + Handler("mainCapture", "main capture") + Handler("aBubble", "a bubble") +
                          Handler("bOwn", "b") + Handler("helper", "helper");
    ExpectOneFrame(ctor, members, {"main capture 1", "helper 2", "a bubble 3"});
}

// Whether an event sent by a dispatcher made for b will be heard: b's own listeners count, as
// do the dispatcher's own (they hear the target phase) and b's parents'.
TEST(ScriptEvents, ADispatcherMadeForADisplayObjectAsksThatObjectsListeners)
{
    auto helperFor = [](const char* of, int local) {
        return "        findpropstrict \"kestrel.events\"::EventDispatcher\n" + std::string(of) +
               "        constructprop \"kestrel.events\"::EventDispatcher, 1\n        setlocal " +
               std::to_string(local) + "\n";
    };
    auto willTrigger = [](int local, const char* type) {
        return Trace("        getlocal " + std::to_string(local) + "\n        pushstring \"" + type +
                     "\"\n        callproperty willTrigger, 1\n");
    };
    const std::string ctor = std::string(kTree) + helperFor(kB, 1) + helperFor(kB, 2) + willTrigger(1, "ping") +
                             Listen(kB, "ping", "bOwn") + willTrigger(1, "ping") +
                             Listen("        getlocal 2\n", "pong", "helper") + willTrigger(2, "pong") +
                             "        getlocal 2\n        findpropstrict \"kestrel.events\"::Event\n"
                             "        pushstring \"pong\"\n        constructprop \"kestrel.events\"::Event, 1\n"
                             "        callpropvoid dispatchEvent, 1\n";
    const std::string members = std::string(kSlots) + Handler("bOwn", "b") + Handler("helper", "helper");
    ExpectOneFrame(ctor, members, {"false", "true", "true", "helper 2"});
}

TEST(ScriptEvents, AnEventNobodyHearsIsNotDispatched)
{
    // Its default prevented beforehand, it still answers true; it keeps no target, so the next
    // dispatch sends the event itself, not a clone.
    const std::string ctor = "        findpropstrict \"kestrel.events\"::Event\n        pushstring \"ping\"\n"
                             "        pushfalse\n        pushtrue\n        constructprop \"kestrel.events\"::Event, 3\n"
                             "        setlocal1\n        getlocal1\n        callpropvoid preventDefault, 0\n"
                             "        findpropstrict trace\n        getlocal0\n        getlocal1\n"
                             "        callproperty dispatchEvent, 1\n        getlocal1\n        getproperty target\n"
                             "        pushnull\n        strictequals\n        callpropvoid trace, 2\n";
    ExpectOneFrame(ctor, "", {"true true"});
}

TEST(ScriptEvents, AWeakListenerIsReleasedByACollection)
{
    // Frame 1 registers a strong listener and a weak one that nothing else holds; after
    // a collection only the strong one hears frame 2's dispatch. A repeated registration
    // of the strong one is refused.
    std::string weakFn = "method @weakListener (e:*) : void {\n    getlocal0\n    pushscope\n"
                         "    findpropstrict trace\n    pushstring \"weak\"\n    callpropvoid trace, 1\n"
                         "    returnvoid\n}\n";
    std::string ctor = std::string(kTree) + Listen(kB, "ping", "strong") + Listen(kB, "ping", "strong") +
                       "        getlocal0\n        getproperty b\n        pushstring \"ping\"\n"
                       "        newfunction @weakListener\n        pushfalse\n        pushbyte 0\n        pushtrue\n"
                       "        callpropvoid addEventListener, 5\n" +
                       DispatchFromB(false) + AddFrameScript(1, "f2");
    std::string members = std::string(kSlots) + Handler("strong", "strong") +
                          FrameMethod("f2", "frame 2", DispatchFromB(false));
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members, weakFn);
    spec.frames = 2;
    Played p = PlayFrames(BuildMovie(spec), 2, [](corvex::GC& gc) { gc.collect(false); });
    EXPECT_EQ(p.lines, (std::vector<std::string>{"strong 2", "weak", "frame 2", "strong 2"})) << Joined(p.lines);
}

TEST(ScriptEvents, PlainFunctionsRunOnTheGlobalObjectMethodsOnTheirInstance) {
    // A plain function heard as a listener or run as a frame script traces whether its
    // receiver holds the library's globals (Infinity) and whether it holds the movie's own
    // (Main); the methods trace whether theirs is the document object.
    auto plain = [](const char* name, const char* params, const char* label) {
        return std::string("method @") + name + " (" + params + ") : void {\n    getlocal0\n    pushscope\n" +
               "    findpropstrict trace\n    pushstring \"" + label + "\"\n" +
               "    pushstring \"Infinity\"\n    getlocal0\n    in\n" +
               "    pushstring \"Main\"\n    getlocal0\n    in\n    callpropvoid trace, 3\n    returnvoid\n}\n";
    };
    auto bound = [](const char* name, const char* params, const char* label) {
        return std::string("    method ") + name + "(" + params + ") : void {\n        getlocal0\n        pushscope\n" +
               "        findpropstrict trace\n        pushstring \"" + label + "\"\n" +
               "        getlocal0\n        getlex Main\n        istypelate\n        callpropvoid trace, 2\n" +
               "        returnvoid\n    }\n";
    };
    const std::string ctor =
        "        getlocal0\n        pushstring \"ping\"\n        newfunction @plainListener\n"
        "        callpropvoid addEventListener, 2\n" +
        Listen(kMain, "ping", "boundListener") +
        "        getlocal0\n        findpropstrict \"kestrel.events\"::Event\n"
        "        pushstring \"ping\"\n        constructprop \"kestrel.events\"::Event, 1\n"
        "        callpropvoid dispatchEvent, 1\n"
        "        getlocal0\n        pushbyte 0\n        newfunction @plainFrame\n"
        "        pushbyte 1\n        getlocal0\n        getproperty boundFrame\n"
        "        callpropvoid addFrameScript, 4\n";
    MovieSpec spec;
    spec.source =
        DocumentSource(ctor, bound("boundListener", "e:*", "bound listener") + bound("boundFrame", "", "bound frame"),
                       plain("plainListener", "e:*", "plain listener") + plain("plainFrame", "", "plain frame"));
    spec.frames = 2;
    const std::vector<uint8_t> swf = BuildMovie(spec);
    for (int jit : {0, 2}) {
        Movie m;
        m.host.SetScriptExecution(jit, 1);
        m.Load(swf);
        m.Frame();
        EXPECT_EQ(m.lines, (std::vector<std::string>{"plain listener true false", "bound listener true",
                                                     "plain frame true false", "bound frame true"}))
            << "as3jit " << jit << "\n"
            << Joined(m.lines);
    }
}

TEST(ScriptDisplay, NodesOfCollectedObjectsAreReleased)
{
    // Three shapes are shown, then removed; nothing holds two of them, a slot keeps the
    // third. A never-shown shape gets no node. After a collection and a frame only the kept
    // shape's node is left, and showing it again works.
    auto shown = [](int local) {
        return "        findpropstrict \"kestrel.display\"::Shape\n"
               "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal " + std::to_string(local) +
               "\n        getlocal " + std::to_string(local) + "\n        getproperty graphics\n"
               "        pushint 255\n        callpropvoid beginFill, 1\n"
               "        getlocal0\n        getlocal " + std::to_string(local) + "\n        callpropvoid addChild, 1\n"
               "        getlocal0\n        getlocal " + std::to_string(local) + "\n        callpropvoid removeChild, 1\n";
    };
    std::string ctor = shown(1) + shown(2) + shown(3) +
                       "        findpropstrict \"kestrel.display\"::Shape\n"
                       "        constructprop \"kestrel.display\"::Shape, 0\n        pop\n"
                       "        getlocal0\n        getlocal3\n        setproperty kept\n" + AddFrameScript(1, "f2");
    std::string members = "    var kept:\"kestrel.display\"::Shape\n" +
                          FrameMethod("f2", "frame 2",
                                      "        getlocal0\n        getlocal0\n        getproperty kept\n"
                                      "        callpropvoid addChild, 1\n" + TraceText("shown again"));
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    Played p = PlayFrames(BuildMovie(spec), 2, [](corvex::GC& gc) { gc.collect(false); });
    EXPECT_EQ(p.lines, (std::vector<std::string>{"frame 2", "shown again"})) << Joined(p.lines);
    EXPECT_EQ(p.scriptNodes, 1u);
}

TEST(ScriptDisplay, SizesBoundsHitTestsAndMasks)
{
    // local 1: a 100 x 50 rectangle drawn at (10, 20), moved 5 right; local 2: a circle of
    // radius 50 at (200, 200); local 3: an empty shape; local 5: a square whose left edge lies on
    // local 1's right edge. Each row traces one value.
    auto shape = [](int local, const std::string& draws, const std::string& after) {
        return "        findpropstrict \"kestrel.display\"::Shape\n"
               "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal " + std::to_string(local) +
               "\n        getlocal " + std::to_string(local) + "\n        getproperty graphics\n"
               "        pushint 255\n        callpropvoid beginFill, 1\n" + draws + after +
               "        getlocal0\n        getlocal " + std::to_string(local) + "\n        callpropvoid addChild, 1\n";
    };
    auto draw = [](int local, const char* method, std::vector<int> numbers) {
        std::string s = "        getlocal " + std::to_string(local) + "\n        getproperty graphics\n";
        for (int n : numbers)
            s += "        pushint " + std::to_string(n) + "\n";
        return s + "        callpropvoid " + method + ", " + std::to_string(numbers.size()) + "\n";
    };
    auto set = [](int local, const char* property, int value) {
        return "        getlocal " + std::to_string(local) + "\n        pushint " + std::to_string(value) +
               "\n        setproperty " + property + "\n";
    };
    auto traced = [](const std::string& value) {
        return "        findpropstrict trace\n" + value + "        callpropvoid trace, 1\n";
    };
    auto bounds = [](const std::string& object, const char* method, const std::string& target) {
        return object + target + "        callproperty " + method + ", 1\n        setlocal 4\n"
               "        findpropstrict trace\n        getlocal 4\n        getproperty x\n        getlocal 4\n"
               "        getproperty y\n        getlocal 4\n        getproperty width\n        getlocal 4\n"
               "        getproperty height\n        callpropvoid trace, 4\n";
    };
    auto hit = [&](int local, int x, int y, const char* shapeFlag) {
        return traced("        getlocal " + std::to_string(local) + "\n        pushint " + std::to_string(x) +
                      "\n        pushint " + std::to_string(y) + "\n        " + shapeFlag +
                      "\n        callproperty hitTestPoint, 3\n");
    };
    auto hitObject = [&](int a, int b) {
        return traced("        getlocal " + std::to_string(a) + "\n        getlocal " + std::to_string(b) +
                      "\n        callproperty hitTestObject, 1\n");
    };
    const std::string get1 = "        getlocal1\n";
    struct Row {
        std::string ops;
        const char* expected;
    } rows[] = {
        {traced(get1 + "        getproperty width\n"), "100"},
        {traced(get1 + "        getproperty height\n"), "50"},
        {bounds(get1, "getBounds", get1), "10 20 100 50"},
        {bounds(get1, "getBounds", "        getlocal0\n"), "15 20 100 50"},
        {bounds(get1, "getRect", "        pushnull\n"), "10 20 100 50"},
        {bounds("        getlocal3\n", "getBounds", "        pushnull\n"), "0 0 0 0"},
        {traced("        getlocal3\n        getproperty width\n"), "0"},
        {hit(1, 20, 30, "pushfalse"), "true"},
        {hit(1, 115, 70, "pushfalse"), "true"},
        {hit(1, 120, 30, "pushfalse"), "false"},
        {hit(2, 160, 160, "pushfalse"), "true"},
        {hit(2, 160, 160, "pushtrue"), "false"},
        {hit(2, 200, 200, "pushtrue"), "true"},
        {hitObject(1, 5), "true"},
        {hitObject(1, 2), "false"},
        {set(1, "width", 200) + traced(get1 + "        getproperty scaleX\n") +
             traced(get1 + "        getproperty width\n"),
         "2"},
        {"", "200"},
        {set(1, "width", -5) + traced(get1 + "        getproperty width\n"), "200"},
        {set(2, "height", 50) + traced("        getlocal2\n        getproperty height\n"), "50"},
        {traced("        getlocal2\n        getproperty scaleY\n"), "0.5"},
        {"        getlocal1\n        getlocal2\n        setproperty mask\n" +
             traced("        getlocal2\n        getproperty mask\n        getlocal1\n        strictequals\n"),
         "true"},
        {"        getlocal3\n        getlocal2\n        setproperty mask\n" +
             traced("        getlocal1\n        getproperty mask\n"),
         "null"},
        // Local 5 (10 x 10 at (0, 20), moved to x 115) scrolled to show its (0, 20, 5, 8):
        // that part shows at the object's origin, and sizes and bounds are the rectangle's.
        {"        getlocal 5\n        findpropstrict \"kestrel.geom\"::Rectangle\n        pushint 0\n"
         "        pushint 20\n        pushint 5\n        pushint 8\n"
         "        constructprop \"kestrel.geom\"::Rectangle, 4\n        setproperty scrollRect\n" +
             traced("        getlocal 5\n        getproperty scrollRect\n        getproperty height\n"),
         "8"},
        {traced("        getlocal 5\n        getproperty width\n"), "5"},
        {bounds("        getlocal 5\n", "getBounds", "        getlocal0\n"), "115 0 5 8"},
        {hit(5, 117, 5, "pushtrue"), "true"},
        {hit(5, 117, 25, "pushtrue"), "false"},
        {"        getlocal 5\n        pushnull\n        setproperty scrollRect\n" +
             traced("        getlocal 5\n        getproperty scrollRect\n"),
         "null"},
        {traced("        getlocal 5\n        getproperty width\n"), "10"},
    };
    std::string ctor = shape(1, draw(1, "drawRect", {10, 20, 100, 50}), set(1, "x", 5)) +
                       shape(2, draw(2, "drawCircle", {0, 0, 50}), set(2, "x", 200) + set(2, "y", 200)) +
                       "        findpropstrict \"kestrel.display\"::Shape\n"
                       "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal3\n" +
                       shape(5, draw(5, "drawRect", {0, 20, 10, 10}), set(5, "x", 115));
    std::vector<std::string> expected;
    for (const Row& r : rows) {
        ctor += r.ops;
        expected.push_back(r.expected);
    }
    ExpectOneFrame(ctor, "", expected);
}

// Under a document moved 100 right, a 10 x 10 square covers the stage's (100..110, 0..10): the
// box test takes its point in the document's space (5 is the stage's 105), the shape test on the
// stage.
TEST(ScriptDisplay, TheBoxTestTakesTheDocumentsPointsTheShapeTestTheStages)
{
    auto hit = [](int x, const char* shapeFlag) {
        return "        findpropstrict trace\n        getlocal1\n        pushint " + std::to_string(x) +
               "\n        pushint 5\n        " + shapeFlag + "\n        callproperty hitTestPoint, 3\n"
               "        callpropvoid trace, 1\n";
    };
    const std::string ctor = "        getlocal0\n        pushint 100\n        setproperty x\n"
                             "        findpropstrict \"kestrel.display\"::Shape\n"
                             "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal1\n"
                             "        getlocal1\n        getproperty graphics\n        pushint 255\n"
                             "        callpropvoid beginFill, 1\n        getlocal1\n        getproperty graphics\n"
                             "        pushint 0\n        pushint 0\n        pushint 10\n        pushint 10\n"
                             "        callpropvoid drawRect, 4\n        getlocal0\n        getlocal1\n"
                             "        callpropvoid addChild, 1\n" +
                             hit(105, "pushfalse") + hit(105, "pushtrue") + hit(5, "pushfalse") + hit(5, "pushtrue");
    ExpectOneFrame(ctor, "", {"false", "true", "true", "false"});
}

// A scrolled object's own bounds start at its rectangle's corner from version 10 of the root
// movie; before, they were measured where its parent shows the rectangle, at the origin.
TEST(ScriptDisplay, ScrolledBoundsOfOlderRootMoviesStartAtTheOrigin)
{
    const std::string ctor = "        findpropstrict \"kestrel.display\"::Shape\n"
                             "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal1\n"
                             "        getlocal1\n        getproperty graphics\n        pushint 255\n"
                             "        callpropvoid beginFill, 1\n        getlocal1\n        getproperty graphics\n"
                             "        pushint 0\n        pushint 0\n        pushint 40\n        pushint 40\n"
                             "        callpropvoid drawRect, 4\n        getlocal0\n        getlocal1\n"
                             "        callpropvoid addChild, 1\n"
                             "        getlocal1\n        findpropstrict \"kestrel.geom\"::Rectangle\n        pushint 10\n"
                             "        pushint 20\n        pushint 5\n        pushint 8\n"
                             "        constructprop \"kestrel.geom\"::Rectangle, 4\n        setproperty scrollRect\n"
                             "        getlocal1\n        getlocal1\n        callproperty getBounds, 1\n        setlocal2\n"
                             "        findpropstrict trace\n        getlocal2\n        getproperty x\n        getlocal2\n"
                             "        getproperty y\n        getlocal2\n        getproperty width\n        getlocal2\n"
                             "        getproperty height\n        callpropvoid trace, 4\n";
    for (uint8_t version : {9, 10}) {
        MovieSpec spec;
        spec.source = DocumentSource(ctor);
        spec.version = version;
        Played p = PlayFrames(BuildMovie(spec), 1);
        EXPECT_EQ(p.lines, std::vector<std::string>{version < 10 ? "0 0 5 8" : "10 20 5 8"})
            << int(version) << ": " << Joined(p.lines);
    }
}

// An opaque background reads null until set, then its colour's low 24 bits; null or undefined
// takes it away, and the node draws it behind its content while it is set.
TEST(ScriptDisplay, OpaqueBackgroundOfAnObject)
{
    const std::string read = "        findpropstrict trace\n        getlocal1\n        getproperty opaqueBackground\n"
                             "        callpropvoid trace, 1\n";
    auto set = [](const std::string& push) { return "        getlocal1\n" + push + "        setproperty opaqueBackground\n"; };
    const std::string ctor = "        findpropstrict \"kestrel.display\"::Sprite\n"
                             "        constructprop \"kestrel.display\"::Sprite, 0\n        coerce_a\n        setlocal1\n"
                             "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n" +
                             read + set("        pushint 305419896\n") + read + set("        pushundefined\n") + read +
                             set("        pushint 255\n") + read;
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"null", "3430008", "null", "255"})) << Joined(m.lines);
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    kestrel_api::DisplayObjectObject* sprite = root ? root->childAt(0) : nullptr;
    ASSERT_TRUE(sprite && sprite->node);
    const RenderTarget* own = sprite->node->Aux().ownRenderTarget;
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->cacheReasons & RenderTarget::kOpaqueBackground);
    EXPECT_EQ(own->opaqueBackground, 0xFF0000FFu);
}

namespace {

// A Shape in local 2 holding a filled 100 x 100 square at its origin, added to the document.
const char kSquareInLocal2[] =
    "        findpropstrict \"kestrel.display\"::Shape\n"
    "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal2\n"
    "        getlocal2\n        getproperty graphics\n        pushint 255\n"
    "        callpropvoid beginFill, 1\n        getlocal2\n        getproperty graphics\n"
    "        pushint 0\n        pushint 0\n        pushint 100\n        pushint 100\n"
    "        callpropvoid drawRect, 4\n        getlocal0\n        getlocal2\n"
    "        callpropvoid addChild, 1\n";

// Sets local 2's scaling grid to the rectangle of these numbers (in pixels).
std::string SetScale9Grid(const std::string& x, const std::string& y, const std::string& w, const std::string& h)
{
    return "        getlocal2\n        findpropstrict \"kestrel.geom\"::Rectangle\n        pushdouble " + x +
           "\n        pushdouble " + y + "\n        pushdouble " + w + "\n        pushdouble " + h +
           "\n        constructprop \"kestrel.geom\"::Rectangle, 4\n        setproperty scale9Grid\n";
}

} // namespace

// A scaling grid set by script is kept in twips and read back in pixels; one that cannot cut the
// content into nine cells is an argument error but stays set.
TEST(ScriptDisplay, ScalingGridOfAnObject)
{
    auto grid = [](int x, int y, int w, int h) {
        return SetScale9Grid(std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h));
    };
    const std::string shown = "        findpropstrict trace\n        getlocal2\n        getproperty scale9Grid\n"
                              "        callpropvoid trace, 1\n";
    std::string ctor = kSquareInLocal2 + shown + TryErrorId(0, grid(10, 20, 70, 60)) + shown +
                       // Touching the content's edge leaves no corner to keep.
                       TryErrorId(1, grid(0, 20, 70, 60)) + shown +
                       TryErrorId(2, "        getlocal2\n        pushnull\n        setproperty scale9Grid\n") + shown +
                       // The content is judged as drawn untransformed: a turned, mirrored object
                       // takes the grid its content allows.
                       "        getlocal2\n        pushint 45\n        setproperty rotation\n"
                       "        getlocal2\n        pushint -1\n        setproperty scaleX\n" +
                       TryErrorId(3, grid(10, 20, 70, 60)) + shown;
    ExpectOneFrame(ctor, "",
                   {"null", "no error", "(x=10, y=20, w=70, h=60)", "2004", "(x=0, y=20, w=70, h=60)", "no error",
                    "null", "no error", "(x=10, y=20, w=70, h=60)"});
}

// A fresh object's surface properties, the blend mode "opaque" that has no name to read back,
// filters that give the object a surface of its own, and a scaling grid stored in twips rounded
// to the nearest even and read back in whole pixels.
TEST(ScriptDisplay, SurfacePropertiesOfAFreshObjectAndWhatTheyReadBack)
{
    auto shown = [](const char* property, const char* tail = "") {
        return std::string("        findpropstrict trace\n        getlocal2\n        getproperty ") + property +
               "\n" + tail + "        callpropvoid trace, 1\n";
    };
    const std::string ctor =
        std::string(kSquareInLocal2) +
        shown("blendMode") + shown("opaqueBackground") + shown("scrollRect") + shown("scale9Grid") +
        shown("filters", "        getproperty length\n") + shown("cacheAsBitmap") +
        "        getlocal2\n        pushstring \"opaque\"\n        setproperty blendMode\n" + shown("blendMode") +
        "        getlocal2\n        findpropstrict \"kestrel.filters\"::BlurFilter\n"
        "        constructprop \"kestrel.filters\"::BlurFilter, 0\n        newarray 1\n"
        "        setproperty filters\n" +
        shown("cacheAsBitmap") + SetScale9Grid("10.5", "0.125", "50", "50") + shown("scale9Grid") +
        SetScale9Grid("20.5", "10", "30", "50.125") + shown("scale9Grid");
    ExpectOneFrame(ctor, "",
                   {"normal", "null", "null", "null", "0", "false", "null", "true", "(x=10, y=0, w=50, h=50)",
                    "(x=20, y=10, w=30, h=50)"});
}

// A placement record may give any blend code: one past the last mode reads null, as "opaque"
// does, instead of failing the read.
TEST(ScriptDisplay, APlacedBlendCodeBeyondTheModesReadsNull)
{
    const std::string shown = "        findpropstrict trace\n        getlocal0\n        pushbyte 0\n"
                              "        callproperty getChildAt, 1\n        getproperty blendMode\n"
                              "        callpropvoid trace, 1\n";
    for (const auto& [code, expected] : {std::pair<uint8_t, const char*>{3, "multiply"}, {15, "shader"}, {20, "null"}}) {
        MovieSpec spec;
        spec.source = DocumentSource(shown);
        spec.firstFrame = [code = code](SwfBuilder& b) {
            b.DefineShape(1, {0, 200, 0, 200});
            // Has a character; has a blend mode; depth 1, character 1, the code.
            b.Tag(70, {0x02, 0x02, 0x01, 0x00, 0x01, 0x00, code});
        };
        Played p = PlayFrames(BuildMovie(spec), 1);
        EXPECT_EQ(p.lines, std::vector<std::string>{expected}) << int(code) << ": " << Joined(p.lines);
    }
}

// A scroll rectangle is kept in whole pixels: each edge is rounded, and an edge before its
// opposite one is moved onto it, so the size is never negative.
TEST(ScriptDisplay, AScrollRectangleIsKeptInWholePixels)
{
    auto scroll = [](const char* x, const char* y, const char* w, const char* h) {
        return std::string("        getlocal1\n        findpropstrict \"kestrel.geom\"::Rectangle\n") +
               "        pushdouble " + x + "\n        pushdouble " + y + "\n        pushdouble " + w +
               "\n        pushdouble " + h + "\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
               "        setproperty scrollRect\n        findpropstrict trace\n        getlocal1\n"
               "        getproperty scrollRect\n        callpropvoid trace, 1\n";
    };
    const std::string ctor = "        findpropstrict \"kestrel.display\"::Shape\n"
                             "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal1\n"
                             "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n" +
                             scroll("0.4", "0", "-10", "5") + scroll("10.9", "1.4", "5.2", "5") +
                             scroll("3", "8", "2", "-4");
    ExpectOneFrame(ctor, "", {"(x=0, y=0, w=0, h=5)", "(x=11, y=1, w=5, h=5)", "(x=3, y=8, w=2, h=0)"});
}

// A filter array with an element that is no filter: the filters before it stay applied (and
// the old ones are gone), then the error.
TEST(ScriptDisplay, FiltersBeforeABadElementStayApplied)
{
    auto filters = [](const std::string& elements, int count) {
        return "        getlocal2\n" + elements + "        newarray " + std::to_string(count) +
               "\n        setproperty filters\n";
    };
    const std::string blur = "        findpropstrict \"kestrel.filters\"::BlurFilter\n"
                             "        constructprop \"kestrel.filters\"::BlurFilter, 0\n";
    const std::string glow = "        findpropstrict \"kestrel.filters\"::GlowFilter\n"
                             "        constructprop \"kestrel.filters\"::GlowFilter, 0\n";
    const std::string shown = "        findpropstrict trace\n        getlocal2\n        getproperty filters\n"
                              "        getproperty length\n        getlocal2\n        getproperty filters\n"
                              "        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n"
                              "        callpropvoid trace, 2\n";
    const std::string ctor = "        findpropstrict \"kestrel.display\"::Shape\n"
                             "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal2\n"
                             "        getlocal0\n        getlocal2\n        callpropvoid addChild, 1\n" +
                             filters(glow + glow, 2) + shown +
                             TryErrorId(0, filters(blur + "        pushstring \"x\"\n" + glow, 3)) + shown;
    ExpectOneFrame(ctor, "", {"2 [object GlowFilter]", "2005", "1 [object BlurFilter]"});
}

// An object that needs a soft keyboard takes the focus when it asks for one, though no keyboard
// comes; one that does not need it changes nothing.
TEST(ScriptDisplay, AskingForASoftKeyboardTakesTheFocus)
{
    auto sprite = [](int local) {
        return "        findpropstrict \"kestrel.display\"::Sprite\n"
               "        constructprop \"kestrel.display\"::Sprite, 0\n        setlocal " + std::to_string(local) +
               "\n        getlocal0\n        getlocal " + std::to_string(local) + "\n        callpropvoid addChild, 1\n";
    };
    auto ask = [](int local, int focused) {
        return "        findpropstrict trace\n        getlocal " + std::to_string(local) +
               "\n        callproperty requestSoftKeyboard, 0\n        getlocal0\n        getproperty stage\n"
               "        getproperty focus\n        getlocal " + std::to_string(focused) +
               "\n        strictequals\n        callpropvoid trace, 2\n";
    };
    const std::string ctor = sprite(1) + sprite(2) +
                             "        getlocal1\n        pushtrue\n        setproperty needsSoftKeyboard\n" +
                             ask(2, 2) + ask(1, 1) + ask(2, 1);
    ExpectOneFrame(ctor, "", {"false false", "false true", "false true"});
}

// The loader and content of a loader's info that is not ready yet: code of version 10 on reads
// them; older code gets 2099.
TEST(ScriptDisplay, OldCodeReadsNoLoaderOrContentOfAnInfoNotReady)
{
    const std::string info = "        getlocal2\n        getproperty contentLoaderInfo\n";
    const std::string ctor = "        findpropstrict \"kestrel.display\"::Loader\n"
                             "        constructprop \"kestrel.display\"::Loader, 0\n        coerce_a\n        setlocal2\n" +
                             TryErrorId(0, "        findpropstrict trace\n" + info +
                                               "        getproperty loader\n        getlocal2\n        strictequals\n"
                                               "        callpropvoid trace, 1\n") +
                             TryErrorId(1, "        findpropstrict trace\n" + info +
                                               "        getproperty content\n        callpropvoid trace, 1\n");
    for (uint8_t version : {9, 10}) {
        MovieSpec spec;
        spec.source = DocumentSource(ctor);
        spec.version = version;
        Played p = PlayFrames(BuildMovie(spec), 1);
        const std::vector<std::string> expected =
            version < 10 ? std::vector<std::string>{"2099", "2099"}
                         : std::vector<std::string>{"true", "no error", "null", "no error"};
        EXPECT_EQ(p.lines, expected) << int(version) << ": " << Joined(p.lines);
    }
}

// The commands a Graphics call records on its owner's node: units, rounding and clamps.
TEST(ScriptDisplay, GraphicsCallsRecordTheirCommands)
{
    const std::string shape = "        findpropstrict \"kestrel.display\"::Shape\n"
                              "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal1\n"
                              "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";
    // `args` pushes the arguments, `count` of them.
    auto call = [](const char* method, const std::string& args, int count) {
        return "        getlocal1\n        getproperty graphics\n" + args + "        callpropvoid " + method + ", " +
               std::to_string(count) + "\n";
    };
    auto numbers = [](std::vector<std::string> values) {
        std::string s;
        for (const std::string& v : values)
            s += v == "NaN" ? "        pushnan\n" : "        pushdouble " + v + "\n";
        return s;
    };
    const char* normal = "        pushint 0\n        pushdouble 1\n        pushfalse\n        pushstring \"normal\"\n";
    struct Case {
        const char* what;
        std::string ops;
        std::vector<std::string> expected;
    } cases[] = {
        {"half a pixel is a hairline", call("lineStyle", numbers({"0.5"}), 1),
         {"line width 0 none 0 flags 0 miter 0 alpha 25500"}},
        {"thickness rounds to even", call("lineStyle", numbers({"2.5"}), 1),
         {"line width 40 none 0 flags 0 miter 0 alpha 25500"}},
        {"thickness stops at 255", call("lineStyle", numbers({"300"}), 1),
         {"line width 5100 none 0 flags 0 miter 0 alpha 25500"}},
        {"square caps and a small miter limit",
         call("lineStyle", "        pushdouble 1\n" + std::string(normal) +
                               "        pushstring \"square\"\n        pushstring \"miter\"\n        pushdouble 0.5\n",
              8),
         {"line width 20 none 0 flags 2a0 miter 256 alpha 25500"}},
        {"no arguments turn lines off", call("lineStyle", "", 0), {"line width 0 none 1 flags 0 miter 0 alpha 25500"}},
        {"all ones", call("beginFill", numbers({"4294967295"}), 1), {"fill ffffff none 1 alpha 25500"}},
        {"a NaN alpha", call("beginFill", numbers({"16711680", "NaN"}), 2), {"fill ff0000 none 0 alpha 0"}},
        {"a NaN x is 0", call("drawRect", numbers({"NaN", "0", "10", "10"}), 4),
         {"M 0 0", "L 200 0", "L 200 200", "L 0 200", "L 0 0"}},
        {"coordinates in twips, ties to even", call("moveTo", numbers({"0.025", "0.075"}), 2) +
                                                   call("lineTo", numbers({"-1.5", "2"}), 2),
         {"M 0 2", "L -30 40"}},
        {"a round rectangle without corners", call("drawRoundRect", numbers({"0", "0", "100", "50", "0"}), 5),
         {"M 2000 1000", "L 0 1000", "L 0 0", "L 2000 0", "L 2000 1000"}},
        {"clear empties the list", call("drawRect", numbers({"0", "0", "1", "1"}), 4) + call("clear", "", 0), {}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(shape + c.ops);
        Played p = PlayFrames(BuildMovie(spec), 1);
        EXPECT_TRUE(p.lines.empty()) << c.what << ": " << Joined(p.lines);
        EXPECT_EQ(p.drawing, c.expected) << c.what << ": " << Joined(p.drawing);
    }
    // A circle is the round rectangle around it.
    MovieSpec circle, roundRect;
    circle.source = DocumentSource(shape + call("drawCircle", numbers({"0", "0", "10"}), 3));
    roundRect.source = DocumentSource(shape + call("drawRoundRect", numbers({"-10", "-10", "20", "20", "20", "20"}), 6));
    Played a = PlayFrames(BuildMovie(circle), 1), b = PlayFrames(BuildMovie(roundRect), 1);
    EXPECT_EQ(a.drawing.size(), 13u) << Joined(a.drawing);
    EXPECT_EQ(a.drawing, b.drawing);
}

TEST(ScriptDisplay, GraphicsArgumentChecksThrowTheirErrorIds)
{
    const std::string shape = "        findpropstrict \"kestrel.display\"::Shape\n"
                              "        constructprop \"kestrel.display\"::Shape, 0\n        setlocal2\n";
    auto call = [](const char* method, const char* args, int count) {
        return "        getlocal2\n        getproperty graphics\n" + std::string(args) + "        callpropvoid " +
               method + ", " + std::to_string(count) + "\n";
    };
    std::vector<IdCase> cases;
    static const std::string ops[] = {
        call("drawRect", "        pushint 0\n        pushint 0\n        pushnan\n        pushint 1\n", 4),
        call("drawRect", "        pushint 0\n        pushint 0\n        pushint 1\n        pushnan\n", 4),
        call("drawRoundRect", "        pushint 0\n        pushint 0\n        pushint 1\n        pushint 1\n"
                              "        pushnan\n", 5),
        call("drawCircle", "        pushint 0\n        pushint 0\n        pushnan\n", 3),
        call("drawEllipse", "        pushint 0\n        pushint 0\n        pushint 1\n        pushint 1\n", 4),
        // Only the timeline makes morph shapes.
        "        findpropstrict \"kestrel.display\"::MorphShape\n"
        "        constructprop \"kestrel.display\"::MorphShape, 0\n        pop\n",
    };
    const char* ids[] = {"2004", "2004", "2004", "2004", "no error", "2012"};
    for (size_t i = 0; i < std::size(ops); ++i)
        cases.push_back({ops[i].c_str(), ids[i]});
    ExpectErrorIds(shape, cases);
}

TEST(ScriptTimeline, ScenesNumberFramesAndNameLabelsWithinThemselves)
{
    // Four frames: scene "A" holds frames 1-2 (label "a1" on its second), scene "B" frames 3-4
    // (label "b" on its second). Each row acts, then traces.
    MovieSpec spec;
    spec.frames = 4;
    spec.sceneData = {2, 0, 'A', 0, 2, 'B', 0, 2, 1, 'a', '1', 0, 3, 'b', 0};
    const std::string where = "        findpropstrict trace\n        getlocal0\n        getproperty currentScene\n"
                              "        getproperty name\n        getlocal0\n        getproperty currentFrame\n"
                              "        callpropvoid trace, 2\n";
    auto go = [](const char* method, const std::string& frame, const char* scene) {
        return "        getlocal0\n" + frame + (scene ? "        pushstring \"" + std::string(scene) + "\"\n" : "") +
               "        callpropvoid " + method + ", " + (scene ? "2" : "1") + "\n";
    };
    const std::string item = "        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n";
    const std::string first = "        getlocal0\n        getproperty scenes\n" + item + "        getproperty labels\n" + item;
    struct Row {
        std::string ops;
        const char* expected;
    } rows[] = {
        {where, "A 1"},
        {"        findpropstrict trace\n        getlocal0\n        getproperty scenes\n"
                                   "        getproperty length\n        callpropvoid trace, 1\n", "2"},
        {"        findpropstrict trace\n" + first + "        getproperty name\n" + first +
             "        getproperty frame\n        callpropvoid trace, 2\n", "a1 2"},
        {go("gotoAndStop", "        pushbyte 1\n", "B") + where, "B 1"},
        {go("gotoAndStop", "        pushstring \"b\"\n", nullptr) + where, "B 2"},
        {TryErrorId(0, go("gotoAndStop", "        pushstring \"a1\"\n", nullptr)), "2109"},
        {TryErrorId(1, go("gotoAndStop", "        pushbyte 1\n", "Z")), "2108"},
        // Numbers whose text is no row of digits name labels.
        {TryErrorId(2, go("gotoAndStop", "        pushbyte 1\n        pushbyte 0\n        divide\n", nullptr)),
         "2109"},
        {TryErrorId(3, go("gotoAndStop", "        pushdouble 1e21\n", nullptr)), "2109"},
        {TryErrorId(4, go("gotoAndStop", "        pushdouble 2.5\n", nullptr)), "2109"},
        {go("gotoAndStop", "        pushstring \" 2 \"\n", "A") + where, "A 2"},
        {"        findpropstrict trace\n        getlocal0\n        getproperty currentLabel\n"
         "        callpropvoid trace, 1\n", "a1"},
        {"        getlocal0\n        callpropvoid nextScene, 0\n" + where, "B 1"},
        {"        getlocal0\n        callpropvoid nextScene, 0\n" + where, "B 1"},
        {"        getlocal0\n        callpropvoid prevScene, 0\n        getlocal0\n        callpropvoid stop, 0\n" +
             where, "A 1"},
    };
    std::string ctor;
    std::vector<std::string> expected;
    for (const Row& r : rows) {
        ctor += r.ops;
        expected.push_back(r.expected);
    }
    spec.source = DocumentSource(ctor);
    Played p = PlayFrames(BuildMovie(spec), 1);
    EXPECT_EQ(p.lines, expected) << Joined(p.lines);
}

TEST(ScriptEvents, PointerEventsMapTheirPointToTheStage)
{
    // A sprite at (100, 50) scaled twice across hears a click at (10.04, 5): the local x is
    // taken as 200 twips, so the stage point is (120, 55). An event that was never dispatched
    // has no target: (0, 0). The listener asks for a drawing after the event.
    std::string members =
        "    method onClick(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict trace\n        getlocal1\n        getproperty stageX\n        getlocal1\n"
        "        getproperty stageY\n        callpropvoid trace, 2\n        getlocal1\n"
        "        callpropvoid updateAfterEvent, 0\n        returnvoid\n    }\n";
    auto event = [](const char* x, const char* y) {
        return std::string("        findpropstrict \"kestrel.events\"::MouseEvent\n        pushstring \"click\"\n"
                           "        pushtrue\n        pushfalse\n        pushdouble ") + x + "\n        pushdouble " + y +
               "\n        constructprop \"kestrel.events\"::MouseEvent, 5\n";
    };
    std::string ctor = "        findpropstrict \"kestrel.display\"::Sprite\n"
                       "        constructprop \"kestrel.display\"::Sprite, 0\n        setlocal1\n"
                       "        getlocal1\n        pushint 100\n        setproperty x\n"
                       "        getlocal1\n        pushint 50\n        setproperty y\n"
                       "        getlocal1\n        pushint 2\n        setproperty scaleX\n"
                       "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n"
                       "        getlocal1\n        pushstring \"click\"\n        getlocal0\n        getproperty onClick\n"
                       "        callpropvoid addEventListener, 2\n"
                       "        getlocal1\n" + event("10.04", "5") + "        callpropvoid dispatchEvent, 1\n" +
                       event("10", "5") + "        setlocal2\n        findpropstrict trace\n        getlocal2\n"
                       "        getproperty stageX\n        getlocal2\n        getproperty stageY\n"
                       "        callpropvoid trace, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    Played p = PlayFrames(BuildMovie(spec), 1);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"120 55", "0 0"})) << Joined(p.lines);
    EXPECT_TRUE(p.renderAfterEvent);
}

TEST(ScriptEvents, ArgumentChecksThrowTheirErrorIds)
{
    ExpectErrorIds("", {
        {"        getlocal0\n        pushnull\n        getlocal0\n        getproperty h\n"
         "        callpropvoid addEventListener, 2\n", "2007"},
        {"        getlocal0\n        pushstring \"x\"\n        pushnull\n        callpropvoid addEventListener, 2\n", "2007"},
        {"        getlocal0\n        pushnull\n        callpropvoid dispatchEvent, 1\n", "2007"},
        {"        getlocal0\n        pushnull\n        callpropvoid hasEventListener, 1\n", "2007"},
        {"        getlocal0\n        pushnull\n        callpropvoid willTrigger, 1\n", "2007"},
        {"        findpropstrict \"kestrel.events\"::Event\n        pushnull\n"
         "        constructprop \"kestrel.events\"::Event, 1\n        pop\n", "2007"},
    }, Handler("h", "h"));
}

TEST(ScriptEvents, FrameBroadcastsComeInTheirOrder)
{
    // Each frame: enterFrame, frameConstructed, the frame script, exitFrame. The first
    // frame has no enterFrame: the document object did not exist when it began. An
    // error in one enterFrame listener is traced and the other still runs.
    std::string throwing = "        pushnull\n        getproperty foo\n        pop\n";
    std::string ctor = Listen(kMain, "enterFrame", "onEnter") + Listen(kMain, "enterFrame", "onEnterThrows", false, 9) +
                       Listen(kMain, "frameConstructed", "onConstructed") + Listen(kMain, "exitFrame", "onExit") +
                       AddFrameScript(0, "f1") + AddFrameScript(1, "f2");
    std::string members = Handler("onEnter", "enterFrame") + Handler("onEnterThrows", "throwing", throwing) +
                          Handler("onConstructed", "frameConstructed") + Handler("onExit", "exitFrame") +
                          FrameMethod("f1", "frame 1") + FrameMethod("f2", "frame 2");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    Played p = PlayFrames(BuildMovie(spec), 2);
    ASSERT_EQ(p.lines.size(), 10u) << Joined(p.lines);
    EXPECT_EQ(std::vector<std::string>(p.lines.begin(), p.lines.begin() + 4),
              (std::vector<std::string>{"frameConstructed 2", "frame 1", "exitFrame 2", "throwing 2"}));
    EXPECT_EQ(p.lines[4].rfind("TypeError: Error #1009", 0), 0u) << p.lines[4];
    EXPECT_EQ(p.lines[5], "\tat Main/onEnterThrows()");
    EXPECT_EQ(std::vector<std::string>(p.lines.begin() + 6, p.lines.end()),
              (std::vector<std::string>{"enterFrame 2", "frameConstructed 2", "frame 2", "exitFrame 2"}));
}

TEST(ScriptEvents, ActivationReachesEveryDispatcherThatListens)
{
    // The document object and a plain dispatcher kept in a slot both hear the window's focus.
    std::string ctor = Listen(kMain, "activate", "onActivate") + Listen(kMain, "deactivate", "onDeactivate") +
                       "        getlocal0\n        findpropstrict \"kestrel.events\"::EventDispatcher\n"
                       "        constructprop \"kestrel.events\"::EventDispatcher, 0\n        setproperty a\n" +
                       Listen("        getlocal0\n        getproperty a\n", "deactivate", "plainDeactivate");
    std::string members = std::string(kSlots) + Handler("onActivate", "activate") +
                          Handler("onDeactivate", "deactivate") + Handler("plainDeactivate", "plain deactivate");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    TestHeap();
    Movie m(BuildMovie(spec));
    m.host.Activate(false);
    m.host.Activate(true);
    EXPECT_EQ(m.lines, (std::vector<std::string>{"deactivate 2", "plain deactivate 2", "activate 2"}))
        << Joined(m.lines);
}

TEST(ScriptEvents, ABroadcastToADispatcherMadeForAnotherNamesThatOne)
{
    // A helper made for the document object hears the window's focus with the document object
    // as target and current target.
    std::string ctor = "        getlocal0\n        findpropstrict \"kestrel.events\"::EventDispatcher\n        getlocal0\n"
                       "        constructprop \"kestrel.events\"::EventDispatcher, 1\n        setproperty a\n" +
                       Listen("        getlocal0\n        getproperty a\n", "deactivate", "ownerDeactivate");
    const std::string owner = "    method ownerDeactivate(e:*) : void {\n        getlocal0\n        pushscope\n" +
                              TraceLabelled("deactivate",
                                            "        getlocal1\n        getproperty target\n        getlocal0\n"
                                            "        strictequals\n        getlocal1\n        getproperty currentTarget\n"
                                            "        getlocal0\n        strictequals\n",
                                            2) +
                              "        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, std::string(kSlots) + owner);
    TestHeap();
    Movie m(BuildMovie(spec));
    m.host.Activate(false);
    EXPECT_EQ(m.lines, (std::vector<std::string>{"deactivate true true"})) << Joined(m.lines);
}

TEST(ScriptEvents, RenderFollowsAnInvalidatedStage)
{
    // Frame 1 invalidates the stage: the document object hears "render" after exitFrame, a
    // shape off the stage does not, and the listener's own invalidation is consumed with it.
    // Frame 2 invalidates nothing and frame 3 again.
    std::string invalidate = "        getlocal0\n        getproperty stage\n        callpropvoid invalidate, 0\n";
    std::string ctor = Listen(kMain, "render", "onRender") + Listen(kMain, "exitFrame", "onExit") +
                       "        getlocal0\n        findpropstrict \"kestrel.display\"::Shape\n"
                       "        constructprop \"kestrel.display\"::Shape, 0\n        setproperty a\n" +
                       Listen("        getlocal0\n        getproperty a\n", "render", "offStage") +
                       AddFrameScript(0, "f1") + AddFrameScript(2, "f3");
    std::string members = std::string(kSlots) + Handler("onRender", "render", invalidate) +
                          Handler("offStage", "off stage") + Handler("onExit", "exitFrame") +
                          FrameMethod("f1", "frame 1", invalidate) + FrameMethod("f3", "frame 3", invalidate);
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 3;
    Played p = PlayFrames(BuildMovie(spec), 3);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"frame 1", "exitFrame 2", "render 2", "exitFrame 2", "frame 3",
                                                 "exitFrame 2", "render 2"}))
        << Joined(p.lines);
}

} // namespace

namespace {

TEST(ScriptTimeline, PlacedObjectsBecomeChildrenOfTheirTimelinesObject)
{
    // Frame 1 places a shape ("box", depth 1) and a sprite linked to Linked ("clip",
    // depth 2); frame 2 removes the shape, which leaves its parent, and its name's property
    // with it. The children exist, constructed, before the document constructor runs.
    std::string source = R"(class Linked extends "kestrel.display"::MovieClip {
    iinit () {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        findpropstrict trace
        pushstring "linked made"
        getlocal0
        getproperty name
        getlocal0
        getproperty totalFrames
        callpropvoid trace, 3
        returnvoid
    }
    cinit {
        returnvoid
    }
}
class Main extends "kestrel.display"::MovieClip {
    iinit () {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        findpropstrict trace
        pushstring "main"
        getlocal0
        getproperty numChildren
        getlocal0
        pushbyte 0
        callproperty getChildAt, 1
        getproperty name
        getlocal0
        pushbyte 1
        callproperty getChildAt, 1
        getlex Linked
        istypelate
        callpropvoid trace, 4
        getlocal0
        pushbyte 1
        getlocal0
        getproperty f2
        callpropvoid addFrameScript, 2
        getlocal0
        getlocal0
        pushbyte 0
        callproperty getChildAt, 1
        setproperty kept
        returnvoid
    }
    cinit {
        returnvoid
    }
    var box
    var kept
    method f2() : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "frame 2"
        getlocal0
        getproperty numChildren
        getlocal0
        pushbyte 0
        callproperty getChildAt, 1
        getproperty name
        getlocal0
        getproperty kept
        getproperty parent
        getlocal0
        getproperty box
        callpropvoid trace, 5
        returnvoid
    }
}
script {
    init {
        getlocal0
        pushscope
        getlocal0
        getlex "kestrel.display"::MovieClip
        pushscope
        getlex "kestrel.display"::MovieClip
        newclass Linked
        popscope
        initproperty Linked
        getlocal0
        getlex "kestrel.display"::MovieClip
        pushscope
        getlex "kestrel.display"::MovieClip
        newclass Main
        popscope
        initproperty Main
        returnvoid
    }
    class Linked
    class Main
}
)";
    SwfBuilder inner(10);
    inner.PlaceObject2(1, 1).ShowFrame().ShowFrame().ShowFrame();
    SwfBuilder b(10);
    b.FileAttributes(kActionScript3);
    b.DefineShape(1, {0, 200, 0, 200});
    b.DefineSprite(2, inner);
    const std::string box = "box", clip = "clip";
    b.PlaceObject2(1, 1, nullptr, &box);
    b.PlaceObject2(2, 2, nullptr, &clip);
    AddScriptBlock(b, source);
    AddSymbolClasses(b, {{2, "Linked"}, {0, "Main"}});
    b.ShowFrame().RemoveObject2(1).ShowFrame().End();
    Played p = PlayFrames(b.Build(), 2);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"linked made clip 3", "main 2 box true", "frame 2 1 clip null null"}))
        << Joined(p.lines);
}

} // namespace

namespace {

// Main's children's names in order, as one string.
const char* kNamesMethod = R"(    method names() : String {
        getlocal0
        pushscope
        pushstring ""
        setlocal1
        pushbyte 0
        setlocal2
        jump test
    loop:
        label
        getlocal1
        getlocal0
        getlocal2
        callproperty getChildAt, 1
        getproperty name
        add
        setlocal1
        inclocal_i 2
    test:
        getlocal2
        getlocal0
        getproperty numChildren
        iflt loop
        getlocal1
        returnvalue
    }
    var a
    var b
    var c
    var d
)";

// Fresh children a, b and c of Main (its slots), in that order; d made but not added.
std::string FreshChildren()
{
    std::string s = "        getlocal0\n        callpropvoid removeChildren, 0\n";
    for (const char* n : {"a", "b", "c", "d"}) {
        s += std::string("        getlocal0\n        findpropstrict \"kestrel.display\"::Sprite\n"
                         "        constructprop \"kestrel.display\"::Sprite, 0\n        setproperty ") + n +
             "\n        getlocal0\n        getproperty " + n + "\n        pushstring \"" + n +
             "\"\n        setproperty name\n";
        if (std::string(n) != "d")
            s += std::string("        getlocal0\n        getlocal0\n        getproperty ") + n +
                 "\n        callpropvoid addChild, 1\n";
    }
    return s;
}

// A listener method tracing the event's type, its target's name and what `third` pushes.
std::string TargetHandler(const std::string& name, const std::string& third)
{
    return "    method " + name + "(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
           "        getlocal1\n        getproperty type\n        getlocal1\n        getproperty target\n"
           "        getproperty name\n" + third + "        callpropvoid trace, 3\n        returnvoid\n    }\n";
}

// An object the timeline places on a later frame is announced once constructed: "added" bubbles
// up to Main, and "addedToStage" reaches Main's capture listener.
TEST(ScriptContainer, ObjectsTheTimelinePlacesAreAnnouncedOnceMade)
{
    std::string handler = TargetHandler("onTree", "        getlocal1\n        getproperty eventPhase\n");
    std::string ctor = Listen(kMain, "added", "onTree") + Listen(kMain, "addedToStage", "onTree", true);
    swftest::SwfBuilder b(19);
    b.FileAttributes(kActionScript3);
    b.DefineSprite(2, swftest::SwfBuilder(19).ShowFrame());
    AddScriptBlock(b, DocumentSource(ctor, handler));
    AddSymbolClasses(b, {{0, "Main"}});
    b.ShowFrame();
    const std::string x = "x";
    b.PlaceObject2(1, 2, nullptr, &x);
    b.ShowFrame().ShowFrame().End();
    Played p = PlayFrames(b.Build(), 3);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"added x 3", "addedToStage x 1"})) << Joined(p.lines);
}

TEST(ScriptContainer, ReorderingAndRemovalKeepTheOrderRight)
{
    struct Case {
        const char* ops;
        const char* names;
    } cases[] = {
        {"        getlocal0\n        getlocal0\n        getproperty a\n        pushbyte 2\n"
         "        callpropvoid setChildIndex, 2\n", "bca"},
        {"        getlocal0\n        getlocal0\n        getproperty a\n        getlocal0\n        getproperty c\n"
         "        callpropvoid swapChildren, 2\n", "cba"},
        {"        getlocal0\n        pushbyte 0\n        pushbyte 1\n        callpropvoid swapChildrenAt, 2\n", "bac"},
        {"        getlocal0\n        pushbyte 1\n        callpropvoid removeChildren, 1\n", "a"},
        {"        getlocal0\n        pushbyte 0\n        pushbyte 1\n        callpropvoid removeChildren, 2\n", "c"},
        {"        getlocal0\n        callpropvoid removeChildren, 0\n", ""},
        {"        getlocal0\n        getlocal0\n        getproperty c\n        pushbyte 0\n"
         "        callpropvoid addChildAt, 2\n", "cab"},
        {"        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid addChild, 1\n", "bca"},
        {"        getlocal0\n        getproperty a\n        getlocal0\n        getproperty b\n"
         "        callpropvoid addChild, 1\n", "ac"},
    };
    std::string ctor;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        ctor += FreshChildren() + c.ops +
                "        findpropstrict trace\n        getlocal0\n        callproperty names, 0\n"
                "        callpropvoid trace, 1\n";
        expected.push_back(c.names);
    }
    ExpectOneFrame(ctor, kNamesMethod, expected);
}

TEST(ScriptContainer, ReorderingChecksThrowTheirErrorIds)
{
    ExpectErrorIds(FreshChildren(),
                   {
                       {"        getlocal0\n        getlocal0\n        getproperty a\n        pushbyte 3\n"
                        "        callpropvoid setChildIndex, 2\n", "2006"},
                       {"        getlocal0\n        getlocal0\n        getproperty d\n        pushbyte 0\n"
                        "        callpropvoid setChildIndex, 2\n", "2025"},
                       {"        getlocal0\n        pushbyte 2\n        pushbyte 1\n"
                        "        callpropvoid removeChildren, 2\n", "2006"},
                       {"        getlocal0\n        pushbyte 0\n        pushbyte 5\n"
                        "        callpropvoid removeChildren, 2\n", "2006"},
                       {"        getlocal0\n        pushbyte 0\n        pushbyte 3\n"
                        "        callpropvoid swapChildrenAt, 2\n", "2006"},
                       {"        getlocal0\n        getlocal0\n        getproperty a\n        pushnull\n"
                        "        callpropvoid swapChildren, 2\n", "2007"},
                       {"        getlocal0\n        getlocal0\n        getproperty d\n        getlocal0\n"
                        "        getproperty a\n        callpropvoid swapChildren, 2\n", "2025"},
                   },
                   kNamesMethod);
}

TEST(ScriptContainer, AddedAndRemovedEventsBubble)
{
    // Main hears d's "added" and "removed" as they bubble; d hears them at the target.
    std::string handler = TargetHandler("onTree", "        getlocal1\n        getproperty eventPhase\n");
    std::string ctor = FreshChildren() + Listen(kMain, "added", "onTree") + Listen(kMain, "removed", "onTree") +
                       Listen("        getlocal0\n        getproperty d\n", "added", "onTree") +
                       "        getlocal0\n        getlocal0\n        getproperty d\n        callpropvoid addChild, 1\n"
                       "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty d\n"
                       "        callpropvoid addChild, 1\n"
                       "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty d\n"
                       "        callpropvoid removeChild, 1\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, std::string(kNamesMethod) + handler);
    Played p = PlayFrames(BuildMovie(spec), 1);
    // Moving d under a: removed from Main, added to a (which bubbles to Main).
    EXPECT_EQ(p.lines, (std::vector<std::string>{"added d 2", "added d 3", "removed d 3", "added d 2", "added d 3",
                                                 "removed d 3"}))
        << Joined(p.lines);
}

TEST(ScriptContainer, MovesWithinOneContainerAreHeardByNobody)
{
    // addChild and addChildAt of a child already there only reorder: no "removed", no "added".
    std::string handler = TargetHandler("onTree", "        getlocal1\n        getproperty eventPhase\n");
    std::string ctor = FreshChildren() + Listen(kMain, "added", "onTree") + Listen(kMain, "removed", "onTree") +
                       "        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid addChild, 1\n"
                       "        getlocal0\n        getlocal0\n        getproperty c\n        pushbyte 0\n"
                       "        callpropvoid addChildAt, 2\n"
                       "        findpropstrict trace\n        getlocal0\n        callproperty names, 0\n"
                       "        callpropvoid trace, 1\n";
    ExpectOneFrame(ctor, std::string(kNamesMethod) + handler, {"cba"});
}

TEST(ScriptContainer, MovesWithinOneContainerKeepTheFocus)
{
    // The focused child changes places among its siblings only: it keeps the focus.
    const std::string focusIs = "        findpropstrict trace\n        getlocal0\n        getproperty stage\n"
                                "        getproperty focus\n        getlocal0\n        getproperty a\n"
                                "        strictequals\n        callpropvoid trace, 1\n";
    std::string ctor = FreshChildren() +
                       "        getlocal0\n        getproperty stage\n        getlocal0\n        getproperty a\n"
                       "        setproperty focus\n" + focusIs +
                       "        getlocal0\n        getlocal0\n        getproperty a\n        pushbyte 2\n"
                       "        callpropvoid setChildIndex, 2\n" + focusIs +
                       "        getlocal0\n        getlocal0\n        getproperty a\n        pushbyte 0\n"
                       "        callpropvoid addChildAt, 2\n" + focusIs +
                       "        getlocal0\n        getlocal0\n        getproperty a\n        getlocal0\n"
                       "        getproperty c\n        callpropvoid swapChildren, 2\n" + focusIs;
    ExpectOneFrame(ctor, kNamesMethod, {"true", "true", "true", "true"});
}

TEST(ScriptContainer, MovesWithinOneContainerDrawInTheirNewOrder)
{
    // a, b and c cover the same square in red, green and blue; after each move the colour drawn
    // there is the topmost child's.
    auto fill = [](const char* n, int color) {
        return std::string("        getlocal0\n        getproperty ") + n + "\n        getproperty graphics\n"
               "        pushint " + std::to_string(color) + "\n        callpropvoid beginFill, 1\n"
               "        getlocal0\n        getproperty " + n + "\n        getproperty graphics\n"
               "        pushbyte 0\n        pushbyte 0\n        pushbyte 10\n        pushbyte 10\n"
               "        callpropvoid drawRect, 4\n";
    };
    const std::string top = "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 10\n"
                            "        pushbyte 10\n        constructprop \"kestrel.display\"::BitmapData, 2\n"
                            "        coerce_a\n        setlocal1\n        getlocal1\n        getlocal0\n"
                            "        callpropvoid draw, 1\n        findpropstrict trace\n        getlocal1\n"
                            "        pushbyte 5\n        pushbyte 5\n        callproperty getPixel, 2\n"
                            "        callpropvoid trace, 1\n";
    auto move = [](const char* method, const std::string& args, int count) {
        return "        getlocal0\n" + args + "        callpropvoid " + method + ", " + std::to_string(count) + "\n";
    };
    const std::string a = "        getlocal0\n        getproperty a\n", b = "        getlocal0\n        getproperty b\n",
                      c = "        getlocal0\n        getproperty c\n";
    std::string ctor = FreshChildren() + fill("a", 0xFF0000) + fill("b", 0x00FF00) + fill("c", 0x0000FF) + top +
                       move("setChildIndex", a + "        pushbyte 1\n", 2) + top +     // b a c
                       move("setChildIndex", b + "        pushbyte 2\n", 2) + top +     // a c b
                       move("addChildAt", c + "        pushbyte 2\n", 2) + top +        // a b c
                       move("swapChildren", a + c, 2) + top +                           // c b a
                       move("addChildAt", a + "        pushbyte 1\n", 2) + top +        // c a b
                       move("addChild", c, 1) + top;                                    // a b c
    ExpectOneFrame(ctor, kNamesMethod,
                   {"255", "255", "65280", "255", "16711680", "65280", "255"});
}

TEST(ScriptContainer, AddingAboveItselfFailsAfterItsRemovedListenersRan)
{
    // a (a child of Main) holds d; d.addChild(a) tells a of its removal, then fails with 2150
    // and leaves a where it was.
    std::string handler = TargetHandler("onTree", "        getlocal1\n        getproperty eventPhase\n");
    std::string ctor = FreshChildren() +
                       "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty d\n"
                       "        callpropvoid addChild, 1\n" +
                       Listen("        getlocal0\n        getproperty a\n", "removed", "onTree") +
                       TryErrorId(0, "        getlocal0\n        getproperty d\n        getlocal0\n"
                                     "        getproperty a\n        callpropvoid addChild, 1\n") +
                       "        findpropstrict trace\n        getlocal0\n        callproperty names, 0\n"
                       "        getlocal0\n        getproperty a\n        getproperty parent\n        getlocal0\n"
                       "        strictequals\n        callpropvoid trace, 2\n";
    ExpectOneFrame(ctor, std::string(kNamesMethod) + handler, {"removed a 2", "2150", "abc true"});
}

TEST(ScriptContainer, RemovingAgainFromItsOwnRemovedListenerThrows2094)
{
    // The listener removes the child it hears of once more: that second removal throws at once
    // (the listener's error is reported), and the first one goes on; later removals work again.
    std::string handler = "    method onGone(e:*) : void {\n        getlocal0\n        pushscope\n"
                          "        findpropstrict trace\n        getlocal1\n        getproperty type\n"
                          "        getlocal1\n        getproperty target\n        getproperty name\n"
                          "        callpropvoid trace, 2\n        getlocal0\n        getlocal1\n"
                          "        getproperty target\n        callpropvoid removeChild, 1\n        returnvoid\n    }\n";
    const std::string removeA = "        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid removeChild, 1\n";
    const std::string names = "        findpropstrict trace\n        getlocal0\n        callproperty names, 0\n"
                              "        callpropvoid trace, 1\n";
    std::string ctor = FreshChildren() + Listen("        getlocal0\n        getproperty a\n", "removed", "onGone") +
                       TryErrorId(0, removeA) + names +
                       "        getlocal0\n        getproperty a\n        pushstring \"removed\"\n        getlocal0\n"
                       "        getproperty onGone\n        callpropvoid removeEventListener, 2\n"
                       "        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid addChild, 1\n" +
                       TryErrorId(1, removeA) + names;
    ExpectOneFrame(ctor, std::string(kNamesMethod) + handler,
                   {"removed a", "Error: Error #2094: Event dispatch recursion overflow.", "\tat Main/onGone()",
                    "\tat Main()", "no error", "bc", "no error", "bc"});
}

} // namespace

namespace {

TEST(ScriptGeometry, TransformsAndPointConversions)
{
    // Main > a (x 100, scaleX 2) > b (x 10, y 20).
    std::string setX = R"(        getlocal0
        getproperty a
        pushbyte 100
        setproperty x
        getlocal0
        getproperty a
        pushbyte 2
        setproperty scaleX
        getlocal0
        getproperty b
        pushbyte 10
        setproperty x
        getlocal0
        getproperty b
        pushbyte 20
        setproperty y
)";
    auto point = [](const std::string& x, const std::string& y) {
        return "        findpropstrict \"kestrel.geom\"::Point\n" + x + y +
               "        constructprop \"kestrel.geom\"::Point, 2\n";
    };
    auto tracePoint = [](const std::string& pointOps) {
        return "        findpropstrict trace\n" + pointOps + "        dup\n        getproperty x\n        swap\n"
               "        getproperty y\n        callpropvoid trace, 2\n";
    };
    std::string b = "        getlocal0\n        getproperty b\n";
    std::string ctor =
        FreshChildren() +
        "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty b\n"
        "        callpropvoid addChild, 1\n" +
        setX +
        tracePoint(b + point("        pushbyte 1\n", "        pushbyte 1\n") + "        callproperty localToGlobal, 1\n") +
        tracePoint(b + point("        pushbyte 122\n", "        pushbyte 21\n") + "        callproperty globalToLocal, 1\n") +
        // NaN counts as 0; 10.99 is 219 twips.
        tracePoint("        getlocal0\n" + point("        pushnan\n", "        pushdouble 10.99\n") +
                   "        callproperty localToGlobal, 1\n") +
        // A quarter turn keeps the scale; a scale keeps the turn.
        "        getlocal0\n        getproperty b\n        pushbyte 90\n        setproperty rotation\n"
        "        getlocal0\n        getproperty b\n        pushbyte 3\n        setproperty scaleY\n"
        "        findpropstrict trace\n        getlocal0\n        getproperty b\n        getproperty rotation\n"
        "        getlocal0\n        getproperty b\n        getproperty scaleY\n        callpropvoid trace, 2\n"
        "        getlocal0\n        getproperty b\n        pushshort 450\n        setproperty rotation\n"
        "        findpropstrict trace\n        getlocal0\n        getproperty b\n        getproperty rotation\n"
        "        callpropvoid trace, 1\n";
    ExpectOneFrame(ctor, kNamesMethod, {"122 21", "1 1", "0 10.95", "90 3", "90"});
}

TEST(ScriptGeometry, GlobalToLocalThroughAFlatParentKeepsThePoint)
{
    // Main > a (x 100, scaleX 0) > b (x 10): no point of the stage maps into b, so the
    // point comes back as it was given, whatever the transforms below the flat one.
    auto set = [](const std::string& child, const std::string& prop, const std::string& value) {
        return "        getlocal0\n        getproperty " + child + "\n        pushbyte " + value +
               "\n        setproperty " + prop + "\n";
    };
    std::string ctor =
        FreshChildren() +
        "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty b\n"
        "        callpropvoid addChild, 1\n" +
        set("a", "x", "100") + set("a", "scaleX", "0") + set("b", "x", "10") +
        "        findpropstrict trace\n        getlocal0\n        getproperty b\n"
        "        findpropstrict \"kestrel.geom\"::Point\n        pushbyte 122\n        pushbyte 21\n"
        "        constructprop \"kestrel.geom\"::Point, 2\n        callproperty globalToLocal, 1\n"
        "        dup\n        getproperty x\n        swap\n        getproperty y\n        callpropvoid trace, 2\n";
    ExpectOneFrame(ctor, kNamesMethod, {"122 21"});
}

} // namespace

namespace {

TEST(ScriptUncaught, UncaughtErrorListenersSeeTheErrorFirst)
{
    struct Case {
        const char* what;
        std::string extra; // what the listener does after tracing the error's id
        std::vector<std::string> expected;
    } cases[] = {
        // Whatever the listener does, the failed frame script stops its clip: no frame 2.
        {"prevented", "        getlocal1\n        callpropvoid preventDefault, 0\n", {"seen 1009"}},
        {"not prevented", "",
         {"seen 1009", "TypeError: Error #1009: Cannot access a property or method of a null object reference.",
          "\tat Main/f1()"}},
        {"the listener throws too", "        pushnull\n        getproperty bar\n        pop\n",
         {"seen 1009", "TypeError: Error #1009: Cannot access a property or method of a null object reference.",
          "\tat Main/f1()"}},
    };
    for (const Case& c : cases) {
        std::string ctor = Listen("        getlocal0\n        getproperty loaderInfo\n"
                                  "        getproperty uncaughtErrorEvents\n",
                                  "uncaughtError", "onUncaught") +
                           AddFrameScript(0, "f1") + AddFrameScript(1, "f2");
        std::string members = "    method onUncaught(e:*) : void {\n        getlocal0\n        pushscope\n"
                              "        findpropstrict trace\n        pushstring \"seen\"\n        getlocal1\n"
                              "        getproperty error\n        getproperty errorID\n        callpropvoid trace, 2\n" +
                              c.extra + "        returnvoid\n    }\n" +
                              "    method f1() : void {\n        getlocal0\n        pushscope\n        pushnull\n"
                              "        getproperty foo\n        pop\n        returnvoid\n    }\n" +
                              FrameMethod("f2", "frame 2");
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        spec.frames = 2;
        Played p = PlayFrames(BuildMovie(spec), 2);
        EXPECT_EQ(p.lines, c.expected) << c.what << "\n" << Joined(p.lines);
    }
}

TEST(ScriptUncaught, AnyThrownValueIsWrittenByItsTextAndTheMovieGoesOn)
{
    // Frame 1's script throws a value that is no Error; the clip stops, the broadcasts go on.
    // A value whose text cannot be had is not written at all.
    const std::string badText = "method @badText () : String {\n    getlocal0\n    pushscope\n"
                                "    pushstring \"no text\"\n    throw\n}\n";
    struct Case {
        const char* what;
        std::string thrown;
        std::vector<std::string> expected;
    } cases[] = {
        {"a string", "        pushstring \"boom\"\n", {"boom", "\tat Main/f1()", "exitFrame 2", "exitFrame 2"}},
        {"a number", "        pushbyte 7\n", {"7", "\tat Main/f1()", "exitFrame 2", "exitFrame 2"}},
        {"an object whose toString throws",
         "        pushstring \"toString\"\n        newfunction @badText\n        newobject 1\n",
         {"exitFrame 2", "exitFrame 2"}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(Listen(kMain, "exitFrame", "onExit") + AddFrameScript(0, "f1") +
                                         AddFrameScript(1, "f2"),
                                     Handler("onExit", "exitFrame") +
                                         "    method f1() : void {\n        getlocal0\n        pushscope\n" + c.thrown +
                                         "        throw\n    }\n" + FrameMethod("f2", "frame 2"),
                                     badText);
        spec.frames = 2;
        Played p = PlayFrames(BuildMovie(spec), 2);
        EXPECT_EQ(p.lines, c.expected) << c.what << "\n" << Joined(p.lines);
        EXPECT_FALSE(p.halted) << c.what;
    }
}

} // namespace

namespace {

TEST(ScriptTimeline, FrameLabelsNameFramesToGoTo)
{
    // Frames: 1 "start", 2, 3 "end". Frame 1 jumps to "end"; frame 3 tries a label that
    // does not exist, then jumps to "2" (a number in a string).
    auto labels = "        findpropstrict trace\n        getlocal0\n        getproperty currentFrame\n"
                  "        getlocal0\n        getproperty currentLabel\n        getlocal0\n"
                  "        getproperty currentFrameLabel\n        callpropvoid trace, 3\n";
    std::string f1 = std::string(labels) + "        getlocal0\n        pushstring \"end\"\n"
                                           "        callpropvoid gotoAndStop, 1\n";
    std::string f3 = std::string(labels) +
                     TryErrorId(0, "        getlocal0\n        pushstring \"nowhere\"\n        callpropvoid gotoAndStop, 1\n") +
                     "        getlocal0\n        pushstring \"2\"\n        callpropvoid gotoAndStop, 1\n";
    auto method = [](const std::string& name, const std::string& body) {
        return "    method " + name + "() : void {\n        getlocal0\n        pushscope\n" + body +
               "        returnvoid\n    }\n";
    };
    MovieSpec spec;
    spec.source = DocumentSource(AddFrameScript(0, "f1") + AddFrameScript(1, "f2") + AddFrameScript(2, "f3"),
                                 method("f1", f1) + method("f2", labels) + method("f3", f3));
    spec.frames = 3;
    spec.labels = {"start", "", "end"};
    Played p = PlayFrames(BuildMovie(spec), 1);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"1 start start", "3 end end", "2109", "2 start null"}))
        << Joined(p.lines);
}

} // namespace

namespace {

TEST(ScriptInteractive, TabAndFocusProperties)
{
    auto set = [](const char* prop, const std::string& value) {
        return "        getlocal0\n" + value + "        setproperty " + prop + "\n";
    };
    auto show = [](const char* prop) {
        return std::string("        findpropstrict trace\n        getlocal0\n        getproperty ") + prop +
               "\n        callpropvoid trace, 1\n";
    };
    std::string onChange = R"(    method onChange(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        callpropvoid trace, 1
        returnvoid
    }
)";
    std::string ctor = Listen(kMain, "tabIndexChange", "onChange") + Listen(kMain, "tabEnabledChange", "onChange") +
                       show("tabIndex") + set("tabIndex", "        pushbyte -1\n") +
                       TryErrorId(0, set("tabIndex", "        pushbyte -2\n")) + set("tabIndex", "        pushbyte 3\n") +
                       set("tabIndex", "        pushbyte 3\n") + show("tabIndex") +
                       set("tabEnabled", "        pushtrue\n") + set("tabEnabled", "        pushtrue\n") +
                       show("focusRect") + set("focusRect", "        pushbyte 1\n") + show("focusRect") +
                       set("focusRect", "        pushtrue\n") + show("focusRect") +
                       set("focusRect", "        pushundefined\n") + show("focusRect") +
                       set("mouseEnabled", "        pushfalse\n") + show("mouseEnabled");
    ExpectOneFrame(ctor, onChange,
                   {"-1", "2027", "tabIndexChange", "3", "tabEnabledChange", "null", "false", "true", "null",
                    "false"});
}

TEST(ScriptInteractive, TabEnabledFollowsTheKindUntilAScriptSetsIt)
{
    const std::string show = "        findpropstrict trace\n        getlocal1\n        getproperty tabEnabled\n"
                             "        callpropvoid trace, 1\n";
    const std::string ctor = "        findpropstrict \"kestrel.display\"::Sprite\n"
                             "        constructprop \"kestrel.display\"::Sprite, 0\n        coerce_a\n        setlocal1\n" +
                             show + "        getlocal1\n        pushtrue\n        setproperty buttonMode\n" + show +
                             "        getlocal1\n        pushfalse\n        setproperty tabEnabled\n" + show +
                             "        findpropstrict \"kestrel.display\"::SimpleButton\n"
                             "        constructprop \"kestrel.display\"::SimpleButton, 0\n        coerce_a\n"
                             "        setlocal1\n" + show;
    // A plain sprite: no; in button mode: yes; a script's false; a button: yes.
    ExpectOneFrame(ctor, "", {"false", "true", "false", "true"});
}

} // namespace

namespace {

TEST(ScriptStage, TheDocumentObjectIsOnTheStage)
{
    // The movie is 550 x 400 at 24 frames a second (the writer's defaults). a > b is built
    // off the stage; adding a to Main puts both on it, removing a takes both off.
    std::string onStage = TargetHandler("onStage", "        getlocal1\n        getproperty target\n"
                                                   "        getproperty stage\n        pushnull\n        strictequals\n");
    std::string ctor = R"(        findpropstrict trace
        getlocal0
        getproperty stage
        getproperty stageWidth
        getlocal0
        getproperty stage
        getproperty stageHeight
        getlocal0
        getproperty stage
        getproperty frameRate
        getlocal0
        getproperty root
        getlocal0
        strictequals
        getlocal0
        getproperty parent
        getlocal0
        getproperty stage
        strictequals
        callpropvoid trace, 5
)" + FreshChildren() + "        getlocal0\n        callpropvoid removeChildren, 0\n" +
                       "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty b\n"
                       "        callpropvoid addChild, 1\n" +
                       Listen(kA, "addedToStage", "onStage") + Listen(kB, "addedToStage", "onStage") +
                       Listen(kA, "removedFromStage", "onStage") + Listen(kB, "removedFromStage", "onStage") +
                       "        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid addChild, 1\n"
                       "        getlocal0\n        getlocal0\n        getproperty a\n        callpropvoid removeChild, 1\n"
                       "        findpropstrict trace\n        getlocal0\n        getproperty b\n        getproperty stage\n"
                       "        callpropvoid trace, 1\n";
    ExpectOneFrame(ctor, std::string(kNamesMethod) + onStage,
                   {"550 400 24 true true", "addedToStage a false", "addedToStage b false", "removedFromStage a false",
                    "removedFromStage b false", "null"});
}

} // namespace

namespace {

const char* kStage = "        getlocal0\n        getproperty stage\n";

// A listener that traces its label, the event's phase and then what `more` leaves on the stack
// (`count` values).
std::string TracingHandler(const std::string& name, const std::string& label, const std::string& more, int count,
                           const std::string& extra = "")
{
    return "    method " + name + "(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
           "        pushstring \"" + label + "\"\n        getlocal1\n        getproperty eventPhase\n" + more +
           "        callpropvoid trace, " + std::to_string(count + 2) + "\n" + extra + "        returnvoid\n    }\n";
}

const char* kStageSize = "        getlocal0\n        getproperty stage\n        getproperty stageWidth\n"
                         "        getlocal0\n        getproperty stage\n        getproperty stageHeight\n";

TEST(ScriptStage, ResizeFollowsTheViewOnlyWithoutScaling)
{
    // Scaled, the stage keeps the movie's size and hears nothing of the view. Once frame 2
    // stops the scaling, each new view size is the stage's and comes with "resize"; the
    // same size again is no news. After version 11 the render listeners follow at once
    // (the resize listener invalidates the stage).
    std::string invalidate = "        getlocal0\n        getproperty stage\n        callpropvoid invalidate, 0\n";
    std::string scaleMode = "        findpropstrict trace\n        getlocal0\n        getproperty stage\n"
                            "        getproperty scaleMode\n        callpropvoid trace, 1\n";
    std::string noScale = "        getlocal0\n        getproperty stage\n        pushstring \"noScale\"\n"
                          "        setproperty scaleMode\n" + scaleMode;
    std::string ctor = Listen(kStage, "resize", "onResize") + Listen(kMain, "render", "onRender") + scaleMode +
                       AddFrameScript(1, "f2");
    std::string members = TracingHandler("onResize", "resize", kStageSize, 2, invalidate) +
                          Handler("onRender", "render") + FrameMethod("f2", "frame 2", noScale);
    for (int version : {11, 12}) {
        SCOPED_TRACE(version);
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        spec.frames = 2;
        spec.version = uint8_t(version);
        Movie m(BuildMovie(spec));
        m.host.ViewResized(800, 600);
        m.Frame();
        m.host.ViewResized(800, 600);
        m.host.ViewResized(800, 600);
        m.host.ViewResized(640, 480);
        std::vector<std::string> expected{"showAll", "frame 2", "noScale", "resize 2 800 600"};
        if (version > 11)
            expected.push_back("render 2");
        expected.push_back("resize 2 640 480");
        if (version > 11)
            expected.push_back("render 2");
        EXPECT_EQ(m.lines, expected) << Joined(m.lines);
    }
}

TEST(ScriptStage, ScaleModeChecksItsValue)
{
    std::string set = "        getlocal0\n        getproperty stage\n";
    ExpectErrorIds("", {{(set + "        pushstring \"exactFit\"\n        setproperty scaleMode\n").c_str(), "no error"},
                        {(set + "        pushstring \"stretch\"\n        setproperty scaleMode\n").c_str(), "2008"},
                        {(set + "        pushnull\n        setproperty scaleMode\n").c_str(), "2007"}});
}

TEST(ScriptStage, FullScreenReachesTheStageAsAFullScreenEvent)
{
    // Only the stage hears it (the document object's listener does not), with the flags the
    // window gave; the stage's display state follows.
    std::string more = "        getlocal1\n        getproperty fullScreen\n        getlocal1\n"
                       "        getproperty interactive\n        getlocal0\n        getproperty stage\n"
                       "        getproperty displayState\n        getlocal1\n        getproperty bubbles\n";
    std::string ctor = Listen(kStage, "fullScreen", "onFull") + Listen(kMain, "fullScreen", "onMain") +
                       Listen(kStage, "fullScreenInteractiveAccepted", "onAccepted");
    std::string members = TracingHandler("onFull", "fullScreen", more, 4) + Handler("onMain", "main") +
                          TracingHandler("onAccepted", "accepted", more, 4);
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    Movie m(BuildMovie(spec));
    m.host.FullScreenChanged(true);
    m.host.FullScreenChanged(false);
    {
        corvex::GCEnterScope entered(&m.gc);
        m.host.core()->broadcastFullScreenInteractiveAccepted(m.host.core()->stage());
        // Without a stage there is no one to tell.
        m.host.core()->broadcastFullScreen(nullptr, true, true);
    }
    EXPECT_EQ(m.lines, (std::vector<std::string>{"fullScreen 2 true false fullScreen false",
                                                 "fullScreen 2 false false normal false",
                                                 "accepted 2 true true normal false"}))
        << Joined(m.lines);
}

TEST(ScriptEvents, ThrottleStatesAreAnnouncedOnceEach)
{
    // Every dispatcher that listens hears it, display object or not. A first "resume" is
    // told; a "resume" after a "resume" is not.
    std::string more = "        getlocal1\n        getproperty state\n        getlocal1\n"
                       "        getproperty targetFrameRate\n";
    std::string ctor = Listen(kMain, "throttle", "onThrottle") +
                       "        getlocal0\n        findpropstrict \"kestrel.events\"::EventDispatcher\n"
                       "        constructprop \"kestrel.events\"::EventDispatcher, 0\n        setproperty a\n" +
                       Listen(kA, "throttle", "plainThrottle");
    std::string members = std::string(kSlots) + TracingHandler("onThrottle", "main", more, 2) +
                          TracingHandler("plainThrottle", "plain", more, 2);
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    Movie m(BuildMovie(spec));
    m.host.Throttle("resume", 24);
    m.host.Throttle("resume", 24);
    m.host.Throttle("throttle", 2);
    m.host.Throttle("resume", 24);
    m.host.Throttle("resume", 24);
    m.host.Throttle("pause", 0);
    EXPECT_EQ(m.lines, (std::vector<std::string>{"main 2 resume 24", "plain 2 resume 24", "main 2 throttle 2",
                                                 "plain 2 throttle 2", "main 2 resume 24", "plain 2 resume 24",
                                                 "main 2 pause 0", "plain 2 pause 0"}))
        << Joined(m.lines);
}

TEST(ScriptEvents, TheRootMoviesInfoTellsInitAfterTheFirstExitFrame)
{
    std::string ctor = Listen(kMain, "exitFrame", "onExit") +
                       Listen("        getlocal0\n        getproperty loaderInfo\n", "init", "onInit");
    ExpectFrames(ctor, Handler("onExit", "exitFrame") + Handler("onInit", "init"), 2,
                 {"exitFrame 2", "init 2", "exitFrame 2"});
}

TEST(ScriptEvents, AJumpFromVersion10OnRunsTheFramesEventsBeforeItReturns)
{
    const std::string ctor = Listen(kMain, "frameConstructed", "onConstructed") + Listen(kMain, "exitFrame", "onExit") +
                             "        getlocal0\n        pushbyte 2\n        callpropvoid gotoAndStop, 1\n" +
                             TraceText("after the jump");
    const std::string members = Handler("onConstructed", "frameConstructed") + Handler("onExit", "exitFrame");
    struct Case {
        uint8_t version;
        std::vector<std::string> expected;
    } cases[] = {
        {10, {"frameConstructed 2", "exitFrame 2", "after the jump", "frameConstructed 2", "exitFrame 2"}},
        {9, {"after the jump", "frameConstructed 2", "exitFrame 2"}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.version = c.version;
        spec.source = DocumentSource(ctor, members);
        spec.frames = 2;
        Played p = PlayFrames(BuildMovie(spec), 1);
        EXPECT_EQ(p.lines, c.expected) << int(c.version) << "\n" << Joined(p.lines);
    }
}

TEST(ScriptEvents, AllCompleteReachesLocalContentOnly)
{
    // Once the movie has loaded whole, after its first frame, with the loader info as target;
    // a movie from the network never hears it.
    std::string more = "        getlocal1\n        getproperty target\n        getlocal0\n"
                       "        getproperty loaderInfo\n        strictequals\n";
    std::string ctor = Listen(kMain, "allComplete", "onAll") + Listen(kMain, "exitFrame", "onExit");
    std::string members = TracingHandler("onAll", "allComplete", more, 1) + Handler("onExit", "exitFrame");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    struct Case {
        const char* url;
        std::vector<std::string> lines;
    } cases[] = {
        {"file:///tmp/movie.swf", {"exitFrame 2", "allComplete 2 true", "exitFrame 2"}},
        {"http://example.com/movie.swf", {"exitFrame 2", "exitFrame 2"}},
    };
    for (const Case& c : cases) {
        Movie m;
        m.host.SetMovieUrl(c.url);
        m.Load(BuildMovie(spec));
        m.Frame();
        EXPECT_EQ(m.lines, c.lines) << c.url << "\n" << Joined(m.lines);
    }
}

} // namespace

namespace {

const char* kD = "        getlocal0\n        getproperty d\n";
const char* kNull = "        pushnull\n";

std::string CallOn(const std::string& on, const std::string& args, const char* method, int count)
{
    return on + args + "        callpropvoid " + method + ", " + std::to_string(count) + "\n";
}

std::string SetOn(const std::string& on, const std::string& value, const char* property)
{
    return on + value + "        setproperty " + property + "\n";
}

struct OwnedIdCase {
    std::string ops;
    const char* id;
};

void ExpectOwnedErrorIds(const std::string& setup, const std::vector<OwnedIdCase>& cases, const std::string& members,
                         std::string (*tryBlock)(int, const std::string&) = TryErrorId)
{
    std::vector<IdCase> plain;
    for (const OwnedIdCase& c : cases)
        plain.push_back({c.ops.c_str(), c.id});
    ExpectErrorIds(setup, plain, members, tryBlock);
}

TEST(ScriptContainer, EveryArgumentCheckThrowsItsErrorId)
{
    // Main holds a, b and c; d is no child. Each case leaves the children as they were.
    const std::string stage = "        getlocal0\n        getproperty stage\n";
    const std::string kA_ = kA;
    ExpectOwnedErrorIds(
        FreshChildren(),
        {
            {CallOn(kMain, stage, "addChild", 1), "3783"},
            {CallOn(stage, stage, "addChild", 1), "3783"},
            {CallOn(kMain, stage + "        pushbyte 0\n", "addChildAt", 2), "3783"},
            {CallOn(kMain, std::string(kNull) + "        pushbyte 0\n", "addChildAt", 2), "2007"},
            {CallOn(kMain, std::string(kMain) + "        pushbyte 0\n", "addChildAt", 2), "2024"},
            {CallOn(kA_, std::string(kMain) + "        pushbyte 0\n", "addChildAt", 2), "2150"},
            {CallOn(kMain, kNull, "getChildIndex", 1), "2007"},
            {CallOn(kMain, std::string(kNull) + kA_, "swapChildren", 2), "2007"},
            {CallOn(kMain, "        pushbyte 3\n", "removeChildAt", 1), "2006"},
            {CallOn(kMain, std::string(kD) + "        pushbyte 4\n", "addChildAt", 2), "2006"},
            {CallOn(kMain, std::string(kD) + "        pushbyte -1\n", "addChildAt", 2), "2006"},
            // The range is checked before the ancestry.
            {CallOn(kA_, std::string(kMain) + "        pushbyte 5\n", "addChildAt", 2), "2006"},
            {CallOn(kMain, "        pushbyte 3\n", "removeChildren", 1), "no error"},
            {CallOn(kMain, "        pushbyte 0\n        pushbyte 3\n", "removeChildren", 2), "2006"},
            {CallOn(kMain, "        pushbyte -1\n", "removeChildren", 1), "2006"},
            {CallOn(kMain, std::string(kD) + kNull, "swapChildren", 2), "2025"},
            {CallOn(kMain, "        pushbyte 3\n        pushbyte 0\n", "swapChildrenAt", 2), "2006"},
            {CallOn(kMain, "        pushbyte -1\n", "getChildAt", 1), "2006"},
            {CallOn(kMain, kA_ + "        pushbyte -1\n", "setChildIndex", 2), "2006"},
            {CallOn(kMain, std::string(kNull) + "        pushbyte 0\n", "setChildIndex", 2), "2007"},
            {CallOn(kMain, kNull, "getChildByName", 1), "2007"},
            {CallOn(kMain, kNull, "contains", 1), "2007"},
            {CallOn(kMain, kNull, "getObjectsUnderPoint", 1), "2007"},
            {CallOn(kMain, kNull, "areInaccessibleObjectsUnderPoint", 1), "2007"},
            {SetOn(kA_, "        pushbyte -2\n", "tabIndex"), "2027"},
            {SetOn(kA_, "        pushbyte -1\n", "tabIndex"), "no error"},
            {SetOn(kA_, "        pushbyte 5\n", "metaData"), "2004"},
            {SetOn(kA_, kNull, "metaData"), "2004"},
            {"        getlocal0\n        pushbyte 0\n        callpropvoid addFrameScript, 1\n", "2001"},
            {"        getlocal0\n        pushbyte 0\n        getlocal0\n        getproperty names\n        pushbyte 1\n"
             "        callpropvoid addFrameScript, 3\n",
             "2001"},
            {"        getlocal0\n        pushbyte 1\n        pushstring \"nope\"\n        callpropvoid gotoAndStop, 2\n", "2108"},
            {"        getlocal0\n        pushstring \"nolabel\"\n        callpropvoid gotoAndStop, 1\n", "2109"},
            // Last, as it leaves d under a: Main added to its grandchild.
            {CallOn(kA_, kD, "addChild", 1) + CallOn(kD, kMain, "addChild", 1), "2150"},
        },
        kNamesMethod);
}

TEST(ScriptContainer, ArgumentErrorsCarryTheirClassesAndTexts)
{
    // One row per check and parameter name: the error as scripts read it back.
    const std::string stage = "        getlocal0\n        getproperty stage\n";
    const std::string kA_ = kA;
    const char* child = "TypeError: Error #2007: Parameter child must be non-null.";
    const char* name = "TypeError: Error #2007: Parameter name must be non-null.";
    const char* point = "TypeError: Error #2007: Parameter point must be non-null.";
    ExpectOwnedErrorIds(FreshChildren(), {
        {CallOn(kMain, kNull, "addChild", 1), child},
        {CallOn(kMain, std::string(kNull) + "        pushbyte 0\n", "addChildAt", 2), child},
        {CallOn(kMain, kNull, "removeChild", 1), child},
        {CallOn(kMain, kNull, "getChildIndex", 1), child},
        {CallOn(kMain, std::string(kNull) + "        pushbyte 0\n", "setChildIndex", 2), child},
        {CallOn(kMain, std::string(kNull) + kA_, "swapChildren", 2), child},
        {CallOn(kMain, kNull, "contains", 1), child},
        {CallOn(kMain, stage, "addChild", 1),
         "ArgumentError: Error #3783: A Stage object cannot be added as the child of another object."},
        {CallOn(kMain, kMain, "addChild", 1), "ArgumentError: Error #2024: An object cannot be added as a child of itself."},
        {CallOn(kA_, kMain, "addChild", 1),
         "ArgumentError: Error #2150: An object cannot be added as a child to one of it's children (or children's "
         "children, etc.)."},
        {CallOn(kMain, kD, "removeChild", 1),
         "ArgumentError: Error #2025: The supplied DisplayObject must be a child of the caller."},
        {CallOn(kMain, std::string(kD) + "        pushbyte 4\n", "addChildAt", 2),
         "RangeError: Error #2006: The supplied index is out of bounds."},
        {CallOn(kMain, kNull, "getChildByName", 1), name},
        {SetOn(kA_, kNull, "name"), name},
        {SetOn(kA_, "        pushbyte -2\n", "tabIndex"),
         "RangeError: Error #2027: Parameter tabIndex must be a non-negative number; got -2."},
        {SetOn(kA_, "        pushbyte 5\n", "metaData"), "TypeError: Error #2004: One of the parameters is invalid."},
        {SetOn(kA_, Str("Normal"), "blendMode"),
         "ArgumentError: Error #2008: Parameter blendMode must be one of the accepted values."},
        {SetOn(kA_, kNull, "blendMode"), "TypeError: Error #2007: Parameter blendMode must be non-null."},
        {SetOn(kA_, kNull, "transform"), "TypeError: Error #2007: Parameter transform must be non-null."},
        {CallOn(kA_, kNull, "globalToLocal", 1), point},
        {CallOn(kA_, kNull, "localToGlobal", 1), point},
        {CallOn(kA_, kNull, "globalToLocal3D", 1), point},
        {CallOn(kMain, kNull, "getObjectsUnderPoint", 1), point},
        {CallOn(kA_, kNull, "local3DToGlobal", 1), "TypeError: Error #2007: Parameter position must be non-null."},
        {CallOn(kA_, kNull, "hitTestObject", 1), "TypeError: Error #2007: Parameter hitTestObject must be non-null."},
    }, kNamesMethod, TryErrorText);
}

TEST(ScriptContainer, AddingAChildAtTheEndMovesItThere)
{
    // An index equal to the child count appends, also for a child of the container itself;
    // a container contains itself; of two children of one name the lower one is found.
    ExpectOneFrame(FreshChildren() + CallOn(kMain, std::string(kA) + "        pushbyte 3\n", "addChildAt", 2) +
                       "        findpropstrict trace\n        getlocal0\n        callproperty names, 0\n"
                       "        callpropvoid trace, 1\n" +
                       SetOn(kB, "        pushstring \"c\"\n", "name") +
                       "        findpropstrict trace\n        getlocal0\n        getlocal0\n        callproperty contains, 1\n"
                       "        getlocal0\n        getlocal0\n        pushstring \"c\"\n"
                       "        callproperty getChildByName, 1\n        callproperty getChildIndex, 1\n"
                       "        callpropvoid trace, 2\n",
                   kNamesMethod, {"bca", "true 0"});
}

TEST(ScriptContainer, LoadedOldContentStaysWhereItWasFirstAdded)
{
    // An object of the older script world may be added once; moving it later is refused
    // to code from version 10 on.
    const std::string movie = "        getlocal2\n";
    const std::string ctor = FreshChildren() + "        findpropstrict \"kestrel.display\"::AVM1Movie\n"
                             "        constructprop \"kestrel.display\"::AVM1Movie, 0\n        coerce_a\n"
                             "        setlocal2\n" +
                             TryErrorId(0, CallOn(kMain, movie, "addChild", 1)) +
                             TryErrorId(1, CallOn(kA, movie, "addChild", 1)) +
                             TryErrorId(2, CallOn(kMain, movie + "        pushbyte 0\n", "addChildAt", 2));
    struct Case {
        uint8_t version;
        std::vector<std::string> lines;
    } cases[] = {
        {10, {"no error", "2180", "2180"}},
        {9, {"no error", "no error", "no error"}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.version = c.version;
        spec.source = DocumentSource(ctor, kNamesMethod);
        Played p = PlayFrames(BuildMovie(spec), 1);
        EXPECT_EQ(p.lines, c.lines) << int(c.version) << "\n" << Joined(p.lines);
    }
}

TEST(ScriptDisplay, ATimelinePlacedNameIsReadOnly)
{
    // Frame 1's script renames the shape its timeline placed; a sprite of its own it may.
    const std::string rename = R"(    method f1() : void {
        getlocal0
        pushscope
    s0:
        getlocal0
        pushbyte 0
        callproperty getChildAt, 1
        pushstring "other"
        setproperty name
        jump d0
    e0:
    h0:
        getlocal0
        pushscope
        findpropstrict trace
        swap
        callpropvoid trace, 1
    d0:
        findpropstrict trace
        getlocal0
        pushbyte 0
        callproperty getChildAt, 1
        getproperty name
        callpropvoid trace, 1
        returnvoid
        .try from s0 to e0 target h0
    }
)";
    MovieSpec spec;
    spec.source = DocumentSource(AddFrameScript(0, "f1") +
                                     "        getlocal0\n        findpropstrict \"kestrel.display\"::Sprite\n"
                                     "        constructprop \"kestrel.display\"::Sprite, 0\n        setproperty a\n" +
                                     SetOn(kA, "        pushstring \"mine\"\n", "name"),
                                 rename + kSlots);
    const std::string box = "box";
    spec.firstFrame = [&](SwfBuilder& b) {
        b.DefineShape(1, {0, 200, 0, 200});
        b.PlaceObject2(1, 1, nullptr, &box);
    };
    // (The constructor's rename of a script-made sprite would throw first if it were refused.)
    Played p = PlayFrames(BuildMovie(spec), 1);
    ASSERT_EQ(p.lines.size(), 2u) << Joined(p.lines);
    EXPECT_EQ(p.lines[0].rfind("IllegalOperationError: Error #2078", 0), 0u) << p.lines[0];
    EXPECT_EQ(p.lines[1], "box");
}

// A clip's timeline moves its placed clip 10 pixels right in its second frame and back as it
// loops: scripts read the moves, unless a script set one of the placed clip's properties first,
// which takes it over.
TEST(ScriptDisplay, ATimelineMovesItsObjectsUntilAScriptSetsOne)
{
    const std::string box = "        getlocal0\n        pushbyte 0\n        callproperty getChildAt, 1\n"
                            "        pushbyte 0\n        callproperty getChildAt, 1\n";
    const std::string traceX = "        findpropstrict trace\n" + box + "        getproperty x\n" +
                               "        callpropvoid trace, 1\n";
    const struct {
        const char* what;
        std::string set;
        std::vector<std::string> lines;
    } cases[] = {
        {"untouched", "", {"f1", "0", "f2", "10", "f3", "0"}},
        {"alpha", box + "        pushdouble 0.5\n        setproperty alpha\n", {"f1", "0", "f2", "0", "f3", "0"}},
        {"x", box + "        pushbyte 0\n        setproperty x\n", {"f1", "0", "f2", "0", "f3", "0"}},
        {"z", box + "        pushbyte 0\n        setproperty z\n", {"f1", "0", "f2", "0", "f3", "0"}},
        {"colorTransform",
         box + "        getproperty transform\n        findpropstrict \"kestrel.geom\"::ColorTransform\n"
               "        constructprop \"kestrel.geom\"::ColorTransform, 0\n        setproperty colorTransform\n",
         {"f1", "0", "f2", "0", "f3", "0"}},
        // A surface of its own changes how it is drawn, not who places it.
        {"cacheAsBitmap", box + "        pushtrue\n        setproperty cacheAsBitmap\n",
         {"f1", "0", "f2", "10", "f3", "0"}},
        {"opaqueBackground", box + "        pushint 255\n        setproperty opaqueBackground\n",
         {"f1", "0", "f2", "0", "f3", "0"}},
        {"scrollRect",
         box + "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 0\n        pushbyte 0\n"
               "        pushbyte 5\n        pushbyte 5\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
               "        setproperty scrollRect\n",
         {"f1", "0", "f2", "0", "f3", "0"}},
        {"filters",
         box + "        findpropstrict \"kestrel.filters\"::BlurFilter\n"
               "        constructprop \"kestrel.filters\"::BlurFilter, 0\n        newarray 1\n"
               "        setproperty filters\n",
         {"f1", "0", "f2", "0", "f3", "0"}},
        {"no filters", box + "        newarray 0\n        setproperty filters\n", {"f1", "0", "f2", "0", "f3", "0"}},
        // Null filters on an object that never had any change nothing.
        {"null filters", box + "        pushnull\n        setproperty filters\n", {"f1", "0", "f2", "10", "f3", "0"}},
        {"blendMode", box + "        pushstring \"normal\"\n        setproperty blendMode\n",
         {"f1", "0", "f2", "0", "f3", "0"}},
        {"scale9Grid",
         box + "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 2\n        pushbyte 2\n"
               "        pushbyte 4\n        pushbyte 4\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
               "        setproperty scale9Grid\n",
         {"f1", "0", "f2", "0", "f3", "0"}},
    };
    for (const auto& c : cases) {
        MovieSpec spec;
        spec.frames = 3;
        spec.source = DocumentSource(AddFrameScript(0, "f1") + AddFrameScript(1, "f2") + AddFrameScript(2, "f3"),
                                     FrameMethod("f1", "f1", c.set + traceX) + FrameMethod("f2", "f2", traceX) +
                                         FrameMethod("f3", "f3", traceX));
        spec.firstFrame = [](SwfBuilder& b) {
            // A clip's own state stays as the timeline loops: sprite 3 is kept, and placed again.
            b.DefineShape(1, {0, 200, 0, 200});
            SwfBuilder box;
            box.PlaceObject2(1, 1).ShowFrame();
            b.DefineSprite(3, box);
            SwfBuilder inner;
            swftest::Matrix moved;
            moved.tx = 200;
            inner.PlaceObject2(1, 3).ShowFrame().PlaceObject2(1, -1, &moved, nullptr, true).ShowFrame();
            b.DefineSprite(2, inner);
            b.PlaceObject2(1, 2);
        };
        EXPECT_EQ(PlayFrames(BuildMovie(spec), 3).lines, c.lines) << c.what;
    }
}

// A video that a stage-video plane may show (bit 6 of its stream's flags) is not among the
// children scripts see from version 13 on; other videos are.
TEST(ScriptDisplay, VideosForStageVideoPlanesAreNotChildrenFromVersion13) {
    for (uint8_t version : {12, 13}) {
        SCOPED_TRACE(int(version));
        MovieSpec spec;
        spec.version = version;
        spec.source = DocumentSource("");
        spec.firstFrame = [](SwfBuilder& b) {
            b.DefineShape(1, {0, 200, 0, 200});
            b.Tag(60, swftest::Writer().U16(2).U16(1).U16(2).U16(2).U8(0x40).U8(2).bytes);
            b.Tag(60, swftest::Writer().U16(3).U16(1).U16(2).U16(2).U8(0x01).U8(2).bytes);
            b.PlaceObject2(1, 1).PlaceObject2(2, 2).PlaceObject2(3, 3);
        };
        Movie m(BuildMovie(spec));
        kestrel_api::DisplayObjectObject* root = m.host.RootClip();
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->node, nullptr);
        EXPECT_EQ(root->node->CountChildren(), 3);
        std::string ids;
        for (uint32_t i = 0; i < root->numChildren(); ++i)
            ids += std::to_string(root->childAt(i)->character ? root->childAt(i)->character->id : 0) + " ";
        EXPECT_EQ(ids, version == 12 ? "1 2 3 " : "1 3 ");
    }
}

TEST(ScriptDisplay, TheBaseDisplayClassesCannotBeConstructed)
{
    auto construct = [](const char* cls) {
        return std::string("        findpropstrict \"kestrel.display\"::") + cls +
               "\n        constructprop \"kestrel.display\"::" + cls + ", 0\n        pop\n";
    };
    ExpectOwnedErrorIds("",
                        {
                            {construct("DisplayObject"), "2012"},
                            {construct("InteractiveObject"), "2012"},
                            {construct("DisplayObjectContainer"), "2012"},
                            {construct("Sprite"), "no error"},
                            {construct("Shape"), "no error"},
                        },
                        "");
}

TEST(ScriptEvents, RegistrationChecksThrowTheirErrorIds)
{
    // Only a frame label may hear "frameLabel"; nothing is registered by the refusal.
    const std::string h = "        getlocal0\n        getproperty h\n";
    ExpectOwnedErrorIds("",
                        {
                            {CallOn(kMain, kNull + h, "removeEventListener", 2), "2007"},
                            {CallOn(kMain, "        pushstring \"x\"\n" + std::string(kNull), "removeEventListener", 2),
                             "2007"},
                            {CallOn(kMain, "        pushstring \"frameLabel\"\n" + h, "addEventListener", 2), "3722"},
                        },
                        Handler("h", "h"));
}

} // namespace

namespace {

TEST(ScriptEvents, ProgressCountsAreClampedToWhatScriptsHold)
{
    std::string members = R"(    method onProgress(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        getlocal1
        getproperty bytesLoaded
        getlocal1
        getproperty bytesTotal
        callpropvoid trace, 3
        returnvoid
    }
)";
    MovieSpec spec;
    spec.source = DocumentSource(Listen(kMain, "progress", "onProgress"), members);
    TestHeap();
    Movie m(BuildMovie(spec));
    corvex::GCEnterScope entered(&m.gc);
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(m.host.core()->callIntoScript([&] {
        root->DispatchProgressEvent("progress", -1, 5000000000LL);
        root->DispatchProgressEvent("progress", 2147483647LL, 2147483648LL);
        root->DispatchProgressEvent("progress", 10, 20);
    }));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"progress 0 2147483647", "progress 2147483647 2147483647",
                                                 "progress 10 20"}))
        << Joined(m.lines);
}

} // namespace

namespace {

TEST(ScriptDisplay, DefaultsMaskPartnersFocusRectanglesAndEmptyBounds)
{
    auto trace = [](const std::string& pushes, int n) {
        return "        findpropstrict trace\n" + pushes + "        callpropvoid trace, " + std::to_string(n) + "\n";
    };
    // d: a new shape. A mask names the object it masks; a mask taken over by another
    // object leaves the first unmasked. A focus rectangle is a Boolean or null.
    const std::string shape = "        getlocal0\n        getproperty d\n";
    std::string ctor = FreshChildren() +
        "        getlocal0\n        findpropstrict \"kestrel.display\"::Shape\n        constructprop \"kestrel.display\"::Shape, 0\n        setproperty d\n" +
        trace(shape + "        getproperty scaleZ\n" + shape + "        getproperty z\n" + shape + "        getproperty rotationX\n" + shape + "        getproperty mask\n", 4) +
        // a.mask = c; c.mask reads a; b.mask = c; a.mask reads null
        "        getlocal0\n        getproperty a\n        getlocal0\n        getproperty c\n        setproperty mask\n" +
        trace("        getlocal0\n        getproperty c\n        getproperty mask\n        getproperty name\n", 1) +
        "        getlocal0\n        getproperty b\n        getlocal0\n        getproperty c\n        setproperty mask\n" +
        trace("        getlocal0\n        getproperty a\n        getproperty mask\n", 1) +
        "        getlocal0\n        getproperty a\n        pushbyte 1\n        setproperty focusRect\n" +
        trace("        getlocal0\n        getproperty a\n        getproperty focusRect\n", 1) +
        "        getlocal0\n        getproperty a\n        pushundefined\n        setproperty focusRect\n" +
        trace("        getlocal0\n        getproperty a\n        getproperty focusRect\n", 1) +
        trace(shape + "        pushnull\n        callproperty getBounds, 1\n", 1) +
        trace(shape + "        pushnull\n        callproperty getRect, 1\n", 1);
    ExpectOneFrame(ctor, kNamesMethod, {"1 0 0 null", "a", "null", "false", "null", "(x=0, y=0, w=0, h=0)", "(x=0, y=0, w=0, h=0)"});
}

} // namespace
