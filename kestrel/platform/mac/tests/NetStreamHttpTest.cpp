// Progressive playback over HTTP: a stream of a movie plays a file that ffmpeg made from an
// HTTP server on loopback that the case starts, through the player's loads and the platform's
// transfers, with the status events in order, a seek inside what has arrived and one past it
// while the download is held, the file's data messages reaching the stream's client in order at
// their times, an MP4 file's XMP packet reaching the client, the pictures of Sorenson Spark and
// H.264 files decoded by the stream's own pipeline as ffmpeg decodes them, and a file the server
// does not have.
#include <gtest/gtest.h>

#include <algorithm>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"
#include "kestrel/media/tests/MP4TestFiles.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/platform/mac/MacFileSystem.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "core/testing/LoopbackServer.h"
#include "kestrel/player/PlayerNetStreamHost.h"

namespace {

class NoStatus : public NetConnection::Client {
public:
    void OnNetStatus(const NetConnection::Status&) override {}
};

class NetStreamOverHttp : public LoadingPlayer {
protected:
    void SetUp() override {
        swftest::SwfBuilder movie(12, {0, 2000, 0, 2000});
        movie.ShowFrame().End();
        Play(movie.Build());
        connection_.ConnectNull();
    }
    // Serves the player's loads and the stream's frame step until done.
    void PlayUntil(const std::function<bool()>& done) {
        ServeUntil([&] {
            stream_.Service();
            return done();
        });
    }
    void PlayUntilStatus(const std::string& code) {
        PlayUntil([&] { return client_.Saw(code); });
    }
    std::vector<std::string> PlayCodes() const {
        std::vector<std::string> out;
        for (const std::string& c : client_.codes)
            if (c != "NetStream.Buffer.Empty" && c != "NetStream.Buffer.Full") out.push_back(c);
        return out;
    }

    MacFileSystem files_;
    PlayerNetStreamHost host_{&player_, &file_.movie, &files_};
    NoStatus noStatus_;
    NetConnection connection_{nullptr, &noStatus_};
    nstest::RecordingClient client_;
    NetStream stream_{&connection_, &host_, &client_};
};

TEST_F(NetStreamOverHttp, PlaysAFileFfmpegMadeToItsEnd) {
    const std::vector<uint8_t> flv = nstest::FfmpegFlv(folder_.path(), 3);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/pattern.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    stream_.DispatchCommand("play", {AMFValue::String(server.Url("/pattern.flv"))});
    PlayUntilStatus("NetStream.Play.Stop");
    PlayUntilStatus("NetStream.Buffer.Empty");
    EXPECT_EQ(PlayCodes(),
              (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Buffer.Flush", "NetStream.Play.Stop"}));
    EXPECT_LT(std::find(client_.codes.begin(), client_.codes.end(), "NetStream.Play.Start"),
              std::find(client_.codes.begin(), client_.codes.end(), "NetStream.Buffer.Full"));
    EXPECT_EQ(client_.codes.back(), "NetStream.Buffer.Empty");
    ASSERT_FALSE(client_.calls.empty());
    EXPECT_EQ(client_.calls[0], "onMetaData");
    ASSERT_FALSE(client_.callArgs[0].empty());
    const AMFValue* duration = client_.callArgs[0][0].Get("duration");
    ASSERT_NE(duration, nullptr);
    EXPECT_NEAR(duration->number, 3.0, 0.1);
    EXPECT_EQ(stream_.streamFormat.width, 160u);
    EXPECT_EQ(stream_.streamFormat.height, 120u);
    EXPECT_GE(stream_.lastVideoFedMs, 2900);
    EXPECT_NEAR(stream_.Time(), 3.0, 0.2);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].line.rfind("GET /pattern.flv ", 0), 0u);
    // Downloaded into a file, it may come from a cache.
    EXPECT_EQ(server.Requests()[0].headers.find("Cache-Control"), std::string::npos);
}

// A play from the start (0) keeps no disk copy and asks for a fresh file.
TEST_F(NetStreamOverHttp, APlayFromTheStartAsksForAFreshFile) {
    const std::vector<uint8_t> flv = nstest::FfmpegFlv(folder_.path(), 1);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/pattern.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    stream_.DispatchCommand("play", {AMFValue::String(server.Url("/pattern.flv")), AMFValue::Number(0)});
    PlayUntilStatus("NetStream.Play.Stop");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].headers.find("Cache-Control: no-cache"), std::string::npos)
        << server.Requests()[0].headers;
}

