#include <gtest/gtest.h>

#include "KernelTestSupport.h"
#include "mediaengine/engine/ThroughputMeter.h"

namespace {

// A meter on a clock the test moves by hand; sampling is called directly.
struct ManualClock {
    int64_t now = 1000 * kMs;
    static int64_t Read(void* self) { return static_cast<ManualClock*>(self)->now; }
};

class ThroughputMeterTest : public ::testing::Test {
protected:
    ManualClock clock;
    ThroughputMeter meter{&ManualClock::Read, &clock, false};
    void Advance(int64_t ms) { clock.now += ms * kMs; }
};

TEST_F(ThroughputMeterTest, OneMegabyteInOneSecond) {
    DownloadRecord* r = meter.BeginDownload();
    Advance(100);
    meter.AddBytes(r, 500000);  // first bytes after 100 ms
    EXPECT_EQ(meter.LastLatencyMs(), 100);
    Advance(1000);
    meter.AddBytes(r, 500000);
    meter.EndDownload(r);
    meter.Sample();
    EXPECT_EQ(meter.LastBps(), 8000000);
    EXPECT_EQ(meter.ActiveCount(), 0u) << "a finished record is retired";
    EXPECT_EQ(meter.HistoryCount(), 1u);
    // A second sample 200 ms later does nothing.
    DownloadRecord* next = meter.BeginDownload();
    meter.AddBytes(next, 10);
    Advance(200);
    meter.Sample();
    EXPECT_EQ(meter.HistoryCount(), 1u);
    Advance(100);
    meter.Sample();
    EXPECT_EQ(meter.HistoryCount(), 2u);
    meter.AbortDownload(next);
    Advance(300);
    meter.Sample();
    EXPECT_EQ(meter.ActiveCount(), 0u) << "an aborted record is dropped";
}

TEST_F(ThroughputMeterTest, AveragesAndEstimates) {
    // Rates 8,000,000 and 4,000,000 with latencies 500 and 500.
    struct {
        uint32_t bytes;
        int64_t ms;
    } downloads[] = {{1000000, 1000}, {500000, 1000}};
    for (const auto& d : downloads) {
        DownloadRecord* r = meter.BeginDownload();
        Advance(500);
        meter.AddBytes(r, d.bytes);
        Advance(d.ms);
        meter.EndDownload(r);
        meter.Sample();
    }
    EXPECT_EQ(meter.Estimate(0, 0), 6000000) << "zero rate slots are left out of the mean";
    // 6,000,000 with 500 ms latency: 4 s segments at 2 Mbit/s.
    EXPECT_EQ(meter.Estimate(4000, 2000000), static_cast<int32_t>(8000000000LL / (8000000000LL / 6000000 + 500)));
    EXPECT_EQ(meter.Estimate(4000, 0), static_cast<int32_t>(4000LL * 6000000 / 4500));

    // A download ended before any bytes counts latency 0.
    DownloadRecord* empty = meter.BeginDownload();
    Advance(300);
    meter.EndDownload(empty);
    meter.Sample();
    EXPECT_EQ(meter.ActiveCount(), 0u);

    meter.Reset();
    EXPECT_EQ(meter.Estimate(4000, 2000000), 0);
    EXPECT_EQ(meter.HistoryCount(), 0u);

    meter.SetFixedBandwidth(1500000);
    EXPECT_EQ(meter.Estimate(4000, 2000000), 1500000);
    meter.SetFixedBandwidth(0);
    EXPECT_EQ(meter.Estimate(0, 0), 0);
}

TEST_F(ThroughputMeterTest, SpecifiedEstimateArithmetic) {
    // meanBps 4,000,000 and meanLatencyMs 500: two downloads of 4 Mbit/s.
    for (int i = 0; i < 2; ++i) {
        DownloadRecord* r = meter.BeginDownload();
        Advance(500);
        meter.AddBytes(r, 500000);
        Advance(1000);
        meter.EndDownload(r);
        meter.Sample();
    }
    EXPECT_EQ(meter.Estimate(4000, 2000000), 3200000);
    EXPECT_EQ(meter.Estimate(4000, 0), 3555555);
    // Durations that are not positive are unknown ones: the mean rate, never a division by
    // a duration the latency cancels.
    struct {
        int32_t durationMs;
        uint32_t bitrate;
    } unknown[] = {{0, 2000000}, {0, 0}, {-500, 0}, {-500, 2000000}, {-4000, 2000000}, {INT32_MIN, 4294967295u}};
    for (const auto& c : unknown)
        EXPECT_EQ(meter.Estimate(c.durationMs, c.bitrate), 4000000) << c.durationMs << " " << c.bitrate;
}

TEST_F(ThroughputMeterTest, BurstInATinyWindowDoesNotOverflow) {
    // 4 GB in 300 ms: more bits per second than 32 bits hold.
    DownloadRecord* r = meter.BeginDownload();
    meter.AddBytes(r, 4000000000u);
    Advance(300);
    DownloadRecord* s = meter.BeginDownload();
    meter.AddBytes(s, 1);
    meter.EndDownload(r);
    meter.Sample();
    EXPECT_EQ(meter.LastBps(), INT32_MAX);
    meter.EndDownload(s);
}

TEST_F(KernelFixture, ThroughputMeterOnItsTimer) {
    ThroughputMeter meter;
    DownloadRecord* r = meter.BeginDownload();
    meter.AddBytes(r, 1000);
    meter.EndDownload(r);
}

}  // namespace
