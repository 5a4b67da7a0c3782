// The configuration's preload movies: only files the user trusts load, each whole and ahead of
// the root movie, which then takes level 0 from them. A telemetry receiver hears of the document
// opened and of every file load.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/debugger/telemetry/tests/TelemetryTestSession.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::SwfBuilder;

class PreloadMoviesTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        trusted = scratch.path() + "/trusted";
        std::filesystem::create_directories(trusted);
        std::filesystem::create_directories(scratch.path() + "/other");
        {
            SharedObjectList objects(scratch.path() + "/settings");
            SettingsStore settings(objects);
            settings.SetGlobalSetting("trustedPaths", AMFValue::Object({{trusted, AMFValue::Boolean(true)}}));
        }
        globals->settingsFolder = scratch.path() + "/settings";
        // The two lines go to the trace log only when the configuration keeps one.
        globals->errorReportingEnable = true;
    }
    static std::vector<uint8_t> OneShapeMovie() {
        SwfBuilder b(10);
        b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1).ShowFrame().End();
        return b.Build();
    }
    std::string Write(const std::string& relative) {
        const std::string path = scratch.path() + "/" + relative;
        const std::vector<uint8_t> bytes = OneShapeMovie();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    bool Traced(const std::string& line) {
        for (const std::string& t : writer.traces)
            if (t == line + "\n") return true;
        return false;
    }
    kestrel::testing::ScratchFolder scratch;
    std::string trusted;
    DisplayList list;
};

TEST_F(PreloadMoviesTest, OnlyTrustedFilesThatExistLoad) {
    const std::string good = Write("trusted/pre.swf");
    const std::string untrusted = Write("other/pre.swf");
    const std::string missing = trusted + "/missing.swf";
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    p->preloadPaths = {untrusted, missing, good + "?x=1"};
    p->LoadPreloadMovies();

    EXPECT_TRUE(Traced("PreloadSwf paths must be local trusted: " + untrusted));
    EXPECT_TRUE(Traced("PreloadSwf paths did not exist: " + missing));
    ASSERT_EQ(p->PreloadMovies().size(), 1u);
    const ScriptPlayer* movie = p->PreloadMovies().front().get();
    EXPECT_TRUE(movie->loadComplete);
    EXPECT_NE(movie->requestFlags & ScriptPlayer::kRequestPreload, 0u);
    EXPECT_EQ(movie->url, "file://" + good + "?x=1");
    // Its root holds level 0 and shows its first frame.
    ASSERT_NE(movie->rootObject, nullptr);
    EXPECT_EQ(list.Root()->ChildAtDepth(0), movie->rootObject);
    EXPECT_NE(movie->rootObject->ChildAtDepth(1), nullptr);
    // The list is used up; the flag and the root movie are as before.
    EXPECT_TRUE(p->preloadPaths.empty());
    EXPECT_FALSE(p->preloading);
    EXPECT_EQ(p->RootScriptMovie(), nullptr);
}

TEST_F(PreloadMoviesTest, TheRootMovieTakesLevelZeroFromAPreloadMovie) {
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    p->preloadPaths = {Write("trusted/pre.swf")};
    p->LoadPreloadMovies();
    ASSERT_EQ(p->PreloadMovies().size(), 1u);
    ScriptPlayer* preload = p->PreloadMovies().front().get();
    ASSERT_NE(preload->rootObject, nullptr);

    ScriptPlayer root(p);
    const std::vector<uint8_t> bytes = OneShapeMovie();
    root.PushStreamData(bytes.data(), int32_t(bytes.size()));
    root.FinishStreamData();
    root.StreamComplete(true);
    root.StartMovie();
    ASSERT_NE(root.rootObject, nullptr);
    EXPECT_EQ(list.Root()->ChildAtDepth(0), root.rootObject);
    EXPECT_EQ(preload->rootObject, nullptr);
    // It plays no more frames, so it never takes the level back.
    list.AdvanceFrame();
    EXPECT_EQ(list.Root()->ChildAtDepth(0), root.rootObject);
    EXPECT_EQ(preload->rootObject, nullptr);
}

// The paths come from the configuration, the last line read first.
TEST_F(PreloadMoviesTest, TheConfigurationGivesThePaths) {
    globals->ApplySetting("PreloadSwf", " /movies/a.swf ");
    globals->ApplySetting("PreloadSwf", "");
    globals->ApplySetting("PreloadSwf", "/movies/b.swf");
    TestPlayer* p = MakePlayer();
    EXPECT_EQ(p->preloadPaths, (std::vector<std::string>{"/movies/b.swf", "/movies/a.swf"}));
}

// A session whose clock moves on at every reading, so that every span is long enough to be kept.
class SteppingTelemetry : public ::Telemetry {
public:
    using ::Telemetry::Telemetry;
    uint64_t GetTime() const override { return now += 10; }
    mutable uint64_t now = 0;
};

TEST_F(PreloadMoviesTest, ATelemetryReceiverHearsOfTheDocumentOpenedAndOfEachFileLoad) {
    tlmtest::FakeTransport transport;
    SteppingTelemetry session(&transport);
    session.SetSessionOpen(true);
    tlmtest::FreshRecords fresh(&session, &transport);
    fresh();
    TestPlayer* p = MakePlayer();
    ASSERT_EQ(p->telemetrySession, nullptr);
    p->telemetry = &session;
    p->telemetrySession = &session;
    struct Detach {
        TestPlayer* p;
        ~Detach() {
            p->telemetry = nullptr;
            p->telemetrySession = nullptr;
        }
    } detach{p};
    p->preloadPaths = {Write("trusted/pre.swf")};

    p->BeginRootMovieLoad("file:///movies/a.swf");
    EXPECT_EQ(p->PreloadMovies().size(), 1u) << "the preload movies still go first";
    p->BeginRootMovieLoad("");
    // No transfers here: the load ends at once, its span all the same.
    EXPECT_EQ(p->LoadURL("b.swf", LoadTarget::Level(2), 0, nullptr, nullptr, false, {}, ""), nullptr);
    // The preload movie tells of itself too; only the loads' records count here.
    std::vector<std::string> r;
    std::string all;
    for (const std::string& record : fresh()) {
        all += record + "\n";
        if (record.find("'.network.load") != std::string::npos) r.push_back(record);
    }
    ASSERT_EQ(r.size(), 2u) << all;
    EXPECT_EQ(r[0], tlmtest::ValueRecord(".network.loadmovie", "'file:///movies/a.swf'"));
    EXPECT_EQ(r[1].rfind(".spanValue{name='.network.loadfile',", 0), 0u) << r[1];
    EXPECT_NE(r[1].find("value='b.swf'}"), std::string::npos) << r[1];
    EXPECT_EQ(session.nestingDepth, 0);
}

}  // namespace
