// The player core as the host of a movie's timelines: placement reaches the display list it
// was given, halting and the script limits stay with the core.
#include <memory>
#include <string>

#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::SwfBuilder;
using swftest::Writer;

// Feeds built SWF bytes to a ScriptPlayer whose host is a TestPlayer, then reads the outcome from
// the player's fields, the movie's error and the text log of a RecordingHost. Play covers the
// usual order of push, finish, complete, start and advance, while cases that damage the bytes, ask
// for a seek's result or measure memory drive the movie by hand. The display host has to be set
// before the movie starts, because a root without a list cannot be placed.
class MovieHostTest : public PlayerTest {
protected:
    // Loads the movie whole into a movie whose host is the player core, and plays `frames`.
    std::unique_ptr<ScriptPlayer> Play(TestPlayer* p, const SwfBuilder& b, int frames = 0) {
        auto movie = std::make_unique<ScriptPlayer>(p);
        std::vector<uint8_t> bytes = b.Build();
        movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie->FinishStreamData();
        movie->StreamComplete(true);
        movie->StartMovie();
        // With the default of 0 no frame is advanced, so what a test then sees comes from loading
        // and StartMovie alone.
        for (int i = 0; i < frames; ++i) movie->AdvanceFrame(1, false);
        return movie;
    }
    static SwfBuilder ShapeMovie() {
        SwfBuilder b;
        // Frame one shows the shape and frame two removes it, so StartMovie plus a single advance
        // is enough to log both.
        b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1).ShowFrame().RemoveObject2(1).ShowFrame().End();
        return b;
    }
    static std::vector<uint8_t> Limits(uint16_t recursion, uint16_t seconds) {
        // Both values are 16 bits wide, so swapping them would still give a well-formed tag;
        // recursion has to come first.
        return Writer().U16(recursion).U16(seconds).bytes;
    }
    // The framework builds a new fixture for each test, so a log search never finds another test's
    // placements.
    RecordingHost list;
};

TEST_F(MovieHostTest, PlacementGoesToTheDisplayList) {
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    auto movie = Play(p, ShapeMovie(), 1);
    // These searches prove presence, not order; the whole log is printed when one fails.
    EXPECT_NE(list.log.find("place root d=0 id=65534"), std::string::npos) << list.log;
    EXPECT_NE(list.log.find("place d=1 id=1"), std::string::npos) << list.log;
    EXPECT_NE(list.log.find("remove d=1"), std::string::npos) << list.log;
    EXPECT_FALSE(p->IsHalted());
    EXPECT_TRUE(movie->started);
}

// The display list hears of the player's abort request, and stops asking once the player is
// gone or hosts another list.
TEST_F(MovieHostTest, TheDisplayListAsksThePlayerWhetherToAbort) {
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    ASSERT_TRUE(list.playerAborting);
    EXPECT_FALSE(list.playerAborting());
    p->abortRequested = true;
    EXPECT_TRUE(list.playerAborting());
    RecordingHost other;
    p->SetDisplayHost(&other);
    // Without the call parentheses this asks whether a callback is set at all, not what it
    // answers.
    EXPECT_FALSE(list.playerAborting);
    EXPECT_TRUE(other.playerAborting && other.playerAborting());
    p->abortRequested = false;
    // Ends the player while `other` still exists; p must not be used after this.
    players.clear();
    EXPECT_FALSE(other.playerAborting);
}

TEST_F(MovieHostTest, WithoutADisplayListTheRootCannotBePlaced) {
    TestPlayer* p = MakePlayer();
    // Driven by hand because the seek's return value is what is tested, and Play gives back only
    // the movie.
    auto movie = std::make_unique<ScriptPlayer>(p);
    std::vector<uint8_t> bytes = ShapeMovie().Build();
    movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(movie->SeekFrame(0, true), ScriptThread::kSeekNoRoot);
}

TEST_F(MovieHostTest, RootHeaderIsKept) {
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    auto movie = Play(p, ShapeMovie());
    EXPECT_TRUE(p->rootHeader.received);
    // ShapeMovie sets no size or rate, so these are SwfBuilder's own defaults; changing them there
    // means changing them here.
    EXPECT_EQ(p->rootHeader.width, 550);
    EXPECT_EQ(p->rootHeader.height, 400);
    EXPECT_EQ(p->rootHeader.frameRate, 24.0);
}

