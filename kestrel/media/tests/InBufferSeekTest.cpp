// Seeks of a server's stream served from what it buffered: with in-buffer seeking on, what was
// played is kept (to backBufferTime) behind the play position, a seek back into it or ahead
// into what is queued plays on from there without the server starting the stream again, video
// restarting at the key frame before the target with its H.264 configuration in front, sound
// at the target after an empty sound message and its AAC configuration, and the notices say
// so; with it off, or a target outside the buffer, the seek goes to the server as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kestrel/media/netstream/MediaMessageTests.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/SinkStreamFixture.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

using nstest::MakeMessage;

class InBufferSeek : public nstest::SinkStreamTest {
protected:
    void SetUp() override {
        // The server's side is played by the case; it allows seeks inside the buffer.
        connection.ConnectNull();
        connection.stateFlags |= NetConnection::kInBufferSeekFlag;
        stream.source = std::make_unique<RtmpNetStreamSource>(&stream);
        stream.SetMediaSink(&sink);
        stream.SetBufferTime(500);
        stream.inBufferSeek = true;
        stream.DispatchCommand("play", {AMFValue::String("recorded")});
        Event(kStreamIsRecorded);
        Event(kStreamBegin);
    }
    void Event(uint16_t event) {
        stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(
            MakeMessage(kRtmpUserControl, 0, {uint8_t(event >> 8), uint8_t(event), 0, 0, 0, 1})));
    }
    void Send(RtmpMessage* m) { stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(m)); }
    // Sound every 50 ms, a picture every 100 ms with a key frame every second, [from, to).
    void Media(uint32_t from, uint32_t to) {
        for (uint32_t t = from; t < to; t += 50) {
            Send(MakeMessage(kRtmpAudio, t, {0x2E, uint8_t(t / 50), 2, 3}));
            if (t % 100 == 0) Send(MakeMessage(kRtmpVideo, t, {uint8_t(t % 1000 == 0 ? 0x12 : 0x22), uint8_t(t / 100), 0}));
        }
    }
    // Ticks until the stream's time reaches ms (at most n ticks).
    void PlayTo(double seconds, int n = 1000) {
        for (int i = 0; i < n && stream.Time() < seconds; i++) Tick();
    }
    std::vector<std::string> CodesSince(size_t from) const {
        return std::vector<std::string>(client.codes.begin() + long(from), client.codes.end());
    }
};

TEST_F(InBufferSeek, ASeekBackIntoWhatPlayedStartsAtTheKeyFrameBeforeIt) {
    Media(0, 6000);
    PlayTo(3.0);
    ASSERT_GE(stream.Time(), 3.0) << client.Joined();
    // Two seconds and more of what played are kept behind the play position.
    EXPECT_GE(stream.playbackQueue.BackBufferLength(), 2900u);
    sink.audio.clear();
    sink.video.clear();
    const size_t before = client.codes.size();
    EXPECT_TRUE(stream.DispatchCommand("seek", {AMFValue::Number(1.5)})) << "served here, not by the server";
    EXPECT_FALSE(stream.awaitingServerAck);
    EXPECT_DOUBLE_EQ(stream.Time(), 1.5);
    Tick(30);
    const std::vector<std::string> codes = CodesSince(before);
    ASSERT_GE(codes.size(), 3u) << client.Joined();
    EXPECT_EQ(codes[0], "NetStream.SeekStart.Notify");
    EXPECT_EQ(client.descriptions[before], "Start Seeking 1500");
    const auto at = std::find(codes.begin(), codes.end(), "NetStream.Seek.Notify");
    ASSERT_NE(at, codes.end()) << client.Joined();
    EXPECT_EQ(client.descriptions[before + size_t(at - codes.begin())], "Seeking 1500;client-inBufferSeek");
    EXPECT_TRUE(client.Saw("NetStream.Seek.Complete")) << client.Joined();
    // The pictures again from the key frame at 1 s, the sound from the target on, an empty
    // sound message standing for its time first.
    ASSERT_FALSE(sink.video.empty());
    EXPECT_EQ(sink.video[0], 1000u);
    EXPECT_EQ(sink.video[1], 1100u);
    ASSERT_GE(sink.audio.size(), 3u);
    EXPECT_EQ(sink.audio[0], 1500u);
    EXPECT_EQ(sink.audio[1], 1500u);
    EXPECT_EQ(sink.audio[2], 1550u);
    EXPECT_GE(stream.Time(), 1.5);
    EXPECT_LT(stream.Time(), 2.5);
    // Played on to what was queued and then to what the server sends after it: nothing is
    // missing or played twice.
    Media(6000, 7000);
    PlayTo(6.5);
    ASSERT_GE(stream.Time(), 6.5) << client.Joined();
    std::vector<uint32_t> expected;
    for (uint32_t t = 1000; t <= 6500; t += 100) expected.push_back(t);
    std::vector<uint32_t> shown(sink.video.begin(), std::find(sink.video.begin(), sink.video.end(), 6600u));
    EXPECT_EQ(shown, expected);
}

