// The digest against the test vectors of RFC 4231.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kestrel/media/camera/HmacSha256Digest.h"

namespace {

// Digests are compared as lowercase hex text, so a mismatch prints in the same form as the
// expected strings. One test runs known key and message pairs through HmacSha256Digest and Hex;
// the other passes pointer and length pairs that must be refused, and looks at the raw output
// bytes instead.
std::string Hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The high nibble goes first, so 0x5b becomes "5b". The bytes are unsigned, which keeps
        // both indexes within 0 to 15.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace

TEST(HmacSha256Digest, Rfc4231Vectors)
{
    struct Case {
        std::string key, data, digest;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than the block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& k : cases) {
        uint8_t out[32];
        // A failure ends the test here, before the uninitialised out is read.
        ASSERT_TRUE(HmacSha256Digest(reinterpret_cast<const uint8_t*>(k.data.data()), uint32_t(k.data.size()),
                                     reinterpret_cast<const uint8_t*>(k.key.data()), uint32_t(k.key.size()), out));
        EXPECT_EQ(Hex(out, 32), k.digest) << k.data;
    }
    uint8_t out[32];
    // Null is accepted here only because both lengths are zero.
    EXPECT_TRUE(HmacSha256Digest(nullptr, 0, nullptr, 0, out));  // empty message and key
    EXPECT_EQ(Hex(out, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// A null buffer with a length is refused, not read; what the caller gave to fill stays.
TEST(HmacSha256Digest, NullBuffersWithALengthAreRefused)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        const uint8_t* message;
        uint32_t messageLength;
        const uint8_t* key;
        uint32_t keyLength;
    } const cases[] = {
        {"key", data, 4, nullptr, 64},
        {"message", nullptr, 64, data, 4},
        {"a key longer than the primitive takes", data, 4, data, 0x80000000u},
    };
    // The last case claims 0x80000000 key bytes, one past the largest int32_t, while data holds 4,
    // so the refusal has to come before the key is read.
    for (const Case& c : cases) {
        uint8_t out[32];
        // A known pattern makes a partial write or a clearing to zero show up after the refusal.
        std::fill(out, out + 32, uint8_t(0x5a));
        EXPECT_FALSE(HmacSha256Digest(c.message, c.messageLength, c.key, c.keyLength, out)) << c.what;
        for (uint8_t b : out)
            EXPECT_EQ(b, 0x5a) << c.what;
    }
}
