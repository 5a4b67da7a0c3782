// The machine's profiler as the player gives it: its sampler with the player's pseudo frames,
// the developer settings that allow and start it, and the script time limit while it samples.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "gc/EnterFrame.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/builtins/String.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Sampler.h"

using namespace kestrel_api_test;

namespace {

// A movie played with the developer settings given, as the player reads them from its files.
struct SettingsRun {
    explicit SettingsRun(const std::vector<std::pair<const char*, const char*>>& settings,
                         const std::vector<uint8_t>& movie)
        : player(&globals, &m.gc, nullptr) {
        for (const auto& s : settings) globals.ApplySetting(s.first, s.second);
        m.host.SetStreamHost(&player);
        m.host.SetMovieUrl("http://movies.example.org/a.swf");
        m.Load(movie);
    }
    ~SettingsRun() { m.host.SetStreamHost(nullptr); }
    corvex::Sampler* sampler() { return m.host.core() ? m.host.core()->sampler : nullptr; }
    PlatformGlobals globals;
    Movie m;
    CorePlayer player;
};

std::string Listen(const std::string& type, const std::string& handler) {
    return "        getlocal0\n        pushstring \"" + type + "\"\n        getlocal0\n        getproperty " + handler +
           "\n        callpropvoid addEventListener, 2\n";
}

std::string Quiet(const std::string& name) {
    return "    method " + name + "(e:*) : void {\n        returnvoid\n    }\n";
}

// Two frames; the document object listens for enterFrame and frameConstructed.
std::vector<uint8_t> ListeningMovie() {
    MovieSpec spec;
    spec.source = DocumentSource(Listen("enterFrame", "onEnter") + Listen("frameConstructed", "onConstructed"),
                                 Quiet("onEnter") + Quiet("onConstructed"));
    spec.frames = 2;
    return BuildMovie(spec);
}

// One record as the test reads it: its kind, the object it tells of, and the names of the
// pseudo frames of its stack, innermost first.
struct Record {
    uint32_t kind;
    uintptr_t typeWord;
    std::vector<std::string> frames;
};

std::vector<Record> Records(corvex::Sampler* sampler) {
    std::vector<Record> out;
    uint32_t count = 0;
    const uint8_t* cursor = sampler->getSamples(count);
    for (uint32_t i = 0; i < count; ++i) {
        corvex::Sampler::Sample s;
        sampler->readSample(cursor, s);
        Record r{s.kind, s.typeWord, {}};
        for (uint32_t d = 0; d < s.depth; ++d)
            if (s.stack[d].method == 0 && s.stack[d].name)
                r.frames.push_back(
                    corvex::StringUTF8Buffer(reinterpret_cast<corvex::String*>(s.stack[d].name)).c_str());
        out.push_back(std::move(r));
    }
    return out;
}

bool Names(const Record& r, const std::string& name) {
    for (const std::string& f : r.frames)
        if (f == name) return true;
    return false;
}

}  // namespace

// Sampling from the start: the classes of the first world are made under "[builtins]" (the
// player's block read under "[vevuverovide.abc]" within it), and the events of an enterFrame
// broadcast under "[enterFrameEvent]"; the frameConstructed broadcast has no frame of its own.
TEST(Profiler, SamplesShowThePlayersPseudoFrames) {
    TestHeap();
    SettingsRun run({{"AS3AutoStartSampling", "1"}}, ListeningMovie());
    run.m.Frame();
    corvex::Sampler* sampler = run.sampler();
    ASSERT_NE(sampler, nullptr);
    ASSERT_TRUE(sampler->isSampling());
    const uintptr_t event =
        reinterpret_cast<uintptr_t>(run.m.host.core()->playerClass(PlayerAvmCore::kEventClass)->ivtable());
    bool builtins = false, playerBlock = false;
    int enterFrameEvents = 0, otherEvents = 0;
    for (const Record& r : Records(sampler)) {
        builtins |= Names(r, "[builtins]");
        // The block is read while the first world is made.
        for (size_t i = 0; i + 1 < r.frames.size(); ++i)
            playerBlock |= r.frames[i] == "[vevuverovide.abc]" && r.frames[i + 1] == "[builtins]";
        EXPECT_FALSE(Names(r, "[frameConstructedEvent]") || Names(r, "[exitFrameEvent]") ||
                     Names(r, "[renderEvent]") || Names(r, "[frameLabelEvent]"));
        if (r.kind != corvex::Sampler::kNewObjectSample || r.typeWord != event) continue;
        if (Names(r, "[enterFrameEvent]"))
            ++enterFrameEvents;
        else
            ++otherEvents;
    }
    EXPECT_TRUE(builtins);
    EXPECT_TRUE(playerBlock);
    // One enterFrame in frame 2 (the document object came after frame 1 began); the
    // frameConstructed events of frames 1 and 2 outside it.
    EXPECT_EQ(enterFrameEvents, 1);
    EXPECT_GE(otherEvents, 2);
}

