// The VP6 decoder's parts on their own: the boolean decoder against the tests' encoder, the
// raw reader, the frame header, the transforms, prediction and the loop filter, the Huffman
// trees, the scan tables and the vector candidates.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Vp6TestEncoder.h"
#include "kestrel/media/vp6/VP6BitReaders.h"
#include "kestrel/media/vp6/VP6DecoderContext.h"
#include "kestrel/media/vp6/VP6Huffman.h"
#include "kestrel/media/vp6/VP6Prediction.h"
#include "kestrel/media/vp6/VP6Tables.h"
#include "kestrel/media/vp6/VP6Transform.h"

using namespace codecs;
using vp6test::BoolEncoder;

namespace {

// ---- boolean coding ----

TEST(Vp6BoolDecoder, ReadsBackEverySymbolOfTheEncoder) {
    // The fixed seed makes a failure repeatable: the standard defines the sequence of mt19937, so
    // each run encodes the same symbols.
    std::mt19937 random(7);
    struct Symbol {
        int kind;  // 0 bool, 1 equiprobable, 2 literal
        uint32_t value;
        uint32_t probability;
        int bits;
    };
    std::vector<Symbol> symbols;
    BoolEncoder e;
    for (int i = 0; i < 20000; ++i) {
        // Braces evaluate their values from left to right, so the order of the random draws is
        // fixed. Every field is drawn for every kind and those a kind does not use are ignored.
        // The probability lies in 1 to 255, never 0, and a literal has 1 to 11 bits.
        Symbol s{static_cast<int>(random() % 3), 0, static_cast<uint32_t>(1 + random() % 255), 1 + static_cast<int>(random() % 11)};
        // Skewed bits, so that long runs at extreme probabilities occur.
        s.value = s.kind == 2 ? random() & ((1u << s.bits) - 1) : (random() % 256 < s.probability ? 0u : 1u);
        if (s.kind == 0) e.Encode(static_cast<int>(s.value), s.probability);
        if (s.kind == 1) e.Encode128(static_cast<int>(s.value));
        if (s.kind == 2) e.Literal(s.value, s.bits);
        symbols.push_back(s);
    }
    // The coded bytes hold no symbol boundaries. The loop below must therefore make the same kind
    // of call, with the same probability or bit count, in the order in which the symbols were
    // written.
    const std::vector<uint8_t> bytes = e.Finish();
    VP6BoolDecoder d;
    d.Setup(bytes.data(), bytes.data() + bytes.size());
    for (size_t i = 0; i < symbols.size(); ++i) {
        const Symbol& s = symbols[i];
        uint32_t got = 0;
        if (s.kind == 0) got = static_cast<uint32_t>(d.DecodeBool(s.probability));
        if (s.kind == 1) got = static_cast<uint32_t>(d.DecodeBool128());
        if (s.kind == 2) got = d.DecodeLiteral(s.bits);
        // A fatal assertion, because one wrong symbol puts the decoder out of step and the
        // mismatches after it would say nothing new.
        ASSERT_EQ(got, s.value) << "symbol " << i;
    }
}

TEST(Vp6BoolDecoder, EquiprobableDecodeAlwaysShiftsOnceSoTheRangeMayReach256) {
    const uint8_t zeros[4] = {0, 0, 0, 0};
    VP6BoolDecoder d;
    d.Setup(zeros, zeros + 4);
    EXPECT_EQ(d.DecodeBool128(), 0);
    EXPECT_EQ(d.range, 256u);  // from 255, a 0 gives split 128, doubled
    // Half of 256 is 128 again, so a further 0 doubles back to 256 and the range stays there.
    EXPECT_EQ(d.DecodeBool128(), 0);
    EXPECT_EQ(d.range, 256u);
    // A first bit of 1 leaves 254.
    const uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
    // Setting up the same decoder again must also put the range back to 255. Left at 256, the
    // first 1 would not give 254.
    d.Setup(ones, ones + 4);
    EXPECT_EQ(d.DecodeBool128(), 1);
    // The 1 branch keeps what lies above the split: 255 - 128 = 127, doubled to 254.
    EXPECT_EQ(d.range, 254u);
}

TEST(Vp6BoolDecoder, ReadsZerosPastTheEndAndProbabilitiesAreEvenOrOne) {
    VP6BoolDecoder d;
    // A null begin and end stand for an empty input, which has to decode like an endless run of
    // zero bytes.
    d.Setup(nullptr, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(d.DecodeBool(200), 0);
    EXPECT_EQ(d.DecodeProbability(), 1);  // 7 zero bits
    BoolEncoder e;
    e.Literal(37, 7);
    const std::vector<uint8_t> bytes = e.Finish();
    d.Setup(bytes.data(), bytes.data() + bytes.size());
    // A probability is sent as 7 bits and doubled, 37 giving 74. Zero is the exception and becomes
    // 1, so no node ends up with probability 0.
    EXPECT_EQ(d.DecodeProbability(), 74);
}

// Bits come out from the most significant end: AB CD read as 12 bits gives ABC and the next 4 give
// D. After that the input is used up, and even a full 32-bit read must return 0.
TEST(Vp6BitReader, ShortFramesReadZerosForTheMissingBytes) {
    const uint8_t data[2] = {0xAB, 0xCD};
    VP6BitReader r;
    r.Setup(data, data + 2);
    EXPECT_EQ(r.Read(12), 0xABCu);
    EXPECT_EQ(r.Read(4), 0xDu);
    EXPECT_EQ(r.Read(16), 0u);
    EXPECT_EQ(r.Read(32), 0u);
}

// ---- frame header ----

struct Vp6HeaderTest : ::testing::Test {
    // googletest builds a new fixture for each test, so a context starts without a size or an
    // earlier key frame. Within one test the context persists, which the tests with several frames
    // depend on.
    VP6DecoderContext* c = VP6DecoderContextCreate(0, 0);
    ~Vp6HeaderTest() override { VP6DecoderContextDestroy(c); }

    // A key frame header: raw bytes, then rows, columns, 18 ignored bits, the filter fields and
    // the huffman flag in the first boolean decoder.
    static std::vector<uint8_t> KeyFrame(int version, int filterHeader, int rows, int columns, bool interlaced = false,
                                         int quantizer = 5, int filterMode = 0, int threshold = 0) {
        // The top bit of the first byte is 0 for a key frame, with the quantiser above bit 0. The
        // second byte packs version, filter header and interlacing: quantiser 5, version 8 and
        // filter header 1 give 0x0A 0x42.
        std::vector<uint8_t> f = {static_cast<uint8_t>(quantizer << 1),
                                  static_cast<uint8_t>(version << 3 | filterHeader << 1 | (interlaced ? 1 : 0))};
        // Without a filter header two more raw bytes precede the boolean-coded part. If they were
        // left out, the parser would take the start of that part for them and read a wrong size.
        if (filterHeader == 0) f.insert(f.end(), {0, 0});
        BoolEncoder e;
        // Rows go before columns, both counted in macroblocks of 16 samples.
        e.Literal(static_cast<uint32_t>(rows), 8);
        e.Literal(static_cast<uint32_t>(columns), 8);
        e.Literal(0, 18);
        if (filterHeader != 0) {
            // The vector limit and the filter row are fixed here, so the tests that pass a filter
            // header expect values that follow from 3 and 7.
            vp6test::FrameOptions o;
            o.filterMode = filterMode;
            o.varianceThreshold = threshold;
            o.maxVectorCode = 3;
            o.filterSelection = 7;
            // There is no using declaration for this function. It is found through its arguments,
            // whose types belong to vp6test.
            WriteFilterInfo(e, version, o);
        }
        e.Encode(0, 128);
        const std::vector<uint8_t> b = e.Finish();
        f.insert(f.end(), b.begin(), b.end());
        return f;
    }
    bool Parse(const std::vector<uint8_t>& f) {
        // Callers mostly pass a temporary vector that is gone after their statement, so the tests
        // look at the parsed fields afterwards and read no further from the stream.
        c->reader.Setup(f.data(), f.data() + f.size());
        return VP6ParseFrameHeader(c);
    }
    // An inter frame header after a key frame with a filter header and no partition.
    struct InterFields {
        bool golden = false;
        int loopFilter = 0;  // 0, 2 or 3
        bool sendInfo = false;  // version 8 only
        vp6test::FrameOptions info;
        bool huffman = false;
    };
    static std::vector<uint8_t> InterFrame(int version, const InterFields& i) {
        // A single raw byte: the top bit marks an inter frame and the quantiser is 9. The version
        // is not sent again, so the parser has to use the one from the key frame before it.
        std::vector<uint8_t> f = {static_cast<uint8_t>(0x80 | 9 << 1)};
        BoolEncoder e;
        e.Encode(i.golden, 128);
        e.Encode(i.loopFilter != 0, 128);
        // The loop filter takes one or two bits: 0 is sent as 0, 2 as 1 0 and 3 as 1 1.
        if (i.loopFilter != 0) e.Encode(i.loopFilter == 3, 128);
        if (version >= 8) {
            // Before version 8 even this flag is absent. Writing it there would shift the huffman
            // flag by one bit.
            e.Encode(i.sendInfo, 128);
            if (i.sendInfo) WriteFilterInfo(e, version, i.info);
        }
        e.Encode(i.huffman, 128);
        const std::vector<uint8_t> b = e.Finish();
        f.insert(f.end(), b.begin(), b.end());
        return f;
    }
};

TEST_F(Vp6HeaderTest, VersionsUpToEightAreAcceptedAndInterlacedOrNinthAreNot) {
    // The last header accepted is version 8 with 2 rows and 3 columns, and the size checks in the
    // rest of the test refer to it.
    for (int version = 0; version <= 8; ++version) EXPECT_TRUE(Parse(KeyFrame(version, 0, 2, 3))) << version;
    EXPECT_EQ(c->codedWidth, 48);
    EXPECT_EQ(c->codedHeight, 32);
    EXPECT_FALSE(Parse(KeyFrame(9, 0, 2, 3)));
    EXPECT_FALSE(Parse(KeyFrame(8, 0, 2, 3, true)));
    EXPECT_FALSE(Parse(KeyFrame(8, 0, 0, 3)));
    // The rows differ from the 2 already stored, so a parser that stored them before checking the
    // columns would be caught below.
    EXPECT_FALSE(Parse(KeyFrame(8, 0, 4, 0)));
    // A rejected size leaves the frame store as it was.
    EXPECT_EQ(c->macroblockRows, 2);
    EXPECT_EQ(c->macroblockColumns, 3);
}

TEST_F(Vp6HeaderTest, AnInterFrameBeforeAnyKeyFrameIsRejected) {
    // The first byte has the inter bit and quantiser 5. The context is new, so there is no
    // version, size or reference picture to build on.
    const std::vector<uint8_t> inter = {0x80 | (5 << 1), 0, 0, 0, 0, 0};
    EXPECT_FALSE(Parse(inter));
}

TEST_F(Vp6HeaderTest, SizesOf128AndMoreFollowTheEquiprobableArithmetic) {
    // Both sizes have their top bit set, so each literal starts with a 1, unlike the small sizes
    // of the other tests.
    ASSERT_TRUE(Parse(KeyFrame(8, 0, 130, 200)));
    EXPECT_EQ(c->macroblockRows, 130);
    EXPECT_EQ(c->macroblockColumns, 200);
    // The stride is 96 samples more than the coded width: 3200 + 96 = 3296.
    EXPECT_EQ(c->lumaStride, 16 * 200 + 96);
    EXPECT_EQ(c->frames[kVP6LastFrame]->width, 3200);
}

TEST_F(Vp6HeaderTest, TheVarianceThresholdIsScaledBeforeVersionEight) {
    // The threshold of 3 is stored as 3 x 32 = 96 in version 7 and unchanged in version 8. The
    // filter row becomes 16 in version 7 whatever the options say. Parsing version 8 second, in
    // the same context, shows that both values are replaced.
    ASSERT_TRUE(Parse(KeyFrame(7, 1, 1, 1, false, 5, 2, 3)));
    EXPECT_EQ(c->header.filterMode, 2);
    EXPECT_EQ(c->header.varianceThreshold, 96);
    EXPECT_EQ(c->header.maxVectorCode, 3);
    EXPECT_EQ(c->header.filterSelection, 16);
    ASSERT_TRUE(Parse(KeyFrame(8, 1, 1, 1, false, 5, 2, 3)));
    EXPECT_EQ(c->header.varianceThreshold, 3);
    EXPECT_EQ(c->header.filterSelection, 7);
}

TEST_F(Vp6HeaderTest, InterFramesSendTheLoopFilterAndOnlyVersionEightTheFilterFields) {
    ASSERT_TRUE(Parse(KeyFrame(8, 1, 1, 1, false, 5, 2, 3)));  // mode 2, threshold 3, limit 3, row 7
    auto sent = [](bool golden, int loopFilter, bool sendInfo, int mode, int threshold, int maxVector, int selection) {
        InterFields i;
        i.golden = golden;
        i.loopFilter = loopFilter;
        i.sendInfo = sendInfo;
        i.info.filterMode = mode;
        i.info.varianceThreshold = threshold;
        i.info.maxVectorCode = maxVector;
        i.info.filterSelection = selection;
        return i;
    };
    struct Case {
        InterFields sent;
        int loopFilter, filterMode, threshold, maxVector, selection;
    };
    // The cases share one context and must run in this order. Each expected row is the state left
    // by the frames before it plus what the frame sends; the third keeps threshold 3 and limit 3
    // although its options say 0. Placed after the fourth, it would have to expect 4 and 5.
    const Case cases[] = {
        {sent(false, 0, false, 0, 0, 0, 0), 0, 2, 3, 3, 7},  // no filter information: the key frame's stays
        {sent(true, 2, false, 0, 0, 0, 0), 2, 2, 3, 3, 7},
        {sent(false, 3, true, 1, 0, 0, 11), 3, 1, 3, 3, 11},  // mode 1 leaves the variance fields
        {sent(false, 0, true, 2, 4, 5, 2), 0, 2, 4, 5, 2},    // the threshold is not scaled
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(Parse(InterFrame(8, k.sent)));
        EXPECT_TRUE(c->header.interFrame);
        EXPECT_EQ(c->header.goldenRefresh, k.sent.golden);
        EXPECT_EQ(c->header.loopFilter, k.loopFilter);
        EXPECT_EQ(c->header.filterMode, k.filterMode);
        EXPECT_EQ(c->header.varianceThreshold, k.threshold);
        EXPECT_EQ(c->header.maxVectorCode, k.maxVector);
        EXPECT_EQ(c->header.filterSelection, k.selection);
        EXPECT_FALSE(c->header.huffman);
    }
    // Version 7 inter frames send no filter information: the bit after the loop filter is the
    // huffman flag.
    ASSERT_TRUE(Parse(KeyFrame(7, 1, 1, 1, false, 5, 2, 3)));
    InterFields version7 = sent(false, 2, false, 0, 0, 0, 0);
    // The flag is set on purpose. A parser that took this bit for the version 8 filter information
    // flag would read on into fields that are not there and miss the huffman flag.
    version7.huffman = true;
    ASSERT_TRUE(Parse(InterFrame(7, version7)));
    EXPECT_EQ(c->header.loopFilter, 2);
    EXPECT_EQ(c->header.filterMode, 2);
    EXPECT_EQ(c->header.varianceThreshold, 96);
    EXPECT_EQ(c->header.filterSelection, 16);
    EXPECT_TRUE(c->header.huffman);
}

TEST_F(Vp6HeaderTest, TheDequantisationTablesAreBuiltOncePerQuantiser) {
    ASSERT_TRUE(Parse(KeyFrame(8, 0, 1, 1, false, 5)));
    // Entry 0 carries the DC step and the others the AC step, each multiplied by 4.
    EXPECT_EQ(c->dequantizer->lumaTable[0], 4 * kVP6DcQuant[5]);
    EXPECT_EQ(c->dequantizer->lumaTable[1], 4 * kVP6AcQuant[5]);
    EXPECT_EQ(c->dequantizer->chromaTable[63], 4 * kVP6AcQuant[5]);
    c->dequantizer->lumaTable[9] = 0;  // a rebuild would restore it
    ASSERT_TRUE(Parse(KeyFrame(8, 0, 1, 1, false, 5)));
    EXPECT_EQ(c->dequantizer->lumaTable[9], 0);
    // Another quantiser must rebuild the table, which overwrites the zero planted in entry 9.
    ASSERT_TRUE(Parse(KeyFrame(8, 0, 1, 1, false, 6)));
    EXPECT_EQ(c->dequantizer->lumaTable[9], 4 * kVP6AcQuant[6]);
}

// ---- transforms ----

TEST(Vp6Transform, VectorFormsMatchThePlainOnesForEveryVariant) {
    std::mt19937 random(3);
    int16_t dequant[64];
    for (int16_t& q : dequant) q = static_cast<int16_t>(4 + random() % 300);
    // The selector tells the transform how many leading coefficients can be nonzero. The list
    // takes the small values one by one and then values further up to the full 64.
    for (int selector : {0, 1, 2, 3, 4, 10, 11, 40, 64}) {
        for (int round = 0; round < 300; ++round) {
            alignas(16) int16_t a[64], b[64], ra[64], rb[64];
            // Coefficients lie in -64 to 63 at first and later in -2048 to 2047. Times a step of
            // up to 303 the later ones leave the 16-bit range, and both forms must still give
            // identical results.
            const int range = round < 200 ? 64 : 2048;  // the second lot overflows 16 bits on purpose
            // The generator returns an unsigned value. The inner cast makes it signed before the
            // range is subtracted, so the result can be negative.
            for (int i = 0; i < 64; ++i) a[i] = static_cast<int16_t>(static_cast<int>(random() % (2 * range)) - range);
            std::memcpy(b, a, sizeof(a));
            int32_t dirty = 64;
            VP6InverseTransform(selector, a, dequant, ra, &dirty);
            VP6InverseTransformPlain(selector, b, dequant, rb);
            ASSERT_EQ(std::memcmp(ra, rb, sizeof(ra)), 0) << "selector " << selector << " round " << round;
            // The coefficients are compared too, since the transform clears what it has read: both
            // forms must clear the same entries and leave the same ones.
            ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0);
        }
    }
}

TEST(Vp6Transform, DcOnlyRoundsAsSpecifiedAndVariantsClearOnlyWhatTheyRead) {
    int16_t dequant[64];
    for (int16_t& q : dequant) q = 1;
    alignas(16) int16_t coefficients[64] = {}, residual[64];
    // The pairs fit (dc + 15) >> 5 with a shift that rounds down: 17 gives 32 >> 5 = 1, 16 gives
    // 31 >> 5 = 0, -16 gives -1 >> 5 = -1 and -48 gives -33 >> 5 = -2.
    for (const auto& [dc, expected] : std::vector<std::pair<int16_t, int16_t>>{{17, 1}, {16, 0}, {-16, -1}, {-48, -2}}) {
        coefficients[0] = dc;
        VP6InverseTransformPlain(1, coefficients, dequant, residual);
        for (int16_t r : residual) ASSERT_EQ(r, expected) << dc;
        EXPECT_EQ(coefficients[0], 0);
    }
    // Selector 3 reads zigzag 0..2: a coefficient at 5 stays for the next block.
    coefficients[5] = 9;
    coefficients[2] = 4;
    // The mark is one past the leftover at 5. It must come back as 6, because that coefficient is
    // still in the buffer.
    int32_t dirty = 6;
    VP6InverseTransform(3, coefficients, dequant, residual, &dirty);
    EXPECT_EQ(coefficients[2], 0);
    EXPECT_EQ(coefficients[5], 9);
    EXPECT_EQ(dirty, 6);
}

// ---- prediction and loop filter ----

TEST(Vp6LoopFilter, StepsAcrossAnEdgeAreSmoothedByTheThresholdRule) {
    // Threshold 8 across flat areas: (step, correction).
    for (const auto& [step, f] : std::vector<std::pair<int, int>>{{16, 4}, {40, 6}, {60, 1}, {64, 0}, {-16, -4}}) {
        // Twelve lines of four samples, two on each side of the edge. Both sides are flat, so the
        // step alone decides the correction.
        uint8_t samples[12 * 4];
        for (int line = 0; line < 12; ++line) {
            samples[line * 4 + 0] = samples[line * 4 + 1] = 100;
            samples[line * 4 + 2] = samples[line * 4 + 3] = static_cast<uint8_t>(100 + step);
        }
        // The pointer names the first sample to the right of the edge; the filter reaches back to
        // the left of it.
        VP6LoopFilterVerticalEdge(8, samples + 2, 4);
        for (int line = 0; line < 12; ++line) {
            // The corrections fit (2 x step + 4) >> 3, folded back once past the threshold of 8:
            // step 16 gives 4; step 40 gives 10, which folds to 16 - 10 = 6; step 60 gives 15 and
            // so 1; step 64 gives 16 and so 0, which leaves a real picture edge alone.
            ASSERT_EQ(samples[line * 4 + 1], 100 + f) << step;
            ASSERT_EQ(samples[line * 4 + 2], 100 + step - f) << step;
            ASSERT_EQ(samples[line * 4 + 0], 100);
        }
    }
}

struct Vp6PredictionTest : ::testing::Test {
    static constexpr int kStride = 64;
    uint8_t plane[64 * 64];
    // The block starts at row and column 24, so 24 samples lie before it and 32 after it each way.
    // The largest vector used here, 17 quarter samples, and the filter taps around it stay inside
    // the plane.
    const uint8_t* origin = plane + 24 * kStride + 24;
    alignas(16) uint8_t copy[12 * 16];
    alignas(16) uint8_t out[64];
    Vp6PredictionTest() {
        std::mt19937 random(11);
        for (uint8_t& p : plane) p = static_cast<uint8_t>(random());
    }
    std::vector<uint8_t> Predict(VP6PredictionSettings s, VP6MotionVector v, bool luma = true) {
        VP6PredictBlock(s, origin, kStride, 0, 0, v, luma, copy, out);
        // A copy is returned because the next call overwrites the output buffer, and most checks
        // compare the results of two calls.
        return std::vector<uint8_t>(out, out + 64);
    }
    static VP6PredictionSettings Settings(int mode, int maxVector = 0, int threshold = 0) {
        VP6PredictionSettings s{};
        s.filterHeader = true;
        s.filterMode = mode;
        s.maxVectorCode = maxVector;
        s.varianceThreshold = threshold;
        // Row 16 is the tap row that the bicubic test looks up when it works out its own result.
        s.filterSelection = 16;
        return s;
    }
};

TEST_F(Vp6PredictionTest, ANegativeQuarterInterpolatesFromTheSampleToTheLeft) {
    const std::vector<uint8_t> p = Predict(Settings(0), VP6MotionVector{-1, 0});
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // A vector of -1 quarter splits into a full step of -1 and a fraction of 3 quarters,
            // or 6 eighths. The weights are 32 for the left sample and 96 for the sample itself:
            // 100 and 20 give (3200 + 1920 + 64) >> 7 = 40.
            const int a = origin[y * kStride + x - 1], b = origin[y * kStride + x];
            ASSERT_EQ(p[y * 8 + x], ((128 - 16 * 6) * a + 16 * 6 * b + 64) >> 7);
        }
    }
}

