// ActionScript 1/2 movies under the debugger: their debug information reported as scripts,
// breakpoints that stop the movie and hold the player, stepping, the break reason, value
// reports of a stopped frame, and the faults reported as events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/debugger/tests/FakeRemoteDebugger.h"
#include "kestrel/debugger/tests/RecordingScriptSide.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/player/ScriptActionThread.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwdBuilder.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace debugger;
using swftest::ActionAssembler;
using swftest::SwdBuilder;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kModule = 40;

uint32_t Location(uint32_t file, uint32_t line) { return line << 16 | file; }

// Reads a payload front to back.
class Fields {
public:
    explicit Fields(const Bytes& b, size_t at = 0) : b_(b), at_(at) {}
    uint8_t U8() { return b_.at(at_++); }
    uint16_t U16() { return uint16_t(Little(2)); }
    uint32_t U32() { return uint32_t(Little(4)); }
    uint64_t U64() { return Little(8); }
    std::string Str() {
        std::string s;
        while (b_.at(at_) != 0) s.push_back(char(b_.at(at_++)));
        ++at_;
        return s;
    }
    bool AtEnd() const { return at_ >= b_.size(); }

private:
    uint64_t Little(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(b_.at(at_++)) << (8 * i);
        return v;
    }
    Bytes b_;
    size_t at_;
};

// One variable record: parent, name, type, flags and the value as text (numbers and strings),
// the byte of a boolean, or the id of an object.
struct Record {
    uint64_t parent = 0;
    std::string name;
    uint16_t type = 0;
    uint32_t flags = 0;
    std::string text;
    uint64_t id = 0;
    std::string className;
};

std::vector<Record> Records(const Bytes& payload) {
    std::vector<Record> all;
    Fields f(payload);
    while (!f.AtEnd()) {
        Record r;
        r.parent = f.U64();
        r.name = f.Str();
        r.type = f.U16();
        r.flags = f.U32();
        if (r.type == 0 || r.type == 2) {
            r.text = f.Str();
        } else if (r.type == 1) {
            r.text = f.U8() ? "true" : "false";
        } else if (r.type == 3 || r.type == 4) {
            r.id = f.U64();
            f.U32();
            f.U32();  // the function flag and 0, or 0
            r.className = f.Str();
        }
        all.push_back(r);
    }
    return all;
}

const Record* Named(const std::vector<Record>& all, const std::string& name) {
    for (const Record& r : all)
        if (r.name == name) return &r;
    return nullptr;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

size_t Find(const Bytes& hay, const Bytes& needle) {
    return size_t(std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) - hay.begin());
}

// A movie whose first frame runs seven lines:
//   1 a = 1;   2 function f(x) {   3 var y = x + 1;   4 return y; }
//   5 s = "hi"; o = {k: 2};   6 r = f(a);   7 trace(r);
// `lines[n]` is where line n's code starts in the movie's file.
struct LinesMovie {
    Bytes swf;
    uint32_t lines[8] = {};

    // How line 6 calls f: by its name; on no object (a method call of the function itself by
    // the empty name), so that f runs with an undefined "this"; or as a method stored on the
    // named function C.
    enum Call { kByName, kOnNothing, kOnClass, kRenamedOnClass };
    // A movie with a DebugID tag asks for its debug information itself.
    explicit LinesMovie(Call call = kByName, const Bytes& debugId = {}) {
        ActionAssembler l1, l3, l4, body, l2, l5, l6, l7;
        l1.Str("a").Int(1).Op(avm1::kActionSetVariable);
        l3.Str("y").GetVar("x").Int(1).Op(avm1::kActionAdd2).Op(avm1::kActionDefineLocal);
        l4.GetVar("y").Op(avm1::kActionReturn);
        body.Raw(l3.Bytes(false)).Raw(l4.Bytes(false));
        l2.DefineFunction("f", {"x"}, body);
        l5.Str("s").Str("hi").Op(avm1::kActionSetVariable).Str("o").Str("k").Int(2).Int(1).Op(avm1::kActionInitObject).Op(
            avm1::kActionSetVariable);
        if (call == kOnNothing) {
            l6.Str("r").GetVar("a").Int(1).GetVar("f").Str("").Op(avm1::kActionCallMethod).Op(avm1::kActionSetVariable);
        } else if (call == kOnClass || call == kRenamedOnClass) {
            // Stored as C.f, or as C.g.
            const char* member = call == kOnClass ? "f" : "g";
            ActionAssembler none;
            l6.DefineFunction("C", {}, none).GetVar("C").Str(member).GetVar("f").Op(avm1::kActionSetMember);
            l6.Str("r").GetVar("a").Int(1).GetVar("C").Str(member).Op(avm1::kActionCallMethod).Op(avm1::kActionSetVariable);
        } else {
            l6.Str("r").GetVar("a").Int(1).Str("f").Op(avm1::kActionCallFunction).Op(avm1::kActionSetVariable);
        }
        l7.GetVar("r").Trace();
        const Bytes b1 = l1.Bytes(false), b2 = l2.Bytes(false), b3 = l3.Bytes(false), b5 = l5.Bytes(false),
                    b6 = l6.Bytes(false), b7 = l7.Bytes(false);
        const Bytes actions = Cat({b1, b2, b5, b6, b7, Bytes{0}});
        swftest::SwfBuilder builder(8);
        if (!debugId.empty()) builder.Tag(63, debugId);
        builder.DoAction(actions).ShowFrame().End();
        swf = builder.Build();
        const uint32_t start = uint32_t(Find(swf, actions));
        lines[1] = start;
        lines[2] = start + uint32_t(b1.size());
        lines[3] = lines[2] + uint32_t(b2.size() - body.Bytes(false).size());
        lines[4] = lines[3] + uint32_t(b3.size());
        lines[5] = lines[2] + uint32_t(b2.size());
        lines[6] = lines[5] + uint32_t(b5.size());
        lines[7] = lines[6] + uint32_t(b6.size());
    }
    SwdBuilder Swd() const {
        SwdBuilder d;
        d.Script(kModule, 0, "Main.as", "a = 1; ...");
        for (uint32_t n = 1; n <= 7; ++n) d.Line(kModule, n, lines[n]);
        return d;
    }
};

// A one-frame movie of `actions` (their End included) and its debug information: a file whose
// line n starts lineStarts[n - 1] bytes into the actions.
struct DebugMovie {
    Bytes swf;
    Bytes swd;
};
DebugMovie OneFrameMovie(const Bytes& actions, const char* file, const std::vector<uint32_t>& lineStarts) {
    swftest::SwfBuilder builder(8);
    builder.DoAction(actions).ShowFrame().End();
    DebugMovie m;
    m.swf = builder.Build();
    const uint32_t start = uint32_t(Find(m.swf, actions));
    SwdBuilder swd;
    swd.Script(kModule, 0, file, "...");
    for (size_t n = 0; n < lineStarts.size(); ++n) swd.Line(kModule, uint32_t(n + 1), start + lineStarts[n]);
    m.swd = swd.Bytes();
    return m;
}

// A transfer the test delivers itself.
class Provider : public URLStreamProvider {
public:
    using URLStreamProvider::URLStreamProvider;
    bool Start() override { return Reopen(url); }
};

// The whole body of the transfer arrives at once.
void Deliver(Provider* provider, const Bytes& bytes) {
    provider->callback->NotifyPlayer(0);
    provider->callback->OnTotalLength(int64_t(bytes.size()));
    provider->callback->OnData(bytes.data(), int32_t(bytes.size()));
    provider->callback->OnClose();
}

// The whole file arrives at once.
void Feed(ScriptPlayer& movie, const Bytes& bytes) {
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie.FinishStreamData();
    movie.StreamComplete(true);
}

// A movie on a display list whose queued blocks run only when asked.
struct AvmMovie {
    DisplayList list;
    std::string out;
    avm1::ActionRunner runner;
    std::unique_ptr<ScriptPlayer> movie;

    // Its objects on `heap` (the player's, say), else on a heap of the interpreter's own.
    explicit AvmMovie(const Bytes& bytes, corvex::GC* heap = nullptr)
        : runner(list, nullptr, [this](const std::string& line) { out += line + "\n"; }, heap) {
        movie = std::make_unique<ScriptPlayer>(&list);
        movie->url = "http://a.example/m.swf";
        list.RegisterTimeline(movie.get());
        Feed(*movie, bytes);
        runner.SetRoot(movie.get());
    }
    void Run() { runner.RunQueued(); }
};

class ScriptStopsTest : public PlayerTest {
protected:
    void SetUp() override {
        InstallPlayerDebugger();
        PlayerTest::SetUp();
    }
    void TearDown() override {
        if (responder.joinable()) responder.join();
        avm.reset();
        player.reset();
        PlayerTest::TearDown();
    }

    PlayerDebugger* Debugger() { return static_cast<PlayerDebugger*>(player->debugger); }

