#pragma once
// Unsigned big numbers for the key agreement: 64-bit limbs, least significant first. Only
// ModExp is offered; every temporary is zeroed before its storage goes.
#include <cstddef>
#include <cstdint>
#include <vector>

class RtmfpBigNumber {
public:
    RtmfpBigNumber() = default;
    ~RtmfpBigNumber() { Wipe(); }
    RtmfpBigNumber(const RtmfpBigNumber&) = delete;
    RtmfpBigNumber& operator=(const RtmfpBigNumber&) = delete;

    // Big-endian bytes, leading zeros ignored.
    void FromBytes(const uint8_t* bytes, size_t length);
    // The minimal big-endian form; empty for zero.
    std::vector<uint8_t> ToBytes() const;
    void Wipe();

    // base^exponent mod modulus with Montgomery products and a sliding window; false for an
    // even or zero modulus.
    static bool ModExp(const RtmfpBigNumber& base, const RtmfpBigNumber& exponent, const RtmfpBigNumber& modulus,
                       RtmfpBigNumber& result);

    std::vector<uint64_t> limbs;
};
