#include "core/ShortestDigitsFast.h"

#include <cstring>

#include "core/BigUnsigned.h"

// The generator in shortest mode yields, for value v with rounding interval
// (L, U) (inclusive ends for even mantissas), the fewest digits n such that a
// multiple of 10^j with n significant digits lies in the interval; of the two
// candidates floor(v / 10^j) and the next one, the one inside, or the closer when
// both are inside (a tie goes up). This route evaluates L, v and U scaled by
// 10^-q to 18 or 19 digits with a truncated 128-bit power of ten. The truncation
// error is below 2^-63 of a unit: a scaled value whose fraction is further than
// that from 0 and 1 has an exact integer part and is no integer; one that is that
// close is an integer exactly when the divisibility test says so. With that, the
// integers inside the interval and every comparison above are exact; what the
// test cannot settle (a value within 2^-63 of an integer that is none, or of a
// half at the last digit) makes this route decline.

namespace corvex {

namespace {

struct Pow10Entry {
    uint64_t hi, lo;  // 128-bit mantissa, top bit set, truncated
    int32_t exp2;     // 10^p ~= (hi:lo) x 2^exp2
};

constexpr int32_t kMinPow = -300;
constexpr int32_t kMaxPow = 345;

void takeTop128(const corvex::BigUnsigned& m, Pow10Entry& e)
{
    uint32_t w[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < 4 && i < m.count; i++)
        w[i] = m.words[i];
    e.hi = (uint64_t(w[3]) << 32) | w[2];
    e.lo = (uint64_t(w[1]) << 32) | w[0];
}

struct Pow10Table {
    Pow10Entry entries[kMaxPow - kMinPow + 1];

    Pow10Table()
    {
        for (int32_t p = kMinPow; p <= kMaxPow; p++) {
            Pow10Entry& e = entries[p - kMinPow];
            corvex::BigUnsigned d;
            d.setPowerOfTen(p < 0 ? -p : p);
            const int32_t bl = d.bitLength();
            corvex::BigUnsigned m;
            if (p >= 0) {
                if (bl <= 128)
                    corvex::BigUnsigned::shiftLeft(d, 128 - bl, m);
                else
                    corvex::BigUnsigned::shiftRight(d, bl - 128, m);
                e.exp2 = bl - 128;
            } else {
                // floor(2^N / 10^-p) with N = bl + 127 lies in [2^127, 2^128):
                // long division one word at a time.
                const int32_t n = bl + 127;
                const int32_t topWord = n / 32;
                uint32_t q[corvex::BigUnsigned::kMaxWords] = {};
                corvex::BigUnsigned rem;
                for (int32_t i = topWord; i >= 0; i--) {
                    corvex::BigUnsigned::shiftLeft(rem, 32, rem);
                    uint32_t word = i == topWord ? (uint32_t(1) << (n % 32)) : 0;
                    if (rem.isZero())
                        rem.setValue(word);
                    else
                        rem.words[0] = word;
                    corvex::BigUnsigned qw;
                    rem.divideInPlace(d, qw);
                    q[i] = qw.words[0];
                }
                m.setFromWords(q, 0, 4);
                e.exp2 = -n;
            }
            takeTop128(m, e);
        }
    }
};

const Pow10Table& table()
{
    static const Pow10Table t;
    return t;
}

using u128 = unsigned __int128;

// Integer part and 64 fraction bits of x * (hi:lo) / 2^shift, 65 <= shift <= 190.
inline void mulShift(uint64_t x, const Pow10Entry& p, int32_t shift, uint64_t& ip, uint64_t& fp)
{
    const u128 l = u128(x) * p.lo;
    const u128 h = u128(x) * p.hi;
    const uint64_t p0 = uint64_t(l);
    const u128 mid = u128(uint64_t(l >> 64)) + uint64_t(h);
    const uint64_t p1 = uint64_t(mid);
    const uint64_t p2 = uint64_t(h >> 64) + uint64_t(mid >> 64);
    auto bitsFrom = [&](int32_t start) -> uint64_t {
        if (start < 64)
            return start == 0 ? p0 : uint64_t(((u128(p1) << 64) | p0) >> start);
        if (start < 128)
            return uint64_t(((u128(p2) << 64) | p1) >> (start - 64));
        return p2 >> (start - 128);
    };
    fp = bitsFrom(shift - 64);
    ip = bitsFrom(shift);
}

// Whether x x 2^e2 x 10^-q is an integer (10^-q = 2^-q x 5^-q).
inline bool isExactInteger(uint64_t x, int32_t e2, int32_t q)
{
    const int32_t tz = __builtin_ctzll(x);
    if (q <= 0)
        return tz + e2 - q >= 0;
    if (q > 23 || tz + e2 - q < 0)
        return false;  // 5^24 exceeds every x
    uint64_t p5 = 1;
    for (int32_t i = 0; i < q; i++)
        p5 *= 5;
    return x % p5 == 0;
}

// The integer part of x x 2^e2 x 10^-q and whether the value is an integer;
// false when the approximation cannot tell.
inline bool scaled(uint64_t x, int32_t e2, int32_t q, const Pow10Entry& pe, int32_t shift, uint64_t& ip,
                   uint64_t& fp, bool& exact)
{
    mulShift(x, pe, shift, ip, fp);
    if (fp != 0 && fp <= ~uint64_t(0) - 2) {
        exact = false;  // the fraction lies strictly between 0 and 1
        return true;
    }
    exact = isExactInteger(x, e2, q);
    if (!exact)
        return false;
    if (fp != 0)
        ip++;  // approximated from below
    fp = 0;
    return true;
}

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

int32_t shortestDigitsFast(double value, char* digits, int32_t* exponent)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t biased = uint32_t(bits >> 52) & 0x7FF;
    const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0x7FF || (bits >> 63) || (bits << 1) == 0)
        return 0;
    uint64_t f;
    int32_t e;
    if (biased != 0) {
        f = frac | (uint64_t(1) << 52);
        e = int32_t(biased) - 1075;
    } else {
        // The generator sees subnormals as 53-bit mantissas with a lower exponent.
        const int32_t lz = __builtin_clzll(frac) - 11;
        f = frac << lz;
        e = -1074 - lz;
    }
    const bool unequalGaps = f == (uint64_t(1) << 52);
    const bool inclusive = (f & 1) == 0;
    const uint64_t mv = 4 * f;
    const uint64_t mp = mv + 2;
    const uint64_t mm = mv - (unequalGaps ? 1 : 2);
    const int32_t e2 = e - 2;

