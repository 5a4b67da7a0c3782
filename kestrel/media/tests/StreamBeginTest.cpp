// The server's stream begin (user control event 0) for a stream it plays: after a seek or a
// resume it is the server's answer, and what arrived before it was sent before the seek and is
// dropped; on the server's own, once the stream played out (a live publisher that stopped and
// started again), playback starts anew with its time from the first media that comes. The
// stream-is-recorded event marks the stream recorded and, like a begin, says the server plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/SinkStreamFixture.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

using nstest::MakeMessage;

class StreamBegin : public nstest::SinkStreamTest {
protected:
    void SetUp() override {
        // The server's side is played by the case: the stream's commands go nowhere.
        connection.ConnectNull();
        stream.source = std::make_unique<RtmpNetStreamSource>(&stream);
        stream.SetMediaSink(&sink);
        stream.SetBufferTime(500);
        stream.DispatchCommand("play", {AMFValue::String("live")});
    }
    void Event(uint16_t event) {
        stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(
            MakeMessage(kRtmpUserControl, 0, {uint8_t(event >> 8), uint8_t(event), 0, 0, 0, 1})));
    }
    // Sound every 50 ms and a picture every 100 ms (a key frame first), from `from` to `to`.
    void Media(uint32_t from, uint32_t to) {
        for (uint32_t t = from; t < to; t += 50) {
            stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(MakeMessage(kRtmpAudio, t, {0x2E, 1, 2, 3})));
            if ((t - from) % 100 == 0)
                stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(
                    MakeMessage(kRtmpVideo, t, {uint8_t(t == from ? 0x12 : 0x22), 0, 0, 0})));
        }
    }
    void Status(const char* code) {
        stream.HandleStreamMessage(MakeRtmpCommand(
            "onStatus", 0,
            {AMFValue::Null(),
             AMFValue::Object({{"level", AMFValue::String("status")}, {"code", AMFValue::String(code)}})},
            false));
    }
    RtmpMessage* QueuedAudio() { return stream.playbackQueue.PeekHead(RtmpMessage::kAudioKind); }
};

TEST_F(StreamBegin, ALiveStreamThatBeginsAgainAfterItsEndPlaysOnFromItsNewTimes) {
    Event(kStreamBegin);
    EXPECT_TRUE(stream.serverPlayStarted);
    Media(0, 1000);
    Event(kStreamEOF);
    Tick(200);
    ASSERT_TRUE(stream.playbackEnded) << client.Joined();
    ASSERT_FALSE(sink.audio.empty());
    EXPECT_EQ(sink.audio.back(), 950u);

    // The publisher starts again; the server's times go on from where its clock stands.
    Event(kStreamBegin);
    EXPECT_FALSE(stream.playbackEnded);
    EXPECT_FALSE(stream.playbackQueue.sourceComplete);
    Media(60000, 61000);
    Tick(100);
    ASSERT_FALSE(sink.audio.empty());
    EXPECT_GE(sink.audio.back(), 60000u) << "the new media plays";
    EXPECT_GE(stream.Time(), 60.0);
    EXPECT_LE(stream.Time(), 61.0);
    // Nothing of the first run was played twice and none of it is left.
    EXPECT_EQ(std::count(sink.audio.begin(), sink.audio.end(), 0u), 1);
}

TEST_F(StreamBegin, WhatArrivesBetweenASeekAndTheServersBeginIsDropped) {
    Event(kStreamBegin);
    Media(0, 1000);
    Tick(80);
    stream.DispatchCommand("seek", {AMFValue::Number(5)});
    EXPECT_TRUE(stream.awaitingServerAck);
    // Sent before the server took the seek.
    Media(1000, 1500);
    EXPECT_EQ(QueuedAudio(), nullptr);
    Event(kStreamBegin);
    EXPECT_FALSE(stream.awaitingServerAck);
    Media(4800, 6000);
    ASSERT_NE(QueuedAudio(), nullptr);
    EXPECT_EQ(QueuedAudio()->Timestamp(), 4800u);
    // The seek chose the time: the begin that answers it does not start anew.
    EXPECT_EQ(stream.heldTimeMs, 5000);
    Tick(100);
    EXPECT_GE(stream.Time(), 5.0);
}

// A server ends the stream it played before it takes a seek (nginx: stream EOF, then begin):
// that end is the old stream's, not the play's; the media from the target plays on.
TEST_F(StreamBegin, AnEndSentBeforeTheServerAnswersASeekDoesNotEndThePlay) {
    Event(kStreamBegin);
    Media(0, 1000);
    Tick(80);
    stream.DispatchCommand("seek", {AMFValue::Number(2)});
    ASSERT_TRUE(stream.awaitingServerAck);
    Event(kStreamEOF);
    EXPECT_FALSE(stream.playbackQueue.sourceComplete);
    Tick(200);
    EXPECT_FALSE(stream.playbackEnded) << client.Joined();
    Event(kStreamBegin);
    Media(2000, 3000);
    Tick(100);
    EXPECT_FALSE(stream.playbackEnded) << client.Joined();
    ASSERT_FALSE(sink.audio.empty());
    EXPECT_GE(sink.audio.back(), 2000u) << "the media from the target plays";
    EXPECT_GE(stream.Time(), 2.0);
    // The end the server sends after its begin is the play's.
    Event(kStreamEOF);
    Tick(1200);
    EXPECT_TRUE(stream.playbackEnded) << client.Joined();
}

