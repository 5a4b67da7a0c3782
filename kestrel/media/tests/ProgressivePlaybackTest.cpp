// Progressive playback of FLV files through the stream engine: the reader's worker, the
// playback queue, the clock and the status events a script sees, with data messages reaching
// the client at their time, seeks inside and past what has arrived, and files that lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"
#include "kestrel/media/tests/MP4TestFiles.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"
#include "kestrel/net/rtmp/NetConnection.h"

using nstest::FlvWriter;
using nstest::ManualHost;
using nstest::RecordingClient;

namespace {

class NoStatus : public NetConnection::Client {
public:
    void OnNetStatus(const NetConnection::Status&) override {}
};

class ProgressivePlay : public ::testing::Test {
protected:
    void SetUp() override { connection.ConnectNull(); }

    // One frame service: 10 ms of the connection clock.
    void Tick() {
        host.now += 10;
        stream.Service();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    bool TickUntil(const std::function<bool()>& done, int limit = 3000) {
        for (int i = 0; i < limit; i++) {
            if (done()) return true;
            Tick();
        }
        return done();
    }
    bool TickUntilStatus(const std::string& code) {
        return TickUntil([&] { return client.Saw(code); });
    }
    void Play(const std::string& url) { stream.DispatchCommand("play", {AMFValue::String(url)}); }
    void Deliver(const std::vector<uint8_t>& bytes, bool end = true) {
        ASSERT_NE(host.sink, nullptr);
        host.sink->OnData(bytes.data(), static_cast<int64_t>(bytes.size()),
                          end ? static_cast<int64_t>(bytes.size()) : -1);
        if (end) host.sink->OnData(nullptr, 0, -1);
    }
    // The codes seen, without the buffer notices a loaded machine may add between them.
    std::vector<std::string> PlayCodes() const {
        std::vector<std::string> out;
        for (const std::string& c : client.codes)
            if (c != "NetStream.Buffer.Empty" && c != "NetStream.Buffer.Full") out.push_back(c);
        return out;
    }

    NoStatus noStatus;
    NetConnection connection{nullptr, &noStatus};
    ManualHost host;
    RecordingClient client;
    NetStream stream{&connection, &host, &client};
};

// Audio and video every 40 ms, a key frame each second, metadata first and a cue point.
FlvWriter ClipOf(uint32_t ms) {
    FlvWriter flv;
    flv.Data(0, "onMetaData",
             {AMFValue::Associative({{"duration", AMFValue::Number(ms / 1000.0)},
                                     {"width", AMFValue::Number(160)},
                                     {"height", AMFValue::Number(120)},
                                     {"framerate", AMFValue::Number(25)}})});
    for (uint32_t t = 0; t < ms; t += 40) {
        flv.Video(t, t % 1000 == 0);
        flv.Audio(t);
        if (t == 480) flv.Data(t, "onCuePoint", {AMFValue::Object({{"name", AMFValue::String("half")}})});
    }
    return flv;
}

TEST_F(ProgressivePlay, AFileThatArrivesWholePlaysToItsEndWithTheEventsInOrder) {
    stream.SetBufferTime(1000);
    Play("http://127.0.0.1/clip.flv");
    ASSERT_EQ(host.downloads, std::vector<std::string>{"http://127.0.0.1/clip.flv"});
    EXPECT_TRUE(host.preferDisk) << "play without a start argument downloads into a file when one can be made";
    Deliver(ClipOf(2000).bytes);
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop")) << client.Joined();
    ASSERT_TRUE(TickUntilStatus("NetStream.Buffer.Empty")) << client.Joined();
    EXPECT_EQ(PlayCodes(),
              (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Buffer.Flush", "NetStream.Play.Stop"}));
    std::vector<std::string> buffers;
    for (const std::string& c : client.codes)
        if (c == "NetStream.Buffer.Full" || c == "NetStream.Buffer.Empty") buffers.push_back(c);
    EXPECT_EQ(buffers.front(), "NetStream.Buffer.Full") << client.Joined();
    EXPECT_EQ(buffers.back(), "NetStream.Buffer.Empty") << client.Joined();
    // Full comes after Start, Empty after Stop.
    auto at = [&](const std::string& code) { return std::find(client.codes.begin(), client.codes.end(), code); };
    EXPECT_LT(at("NetStream.Play.Start"), at("NetStream.Buffer.Full"));
    EXPECT_EQ(client.codes.back(), "NetStream.Buffer.Empty");

    // The file has no completion notice: the stream gives the client its own at the end.
    ASSERT_EQ(client.calls, (std::vector<std::string>{"onMetaData", "onCuePoint", "onPlayStatus"}));
    EXPECT_EQ(client.callArgs[2][0].GetString("code"), "NetStream.Play.Complete");
    EXPECT_EQ(client.callTimes[1], 480u);
    EXPECT_EQ(client.callArgs[1][0].GetString("name"), "half");
    EXPECT_EQ(stream.streamFormat.width, 160u);
    EXPECT_EQ(stream.streamFormat.height, 120u);
    EXPECT_DOUBLE_EQ(stream.metadataFrameRate, 25);
    EXPECT_FALSE(stream.MetaDataMessage().empty());
    EXPECT_NEAR(stream.Time(), 1.96, 0.15);
}

// The completion notice a file lacks is told only to a script stream of a movie of version 12
// or later, as the client's onPlayStatus and as a mediaTypeData event.
TEST_F(ProgressivePlay, APlayedOutFileTellsItsCompletionFromVersion12) {
    for (const int32_t version : {11, 12}) {
        host.movieVersion = version;
        client = RecordingClient();
        stream.Close(false);
        Play("http://127.0.0.1/clip.flv");
        Deliver(ClipOf(600).bytes);
        ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop")) << client.Joined();
        ASSERT_TRUE(TickUntilStatus("NetStream.Buffer.Empty")) << client.Joined();
        const auto complete = std::count(client.calls.begin(), client.calls.end(), "onPlayStatus");
        EXPECT_EQ(complete, version >= 12 ? 1 : 0) << version;
        const bool event = std::any_of(client.mediaTypeData.begin(), client.mediaTypeData.end(),
                                       [](const std::string& e) { return e.rfind("onPlayStatus@", 0) == 0; });
        EXPECT_EQ(event, version >= 12) << version;
    }
}

TEST_F(ProgressivePlay, DataMessagesWaitForTheirTime) {
    Play("http://127.0.0.1/clip.flv");
    FlvWriter flv;
    for (uint32_t t = 0; t <= 3000; t += 40) {
        flv.Audio(t);
        if (t == 1480) {
            flv.Data(1500, "onCuePoint", {AMFValue::String("at 1.5")});
            flv.Data(1500, "PLAY", {AMFValue::String("a command name")});
            flv.Data(1500, "|RtmpSampleAccess", {AMFValue::Boolean(true)});
            flv.Data(1600, "onPlayStatus", {AMFValue::Object({{"code", AMFValue::String("NetStream.Play.Complete")}})});
        }
    }
    Deliver(flv.bytes);
    ASSERT_TRUE(TickUntil([&] { return !client.calls.empty(); }));
    EXPECT_GE(stream.GetPlayTime(), 1500);
    EXPECT_LT(stream.GetPlayTime(), 1700);
    ASSERT_EQ(client.calls, std::vector<std::string>{"onCuePoint"}) << "the stream's own command names never reach it";
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop"));
    // The completion notice waited for the real end of play.
    ASSERT_TRUE(TickUntil([&] { return client.calls.size() == 2; }));
    EXPECT_EQ(client.calls[1], "onPlayStatus");
    EXPECT_GE(stream.Time(), 2.9);
}

TEST_F(ProgressivePlay, SeekingInsideWhatArrivedLandsOnTheNextKeyFrame) {
    stream.SetBufferTime(500);
    Play("http://127.0.0.1/clip.flv");
    Deliver(ClipOf(4000).bytes);
    ASSERT_TRUE(TickUntilStatus("NetStream.Buffer.Full"));
    // The reader indexes while it reads; the index reaches 2.5 s well before playback does.
    ASSERT_TRUE(TickUntil([&] { return stream.progressiveLoader->IndexedTags() > 150; }));
    client = RecordingClient();
    stream.DispatchCommand("seek", {AMFValue::Number(1.5)});
    ASSERT_TRUE(TickUntilStatus("NetStream.Seek.Notify")) << client.Joined();
    EXPECT_EQ(client.codes[0], "NetStream.SeekStart.Notify");
    EXPECT_EQ(client.descriptions[0], "Start Seeking 1500");
    ASSERT_TRUE(TickUntil([&] { return stream.GetPlayTime() > 2000; }));
    // The first message after the seek is the key frame at 2 s.
    EXPECT_LT(stream.GetPlayTime(), 2300);
    EXPECT_GE(stream.lastVideoFedMs, 2000);
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop"));
}

TEST_F(ProgressivePlay, SeekingPastWhatArrivedIsAnInvalidTimeNamingTheLastKeyFrame) {
    Play("http://127.0.0.1/clip.flv");
    std::vector<uint8_t> bytes = ClipOf(4000).bytes;
    bytes.resize(bytes.size() / 2);
    host.sink->OnData(bytes.data(), static_cast<int64_t>(bytes.size()), -1);
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Start"));
    stream.DispatchCommand("seek", {AMFValue::Number(30)});
    ASSERT_TRUE(TickUntilStatus("NetStream.Seek.InvalidTime")) << client.Joined();
    size_t i = std::find(client.codes.begin(), client.codes.end(), "NetStream.Seek.InvalidTime") - client.codes.begin();
    EXPECT_EQ(client.levels[i], "error");
    ASSERT_TRUE(client.details[i].IsNumber());
    EXPECT_DOUBLE_EQ(client.details[i].number, 1.0) << "half of a 4 s clip reaches the key frame at 1 s";
}

// Content older than version 8 waits for a target past what arrived, scanning as the data comes,
// and hears neither an invalid time nor a seek notice.
TEST_F(ProgressivePlay, AVersion7SeekPastWhatArrivedWaitsForTheData) {
    struct FirstVideoAfterReset : NetStreamMediaSink {
        void OnAudioMessage(RtmpMessage* m) override { delete m; }
        void OnVideoMessage(RtmpMessage* m) override {
            if (first < 0) first = static_cast<int64_t>(m->Timestamp());
            delete m;
        }
        void OnMediaReset() override { first = -1; }
        int64_t first = -1;
    } tap;
    host.movieVersion = 7;
    NetStream old{&connection, &host, &client};
    old.SetMediaSink(&tap);
    old.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/clip.flv")});
    std::vector<uint8_t> bytes = ClipOf(4000).bytes;
    const size_t half = bytes.size() / 2;
    host.sink->OnData(bytes.data(), static_cast<int64_t>(half), -1);
    auto tick = [&] {
        host.now += 10;
        old.Service();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    };
    for (int i = 0; i < 3000 && !client.Saw("NetStream.Play.Start"); i++) tick();
    ASSERT_TRUE(client.Saw("NetStream.Play.Start"));
    old.DispatchCommand("seek", {AMFValue::Number(3)});
    tap.first = -1;
    for (int i = 0; i < 100; i++) tick();
    EXPECT_EQ(tap.first, -1) << "nothing plays while the target has not arrived";
    host.sink->OnData(bytes.data() + half, static_cast<int64_t>(bytes.size() - half), -1);
    host.sink->OnData(nullptr, 0, -1);
    for (int i = 0; i < 3000 && tap.first < 0; i++) tick();
    EXPECT_EQ(tap.first, 3000) << "the key frame at the target " << client.Joined();
    EXPECT_FALSE(client.Saw("NetStream.Seek.InvalidTime")) << client.Joined();
    EXPECT_FALSE(client.Saw("NetStream.Seek.Notify")) << client.Joined();
}

TEST_F(ProgressivePlay, SeeksBeyondTenInOneFrameFail) {
    Play("http://127.0.0.1/clip.flv");
    Deliver(ClipOf(2000).bytes);
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Start"));
    client = RecordingClient();
    for (int i = 0; i < 11; i++) stream.DispatchCommand("seek", {AMFValue::Number(0.5)});
    stream.DispatchCommand("seek", {AMFValue::Number(-1)});
    int failed = 0;
    for (const std::string& c : client.codes) failed += c == "NetStream.Seek.Failed";
    EXPECT_EQ(failed, 2);
}

TEST_F(ProgressivePlay, PauseAndResumeHoldTheClock) {
    Play("http://127.0.0.1/clip.flv");
    Deliver(ClipOf(3000).bytes);
    ASSERT_TRUE(TickUntil([&] { return stream.GetPlayTime() > 500; }));
    stream.DispatchCommand("pause", {});
    int32_t held = stream.GetPlayTime();
    for (int i = 0; i < 50; i++) Tick();
    EXPECT_EQ(stream.GetPlayTime(), held);
    stream.DispatchCommand("pause", {});
    stream.DispatchCommand("resume", {});
    ASSERT_TRUE(TickUntil([&] { return stream.GetPlayTime() > held + 200; }));
    EXPECT_EQ(PlayCodes(), (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Pause.Notify",
                                                     "NetStream.Pause.Notify", "NetStream.Unpause.Notify"}));
}

// The buffer notices of a file that arrives while the stream is paused wait for the resume in
// movies of version 14 and below; later movies hear them at once.
TEST_F(ProgressivePlay, APausedFilesBufferNoticesWaitForTheResumeInOlderMovies) {
    for (const int32_t version : {14, 15}) {
        host.movieVersion = version;
        client = RecordingClient();
        stream.Close(false);
        stream.SetBufferTime(1000);
        Play("http://127.0.0.1/clip.flv");
        stream.DispatchCommand("pause", {});
        Deliver(ClipOf(3000).bytes);
        // The feeder thread parses the file at its own pace; once the buffer holds its time,
        // a few service steps have had the chance to tell it.
        TickUntil([&] {
            return client.Saw("NetStream.Buffer.Full") || stream.playbackQueue.BufferLength(true) >= 1000;
        });
        for (int i = 0; i < 10; i++) Tick();
        EXPECT_EQ(client.Saw("NetStream.Buffer.Full"), version > 14) << version << ": " << client.Joined();
        stream.DispatchCommand("resume", {});
        EXPECT_TRUE(TickUntilStatus("NetStream.Buffer.Full")) << version << ": " << client.Joined();
        EXPECT_TRUE(TickUntilStatus("NetStream.Buffer.Flush")) << version << ": " << client.Joined();
    }
}

TEST_F(ProgressivePlay, FilesThatAreNotPlayableEndWithAClearStatus) {
    std::vector<uint8_t> truncated = ClipOf(1000).bytes;
    // The last tag claims a body far past the end of the file.
    FlvWriter liar;
    liar.Audio(0);
    liar.bytes.insert(liar.bytes.end(), {9, 0x7F, 0xFF, 0xFF, 0, 0, 40, 0, 0, 0, 0, 0x12, 0x34});
    FlvWriter header;
    header.bytes[8] = 200;  // a header size past the file
    std::vector<uint8_t> mp4 = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> codes;
        const char* level;
    } cases[] = {
        {"nothing at all", {}, {"NetStream.Play.StreamNotFound"}, "error"},
        {"not a media file", std::vector<uint8_t>(64, 'x'), {"NetStream.Play.StreamNotFound"}, "error"},
        {"an FLV header longer than the file", header.bytes, {"NetStream.Play.StreamNotFound"}, "error"},
        {"an MP4 file without its movie box", mp4, {"NetStream.Play.FileStructureInvalid"}, "status"},
        {"a tag size past the file",
         liar.bytes,
         {"NetStream.Play.Start", "NetStream.Play.FileStructureInvalid", "NetStream.Buffer.Flush",
          "NetStream.Play.Stop"},
         "status"},
    };
    for (const Case& c : cases) {
        client = RecordingClient();
        Play("http://127.0.0.1/bad.flv");
        if (c.bytes.empty())
            host.sink->OnData(nullptr, 0, -1);
        else
            Deliver(c.bytes);
        TickUntil([&] { return client.Saw(c.codes.back()); }, 1500);
        for (int i = 0; i < 30; i++) Tick();
        EXPECT_EQ(PlayCodes(), c.codes) << c.name;
        if (!client.levels.empty()) {
            size_t first = std::find(client.codes.begin(), client.codes.end(), c.codes[0]) - client.codes.begin();
            EXPECT_EQ(client.levels[first], c.level) << c.name;
        }
    }
}

// A toggle twice pauses and resumes; pause on a paused stream changes nothing but is told again;
// content of version 11 playing a URL hears no pause notices at all.
TEST_F(ProgressivePlay, PauseNoticesByCommandAndVersion) {
    struct Case {
        int32_t version;
        std::vector<const char*> commands;
        std::vector<std::string> codes;
        bool paused;
    };
    const Case cases[] = {
        {12, {"togglePause", "togglePause"}, {"NetStream.Pause.Notify", "NetStream.Unpause.Notify"}, false},
        {12, {"pause", "pause"}, {"NetStream.Pause.Notify", "NetStream.Pause.Notify"}, true},
        {12, {"resume"}, {"NetStream.Unpause.Notify"}, false},
        {11, {"togglePause", "togglePause"}, {}, false},
        {11, {"pause"}, {}, true},
    };
    for (const Case& c : cases) {
        host.movieVersion = c.version;
        Play("http://127.0.0.1/clip.flv");
        Deliver(ClipOf(1000).bytes);
        ASSERT_TRUE(TickUntilStatus("NetStream.Play.Start"));
        client = RecordingClient();
        for (const char* command : c.commands) stream.DispatchCommand(command, {});
        EXPECT_EQ(client.codes, c.codes) << c.version << " " << c.commands[0];
        EXPECT_EQ(stream.paused, c.paused) << c.version << " " << c.commands[0];
        if (stream.paused) stream.DispatchCommand("resume", {});
        client = RecordingClient();
    }
}

TEST_F(ProgressivePlay, CloseInsideAStatusHandlerEndsTheStep) {
    struct Closer : RecordingClient {
        NetStream* stream = nullptr;
        void OnNetStreamStatus(const std::string& code, const std::string& level, const std::string& d,
                               const AMFValue& v) override {
            RecordingClient::OnNetStreamStatus(code, level, d, v);
            if (code == "NetStream.Play.Start") stream->DispatchCommand("close", {});
        }
    } closer;
    NetStream own(&connection, &host, &closer);
    closer.stream = &own;
    own.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/clip.flv")});
    host.sink->OnData(ClipOf(1000).bytes.data(), static_cast<int64_t>(ClipOf(1000).bytes.size()), -1);
    for (int i = 0; i < 300 && !closer.Saw("NetStream.Play.Start"); i++) {
        host.now += 10;
        own.Service();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_TRUE(closer.Saw("NetStream.Play.Start"));
    EXPECT_EQ(own.progressiveLoader, nullptr);
    for (int i = 0; i < 20; i++) own.Service();
    EXPECT_EQ(closer.codes, std::vector<std::string>{"NetStream.Play.Start"});
}

TEST_F(ProgressivePlay, RefusedAndScriptUrlsLoadNothing) {
    host.refused = "http://elsewhere/clip.flv";
    for (const char* url : {"http://elsewhere/clip.flv", "  ASFunction:run,clip"}) {
        Play(url);
        for (int i = 0; i < 10; i++) Tick();
        EXPECT_TRUE(host.downloads.empty()) << url;
        EXPECT_TRUE(client.codes.empty()) << url;
    }
    // Only the script URL is told on the player's console.
    EXPECT_EQ(host.scriptUrls, std::vector<std::string>{"  ASFunction:run,clip"});
}

// play2 plays its options' streamName, with their start in ms (a start of 0 still asks for
// memory); without a string name nothing happens.
TEST_F(ProgressivePlay, Play2PlaysTheStreamNameOfItsOptions) {
    struct Case {
        const char* name;
        AMFValue options;
        bool plays;
        bool preferDisk;
    };
    const Case cases[] = {
        {"name and start 0",
         AMFValue::Object({{"streamName", AMFValue::String("http://127.0.0.1/a.flv")}, {"start", AMFValue::Number(0)}}),
         true, false},
        {"name and start 5",
         AMFValue::Object({{"streamName", AMFValue::String("http://127.0.0.1/a.flv")}, {"start", AMFValue::Number(5)}}),
         true, true},
        {"name alone", AMFValue::Object({{"streamName", AMFValue::String("http://127.0.0.1/a.flv")}}), true, true},
        {"null name", AMFValue::Object({{"streamName", AMFValue::Null()}}), false, false},
        {"no name", AMFValue::Object({{"start", AMFValue::Number(0)}}), false, false},
        {"numeric name", AMFValue::Object({{"streamName", AMFValue::Number(3)}}), false, false},
        {"no options", AMFValue::String("http://127.0.0.1/a.flv"), false, false},
    };
    for (const Case& c : cases) {
        host.downloads.clear();
        host.preferDisk = !c.preferDisk;
        stream.DispatchCommand("play2", {c.options});
        EXPECT_EQ(host.downloads.size(), c.plays ? 1u : 0u) << c.name;
        if (c.plays) EXPECT_EQ(host.preferDisk, c.preferDisk) << c.name;
    }
}

TEST_F(ProgressivePlay, AStartOfZeroDownloadsIntoMemory) {
    stream.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/clip.flv"), AMFValue::Number(0)});
    EXPECT_FALSE(host.preferDisk);
    Deliver(ClipOf(500).bytes);
    EXPECT_FALSE(stream.progressiveLoader->UsesDiskCache());
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop"));
}

TEST_F(ProgressivePlay, FfmpegsFileOfATestPatternPlaysOut) {
    kestrel::testing::ScratchFolder dir;
    std::vector<uint8_t> bytes = nstest::FfmpegFlv(dir.path(), 2);
    ASSERT_FALSE(bytes.empty()) << "ffmpeg made no file";
    Play("http://127.0.0.1/pattern.flv");
    Deliver(bytes);
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop")) << client.Joined();
    EXPECT_EQ(PlayCodes(),
              (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Buffer.Flush", "NetStream.Play.Stop"}));
    ASSERT_FALSE(client.calls.empty());
    EXPECT_EQ(client.calls[0], "onMetaData");
    EXPECT_EQ(stream.streamFormat.width, 160u);
    EXPECT_EQ(stream.streamFormat.height, 120u);
    EXPECT_GE(stream.lastVideoFedMs, 1900);
    EXPECT_GE(stream.lastAudioFedMs, 1900);
}

// An H.264 file that ends without its end of sequence gets one, a millisecond after its last
// picture, for content of version 11 and later; after a seek the codec headers in force come
// again, stamped with the key frame's time, before it.
TEST_F(ProgressivePlay, H264FilesGetTheirHeadersAfterASeekAndAnEndOfSequence) {
    struct VideoTimes : NetStreamMediaSink {
        void OnAudioMessage(RtmpMessage* m) override {
            audio.emplace_back(m->Payload()[1], m->Timestamp());
            delete m;
        }
        void OnVideoMessage(RtmpMessage* m) override {
            video.emplace_back(m->Payload()[1], m->Timestamp());
            delete m;
        }
        // (packet type, time)
        std::vector<std::pair<int, uint32_t>> audio, video;
    } tap;
    stream.SetMediaSink(&tap);
    FlvWriter flv;
    flv.Tag(9, 0, {0x17, 0, 0, 0, 0, 1, 0x42});
    flv.Tag(8, 0, {0xAF, 0, 0x12, 0x10});
    for (uint32_t t = 0; t < 2000; t += 40) {
        flv.Tag(9, t, {uint8_t(t % 1000 == 0 ? 0x17 : 0x27), 1, 0, 0, 0, 0x65});
        flv.Tag(8, t, {0xAF, 1, 0x21});
    }
    stream.SetBufferTime(300);
    Play("http://127.0.0.1/avc.flv");
    Deliver(flv.bytes);
    ASSERT_TRUE(TickUntil([&] { return tap.video.size() > 3; }));
    ASSERT_TRUE(TickUntil([&] { return stream.progressiveLoader->IndexedTags() > 60; }));
    tap.video.clear();
    tap.audio.clear();
    stream.DispatchCommand("seek", {AMFValue::Number(0.9)});
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop")) << client.Joined();
    // Chosen: the key frame at 1 s (the last tag at or before 0.9 s is not one; a seek goes on
    // to the next key frame, never back).
    ASSERT_GE(tap.video.size(), 3u);
    EXPECT_EQ(tap.video[0], std::make_pair(0, 1000u)) << "the sequence header again, at the key frame's time";
    EXPECT_EQ(tap.video[1], std::make_pair(1, 1000u));
    ASSERT_FALSE(tap.audio.empty());
    EXPECT_EQ(tap.audio[0], std::make_pair(0, 1000u));
    EXPECT_EQ(tap.video.back(), std::make_pair(2, 1961u)) << "the end of sequence one ms after the last picture";
}

// The store a download is kept in when it is played from memory.
TEST(MemoryDataStoreTest, ReadsAcrossChunksAndClampsItsPosition) {
    MemoryDataStore store;
    const int64_t chunk = MemoryDataStore::kChunkSize;
    std::vector<uint8_t> data(static_cast<size_t>(chunk * 2 + 100));
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(store.Write(data.data(), static_cast<uint32_t>(data.size())));
    int64_t at = 0;
    struct Case {
        int64_t from;
        uint32_t count;
        uint32_t got;
    } cases[] = {{10, 50, 50},
                 {chunk - 10, static_cast<uint32_t>(chunk + 40), static_cast<uint32_t>(chunk + 40)},
                 {chunk * 2 + 90, 50, 10},
                 {chunk * 2 + 100, 5, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.count);
        uint32_t got = 99;
        ASSERT_TRUE(store.Seek(c.from, kSeekFromStart, &at));
        ASSERT_TRUE(store.Read(out.data(), c.count, &got));
        ASSERT_EQ(got, c.got) << c.from;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, data.begin() + c.from)) << c.from;
    }
    EXPECT_TRUE(store.Seek(chunk * 9, kSeekFromStart, &at));
    EXPECT_EQ(at, static_cast<int64_t>(data.size())) << "a seek past the end stops at it";
    EXPECT_TRUE(store.Seek(-static_cast<int64_t>(data.size()) - 5, kSeekFromCurrent, &at));
    EXPECT_EQ(at, -5);
    uint32_t got = 7;
    uint8_t byte;
    EXPECT_TRUE(store.Read(&byte, 1, &got));
    EXPECT_EQ(got, 0u);
    // Lock(true) on a fresh store keeps its position instead of seeking.
    MemoryDataStore fresh;
    fresh.Lock(true);
    fresh.Unlock(false);
    EXPECT_EQ(fresh.GetSavedPosition(), 0);
    // From the end with offset 0 the position is the size, where a read gives nothing.
    store.SeekTo(0, kSeekFromEnd);
    EXPECT_TRUE(store.Tell(&at));
    EXPECT_EQ(at, static_cast<int64_t>(data.size()));
    got = 7;
    EXPECT_TRUE(store.Read(&byte, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(store.IsView());
}

}  // namespace

namespace {

// Each media message a sink gets: its type, time and body.
struct MediaTap : NetStreamMediaSink {
    struct Seen {
        uint8_t type;
        uint32_t time;
        std::vector<uint8_t> body;
    };
    void OnAudioMessage(RtmpMessage* m) override { Keep(m); }
    void OnVideoMessage(RtmpMessage* m) override { Keep(m); }
    void Keep(RtmpMessage* m) {
        seen.push_back({m->TypeByte(), m->Timestamp(), std::vector<uint8_t>(m->Payload(), m->Payload() + m->DataSize())});
        delete m;
    }
    std::vector<Seen> Of(uint8_t type) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.type == type) out.push_back(s);
        return out;
    }
    std::vector<Seen> seen;
};

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// An MP4 file of H.264 and AAC that ffmpeg writes plays as the FLV file ffmpeg remuxes from it:
// the same audio and video bodies in the same order (configurations first), with onMetaData;
// a seek lands on the key frame at or before its target, with both configurations again first.
TEST_F(ProgressivePlay, AnMp4FilePlaysAsItsFlvRemux) {
    kestrel::testing::ScratchFolder dir;
    const std::string mp4 = dir / "clip.mp4", flv = dir / "clip.flv";
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -pix_fmt yuv420p -g 10 "
                              "-bf 2 -c:a aac -ac 2 -movflags +faststart '" +
                              mp4 + "'")
                                 .c_str()));
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -i '" + mp4 + "' -c copy -f flv '" + flv + "'").c_str()));
    MediaTap tap;
    stream.SetMediaSink(&tap);
    Play("http://127.0.0.1/clip.mp4");
    Deliver(ReadAll(mp4));
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop")) << client.Joined();
    ASSERT_FALSE(client.calls.empty());
    EXPECT_EQ(client.calls[0], "onMetaData");
    EXPECT_EQ(stream.streamFormat.width, 160u);
    // The remux's tags, read as the FLV path reads them.
    std::vector<MediaTap::Seen> audio, video;
    const std::vector<uint8_t> bytes = ReadAll(flv);
    for (size_t at = 13; at + 11 <= bytes.size();) {
        const uint8_t* h = bytes.data() + at;
        const size_t size = size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3];
        if (at + 11 + size > bytes.size()) break;
        std::vector<uint8_t> body(h + 11, h + 11 + size);
        if (h[0] == 8) audio.push_back({8, 0, body});
        if (h[0] == 9) video.push_back({9, 0, body});
        at += 11 + size + 4;
    }
    const std::vector<MediaTap::Seen> ourAudio = tap.Of(8), ourVideo = tap.Of(9);
    ASSERT_EQ(ourAudio.size(), audio.size());
    for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(ourAudio[i].body, audio[i].body) << "audio " << i;
    // The remux ends the H.264 stream with a sequence end of its own; ours comes from the file's
    // last sample.
    ASSERT_GE(ourVideo.size(), 50u);
    for (size_t i = 0; i < std::min(ourVideo.size(), video.size()); ++i) {
        if (video[i].body.size() >= 2 && video[i].body[1] == 2) break;
        EXPECT_EQ(ourVideo[i].body, video[i].body) << "video " << i;
    }
    // A seek to 1.1 s: the key frame of 0.8 s (one every 10 frames), its configurations first.
    tap.seen.clear();
    client = RecordingClient();
    stream.DispatchCommand("seek", {AMFValue::Number(1.1)});
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop")) << client.Joined();
    EXPECT_TRUE(client.Saw("NetStream.Seek.Notify")) << client.Joined();
    ASSERT_GE(tap.seen.size(), 3u);
    const std::vector<MediaTap::Seen> afterVideo = tap.Of(9), afterAudio = tap.Of(8);
    ASSERT_GE(afterVideo.size(), 2u);
    EXPECT_EQ(afterVideo[0].body[1], 0) << "the AVC configuration again";
    EXPECT_EQ(afterVideo[1].body[0], 0x17) << "then a key frame";
    EXPECT_EQ(afterVideo[1].time, 800u);
    ASSERT_FALSE(afterAudio.empty());
    EXPECT_EQ(afterAudio[0].body[1], 0) << "the AAC configuration again";
}