    // floor((e + 52) * log10(2)) for |e + 52| < 1650
    const int32_t floorLog = int32_t((int64_t(e + 52) * 78913) >> 18);
    const int32_t q = floorLog - 17;
    const int32_t p = -q;
    if (p < kMinPow || p > kMaxPow)
        return 0;
    const Pow10Entry& pe = table().entries[p - kMinPow];
    const int32_t shift = -(pe.exp2 + e2);
    if (shift < 65 || shift > 190)
        return 0;

    uint64_t a, fa, b, fb, vr, fv;
    bool aExact, bExact, vExact;
    if (!scaled(mm, e2, q, pe, shift, a, fa, aExact) || !scaled(mp, e2, q, pe, shift, b, fb, bExact) ||
        !scaled(mv, e2, q, pe, shift, vr, fv, vExact))
        return 0;
    // The integers inside the rounding interval at this scale are [lo, hi].
    uint64_t lo = aExact && inclusive ? a : a + 1;
    uint64_t hi = bExact && !inclusive ? b - 1 : b;
    if (hi < lo)
        return 0;

    // Drop digits while a multiple of the next power of ten is still inside.
    int32_t j = 0;
    uint32_t lastRemoved = 0;
    while ((lo + 9) / 10 <= hi / 10) {
        lastRemoved = uint32_t(vr % 10);
        vr /= 10;
        lo = (lo + 9) / 10;
        hi /= 10;
        j++;
    }
    bool roundUp;
    if (j == 0) {
        // Only v's own fraction decides; a tie is a half exactly.
        const uint64_t half = uint64_t(1) << 63;
        if (!vExact && fv >= half - 2 && fv <= half)
            return 0;
        roundUp = !vExact && fv >= half;
    } else {
        // The removed part is at least half a unit exactly when its top digit is 5
        // or more (with nothing below, that is a tie, which goes up).
        roundUp = lastRemoved >= 5;
    }
    const bool lowInside = vr >= lo;
    const bool highInside = vr + 1 <= hi;
    uint64_t out;
    if (lowInside && highInside)
        out = vr + (roundUp ? 1 : 0);
    else if (lowInside)
        out = vr;
    else if (highInside)
        out = vr + 1;
    else
        return 0;

    // Digit count from the bit length, corrected by one comparison.
    static const uint64_t kPow10[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                        10000000ull, 100000000ull, 1000000000ull, 10000000000ull,
                                        100000000000ull, 1000000000000ull, 10000000000000ull,
                                        100000000000000ull, 1000000000000000ull, 10000000000000000ull,
                                        100000000000000000ull, 1000000000000000000ull,
                                        10000000000000000000ull};
    const int32_t t = ((64 - __builtin_clzll(out)) * 1233) >> 12;  // digits, or one more
    const int32_t n = t + (out >= kPow10[t] ? 1 : 0);
    int32_t pos = n;
    // Eight digits at a time with 32-bit arithmetic for the low part.
    while (out >= 100000000) {
        uint32_t low = uint32_t(out % 100000000);
        out /= 100000000;
        for (int32_t k = 0; k < 4; k++) {
            const uint32_t pair = low % 100;
            low /= 100;
            pos -= 2;
            std::memcpy(digits + pos, kDigitPairs + 2 * pair, 2);
        }
    }
    uint32_t rest = uint32_t(out);
    while (rest >= 100) {
        const uint32_t pair = rest % 100;
        rest /= 100;
        pos -= 2;
        std::memcpy(digits + pos, kDigitPairs + 2 * pair, 2);
    }
    if (rest >= 10) {
        pos -= 2;
        std::memcpy(digits + pos, kDigitPairs + 2 * rest, 2);
    } else {
        digits[--pos] = char('0' + rest);
    }
    *exponent = n + q + j;
    return n;
}

}  // namespace corvex