    // A player whose settings point its debugger at the fake one, not yet connected.
    void MakePlayer() {
        player = std::make_unique<TestPlayer>(globals.get(), gc.get());
        player->SetRootMovie(&rootMovie);
        store.values["debuggerLocalhost"] = "0";
        store.values["debuggerMachine"] = fake.Host();
        store.values["debuggerDontShow"] = "1";
        player->settingsStore = &store;
    }
    // A player connected to the fake debugger, with the movie loaded but not yet run.
    void Start(const Bytes& swf, corvex::GC* heap = nullptr) {
        MakePlayer();
        Debugger()->SetPassword("pw");
        Debugger()->SetConfiguredHostFirst(true);
        ASSERT_TRUE(Debugger()->Connect(false));
        ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
        fake.Forget();
        avm = std::make_unique<AvmMovie>(swf, heap);
    }
    // A player on `list` connected to the fake debugger, whose transfers the test delivers
    // itself (`made` lists them as they are asked for).
    void ConnectOnList(DisplayList& list, std::vector<Provider*>& made) {
        MakePlayer();
        player->SetDisplayHost(&list);
        Debugger()->SetPassword("pw");
        Debugger()->SetConfiguredHostFirst(true);
        ASSERT_TRUE(Debugger()->Connect(false));
        ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
        player->streamProviderFactory = [&made](CorePlayer* p, URLStreamCallback* cb) {
            made.push_back(new Provider(p, cb));
            return made.back();
        };
    }
    // Start with the movie's debug information loaded, and a second copy of it listed as a
    // movie of ActionScript 3 code.
    std::unique_ptr<AvmMovie> StartWithScriptMovie(const LinesMovie& m) {
        Start(m.swf);
        const Bytes swd = m.Swd().Bytes();
        EXPECT_TRUE(Debugger()->LoadSwd(swd.data(), int32_t(swd.size()), avm->movie.get()));
        auto second = std::make_unique<AvmMovie>(m.swf);
        second->movie->isScript3 = true;
        EXPECT_TRUE(Debugger()->ScriptMovieCode(second->movie.get()));
        return second;
    }
    // Start with the movie's interpreter followed by the agent.
    avm1::Interpreter& StartFollowing(const Bytes& swf) {
        Start(swf);
        Debugger()->Follow(&avm->runner.Interp());
        return avm->runner.Interp();
    }
    // Registers the movie, runs its queued blocks and waits until what they sent has arrived.
    void RunRegistered() {
        ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
        fake.Forget();
        avm->Run();
        fake.Send(WireFrame(CmdGetPlayerIds));
        ASSERT_TRUE(PumpFor(EvtPlayerIds));
    }
    // A one-frame movie of `code`, run with the quiet flag off from its start.
    void RunNotQuiet(const ActionAssembler& code) {
        swftest::SwfBuilder builder(8);
        builder.DoAction(code.Bytes()).ShowFrame().End();
        Start(builder.Build());
        fake.Send(WireFrame(CmdSetQuiet).U32(0));
        ASSERT_TRUE(PumpFor(EvtQuiet));
        ASSERT_NO_FATAL_FAILURE(RunRegistered());
    }
    // Runs the event pump until the debugger has `count` messages of the type.
    bool PumpFor(uint32_t type, size_t count = 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            player->debugger->ProcessEvents();
            if (Of(type).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Runs the started movie with its debug information, turns the quiet flag off (letting the
    // load's own reports arrive first) and hears the connect reports alone.
    void RunThenReplay() {
        ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
        avm->Run();
        fake.Send(WireFrame(CmdSetQuiet).U32(0));
        ASSERT_TRUE(PumpFor(EvtQuiet));
        fake.Forget();
        Debugger()->SendConnectReports();
        ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    }
    std::vector<WireMessage> Of(uint32_t type) {
        std::vector<WireMessage> found;
        for (const WireMessage& m : fake.Messages())
            if (m.type == type) found.push_back(m);
        return found;
    }
    // Waits (on the responder's side) for the n-th message of the type.
    WireMessage Nth(uint32_t type, size_t n) {
        fake.WaitFor([&](const std::vector<WireMessage>& all) {
            return size_t(std::count_if(all.begin(), all.end(), [&](const WireMessage& m) { return m.type == type; })) >= n;
        });
        std::vector<WireMessage> found = Of(type);
        return found.size() >= n ? found[n - 1] : WireMessage();
    }
    // Asks for a value while the movie is stopped and returns its records.
    std::vector<Record> Value(uint64_t id, const std::string& name, uint32_t flags) {
        const size_t before = Of(EvtValue).size();
        fake.Send(WireFrame(CmdGetValue).U64(id).Str(name).U32(flags));
        return Records(Nth(EvtValue, before + 1).payload);
    }
    void SetBreakpoint(uint32_t location) { fake.Send(WireFrame(CmdSetBreakpoint).U32(0).U32(location)); }
    // Start with the movie's debug information loaded and a breakpoint on the line of its file.
    bool StartWithBreakpoint(const LinesMovie& m, uint32_t line, corvex::GC* heap = nullptr) {
        Start(m.swf, heap);
        if (HasFatalFailure()) return false;
        const Bytes swd = m.Swd().Bytes();
        if (!Debugger()->LoadSwd(swd.data(), int32_t(swd.size()), avm->movie.get())) return false;
        SetBreakpoint(Location(1, line));
        return PumpFor(EvtBreakpoints, 2);
    }
    // Runs the queued blocks through their first stop, which the debugger ends with continue;
    // gives where it stopped and the break reason's payload.
    Bytes RunToFirstStop(uint32_t* location) {
        Bytes reason;
        responder = std::thread([&] {
            *location = Fields(Nth(EvtBreakpointHit, 1).payload).U32();
            fake.Send(WireFrame(CmdGetBreakReason));
            reason = Nth(EvtBreakReason, 1).payload;
            fake.Send(WireFrame(CmdContinue));
        });
        avm->Run();
        responder.join();
        return reason;
    }

    // On the responder's side: the first stop's call-stack text and the calls it lists.
    struct ListedCall {
        uint32_t location = 0;
        uint64_t thisId = 0;
        std::string text;
    };
    std::vector<ListedCall> FirstStopCalls(std::string* stack) {
        Fields hit(Nth(EvtBreakpointHit, 1).payload);
        hit.U32();
        hit.U64();
        *stack = hit.Str();
        Fields c(Nth(EvtCallStack, 1).payload);
        c.U32();
        std::vector<ListedCall> calls(c.U32());
        for (ListedCall& call : calls) {
            call.location = c.U32();
            call.thisId = c.U64();
            call.text = c.Str();
        }
        return calls;
    }

    // Runs the movie to its stop at line 3 (in f); gives the stop's call-stack text and the
    // innermost call's.
    std::string StackAtLine3(const LinesMovie& m, std::string* innermost) {
        if (!StartWithBreakpoint(m, 3)) return "not started";
        std::string stack;
        responder = std::thread([&] {
            const std::vector<ListedCall> calls = FirstStopCalls(&stack);
            if (!calls.empty()) *innermost = calls[0].text;
            fake.Send(WireFrame(CmdContinue));
        });
        avm->Run();
        responder.join();
        EXPECT_EQ(avm->out, "2\n");
        return stack;
    }

    FakeRemoteDebugger fake;
    TestMovie rootMovie{60};
    MemorySettingsStore store;
    std::unique_ptr<TestPlayer> player;
    std::unique_ptr<AvmMovie> avm;
    std::thread responder;
};

TEST_F(ScriptStopsTest, DebugInformationIsReportedAsScriptsAndBreakpoints) {
    LinesMovie m;
    Start(m.swf);
    SwdBuilder swd = m.Swd();
    swd.Breakpoint(kModule, 6);
    fake.Send(WireFrame(CmdSetOption).Str("swf_load_messages").Str("on"));
    ASSERT_TRUE(PumpFor(EvtOption));
    fake.Forget();
    ASSERT_TRUE(Debugger()->LoadSwd(swd.Bytes().data(), int32_t(swd.Bytes().size()), avm->movie.get()));
    ASSERT_TRUE(fake.WaitForType(EvtDebugInfoReady));
    std::vector<uint32_t> types = fake.Types();
    types.erase(std::remove(types.begin(), types.end(), uint32_t(EvtMenuState)), types.end());
    EXPECT_EQ(types, (std::vector<uint32_t>{EvtSwfInfo, EvtScriptCount, EvtScript, EvtBreakpoints, EvtScriptsDone,
                                            EvtDebugInfoReady}));
    Fields count(Of(EvtScriptCount)[0].payload);
    EXPECT_EQ(count.U32(), 1u);
    EXPECT_EQ(count.U32(), 0u) << "swf index";
    Fields script(Of(EvtScript)[0].payload);
    EXPECT_EQ(script.U32(), 1u) << "the first file index";
    EXPECT_EQ(script.U32(), 0u);
    EXPECT_EQ(script.Str(), "Main.as");
    EXPECT_EQ(script.Str(), "a = 1; ...");
    EXPECT_EQ(script.U32(), 0u);
    Fields list(Of(EvtBreakpoints)[0].payload);
    EXPECT_EQ(list.U32(), 1u);
    EXPECT_EQ(list.U32(), Location(1, 6));
    Fields info(Of(EvtSwfInfo)[0].payload);
    EXPECT_EQ(info.U16(), 1u);
    EXPECT_EQ(info.U32(), 0u);
    EXPECT_NE(info.U64(), 0u);
    EXPECT_EQ(info.U8(), 0u) << "its debug information arrived";
    EXPECT_EQ(info.U8(), 0u) << "not an ActionScript 3 movie";
    info.U16();
    EXPECT_EQ(info.U32(), uint32_t(m.swf.size()));
    EXPECT_EQ(info.U32(), uint32_t(swd.Bytes().size()));
    EXPECT_EQ(info.U32(), 1u);
    EXPECT_EQ(info.U32(), 7u);
    EXPECT_EQ(info.U32(), 1u) << "breakpoint offsets";
    EXPECT_EQ(info.U32(), 0u);
    EXPECT_EQ(info.Str(), "/m.swf");
    EXPECT_EQ(info.Str(), "http://a.example/m.swf");
    EXPECT_EQ(info.Str(), "a.example");

    // The debugger asks again for what it has: the listed movie and its bytes.
    fake.Forget();
    fake.Send(WireFrame(CmdGetSwd).U16(0));
    fake.Send(WireFrame(CmdGetSwfInfo).U16(0xFFFF).U16(0));
    ASSERT_TRUE(PumpFor(EvtSwfInfo));
    EXPECT_EQ(Of(EvtSwd).at(0).payload, swd.Bytes());
    EXPECT_EQ(Fields(Of(EvtSwfInfo)[0].payload).U16(), 1u);

    // Code inside the registered movie's file, not at its very start; a listed movie is told
    // again while swf_load_messages is on.
    const ScriptBuffer* file = avm->movie->Buffer();
    EXPECT_TRUE(Debugger()->IsMovieCode(file->data + 1));
    EXPECT_FALSE(Debugger()->IsMovieCode(file->data));
    EXPECT_FALSE(Debugger()->IsMovieCode(file->data + file->length));
    fake.Forget();
    EXPECT_TRUE(Debugger()->ReportSwfInfoIfListed(avm->movie.get()));
    ASSERT_TRUE(fake.WaitForType(EvtSwfInfo));
    {
        ScriptPlayer unlisted(&avm->list);
        EXPECT_FALSE(Debugger()->ReportSwfInfoIfListed(&unlisted));
    }

    // The movie goes: its script and its breakpoint are gone with it.
    fake.Forget();
    avm.reset();
    WireMessage removed, gone;
    ASSERT_TRUE(fake.WaitForType(EvtBreakpointsRemoved, &gone));
    ASSERT_TRUE(fake.WaitForType(EvtScriptRemoved, &removed));
    EXPECT_EQ(Fields(removed.payload).U32(), 1u);
    Fields list2(gone.payload);
    EXPECT_EQ(list2.U32(), 1u);
    EXPECT_EQ(list2.U32(), Location(1, 6));
}

TEST_F(ScriptStopsTest, TheDebugInformationIsFetchedForTheMovie) {
    LinesMovie m;
    Start(m.swf);
    for (bool arrives : {true, false}) {
        if (!arrives) avm = std::make_unique<AvmMovie>(m.swf);
        Provider* made = nullptr;
        player->streamProviderFactory = [&made](CorePlayer* p, URLStreamCallback* cb) { return made = new Provider(p, cb); };
        fake.Forget();
        player->QueueDebugInfoRequest(avm->movie.get(), "http://a.example/m.swd");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->url, "http://a.example/m.swd");
        const Bytes swd = m.Swd().Bytes();
        made->callback->NotifyPlayer(0);
        if (arrives) {
            made->callback->OnTotalLength(int64_t(swd.size()));
            made->callback->OnData(swd.data(), int32_t(swd.size()));
            made->callback->OnClose();
        } else {
            made->callback->OnFailed();
        }
        ASSERT_TRUE(fake.WaitForType(EvtScriptsDone)) << arrives;
        ASSERT_NE(avm->movie->debugInfo, nullptr) << "registered either way";
        EXPECT_EQ(avm->movie->debugInfo->bytes, arrives ? swd : Bytes());
        EXPECT_EQ(Of(EvtScript).size(), arrives ? 1u : 0u);
    }
}

// A debugged movie does not start before its debug information has come (or failed to): its
// breakpoints must be known before its first frame runs. The file's end starts a movie whose
// bytes have all arrived.
TEST_F(ScriptStopsTest, AMovieWaitsForItsDebugInformationBeforeItStarts) {
    DisplayList list;
    std::vector<Provider*> made;
    ConnectOnList(list, made);
    if (HasFatalFailure()) return;
    // Its DebugID tag asks for the file.
    const LinesMovie m(LinesMovie::kByName, Bytes(16, 0x33));
    for (bool arrives : {true, false}) {
        SCOPED_TRACE(arrives ? "the file arrives" : "the file fails");
        made.clear();
        auto root = std::make_unique<ScriptPlayer>(player.get());
        root->url = "http://a.example/m.swf";
        Feed(*root, m.swf);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_FALSE(root->started) << "waits for its debug information";
        fake.Forget();
        if (arrives) {
            Deliver(made[0], m.Swd().Bytes());
        } else {
            made[0]->callback->NotifyPlayer(0);
            made[0]->callback->OnFailed();
        }
        ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
        EXPECT_TRUE(root->started);
        ASSERT_TRUE(player->OpenLayer(0, nullptr));
        root.reset();
    }
    player->SetDisplayHost(nullptr);
}

// The root movie is emptied for a movie loaded into level 0 and takes the new one in its place:
// nothing of the first movie's debug tables stays, and the new one's debug information is
// asked for and read into empty tables.
TEST_F(ScriptStopsTest, AMovieLoadedIntoLevelZeroStartsWithItsOwnDebugInformation) {
    DisplayList list;
    std::vector<Provider*> made;
    ConnectOnList(list, made);
    if (HasFatalFailure()) return;
    const Bytes firstId(16, 0x11), secondId(16, 0x22);
    const LinesMovie first(LinesMovie::kByName, firstId), second(LinesMovie::kOnNothing, secondId);
    auto root = std::make_unique<ScriptPlayer>(player.get());
    root->url = "http://a.example/one.swf";
    Feed(*root, first.swf);
    ASSERT_EQ(player->RootScriptMovie(), root.get());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->url, "http://a.example/one.swd");
    SwdBuilder firstSwd = first.Swd();
    firstSwd.DebugId(firstId).Breakpoint(kModule, 6).Registers(first.lines[3], {{1, "y"}});
    fake.Forget();
    Deliver(made[0], firstSwd.Bytes());
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    ASSERT_NE(root->debugInfo, nullptr);
    const uint32_t firstFile = Fields(Of(EvtScript).at(0).payload).U32();
    EXPECT_EQ(root->debugInfo->BreakpointLocations(), std::vector<uint32_t>{Location(firstFile, 6)});

    // Level 0 is emptied (the player's reset makes the debugger forget its movies).
    ASSERT_EQ(player->OpenLayer(0, nullptr), root.get());
    // The debugger's connection outlives the reset: a request is still answered.
    fake.Forget();
    fake.Send(WireFrame(CmdSetOption).Str("swf_load_messages").Str("off"));
    EXPECT_TRUE(PumpFor(EvtOption)) << "still connected";
    EXPECT_EQ(root->debugInfo, nullptr) << "nothing of the first movie's tables stays";

    // The new movie asks for its own file, and only what that file says is known of it.
    root->url = "http://a.example/two.swf";
    Feed(*root, second.swf);
    ASSERT_EQ(made.size(), 2u) << "the new movie's debug information is asked for";
    EXPECT_EQ(made[1]->url, "http://a.example/two.swd");
    SwdBuilder secondSwd;
    secondSwd.DebugId(secondId).Script(kModule + 1, 0, "Two.as", "b = 2;").Line(kModule + 1, 1, second.lines[1]);
    fake.Forget();
    Deliver(made[1], secondSwd.Bytes());
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    ASSERT_NE(root->debugInfo, nullptr);
    const MovieDebugInfo& info = *root->debugInfo;
    ASSERT_EQ(info.scripts.size(), 1u);
    EXPECT_EQ(info.scripts.begin()->second.name, "Two.as");
    EXPECT_TRUE(info.BreakpointLocations().empty());
    EXPECT_TRUE(info.breakpointOffsets.empty());
    EXPECT_EQ(info.LineEntryCount(), 1);
    EXPECT_TRUE(info.registerMaps.empty());
    EXPECT_TRUE(info.DebugIdsAgree()) << "the new movie's id is compared, not the old one's";
    EXPECT_EQ(info.bytes, secondSwd.Bytes());
    ASSERT_EQ(Of(EvtScript).size(), 1u);
    Fields script(Of(EvtScript)[0].payload);
    EXPECT_NE(script.U32(), firstFile) << "a file of its own";
    script.U32();
    EXPECT_EQ(script.Str(), "Two.as");
    ASSERT_EQ(Of(EvtBreakpoints).size(), 1u);
    EXPECT_EQ(Fields(Of(EvtBreakpoints)[0].payload).U32(), 0u) << "the first movie's breakpoint is not the new one's";
    root.reset();
    player->SetDisplayHost(nullptr);
}

// A movie's own id that streams in after its debug information has arrived is compared with
// the information's: differing, they keep the debugger from hearing that it is ready.
TEST_F(ScriptStopsTest, AMovieIdReadAfterItsDebugInformationIsComparedWithIt) {
    const Bytes movieId(16, 0x11), infoId(16, 0x22);
    const LinesMovie m(LinesMovie::kByName, movieId);
    MakePlayer();
    DisplayList list;
    ScriptPlayer movie(&list);
    movie.url = "http://a.example/m.swf";
    SwdBuilder swd = m.Swd();
    swd.DebugId(infoId);
    const Bytes bytes = swd.Bytes();
    ASSERT_TRUE(Debugger()->LoadSwd(bytes.data(), int32_t(bytes.size()), &movie));
    Feed(movie, m.swf);
    ASSERT_TRUE(movie.hasDebugId);
    ASSERT_NE(movie.debugInfo, nullptr) << "still registered";
    EXPECT_FALSE(movie.debugInfo->DebugIdsAgree());
    // The password connects the waiting player.
    Debugger()->SetConfiguredHostFirst(true);
    Debugger()->SetPassword("pw");
    ASSERT_TRUE(Debugger()->IsConnected());
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    fake.Send(WireFrame(CmdGetPlayerIds));
    ASSERT_TRUE(PumpFor(EvtPlayerIds));
    EXPECT_EQ(Of(EvtScript).size(), 1u);
    EXPECT_TRUE(Of(EvtDebugInfoReady).empty());
}

// A movie whose debug information is on its way when the debugger connects is not asked for
// it again: the one fetch registers it and its scripts are reported once.
TEST_F(ScriptStopsTest, DebugInformationOnItsWayIsNotAskedForAgainAtConnect) {
    MakePlayer();
    DisplayList list;
    player->SetDisplayHost(&list);
    std::vector<Provider*> made;
    player->streamProviderFactory = [&made](CorePlayer* p, URLStreamCallback* cb) {
        made.push_back(new Provider(p, cb));
        return made.back();
    };
    const Bytes id(16, 0x11);
    const LinesMovie m(LinesMovie::kByName, id);
    auto root = std::make_unique<ScriptPlayer>(player.get());
    root->url = "http://a.example/one.swf";
    Feed(*root, m.swf);
    ASSERT_EQ(player->RootScriptMovie(), root.get());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(Debugger()->IsPlayerWaiting(root.get()));
    Debugger()->SetPassword("pw");
    Debugger()->SetConfiguredHostFirst(true);
    ASSERT_TRUE(Debugger()->Connect(false));
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    EXPECT_EQ(made.size(), 1u) << "the fetch under way is not started again";
    SwdBuilder swd = m.Swd();
    swd.DebugId(id);
    Deliver(made[0], swd.Bytes());
    EXPECT_FALSE(Debugger()->IsPlayerWaiting(root.get()));
    fake.Send(WireFrame(CmdGetPlayerIds));
    ASSERT_TRUE(PumpFor(EvtPlayerIds));
    EXPECT_EQ(Of(EvtScript).size(), 1u);
    EXPECT_EQ(Of(EvtDebugInfoReady).size(), 1u);
    root.reset();
    player->SetDisplayHost(nullptr);
}

TEST_F(ScriptStopsTest, AMovieWithAPasswordConnectsOnceItAndItsDebugInformationHaveArrived) {
    LinesMovie m;
    MakePlayer();
    avm = std::make_unique<AvmMovie>(m.swf);
    avm->movie->loadComplete = false;
    Debugger()->MovieEnablesDebugger("pw");
    const Bytes swd = m.Swd().Bytes();
    ASSERT_TRUE(Debugger()->LoadSwd(swd.data(), int32_t(swd.size()), avm->movie.get()));
    EXPECT_FALSE(Debugger()->IsConnected()) << "the movie is still loading";
    avm->movie->loadComplete = true;
    player->debugger->MovieLoaded(avm->movie.get());
    EXPECT_TRUE(Debugger()->IsConnected());
    ASSERT_TRUE(fake.WaitForType(EvtDebugInfoReady));
    EXPECT_EQ(Of(EvtScript).size(), 1u);
}

TEST_F(ScriptStopsTest, MalformedDebugInformationIsRefusedAndNothingIsLost) {
    LinesMovie m;
    Start(m.swf);
    SwdBuilder old(5);
    old.Script(kModule, 0, "Old.as", "");
    EXPECT_FALSE(Debugger()->LoadSwd(old.Bytes().data(), int32_t(old.Bytes().size()), avm->movie.get()));
    EXPECT_EQ(avm->movie->debugInfo, nullptr) << "the movie stays unregistered";
    const uint8_t notSwd[] = {'F', 'W', 'S', 9, 0, 0, 0, 0};
    EXPECT_FALSE(Debugger()->LoadSwd(notSwd, int32_t(sizeof notSwd), avm->movie.get()));

    // Cut inside the fourth line record: the script and three lines stay.
    Bytes cut = m.Swd().Bytes();
    const size_t scriptRecord = 4 + 4 + 4 + 8 + 11, lineRecord = 16;
    cut.resize(4 + scriptRecord + 3 * lineRecord + 6);
    ASSERT_TRUE(Debugger()->LoadSwd(cut.data(), int32_t(cut.size()), avm->movie.get()));
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    EXPECT_EQ(Of(EvtScript).size(), 1u);
    EXPECT_EQ(avm->movie->debugInfo->LineEntryCount(), 3);
    // The movie plays on as it would without a debugger.
    avm->Run();
    EXPECT_EQ(avm->out, "2\n");
}

TEST_F(ScriptStopsTest, ABreakpointStopsTheMovieUntilContinueAndStepsWalkItsLines) {
    LinesMovie m;
    Start(m.swf);
    const Bytes swd = m.Swd().Bytes();
    ASSERT_TRUE(Debugger()->LoadSwd(swd.data(), int32_t(swd.size()), avm->movie.get()));
    // No code on line 8; line 6 has code.
    fake.Send(WireFrame(CmdSetOption).Str("notify_on_failure").Str("on"));
    SetBreakpoint(Location(1, 8));
    SetBreakpoint(Location(1, 6));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 3));
    std::vector<WireMessage> lists = Of(EvtBreakpoints);
    EXPECT_EQ(lists[1].payload, Bytes({0, 0, 0, 0})) << "nothing took line 8";
    Fields accepted(lists[2].payload);
    EXPECT_EQ(accepted.U32(), 1u);
    EXPECT_EQ(accepted.U32(), Location(1, 6));

    std::atomic<bool> ran{false};
    struct Stop {
        uint32_t location = 0;
        std::string stack;
        uint32_t frames = 0;
        bool heldWhileStopped = false;
    };
    std::vector<Stop> stops;
    std::vector<Record> a, s, o, clip, x, y;
    Bytes reason;
    responder = std::thread([&] {
        auto stopAt = [&](size_t n) {
            WireMessage hit = Nth(EvtBreakpointHit, n);
            Stop st;
            Fields f(hit.payload);
            st.location = f.U32();
            f.U64();
            st.stack = f.Str();
            WireMessage calls = Nth(EvtCallStack, n);
            Fields c(calls.payload);
            c.U32();
            st.frames = c.U32();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            st.heldWhileStopped = !ran.load();
            stops.push_back(st);
        };
        stopAt(1);
        fake.Send(WireFrame(CmdGetBreakReason));
        reason = Nth(EvtBreakReason, 1).payload;
        a = Value(0, "a", 0);
        s = Value(0, "s", 0);
        o = Value(0, "o", 2);
        clip = Value(0, "_root", 2);
        fake.Send(WireFrame(CmdStepInto));
        stopAt(2);
        x = Value(0, "x", 0);
        fake.Send(WireFrame(CmdStepOver));
        stopAt(3);
        y = Value(0, "y", 0);
        fake.Send(WireFrame(CmdStepOut));
        stopAt(4);
        fake.Send(WireFrame(CmdContinue));
    });
    avm->Run();
    ran = true;
    responder.join();

    ASSERT_EQ(stops.size(), 4u);
    EXPECT_EQ(stops[0].location, Location(1, 6));
    EXPECT_EQ(stops[0].stack, "");
    EXPECT_EQ(stops[0].frames, 1u);
    EXPECT_EQ(stops[1].location, Location(1, 3)) << "into the call";
    EXPECT_EQ(stops[1].stack, "f(x)\n");
    EXPECT_EQ(stops[1].frames, 2u);
    EXPECT_EQ(stops[2].location, Location(1, 4)) << "over: the next line of the call";
    EXPECT_EQ(stops[3].location, Location(1, 7)) << "out: the caller's next line";
    for (const Stop& st : stops) EXPECT_TRUE(st.heldWhileStopped);
    EXPECT_EQ(avm->out, "2\n");
    // The last resume notice may still be on its way.
    Nth(EvtResumed, 4);
    EXPECT_EQ(Of(EvtResumed).size(), 4u);

    Fields r(reason);
    EXPECT_EQ(r.U16(), 1u) << "a breakpoint";
    EXPECT_EQ(r.U16(), 0u);
    EXPECT_EQ(r.U32(), m.lines[6]);
    EXPECT_EQ(r.U32(), m.lines[5]);
    EXPECT_EQ(r.U32(), m.lines[7]);

    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].name, "a");
    EXPECT_EQ(a[0].type, 0u);
    EXPECT_EQ(a[0].text, "1");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, 2u);
    EXPECT_EQ(s[0].text, "hi");
    ASSERT_EQ(o.size(), 2u) << "the object and its member";
    EXPECT_EQ(o[0].type, 3u);
    EXPECT_EQ(o[0].className, "Object");
    EXPECT_NE(o[0].id, 0u);
    EXPECT_EQ(o[1].parent, o[0].id);
    EXPECT_EQ(o[1].name, "k");
    EXPECT_EQ(o[1].text, "2");
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(clip[0].type, 4u);
    EXPECT_EQ(clip[0].className, "MovieClip");
    ASSERT_NE(Named(clip, "a"), nullptr) << "the clip's members";
    ASSERT_NE(Named(clip, "_currentframe"), nullptr) << "its properties";
    EXPECT_EQ(Named(clip, "_currentframe")->text, "1");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].text, "1");
    ASSERT_EQ(y.size(), 1u);
    EXPECT_EQ(y[0].text, "2");

    // The object the debugger was told of is found by its id while the player runs.
    fake.Send(WireFrame(CmdGetValue).U64(o[0].id).Str("k").U32(0));
    ASSERT_TRUE(PumpFor(EvtValue, 7));
    std::vector<Record> k = Records(Of(EvtValue)[6].payload);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].parent, o[0].id);
    EXPECT_EQ(k[0].text, "2");
    // An id it never heard of gives no records.
    fake.Send(WireFrame(CmdGetValue).U64(999999).Str("k").U32(0));
    ASSERT_TRUE(PumpFor(EvtValue, 8));
    EXPECT_TRUE(Of(EvtValue)[7].payload.empty());
}

