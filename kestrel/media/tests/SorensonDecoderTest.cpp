// The Sorenson Spark decoder's parts: the shared tables, bit reader and writer, code tables and
// transforms; the picture layer's statuses and post-filter choice; vector rules; and damaged
// input (cut, bit-flipped, oversized, size changes, vectors at the picture's edge, codes that do
// not exist), which gives an error or a picture and never a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/sorenson/SorensonBits.h"
#include "kestrel/media/sorenson/SorensonDct.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonDecoderCore.h"
#include "kestrel/media/sorenson/SorensonEncoder.h"
#include "kestrel/media/sorenson/SorensonEncoderCore.h"
#include "kestrel/media/sorenson/SorensonMacroblock.h"
#include "kestrel/media/sorenson/SorensonMotion.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/sorenson/SorensonVlc.h"
#include "kestrel/media/tests/VideoTestSupport.h"

using namespace codecs;

namespace sorensonparts {

class SorensonTables : public ::testing::Test {
protected:
    void SetUp() override {
        SorensonDequantTableAcquire();
        SorensonQuantTableAcquire();
        ASSERT_EQ(SorensonEncoderVlcTablesAcquire(), 0);
        ASSERT_EQ(SorensonDecoderVlcTablesAcquire(), 0);
    }
    void TearDown() override {
        SorensonDecoderVlcTablesRelease();
        SorensonEncoderVlcTablesRelease();
        SorensonQuantTableRelease();
        SorensonDequantTableRelease();
    }
};

TEST_F(SorensonTables, QuantisationAndDequantisation) {
    const int16_t* dq = SorensonDequantTable();
    const int16_t* q = SorensonQuantTable();
    ASSERT_NE(dq, nullptr);
    ASSERT_NE(q, nullptr);
    const struct {
        int32_t q, level, value;
    } kDequant[] = {{4, 1, 11}, {4, -1, -11}, {5, 1, 15}, {31, 1023, 2047}, {31, -1024, -2048}, {7, 0, 0}};
    for (const auto& k : kDequant) EXPECT_EQ(dq[k.q * 2048 + k.level], k.value) << k.q << " " << k.level;
    const struct {
        int32_t q, c, level;
    } kQuant[] = {{2, 4, 0}, {2, 5, 1}, {2, -5, -1}, {8, 3, 0}, {8, -3, 0}, {1, 2047, 1023}, {1, -2048, -1024}};
    for (const auto& k : kQuant) EXPECT_EQ(q[k.q * 4096 + k.c], k.level) << k.q << " " << k.c;
}

TEST_F(SorensonTables, EveryCodeDecodesToItsSymbol) {
    uint8_t buffer[64];
    for (int id = 0; id < kVlcTableCount; ++id) {
        const VlcEncodeTable* enc = SorensonEncodeTable(SorensonVlcTableId(id));
        const VlcSourceTable& src = SorensonSourceTable(SorensonVlcTableId(id));
        for (int i = 0; i < src.count; ++i) {
            ASSERT_GT(src.entries[i].length, 0) << id << " " << i;
            BitReader w{};
            BitReaderSetData(&w, buffer, sizeof buffer, 0, 0);
            VlcEncodeSymbol(src.first + i, enc, &w);
            BitWriterPut(&w, 0x5A5, 12);
            BitReader r{};
            BitReaderSetData(&r, buffer, sizeof buffer, w.length, 0);
            int32_t symbol = -999;
            VlcDecodeSymbol(SorensonDecodeTree(SorensonVlcTableId(id)), &r, &symbol);
            ASSERT_EQ(symbol, src.first + i) << "table " << id;
            EXPECT_EQ(r.position, uint32_t(src.entries[i].length));
            EXPECT_EQ(BitReaderRead(&r, 12), 0x5A5u);
        }
        BitReader w{};
        BitReaderSetData(&w, buffer, sizeof buffer, 0, 0);
        VlcEncodeSymbol(src.first + src.count, enc, &w);
        EXPECT_EQ(w.error, kSorensonSymbolOutsideTable);
    }
    // A 13-bit code lands in a child node: the vector difference -32.
    EXPECT_NE(SorensonDecodeTree(kVlcMvd)[0].child, nullptr);
}

TEST_F(SorensonTables, ReaderAndWriterLimits) {
    uint8_t buffer[8] = {};
    BitReader w{};
    BitReaderSetData(&w, buffer, sizeof buffer, 0, 0);
    BitWriterPut(&w, 33, 22);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 0x84);  // ...0000 1000 01
    EXPECT_EQ(w.free, 64 - 24 - 22);
    BitWriterPut(&w, 0, 19);
    EXPECT_EQ(w.error, kSorensonBufferFull);
    EXPECT_EQ(w.length, 22u);
    // A buffer of more bits than the count holds (the camera adapter gives an 8192 x 8192
    // picture 256 MB and 1 KB) is written into as far as the count goes; only its first byte is
    // touched here.
    for (const uint32_t claimed : {0x10000000u, 0x20000000u, 0xFFFFFFFFu}) {
        BitReader big{};
        BitReaderSetData(&big, buffer, claimed, 0, 0);
        BitWriterPut(&big, 0xA5, 8);
        EXPECT_EQ(big.error, 0) << claimed;
        EXPECT_EQ(buffer[0], 0xA5);
        EXPECT_GT(big.free, 0);
        buffer[0] = 0;
    }
    // A 7-bit code with 5 bits left: error 4, nothing consumed.
    const uint8_t escape[1] = {0x06};  // 00000 110: the escape 0000011 cut after 5 bits
    BitReader r{};
    BitReaderSetData(&r, escape, 1, 8, 3);
    int32_t symbol = -1;
    VlcDecodeSymbol(SorensonDecodeTree(kVlcTcoef), &r, &symbol);
    EXPECT_EQ(r.error, kSorensonDataExhausted);
    EXPECT_EQ(r.position, 3u);
    EXPECT_EQ(symbol, -1);
    EXPECT_EQ(BitReaderTakeError(&r), kSorensonDataExhausted);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(BitReaderRead(&r, 6), 0u);
    EXPECT_EQ(r.error, kSorensonDataExhausted);
    // Unused codes: nine zero bits are no MCBPC.
    const uint8_t zeros[4] = {};
    BitReaderSetData(&r, zeros, 4, 32, 0);
    r.error = 0;
    VlcDecodeSymbol(SorensonDecodeTree(kVlcMcbpcInter), &r, &symbol);
    EXPECT_EQ(r.error, kSorensonInvalidCode);
    EXPECT_EQ(SorensonDecoderVlcTablesRelease(), 0);
    EXPECT_EQ(SorensonDecoderVlcTablesRelease(), 0);  // nothing at 0
    ASSERT_EQ(SorensonDecoderVlcTablesAcquire(), 0);
}