// The focus, keyboard and text events the player sends are made under their own pseudo frames.
TEST(Profiler, InputEventsAreMadeUnderTheirPseudoFrames) {
    TestHeap();
    MovieSpec spec;
    spec.source = DocumentSource(Listen("focusIn", "onEvent") + Listen("keyDown", "onEvent") + Listen("link", "onEvent"),
                                 Quiet("onEvent"));
    SettingsRun run({{"AS3AutoStartSampling", "1"}}, BuildMovie(spec));
    PlayerAvmCore* core = run.m.host.core();
    kestrel_api::DisplayObjectObject* root = run.m.host.RootClip();
    ASSERT_NE(root, nullptr);
    {
        corvex::GCEnterScope entered(&run.m.gc);
        EXPECT_TRUE(core->callIntoScript([&] {
            root->DispatchFocusEvent("focusIn", true, false, nullptr, false, 0);
            root->DispatchKeyboardEvent("keyDown", true, false, 97, 65, 0, false, false, false);
            root->DispatchTextEvent("link", true, false, core->newStringUTF8("go"));
        }));
    }
    ASSERT_NE(run.sampler(), nullptr);
    const std::vector<Record> records = Records(run.sampler());
    const struct {
        const char* cls;
        const char* frame;
    } rows[] = {{"kestrel.events.FocusEvent", "[focusEvent]"},
                {"kestrel.events.KeyboardEvent", "[keyboardEvent]"},
                {"kestrel.events.TextEvent", "[textEvent]"}};
    for (const auto& row : rows) {
        const uintptr_t type = reinterpret_cast<uintptr_t>(core->findClassByName(row.cls)->ivtable());
        int under = 0, elsewhere = 0;
        for (const Record& r : records)
            if (r.kind == corvex::Sampler::kNewObjectSample && r.typeWord == type)
                ++(Names(r, row.frame) ? under : elsewhere);
        EXPECT_EQ(under, 1) << row.cls;
        EXPECT_EQ(elsewhere, 0) << row.cls;
    }
}

// The frame's queued work is sampled under "[execute-queued]": the document object made after
// the first frame and the frameConstructed events; the enterFrame broadcast comes before it.
// The decode of the frame's code blocks, with the script initializers it runs, is sampled
// under "[abc-decode]", and the document object is not.
TEST(Profiler, QueuedWorkIsSampledUnderExecuteQueued) {
    TestHeap();
    SettingsRun run({{"AS3AutoStartSampling", "1"}}, ListeningMovie());
    run.m.Frame();
    corvex::Sampler* sampler = run.sampler();
    ASSERT_NE(sampler, nullptr);
    PlayerAvmCore* core = run.m.host.core();
    const uintptr_t event = reinterpret_cast<uintptr_t>(core->playerClass(PlayerAvmCore::kEventClass)->ivtable());
    ASSERT_NE(core->documentClass(), nullptr);
    const uintptr_t document = reinterpret_cast<uintptr_t>(core->documentClass()->ivtable());
    int documents = 0, queuedEvents = 0, enterFrameEvents = 0, decoding = 0;
    for (const Record& r : Records(sampler)) {
        decoding += Names(r, "[abc-decode]");
        if (r.kind != corvex::Sampler::kNewObjectSample) continue;
        const bool queued = Names(r, "[execute-queued]");
        if (r.typeWord == document) {
            EXPECT_TRUE(queued);
            EXPECT_FALSE(Names(r, "[abc-decode]"));
            ++documents;
        } else if (r.typeWord == event && Names(r, "[enterFrameEvent]")) {
            EXPECT_FALSE(queued);
            ++enterFrameEvents;
        } else if (r.typeWord == event) {
            queuedEvents += queued;
        }
    }
    EXPECT_EQ(documents, 1);
    EXPECT_EQ(enterFrameEvents, 1);
    EXPECT_GE(queuedEvents, 2);
    EXPECT_GT(decoding, 0);
}

