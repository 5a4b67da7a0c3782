// An MP3 file played while it arrives: the buffered length grows with whole frames, a channel
// that catches up plays silence until more comes, and the end of the file ends the channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/sound/SoundPositionRecord.h"
#include "kestrel/media/sound/StreamedMp3.h"
#include "kestrel/media/tests/CaptureSoundLink.h"
#include "kestrel/media/tests/Mp3Tone.h"

namespace {

// The loudness of the next buffer of the mix.
double StreamedMp3NextLoudness(CaptureSoundLink& link) {
    std::vector<int16_t> mixed;
    if (!link.out.Pull(mixed) || mixed.empty()) return -1;
    return mp3tone::Rms(mixed, 0, mixed.size());
}

// A second of a 440 Hz tone, 44.1 kHz stereo, as an MP3 file; empty when ffmpeg made none.
std::vector<uint8_t> StreamedMp3Tone(const kestrel::testing::ScratchFolder& folder) {
    return mp3tone::Encode(folder.path(), mp3tone::Sine(44100, 2, 44100, 8000, 440), 44100, 2);
}

// Mixes until a channel ended and was told (at most 64 buffers): the channels told.
size_t StreamedMp3PlayToEnd(CaptureSoundLink& link) {
    size_t ended = 0;
    for (int i = 0; i < 64 && !ended; ++i) {
        StreamedMp3NextLoudness(link);
        link.out.RemoveStoppedChannels();
        ended = link.done.size();
        link.Deliver();
    }
    return ended;
}

TEST(StreamedMp3, PlaysWhatArrivedWaitsForMoreAndEndsWithTheFile) {
    kestrel::testing::ScratchFolder folder;
    const std::vector<uint8_t> mp3 = StreamedMp3Tone(folder);
    if (mp3.empty()) GTEST_SKIP() << "ffmpeg did not encode the tone";
    const std::vector<size_t> frames = mp3tone::FrameStarts(mp3);
    ASSERT_GT(frames.size(), 20u);
    auto source = std::make_shared<StreamedMp3Source>();
    EXPECT_EQ(source->BufferedMs(), 0);
    // Ten whole frames and half of the eleventh: ten count.
    source->Update(mp3.data(), frames[10] + (frames[11] - frames[10]) / 2);
    EXPECT_NEAR(source->BufferedMs(), 10 * 1152 * 1000.0 / 44100, 0.01);

    CaptureSoundLink link;
    CSoundChannel* channel = NewStreamedMp3Channel(&link, source);
    ASSERT_NE(channel, nullptr);
    channel->characterOfMovie = true;
    channel->wantsCompletionEvent = true;
    ASSERT_TRUE(link.out.AddChannel(channel, 10));
    channel->Release();
    // The first frames hold the encoder's delay: the tone follows.
    double loudest = 0;
    for (int i = 0; i < 4; ++i) loudest = std::max(loudest, StreamedMp3NextLoudness(link));
    EXPECT_GT(loudest, 3000);
    // Past what arrived: silence, the channel waits.
    int pulls = 0;
    while (StreamedMp3NextLoudness(link) != 0 && ++pulls < 16) {
    }
    EXPECT_LT(pulls, 16);
    EXPECT_TRUE(source->Starved());
    EXPECT_EQ(StreamedMp3NextLoudness(link), 0);
    link.Deliver();
    EXPECT_TRUE(link.done.empty());
    // More comes: it plays on.
    source->Update(mp3.data(), frames[frames.size() / 2]);
    EXPECT_FALSE(source->Starved());
    EXPECT_GT(StreamedMp3NextLoudness(link), 3000);
    // The whole file: once played, the channel ends and is told.
    source->Finish(mp3.data(), mp3.size());
    EXPECT_EQ(StreamedMp3PlayToEnd(link), 1u);
    link.Shutdown();
}

// A script's channel that caught up with the load keeps its position while it waits: what it
// reports is what it played, not the time it spent waiting, and what comes later plays on from
// there.
TEST(StreamedMp3, AScriptChannelWaitingForDataKeepsItsPosition) {
    kestrel::testing::ScratchFolder folder;
    const std::vector<uint8_t> mp3 = StreamedMp3Tone(folder);
    if (mp3.empty()) GTEST_SKIP() << "ffmpeg did not encode the tone";
    const std::vector<size_t> frames = mp3tone::FrameStarts(mp3);
    ASSERT_GT(frames.size(), 20u);
    auto source = std::make_shared<StreamedMp3Source>();
    source->Update(mp3.data(), frames[10]);

    CaptureSoundLink link;
    CSoundChannel* channel = NewStreamedMp3Channel(&link, source);
    ASSERT_NE(channel, nullptr);
    SoundPositionRecord position;
    channel->scriptSound = true;
    channel->positionRecord = &position;
    channel->characterOfMovie = true;
    channel->wantsCompletionEvent = true;
    ASSERT_TRUE(link.out.AddChannel(channel, 10));
    channel->Release();
    int pulls = 0;
    while (StreamedMp3NextLoudness(link) != 0 && ++pulls < 16) {
    }
    ASSERT_LT(pulls, 16);
    // Ten frames arrived: no more than their samples played, however long the wait.
    const int32_t waiting = position.Get();
    EXPECT_LE(waiting, 10 * 1152);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(StreamedMp3NextLoudness(link), 0);
    EXPECT_EQ(position.Get(), waiting);
    EXPECT_FALSE(channel->stopRequested);
    // More arrives: the position moves on from where it waited.
    source->Update(mp3.data(), frames[frames.size() / 2]);
    EXPECT_GT(StreamedMp3NextLoudness(link), 3000);
    EXPECT_GT(position.Get(), waiting);
    EXPECT_LE(position.Get(), waiting + 1024);
    // The load ends: the channel plays out and is told of its end.
    source->Finish(mp3.data(), mp3.size());
    EXPECT_EQ(StreamedMp3PlayToEnd(link), 1u);
    link.Shutdown();
}

// While a 22.05 kHz file loads, a script reads the arrived frames' samples scaled to 44.1 kHz;
// content before version 10 divides that count by the file's own rate, twice the length.
TEST(StreamedMp3, AScriptReadsTheLengthOfWhatArrivedByItsVersionsRule) {
    kestrel::testing::ScratchFolder folder;
    const std::vector<uint8_t> mp3 =
        mp3tone::Encode(folder.path(), mp3tone::Sine(22050, 1, 22050, 8000, 440), 22050, 1);
    if (mp3.empty()) GTEST_SKIP() << "ffmpeg did not encode the tone";
    const std::vector<size_t> frames = mp3tone::FrameStarts(mp3);
    ASSERT_GT(frames.size(), 12u);
    StreamedMp3Source source;
    EXPECT_EQ(source.ScriptLengthMs(false), 0);
    source.Update(mp3.data(), frames[10] + (frames[11] - frames[10]) / 2);
    // Ten frames of 576 samples.
    const double scaled = 10 * 576 * 2;
    EXPECT_NEAR(source.ScriptLengthMs(false), scaled / 44.1, 1e-9);
    EXPECT_NEAR(source.ScriptLengthMs(true), scaled * 1000 / 22050, 1e-9);
}

// Bytes that are no frame between two frames are stepped over one at a time: the frames
// after them still count.
TEST(StreamedMp3, TheLengthCountsTheFramesPastBytesThatAreNoFrame) {
    kestrel::testing::ScratchFolder folder;
    std::vector<uint8_t> mp3 = mp3tone::Encode(folder.path(), mp3tone::Sine(22050, 1, 22050, 8000, 440), 22050, 1);
    if (mp3.empty()) GTEST_SKIP() << "ffmpeg did not encode the tone";
    const std::vector<size_t> frames = mp3tone::FrameStarts(mp3);
    ASSERT_GT(frames.size(), 12u);
    struct Case {
        const char* what;
        std::vector<uint8_t> junk;
    } cases[] = {
        {"zero bytes", std::vector<uint8_t>(7, 0)},
        {"a sync byte whose header is no frame's", {0xFF, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged(mp3.begin(), mp3.begin() + ptrdiff_t(frames[5]));
        damaged.insert(damaged.end(), c.junk.begin(), c.junk.end());
        damaged.insert(damaged.end(), mp3.begin() + ptrdiff_t(frames[5]), mp3.end());
        StreamedMp3Source source;
        source.Update(damaged.data(), frames[10] + c.junk.size() + (frames[11] - frames[10]) / 2);
        EXPECT_NEAR(source.ScriptLengthMs(false), 10 * 576 * 2 / 44.1, 1e-9) << c.what;
    }
}

}  // namespace
