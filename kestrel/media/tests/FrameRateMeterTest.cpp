// The frame-rate meter on a clock the test moves: the frame gate, the kept second of intervals
// and the rates it reports.
#include "kestrel/media/video/FrameRateMeter.h"

#include <gtest/gtest.h>

#include "host/PlatformTime.h"

#include <cstdint>

namespace {

struct Clocked {
    uint64_t now = 1000;
    FrameRateMeter meter{[this] { return now; }};
};

TEST(FrameRateMeter, TheGateAveragesOverTheKeptIntervals)
{
    Clocked c;
    c.meter.Init();
    c.now = 50;
    EXPECT_FALSE(c.meter.AcceptFrame(nullptr, 15)) << "not a period since the clock's start";
    c.now = 70;
    uint64_t at = 0;
    EXPECT_TRUE(c.meter.AcceptFrame(&at, 15));
    EXPECT_EQ(at, 70u);
    EXPECT_EQ(c.meter.NodeCount(), 0u) << "the first frame has no interval";

    // Intervals of 90 and 80 ms: a frame 50 ms later is due ((50 + 170) / 3 = 73.3 >= 66.7).
    c.now += 90, c.meter.Record(1, 15);
    c.now += 80, c.meter.Record(1, 15);
    c.now += 50;
    EXPECT_TRUE(c.meter.AcceptFrame(nullptr, 15));

    // Intervals of 60 and 60 ms: not due ((50 + 120) / 3 = 56.7).
    Clocked d;
    d.meter.Init();
    d.now = 100, d.meter.Record(1, 15);
    d.now += 60, d.meter.Record(1, 15);
    d.now += 60, d.meter.Record(1, 15);
    d.now += 50;
    EXPECT_FALSE(d.meter.AcceptFrame(nullptr, 15));
    d.now += 1000;
    EXPECT_FALSE(d.meter.AcceptFrame(nullptr, 0)) << "at 0 frames a second no frame is due";
}

TEST(FrameRateMeter, KeepsAboutASecondAndReportsItsRates)
{
    Clocked c;
    c.meter.Init();
    double rate = -1, perSecond = -1;
    c.meter.Stats(&rate, &perSecond);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(perSecond, 0);
    for (int i = 0; i < 30; ++i) {
        c.now += 100;
        c.meter.Record(500, 10);
    }
    EXPECT_EQ(c.meter.NodeCount(), 10u);
    c.meter.Stats(&rate, &perSecond);
    EXPECT_DOUBLE_EQ(rate, 10.0);
    EXPECT_DOUBLE_EQ(perSecond, 5000.0);
    // Frames that count as absent stretch the time without adding frames.
    c.now += 100, c.meter.Record(0, 10);
    c.meter.Stats(&rate, nullptr);
    EXPECT_DOUBLE_EQ(rate, 9.0);
    c.meter.Clear();
    EXPECT_EQ(c.meter.NodeCount(), 0u);
}

TEST(FrameRateMeter, FramesInOneMillisecondReportNoRate)
{
    Clocked c;
    c.meter.Init();
    c.meter.Record(1, 30);
    c.meter.Record(800, 30);
    c.meter.Record(800, 30);
    double rate = -1, perSecond = -1;
    c.meter.Stats(&rate, &perSecond);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(perSecond, 0) << "no time went by: not infinitely many bytes a second";
}

// Without a clock of its own the meter stamps frames with the process's clock, the one its
// owners stamp everything else with.
TEST(FrameRateMeter, StampsFramesWithTheProcessClock)
{
    FrameRateMeter meter;
    meter.Init();
    const int64_t before = PlatformGetMilliseconds();
    uint64_t at = 0;
    ASSERT_TRUE(meter.AcceptFrame(&at, 1e9)) << "a period of a picosecond has always gone by";
    const int64_t after = PlatformGetMilliseconds();
    EXPECT_GE(int64_t(at), before);
    EXPECT_LE(int64_t(at), after);
}

}  // namespace
