// Stops of ActionScript 3 code in the debugger: breakpoints on lines, steps, the call stack,
// the values of the stopped frame and of objects, watches on slots, the values kept alive
// while stopped, the source files announced, and debugging turned on by a debugger that
// connects on its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "gc/GCRoot.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerVMDebugger.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/debugger/DataRecorder.h"
#include "kestrel/player/CorePlayer.h"
#include "vm/core/ScriptObject.h"

using namespace kestrel_api_test;

// Named: the tests are built together, and other files have records of their own.
namespace script_debugger_stop {

constexpr uint16_t kEnableDebugger2 = 64;
// Identifiers the test keeps are stored masked, so that the test's own stack does not
// keep what they name alive.
constexpr uint64_t kMask = 0x5A5A5A5A5A5A5A5Aull;

// The agent side: a debugger that is always there. Each stop runs the test's step.
class StopAgent : public PlayerDebuggerLink {
public:
    bool IsConnected() override { return connected; }
    void Trace(const char*) override {}
    void MessageEvent(int32_t, int32_t, const char* const*) override {}
    void Event(int32_t) override {}
    bool ScriptDebugging() override { return true; }
    void ScriptBreakpointHit(const std::vector<ScriptStackFrame>& frames) override { stops.push_back(frames); }
    void ScriptFilesLoaded(const std::vector<ScriptSourceFile>& files, bool stopBeforeRun, bool) override
    {
        for (const ScriptSourceFile& f : files) {
            announced.push_back(f.name);
            ids.push_back(f.id);
            movies.push_back(f.movie);
        }
        stopsBeforeRun.push_back(stopBeforeRun);
    }
    int32_t NextFileIndex() override { return nextFileIndex ? nextFileIndex++ : 0; }
    bool ScriptMovieCode(ScriptPlayer* movie) override
    {
        listed.push_back(movie);
        if (onMovieCode)
            onMovieCode();
        return false;
    }
    void ScriptMovieGone(ScriptPlayer* movie, const std::vector<uint32_t>& files,
                         const std::vector<uint32_t>& breakpoints) override
    {
        gone.push_back({movie, files, breakpoints});
    }
    void ScriptException(const std::string&, const std::vector<uint8_t>*) override
    {
        ++exceptions;
        if (onException)
            onException();
    }
    bool ScriptFaultStops() override { return faultStops; }
    void PumpWhileStopped() override
    {
        if (onStop)
            onStop(stops.size());
        player.ResumeFromBreak(true);
    }
    CorePlayer player;
    bool connected = true;
    std::function<void(size_t)> onStop;
    // The movie's code is registered (a movie that enabled debugging connects then).
    std::function<void()> onMovieCode;
    // Runs as an exception is reported, while the throwing code still runs.
    std::function<void()> onException;
    // break_on_fault as the agent answers it.
    bool faultStops = false;
    int exceptions = 0;
    std::vector<std::vector<ScriptStackFrame>> stops;
    std::vector<std::string> announced;
    std::vector<bool> stopsBeforeRun;
    // 0: the agent leaves the numbering to the machine.
    int32_t nextFileIndex = 0;
    std::vector<uint32_t> ids;
    std::vector<ScriptPlayer*> movies, listed;
    struct Gone {
        ScriptPlayer* movie;
        std::vector<uint32_t> files, breakpoints;
    };
    std::vector<Gone> gone;
};

// One variable record as the debugger reads it.
struct Record {
    uint64_t parent = 0;
    std::string name;
    uint16_t type = 0;
    uint32_t flags = 0;
    std::string text;  // numbers, strings, and the class text of objects
    uint64_t id = 0;   // objects and namespaces
    uint16_t function = 0;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    bool More() const { return p_ < end_; }
    uint64_t U(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes && p_ < end_; ++i)
            v |= uint64_t(*p_++) << (8 * i);
        return v;
    }
    std::string S()
    {
        std::string s;
        while (p_ < end_ && *p_)
            s += char(*p_++);
        if (p_ < end_)
            ++p_;
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

std::vector<Record> Records(const DataRecorder& r, size_t skip = 0)
{
    Reader in(r.Data() + skip, size_t(r.Length()) - skip);
    std::vector<Record> out;
    while (in.More()) {
        Record x;
        x.parent = in.U(8);
        x.name = in.S();
        x.type = uint16_t(in.U(2));
        x.flags = uint32_t(in.U(4));
        switch (x.type) {
        case 0:
        case 2: x.text = in.S(); break;
        case 1: x.text = in.U(1) ? "true" : "false"; break;
        case 3:
        case 18:
            x.id = in.U(8);
            in.U(4);
            x.function = uint16_t(in.U(2));
            in.U(2);
            x.text = in.S();
            break;
        default: break;
        }
        out.push_back(x);
    }
    return out;
}

const Record* Named(const std::vector<Record>& rs, const std::string& name)
{
    for (const Record& r : rs)
        if (r.name == name)
            return &r;
    return nullptr;
}

std::vector<Record> Value(PlayerVMDebugger* d, uint64_t parent, const std::string& name, uint32_t flags)
{
    DataRecorder r;
    d->GetValue(parent, name, flags, r);
    return Records(r);
}

// A request's answer against the one record it should be.
struct OneRecord {
    const char* what;
    const std::vector<Record>& got;
    uint16_t type;
    std::string text;
};

void ExpectOneRecordEach(std::initializer_list<OneRecord> cases)
{
    for (const OneRecord& c : cases) {
        ASSERT_EQ(c.got.size(), 1u) << c.what;
        EXPECT_EQ(c.got[0].type, c.type) << c.what << " " << c.got[0].text;
        EXPECT_EQ(c.got[0].text, c.text) << c.what;
    }
}

// Main has a slot, a private slot, a slot in a namespace of its own, a static, an override of
// its base's play, getters (one
// that never ends, one that makes a new object each time, one with a line of its own, 20)
// and frame 2's script f2 in "main.as", lines 10 to 13, with an XML value and a namespace
// in its locals.
const char* kMembers = R"(    var score : int
    var priv::secret : int
    var ux::tagged : int
    var prot::guarded : int
    var inner::kept : int
    var sprot::shared : int
    var expl::plain : int
    static var total : int
    getter traced() : int {
        debugfile "main.as"
        debugline 20
        pushbyte 5
        returnvalue
    }
    getter quick() : int {
        pushbyte 42
        returnvalue
    }
    getter slow() : int {
        jump test
    top:
        label
    test:
        pushtrue
        iftrue top
        pushbyte 0
        returnvalue
    }
    getter fresh() : Object {
        newobject 0
        returnvalue
    }
    method twice(x:int) : int {
        getlocal1
        pushbyte 2
        multiply_i
        returnvalue
    }
    method play() : void override {
        returnvoid
    }
    method answer() : int {
        pushbyte 42
        returnvalue
    }
    method fails() : void {
        pushstring "nope"
        throw
    }
    method f2() : void {
        getlocal0
        pushscope
        debugfile "main.as"
        debug 1, "count", 1, 0
        debug 1, "list", 2, 0
        debug 1, "doc", 3, 0
        debug 1, "ns", 4, 0
        debugline 10
        findpropstrict XML
        pushstring "<a><b/><c/></a>"
        constructprop XML, 1
        setlocal3
        pushnamespace Namespace("urn:x")
        setlocal 4
        pushbyte 7
        setlocal1
        pushbyte 1
        pushstring "a"
        newarray 2
        setlocal2
        debugline 11
        getlocal0
        pushbyte 3
        setproperty score
        debugline 12
        getlocal0
        pushbyte 3
        setproperty score
        debugline 13
        returnvoid
    }
)";

std::vector<uint8_t> DebugMovie(bool debuggable)
{
    std::string ctor = "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty f2\n"
                       "        callpropvoid addFrameScript, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kMembers,
                                 "namespace priv = PrivateNamespace(\"Main\")\nnamespace ux = Namespace(\"urn:x\")\n"
                                 "namespace prot = ProtectedNamespace(\"Main\")\nnamespace inner = PackageInternalNs(\"\")\n"
                                 "namespace sprot = StaticProtectedNs(\"Main\")\n"
                                 "namespace expl = ExplicitNamespace(\"urn:e\")\n");
    spec.frames = 2;
    if (debuggable)
        spec.firstFrame = [](swftest::SwfBuilder& b) { b.Tag(kEnableDebugger2, {0, 0, 0}); };
    return BuildMovie(spec);
}

