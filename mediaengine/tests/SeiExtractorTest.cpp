/*
 * Feeds hand-built H.264 NAL units to an extractor and checks which of them reach its sink as
 * caption samples. Bare units go in through ExtractNal. Length-prefixed units go in through
 * ExtractFromSample, which needs a configuration sample beforehand to learn the width of the
 * prefixes. The sink keeps plain copies, so a test can still inspect a result after the sample is
 * gone. Extractor and sink live for a whole test, so loops and helpers clear the recorded samples
 * before the next input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/engine/SeiExtractor.h"
#include "mediaengine/kernel/Kernel.h"

namespace {

struct Captured {
    int32_t kind, type;
    int64_t time;
    std::vector<uint8_t> bytes;
};

struct RecordingSampleSink final : ISampleSink {
    // The sink owns the reference it is handed, so it copies the bytes before Release; s must not
    // be touched afterwards.
    int32_t OnSample(MediaSample* s, int32_t) override {
        samples.push_back({s->kind, s->sampleType, s->time, std::vector<uint8_t>(s->data, s->data + s->size)});
        s->Release();
        return 0;
    }
    void SetSource(IMediaSource*) override {}
    void OnError(int32_t) override {}
    void OnEndOfStream(int32_t) override {}
    std::vector<Captured> samples;
};

class SeiExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = Engine::Get();
        extractor.Init(engine);
        extractor.sink = &sink;
    }
    void TearDown() override {
        engine->Release();
        Kernel::Release();
    }
    // A NAL unit of length bytes: header byte, then the given header bytes, then filler
    // ending in the trailing-bits byte.
    static std::vector<uint8_t> Unit(uint8_t header, std::vector<uint8_t> messageHeader, size_t length) {
        // Here length counts the header and the final 0x80. Unit(0x06, {0x04, 0x08}, 12) holds 3
        // leading bytes, filler 3 to 10 and 0x80 at index 11. Filler bytes equal their own index,
        // so a shifted copy would not compare equal.
        std::vector<uint8_t> u(1, header);
        for (uint8_t b : messageHeader) u.push_back(b);
        while (u.size() + 1 < length) u.push_back(static_cast<uint8_t>(u.size()));
        u.push_back(0x80);
        return u;
    }
    IEngine* engine = nullptr;
    SeiExtractor extractor;
    RecordingSampleSink sink;
};

TEST_F(SeiExtractorTest, SeiUnitsBecomeCaptionSamplesWithoutTheirTrailingBits) {
    struct Case {
        uint8_t header;
        std::vector<uint8_t> messageHeader;
        size_t length;
        int expectedBytes;  // -1: nothing forwarded
    } cases[] = {
        {0x06, {0x04, 0x47}, 60, 59},          // one type byte, one size byte
        {0x66, {0x04, 0x47}, 60, 59},          // the type is the low five bits
        {0x06, {0xFF, 0xFF, 0x04, 0x10}, 40, 37},  // three type bytes
        {0x06, {0x04, 0xFF, 0x02}, 40, 38},    // two size bytes
        {0x01, {0x04, 0x47}, 60, -1},          // a slice
        {0x05, {0x04, 0x47}, 60, -1},          // an IDR slice
    };
    for (const Case& c : cases) {
        sink.samples.clear();
        std::vector<uint8_t> unit = Unit(c.header, c.messageHeader, c.length);
        extractor.ExtractNal(1234, unit.data(), static_cast<int32_t>(unit.size()));
        if (c.expectedBytes < 0) {
            EXPECT_TRUE(sink.samples.empty()) << int(c.header);
            continue;
        }
        // ASSERT leaves the test here, because samples[0] below would be out of range on an empty
        // list.
        ASSERT_EQ(sink.samples.size(), 1u) << int(c.header);
        const Captured& s = sink.samples[0];
        EXPECT_EQ(s.kind, kMediaData);
        EXPECT_EQ(s.type, kSampleCaptionData);
        EXPECT_EQ(s.time, 1234);
        // The forwarded bytes start with the NAL header byte itself, not with the message after
        // it.
        EXPECT_EQ(s.bytes, std::vector<uint8_t>(unit.begin(), unit.begin() + c.expectedBytes));
    }
}

// A unit too short for a message header would have given one byte more than it holds.
TEST_F(SeiExtractorTest, ShortUnitsNeverReadPastTheirEnd) {
    for (std::vector<uint8_t> unit : {std::vector<uint8_t>{0x06}, std::vector<uint8_t>{0x06, 0x04}}) {
        sink.samples.clear();
        extractor.ExtractNal(0, unit.data(), static_cast<int32_t>(unit.size()));
        ASSERT_EQ(sink.samples.size(), 1u);
        EXPECT_EQ(sink.samples[0].bytes, unit);
    }
}

TEST_F(SeiExtractorTest, VideoSamplesAreWalkedWithTheConfiguredLengthSize) {
    auto config = [&](int32_t type, std::vector<uint8_t> bytes) {
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaVideo, type, 0, bytes.data(),
                                           static_cast<int32_t>(bytes.size()));
        extractor.ExtractFromSample(s);
        s->Release();
    };
    std::vector<uint8_t> sei = Unit(0x06, {0x04, 0x08}, 12), slice = Unit(0x01, {0x9A, 0x00}, 9);
    // With 4-byte prefixes, out holds 13 bytes before the first SEI unit and 29 before the second.
    // The test for more than 20 therefore alters the last prefix alone, to 12 + 100 = 112.
    auto sampleOf = [&](int32_t lengthSize, bool truncateLast) {
        std::vector<uint8_t> out;
        for (const std::vector<uint8_t>* u : {&slice, &sei, &sei}) {
            uint32_t n = static_cast<uint32_t>(u->size()) + (truncateLast && u == &sei && out.size() > 20 ? 100 : 0);
            // Prefixes are written with the most significant byte first, so 12 in four bytes is 0,
            // 0, 0, 12.
            for (int32_t i = lengthSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
            for (uint8_t b : *u) out.push_back(b);
        }
        return out;
    };
    auto feed = [&](const std::vector<uint8_t>& bytes) {
        sink.samples.clear();
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaVideo, kSampleFrame, 777, bytes.data(),
                                           static_cast<int32_t>(bytes.size()));
        extractor.ExtractFromSample(s);
        s->Release();
        return sink.samples.size();
    };

    EXPECT_EQ(feed(sampleOf(4, false)), 0u);  // no configuration yet
    // The length size is the low two bits of the fifth byte plus one: 0xFF gives 3 + 1 = 4, and
    // 0xFD further down gives 1 + 1 = 2.
    config(kSampleAVCConfig, {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0});
    EXPECT_EQ(extractor.nalLengthSize, 4);
    EXPECT_EQ(feed(sampleOf(4, false)), 2u);
    EXPECT_EQ(sink.samples[0].time, 777);
    EXPECT_EQ(feed(sampleOf(4, true)), 1u);  // a unit longer than the rest stops the walk
    config(kSampleAVCConfig, {1, 0x64, 0, 0x1F, 0xFD, 0xE1, 0});
    EXPECT_EQ(extractor.nalLengthSize, 2);
    EXPECT_EQ(feed(sampleOf(2, false)), 2u);
    // A short configuration resets the size to 0 instead of keeping the 2 from before.
    config(kSampleAVCConfig, {1, 0x64, 0});  // too short to carry a length size
    EXPECT_EQ(extractor.nalLengthSize, 0);
    config(kSampleHEVCConfig, {});
    EXPECT_EQ(extractor.nalLengthSize, 4);
}

TEST_F(SeiExtractorTest, WithoutASinkNothingIsMade) {
    extractor.sink = nullptr;
    // This unit yields 59 bytes in the first test, so the detached sink is what makes the
    // difference.
    std::vector<uint8_t> unit = Unit(0x06, {0x04, 0x47}, 60);
    extractor.ExtractNal(0, unit.data(), static_cast<int32_t>(unit.size()));
    EXPECT_TRUE(sink.samples.empty());
}

}  // namespace
