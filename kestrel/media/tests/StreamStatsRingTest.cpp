// The meters of a stream's info: byte rates over the last two seconds (stretched to at least
// one), the largest rate without the time the server sat between its buffer-empty and
// buffer-ready events, the per-kind counts, the frame-rate meter and its decay, the loss rates
// the connection tells while no flow carries a kind, and the statistics line a play leaves
// with the process's average use.
#include <gtest/gtest.h>

#include <string>

#include "core/KestrelString.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/StreamStatsRing.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/SinkStreamFixture.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

TEST(StreamStatsRing, RatesCountOnlyTheLastTwoSecondsOverAtLeastOne) {
    const struct {
        const char* what;
        uint32_t sampleAt, bytes, now;
        double rate;
    } cases[] = {
        {"a message just now", 5000, 1000, 5000, 1000},
        {"a message half a second ago", 4500, 1000, 5000, 1000},
        {"a message 1.999 s ago", 3001, 1000, 5000, 1000 * 1000 / 1999.0},
        {"a message 2 s ago", 3000, 1000, 5000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamStatsRing ring;
        ring.Add(c.sampleAt, c.bytes, 9);
        EXPECT_DOUBLE_EQ(ring.Rate(c.now), c.rate);
        EXPECT_DOUBLE_EQ(ring.ByteCount(), c.bytes) << "the count keeps its total";
    }
}

TEST(StreamStatsRing, TheLargestRateLeavesOutTheServersIdleTime) {
    StreamStatsRing ring;
    for (uint32_t t = 1000; t <= 11000; t += 1000) ring.Add(t, 100, 8);
    ring.AddMarker(2000, StreamStatsRing::kBufferEmpty);
    ring.AddMarker(4000, StreamStatsRing::kBufferReady);
    // 1100 bytes over the 10 s span less the 2 s between the markers.
    EXPECT_DOUBLE_EQ(ring.MaxRate(11000), 1100 * 1000 / 8000.0);
    // The markers carry no bytes.
    EXPECT_DOUBLE_EQ(ring.ByteCount(), 1100);
    EXPECT_DOUBLE_EQ(ring.Rate(11000), 200) << "the last two samples, over the shortest window";
}

TEST(StreamStatsRing, AResetForgetsTheProcessSamples) {
    StreamStatsRing ring;
    ring.AddWindowSample(100, 50, 9, 1000);
    ring.AddResourceSample(0.5, 8192);
    ring.AddResourceSample(1.5, 4096);
    EXPECT_DOUBLE_EQ(ring.CpuSeconds(), 2.0);
    EXPECT_DOUBLE_EQ(ring.MemoryBytes(), 12288);
    EXPECT_EQ(ring.ResourceSamples(), 2u);
    ring.Reset();
    EXPECT_DOUBLE_EQ(ring.CpuSeconds(), 0);
    EXPECT_DOUBLE_EQ(ring.MemoryBytes(), 0);
    EXPECT_EQ(ring.ResourceSamples(), 0u);
    EXPECT_EQ(ring.StartTime(), -1);
}

class StreamMeters : public nstest::SinkStreamTest {
protected:
    void SetUp() override { connection.ConnectNull(); }
};

TEST_F(StreamMeters, VideoMessagesCountTheirBytesAndAHundredEach) {
    for (int i = 0; i < 2; i++) stream.RecordMessageBytes(500, kRtmpVideo);
    stream.RecordMessageBytes(300, kRtmpAudio);
    EXPECT_DOUBLE_EQ(stream.GetByteCount(kRtmpVideo), 1000);
    EXPECT_DOUBLE_EQ(stream.GetByteCount(51), 200);
    EXPECT_DOUBLE_EQ(stream.GetByteCount(kRtmpAudio), 300);
    EXPECT_DOUBLE_EQ(stream.GetByteCount(0), 1300);
    EXPECT_DOUBLE_EQ(stream.GetByteCount(7), 0) << "no meter of its own";
}

// Without an RTMFP flow the loss rates are what the connection last told for the kind.
TEST_F(StreamMeters, WithoutAFlowTheLossRatesAreTheToldFallbacks) {
    const struct {
        int kind;
        double told, read;
    } cases[] = {{kRtmpAudio, 0.25, 0.25}, {kRtmpVideo, 0.5, 0.5}, {kRtmpData, 0.75, 0}};
    for (const auto& c : cases) stream.SetLossFallback(c.kind, c.told);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_DOUBLE_EQ(stream.GetLossRate(c.kind), c.read);
    }
}

