// The VP6 coefficient layer on its own: the per-frame model parse, the boolean and the Huffman
// token decode of single blocks (zero runs, runs past the end, the zero-run counters) and DC
// prediction between neighbours of different reference frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Vp6TestEncoder.h"
#include "kestrel/media/vp6/VP6DecoderContext.h"
#include "kestrel/media/vp6/VP6Huffman.h"
#include "kestrel/media/vp6/VP6Tables.h"

using namespace codecs;
using vp6test::BitWriter;
using vp6test::BoolEncoder;

namespace {

struct Vp6CoefficientsTest : ::testing::Test {
    VP6DecoderContext* c = VP6DecoderContextCreate(0, 0);
    std::vector<uint8_t> bytes;
    VP6BlockContext above[6] = {}, left[6] = {};

    Vp6CoefficientsTest() {
        // The key-frame state: every node 128, the default bands, version 8.
        VP6CoefficientModel& m = c->coefficientModel;
        std::memset(m.dcValue, 128, sizeof(m.dcValue));
        std::memset(m.acValue, 128, sizeof(m.acValue));
        std::memcpy(m.run, kVP6DefaultRun, sizeof(m.run));
        c->header.version = 8;
        VP6ResetCoefficientReorder(c);
        VP6DeriveDcContexts(&m);
        for (int b = 0; b < 6; ++b) {
            above[b] = left[b] = VP6BlockContext{0, kVP6RefNone, 0};
            c->blocks[b].above = &above[b];
            c->blocks[b].left = &left[b];
        }
    }
    ~Vp6CoefficientsTest() override { VP6DecoderContextDestroy(c); }

