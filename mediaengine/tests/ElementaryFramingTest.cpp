#include <gtest/gtest.h>

#include <vector>

#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/MediaUtilities.h"
#include "mediaengine/parsers/ElementaryStreamParser.h"
#include "mediaengine/tests/MediaFixtures.h"

namespace {

// The framers and the timed-metadata path on their own, without a container.
class Framer : public ElementaryStreamParser {
public:
    Framer() { SetOutput(&sink); }
    ~Framer() override { SetOutput(nullptr); }
    EngineStatus Open(IOpenListener*) override { return kNotImplemented; }
    bool OnData(MediaBuffer*) override { return false; }
    void SetRunMode(int32_t) override {}
    EngineStatus GetMediaFormat(MediaFormat&) override { return kSuccess; }
    void SetEndOfData(bool end) { endOfData_ = end; }
    std::vector<DeliveredSample> Frames() const { return MediaFrames(sink.samples); }

    SampleRecorder sink{nullptr, true};
};

// An ADTS frame (AAC LC, no CRC) of the given whole length at a sampling frequency index.
std::vector<uint8_t> Adts(int length, int frequencyIndex) {
    std::vector<uint8_t> f = {0xFF, 0xF1, uint8_t(0x40 | frequencyIndex << 2), 0x80, uint8_t(length >> 3),
                              uint8_t((length & 7) << 5 | 0x1F), 0xFC};
    f.resize(static_cast<size_t>(length), 0x21);
    return f;
}

// An AC-3 sync frame at 44.1 kHz, stereo, of frame size code 0.
std::vector<uint8_t> Ac3At44k() {
    std::vector<uint8_t> f = {0x0B, 0x77, 0, 0, 0x40, 0x40, 0x40};
    f.resize(static_cast<size_t>(AC3FrameBytes(0, 44100)), 0x33);
    return f;
}

// An E-AC-3 frame of the given size at 48 kHz.
std::vector<uint8_t> Eac3(int size) {
    const int words = size / 2 - 1;
    std::vector<uint8_t> f = {0x0B, 0x77, uint8_t(words >> 8 & 7), uint8_t(words), 0x34, 0x40};
    f.resize(static_cast<size_t>(size), 0x44);
    return f;
}

TEST(ElementaryFramingTest, AnAdtsFrameInTwoPiecesTakesTheTimeOfItsFirst) {
    Framer framer;
    const std::vector<uint8_t> frame = Adts(300, 4);
    int64_t time = 5000;
    framer.ParseADTS(time, frame.data(), 200, false);
    EXPECT_TRUE(framer.Frames().empty());
    // The caller's time belongs to the data behind the waiting part.
    time = 999999999;
    framer.ParseADTS(time, frame.data() + 200, 100, false);
    auto frames = framer.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].time, 5000);
    EXPECT_EQ(frames[0].size, 293);
    EXPECT_EQ(time, 5000 + 23219954) << "1,024,000,000,000 / 44100, truncated";
    EXPECT_EQ(framer.sampleRate, 44100);
}

TEST(ElementaryFramingTest, Ac3FramesAt44kLast34830000Nanoseconds) {
    Framer framer;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 3; ++i) {
        auto f = Ac3At44k();
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    int64_t time = 0;
    framer.ParseAC3(time, bytes.data(), static_cast<int32_t>(bytes.size()), false);
    auto frames = framer.Frames();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].time, int64_t(i) * 34830000) << i;
        EXPECT_EQ(frames[i].audioCodec, kCodecAC3);
        EXPECT_EQ(frames[i].size, AC3FrameBytes(0, 44100));
    }
    EXPECT_EQ(time, 3 * 34830000);
    EXPECT_EQ(framer.sampleRate, 44100);
    EXPECT_EQ(framer.channels, 2);
}

TEST(ElementaryFramingTest, AnEac3FrameEndingWithTheDataWaitsForMore) {
    Framer framer;
    const auto frame = Eac3(100);
    int64_t time = 0;
    framer.ParseEAC3(time, frame.data(), 100, false);
    EXPECT_TRUE(framer.Frames().empty());
    framer.ParseEAC3(time, frame.data(), 1, false);
    auto frames = framer.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].audioCodec, kCodecEAC3);
    EXPECT_EQ(frames[0].size, 100);
    EXPECT_EQ(time, 32000000);
    EXPECT_EQ(framer.sampleRate, 48000);
    // At the end of the data nothing more can follow: the waiting frame is taken.
    Framer atEnd;
    atEnd.SetEndOfData(true);
    time = 0;
    atEnd.ParseEAC3(time, frame.data(), 100, false);
    EXPECT_EQ(atEnd.Frames().size(), 1u);
}

TEST(ElementaryFramingTest, EncryptedAacFramesOfFewerThan32BytesStayClear) {
    struct Case {
        int payload;
        std::vector<uint32_t> ranges;
    } cases[] = {{20, {}}, {31, {}}, {32, {16, 16}}, {60, {16, 32}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        Framer framer;
        FixedKey keys;
        framer.SetDecryptionContext(&keys, 0);
        const std::vector<uint8_t> payload(static_cast<size_t>(c.payload), 0x55);
        framer.EmitAACFrame({0, 1, 4, 2, payload.data(), c.payload, true});
        auto frames = framer.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].ranges, c.ranges);
        EXPECT_EQ(frames[0].flags, c.ranges.empty() ? 0 : kSampleFlagEncrypted);
        framer.sink.samples.clear();
    }
}

TEST(ElementaryFramingTest, AnId3TagSplitOverTwoPesIsEmittedWhole) {
    std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    tag.resize(30, 'x');
    Framer framer;
    framer.QueueID3(1000, tag.data(), 18, true);
    framer.QueueID3(2000, tag.data() + 18, 12, true);
    EXPECT_TRUE(framer.sink.samples.empty()) << "the tag waits for what follows it";
    // The next tag starts: the pending one goes first, with the time of its last part.
    framer.QueueID3(3000, tag.data(), 30, true);
    ASSERT_EQ(framer.sink.samples.size(), 2u);
    EXPECT_EQ(framer.sink.samples[0].type, kSampleTimedMetadata);
    EXPECT_EQ(framer.sink.samples[0].bytes, tag);
    EXPECT_EQ(framer.sink.samples[0].time, 2000);
    EXPECT_EQ(framer.sink.samples[1].time, 3000);
    // A size byte with its top bit set is reported and dropped.
    tag[6] = 0x80;
    framer.QueueID3(4000, tag.data(), 30, true);
    EXPECT_EQ(framer.sink.errors, std::vector<int32_t>{kParseError});
    EXPECT_EQ(framer.sink.samples.size(), 2u);
}

}  // namespace
