// Streams that play from a streaming server: nginx's RTMP module serves files ffmpeg made (FLV
// with Sorenson Spark and MP3, MP4 with H.264 and AAC), and a stream of the player's asks for
// its id, plays, seeks and pauses through the stream engine, with the server's status events
// and the engine's own buffer notices, the metadata reaching the client and the clock
// following the media; the pictures the stream decodes itself, from a file or a live stream ffmpeg
// publishes, are ffmpeg's decode of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/VideoPipeline.h"
#include "kestrel/platform/generic/tests/RtmpStreamPlay.h"

using namespace rtmptest;

namespace {

class RtmpRecordedFile : public RtmpNetStreamTest, public ::testing::WithParamInterface<RecordedFile> {};

TEST_P(RtmpRecordedFile, PlaysToItsEnd) {
    Open(3, GetParam());
    stream->SetBufferTime(1000);
    stream->DispatchCommand("play", {AMFValue::String(GetParam().playName)});
    ASSERT_TRUE(PlayUntilStatus("NetStream.Buffer.Empty")) << client.Joined();
    EXPECT_NE(stream->streamId, 0u);
    // The server's notices (it has sent everything at its Play.Stop), and the engine's own:
    // buffered, all arrived, played out.
    EXPECT_EQ(client.codes[0], "NetStream.Play.Start") << client.Joined();
    EXPECT_LT(At("NetStream.Play.Start"), At("NetStream.Buffer.Full")) << client.Joined();
    EXPECT_LT(At("NetStream.Play.Stop"), client.codes.size()) << client.Joined();
    EXPECT_LT(At("NetStream.Buffer.Full"), At("NetStream.Buffer.Flush")) << client.Joined();
    EXPECT_LT(At("NetStream.Buffer.Flush"), At("NetStream.Buffer.Empty")) << client.Joined();
    EXPECT_EQ(client.levels[At("NetStream.Play.Start")], "status");
    ASSERT_NE(std::find(client.calls.begin(), client.calls.end(), "onMetaData"), client.calls.end());
    EXPECT_EQ(stream->streamFormat.width, 160u);
    EXPECT_GE(stream->lastVideoFedMs, 2900);
    EXPECT_GE(stream->lastAudioFedMs, 2900);
    EXPECT_NEAR(stream->Time(), 3.0, 0.25);
}

TEST_P(RtmpRecordedFile, SeeksAndPauses) {
    Open(8, GetParam());
    stream->SetBufferTime(500);
    stream->DispatchCommand("play", {AMFValue::String(GetParam().playName)});
    ASSERT_TRUE(PlayUntilStatus("NetStream.Buffer.Full")) << client.Joined();
    client = nstest::RecordingClient();
    stream->DispatchCommand("seek", {AMFValue::Number(5)});
    ASSERT_TRUE(PlayUntilStatus("NetStream.Seek.Notify")) << client.Joined();
    ASSERT_TRUE(PlayUntilStatus("NetStream.Buffer.Full")) << client.Joined();
    // The server goes on from a key frame next to the target.
    EXPECT_GE(stream->GetPlayTime(), 4400);
    EXPECT_LE(stream->GetPlayTime(), 7000);
    // Once the play time reached the target, the seek is complete, naming its target.
    ASSERT_TRUE(PlayUntilStatus("NetStream.Seek.Complete")) << client.Joined();
    EXPECT_LT(At("NetStream.Seek.Notify"), At("NetStream.Seek.Complete")) << client.Joined();
    EXPECT_EQ(client.descriptions[At("NetStream.Seek.Complete")], "Seek Complete 5000");
    EXPECT_GE(stream->GetPlayTime(), 5000);

    stream->DispatchCommand("pause", {});
    ASSERT_TRUE(PlayUntilStatus("NetStream.Pause.Notify")) << client.Joined();
    const int32_t held = stream->GetPlayTime();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    PlayUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(stream->GetPlayTime(), held);
    stream->DispatchCommand("resume", {});
    ASSERT_TRUE(PlayUntilStatus("NetStream.Unpause.Notify")) << client.Joined();
    ASSERT_TRUE(PlayUntil([&] { return stream->GetPlayTime() > held + 300; })) << client.Joined();
    EXPECT_LT(stream->GetPlayTime(), held + 3000);
}

INSTANTIATE_TEST_SUITE_P(Containers, RtmpRecordedFile, ::testing::Values(kFlv, kMp4),
                         [](const ::testing::TestParamInfo<RecordedFile>& info) { return std::string(info.param.name); });

TEST_F(RtmpNetStreamTest, AFileTheServerDoesNotHaveIsNotFound) {
    Open(1);
    stream->DispatchCommand("play", {AMFValue::String("missing.flv")});
    ASSERT_TRUE(PlayUntilStatus("NetStream.Play.StreamNotFound")) << client.Joined();
    EXPECT_EQ(client.levels[At("NetStream.Play.StreamNotFound")], "error");
}

// The server's recorded Sorenson Spark and MP3 file, decoded by the stream's own pipeline: every
// picture comes out, at its own time, as ffmpeg decodes it.
TEST_F(RtmpNetStreamTest, ThePicturesOfARecordedFileAreFfmpegsDecode) {
    Open(2);
    ExpectFfmpegsPictures(kFlv, KestrelVideo::kCodecSorenson, 50);
}

}  // namespace

