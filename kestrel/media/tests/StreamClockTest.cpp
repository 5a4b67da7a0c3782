// The play position of a stream whose sink plays its sound: the sink's sound clock, as the case
// sets it, against the connection clock the case moves. Sound goes ahead by the decoder's
// queue limit, pictures wait for the sound; the time holds until the first sound is heard,
// runs on by itself past the end of the sound or once no output takes it, and a stream paused
// or waiting for its buffer holds its sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/sound/NetStreamSoundSource.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/SinkStreamFixture.h"
#include "kestrel/net/rtmp/NetConnection.h"

using nstest::FlvWriter;

namespace {



class StreamClock : public nstest::SinkStreamTest {
protected:
    void SetUp() override {
        connection.ConnectNull();
        stream.SetMediaSink(&sink);
        stream.DispatchCommand("play", {AMFValue::Null()});
    }
    // Audio (MP3 bytes the sink only records) every 20 ms, a picture every 40 ms.
    void Append(uint32_t from, uint32_t to, bool end) {
        FlvWriter flv;
        for (uint32_t t = from; t < to; t += 20) {
            if (t % 40 == 0) flv.Video(t, t == from);
            flv.Audio(t);
        }
        stream.AppendBytes(flv.bytes.data() + (from ? 13 : 0), flv.bytes.size() - (from ? 13 : 0));
        if (end) stream.AppendBytesAction("endSequence");
    }
    void Hear(int64_t ms, bool starved = false) { sink.reading = {SoundClockReading::kPlaying, starved, ms}; }
    uint32_t LastVideo() const { return sink.video.empty() ? 0 : sink.video.back(); }
    uint32_t LastAudio() const { return sink.audio.empty() ? 0 : sink.audio.back(); }
};

TEST_F(StreamClock, TheTimeIsTheSoundsAndPicturesWaitForIt) {
    Append(0, 4000, true);
    sink.reading.state = SoundClockReading::kWaiting;
    Tick(20);
    EXPECT_EQ(stream.Time(), 0) << "held until the first sound is heard";
    EXPECT_EQ(LastVideo(), 0u);
    EXPECT_EQ(LastAudio(), 2000u) << "sound goes 2000 ms ahead for a buffer time of 0.1 s";
    Hear(500);
    Tick();
    EXPECT_DOUBLE_EQ(stream.Time(), 0.5);
    EXPECT_EQ(LastVideo(), 480u) << "pictures go on once the sound reached them, not before";
    Hear(1230);
    Tick(30);  // the connection clock moves 300 ms, the sound does not
    EXPECT_DOUBLE_EQ(stream.Time(), 1.23);
    EXPECT_EQ(LastVideo(), 1200u);
    EXPECT_EQ(LastAudio(), 3220u);
}

TEST_F(StreamClock, PastTheEndOfItsSoundOrWithoutAnOutputTheClockRunsOnByItself) {
    Append(0, 1000, false);
    // Pictures for a second after the sound ended.
    FlvWriter flv(false, true);
    for (uint32_t t = 1000; t < 2000; t += 40) flv.Video(t, false);
    stream.AppendBytes(flv.bytes.data() + 13, flv.bytes.size() - 13);
    stream.AppendBytesAction("endSequence");
    Tick(3);
    Hear(990);
    Tick();
    EXPECT_DOUBLE_EQ(stream.Time(), 0.99);
    Hear(1000, true);  // played out
    Tick();
    EXPECT_DOUBLE_EQ(stream.Time(), 1.0);
    Tick(50);
    EXPECT_NEAR(stream.Time(), 1.5, 0.011) << "on by the connection clock from the last sound";
    EXPECT_GE(LastVideo(), 1480u);
    sink.reading = {};  // the output let go of the sound
    Tick(10);
    EXPECT_NEAR(stream.Time(), 1.6, 0.011);
}

TEST_F(StreamClock, TheSoundHoldsWhileTheStreamIsPausedOrWaitsForItsBuffer) {
    Append(0, 1000, false);
    sink.reading.state = SoundClockReading::kWaiting;
    Tick(3);
    EXPECT_TRUE(sink.holds.empty()) << "the buffer filled before the first tick";
    Hear(500);
    Tick();
    stream.DispatchCommand("pause", {});
    Tick();
    EXPECT_EQ(sink.holds.back(), true);
    Hear(520);  // what the mixer held ahead
    Tick(10);
    EXPECT_DOUBLE_EQ(stream.Time(), 0.5);
    stream.DispatchCommand("resume", {});
    Tick();
    EXPECT_EQ(sink.holds.back(), false);
    EXPECT_DOUBLE_EQ(stream.Time(), 0.52);
    // The data runs out: buffering holds the sound and the time.
    Hear(950);
    for (int i = 0; i < 20 && !client.Saw("NetStream.Buffer.Empty"); ++i) Tick();
    ASSERT_TRUE(client.Saw("NetStream.Buffer.Empty")) << client.Joined();
    EXPECT_EQ(sink.holds.back(), true);
    EXPECT_DOUBLE_EQ(stream.Time(), 0.95);
    Append(1000, 2000, true);
    Tick(2);
    EXPECT_EQ(sink.holds.back(), false) << "the buffer is full again";
}

// The sound source's own clock: PCM messages of 20 ms at 11 and 44 kHz, pulled in buffers of
// 1024 frames; the media time heard follows the frames taken (as 44.1 kHz samples), set back
// by the latency, and moves with the packets when their times jump by more than 50 ms.
TEST(StreamSoundSourceClock, TheHeardTimeFollowsTheFramesTakenAndThePacketsTimes) {
    for (const int rateIndex : {1, 3}) {
        const int rate = 44100 >> (3 - rateIndex);
        const uint8_t format = uint8_t(0x30 | rateIndex << 2 | 2);  // PCM, 16-bit, mono
        NetStreamSoundSource source(nullptr);
        ASSERT_TRUE(source.Configure(format));
        auto push = [&](uint32_t from, uint32_t to) {
            for (uint32_t t = from; t < to; t += 20) {
                std::vector<uint8_t> body = {format};
                for (int i = 0; i < rate / 50; ++i) {
                    const int16_t v = int16_t(6000 * std::sin(i * 0.3));
                    body.push_back(uint8_t(v & 0xFF));
                    body.push_back(uint8_t(uint16_t(v) >> 8));
                }
                source.Push(body.data(), uint32_t(body.size()), t);
            }
        };
        push(1000, 2000);
        push(5000, 6000);  // a gap of three seconds in the stream
        EXPECT_FALSE(source.ReadClock(0, 0).started);
        std::vector<uint8_t> out(1024 * 2);
        const double pullMs = 1024 * 1000.0 / rate;
        double pulledMs = 0;
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(source.Pull(out.data(), 1024), 1024) << rate;
            pulledMs += pullMs;
        }
        NetStreamSoundSource::Reading r = source.ReadClock(0, 0);
        ASSERT_TRUE(r.started);
        // Heard: what came before the last pull, and the last pull from its start on.
        const int32_t at = r.lastPullAtMs;
        EXPECT_NEAR(double(source.ReadClock(at, 0).mediaMs), 1000 + pulledMs - pullMs, 1) << rate;
        EXPECT_NEAR(double(source.ReadClock(at + 10, 0).mediaMs), 1000 + pulledMs - pullMs + 10, 1) << rate;
        EXPECT_NEAR(double(source.ReadClock(at + 1000, 0).mediaMs), 1000 + pulledMs, 1) << "not past what was taken";
        EXPECT_NEAR(double(source.ReadClock(at + 30, 40).mediaMs), 1000 + pulledMs - pullMs - 10, 1) << "latency";
        // Past the gap the clock is the packets' again.
        while (pulledMs < 1000 + 2 * pullMs) {
            ASSERT_GT(source.Pull(out.data(), 1024), 0) << rate;
            pulledMs += pullMs;
        }
        r = source.ReadClock(source.ReadClock(0, 0).lastPullAtMs, 0);
        EXPECT_NEAR(double(r.mediaMs), 5000 + (pulledMs - 1000) - pullMs, 3) << rate;  // 220 frames in 20 ms at 11 kHz
        EXPECT_FALSE(r.starved);
    }
}

