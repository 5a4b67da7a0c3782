// What a stream's playback queue keeps when it restarts, and how it measures a kind's queued
// span.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/SinkStreamFixture.h"

namespace {

using nstest::MakeMessage;

class PlaybackQueueRules : public nstest::SinkStreamTest {
protected:
    PlaybackQueueRules() {
        connection.ConnectNull();
        queue.SetBufferTime(1000);
    }

    PlaybackQueue& queue = stream.playbackQueue;
};

// A movie of version 14 or below keeps the H.264 configuration still queued when the queue
// starts afresh (the media from the new position may come without one); later movies do not.
TEST_F(PlaybackQueueRules, ARestartKeepsTheQueuedVideoConfigurationForOlderMovies) {
    for (int32_t version : {14, 15}) {
        host.movieVersion = version;
        stream.HoldAvcSequenceHeader(nullptr);
        queue.Restart(false, false);
        queue.Enqueue(MakeMessage(kRtmpVideo, 0, {0x17, 0, 0, 0, 0, 1, 0x64}), true);
        queue.Enqueue(MakeMessage(kRtmpVideo, 0, {0x17, 1, 0, 0, 0, 9}), true);
        ASSERT_EQ(queue.QueuedCount(RtmpMessage::kVideoKind), 2u);
        queue.Restart(false, false);
        EXPECT_EQ(queue.QueuedCount(RtmpMessage::kVideoKind), 0u);
        if (version <= 14) {
            ASSERT_NE(stream.heldAvcHeader, nullptr) << version;
            EXPECT_EQ(stream.heldAvcHeader->length, 7u);
            EXPECT_EQ(stream.heldAvcHeader->data[1], 0);
        } else {
            EXPECT_EQ(stream.heldAvcHeader, nullptr) << version;
        }
    }
    stream.HoldAvcSequenceHeader(nullptr);
}

// A restart empties the queue but keeps the stream position the server was last told of;
// the next message queued sets it again, whichever kind it is.
TEST_F(PlaybackQueueRules, ARestartKeepsTheStreamPosition) {
    queue.waitForKeyFrame = false;
    queue.Enqueue(MakeMessage(kRtmpVideo, 800, {0x17, 1, 0, 0, 0, 9}), false);
    ASSERT_EQ(queue.streamPositionMs, 800);
    for (bool awaitAck : {true, false}) {
        queue.Restart(awaitAck, false);
        EXPECT_EQ(queue.streamPositionMs, 800) << awaitAck;
    }
    queue.Enqueue(MakeMessage(kRtmpAudio, 300, {0x2E, 1}), false);
    EXPECT_EQ(queue.streamPositionMs, 300);
}

// The queued span of a kind: 1 for a single message, and for a head without a time of its own.
TEST_F(PlaybackQueueRules, TheSpanOfAKindWithoutARealHeadTimeIsOne) {
    EXPECT_EQ(queue.QueuedTime(RtmpMessage::kAudioKind), 0);
    queue.Enqueue(MakeMessage(kRtmpAudio, 0xFFFFFFFF, {0x2E, 1}), true);
    queue.Enqueue(MakeMessage(kRtmpAudio, 500, {0x2E, 2}), true);
    EXPECT_EQ(queue.QueuedTime(RtmpMessage::kAudioKind), 1);
    queue.Restart(false, false);
    queue.Enqueue(MakeMessage(kRtmpAudio, 200, {0x2E, 1}), true);
    EXPECT_EQ(queue.QueuedTime(RtmpMessage::kAudioKind), 1);
    queue.Enqueue(MakeMessage(kRtmpAudio, 500, {0x2E, 1}), true);
    EXPECT_EQ(queue.QueuedTime(RtmpMessage::kAudioKind), 300);
}

}  // namespace