// "AS3Sampling" off leaves the sampler unable to sample, even when asked to start at once or
// later; without "AS3AutoStartSampling" it waits to be started.
TEST(Profiler, TheDeveloperSettingsAllowAndStartSampling) {
    TestHeap();
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        bool enabled, sampling;
    } cases[] = {
        {{}, true, false},
        {{{"AS3AutoStartSampling", "1"}}, true, true},
        {{{"AS3Sampling", "0"}, {"AS3AutoStartSampling", "1"}}, false, false},
        {{{"AS3Sampling", "0"}}, false, false},
    };
    for (const Case& c : cases) {
        SettingsRun run(c.settings, ListeningMovie());
        corvex::Sampler* sampler = run.sampler();
        ASSERT_NE(sampler, nullptr);
        EXPECT_EQ(sampler->isEnabled(), c.enabled);
        EXPECT_EQ(sampler->isSampling(), c.sampling);
        sampler->startSampling();
        run.m.Frame();
        EXPECT_EQ(sampler->getSampleCount() > 0, c.enabled);
        // The player's 26 names are the sampler's whatever the settings (the second "[io]" adds
        // none); the machine's own 10 only when it may sample.
        EXPECT_EQ(sampler->pseudoFrameNameCount(), c.enabled ? 36u : 26u);
        EXPECT_NE(sampler->lookupPseudoFrameName("[enterFrameEvent]"), nullptr);
        EXPECT_EQ(sampler->lookupPseudoFrameName("[frameConstructedEvent]"), nullptr);
    }
}

// A frame script that runs for 2.5 seconds under a 1-second limit: the limit ends it, unless the
// profiler samples meanwhile.
TEST(Profiler, NoTimeLimitFiresWhileTheProfilerSamples) {
    TestHeap();
    const std::string busy = R"(    method f2() : void {
        getlocal0
        pushscope
        findpropstrict "kestrel.utils"::getTimer
        callproperty "kestrel.utils"::getTimer, 0
        pushint 2500
        add_i
        setlocal1
    wait:
        label
        findpropstrict "kestrel.utils"::getTimer
        callproperty "kestrel.utils"::getTimer, 0
        getlocal1
        iflt wait
        findpropstrict trace
        pushstring "done"
        callpropvoid trace, 1
        returnvoid
    }
)";
    MovieSpec spec;
    spec.source = DocumentSource(
        "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty f2\n"
        "        callpropvoid addFrameScript, 2\n",
        busy);
    spec.frames = 2;
    spec.timeoutSeconds = 1;
    for (bool sampling : {true, false}) {
        Movie m(BuildMovie(spec));
        ASSERT_NE(m.host.core(), nullptr);
        if (sampling) m.host.core()->sampler->startSampling();
        m.Frame();
        std::string all;
        for (const std::string& l : m.lines) all += l + "\n";
        EXPECT_EQ(all.find("done") != std::string::npos, sampling) << all;
        EXPECT_EQ(all.find("Error #1502") != std::string::npos, !sampling) << all;
    }
}

// The player's own work (a service beginning, a connection's service) runs under the pseudo
// frame it names: the head of the machine's call stack while it runs, gone after.
TEST(Profiler, ThePlayersWorkRunsUnderItsPseudoFrame) {
    TestHeap();
    SettingsRun run({}, ListeningMovie());
    PlayerAvmCore* core = run.m.host.core();
    ASSERT_NE(core, nullptr);
    const corvex::CallStackEntry* before = core->callStack;
    for (const char* name : {"[enter-frame]", "[pailwire]"}) {
        std::string seen;
        run.m.host.InPseudoFrame(name, [&] {
            if (core->callStack && core->callStack->name)
                seen = corvex::StringUTF8Buffer(core->callStack->name).c_str();
        });
        EXPECT_EQ(seen, name);
        EXPECT_EQ(core->callStack, before);
    }
    // A name the profiler was not given makes no frame; the work still runs.
    bool ran = false;
    run.m.host.InPseudoFrame("[no-such-frame]", [&] { ran = core->callStack == before; });
    EXPECT_TRUE(ran);
}