// Appended pictures without sound, every 40 ms up to `buffered` ms, buffered against bufferTime
// 1 s and bufferTimeMax 4 s.
struct VideoOnlyStream {
    explicit VideoOnlyStream(uint32_t buffered) {
        live.ConnectNull();
        stream.DispatchCommand("play", {AMFValue::Null()});
        FlvWriter flv(false, true);
        for (uint32_t t = 0; t < buffered; t += 40) flv.Video(t, t % 1000 == 0);
        stream.AppendBytes(flv.bytes.data(), flv.bytes.size());
        stream.SetBufferTime(1000);
        stream.bufferTimeMaxMs = 4000;
    }
    nstest::SilentConnectionClient status;
    NetConnection live{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient seen;
    NetStream stream{&live, &host, &seen};
};

// A live stream without sound, bufferTime 1 s and bufferTimeMax 4 s: its clock runs 1 ms fast
// every 64, 32 or 16 ms the further it is behind, not at all within bufferTimeMax; a file
// (or a recorded stream) never does, whatever it holds.
TEST_F(StreamClock, ALiveStreamWithoutSoundCatchesUpWhenItHoldsMoreThanItsBufferTimeMax) {
    const std::pair<uint32_t, int32_t> cases[] = {{3000, 0}, {5000, 64}, {10000, 32}, {11000, 16}};
    for (auto [buffered, step] : cases) {
        VideoOnlyStream v(buffered);
        NetStream& s = v.stream;
        nstest::ManualHost& clock = v.host;
        EXPECT_EQ(s.playbackQueue.CatchUpRate(), 0) << "a stream of appended bytes is a file";
        s.progressiveStarted = s.playbackQueue.recordedStream = false;  // as a server's live stream is
        EXPECT_EQ(s.playbackQueue.CatchUpRate(), step) << buffered;
        for (int i = 0; i < 2; ++i) {
            clock.now += 10;
            s.Service();
        }
        const int64_t from = int64_t(s.Time() * 1000), at = clock.now;
        for (int i = 0; i < 64; ++i) {
            clock.now += 10;
            s.Service();
        }
        const int64_t ahead = int64_t(s.Time() * 1000) - from - (int64_t(clock.now) - at);
        // A step is taken at the first tick (10 ms apart) that is at least its interval on.
        EXPECT_NEAR(double(ahead), step ? 640.0 / (std::ceil(step / 10.0) * 10) : 0, 1) << buffered;
    }
}

// What a peer sends is live: its clock catches up even after a server called the stream
// recorded.
TEST_F(StreamClock, AStreamFromAPeerCatchesUpHoweverItWasCalled) {
    VideoOnlyStream v(11000);
    NetStream& s = v.stream;
    s.progressiveStarted = false;
    s.playbackQueue.recordedStream = true;
    EXPECT_EQ(s.playbackQueue.CatchUpRate(), 0) << "a server's recorded stream";
    s.peerSubscriber = true;
    EXPECT_EQ(s.playbackQueue.CatchUpRate(), 16);
}

// The lead of the sound is the decoder's queue limit for the buffer time.
// A tick that comes late (the main thread was busy) moves the time no further than the media
// handed on; from there it never goes back.
TEST_F(StreamClock, ALateTickMovesTheTimeNoFurtherThanWhatWasHandedOn) {
    Append(0, 1000, false);
    sink.reading = {};  // no output plays the sound: the connection clock keeps the time
    Tick(3);
    const uint32_t handed = std::max(LastAudio(), LastVideo());
    ASSERT_GT(handed, 0u);
    ASSERT_LT(handed, 1000u);
    host.now += 5000;
    stream.Service();
    EXPECT_LE(stream.Time() * 1000, double(std::max(std::max(LastAudio(), LastVideo()), handed)));
    double last = stream.Time();
    for (int i = 0; i < 20; ++i) {
        Tick();
        EXPECT_GE(stream.Time(), last);
        EXPECT_LE(stream.Time() * 1000, double(std::max(LastAudio(), LastVideo())));
        last = stream.Time();
    }
}

TEST_F(StreamClock, TheSoundGoesAheadByTheDecodersQueueLimit) {
    const std::pair<uint32_t, uint32_t> cases[] = {{100, 2000}, {400, 100}, {1000, 650}, {3000, 2000}, {2349, 1999}};
    for (auto [bufferMs, leadMs] : cases) {
        stream.SetBufferTime(bufferMs);
        EXPECT_EQ(stream.SoundLeadMs(), leadMs) << bufferMs;
    }
}

}  // namespace
