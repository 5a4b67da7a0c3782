// What a script's settings and a stream's own notices leave in the stream: the buffer times a
// script sets, what a failed play keeps of its name and metadata, what a close forgets, and
// the line a play leaves in the statistics log.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {

// Checks the state a stream holds after script settings, failure notices and closes, by reading
// its fields and counters directly, and the text of its statistics line through a host that keeps
// the lines. The fixtures build a stream on a connection to null, which takes the buffer time rule
// of a file. Frame counts drive the later cases: CountFrame feeds the shown rate,
// RecordDecoderInput the encoded one, and Close writes the line and clears the counts.
TEST(StreamScriptSettings, ABufferTimeInSecondsBecomesWholeMilliseconds) {
    const struct {
        double seconds;
        // A progressive stream gets no less than 100 ms: 0.05 s is 50 ms otherwise but 100 here,
        // while 2.5 s stays 2500.
        bool progressive;
        // Results are held to the range of uint32_t: 1e12 s would be 1e15 ms and becomes
        // 4294967295, and negative times become 0. NaN compares false with everything, so it needs
        // its own row; it gives the maximum.
        uint32_t ms;
    } cases[] = {
        {1e12, false, 4294967295u},
        {std::numeric_limits<double>::quiet_NaN(), false, 4294967295u},
        {std::numeric_limits<double>::infinity(), false, 4294967295u},
        {-std::numeric_limits<double>::infinity(), false, 0},
        {-2, false, 0},
        {0, false, 0},
        {0.05, false, 50},
        {0.05, true, 100},
        {0, true, 100},
        {2.5, true, 2500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetStream::ScriptBufferTimeMs(c.seconds, c.progressive), c.ms) << c.seconds << " " << c.progressive;
}

// The stream is declared last because it takes the addresses of the other members: it is built
// after them and destroyed before them. SetUp connects only once the stream exists.
class StreamOfNull : public ::testing::Test {
protected:
    void SetUp() override { connection.ConnectNull(); }
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    NetStream stream{&connection, &host, &client};
};

TEST_F(StreamOfNull, AFileStreamsBufferTimeIsAtLeastATenthOfASecond) {
    stream.SetScriptBufferTime(0.05);
    EXPECT_EQ(stream.BufferTimeMs(), 100u);
    stream.SetScriptBufferTime(3);
    EXPECT_EQ(stream.BufferTimeMs(), 3000u);
}

TEST_F(StreamOfNull, ABufferTimeMaxIsKeptOnlyWhileTheStreamBuffers) {
    // 1.9999 s is 1999.9 ms, which rounding would turn into 2000.
    stream.SetScriptBufferTimeMax(1.9999);
    EXPECT_EQ(stream.bufferTimeMaxMs, 1999u) << "truncated";
    stream.SetScriptBufferTimeMax(-4);
    EXPECT_EQ(stream.bufferTimeMaxMs, 0u);
    // The buffer time must be 0 before the next call; otherwise 5 s would be kept as 5000.
    stream.SetBufferTime(0);
    stream.SetScriptBufferTimeMax(5);
    EXPECT_EQ(stream.bufferTimeMaxMs, 0u) << "no buffer time, nothing to bound";
}

TEST_F(StreamOfNull, AConnectionToNullGivesNoUri) {
    EXPECT_TRUE(stream.uri.empty());
    stream.DispatchCommand("play", {AMFValue::Null()});
    EXPECT_TRUE(stream.uri.empty());
}

// A failed play leaves the script nothing of what it named or was told; other notices keep it,
// and so does a stream without a script object.
TEST_F(StreamOfNull, AFailedPlayForgetsItsNameAndMetadata) {
    const struct {
        const char* code;
        bool scriptStream;
        // The codes are matched without regard to case, as the fifth row shows. The last row
        // repeats the first code without a script object, so only that flag can make the
        // difference.
        bool forgets;
    } cases[] = {
        {"NetStream.Play.StreamNotFound", true, true},
        {"NetStream.Play.Failed", true, true},
        {"NetStream.Play.NoSupportedTrackFound", true, true},
        {"NetStream.Play.FileStructureInvalid", true, true},
        {"netstream.play.STREAMNOTFOUND", true, true},
        {"NetStream.Play.Stop", true, false},
        {"NetStream.Play.StreamNotFound", false, false},
    };
    for (const auto& c : cases) {
        // A new stream for each row keeps one row's forgetting from passing for the next one's.
        // The client is shared, so only its last code belongs to the row.
        NetStream s{&connection, &host, &client, c.scriptStream};
        s.resourceName = "clip.flv";
        s.metaDataMessage = {1, 2, 3};
        s.xmpDataMessage = {4, 5};
        s.DispatchStatus(c.code, "error");
        EXPECT_EQ(s.resourceName.empty(), c.forgets) << c.code << " " << c.scriptStream;
        EXPECT_EQ(s.metaDataMessage.empty(), c.forgets) << c.code << " " << c.scriptStream;
        EXPECT_EQ(s.xmpDataMessage.empty(), c.forgets) << c.code << " " << c.scriptStream;
        EXPECT_EQ(client.codes.back(), c.code) << "the script is told all the same";
    }
}

TEST_F(StreamOfNull, ACloseForgetsTheNameTheUriAndTheFrameCounts) {
    stream.resourceName = "clip.flv";
    stream.uri = "rtmp://example/app";
    for (int i = 0; i < 20; ++i) {
        host.now += 40;
        stream.CountFrame(true);
    }
    // These two checks give the zeros after the close their meaning: there was a rate and a count
    // to forget.
    ASSERT_GT(stream.CurrentFps(), 0);
    ASSERT_EQ(stream.DecodedFrames(), 20u);
    stream.Close(false);
    EXPECT_TRUE(stream.resourceName.empty());
    EXPECT_TRUE(stream.uri.empty());
    EXPECT_EQ(stream.CurrentFps(), 0);
    EXPECT_EQ(stream.DecodedFrames(), 0u);
    // The count starts afresh: sixteen new frames before a rate.
    host.now += 40;
    // Had the close kept the earlier frame times, this twenty-first picture would give a rate at
    // once.
    stream.CountFrame(true);
    EXPECT_EQ(stream.DecodedFrames(), 1u);
    EXPECT_EQ(stream.CurrentFps(), 0);
}

}  // namespace