TEST_F(Vp6PredictionTest, BicubicTapsRoundAndClampAndTheTwoPassFormsAgree) {
    const VP6MotionVector v{5, 3};
    const std::vector<uint8_t> p = Predict(Settings(1), v);
    // Tap sets are indexed in eighths. The vector (5, 3) in quarters has a full offset of (1, 0)
    // and fractions 1 and 3, hence sets 2 and 6.
    const int16_t* wx = kVP6BicubicTaps[16][2];
    const int16_t* wy = kVP6BicubicTaps[16][6];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int column[4];
            for (int j = 0; j < 4; ++j) {
                const uint8_t* s = origin + (y + j - 1) * kStride + x + 1;  // full offset (1, 0)
                const int h = wx[0] * s[-1] + wx[1] * s[0] + wx[2] * s[1] + wx[3] * s[2];
                // The horizontal pass runs over four rows, from one above to two below, and each
                // result is rounded and clamped before the vertical pass. Keeping full precision
                // between the passes would give other samples.
                column[j] = std::clamp((h + 64) >> 7, 0, 255);
            }
            const int v2 = wy[0] * column[0] + wy[1] * column[1] + wy[2] * column[2] + wy[3] * column[3];
            ASSERT_EQ(p[y * 8 + x], std::clamp((v2 + 64) >> 7, 0, 255)) << x << "," << y;
        }
    }
}

