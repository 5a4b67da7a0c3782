// The PCM decompressor: frames copied as stored, as many as asked, as the data holds and, when
// the descriptor says how many samples the sound has, no more than that.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/media/netstream/sound/PcmDecompressor.h"
#include "kestrel/media/sound/SoundDescriptor.h"

namespace {

struct Step {
    bool read;  // false: skip without a buffer
    int32_t frames;
    int32_t expected;
};

struct Case {
    const char* name;
    uint32_t flags;
    int32_t dataFrames;
    int32_t total;  // the descriptor's sample count; 0 when unknown
    std::vector<Step> steps;
};

// Both formats in the table below come to 2 bytes a frame: 16-bit mono as 1 * 2, 8-bit stereo as 2
// * 1.
int32_t FrameBytes(uint32_t flags) {
    return ((flags & SoundDescriptor::kStereo) ? 2 : 1) * ((flags & SoundDescriptor::kSixteenBit) ? 2 : 1);
}

TEST(PcmDecompressor, HandsOutTheFramesTheSoundHolds) {
    constexpr uint32_t k16Mono = SoundDecompressor::kCodecPcmLittleEndian | SoundDescriptor::kSixteenBit;
    constexpr uint32_t k8Stereo = SoundDecompressor::kCodecPcm | SoundDescriptor::kStereo;
    // The steps of a case share one decompressor, so each expected count depends on the frames
    // already used: with a total of 10, skipping 4 leaves 6 for a read of 10.
    const Case cases[] = {
        {"unknown total: as the data holds", k16Mono, 20, 0, {{true, 15, 15}, {true, 15, 5}, {true, 4, 0}}},
        {"a total below the data", k16Mono, 20, 10, {{true, 15, 10}, {true, 5, 0}}},
        {"a total above the data", k16Mono, 20, 30, {{true, 25, 20}}},
        {"skips stop at the total", k8Stereo, 20, 10, {{false, 15, 10}, {true, 5, 0}}},
        {"skips inside the total", k8Stereo, 20, 10, {{false, 4, 4}, {true, 10, 6}}},
        {"unknown total: skips go past the data", k8Stereo, 20, 0, {{false, 25, 25}, {true, 5, 0}}},
        {"nothing asked", k16Mono, 20, 0, {{true, 0, 0}, {true, -3, 0}, {true, 20, 20}}},
    };
    for (const Case& c : cases) {
        const int32_t frameBytes = FrameBytes(c.flags);
        std::vector<uint8_t> data(size_t(c.dataFrames * frameBytes));
        // The factor 5 is odd, so values repeat only after 256 bytes. The 40 bytes used here all
        // differ, which exposes a copy from a wrong offset, and none equals the 0xEE guard below.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 5 + 1);
        SoundDescriptor d;
        d.flags = c.flags;
        d.data = data.data();
        d.dataLength = int32_t(data.size());
        // The total counts whole frames, not single channel values: 10 in 8-bit stereo allows 10
        // frames, or 20 bytes.
        d.sampleCount = c.total;
        PcmDecompressor pcm(nullptr);
        pcm.Setup(&d, true, 0);
        int32_t position = 0;
        for (const Step& s : c.steps) {
            // A negative request is clamped for the buffer size only; Decompress still gets the
            // -3. The 8 spare bytes leave a guard byte to check even when the full request is
            // served.
            std::vector<uint8_t> out(size_t(std::max(s.frames, 0) * frameBytes) + 8, 0xEE);
            const int32_t got = pcm.Decompress(s.read ? out.data() : nullptr, s.frames, nullptr);
            ASSERT_EQ(got, s.expected) << c.name << " at frame " << position;
            if (s.read) {
                EXPECT_EQ(std::memcmp(out.data(), data.data() + position * frameBytes, size_t(got * frameBytes)), 0)
                    << c.name;
                EXPECT_EQ(out[size_t(got * frameBytes)], 0xEE) << c.name << ": nothing written past the frames given";
            }
            // Skipped frames move the position too, so the read after a skip of 4 is compared from
            // byte 8.
            position += got;
        }
        // A new block starts from its first frame.
        pcm.Setup(&d, true, 0);
        uint8_t first[4] = {};
        ASSERT_EQ(pcm.Decompress(first, 1, nullptr), 1) << c.name;
        EXPECT_EQ(std::memcmp(first, data.data(), size_t(frameBytes)), 0) << c.name;
    }
}

// The descriptor claims ten samples but is given neither data nor a length, so the claimed total
// alone must not yield frames.
TEST(PcmDecompressor, WithoutDataNothingIsRead) {
    SoundDescriptor d;
    d.flags = SoundDecompressor::kCodecPcm | SoundDescriptor::kSixteenBit;
    d.sampleCount = 10;
    PcmDecompressor pcm(nullptr);
    pcm.Setup(&d, true, 0);
    int16_t out[10];
    EXPECT_EQ(pcm.Decompress(reinterpret_cast<uint8_t*>(out), 10, nullptr), 0);
}

}  // namespace