// A server that tells of the seek and then ends the stream (a target past what it has) neither
// begins it again nor sends media: the end it sends after telling of the seek is its answer,
// and the play ends there instead of waiting for ever; the end before the notice still is the
// old stream's.
TEST_F(StreamBegin, AnEndAfterTheServersSeekNoticeAnswersTheSeek) {
    Event(kStreamBegin);
    Media(0, 1000);
    Tick(80);
    stream.DispatchCommand("seek", {AMFValue::Number(9)});
    ASSERT_TRUE(stream.awaitingServerAck);
    Event(kStreamEOF);
    EXPECT_TRUE(stream.awaitingServerAck) << "the old stream's end";
    Status("NetStream.Seek.Notify");
    EXPECT_TRUE(stream.awaitingServerAck) << "the notice alone is not the stream's begin";
    Tick(100);
    EXPECT_FALSE(stream.playbackEnded);
    Event(kStreamEOF);
    EXPECT_FALSE(stream.awaitingServerAck);
    EXPECT_TRUE(stream.playbackQueue.sourceComplete);
    Tick(300);
    EXPECT_TRUE(stream.playbackEnded) << client.Joined();
    // The next seek waits for its own notice again.
    stream.DispatchCommand("seek", {AMFValue::Number(1)});
    ASSERT_TRUE(stream.awaitingServerAck);
    Event(kStreamEOF);
    EXPECT_TRUE(stream.awaitingServerAck);
}

TEST_F(StreamBegin, AResumeThatMediaAnswersLeavesALaterBeginToStartAnew) {
    Event(kStreamBegin);
    Media(0, 1000);
    Tick(50);
    stream.DispatchCommand("pause", {});
    stream.DispatchCommand("resume", {});
    EXPECT_TRUE(stream.awaitingServerAck);
    // The server plays on without a begin of its own.
    Media(500, 1000);
    EXPECT_FALSE(stream.awaitingServerAck);
    ASSERT_NE(QueuedAudio(), nullptr);
    EXPECT_EQ(QueuedAudio()->Timestamp(), 500u);
    Event(kStreamEOF);
    Tick(200);
    ASSERT_TRUE(stream.playbackEnded) << client.Joined();
    Event(kStreamBegin);
    EXPECT_FALSE(stream.playbackEnded);
}

// A recorded stream paused long enough that it owed the server its pause, then resumed: the
// server sends the media again from the pause position and what was buffered goes, unless a
// resume given while the stream played had told the server to go on from what is buffered;
// then the buffer plays on through the resume and the server's begin, and the clock with it.
TEST_F(StreamBegin, AResumeKeepsTheBufferOnlyWhenAnEarlierResumeAskedForIt) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        stream.DispatchCommand("play", {AMFValue::String("recorded")});
        Event(kStreamBegin);
        Event(kStreamIsRecorded);
        Media(0, 3000);
        Tick(50);
        if (keep) stream.DispatchCommand("resume", {});
        stream.maxPauseBufferTimeMs = 1000;
        stream.DispatchCommand("pause", {});
        Tick();
        ASSERT_FALSE(static_cast<RtmpNetStreamSource*>(stream.source.get())->PausePending())
            << "the pause owed was sent";
        const double pausedAt = stream.Time();
        ASSERT_GT(pausedAt, 0.3);
        Tick(20);
        EXPECT_DOUBLE_EQ(stream.Time(), pausedAt) << "the clock holds while paused";
        stream.DispatchCommand("resume", {});
        EXPECT_EQ(QueuedAudio() != nullptr, keep);
        Event(kStreamBegin);
        EXPECT_EQ(QueuedAudio() != nullptr, keep) << "the server's begin keeps what was kept";
        EXPECT_FALSE(stream.awaitingServerAck);
        Tick(50);
        if (keep) {
            EXPECT_NEAR(stream.Time(), pausedAt + 0.5, 0.05) << "the buffer plays on";
        } else {
            EXPECT_DOUBLE_EQ(stream.Time(), pausedAt) << "nothing plays until the server sends again";
        }
        stream.DispatchCommand("close", {});
    }
}

TEST_F(StreamBegin, APlayStartOpensTheStreamToMediaAsABeginDoes) {
    Event(kStreamBegin);
    Media(0, 500);
    stream.DispatchCommand("seek", {AMFValue::Number(2)});
    Status("NetStream.Play.Start");
    Media(2000, 2500);
    ASSERT_NE(QueuedAudio(), nullptr);
    EXPECT_EQ(QueuedAudio()->Timestamp(), 2000u);
}

TEST_F(StreamBegin, TheRecordedEventMarksTheStreamAndSaysTheServerPlays) {
    EXPECT_FALSE(stream.serverPlayStarted);
    Event(kStreamIsRecorded);
    EXPECT_TRUE(stream.playbackQueue.recordedStream);
    EXPECT_TRUE(stream.serverPlayStarted);
    // A begin while the first buffer still fills changes nothing of the play.
    Media(0, 300);
    Event(kStreamBegin);
    ASSERT_NE(QueuedAudio(), nullptr);
    EXPECT_EQ(QueuedAudio()->Timestamp(), 0u);
}

}  // namespace
