// The script machine's debugger in the player: given to the machine only once a movie enables
// debugging, it reports thrown exceptions to the connected debugger and ends debugging when a
// stop finds none; and the report of an uncaught error (the desktop's dialog).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerVMDebugger.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/CorePlayer.h"
#include "vm/core/Debugger.h"

using namespace kestrel_api_test;

namespace {

constexpr uint16_t kEnableDebugger2 = 64;

// The agent side: a connection that records the exceptions it is told.
class RecordingAgent : public PlayerDebuggerLink {
public:
    bool IsConnected() override { return connected; }
    void Trace(const char*) override {}
    void MessageEvent(int32_t, int32_t, const char* const*) override {}
    void Event(int32_t) override {}
    bool ScriptDebugging() override { return connected; }
    void ScriptException(const std::string& text, const std::vector<uint8_t>* value) override
    {
        texts.push_back(text);
        values.push_back(value ? *value : std::vector<uint8_t>());
        withValue.push_back(value != nullptr);
    }
    bool connected = true;
    std::vector<std::string> texts;
    std::vector<std::vector<uint8_t>> values;
    std::vector<bool> withValue;
};

// Frame 2's script is `body`; frame 1 only registers it. `debuggable` adds the tag that
// enables debugging.
std::vector<uint8_t> Frame2Movie(const std::string& body, bool debuggable, const std::string& more = "")
{
    std::string ctor = "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty f2\n"
                       "        callpropvoid addFrameScript, 2\n";
    std::string members = "    method f2() : void {\n        getlocal0\n        pushscope\n" + body + "    }\n" + more;
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    if (debuggable)
        spec.firstFrame = [](swftest::SwfBuilder& b) { b.Tag(kEnableDebugger2, {0, 0, 0}); };
    return BuildMovie(spec);
}

// A string thrown inside a try block, caught, then thrown again with no handler.
const char* kCaughtThenLoose = R"(    s:
        pushstring "boom"
        throw
    e:
    h:
        pop
        pushstring "loose"
        throw
        .try from s to e target h
)";

// The record of a string value: parent 0, no name, type 2, flags 0, the text.
std::vector<uint8_t> StringRecord(uint8_t caught, const std::string& text)
{
    std::vector<uint8_t> r = {caught, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    r.insert(r.end(), text.begin(), text.end());
    r.push_back(0);
    return r;
}

size_t CountLinesWith(const std::vector<std::string>& lines, const std::string& part)
{
    size_t n = 0;
    for (const std::string& l : lines)
        n += l.find(part) != std::string::npos;
    return n;
}

TEST(ScriptDebugger, TheMachineGetsTheDebuggerOnlyWhenAMovieEnablesDebugging)
{
    for (bool debuggable : {false, true}) {
        Movie m(Frame2Movie("        returnvoid\n", debuggable));
        PlayerAvmCore* core = m.host.core();
        ASSERT_NE(core, nullptr);
        ASSERT_NE(core->scriptDebugger(), nullptr) << "the player always has debugger support";
        EXPECT_EQ(core->scriptDebugger()->enabled(), debuggable);
        EXPECT_EQ(core->debugger != nullptr, debuggable);
    }
}

TEST(ScriptDebugger, ThrownValuesReachTheDebuggerWithTheirCaughtFlag)
{
    // The debugger hears of exceptions a handler catches only once it asks to.
    for (bool reportCaught : {false, true}) {
        RecordingAgent agent;
        Movie m(Frame2Movie(kCaughtThenLoose, true));
        PlayerAvmCore* core = m.host.core();
        ASSERT_NE(core->debugger, nullptr);
        core->scriptDebugger()->setAgent(&agent);
        if (reportCaught)
            EXPECT_TRUE(core->scriptDebugger()->ReportCaughtExceptions(true));
        m.Frame();
        std::vector<std::vector<uint8_t>> expected;
        if (reportCaught)
            expected.push_back(StringRecord(1, "boom"));
        expected.push_back(StringRecord(0, "loose"));
        ASSERT_EQ(agent.values, expected) << Joined(m.lines);
        EXPECT_EQ(agent.texts.back().rfind("loose", 0), 0u) << agent.texts.back();
        if (reportCaught)
            EXPECT_EQ(agent.texts[0].rfind("boom", 0), 0u) << agent.texts[0];
        // The debugger has shown the uncaught one: the trace output does not repeat it.
        EXPECT_EQ(CountLinesWith(m.lines, "loose"), 0u) << Joined(m.lines);
        core->scriptDebugger()->setAgent(nullptr);
    }
}

// Two objects thrown and caught.
const char* kTwoCaughtObjects = R"(    s1:
        newobject 0
        throw
    e1:
    h1:
        pop
    s2:
        newobject 0
        throw
    e2:
    h2:
        pop
        returnvoid
        .try from s1 to e1 target h1
        .try from s2 to e2 target h2
)";

uint64_t RecordId(const std::vector<uint8_t>& value)
{
    // The caught flag, parent, empty name, type and flags come first.
    uint64_t id = 0;
    for (size_t i = 0; i < 8 && 16 + i < value.size(); ++i)
        id |= uint64_t(value[16 + i]) << (8 * i);
    return id;
}