// Bits written with the encode tables, read back through the block layer.
struct BlockBits {
    uint8_t bytes[64] = {};
    BitReader w{};
    BlockBits() { BitReaderSetData(&w, bytes, sizeof bytes, 0, 0); }
    void Put(uint32_t v, int n) { BitWriterPut(&w, v, n); }
    void Symbol(SorensonVlcTableId id, int32_t s) { VlcEncodeSymbol(s, SorensonEncodeTable(id), &w); }
    BitReader Reader() {
        BitReader r{};
        BitReaderSetData(&r, bytes, sizeof bytes, w.length, 0);
        return r;
    }
};

TEST_F(SorensonTables, EscapedCoefficientsOfBothVersions) {
    const struct {
        int version;
        uint32_t fields;  // what follows the escape code
        int bits;
        int32_t last, run, level;
    } kCases[] = {
        {0, 1u << 14 | 5u << 8 | 0x00, 15, 1, 5, 0},  // level 0 is accepted
        {0, 0u << 14 | 63u << 8 | 0x80, 15, 0, 63, -128},
        {0, 1u << 14 | 0u << 8 | 0x7F, 15, 1, 0, 127},
        {0, 0u << 14 | 2u << 8 | 0xFF, 15, 0, 2, -1},
        {1, 0u << 14 | 1u << 13 | 3u << 7 | 0x40, 15, 1, 3, -64},  // 0, then last, run, 7-bit level
        {1, 0u << 14 | 0u << 13 | 9u << 7 | 0x3F, 15, 0, 9, 63},
        {1, 1u << 18 | 1u << 17 | 40u << 11 | 0x3FF, 19, 1, 40, 1023},  // 1, then the 11-bit form
        {1, 1u << 18 | 0u << 17 | 0u << 11 | 0x400, 19, 0, 0, -1024},
    };
    for (const auto& k : kCases) {
        BlockBits b;
        b.Symbol(kVlcTcoef, kTcoefEscape);
        b.Put(k.fields, k.bits);
        BitReader r = b.Reader();
        int32_t last = -1, run = -1, level = -1;
        SorensonDecodeCoefficient(&r, k.version, &last, &run, &level);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.position, r.length) << "every bit of the event is read";
        EXPECT_EQ(last, k.last) << k.version << " " << k.fields;
        EXPECT_EQ(run, k.run) << k.version << " " << k.fields;
        EXPECT_EQ(level, k.level) << k.version << " " << k.fields;
    }
}

TEST_F(SorensonTables, IntraAndInterBlocks) {
    // The DC byte alone: 255 stands for 128, and the block is filled with it.
    for (const auto& [code, sample] : {std::pair{255, 128}, {0, 0}, {200, 200}}) {
        BlockBits b;
        b.Put(uint32_t(code), 8);
        BitReader r = b.Reader();
        uint8_t block[8 * 16];
        std::memset(block, 9, sizeof block);
        SorensonDecodeIntraBlock(false, &r, 1, 5, block, 16);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(block[y * 16 + x], x < 8 ? sample : 9) << code;
    }
    // A run past position 63 abandons the block: nothing is written, no error is recorded.
    {
        BlockBits b;
        b.Put(100, 8);
        for (int k = 0; k < 3; ++k) b.Symbol(kVlcTcoef, 57), b.Put(0, 1);  // run 26, level 1
        BitReader r = b.Reader();
        uint8_t block[64];
        std::memset(block, 77, sizeof block);
        SorensonDecodeIntraBlock(true, &r, 1, 5, block, 8);
        for (uint8_t s : block) ASSERT_EQ(s, 77);
        EXPECT_EQ(r.error, 0);
        int16_t residual[64];
        for (auto& s : residual) s = -5;
        BlockBits inter;
        for (int k = 0; k < 3; ++k) inter.Symbol(kVlcTcoef, 57), inter.Put(1, 1);
        r = inter.Reader();
        SorensonDecodeInterBlock(true, &r, 1, 5, residual, 8);
        for (int16_t s : residual) ASSERT_EQ(s, -5);
    }
    // An escaped 11-bit level of 1023 at quantiser 31 is the table's clip value 2047: alone at
    // position 0 of an inter block it gives (2047 + 4) >> 3 everywhere.
    {
        BlockBits b;
        b.Symbol(kVlcTcoef, kTcoefEscape);
        b.Put(1u << 18 | 1u << 17 | 0u << 11 | 1023u, 19);
        BitReader r = b.Reader();
        int16_t residual[64] = {};
        SorensonDecodeInterBlock(true, &r, 1, 31, residual, 8);
        for (int16_t s : residual) ASSERT_EQ(s, 256);
        // Not coded: nothing is read and the residual is left alone.
        BitReader untouched = b.Reader();
        residual[0] = 3;
        SorensonDecodeInterBlock(false, &untouched, 1, 31, residual, 8);
        EXPECT_EQ(untouched.position, 0u);
        EXPECT_EQ(residual[0], 3);
    }
}

TEST_F(SorensonTables, VectorDifferencesWrapIntoTheirRange) {
    // Two macroblocks on the first row: the second predicts its left neighbour's (30, -30); the
    // differences 2 and -3 take it to 32 and -33, which wrap to -32 and 31.
    const int16_t types[2] = {kSorensonMacroblockInter, kSorensonMacroblockInter};
    int32_t vectors[2 * 8] = {30, -30};
    BlockBits b;
    b.Symbol(kVlcMvd, 2);
    b.Symbol(kVlcMvd, -3);
    BitReader r = b.Reader();
    SorensonDecodeMotionVectors(1, types, vectors, &r, 32, true, false);
    EXPECT_EQ(vectors[8], -32);
    EXPECT_EQ(vectors[9], 31);
    EXPECT_EQ(r.position, r.length);
    // Four vectors: each block predicts from the ones before it in the same macroblock.
    int32_t four[8] = {};
    const int16_t fourTypes[1] = {kSorensonMacroblockFourVectors};
    BlockBits f;
    for (int32_t d : {4, -2, 1, 1, 0, 0, -3, 5}) f.Symbol(kVlcMvd, d);
    r = f.Reader();
    SorensonDecodeMotionVectors(0, fourTypes, four, &r, 16, true, true);
    // Block 1 predicts 0 (first column, first row); block 2 from block 1 alone; blocks 3 and 4
    // the medians of (0, block 1, block 2) and (block 3, block 1, block 2).
    const int32_t expected[8] = {4, -2, 5, -1, 4, -1, 1, 4};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(four[k], expected[k]) << k;
}