// Stepping over goes no deeper than the stop: a handler the player calls stands one deeper than
// a frame's script (its run and its call), so a step over from a frame's last line passes the
// next frame's onEnterFrame by and stops at that frame's script; a step over there passes the
// handler again.
TEST_F(ScriptStopsTest, AStepOverFromAFramesScriptPassesTheHandlersThePlayerCalls) {
    // Frame 1: 1: this.onEnterFrame = function () {  2: trace("enter"); }  3: trace("one");
    // Frame 2: 4: trace("two"); stop();
    ActionAssembler l1, l2, l3, l4;
    l2.Str("enter").Trace();
    l1.GetVar("this").Str("onEnterFrame").DefineFunction("", {}, l2).Op(avm1::kActionSetMember);
    l3.Str("one").Trace();
    l4.Str("two").Trace().Op(avm1::kActionStop);
    const Bytes b1 = l1.Bytes(false), b2 = l2.Bytes(false), b3 = l3.Bytes(false), b4 = l4.Bytes(false);
    swftest::SwfBuilder builder(8);
    builder.DoAction(Cat({b1, b3, Bytes{0}})).ShowFrame();
    builder.DoAction(Cat({b4, Bytes{0}})).ShowFrame().End();
    const Bytes swf = builder.Build();
    SwdBuilder swd;
    swd.Script(kModule, 0, "Frames.as", "...");
    // The handler's body is the first place its bytes appear.
    uint32_t line = 1;
    for (const Bytes* b : {&b1, &b2, &b3, &b4}) swd.Line(kModule, line++, uint32_t(Find(swf, *b)));
    const Bytes debugInfo = swd.Bytes();

    Start(swf);
    ASSERT_TRUE(Debugger()->LoadSwd(debugInfo.data(), int32_t(debugInfo.size()), avm->movie.get()));
    SetBreakpoint(Location(1, 3));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    std::atomic<bool> done{false};
    responder = std::thread([&] {
        Nth(EvtBreakpointHit, 1);
        fake.Send(WireFrame(CmdStepOver));
        Nth(EvtBreakpointHit, 2);
        fake.Send(WireFrame(CmdStepOver));
        // A stop that should not have come is let go, so that the case fails rather than hangs.
        size_t letGo = 2;
        while (!done) {
            if (Of(EvtBreakpointHit).size() > letGo) {
                ++letGo;
                fake.Send(WireFrame(CmdContinue));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    avm->Run();
    for (int frame = 0; frame < 2; ++frame) {
        avm->list.AdvanceFrame();
        avm->Run();
    }
    done = true;
    responder.join();

    const std::vector<WireMessage> hits = Of(EvtBreakpointHit);
    ASSERT_EQ(hits.size(), 2u) << avm->out;
    EXPECT_EQ(Fields(hits[0].payload).U32(), Location(1, 3));
    EXPECT_EQ(Fields(hits[1].payload).U32(), Location(1, 4)) << "over: the next frame's script";
    EXPECT_NE(avm->out.find("enter\n"), std::string::npos) << avm->out;
    EXPECT_NE(avm->out.find("two\n"), std::string::npos) << avm->out;
}

// Connected, the player runs the movie's lists on its action thread: a breakpoint there hands
// the run back, and the player's thread answers the debugger while the script waits, until
// continue lets the script finish.
TEST_F(ScriptStopsTest, ABreakpointOnTheActionThreadLeavesThePlayersThreadServingTheDebugger) {
    LinesMovie m;
    ASSERT_TRUE(StartWithBreakpoint(m, 6, gc.get()));
    ASSERT_TRUE(player->ActionThread().IsStarted()) << "connecting started it";
    player->DoActions([this] { avm->Run(); });
    ASSERT_TRUE(player->PausedOnActionThread());
    ASSERT_TRUE(PumpFor(EvtBreakpointHit));
    EXPECT_EQ(Fields(Of(EvtBreakpointHit)[0].payload).U32(), Location(1, 6));
    fake.Send(WireFrame(CmdGetValue).U64(0).Str("a").U32(0));
    ASSERT_TRUE(PumpFor(EvtValue));
    std::vector<Record> a = Records(Of(EvtValue)[0].payload);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].text, "1");
    EXPECT_EQ(avm->out, "");
    fake.Send(WireFrame(CmdContinue));
    ASSERT_TRUE(PumpFor(EvtResumed));
    EXPECT_FALSE(player->PausedOnActionThread());
    EXPECT_EQ(avm->out, "2\n");
    // The debugger goes: so does the thread.
    Debugger()->Disconnect();
    EXPECT_FALSE(player->ActionThread().IsStarted());
}

// An ActionScript 1/2 timer's callback runs on the action thread too: a breakpoint in it hands
// the run back to the player's thread, which answers the debugger until continue lets the
// callback finish there.
TEST_F(ScriptStopsTest, ABreakpointInAnIntervalCallbackStopsOnTheActionThread) {
    // 1: function f() {   2: a = 5; trace("tick"); }   3: setTimeout(f, 10);
    ActionAssembler l1, l2, body, l3;
    l2.Str("a").Int(5).Op(avm1::kActionSetVariable).Str("tick").Trace();
    body.Raw(l2.Bytes(false));
    l1.DefineFunction("f", {}, body);
    l3.Int(10).GetVar("f").Int(2).Str("setTimeout").Op(avm1::kActionCallFunction).Op(avm1::kActionPop);
    const Bytes b1 = l1.Bytes(false), b2 = l2.Bytes(false), b3 = l3.Bytes(false);
    const DebugMovie movie = OneFrameMovie(Cat({b1, b3, Bytes{0}}), "Timer.as",
                                           {0, uint32_t(b1.size() - b2.size()), uint32_t(b1.size())});

    Start(movie.swf, gc.get());
    ASSERT_TRUE(Debugger()->LoadSwd(movie.swd.data(), int32_t(movie.swd.size()), avm->movie.get()));
    SetBreakpoint(Location(1, 2));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    IntervalMgr* timers = player->Intervals();
    avm->runner.Interp().intervals = timers;
    player->DoActions([this] { avm->Run(); });
    ASSERT_FALSE(player->PausedOnActionThread());
    ASSERT_EQ(timers->Count(), 1u);
    // Were the callback held on this thread, nobody here would answer: the debugger's side
    // then lets it go, so that the case fails rather than hangs.
    std::atomic<bool> handedBack{false};
    responder = std::thread([&] {
        Nth(EvtBreakpointHit, 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!handedBack && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!handedBack) fake.Send(WireFrame(CmdContinue));
    });
    player->now.store(player->now.load() + 100);
    timers->ServiceAll();
    handedBack = true;
    responder.join();
    ASSERT_TRUE(player->PausedOnActionThread());
    ASSERT_TRUE(PumpFor(EvtBreakpointHit));
    EXPECT_EQ(Fields(Of(EvtBreakpointHit)[0].payload).U32(), Location(1, 2));
    EXPECT_EQ(avm->out, "");
    // The player's thread answers while the callback waits before its line.
    fake.Send(WireFrame(CmdGetValue).U64(0).Str("f").U32(0));
    ASSERT_TRUE(PumpFor(EvtValue));
    EXPECT_FALSE(Records(Of(EvtValue)[0].payload).empty());
    fake.Send(WireFrame(CmdContinue));
    ASSERT_TRUE(PumpFor(EvtResumed));
    EXPECT_FALSE(player->PausedOnActionThread());
    EXPECT_EQ(avm->out, "tick\n");
    // The timeout went with its pass; the next pass fires nothing.
    player->now.store(player->now.load() + 100);
    timers->ServiceAll();
    EXPECT_EQ(avm->out, "tick\n");
    EXPECT_EQ(timers->Count(), 0u);
    avm->runner.Interp().intervals = nullptr;
}

// The time a script waits at a breakpoint is not the script's: stopped past its time limit,
// it still runs its loop (checked for time every so many actions) and ends once continued.
TEST_F(ScriptStopsTest, TimeStoppedAtABreakpointDoesNotCountTowardTheScriptTimeLimit) {
    constexpr int32_t kLimitMs = 1000;
    // 1: a = 1; 2: i = 0; do { i = i + 1; } while (i < 12000); 3: trace("end");
    // The loop is checked for time once past the stop, and runs well within the limit on a
    // loaded machine.
    ActionAssembler l1, l2, l3;
    l1.Str("a").Int(1).Op(avm1::kActionSetVariable);
    l2.Str("i").Int(0).Op(avm1::kActionSetVariable).Label("loop");
    l2.Str("i").GetVar("i").Int(1).Op(avm1::kActionAdd2).Op(avm1::kActionSetVariable);
    l2.GetVar("i").Int(12000).Op(avm1::kActionLess2).If("loop");
    l3.Str("end").Trace();
    const Bytes b1 = l1.Bytes(false), b2 = l2.Bytes(false), b3 = l3.Bytes(false);
    const DebugMovie movie = OneFrameMovie(Cat({b1, b2, b3, Bytes{0}}), "Loop.as",
                                           {0, uint32_t(b1.size()), uint32_t(b1.size() + b2.size())});

    Start(movie.swf, gc.get());
    ASSERT_TRUE(Debugger()->LoadSwd(movie.swd.data(), int32_t(movie.swd.size()), avm->movie.get()));
    SetBreakpoint(Location(1, 1));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    avm->runner.Interp().SetLimits(256, kLimitMs);
    player->DoActions([this] { avm->Run(); });
    ASSERT_TRUE(player->PausedOnActionThread());
    // Stopped past the limit (a sleep lasts at least this long, whatever the load).
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + kLimitMs / 2));
    fake.Send(WireFrame(CmdContinue));
    ASSERT_TRUE(PumpFor(EvtResumed));
    EXPECT_EQ(avm->out, "end\n");
    EXPECT_EQ(avm->runner.Aborts(), 0);
}

// A detach lets a script stopped on the action thread go without the debugger's resume: once
// its run has ended nothing is stopped, so no later step or break-reason request acts on that
// stop (a step would arm a stop in a movie that runs freely).
TEST_F(ScriptStopsTest, AStopADetachLetGoIsForgottenWhenItsRunEnds) {
    LinesMovie m;
    ASSERT_TRUE(StartWithBreakpoint(m, 6, gc.get()));
    player->DoActions([this] { avm->Run(); });
    ASSERT_TRUE(player->PausedOnActionThread());
    ASSERT_NE(Debugger()->StoppedMovie(), nullptr);
    Debugger()->Disconnect();
    EXPECT_FALSE(player->PausedOnActionThread());
    EXPECT_EQ(avm->out, "2\n");
    EXPECT_EQ(Debugger()->StoppedMovie(), nullptr);
    EXPECT_EQ(Debugger()->stopReason, 0);
}

// A script continued from a stop on the action thread is no longer stopped: the next
// breakpoint of the same run stops it again, and only its own continue lets it finish.
TEST_F(ScriptStopsTest, AContinuedScriptOnTheActionThreadStopsAtItsNextBreakpoint) {
    LinesMovie m;
    ASSERT_TRUE(StartWithBreakpoint(m, 6, gc.get()));
    SetBreakpoint(Location(1, 7));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 3));
    player->DoActions([this] { avm->Run(); });
    ASSERT_TRUE(player->PausedOnActionThread());
    ASSERT_TRUE(PumpFor(EvtBreakpointHit));
    fake.Send(WireFrame(CmdContinue));
    ASSERT_TRUE(PumpFor(EvtBreakpointHit, 2));
    EXPECT_EQ(Fields(Of(EvtBreakpointHit)[1].payload).U32(), Location(1, 7));
    EXPECT_TRUE(player->PausedOnActionThread());
    EXPECT_EQ(avm->out, "");
    fake.Send(WireFrame(CmdContinue));
    ASSERT_TRUE(PumpFor(EvtResumed, 2));
    EXPECT_FALSE(player->PausedOnActionThread());
    EXPECT_EQ(avm->out, "2\n");
}

// A timer that fires while a script waits at a stop on the action thread is called once that
// run has ended, still within it. A stop in that call, let go by a detach, is forgotten with
// the run: the run's end is reckoned after the calls it carried out.
TEST_F(ScriptStopsTest, AStopInACallMadeAtTheRunsEndIsForgottenWithTheRun) {
    // 1: function f() {   2: a = 5; trace("tick"); }   3: setTimeout(f, 10);   4: b = 1;
    ActionAssembler l1, l2, body, l3, l4;
    l2.Str("a").Int(5).Op(avm1::kActionSetVariable).Str("tick").Trace();
    body.Raw(l2.Bytes(false));
    l1.DefineFunction("f", {}, body);
    l3.Int(10).GetVar("f").Int(2).Str("setTimeout").Op(avm1::kActionCallFunction).Op(avm1::kActionPop);
    l4.Str("b").Int(1).Op(avm1::kActionSetVariable);
    const Bytes b1 = l1.Bytes(false), b2 = l2.Bytes(false), b3 = l3.Bytes(false), b4 = l4.Bytes(false);
    const DebugMovie movie =
        OneFrameMovie(Cat({b1, b3, b4, Bytes{0}}), "Timer.as",
                      {0, uint32_t(b1.size() - b2.size()), uint32_t(b1.size()), uint32_t(b1.size() + b3.size())});

    Start(movie.swf, gc.get());
    ASSERT_TRUE(Debugger()->LoadSwd(movie.swd.data(), int32_t(movie.swd.size()), avm->movie.get()));
    SetBreakpoint(Location(1, 4));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    SetBreakpoint(Location(1, 2));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 3));
    IntervalMgr* timers = player->Intervals();
    avm1::Interpreter& in = avm->runner.Interp();
    in.intervals = timers;
    player->DoActions([this] { avm->Run(); });
    ASSERT_TRUE(player->PausedOnActionThread());
    ASSERT_TRUE(PumpFor(EvtBreakpointHit));
    EXPECT_EQ(Fields(Of(EvtBreakpointHit)[0].payload).U32(), Location(1, 4));
    // The timer fires here while the script waits there: its call waits for the run's end.
    player->now.store(player->now.load() + 100);
    timers->ServiceAll();
    EXPECT_EQ(in.DeferredCallCount(), 1u);
    EXPECT_EQ(avm->out, "");
    // Continued, the script ends and the call is made, stopping in it.
    fake.Send(WireFrame(CmdContinue));
    ASSERT_TRUE(PumpFor(EvtBreakpointHit, 2));
    EXPECT_EQ(Fields(Of(EvtBreakpointHit)[1].payload).U32(), Location(1, 2));
    ASSERT_TRUE(player->PausedOnActionThread());
    ASSERT_NE(Debugger()->StoppedMovie(), nullptr);
    Debugger()->Disconnect();
    EXPECT_FALSE(player->PausedOnActionThread());
    EXPECT_EQ(avm->out, "tick\n");
    EXPECT_EQ(Debugger()->StoppedMovie(), nullptr);
    EXPECT_EQ(Debugger()->stopReason, 0);
    in.intervals = nullptr;
}

// The player shuts down while a script waits at a breakpoint on its action thread: the
// script stops there, and nothing after the breakpoint runs.
TEST_F(ScriptStopsTest, ThePlayerShuttingDownStopsAScriptWaitingOnTheActionThread) {
    LinesMovie m;
    ASSERT_TRUE(StartWithBreakpoint(m, 6, gc.get()));
    player->DoActions([this] { avm->Run(); });
    ASSERT_TRUE(player->PausedOnActionThread());
    player->Shutdown();
    EXPECT_FALSE(player->PausedOnActionThread());
    EXPECT_FALSE(player->ActionThread().IsStarted());
    EXPECT_EQ(avm->out, "");
}