// An MP4 file whose XMP packet follows its movie box: the client hears it in onXMPData, after
// onMetaData, before anything of the media plays out.
TEST_F(ProgressivePlay, AnMp4FilesXmpPacketComesAfterItsMetaData) {
    kestrel::testing::ScratchFolder dir;
    const std::string mp4 = dir / "clip.mp4";
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -pix_fmt yuv420p "
                              "-c:a aac -ac 2 '" + mp4 + "'")
                                 .c_str()));
    const std::string packet = "<x:xmpmeta xmlns:x='urn:kestrel:test:meta'><rdf:RDF/></x:xmpmeta>";
    std::vector<uint8_t> bytes = ReadAll(mp4);
    const std::vector<uint8_t> box = mp4test::XmpBox(packet);
    bytes.insert(bytes.end(), box.begin(), box.end());
    Play("http://127.0.0.1/clip.mp4");
    Deliver(bytes);
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop")) << client.Joined();
    ASSERT_GE(client.calls.size(), 2u) << client.Joined();
    EXPECT_EQ(client.calls[0], "onMetaData");
    EXPECT_EQ(client.calls[1], "onXMPData");
    EXPECT_EQ(client.callTimes[1], 0u);
    EXPECT_EQ(client.callArgs[1][0].GetString("data"), packet);
    EXPECT_EQ(std::count(client.calls.begin(), client.calls.end(), "onXMPData"), 1);
}