TEST_F(NetStreamOverHttp, SeeksIntoWhatArrivedAndPastItWhileTheDownloadIsHeld) {
    const std::vector<uint8_t> flv = nstest::FfmpegFlv(folder_.path(), 4);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/pattern.flv", Ok(flv)}});
    server.HoldAfter(flv.size() / 2);
    stream_.SetBufferTime(200);
    stream_.DispatchCommand("play", {AMFValue::String(server.Url("/pattern.flv"))});
    PlayUntilStatus("NetStream.Buffer.Full");
    EXPECT_TRUE(stream_.progressiveLoader->UsesDiskCache()) << "a play without a start downloads into a file";
    client_ = nstest::RecordingClient();
    stream_.DispatchCommand("seek", {AMFValue::Number(0.5)});
    PlayUntilStatus("NetStream.Seek.Notify");
    ASSERT_GE(client_.codes.size(), 2u);
    EXPECT_EQ(client_.codes[0], "NetStream.SeekStart.Notify");
    // Key frames come every second: the seek lands on the one at 1 s.
    PlayUntil([&] { return stream_.GetPlayTime() >= 1000; });
    EXPECT_LT(stream_.GetPlayTime(), 1400);

    stream_.DispatchCommand("seek", {AMFValue::Number(3.5)});
    PlayUntilStatus("NetStream.Seek.InvalidTime");
    size_t i =
        std::find(client_.codes.begin(), client_.codes.end(), "NetStream.Seek.InvalidTime") - client_.codes.begin();
    EXPECT_EQ(client_.levels[i], "error");
    ASSERT_TRUE(client_.details[i].IsNumber());
    // The last key frame that arrived (one a second, from the first frame on).
    EXPECT_GE(client_.details[i].number, 0.9);
    EXPECT_LE(client_.details[i].number, 2.1);

    server.Release();
    PlayUntilStatus("NetStream.Play.Stop");
    EXPECT_GE(stream_.lastVideoFedMs, 3900);
}