TEST_F(Vp6PredictionTest, TheVectorLengthLimitAndTheVarianceTestChooseBilinear) {
    // maxVectorCode 3: up to 16 quarter samples stays bicubic, 17 is bilinear.
    EXPECT_EQ(Predict(Settings(2, 3), VP6MotionVector{16, 2}), Predict(Settings(1), VP6MotionVector{16, 2}));
    EXPECT_EQ(Predict(Settings(2, 3), VP6MotionVector{17, 2}), Predict(Settings(0), VP6MotionVector{17, 2}));
    // Shows that the two filters differ for this vector and these samples; otherwise the equality
    // above would prove nothing.
    EXPECT_NE(Predict(Settings(1), VP6MotionVector{17, 2}), Predict(Settings(0), VP6MotionVector{17, 2}));
    // Random samples have a large variance: a threshold below it keeps bicubic, above it not.
    const int variance = VP6BlockVariance(origin, kStride);
    // The comparison is strict: a threshold equal to the variance keeps bicubic and one more
    // selects bilinear. The vector (1, 1) has no full offset, so the variance at the origin is the
    // one that counts.
    EXPECT_EQ(Predict(Settings(2, 0, variance), VP6MotionVector{1, 1}), Predict(Settings(1), VP6MotionVector{1, 1}));
    EXPECT_EQ(Predict(Settings(2, 0, variance + 1), VP6MotionVector{1, 1}), Predict(Settings(0), VP6MotionVector{1, 1}));
    // Chroma always interpolates bilinearly.
    EXPECT_EQ(Predict(Settings(1), VP6MotionVector{3, 5}, false), Predict(Settings(0), VP6MotionVector{3, 5}, false));
}

