#pragma once
// A 256-bit unsigned number: eight 32-bit words, most significant first. Group addresses are
// such numbers, and every operation on them is modulo 2^256 (a ring).
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpCryptoAdapter;

class RtmfpUint256 : public RtmfpRefObject {
public:
    static constexpr int kWords = 8;
    static constexpr uint32_t kBytes = 32;

    RtmfpUint256() = default;
    RtmfpUint256(const RtmfpUint256& other) : RtmfpRefObject() { Set(other); }
    RtmfpUint256& operator=(const RtmfpUint256& other)
    {
        Set(other);
        return *this;
    }

    void SetZero();
    void SetOne();
    void SetHalf(); // 2^255
    void SetMax();  // 2^256 - 1
    void Set(const RtmfpUint256& other);
    // Both modulo 2^256.
    void Add(const RtmfpUint256& other);
    void Subtract(const RtmfpUint256& other);
    void Negate();
    void ShiftRightOne();
    bool Equals(const RtmfpUint256& other) const;
    bool Less(const RtmfpUint256& other) const;
    bool IsZero() const;
    bool TopBitSet() const { return (words[0] & 0x80000000u) != 0; }

    // (a - b) mod 2^256.
    static RtmfpUint256 Difference(const RtmfpUint256& a, const RtmfpUint256& b);
    // The clockwise offset from p to x: (x - p) mod 2^256.
    static RtmfpUint256 Offset(const RtmfpUint256& p, const RtmfpUint256& x) { return Difference(x, p); }
    // (a - b) mod 2^256 when its top bit is clear, else (b - a) mod 2^256.
    static RtmfpUint256 Distance(const RtmfpUint256& a, const RtmfpUint256& b);
    // Seen from p, x is at or beyond y: offset(p, x) >= offset(p, y).
    static bool AtOrBeyond(const RtmfpUint256& p, const RtmfpUint256& x, const RtmfpUint256& y);
    // x lies on the closed clockwise arc from a to b.
    static bool InArc(const RtmfpUint256& a, const RtmfpUint256& b, const RtmfpUint256& x)
    {
        return AtOrBeyond(a, b, x);
    }

    // The number over 2^256, in [0, 1).
    double ToFraction() const;
    // f <= 0 gives 0, f >= 1 gives 2^256 - 1.
    void FromFraction(double f);
    void FromBytes(const uint8_t* bytes); // 32 bytes, most significant first
    void ToBytes(uint8_t* out) const;
    // 64 lower-case hexadecimal characters and a terminating zero (65 bytes).
    void ToHex(char* out) const;

    uint32_t words[kWords] = {};
};

// The group address of a peer: the SHA-256 of its peer id bytes read as a big-endian number.
bool RtmfpPeerAddress(const RtmfpCryptoAdapter* crypto, const uint8_t* peerId, uint32_t length, RtmfpUint256& out);
