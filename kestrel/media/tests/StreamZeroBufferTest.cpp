// Zero-buffer play: a server's stream with a buffer time of 0 plays its messages as they come.
// The queue itself (lists by kind, a jump back in time drops what waited, late video skips the
// disposable frames already due but the newest), and a stream switching into zero-buffer play
// and back with its buffer time: pictures at once without sound, as the sound reaches them with
// it, and what waits moved between the queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/netstream/ZeroBufferQueue.h"
#include "kestrel/media/netstream/sound/StreamSoundChannel.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {

// A message of a type, a time and a first byte (2 bytes of payload).
RtmpMessage* Message(uint8_t type, uint32_t time, uint8_t first) {
    RtmpMessage* m = RtmpMessage::Create(2);
    m->SetType(type);
    m->SetDataSize(2);
    m->SetTimestamp(time);
    m->Payload()[0] = first;
    return m;
}

constexpr uint8_t kKey = 0x12, kInter = 0x22, kDisposable = 0x32, kMp3 = 0x2E;

uint32_t TakeTime(ZeroBufferQueue& q, int kind, uint32_t upTo) {
    std::unique_ptr<RtmpMessage> m(q.Dequeue(kind, upTo));
    return m ? m->Timestamp() : 0xFFFFFFFF;
}

TEST(ZeroBufferQueueLists, LateVideoSkipsDueDisposableFramesAndAJumpBackDropsWhatWaited) {
    ZeroBufferQueue q;
    q.Enqueue(Message(9, 100, kKey));
    for (uint32_t t : {140u, 180u, 220u}) q.Enqueue(Message(9, t, kDisposable));
    q.Enqueue(Message(9, 260, kInter));
    q.Enqueue(Message(9, 300, kDisposable));
    q.Enqueue(Message(18, 150, 2));
    q.Enqueue(Message(15, 160, 0));
    q.Enqueue(Message(8, 120, kMp3));
    EXPECT_EQ(q.Span(), 200u);
    EXPECT_DOUBLE_EQ(q.QueuedTime(RtmpMessage::kOtherKind), 10) << "data of both formats in one list";
    EXPECT_EQ(TakeTime(q, RtmpMessage::kVideoKind, 1000), 100u) << "a key frame ends the run";
    EXPECT_EQ(TakeTime(q, RtmpMessage::kVideoKind, 200), 180u) << "the newest due disposable frame";
    EXPECT_EQ(TakeTime(q, RtmpMessage::kVideoKind, 1000), 260u) << "the due frame that is not disposable";
    EXPECT_EQ(TakeTime(q, RtmpMessage::kVideoKind, 299), 0xFFFFFFFFu) << "nothing due yet";
    EXPECT_EQ(TakeTime(q, RtmpMessage::kOtherKind, 155), 150u);
    EXPECT_EQ(TakeTime(q, RtmpMessage::kOtherKind, 155), 0xFFFFFFFFu);
    // The source starts again: the audio that waited is stale.
    q.Enqueue(Message(8, 140, kMp3));
    q.Enqueue(Message(8, 20, kMp3));
    EXPECT_EQ(TakeTime(q, RtmpMessage::kAudioKind, 0xFFFFFFFF), 20u);
    EXPECT_EQ(TakeTime(q, RtmpMessage::kAudioKind, 0xFFFFFFFF), 0xFFFFFFFFu);
    q.Clear();
    EXPECT_EQ(q.Span(), 0u);
}



class ZeroBufferPlay : public ::testing::Test {
protected:
    void SetUp() override {
        stream.SetMediaSink(&sink);
        stream.mode = NetStream::kPlaying;  // as a play on a server leaves it
        stream.SetBufferTime(1000);
    }
    void Arrive(uint8_t type, uint32_t time, uint8_t first) {
        stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(Message(type, time, first)));
    }
    void Tick() {
        host.now += 10;
        stream.Service();
    }

    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    nstest::ScriptedSoundSink sink;
    NetStream stream{&connection, &host, &client};
};

