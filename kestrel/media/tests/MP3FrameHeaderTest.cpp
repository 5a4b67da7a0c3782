#include <gtest/gtest.h>

#include "kestrel/media/codecs/MP3FrameHeader.h"
#include "kestrel/media/codecs/MP3LayerIII.h"
#include "kestrel/media/codecs/SoundDecompressor.h"

using namespace codecs;

namespace {

struct HeaderCase {
    uint8_t bytes[4];
    int32_t lengthBits, samples, version, rateIndex, rate, channels;
};

TEST(MP3FrameHeader, ParsesLayersVersionsAndRates) {
    const HeaderCase cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 417 * 8, 1152, 0, 0, 44100, 2},
        {{0xFF, 0xFB, 0x92, 0x64}, 418 * 8, 1152, 0, 0, 44100, 2},
        {{0xFF, 0xF3, 0x84, 0xC4}, 1536, 576, 1, 1, 24000, 1},  // MPEG-2 64 kbit/s
        {{0xFF, 0xE3, 0x18, 0x00}, 72 * 8, 576, 2, 2, 8000, 2},  // MPEG-2.5 8 kbit/s
        {{0xFF, 0xFF, 0x10, 0x80}, 8 * 32, 384, 0, 0, 44100, 2},  // Layer I, 32 kbit/s
        {{0xFF, 0xFD, 0x40, 0x40}, 8 * (144 * 64000 / 44100), 1152, 0, 0, 44100, 2},  // Layer II
    };
    for (const HeaderCase& c : cases) {
        MP3FrameHeader h;
        ASSERT_EQ(MP3FrameHeader::Parse(c.bytes, &h), 1) << std::hex << int(c.bytes[1]) << int(c.bytes[2]);
        EXPECT_EQ(h.frameLengthBits, c.lengthBits);
        EXPECT_EQ(h.samplesPerFrame, c.samples);
        EXPECT_EQ(h.versionIndex, c.version);
        EXPECT_EQ(h.sampleRateIndex, c.rateIndex);
        EXPECT_EQ(h.sampleRate, c.rate);
        EXPECT_EQ(h.channels, c.channels);
        // Duration is in milliseconds: 1152 samples at 44100 Hz last about 26.12.
        EXPECT_NEAR(h.duration, c.samples * 1000.0 / c.rate, 1e-3);
    }
}

TEST(MP3FrameHeader, RejectsInvalidFields) {
    // Each row spoils one field of the valid header FF FB 90 64, so a rejection can come only from
    // that field.
    const uint8_t bad[][4] = {
        {0xFF, 0xFB, 0x00, 0x64},  // free format
        {0xFF, 0xFB, 0xF0, 0x64},  // bit-rate index 15
        {0xFF, 0xFB, 0x9C, 0x64},  // sampling index 3
        {0xFF, 0xF9, 0x90, 0x64},  // layer field 0
        {0xFF, 0xEB, 0x90, 0x64},  // reserved version
        {0xFE, 0xFB, 0x90, 0x64},  // first byte
        {0xFF, 0xDB, 0x90, 0x64},  // second byte below 0xE0
    };
    for (const auto& b : bad) {
        MP3FrameHeader h;
        EXPECT_EQ(MP3FrameHeader::Parse(b, &h), 0);
    }
}

TEST(MP3FrameHeader, DecoderCheckAcceptsLayerThreeOnly) {
    MP3HeaderRecord r;
    ASSERT_TRUE(MP3HeaderRecord::Check(0xFFFB9064u, &r));
    EXPECT_EQ(r.frameLengthBits, 3336);
    EXPECT_EQ(r.bitRate, 128000);
    // The last byte, 0x64, is 01 10 01 00 in binary: its top two bits give mode 1, the next two
    // mode extension 2.
    EXPECT_EQ(r.mode, 1);
    EXPECT_EQ(r.modeExtension, 2);
    EXPECT_FALSE(MP3HeaderRecord::Check(0xFFFD4040u, &r));  // Layer II
    // The record still held 3336 from the accepted header, so this shows that a refused header
    // clears it.
    EXPECT_EQ(r.frameLengthBits, 0);
    EXPECT_FALSE(MP3HeaderRecord::Check(0xFFFB0064u, &r));  // free format
}

TEST(SoundDecompressor, BaseAnswersAndCodecCodes) {
    SoundDecompressor d(nullptr);
    EXPECT_EQ(d.SamplesAvailable(), 0x40000000);
    EXPECT_EQ(d.ActivityLevel(), 100);
    EXPECT_TRUE(d.IsReady());
    EXPECT_TRUE(d.HandleMessage(nullptr));
    EXPECT_FALSE(d.PacketPending(nullptr, 0));
    // No input and no output buffer: the base class must report zero bytes without touching either
    // pointer.
    EXPECT_EQ(d.Decompress(nullptr, 100, nullptr), 0);
    EXPECT_TRUE(SoundDecompressor::IsKnownCodec(0x22));
    EXPECT_TRUE(SoundDecompressor::IsKnownCodec(0xA3));
    for (int code : {0x90, 0xC0, 0xD0, 0xE0, 0xF0}) EXPECT_FALSE(SoundDecompressor::IsKnownCodec(code));
    // Deleted through the base class, back to FixedMalloc.
    SoundDecompressor* heapDecoder = new SoundDecompressor(nullptr);
    EXPECT_EQ(heapDecoder->GetStatus(), 0);
    delete heapDecoder;
}

}  // namespace