TEST(SorensonTransforms, ShortFormsAndFlatBlocks) {
    std::mt19937 rng(3);
    for (int t = 0; t < 300; ++t) {
        int16_t c[64] = {};
        // DC only, the first ten zigzag positions, or anywhere in the 4 x 4 quarter.
        const int reach = t % 3 == 0 ? 1 : 10;
        static constexpr uint8_t kZig[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
        if (t % 3 == 2) {
            for (int i = 0; i < 16; ++i)
                if (rng() % 3 == 0) c[(i / 4) * 8 + i % 4] = int16_t(int32_t(rng() % 4096) - 2048);
        } else {
            for (int i = 0; i < reach; ++i) c[kZig[i]] = int16_t(int32_t(rng() % 4096) - 2048);
        }
        int16_t full[64], quick[64];
        InverseDct8x8Residual(c, full, 8);
        if (reach == 1 && t % 3 == 0)
            InverseDct8x8ResidualDC(c, quick, 8);
        else
            InverseDct8x8Residual4x4(c, quick, 8);
        ASSERT_EQ(std::memcmp(full, quick, sizeof full), 0) << t;
    }
    // No coefficient pattern overflows the transform.
    int16_t extreme[64];
    for (int i = 0; i < 64; ++i) extreme[i] = i % 2 ? 2047 : -2048;
    int16_t out[64];
    InverseDct8x8Residual(extreme, out, 8);
    int16_t flat[64];
    for (auto& s : flat) s = 200;
    int32_t f[64];
    ForwardDct8x8(flat, f);
    EXPECT_EQ(f[0], 1600);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(f[i], 0);
    int16_t g[64];
    for (int i = 0; i < 64; ++i) g[i] = int16_t(f[i]);
    uint8_t back[64];
    InverseDct8x8(g, back, 8);
    for (uint8_t s : back) ASSERT_EQ(s, 200);
}

// The processor's vector transform gives the portable one's results for every kind of block:
// sparse and dense, small and at the coefficients' limits (whose workspace is too large for the
// vector row pass), into samples and into residuals at a stride.
TEST(SorensonTransforms, VectorAndPortableFormsAgree) {
    std::mt19937 rng(57);
    for (int t = 0; t < 4000; ++t) {
        int16_t c[64] = {};
        const int kind = t % 5;
        const int count = kind == 0 ? 1 + int(rng() % 4) : kind == 1 ? 64 : 1 + int(rng() % 40);
        const int32_t span = kind == 2 ? 4096 : kind == 3 ? 256 : 2048 + int32_t(rng() % 2048);
        for (int i = 0; i < count; ++i) c[rng() % 64] = int16_t(int32_t(rng() % uint32_t(span)) - span / 2);
        if (kind == 4)
            for (int i = 0; i < 64; ++i) c[i] = int16_t((i * 7 + t) % 3 == 0 ? 2047 : (i + t) % 2 ? -2048 : 0);
        int16_t wide[8 * 12], portable[8 * 12];
        std::memset(wide, 0x5A, sizeof wide), std::memset(portable, 0x5A, sizeof portable);
        InverseDct8x8Residual(c, wide, 12);
        InverseDct8x8ResidualPortable(c, portable, 12);
        ASSERT_EQ(std::memcmp(wide, portable, sizeof wide), 0) << t;
        uint8_t samples[8 * 11], samplesPortable[8 * 11];
        std::memset(samples, 0xA5, sizeof samples), std::memset(samplesPortable, 0xA5, sizeof samplesPortable);
        InverseDct8x8(c, samples, 11);
        InverseDct8x8Portable(c, samplesPortable, 11);
        ASSERT_EQ(std::memcmp(samples, samplesPortable, sizeof samples), 0) << t;
    }
}

// A 16 x 16 prediction equals its four 8 x 8 quarters moved by the same vector, at the four
// half-sample positions and both signs, alone and with a residual that overflows both ways.
TEST(SorensonPrediction, WholeMacroblocksEqualTheirQuarters) {
    std::mt19937 rng(57);
    constexpr int kStride = 48;
    std::vector<uint8_t> plane(kStride * 48);
    for (auto& s : plane) s = uint8_t(rng());
    int16_t residual[16 * 16];
    for (auto& r : residual) r = int16_t(int32_t(rng() % 700) - 350);
    const uint8_t* origin = plane.data() + 16 * kStride + 16;
    for (int vx = -3; vx <= 3; ++vx)
        for (int vy = -3; vy <= 3; ++vy)
            for (const int16_t* res : {static_cast<const int16_t*>(nullptr), static_cast<const int16_t*>(residual)}) {
                uint8_t whole[16 * 16], quarters[16 * 16];
                SorensonPredictBlockAddResidual(origin, kStride, 0, 0, vx, vy, whole, 16, res, 16, 16);
                for (int b = 0; b < 4; ++b) {
                    const int bx = (b & 1) * 8, by = (b >> 1) * 8;
                    SorensonPredictBlockAddResidual(origin, kStride, bx, by, vx, vy, quarters + by * 16 + bx, 16,
                                                    res ? res + by * 16 + bx : nullptr, 16, 8);
                }
                ASSERT_EQ(std::memcmp(whole, quarters, sizeof whole), 0) << vx << " " << vy << " " << (res != nullptr);
            }
}

TEST(SorensonVectors, ChromaRulesAndMedian) {
    EXPECT_EQ(SorensonChromaComponent(3), 1);
    EXPECT_EQ(SorensonChromaComponent(-3), -1);
    EXPECT_EQ(SorensonChromaComponent(4), 2);
    EXPECT_EQ(SorensonChromaComponent(-4), -2);
    EXPECT_EQ(SorensonChromaFromSum(13), 1);
    EXPECT_EQ(SorensonChromaFromSum(14), 2);
    EXPECT_EQ(SorensonChromaFromSum(-14), -2);
    EXPECT_EQ(SorensonChromaFromSum(32), 4);
    // Three macroblocks across: the first row predicts from the left only; the second row the
    // median of left, above and above-right, with the above-right absent in the last column.
    const int16_t types[6] = {};
    int32_t v[6 * 8] = {};
    v[0] = 6, v[1] = -2;    // macroblock 0
    v[8] = 10, v[9] = 4;    // macroblock 1
    v[16] = -8, v[17] = 8;  // macroblock 2
    v[24] = 2, v[25] = 2;   // macroblock 3
    int32_t x = 0, y = 0;
    SorensonPredictMotionVector(0, 0, 48, true, types, v, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    SorensonPredictMotionVector(1, 0, 48, true, types, v, &x, &y);
    EXPECT_EQ(x, 6);
    EXPECT_EQ(y, -2);
    SorensonPredictMotionVector(4, 0, 48, false, types, v, &x, &y);  // left 3, above 1, above-right 2
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 4);
    SorensonPredictMotionVector(5, 0, 48, false, types, v, &x, &y);  // left 4 (0), above 2, above-right absent
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(SorensonPostFilterEdge, StepAndFlatPictures) {
    uint8_t a[8], b[8], c[8], d[8];
    std::memset(a, 0, 8), std::memset(b, 0, 8), std::memset(c, 10, 8), std::memset(d, 10, 8);
    DeblockEdge8(4, a, b, c, d, 1);
    EXPECT_EQ(a[3], 1);
    EXPECT_EQ(b[3], 3);
    EXPECT_EQ(c[3], 7);
    EXPECT_EQ(d[3], 9);
    uint8_t e[4] = {5, 5, 200, 200};
    DeblockEdge8(0, e, e + 1, e + 2, e + 3, 0);
    EXPECT_EQ(e[2], 200);
}

// A bordered picture for the post filter, every sample set by fill(plane, x, y).
struct FilterPicture {
    int32_t width, height, lumaStride, chromaStride;
    std::vector<uint8_t> y, u, v;
    template <typename Fill>
    FilterPicture(int32_t w, int32_t h, Fill fill)
        : width(w), height(h), lumaStride(w + 32), chromaStride(w / 2 + 32),
          y(size_t(lumaStride) * (h + 32), 50), u(size_t(chromaStride) * (h / 2 + 32), 50),
          v(size_t(chromaStride) * (h / 2 + 32), 50) {
        for (int32_t yy = 0; yy < h; ++yy)
            for (int32_t xx = 0; xx < w; ++xx) Y()[yy * lumaStride + xx] = fill(0, xx, yy);
        for (int32_t yy = 0; yy < h / 2; ++yy)
            for (int32_t xx = 0; xx < w / 2; ++xx) {
                U()[yy * chromaStride + xx] = fill(1, xx, yy);
                V()[yy * chromaStride + xx] = fill(2, xx, yy);
            }
    }
    uint8_t* Y() { return y.data() + 16 * lumaStride + 16; }
    uint8_t* U() { return u.data() + 16 * chromaStride + 16; }
    uint8_t* V() { return v.data() + 16 * chromaStride + 16; }
    SorensonFrame Frame() { return {Y(), U(), V()}; }
};

// The edge filters of the picture loop give DeblockEdge8's results across both kinds of edge,
// at every strength, on smooth, noisy and extreme samples, and touch nothing else.
TEST(SorensonPostFilterEdge, VectorEdgesGiveTheSameSamples) {
    std::mt19937 rng(57);
    constexpr int kStride = 13;
    for (int t = 0; t < 3000; ++t) {
        uint8_t picture[12 * kStride], expected[12 * kStride];
        const int kind = t % 4;
        const int base = int(rng() % 256);
        for (int i = 0; i < 12 * kStride; ++i) {
            const int noise = kind == 0 ? int(rng() % 9) - 4 : kind == 1 ? int(rng() % 61) - 30 : 0;
            picture[i] = kind == 2   ? uint8_t(rng() % 2 ? 255 : 0)
                         : kind == 3 ? uint8_t(rng())
                                     : uint8_t(std::clamp(base + noise, 0, 255));
        }
        std::memcpy(expected, picture, sizeof picture);
        const int strength = t % 13;
        uint8_t* c = picture + 2 * kStride + 2;
        uint8_t* e = expected + 2 * kStride + 2;
        if (t % 2) {
            DeblockHorizontalEdge8(strength, c, kStride);
            DeblockEdge8(strength, e - 2 * kStride, e - kStride, e, e + kStride, 1);
        } else {
            DeblockVerticalEdge8(strength, c, kStride);
            DeblockEdge8(strength, e - 2, e - 1, e, e + 1, kStride);
        }
        ASSERT_EQ(std::memcmp(picture, expected, sizeof picture), 0) << t;
    }
}

TEST(SorensonPostFilterPicture, EdgesTakeTheStrengthOfTheMacroblockAfterThem) {
    // A step from 0 to 10 between two macroblocks: filtered as 1, 3, 7, 9 at strength 4
    // (quantiser 8), untouched at strength 0; the step lies on luma and chroma alike.
    const struct {
        int32_t width, height;
        int32_t quantisers[2];
        bool filtered;
    } kCases[] = {
        {32, 16, {0, 8}, true},  // side by side: the right one's strength
        {32, 16, {8, 0}, false},
        {16, 32, {0, 8}, true},  // one above the other: the lower one's
        {16, 32, {8, 0}, false},
    };
    for (const auto& k : kCases) {
        const bool across = k.width == 32;
        auto fill = [&](int plane, int32_t x, int32_t y) -> uint8_t {
            const int32_t at = across ? x : y, edge = plane == 0 ? 16 : 8;
            return at < edge ? 0 : 10;
        };
        FilterPicture picture(k.width, k.height, fill);
        const SorensonFrame f = picture.Frame();
        SorensonPostFilter(f, f, picture.lumaStride, picture.chromaStride, k.width, k.height, k.quantisers);
        static constexpr uint8_t kFiltered[4] = {1, 3, 7, 9}, kPlain[4] = {0, 0, 10, 10};
        const uint8_t* expected = k.filtered ? kFiltered : kPlain;
        for (int plane = 0; plane < 3; ++plane) {
            const int32_t edge = plane == 0 ? 16 : 8, length = plane == 0 ? 16 : 8;
            const int32_t stride = plane == 0 ? picture.lumaStride : picture.chromaStride;
            const uint8_t* base = plane == 0 ? picture.Y() : plane == 1 ? picture.U() : picture.V();
            for (int32_t along = 0; along < length; ++along)
                for (int32_t i = 0; i < 4; ++i) {
                    const int32_t at = edge - 2 + i;
                    const uint8_t got = across ? base[along * stride + at] : base[at * stride + along];
                    ASSERT_EQ(got, expected[i]) << k.width << "x" << k.height << " plane " << plane << " " << along;
                }
        }
    }
}

TEST(SorensonPostFilterPicture, OneMacroblockAndNeverCodedPictures) {
    // 16 x 16: the luma edges inside the macroblock are filtered, chroma has none.
    auto pattern = [](int plane, int32_t x, int32_t y) -> uint8_t {
        if (plane == 0) return x < 8 ? 0 : 10;
        return uint8_t((x + y) % 2 ? 200 : 20);
    };
    FilterPicture one(16, 16, pattern);
    const FilterPicture before = one;
    const int32_t q8[1] = {8};
    SorensonPostFilter(one.Frame(), one.Frame(), one.lumaStride, one.chromaStride, 16, 16, q8);
    EXPECT_EQ(one.Y()[5 * one.lumaStride + 6], 1);
    EXPECT_EQ(one.Y()[5 * one.lumaStride + 9], 9);
    EXPECT_EQ(one.u, before.u);
    EXPECT_EQ(one.v, before.v);
    // Quantiser 0 everywhere (nothing ever coded): the destination gets a copy and nothing more.
    auto noisy = [](int plane, int32_t x, int32_t y) -> uint8_t { return uint8_t((x * 37 + y * 11 + plane) * 13); };
    FilterPicture source(32, 32, noisy);
    FilterPicture dest(32, 32, [](int, int32_t, int32_t) -> uint8_t { return 0; });
    const int32_t zero[4] = {};
    SorensonPostFilter(source.Frame(), dest.Frame(), source.lumaStride, source.chromaStride, 32, 32, zero);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            ASSERT_EQ(dest.Y()[y * dest.lumaStride + x], source.Y()[y * source.lumaStride + x]);
            if (x < 16 && y < 16) {
                ASSERT_EQ(dest.U()[y * dest.chromaStride + x], source.U()[y * source.chromaStride + x]);
                ASSERT_EQ(dest.V()[y * dest.chromaStride + x], source.V()[y * source.chromaStride + x]);
            }
        }
}

// Pictures of our own encoder, for the picture-layer cases.
class SorensonPictures : public SorensonTables {
protected:
    std::vector<std::vector<uint8_t>> Encode(int width, int height, int count, int quality, bool deblocking,
                                             int disposableRun = 0) {
        SorensonEncoderHandle* enc = SorensonEncoderOpen(width, height);
        EXPECT_NE(enc, nullptr);
        EncoderParams p{};
        p.size = kEncoderParamsSize;
        SorensonEncoderGetParams(enc, &p);
        p.deblockingFlag = deblocking;
        p.disposableRun = disposableRun;
        SorensonEncoderSetParams(enc, &p);
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        std::vector<std::vector<uint8_t>> pictures;
        std::vector<uint8_t> out(size_t(width + 64) * (height + 16) * 4 + 1024);
        for (int i = 0; i < count; ++i) {
            for (int yy = 0; yy < height; ++yy)
                for (int xx = 0; xx < width; ++xx) {
                    uint8_t* px = &rgb[size_t(yy * width + xx) * 3];
                    px[0] = uint8_t((xx + 2 * i) * 5), px[1] = uint8_t(yy * 3 + i), px[2] = uint8_t((xx ^ yy) * 4);
                }
            const InputImage image{InputImage::kPixels24, width, uint32_t(height), 0, uint32_t(width * 3), rgb.data()};
            uint32_t size = uint32_t(out.size()), type = 0;
            EXPECT_EQ(SorensonEncoderEncode(enc, &image, i == 0, 0, quality, out.data(), 25.f, &size, nullptr, &type),
                      0);
            pictures.emplace_back(out.begin(), out.begin() + size);
        }
        SorensonEncoderClose(enc);
        return pictures;
    }
    static videotest::YuvFrame Shown(SorensonDecoderHandle* h) {
        PlaneSet planes{};
        int32_t ls = 0, cs = 0;
        SorensonDecoderGetPlanes(h, &planes, &ls, &cs, nullptr);
        return videotest::CopyPlanes(planes.Y, ls, planes.U, planes.V, cs, h->picture.width, h->picture.height);
    }
};

TEST_F(SorensonPictures, StatusesOfThePictureLayer) {
    SorensonDecoderHandle* h = SorensonDecoderOpen(100, 50);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->core(), nullptr);
    EXPECT_EQ(h->core()->paddedWidth, 112);
    EXPECT_EQ(h->core()->paddedHeight, 64);
    PlaneSet planes{};
    int32_t ls = -1, cs = -1, as = -1;
    SorensonDecoderGetPlanes(h, &planes, &ls, &cs, &as);
    EXPECT_EQ(planes.Y, nullptr);
    EXPECT_EQ(ls, 0);
    const std::vector<std::vector<uint8_t>> pictures = Encode(100, 50, 2, 60, false);
    int32_t type = -1;
    uint32_t w = 0, ht = 0;
    EXPECT_EQ(SorensonDecoderProbe(h, pictures[0].data(), uint32_t(pictures[0].size()), &type, &w, &ht), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(ht, 50u);
    const uint8_t two[2] = {0, 0};
    EXPECT_EQ(SorensonDecoderDecode(h, two, 2, nullptr), kSorensonInvalidCode);
    std::vector<uint8_t> v2 = pictures[0];
    v2[2] = uint8_t((v2[2] & 0x80) | (2 << 2));  // version 2 in bits 17 to 21
    EXPECT_EQ(SorensonDecoderDecode(h, v2.data(), uint32_t(v2.size()), nullptr), kSorensonInvalidCode);
    const int32_t badOption[2] = {7, 0};
    EXPECT_EQ(SorensonDecoderSetOption(h, badOption), kSorensonBadOption);
    // An inter picture first predicts from buffers of 127.
    EXPECT_EQ(SorensonDecoderDecode(h, pictures[1].data(), uint32_t(pictures[1].size()), nullptr), 0);
    SorensonDecoderClose(h);
    // Another size: 30, nothing decoded; reopened at the probed size the same data decodes.
    SorensonDecoderHandle* other = SorensonDecoderOpen(128, 96);
    EXPECT_EQ(SorensonDecoderDecode(other, pictures[0].data(), uint32_t(pictures[0].size()), nullptr),
              kSorensonSizeChanged);
    SorensonDecoderGetPlanes(other, &planes, &ls, &cs, &as);
    EXPECT_EQ(planes.Y, nullptr);
    SorensonDecoderClose(other);
    // A handle whose core cannot be made answers 49.
    SorensonDecoderHandle* none = SorensonDecoderOpen(0, 10);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(SorensonDecoderDecode(none, pictures[0].data(), uint32_t(pictures[0].size()), nullptr), kSorensonNoCore);
    const int32_t filter[2] = {kSorensonOptionPostFilter, 2};
    EXPECT_EQ(SorensonDecoderSetOption(none, filter), kSorensonNoCore);
    SorensonDecoderClose(none);
    EXPECT_EQ(SorensonDecoderClose(nullptr), 0);
}

TEST_F(SorensonPictures, PostFilterModesAndDisposablePictures) {
    const std::vector<std::vector<uint8_t>> flagged = Encode(64, 48, 4, 5, true);
    videotest::YuvFrame shown[3];
    for (int mode = 0; mode < 3; ++mode) {
        SorensonDecoderHandle* h = SorensonDecoderOpen(64, 48);
        const int32_t option[2] = {kSorensonOptionPostFilter, mode};
        SorensonDecoderSetOption(h, option);
        for (const auto& p : flagged) ASSERT_EQ(SorensonDecoderDecode(h, p.data(), uint32_t(p.size()), nullptr), 0);
        shown[mode] = Shown(h);
        SorensonDecoderClose(h);
    }
    // The flag asks for the filter under mode 0; mode 1 never filters, mode 2 always.
    EXPECT_FALSE(videotest::SamePictures(shown[0], shown[1]));
    EXPECT_TRUE(videotest::SamePictures(shown[0], shown[2]));
    const std::vector<std::vector<uint8_t>> unflagged = Encode(64, 48, 4, 5, false);
    SorensonDecoderHandle* h = SorensonDecoderOpen(64, 48);
    for (const auto& p : unflagged) SorensonDecoderDecode(h, p.data(), uint32_t(p.size()), nullptr);
    const videotest::YuvFrame plain = Shown(h);
    SorensonDecoderClose(h);
    h = SorensonDecoderOpen(64, 48);
    const int32_t always[2] = {kSorensonOptionPostFilter, 2};
    SorensonDecoderSetOption(h, always);
    for (const auto& p : unflagged) SorensonDecoderDecode(h, p.data(), uint32_t(p.size()), nullptr);
    EXPECT_FALSE(videotest::SamePictures(Shown(h), plain));
    SorensonDecoderClose(h);
    // The filtered copy stays out of the prediction: with filtering or without, the pictures
    // after a filtered one are predicted from the same unfiltered reference (checked against the
    // encoder's own reconstruction by the ffmpeg tests); here, a picture that is disposable
    // leaves the reference as it was: decoding the stream without it gives the same last picture.
    const std::vector<std::vector<uint8_t>> run = Encode(64, 48, 5, 40, false, 1);
    SorensonDecoderHandle* all = SorensonDecoderOpen(64, 48);
    SorensonDecoderHandle* skipping = SorensonDecoderOpen(64, 48);
    for (size_t i = 0; i < run.size(); ++i) {
        int32_t type = 0;
        SorensonDecoderProbe(all, run[i].data(), uint32_t(run[i].size()), &type, nullptr, nullptr);
        ASSERT_EQ(SorensonDecoderDecode(all, run[i].data(), uint32_t(run[i].size()), nullptr), 0);
        if (type != kSorensonDisposable) {
            ASSERT_EQ(SorensonDecoderDecode(skipping, run[i].data(), uint32_t(run[i].size()), nullptr), 0);
        }
        EXPECT_EQ(type, i == 0 ? 0 : i % 2 ? 2 : 1) << i;
    }
    EXPECT_TRUE(videotest::SamePictures(Shown(all), Shown(skipping)));
    SorensonDecoderClose(all);
    SorensonDecoderClose(skipping);
}

// A picture written bit by bit: header, then macroblocks the case writes.
struct PictureWriter {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
    BitReader w{};
    PictureWriter(int type, int quantiser, int width = 48, int height = 32) {
        BitReaderSetData(&w, bytes.data(), uint32_t(bytes.size()), 0, 0);
        SorensonPictureGeometry g{};
        g.width = width, g.height = height, g.pictureType = type;
        SorensonWritePictureHeader(g, &w, quantiser);
    }
    void Put(uint32_t v, int n) { BitWriterPut(&w, v, n); }
    void Symbol(SorensonVlcTableId id, int32_t s) { VlcEncodeSymbol(s, SorensonEncodeTable(id), &w); }
    std::vector<uint8_t> Done() {
        BitWriterAlign(&w);
        return {bytes.begin(), bytes.begin() + BitWriterBytes(&w)};
    }
};

TEST_F(SorensonPictures, DamagedPicturesFailOrDecodeWithoutFaults) {
    // An intra picture with quantiser 0 decodes as quantiser 1; an inter picture fails with 44
    // at its first coded macroblock.
    SorensonDecoderHandle* h = SorensonDecoderOpen(48, 32);
    PictureWriter intra(0, 0);
    for (int mb = 0; mb < 6; ++mb) {
        intra.Symbol(kVlcMcbpcIntra, 3);
        intra.Symbol(kVlcCbpy, 0);
        for (int b = 0; b < 4; ++b) intra.Put(mb * 20 + b, 8);
        intra.Put(77, 8);  // Cb: DC, level 1, then a last level -1
        intra.Symbol(kVlcTcoef, 0), intra.Put(0, 1);
        intra.Symbol(kVlcTcoef, 58), intra.Put(1, 1);
        intra.Put(255, 8);  // Cr: DC 128, a last level 1
        intra.Symbol(kVlcTcoef, 58), intra.Put(0, 1);
    }
    std::vector<uint8_t> ok = intra.Done();
    EXPECT_EQ(SorensonDecoderDecode(h, ok.data(), uint32_t(ok.size()), nullptr), 0);
    EXPECT_EQ(h->core()->macroblockQuantisers[5], 1);
    PictureWriter inter(1, 0);
    inter.Put(0, 1);
    inter.Symbol(kVlcMcbpcInter, 0);
    inter.Symbol(kVlcCbpy, 15);
    std::vector<uint8_t> zeroQ = inter.Done();
    EXPECT_EQ(SorensonDecoderDecode(h, zeroQ.data(), uint32_t(zeroQ.size()), nullptr), kSorensonBadMacroblock);
    // Vectors at both ends of their range everywhere, four per macroblock: every reference
    // sample read lies inside the frame's border.
    for (int32_t d : {-32, 31}) {
        PictureWriter edge(1, 10);
        for (int mb = 0; mb < 6; ++mb) {
            edge.Put(0, 1);
            edge.Symbol(kVlcMcbpcInter, 8 + 3);  // four vectors, both chroma blocks coded
            edge.Symbol(kVlcCbpy, 0);            // all luma blocks coded once inverted
            for (int b = 0; b < 4; ++b) edge.Symbol(kVlcMvd, d), edge.Symbol(kVlcMvd, d);
            for (int b = 0; b < 6; ++b) edge.Symbol(kVlcTcoef, 58), edge.Put(0, 1);
        }
        std::vector<uint8_t> far = edge.Done();
        EXPECT_EQ(SorensonDecoderDecode(h, far.data(), uint32_t(far.size()), nullptr), 0) << d;
    }
    // Stuffing before a macroblock is skipped; data ending right after it gives 4.
    PictureWriter stuffed(1, 10);
    stuffed.Symbol(kVlcMcbpcInter, kMcbpcInterStuffing);
    std::vector<uint8_t> cut = stuffed.Done();
    EXPECT_EQ(SorensonDecoderDecode(h, cut.data(), uint32_t(cut.size()), nullptr), kSorensonDataExhausted);
    // A code that does not exist.
    PictureWriter invalid(0, 10);
    invalid.Put(0, 9);
    std::vector<uint8_t> bad = invalid.Done();
    bad.insert(bad.end(), 8, 0);
    EXPECT_EQ(SorensonDecoderDecode(h, bad.data(), uint32_t(bad.size()), nullptr), kSorensonInvalidCode);
    // The next good picture is not blamed for the failed one's error.
    EXPECT_EQ(SorensonDecoderDecode(h, ok.data(), uint32_t(ok.size()), nullptr), 0);
    SorensonDecoderClose(h);
}

// The post filter's record: a macroblock keeps the quantiser it was last coded with.
TEST_F(SorensonPictures, NotCodedMacroblocksKeepTheQuantiserTheyWereCodedWith) {
    SorensonDecoderHandle* h = SorensonDecoderOpen(48, 32);
    PictureWriter intra(0, 12);
    for (int mb = 0; mb < 6; ++mb) {
        intra.Symbol(kVlcMcbpcIntra, mb == 4 ? 4 : 0);  // macroblock 4 changes the quantiser
        intra.Symbol(kVlcCbpy, 0);
        if (mb == 4) intra.Put(3, 2);  // +2
        for (int b = 0; b < 6; ++b) intra.Put(90, 8);
    }
    std::vector<uint8_t> first = intra.Done();
    ASSERT_EQ(SorensonDecoderDecode(h, first.data(), uint32_t(first.size()), nullptr), 0);
    const int32_t afterIntra[6] = {12, 12, 12, 12, 14, 14};
    for (int mb = 0; mb < 6; ++mb) EXPECT_EQ(h->core()->macroblockQuantisers[mb], afterIntra[mb]) << mb;
    // An inter picture at quantiser 20: macroblock 1 is coded (with a step of -1), the others not.
    PictureWriter inter(1, 20);
    for (int mb = 0; mb < 6; ++mb) {
        if (mb != 1) {
            inter.Put(1, 1);
            continue;
        }
        inter.Put(0, 1);
        inter.Symbol(kVlcMcbpcInter, 4);  // inter with a quantiser change, no chroma
        inter.Symbol(kVlcCbpy, 15);       // no luma once inverted
        inter.Put(0, 2);                  // -1
        inter.Symbol(kVlcMvd, 0), inter.Symbol(kVlcMvd, 0);
    }
    std::vector<uint8_t> second = inter.Done();
    ASSERT_EQ(SorensonDecoderDecode(h, second.data(), uint32_t(second.size()), nullptr), 0);
    const int32_t afterInter[6] = {12, 19, 12, 12, 14, 14};
    for (int mb = 0; mb < 6; ++mb) EXPECT_EQ(h->core()->macroblockQuantisers[mb], afterInter[mb]) << mb;
    for (int mb = 0; mb < 6; ++mb) EXPECT_EQ(h->core()->macroblockTypes[mb], mb == 1 ? 1 : 0) << mb;
    SorensonDecoderClose(h);
}

// ffmpeg's frames cut, bit-flipped, overlong and resized, fed as the adapters feed them.
TEST_F(SorensonPictures, DamagedStreamsOfFfmpeg) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    ASSERT_TRUE(
        videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12 "
                         "-c:v flv -q:v 3 -flags +mv4 '" +
                         (dir / "s.flv") + "'"));
    const std::vector<std::vector<uint8_t>> frames = videotest::FlvVideoFrames(videotest::ReadFile(dir / "s.flv"), 2);
    ASSERT_GE(frames.size(), 12u);
    std::mt19937 rng(57);
    int failures = 0, decoded = 0;
    for (int round = 0; round < 60; ++round) {
        SorensonDecoderHandle* h = SorensonDecoderOpen(176, 144);
        for (const std::vector<uint8_t>& original : frames) {
            std::vector<uint8_t> f = original;
            switch (round % 4) {
                case 0:
                    f.resize(rng() % f.size());
                    break;  // cut
                case 1:
                    for (int k = 0; k < 1 + round % 7; ++k) f[rng() % f.size()] ^= uint8_t(1 << (rng() % 8));
                    break;
                case 2:
                    f.resize(f.size() + rng() % 4000, uint8_t(rng()));
                    break;  // overlong
                default:
                    // A custom size in the header (code 1, 16 bits each) that changes mid-stream.
                    f[3] = uint8_t((f[3] & 0xFC) | 0);
                    f[4] = uint8_t((f[4] & 0x1F) | 0x20);
                    break;
            }
            uint32_t w = 0, ht = 0;
            int32_t type = 0;
            int32_t status = SorensonDecoderDecode(h, f.data(), uint32_t(f.size()), nullptr);
            if (status == kSorensonSizeChanged &&
                SorensonDecoderProbe(h, f.data(), uint32_t(f.size()), &type, &w, &ht) == 0 && w <= 32766 &&
                ht <= 32766) {
                SorensonDecoderClose(h);
                h = SorensonDecoderOpen(int32_t(w), int32_t(ht));
                status = SorensonDecoderDecode(h, f.data(), uint32_t(f.size()), nullptr);
            }
            (status == 0 ? decoded : failures)++;
        }
        SorensonDecoderClose(h);
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(decoded, 0);
}