// The movie with the agent attached and the debugger told of its files.
struct DebugRun {
    explicit DebugRun(bool debuggable = true) : DebugRun(DebugMovie(debuggable)) {}
    explicit DebugRun(const std::vector<uint8_t>& movie) : m(movie)
    {
        d = m.host.core()->scriptDebugger();
        agent.player.debugger = &agent;
        d->setPlayer(&agent.player);
        d->setAgent(&agent);
        d->DebuggerConnected();
    }
    ~DebugRun()
    {
        d->setAgent(nullptr);
        agent.player.debugger = nullptr;
    }
    uint64_t ThisId()
    {
        std::vector<Record> r = Value(d, 0, "this", 0);
        return r.empty() ? 0 : r[0].id;
    }
    StopAgent agent;
    Movie m;
    PlayerVMDebugger* d = nullptr;
};

TEST(ScriptDebuggerStop, ABreakpointStopsWithTheCallStackAndStepsGoOnLineByLine)
{
    DebugRun run;
    ASSERT_EQ(run.agent.announced, std::vector<std::string>{"main.as"});
    EXPECT_TRUE(run.d->SetBreakpoint(1, 11));
    EXPECT_FALSE(run.d->SetBreakpoint(1, 99)) << "no code on that line";
    EXPECT_FALSE(run.d->SetBreakpoint(2, 11)) << "no such file";
    run.agent.onStop = [&](size_t n) {
        if (n == 1) {
            EXPECT_TRUE(run.d->TakeStep(ScriptDebugRequests::kStepOver));
        }
    };
    run.m.Frame();
    ASSERT_EQ(run.agent.stops.size(), 2u) << Joined(run.m.lines);
    const ScriptStackFrame& top = run.agent.stops[0].at(0);
    EXPECT_EQ(top.file, 1);
    EXPECT_EQ(top.line, 11);
    EXPECT_NE(top.name.find("f2"), std::string::npos) << top.name;
    EXPECT_EQ(run.agent.stops[1].at(0).line, 12) << "the step stops at the next line";
    EXPECT_FALSE(run.d->inBreak());
    EXPECT_FALSE(run.d->TakeStep(ScriptDebugRequests::kStepInto)) << "nothing is stopped";
}