// An ActionScript 1 and 2 run, a block or a handler the player calls, is shown under "[avm1]",
// once however deeply it nests, and the frame is gone when the run ends.
TEST(Profiler, OlderScriptsRunUnderTheirPseudoFrame) {
    TestHeap();
    SettingsRun run({}, ListeningMovie());
    PlayerAvmCore* core = run.m.host.core();
    ASSERT_NE(core, nullptr);
    const corvex::CallStackEntry* before = core->callStack;
    std::vector<std::string> heads;
    auto seen = [&] {
        std::string names;
        for (const corvex::CallStackEntry* e = core->callStack; e && e != before; e = e->next)
            names += e->name ? corvex::StringUTF8Buffer(e->name).c_str() : "?";
        heads.push_back(names);
    };
    // trace("x"), and trace("y") run as a nested block while "x" is written.
    const std::vector<uint8_t> traceX = {0x96, 0x03, 0x00, 0x00, 'x', 0x00, 0x26, 0x00};
    const std::vector<uint8_t> traceY = {0x96, 0x03, 0x00, 0x00, 'y', 0x00, 0x26, 0x00};
    avm1::ActionRunner* runner = nullptr;
    avm1::ActionRunner actions(run.m.host, nullptr, [&](const std::string& line) {
        seen();
        if (line == "x") runner->Interp().RunBlock(traceY.data(), int32_t(traceY.size()), 10, nullptr);
    });
    runner = &actions;
    avm1::Interpreter& in = actions.Interp();
    ASSERT_TRUE(in.RunBlock(traceX.data(), int32_t(traceX.size()), 10, nullptr));
    avm1::ScriptObject* handler = in.NewNative([&](avm1::NativeCall&) {
        seen();
        return avm1::ScriptAtom();
    });
    ASSERT_TRUE(in.CallHandlerFunction(in.Global(), handler, avm1::ArgList(), 10));
    EXPECT_EQ(heads, (std::vector<std::string>{"[avm1]", "[avm1]", "[avm1]"}));
    EXPECT_EQ(core->callStack, before);
}

namespace {

// A root movie whose first frame is ready, as the frame service reads it.
struct ReadyMovie : PlayerMovie {
    bool IsStarted() const override { return true; }
    double FrameRate() const override { return 10; }
    double FrameInterval() const override { return 100; }
    int32_t Version() const override { return 10; }
    bool IsActionScript3() const override { return true; }
    int32_t StageWidth() const override { return 550; }
    int32_t StageHeight() const override { return 400; }
    int32_t CurrentFrame() const override { return 1; }
    const char* Url() const override { return "http://movies.example.org/a.swf"; }
};

// A service whose connection work runs out of memory inside its pseudo frame; exits with 7
// when the machine's call stack is as it was before the service (5: no abort came back).
[[noreturn]] void CallStackAfterAnAbortedService() {
    corvex::GCHeap::instance()->settings().outOfMemoryExitCode = 0;  // unwind instead of ending
    SettingsRun run({}, ListeningMovie());
    PlayerAvmCore* core = run.m.host.core();
    if (!core) _exit(1);
    ReadyMovie movie;
    run.player.SetRootMovie(&movie);
    run.player.SetDisplayHost(&run.m.host);
    struct Aborting : CorePlayer::FrameListener {
        explicit Aborting(PlayerScriptHost* h) : host(h) {}
        void OnService(CorePlayer*) override {
            host->InPseudoFrame("[pailwire]", [] { corvex::GCHeap::instance()->abortOutOfMemory(); });
        }
        PlayerScriptHost* host;
    } listener(&run.m.host);
    run.player.AddFrameListener(&listener);
    const corvex::CallStackEntry* before = core->callStack;
    // The service runs inside an entry of the caller's (a modal loop in a script, say): the abort
    // comes back there, past the whole service.
    corvex::GCHeap::enterLockAcquire();
    corvex::EnterFrame outer;
    corvex::GCHeap::enterLockRelease();
    if (setjmp(outer.jmpbuf) == 0) {
        run.player.DoPlay(true);
        _exit(5);
    }
    // Ended here: after an abort nothing of the heap is torn down in order.
    _exit(core->callStack == before ? 7 : 3);
}

}  // namespace

// An abort that cuts a service short leaves none of the frames it skipped on the call stack.
TEST(ProfilerDeathTest, AnAbortedServiceLeavesNoSkippedFrameOnTheCallStack) {
    TestHeap();
    EXPECT_EXIT(CallStackAfterAnAbortedService(), ::testing::ExitedWithCode(7), "");
}