// The code trees are shared by every decoder of the process through one count.
TEST_F(SorensonPictures, TheCodeTreesOutliveAllButTheLastOfManyDecoders) {
    const std::vector<std::vector<uint8_t>> pictures = Encode(16, 16, 2, 50, false);
    std::vector<SorensonDecoderHandle*> handles;
    for (int i = 0; i < 300; ++i) {
        handles.push_back(SorensonDecoderOpen(16, 16));
        ASSERT_NE(handles.back()->core(), nullptr);
    }
    for (size_t i = 1; i < handles.size(); ++i) SorensonDecoderClose(handles[i]);
    for (const auto& p : pictures)
        EXPECT_EQ(SorensonDecoderDecode(handles[0], p.data(), uint32_t(p.size()), nullptr), 0);
    SorensonDecoderClose(handles[0]);
}

// The out-of-memory release frees the trees whatever the users; a decoder still open builds
// them again at its next picture, and its use is counted once more, so that closing it never
// takes the trees from another decoder.
TEST_F(SorensonPictures, DecodersStillOpenWhenTheTreesAreReleasedDecodeOnRebuiltTrees) {
    const std::vector<std::vector<uint8_t>> pictures = Encode(16, 16, 3, 50, false);
    SorensonDecoderHandle* h = SorensonDecoderOpen(16, 16);
    ASSERT_EQ(SorensonDecoderDecode(h, pictures[0].data(), uint32_t(pictures[0].size()), nullptr), 0);
    SorensonDecoderVlcTablesReleaseAll();
    EXPECT_EQ(SorensonDecodeTree(kVlcTcoef), nullptr);
    ASSERT_EQ(SorensonDecoderDecode(h, pictures[1].data(), uint32_t(pictures[1].size()), nullptr), 0);
    EXPECT_NE(SorensonDecodeTree(kVlcTcoef), nullptr);
    // The same picture as without the release.
    SorensonDecoderHandle* reference = SorensonDecoderOpen(16, 16);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(SorensonDecoderDecode(reference, pictures[i].data(), uint32_t(pictures[i].size()), nullptr), 0);
    EXPECT_EQ(Shown(h).y, Shown(reference).y);
    EXPECT_EQ(Shown(h).u, Shown(reference).u);
    SorensonDecoderClose(reference);
    // A decoder opened after the release outlives the one opened before it.
    SorensonDecoderHandle* later = SorensonDecoderOpen(16, 16);
    SorensonDecoderClose(h);
    EXPECT_NE(SorensonDecodeTree(kVlcTcoef), nullptr);
    EXPECT_EQ(SorensonDecoderDecode(later, pictures[0].data(), uint32_t(pictures[0].size()), nullptr), 0);
    // Released twice while open, then closed: no use is left behind.
    SorensonDecoderVlcTablesReleaseAll();
    SorensonDecoderVlcTablesReleaseAll();
    EXPECT_EQ(SorensonDecoderDecode(later, pictures[1].data(), uint32_t(pictures[1].size()), nullptr), 0);
    SorensonDecoderClose(later);
    EXPECT_EQ(SorensonDecodeTree(kVlcTcoef), nullptr);
    EXPECT_EQ(SorensonDecoderVlcTablesRelease(), 0);
    ASSERT_EQ(SorensonDecoderVlcTablesAcquire(), 0);  // the fixture's own use, given back at its end
}