TEST(ScriptDebuggerStop, TheStoppedFrameAndObjectsShowTheirValues)
{
    DebugRun run;
    run.d->getterTimeout = 200;
    run.d->SetBreakpoint(1, 11);
    std::vector<Record> self, count, list, members, noMethods, frame, slow, quick, secret, beyond, madeUp, slowInScope;
    run.agent.onStop = [&](size_t) {
        self = Value(run.d, 0, "this", 0);
        count = Value(run.d, 0, "count", 0);
        list = Value(run.d, 0, "list", 2);
        const uint64_t id = self.empty() ? 0 : self[0].id;
        members = Value(run.d, id, "", 2);
        noMethods = Value(run.d, id, "", 2 | 4);
        quick = Value(run.d, id, "quick", 1);
        slow = Value(run.d, id, "slow", 1);
        slowInScope = Value(run.d, 0, "slow", 0);
        secret = Value(run.d, id, "secret", 1);
        madeUp = Value(run.d, 0x1234569, "score", 1);
        DataRecorder f;
        run.d->GetFrame(0, f);
        frame = Records(f, 8);
        DataRecorder b;
        run.d->GetFrame(uint32_t(run.d->countFrames()), b);
        beyond = {Record{}};
        beyond[0].flags = b.Length() == 4 ? uint32_t(b.Data()[0] | b.Data()[1] << 8 | b.Data()[2] << 16 | b.Data()[3] << 24) : 0;
    };
    run.m.Frame();
    ASSERT_EQ(run.agent.stops.size(), 1u) << Joined(run.m.lines);
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self[0].type, 3);
    EXPECT_NE(self[0].text.find("Main"), std::string::npos) << self[0].text;
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0].type, 0);
    EXPECT_EQ(count[0].text, "7");
    // The array and its elements, dynamic members.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0].type, 3);
    const Record* element = Named(list, "1");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->type, 2);
    EXPECT_EQ(element->text, "a");
    EXPECT_TRUE(element->flags & 0x20000);
    // Declared members: a slot, a private slot by its qualified name, getters unread, methods.
    const Record* score = Named(members, "score");
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(score->text, "0");
    const Record* priv = nullptr;
    for (const Record& r : members)
        if (r.name.size() > 8 && r.name.compare(r.name.size() - 8, 8, "::secret") == 0)
            priv = &r;
    ASSERT_NE(priv, nullptr);
    EXPECT_NE(priv->name.find('@'), std::string::npos) << priv->name;
    EXPECT_TRUE(priv->flags & 0x800000);
    const Record* getter = Named(members, "quick");
    ASSERT_NE(getter, nullptr);
    EXPECT_EQ(getter->type, 3);
    EXPECT_EQ(getter->flags & (0x80000 | 0x4), 0x80000u | 0x4u);
    const Record* method = Named(members, "f2");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->function, 1);
    EXPECT_EQ(Named(noMethods, "f2"), nullptr);
    EXPECT_NE(Named(noMethods, "score"), nullptr);
    // Getters run when asked, within the time limit.
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_EQ(quick[0].text, "42");
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].type, 2);
    EXPECT_TRUE(slow[0].flags & 0x40000) << slow[0].text;
    // A getter the frame's scope reaches is cut off the same way, and says so.
    ASSERT_EQ(slowInScope.size(), 1u);
    EXPECT_EQ(slowInScope[0].type, 2);
    EXPECT_TRUE(slowInScope[0].flags & 0x40000) << slowInScope[0].text;
    ASSERT_EQ(secret.size(), 1u);
    EXPECT_EQ(secret[0].text, "0") << "found by its local name";
    // A number the debugger was never given names nothing.
    ASSERT_EQ(madeUp.size(), 1u);
    EXPECT_EQ(madeUp[0].type, 6);
    // The frame: its pseudo-identifier, this, the named locals, the arguments.
    std::vector<std::string> names;
    for (const Record& r : frame)
        names.push_back(r.name);
    const std::vector<std::string> fixed{"frame", "this", "count", "list", "doc", "ns", "$arguments", "$scopechain"};
    ASSERT_GT(names.size(), fixed.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + ptrdiff_t(fixed.size())), fixed);
    // Then its scopes, innermost first: the receiver f2 pushed, then those it closes over,
    // among them its class.
    const Record* inner = Named(frame, "0");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->id, self[0].id);
    EXPECT_EQ(inner->flags, 0u);
    bool classScope = false;
    for (size_t i = fixed.size(); i < frame.size(); ++i) {
        EXPECT_EQ(frame[i].name, std::to_string(i - fixed.size()));
        classScope |= (frame[i].flags & 0x4000000) != 0 && frame[i].type == 3;
    }
    EXPECT_TRUE(classScope);
    EXPECT_EQ(beyond[0].flags, 0xFFFFFFFFu);
    // After the stop the movie ran on: the slow getter's deadline did not end its run.
    EXPECT_EQ(run.m.lines.size(), 0u) << Joined(run.m.lines);
}

