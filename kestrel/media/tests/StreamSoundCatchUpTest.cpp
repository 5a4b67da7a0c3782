// A live stream with sound that holds more than its bufferTimeMax catches up through its
// sound: the sound source drops one frame in 16, 32 or 64 of what it hands the mixer, the
// clock it drives counts the media those frames came from, and the stream tells its output
// the factor as it falls behind and 0 once it is back; a file never does.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/sound/CatchUpReducer.h"
#include "kestrel/media/netstream/sound/NetStreamSoundSource.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {

TEST(DecimatingReducer, DropsEveryFactorthFrameWithACadenceAcrossBlocks) {
    DecimatingReducer mono;
    std::vector<int16_t> s = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint32_t monoFlags = 0x3E, stereoFlags = 0x3F;
    ASSERT_EQ(7, mono.Reduce(s.data(), 10, 4, 20, &monoFlags));
    EXPECT_EQ(std::vector<int16_t>(s.begin(), s.begin() + 7), (std::vector<int16_t>{1, 2, 3, 5, 6, 7, 9}));
    // The cadence goes on: frame 10 was next-but-one to drop, so of 0..3 only 2 goes.
    std::vector<int16_t> more = {10, 11, 12, 13};
    ASSERT_EQ(3, mono.Reduce(more.data(), 4, 4, 8, &monoFlags));
    EXPECT_EQ(std::vector<int16_t>(more.begin(), more.begin() + 3), (std::vector<int16_t>{10, 11, 13}));
    // Blocks of one frame each lose one in factor, not all of them.
    DecimatingReducer single;
    int kept = 0;
    for (int i = 0; i < 16; ++i) {
        int16_t one = int16_t(i);
        kept += single.Reduce(&one, 1, 4, 2, &monoFlags);
    }
    EXPECT_EQ(12, kept);

    DecimatingReducer stereo;
    std::vector<int16_t> lr = {0, -0, 1, -1, 2, -2, 3, -3};
    ASSERT_EQ(2, stereo.Reduce(lr.data(), 4, 2, 16, &stereoFlags));
    EXPECT_EQ(std::vector<int16_t>(lr.begin(), lr.begin() + 4), (std::vector<int16_t>{1, -1, 3, -3}));
    std::vector<int16_t> whole = {5, 6, 7};
    EXPECT_EQ(3, DecimatingReducer().Reduce(whole.data(), 3, 0, 6, &monoFlags));
    EXPECT_EQ(whole, (std::vector<int16_t>{5, 6, 7}));
}

// 44.1 kHz 16-bit mono PCM counting up sample by sample, pulled with a catch-up factor of 16.
TEST(StreamSoundCatchUp, TheSourceDropsOneFrameInFactorAndItsClockCountsTheMedia) {
    const uint8_t format = 0x30 | 3 << 2 | 2;
    NetStreamSoundSource source(nullptr);
    ASSERT_TRUE(source.Configure(format));
    int16_t next = 0;
    for (uint32_t t = 1000; t < 3000; t += 20) {
        std::vector<uint8_t> body = {format};
        for (int i = 0; i < 882; ++i, ++next) {
            body.push_back(uint8_t(next & 0xFF));
            body.push_back(uint8_t(uint16_t(next) >> 8));
        }
        source.Push(body.data(), uint32_t(body.size()), t);
    }
    source.SetCatchUp(16);
    EXPECT_EQ(16u, source.CatchUpFactor());
    std::vector<int16_t> out(1024);
    std::vector<int16_t> heard;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(1024, source.Pull(reinterpret_cast<uint8_t*>(out.data()), 1024));
        heard.insert(heard.end(), out.begin(), out.end());
    }
    // One sample in sixteen is missing from the count, none twice.
    int gaps = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
        const int step = heard[i] - heard[i - 1];
        ASSERT_TRUE(step == 1 || step == 2) << i << ": " << step;
        gaps += step == 2;
    }
    EXPECT_NEAR(double(gaps), heard.size() / 15.0, 2);
    const double mediaMs = double(heard.back() + 1) * 1000.0 / 44100.0;
    const NetStreamSoundSource::Reading r = source.ReadClock(source.ReadClock(0, 0).lastPullAtMs + 1000, 0);
    EXPECT_NEAR(double(r.mediaMs), 1000 + mediaMs, 2) << "the clock is the media's, ahead of the frames heard";
    EXPECT_GT(double(r.mediaMs), 1000 + 8 * 1024 * 1000.0 / 44100.0 + 8) << "past the frames handed over";

    source.SetCatchUp(0);
    ASSERT_EQ(1024, source.Pull(reinterpret_cast<uint8_t*>(out.data()), 1024));
    for (size_t i = 1; i < out.size(); ++i) ASSERT_EQ(1, out[i] - out[i - 1]) << "whole again";
    source.SetCatchUp(1);
    EXPECT_EQ(0u, source.CatchUpFactor()) << "a factor of 1 would drop everything";
}

TEST(StreamSoundCatchUp, ALiveStreamTellsItsSoundHowFastToCatchUpAndWhenItIsBack) {
    nstest::SilentConnectionClient status;
    NetConnection live{nullptr, &status};
    live.ConnectNull();
    nstest::ManualHost clock;
    nstest::RecordingClient seen;
    nstest::ScriptedSoundSink sink;
    NetStream s{&live, &clock, &seen};
    s.SetMediaSink(&sink);
    s.DispatchCommand("play", {AMFValue::Null()});
    nstest::FlvWriter flv;
    for (uint32_t t = 0; t < 11000; t += 20) {
        if (t % 40 == 0) flv.Video(t, t % 1000 == 0);
        flv.Audio(t);
    }
    s.AppendBytes(flv.bytes.data(), flv.bytes.size());
    s.SetBufferTime(1000);
    s.bufferTimeMaxMs = 4000;
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.now += 10;
            s.Service();
        }
    };
    sink.reading = {SoundClockReading::kPlaying, false, 0};
    tick(3);
    EXPECT_TRUE(sink.catchUps.empty() || sink.catchUps.back() == 0) << "a file plays as it is";
    s.progressiveStarted = s.playbackQueue.recordedStream = false;  // as a server's live stream is
    tick(2);
    ASSERT_FALSE(sink.catchUps.empty());
    EXPECT_EQ(16u, sink.catchUps.back()) << "11 s held against a bufferTimeMax of 4 s";
    sink.reading.mediaMs = 7500;  // the sound caught up: 3.5 s left
    tick(2);
    EXPECT_EQ(0u, sink.catchUps.back());
}

}  // namespace
