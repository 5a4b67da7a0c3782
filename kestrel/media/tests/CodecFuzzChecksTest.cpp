// Damaged SBR side information never crashes, overreads or leaves a value out
// of range, and the speech decoders never write past a request's room: the
// fuzz targets' checks run here on generated inputs, so every build's tests
// (and the sanitizer build's) cover them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#define LLVMFuzzerTestOneInput SbrFuzzOne
#include "kestrel/media/codecs/fuzz/SbrFuzz.cpp"
#undef LLVMFuzzerTestOneInput
// The test program's environment makes the heap; the target's own start-up is not used.
#define LLVMFuzzerTestOneInput SoundDecompressorFuzzOne
#define LLVMFuzzerInitialize SoundDecompressorFuzzInitialize
#include "kestrel/media/codecs/fuzz/SoundDecompressorFuzz.cpp"

using namespace codecs;
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize

namespace {

// A fixed pseudo-random sequence: the same inputs in every run.
struct Xorshift {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t operator()()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

TEST(SbrDamagedInput, GeneratedPayloadsStayInRange)
{
    Xorshift next;
    for (int round = 0; round < 4000; ++round) {
        const size_t size = 2 + next() % 300;
        std::vector<uint8_t> input(size);
        for (uint8_t& b : input) b = static_cast<uint8_t>(next());
        // Headers that give usable tables at 44.1 and 48 kHz in half the rounds, so
        // that the grid and envelope stages see most of the inputs.
        if (round % 2 == 0) {
            input[0] = static_cast<uint8_t>((input[0] & 8) | (round % 4 == 0 ? 4 : 5));
            input[1] = static_cast<uint8_t>(0x80 | ((round / 4) % 8) << 3);  // amp res 1, start code 0-7
            if (size > 2) input[2] = static_cast<uint8_t>((input[2] & 0x0F) | 0x70);  // stop code 7
        }
        ASSERT_EQ(SbrFuzzOne(input.data(), input.size()), 0) << round;
    }
}

TEST(SpeechDecompressorDamagedInput, GeneratedScriptsStayWithinTheirRoom)
{
    Xorshift next;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> input(1 + next() % 600);
        for (uint8_t& b : input) b = static_cast<uint8_t>(next());
        input[0] = static_cast<uint8_t>(round);  // each codec in turn
        ASSERT_EQ(SoundDecompressorFuzzOne(input.data(), input.size()), 0) << round;
    }
}

}  // namespace