// Outside a stop the debugger may still ask about the value just reported, not about
// every value ever thrown.
TEST(ScriptDebugger, OnlyTheLatestThrownValueIsKeptOutsideAStop)
{
    RecordingAgent agent;
    Movie m(Frame2Movie(kTwoCaughtObjects, true));
    PlayerVMDebugger* d = m.host.core()->scriptDebugger();
    d->setAgent(&agent);
    d->ReportCaughtExceptions(true);
    m.Frame();
    ASSERT_EQ(agent.values.size(), 2u) << Joined(m.lines);
    const uint64_t first = RecordId(agent.values[0]), second = RecordId(agent.values[1]);
    ASSERT_NE(first, second);
    EXPECT_EQ(d->pinnedValue(first), corvex::undefinedAtom);
    EXPECT_EQ(d->pinnedValue(second), corvex::Atom(second));
    d->setAgent(nullptr);
}

TEST(ScriptDebugger, AStackOverflowIsReportedByItsMessageWithoutAValue)
{
    RecordingAgent agent;
    const std::string recurse = "    method rec() : void {\n        getlocal0\n        pushscope\n"
                                "        getlocal0\n        callpropvoid rec, 0\n        returnvoid\n    }\n";
    Movie m(Frame2Movie("        getlocal0\n        callpropvoid rec, 0\n        returnvoid\n", true, recurse));
    PlayerAvmCore* core = m.host.core();
    core->scriptDebugger()->setAgent(&agent);
    m.Frame();
    ASSERT_FALSE(agent.texts.empty()) << Joined(m.lines);
    EXPECT_NE(agent.texts[0].find("1023"), std::string::npos) << agent.texts[0];
    EXPECT_FALSE(agent.withValue[0]);
}

TEST(ScriptDebugger, NothingIsReportedWithoutAConnectionOrBeforeDebuggingIsEnabled)
{
    RecordingAgent agent;
    agent.connected = false;
    Movie m(Frame2Movie(kCaughtThenLoose, true));
    m.host.core()->scriptDebugger()->setAgent(&agent);
    m.Frame();
    EXPECT_TRUE(agent.texts.empty());
    // Not seen by a debugger: the trace output has it.
    EXPECT_EQ(CountLinesWith(m.lines, "loose"), 1u) << Joined(m.lines);
}

TEST(ScriptDebugger, AStopWithNoDebuggerConnectedEndsDebugging)
{
    RecordingAgent agent;
    agent.connected = false;
    Movie m(Frame2Movie("        debugfile \"main.as\"\n        debugline 3\n        debugline 4\n        returnvoid\n",
                        true));
    PlayerVMDebugger* d = m.host.core()->scriptDebugger();
    d->setAgent(&agent);
    // The stop is the player's to make.
    CorePlayer player;
    d->setPlayer(&player);
    ASSERT_TRUE(d->enabled());
    d->requestStepInto();
    m.Frame();
    EXPECT_FALSE(d->enabled());
    // Later exceptions are not reported even once the debugger is back.
    agent.connected = true;
    EXPECT_FALSE(d->reportException(nullptr, false));
    d->setPlayer(nullptr);
}

// The uncaught-error report (the desktop's dialog): once per error, after the trace output,
// and not for a worker's machine nor with the administrator's setting.
TEST(ScriptDebugger, AnUncaughtErrorIsWrittenOnceAndShownOnceWhereDialogsAreAllowed)
{
    struct Case {
        const char* what;
        bool worker;
        bool suppressed;
        size_t shown;
    } cases[] = {
        {"the main movie", false, false, 1},
        {"a worker", true, false, 0},
        {"SuppressDebuggerExceptionDialogs", false, true, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> reports;
        Movie m;
        m.host.SetErrorReport([&](const std::string& r) { reports.push_back(r); });
        m.Load(Frame2Movie(kCaughtThenLoose, false));
        PlayerAvmCore* core = m.host.core();
        core->workerMachine = c.worker;
        core->suppressErrorDialogs = c.suppressed;
        m.Frame();
        EXPECT_EQ(CountLinesWith(m.lines, "loose"), 1u) << c.what << "\n" << Joined(m.lines);
        ASSERT_EQ(reports.size(), c.shown) << c.what;
        if (c.shown) {
            EXPECT_EQ(reports[0].rfind("loose", 0), 0u) << reports[0];
        }
    }
}

TEST(ScriptDebugger, AnErrorWhileTheReportShowsIsNotShownAgain)
{
    std::vector<std::string> reports;
    Movie m;
    PlayerAvmCore* core = nullptr;
    m.host.SetErrorReport([&](const std::string& r) {
        reports.push_back(r);
        // An unhandled error event told while the dialog is up.
        if (core)
            core->reportErrorText(core->internStringLatin1("Error #2044: Unhandled ioError"));
    });
    m.Load(Frame2Movie(kCaughtThenLoose, false));
    core = m.host.core();
    m.Frame();
    EXPECT_EQ(reports.size(), 1u);
    // The trace output still has both.
    EXPECT_EQ(CountLinesWith(m.lines, "Error #2044"), 1u) << Joined(m.lines);
}

} // namespace
