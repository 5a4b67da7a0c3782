// The Adler-32 sum against its definition, a byte at a time, over lengths about its 16-byte
// steps and the blocks after which its sums are reduced, from any carried-on value.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/Adler32.h"

namespace {

uint32_t ByteAtATime(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    for (size_t i = 0; i < n; ++i) {
        s1 = (s1 + p[i]) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return s2 << 16 | s1;
}

TEST(Adler32, KnownValueAndTheDefinition) {
    const char* text = "Wikipedia";
    EXPECT_EQ(Adler32(1, reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0x11E60398u);
    EXPECT_EQ(Adler32(1, nullptr, 0), 1u);
    std::mt19937 rng(32);
    std::vector<uint8_t> bytes(40001);  // one more, for the unaligned start
    for (auto& b : bytes) b = uint8_t(rng());
    // All 0xFF: the largest sums before a reduction.
    std::vector<uint8_t> full(40000, 0xFF);
    for (size_t n : {1u, 15u, 16u, 17u, 31u, 5551u, 5552u, 5553u, 5552u * 2 + 16, 40000u})
        for (uint32_t from : {1u, 0xFFF0FFF0u, 0x12345678u % 65521}) {
            ASSERT_EQ(Adler32(from, bytes.data(), n), ByteAtATime(from, bytes.data(), n)) << n;
            ASSERT_EQ(Adler32(from, full.data(), n), ByteAtATime(from, full.data(), n)) << n;
            // Carried on in two parts, unaligned.
            ASSERT_EQ(Adler32(Adler32(from, bytes.data() + 1, n / 3), bytes.data() + 1 + n / 3, n - n / 3),
                      ByteAtATime(from, bytes.data() + 1, n))
                << n;
        }
}

}  // namespace
