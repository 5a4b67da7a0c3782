#pragma once
// The bit-level readers of the VP6 decoder: the raw most-significant-bit-first reader of the
// frame header (also the Huffman coefficient reader) and the boolean decoder. Bytes at or
// beyond the end of their data read as zeros, so truncated frames never stop a reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codecs {

// Loads up to eight bytes big-endian into the top of a 64-bit word; missing bytes are zeros.
inline uint64_t VP6LoadBigEndian(const uint8_t* p, const uint8_t* end) {
    if (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof(w));
        return __builtin_bswap64(w);
    }
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | (p + i < end ? p[i] : 0u);
    return w;
}

// Most-significant-bit-first reader. The window holds `bits` valid bits at its top; the
// bits below them are either zeros or the stream's own next bits.
struct VP6BitReader {
    const uint8_t* data = nullptr;
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t window = 0;
    int32_t bits = 0;

    void Setup(const uint8_t* start, const uint8_t* stop) {
        data = start;
        next = start;
        end = stop;
        window = 0;
        bits = 0;
    }
    void Refill() {
        if (next >= end) {
            bits = 64;  // zeros from here on
            return;
        }
        window |= VP6LoadBigEndian(next, end) >> bits;
        const int32_t take = (64 - bits) >> 3;
        // Bytes past the end read as zeros; the pointer itself stops at the end.
        next += std::min<ptrdiff_t>(take, end - next);
        bits += take << 3;
    }
    // n in 0..32.
    uint32_t Read(int32_t n) {
        if (n == 0) return 0;
        if (bits < n) Refill();
        const uint32_t v = static_cast<uint32_t>(window >> (64 - n));
        window <<= n;
        bits -= n;
        return v;
    }
    uint32_t ReadBit() { return Read(1); }
    // The next 8 bits without taking them; Skip takes up to 8 of them.
    uint32_t Peek8() {
        if (bits < 8) Refill();
        return static_cast<uint32_t>(window >> 56);
    }
    void Skip(int32_t n) {
        window <<= n;
        bits -= n;
    }
};

// Shifts that bring a range of 1..255 back to 128..255 (0 for 128..256).
extern const uint8_t kVP6NormShift[257];

struct VP6BoolDecoder {
    uint64_t value = 0;  // code window, most significant bit first
    int32_t bits = 0;    // valid bits at the top of value
    uint32_t range = 255;
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;

    // Starts on (start, stop); a start at or past stop reads zeros only.
    void Setup(const uint8_t* start, const uint8_t* stop) {
        range = 255;
        value = 0;
        bits = 0;
        next = start < stop ? start : stop;
        end = stop;
        Fill();
    }
    void Fill() {
        if (next >= end) {
            bits = 64;
            return;
        }
        value |= VP6LoadBigEndian(next, end) >> bits;
        const int32_t take = (64 - bits) >> 3;
        // Bytes past the end read as zeros; the pointer itself stops at the end.
        next += std::min<ptrdiff_t>(take, end - next);
        bits += take << 3;
    }
    // The decision at split: 1 above it (the range and value lose the lower part), else 0.
    inline int Split(uint32_t split) {
        const uint64_t bigSplit = static_cast<uint64_t>(split) << 56;
        if (value >= bigSplit) {
            range -= split;
            value -= bigSplit;
            return 1;
        }
        range = split;
        return 0;
    }
    // probability: the chance of 0, in 256ths.
    inline int DecodeBool(uint32_t probability) {
        if (bits < 16) Fill();
        const int bit = Split(1 + (((range - 1) * probability) >> 8));
        const int32_t shift = kVP6NormShift[range];
        range <<= shift;
        value <<= shift;
        bits -= shift;
        return bit;
    }
    // The equiprobable decode: always exactly one shift, so the range may become 256.
    inline int DecodeBool128() {
        if (bits < 16) Fill();
        const int bit = Split((range + 1) >> 1);
        range <<= 1;
        value <<= 1;
        bits -= 1;
        return bit;
    }
    inline uint32_t DecodeLiteral(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | static_cast<uint32_t>(DecodeBool128());
        return v;
    }
    // Every probability update of the models: 2v, or 1 for v = 0.
    inline uint8_t DecodeProbability() {
        const uint32_t v = DecodeLiteral(7);
        return static_cast<uint8_t>(v ? v << 1 : 1);
    }
};

}  // namespace codecs