// A call frame whose "this" is no object is listed on the object of the frame within it,
// the innermost on the movie's main timeline.
TEST_F(ScriptStopsTest, AFrameWithoutAThisObjectIsListedOnTheObjectWithinIt) {
    ASSERT_TRUE(StartWithBreakpoint(LinesMovie(LinesMovie::kOnNothing), 3));
    uint64_t hitThis = 0;
    std::vector<uint64_t> ids;
    responder = std::thread([&] {
        Fields hit(Nth(EvtBreakpointHit, 1).payload);
        hit.U32();
        hitThis = hit.U64();
        Fields c(Nth(EvtCallStack, 1).payload);
        c.U32();
        const uint32_t n = c.U32();
        for (uint32_t i = 0; i < n; ++i) {
            c.U32();
            ids.push_back(c.U64());
            c.Str();
        }
        fake.Send(WireFrame(CmdContinue));
    });
    avm->Run();
    responder.join();
    EXPECT_EQ(avm->out, "2\n");
    EXPECT_EQ(hitThis, ~uint64_t(0)) << "the stop itself tells that f runs on nothing";
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[1], ~uint64_t(0));
    EXPECT_EQ(ids[0], ids[1]) << "the main timeline, which the outer block runs on";
}

// Only calls with a line in the debug information are listed: here the block that calls g lies
// before the first line the file tells, so the stop lists g alone, and frame 0 is g's.
TEST_F(ScriptStopsTest, CallsWithoutALineAreLeftOutOfTheCallStack) {
    ActionAssembler body, code;
    body.GetVar("x").Int(1).Op(avm1::kActionAdd2).Op(avm1::kActionReturn);
    code.Jump("define").Label("call");
    code.Str("r").Int(5).Int(1).Str("g").Op(avm1::kActionCallFunction).Op(avm1::kActionSetVariable);
    code.GetVar("r").Trace().Jump("end");
    code.Label("define").DefineFunction("g", {"x"}, body).Jump("call").Label("end");
    const Bytes actions = code.Bytes(true);
    swftest::SwfBuilder builder(8);
    builder.DoAction(actions).ShowFrame().End();
    const Bytes swf = builder.Build();
    const uint32_t bodyAt = uint32_t(Find(swf, body.Bytes(false)));
    ASSERT_LT(bodyAt, swf.size());
    Start(swf);
    SwdBuilder swd;
    swd.Script(kModule, 0, "G.as", "function g(x) { return x + 1; }").Line(kModule, 3, bodyAt);
    ASSERT_TRUE(Debugger()->LoadSwd(swd.Bytes().data(), int32_t(swd.Bytes().size()), avm->movie.get()));
    SetBreakpoint(Location(1, 3));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    std::string stack;
    std::vector<ListedCall> listed;
    uint32_t missing = 0;
    responder = std::thread([&] {
        listed = FirstStopCalls(&stack);
        fake.Send(WireFrame(CmdGetFrame).U32(1));
        missing = Fields(Nth(EvtFrame, 1).payload).U32();
        fake.Send(WireFrame(CmdContinue));
    });
    avm->Run();
    responder.join();
    EXPECT_EQ(avm->out, "6\n");
    EXPECT_EQ(stack, "g(x)\n");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].location, Location(1, 3));
    EXPECT_EQ(listed[0].text, "g(x)");
    EXPECT_EQ(missing, 0xFFFFFFFFu) << "no second frame to ask for";
}

// The call stack tells a method stored on a named function by that function's name, and the
// method by the member's name it was stored under last.
TEST_F(ScriptStopsTest, AMethodOfANamedFunctionIsToldWithItsClass) {
    std::string innermost;
    EXPECT_EQ(StackAtLine3(LinesMovie(LinesMovie::kOnClass), &innermost), "C::f(x)\n");
    EXPECT_EQ(innermost, "C::f(x)");
}

TEST_F(ScriptStopsTest, AFunctionStoredUnderAnotherNameIsToldByIt) {
    std::string innermost;
    EXPECT_EQ(StackAtLine3(LinesMovie(LinesMovie::kRenamedOnClass), &innermost), "C::g(x)\n");
    EXPECT_EQ(innermost, "C::g(x)");
}

TEST_F(ScriptStopsTest, ClearedBreakpointsNoLongerStop) {
    LinesMovie m;
    Start(m.swf);
    // One movie after the other; each gets the next file index.
    uint32_t file = 1;
    for (uint32_t clear : {uint32_t(CmdClearBreakpoint), uint32_t(CmdClearAllBreakpoints)}) {
        if (!avm) avm = std::make_unique<AvmMovie>(m.swf);
        fake.Forget();
        const Bytes swd = m.Swd().Bytes();
        ASSERT_TRUE(Debugger()->LoadSwd(swd.data(), int32_t(swd.size()), avm->movie.get()));
        SetBreakpoint(Location(file, 6));
        SetBreakpoint(Location(file, 1));
        ASSERT_TRUE(PumpFor(EvtBreakpoints, 3));
        EXPECT_EQ(avm->movie->debugInfo->breakpointLocations.size(), 2u);
        if (clear == CmdClearBreakpoint) {
            fake.Send(WireFrame(CmdClearBreakpoint).U32(0).U32(Location(file, 6)));
            fake.Send(WireFrame(CmdClearBreakpoint).U32(0).U32(Location(file, 1)));
        } else {
            fake.Send(WireFrame(CmdClearAllBreakpoints));
        }
        fake.Send(WireFrame(CmdGetPlayerIds));
        ASSERT_TRUE(PumpFor(EvtPlayerIds));
        EXPECT_TRUE(avm->movie->debugInfo->breakpointLocations.empty());
        avm->Run();
        EXPECT_EQ(avm->out, "2\n");
        EXPECT_TRUE(Of(EvtBreakpointHit).empty());
        avm.reset();
        ++file;
    }
}

TEST_F(ScriptStopsTest, NamedRegistersFramesAndThePoolAreReadAtAStop) {
    // function g(n) with n in register 1 and a local t in register 2:
    //   1 g(5);   2 t = 9 inside g;   3 trace(n + 1).
    ActionAssembler store, inner, body, def, call;
    store.Int(9).StoreRegister(2).Op(avm1::kActionPop);
    inner.Reg(1).Int(1).Op(avm1::kActionAdd2).Trace();
    body.Raw(store.Bytes(false)).Raw(inner.Bytes(false));
    def.ConstantPool({"g", "pooled"}).DefineFunction2("g", 3, 0, {{1, "n"}}, body);
    call.Int(5).Int(1).Str("g").Op(avm1::kActionCallFunction).Op(avm1::kActionPop);
    const Bytes bd = def.Bytes(false), bc = call.Bytes(false);
    const Bytes actions = Cat({bd, bc, Bytes{0}});
    swftest::SwfBuilder builder(8);
    builder.DoAction(actions).ShowFrame().End();
    const Bytes swf = builder.Build();
    const uint32_t start = uint32_t(Find(swf, actions));
    const uint32_t bodyAt = start + uint32_t(bd.size() - body.Bytes(false).size());
    Start(swf);
    SwdBuilder swd;
    swd.Script(kModule, 0, "G.as", "").Line(kModule, 1, start + uint32_t(bd.size())).Line(kModule, 2, bodyAt);
    swd.Line(kModule, 3, bodyAt + uint32_t(store.Bytes(false).size()));
    swd.Registers(bodyAt, {{1, "n"}, {2, "t"}, {7, "beyond"}});
    ASSERT_TRUE(Debugger()->LoadSwd(swd.Bytes().data(), int32_t(swd.Bytes().size()), avm->movie.get()));
    SetBreakpoint(Location(1, 3));
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    std::vector<Record> n;
    std::vector<WireMessage> frames, pools;
    Bytes movieBytes, variable;
    responder = std::thread([&] {
        Nth(EvtBreakpointHit, 1);
        n = Value(0, "n", 0);
        for (uint32_t i = 0; i < 3; ++i) {
            fake.Send(WireFrame(CmdGetFrame).U32(i));
            frames.push_back(Nth(EvtFrame, i + 1));
        }
        fake.Send(WireFrame(CmdGetConstantPool).U16(0));
        pools.push_back(Nth(EvtConstantPool, 1));
        fake.Send(WireFrame(CmdGetConstantPool).U16(5));
        pools.push_back(Nth(EvtConstantPool, 2));
        fake.Send(WireFrame(CmdGetSwf).U16(0));
        movieBytes = Nth(EvtSwf, 1).payload;
        // A named register takes a new value, and the debugger hears of it.
        const size_t stores = Of(EvtVariable).size();
        fake.Send(WireFrame(CmdSetVariable).U64(0).Str("n").Str("number").Str("7"));
        variable = Nth(EvtVariable, stores + 1).payload;
        fake.Send(WireFrame(CmdContinue));
    });
    avm->Run();
    responder.join();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].text, "5");
    EXPECT_EQ(avm->out, "8\n");
    Fields reported(variable);
    EXPECT_EQ(reported.U64(), 0u);
    EXPECT_EQ(reported.Str(), "n");
    EXPECT_EQ(movieBytes, swf);

    // The call's frame: its members, "$arguments" where "arguments" stood, the named local,
    // and the parameter's register last; a register beyond the frame's is left out.
    auto names = [](const std::vector<Record>& all) {
        std::string text;
        for (const Record& r : all) text += r.name + (r.text.empty() ? "" : "=" + r.text) + " ";
        return text;
    };
    ASSERT_EQ(frames.size(), 3u);
    Fields head(frames[0].payload);
    EXPECT_EQ(head.U32(), 0u);
    EXPECT_EQ(head.U32(), 0u);
    const std::vector<Record> inG = Records(Bytes(frames[0].payload.begin() + 8, frames[0].payload.end()));
    EXPECT_EQ(names(inG), "frame this t=9 $arguments=1 super n=5 ");
    ASSERT_FALSE(inG.empty());
    EXPECT_EQ(inG[0].type, 3u);
    for (const Record& r : inG) EXPECT_EQ(r.parent, inG[0].id) << r.name;
    // The frame's block: only its stand-in object.
    const std::vector<Record> block = Records(Bytes(frames[1].payload.begin() + 8, frames[1].payload.end()));
    EXPECT_EQ(names(block), "frame ");
    EXPECT_EQ(frames[2].payload, Bytes({0xFF, 0xFF, 0xFF, 0xFF})) << "no third frame";

    Fields pool(pools[0].payload);
    EXPECT_EQ(pool.U16(), 0u);
    EXPECT_EQ(pool.U32(), 2u);
    const std::vector<Record> entries = Records(Bytes(pools[0].payload.begin() + 6, pools[0].payload.end()));
    EXPECT_EQ(names(entries), "cp=g cp=pooled ");
    EXPECT_EQ(entries.at(1).parent, 1u);
    EXPECT_EQ(pools[1].payload, Bytes({5, 0, 0, 0, 0, 0})) << "no such movie";
}

TEST_F(ScriptStopsTest, AFrameNamesOnlyTheRegistersOfItsOwnFunction) {
    // g names its register 1 "t"; h, defined after it, names none:  1 trace(1) in g;  2 trace(2) in h.
    ActionAssembler gBody, hBody, defG, defH, call;
    gBody.Int(1).Trace();
    hBody.Int(2).Trace();
    defG.DefineFunction2("g", 2, 0, {}, gBody);
    defH.DefineFunction2("h", 2, 0, {}, hBody);
    call.Int(0).Str("h").Op(avm1::kActionCallFunction).Op(avm1::kActionPop);
    const Bytes bg = defG.Bytes(false), bh = defH.Bytes(false);
    const Bytes actions = Cat({bg, bh, call.Bytes(false), Bytes{0}});
    swftest::SwfBuilder builder(8);
    builder.DoAction(actions).ShowFrame().End();
    const Bytes swf = builder.Build();
    const uint32_t start = uint32_t(Find(swf, actions));
    const uint32_t gAt = start + uint32_t(bg.size() - gBody.Bytes(false).size());
    const uint32_t hAt = start + uint32_t(bg.size() + bh.size() - hBody.Bytes(false).size());
    Start(swf);
    SwdBuilder swd;
    swd.Script(kModule, 0, "H.as", "").Line(kModule, 1, gAt).Line(kModule, 2, hAt).Registers(gAt, {{1, "t"}});
    ASSERT_TRUE(Debugger()->LoadSwd(swd.Bytes().data(), int32_t(swd.Bytes().size()), avm->movie.get()));
    SetBreakpoint(Location(1, 2));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    WireMessage frame;
    std::vector<Record> t;
    responder = std::thread([&] {
        Nth(EvtBreakpointHit, 1);
        fake.Send(WireFrame(CmdGetFrame).U32(0));
        frame = Nth(EvtFrame, 1);
        t = Value(0, "t", 0);
        fake.Send(WireFrame(CmdContinue));
    });
    avm->Run();
    responder.join();
    EXPECT_TRUE(t.empty()) << "no register of h is named t";
    ASSERT_GE(frame.payload.size(), 8u);
    std::string names;
    for (const Record& r : Records(Bytes(frame.payload.begin() + 8, frame.payload.end()))) names += r.name + " ";
    EXPECT_EQ(names, "frame this $arguments super ");
}

TEST_F(ScriptStopsTest, ScriptMachineFilesShareTheFileCountAndCarryTheirMoviesSwfIndex) {
    LinesMovie m;
    std::unique_ptr<AvmMovie> second = StartWithScriptMovie(m);
    EXPECT_FALSE(Debugger()->ScriptMovieCode(second->movie.get())) << "listed once";
    const int32_t id = Debugger()->NextFileIndex();
    EXPECT_EQ(id, 2) << "the older movie's script took 1";
    Debugger()->ScriptFilesLoaded({{uint32_t(id), "Main.as", second->movie.get()}}, true, true);
    Fields older(Nth(EvtScript, 1).payload), newer(Nth(EvtScript, 2).payload);
    EXPECT_EQ(older.U32(), 1u);
    EXPECT_EQ(newer.U32(), 2u);
    older.U32(), newer.U32();
    older.Str(), older.Str();
    EXPECT_EQ(newer.Str(), "Main.as");
    newer.Str();
    const uint32_t olderSwf = older.U32();
    EXPECT_EQ(newer.U32(), olderSwf + 1) << "the second movie listed";
    Fields count(Of(EvtScriptCount).back().payload);
    EXPECT_EQ(count.U32(), 1u);
    EXPECT_EQ(count.U32(), olderSwf + 1);
    Debugger()->RemoveMovie(second->movie.get());
}

// The code of a movie of the script machine is its debug information: when it arrives, the
// player waits for the debugger, a movie that enabled debugging connects, and a movie whose
// first code arrives while connected has its files told and then their being ready.
TEST_F(ScriptStopsTest, AScriptMachineMoviesFirstCodeIsItsDebugInformationArriving) {
    LinesMovie m;
    MakePlayer();
    avm = std::make_unique<AvmMovie>(m.swf);
    avm->movie->isScript3 = true;
    Debugger()->MovieEnablesDebugger("pw");
    ASSERT_FALSE(Debugger()->IsConnected()) << "no movie is here yet";
    player->waitForDebugger = false;
    EXPECT_TRUE(Debugger()->ScriptMovieCode(avm->movie.get()));
    EXPECT_TRUE(Debugger()->IsConnected());
    EXPECT_EQ(Debugger()->stopReason, 7);
    EXPECT_TRUE(player->waitForDebugger);
    ASSERT_TRUE(fake.WaitForType(EvtDebugInfoReady));

    auto second = std::make_unique<AvmMovie>(m.swf);
    second->movie->isScript3 = true;
    fake.Forget();
    Debugger()->stopReason = 0;
    player->waitForDebugger = false;
    EXPECT_TRUE(Debugger()->ScriptMovieCode(second->movie.get()));
    EXPECT_EQ(Debugger()->stopReason, 7);
    EXPECT_TRUE(player->waitForDebugger);
    const uint32_t id = uint32_t(Debugger()->NextFileIndex());
    Debugger()->ScriptFilesLoaded({{id, "Two.as", second->movie.get()}}, true, true);
    ASSERT_TRUE(fake.WaitForType(EvtDebugInfoReady));
    EXPECT_EQ(fake.Types(), (std::vector<uint32_t>{EvtScriptCount, EvtScript, EvtScriptsDone, EvtDebugInfoReady}));
    Debugger()->RemoveMovie(second->movie.get());
}