TEST_F(ZeroBufferPlay, WithoutSoundPicturesComeAsTheyArrive) {
    Arrive(9, 1000, kKey);
    Arrive(9, 1040, kInter);
    stream.SetBufferTime(0);
    ASSERT_TRUE(stream.zeroBufferActive);
    EXPECT_EQ(stream.BufferLength(), 40u) << "what was buffered waits in the zero-buffer queue";
    Tick();
    EXPECT_EQ(sink.video, (std::vector<uint32_t>{1000, 1040}));
    EXPECT_DOUBLE_EQ(stream.Time(), 1.04);
    // Late: of the disposable frames due only the newest is shown.
    for (uint32_t t : {1080u, 1120u, 1160u}) Arrive(9, t, kDisposable);
    Tick();
    EXPECT_EQ(sink.video.back(), 1160u);
    EXPECT_EQ(sink.video.size(), 3u);
    EXPECT_DOUBLE_EQ(stream.Time(), 1.16);
    EXPECT_TRUE(client.codes.empty()) << "no buffer notices: " << client.Joined();
}

// Sound of a format no decoder of the player reads goes as it arrives, with no timeline to
// play it too: it never waits in the queue for the decoder.
TEST_F(ZeroBufferPlay, SoundNoDecoderReadsIsDroppedAsItArrives) {
    stream.SetBufferTime(0);
    ASSERT_TRUE(stream.zeroBufferActive);
    Arrive(8, 100, 0xD2);
    Arrive(8, 120, 0x92);
    EXPECT_EQ(stream.zeroBufferQueue.PeekHead(RtmpMessage::kAudioKind), nullptr);
    Arrive(8, 140, kMp3);
    ASSERT_NE(stream.zeroBufferQueue.PeekHead(RtmpMessage::kAudioKind), nullptr);
    EXPECT_EQ(stream.zeroBufferQueue.PeekHead(RtmpMessage::kAudioKind)->Timestamp(), 140u);
}

// The live delay counts what waits in the zero-buffer queue, not only what waits to be heard.
TEST_F(ZeroBufferPlay, TheLiveDelayCountsWhatWaitsInTheQueue) {
    Arrive(9, 1000, kKey);
    Arrive(9, 1040, kInter);
    Arrive(9, 1120, kInter);
    EXPECT_DOUBLE_EQ(stream.LiveDelayMs(0), 0) << "a buffered stream holds nothing in the queue";
    stream.SetBufferTime(0);
    ASSERT_TRUE(stream.zeroBufferActive);
    EXPECT_DOUBLE_EQ(stream.LiveDelayMs(0), 120);
    EXPECT_DOUBLE_EQ(stream.LiveDelayMs(300), 300) << "the mixer's channel holds more";
    Tick();
    EXPECT_DOUBLE_EQ(stream.LiveDelayMs(0), 0) << "all played";
}

// A stream played without a buffer is live to its info even when the server said it is
// recorded; with a buffer only the server's word counts.
TEST_F(ZeroBufferPlay, AStreamPlayedWithoutABufferIsLive) {
    struct Case {
        bool recorded;
        bool zeroBuffer;
        bool live;
    } cases[] = {{false, false, true}, {true, false, false}, {true, true, true}, {false, true, true}};
    for (const Case& c : cases) {
        stream.playbackQueue.recordedStream = c.recorded;
        stream.SetBufferTime(c.zeroBuffer ? 0 : 1000);
        ASSERT_EQ(stream.zeroBufferActive, c.zeroBuffer);
        EXPECT_EQ(stream.IsLive(), c.live) << "recorded " << c.recorded << ", zero buffer " << c.zeroBuffer;
    }
}

// A zero-buffer stream that sent one picture and then nothing is ready to decode it once a
// quarter second passed without more: the picture is not held for media that does not come.
TEST_F(ZeroBufferPlay, OnePictureAloneIsReadyToDecodeOnceNothingMoreComes) {
    stream.serverPlayStarted = true;
    stream.SetBufferTime(0);
    Arrive(9, 1000, kKey);
    EXPECT_FALSE(stream.ReadyToStartDecoding()) << "more may come at once";
    host.now += 200;
    EXPECT_FALSE(stream.ReadyToStartDecoding());
    host.now += 60;
    EXPECT_TRUE(stream.ReadyToStartDecoding());
    Arrive(9, 1040, kInter);
    EXPECT_FALSE(stream.ReadyToStartDecoding()) << "media came again: 40 ms of it";
    stream.zeroBufferQueue.Clear();
    host.now += 300;
    EXPECT_EQ(stream.zeroBufferQueue.MsSinceIntake(), 0) << "nothing came since the queue was cleared";
}

