// The server's cut of what it sent for a stream (user control events 43 to 45): the queued
// messages from the cut on go, the pictures kept end with an H.264 end of sequence when the
// event asks for it, and sound older than what was played is dropped until newer sound comes
// (a new AAC configuration excepted). Files are never cut.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {

using nstest::MakeMessage;

std::unique_ptr<RtmpMessage> Cut(uint16_t event, uint32_t at) {
    return std::unique_ptr<RtmpMessage>(MakeMessage(kRtmpUserControl, 0,
                                                {uint8_t(event >> 8), uint8_t(event), 0, 0, 0, 1, uint8_t(at >> 24),
                                                 uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at)}));
}

std::vector<uint32_t> Times(NetStream& s, int kind) {
    std::vector<uint32_t> out;
    for (RtmpMessage* m = s.PeekHead(kind); m; m = m->next) out.push_back(m->Timestamp());
    return out;
}

class StreamTruncate : public ::testing::Test {
protected:
    StreamTruncate() {
        connection.ConnectNull();
        stream.playbackQueue.SetBufferTime(3000);
        stream.playbackQueue.waitForKeyFrame = false;
        for (uint32_t t = 0; t < 1000; t += 200) {
            Queue(8, t, {0xAF, 0x01, 1});
            Queue(9, t, {uint8_t(t == 0 ? 0x17 : 0x27), 0x01, 0, 0, 0, 1});
            Queue(18, t, {2, 0, 1, 'x'});
        }
    }
    void Queue(uint8_t type, uint32_t time, std::vector<uint8_t> body) {
        stream.playbackQueue.Enqueue(MakeMessage(type, time, std::move(body)), false);
    }

    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    NetStream stream{&connection, &host, &client};
};

TEST_F(StreamTruncate, WhatCameFromTheCutOnGoesAndThePicturesKeptEndTheirSequence) {
    stream.HandleStreamMessage(Cut(44, 500));
    EXPECT_EQ(Times(stream, RtmpMessage::kAudioKind), (std::vector<uint32_t>{0, 200, 400}));
    EXPECT_EQ(Times(stream, RtmpMessage::kOtherKind), (std::vector<uint32_t>{0, 200, 400}));
    EXPECT_EQ(Times(stream, RtmpMessage::kVideoKind), (std::vector<uint32_t>{0, 200, 400, 500}));
    RtmpMessage* end = stream.playbackQueue.PeekHead(RtmpMessage::kVideoKind);
    while (end->next) end = end->next;
    ASSERT_EQ(2u, end->DataSize());
    EXPECT_EQ(0x17, end->Payload()[0]);
    EXPECT_EQ(0x02, end->Payload()[1]);
    EXPECT_EQ(-1, stream.playbackQueue.lastQueuedVideoMs);

    // Sound before what was played waits for newer sound; a new AAC configuration passes.
    stream.lastAudioFedMs = 450;
    Queue(8, 300, {0xAF, 0x01, 2});
    EXPECT_EQ(800, stream.playbackQueue.streamPositionMs) << "a sound dropped moves no position";
    Queue(8, 300, {0xAF, 0x00, 0x12, 0x10});
    Queue(8, 460, {0xAF, 0x01, 3});
    Queue(8, 420, {0xAF, 0x01, 4});  // no longer skipped
    EXPECT_EQ(Times(stream, RtmpMessage::kAudioKind), (std::vector<uint32_t>{0, 200, 400, 300, 460, 420}));
}

TEST_F(StreamTruncate, APlainCutAddsNoEndOfSequenceAndAFileIsNeverCut) {
    stream.HandleStreamMessage(Cut(43, 300));
    EXPECT_EQ(Times(stream, RtmpMessage::kVideoKind), (std::vector<uint32_t>{0, 200}));
    stream.HandleStreamMessage(Cut(45, 0));
    EXPECT_TRUE(Times(stream, RtmpMessage::kVideoKind).empty()) << "no picture left to end";
    EXPECT_TRUE(Times(stream, RtmpMessage::kAudioKind).empty());
    // Too short to carry the time: ignored.
    Queue(9, 100, {0x17, 0x01, 0, 0, 0, 1});
    std::unique_ptr<RtmpMessage> shortCut(MakeMessage(kRtmpUserControl, 0, {0, 44, 0, 0, 0, 1, 0, 0}));
    stream.HandleStreamMessage(std::move(shortCut));
    EXPECT_EQ(Times(stream, RtmpMessage::kVideoKind), (std::vector<uint32_t>{100}));
    stream.playbackQueue.SetBufferTime(0);
    stream.OnServerTruncate(0, true);
    EXPECT_EQ(Times(stream, RtmpMessage::kVideoKind), (std::vector<uint32_t>{100})) << "no buffer: nothing cut";
}

// A stream of a null connection whose intake the case calls.
class StreamDataIntake : public ::testing::Test {
protected:
    StreamDataIntake() { connection.ConnectNull(); }
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    NetStream stream{&connection, &host, &client};
};

TEST_F(StreamDataIntake, OnlyDataMessagesOfTheOlderFormatEnterTheDataList) {
    stream.EnqueueDataMessage(MakeMessage(18, 10, {2, 0, 1, 'a'}), false);
    stream.EnqueueDataMessage(MakeMessage(15, 20, {0, 2, 0, 1, 'b'}), false);
    stream.EnqueueDataMessage(nullptr, true);
    EXPECT_EQ(Times(stream, RtmpMessage::kOtherKind), (std::vector<uint32_t>{10}));
}

// Either intake wakes the feeder when asked, whether or not it brings a message.
TEST_F(StreamDataIntake, AskedToWakeTheFeederEitherIntakeDoes) {
    const struct {
        bool data, message, wake;
    } cases[] = {{true, true, true}, {true, false, true}, {true, true, false}, {false, false, true}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.data ? "data" : "media") + (c.message ? " message" : " none") +
                     (c.wake ? " wake" : ""));
        stream.feederWait.Reset();
        RtmpMessage* m = c.message ? MakeMessage(18, 10, {2, 0, 1, 'a'}) : nullptr;
        if (c.data)
            stream.EnqueueDataMessage(m, c.wake);
        else
            stream.EnqueueMessage(m, c.wake);
        // A queued message wakes the feeder through the plain intake whatever was asked.
        const bool woken = c.wake || (!c.data && c.message);
        EXPECT_EQ(!stream.feederWait.Wait(0), woken);
    }
}

}  // namespace
