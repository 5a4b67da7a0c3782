// The compilations' random source: bounded fast values, and device words handed out one by
// one from a buffer that is refilled when used up.
#include "vm/exec/JitNoise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace corvex {
namespace {

// A stand-in device that counts its reads and numbers the words it gives.
int gReads = 0;
bool countingDevice(void* buffer, size_t length) {
    auto* words = static_cast<uint32_t*>(buffer);
    for (size_t i = 0; i < length / 4; i++) words[i] = uint32_t(gReads) << 16 | uint32_t(i);
    gReads++;
    return true;
}
bool brokenDevice(void*, size_t) { return false; }

TEST(JitNoiseTest, FastValuesStayBelowTheirBound) {
    JitNoise noise;
    for (int32_t bound : {0, -5}) EXPECT_EQ(noise.getValue(bound), 0u) << bound;
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; i++) {
        const uint32_t v = noise.getValue(7);
        EXPECT_LT(v, 7u);
        seen.insert(v);
    }
    EXPECT_GT(seen.size(), 1u);
}

TEST(JitNoiseTest, DeviceWordsComeFromOneReadPerSixtyFourWords) {
    gReads = 0;
    JitNoise noise(&countingDevice);
    // Nothing is read before the first word is asked for.
    EXPECT_EQ(gReads, 0);
    for (uint32_t i = 0; i < uint32_t(JitNoise::kWords); i++) EXPECT_EQ(noise.getRandomWord(), i);
    EXPECT_EQ(gReads, 1);
    EXPECT_EQ(noise.getRandomWord(), 1u << 16);
    EXPECT_EQ(gReads, 2);
}

TEST(JitNoiseTest, TwoSourcesOnTheSystemDeviceGiveDifferentWords) {
    JitNoise a, b;
    uint32_t fromA[3], fromB[3];
    for (int i = 0; i < 3; i++) {
        fromA[i] = a.getRandomWord();
        fromB[i] = b.getRandomWord();
    }
    EXPECT_NE(std::memcmp(fromA, fromB, sizeof fromA), 0);
}

TEST(JitNoiseDeathTest, AnUnreadableDeviceStopsTheProcess) {
    JitNoise noise(&brokenDevice);
    EXPECT_DEATH(noise.getRandomWord(), "random device cannot be read");
}

}  // namespace
}  // namespace corvex
