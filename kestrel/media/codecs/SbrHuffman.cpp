#include "kestrel/media/codecs/SbrHuffman.h"

#include <cassert>
#include <mutex>

namespace codecs {

namespace sbr {

namespace {

// The books as binary trees of node pairs: the read bit picks a member; a
// non-negative member is the next node, a negative one the leaf of code row
// -member - 1.
struct HuffmanTree {
    int16_t nodes[128][2];
    int32_t count;
};

struct HuffmanTrees {
    HuffmanTree trees[sbrdata::kHuffmanBookCount];

    HuffmanTrees() {
        for (int b = 0; b < sbrdata::kHuffmanBookCount; ++b) Build(sbrdata::kHuffmanBooks[b], trees[b]);
    }

    static void Build(const sbrdata::HuffmanBook& book, HuffmanTree& tree) {
        constexpr int16_t kOpen = 0x7FFF;
        tree.count = 1;
        tree.nodes[0][0] = tree.nodes[0][1] = kOpen;
        for (int row = 0; row < book.count; ++row) {
            const sbrdata::HuffmanCode& c = book.codes[row];
            int node = 0;
            for (int bit = c.length - 1; bit >= 0; --bit) {
                const int side = (c.code >> bit) & 1;
                int16_t& member = tree.nodes[node][side];
                if (bit == 0) {
                    assert(member == kOpen);  // the books are prefix-free
                    member = static_cast<int16_t>(-row - 1);
                    break;
                }
                if (member == kOpen) {
                    assert(tree.count < 128);
                    member = static_cast<int16_t>(tree.count);
                    tree.nodes[tree.count][0] = tree.nodes[tree.count][1] = kOpen;
                    ++tree.count;
                }
                assert(member >= 0);
                node = member;
            }
        }
        // A complete book leaves no member open; were one open, it decodes as the first row.
        for (int n = 0; n < tree.count; ++n)
            for (int16_t& member : tree.nodes[n])
                if (member == kOpen) member = -1;
    }
};

const HuffmanTrees& Trees() {
    static const HuffmanTrees trees;
    return trees;
}

}  // namespace

int32_t DecodeSbrHuffman(sbrdata::HuffmanBookId book, SbrBitReader& reader) {
    const HuffmanTree& tree = Trees().trees[book];
    int node = 0;
    for (;;) {
        const int16_t member = tree.nodes[node][reader.ReadBit()];
        if (member < 0) return sbrdata::kHuffmanBooks[book].codes[-member - 1].value;
        node = member;
    }
}

}  // namespace sbr

}  // namespace codecs
