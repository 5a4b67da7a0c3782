// Nellymoser packets through the sound decoder interface: chunking, skipping,
// blocks attached one after another, and blocks that end inside a packet.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrel/media/netstream/sound/NellymoserDecompressor.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/tests/AacTestSupport.h"

using namespace codecs;

namespace {

using namespace Nellymoser;

constexpr int kPackets = 10;

// Our encoder's packets of a two-tone signal.
std::vector<uint8_t> Packets(int count)
{
    NellymoserHandle* encoder = nullptr;
    EXPECT_EQ(CreateEncoder(&encoder), kOk);
    std::vector<uint8_t> bytes(size_t(count) * kFrameBytes);
    std::vector<int16_t> samples(kFrameSamples);
    for (int p = 0; p < count; ++p) {
        for (int i = 0; i < kFrameSamples; ++i) {
            const double t = (p * kFrameSamples + i) / 8000.0;
            samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1250 * t));
        }
        NellymoserBuffers b{samples.data(), 0, bytes.data() + p * kFrameBytes, kFrameBytes, 0, 0, 0, 0};
        EXPECT_EQ(Nellymoser::Encode(encoder, &b), kOk);
    }
    DestroyEncoder(&encoder);
    return bytes;
}

// The packets decoded straight through the codec.
std::vector<int16_t> Direct(std::vector<uint8_t> bytes)
{
    NellymoserHandle* decoder = nullptr;
    EXPECT_EQ(CreateDecoder(&decoder), kOk);
    std::vector<int16_t> out(bytes.size() / kFrameBytes * kFrameSamples);
    for (size_t p = 0; p < bytes.size() / kFrameBytes; ++p) {
        NellymoserBuffers b{out.data() + p * kFrameSamples, 0, bytes.data() + p * kFrameBytes, kFrameBytes, 0, 0, 0, 0};
        EXPECT_EQ(Decode(decoder, &b), kOk);
    }
    DestroyDecoder(&decoder);
    return out;
}

// Lines coded with zero bits take a sign that varies from call to call, so the
// same packets decode a little differently each time; a sample out of place
// costs far more than that.
using aactest::SnrDb;
constexpr double kMinSnrDb = 15.0;

SoundDescriptor NellymoserBlock(const std::vector<uint8_t>& bytes, size_t offset, size_t length)
{
    SoundDescriptor d;
    d.flags = 0x50 | SoundDescriptor::kSixteenBit;  // Nellymoser 8 kHz, mono
    d.data = bytes.data() + offset;
    d.dataLength = static_cast<int32_t>(length);
    return d;
}

TEST(NellymoserDecompressor, ChunkingGivesTheSameSamples)
{
    const std::vector<uint8_t> bytes = Packets(kPackets);
    const std::vector<int16_t> reference = Direct(bytes);
    for (int chunk : {kPackets * kFrameSamples, kFrameSamples, 100, 1, 300, 1000, 5000}) {
        NellymoserDecompressor dec(nullptr);
        SoundDescriptor d = NellymoserBlock(bytes, 0, bytes.size());
        dec.Setup(&d, true, 0);
        EXPECT_EQ(dec.sourceData, d.data);
        EXPECT_EQ(dec.descriptor, &d);
        std::vector<int16_t> got(reference.size() + chunk);
        size_t total = 0;
        for (;;) {
            const int32_t n = dec.Decompress(reinterpret_cast<uint8_t*>(got.data() + total), chunk, nullptr);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, chunk);
            total += size_t(n);
            if (n < chunk) break;
        }
        EXPECT_EQ(total, reference.size()) << chunk;
        got.resize(total);
        EXPECT_GE(SnrDb(reference, got), kMinSnrDb) << chunk;
        EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(got.data()), chunk, nullptr), 0) << chunk;
    }
}

TEST(NellymoserDecompressor, SkippingAdvancesExactly)
{
    const std::vector<uint8_t> bytes = Packets(kPackets);
    const std::vector<int16_t> reference = Direct(bytes);
    for (int skip : {1, 255, 256, 257, 600, 2560}) {
        NellymoserDecompressor dec(nullptr);
        SoundDescriptor d = NellymoserBlock(bytes, 0, bytes.size());
        dec.Setup(&d, true, 0);
        EXPECT_EQ(dec.Decompress(nullptr, skip, nullptr), skip);
        std::vector<int16_t> rest(reference.size());
        const int32_t n = dec.Decompress(reinterpret_cast<uint8_t*>(rest.data()), int32_t(rest.size()), nullptr);
        EXPECT_EQ(size_t(n), reference.size() - size_t(skip)) << skip;
        rest.resize(size_t(n));
        // After a packet that was skipped undecoded the transform overlap is cold for one packet.
        const size_t settled = size_t((skip + kFrameSamples - 1) / kFrameSamples + 1) * kFrameSamples - size_t(skip);
        if (settled < rest.size()) {
            std::vector<int16_t> ref(reference.begin() + skip + long(settled), reference.end());
            std::vector<int16_t> got(rest.begin() + long(settled), rest.end());
            EXPECT_GE(SnrDb(ref, got), kMinSnrDb) << skip;
        }
    }
}

TEST(NellymoserDecompressor, BlocksFollowOneAnother)
{
    const std::vector<uint8_t> bytes = Packets(kPackets);
    const std::vector<int16_t> reference = Direct(bytes);
    NellymoserDecompressor dec(nullptr);
    std::vector<int16_t> got(reference.size());
    size_t total = 0;
    // Blocks of 1, 3, 2 and 4 packets, each read with a request that ends mid-packet.
    size_t offset = 0;
    for (int packets : {1, 3, 2, 4}) {
        SoundDescriptor d = NellymoserBlock(bytes, offset, size_t(packets) * kFrameBytes);
        dec.Setup(&d, false, 0);
        offset += size_t(packets) * kFrameBytes;
        for (;;) {
            const int32_t n = dec.Decompress(reinterpret_cast<uint8_t*>(got.data() + total), 100, nullptr);
            total += size_t(n);
            if (n < 100) break;
        }
    }
    EXPECT_EQ(total, reference.size());
    EXPECT_GE(SnrDb(reference, got), kMinSnrDb);
}

// A block that ends inside a packet: the samples handed out before the cut are
// reported, so none of them is lost to the caller.
TEST(NellymoserDecompressor, ABlockEndingInsideAPacketReportsWhatItGave)
{
    const std::vector<uint8_t> bytes = Packets(4);
    struct Case {
        size_t length;
        int32_t ask;
        int32_t given;
    };
    for (Case c : {Case{3 * 64 + 10, 1000, 768}, {3 * 64 + 63, 800, 768}, {63, 10, 0}, {0, 10, 0}, {64 + 1, 300, 256}}) {
        NellymoserDecompressor dec(nullptr);
        SoundDescriptor d = NellymoserBlock(bytes, 0, c.length);
        dec.Setup(&d, true, 0);
        std::vector<int16_t> out(size_t(c.ask));
        EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), c.ask, nullptr), c.given) << c.length;
        EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), c.ask, nullptr), 0) << c.length;
    }
    // No descriptor, a negative count.
    NellymoserDecompressor dec(nullptr);
    int16_t out[4];
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out), 4, nullptr), 0);
    SoundDescriptor d = NellymoserBlock(bytes, 0, bytes.size());
    dec.Setup(&d, true, 0);
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out), -5, nullptr), 0);
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out), 4, nullptr), 4);
}

}  // namespace
