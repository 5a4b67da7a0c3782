#pragma once
// A counted array of bits: bit i is bit (i mod 8) of byte (i div 8), least significant first;
// the unused bits of the last byte stay 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpBitArray : public RtmfpRefObject {
public:
    explicit RtmfpBitArray(uint64_t bits = 0) { Resize(bits); }
    RtmfpBitArray(const uint8_t* bytes, uint32_t length) { Assign(bytes, length); }

    bool Resize(uint64_t bits);
    // 8 bits a byte; false for null bytes with a length.
    bool Assign(const uint8_t* bytes, uint32_t length);
    // False when the index is not below the bit count.
    bool Set(bool value, uint64_t index);
    int Get(uint64_t index) const;
    uint64_t BitCount() const { return bits_; }
    uint32_t ByteLength() const { return static_cast<uint32_t>(bytes_.size()); }
    const uint8_t* Bytes() const { return bytes_.data(); }

private:
    uint64_t bits_ = 0;
    std::vector<uint8_t> bytes_;
};