// The release comes on whichever thread changes the heap's status, while pipeline threads are
// inside pictures: every picture is decoded whole, on trees that stay until it ends.
TEST_F(SorensonPictures, PicturesDecodedWhileAnotherThreadReleasesTheTreesAreWhole) {
    const std::vector<std::vector<uint8_t>> pictures = Encode(64, 48, 6, 40, true);
    std::vector<videotest::YuvFrame> expected;
    SorensonDecoderHandle* reference = SorensonDecoderOpen(64, 48);
    for (const auto& p : pictures) {
        ASSERT_EQ(SorensonDecoderDecode(reference, p.data(), uint32_t(p.size()), nullptr), 0);
        expected.push_back(Shown(reference));
    }
    SorensonDecoderClose(reference);
    std::atomic<int> running{2};
    std::atomic<int> releases{0};
    std::thread releaser([&] {
        while (running.load() > 0 || releases.load() == 0) {
            SorensonDecoderVlcTablesReleaseAll();
            releases.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::vector<int> mismatches(2, 0), failures(2, 0);
    std::vector<std::thread> decoders;
    for (int t = 0; t < 2; ++t)
        decoders.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                SorensonDecoderHandle* h = SorensonDecoderOpen(64, 48);
                for (size_t i = 0; i < pictures.size(); ++i) {
                    if (SorensonDecoderDecode(h, pictures[i].data(), uint32_t(pictures[i].size()), nullptr) != 0) {
                        ++failures[t];
                        continue;
                    }
                    const videotest::YuvFrame shown = Shown(h);
                    mismatches[t] += shown.y != expected[i].y || shown.u != expected[i].u || shown.v != expected[i].v;
                }
                SorensonDecoderClose(h);
            }
            running.fetch_sub(1);
        });
    for (auto& d : decoders) d.join();
    releaser.join();
    EXPECT_EQ(failures, (std::vector<int>{0, 0}));
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0}));
    // Every decoder closed and the fixture's use released: nothing is counted.
    EXPECT_EQ(SorensonDecoderVlcTablesRelease(), 0);
    EXPECT_EQ(SorensonDecodeTree(kVlcTcoef), nullptr);
    ASSERT_EQ(SorensonDecoderVlcTablesAcquire(), 0);
}

// Pipelines open and close their decoders on their own threads, and encoders come and go on the
// camera's: the shared tables stay whole for every user.
TEST_F(SorensonPictures, DecodersAndEncodersComeAndGoOnManyThreads) {
    const std::vector<std::vector<uint8_t>> pictures = Encode(16, 16, 2, 50, false);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 150; ++round) {
                if (t == 3) {
                    SorensonEncoderHandle* enc = SorensonEncoderOpen(16, 16);
                    failures[t] += enc == nullptr;
                    SorensonEncoderClose(enc);
                    continue;
                }
                SorensonDecoderHandle* h = SorensonDecoderOpen(16, 16);
                for (const auto& p : pictures)
                    failures[t] += SorensonDecoderDecode(h, p.data(), uint32_t(p.size()), nullptr) != 0;
                SorensonDecoderClose(h);
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace sorensonparts
