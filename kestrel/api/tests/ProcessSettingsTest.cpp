#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/RecentObjectCache.h"

using namespace kestrel_api_test;

namespace {

std::vector<uint8_t> ProcessSettingsMovie() {
    MovieSpec spec;
    spec.source = DocumentSource("");
    return BuildMovie(spec);
}

using ProcessSettingList = std::vector<std::pair<const char*, const char*>>;

struct ProcessSettingsRun {
    explicit ProcessSettingsRun(const ProcessSettingList& settings,
                                const std::string& url = "http://movies.example.org:8080/a.swf")
        : player(&globals, &m.gc, nullptr) {
        for (const auto& s : settings) globals.ApplySetting(s.first, s.second);
        m.host.SetStreamHost(&player);
        m.host.SetMovieUrl(url);
        m.Load(ProcessSettingsMovie());
    }
    ~ProcessSettingsRun() { m.host.SetStreamHost(nullptr); }
    PlatformGlobals globals;
    Movie m;
    CorePlayer player;
};

}  // namespace

TEST(ProcessSettings, TheJitterOfTheRootMoviesHostReachesTheMachine) {
    TestHeap();
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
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

TEST(ProcessSettings, TheCacheSizesAreTheMachines) {
    TestHeap();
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