// The seek-start notice is told to movies of version 12 on, with the target's whole
// milliseconds (its fraction cut, not rounded), whether the buffer serves the seek or not.
TEST_F(InBufferSeek, TheSeekStartNoticeGivesTheTargetsWholeMilliseconds) {
    const struct {
        int32_t version;
        double seconds;
        const char* told;  // null: no notice
    } cases[] = {
        {12, 5, "Start Seeking 5000"},        {11, 5, nullptr},
        {12, 1.0006, "Start Seeking 1000"},   {12, 2.9999, "Start Seeking 2999"},
        {12, 30.0009, "Start Seeking 30000"},
    };
    Media(0, 6000);
    PlayTo(3.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        host.movieVersion = c.version;
        const size_t before = client.codes.size();
        stream.DispatchCommand("seek", {AMFValue::Number(c.seconds)});
        const auto at =
            std::find(client.codes.begin() + long(before), client.codes.end(), "NetStream.SeekStart.Notify");
        if (!c.told) {
            EXPECT_EQ(at, client.codes.end()) << client.Joined();
            continue;
        }
        ASSERT_NE(at, client.codes.end()) << client.Joined();
        EXPECT_EQ(client.descriptions[size_t(at - client.codes.begin())], c.told);
    }
}

// A seek inside the buffer while paused flushes what was buffered for the old position.
TEST_F(InBufferSeek, ASeekWhilePausedFlushesTheBuffer) {
    Media(0, 6000);
    PlayTo(3.0);
    EXPECT_TRUE(stream.DispatchCommand("pause", {}));
    Tick(20);
    const size_t before = client.codes.size();
    EXPECT_TRUE(stream.DispatchCommand("seek", {AMFValue::Number(1.5)}));
    Tick(30);
    const std::vector<std::string> codes = CodesSince(before);
    const auto notify = std::find(codes.begin(), codes.end(), "NetStream.Seek.Notify");
    ASSERT_NE(notify, codes.end()) << client.Joined();
    EXPECT_NE(std::find(notify, codes.end(), "NetStream.Buffer.Flush"), codes.end()) << client.Joined();
    EXPECT_EQ(std::find(codes.begin(), codes.end(), "NetStream.Buffer.Full"), codes.end()) << "paused: not full";
}

TEST_F(InBufferSeek, ASeekAheadInsideTheQueueKeepsWhatItSkipsForASeekBack) {
    Media(0, 8000);
    PlayTo(1.0);
    EXPECT_TRUE(stream.DispatchCommand("seek", {AMFValue::Number(5.2)}));
    sink.video.clear();
    Tick(20);
    ASSERT_FALSE(sink.video.empty()) << client.Joined();
    EXPECT_EQ(sink.video[0], 5000u);
    // What the forward seek passed over serves a seek back.
    PlayTo(5.5);
    sink.video.clear();
    EXPECT_TRUE(stream.DispatchCommand("seek", {AMFValue::Number(2.3)}));
    Tick(10);
    ASSERT_FALSE(sink.video.empty());
    EXPECT_EQ(sink.video[0], 2000u);
}

