/*
 * Arithmetic, comparison and conversion for 256-bit ring positions, held as eight words with word
 * 0 the most significant. Add and Negate walk from word 7 up to word 0 and drop the carry out of
 * word 0, which is what makes results wrap; comparisons start at word 0, where a difference weighs
 * most. Subtract is Negate followed by Add, and both Distance and IsAtLeastAsFar rest on Subtract.
 */
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"

#include <cmath>

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"

namespace {

constexpr double kWordScale = 4294967296.0; // 2^32
constexpr uint32_t kTopBit = 0x80000000u;

} // namespace

void RtmfpRingNumber::FromBytes(RtmfpRingNumber& number, const uint8_t* bytes)
{
    for (int i = 0; i < kWords; ++i)
        number.words[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                          uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
}

void RtmfpRingNumber::ToBytes(const RtmfpRingNumber& number, uint8_t* out)
{
    for (int i = 0; i < kWords; ++i) {
        out[4 * i] = static_cast<uint8_t>(number.words[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(number.words[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(number.words[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(number.words[i]);
    }
}

void RtmfpRingNumber::Assign(RtmfpRingNumber& destination, const RtmfpRingNumber& source)
{
    for (int i = 0; i < kWords; ++i) destination.words[i] = source.words[i];
}

void RtmfpRingNumber::Add(const RtmfpRingNumber& a, const RtmfpRingNumber& b, RtmfpRingNumber& out)
{
    // Word i is read before it is written, so out may be a or b.
    uint64_t carry = 0;
    for (int i = kWords - 1; i >= 0; --i) {
        // The sum is taken in 64 bits so the carry survives: 0xFFFFFFFF + 1 leaves 0 in this word
        // and carries 1 into the next.
        const uint64_t sum = uint64_t(a.words[i]) + b.words[i] + carry;
        out.words[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
}

void RtmfpRingNumber::Negate(const RtmfpRingNumber& a, RtmfpRingNumber& out)
{
    // Two's complement: invert every word and add one, the one entering as the first carry. Zero
    // maps to itself, since the carry then runs through all eight words and falls off.
    uint64_t carry = 1;
    for (int i = kWords - 1; i >= 0; --i) {
        const uint64_t sum = uint64_t(~a.words[i]) + carry;
        out.words[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
}

void RtmfpRingNumber::Subtract(const RtmfpRingNumber& a, const RtmfpRingNumber& p, RtmfpRingNumber& out)
{
    // The negated p needs its own storage: out may be a, and writing it there would destroy a
    // before the addition.
    RtmfpRingNumber negated;
    Negate(p, negated);
    Add(a, negated, out);
}

void RtmfpRingNumber::Halve(const RtmfpRingNumber& a, RtmfpRingNumber& out)
{
    // From the low word up: word i - 1 is still a's when word i takes its low bit.
    for (int i = kWords - 1; i > 0; --i) out.words[i] = (a.words[i] >> 1) | (a.words[i - 1] << 31);
    out.words[0] = a.words[0] >> 1;
}

bool RtmfpRingNumber::Less(const RtmfpRingNumber& a, const RtmfpRingNumber& b)
{
    for (int i = 0; i < kWords; ++i)
        if (a.words[i] != b.words[i]) return a.words[i] < b.words[i];
    return false;
}

bool RtmfpRingNumber::Equals(const RtmfpRingNumber& a, const RtmfpRingNumber& b)
{
    for (int i = 0; i < kWords; ++i)
        if (a.words[i] != b.words[i]) return false;
    return true;
}

bool RtmfpRingNumber::IsZero(const RtmfpRingNumber& a)
{
    for (uint32_t w : a.words)
        if (w) return false;
    return true;
}

void RtmfpRingNumber::Distance(const RtmfpRingNumber& a, const RtmfpRingNumber& p, RtmfpRingNumber& out)
{
    Subtract(a, p, out);
    // A set top bit means the clockwise way is at least half the ring, so the other way round is
    // taken. With a = 1 and p = 3 the difference is 2^256 - 2, and negating it gives 2.
    if (out.words[0] & kTopBit) Negate(out, out);
}

bool RtmfpRingNumber::IsAtLeastAsFar(const RtmfpRingNumber& p, const RtmfpRingNumber& a, const RtmfpRingNumber& b)
{
    // Measuring both from p takes care of the wrap: with p = 2^256 - 1, a = 1 and b = 0, the
    // distances are 2 and 1, so a is farther.
    RtmfpRingNumber fromA, fromB;
    Subtract(a, p, fromA);
    Subtract(b, p, fromB);
    return !Less(fromA, fromB);
}

double RtmfpRingNumber::ToFraction(const RtmfpRingNumber& a)
{
    double x = 0;
    // Starting at the low word lets small parts add up before the large ones. The result is
    // rounded to a double, so the largest number comes out as exactly 1.0.
    for (int i = kWords - 1; i >= 0; --i) x = (x + a.words[i]) / kWordScale;
    return x;
}

void RtmfpRingNumber::FromFraction(RtmfpRingNumber& number, double x)
{
    // Written as a negation so that NaN ends up here too and gives zero.
    if (!(x > 0)) {
        SetZero(number);
        return;
    }
    if (x >= 1) {
        SetMax(number);
        return;
    }
    for (uint32_t& w : number.words) {
        // Each pass moves the next 32 bits of the fraction in front of the point: 0.75 gives
        // 0xC0000000 and then zeros. As x is below 1 here, the whole part fits a word.
        const double scaled = x * kWordScale;
        const double whole = std::floor(scaled);
        w = static_cast<uint32_t>(whole);
        x = scaled - whole;
    }
}

void RtmfpRingNumber::SetZero(RtmfpRingNumber& number)
{
    for (uint32_t& w : number.words) w = 0;
}

void RtmfpRingNumber::SetOne(RtmfpRingNumber& number)
{
    SetZero(number);
    number.words[kWords - 1] = 1;
}

void RtmfpRingNumber::SetHalf(RtmfpRingNumber& number)
{
    SetZero(number);
    number.words[0] = kTopBit;
}

void RtmfpRingNumber::SetMax(RtmfpRingNumber& number)
{
    for (uint32_t& w : number.words) w = 0xFFFFFFFFu;
}

void RtmfpRingNumber::ToHex(const RtmfpRingNumber& number, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    uint8_t bytes[kBytes];
    ToBytes(number, bytes);
    for (uint32_t i = 0; i < kBytes; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * kBytes] = 0;
}

bool RtmfpPeerAddress(const RtmfpCryptoAdapter* crypto, const uint8_t* peerId, uint32_t length, RtmfpRingNumber& out)
{
    // Without an adapter the result is false and out keeps its value.
    return crypto && crypto->ComputeGroupAddress(peerId, length, out);
}