// Sample tables that count more samples than the file has bytes (a few bytes of tables may count
// millions) end the play as a broken file before any record is made for them; while the file's
// length is unknown they are judged once it has all arrived. Tables that count what the file
// holds play.
TEST_F(ProgressivePlay, SampleTablesCountingMoreSamplesThanTheFileHoldsAreABrokenFile) {
    using namespace mp4test;
    struct Case {
        const char* name;
        uint32_t samples;  // in one chunk of one-byte samples; 0: three samples of their own sizes
        bool lengthKnown;
        const char* code;
    } cases[] = {
        {"a count the file holds", 0, true, "NetStream.Play.Start"},
        {"millions of samples in a file of known length", 8000000, true, "NetStream.Play.FileStructureInvalid"},
        {"millions of samples, the length told at the end", 8000000, false, "NetStream.Play.FileStructureInvalid"},
        {"some thousands of samples in a few hundred bytes", 2000, true, "NetStream.Play.FileStructureInvalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client = RecordingClient();
        const Bytes file = Movie({c.samples ? OfUniformSamples(Avc(), c.samples) : Avc()});
        ASSERT_LT(file.size(), 2000u);
        Play("http://127.0.0.1/counted.mp4");
        Deliver(file, c.lengthKnown);
        if (!c.lengthKnown) {
            // What arrived so far cannot tell: nothing is decided until the rest comes.
            for (int i = 0; i < 30; i++) Tick();
            EXPECT_EQ(PlayCodes(), std::vector<std::string>{});
            host.sink->OnData(nullptr, 0, -1);
        }
        EXPECT_TRUE(TickUntilStatus(c.code)) << client.Joined();
        EXPECT_FALSE(client.Saw(c.samples ? "NetStream.Play.Start" : "NetStream.Play.FileStructureInvalid"));
        EXPECT_LE(stream.progressiveLoader->Mp4TableCapacity(), file.size());
    }
}

// A file of pictures alone with a 15 s hole in its times: the time jumps across the hole to the
// picture after it instead of waiting 15 s of the clock for it.
TEST_F(ProgressivePlay, AHoleInAVideoOnlyFileIsJumpedOver) {
    FlvWriter flv(false, true);
    for (uint32_t t = 0; t < 1000; t += 40) flv.Video(t, t == 0);
    for (uint32_t t = 16000; t < 17000; t += 40) flv.Video(t, t == 16000);
    Play("http://127.0.0.1/holes.flv");
    Deliver(flv.bytes);
    ASSERT_TRUE(TickUntil([&] { return stream.lastVideoFedMs >= 960; })) << client.Joined();
    // 3 s of the clock reach past the hole; waiting for it would take 15.
    ASSERT_TRUE(TickUntil([&] { return stream.lastVideoFedMs >= 16000; }, 300)) << stream.GetPlayTime();
    EXPECT_GE(stream.Time(), 16.0);
    ASSERT_TRUE(TickUntilStatus("NetStream.Play.Stop")) << client.Joined();
    EXPECT_GE(stream.Time(), 16.9);
}

// A seek while paused shows the picture it lands on at once and completes, still paused (a
// file of sound alone once the sound of the new position came); the time stays at the target
// until the stream plays on from there.
TEST_F(ProgressivePlay, ASeekWhilePausedCompletesBeforeTheResume) {
    struct Case {
        bool video;
        int32_t targetMs;
    };
    for (const Case c : {Case{true, 2000}, Case{false, 2500}}) {
        client = RecordingClient();
        stream.Close(false);
        kestrel::testing::ScratchFolder dir;
        std::vector<uint8_t> bytes = nstest::FfmpegFlv(dir.path(), 4, c.video);
        ASSERT_FALSE(bytes.empty()) << "ffmpeg made no file";
        Play("http://127.0.0.1/pattern.flv");
        Deliver(bytes);
        ASSERT_TRUE(TickUntil([&] { return stream.GetPlayTime() > 500; }));
        ASSERT_TRUE(TickUntil([&] { return stream.progressiveLoader->IndexedTags() > 150; }));
        stream.DispatchCommand("pause", {});
        stream.DispatchCommand("seek", {AMFValue::Number(c.targetMs / 1000.0)});
        ASSERT_TRUE(TickUntilStatus("NetStream.Seek.Complete")) << c.video << ": " << client.Joined();
        EXPECT_TRUE(stream.paused);
        const size_t at =
            std::find(client.codes.begin(), client.codes.end(), "NetStream.Seek.Complete") - client.codes.begin();
        EXPECT_EQ(client.descriptions[at], "Seek Complete " + std::to_string(c.targetMs));
        if (c.video) EXPECT_GE(stream.lastVideoFedMs, c.targetMs) << "the picture the seek landed on went out";
        for (int i = 0; i < 30; i++) Tick();
        EXPECT_EQ(stream.GetPlayTime(), c.targetMs) << c.video;
        stream.DispatchCommand("resume", {});
        ASSERT_TRUE(TickUntil([&] { return stream.GetPlayTime() > c.targetMs + 300; }));
        EXPECT_EQ(std::count(client.codes.begin(), client.codes.end(), "NetStream.Seek.Complete"), 1)
            << c.video << ": " << client.Joined();
    }
}
