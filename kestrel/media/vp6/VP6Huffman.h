#pragma once
// Huffman coefficient coding of VP6: trees built every frame from the boolean models.
#include <cstdint>

#include "kestrel/media/vp6/VP6Models.h"

namespace codecs {

inline constexpr int kVP6TokenSymbols = 12;  // 0 zero run, 1..4 magnitudes, 5..10 categories, 11 end
inline constexpr int kVP6RunSymbols = 9;     // 0..7 runs 1..8, 8 escape
inline constexpr int kVP6EndOfBlock = 11;
inline constexpr int kVP6RunEscape = 8;

// Slot s holds two branches; an odd branch is a leaf (symbol = value >> 1), an even one the
// slot value / 2. Slot 0 is the root.
struct VP6HuffmanTree {
    int16_t slots[kVP6TokenSymbols - 1][2];
    // By the next 8 bits: symbol << 4 | code length for codes of up to 8 bits, else
    // kVP6HuffmanDeeper | the slot reached after those 8 bits.
    uint16_t lookup[256];
};
inline constexpr uint16_t kVP6HuffmanDeeper = 0x8000;

void VP6TokenWeights(const uint8_t p[11], uint32_t weights[kVP6TokenSymbols]);
void VP6RunWeights(const uint8_t p[14], uint32_t weights[kVP6RunSymbols]);
void VP6BuildHuffmanTree(const uint32_t* weights, int symbols, VP6HuffmanTree* tree);

struct VP6HuffmanTables {
    VP6HuffmanTree dc[2];
    VP6HuffmanTree run[2];
    VP6HuffmanTree ac[2][3][4];
};
void VP6BuildHuffmanTables(const VP6CoefficientModel& model, VP6HuffmanTables* tables);

}  // namespace codecs
