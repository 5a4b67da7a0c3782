/*
 * The constructor strips the payload once, so later reads are plain indexing by bit position.
 * overrun stays set once raised, so a caller can parse a whole structure and test it at the end.
 */
#include "mediaengine/decode/BitReader.h"

NalBitReader::NalBitReader(const uint8_t* nal, uint32_t size, uint32_t headerBytes) {
    rbsp_.reserve(size);
    uint32_t zeros = 0;
    for (uint32_t i = headerBytes; i < size; ++i) {
        // The bytes 00 00 03 01 are kept as 00 00 01.
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp_.push_back(nal[i]);
    }
}

uint32_t NalBitReader::Bits(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos_) {
        uint32_t bit = 0;
        if (pos_ / 8 < rbsp_.size()) bit = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        else overrun = true;
        v = (v << 1) | bit;
    }
    return v;
}

void NalBitReader::Skip(uint64_t n) {
    pos_ += n;
    if (pos_ > rbsp_.size() * 8) overrun = true;
}

// Bits 00101 open with two zeros, so the value is 3 plus the two bits after the one, 01: 4.
uint32_t NalBitReader::UE() {
    uint32_t zeros = 0;
    while (Bits(1) == 0) {
        if (overrun || ++zeros > 31) {
            overrun = true;
            return 0;
        }
    }
    return ((1u << zeros) - 1) + Bits(zeros);
}

int32_t NalBitReader::SE() {
    uint32_t k = UE();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

void NalBitReader::OptionalWindow(uint32_t offsets[4]) {
    bool present = Bits(1) != 0;
    for (int i = 0; i < 4; ++i) offsets[i] = present ? UE() : 0;
}
