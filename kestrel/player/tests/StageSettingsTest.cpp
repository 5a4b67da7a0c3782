// What scripts change of the player's stage: the render quality by name and the root movie's
// frame rate, which moves the next frame's time and the frame timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

class StageRateTelemetry : public corvex::Telemetry {
public:
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char*, uint64_t, uint64_t, uint64_t) override {}
    void WriteValue(const char* name, const char* text) override {
        if (std::string(name) == ".as.framerate") values.push_back(text);
    }
    std::vector<std::string> values;
};

TEST_F(PlayerTest, QualityNamesSetTheLevelAndItsFlagsInAnyLetterCase) {
    struct Row {
        const char* name;
        bool known;
        int32_t level;
        bool autoQuality, best, linear;
        const char* readBack;
    };
    const Row rows[] = {
        {"low", true, 0, false, false, false, "LOW"},
        {"Medium", true, 1, false, false, false, "MEDIUM"},
        {"HIGH", true, 2, false, false, false, "HIGH"},
        {"best", true, 2, false, true, false, "BEST"},
        {"autoLow", true, 0, true, false, false, "LOW"},
        {"AUTOHIGH", true, 2, true, false, false, "HIGH"},
        {"8x8", true, 3, false, true, false, "8X8"},
        {"8X8LINEAR", true, 3, false, true, true, "8X8"},
        {"16x16linear", true, 4, false, true, true, "16X16"},
        {"16X16", true, 4, false, true, false, "16X16"},
        // Unknown names leave the last quality as it was.
        {"ultra", false, 4, false, true, false, "16X16"},
        {"", false, 4, false, true, false, "16X16"},
    };
    TestPlayer* p = MakePlayer();
    for (const Row& r : rows) {
        const size_t redraws = p->renders.size();
        EXPECT_EQ(p->SetQualityByName(r.name), r.known) << r.name;
        EXPECT_EQ(p->quality, r.level) << r.name;
        EXPECT_EQ(p->autoQuality, r.autoQuality) << r.name;
        EXPECT_EQ(p->qualityBest, r.best) << r.name;
        EXPECT_EQ(p->qualityLinear, r.linear) << r.name;
        EXPECT_STREQ(p->GetQualityName(), r.readBack) << r.name;
        EXPECT_EQ(p->renders.size(), redraws + (r.known ? 1 : 0)) << r.name;
    }
    EXPECT_FALSE(p->SetQualityByName(nullptr));
    p->quality = 7;
    EXPECT_EQ(p->GetQualityName(), nullptr);
}

// Without the CoreLoop thread the platform timer is stopped and started again at the new
// interval; the telemetry session hears the rate.
TEST_F(PlayerTest, AChangedFrameRateRestartsThePlatformTimer) {
    StageRateTelemetry session;
    session.enabled = 1;
    TestMovie movie(10);
    TestPlayer* p = MakePlayer();
    p->SetRootMovie(&movie);
    p->OnMovieStart();
    ASSERT_TRUE(p->timerStarted);
    p->telemetry = &session;
    const size_t starts = p->platformTimerStarts.size();
    movie.rate = 50;
    p->FrameRateChanged(50);
    EXPECT_EQ(p->platformTimerStops, 1);
    ASSERT_EQ(p->platformTimerStarts.size(), starts + 1);
    // In hundredths of a millisecond, as the movie's start gave it.
    EXPECT_EQ(p->platformTimerStarts.front(), 10000);
    EXPECT_EQ(p->platformTimerStarts.back(), 2000);
    EXPECT_EQ(session.values, std::vector<std::string>{"50"});
    p->telemetry = nullptr;
}

// With the CoreLoop thread the next frame is due one new interval from now.
TEST_F(PlayerTest, AChangedFrameRateMovesTheNextFrameOfTheCoreLoop) {
    TestMovie movie(1);
    TestPlayer* p = MakePlayer();
    p->useThread = true;
    p->SetRootMovie(&movie);
    p->now.store(5000);
    ASSERT_TRUE(p->StartTimer(1000));
    movie.rate = 0.5;
    p->FrameRateChanged(0.5);
    EXPECT_EQ(p->nextFrameTime.load(), 7000.0);
    EXPECT_EQ(p->frameClock, 7000.0);
    EXPECT_EQ(p->platformTimerStops, 0);
    p->Shutdown();
}

}  // namespace