TEST(ScriptDebuggerStop, MembersAreListedByClassLevelWithTheStaticsInScopeAndByQualifiedNames)
{
    DebugRun run;
    run.d->SetBreakpoint(1, 11);
    std::vector<Record> plain, levels, byUri, byId, madeUpId, doc, ns, total;
    run.agent.onStop = [&](size_t) {
        const uint64_t id = run.ThisId();
        plain = Value(run.d, id, "", 2);
        levels = Value(run.d, id, "", 2 | 8);
        byUri = Value(run.d, id, "urn:x::tagged", 1);
        for (const Record& r : plain)
            if (r.name.find("::secret") != std::string::npos)
                byId = Value(run.d, id, r.name, 1);
        madeUpId = Value(run.d, id, "Main@1235::secret", 1);
        doc = Value(run.d, 0, "doc", 2);
        ns = Value(run.d, 0, "ns", 2);
        total = Value(run.d, 0, "total", 0);
    };
    run.m.Frame();
    ASSERT_EQ(run.agent.stops.size(), 1u) << Joined(run.m.lines);
    // Headings only when asked for: the class's own level first, then its bases.
    for (const Record& r : plain)
        EXPECT_NE(r.type, 19) << r.name;
    std::vector<std::string> headings;
    size_t scoreAt = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i].type == 19)
            headings.push_back(levels[i].name);
        if (levels[i].name == "score")
            scoreAt = headings.size();
    }
    ASSERT_GE(headings.size(), 2u);
    EXPECT_NE(headings[0].find("Main"), std::string::npos) << headings[0];
    EXPECT_EQ(scoreAt, 1u) << "under the class's own heading";
    // A member the class redefines is listed once, at its own level.
    size_t plays = 0, playLevel = 0, level = 0;
    for (const Record& r : levels) {
        level += r.type == 19 ? 1 : 0;
        if (r.name == "play" && plays++ == 0)
            playLevel = level;
    }
    EXPECT_EQ(plays, 1u);
    EXPECT_EQ(playLevel, 1u);
    // The statics of the class the object's methods see, as a level of their own.
    for (const std::vector<Record>* list : {&plain, &levels}) {
        const Record* statics = Named(*list, "total");
        ASSERT_NE(statics, nullptr);
        EXPECT_TRUE(statics->flags & 0x200000);
        EXPECT_EQ(statics->text, "0");
        EXPECT_EQ(Named(*list, "prototype"), nullptr);
    }
    const Record* tagged = nullptr;
    for (const Record& r : plain)
        if (r.name.find("::tagged") != std::string::npos)
            tagged = &r;
    ASSERT_NE(tagged, nullptr);
    EXPECT_TRUE(tagged->flags & 0x2000000) << tagged->name;
    // Each kind of namespace has its bits; an explicit namespace has none.
    const struct {
        const char* local;
        uint32_t bits;
    } kinds[] = {{"::secret", 0x800000},  {"::guarded", 0x1000000}, {"::shared", 0x1000000},
                 {"::kept", 0x1800000},   {"::tagged", 0x2000000},  {"::plain", 0}};
    for (const auto& k : kinds) {
        const Record* r = nullptr;
        for (const Record& m : plain)
            if (m.name.size() > std::strlen(k.local) && m.name.find(k.local) == m.name.size() - std::strlen(k.local))
                r = &m;
        ASSERT_NE(r, nullptr) << k.local;
        EXPECT_EQ(r->flags & 0x3800000, k.bits) << r->name;
    }
    // Names qualified by the namespace's URI, or by the identifier of one reported.
    ExpectOneRecordEach({
        {"by URI", byUri, 0, "0"},
        {"by the identifier of the namespace", byId, 0, "0"},
        {"by an identifier never given", madeUpId, 6, ""},
        {"a static from the frame", total, 0, "0"},
    });
    // An XML value lists its children, to be read only.
    ASSERT_GE(doc.size(), 3u);
    EXPECT_EQ(doc[0].type, 3);
    EXPECT_NE(doc[0].text.find('a'), std::string::npos) << doc[0].text;
    for (const char* child : {"0", "1"}) {
        const Record* r = Named(doc, child);
        ASSERT_NE(r, nullptr) << child;
        EXPECT_EQ(r->type, 3);
        EXPECT_TRUE(r->flags & 0x4);
    }
    // A namespace: its identifier in decimal, then its URI and prefix.
    ASSERT_EQ(ns.size(), 3u);
    EXPECT_EQ(ns[0].type, 18);
    EXPECT_EQ(ns[0].text, "Namespace@" + std::to_string(ns[0].id));
    EXPECT_EQ(ns[1].name, "uri");
    EXPECT_EQ(ns[1].text, "urn:x");
    EXPECT_EQ(ns[2].name, "prefix");
}