TEST_F(ScriptStopsTest, TheMethodTableOfAFileComesFromTheFirstListedMovieThatKnowsIt) {
    LinesMovie m;
    std::unique_ptr<AvmMovie> second = StartWithScriptMovie(m);
    // The script side knows file 1 for the second movie too, but the older movie, listed
    // first, has a script of that number.
    RecordingScriptSide script;
    script.methodsMovie = second->movie.get();
    script.methodFiles = {1, 2};
    Debugger()->SetScriptRequests(&script);
    struct Method {
        uint32_t offset, first, last;
        std::string name;
    };
    const Method a{12, 5, 9, "Main/a"}, unnamed{44, 10, 12, ""};
    struct Case {
        const char* what;
        uint32_t file, line;
        std::vector<Method> methods;
    };
    const std::vector<Case> cases = {
        {"every method of the file", 2, 0, {a, {30, 5, 6, "Main/b"}, unnamed}},
        {"a line below 1 as a signed number", 2, 0xFFFFFFFF, {a, {30, 5, 6, "Main/b"}, unnamed}},
        {"the first method that starts on the line", 2, 5, {a}},
        {"a method without a name", 2, 10, {unnamed}},
        {"a line inside a method that no method starts on", 2, 7, {}},
        {"a file of the movie without ActionScript 3 code", 1, 0, {}},
        {"a file no movie knows", 99, 0, {}},
    };
    for (const Case& c : cases) {
        const size_t before = Of(EvtFunctionNames).size();
        fake.Send(WireFrame(CmdGetFunctionNames).U32(c.file).U32(c.line));
        ASSERT_TRUE(PumpFor(EvtFunctionNames, before + 1)) << c.what;
        Fields f(Of(EvtFunctionNames).back().payload);
        EXPECT_EQ(f.U32(), c.file) << c.what;
        ASSERT_EQ(f.U32(), c.methods.size()) << c.what;
        for (const Method& want : c.methods) {
            EXPECT_EQ(f.U32(), want.offset) << c.what;
            EXPECT_EQ(f.U32(), want.first) << c.what;
            EXPECT_EQ(f.U32(), want.last) << c.what;
            EXPECT_EQ(f.Str(), want.name) << c.what;
        }
        EXPECT_TRUE(f.AtEnd()) << c.what;
    }
    // The action bytes are never sent: the empty answer names the movie asked about.
    fake.Send(WireFrame(CmdSetActions).U16(1).U32(0).U32(4));
    ASSERT_TRUE(PumpFor(EvtActions));
    EXPECT_EQ(Of(EvtActions)[0].payload, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    Debugger()->SetScriptRequests(nullptr);
    Debugger()->RemoveMovie(second->movie.get());
}

TEST_F(ScriptStopsTest, AScriptMachineMovieThatGoesReportsItsFilesThenTheirBreakpointsRemoved) {
    LinesMovie m;
    Start(m.swf);
    AvmMovie second(m.swf);
    second.movie->isScript3 = true;
    ASSERT_TRUE(Debugger()->ScriptMovieCode(second.movie.get()));
    Debugger()->ScriptMovieGone(second.movie.get(), {4, 5}, {4 | (7u << 16)});
    Fields removed(Nth(EvtBreakpointsRemoved, 1).payload);
    EXPECT_EQ(removed.U32(), 1u);
    EXPECT_EQ(removed.U32(), 4u | (7u << 16));
    std::vector<uint32_t> seen;
    for (const WireMessage& w : fake.Messages())
        if (w.type == EvtScriptRemoved) seen.push_back(Fields(w.payload).U32());
        else if (w.type == EvtBreakpointsRemoved) seen.push_back(0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{4, 5, 0})) << "the files, then their breakpoints";
    EXPECT_TRUE(Debugger()->ScriptMovieCode(second.movie.get())) << "the movie left the agent's table";
    Debugger()->RemoveMovie(second.movie.get());
}

TEST_F(ScriptStopsTest, FrameAndValueRequestsGoToTheSideThatHoldsTheStop) {
    // x = 5;  trace(1) on line 2, where the older movie stops.
    ActionAssembler body;
    body.Str("x").Int(5).Op(avm1::kActionSetVariable);
    const Bytes first = body.Bytes(false);
    body.Int(1).Trace();
    const Bytes actions = Cat({body.Bytes(false), Bytes{0}});
    swftest::SwfBuilder builder(8);
    builder.DoAction(actions).ShowFrame().End();
    const Bytes swf = builder.Build();
    const uint32_t start = uint32_t(Find(swf, actions));
    Start(swf);
    RecordingScriptSide script;
    Debugger()->SetScriptRequests(&script);
    SwdBuilder swd;
    swd.Script(kModule, 0, "R.as", "").Line(kModule, 1, start).Line(kModule, 2, start + uint32_t(first.size()));
    ASSERT_TRUE(Debugger()->LoadSwd(swd.Bytes().data(), int32_t(swd.Bytes().size()), avm->movie.get()));
    SetBreakpoint(Location(1, 2));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    WireMessage olderFrame, machineFrame, machineValue;
    std::vector<Record> olderX;
    responder = std::thread([&] {
        Nth(EvtBreakpointHit, 1);
        fake.Send(WireFrame(CmdGetFrame).U32(0));
        olderFrame = Nth(EvtFrame, 1);
        olderX = Value(0, "x", 0);
        // The machine stops inside the held movie (its code called from there): now it answers.
        script.stopped = true;
        fake.Send(WireFrame(CmdGetFrame).U32(0));
        machineFrame = Nth(EvtFrame, 2);
        fake.Send(WireFrame(CmdGetValue).U64(0).Str("x").U32(0));
        machineValue = Nth(EvtValue, 2);
        script.stopped = false;
        fake.Send(WireFrame(CmdContinue));
    });
    avm->Run();
    responder.join();
    Debugger()->SetScriptRequests(nullptr);
    ASSERT_EQ(olderX.size(), 1u);
    EXPECT_EQ(olderX[0].name, "x");
    EXPECT_NE(olderFrame.payload, Bytes({100, 0, 0, 0})) << "the older movie's frame, not the machine's";
    EXPECT_EQ(machineFrame.payload, Bytes({100, 0, 0, 0}));
    EXPECT_EQ(machineValue.payload, Bytes({'v', 0}));
    EXPECT_EQ(script.values, std::vector<std::string>{"x@0/0"});
}

TEST_F(ScriptStopsTest, TheDebuggerChangesVariablesOfAStoppedMovie) {
    LinesMovie m;
    Start(m.swf);
    const Bytes swd = m.Swd().Bytes();
    ASSERT_TRUE(Debugger()->LoadSwd(swd.data(), int32_t(swd.size()), avm->movie.get()));
    SetBreakpoint(Location(1, 7));
    ASSERT_TRUE(PumpFor(EvtBreakpoints, 2));
    struct Case {
        bool onObject;  // by the id of o, else by name from the stopped frame
        const char* name;
        const char* type;
        const char* text;
        const char* readName;
        uint16_t readType;
        const char* readText;
    } cases[] = {
        {false, "r", "Number", "abc", "r", 0, "NaN"},
        {false, "a", "number", "-Infinity", "a", 0, "-Infinity"},
        {false, "_root.s", "string", "changed", "s", 2, "changed"},
        {true, "k", "boolean", "TRUE", "k", 1, "true"},
        {true, "q", "null", "", "q", 5, ""},
        {true, "k2", "kind", "1", "k2", 6, ""},
    };
    std::vector<std::vector<Record>> read;
    responder = std::thread([&] {
        Nth(EvtBreakpointHit, 1);
        const uint64_t o = Value(0, "o", 0).at(0).id;
        for (const Case& c : cases) {
            fake.Send(WireFrame(CmdSetVariable).U64(c.onObject ? o : 0).Str(c.name).Str(c.type).Str(c.text));
            read.push_back(Value(c.onObject ? o : 0, c.readName, 0));
        }
        // An object it never heard of changes nothing.
        fake.Send(WireFrame(CmdSetVariable).U64(999999).Str("k").Str("number").Str("1"));
        fake.Send(WireFrame(CmdContinue));
    });
    avm->Run();
    responder.join();
    ASSERT_EQ(read.size(), std::size(cases));
    for (size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(read[i].size(), 1u) << cases[i].name;
        EXPECT_EQ(read[i][0].type, cases[i].readType) << cases[i].name;
        EXPECT_EQ(read[i][0].text, cases[i].readText) << cases[i].name;
    }
    EXPECT_EQ(avm->out, "NaN\n");
}

TEST_F(ScriptStopsTest, ATooLongPrototypeChainAndAnOpenedUrlAreReported) {
    // A chain of 300 prototypes: instanceof walks it until its limit.
    ActionAssembler a;
    a.Str("i").Int(0).Op(avm1::kActionSetVariable);
    a.Str("p").Int(0).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    a.Label("loop").GetVar("i").Int(300).Op(avm1::kActionLess2).Op(avm1::kActionNot).If("end");
    a.Str("n").Int(0).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    a.GetVar("n").Str("__proto__").GetVar("p").Op(avm1::kActionSetMember);
    a.Str("p").GetVar("n").Op(avm1::kActionSetVariable);
    a.Str("i").GetVar("i").Int(1).Op(avm1::kActionAdd2).Op(avm1::kActionSetVariable);
    a.Jump("loop").Label("end");
    a.GetVar("p").GetVar("Array").Op(avm1::kActionInstanceOf).Trace();
    swftest::SwfBuilder builder(8);
    builder.DoAction(a.Bytes()).ShowFrame().End();
    Start(builder.Build());
    // A movie without debug information is registered all the same.
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    avm->Run();
    ASSERT_TRUE(fake.WaitForType(EvtLevelsExceeded, nullptr, 5)) << avm->out;

    player->debugger->UrlOpened("http://a.example/data.txt");
    WireMessage url;
    ASSERT_TRUE(fake.WaitForType(EvtUrlOpened, &url));
    EXPECT_EQ(url.payload, Bytes({'h', 't', 't', 'p', ':', '/', '/', 'a', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '/', 'd',
                                  'a', 't', 'a', '.', 't', 'x', 't', 0}));
}

TEST_F(ScriptStopsTest, FaultsOfTheRunningCodeAreReportedAsEvents) {
    auto text = [](const std::string& t) {
        Bytes b(t.begin(), t.end());
        b.push_back(0);
        return b;
    };
    ActionAssembler empty, recursion;
    recursion.Int(0).Str("f").Op(avm1::kActionCallFunction).Op(avm1::kActionPop);
    // 258 clips nested in the root, each named "n"; the innermost becomes the target when a
    // set-target path then finds nothing: its path is that of its 256 nearest clips, with no
    // level before them.
    ActionAssembler deep;
    deep.Str("c").GetVar("_root").Op(avm1::kActionSetVariable).Str("i").Int(0).Op(avm1::kActionSetVariable);
    deep.Label("more").Str("c").Int(1).Str("n").Int(2).GetVar("c").Str("createEmptyMovieClip");
    deep.Op(avm1::kActionCallMethod).Op(avm1::kActionSetVariable);
    deep.Str("i").GetVar("i").Op(avm1::kActionIncrement).Op(avm1::kActionSetVariable);
    deep.GetVar("i").Int(258).Op(avm1::kActionLess2).If("more");
    deep.GetVar("c").Op(avm1::kActionSetTarget2).SetTarget("nowhere").SetTarget("");
    std::string deepBase;
    for (int i = 0; i < 256; ++i) deepBase += ".n";
    struct Case {
        const char* name;
        ActionAssembler code;
        uint32_t type;
        Bytes payload;
    } cases[] = {
        {"a set-target path that finds no clip", ActionAssembler().SetTarget("nowhere").SetTarget(""), EvtTargetNotFound,
         text("Target not found: Target=\"nowhere\" Base=\"_level0\"")},
        {"a set-target value that is no clip", ActionAssembler().Int(5).Op(avm1::kActionSetTarget2), EvtTargetNotFound,
         text("Target not found: Target=\"5\" Base=\"_level0\"")},
        {"a base deeper than the path's bound", deep, EvtTargetNotFound,
         text("Target not found: Target=\"nowhere\" Base=\"" + deepBase + "\"")},
        {"a thrown value", ActionAssembler().Str("x").Op(avm1::kActionThrow), EvtException, Bytes({0, 0, 0, 0, 0, 0})},
        {"a with-scope without an object", ActionAssembler().Undefined().With(empty), EvtWithDepthExceeded, Bytes()},
        {"calls nested too deep", ActionAssembler().DefineFunction("f", {}, recursion).Raw(recursion.Bytes(false)),
         EvtCallDepthExceeded, Bytes()},
    };
    LinesMovie m;
    Start(m.swf);
    for (Case& c : cases) {
        swftest::SwfBuilder builder(8);
        builder.DoAction(c.code.Bytes()).ShowFrame().End();
        const Bytes swf = builder.Build();
        avm = std::make_unique<AvmMovie>(swf);
        fake.Forget();
        ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
        avm->Run();
        WireMessage event;
        ASSERT_TRUE(fake.WaitForType(c.type, &event, 5)) << c.name;
        EXPECT_EQ(event.payload, c.payload) << c.name;
    }

    // With break_on_fault the fault stops the movie at the line of the failing action.
    swftest::SwfBuilder builder(8);
    const Bytes code = ActionAssembler().SetTarget("nowhere").SetTarget("").Bytes();
    builder.DoAction(code).ShowFrame().End();
    const Bytes swf = builder.Build();
    avm = std::make_unique<AvmMovie>(swf);
    SwdBuilder swd;
    swd.Script(kModule, 0, "F.as", "").Line(kModule, 1, uint32_t(Find(swf, code)));
    ASSERT_TRUE(Debugger()->LoadSwd(swd.Bytes().data(), int32_t(swd.Bytes().size()), avm->movie.get()));
    fake.Send(WireFrame(CmdSetOption).Str("break_on_fault").Str("on"));
    ASSERT_TRUE(PumpFor(EvtOption));
    uint32_t location = 0;
    const Bytes reason = RunToFirstStop(&location);
    EXPECT_EQ(location, Location(1, 1));
    ASSERT_GE(reason.size(), 2u);
    EXPECT_EQ(Fields(reason).U16(), 3u) << "a fault";
}

// The debugger-stop action asks the movie's debugger for a stop: it comes at the next line, with
// the action's own reason, and the movie goes on once continued.
TEST_F(ScriptStopsTest, TheDebuggerStopActionStopsAtTheNextLine) {
    const Bytes line1 = ActionAssembler().Op(avm1::kActionDebuggerStop).Bytes(false);
    const Bytes line2 = ActionAssembler().Str("after").Trace().Bytes();
    const DebugMovie m = OneFrameMovie(Cat({line1, line2}), "Stop.as", {0, uint32_t(line1.size())});
    Start(m.swf);
    ASSERT_TRUE(Debugger()->LoadSwd(m.swd.data(), int32_t(m.swd.size()), avm->movie.get()));
    uint32_t location = 0;
    const Bytes reason = RunToFirstStop(&location);
    EXPECT_EQ(location, Location(1, 2));
    ASSERT_GE(reason.size(), 2u);
    EXPECT_EQ(Fields(reason).U16(), uint32_t(avm1::kDebugStepStopAction));
    EXPECT_EQ(avm->out, "after\n");
}

// Code of the movie on level 2: a base that is the level's main timeline is named by the level
// alone, a clip inside it after the level.
TEST_F(ScriptStopsTest, ABaseOnAnotherLevelIsNamedFromItsLevel) {
    swftest::SwfBuilder root(8);
    root.ShowFrame().End();
    Start(root.Build());
    ActionAssembler code;
    code.SetTarget("nowhere").SetTarget("");
    code.Int(1).Str("k").Int(2).Str("this").Op(avm1::kActionGetVariable).Str("createEmptyMovieClip");
    code.Op(avm1::kActionCallMethod).Op(avm1::kActionSetTarget2).SetTarget("nowhere").SetTarget("");
    // A clip without a name is named "?".
    code.Int(3).Str("").Int(2).Str("this").Op(avm1::kActionGetVariable).Str("createEmptyMovieClip");
    code.Op(avm1::kActionCallMethod).Op(avm1::kActionSetTarget2).SetTarget("nowhere").SetTarget("");
    swftest::SwfBuilder levelSwf(8);
    levelSwf.DoAction(code.Bytes()).ShowFrame().End();
    ScriptPlayer level(&avm->list);
    level.isRootMovie = false;
    level.depth = 2;
    level.url = "http://a.example/level.swf";
    avm->list.RegisterTimeline(&level);
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, &level));
    Feed(level, levelSwf.Build());
    fake.Forget();
    avm->Run();
    const char* expected[] = {"_level2", "_level2.k", "_level2.?"};
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Bytes payload = Nth(EvtTargetNotFound, i + 1).payload;
        EXPECT_EQ(std::string(payload.begin(), payload.end()),
                  std::string("Target not found: Target=\"nowhere\" Base=\"") + expected[i] + "\"" + '\0');
    }
}

TEST_F(ScriptStopsTest, ObjectsScriptsMakeAndTheirStoresAreNoticedWhileNotQuiet) {
    // o = {k: 2}; o.m = 3; n = new Object(); trace("done");
    ActionAssembler a;
    a.Str("o").Str("k").Int(2).Int(1).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    a.GetVar("o").Str("m").Int(3).Op(avm1::kActionSetMember);
    a.Str("n").Int(0).Str("Object").Op(avm1::kActionNewObject).Op(avm1::kActionSetVariable);
    a.Str("done").Trace();
    swftest::SwfBuilder builder(8);
    builder.DoAction(a.Bytes()).ShowFrame().End();
    const Bytes swf = builder.Build();
    Start(swf);
    for (bool quiet : {true, false}) {
        if (!quiet) {
            fake.Send(WireFrame(CmdSetQuiet).U32(0));
            ASSERT_TRUE(PumpFor(EvtQuiet));
            avm = std::make_unique<AvmMovie>(swf);
        }
        ASSERT_NO_FATAL_FAILURE(RunRegistered());
        ASSERT_EQ(avm->out, "done\n");
        if (quiet) {
            EXPECT_TRUE(Of(EvtObjectCreated).empty());
            EXPECT_TRUE(Of(EvtVariable).empty());
            continue;
        }
        std::vector<WireMessage> made = Of(EvtObjectCreated);
        ASSERT_EQ(made.size(), 2u) << "the literal and the new object";
        const uint64_t o = Fields(made[0].payload).U64();
        bool storedM = false;
        for (const WireMessage& v : Of(EvtVariable)) {
            Fields f(v.payload);
            storedM = storedM || (f.U64() == o && f.Str() == "m");
        }
        EXPECT_TRUE(storedM) << "the store into o";

        // A getter of the prototype is reported with the receiving object as parent.
        avm1::Interpreter& interp = avm->runner.Interp();
        using avm1::ScriptObject;
        ScriptObject* proto = interp.NewObject();
        ScriptObject* getter = interp.NewNative([](avm1::NativeCall&) { return avm1::ScriptAtom::Int(42); });
        proto->AddProperty(interp.Name("g"), avm1::ScriptAtom::Object(getter), avm1::ScriptAtom::Null(), 0);
        ScriptObject* child = interp.NewObject(avm1::ObjectKind::kPlain, proto);
        fake.Forget();
        Debugger()->ReportObjectMembers(child);
        Debugger()->ObjectDeleted(Debugger()->ObjectId(child));
        WireMessage deleted;
        ASSERT_TRUE(fake.WaitForType(EvtObjectDeleted, &deleted));
        std::vector<WireMessage> reported = Of(EvtVariable);
        ASSERT_EQ(reported.size(), 1u);
        Fields g(reported[0].payload);
        const uint64_t childId = g.U64();
        EXPECT_EQ(g.Str(), "g");
        EXPECT_EQ(Fields(deleted.payload).U64(), childId);
        EXPECT_EQ(Debugger()->ObjectById(childId), nullptr) << "forgotten";
    }
}