    VP6BoolDecoder* Bool(BoolEncoder& e, int which) {
        bytes = e.Finish();
        c->boolDecoder[which].Setup(bytes.data(), bytes.data() + bytes.size());
        return &c->boolDecoder[which];
    }
    // Writes the model updates of one frame: `dc` and `ac` give the value sent for a node, or 0.
    template <typename Dc, typename Ac>
    void ParseModels(bool key, Dc dc, Ac ac) {
        BoolEncoder e;
        for (int pt = 0; pt < 2; ++pt) {
            for (int node = 0; node < 11; ++node) {
                const int p = dc(pt, node);
                e.Encode(p != 0, kVP6DcUpdate[pt][node]);
                if (p != 0) e.Probability(static_cast<uint8_t>(p));
            }
        }
        e.Encode(0, 128);  // no new bands
        for (int r = 0; r < 2; ++r) {
            for (int node = 0; node < 14; ++node) e.Encode(0, kVP6RunUpdate[r][node]);
        }
        for (int ct = 0; ct < 3; ++ct) {
            for (int pt = 0; pt < 2; ++pt) {
                for (int group = 0; group < 6; ++group) {
                    for (int node = 0; node < 11; ++node) {
                        const int p = ac(ct, pt, group, node);
                        e.Encode(p != 0, kVP6AcUpdate[ct][pt][group][node]);
                        if (p != 0) e.Probability(static_cast<uint8_t>(p));
                    }
                }
            }
        }
        c->header.interFrame = !key;
        c->header.huffman = false;
        Bool(e, 0);
        VP6ParseCoefficientModels(c);
    }
};

TEST_F(Vp6CoefficientsTest, KeyFramesFillUnsentNodesFromTheLastValueSentForThatNode) {
    std::memset(c->coefficientModel.acValue, 7, sizeof(c->coefficientModel.acValue));
    // A key frame sending only DC node 0 of luma (60): every later unsent node 0, chroma DC and
    // all the AC tables included, takes 60; the other nodes take 128.
    ParseModels(
        true, [](int pt, int node) { return pt == 0 && node == 0 ? 60 : 0; }, [](int, int, int, int) { return 0; });
    const VP6CoefficientModel& m = c->coefficientModel;
    for (int pt = 0; pt < 2; ++pt) {
        for (int node = 0; node < 11; ++node) ASSERT_EQ(m.dcValue[pt][node], node == 0 ? 60 : 128) << pt << node;
        for (int ct = 0; ct < 3; ++ct) {
            for (int g = 0; g < 6; ++g) {
                for (int node = 0; node < 11; ++node) ASSERT_EQ(m.acValue[pt][ct][g][node], node == 0 ? 60 : 128);
            }
        }
    }
    EXPECT_EQ(std::memcmp(m.run, kVP6DefaultRun, sizeof(m.run)), 0);
    // An inter frame keeps what it does not send, and a sent value is no default for later nodes.
    ParseModels(
        false, [](int, int) { return 0; },
        [](int ct, int pt, int g, int node) { return ct == 0 && pt == 0 && g == 0 && node == 2 ? 200 : 0; });
    EXPECT_EQ(m.dcValue[0][0], 60);
    EXPECT_EQ(m.acValue[0][0][0][2], 200);
    EXPECT_EQ(m.acValue[0][0][1][2], 128);
    EXPECT_EQ(m.acValue[1][2][5][0], 60);
    // The DC node probabilities of each neighbour context follow the DC values.
    EXPECT_EQ(m.dcContext[0][0][0], ((60 * 122 + 128) >> 8) + 133);
    EXPECT_EQ(m.dcContext[1][2][1], 1);
}

TEST_F(Vp6CoefficientsTest, BooleanTokensSkipTheFirstNodeAfterAZeroRunAndEndPastTheLastIndex) {
    const VP6CoefficientModel& m = c->coefficientModel;
    BoolEncoder e;
    // Block 0: DC token 0; a run of 4 from index 1; -1 at index 5 (no first node after the run);
    // then an escaped run of 9 + 63 from index 6, which carries the index past 63.
    e.Encode(0, m.dcContext[0][0][0]);
    const uint8_t* p = m.acValue[0][0][0];
    e.Encode(0, p[0]);
    e.Encode(1, p[1]);
    e.Encode(0, m.run[0][0]);
    e.Encode(1, m.run[0][1]);
    e.Encode(1, m.run[0][3]);
    p = m.acValue[0][0][kVP6CoefficientGroup[5]];
    e.Encode(0, p[2]);
    e.Encode128(1);
    p = m.acValue[0][1][kVP6CoefficientGroup[6]];
    e.Encode(0, p[0]);
    e.Encode(1, p[1]);
    e.Encode(1, m.run[1][0]);
    e.Encode(1, m.run[1][4]);
    for (int i = 0; i < 6; ++i) e.Encode(1, m.run[1][8 + i]);
    // Block 1, sharing block 0's left context: DC 3, then end of block at index 1.
    e.Encode(1, m.dcContext[0][0][0]);
    e.Encode(1, m.dcContext[0][0][2]);
    e.Encode(0, m.dcContext[0][0][3]);
    e.Encode(1, m.dcContext[0][0][4]);
    e.Encode(0, m.dcValue[0][5]);
    e.Encode128(0);
    p = m.acValue[0][2][0];
    e.Encode(0, p[0]);
    e.Encode(0, p[1]);
    e.Literal(0x5A, 8);  // what follows the blocks
    VP6BoolDecoder* d = Bool(e, 1);
    c->blocks[1].left = &left[0];
    VP6DecodeBlockTokens(c, d, 0);
    EXPECT_EQ(c->blocks[0].coefficients[0], 0);
    EXPECT_EQ(c->blocks[0].coefficients[5], -1);
    EXPECT_EQ(c->blocks[0].selector, m.selectorOf[63]);
    EXPECT_EQ(above[0].notNull, 0);
    VP6DecodeBlockTokens(c, d, 1);
    EXPECT_EQ(c->blocks[1].coefficients[0], 3);
    EXPECT_EQ(c->blocks[1].selector, 2);  // selectorOf[1] in version 8
    EXPECT_EQ(left[0].notNull, 1);
    EXPECT_EQ(above[1].notNull, 1);
    EXPECT_EQ(d->DecodeLiteral(8), 0x5Au);
}

// The code of a symbol in a tree, most significant bit first.
bool CodeOf(const VP6HuffmanTree& t, int symbol, int slot, uint32_t prefix, int length, uint32_t* bits, int* size) {
    for (int branch = 0; branch < 2; ++branch) {
        const int v = t.slots[slot][branch];
        const uint32_t code = prefix << 1 | static_cast<uint32_t>(branch);
        if (v & 1) {
            if ((v >> 1) != symbol) continue;
            *bits = code;
            *size = length + 1;
            return true;
        }
        if (CodeOf(t, symbol, v >> 1, code, length + 1, bits, size)) return true;
    }
    return false;
}

TEST_F(Vp6CoefficientsTest, HuffmanZeroRunCountersCoverTheNextBlocksOfTheirPlaneType) {
    const VP6CoefficientModel& m = c->coefficientModel;
    VP6BuildHuffmanTables(m, &c->huffmanTables);
    const VP6HuffmanTables& t = c->huffmanTables;
    BitWriter w;
    auto put = [&](const VP6HuffmanTree& tree, int symbol) {
        uint32_t bits = 0;
        int size = 0;
        ASSERT_TRUE(CodeOf(tree, symbol, 0, 0, 0, &bits, &size)) << symbol;
        w.Put(bits, size);
    };
    // Block 0 (luma): a zero DC with a count of 1, then end of block at index 1 with a count
    // of 2 + 1.
    put(t.dc[0], 0);
    w.Put(1, 2);
    put(t.ac[0][0][0], kVP6EndOfBlock);
    w.Put(2, 2);
    w.Put(1, 2);
    // Block 1 (luma) reads nothing. Block 4 (chroma): DC -(67 + 100), then an escaped run of
    // 9 + 63 from index 1.
    put(t.dc[1], 10);
    w.Put(100, 11);
    w.Put(1, 1);
    put(t.ac[1][2][0], 0);
    put(t.run[0], kVP6RunEscape);
    w.Put(63, 6);
    // Block 2 (luma): DC 1; its AC is covered by the count.
    put(t.dc[0], 1);
    w.Put(0, 1);
    w.Put(0xA5, 8);  // what follows the blocks
    bytes = w.Finish();
    c->huffmanReader.Setup(bytes.data(), bytes.data() + bytes.size());
    c->nullDc[0] = c->nullDc[1] = c->nullAc[0] = c->nullAc[1] = 0;

    VP6DecodeBlockTokensHuffman(c, 0);
    EXPECT_EQ(c->blocks[0].selector, m.selectorOf[1]);
    EXPECT_EQ(c->nullDc[0], 1);
    EXPECT_EQ(c->nullAc[0], 3);
    VP6DecodeBlockTokensHuffman(c, 1);
    EXPECT_EQ(c->blocks[1].coefficients[0], 0);
    EXPECT_EQ(c->blocks[1].selector, m.selectorOf[1]);
    EXPECT_EQ(c->nullDc[0], 0);
    EXPECT_EQ(c->nullAc[0], 2);
    VP6DecodeBlockTokensHuffman(c, 4);
    EXPECT_EQ(c->blocks[4].coefficients[0], -167);
    EXPECT_EQ(c->blocks[4].selector, m.selectorOf[63]);
    EXPECT_EQ(c->nullAc[1], 0);
    VP6DecodeBlockTokensHuffman(c, 2);
    EXPECT_EQ(c->blocks[2].coefficients[0], 1);
    EXPECT_EQ(c->blocks[2].selector, m.selectorOf[1]);
    EXPECT_EQ(c->nullAc[0], 1);
    EXPECT_EQ(c->huffmanReader.Read(8), 0xA5u);
}

TEST_F(Vp6CoefficientsTest, TheDcPredictorComesFromTheNeighboursOfTheBlocksReference) {
    struct Case {
        int16_t aboveReference, leftReference;
        int reference;
        bool fromPrevious;  // else from the neighbours
        int predictor;
    };
    // Above DC 40, left DC -15, the previous DC of the reference 7 at the start.
    const Case cases[] = {
        {kVP6RefPrevious, kVP6RefPrevious, kVP6RefPrevious, false, 12},  // (40 - 15) / 2 toward zero
        {kVP6RefGolden, kVP6RefPrevious, kVP6RefPrevious, false, -15},
        {kVP6RefPrevious, kVP6RefGolden, kVP6RefPrevious, false, 40},
        {kVP6RefGolden, kVP6RefIntra, kVP6RefPrevious, true, 0},
        {kVP6RefNone, kVP6RefNone, kVP6RefIntra, true, 0},
    };
    for (const Case& k : cases) {
        for (int b = 0; b < 6; ++b) {
            above[b] = VP6BlockContext{1, k.aboveReference, 40};
            left[b] = VP6BlockContext{1, k.leftReference, -15};
            c->blocks[b].coefficients[0] = static_cast<int16_t>(b);
        }
        for (auto& plane : c->prevDc) plane[k.reference] = 7;
        VP6PredictDc(c, k.reference);
        // Each block's final DC is the previous DC of its plane for the next one.
        int previous[3] = {7, 7, 7};
        for (int b = 0; b < 6; ++b) {
            const int plane = b < 4 ? 0 : b - 3;
            const int dc = b + (k.fromPrevious ? previous[plane] : k.predictor);
            ASSERT_EQ(c->blocks[b].coefficients[0], dc) << b;
            ASSERT_EQ(above[b].dc, dc);
            ASSERT_EQ(left[b].referenceFrame, k.reference);
            previous[plane] = dc;
        }
        for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(c->prevDc[plane][k.reference], previous[plane]);
    }
}

}  // namespace
