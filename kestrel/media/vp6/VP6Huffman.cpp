/*
 * Turns the probabilities of the boolean models into symbol weights, builds Huffman trees from
 * them, and decodes block coefficients with those trees. The tables have to be built after the
 * frame's coefficient models are known and before its first block. The nullDc and nullAc counters
 * in the context carry runs from one block to later ones, so blocks must be decoded in stream
 * order.
 */
#include "kestrel/media/vp6/VP6Huffman.h"

#include "kestrel/media/vp6/VP6DecoderContext.h"
#include "kestrel/media/vp6/VP6Tables.h"

namespace codecs {

namespace {

// Products round down and the inverse is taken from 255, so two branches add up to slightly less
// than their parent: 200 split at 128 gives 100 and 99. The tree shape depends on these exact
// results.
inline uint32_t Mul8(uint32_t a, uint32_t b) { return (a * b) >> 8; }
inline uint32_t Inv(uint32_t x) { return 255 - x; }

inline int ReadSymbol(VP6BitReader* r, const VP6HuffmanTree& tree) {
    // For a short code, an entry of 11 << 4 | 3 = 179 means symbol 11 after 3 bits, and just those
    // 3 are consumed. A longer code uses up all 8 bits and goes on bit by bit from the stored
    // slot.
    const uint16_t e = tree.lookup[r->Peek8()];
    if (!(e & kVP6HuffmanDeeper)) {
        r->Skip(e & 15);
        return e >> 4;
    }
    r->Skip(8);
    int slot = e & 0xff;
    for (;;) {
        const int v = tree.slots[slot][r->ReadBit()];
        if (v & 1) return v >> 1;
        slot = v >> 1;
    }
}

// The count of following blocks of the same plane type that repeat a missing DC or AC.
int ZeroRunCount(VP6BitReader* r) {
    // The ranges join up: 0 and 1 directly, 2 to 5, 6 to 9, then 10 to 73. The block being decoded
    // is not counted.
    int c = static_cast<int>(r->Read(2));
    if (c == 2) return 2 + static_cast<int>(r->Read(2));
    if (c == 3) return r->ReadBit() ? 10 + static_cast<int>(r->Read(6)) : 6 + static_cast<int>(r->Read(2));
    return c;
}

inline int ReadValue(VP6BitReader* r, int symbol, int* ct) {
    int value;
    if (symbol <= 4) {
        value = symbol;
    } else {
        const int category = symbol - 5;
        value = kVP6CategoryBase[category] + static_cast<int>(r->Read(kVP6CategoryBits[category]));
    }
    *ct = value == 1 ? 1 : 2;
    // The sign bit is read without a test for zero, since callers handle symbol 0 themselves.
    return r->ReadBit() ? -value : value;
}

}  // namespace

// A symbol's weight is the product of the branch probabilities on its path through the boolean
// token tree. The order of the products matters because each one rounds. With every p at 128,
// w[11] is 64 while w[0] and w[1] are 63.
void VP6TokenWeights(const uint8_t p[11], uint32_t w[kVP6TokenSymbols]) {
    w[11] = Mul8(p[1], p[0]);
    w[0] = Mul8(Inv(p[1]), p[0]);
    w[1] = Mul8(p[2], Inv(p[0]));
    const uint32_t B = Mul8(Inv(p[2]), Inv(p[0]));
    const uint32_t C = Mul8(p[3], B);
    w[2] = Mul8(p[4], C);
    const uint32_t C2 = Mul8(Inv(p[4]), C);
    w[3] = Mul8(p[5], C2);
    w[4] = Mul8(Inv(p[5]), C2);
    const uint32_t B2 = Mul8(Inv(p[3]), B);
    const uint32_t D = Mul8(p[6], B2);
    w[5] = Mul8(p[7], D);
    w[6] = Mul8(Inv(p[7]), D);
    const uint32_t B3 = Mul8(Inv(p[6]), B2);
    const uint32_t E = Mul8(p[8], B3);
    w[7] = Mul8(p[9], E);
    w[8] = Mul8(Inv(p[9]), E);
    const uint32_t B4 = Mul8(Inv(p[8]), B3);
    w[9] = Mul8(p[10], B4);
    w[10] = Mul8(Inv(p[10]), B4);
}

void VP6RunWeights(const uint8_t p[14], uint32_t w[kVP6RunSymbols]) {
    const uint32_t a = Mul8(p[1], p[0]);
    w[0] = Mul8(p[2], a);
    w[1] = Mul8(Inv(p[2]), a);
    const uint32_t b = Mul8(Inv(p[1]), p[0]);
    w[2] = Mul8(p[3], b);
    w[3] = Mul8(Inv(p[3]), b);
    const uint32_t f = Mul8(p[4], Inv(p[0]));
    const uint32_t c = Mul8(p[5], f);
    w[4] = Mul8(p[6], c);
    w[5] = Mul8(Inv(p[6]), c);
    const uint32_t d = Mul8(Inv(p[5]), f);
    w[6] = Mul8(p[7], d);
    w[7] = Mul8(Inv(p[7]), d);
    w[8] = Mul8(Inv(p[4]), Inv(p[0]));
}

// Repeatedly joins the two lightest nodes. Slots are handed out downwards, so the last join lands
// in slot 0, the root. Weights 5, 1, 3 first join symbols 1 and 2 into slot 1 with weight 4, then
// that slot and symbol 0, giving the codes 00, 01 and 1 for symbols 1, 2 and 0. The count must be
// from 2 to 12.
void VP6BuildHuffmanTree(const uint32_t* weights, int n, VP6HuffmanTree* tree) {
    struct Node {
        uint32_t weight;
        int16_t value;
    };
    Node list[kVP6TokenSymbols];
    int size = 0;
    // Sorted by weight; a node goes before every node of the same weight.
    auto insert = [&](Node node) {
        int at = 0;
        while (at < size && list[at].weight < node.weight) ++at;
        for (int i = size; i > at; --i) list[i] = list[i - 1];
        list[at] = node;
        ++size;
    };
    for (int s = 0; s < n; ++s) insert(Node{weights[s] ? weights[s] : 1, static_cast<int16_t>(2 * s + 1)});
    for (int slot = n - 2; slot >= 0; --slot) {
        const Node a = list[0], b = list[1];
        for (int i = 2; i < size; ++i) list[i - 2] = list[i];
        size -= 2;
        tree->slots[slot][0] = a.value;
        tree->slots[slot][1] = b.value;
        insert(Node{a.weight + b.weight, static_cast<int16_t>(2 * slot)});
    }
    // The lookup by 8 bits: walk the tree for every byte value.
    for (int bits = 0; bits < 256; ++bits) {
        int slot = 0, length = 0;
        uint16_t entry = 0;
        for (;;) {
            const int v = tree->slots[slot][(bits >> (7 - length)) & 1];
            ++length;
            // The leaf test precedes the length test, so a code of exactly 8 bits still gets a
            // direct entry. Twelve symbols can need codes of up to 11 bits.
            if (v & 1) {
                entry = static_cast<uint16_t>((v >> 1) << 4 | length);
                break;
            }
            slot = v >> 1;
            if (length == 8) {
                entry = static_cast<uint16_t>(kVP6HuffmanDeeper | slot);
                break;
            }
        }
        tree->lookup[bits] = entry;
    }
}

void VP6BuildHuffmanTables(const VP6CoefficientModel& m, VP6HuffmanTables* t) {
    uint32_t w[kVP6TokenSymbols];
    for (int pt = 0; pt < 2; ++pt) {
        VP6TokenWeights(m.dcValue[pt], w);
        VP6BuildHuffmanTree(w, kVP6TokenSymbols, &t->dc[pt]);
        // Here pt is merely an index: the block decoder picks the run tree by coefficient
        // position, below 6 or not, and not by plane type.
        VP6RunWeights(m.run[pt], w);
        VP6BuildHuffmanTree(w, kVP6RunSymbols, &t->run[pt]);
        for (int ct = 0; ct < 3; ++ct) {
            for (int group = 0; group < 4; ++group) {
                VP6TokenWeights(m.acValue[pt][ct][group], w);
                VP6BuildHuffmanTree(w, kVP6TokenSymbols, &t->ac[pt][ct][group]);
            }
        }
    }
}

// Stores nonzero values only, so the coefficients must be zero on entry. The context ct is 0 after
// a zero, 1 after a magnitude of one and 2 after a larger one.
void VP6DecodeBlockTokensHuffman(VP6DecoderContext* c, int b) {
    VP6BlockRecord* block = &c->blocks[b];
    const VP6CoefficientModel& m = c->coefficientModel;
    const VP6HuffmanTables& t = c->huffmanTables;
    VP6BitReader* r = &c->huffmanReader;
    const int pt = b < 4 ? 0 : 1;
    int16_t* coefficients = block->coefficients;
    int ct = 0;
    // 1. DC.
    if (c->nullDc[pt] > 0) {
        --c->nullDc[pt];
    } else {
        const int symbol = ReadSymbol(r, t.dc[pt]);
        if (symbol == kVP6EndOfBlock) {
            block->selector = m.selectorOf[0];
            return;
        }
        if (symbol == 0) {
            c->nullDc[pt] = ZeroRunCount(r);
        } else {
            coefficients[0] = static_cast<int16_t>(ReadValue(r, symbol, &ct));
        }
    }
    // 2. The first AC of a run of blocks without any.
    if (c->nullAc[pt] > 0) {
        --c->nullAc[pt];
        block->selector = m.selectorOf[1];
        return;
    }
    // 3. AC.
    int k = 1, top = 1;
    while (k < 64) {
        const int group = kVP6CoefficientGroup[k] < 3 ? kVP6CoefficientGroup[k] : 3;
        const int symbol = ReadSymbol(r, t.ac[pt][ct][group]);
        if (symbol == 0) {
            const int s = ReadSymbol(r, t.run[k >= 6 ? 1 : 0]);
            // Symbols 0 to 7 skip 1 to 8 coefficients, the escape 9 to 72. This can carry k past
            // 63, which ends the loop and is why the selector index below is capped.
            k += s == kVP6RunEscape ? 9 + static_cast<int>(r->Read(6)) : s + 1;
            ct = 0;
        } else if (symbol == kVP6EndOfBlock) {
            // An end at the first AC position also tells how many later blocks of this plane type
            // have no AC.
            if (k == 1) c->nullAc[pt] = ZeroRunCount(r);
            break;
        } else {
            const int position = m.positionOf[k];
            coefficients[position] = static_cast<int16_t>(ReadValue(r, symbol, &ct));
            if (position >= top) top = position + 1;
            ++k;
        }
    }
    // 4. The transform selector.
    block->selector = m.selectorOf[k < 63 ? k : 63];
    if (top > block->dirty) block->dirty = top;
}

}  // namespace codecs