// After the player reset its security the interpreter builds its global object again: the
// debugger's fixed id names the new one (what scripts store on it is told under that id), and the
// connected debugger hears of it.
TEST_F(ScriptStopsTest, AGlobalObjectBuiltAgainTakesTheGlobalIdAndIsReported) {
    ActionAssembler a;
    a.Str("done").Trace();
    swftest::SwfBuilder builder(8);
    builder.DoAction(a.Bytes()).ShowFrame().End();
    avm1::Interpreter& interp = StartFollowing(builder.Build());
    SecurityPlayerState security;
    interp.securityState = &security;
    ASSERT_NO_FATAL_FAILURE(RunRegistered());
    ASSERT_EQ(avm->out, "done\n");
    avm1::ScriptObject* first = interp.Global();
    ASSERT_EQ(Debugger()->ObjectById(PlayerDebugger::kGlobalObjectId), first);

    fake.Forget();
    ++security.globalObjectResets;
    interp.ReleaseIdleRealms();
    avm1::ScriptObject* rebuilt = interp.Global();
    ASSERT_NE(rebuilt, first);
    EXPECT_EQ(Debugger()->ObjectById(PlayerDebugger::kGlobalObjectId), rebuilt);
    EXPECT_EQ(Debugger()->ObjectId(rebuilt), PlayerDebugger::kGlobalObjectId);

    WireMessage placed;
    ASSERT_TRUE(fake.WaitForType(EvtPlaceObject, &placed));
    Fields p(placed.payload);
    EXPECT_EQ(p.U32(), uint32_t(PlayerDebugger::kGlobalObjectId));
    EXPECT_EQ(p.Str(), "_global");
}

TEST_F(ScriptStopsTest, AGetterPropertyAddedByScriptIsReportedWithItsValue) {
    // function h() { return 7; }  function g() { o2.addProperty("q", h, null); return 42; }
    // o2 = {}; o = {}; o.addProperty("p", g, null); trace("done");
    auto addProperty = [](ActionAssembler& a, const char* object, const char* name, const char* getter) {
        a.Null().GetVar(getter).Str(name).Int(3).GetVar(object).Str("addProperty").Op(avm1::kActionCallMethod);
        a.Op(avm1::kActionPop);
    };
    ActionAssembler h, g, a;
    h.Int(7).Op(avm1::kActionReturn);
    addProperty(g, "o2", "q", "h");
    g.Int(42).Op(avm1::kActionReturn);
    a.DefineFunction("h", {}, h).DefineFunction("g", {}, g);
    a.Str("o2").Int(0).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    a.Str("o").Int(0).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    addProperty(a, "o", "p", "g");
    a.Str("done").Trace();
    ASSERT_NO_FATAL_FAILURE(RunNotQuiet(a));
    ASSERT_EQ(avm->out, "done\n");
    // Name to (parent, number) of the numbers reported.
    std::map<std::string, std::pair<uint64_t, double>> reported;
    for (const WireMessage& v : Of(EvtVariable)) {
        Fields f(v.payload);
        const uint64_t parent = f.U64();
        const std::string name = f.Str();
        if ((name != "p" && name != "q") || f.U16() != 0) continue;
        f.U32();
        const uint64_t bits = f.U64();
        double number = 0;
        std::memcpy(&number, &bits, sizeof number);
        reported[name] = {parent, number};
    }
    ASSERT_EQ(reported.count("p"), 1u) << "the getter's value once the property is added";
    EXPECT_EQ(reported["p"].second, 42);
    // Reporting o runs g, which adds a getter to another object: that one is reported too.
    ASSERT_EQ(reported.count("q"), 1u);
    EXPECT_EQ(reported["q"].second, 7);
    EXPECT_NE(reported["p"].first, reported["q"].first);
}

// function g() { return 42; }  cls.prototype.addProperty("p", g, null);
void AddGetterOf42(ActionAssembler& a, const char* cls) {
    ActionAssembler g;
    g.Int(42).Op(avm1::kActionReturn);
    a.DefineFunction("g", {}, g);
    a.Null().GetVar("g").Str("p").Int(3).GetVar(cls).Str("prototype").Op(avm1::kActionGetMember);
    a.Str("addProperty").Op(avm1::kActionCallMethod).Op(avm1::kActionPop);
}

TEST_F(ScriptStopsTest, ANewStringReportsTheGettersOfItsPrototypes) {
    // function g() { return 42; }  String.prototype.addProperty("p", g, null);
    // s = new String("x"); trace("done");
    ActionAssembler a;
    AddGetterOf42(a, "String");
    a.Str("s").Str("x").Int(1).Str("String").Op(avm1::kActionNewObject).Op(avm1::kActionSetVariable);
    a.Str("done").Trace();
    ASSERT_NO_FATAL_FAILURE(RunNotQuiet(a));
    ASSERT_EQ(avm->out, "done\n");
    // The prototype's report when the property is added, then the new instance's.
    std::vector<uint64_t> parents;
    for (const WireMessage& v : Of(EvtVariable)) {
        Fields f(v.payload);
        const uint64_t parent = f.U64();
        if (f.Str() != "p" || f.U16() != 0) continue;
        f.U32();
        const uint64_t bits = f.U64();
        double number = 0;
        std::memcpy(&number, &bits, sizeof number);
        EXPECT_EQ(number, 42);
        parents.push_back(parent);
    }
    ASSERT_EQ(parents.size(), 2u);
    EXPECT_NE(parents[0], parents[1]);
}

TEST_F(ScriptStopsTest, TheBuiltInConstructorsReportTheirNewInstances) {
    // function g() { return 42; }  Object.prototype.addProperty("p", g, null); then each
    // constructor once with new, and two calls that make no instance.
    ActionAssembler a;
    AddGetterOf42(a, "Object");
    struct Made {
        const char* cls;
        std::vector<const char*> args;
    };
    const std::vector<Made> made = {{"TextField", {}}, {"TextFormat", {}}, {"XML", {"<a><b/></a>"}},
                                    {"Sound", {}},     {"PrintJob", {}},   {"MovieClipLoader", {}}};
    for (const Made& m : made) {
        for (size_t i = m.args.size(); i-- > 0;) a.Str(m.args[i]);
        a.Int(int32_t(m.args.size())).Str(m.cls).Op(avm1::kActionNewObject).Op(avm1::kActionPop);
    }
    a.Str("a").Int(1).Int(2).Str("XMLNode").Op(avm1::kActionNewObject).Op(avm1::kActionPop);
    a.Int(0).GetVar("TextField").Str("StyleSheet").Op(avm1::kActionNewMethod).Op(avm1::kActionPop);
    // No value for the node, and Sound as a function: neither makes an instance.
    a.Int(1).Int(1).Str("XMLNode").Op(avm1::kActionNewObject).Op(avm1::kActionPop);
    a.Int(0).Str("Sound").Op(avm1::kActionCallFunction).Op(avm1::kActionPop);
    a.Str("done").Trace();
    ASSERT_NO_FATAL_FAILURE(RunNotQuiet(a));
    ASSERT_EQ(avm->out, "done\n");
    std::set<uint64_t> parents;
    size_t reports = 0;
    for (const WireMessage& v : Of(EvtVariable)) {
        Fields f(v.payload);
        const uint64_t parent = f.U64();
        if (f.Str() != "p" || f.U16() != 0) continue;
        ++reports;
        parents.insert(parent);
    }
    // Object.prototype's when the property is added, then one for each instance made.
    EXPECT_EQ(reports, 1 + made.size() + 2);
    EXPECT_EQ(parents.size(), reports);
}

TEST_F(ScriptStopsTest, AGetterThatThrowsIsReportedUndefinedAndTheScriptRunsOn) {
    // function g() { throw "boom"; }  o = {}; o.addProperty("p", g, null); trace("done");
    ActionAssembler g, a;
    g.Str("boom").Op(avm1::kActionThrow);
    a.DefineFunction("g", {}, g);
    a.Str("o").Int(0).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    a.Null().GetVar("g").Str("p").Int(3).GetVar("o").Str("addProperty").Op(avm1::kActionCallMethod);
    a.Op(avm1::kActionPop);
    a.Str("done").Trace();
    ASSERT_NO_FATAL_FAILURE(RunNotQuiet(a));
    // The report's getter call is the debugger's: its exception stays out of the script.
    EXPECT_EQ(avm->out, "done\n");
    size_t reports = 0;
    for (const WireMessage& v : Of(EvtVariable)) {
        Fields f(v.payload);
        f.U64();
        if (f.Str() != "p") continue;
        ++reports;
        EXPECT_EQ(f.U16(), PlayerDebugger::TypeCode(avm1::ScriptAtom()));
    }
    EXPECT_EQ(reports, 1u);
}

// A sprite placed as "box" on frame 1 and taken off on frame 2; frame 1's script runs `code`.
Bytes BoxMovie(const ActionAssembler& code) {
    swftest::SwfBuilder inner(8), builder(8);
    inner.ShowFrame().End();
    const std::string name = "box";
    builder.DefineSprite(1, inner).PlaceObject2(1, 1, nullptr, &name).DoAction(code.Bytes()).ShowFrame();
    builder.RemoveObject2(1).ShowFrame().End();
    return builder.Build();
}

// A text field's object goes with the field: its removal is reported as the object's deletion.
TEST_F(ScriptStopsTest, ARemovedTextFieldIsReportedDeleted) {
    // Frame 1: this.createTextField("t", 5, 0, 0, 10, 10); t.v = 1. Frame 2: t.removeTextField().
    ActionAssembler first, second;
    first.Int(10).Int(10).Int(0).Int(0).Int(5).Str("t").Int(6).GetVar("this").Str("createTextField");
    first.Op(avm1::kActionCallMethod).Op(avm1::kActionPop);
    first.GetVar("t").Str("v").Int(1).Op(avm1::kActionSetMember);
    second.Int(0).GetVar("t").Str("removeTextField").Op(avm1::kActionCallMethod).Op(avm1::kActionPop);
    swftest::SwfBuilder builder(8);
    builder.DoAction(first.Bytes()).ShowFrame().DoAction(second.Bytes()).ShowFrame().End();
    Start(builder.Build());
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    avm->Run();
    uint64_t field = 0;
    ASSERT_TRUE(fake.WaitFor([&](const std::vector<WireMessage>& all) {
        for (const WireMessage& m : all) {
            if (m.type != EvtVariable) continue;
            Fields f(m.payload);
            const uint64_t parent = f.U64();
            if (f.Str() == "v") field = parent;
        }
        return field != 0;
    })) << "the field's member";
    fake.Forget();
    avm->list.AdvanceFrame();
    avm->Run();
    ASSERT_TRUE(fake.WaitFor([&](const std::vector<WireMessage>& all) {
        for (const WireMessage& m : all)
            if (m.type == EvtObjectDeleted && Fields(m.payload).U64() == field) return true;
        return false;
    })) << "the removed field's object";
}

TEST_F(ScriptStopsTest, ConnectReportsReplayTheClipsAndObjectsThatExist) {
    // The script never reaches the clip; it leaves an object in o.
    ActionAssembler a;
    a.Str("o").Str("m").Int(1).Int(1).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    Start(BoxMovie(a));
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    avm->Run();
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    auto replay = [&] {
        fake.Forget();
        Debugger()->SendConnectReports();
        EXPECT_TRUE(fake.WaitForType(EvtScriptsDone));
    };
    replay();
    std::vector<std::string> paths;
    std::map<std::string, uint64_t> ids;
    for (const WireMessage& m : Of(EvtPlaceObject)) {
        Fields f(m.payload);
        // The global form carries a 32-bit id.
        const uint64_t id = m.payload.size() == 4 + sizeof("_global") ? f.U32() : f.U64();
        paths.push_back(f.Str());
        ids[paths.back()] = id;
    }
    ASSERT_EQ(paths, (std::vector<std::string>{"/", "/box", "_global"}));
    uint64_t o = 0;
    for (const WireMessage& v : Of(EvtVariable)) {
        Fields f(v.payload);
        if (f.U64() != ids["/"] || f.Str() != "o") continue;
        f.U16();
        f.U32();
        o = f.U64();
    }
    ASSERT_NE(o, 0u) << "the root's members are reported";
    avm1::ScriptObject* box = Debugger()->ObjectById(ids["/box"]);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->IsClip());

    // A second connection hears of the object the first was told about.
    replay();
    bool announced = false;
    for (const WireMessage& m : Of(EvtObjectCreated)) announced = announced || Fields(m.payload).U64() == o;
    EXPECT_TRUE(announced);
    EXPECT_NE(Debugger()->ObjectById(o), nullptr) << "the ids just announced stay good";
}

