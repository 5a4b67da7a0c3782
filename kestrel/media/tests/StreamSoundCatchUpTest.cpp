// A live stream with sound that holds more than its bufferTimeMax catches up through its
// sound: the sound source drops one frame in 16, 32 or 64 of what it hands the mixer (mono
// sound is sped up as much with its pitch kept), the clock it drives counts the media those
// frames came from, and the stream tells its output the factor as it falls behind and 0 once
// it is back; a file never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

std::vector<int16_t> Tone(double hz, double rate, size_t frames, double amplitude, size_t width = 1) {
    std::vector<int16_t> s(frames * width);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < width; ++c)
            s[i * width + c] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    return s;
}

TEST(ResamplingReducer, TakesItsRateFromTheFormatWord) {
    const struct {
        uint32_t flags;
        int32_t rate;
    } rows[] = {{0x40, 16000}, {0xB0 | 3 << 2, 16000}, {0x50 | 3 << 2, 8000}, {0x70, 8000}, {0x80 | 1 << 2, 8000},
                {0x30, 5512},  {0x00 | 1 << 2, 11025}, {0x20 | 2 << 2, 22050}, {0xA0 | 3 << 2 | 3, 44100}};
    for (const auto& r : rows) EXPECT_EQ(ResamplingReducer::SourceRate(r.flags), r.rate) << std::hex << r.flags;
}

// Factor 0 leaves a reducer that never worked alone; once it worked, 0 goes on at speed 1 so
// that what it holds still comes out, and Drain hands the held samples back.
TEST(ResamplingReducer, FactorZeroPassesUntilItWorkedThenHoldsNothingBack) {
    const uint32_t mono8k = 0x50 | 2;  // 8 kHz: frames of 270 samples, 288 at a factor of 16
    ResamplingReducer r;
    std::vector<int16_t> s = Tone(300, 8000, 100, 8000);
    const std::vector<int16_t> before = s;
    EXPECT_EQ(r.Reduce(s.data(), 100, 0, 200, &mono8k), 100);
    EXPECT_EQ(s, before);
    EXPECT_EQ(r.Drain(nullptr, 1000), 0);

    std::vector<int16_t> in = Tone(300, 8000, 1000, 8000);
    std::vector<int16_t> room(4000);
    std::copy(in.begin(), in.end(), room.begin());
    EXPECT_EQ(r.Reduce(room.data(), 1000, 16, 8000, &mono8k), 3 * 270) << "three frames of 288 in, 270 out";
    EXPECT_EQ(r.Drain(nullptr, 1000), 1000 - 3 * 288);
    // At speed 1 frames of 270 go through whole: the 136 held and 134 new make one.
    std::copy(in.begin(), in.begin() + 134, room.begin());
    EXPECT_EQ(r.Reduce(room.data(), 134, 0, 8000, &mono8k), 270);
    EXPECT_EQ(r.Drain(nullptr, 1000), 0);
    std::copy(in.begin(), in.begin() + 50, room.begin());
    EXPECT_EQ(r.Reduce(room.data(), 50, 0, 8000, &mono8k), 0) << "held until a frame is complete";
    std::vector<int16_t> back(100, 7);
    ASSERT_EQ(r.Drain(back.data(), 20), 20);
    EXPECT_EQ(std::vector<int16_t>(back.begin(), back.begin() + 20), std::vector<int16_t>(in.begin(), in.begin() + 20));
    EXPECT_EQ(r.Drain(back.data(), 100), 30) << "the rest, once";
    EXPECT_EQ(back[0], in[20]);
    EXPECT_EQ(r.Drain(back.data(), 100), 0);
}