TEST_F(MovieHostTest, CorruptTagHaltsTheCoreWithOneWarning) {
    globals->errorReportingEnable = true;
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    SwfBuilder b;
    b.ShowFrame().Tag(stagDefineBinaryData, {1, 0}).ShowFrame();
    std::vector<uint8_t> bytes = b.Build();
    // No End() was added, so the four bytes cut are the two-byte ShowFrame and the two body bytes
    // of the tag before it.
    bytes.resize(bytes.size() - 4);  // the second frame's tag claims bytes past the end
    // Offset 4 is the low byte of the header's little-endian file length. Patching it alone is
    // enough only while the movie stays under 256 bytes.
    bytes[4] = uint8_t(bytes.size());
    auto movie = std::make_unique<ScriptPlayer>(p);
    movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie->StreamComplete(true);
    movie->StartMovie();
    movie->AdvanceFrame(1, false);
    // A repeated advance, so that the count below would reach 2 if the damaged tag were reported
    // again.
    movie->AdvanceFrame(1, false);
    EXPECT_TRUE(p->halted);
    EXPECT_TRUE(list.halted);  // the display list stops drawing too
    int warnings = 0;
    for (const std::string& line : writer.traces) warnings += line == "msg 28\n";
    EXPECT_EQ(warnings, 1);
    p->SetHalted(false);
    EXPECT_FALSE(p->IsHalted());
    EXPECT_FALSE(list.halted);
}

TEST_F(MovieHostTest, AHaltOfTheDisplayListHaltsTheTimelines) {
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    list.halted = true;
    // Only the list's flag was set, so IsHalted has to consult the display host as well as the
    // core's own field.
    EXPECT_TRUE(p->IsHalted());
    auto movie = Play(p, ShapeMovie());
    EXPECT_EQ(list.log.find("place d=1"), std::string::npos) << list.log;
}

// The tag gives seconds, while the two timeouts are in milliseconds. A zero in seconds or
// globalTimeout means that source sets no limit.
struct ScriptLimitsCase {
    const char* name;
    uint16_t recursion;
    uint16_t seconds;
    int32_t globalTimeout;
    int32_t wantTimeout;
};

// MovieHostTest already brings in the framework's test base, so only the parameter interface is
// added.
class ScriptLimitsTag : public MovieHostTest, public ::testing::WithParamInterface<ScriptLimitsCase> {};

TEST_P(ScriptLimitsTag, SetsTheCoreLimits) {
    const ScriptLimitsCase& c = GetParam();
    globals->scriptStuckTimeoutMs = c.globalTimeout;
    TestPlayer* p = MakePlayer();
    // Differs from every limit the tag or globals give in these cases, so a result of 20000 can
    // only be the default.
    p->defaultTimeout = 20000;
    p->SetDisplayHost(&list);
    SwfBuilder b;
    b.Tag(stagScriptLimits, Limits(c.recursion, c.seconds)).ShowFrame().End();
    auto movie = Play(p, b);
    EXPECT_EQ(p->nestingLimit, c.recursion);
    EXPECT_EQ(p->scriptTimeLimit, c.wantTimeout);
    // The display list's script machine hears the same limits.
    EXPECT_NE(list.log.find("limits " + std::to_string(c.recursion)), std::string::npos) << list.log;
    ASSERT_TRUE(list.playerScriptTimeLimit);
    EXPECT_EQ(list.playerScriptTimeLimit(), c.wantTimeout);
}

