#pragma once
// A position on the group ring of 2^256 places: eight 32-bit words, most significant first.
// Group addresses are such numbers, and every operation on them is modulo 2^256. Each result
// goes to an output number that may be one of the inputs.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpCryptoAdapter;

class RtmfpRingNumber : public RtmfpRefObject {
public:
    static constexpr int kWords = 8;
    static constexpr uint32_t kBytes = 32;

    RtmfpRingNumber() = default;
    RtmfpRingNumber(const RtmfpRingNumber& other) : RtmfpRefObject() { Assign(*this, other); }
    RtmfpRingNumber& operator=(const RtmfpRingNumber& other)
    {
        Assign(*this, other);
        return *this;
    }

    // 32 bytes read and written as one big-endian 256-bit integer.
    static void FromBytes(RtmfpRingNumber& number, const uint8_t* bytes);
    static void ToBytes(const RtmfpRingNumber& number, uint8_t* out);
    static void Assign(RtmfpRingNumber& destination, const RtmfpRingNumber& source);

    static void Add(const RtmfpRingNumber& a, const RtmfpRingNumber& b, RtmfpRingNumber& out);
    static void Negate(const RtmfpRingNumber& a, RtmfpRingNumber& out);
    // The distance travelled clockwise from p to a: (a - p) mod 2^256.
    static void Subtract(const RtmfpRingNumber& a, const RtmfpRingNumber& p, RtmfpRingNumber& out);
    // Logical shift right by one bit.
    static void Halve(const RtmfpRingNumber& a, RtmfpRingNumber& out);

    static bool Less(const RtmfpRingNumber& a, const RtmfpRingNumber& b);
    static bool Equals(const RtmfpRingNumber& a, const RtmfpRingNumber& b);
    static bool NotEquals(const RtmfpRingNumber& a, const RtmfpRingNumber& b) { return !Equals(a, b); }
    static bool IsZero(const RtmfpRingNumber& a);

    // The shorter way round between a and p; exactly half the ring stays 2^255.
    static void Distance(const RtmfpRingNumber& a, const RtmfpRingNumber& p, RtmfpRingNumber& out);
    // a lies at least as far clockwise from p as b does: (a - p) >= (b - p), both mod 2^256.
    static bool IsAtLeastAsFar(const RtmfpRingNumber& p, const RtmfpRingNumber& a, const RtmfpRingNumber& b);

    // The number over 2^256.
    static double ToFraction(const RtmfpRingNumber& a);
    // x <= 0 gives 0, x >= 1 gives 2^256 - 1.
    static void FromFraction(RtmfpRingNumber& number, double x);

    static void SetZero(RtmfpRingNumber& number);
    static void SetOne(RtmfpRingNumber& number);
    static void SetHalf(RtmfpRingNumber& number); // 2^255
    static void SetMax(RtmfpRingNumber& number);  // 2^256 - 1

    // 64 lower-case hexadecimal characters and a terminating zero (65 bytes).
    static void ToHex(const RtmfpRingNumber& number, char* out);

    uint32_t words[kWords] = {};
};

// The group address of a peer: the SHA-256 of its peer id bytes read as a big-endian number.
bool RtmfpPeerAddress(const RtmfpCryptoAdapter* crypto, const uint8_t* peerId, uint32_t length, RtmfpRingNumber& out);