// What does not fit the caller's room is told and nothing is taken; another format makes the
// converters again; a block longer than the scratch blocks is converted too, not lost.
TEST(ResamplingReducer, RoomFormatAndLongBlocks) {
    const uint32_t mono8k = 0x50 | 2, stereo8k = 0x50 | 3;
    ResamplingReducer r;
    std::vector<int16_t> s = Tone(300, 8000, 600, 8000);
    const std::vector<int16_t> before = s;
    EXPECT_EQ(r.Reduce(s.data(), 600, 16, 100, &mono8k), 2 * 270) << "the room needed";
    EXPECT_EQ(s, before) << "nothing written";
    EXPECT_EQ(r.Drain(nullptr, 1000), 0) << "nothing taken";
    EXPECT_EQ(r.Reduce(s.data(), 600, 16, 1200, &mono8k), 2 * 270);
    EXPECT_EQ(r.Drain(nullptr, 1000), 600 - 2 * 288);
    std::vector<int16_t> lr = Tone(300, 8000, 100, 8000, 2);
    lr.resize(2 * 400);
    EXPECT_EQ(r.Reduce(lr.data(), 100, 16, 1600, &stereo8k), 0);
    EXPECT_EQ(r.Drain(nullptr, 1000), 100) << "the mono samples went with the mono converter";

    ResamplingReducer longer;
    const uint32_t mono44k = 0x30 | 3 << 2 | 2;  // frames of 1480, 1578 at a factor of 16
    std::vector<int16_t> block = Tone(440, 44100, 6000, 8000);
    block.resize(8000);
    EXPECT_EQ(longer.Reduce(block.data(), 6000, 16, 16000, &mono44k), 3 * 1480);
    EXPECT_EQ(longer.Drain(nullptr, 10000), 6000 - 3 * 1578);

    // Stereo: a full block after a held one makes more frames than a block holds, all of them
    // into the caller's room; what is held comes back as frames of both channels.
    ResamplingReducer wide;
    const uint32_t stereo44k = 0x30 | 3 << 2 | 3;
    std::vector<int16_t> frames = Tone(440, 44100, 1000, 8000, 2);
    frames.resize(2 * 6000);
    EXPECT_EQ(wide.Reduce(frames.data(), 1000, 16, uint32_t(frames.size() * 2), &stereo44k), 0);
    const std::vector<int16_t> full = Tone(440, 44100, 4096, 8000, 2);
    std::copy(full.begin(), full.end(), frames.begin());
    EXPECT_EQ(wide.Reduce(frames.data(), 4096, 16, uint32_t(frames.size() * 2), &stereo44k), 3 * 1480);
    const int32_t held = 1000 + 4096 - 3 * 1578;
    std::vector<int16_t> back(2 * 2000, 1);
    ASSERT_EQ(wide.Drain(back.data(), int32_t(back.size())), held);
    for (int32_t i = 0; i < held; ++i) {
        ASSERT_NEAR(back[size_t(2 * i)], full[size_t(2 * (4096 - held + i))], 1) << i;
        ASSERT_EQ(back[size_t(2 * i)], back[size_t(2 * i + 1)]) << i;
    }
    EXPECT_EQ(wide.Drain(nullptr, 4000), 0);
}

// Stereo goes through as mid and side: a tone on both channels keeps its pitch and level on
// each, the frames shorten by 15/16, and the most negative sample comes back as -32767.
TEST(ResamplingReducer, StereoKeepsBothChannelsAndClampsToTheSymmetricRange) {
    const uint32_t stereo22k = 0x30 | 2 << 2 | 3;  // frames of 730, 778 at a factor of 16
    ResamplingReducer r;
    const std::vector<int16_t> in = Tone(600, 22050, 778 * 12, 12000, 2);
    std::vector<int16_t> out;
    std::vector<int16_t> room(2 * 4096);
    for (size_t at = 0; at < in.size() / 2; at += 1000) {
        const size_t n = std::min<size_t>(1000, in.size() / 2 - at);
        std::copy(in.begin() + std::ptrdiff_t(2 * at), in.begin() + std::ptrdiff_t(2 * (at + n)), room.begin());
        const int32_t made = r.Reduce(room.data(), uint32_t(n), 16, uint32_t(room.size() * 2), &stereo22k);
        ASSERT_GE(made, 0);
        out.insert(out.end(), room.begin(), room.begin() + 2 * made);
    }
    EXPECT_EQ(out.size(), size_t(2 * 730 * 12));
    int crossings = 0;
    for (size_t f = 1; f < out.size() / 2; ++f) {
        ASSERT_EQ(out[2 * f], out[2 * f + 1]);
        crossings += (out[2 * f - 2] < 0) != (out[2 * f] < 0);
    }
    EXPECT_NEAR(crossings / 2.0 / (double(out.size() / 2) / 22050), 600, 6);

    ResamplingReducer edge;
    std::vector<int16_t> loud(2 * 300, int16_t(-32768));
    ASSERT_EQ(edge.Reduce(loud.data(), 300, 0, 2 * 600, &stereo22k), 300);  // never worked: untouched
    EXPECT_EQ(loud[0], -32768);
    loud.assign(2 * 800, int16_t(-32768));
    ASSERT_EQ(edge.Reduce(loud.data(), 800, 1, 2 * 1600, &stereo22k), 730);  // speed 1
    for (int32_t i = 0; i < 2 * 730; ++i) ASSERT_EQ(loud[size_t(i)], -32767) << i;
}

// Messages of 20 ms from `from` to `to` of stereo frames counting up from *next, both channels
// alike.
void PushCounting(NetStreamSoundSource& source, uint8_t format, uint32_t from, uint32_t to, int16_t* next) {
    for (uint32_t t = from; t < to; t += 20) {
        std::vector<uint8_t> body = {format};
        for (int i = 0; i < 882; ++i, ++*next) {
            for (int channel = 0; channel < 2; ++channel) {
                body.push_back(uint8_t(*next & 0xFF));
                body.push_back(uint8_t(uint16_t(*next) >> 8));
            }
        }
        source.Push(body.data(), uint32_t(body.size()), t);
    }
}