TEST_F(StreamMeters, TheFrameRateCountsSixteenFramesAndDecaysToNothing) {
    for (int i = 0; i < 15; i++) {
        host.now += 100;
        stream.CountFrame(true);
    }
    EXPECT_DOUBLE_EQ(stream.CurrentFps(), 0) << "fewer than 16 frames tell no rate";
    host.now += 100;
    stream.CountFrame(true);
    EXPECT_DOUBLE_EQ(stream.CurrentFps(), 10);
    // A tick without a frame: the rate falls as though one came now.
    host.now += 400;
    stream.CountFrame(false);
    EXPECT_DOUBLE_EQ(stream.CurrentFps(), 16000.0 / 1900);
    host.now += 3601;
    stream.CountFrame(false);
    EXPECT_DOUBLE_EQ(stream.CurrentFps(), 0);
    EXPECT_EQ(stream.DecodedFrames(), 0u) << "the meter starts again";
}

// With a decoder and the statistics log on, the line carries the process's average CPU time
// and heap size over the payloads the decoder took, before the picture size.
TEST_F(StreamMeters, TheStatisticsLineAveragesWhatTheProcessUsedWhileDecoding) {
    // Outlives the stream, which lets go of its decoder when it goes.
    static nstest::TakingCodec codec;
    stream.SetDecoder(&codec);
    host.statisticsLog = true;
    host.processUsageKnown = true;
    const double cpu[] = {0.25, 0.75}, memory[] = {4096, 12288};
    for (int i = 0; i < 2; i++) {
        host.processCpuSeconds = cpu[i];
        host.processMemoryBytes = memory[i];
        stream.RecordDecoderInput(uint32_t(i * 40), 100, kRtmpVideo);
    }
    for (int i = 0; i < 16; i++) {
        host.now += 40;
        stream.CountFrame(true);
    }
    stream.LogPlaybackStatistics();
    ASSERT_EQ(host.statisticsLines.size(), 1u);
    EXPECT_NE(host.statisticsLines[0].find(",averageCPUUsage=0.500000,averageMemoryUsage=8192.000000,width="),
              std::string::npos)
        << host.statisticsLines[0];
}

// A line is written only for rates counted while the log was on: sixteen frames and more.
TEST_F(StreamMeters, NoLineWithoutARateCountedWhileTheLogWasOn) {
    const struct {
        bool logOn;
        int frames;
        size_t lines;
    } cases[] = {{true, 15, 0}, {false, 20, 0}, {true, 16, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        NetStream s(&connection, &host, &client);
        host.statisticsLog = c.logOn;
        host.statisticsLines.clear();
        for (int i = 0; i < c.frames; i++) {
            host.now += 40;
            s.CountFrame(true);
        }
        s.LogPlaybackStatistics();
        EXPECT_EQ(host.statisticsLines.size(), c.lines);
    }
}

// The connection asks whether pictures come from a hardware path (output modes 2 and 3) and
// for the decoder's description, which a stream without a decoder does not have.
TEST_F(StreamMeters, TheDecoderTellsItsPathAndDescription) {
    const struct {
        uint32_t mode;
        bool hardware;
    } modes[] = {{0, false}, {KestrelVideo::kOutputCpu, false}, {KestrelVideo::kOutputSoftware, true},
                 {KestrelVideo::kOutputHardware, true}, {4, false}};
    for (const auto& m : modes) {
        stream.outputFormat.outputMode = m.mode;
        EXPECT_EQ(stream.IsHardwareDecoding(), m.hardware) << m.mode;
    }
    struct DescribedCodec : nstest::TakingCodec {
        bool GetDescription(KestrelString& text) override {
            text.Assign("Software,Test,,,");
            return true;
        }
    };
    KestrelString text;
    EXPECT_FALSE(stream.GetDecoderDescription(text));
    // Outlives the stream, which lets go of its decoder when it goes.
    static DescribedCodec codec;
    stream.SetDecoder(&codec);
    ASSERT_TRUE(stream.GetDecoderDescription(text));
    EXPECT_STREQ(text.c_str(), "Software,Test,,,");
}

TEST(StreamStatisticsLine, OnlyEncryptedProtocolsCountAsProtected) {
    const struct {
        const char* url;
        bool encrypted;
    } cases[] = {{"rtmpe://host/app", true},
                 {" RTMPTE://host/app", true},
                 {"rtmp://host/app", false},
                 {"rtmpt://host/app", false},
                 {"", false},
                 {"  rtmpE", true}};
    for (const auto& c : cases) EXPECT_EQ(NetStream::IsEncryptedStreamUrl(c.url), c.encrypted) << c.url;
}

}  // namespace