// f2 throws at line 10 inside a try block; its handler goes on at line 11.
std::vector<uint8_t> ThrowingMovie()
{
    const char* members = R"(    method f2() : void {
        getlocal0
        pushscope
        debugfile "main.as"
        debugline 10
    s:
        pushstring "nope"
        throw
    e:
    h:
        pop
        debugline 11
        returnvoid
        .try from s to e target h
    }
)";
    std::string ctor = "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty f2\n"
                       "        callpropvoid addFrameScript, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    spec.firstFrame = [](swftest::SwfBuilder& b) { b.Tag(kEnableDebugger2, {0, 0, 0}); };
    return BuildMovie(spec);
}

TEST(ScriptDebuggerStop, WithBreakOnFaultAReportedExceptionStopsWhereItIsThrown)
{
    for (bool faultStops : {false, true}) {
        DebugRun run(ThrowingMovie());
        run.d->ReportCaughtExceptions(true);
        run.agent.faultStops = faultStops;
        run.m.Frame();
        EXPECT_EQ(run.agent.exceptions, 1) << Joined(run.m.lines);
        ASSERT_EQ(run.agent.stops.size(), faultStops ? 1u : 0u) << Joined(run.m.lines);
        if (faultStops) {
            EXPECT_EQ(run.agent.stops[0].at(0).line, 10) << "before the handler runs";
            EXPECT_FALSE(run.d->inBreak());
        }
    }
}

// A fault the player reports stops the code that runs then, where it is; with no code running
// there is nothing to stop.
TEST(ScriptDebuggerStop, AFaultThePlayerReportsStopsOnlyRunningCode)
{
    DebugRun run(ThrowingMovie());
    run.d->ReportCaughtExceptions(true);
    run.d->EnterDebugger();
    EXPECT_TRUE(run.agent.stops.empty()) << "no code runs";
    run.agent.onException = [&] { run.d->EnterDebugger(); };
    run.m.Frame();
    ASSERT_EQ(run.agent.stops.size(), 1u) << Joined(run.m.lines);
    EXPECT_EQ(run.agent.stops[0].at(0).line, 10);
    EXPECT_FALSE(run.d->inBreak());
}

TEST(ScriptDebuggerStop, CodeTheDebuggerRunsDuringAStopDoesNotStopAgain)
{
    DebugRun run;
    run.d->SetBreakpoint(1, 11);
    ASSERT_TRUE(run.d->SetBreakpoint(1, 20)) << "the getter's line";
    std::vector<Record> traced;
    size_t stopsDuring = 0;
    run.agent.onStop = [&](size_t) {
        traced = Value(run.d, run.ThisId(), "traced", 1);
        stopsDuring = run.agent.stops.size();
    };
    run.m.Frame();
    EXPECT_EQ(stopsDuring, 1u);
    ASSERT_EQ(run.agent.stops.size(), 1u) << Joined(run.m.lines);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].text, "5");
}

TEST(ScriptDebuggerStop, AWatchedSlotStopsThePlayerWhenItChanges)
{
    DebugRun run;
    run.d->SetBreakpoint(1, 10);
    std::vector<ScriptWatchResult> results;
    uint64_t watched = 0;
    run.agent.onStop = [&](size_t n) {
        if (n != 1)
            return;
        const uint64_t id = run.ThisId();
        watched = id ^ kMask;
        results.push_back(run.d->SetWatch(id, "score", 2, 9));
        results.push_back(run.d->SetWatch(id, "score", 2, 10));
        results.push_back(run.d->SetWatch(id, "score", 1, 11));
        results.push_back(run.d->SetWatch(id, "quick", 2, 12));
        run.d->ClearBreakpoint(1, 10);
    };
    run.m.Frame();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].result, 1);
    EXPECT_EQ(results[0].previousKind, 0);
    EXPECT_EQ(results[1].result, 1) << "one record, changed";
    EXPECT_EQ(results[1].previousKind, 2);
    EXPECT_EQ(results[1].previousTag, 9);
    EXPECT_EQ(results[2].result, 0) << "reads are not watched";
    EXPECT_EQ(results[3].result, 0) << "not a slot";
    // Line 11 sets the slot from 0 to 3: the stop comes at line 12; line 12 sets the same
    // value again, which does not stop.
    ASSERT_EQ(run.agent.stops.size(), 2u) << Joined(run.m.lines);
    EXPECT_EQ(run.agent.stops[1].at(0).line, 12);
    // While the player runs, the watch is still the debugger's to remove.
    const ScriptWatchResult removed = run.d->SetWatch(watched ^ kMask, "score", 0, 0);
    EXPECT_TRUE(removed.handled);
    EXPECT_EQ(removed.result, 1);
    EXPECT_EQ(removed.previousKind, 2);
    EXPECT_EQ(removed.previousTag, 10);
    EXPECT_EQ(run.d->SetWatch(watched ^ kMask, "score", 0, 0).result, 0) << "gone";
}