// A live stream whose publisher stops and starts again: the server ends the play with the
// first run (its stream end) and begins it again with the second, which plays: its buffer
// fills again and the time runs on with its media.
TEST_F(RtmpNetStreamTest, ALiveStreamPlaysAgainWhenItsPublisherStartsAgain) {
    ASSERT_FALSE(nstest::FfmpegFlv(server->media(), 2).empty()) << "ffmpeg made no file";
    const std::string source = server->media() + "/pattern.flv";
    ASSERT_TRUE(ConnectTo(server->Url("live"))) << log.Joined();
    host.connection = connection.get();
    stream = std::make_unique<NetStream>(connection.get(), &host, &client);
    nstest::ScriptedSoundSink sink;
    stream->SetMediaSink(&sink);
    stream->SetBufferTime(500);
    stream->DispatchCommand("play", {AMFValue::String("cam")});
    auto publish = [&] {
        Background publisher({"ffmpeg", "-v", "error", "-re", "-i", source, "-c", "copy", "-f", "flv",
                              server->Url("live") + "/cam"});
        PlayUntil([&] { return !publisher.Running(); });
    };
    publish();
    ASSERT_TRUE(PlayUntil([&] { return stream->playbackEnded; })) << client.Joined();
    const size_t firstRun = sink.video.size();
    ASSERT_GT(firstRun, 20u) << client.Joined();
    const size_t fulls = std::count(client.codes.begin(), client.codes.end(), "NetStream.Buffer.Full");
    publish();
    ASSERT_TRUE(PlayUntil([&] { return sink.video.size() > firstRun + 20; })) << client.Joined();
    EXPECT_GT(std::count(client.codes.begin(), client.codes.end(), "NetStream.Buffer.Full"), long(fulls))
        << client.Joined();
    const double time = stream->Time();
    PlayUntil([&] { return stream->Time() > time + 0.3; });
    EXPECT_GT(stream->Time(), time + 0.3) << "the time runs with the second run";
    stream->SetMediaSink(nullptr);
}

// ffmpeg publishes a file live at its own pace (-re) to a name the stream already plays: the
// pictures the stream's pipeline makes are a run of ffmpeg's decode of the file, one after
// another, each at its own distance in time from the first.
TEST_F(RtmpNetStreamTest, ThePicturesOfALiveStreamAreFfmpegsDecode) {
    ASSERT_FALSE(nstest::FfmpegFlv(server->media(), 4).empty()) << "ffmpeg made no file";
    const std::string source = server->media() + "/pattern.flv";
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(source, scratch / "ref.yuv", 160, 120);
    const std::vector<uint32_t> videoTimes = VideoTimes(source);
    ASSERT_EQ(videoTimes.size(), reference.size());
    ASSERT_TRUE(ConnectTo(server->Url("live"))) << log.Joined();
    host.connection = connection.get();
    stream = std::make_unique<NetStream>(connection.get(), &host, &client);
    stream->SetBufferTime(500);
    // The play waits for its publisher, which starts once the server said the play began.
    stream->DispatchCommand("play", {AMFValue::String("cam")});
    ASSERT_TRUE(PlayUntilStatus("NetStream.Play.Start")) << client.Joined();
    Background publisher({"ffmpeg", "-v", "error", "-re", "-i", source, "-c", "copy", "-f", "flv",
                          server->Url("live") + "/cam"});
    std::vector<videotest::YuvFrame> pictures;
    std::vector<uint32_t> times;
    ASSERT_TRUE(DecodePictures(40, &pictures, &times)) << pictures.size() << " pictures; " << client.Joined();
    // The source's picture the first one is.
    size_t first = 0;
    for (size_t j = 1; j < reference.size(); ++j)
        if (videotest::LumaPsnr(reference[j], pictures[0]) > videotest::LumaPsnr(reference[first], pictures[0])) first = j;
    ASSERT_LE(first + pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(times[i] - times[0], videoTimes[first + i] - videoTimes[first]) << "picture " << i;
        EXPECT_GE(videotest::LumaPsnr(reference[first + i], pictures[i]), 45.0) << "picture " << i;
    }
    EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
}