TEST_F(InBufferSeek, SeeksTheBufferCannotServeGoToTheServer) {
    const struct {
        const char* what;
        bool inBufferSeek;
        bool allowed;
        double target;
    } cases[] = {
        {"in-buffer seeking off", false, true, 1.5},
        {"the connection does not allow it", true, false, 1.5},
        {"a target past what is queued", true, true, 9.0},
        {"a target before what is kept", true, true, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stream.inBufferSeek = c.inBufferSeek;
        if (c.allowed)
            connection.stateFlags |= NetConnection::kInBufferSeekFlag;
        else
            connection.stateFlags &= ~uint32_t(NetConnection::kInBufferSeekFlag);
        stream.backBufferTimeMs = 2000;
        stream.DispatchCommand("play", {AMFValue::String("recorded")});
        Event(kStreamBegin);
        Media(0, 6000);
        // Kept from the key frame at 1 s on (the next key frame is 2 s behind 4 s).
        PlayTo(4.5);
        ASSERT_GE(stream.Time(), 4.5);
        EXPECT_FALSE(stream.DispatchCommand("seek", {AMFValue::Number(c.target)}));
        EXPECT_TRUE(stream.awaitingServerAck);
        EXPECT_EQ(stream.playbackQueue.PeekHead(RtmpMessage::kVideoKind), nullptr);
        EXPECT_EQ(stream.playbackQueue.BackBufferLength(), 0u);
    }
}

// H.264 and AAC: the configurations both codecs need ahead of the restart point come back,
// even once the back buffer trimmed them away.
TEST_F(InBufferSeek, TheRestartPointGetsTheConfigurationsItsCodecsNeed) {
    stream.backBufferTimeMs = 1500;
    const auto aac = [](uint32_t t, bool header) {
        return MakeMessage(kRtmpAudio, t, {0xAF, uint8_t(header ? 0 : 1), uint8_t(t >> 8), uint8_t(t)});
    };
    const auto avc = [](uint32_t t, uint8_t kind, uint8_t packet) {
        return MakeMessage(kRtmpVideo, t, {kind, packet, 0, 0, 0, uint8_t(t >> 8), uint8_t(t)});
    };
    Send(avc(0, 0x17, 0));
    Send(aac(0, true));
    for (uint32_t t = 0; t < 6000; t += 100) {
        Send(aac(t, false));
        Send(avc(t, t % 1000 == 0 ? 0x17 : 0x27, 1));
    }
    PlayTo(3.4);
    ASSERT_GE(stream.Time(), 3.4);
    EXPECT_TRUE(stream.DispatchCommand("seek", {AMFValue::Number(2.5)}));
    std::lock_guard<std::recursive_mutex> hold(stream.playbackQueue.lock);
    const RtmpMessage* v = stream.playbackQueue.PeekHead(RtmpMessage::kVideoKind);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(IsAvcSequenceHeader(v));
    EXPECT_EQ(v->Timestamp(), 2000u);
    ASSERT_NE(v->next, nullptr);
    EXPECT_EQ(v->next->Timestamp(), 2000u);
    EXPECT_EQ(v->next->Payload()[0], 0x17);
    const RtmpMessage* a = stream.playbackQueue.PeekHead(RtmpMessage::kAudioKind);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->DataSize(), 0u);
    EXPECT_EQ(a->Timestamp(), 2500u);
    ASSERT_NE(a->next, nullptr);
    EXPECT_TRUE(IsAacSequenceHeader(a->next));
    EXPECT_EQ(a->next->Timestamp(), 2500u);
    ASSERT_NE(a->next->next, nullptr);
    EXPECT_EQ(a->next->next->Timestamp(), 2500u);
    EXPECT_FALSE(IsAacSequenceHeader(a->next->next));
}

// The onMetaData in force at the target is delivered again after the seek.
TEST_F(InBufferSeek, TheClientHearsTheMetaDataInForceAtTheTarget) {
    stream.backBufferTimeMs = 1000;
    std::vector<uint8_t> body = EncodeMessageValues(
        {AMFValue::String("onMetaData"), AMFValue::Object({{"duration", AMFValue::Number(8)}})}, false);
    Send(MakeMessage(kRtmpData, 0, body));
    Media(0, 6000);
    PlayTo(4.0);
    ASSERT_EQ(std::count(client.calls.begin(), client.calls.end(), "onMetaData"), 1) << client.Joined();
    EXPECT_TRUE(stream.DispatchCommand("seek", {AMFValue::Number(3.6)}));
    Tick(5);
    EXPECT_EQ(std::count(client.calls.begin(), client.calls.end(), "onMetaData"), 2);
}

}  // namespace

namespace {

// Pictures with a key frame only at the start, sound and cue data: nothing trims at a key frame,
// yet what is kept stays within twice the back buffer time, and no picture that could not be
// decoded is kept.
TEST_F(InBufferSeek, WhatIsKeptStaysWithinTwiceTheBackBufferTime) {
    stream.backBufferTimeMs = 2000;
    for (uint32_t t = 0; t < 30000; t += 50) {
        Send(MakeMessage(kRtmpAudio, t, {0x2E, uint8_t(t / 50), 2, 3}));
        if (t % 100 == 0) Send(MakeMessage(kRtmpVideo, t, {uint8_t(t == 0 ? 0x12 : 0x22), uint8_t(t / 100), 0}));
        if (t % 500 == 0)
            Send(MakeMessage(kRtmpData, t, EncodeMessageValues({AMFValue::String("onCuePoint"), AMFValue::Number(t)}, false)));
    }
    PlayTo(29.0, 4000);
    ASSERT_GE(stream.Time(), 29.0);
    EXPECT_LE(stream.playbackQueue.BackBufferLength(), 4100u);
    EXPECT_LE(stream.playbackQueue.BackBufferCount(), 90u);
    // With the pictures gone, a seek back has only sound to restart at.
    EXPECT_TRUE(stream.DispatchCommand("seek", {AMFValue::Number(27.5)}));
    std::lock_guard<std::recursive_mutex> hold(stream.playbackQueue.lock);
    const RtmpMessage* v = stream.playbackQueue.PeekHead(RtmpMessage::kVideoKind);
    ASSERT_NE(v, nullptr);
    EXPECT_GT(v->Timestamp(), 27500u) << "no picture before the target is kept";
}

}  // namespace
