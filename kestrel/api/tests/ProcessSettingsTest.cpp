/*
 * Plays small ActionScript 3 movies under chosen player settings and checks what reaches the
 * script machine, called the core here. A run puts its settings into a PlatformGlobals, either
 * straight from a list or by way of a real administrator file, and only then loads the movie,
 * whose document constructor runs during the load. The tests then read the core's fields, the
 * lines the script traced, the count of jitter waits or the bytes of the compiled code. Many of
 * them loop over a table of cases with a fresh run for each, so one case's settings do not carry
 * over to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/PlayerVMDebugger.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/SteppedClock.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/builtins/RandomDelay.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/RecentObjectCache.h"
#include "vm/jit/JitCodeManager.h"
#include "vm/jit/codegen/MethodJit.h"

using namespace kestrel_api_test;

namespace {

// `ctor` is instruction text for the document's constructor and `members` is text for further
// methods of its class. With both empty the movie still loads and gives the host a core to
// inspect.
std::vector<uint8_t> ProcessSettingsMovie(const std::string& ctor = "", const std::string& members = "") {
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    return BuildMovie(spec);
}

using ProcessSettingList = std::vector<std::pair<const char*, const char*>>;

// The text of an administrator file "qws.cfg", read as the player reads its files.
struct AdministratorFile {
    // Takes whole lines of the file, line ends included; an empty string makes an empty file,
    // which stands for an administrator who set nothing.
    explicit AdministratorFile(std::string lines) : text(std::move(lines)) {}
    std::string text;
};

// One movie under one set of settings. Construction does all the work, so by the time a test has
// the object the constructor script has run and its traces are in `m.lines`.
struct ProcessSettingsRun {
    explicit ProcessSettingsRun(const ProcessSettingList& settings,
                                const std::string& url = "http://movies.example.org:8080/a.swf",
                                const std::vector<uint8_t>& movie = ProcessSettingsMovie(),
                                IntervalMgr* timers = nullptr)
        : player(&globals, &m.gc, nullptr), timers(timers) {
        // Settings go in before Play, because the core is checked and the constructor script runs
        // with the values present at load.
        for (const auto& s : settings) globals.ApplySetting(s.first, s.second);
        Play(url, movie);
    }
    ProcessSettingsRun(const AdministratorFile& file, const std::vector<uint8_t>& movie = ProcessSettingsMovie())
        : player(&globals, &m.gc, nullptr) {
        kestrel::testing::ScratchFolder dir;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. A
        // named stream still open at ReadFile could leave the text in its buffer and the file
        // short.
        std::ofstream(dir / "qws.cfg", std::ios::binary) << file.text;
        ConfigurationValues values;
        // A fatal assertion returns from the function and cannot be used in a constructor, so a
        // failed read is recorded here and the run carries on.
        EXPECT_TRUE(values.ReadFile(ConfigFileKind::kAdministrator, dir / "qws.cfg"));
        values.ForEach([&](const std::string& key, const std::string& value) {
            globals.ApplySetting(key.c_str(), value.c_str());
        });
        Play("http://movies.example.org/a.swf", movie);
    }
    // Everything the script may need during the load is set before Load: the intervals for a
    // setTimeout in the constructor, the stream host, and the URL whose host name decides whether
    // jitter applies.
    void Play(const std::string& url, const std::vector<uint8_t>& movie) {
        if (timers) m.host.SetIntervals(timers);
        m.host.SetStreamHost(&player);
        m.host.SetMovieUrl(url);
        m.Load(movie);
    }
    ~ProcessSettingsRun() {
        // The player is declared after the movie and so is destroyed before it. The host has to
        // let go of its pointer first, or it would hold a dead player while the movie is torn
        // down.
        m.host.SetStreamHost(nullptr);
        if (timers) m.host.SetIntervals(nullptr);
    }
    // The order of these members matters: the player is built from the addresses of `globals` and
    // the movie's collector, so both must come before it and outlive it.
    PlatformGlobals globals;
    Movie m;
    CorePlayer player;
    // Borrowed from the test, which must keep it alive longer than the run. Null leaves the host's
    // intervals as they are, and the destructor then has nothing to undo.
    IntervalMgr* timers = nullptr;
};

}  // namespace

TEST(ProcessSettings, TheJitterOfTheRootMoviesHostReachesTheMachine) {
    TestHeap();
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        // Expected jitter in microseconds. The run's default URL is on movies.example.org:8080, so
        // the pattern "*.example.org" exempts it, port or not, and both values drop to 0;
        // other.example.com does not match and the defaults of 100 and 20 stay.
        uint32_t timer, event;
    } cases[] = {
        {"defaults", {}, 100, 20},
        {"configured", {{"TimerJitterMicroseconds", "300"}, {"EventJitterMicroseconds", "7"}}, 300, 7},
        {"off", {{"TimerJitterMicroseconds", "0"}, {"EventJitterMicroseconds", "0"}}, 0, 0},
        {"exempt host", {{"InsecureJitterDisabledDomain", "*.example.org"}}, 0, 0},
        {"another exempt host", {{"InsecureJitterDisabledDomain", "other.example.com"}}, 100, 20},
    };
    for (const Case& c : cases) {
        ProcessSettingsRun run(c.settings);
        ASSERT_NE(run.m.host.core(), nullptr) << c.what;
        EXPECT_EQ(run.m.host.core()->dateJitterMicros, c.timer) << c.what;
        EXPECT_EQ(run.m.host.core()->callJitterMicros, c.event) << c.what;
    }
}

TEST(ProcessSettings, TheDebuggerSettingsReachTheMachine) {
    TestHeap();
    ProcessSettingsRun plain(ProcessSettingList{});
    EXPECT_EQ(plain.m.host.core()->scriptDebugger()->traceLevel(), 0);
    EXPECT_FALSE(plain.m.host.core()->suppressErrorDialogs);
    EXPECT_EQ(plain.m.host.core()->debugger, nullptr);
    ProcessSettingsRun set(ProcessSettingList{{"AS3Trace", "3"}, {"SuppressDebuggerExceptionDialogs", "1"}});
    ASSERT_NE(set.m.host.core()->scriptDebugger(), nullptr);
    EXPECT_EQ(set.m.host.core()->scriptDebugger()->traceLevel(), 3);
    EXPECT_TRUE(set.m.host.core()->suppressErrorDialogs);
    // Tracing needs the machine's debugging paths.
    EXPECT_NE(set.m.host.core()->debugger, nullptr);
}

TEST(ProcessSettings, TheCacheSizesAreTheMachines) {
    TestHeap();
    // Three different sizes, so that a setting wired to the wrong cache shows up as a wrong limit.
    ProcessSettingsRun run(ProcessSettingList{{"CacheSizeBindings", "7"}, {"CacheSizeMetadata", "3"}, {"CacheSizeMethods", "11"}});
    corvex::AvmCore* core = run.m.host.core();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->bindingsCache()->limit(), 7u);
    EXPECT_EQ(core->metadataCache()->limit(), 3u);
    EXPECT_EQ(core->signatureCache()->limit(), 11u);
}

TEST(ProcessSettings, TheRunModeOfTheConfigurationFilesRunsTheScripts) {
    TestHeap();
    // Stored as the machine's run mode: 2 interprets every method, 1 compiles every one.
    {
        ProcessSettingsRun run(ProcessSettingList{{"AS3JIT", "2"}, {"AS3OSR", "0"}});
        ASSERT_NE(run.m.host.core(), nullptr);
        EXPECT_EQ(run.m.host.core()->config.runMode, uint32_t(corvex::ExecMgr::kInterpretAll));
        EXPECT_FALSE(run.m.host.core()->config.osrEnabled);
    }
    {
        // A positive AS3OSR is taken as the threshold, here 17, while the 0 in the block above
        // switches on-stack replacement off.
        ProcessSettingsRun run(ProcessSettingList{{"AS3JIT", "1"}, {"AS3OSR", "17"}});
        ASSERT_NE(run.m.host.core(), nullptr);
        EXPECT_EQ(run.m.host.core()->config.runMode, uint32_t(corvex::ExecMgr::kCompileAll));
        EXPECT_EQ(run.m.host.core()->config.osrThreshold, 17u);
    }
    {
        ProcessSettingsRun run({});
        ASSERT_NE(run.m.host.core(), nullptr);
        EXPECT_EQ(run.m.host.core()->config.runMode, uint32_t(corvex::ExecMgr::kMixed));
    }
}

// "AS3OSR" without "AS3JIT" still tunes on-stack replacement; the run mode stays mixed.
TEST(ProcessSettings, TheOnStackReplacementSettingCountsWithoutARunMode) {
    TestHeap();
    ProcessSettingsRun plain(ProcessSettingList{});
    ASSERT_NE(plain.m.host.core(), nullptr);
    // A copy of the configuration with no settings applied. The cases compare against it, so they
    // keep holding if the machine's defaults change.
    const corvex::AvmCore::Config defaults = plain.m.host.core()->config;
    struct Case {
        const char* osr;
        bool enabled;
        uint32_t threshold;
    } cases[] = {
        {"0", false, 0},
        {"23", defaults.osrEnabled, 23},
        {"-1", defaults.osrEnabled, defaults.osrThreshold},
    };
    for (const Case& c : cases) {
        ProcessSettingsRun run(ProcessSettingList{{"AS3OSR", c.osr}});
        ASSERT_NE(run.m.host.core(), nullptr) << c.osr;
        EXPECT_EQ(run.m.host.core()->config.runMode, uint32_t(corvex::ExecMgr::kMixed)) << c.osr;
        EXPECT_EQ(run.m.host.core()->config.osrEnabled, c.enabled) << c.osr;
        EXPECT_EQ(run.m.host.core()->config.osrThreshold, c.threshold) << c.osr;
    }
}

TEST(ProcessSettings, TheCompilersSwitchesOfTheAdministratorsFileReachTheMachine) {
    TestHeap();
    using Config = corvex::AvmCore::Config;
    // The option word when the file says nothing: all three switches are on, and a case turns one
    // off by clearing its bit.
    const uint16_t all = Config::kOptionCse | Config::kOptionSse2 | Config::kOptionHardening;
    struct Case {
        const char* lines;
        uint16_t optionWord;
        bool inlining;
        // A negative AS3Prof ends as 0 and does not wrap to a huge unsigned level. AS3Verbose
        // takes words, and each case expects the resulting bits.
        uint32_t profiling, verbose;
    } cases[] = {
        {"", all, true, 0, 0},
        {"AS3CSE = 0\n", uint16_t(all & ~Config::kOptionCse), true, 0, 0},
        {"AS3SSE = false\n", uint16_t(all & ~Config::kOptionSse2), true, 0, 0},
        {"AS3Hardening = no\n", uint16_t(all & ~Config::kOptionHardening), true, 0, 0},
        {"AS3Hardening = yes\nAS3CSE = 1\n", all, true, 0, 0},
        {"AS3Inline = 0\n", all, false, 0, 0},
        {"AS3Prof = 3\n", all, true, 3, 0},
        {"AS3Prof = -2\n", all, true, 0, 0},
        {"AS3Verbose = execpolicy\n", all, true, 0, 0x02000000},
    };
    for (const Case& c : cases) {
        ProcessSettingsRun run(AdministratorFile{c.lines});
        corvex::AvmCore* core = run.m.host.core();
        ASSERT_NE(core, nullptr) << c.lines;
        EXPECT_EQ(core->config.optionWord, c.optionWord) << c.lines;
        EXPECT_EQ(core->config.inlining, c.inlining) << c.lines;
        EXPECT_EQ(core->config.profiling, c.profiling) << c.lines;
        EXPECT_EQ(core->config.verbose, c.verbose) << c.lines;
    }
}

TEST(ProcessSettings, TheVerboseInterpreterWordGivesTheFrameTrace) {
    TestHeap();
    for (bool verbose : {false, true}) {
        // Both runs carry the same AS3JIT line, so the AS3Verbose word is the only difference
        // between them and alone accounts for the trace.
        ProcessSettingsRun run(
            AdministratorFile{std::string("AS3JIT = 0\n") + (verbose ? "AS3Verbose = interp\n" : "")});
        bool traced = false;
        // `rfind` with position 0 can match only at the start of the line, so this is a prefix
        // test and "interp " later in a line does not count.
        for (const std::string& line : run.m.lines) traced = traced || line.rfind("interp ", 0) == 0;
        EXPECT_EQ(traced, verbose);
    }
}

namespace {

// A document constructor that traces the number of its children plus 0x5EED1235, a constant no
// other code holds.
constexpr uint32_t kHardenedConstant = 0x5EED1235u;
// The 1592594997 in the text is 0x5EED1235 in decimal and has to change together with
// kHardenedConstant. The document has no children, so the trace is 0 + 1592594997.
std::vector<uint8_t> HardeningConstantMovie() {
    return ProcessSettingsMovie(
        "        findpropstrict trace\n        getlocal0\n        getproperty numChildren\n"
        "        pushint 1592594997\n        add_i\n        callpropvoid trace, 1\n");
}

// Whether the code compiled for the core's pools holds the four bytes of value.
bool CompiledCodeHolds(const corvex::AvmCore* core, uint32_t value) {
    bool found = false;
    corvex::JitCodeManager::forEach(core, [&](corvex::JitCodeManager& m) {
        m.codeMemory().forEachChunk([&](uint8_t* start, size_t bytes) {
            // Tries every byte offset, since a constant inside an instruction need not be aligned.
            // Writing `i + 4 <= bytes` keeps a chunk shorter than four bytes from wrapping the
            // unsigned size, and `!found` keeps a hit from being overwritten by a later chunk. A
            // value split across two chunks is not seen.
            for (size_t i = 0; i + 4 <= bytes && !found; ++i) found = std::memcmp(start + i, &value, 4) == 0;
        });
    });
    return found;
}

}  // namespace

TEST(ProcessSettings, HardeningKeepsTheProgramsConstantsOutOfTheCompiledCode) {
    TestHeap();
    for (bool hardened : {true, false}) {
        // AS3JIT = 2 in the file is expected to yield compiled code, whereas a 2 applied directly
        // in the run mode test means interpret everything. The two ways of giving the setting are
        // not interchangeable.
        ProcessSettingsRun run(AdministratorFile{std::string("AS3JIT = 2\n") + (hardened ? "" : "AS3Hardening = 0\n")},
                               HardeningConstantMovie());
        ASSERT_NE(run.m.host.Compiler(), nullptr);
        // Without compiled methods the search would find nothing and the hardened case would pass
        // for no reason. The run with hardening off is the counterpart: there the constant must be
        // found, which shows that the search works.
        EXPECT_GT(run.m.host.Compiler()->stats().compiled, 0u);
        EXPECT_EQ(run.m.lines, std::vector<std::string>{"1592594997"});
        EXPECT_EQ(CompiledCodeHolds(run.m.host.core(), kHardenedConstant), !hardened) << "hardened " << hardened;
    }
}

// The argument count a call helper is given is the program's too: 333 arguments (past what a
// byte holds, and no multiple of a word) do not show their count in hardened code.
TEST(ProcessSettings, HardeningKeepsArgumentCountsOutOfTheCompiledCode) {
    TestHeap();
    // 333 is 0x14D, so the search looks for the four bytes of 0x0000014D in the machine's byte
    // order.
    constexpr uint32_t kCount = 333;
    // An untyped function value, which the call helper calls.
    std::string ctor = "        findpropstrict trace\n        getproperty trace\n        coerce_a\n        pushnull\n";
    for (uint32_t i = 0; i < kCount; ++i) ctor += "        pushbyte 7\n";
    ctor += "        call " + std::to_string(kCount) + "\n        pop\n";
    std::string traced;
    // Trace joins its arguments with spaces, so the expected line is 333 sevens with 332 spaces.
    // It proves that the hardened call still passes the full count.
    for (uint32_t i = 0; i < kCount; ++i) traced += i ? " 7" : "7";
    for (bool hardened : {true, false}) {
        ProcessSettingsRun run(AdministratorFile{std::string("AS3JIT = 2\n") + (hardened ? "" : "AS3Hardening = 0\n")},
                               ProcessSettingsMovie(ctor));
        ASSERT_NE(run.m.host.Compiler(), nullptr);
        EXPECT_GT(run.m.host.Compiler()->stats().compiled, 0u);
        EXPECT_EQ(run.m.lines, std::vector<std::string>{traced});
        EXPECT_EQ(CompiledCodeHolds(run.m.host.core(), kCount), !hardened) << "hardened " << hardened;
    }
}

TEST(ProcessSettings, ListenersAndFrameScriptsStartAfterTheEventJitter) {
    TestHeap();
    // The constructor registers a listener and a frame script and dispatches one event.
    const std::string ctor =
        "        getlocal0\n        pushstring \"ping\"\n        getlocal0\n"
        "        getproperty heard\n        callpropvoid addEventListener, 2\n"
        "        getlocal0\n        pushbyte 0\n        getlocal0\n        getproperty frame\n"
        "        callpropvoid addFrameScript, 2\n"
        "        getlocal0\n        findpropstrict \"kestrel.events\"::Event\n"
        "        pushstring \"ping\"\n        constructprop \"kestrel.events\"::Event, 1\n"
        "        callpropvoid dispatchEvent, 1\n";
    const std::string members =
        "    method heard(e:*) : void {\n        findpropstrict trace\n"
        "        pushstring \"heard\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n"
        "    method frame() : void {\n        findpropstrict trace\n"
        "        pushstring \"frame\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n";
    struct Case {
        const char* what;
        ProcessSettingList settings;
        const char* url;
        // Jitter waits expected by the end of the load: one for the listener and one for the frame
        // script. The count does not depend on the length of the jitter, so 5 microseconds also
        // gives 2, while a jitter of 0 gives no waits at all.
        uint64_t waits;
    } cases[] = {
        {"default jitter", {}, "http://movies.example.org/a.swf", 2},
        {"configured", {{"EventJitterMicroseconds", "5"}}, "http://movies.example.org/a.swf", 2},
        {"off", {{"EventJitterMicroseconds", "0"}}, "http://movies.example.org/a.swf", 0},
        {"exempt host", {{"InsecureJitterDisabledDomain", "movies.example.org"}}, "http://movies.example.org/a.swf", 0},
    };
    for (const Case& c : cases) {
        ProcessSettingsRun run(c.settings, c.url, ProcessSettingsMovie(ctor, members));
        ASSERT_NE(run.m.host.core(), nullptr) << c.what;
        // The event is dispatched inside the constructor and its listener runs at once, so "heard"
        // comes before the frame script of the first frame.
        EXPECT_EQ(run.m.lines, (std::vector<std::string>{"heard", "frame"})) << c.what;
        EXPECT_EQ(run.m.host.core()->callJitterWaits, c.waits) << c.what;
    }
}

// A closure of setTimeout is called from an interval: it starts after the event jitter, as a
// listener does.
TEST(ProcessSettings, TimeoutClosuresStartAfterTheEventJitter) {
    TestHeap();
    const std::string ctor =
        "        findpropstrict \"kestrel.utils\"::setTimeout\n        getlocal0\n        getproperty timed\n"
        "        pushbyte 10\n        callpropvoid \"kestrel.utils\"::setTimeout, 2\n";
    const std::string members =
        "    method timed() : void {\n        findpropstrict trace\n"
        "        pushstring \"timed\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n";
    struct Case {
        const char* what;
        ProcessSettingList settings;
        uint64_t waits;
    } cases[] = {
        {"default jitter", {}, 1},
        {"off", {{"EventJitterMicroseconds", "0"}}, 0},
    };
    for (const Case& c : cases) {
        // The clock and the timers are declared before the run and so outlive it; the run's
        // destructor still uses the host that points at them.
        SteppedClock clock;
        IntervalMgr timers(clock);
        ProcessSettingsRun run(c.settings, "http://movies.example.org/a.swf", ProcessSettingsMovie(ctor, members),
                               &timers);
        ASSERT_NE(run.m.host.core(), nullptr) << c.what;
        // Waits made during the load are left out by counting from here, so the difference belongs
        // to the timeout alone.
        const uint64_t before = run.m.host.core()->callJitterWaits;
        // Moves 50 ms on, well past the 10 ms delay. Five delays would fit, yet a timeout fires
        // once, so a single "timed" is expected.
        clock.now += 50;
        timers.ServiceAll();
        EXPECT_EQ(run.m.lines, std::vector<std::string>{"timed"}) << c.what;
        EXPECT_EQ(run.m.host.core()->callJitterWaits - before, c.waits) << c.what;
    }
}

// getTimer is a clock scripts read: with a timer jitter each reading draws where inside the
// busy wait it falls, as a Date of now does; without one nothing is drawn.
TEST(ProcessSettings, TheScriptTimerIsReadInsideTheTimerJitter) {
    TestHeap();
    const std::string ctor =
        "        findpropstrict \"kestrel.utils\"::getTimer\n"
        "        callproperty \"kestrel.utils\"::getTimer, 0\n"
        "        pushbyte 0\n        greaterequals\n"
        "        findpropstrict trace\n        swap\n        callpropvoid trace, 1\n";
    // The script traces whether getTimer is at least 0, so its output is "true" whatever the time.
    // The evidence is the generator's state instead, with the event jitter at 0 so that listener
    // and frame script waits do not draw from it.
    for (const char* timer : {"1000", "0"}) {
        // The generator's state is reached without a core and is not tied to one run, so it has to
        // be read before the run is built: the constructor script calls getTimer during the load.
        const uint64_t before = corvex::jitterGeneratorState();
        ProcessSettingsRun run({{"TimerJitterMicroseconds", timer}, {"EventJitterMicroseconds", "0"}},
                               "http://movies.example.org/a.swf", ProcessSettingsMovie(ctor));
        ASSERT_NE(run.m.host.core(), nullptr) << timer;
        EXPECT_EQ(run.m.lines, std::vector<std::string>{"true"}) << timer;
        EXPECT_EQ(corvex::jitterGeneratorState() != before, std::strcmp(timer, "0") != 0) << timer;
    }
}