TEST_F(ZeroBufferPlay, WithSoundPicturesWaitForItAndTheSoundGoesAtOnce) {
    stream.SetBufferTime(0);
    for (uint32_t t = 0; t < 400; t += 40) {
        Arrive(8, t, kMp3);
        Arrive(9, t, t == 0 ? kKey : kInter);
    }
    sink.reading = {SoundClockReading::kPlaying, false, 130};
    Tick();
    EXPECT_EQ(sink.audio.size(), 10u);
    EXPECT_EQ(sink.video, (std::vector<uint32_t>{0, 40, 80, 120}));
    EXPECT_DOUBLE_EQ(stream.Time(), 0.13);
    // Back to a buffer: the pictures and data that wait are buffered again.
    stream.SetBufferTime(500);
    EXPECT_FALSE(stream.zeroBufferActive);
    EXPECT_EQ(stream.zeroBufferQueue.Span(), 0u);
    EXPECT_EQ(stream.playbackQueue.QueuedCount(RtmpMessage::kVideoKind), 6u);
    EXPECT_TRUE(stream.timeHeld);
    EXPECT_EQ(stream.heldTimeMs, 130);
}

// A host that offers stream audio players, whose outputs record what they are given.
class StreamAudioHost : public nstest::ManualHost {
public:
    StreamAudioHost() {
        registry.SetSystemOutputs([this](StreamAudioPlayer* p) {
            ++outputs;
            return std::unique_ptr<StreamAudioOutput>(std::make_unique<streamaudiotest::RecordingOutput>(p, &lock, &heard));
        });
    }
    StreamAudioRegistry* StreamAudio() override { return &registry; }
    std::mutex lock;
    std::vector<int16_t> heard;
    int outputs = 0;
    StreamAudioRegistry registry;
};

// A buffer time of 0 set on a paused recorded stream that owes the server its pause (and would
// keep its buffer on resume): the owed pause goes now, what was buffered waits in the
// zero-buffer queue, which plays from then on, the buffer time kept is the tenth of a second
// the server is asked for, and the stream neither buffers nor tells of its buffer any more.
// Asking for that same time then leaves zero-buffer play.
TEST_F(ZeroBufferPlay, AZeroBufferTimeWhilePausedPlaysWhatWasBufferedAsItComes) {
    stream.source = std::make_unique<RtmpNetStreamSource>(&stream);
    stream.playbackQueue.recordedStream = true;
    for (uint32_t t = 0; t < 3000; t += 50) {
        Arrive(8, t, 0x2E);
        if (t % 100 == 0) Arrive(9, t, t == 0 ? kKey : kInter);
    }
    for (int i = 0; i < 50; ++i) Tick();
    stream.DispatchCommand("resume", {});  // the buffer would be kept on a resume
    stream.DispatchCommand("pause", {});
    auto* rtmp = static_cast<RtmpNetStreamSource*>(stream.source.get());
    ASSERT_TRUE(rtmp->PausePending());
    ASSERT_TRUE(rtmp->KeepBufferOnResume());
    const size_t told = client.codes.size();
    stream.SetBufferTime(0);
    EXPECT_FALSE(rtmp->PausePending()) << "the owed pause was sent";
    EXPECT_EQ(stream.BufferTimeMs(), 100u);
    EXPECT_TRUE(stream.bufferTimeIsZero);
    EXPECT_TRUE(stream.zeroBufferActive) << "what was buffered is not left where nothing plays it";
    EXPECT_EQ(stream.playbackQueue.PeekHead(RtmpMessage::kAudioKind), nullptr);
    EXPECT_GT(stream.zeroBufferQueue.Span(), 2000u);
    stream.playbackQueue.StartBuffering();
    stream.playbackQueue.pauseNotice = true;
    for (int i = 0; i < 20; ++i) Tick();
    for (size_t i = told; i < client.codes.size(); ++i)
        EXPECT_EQ(client.codes[i].rfind("NetStream.Buffer.", 0), std::string::npos) << client.codes[i];
    EXPECT_FALSE(client.Saw("NetStream.Pause.Notify")) << "no notice of the queue is told";
    stream.SetBufferTime(100);
    EXPECT_FALSE(stream.zeroBufferActive);
    EXPECT_FALSE(stream.bufferTimeIsZero);
    EXPECT_EQ(stream.playbackQueue.bufferTimeMs, 100u);
}