TEST(Vp6Prediction, VarianceIsTakenOverTheEvenSamples) {
    uint8_t block[64];
    // Odd columns hold 255 and even ones ten times the row, so a sample taken from an odd column
    // or row would change the result.
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>((i % 2) ? 255 : (i / 8) * 10);
    int sum = 0, squares = 0;
    for (int r = 0; r < 8; r += 2) {
        for (int c = 0; c < 8; c += 2) {
            sum += block[r * 8 + c];
            squares += block[r * 8 + c] * block[r * 8 + c];
        }
    }
    // The 16 samples are 0, 20, 40 and 60, four times each. Their sum is 480 and their squares add
    // up to 22400, so the result is (358400 - 230400) >> 8 = 500.
    EXPECT_EQ(VP6BlockVariance(block, 8), (16 * squares - sum * sum) >> 8);
}

// ---- Huffman trees ----

int CodeLength(const VP6HuffmanTree& t, int symbol, int slot = 0, int depth = 0) {
    for (int b = 0; b < 2; ++b) {
        // An odd slot value is a leaf with the symbol in the upper bits, an even one leads to the
        // child slot v >> 1. Slot 0 is the root.
        const int v = t.slots[slot][b];
        if ((v & 1) && (v >> 1) == symbol) return depth + 1;
        if (!(v & 1)) {
            const int d = CodeLength(t, symbol, v >> 1, depth + 1);
            if (d > 0) return d;
        }
    }
    // Zero means the symbol is not below this slot. It cannot be mistaken for a length, since a
    // leaf is at least one bit deep.
    return 0;
}