std::string Hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

TEST(ScriptDebuggerStop, TheDebuggerSetsCallsAndEvaluatesInTheStoppedPlayer)
{
    DebugRun run;
    run.d->SetBreakpoint(1, 11);
    std::vector<Record> count, score, twice, answer, found, failed, isMain, asMain, inThis, unknown, made, madeLength;
    run.agent.onStop = [&](size_t) {
        const uint64_t id = run.ThisId();
        const ScriptTypedText self{"object", Hex(id)};
        run.d->SetVariable(0, "count", {"number", "9"});
        count = Value(run.d, 0, "count", 0);
        run.d->SetVariable(id, "score", {"Number", "5"});
        score = Value(run.d, id, "score", 1);
        auto call = [&](const ScriptTypedText& target, const char* name, std::vector<ScriptTypedText> args) {
            DataRecorder r;
            run.d->CallFunction(false, 0, target, name, args, r);
            return Records(r);
        };
        twice = call(self, "twice", {{"number", "4"}});
        answer = call(self, "answer", {});
        found = call({"", ""}, "answer", {});
        failed = call(self, "fails", {});
        {
            DataRecorder r;
            run.d->CallFunction(true, 0, {"", ""}, "Array", {{"number", "3"}}, r);
            made = Records(r);
        }
        if (made.size() == 1)
            madeLength = Value(run.d, made[0].id, "length", 1);
        const std::vector<Record> main = Value(run.d, 0, "Main", 0);
        const ScriptTypedText mainClass{"object", main.empty() ? "" : std::to_string(main[0].id)};
        auto op = [&](uint8_t o, const ScriptTypedText& a, const ScriptTypedText& b) {
            DataRecorder r;
            run.d->Evaluate(o, a, b, r);
            return Records(r);
        };
        isMain = op(0, self, mainClass);
        asMain = op(3, {"string", "x"}, mainClass);
        inThis = op(2, {"string", "score"}, self);
        unknown = op(3, {"object", "0x1234569"}, mainClass);
    };
    run.m.Frame();
    ASSERT_EQ(run.agent.stops.size(), 1u) << Joined(run.m.lines);
    ExpectOneRecordEach({
        {"a local set", count, 0, "9"},
        {"a member set", score, 0, "5"},
        {"a call with an argument", twice, 0, "8"},
        {"a call with none", answer, 0, "42"},
        {"a call by a name the frame finds", found, 0, "42"},
        {"is", isMain, 1, "true"},
        {"as of another type", asMain, 5, ""},
        {"in", inThis, 1, "true"},
        {"an identifier never given", unknown, 5, ""},
        {"the length of what a construction made", madeLength, 0, "3"},
    });
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_EQ(twice[0].name, "twice");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].type, 3) << "constructed by the name the frame finds";
    EXPECT_EQ(made[0].name, "Array");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "nope");
    EXPECT_TRUE(failed[0].flags & 0x40000);
}

// The identifiers the debugger is given name live objects until the player resumes; then
// they name nothing, and the objects may go.
TEST(ScriptDebuggerStop, ValuesReportedDuringAStopStayAliveUntilItEnds)
{
    DebugRun run;
    run.d->SetBreakpoint(1, 11);
    corvex::GCWeakReference* weak = nullptr;
    std::vector<Record> again;
    uint64_t masked = 0;
    bool alive = false;
    run.agent.onStop = [&](size_t) {
        std::vector<Record> fresh = Value(run.d, run.ThisId(), "fresh", 1);
        ASSERT_EQ(fresh.size(), 1u);
        ASSERT_EQ(fresh[0].type, 3);
        masked = fresh[0].id ^ kMask;
        fresh.clear();
        weak = run.m.gc.getWeakReference(corvex::objectOf(corvex::Atom(masked ^ kMask)));
        // Nothing of the script's holds the getter's new object: only the stop does.
        run.m.gc.collect();
        again = Value(run.d, masked ^ kMask, "", 0);
        alive = weak->get() != nullptr;
    };
    run.m.Frame();
    ASSERT_NE(weak, nullptr);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].type, 3) << "still there, under the same identifier";
    EXPECT_TRUE(alive);
    std::vector<Record> after = Value(run.d, masked ^ kMask, "", 0);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].type, 6) << "released when the stop ended";
}

