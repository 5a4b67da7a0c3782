// Progressive playback over HTTP: a stream of a movie plays a file that ffmpeg made from an
// HTTP server on loopback that the case starts, through the player's loads and the platform's
// transfers, with the status events in order, a seek inside what has arrived and one past it
// while the download is held, the file's data messages reaching the stream's client in order at
// their times, and a file the server does not have.
#include <gtest/gtest.h>

#include <algorithm>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"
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
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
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

TEST_F(NetStreamOverHttp, AFileTheServerDoesNotHaveIsNotFound) {
    LoopbackServer server({});
    stream_.DispatchCommand("play", {AMFValue::String(server.Url("/missing.flv"))});
    PlayUntilStatus("NetStream.Play.StreamNotFound");
    for (int i = 0; i < 20; i++) stream_.Service();
    EXPECT_EQ(client_.codes, std::vector<std::string>{"NetStream.Play.StreamNotFound"});
    EXPECT_EQ(client_.levels[0], "error");
}

}  // namespace
