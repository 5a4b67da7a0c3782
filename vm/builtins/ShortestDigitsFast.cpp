#include "vm/builtins/ShortestDigitsFast.h"

#include <cstring>

#include "vm/core/BigUnsigned.h"

// The generator in shortest mode yields, for value v with rounding interval
// (L, U) (inclusive ends for even mantissas), the fewest digits n such that a
// multiple of 10^j with n significant digits lies in the interval; of the two
// candidates floor(v / 10^j) and the next one, the one inside, or the closer when
// both are inside (a tie goes up). This route evaluates L, v and U scaled by
// 10^-q to about 18 digits with a truncated 128-bit power of ten. The truncation
// error is below 2^-63 of a unit, so when none of the three scaled values is within
// that error of an integer (and v not of a half at the last level), every
// comparison above is decided exactly by the integer parts: the ends' inclusivity
// cannot matter and no tie can occur. Otherwise it declines.

namespace corvex {

namespace {

struct Pow10Entry {
    uint64_t hi, lo;  // 128-bit mantissa, top bit set, truncated
    int32_t exp2;     // 10^p ~= (hi:lo) x 2^exp2
};

constexpr int32_t kMinPow = -300;
constexpr int32_t kMaxPow = 330;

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

inline bool decided(uint64_t fp) { return fp != 0 && fp <= ~uint64_t(0) - 2; }

}  // namespace

int32_t shortestDigitsFast(double value, char* digits, int32_t* exponent)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t biased = uint32_t(bits >> 52) & 0x7FF;
    const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0 || biased == 0x7FF || (bits >> 63))
        return 0;
    const uint64_t f = frac | (uint64_t(1) << 52);
    const int32_t e = int32_t(biased) - 1075;
    const uint64_t mv = 4 * f;
    const uint64_t mp = mv + 2;
    const uint64_t mm = mv - (frac == 0 ? 1 : 2);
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
    mulShift(mm, pe, shift, a, fa);
    mulShift(mp, pe, shift, b, fb);
    mulShift(mv, pe, shift, vr, fv);
    if (!decided(fa) || !decided(fb) || !decided(fv) || b <= a)
        return 0;

    int32_t j = 0;
    uint32_t lastRemoved = 0;
    while (b / 10 > a / 10) {
        lastRemoved = uint32_t(vr % 10);
        vr /= 10;
        a /= 10;
        b /= 10;
        j++;
    }
    bool roundUp;
    if (j == 0) {
        const uint64_t half = uint64_t(1) << 63;
        if (fv >= half - 2 && fv <= half)
            return 0;
        roundUp = fv > half;
    } else {
        roundUp = lastRemoved >= 5;
    }
    const bool lowInside = vr > a;
    const bool highInside = vr + 1 <= b;
    uint64_t out;
    if (lowInside && highInside)
        out = vr + (roundUp ? 1 : 0);
    else if (lowInside)
        out = vr;
    else if (highInside)
        out = vr + 1;
    else
        return 0;

    char buf[24];
    int32_t n = 0;
    while (out) {
        buf[n++] = char('0' + out % 10);
        out /= 10;
    }
    for (int32_t i = 0; i < n; i++)
        digits[i] = buf[n - 1 - i];
    *exponent = n + q + j;
    return n;
}

}  // namespace corvex
