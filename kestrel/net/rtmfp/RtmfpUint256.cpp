/*
 * Arithmetic on ring positions held as eight words. Add and Subtract walk from the last word to
 * the first so that a carry or borrow moves upwards, while Less compares from the first word down.
 * Difference copies and subtracts, and Distance and AtOrBeyond build on it, so they wrap round the
 * ring instead of going negative. The rest converts to and from fractions, bytes and text, or has
 * the crypto adapter compute a peer's address.
 */
#include "kestrel/net/rtmfp/RtmfpUint256.h"

#include <cmath>

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"

void RtmfpUint256::SetZero()
{
    for (uint32_t& w : words) w = 0;
}

void RtmfpUint256::SetOne()
{
    SetZero();
    words[kWords - 1] = 1;
}

void RtmfpUint256::SetHalf()
{
    SetZero();
    words[0] = 0x80000000u;
}

void RtmfpUint256::SetMax()
{
    for (uint32_t& w : words) w = 0xFFFFFFFFu;
}

void RtmfpUint256::Set(const RtmfpUint256& other)
{
    for (int i = 0; i < kWords; ++i) words[i] = other.words[i];
}

void RtmfpUint256::Add(const RtmfpUint256& other)
{
    uint64_t carry = 0;
    for (int i = kWords - 1; i >= 0; --i) {
        const uint64_t sum = uint64_t(words[i]) + other.words[i] + carry;
        words[i] = static_cast<uint32_t>(sum);
        // The carry left after word 0 is dropped, which makes the sum wrap: the maximum plus one
        // gives zero.
        carry = sum >> 32;
    }
}

void RtmfpUint256::Subtract(const RtmfpUint256& other)
{
    uint64_t borrow = 0;
    for (int i = kWords - 1; i >= 0; --i) {
        // Needs 64 bits: 0xFFFFFFFF plus a borrow is 2^32, which would wrap to 0 in 32 bits and
        // lose the borrow.
        const uint64_t subtrahend = uint64_t(other.words[i]) + borrow;
        borrow = words[i] < subtrahend ? 1 : 0;
        words[i] = static_cast<uint32_t>(uint64_t(words[i]) - subtrahend);
    }
}

void RtmfpUint256::Negate()
{
    RtmfpUint256 zero;
    zero.Subtract(*this);
    Set(zero);
}

void RtmfpUint256::ShiftRightOne()
{
    // Runs from the last word up, so each word takes the low bit of its neighbour before that
    // neighbour is shifted.
    for (int i = kWords - 1; i > 0; --i) words[i] = (words[i] >> 1) | (words[i - 1] << 31);
    words[0] >>= 1;
}

bool RtmfpUint256::Equals(const RtmfpUint256& other) const
{
    for (int i = 0; i < kWords; ++i)
        if (words[i] != other.words[i]) return false;
    return true;
}

bool RtmfpUint256::Less(const RtmfpUint256& other) const
{
    for (int i = 0; i < kWords; ++i)
        if (words[i] != other.words[i]) return words[i] < other.words[i];
    return false;
}

bool RtmfpUint256::IsZero() const
{
    for (uint32_t w : words)
        if (w) return false;
    return true;
}

RtmfpUint256 RtmfpUint256::Difference(const RtmfpUint256& a, const RtmfpUint256& b)
{
    RtmfpUint256 d(a);
    d.Subtract(b);
    return d;
}

RtmfpUint256 RtmfpUint256::Distance(const RtmfpUint256& a, const RtmfpUint256& b)
{
    RtmfpUint256 d = Difference(a, b);
    // At exactly 2^255 apart both differences are equal, so the choice does not matter there.
    return d.TopBitSet() ? Difference(b, a) : d;
}

bool RtmfpUint256::AtOrBeyond(const RtmfpUint256& p, const RtmfpUint256& x, const RtmfpUint256& y)
{
    // Comparing offsets, not raw values, handles the wrap: with p = 10, x = 20 and y = 5 the
    // offsets are 10 and 2^256 - 5, so x is not beyond y.
    return !Offset(p, x).Less(Offset(p, y));
}

double RtmfpUint256::ToFraction() const
{
    double f = 0;
    for (int i = kWords - 1; i >= 0; --i) f = (f + words[i]) / 4294967296.0;
    return f;
}

void RtmfpUint256::FromFraction(double f)
{
    // Written as a negation so that NaN also ends up as zero.
    if (!(f > 0)) {
        SetZero();
        return;
    }
    if (f >= 1) {
        SetMax();
        return;
    }
    for (uint32_t& w : words) {
        // Each pass peels off the next 32 bits: 0.75 gives 0xC0000000, then zeros. As f stays
        // below 1, the cast is in range.
        const double scaled = f * 4294967296.0;
        const double whole = std::floor(scaled);
        w = static_cast<uint32_t>(whole);
        f = scaled - whole;
    }
}

void RtmfpUint256::FromBytes(const uint8_t* bytes)
{
    for (int i = 0; i < kWords; ++i)
        words[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 | uint32_t(bytes[4 * i + 2]) << 8 |
                   bytes[4 * i + 3];
}

void RtmfpUint256::ToBytes(uint8_t* out) const
{
    for (int i = 0; i < kWords; ++i) {
        out[4 * i] = static_cast<uint8_t>(words[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(words[i]);
    }
}

void RtmfpUint256::ToHex(char* out) const
{
    static const char kDigits[] = "0123456789abcdef";
    uint8_t bytes[kBytes];
    ToBytes(bytes);
    for (uint32_t i = 0; i < kBytes; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * kBytes] = 0;
}

bool RtmfpPeerAddress(const RtmfpCryptoAdapter* crypto, const uint8_t* peerId, uint32_t length, RtmfpUint256& out)
{
    return crypto && crypto->ComputeGroupAddress(peerId, length, out);
}