TEST_F(ScriptStopsTest, ConnectReportsReplayTheClipsOfEveryLevel) {
    // Level 0's script runs, so the agent follows the interpreter; it never reaches a clip.
    ActionAssembler a;
    a.Str("n").Int(1).Op(avm1::kActionSetVariable);
    Start(BoxMovie(a));
    // A second movie on level 1, as a load into "_level1" makes it.
    ScriptPlayer second(&avm->list);
    second.url = "http://a.example/second.swf";
    second.depth = 1;
    avm->list.RegisterTimeline(&second);
    Feed(second, BoxMovie(ActionAssembler()));
    RunThenReplay();
    if (HasFatalFailure()) return;
    std::vector<std::string> paths;
    for (const WireMessage& m : Of(EvtPlaceObject)) {
        Fields f(m.payload);
        if (m.payload.size() == 4 + sizeof("_global")) f.U32();
        else f.U64();
        paths.push_back(f.Str());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/box", "_level1", "_level1/box", "_global"}));
}

// The replay walks every child, through objects that are no clips (a button's states), places
// the level roots and movie clips it finds, and tells each timeline's members again after its
// children's reports.
TEST_F(ScriptStopsTest, ConnectReportsTellEachTimelinesMembersAgainAfterItsChildren) {
    ActionAssembler a;
    a.Str("n").Int(1).Op(avm1::kActionSetVariable);
    swftest::SwfBuilder empty(8), box(8), builder(8);
    empty.ShowFrame().End();
    const std::string inner = "inner", boxName = "box", button = "btn";
    box.PlaceObject2(1, 1, nullptr, &inner).ShowFrame().End();
    builder.DefineSprite(1, empty).DefineSprite(3, box);
    builder.DefineButton(2, {swftest::ButtonRecord{0x1, 1, 1, {}}}, {0});
    builder.PlaceObject2(1, 3, nullptr, &boxName).PlaceObject2(2, 2, nullptr, &button).DoAction(a.Bytes()).ShowFrame();
    builder.End();
    Start(builder.Build());
    RunThenReplay();
    if (HasFatalFailure()) return;

    // What was told in order: placements by path, members as "id.name".
    std::vector<std::string> told;
    std::map<uint64_t, std::string> pathOf;
    for (const WireMessage& m : fake.Messages()) {
        Fields f(m.payload);
        if (m.type == EvtPlaceObject) {
            const uint64_t id = m.payload.size() == 4 + sizeof("_global") ? f.U32() : f.U64();
            const std::string path = f.Str();
            if (path == "_global") break;
            pathOf[id] = path;
            told.push_back(path);
        } else if (m.type == EvtVariable) {
            const uint64_t parent = f.U64();
            const std::string name = f.Str();
            if (name == "n" || name == "$version") continue;
            if (pathOf.count(parent)) told.push_back(pathOf[parent] + "." + name);
        }
    }
    std::vector<std::string> placed;
    for (const std::string& t : told)
        if (t.find('.') == std::string::npos) placed.push_back(t);
    ASSERT_GE(placed.size(), 4u) << ::testing::PrintToString(told);
    EXPECT_EQ(std::vector<std::string>(placed.begin(), placed.begin() + 3),
              (std::vector<std::string>{"/", "/box", "/box/inner"}));
    EXPECT_EQ(placed.size(), 4u) << "the clip in the button's state is placed too: " << ::testing::PrintToString(told);
    // The root's member "n" is told as it is placed and once more after everything under it.
    std::vector<uint64_t> rootN;
    size_t index = 0, lastPlacement = 0;
    for (const WireMessage& m : fake.Messages()) {
        Fields f(m.payload);
        if (m.type == EvtPlaceObject) {
            const uint64_t id = m.payload.size() == 4 + sizeof("_global") ? f.U32() : f.U64();
            if (f.Str() != "_global" && pathOf[id] != "/") lastPlacement = index;
        } else if (m.type == EvtVariable && pathOf[f.U64()] == "/" && f.Str() == "n") {
            rootN.push_back(index);
        }
        ++index;
    }
    ASSERT_EQ(rootN.size(), 2u) << ::testing::PrintToString(told);
    EXPECT_GT(rootN[1], lastPlacement) << "after the children's reports";
}

TEST_F(ScriptStopsTest, CollectedObjectsAndRemovedClipsAreReportedDeleted) {
    // box.v = 1; o = {k: 2}; o = undefined
    ActionAssembler a;
    a.GetVar("box").Str("v").Int(1).Op(avm1::kActionSetMember);
    a.Str("o").Str("k").Int(2).Int(1).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    a.Str("o").Undefined().Op(avm1::kActionSetVariable);
    Start(BoxMovie(a));
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    avm->Run();
    WireMessage made, placed, deleted;
    ASSERT_TRUE(fake.WaitForType(EvtObjectCreated, &made));
    ASSERT_TRUE(fake.WaitForType(EvtPlaceObject, &placed));
    const uint64_t o = Fields(made.payload).U64(), box = Fields(placed.payload).U64();
    // The heap's own collection work may free the object before it is asked to, while the run
    // is still being reported: its deletion counts from the run on.
    avm->runner.Interp().Collect();
    ASSERT_TRUE(fake.WaitFor([&](const std::vector<WireMessage>& all) {
        for (const WireMessage& m : all)
            if (m.type == EvtObjectDeleted && Fields(m.payload).U64() == o) return true;
        return false;
    })) << "the collected object is reported deleted";
    EXPECT_EQ(Debugger()->ObjectById(o), nullptr);

    fake.Forget();
    avm->list.AdvanceFrame();
    avm->Run();
    ASSERT_TRUE(fake.WaitForType(EvtObjectDeleted, &deleted));
    EXPECT_EQ(Fields(deleted.payload).U64(), box);
    avm->runner.Interp().Collect();
    fake.Send(WireFrame(CmdGetPlayerIds));
    ASSERT_TRUE(PumpFor(EvtPlayerIds));
    EXPECT_EQ(Of(EvtObjectDeleted).size(), 1u) << "once, not again when the clip's object is collected";
}

// A variable that still holds a clip after the clip went is a clip that no longer exists,
// in a listing and in a store report alike.
TEST_F(ScriptStopsTest, AClipValueWhoseClipIsGoneIsReportedAsNoLongerExisting) {
    // Frame 1: kept = box. Frame 2: box is removed; again = kept.
    ActionAssembler first, second;
    first.Str("kept").GetVar("box").Op(avm1::kActionSetVariable);
    second.Str("again").GetVar("kept").Op(avm1::kActionSetVariable);
    swftest::SwfBuilder inner(8), builder(8);
    inner.ShowFrame().End();
    const std::string name = "box";
    builder.DefineSprite(1, inner).PlaceObject2(1, 1, nullptr, &name).DoAction(first.Bytes()).ShowFrame();
    builder.RemoveObject2(1).DoAction(second.Bytes()).ShowFrame().End();
    Start(builder.Build());
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    avm->Run();
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    fake.Forget();
    avm->list.AdvanceFrame();
    avm->Run();
    WireMessage stored;
    ASSERT_TRUE(fake.WaitFor([&](const std::vector<WireMessage>& all) {
        for (const WireMessage& m : all) {
            if (m.type != EvtVariable) continue;
            Fields f(m.payload);
            f.U64();
            if (f.Str() == "again") {
                stored = m;
                return true;
            }
        }
        return false;
    }));
    Fields again(stored.payload);
    again.U64();
    again.Str();
    EXPECT_EQ(again.U16(), 4u) << "still a clip";
    again.U32();
    EXPECT_EQ(again.U64(), 0u) << "with no object";
    EXPECT_TRUE(again.AtEnd());

    fake.Send(WireFrame(CmdGetValue).U64(0).Str("_root").U32(2));
    ASSERT_TRUE(PumpFor(EvtValue, 1));
    const Bytes listing = Of(EvtValue)[0].payload;
    Bytes kept = {'k', 'e', 'p', 't', 0, 4, 0};  // the name and the clip's type code
    const size_t at = Find(listing, kept);
    ASSERT_LT(at, listing.size());
    Fields f(listing, at + kept.size());
    f.U32();  // flags
    EXPECT_EQ(f.U32(), 0xFFFFFFFFu) << "the clip no longer exists";
}

TEST_F(ScriptStopsTest, OlderScriptsInAScript3PlayerTellNoPlacementsNorDeletions) {
    // o = {k: 2}; o = undefined, in a movie the player of ActionScript 3 content runs.
    ActionAssembler a;
    a.Str("o").Str("k").Int(2).Int(1).Op(avm1::kActionInitObject).Op(avm1::kActionSetVariable);
    a.Str("o").Undefined().Op(avm1::kActionSetVariable);
    rootMovie.as3 = true;
    Start(BoxMovie(a));
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    avm->Run();
    WireMessage made;
    ASSERT_TRUE(fake.WaitForType(EvtObjectCreated, &made));
    const uint64_t o = Fields(made.payload).U64();
    avm->runner.Interp().Collect();
    avm->list.AdvanceFrame();
    avm->Run();
    avm->runner.Interp().Collect();
    // What was sent before the replay has arrived once the replay's end has.
    const size_t done = Of(EvtScriptsDone).size();
    Debugger()->SendConnectReports();
    ASSERT_EQ(Nth(EvtScriptsDone, done + 1).type, EvtScriptsDone);
    EXPECT_TRUE(Of(EvtPlaceObject).empty()) << "neither as the clip is placed nor in the connect reports";
    EXPECT_TRUE(Of(EvtObjectDeleted).empty());
    EXPECT_EQ(Debugger()->ObjectById(o), nullptr) << "the collected object's id is forgotten all the same";
}

// In a player of ActionScript 3 content, a fault that break_on_fault stops at asks the
// machine's side to stop its running code; one that never stops asks nothing.
TEST_F(ScriptStopsTest, AFaultInAScript3PlayerAsksTheMachineToStop) {
    LinesMovie m;
    rootMovie.as3 = true;
    Start(m.swf);
    RecordingScriptSide script;
    Debugger()->SetScriptRequests(&script);
    struct Case {
        const char* what;
        int32_t kind;
        bool breakOnFault, consoleErrors;
        int stops;
    };
    const Case cases[] = {
        {"a console error", debugger::kEventConsoleLine, true, true, 1},
        {"the script time limit", debugger::kEventScriptStuck, true, false, 1},
        {"the call depth limit", debugger::kEventCallDepth, true, false, 1},
        {"an opened URL never stops", debugger::kEventUrlOpened, true, false, 0},
        {"a console error that is not sent", debugger::kEventConsoleLine, true, false, 0},
        {"without break_on_fault", debugger::kEventScriptStuck, false, false, 0},
    };
    for (const Case& c : cases) {
        script.entered = 0;
        Debugger()->breakOnFault = c.breakOnFault;
        Debugger()->consoleErrors = c.consoleErrors;
        Debugger()->SendEvent(c.kind, "line\r\n");
        EXPECT_EQ(script.entered, c.stops) << c.what;
    }
    // The debugger's own evaluation does not stop.
    script.entered = 0;
    Debugger()->breakOnFault = true;
    Debugger()->evaluating = true;
    Debugger()->SendEvent(debugger::kEventScriptStuck, nullptr);
    Debugger()->evaluating = false;
    EXPECT_EQ(script.entered, 0);
    Debugger()->breakOnFault = false;
    Debugger()->SetScriptRequests(nullptr);
}

TEST_F(ScriptStopsTest, ClipsPlacedBeforeTheMovieWasFollowedAreReportedOnceItIs) {
    // Frame 1 places "box" and runs before the movie is registered; frame 2 stores box.v = 2.
    swftest::SwfBuilder inner(8), builder(8);
    inner.ShowFrame().End();
    const std::string name = "box";
    ActionAssembler first, second;
    first.Str("n").Int(1).Op(avm1::kActionSetVariable);
    second.GetVar("box").Str("v").Int(2).Op(avm1::kActionSetMember);
    builder.DefineSprite(1, inner).PlaceObject2(1, 1, nullptr, &name).DoAction(first.Bytes()).ShowFrame();
    builder.DoAction(second.Bytes()).ShowFrame().End();
    Start(builder.Build());
    avm->Run();
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    fake.Forget();
    avm->list.AdvanceFrame();
    avm->Run();
    fake.Send(WireFrame(CmdGetPlayerIds));
    ASSERT_TRUE(PumpFor(EvtPlayerIds));
    std::vector<std::string> paths;
    uint64_t box = 0;
    for (const WireMessage& m : Of(EvtPlaceObject)) {
        Fields f(m.payload);
        box = f.U64();
        paths.push_back(f.Str());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/box"})) << "the placed clip, once; the level's root is no placed clip";
    avm1::ScriptObject* object = Debugger()->ObjectById(box);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->IsClip());
    bool stored = false;
    for (const WireMessage& v : Of(EvtVariable)) {
        Fields f(v.payload);
        stored = stored || (f.U64() == box && f.Str() == "v");
    }
    EXPECT_TRUE(stored) << "its store is reported under the id it was placed with";
}

// Two sandboxes of remote movies that may not reach each other, from a table of their own.
struct TwoSandboxes {
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    int firstMovie = 0, secondMovie = 0;
    std::shared_ptr<SecurityContext> first, second;
    TwoSandboxes() {
        table.Init(&config, &state);
        first = ContextOf("http://a.example/m.swf", &firstMovie);
        second = ContextOf("http://b.example/other.swf", &secondMovie);
    }
    std::shared_ptr<SecurityContext> ContextOf(const char* url, const void* owner) {
        UrlResolution where;
        where.Set(url);
        return table.CreateContext(where, 8, false, SecurityContextTable::kLoadNormal, owner);
    }
};

// The debugger reads and changes values of any sandbox, whatever sandbox's code is current,
// and that code's sandbox is current again afterwards.
TEST_F(ScriptStopsTest, ValuesOfASandboxTheRunningCodeMayNotReachAreReadAndSet) {
    LinesMovie m;
    avm1::Interpreter& interp = StartFollowing(m.swf);
    TwoSandboxes sandboxes;
    std::shared_ptr<SecurityContext> running = sandboxes.first, other = sandboxes.second;
    ASSERT_TRUE(running && other);
    ASSERT_FALSE(running->CanAccess(other.get(), false));
    avm1::ScriptObject* theirs = interp.NewObject();
    theirs->SetMemberByName("k", avm1::ScriptAtom::Int(2));
    theirs->SetSecurityContext(other);
    const uint64_t id = Debugger()->ObjectId(theirs);
    interp.SetCurrentSecurityContext(running);
    auto read = [&] {
        const size_t before = Of(EvtValue).size();
        fake.Send(WireFrame(CmdGetValue).U64(id).Str("k").U32(0));
        EXPECT_TRUE(PumpFor(EvtValue, before + 1));
        return Records(Of(EvtValue).back().payload);
    };
    std::vector<Record> k = read();
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].text, "2");
    fake.Send(WireFrame(CmdSetVariable).U64(id).Str("k").Str("number").Str("5"));
    k = read();
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].text, "5");
    EXPECT_EQ(interp.CurrentSecurityContext(), running.get());
    interp.SetCurrentSecurityContext(nullptr);
}

// A store the debugger makes by path, or to the focused clip's properties, is the root
// movie's: its sandbox decides what the store reaches, as it would for the movie's own code.
// Whatever code was current is current again afterwards.
TEST_F(ScriptStopsTest, StoresByPathAndToPropertiesAreJudgedAsTheRootMoviesOwn) {
    swftest::SwfBuilder inner(8), builder(8);
    inner.ShowFrame().End();
    const std::string boxName = "box";
    builder.DefineSprite(1, inner).PlaceObject2(1, 1, nullptr, &boxName).ShowFrame().End();
    avm1::Interpreter& interp = StartFollowing(builder.Build());
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    avm->Run();
    WireMessage placed;
    ASSERT_TRUE(fake.WaitForType(EvtPlaceObject, &placed));
    const uint64_t boxId = Fields(placed.payload).U64();
    avm1::ScriptObject* box = Debugger()->ObjectById(boxId);
    avm1::ScriptObject* root = interp.ClipObject(avm->movie.get());
    ASSERT_TRUE(box && root);
    ASSERT_EQ(interp.Clips()->Root(), avm->movie.get());

    TwoSandboxes sandboxes;
    SecurityPlayerState& state = sandboxes.state;
    std::shared_ptr<SecurityContext> mine = sandboxes.first, theirs = sandboxes.second;
    // The player's own movies' clips are changed by their own code only.
    std::shared_ptr<SecurityContext> system = sandboxes.table.GetSystemContext();
    ASSERT_TRUE(mine && theirs && system && system->IsExactDomainForced());
    ASSERT_FALSE(mine->CanAccess(theirs.get(), true));
    root->SetSecurityContext(mine);

    size_t pings = Of(EvtPlayerIds).size();
    auto settle = [&] {
        fake.Send(WireFrame(CmdGetPlayerIds));
        ASSERT_TRUE(PumpFor(EvtPlayerIds, ++pings));
    };
    auto member = [&](avm1::ScriptObject* o, const char* name) {
        avm1::ScriptAtom v;
        return interp.GetMember(o, interp.Name(name), &v) ? interp.ToNumber(v) : -1.0;
    };
    auto x = [&] { return interp.ToNumber(interp.Clips()->GetProperty(box->GetSObject(), avm1::kPropX)); };

    box->SetSecurityContext(theirs);
    fake.Send(WireFrame(CmdSetVariable).U64(0).Str("k").Str("number").Str("5"));
    fake.Send(WireFrame(CmdSetVariable).U64(0).Str("box.k").Str("number").Str("6"));
    settle();
    EXPECT_EQ(member(root, "k"), 5) << "the root's own variable";
    EXPECT_EQ(member(box, "k"), -1) << "a clip of a sandbox the root may not reach";
    EXPECT_EQ(interp.CurrentSecurityContext(), nullptr);
    box->SetSecurityContext(mine);
    fake.Send(WireFrame(CmdSetVariable).U64(0).Str("box.k").Str("number").Str("7"));
    settle();
    EXPECT_EQ(member(box, "k"), 7) << "a clip of the root's own sandbox";

    // The player's network side acts for the root movie too while the store runs (a watch
    // the store calls sees it), and for no movie afterwards.
    SecurityPlayerState* savedState = interp.securityState;
    interp.securityState = &state;
    std::shared_ptr<SecurityContext> seen;
    avm1::ScriptObject* watcher = interp.NewNative([&](avm1::NativeCall&) {
        seen = state.current;
        return avm1::ScriptAtom::Int(8);
    });
    ASSERT_TRUE(root->Watch(interp.Name("w"), avm1::ScriptAtom::Object(watcher), avm1::ScriptAtom(), true));
    fake.Send(WireFrame(CmdSetVariable).U64(0).Str("w").Str("number").Str("1"));
    settle();
    EXPECT_EQ(member(root, "w"), 8);
    EXPECT_EQ(seen, mine);
    EXPECT_EQ(state.current, nullptr);
    interp.securityState = savedState;

    fake.Send(WireFrame(CmdSetFocus).U64(boxId));
    settle();
    box->SetSecurityContext(system);
    fake.Send(WireFrame(CmdSetProperty).U64(boxId).U16(avm1::kPropX).Str("number").Str("15"));
    settle();
    EXPECT_EQ(x(), 0) << "a clip only its own code changes";
    box->SetSecurityContext(mine);
    fake.Send(WireFrame(CmdSetProperty).U64(boxId).U16(avm1::kPropX).Str("number").Str("15"));
    settle();
    EXPECT_EQ(x(), 15);
    EXPECT_EQ(interp.CurrentSecurityContext(), nullptr);
}

// A getter or watch a debugger read or store runs acts for no movie on the network side either;
// a store by path acts for the root movie; the stopped code's context is current again after.
TEST_F(ScriptStopsTest, ReadsAndStoresLeaveTheNetworkSideWithoutTheStoppedCodesContext) {
    LinesMovie m;
    avm1::Interpreter& interp = StartFollowing(m.swf);
    TwoSandboxes sandboxes;
    SecurityPlayerState& state = sandboxes.state;
    std::shared_ptr<SecurityContext> running = sandboxes.first, rootContext = sandboxes.second;
    ASSERT_TRUE(running && rootContext);
    avm1::ScriptObject* root = interp.ClipObject(interp.Clips()->Root());
    ASSERT_NE(root, nullptr);
    root->SetSecurityContext(rootContext);
    SecurityPlayerState* savedState = interp.securityState;
    interp.securityState = &state;

    std::shared_ptr<SecurityContext> seen;
    int calls = 0;
    avm1::ScriptObject* spy = interp.NewNative([&](avm1::NativeCall&) {
        seen = state.current;
        ++calls;
        return avm1::ScriptAtom::Int(8);
    });
    const avm1::ScriptAtom spyAtom = avm1::ScriptAtom::Object(spy);
    avm1::ScriptObject* object = interp.NewObject();
    ASSERT_TRUE(object->AddProperty(interp.Name("g"), spyAtom, avm1::ScriptAtom::Null(), 0));
    object->SetMemberByName("w", avm1::ScriptAtom::Int(1));
    ASSERT_TRUE(object->Watch(interp.Name("w"), spyAtom, avm1::ScriptAtom(), true));
    ASSERT_TRUE(root->Watch(interp.Name("rw"), spyAtom, avm1::ScriptAtom(), true));
    const uint64_t id = Debugger()->ObjectId(object);

    size_t pings = Of(EvtPlayerIds).size();
    struct Case {
        const char* what;
        WireFrame request;
        std::shared_ptr<SecurityContext> expected;
    };
    const Case cases[] = {
        {"a getter run by a read", WireFrame(CmdGetValueInvoke).U64(id).Str("g").U32(0), nullptr},
        {"a watch run by a store to an object", WireFrame(CmdSetVariable).U64(id).Str("w").Str("number").Str("2"), nullptr},
        {"a watch run by a store by path", WireFrame(CmdSetVariable).U64(0).Str("rw").Str("number").Str("3"), rootContext},
    };
    for (const Case& c : cases) {
        calls = 0;
        seen = running;
        state.current = running;
        fake.Send(c.request);
        fake.Send(WireFrame(CmdGetPlayerIds));
        ASSERT_TRUE(PumpFor(EvtPlayerIds, ++pings)) << c.what;
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(seen.get(), c.expected.get()) << c.what;
        EXPECT_EQ(state.current.get(), running.get()) << c.what << ": the stopped code's context afterwards";
    }
    state.current.reset();
    interp.securityState = savedState;
}

