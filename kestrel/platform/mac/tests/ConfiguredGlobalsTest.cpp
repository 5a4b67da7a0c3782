/*
 * Writes small configuration files into scratch folders, reads them into ConfigurationValues,
 * applies those to a PlatformGlobals record and checks the record and what is driven by it. Values
 * are gathered first and applied once, so when several files are read their order decides which
 * setting wins. The log tests then open a log folder from the record and, in two cases, send
 * traces through it. Log category levels, the language override and the log writer belong to the
 * whole process rather than to the record, so the tests that change them put them back.
 */
#include "kestrel/platform/mac/ConfiguredGlobals.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/BackgroundWorkerPool.h"
#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "host/PlatformTime.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/render/raster/RasterContext.h"

namespace {

// Adds nothing to CoreHeapFixture but the suite's name; set-up and tear-down are the base's.
class ConfiguredGlobals : public CoreHeapFixture {};

// The record as an administrator's file of these lines leaves it.
void ApplyAdministratorFile(const char* lines, PlatformGlobals& globals) {
    // The folder lasts only until this helper returns. By then the values have been read and
    // applied, so the record doesn't need the file any more.
    kestrel::testing::ScratchFolder dir;
    std::ofstream(dir / "qws.cfg", std::ios::binary) << lines;
    ConfigurationValues values;
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but
    // carries on with a record to which nothing was applied.
    ASSERT_TRUE(values.ReadFile(ConfigFileKind::kAdministrator, dir / "qws.cfg"));
    ApplyConfigurationValues(values, globals);
}

TEST_F(ConfiguredGlobals, TheAdministratorFileSetsTheLogCategoriesLevels) {
    // The levels are the process's, not the record's, so the whole table is saved here and written
    // back at the end. Otherwise later tests would run with the levels set by this file.
    int32_t saved[CoreProfiler::kLogCategoryCount];
    for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
        saved[i] = CoreProfiler::LogCategoryLevel(i);
    kestrel::testing::ScratchFolder dir;
    // The same key appears three times, and each line counts for the category it names instead of
    // replacing the line before.
    std::ofstream(dir / "qws.cfg", std::ios::binary) << "EnableKestrelProfilerFeature = OPENGL, level=2\n"
                                                        "EnableKestrelProfilerFeature = StageVideo\n"
                                                        "EnableKestrelProfilerFeature = OPENGL, level=1\n"
                                                        "TimerJitterMicroseconds = 250\n";
    ConfigurationValues values;
    ASSERT_TRUE(values.ReadFile(ConfigFileKind::kAdministrator, dir / "qws.cfg"));
    PlatformGlobals globals;
    ApplyConfigurationValues(values, globals);
    // The later line of a category wins; the other settings still reach the record.
    EXPECT_EQ(CoreProfiler::LogCategoryLevel(CoreProfiler::RegisterLogCategory("OPENGL")), 1);
    // A category named without a level gets level 4. Registering the name is how the test obtains
    // the index that LogCategoryLevel takes.
    EXPECT_EQ(CoreProfiler::LogCategoryLevel(CoreProfiler::RegisterLogCategory("StageVideo")), 4);
    EXPECT_EQ(globals.timerJitterMicroseconds, 250);
    for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
        CoreProfiler::SetLogCategoryLevel(i, saved[i]);
}

// The administrator's DefaultLanguage is the language of the player's own texts and of the
// addresses that carry one; a code not exactly one of the player's is ignored.
TEST_F(ConfiguredGlobals, TheAdministratorsDefaultLanguageIsThePlayersLanguage) {
    // Read before any file is applied, so that it is the language to expect when a line is
    // ignored.
    const std::string system = macsysinfo::UILanguage();
    const struct {
        const char* line;
        const char* language;  // null: the system's
        const char* tag;
    } cases[] = {
        {"DefaultLanguage = de\n", "de", "de"},
        {"DefaultLanguage = en_gb\n", "en_gb", "en-GB"},
        {"DefaultLanguage=pt_pt\n", "pt_pt", "pt-PT"},
        {"DefaultLanguage = EN\n", nullptr, nullptr},
        {"DefaultLanguage = xx\n", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        PlatformGlobals globals;
        // The language doesn't land in the record alone: applying the values changes what
        // macsysinfo answers for the whole process.
        ApplyAdministratorFile(c.line, globals);
        // Case counts in the code: "EN" leaves the system's language in place. An accepted code is
        // kept as written, while the tag has its own form, as "en_gb" gives "en-GB".
        EXPECT_EQ(macsysinfo::UILanguage(), c.language ? c.language : system);
        if (c.tag) EXPECT_EQ(macsysinfo::GetLanguageTag(), c.tag);
        // Clears the override after each case, so that an ignored line is compared with the
        // system's language and not with the one set by the case before, and later tests start
        // without it.
        macsysinfo::SetLanguageOverride(nullptr);
    }
}

// Two developer files and the administrator's: one preload list, the last path read first.
TEST_F(ConfiguredGlobals, PreloadPathsOfEveryFileMakeOneListNewestFirst) {
    kestrel::testing::ScratchFolder home, system;
    std::ofstream(home / "qw.cfg", std::ios::binary) << "PreloadSwf = /one.swf\n";
    std::ofstream(system / "qw.cfg", std::ios::binary) << "PreloadSwf = /two.swf\n";
    std::ofstream(system / "qws.cfg", std::ios::binary) << "PreloadRobotSwf = /three.swf\n";
    ConfigurationValues values;
    // Reads the home folder's developer file, then the system folder's, then the administrator's.
    // Each path goes in front of those before it: /one.swf, then /two.swf and /one.swf, then
    // /three.swf ahead of both. The two different keys feed the same list.
    ReadConfigurationFiles(&values, home.path(), system.path());
    PlatformGlobals globals;
    ApplyConfigurationValues(values, globals);
    EXPECT_EQ(globals.preloadSwfPaths, (std::vector<std::string>{"/three.swf", "/two.swf", "/one.swf"}));
}

TEST_F(ConfiguredGlobals, TheAdministratorsScriptSettingsReachTheRecord) {
    struct Case {
        const char* lines;
        // -1 means that no line set the value. The run mode isn't the number in the file: AS3JIT 0
        // becomes 2, 1 becomes 0 and 2 becomes 1, whereas AS3OSR is taken over as it stands.
        int32_t runMode, osr;
        // The cache sizes have 0 for unset, unlike the two fields above.
        uint16_t bindings, metadata, methods;
        // Loading older script movies: 0 unset, 1 refused, 2 allowed.
        int32_t avm1Loading;
    } cases[] = {
        {"", -1, -1, 0, 0, 0, 0},
        {"AS3JIT = 0\nAS3OSR = 0\n", 2, 0, 0, 0, 0, 0},
        {"AS3JIT = 2\nAS3OSR = 40\n", 1, 40, 0, 0, 0, 0},
        {"AS3JIT = 1\n", 0, -1, 0, 0, 0, 0},
        {"CacheSizeBindings = 64\nCacheSizeMetadata = 5\nCacheSizeMethods = 9\n", -1, -1, 64, 5, 9, 0},
        {"DisableAVM1Loading = 1\n", -1, -1, 0, 0, 0, 1},
        {"DisableAVM1Loading = true\n", -1, -1, 0, 0, 0, 1},
        {"DisableAVM1Loading = 0\n", -1, -1, 0, 0, 0, 2},
        {"DisableAVM1Loading = false\n", -1, -1, 0, 0, 0, 2},
        {"DisableAVM1Loading = TRUE\n", -1, -1, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        // A new record for each case, so that a setting from one case can't pass for the default
        // of the next.
        PlatformGlobals globals;
        ApplyAdministratorFile(c.lines, globals);
        EXPECT_EQ(globals.scriptRunMode, c.runMode) << c.lines;
        EXPECT_EQ(globals.scriptOsr, c.osr) << c.lines;
        EXPECT_EQ(globals.cacheSizeBindings, c.bindings) << c.lines;
        EXPECT_EQ(globals.cacheSizeMetadata, c.metadata) << c.lines;
        EXPECT_EQ(globals.cacheSizeMethods, c.methods) << c.lines;
        // Only "1" and a lower-case "true" refuse loading. Another written value, "TRUE" included,
        // counts as allowed (2), which is kept apart from having no line at all (0).
        EXPECT_EQ(globals.disableAvm1Loading, c.avm1Loading) << c.lines;
    }
}

// The administrator's settings host, read from the file, is where the settings movies and the
// settings help pages come from; a host that is not the settings service's is passed over.
TEST_F(ConfiguredGlobals, TheAdministratorsSettingsHostReachesTheRecord) {
    // The key is matched without regard to case, and spaces and a carriage return after the value
    // are dropped. The service's domain must end the host name, not merely occur in it, and a host
    // with a space in it is refused. A refused line leaves an earlier accepted one in force, as
    // the last case shows.
    struct Case {
        const char* lines;
        const char* host;
    } cases[] = {
        {"", "settings.tallowick.info"},
        {"SettingsHost = eu.tallowick.info\n", "eu.tallowick.info"},
        {"settingshost=cdn-2.twk.cloud   \r\n", "cdn-2.twk.cloud"},
        {"SettingsHost = evil.example\n", "settings.tallowick.info"},
        {"SettingsHost = twk.cloud.evil.example\n", "settings.tallowick.info"},
        {"SettingsHost = eu.tallowick.info\nSettingsHost = a b.twk.cloud\n", "eu.tallowick.info"},
    };
    for (const Case& c : cases) {
        PlatformGlobals globals;
        ApplyAdministratorFile(c.lines, globals);
        // One host feeds two addresses: the settings folder over https, with its closing slash,
        // and the bare host over http without one.
        EXPECT_EQ(globals.settingsURL, "https://" + std::string(c.host) + "/support/kestrelplayer/sys/") << c.lines;
        EXPECT_EQ(globals.settingsHostURL, "http://" + std::string(c.host)) << c.lines;
    }
}

// The administrator's word on add-in product downloads: the switch, the refused products and
// the addresses, as the product manager asks for them.
TEST_F(ConfiguredGlobals, TheAdministratorsProductSettingsReachTheRecord) {
    // A record to which no file was applied refuses no product and has no download address, so the
    // lookup answers false.
    PlatformGlobals none;
    std::string url;
    EXPECT_FALSE(none.IsProductDownloadDisabled());
    EXPECT_FALSE(none.IsProductDisabled("tool"));
    EXPECT_FALSE(none.GetProductDownloadBaseUrl("Tool", &url));
    PlatformGlobals globals;
    ApplyAdministratorFile("DisableProductDownload = true\nProductDisabled = Alpha\nProductDisabled = beta\n"
                           "ProductDownloadBaseUrl = http://all.example/\nProductDownloadBaseUrl = [Tool]http://t.example/\n",
                           globals);
    EXPECT_TRUE(globals.IsProductDownloadDisabled());
    // Names from the file are held in lower case, so "Alpha" there answers to "alpha". The name
    // asked for isn't converted, which is why "Alpha" isn't found below.
    EXPECT_TRUE(globals.IsProductDisabled("alpha"));
    EXPECT_TRUE(globals.IsProductDisabled("beta"));
    EXPECT_FALSE(globals.IsProductDisabled("Alpha")) << "callers pass lower-case names";
    // A name in brackets ties an address to one product, and it is preferred to the general
    // address although that line comes first. Products without a line of their own get the general
    // one. The lookup is asserted before `url` is compared, since the string is used again from
    // call to call.
    ASSERT_TRUE(globals.GetProductDownloadBaseUrl("tool", &url));
    EXPECT_EQ(url, "http://t.example/");
    ASSERT_TRUE(globals.GetProductDownloadBaseUrl("other", &url));
    EXPECT_EQ(url, "http://all.example/");
}

TEST_F(ConfiguredGlobals, TheCompilerSettingsOfBothFilesReachTheRecord) {
    struct Case {
        const char* developer;
        const char* administrator;
        // The four switches are on unless a file turns them off; "0", "false" and "no" all do so.
        bool cse, inlining, hardening, sse;
        int32_t profiling;
        // A set of bits, with 0 when no line asks for output. "true" sets every bit but one
        // (0x100), and a list still yields a mask when one of its words is "nonsense".
        uint32_t verbose;
    } cases[] = {
        {"", "", true, true, true, true, -1, 0},
        {"", "AS3CSE = 0\nAS3Inline = false\nAS3Hardening = no\nAS3SSE = 0\nAS3Prof = 2\n", false, false, false, false,
         2, 0},
        // The administrator's file comes last.
        {"AS3CSE = 0\nAS3SSE = 0\n", "AS3CSE = yes\n", true, true, true, false, -1, 0},
        {"", "AS3Verbose = true\n", true, true, true, true, -1, 0xFFFFFEFFu},
        {"", "AS3Verbose = jit,nonsense,interp\n", true, true, true, true, -1, 0x18000014u},
        {"", "AS3Verbose = lircfg\n", true, true, true, true, -1, 0x08800000u},
    };
    for (const Case& c : cases) {
        kestrel::testing::ScratchFolder dir;
        std::ofstream(dir / "qw.cfg", std::ios::binary) << c.developer;
        std::ofstream(dir / "qws.cfg", std::ios::binary) << c.administrator;
        ConfigurationValues values;
        // Both files go into the same values, the developer's first. A later file replaces only
        // the keys it names: with AS3CSE and AS3SSE both 0 here and AS3CSE = yes in the
        // administrator's file, AS3CSE ends on and AS3SSE stays off.
        ASSERT_TRUE(values.ReadFile(ConfigFileKind::kDeveloper, dir / "qw.cfg"));
        ASSERT_TRUE(values.ReadFile(ConfigFileKind::kAdministrator, dir / "qws.cfg"));
        PlatformGlobals globals;
        ApplyConfigurationValues(values, globals);
        const std::string what = std::string(c.developer) + "|" + c.administrator;
        EXPECT_EQ(globals.scriptCse, c.cse) << what;
        EXPECT_EQ(globals.scriptInline, c.inlining) << what;
        EXPECT_EQ(globals.scriptHardening, c.hardening) << what;
        EXPECT_EQ(globals.scriptSse, c.sse) << what;
        EXPECT_EQ(globals.scriptProfiling, c.profiling) << what;
        EXPECT_EQ(globals.scriptVerbose, c.verbose) << what;
    }
}

// With the developer file's trace switch on, the scripts' traces go to the trace log of the log
// folder (emptied at start) instead of the console; with it off, to the console. The process's
// writer is put back afterwards.
TEST_F(ConfiguredGlobals, TracesGoToTheTraceLogTheDeveloperFileAsksFor) {
    kestrel::testing::ScratchFolder dir;
    std::ofstream(dir / "qw.cfg", std::ios::binary) << "TraceOutputFileEnable = 1\nTraceOutputFileName = movie-trace.txt\n";
    ConfigurationValues values;
    ASSERT_TRUE(values.ReadFile(ConfigFileKind::kDeveloper, dir / "qw.cfg"));
    PlatformGlobals globals;
    ApplyConfigurationValues(values, globals);
    EXPECT_TRUE(globals.TracesToFile());
    const std::string logs = dir / "Logs";
    std::filesystem::create_directories(logs);
    // Old text in the file, so that the comparison at the end also proves that the log was emptied
    // and not appended to.
    std::ofstream(logs + "/movie-trace.txt") << "an earlier run\n";
    LogFileWriter* before = LogChannels::writer.load();
    // With no writer installed, the one found after OpenLogFolder is known to be the one it made,
    // and the test may delete it.
    LogChannels::SetWriter(nullptr);
    OpenLogFolder(globals, logs);
    LogFileWriter* made = LogChannels::writer.load();
    ASSERT_NE(made, nullptr);
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    // TraceTo returns something to call with the text. The record passed in decides where the line
    // goes; the console is only the other choice.
    TraceTo(console, &globals)("hello");
    PlatformGlobals quiet;
    // The writer is still installed at this point, yet a record without the trace switch sends its
    // line to the console.
    TraceTo(console, &quiet)("to the console");
    // The earlier writer goes back before the new one is deleted, so that the process never holds
    // a pointer to a deleted writer. The log is read only after its writer is gone.
    LogChannels::SetWriter(before);
    delete made;
    std::ifstream in(logs + "/movie-trace.txt", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "hello\n");
    // The C library requires a repositioning call between writing to a stream and reading from it.
    // It also takes the reading back to the first line, which shows that "hello" didn't come here.
    std::rewind(console);
    char text[64] = {};
    EXPECT_STREQ(std::fgets(text, sizeof text, console), "to the console\n");
    std::fclose(console);
}

// The support settings replace the developer file's trace switch and name their own trace file,
// which takes the lines even though the developer file names another; that file still starts
// empty, as the developer file asked for it.
TEST_F(ConfiguredGlobals, SupportSettingsSendTracesToTheirOwnFile) {
    kestrel::testing::ScratchFolder home, system;
    // Nothing in the test creates the folders support/deep, so they have to be made when the trace
    // file is written. The name has a space in it to show that the value is read to the end of the
    // line.
    const std::string support = system / "support/deep/trace log.txt";
    std::ofstream(system / "qw.cfg", std::ios::binary) << "TraceOutputFileEnable = 0\nErrorReportingEnable = 1\n"
                                                          "TraceOutputFileName = developer.txt\n";
    // The support file gives a full path, whereas the developer file's bare name is looked for in
    // the log folder.
    std::ofstream(system / "ss.cfg", std::ios::binary) << "TraceOutputFileEnable = 1\nTraceOutputFileName = " << support
                                                          << "\n";
    ConfigurationValues values;
    ReadConfigurationFiles(&values, home.path(), system.path());
    PlatformGlobals globals;
    ApplyConfigurationValues(values, globals);
    EXPECT_TRUE(globals.traceOutputFileEnable);
    // Both locks are set once the support file has given the trace switch and the trace file's
    // name.
    EXPECT_TRUE(globals.traceEnableLock && globals.traceNameLock);
    EXPECT_EQ(globals.supportStatusText.rfind("Status = 2\r\n", 0), 0u);
    const std::string logs = system / "Logs";
    std::filesystem::create_directories(logs);
    std::ofstream(logs + "/developer.txt") << "an earlier run\n";
    LogFileWriter* before = LogChannels::writer.load();
    LogChannels::SetWriter(nullptr);
    OpenLogFolder(globals, logs);
    LogFileWriter* made = LogChannels::writer.load();
    ASSERT_NE(made, nullptr);
    // Each line goes through a TraceTo of its own, so the second call must add to the file and not
    // start it again.
    TraceTo(stdout, &globals)("one");
    TraceTo(stdout, &globals)("two");
    LogChannels::SetWriter(before);
    delete made;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(slurp(support), "one\ntwo\n");
    EXPECT_EQ(slurp(logs + "/developer.txt"), "");
}

// Every player's display list paints, filters and converts with the process's workers (one per
// processor, at most sixteen, none on a single one, one always left in reserve); the
// developer file's DisableMulticoreRenderer turns the pool off.
TEST_F(ConfiguredGlobals, ThePlayersListsWorkOnTheProcesssWorkersUnlessTheConfigurationTurnsThemOff) {
    const int32_t cores = PlatformGetCoreCount();
    // A machine with one processor gets 0 workers and one with 8 gets 8; beyond kMaxWorkers the
    // number stays at that limit.
    const int32_t workers = cores < 2 ? 0 : std::min(cores, int32_t(BackgroundWorkerPool::kMaxWorkers));
    struct Case {
        const char* lines;
        bool disabled;
    } cases[] = {{"", false}, {"DisableMulticoreRenderer = 0\n", false}, {"DisableMulticoreRenderer = 1\n", true}};
    for (const Case& c : cases) {
        kestrel::testing::ScratchFolder dir;
        std::ofstream(dir / "qw.cfg", std::ios::binary) << c.lines;
        ConfigurationValues values;
        ASSERT_TRUE(values.ReadFile(ConfigFileKind::kDeveloper, dir / "qw.cfg"));
        PlatformGlobals globals;
        ApplyConfigurationValues(values, globals);
        BackgroundWorkerPool* pool = globals.Workers();
        ASSERT_NE(pool, nullptr);
        // The count is the same in each case: turning the renderer's workers off leaves the pool
        // at its size and only stops it from handing them out.
        EXPECT_EQ(pool->Count(), workers) << c.lines;
        // With 8 workers a request for 15 gets 7, as one is held back. Without any workers,
        // workers - 1 would be -1, so the expected number is raised to 0.
        EXPECT_EQ(pool->AcquireIdleWorkers(15, nullptr, false), c.disabled ? 0 : std::max(workers - 1, 0)) << c.lines;
        // Builds a player from the record, to follow the pool from the record's raster settings
        // down to the display list's render target. It must be the same pool object, not another
        // of equal size.
        MoviePlayback playback({}, globals.CollectorConfig(), globals.Raster());
        const RasterContext& raster = playback.List()->GetRenderTarget()->raster;
        ASSERT_NE(raster.globals, nullptr) << c.lines;
        EXPECT_EQ(raster.globals->pool, pool) << c.lines;
    }
}

}  // namespace

// A home developer file that asks for a trace log and the policy-file log starts them afresh,
// although the machine's developer file read after it turns both switches off again.
TEST_F(ConfiguredGlobals, LogsAnEarlierDeveloperFileAskedForStartEmpty) {
    kestrel::testing::ScratchFolder home, system;
    std::ofstream(home / "qw.cfg", std::ios::binary) << "TraceOutputFileEnable = 1\nTraceOutputFileName = home.txt\n"
                                                        "PolicyFileLog = 1\n";
    std::ofstream(system / "qw.cfg", std::ios::binary) << "TraceOutputFileEnable = 0\nPolicyFileLog = 0\n";
    ConfigurationValues values;
    // The system folder's file is read after the home one, so the switches end up off while
    // home.txt was still asked for along the way.
    ReadConfigurationFiles(&values, home.path(), system.path());
    PlatformGlobals globals;
    ApplyConfigurationValues(values, globals);
    EXPECT_FALSE(globals.TracesToFile());
    const std::string logs = system / "Logs";
    std::filesystem::create_directories(logs);
    // The same text goes into three files: the two logs that the home file asked for and one that
    // no file names, which serves as the comparison.
    for (const char* name : {"home.txt", "policyfiles.txt", "kestrellog.txt"})
        std::ofstream(logs + "/" + name) << "an earlier run\n";
    LogFileWriter* before = LogChannels::writer.load();
    LogChannels::SetWriter(nullptr);
    // No trace is sent in this test, so the emptying has to come from opening the folder and not
    // from a first line being written.
    OpenLogFolder(globals, logs);
    LogFileWriter* made = LogChannels::writer.load();
    LogChannels::SetWriter(before);
    // There is no check of `made` here, and none is needed for this line: deleting a null pointer
    // does nothing.
    delete made;
    EXPECT_EQ(std::filesystem::file_size(logs + "/home.txt"), 0u);
    EXPECT_EQ(std::filesystem::file_size(logs + "/policyfiles.txt"), 0u);
    // "an earlier run" and its newline are 15 bytes, so this size means that the file was left as
    // it was.
    EXPECT_EQ(std::filesystem::file_size(logs + "/kestrellog.txt"), 15u) << "no file asked for the usual trace log";
}