TEST(ScriptDebuggerStop, ADebuggerThatConnectsTurnsDebuggingOn)
{
    DebugRun run(false);
    PlayerAvmCore* core = run.m.host.core();
    EXPECT_TRUE(run.d->enabled());
    // The machine takes the debugger between script runs.
    run.m.Frame();
    EXPECT_NE(core->debugger, nullptr);
}

TEST(ScriptDebuggerStop, TheMachinesOptionsAreItsTimeLimitsVerboseAndTrace)
{
    DebugRun run;
    auto get = [&](const char* name) {
        std::string value = "none";
        return run.d->GetOption(name, value) ? value : "none";
    };
    EXPECT_EQ(get("Getter_Timeout"), "1500");
    EXPECT_EQ(get("setter_timeout"), "5000");
    EXPECT_EQ(get("verbose"), "false");
    EXPECT_EQ(get("astrace"), "none") << "read as trace";
    EXPECT_EQ(get("script_timeout"), "none") << "the player's";
    EXPECT_TRUE(run.d->SetOption("getter_timeout", 250, false));
    EXPECT_TRUE(run.d->SetOption("astrace", 1, false));
    EXPECT_FALSE(run.d->SetOption("trace", 3, false)) << "set as astrace";
    EXPECT_EQ(get("getter_timeout"), "250");
    EXPECT_EQ(get("trace"), "1");
    EXPECT_EQ(run.d->getterTimeout, 250);
    run.d->SetOption("astrace", 0, false);
    // Verbose output writes the compiler's graph files into the current folder: a scratch one.
    char scratch[] = "/tmp/kestrel-verbose-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    EXPECT_TRUE(run.d->SetOption("verbose", 0, true));
    EXPECT_EQ(get("verbose"), "true");
    run.d->SetBreakpoint(1, 11);
    run.m.Frame();
    EXPECT_EQ(run.agent.stops.size(), 1u);
    run.d->SetOption("verbose", 0, false);
    std::filesystem::current_path(back);
    std::filesystem::remove_all(scratch);
}

TEST(ScriptDebuggerStop, CodeLoadedLaterIsAnnouncedAndStopsBeforeItRuns)
{
    DebugRun run;
    ASSERT_EQ(run.agent.stopsBeforeRun, std::vector<bool>{false});
    const std::string more = "script {\n    init {\n        getlocal0\n        pushscope\n"
                             "        debugfile \"main.as\"\n        debugline 1\n"
                             "        debugfile \"second.as\"\n        debugline 2\n        returnvoid\n    }\n}\n";
    std::vector<uint8_t> block = Assemble(more);
    run.m.host.DecodeAbcBlock(&run.m.movie, block.data(), int32_t(block.size()), false);
    EXPECT_EQ(run.agent.announced, (std::vector<std::string>{"main.as", "second.as"}));
    EXPECT_EQ(run.agent.stopsBeforeRun, (std::vector<bool>{false, true}));
}

// A stop asked of a machine that belongs to no player does nothing: debugging stays on; with
// the player back but nobody connected, it goes off.
TEST(ScriptDebuggerStop, AStopWithoutAPlayerLeavesDebuggingOn)
{
    DebugRun run;
    run.d->setPlayer(nullptr);
    run.d->stopInDebugger();
    EXPECT_TRUE(run.d->enabled());
    run.d->setPlayer(&run.agent.player);
    run.agent.connected = false;
    run.agent.player.waitForDebugger = true;
    run.d->stopInDebugger();
    EXPECT_FALSE(run.d->enabled());
    EXPECT_FALSE(run.agent.player.waitForDebugger);
    EXPECT_TRUE(run.agent.stops.empty());
}

// Registering a movie's code may connect the debugger, whose connect reports tell every file:
// the new ones are not told a second time.
TEST(ScriptDebuggerStop, FilesOfCodeWhoseArrivalConnectsTheDebuggerAreToldOnce)
{
    DebugRun run;
    run.agent.connected = false;
    run.agent.onMovieCode = [&run] {
        run.agent.connected = true;
        run.d->DebuggerConnected();
    };
    const std::string more = "script {\n    init {\n        getlocal0\n        pushscope\n"
                             "        debugfile \"second.as\"\n        debugline 2\n        returnvoid\n    }\n}\n";
    std::vector<uint8_t> block = Assemble(more);
    run.m.host.DecodeAbcBlock(&run.m.movie, block.data(), int32_t(block.size()), false);
    EXPECT_EQ(run.agent.announced, (std::vector<std::string>{"main.as", "main.as", "second.as"}));
    EXPECT_EQ(run.agent.stopsBeforeRun, (std::vector<bool>{false, false}));
}

