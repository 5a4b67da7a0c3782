// The buffer notices of a stream's playback queue across its restarts: a Buffer.Empty is told
// only after the Full of the buffer it empties was told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/SinkStreamFixture.h"

namespace {

using nstest::MakeMessage;

class PlaybackQueueNotices : public nstest::SinkStreamTest {
protected:
    PlaybackQueueNotices() {
        connection.ConnectNull();
        queue.SetBufferTime(100);
    }
    // Sound from `from` for 200 ms, enough to fill the buffer.
    void Fill(uint32_t from) {
        for (uint32_t t = from; t <= from + 200; t += 100) queue.Enqueue(MakeMessage(kRtmpAudio, t, {0x2E, 1}), true);
    }
    void Notices() {
        host.now += 200;
        queue.CheckStatusNotices();
    }

    PlaybackQueue& queue = stream.playbackQueue;
};

TEST_F(PlaybackQueueNotices, AfterARestartAnEmptyWaitsForTheNewBuffersFull) {
    Fill(0);
    Notices();
    ASSERT_EQ(client.codes, std::vector<std::string>{"NetStream.Buffer.Full"});
    queue.Restart(false, false);
    Fill(1000);
    // The feeder finds the buffer nearly empty before its Full was told.
    queue.StartBuffering();
    Notices();
    EXPECT_EQ(client.codes, (std::vector<std::string>{"NetStream.Buffer.Full", "NetStream.Buffer.Full"}));
    // Told now, the Full allows the next Empty.
    Fill(2000);
    queue.StartBuffering();
    Notices();
    EXPECT_EQ(client.codes.back(), "NetStream.Buffer.Empty");
}

// A restart that keeps the buffer but waits for the server's answer owes a flush, not a new Full.
TEST_F(PlaybackQueueNotices, AKeptBufferAwaitingTheServerTellsAFlushOnly) {
    Fill(0);
    Notices();
    ASSERT_EQ(client.codes, std::vector<std::string>{"NetStream.Buffer.Full"});
    queue.Restart(true, true);
    Notices();
    EXPECT_EQ(client.codes, (std::vector<std::string>{"NetStream.Buffer.Full", "NetStream.Buffer.Flush"}));
}

// Each time the buffer fills the player is woken at once (so that it plays on now, not at its
// next frame), and its sound is made ready at the stream's next service step; a buffer that
// stays full tells it nothing more.
TEST_F(PlaybackQueueNotices, EachFillOfTheBufferWakesThePlayer) {
    Fill(0);
    EXPECT_EQ(host.wakes, 1);
    EXPECT_EQ(host.soundPreparations, 0);
    stream.Service();
    EXPECT_EQ(host.soundPreparations, 1);
    Fill(300);
    Notices();
    stream.Service();
    EXPECT_EQ(host.wakes, 1);
    EXPECT_EQ(host.soundPreparations, 1);
    queue.StartBuffering();
    EXPECT_EQ(host.wakes, 1);
    Fill(600);
    EXPECT_EQ(host.wakes, 2);
    // A source that ends fills what it has.
    queue.StartBuffering();
    queue.MarkSourceComplete();
    EXPECT_EQ(host.wakes, 3);
    stream.Service();
    EXPECT_EQ(host.soundPreparations, 2) << "one preparation for the fills since the last step";
}

// The Play.Start a server stream's queue tells itself (an in-buffer seek's or step's) stands for
// the server's: the stream counts as started and not stopped, so that what the server sends
// next is taken even while the stream still waits for the server's answer to a seek.
TEST_F(PlaybackQueueNotices, AStartToldFromTheQueueCountsAsTheServersStart) {
    stream.serverStopSeen = true;
    stream.awaitingServerAck = true;
    queue.RequestSeekNotice(1500);
    Notices();
    EXPECT_EQ(client.codes, (std::vector<std::string>{"NetStream.Seek.Notify", "NetStream.Play.Start"}));
    EXPECT_TRUE(stream.serverPlayStarted);
    EXPECT_FALSE(stream.serverStopSeen);
    queue.Enqueue(MakeMessage(kRtmpAudio, 1500, {0x2E, 1}), false);
    EXPECT_EQ(queue.QueuedCount(RtmpMessage::kAudioKind), 1u);
}

}  // namespace