// A playing stream of a host that has stream audio players.
class ZeroBufferSound : public ::testing::Test {
protected:
    void SetUp() override {
        stream = std::make_unique<NetStream>(&connection, &host, &client);
        stream->SetMediaSink(&sink);
        stream->mode = NetStream::kPlaying;
    }
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    StreamAudioHost host;
    nstest::RecordingClient client;
    nstest::ScriptedSoundSink sink;
    std::unique_ptr<NetStream> stream;
};

// With a host that has stream audio players, zero-buffer sound goes to the stream's own player
// as it comes, not to the outputs' mixer channel; a buffered stream has none.
TEST_F(ZeroBufferSound, PlaysThroughTheStreamsOwnPlayerOnlyWithoutABuffer) {
    stream->SetBufferTime(1000);
    EXPECT_EQ(stream->soundChannel, nullptr);
    stream->SetBufferTime(0);
    ASSERT_NE(stream->soundChannel, nullptr);
    // 16-bit mono little-endian PCM at 44.1 kHz, 20 ms a message: it is heard as it was sent.
    constexpr uint8_t kPcm = 0x3E;
    std::vector<int16_t> sent;
    for (uint32_t t = 0; t < 400; t += 20) {
        std::vector<int16_t> block(882);
        for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t(std::lround(8000 * std::sin(0.0627 * double(sent.size() + i))));
        sent.insert(sent.end(), block.begin(), block.end());
        stream->HandleStreamMessage(std::unique_ptr<RtmpMessage>(
            streamaudiotest::AudioMessage(kPcm, block.data(), uint32_t(block.size() * 2), t)));
        host.now += 20;
        stream->Service();
    }
    EXPECT_TRUE(sink.audio.empty()) << "nothing went to the mixer's channel";
    EXPECT_EQ(host.outputs, 1);
    {
        std::lock_guard<std::mutex> hold(host.lock);
        ASSERT_FALSE(host.heard.empty());
        ASSERT_LE(host.heard.size(), sent.size());
        EXPECT_TRUE(std::equal(host.heard.begin(), host.heard.end(), sent.begin())) << "heard " << host.heard.size();
    }
    // A buffer time again: the channel goes, and sound is buffered for the mixer's channel.
    stream->SetBufferTime(500);
    EXPECT_EQ(stream->soundChannel, nullptr);
    stream.reset();
}

// A zero-buffer stream paused: the sound that still arrives before the server stops is never
// heard, neither while paused nor after the resume, which plays what the server sends afresh.
TEST_F(ZeroBufferSound, WhatArrivesWhilePausedIsNeverHeard) {
    stream->source = std::make_unique<RtmpNetStreamSource>(stream.get());
    stream->SetBufferTime(0);
    ASSERT_NE(stream->soundChannel, nullptr);
    constexpr uint8_t kPcm = 0x3E;
    uint32_t t = 0;
    // 20 ms of 16-bit mono PCM at 44.1 kHz, every sample `level`.
    auto send = [&](int16_t level) {
        std::vector<int16_t> block(882, level);
        stream->HandleStreamMessage(std::unique_ptr<RtmpMessage>(
            streamaudiotest::AudioMessage(kPcm, block.data(), uint32_t(block.size() * 2), t)));
        t += 20;
        host.now += 20;
        stream->Service();
    };
    for (int i = 0; i < 10; ++i) send(1000);
    stream->DispatchCommand("pause", {});
    ASSERT_TRUE(stream->paused);
    for (int i = 0; i < 10; ++i) send(-7000);
    stream->DispatchCommand("resume", {});
    ASSERT_FALSE(stream->paused);
    // The server begins the stream again.
    stream->HandleStreamMessage(
        std::unique_ptr<RtmpMessage>(nstest::MakeMessage(kRtmpUserControl, 0, {0, 0, 0, 0, 0, 0})));
    for (int i = 0; i < 10; ++i) send(3000);
    std::lock_guard<std::mutex> hold(host.lock);
    EXPECT_EQ(std::count(host.heard.begin(), host.heard.end(), int16_t(-7000)), 0);
    EXPECT_GT(std::count(host.heard.begin(), host.heard.end(), int16_t(3000)), 0) << "nothing after the resume";
}

}  // namespace