TEST(Vp6Huffman, EqualWeightsPutLaterSymbolsFirst) {
    uint32_t w[12];
    for (uint32_t& x : w) x = 7;
    VP6HuffmanTree t;
    VP6BuildHuffmanTree(w, 12, &t);
    // Twelve symbols need eleven inner nodes, slots 0 to 10. Slot 10 pairs the last two symbols,
    // with 11 on branch 0 and 10 on branch 1.
    EXPECT_EQ(t.slots[10][0], 2 * 11 + 1);
    EXPECT_EQ(t.slots[10][1], 2 * 10 + 1);
}

TEST(Vp6Huffman, EverySymbolGetsACodeEvenAtWeightZeroAndTheCodesAreComplete) {
    uint8_t p[11];
    std::memset(p, 255, sizeof(p));
    uint32_t w[12];
    VP6TokenWeights(p, w);
    EXPECT_EQ(w[0], 0u);  // 255' = 0 below the first node
    VP6HuffmanTree t;
    VP6BuildHuffmanTree(w, 12, &t);
    double kraft = 0;
    for (int s = 0; s < 12; ++s) {
        const int length = CodeLength(t, s);
        ASSERT_GT(length, 0) << s;
        // A code of n bits takes up 1 / 2^n of all bit patterns; lengths 1, 2 and 2 would give 0.5
        // + 0.25 + 0.25. A sum of 1 means that no pattern is unused. Powers of two are exact in a
        // double.
        kraft += 1.0 / (1 << length);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    // The byte lookup agrees with walking the tree.
    for (int bits = 0; bits < 256; ++bits) {
        const uint16_t e = t.lookup[bits];
        // Codes longer than the 8 bits looked up are only flagged in the table. Other entries hold
        // the length in the low 4 bits and the symbol above them: symbol 3 with 2 bits is 3 x 16 +
        // 2 = 50.
        if (e & kVP6HuffmanDeeper) continue;
        EXPECT_EQ(CodeLength(t, e >> 4), e & 15);
    }
}

// ---- scan tables, selectors and candidates ----

TEST(Vp6ScanTables, DefaultBandsKeepTheZigzagOrderAndSelectorsDependOnTheVersion) {
    VP6CoefficientModel m{};
    std::memcpy(m.reorderBand, kVP6DefaultReorderBand, 64);
    VP6BuildScanTables(&m, 6);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(m.positionOf[k], k);
    EXPECT_EQ(m.selectorOf[1], 1);  // DC only in versions 6 and below
    VP6BuildScanTables(&m, 7);
    EXPECT_EQ(m.selectorOf[1], 2);
    // Position 3 moved before 2: after coding positions 0, 1 and 3 the next index holds 2, so
    // the largest coded position is 3 and versions 6 and below give a selector of 3, whose
    // transform reads zigzag 0..2 only; version 8 gives 4.
    m.reorderBand[2] = 1;
    // Lower bands are coded first and a band keeps its positions in rising order. Position 3 joins
    // band 0 and so moves ahead of position 2.
    m.reorderBand[3] = 0;
    VP6BuildScanTables(&m, 6);
    EXPECT_EQ(m.positionOf[2], 3);
    EXPECT_EQ(m.positionOf[3], 2);
    EXPECT_EQ(m.selectorOf[3], 3);
    VP6BuildScanTables(&m, 8);
    // Version 8 counts up to the largest position coded so far: 3, plus 1, is 4.
    EXPECT_EQ(m.selectorOf[3], 4);
}

TEST(Vp6Candidates, ContextsAndPredictionFollowWhereTheNeighboursAre) {
    const int stride = 9;
    std::vector<uint8_t> modes(stride * 9, Intra);
    std::vector<VP6MotionVector> vectors(modes.size(), VP6MotionVector{0, 0});
    int32_t offsets[12];
    // Each neighbour is a column and row offset, turned into one index step for this stride. The
    // cell in the middle of the 9 x 9 grid has four cells on every side.
    for (int i = 0; i < 12; ++i) offsets[i] = kVP6NeighbourOffsets[i][0] + kVP6NeighbourOffsets[i][1] * stride;
    const int cell = 4 * stride + 4;
    VP6Candidates c;
    VP6FindCandidates(modes.data(), vectors.data(), cell, offsets, kVP6RefPrevious, &c);
    // The context tells how many different vectors were found: 1 for none, 2 for one and 0 for
    // two.
    EXPECT_EQ(VP6ModeContext(c), 1);
    EXPECT_TRUE(VP6DeltaPrediction(c).IsZero());
    // Only the up-left neighbour (index 2) has a vector: near uses it, delta predicts from zero.
    modes[cell + offsets[2]] = InterDeltaPrevious;
    vectors[cell + offsets[2]] = VP6MotionVector{6, -2};
    VP6FindCandidates(modes.data(), vectors.data(), cell, offsets, kVP6RefPrevious, &c);
    EXPECT_EQ(VP6ModeContext(c), 2);
    EXPECT_EQ(c.first, (VP6MotionVector{6, -2}));
    EXPECT_EQ(c.firstIndex, 2);
    EXPECT_TRUE(VP6DeltaPrediction(c).IsZero());
    // A golden neighbour is no candidate of the previous frame; a second different vector is.
    modes[cell + offsets[0]] = InterDeltaGolden;
    vectors[cell + offsets[0]] = VP6MotionVector{1, 1};
    modes[cell + offsets[5]] = InterNearPrevious;
    vectors[cell + offsets[5]] = VP6MotionVector{-3, 0};
    VP6FindCandidates(modes.data(), vectors.data(), cell, offsets, kVP6RefPrevious, &c);
    EXPECT_EQ(VP6ModeContext(c), 0);
    // The search for the previous frame still finds the up-left vector first, so the new one at
    // index 5 comes second and the golden vector at index 0 is passed over.
    EXPECT_EQ(c.second, (VP6MotionVector{-3, 0}));
    VP6FindCandidates(modes.data(), vectors.data(), cell, offsets, kVP6RefGolden, &c);
    EXPECT_EQ(c.first, (VP6MotionVector{1, 1}));
    // For the golden frame the match sits at index 0, and there the delta prediction does take the
    // vector, unlike the match at index 2 above.
    EXPECT_EQ(VP6DeltaPrediction(c), (VP6MotionVector{1, 1}));
}

TEST(Vp6Candidates, FourVectorChromaAveragesRoundAwayFromTheMiddle) {
    // The sum of four vectors is divided by 4 and rounded to the nearest, halves away from zero: 2
    // / 4 gives 1, -2 / 4 gives -1 and 6 / 4 gives 2, while 1 and -1 give 0.
    for (const auto& [sum, chroma] : std::vector<std::pair<int, int>>{{-1, 0}, {-3, -1}, {2, 1}, {1, 0}, {-2, -1}, {6, 2}}) {
        EXPECT_EQ(VP6ChromaAverage(sum), chroma) << sum;
    }
}

TEST(Vp6ModeModel, DerivedProbabilitiesStayInsideOneTo255) {
    VP6ModeModel m{};
    for (int ctx = 0; ctx < 3; ++ctx) {
        for (int mode = 0; mode < 10; ++mode) {
            // Together the two patterns cover modes with both weights at 255, with just one, and
            // with neither. Mode 2 has neither, so the 1 added to the divisor is what prevents a
            // division by zero.
            m.repeatWeight[ctx][mode] = static_cast<uint8_t>(mode % 2 ? 255 : 0);
            m.typeWeight[ctx][mode] = static_cast<uint8_t>(mode % 3 ? 0 : 255);
        }
    }
    VP6ModeModelDerive(&m);
    for (int ctx = 0; ctx < 3; ++ctx) {
        for (int p = 0; p < 10; ++p) {
            // Mode 1, with weights 255 and 0, comes closest to the limit: 255 - 255 x 255 / 256 =
            // 255 - 254 = 1.
            EXPECT_GE(m.sameModeProbability[ctx][p], 1);
            // Ten modes make a tree of nine inner nodes. A node whose branches have no weight must
            // still get a usable probability.
            for (int n = 0; n < 9; ++n) EXPECT_GE(m.modeTreeProbability[ctx][p][n], 1);
        }
    }
    VP6ModeModelLoadDefaults(&m);
    VP6ModeModelDerive(&m);
    // Context 1, previous mode 0: 255 - 255 x 229 / (229 + 8 + 1).
    EXPECT_EQ(m.sameModeProbability[1][0], 255 - 255 * 229 / 238);
}

TEST(Vp6ModeModel, DeltasPastTheEndsOfAWeightStopAtZeroAnd255) {
    VP6DecoderContext* c = VP6DecoderContextCreate(0, 0);
    ASSERT_NE(c, nullptr);
    // Deltas are added to the weights already in the model, so it needs known values before the
    // parse.
    VP6ModeModelLoadDefaults(&c->modeModel);
    BoolEncoder e;
    auto large = [&](int quarter, bool negative) {  // 4 x a 7-bit literal
        e.Encode(1, 205);
        e.Encode128(negative);
        e.Encode(1, 171);
        e.Encode(1, 199);
        e.Literal(static_cast<uint32_t>(quarter), 7);
    };
    // Every weight has its own flag, even when it does not change. Leaving one out would shift all
    // the symbols after it.
    auto none = [&] { e.Encode(0, 205); };
    // Context 0, the defaults: mode 0's weights (69, 42) get +508 and -508.
    e.Encode(0, 174);
    e.Encode(1, 254);
    // The repeat weight is sent before the type weight: 69 + 508 stops at 255 and 42 - 508 at 0.
    large(127, false);
    large(127, true);
    for (int i = 0; i < 18; ++i) none();  // modes 1 to 9, both weights
    // Context 1, predefined set 3: mode 0's weights (209, 5) get +80 and -8 (the short form).
    e.Encode(1, 174);
    // The set is loaded first and the deltas apply to it, not to the defaults: 209 + 80 stops at
    // 255 and 5 - 8 at 0.
    e.Literal(3, 4);
    e.Encode(1, 254);
    large(20, false);
    e.Encode(1, 205);
    e.Encode128(1);
    e.Encode(0, 171);
    e.Encode(0, 83);
    for (int i = 0; i < 18; ++i) none();  // modes 1 to 9, both weights
    // Context 2: nothing.
    e.Encode(0, 174);
    e.Encode(0, 254);
    const std::vector<uint8_t> bytes = e.Finish();
    c->boolDecoder[0].Setup(bytes.data(), bytes.data() + bytes.size());
    VP6ParseModeModels(c);
    const VP6ModeModel& m = c->modeModel;
    EXPECT_EQ(m.repeatWeight[0][0], 255);
    EXPECT_EQ(m.typeWeight[0][0], 0);
    EXPECT_EQ(m.repeatWeight[0][3], kVP6DefaultRepeatWeight[0][3]);
    EXPECT_EQ(m.repeatWeight[1][0], 255);
    EXPECT_EQ(m.typeWeight[1][0], 0);
    // Mode 2 got no delta, so its weight shows that the whole predefined set was loaded.
    EXPECT_EQ(m.typeWeight[1][2], kVP6PredefinedModeWeights[1][3][2][1]);
    EXPECT_EQ(m.typeWeight[2][0], kVP6DefaultTypeWeight[2][0]);
    // The probabilities are derived from the clamped weights: 255 - 255 x 255 / 256.
    EXPECT_EQ(m.sameModeProbability[0][0], 1);
    // Checks after the creation are nonfatal, so this line is reached even when one fails. A fatal
    // one added between them would leak the context.
    VP6DecoderContextDestroy(c);
}

}  // namespace