TEST(ScriptDebuggerStop, LaterCodeTakesTheAgentsFileNumbersAndNamesItsMovie)
{
    DebugRun run;
    run.agent.nextFileIndex = 40;
    const std::string more = "script {\n    init {\n        getlocal0\n        pushscope\n"
                             "        debugfile \"third.as\"\n        debugline 3\n        returnvoid\n    }\n}\n";
    std::vector<uint8_t> block = Assemble(more);
    run.m.host.DecodeAbcBlock(&run.m.movie, block.data(), int32_t(block.size()), false);
    EXPECT_EQ(run.agent.ids, (std::vector<uint32_t>{1, 40})) << "main.as was numbered before the agent came";
    EXPECT_EQ(run.agent.movies, (std::vector<ScriptPlayer*>{&run.m.movie, &run.m.movie}));
    EXPECT_EQ(run.agent.listed, std::vector<ScriptPlayer*>{&run.m.movie});
    EXPECT_TRUE(run.d->SetBreakpoint(40, 3));
}

TEST(ScriptDebuggerStop, AFilesMethodsCarryTheLinesAndFirstOffsetOfTheirLineInstructions)
{
    DebugRun run;
    // A later block with code of main.as too, whose one method also has a line of another file.
    const std::string more = "script {\n    init {\n        getlocal0\n        pushscope\n"
                             "        debugfile \"main.as\"\n        debugline 3\n"
                             "        debugfile \"second.as\"\n        debugline 2\n        returnvoid\n    }\n}\n";
    std::vector<uint8_t> block = Assemble(more);
    run.m.host.DecodeAbcBlock(&run.m.movie, block.data(), int32_t(block.size()), false);
    std::vector<ScriptMethodLines> methods;
    ASSERT_TRUE(run.d->FileMethods(&run.m.movie, 1, methods));
    std::string got;
    for (const ScriptMethodLines& m : methods)
        got += m.name + " " + std::to_string(m.offset) + " " + std::to_string(m.firstLine) + "-" + std::to_string(m.lastLine) + "\n";
    // In the order of the file's methods: offsets count from each method's first instruction
    // (f2's first line follows its pushes, debugfile and four local names); a method's lines
    // span every file it has code of.
    EXPECT_EQ(got, "Main/get traced 2 20-20\nMain/f2 24 10-13\nglobal$init 4 2-3\n");
    std::vector<ScriptMethodLines> none;
    EXPECT_FALSE(run.d->FileMethods(&run.m.movie, 7, none)) << "no such file";
    ScriptPlayer other(nullptr);
    EXPECT_FALSE(run.d->FileMethods(&other, 1, none)) << "not that movie's code";
    EXPECT_TRUE(none.empty());
}

TEST(ScriptDebuggerStop, ClearingAllBreakpointsLeavesNoneToStopAt)
{
    DebugRun run;
    ASSERT_TRUE(run.d->SetBreakpoint(1, 11));
    run.d->ClearAllBreakpoints();
    run.m.Frame();
    EXPECT_TRUE(run.agent.stops.empty());
    EXPECT_TRUE(run.d->SetBreakpoint(1, 11)) << "the line can take one again";
}

TEST(ScriptDebuggerStop, AMovieThatGoesReportsItsFilesAndTheirBreakpointsRemovedOnce)
{
    DebugRun run;
    ASSERT_TRUE(run.d->SetBreakpoint(1, 11));
    ASSERT_TRUE(run.d->SetBreakpoint(1, 12));
    run.m.host.core()->forgetMovie(&run.m.movie);
    ASSERT_EQ(run.agent.gone.size(), 1u);
    EXPECT_EQ(run.agent.gone[0].movie, &run.m.movie);
    EXPECT_EQ(run.agent.gone[0].files, std::vector<uint32_t>{1});
    EXPECT_EQ(run.agent.gone[0].breakpoints, (std::vector<uint32_t>{1 | (11u << 16), 1 | (12u << 16)}));
    run.m.host.core()->forgetMovie(&run.m.movie);
    EXPECT_EQ(run.agent.gone.size(), 1u) << "told once";
    // Code of the same name loaded afterwards is a file the debugger has not seen.
    const std::string more = "script {\n    init {\n        getlocal0\n        pushscope\n"
                             "        debugfile \"main.as\"\n        debugline 1\n        returnvoid\n    }\n}\n";
    std::vector<uint8_t> block = Assemble(more);
    run.m.host.DecodeAbcBlock(&run.m.movie, block.data(), int32_t(block.size()), false);
    EXPECT_EQ(run.agent.announced, (std::vector<std::string>{"main.as", "main.as"}));
    run.m.Frame();
    EXPECT_TRUE(run.agent.stops.empty()) << "the breakpoints went with the movie";
}

} // namespace script_debugger_stop