// ffmpeg's file with an XMP packet after its metadata and a cue point at 1 s: the client hears
// onMetaData, onXMPData and onCuePoint in that order, each at its own time, between the play's
// start and its stop.
TEST_F(NetStreamOverHttp, TheFilesDataMessagesReachTheClientInOrderAtTheirTimes) {
    const std::vector<uint8_t> made = nstest::FfmpegFlv(folder_.path(), 2);
    ASSERT_FALSE(made.empty()) << "ffmpeg made no file";
    const std::string packet = "<x:xmpmeta xmlns:x='urn:kestrel:test-meta'><rdf:RDF/></x:xmpmeta>";
    nstest::FlvWriter data;
    data.Data(0, "onXMPData", {AMFValue::Object({{"liveXML", AMFValue::String(packet)}})});
    data.Data(1000, "onCuePoint", {AMFValue::Object({{"name", AMFValue::String("second")}, {"time", AMFValue::Number(1)}})});
    const std::vector<videotest::FlvTag> added = videotest::ReadFlvTags(data.bytes);
    std::vector<videotest::FlvTag> tags = videotest::ReadFlvTags(made);
    ASSERT_EQ(added.size(), 2u);
    ASSERT_FALSE(tags.empty());
    ASSERT_EQ(tags[0].type, 18) << "ffmpeg's metadata leads its file";
    tags.insert(tags.begin() + 1, added[0]);
    tags.insert(std::find_if(tags.begin(), tags.end(), [](const videotest::FlvTag& t) { return t.time > 1000; }), added[1]);
    std::vector<uint8_t> flv = videotest::WriteFlv(tags);
    flv[4] = made[4];  // the header's audio and video flags
    LoopbackServer server({{"/data.flv", Ok(flv)}});
    stream_.DispatchCommand("play", {AMFValue::String(server.Url("/data.flv"))});
    PlayUntilStatus("NetStream.Play.Stop");
    EXPECT_EQ(PlayCodes(),
              (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Buffer.Flush", "NetStream.Play.Stop"}));
    ASSERT_GE(client_.calls.size(), 3u) << client_.Joined();
    EXPECT_EQ(std::vector<std::string>(client_.calls.begin(), client_.calls.begin() + 3),
              (std::vector<std::string>{"onMetaData", "onXMPData", "onCuePoint"}));
    EXPECT_EQ(client_.callTimes[1], 0u);
    EXPECT_EQ(client_.callArgs[1][0].GetString("liveXML"), packet);
    EXPECT_EQ(client_.callTimes[2], 1000u);
    EXPECT_EQ(client_.callArgs[2][0].GetString("name"), "second");
    EXPECT_EQ(std::count(client_.calls.begin(), client_.calls.end(), "onCuePoint"), 1);
}

// ffmpeg's MP4 file with an XMP packet after its movie box, from the server: the client hears
// it once in onXMPData, after onMetaData and before the media's time began.
TEST_F(NetStreamOverHttp, AnMp4FilesXmpPacketReachesTheClient) {
    const std::string file = folder_.path() + "/clip.mp4";
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 '" +
                                 file + "'"));
    const std::string packet = "<x:xmpmeta xmlns:x='urn:kestrel:test-meta'><rdf:RDF/></x:xmpmeta>";
    std::vector<uint8_t> mp4 = videotest::ReadFile(file);
    ASSERT_FALSE(mp4.empty());
    const std::vector<uint8_t> box = mp4test::XmpBox(packet);
    mp4.insert(mp4.end(), box.begin(), box.end());
    LoopbackServer server({{"/clip.mp4", Ok(mp4)}});
    stream_.DispatchCommand("play", {AMFValue::String(server.Url("/clip.mp4"))});
    PlayUntilStatus("NetStream.Play.Stop");
    EXPECT_EQ(PlayCodes(),
              (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Buffer.Flush", "NetStream.Play.Stop"}));
    ASSERT_GE(client_.calls.size(), 2u) << client_.Joined();
    EXPECT_EQ(client_.calls[0], "onMetaData");
    EXPECT_EQ(client_.calls[1], "onXMPData");
    EXPECT_EQ(client_.callTimes[1], 0u);
    ASSERT_FALSE(client_.callArgs[1].empty());
    EXPECT_EQ(client_.callArgs[1][0].GetString("data"), packet);
    EXPECT_EQ(std::count(client_.calls.begin(), client_.calls.end(), "onXMPData"), 1);
}

// A file of ffmpeg's: its video and sound codecs.
struct CodedFile {
    const char* name;
    const char* codecs;
};

class NetStreamPicturesOverHttp : public NetStreamOverHttp, public ::testing::WithParamInterface<CodedFile> {};

// Every picture the stream's own pipeline makes of the downloaded file, at its own time, is
// ffmpeg's decode of it, none missing.
TEST_P(NetStreamPicturesOverHttp, ArePicturesAsFfmpegDecodesThem) {
    const std::string file = folder_.path() + "/coded.flv";
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=44100 -t 2 -g 25 " + std::string(GetParam().codecs) +
                                 " -f flv '" + file + "'"));
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(file, folder_.path() + "/ref.yuv", 160, 120);
    ASSERT_EQ(reference.size(), 50u);
    const std::vector<uint8_t> flv = videotest::ReadFile(file);
    // The pictures' times, in the order they are shown (an H.264 picture's is its tag's time and
    // its composition offset; its codec headers and end of sequence show nothing).
    std::vector<uint32_t> videoTimes;
    for (const videotest::FlvTag& t : videotest::ReadFlvTags(flv)) {
        if (t.type != 9 || t.body.size() < 5) continue;
        if ((t.body[0] & 15) != 7) {
            videoTimes.push_back(t.time);
        } else if (t.body[1] == 1) {
            const int32_t offset = int32_t(uint32_t(t.body[2]) << 24 | uint32_t(t.body[3]) << 16 | uint32_t(t.body[4]) << 8) >> 8;
            videoTimes.push_back(uint32_t(int32_t(t.time) + offset));
        }
    }
    std::sort(videoTimes.begin(), videoTimes.end());
    ASSERT_EQ(videoTimes.size(), reference.size());
    LoopbackServer server({{"/coded.flv", Ok(flv)}});
    stream_.SetBufferTime(1000);
    stream_.DispatchCommand("play", {AMFValue::String(server.Url("/coded.flv"))});
    stream_.decoderRestartPending = true;
    std::vector<videotest::YuvFrame> pictures;
    std::vector<uint32_t> times;
    PlayUntil([&] {
        if (stream_.decoder) videotest::TakeDecodedPictures(stream_.decoder, &pictures, &times);
        return pictures.size() >= reference.size() || client_.Saw("NetStream.Play.Failed");
    });
    ASSERT_EQ(pictures.size(), reference.size()) << client_.Joined();
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(times[i], videoTimes[i]) << "picture " << i;
        EXPECT_GE(videotest::LumaPsnr(reference[i], pictures[i]), 45.0) << "picture " << i;
    }
    EXPECT_EQ(client_.codes.front(), "NetStream.Play.Start") << client_.Joined();
}

INSTANTIATE_TEST_SUITE_P(Codecs, NetStreamPicturesOverHttp,
                         ::testing::Values(CodedFile{"SorensonMp3", "-c:v flv -c:a libmp3lame -ar 44100"},
                                           CodedFile{"H264Aac", "-c:v libx264 -pix_fmt yuv420p -profile:v main -bf 2 "
                                                                "-c:a aac -ac 2"}),
                         [](const ::testing::TestParamInfo<CodedFile>& info) { return std::string(info.param.name); });

TEST_F(NetStreamOverHttp, AFileTheServerDoesNotHaveIsNotFound) {
    LoopbackServer server({});
    stream_.DispatchCommand("play", {AMFValue::String(server.Url("/missing.flv"))});
    PlayUntilStatus("NetStream.Play.StreamNotFound");
    for (int i = 0; i < 20; i++) stream_.Service();
    EXPECT_EQ(client_.codes, std::vector<std::string>{"NetStream.Play.StreamNotFound"});
    EXPECT_EQ(client_.levels[0], "error");
}

}  // namespace
