/*
 * Packs byte vectors with ByteArrayCompressor, unpacks them again and compares, then feeds the
 * unpacker streams with extra, missing or altered bytes. The fixture's pack and unpack turn the
 * compressor's raw output block into a vector through take, which also gives the block back, so
 * the tests handle plain vectors. A result is taken over on kOk, and the status is answered either
 * way. One test builds its LZMA stream with liblzma directly to get a stream with an end marker.
 */
#include <lzma.h>

#include <cstring>
#include <random>
#include <vector>

#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayCompressor.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

using Algorithm = ByteArrayCompressor::Algorithm;
using Status = ByteArrayCompressor::Status;

class ByteArrayCompressorTest : public VMTest {
protected:
    // The output's bytes, the block released.
    static std::vector<uint8_t> take(ByteArrayCompressor::Output& out) {
        // An output without a block has to come with length 0: the range then runs from null to
        // null and gives an empty vector.
        std::vector<uint8_t> v(out.block, out.block + out.length);
        if (out.block) ByteArray::releaseBlock(out.block);
        out = {};
        return v;
    }
    static Status pack(Algorithm a, const std::vector<uint8_t>& in, uint32_t capacity, std::vector<uint8_t>* out) {
        ByteArrayCompressor::Output o;
        Status s = ByteArrayCompressor::compress(a, in.data(), uint32_t(in.size()), capacity, &o);
        if (s == Status::kOk) *out = take(o);
        return s;
    }
    static Status unpack(Algorithm a, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
        ByteArrayCompressor::Output o;
        Status s = ByteArrayCompressor::uncompress(a, in.data(), uint32_t(in.size()), 0, &o);
        if (s == Status::kOk) *out = take(o);
        return s;
    }
    static std::vector<uint8_t> noise(size_t n) {
        // The fixed seed makes each run pack the same bytes.
        std::mt19937 rng(7);
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) b = uint8_t(rng());
        return v;
    }
};

// Incompressible input makes the LZMA output outgrow its first block; repetitive input
// shrinks; a single byte and an empty input still make valid streams.
TEST_F(ByteArrayCompressorTest, EveryAlgorithmRoundTrips) {
    std::vector<uint8_t> repetitive(100000, 'x');
    // Breaks up the single long run: index 97 gets 97, index 291 gets 291 - 256 = 35.
    for (size_t i = 0; i < repetitive.size(); i += 97) repetitive[i] = uint8_t(i);
    const std::vector<uint8_t> inputs[] = {noise(5000), repetitive, {42}, {}};
    for (Algorithm a : {Algorithm::kZlib, Algorithm::kDeflate, Algorithm::kLzma}) {
        for (const std::vector<uint8_t>& in : inputs) {
            SCOPED_TRACE(testing::Message() << int(a) << " size " << in.size());
            std::vector<uint8_t> packed, unpacked;
            // The capacity passed is the input's size, so 0 for the empty input and 1 for the
            // single byte. A valid stream is longer than that, and packing still has to succeed.
            ASSERT_EQ(pack(a, in, uint32_t(in.size()), &packed), Status::kOk);
            // Picks out the repetitive input by its size: its 100000 bytes have to pack into fewer
            // than 10000.
            if (in.size() == repetitive.size()) {
                EXPECT_LT(packed.size(), in.size() / 10);
            }
            ASSERT_EQ(unpack(a, packed, &unpacked), Status::kOk);
            EXPECT_EQ(unpacked, in);
        }
    }
}

TEST_F(ByteArrayCompressorTest, TrailingBytesAfterAZlibStreamAreIgnored) {
    std::vector<uint8_t> in(300, 'k'), packed, unpacked;
    ASSERT_EQ(pack(Algorithm::kZlib, in, 300, &packed), Status::kOk);
    packed.insert(packed.end(), {1, 2, 3});
    ASSERT_EQ(unpack(Algorithm::kZlib, packed, &unpacked), Status::kOk);
    EXPECT_EQ(unpacked, in);
}

// Streams that carry an end marker after the declared size are read too.
TEST_F(ByteArrayCompressorTest, LzmaStreamsWithAnEndMarkerAreAccepted) {
    std::vector<uint8_t> in(4000);
    for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i % 31);
    lzma_options_lzma options;
    // lzma_lzma_preset answers true on failure, hence the ASSERT_FALSE.
    ASSERT_FALSE(lzma_lzma_preset(&options, 6));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Room for a 13-byte header, 5 bytes of properties and 8 of size, then the payload. The vector
    // starts zeroed, so copying the low 4 size bytes to offset 5 leaves the upper 4 at zero.
    std::vector<uint8_t> packed(13 + 8000);
    ASSERT_EQ(lzma_properties_encode(&filters[0], packed.data()), LZMA_OK);
    uint32_t size = uint32_t(in.size());
    std::memcpy(packed.data() + 5, &size, 4);
    size_t written = 0;
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), packed.data() + 13, &written, 8000),
              LZMA_OK);
    packed.resize(13 + written);
    std::vector<uint8_t> unpacked;
    ASSERT_EQ(unpack(Algorithm::kLzma, packed, &unpacked), Status::kOk);
    EXPECT_EQ(unpacked, in);
}

TEST_F(ByteArrayCompressorTest, BadInputIsCorruptNeverAGuessedSize) {
    std::vector<uint8_t> packed, out;
    ASSERT_EQ(pack(Algorithm::kLzma, noise(200), 200, &packed), Status::kOk);
    // A stream that claims far more than it holds fails on its bytes, not on a block
    // sized by its claim.
    std::vector<uint8_t> claims = packed;
    // Replaces the low 4 bytes of the header's size field, while the payload still holds 200
    // bytes.
    uint32_t huge = 0xFFFF0000u;
    std::memcpy(claims.data() + 5, &huge, 4);
    EXPECT_EQ(unpack(Algorithm::kLzma, claims, &out), Status::kCorrupt);
    const struct {
        Algorithm a;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {Algorithm::kLzma, {0x5D, 0, 0, 1}},
        {Algorithm::kLzma, std::vector<uint8_t>(packed.begin(), packed.end() - 20)},
        {Algorithm::kZlib, {}},
        {Algorithm::kZlib, {0x78, 0x9C}},
        {Algorithm::kDeflate, {0x07}},
    };
    for (const auto& c : cases) EXPECT_EQ(unpack(c.a, c.bytes, &out), Status::kCorrupt) << int(c.a);
}

}  // namespace
}  // namespace corvex