// 44.1 kHz 16-bit stereo PCM counting up frame by frame, pulled with a catch-up factor of 16.
TEST(StreamSoundCatchUp, TheSourceDropsOneFrameInFactorAndItsClockCountsTheMedia) {
    const uint8_t format = 0x30 | 3 << 2 | 2 | 1;
    NetStreamSoundSource source(nullptr);
    ASSERT_TRUE(source.Configure(format));
    int16_t next = 0;
    PushCounting(source, format, 1000, 3000, &next);
    source.SetCatchUp(16);
    EXPECT_EQ(16u, source.CatchUpFactor());
    std::vector<int16_t> out(2 * 1024);
    std::vector<int16_t> heard;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(1024, source.Pull(reinterpret_cast<uint8_t*>(out.data()), 1024));
        for (size_t f = 0; f < 1024; ++f) {
            ASSERT_EQ(out[2 * f], out[2 * f + 1]) << "both channels of a frame go together";
            heard.push_back(out[2 * f]);
        }
    }
    // One frame in sixteen is missing from the count, none twice.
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

    // A seek while catching up goes on catching up.
    source.Reset();
    PushCounting(source, format, 5000, 5200, &next);
    ASSERT_EQ(1024, source.Pull(reinterpret_cast<uint8_t*>(out.data()), 1024));
    int skips = 0;
    for (size_t f = 1; f < 1024; ++f) skips += out[2 * f] - out[2 * f - 2] == 2;
    EXPECT_NEAR(skips, 1024 / 15.0, 2);

    source.SetCatchUp(0);
    ASSERT_EQ(1024, source.Pull(reinterpret_cast<uint8_t*>(out.data()), 1024));
    for (size_t f = 1; f < 1024; ++f) ASSERT_EQ(1, out[2 * f] - out[2 * f - 2]) << "whole again";
    source.SetCatchUp(1);
    EXPECT_EQ(0u, source.CatchUpFactor()) << "a factor of 1 would drop everything";
}

// Mono sound catches up with its pitch kept: a 22.05 kHz tone pulled at a factor of 16 comes
// out about 15/16 as long, at the tone's own frequency and loudness, without a click where one
// converter block joins the next; the clock still counts the media the frames came from.
TEST(StreamSoundCatchUp, MonoSoundIsSpedUpWithItsPitchKept) {
    const uint8_t format = 0x30 | 2 << 2 | 2;
    NetStreamSoundSource source(nullptr);
    ASSERT_TRUE(source.Configure(format));
    constexpr double kHz = 500, kRate = 22050, kAmplitude = 10000;
    int32_t index = 0;
    for (uint32_t t = 1000; t < 4000; t += 20) {
        std::vector<uint8_t> body = {format};
        for (int i = 0; i < 441; ++i, ++index) {
            const int16_t v = int16_t(std::lround(kAmplitude * std::sin(2 * M_PI * kHz * index / kRate)));
            body.push_back(uint8_t(v & 0xFF));
            body.push_back(uint8_t(uint16_t(v) >> 8));
        }
        source.Push(body.data(), uint32_t(body.size()), t);
    }
    source.SetCatchUp(16);
    std::vector<int16_t> out(1024);
    std::vector<int16_t> heard;
    for (int i = 0; i < 40; ++i) {
        const int32_t got = source.Pull(reinterpret_cast<uint8_t*>(out.data()), 1024);
        ASSERT_GE(got, 0);
        heard.insert(heard.end(), out.begin(), out.begin() + got);
    }
    const double consumedMs = source.ReadClock(source.ReadClock(0, 0).lastPullAtMs + 1000, 0).mediaMs - 1000.0;
    ASSERT_GT(consumedMs, 1000);
    // Length: 15/16 of the media consumed, less the block the converter still holds.
    const double heardMs = double(heard.size()) * 1000 / kRate;
    EXPECT_NEAR(heardMs / consumedMs, 15.0 / 16.0, 0.03) << heardMs << " of " << consumedMs;
    // Pitch and loudness, away from the start.
    const std::vector<int16_t> body(heard.begin() + 2048, heard.end());
    int crossings = 0;
    double energy = 0;
    for (size_t i = 1; i < body.size(); ++i) {
        crossings += (body[i - 1] < 0) != (body[i] < 0);
        energy += double(body[i]) * body[i];
    }
    const double hz = crossings / 2.0 / (double(body.size()) / kRate);
    EXPECT_NEAR(hz, kHz, kHz * 0.01) << "a resampled copy would sound at " << kHz * 16 / 15;
    EXPECT_NEAR(std::sqrt(energy / double(body.size())), kAmplitude / std::sqrt(2.0), kAmplitude * 0.03);
    // No click: no step between neighbours much larger than the tone's own steepest.
    const double steepest = kAmplitude * 2 * M_PI * kHz / kRate;
    for (size_t i = 1; i < heard.size(); ++i)
        ASSERT_LE(std::abs(heard[i] - heard[i - 1]), steepest * 1.5) << "at " << i;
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