TEST_F(ScriptStopsTest, WatchesOnMembersAndObjectsArmAStopAtTheirAccesses) {
    LinesMovie m;
    avm1::Interpreter& interp = StartFollowing(m.swf);
    PlayerDebugger* d = Debugger();
    avm1::ScriptObject* holder = interp.NewObject();
    avm1::ScriptObject* inner = interp.NewObject();
    holder->SetMemberByName("n", avm1::ScriptAtom::Int(1));
    holder->SetMemberByName("inner", avm1::ScriptAtom::Object(inner));
    const uint64_t id = d->ObjectId(holder);
    struct Reply {
        uint16_t result, previousKind, previousTag;
    };
    auto watch = [&](bool add, const std::string& name, uint16_t kind, uint16_t tag) {
        const size_t before = Of(EvtWatchWide).size();
        WireFrame w(add ? CmdAddWatchWide : CmdRemoveWatchWide);
        w.U64(id).Str(name);
        if (add) w.U16(kind).U16(tag);
        fake.Send(w);
        EXPECT_TRUE(PumpFor(EvtWatchWide, before + 1));
        Fields f(Of(EvtWatchWide).back().payload);
        Reply r{f.U16(), f.U16(), f.U16()};
        EXPECT_EQ(f.U16(), kind);
        EXPECT_EQ(f.U16(), tag);
        EXPECT_EQ(f.U64(), id);
        EXPECT_EQ(f.Str(), name);
        return r;
    };
    // Whether the access arms a stop with the watch reason.
    auto stops = [&](auto access) {
        d->stopReason = 0;
        d->stepArmed = false;
        access();
        return d->stopReason == 2 && d->stepArmed;
    };
    auto read = [&](const char* name) { return stops([&] { interp.GetMemberUtf8(holder, name); }); };
    auto write = [&](const char* name) {
        return stops([&] { interp.SetMember(holder, interp.Name(name), holder->FindVariable(interp.Name(name), interp.Rule().caseSensitive)->value.Get()); });
    };

    Reply r = watch(true, "n", avm1::kDebugWatchWrite, 7);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.previousKind, 0u);
    EXPECT_FALSE(read("n"));
    EXPECT_TRUE(write("n"));
    r = watch(true, "n", avm1::kDebugWatchRead, 8);
    EXPECT_EQ(r.previousKind, avm1::kDebugWatchWrite);
    EXPECT_EQ(r.previousTag, 7u);
    EXPECT_TRUE(read("n"));
    EXPECT_FALSE(write("n"));
    // A member holding an object watches the object itself.
    watch(true, "inner", avm1::kDebugWatchRead, 9);
    EXPECT_TRUE(read("inner"));
    holder->SetMemberByName("again", avm1::ScriptAtom::Object(inner));
    EXPECT_TRUE(read("again")) << "the object's watch, wherever it is held";
    r = watch(false, "n", 0, 0);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.previousTag, 8u);
    EXPECT_FALSE(read("n"));
    r = watch(false, "missing", 0, 0);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.previousKind, 0u);
}

TEST_F(ScriptStopsTest, EveryFormOfStoreOfAWatchedObjectArmsAStop) {
    LinesMovie m;
    avm1::Interpreter& interp = StartFollowing(m.swf);
    PlayerDebugger* d = Debugger();
    avm1::ScriptObject* root = interp.ClipObject(avm->movie.get());
    root->SetMemberByName("w", avm1::ScriptAtom::Object(interp.NewObject()));
    root->SetMemberByName("v", avm1::ScriptAtom::Object(interp.NewObject()));
    root->SetMemberByName("o", avm1::ScriptAtom::Object(interp.NewObject()));
    ASSERT_EQ(d->SetWatch(d->ObjectId(root), "w", avm1::kDebugWatchWrite, 3).result, 1u);
    using A = ActionAssembler;
    auto call = [](A& a, const char* fn, int32_t args) { a.Int(args).Str(fn).Op(avm1::kActionCallFunction).Op(avm1::kActionPop); };
    // Each form stores the object the name holds somewhere; none of them reads it into a store
    // of its own first.
    struct Form {
        const char* what;
        std::function<A(const std::string&)> code;
    };
    const std::vector<Form> forms = {
        {"a variable", [](const std::string& n) { return A().Str("x").GetVar(n).Op(avm1::kActionSetVariable); }},
        {"a member", [](const std::string& n) { return A().GetVar("o").Str("k").GetVar(n).Op(avm1::kActionSetMember); }},
        {"an object literal",
         [](const std::string& n) { return A().Str("k").GetVar(n).Int(1).Op(avm1::kActionInitObject).Op(avm1::kActionPop); }},
        {"an array literal",
         [](const std::string& n) { return A().GetVar(n).Int(1).Op(avm1::kActionInitArray).Op(avm1::kActionPop); }},
        {"a local", [&](const std::string& n) {
             A a;
             a.DefineFunction("f", {}, A().Str("y").GetVar(n).Op(avm1::kActionDefineLocal));
             call(a, "f", 0);
             return a;
         }},
        {"a parameter", [&](const std::string& n) {
             A a;
             a.DefineFunction("g", {"p"}, A());
             a.GetVar(n);
             call(a, "g", 1);
             return a;
         }},
        {"a named parameter of a function with registers", [&](const std::string& n) {
             A a;
             a.DefineFunction2("h", 2, 0, {{0, "p"}}, A());
             a.GetVar(n);
             call(a, "h", 1);
             return a;
         }},
        {"the catch variable", [](const std::string& n) {
             A a, thrower, handler;
             thrower.GetVar(n).Op(avm1::kActionThrow);
             a.Try(thrower, &handler, "e", -1, nullptr);
             return a;
         }},
    };
    for (const Form& form : forms) {
        for (const char* name : {"w", "v"}) {
            d->stopReason = 0;
            d->stepArmed = false;
            const Bytes code = form.code(name).Bytes();
            ASSERT_TRUE(interp.RunBlock(code.data(), int32_t(code.size()), 8, avm->movie.get())) << form.what;
            const bool watched = std::string(name) == "w";
            EXPECT_EQ(d->stopReason == 2 && d->stepArmed, watched) << form.what << " of " << name;
        }
    }
    // A watch on a running function's local, as a debugger sets it from the frame it was
    // shown: defining the local again writes the watched member.
    root->SetMemberByName("watchY", avm1::ScriptAtom::Object(interp.NewNative([&](avm1::NativeCall&) {
        const std::vector<ActionCallFrame> calls = interp.DebugCalls();
        if (!calls.empty() && calls[0].activation)
            d->SetWatch(d->ObjectId(calls[0].activation), "y", avm1::kDebugWatchWrite, 4);
        return avm1::ScriptAtom();
    })));
    A body, redefine;
    body.Str("y").Int(1).Op(avm1::kActionDefineLocal);
    call(body, "watchY", 0);
    body.Str("y").Int(2).Op(avm1::kActionDefineLocal);
    redefine.DefineFunction("r", {}, body);
    call(redefine, "r", 0);
    d->stopReason = 0;
    d->stepArmed = false;
    const Bytes code = redefine.Bytes();
    ASSERT_TRUE(interp.RunBlock(code.data(), int32_t(code.size()), 8, avm->movie.get()));
    EXPECT_EQ(d->stopReason, 2) << "a local defined again";
}

TEST_F(ScriptStopsTest, AWatchedWriteStopsTheMovieAtItsNextLine) {
    LinesMovie m;
    Start(m.swf);
    const Bytes swd = m.Swd().Bytes();
    ASSERT_TRUE(Debugger()->LoadSwd(swd.data(), int32_t(swd.size()), avm->movie.get()));
    avm1::Interpreter& interp = avm->runner.Interp();
    Debugger()->Follow(&interp);
    avm1::ScriptObject* root = interp.ClipObject(avm->movie.get());
    root->SetMemberByName("a", avm1::ScriptAtom::Int(0));
    fake.Send(WireFrame(CmdAddWatchWide).U64(Debugger()->ObjectId(root)).Str("a").U16(avm1::kDebugWatchWrite).U16(1));
    ASSERT_TRUE(PumpFor(EvtWatchWide));
    uint32_t location = 0;
    const Bytes reason = RunToFirstStop(&location);
    EXPECT_EQ(location, Location(1, 2)) << "line 1 wrote a";
    EXPECT_EQ(Fields(reason).U16(), 2u) << "a watch";
    EXPECT_EQ(avm->out, "2\n");
}

TEST_F(ScriptStopsTest, AClipScriptsReachIsPlacedAndItsPropertiesAreReportedWhenFocused) {
    // A sprite placed as "box"; the script stores box.v = 1.
    swftest::SwfBuilder inner(8), builder(8);
    inner.ShowFrame().End();
    const std::string name = "box";
    ActionAssembler a;
    a.GetVar("box").Str("v").Int(1).Op(avm1::kActionSetMember);
    builder.DefineSprite(1, inner).PlaceObject2(1, 1, nullptr, &name).DoAction(a.Bytes()).ShowFrame().End();
    Start(builder.Build());
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    fake.Forget();
    avm->Run();
    WireMessage placed;
    ASSERT_TRUE(fake.WaitForType(EvtPlaceObject, &placed));
    Fields f(placed.payload);
    const uint64_t box = f.U64();
    EXPECT_EQ(f.Str(), "/box");
    EXPECT_NE(Debugger()->ObjectById(box), nullptr);

    // The focused clip: every readable property at once, then only what changes.
    auto focusReports = [&](size_t from) {
        std::map<uint16_t, std::string> byNumber;
        std::vector<WireMessage> all = Of(EvtFocusProperty);
        for (size_t i = from; i < all.size(); ++i) {
            Fields r(all[i].payload);
            EXPECT_EQ(r.U64(), box);
            const uint16_t number = r.U16();
            byNumber[number] = r.Str();
        }
        return byNumber;
    };
    fake.Send(WireFrame(CmdSetFocus).U64(box));
    ASSERT_TRUE(PumpFor(EvtFocusProperty, 3));
    fake.Send(WireFrame(CmdGetPlayerIds));
    ASSERT_TRUE(PumpFor(EvtPlayerIds));
    std::map<uint16_t, std::string> first = focusReports(0);
    EXPECT_EQ(first[13], "box");
    EXPECT_EQ(first[0], "0");
    const size_t before = Of(EvtFocusProperty).size();
    fake.Send(WireFrame(CmdSetProperty).U64(999).U16(0).Str("number").Str("15"));
    ASSERT_TRUE(PumpFor(EvtFocusProperty, before + 1));
    Debugger()->HandleControlCommand("<SETPROPERTY ID=\"1\" VALUE=\"7\" TYPE=\"number\"/>");
    ASSERT_TRUE(PumpFor(EvtFocusProperty, before + 2));
    fake.Send(WireFrame(CmdGetPlayerIds));
    ASSERT_TRUE(PumpFor(EvtPlayerIds, 2));
    // The pointer's position in the clip moves with it.
    EXPECT_EQ(focusReports(before), (std::map<uint16_t, std::string>{{0, "15"}, {1, "7"}, {20, "-15"}, {21, "-7"}}));
}

TEST_F(ScriptStopsTest, VariableReportsFollowTheRecordFormat) {
    LinesMovie m;
    Start(m.swf);
    PlayerDebugger* d = Debugger();
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    fake.Forget();
    d->SendVariable(7, "n", avm1::ScriptAtom::Int(3), 0);
    d->SendVariable(7, "b", avm1::ScriptAtom::Boolean(true), 0);
    d->SendVariable(7, "u", avm1::ScriptAtom(), 0);
    d->SendVariable(7, "t", avm1::ScriptAtom::Utf8("text"), 0);
    d->SendVariable(7, "hidden", avm1::ScriptAtom::Int(1), avm1::kDontEnum);
    ASSERT_TRUE(fake.WaitForType(EvtVariableText));
    std::vector<WireMessage> vars = Of(EvtVariable);
    ASSERT_EQ(vars.size(), 3u) << "the hidden member is left out";
    Fields n(vars[0].payload);
    EXPECT_EQ(n.U64(), 7u);
    EXPECT_EQ(n.Str(), "n");
    EXPECT_EQ(n.U16(), 0u);
    EXPECT_EQ(n.U32(), 0u);
    const uint64_t bits = n.U64();
    double three = 0;
    std::memcpy(&three, &bits, sizeof three);
    EXPECT_EQ(three, 3.0);
    EXPECT_EQ(vars[1].payload.size(), 8u + 2 + 2 + 4 + 1);
    EXPECT_EQ(vars[2].payload.size(), 8u + 2 + 2 + 4) << "undefined has no value";
    Fields t(Of(EvtVariableText)[0].payload);
    t.U64();
    EXPECT_EQ(t.Str(), "t");
    EXPECT_EQ(t.U16(), 2u);
    t.U32();
    EXPECT_EQ(t.Str(), "text");
    EXPECT_EQ(PlayerDebugger::TypeCode(avm1::ScriptAtom::Null()), 5u);
    EXPECT_EQ(PlayerDebugger::TypeCode(avm1::ScriptAtom()), 6u);
}

}  // namespace

namespace {

TEST_F(ScriptStopsTest, ValuesAreReadFromTheRootWhileRunningAndAClipListsItsChildren) {
    // A sprite placed as "box"; the script stores a = 5.
    swftest::SwfBuilder inner(8), builder(8);
    inner.ShowFrame().End();
    const std::string name = "box";
    ActionAssembler a;
    a.Str("a").Int(5).Op(avm1::kActionSetVariable).GetVar("box").Str("v").Int(1).Op(avm1::kActionSetMember);
    builder.DefineSprite(1, inner).PlaceObject2(1, 1, nullptr, &name).DoAction(a.Bytes()).ShowFrame().End();
    Start(builder.Build());
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    avm->Run();
    fake.Forget();

    // Nothing is stopped: names are read from the root timeline.
    fake.Send(WireFrame(CmdGetValue).U64(0).Str("a").U32(0));
    ASSERT_TRUE(PumpFor(EvtValue, 1));
    std::vector<Record> value = Records(Of(EvtValue)[0].payload);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].text, "5");

    fake.Send(WireFrame(CmdGetValue).U64(0).Str("_root").U32(2));
    ASSERT_TRUE(PumpFor(EvtValue, 2));
    std::vector<Record> root = Records(Of(EvtValue)[1].payload);
    ASSERT_FALSE(root.empty());
    const Record* box = Named(root, "box");
    ASSERT_NE(box, nullptr) << "a child the scripts reached";
    EXPECT_EQ(box->type, 4u);
    EXPECT_EQ(box->parent, root[0].id);
    ASSERT_NE(Named(root, "_x"), nullptr);

    // A variable set while running goes to the root timeline.
    fake.Send(WireFrame(CmdSetVariable).U64(0).Str("a").Str("number").Str("7"));
    fake.Send(WireFrame(CmdGetValue).U64(0).Str("a").U32(0));
    ASSERT_TRUE(PumpFor(EvtValue, 3));
    value = Records(Of(EvtValue)[2].payload);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].text, "7");
}

}  // namespace

namespace {

// A password that arrives after its movie and the movie's debug information starts the attempt.
TEST_F(ScriptStopsTest, APasswordForALoadedMovieConnects) {
    LinesMovie m;
    MakePlayer();
    avm = std::make_unique<AvmMovie>(m.swf);
    ASSERT_TRUE(Debugger()->LoadSwd(nullptr, 0, avm->movie.get()));
    EXPECT_FALSE(Debugger()->IsDebugging()) << "no password, no attempt";
    Debugger()->SetConfiguredHostFirst(true);
    Debugger()->SetPassword("pw");
    EXPECT_TRUE(Debugger()->IsDebugging());
    EXPECT_TRUE(fake.WaitForType(EvtScriptsDone));
}

}  // namespace

namespace {

// The player's numbered messages reach the debugger as trace lines with their arguments.
TEST_F(ScriptStopsTest, ThePlayersNumberedMessagesAreTraced) {
    LinesMovie m;
    Start(m.swf);
    player->texts = true;
    player->ReportMessage(12, "http://a.example/x.xml");
    WireMessage trace;
    ASSERT_TRUE(fake.WaitForType(EvtTrace, &trace, 5));
    const std::string expected = "msg 12 http://a.example/x.xml";
    EXPECT_EQ(trace.payload, Bytes(expected.c_str(), expected.c_str() + expected.size() + 1));
}

}  // namespace

namespace {

// While not quiet the debugger hears which timeline's code runs, and the names of the
// functions it defines.
TEST_F(ScriptStopsTest, TheScopeOfRunningCodeAndNamedFunctionsAreReported) {
    ActionAssembler body, a;
    a.DefineFunction("g", {}, body).Str("ran").Trace();
    swftest::SwfBuilder builder(8);
    builder.DoAction(a.Bytes()).ShowFrame().End();
    const Bytes swf = builder.Build();
    avm1::Interpreter& interp = StartFollowing(swf);
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpFor(EvtQuiet));
    fake.Forget();
    avm->Run();
    ASSERT_EQ(avm->out, "ran\n");
    fake.Send(WireFrame(CmdGetPlayerIds));
    ASSERT_TRUE(PumpFor(EvtPlayerIds));
    const std::vector<WireMessage> scopes = Of(EvtScopeObject);
    ASSERT_EQ(scopes.size(), 2u);
    const uint64_t root = Debugger()->ObjectId(interp.ClipObject(avm->movie.get()));
    EXPECT_EQ(Fields(scopes[0].payload).U64(), root);
    EXPECT_EQ(scopes[1].payload, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})) << "the code ended";
    EXPECT_EQ(Debugger()->ScopeObject(), 0xFFFFFFFFu);
    const std::vector<WireMessage> names = Of(EvtObjectName);
    ASSERT_EQ(names.size(), 1u);
    Fields named(names[0].payload);
    EXPECT_NE(Debugger()->ObjectById(named.U64()), nullptr);
    EXPECT_EQ(named.Str(), "g");
}

}  // namespace
