// Bitmap and networking limits the player core decides by the movie in charge.
#include <string>

#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/swf/tests/RecordingHost.h"

namespace {

// Drives one player through tables of movie versions and checks the bitmap limits it answers, then
// its networking mode and option bytes. The bitmap tests change the version on a movie or host the
// player already holds, so each row also shows that the answer is worked out at the call and not
// kept from an earlier row.
class PlayerLimitsTest : public PlayerTest {};

// Versions 10 and 12 are bound by area as well as by side: 8191 x 2048 is 16775168 pixels and
// passes, while 4096 x 4096 is 16777216 and fails with both sides in range. At 13 the 20000 x
// 20000 row shows that area bound gone, and 107374183 is one past the longest side.
TEST_F(PlayerLimitsTest, BitmapSizesFollowTheMovieVersion) {
    struct Case {
        int32_t version, width, height;
        bool valid;
    } cases[] = {
        {9, 2880, 2880, true},       {9, 2881, 10, false},        {9, -1, 10, false},
        {10, 8191, 2048, true},      {10, 8192, 1, false},        {12, 4096, 4096, false},
        {13, 20000, 20000, true},    {13, 107374183, 1, false},   {13, 8191, 2048, true},
    };
    TestMovie movie(24);
    TestPlayer* p = MakePlayer();
    p->SetRootMovie(&movie);
    for (const Case& c : cases) {
        movie.version = c.version;
        EXPECT_EQ(p->IsBitmapSizeValid(c.width, c.height), c.valid)
            << c.version << ": " << c.width << "x" << c.height;
    }
}

// Below version 13 the answers for 7 and 8 stay at 2880 and 4095 even where the width limit rises
// to 8192. Shutting down brings a version 13 movie back to the version 9 numbers.
TEST_F(PlayerLimitsTest, LongestBitmapSidesFollowTheMovieVersion) {
    struct Case {
        int32_t version;
        bool shuttingDown;
        int32_t side, dimension7, dimension8;
    } cases[] = {
        {9, false, 2880, 2880, 4095},
        {10, false, 8192, 2880, 4095},
        {12, false, 8192, 2880, 4095},
        {13, false, 107374182, 107374182, 107374182},
        {13, true, 2880, 2880, 4095},
    };
    TestMovie movie(24);
    TestPlayer* p = MakePlayer();
    p->SetRootMovie(&movie);
    for (const Case& c : cases) {
        movie.version = c.version;
        p->shuttingDown = c.shuttingDown;
        const std::string what = std::to_string(c.version) + (c.shuttingDown ? " shutting down" : "");
        EXPECT_EQ(p->GetMaxBitmapWidth(), c.side) << what;
        EXPECT_EQ(p->GetMaxBitmapHeight(), c.side) << what;
        EXPECT_EQ(p->GetMaxBitmapDimension(7), c.dimension7) << what;
        EXPECT_EQ(p->GetMaxBitmapDimension(8), c.dimension8) << what;
    }
    p->shuttingDown = false;
}

// ActionScript 1 and 2 code that runs is judged by its own movie's version, whatever the
// root movie's is; between runs the root movie's version holds again.
TEST_F(PlayerLimitsTest, RunningActionCodeDecidesByItsOwnVersion) {
    struct ActionHost : RecordingHost {
        int32_t RunningActionVersion() override { return running; }
        // Zero stands for no action code running, so the root movie's version decides, as in the
        // row {13, 0}.
        int32_t running = 0;
    } list;
    // The running version can raise the limit as well as lower it: 13 under a root of 9 gives
    // 107374182. The last row shows that shutting down outweighs both versions.
    struct Case {
        int32_t root, running;
        bool shuttingDown;
        int32_t side;
    } cases[] = {
        {13, 0, false, 107374182}, {13, 9, false, 2880}, {9, 13, false, 107374182},
        {9, 10, false, 8192},      {13, 13, true, 2880},
    };
    TestMovie movie(24);
    TestPlayer* p = MakePlayer();
    p->SetRootMovie(&movie);
    p->SetDisplayHost(&list);
    for (const Case& c : cases) {
        movie.version = c.root;
        list.running = c.running;
        p->shuttingDown = c.shuttingDown;
        EXPECT_EQ(p->GetMaxBitmapWidth(), c.side) << c.root << " running " << c.running;
    }
    p->shuttingDown = false;
    // The host is a local of this test and the player outlives it, so the player must let go of it
    // here.
    p->SetDisplayHost(nullptr);
}

// A loaded JPEG is framed at no more than the largest bitmap of the movie in charge; other
// images keep the size their header gives.
TEST_F(PlayerLimitsTest, LoadedJpegsAreFramedAtTheLargestBitmapSide) {
    RecordingHost list;
    // Wider than the limits of versions 9 and 10 but within that of 13, so only the first two rows
    // are cut. The height stays 100 throughout: a cut width does not scale it.
    list.imageWidth = 9000;
    list.imageHeight = 100;
    struct Case {
        int32_t version, kind, width;
    } cases[] = {
        {9, ScriptPlayer::kLoadJpeg, 2880},
        {10, ScriptPlayer::kLoadJpeg, 8192},
        {13, ScriptPlayer::kLoadJpeg, 9000},
        {9, ScriptPlayer::kLoadPng, 9000},
    };
    TestMovie movie(24);
    TestPlayer* p = MakePlayer();
    p->SetRootMovie(&movie);
    p->SetDisplayHost(&list);
    const uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xD9};
    for (const Case& c : cases) {
        movie.version = c.version;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(p->ReadImageSize(c.kind, bytes, int32_t(sizeof bytes), &w, &h));
        EXPECT_EQ(w, c.width) << c.version << " kind " << c.kind;
        EXPECT_EQ(h, 100) << c.version << " kind " << c.kind;
    }
    // A width of zero makes the read fail, even though the height is still 100.
    list.imageWidth = 0;
    int32_t w = 0, h = 0;
    EXPECT_FALSE(p->ReadImageSize(ScriptPlayer::kLoadJpeg, bytes, int32_t(sizeof bytes), &w, &h));
    p->SetDisplayHost(nullptr);
}

TEST_F(PlayerLimitsTest, NetworkingModesAndOptionBytes) {
    TestPlayer* p = MakePlayer();
    const char* names[] = {"all", "internal", "none"};
    for (int32_t mode = 0; mode < 3; ++mode) {
        p->networkingMode = mode;
        EXPECT_STREQ(p->GetNetworkingModeName(), names[mode]);
    }
    p->networkingMode = 7;  // unknown modes restrict the most
    EXPECT_STREQ(p->GetNetworkingModeName(), "none");

    EXPECT_TRUE(p->GetOptionFlags());
    EXPECT_EQ(p->GetOptionFlag2(), 1);
    // Clearing this byte alone changes nothing, since optionFlag2 is still 1; the combined answer
    // turns false once both are 0.
    p->optionFlag1 = 0;
    EXPECT_TRUE(p->GetOptionFlags());
    p->optionFlag2 = 0;
    EXPECT_FALSE(p->GetOptionFlags());
    EXPECT_EQ(p->GetOptionFlag2(), 0);
}

}  // namespace