namespace {

// A host whose statistics log is on, keeping its lines.
class LoggingHost : public nstest::ManualHost {
public:
    bool StatisticsLogOn() override { return true; }
    void LogStatistics(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

class StreamStatisticsLog : public ::testing::Test {
protected:
    void SetUp() override { connection.ConnectNull(); }
    // Twenty pictures 40 ms apart: five rates of 25 frames a second.
    void ShowPictures() {
        // The first rate comes with the sixteenth picture, so pictures 16 to 20 give the five;
        // 1000 / 40 is the 25.
        for (int i = 0; i < 20; ++i) {
            host.now += 40;
            stream.CountFrame(true);
        }
    }
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    LoggingHost host;
    nstest::RecordingClient client;
    NetStream stream{&connection, &host, &client};
};

TEST_F(StreamStatisticsLog, AStreamWithoutItsOwnDecoderLeavesOneLineAtItsClose) {
    stream.Close(false);
    EXPECT_TRUE(host.lines.empty()) << "no rates counted, no line";
    ShowPictures();
    // The first of these two closes writes the line and clears the rates, which leaves the second
    // nothing to report.
    stream.Close(false);
    stream.Close(false);
    ASSERT_EQ(host.lines.size(), 1u);
    // encodedFPS stays 0 although twenty pictures were shown, because none went through
    // RecordDecoderInput.
    EXPECT_EQ(host.lines[0], "encodedFPS=0.000000,droppedFrames=0,hardwareDecode=no,render=Video,DRM=No,url=null\r\n");
}

TEST_F(StreamStatisticsLog, AStreamsOwnDecoderAddsItsRatesCodecAndSize) {
    nstest::TakingCodec codec;
    stream.SetDecoder(&codec);
    stream.videoCodecId = 7;
    stream.streamFormat.width = 160;
    stream.streamFormat.height = 120;
    // Two seconds of pictures of 1280 bytes, 25 a second (51 in all): 32640 bytes a second, 255 k.
    const uint32_t start = host.now;
    for (uint32_t t = 0; t <= 2000; t += 40) {
        // The clock is set from start rather than advanced, so the first picture comes at start
        // itself, the value expected as videoStartTime.
        host.now = start + t;
        stream.RecordDecoderInput(t, 1280, 9);
    }
    ShowPictures();
    stream.Close(false);
    ASSERT_EQ(host.lines.size(), 1u);
    // 51 pictures over 2 s make 25.5 encoded frames a second, while the pictures shown keep their
    // own 25. For the bit rate, 32640 bytes are 261120 bits, and divided by 1024 that is 255.
    // Codec id 7 is written as h264.
    EXPECT_EQ(host.lines[0], "videoStartTime=" + std::to_string(start) +
                                 ",encodedFPS=25.500000,renderingFPS=25.000000,droppedFrames=0,codec=h264,"
                                 "encodedVideoBitrate=255k,renderingVideoBitrate=255k,width=160,height=120,"
                                 "hardwareDecode=no,render=Video,DRM=No,url=null\r\n");
    // The codec is a local and dies before the fixture's stream, so the stream has to let go of it
    // here.
    stream.SetDecoder(nullptr);
}

// A stream whose first video target is a stage video's plane says so in its line.
TEST_F(StreamStatisticsLog, AStreamShownOnAStageVideoSaysSo) {
    struct StageVideoSink : NetStreamMediaSink {
        // The sink owns a message once it is handed over and must delete it, even though it shows
        // nothing.
        void OnAudioMessage(RtmpMessage* m) override { delete m; }
        void OnVideoMessage(RtmpMessage* m) override { delete m; }
        bool ShowsOnStageVideo() override { return true; }
    } sink;
    stream.SetMediaSink(&sink);
    ShowPictures();
    stream.Close(false);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0],
              "encodedFPS=0.000000,droppedFrames=0,hardwareDecode=no,render=StageVideo,DRM=No,url=null\r\n");
    // The sink, too, is gone before the fixture destroys the stream.
    stream.SetMediaSink(nullptr);
}

TEST(StreamStatisticsUrl, EncryptedProtocolsAreTold) {
    const struct {
        const char* url;
        bool encrypted;
    } cases[] = {
        {"rtmpe://host/app", true}, {" RTMPTE://host/app", true}, {"\trtmpE://host", true},
        {"rtmp://host/app", false}, {"rtmpt://host", false},       {"http://host/rtmpe", false},
        {"", false},
    };
    // Leading blanks and case do not matter, and only the scheme counts: rtmpe in the path of an
    // http address is not encrypted, nor is plain rtmpt.
    for (const auto& c : cases) EXPECT_EQ(NetStream::IsEncryptedStreamUrl(c.url), c.encrypted) << c.url;
}

}  // namespace