// 10 seconds become 10000 ms, and 3600 seconds would be 3600000 but stop at 60000. A global 5000
// wins over both the tag's 10 seconds and the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptLimitsTag,
    ::testing::Values(ScriptLimitsCase{"plain", 1000, 10, 0, 10000}, ScriptLimitsCase{"zeroTakesDefault", 300, 0, 0, 20000},
                      ScriptLimitsCase{"cappedAtAMinute", 256, 3600, 0, 60000},
                      ScriptLimitsCase{"globalsReplaceTheMovies", 256, 10, 5000, 5000},
                      ScriptLimitsCase{"globalsReplaceTheDefault", 256, 0, 5000, 5000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieHostTest, TooLittleStackStopsTheSeek) {
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    EXPECT_GT(CorePlayer::StackRemaining(), 0u);
    // The script machines need that much below a seek for their own overflow errors.
    EXPECT_EQ(p->stackReserve, 204800u);
    p->stackReserve = SIZE_MAX;  // no thread has that much left
    auto movie = Play(p, ShapeMovie());
    EXPECT_EQ(movie->error, ScriptThread::kHalted);
    EXPECT_TRUE(p->halted);
    // Searching for the bare word covers the root too, so not even that was placed.
    EXPECT_EQ(list.log.find("place"), std::string::npos) << list.log;
}

}  // namespace

TEST_F(MovieHostTest, TheCollectorKnowsTheSizeOfTheImagesOfMovies) {
    TestPlayer* p = MakePlayer();
    const uint64_t before = gc->policy.dependentTotal;
    const int32_t budget = gc->policy.counter;
    SwfBuilder b(9);
    b.DefineBinaryData(1, std::vector<uint8_t>(300000, 7)).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    // The small chunks make the image grow over more than 70 pushes, the other pass delivers it in
    // one; both must book the same size.
    for (size_t chunk : {size_t(4096), bytes.size()}) {
        {
            // The inner block destroys the movie, so the check after it sees the booking given
            // back.
            ScriptPlayer movie(p);
            for (size_t at = 0; at < bytes.size(); at += chunk)
                movie.PushStreamData(bytes.data() + at, int32_t(std::min(chunk, bytes.size() - at)));
            ASSERT_TRUE(movie.ImageComplete()) << chunk;
            // The image and its slack, however it grew; booked outside the collector, so the
            // bytes do no collection work here.
            EXPECT_GE(gc->policy.dependentTotal - before, bytes.size()) << chunk;
            EXPECT_LE(gc->policy.dependentTotal - before, bytes.size() + 64) << chunk;
            EXPECT_LT(gc->policy.counter, budget) << chunk;
            EXPECT_FALSE(gc->isMarking()) << chunk;
        }
        EXPECT_EQ(gc->policy.dependentTotal, before) << chunk;
    }
}

TEST_F(MovieHostTest, TheRootMovieIsLoggedOnTheVideoDetailsChannel) {
    struct Case {
        const char* mask;
        bool root;
        bool logged;
    } cases[] = {{"2", true, true}, {"2", false, false}, {"253", true, false}};
    for (const Case& c : cases) {
        writer.files.clear();
        // "253" is 255 without 2, so the channel that "2" turns on is the one left out.
        LogChannels::mask.store(LogChannelMaskFromSetting(c.mask));
        TestPlayer* p = MakePlayer();
        p->SetDisplayHost(&list);
        ScriptPlayer movie(p);
        // Root flag and URL must be set before any bytes arrive, since the line is written during
        // the push.
        movie.isRootMovie = c.root;
        movie.url = "file:///movies/a.swf";
        SwfBuilder b(9);
        b.FileAttributes(0).ShowFrame().End();
        std::vector<uint8_t> bytes = b.Build();
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        // The mask is shared beyond this test, so it is cleared before an ASSERT can leave the
        // function.
        LogChannels::mask.store(0);
        // The policy-file log names the root movie whatever the channels.
        const std::vector<std::string> named{"0 66 file:///movies/a.swf"};
        EXPECT_EQ(p->policyLog, c.root ? named : std::vector<std::string>()) << c.mask << " " << c.root;
        if (!c.logged) {
            EXPECT_TRUE(writer.files.empty()) << c.mask << " " << c.root;
            continue;
        }
        ASSERT_EQ(writer.files.size(), 1u);
        const std::string& line = writer.files[0];
        const std::string start = "extvideo.txt:SWFUrl=file:///movies/a.swf, SWFVersion=9, SWFStartTime=";
        // Only the start is compared exactly, because the time, CPU and memory values vary between
        // runs.
        EXPECT_EQ(line.compare(0, start.size(), start), 0) << line;
        EXPECT_NE(line.find(", SWFCPU="), std::string::npos) << line;
        EXPECT_NE(line.find(", SWFMemory="), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    }
}
