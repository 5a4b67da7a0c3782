// G.711 bytes through the sound decoder interface: expansion of every code,
// blocks taken one after another, skipping, and concealment of lost packets.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/media/netstream/sound/G711Decompressor.h"
#include "kestrel/media/sound/SoundDescriptor.h"

using namespace codecs;

namespace {

SoundDescriptor Block(uint32_t codec, const std::vector<uint8_t>& bytes)
{
    SoundDescriptor d;
    d.flags = codec | SoundDescriptor::kSixteenBit;
    d.data = bytes.data();
    d.dataLength = static_cast<int32_t>(bytes.size());
    return d;
}

// Every code of both laws, in blocks of 160: the samples come out one per byte,
// expanded by the law's table, the concealer's delay behind.
TEST(G711Decompressor, ExpandsEveryCodeBehindTheConcealerDelay)
{
    struct Case {
        const char* name;
        uint32_t codec;
        int16_t (*expand)(uint8_t);
    };
    for (Case c : {Case{"alaw", 0x70, G711::ALawToLinear}, Case{"mulaw", 0x80, G711::MuLawToLinear}}) {
        std::vector<uint8_t> codes;
        for (int round = 0; round < 5; ++round)
            for (int i = 0; i < 256; ++i) codes.push_back(static_cast<uint8_t>(i * 7 + round));
        G711Decompressor dec(nullptr);
        std::vector<int16_t> out;
        for (size_t at = 0; at < codes.size(); at += 160) {
            std::vector<uint8_t> block(codes.begin() + long(at), codes.begin() + long(std::min(at + 160, codes.size())));
            SoundDescriptor d = Block(c.codec, block);
            dec.Setup(&d, false, 0);
            std::vector<int16_t> frame(160);
            const int32_t n = dec.Decompress(reinterpret_cast<uint8_t*>(frame.data()), 160, nullptr);
            ASSERT_EQ(n, int32_t(block.size())) << c.name;
            out.insert(out.end(), frame.begin(), frame.begin() + n);
            EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(frame.data()), 160, nullptr), 0) << "block used up";
        }
        ASSERT_EQ(out.size(), codes.size());
        const size_t delay = G711Concealer::kDelay;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < delay ? 0 : c.expand(codes[i - delay])) << c.name << " " << i;
    }
}

TEST(G711Decompressor, RequestsSmallerThanABlock)
{
    std::vector<uint8_t> bytes(400);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    SoundDescriptor d = Block(0x80, bytes);
    struct Case {
        int32_t ask;
        std::vector<int32_t> given;
    };
    for (Case c : {Case{100, {100, 100, 100, 100, 0}}, {160, {160, 160, 80, 0}}, {400, {400, 0}}, {1000, {400, 0}}}) {
        G711Decompressor dec(nullptr);
        dec.Setup(&d, true, 0);
        std::vector<int16_t> out(size_t(c.ask));
        for (size_t call = 0; call < c.given.size(); ++call)
            EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), c.ask, nullptr), c.given[call])
                << c.ask << " call " << call;
        // Skipping takes bytes as decoding does.
        G711Decompressor skip(nullptr);
        skip.Setup(&d, true, 0);
        EXPECT_EQ(skip.Decompress(nullptr, c.ask, nullptr), c.given[0]) << c.ask;
    }
    // A run longer than the concealment history holds is refused.
    std::vector<uint8_t> big(1200, 0xD5);
    SoundDescriptor b = Block(0x70, big);
    G711Decompressor dec(nullptr);
    dec.Setup(&b, true, 0);
    std::vector<int16_t> out(1200);
    EXPECT_EQ(dec.Decompress(reinterpret_cast<uint8_t*>(out.data()), 1200, nullptr), 0);
}

// A lost packet: with nothing buffered the concealer fills one frame, and never
// more samples than the caller has room for.
TEST(G711Decompressor, ConcealmentFillsNoMoreThanAsked)
{
    std::vector<uint8_t> tone(160);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = G711::LinearToMuLaw(i % 40 < 20 ? 6000 : -6000);
    struct Case {
        int32_t room;
        int32_t given;
    };
    for (Case c : {Case{160, 160}, {400, 160}, {50, 50}, {1, 1}, {0, 0}}) {
        G711Decompressor dec(nullptr);
        std::vector<int16_t> out(600, 0);
        SoundDescriptor d;  // outlives the decoder's use of it, as its owner's does
        for (int packet = 0; packet < 4; ++packet) {
            d = Block(0x80, tone);
            dec.Setup(&d, false, 0);
            ASSERT_EQ(dec.Conceal(out.data(), 160), 160) << "received packets decode";
        }
        constexpr int16_t kSentinel = 0x5A5A;
        std::fill(out.begin(), out.end(), kSentinel);
        EXPECT_EQ(dec.Conceal(out.data(), c.room), c.given) << c.room;
        for (size_t i = size_t(c.room); i < out.size(); ++i) ASSERT_EQ(out[i], kSentinel) << c.room << " wrote at " << i;
        bool voiced = false;
        for (int32_t i = 0; i < c.given; ++i) voiced = voiced || out[size_t(i)] != 0;
        if (c.given >= 40) {
            EXPECT_TRUE(voiced) << "the lost packet is filled from the signal's past";
        }
    }
    // Nothing ever decoded: nothing to conceal from.
    G711Decompressor fresh(nullptr);
    int16_t out[8];
    EXPECT_EQ(fresh.Conceal(out, 8), 0);
}

}  // namespace
