#pragma once
#include <cstdint>

namespace codecs {

// One Layer III Huffman code: a square table of xlen × xlen (x, y) pairs with
// linbits for the escape value 15, or a count1 table of 16 quadruples.
struct MP3HuffmanCode {
    int32_t xlen;
    int32_t linbits;
    const uint16_t* codes;
    const uint8_t* lengths;
};

// Indexes 0 to 31 are the big-value tables (0, 4 and 14 have no code), 32 and 33
// the count1 tables A and B.
extern const MP3HuffmanCode kMP3HuffmanCodes[34];

}  // namespace codecs
