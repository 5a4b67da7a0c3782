#pragma once
#include <cstdint>

namespace codecs {

// Constant tables of AAC decoding (sampling rates, scale factor bands,
// tool limits) and the Huffman decoders built from the codebooks.

extern const int32_t kAacSampleRates[16];

// Index of the nearest tabled rate for a frequency that comes without one.
int32_t AacSampleRateIndex(int32_t frequency);

struct AacBandTable {
    int32_t count;          // scale factor bands
    const int32_t* width;   // width of each band
    const int32_t* offset;  // count + 1 offsets
};

// Sampling frequency index 0-11; short is the 128-coefficient layout.
const AacBandTable& AacLongBands(int32_t sfIndex);
const AacBandTable& AacShortBands(int32_t sfIndex);

int32_t AacTnsMaxBands(int32_t sfIndex, bool shortWindow, int32_t objectType);
int32_t AacPredictionMaxBands(int32_t sfIndex);

struct AacHuffEntry {
    uint8_t length;    // code length for a leaf
    uint8_t subBits;   // nonzero: index is the start of a second-level table of that width
    uint8_t signBits;  // unsigned spectrum books: the sign bits that follow the codeword
    uint16_t index;    // symbol index of a leaf
};

// Every book's first-level table is indexed by this many leading bits.
constexpr int kAacHuffmanRootBits = 10;

struct AacHuffmanBook {
    int32_t rootBits;
    int32_t maxLength;
    const AacHuffEntry* table;
};

// Codebooks 1-11; book 0 is the scale factor codebook (symbol = difference + 60).
const AacHuffmanBook& AacHuffmanBookFor(int32_t book);

// The codeword of a symbol of a book, as the standard gives it; false for a symbol out of range.
bool AacHuffmanCode(int32_t book, int32_t symbol, uint32_t* code, int32_t* length);

}  // namespace codecs
