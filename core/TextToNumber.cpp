// Text to number for MathUtils: decimal literals, Infinity and integer digits in a radix.

#include <cmath>
#include <type_traits>

#include "core/MathUtils.h"
#include "core/BigUnsigned.h"

namespace corvex {

namespace {

// Each entry is exact in a double: 10^22 is 2^22 x 5^22, and 5^22 still fits in 53 bits. The index
// is the exponent itself.
const double kExactPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Exponents beyond this give infinities or zeros anyway; stopping here keeps the
// 32-bit accumulation from wrapping into a small exponent.
constexpr int32_t kExponentCeiling = 1000000000;

// A non-owning view that lets one parser serve bytes and UTF-16. The unsigned cast in at() keeps a
// char such as 0xE9 at 233 instead of a huge sign-extended value, and the 0 past the end lets
// callers look ahead without a bounds check.
template <class T>
struct Text {
    const T* s;
    int32_t len;
    // The unit at i, 0 past the end (a zero unit ends the text as well).
    uint32_t at(int32_t i) const { return i < len ? uint32_t(static_cast<std::make_unsigned_t<T>>(s[i])) : 0; }
};

inline bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// value x 10^e for an exactly held value and |e| <= 22.
double scaleByPowerOfTen(double value, int32_t e)
{
    if (e > 0)
        return value * kExactPowersOfTen[e];
    // Dividing by 10^-e keeps both operands exact, so only the quotient is rounded. 3 / 10 gives
    // the double nearest 0.3, while 3 * 0.1 would round twice and miss it.
    if (e < 0)
        return value / kExactPowersOfTen[-e];
    return value;
}

// Nearest double (ties to even, subnormals rounded once) to q x 2^exp2, where
// sticky says that the true value lies a little above q x 2^exp2. q has at least
// 55 bits.
double roundToDouble(const BigUnsigned& q, int32_t exp2, bool sticky)
{
    const int32_t len = q.bitLength();
    const int32_t high = len - 1 + exp2;  // value in [2^high, 2^(high+1))
    if (high > 1023)
        return INFINITY;
    // Below 2^-1022 fewer mantissa bits exist: high = -1023 keeps 52 and high = -1074 keeps 1. At
    // high = -1075 nothing is kept and the round bit alone chooses between 0 and the smallest
    // subnormal; anything lower is 0.
    int32_t keep = high >= -1022 ? 53 : high + 1075;
    if (keep < 0)
        return 0.0;
    auto bitAt = [&](int32_t i) -> bool { return (q.words[i >> 5] >> (i & 31)) & 1; };
    uint64_t mant = 0;
    for (int32_t i = len - 1; i >= len - keep; i--)
        mant = (mant << 1) | uint64_t(bitAt(i));
    // The first bit below the kept ones. With at least 55 bits in q and at most 53 kept, this
    // index cannot go negative.
    const int32_t roundPos = len - keep - 1;
    const bool roundBit = bitAt(roundPos);
    for (int32_t i = roundPos - 1; i >= 0 && !sticky; i--)
        sticky = bitAt(i);
    // An exact tie goes to the even mantissa. A carry out to 2^53 is harmless, since that is still
    // exact and ldexp then yields the next power of two, or infinity at the top.
    if (roundBit && (sticky || (mant & 1)))
        mant++;
    return std::ldexp(double(mant), high - keep + 1);
}

// The decimal digits of a literal rounded once to the nearest double.
// 780 significant digits and a sticky digit decide the rounding of any double.
constexpr int32_t kSignificantDigits = 780;

// Treats the literal as an integer n times 10^exp10. The caller has already subtracted the
// fraction digits from e, so the point is simply skipped: "0.125" arrives with e = -3 and becomes
// 125 x 10^-3.
template <class T>
double exactDecimalToDouble(const Text<T>& t, int32_t start, int32_t end, int32_t e)
{
    BigUnsigned n;
    int32_t sig = 0;
    int64_t exp10 = e;
    bool sticky = false;
    for (int32_t j = start; j < end; j++) {
        const uint32_t c = t.at(j);
        if (!isDigit(c))
            continue;
        // Leading zeros add nothing to n and must not use up the significant digit budget.
        if (sig == 0 && c == '0')
            continue;
        if (sig < kSignificantDigits) {
            n.multAndIncrementBy(10, int32_t(c - '0'));
            sig++;
        } else {
            // A digit left out of n still counts as a place, so the exponent grows instead.
            exp10++;
            sticky = sticky || c != '0';
        }
    }
    if (sig == 0)
        return 0.0;
    // One extra digit 1 stands for the whole nonzero tail. It puts n just above the truncated
    // value, so a tail cannot be mistaken for an exact tie.
    if (sticky) {
        n.multAndIncrementBy(10, 1);
        sig++;
        exp10--;
    }
    // The value lies in [10^(exp10+sig-1), 10^(exp10+sig)), so these two tests catch certain
    // overflow and underflow. They also bound the powers of ten built below and make the casts to
    // int32_t fit.
    if (exp10 + sig > 310)
        return INFINITY;
    if (exp10 + sig < -330)
        return 0.0;
    if (exp10 >= 0) {
        BigUnsigned p;
        p.setPowerOfTen(int32_t(exp10));
        BigUnsigned::multiply(n, p, n);
        return n.toDouble();
    }
    BigUnsigned d;
    d.setPowerOfTen(int32_t(-exp10));
    // q = floor(n x 2^s / d) with at least 66 bits, by word-wise long division.
    int32_t s = d.bitLength() - n.bitLength() + 66;
    if (s < 0)
        s = 0;
    BigUnsigned num;
    BigUnsigned::shiftLeft(n, s, num);
    const int32_t k = num.count - d.count;
    BigUnsigned rem;
    // The remainder starts with the top d.count - 1 words of num, which is less than d. That keeps
    // each quotient step within a single 32-bit word.
    BigUnsigned::shiftRight(num, 32 * (k + 1), rem);
    uint32_t qw[8] = {};
    for (int32_t i = k; i >= 0; i--) {
        BigUnsigned::shiftLeft(rem, 32, rem);
        if (rem.isZero())
            rem.setValue(num.words[i]);
        else
            rem.words[0] = num.words[i];
        BigUnsigned w;
        rem.divideInPlace(d, w);
        if (i < 8)
            qw[i] = w.words[0];
    }
    BigUnsigned q;
    q.setFromWords(qw, 0, k + 1 < 8 ? k + 1 : 8);
    q.normalize();
    // Undoes the scaling by 2^s, and a nonzero remainder tells the rounding that the true quotient
    // lies above q.
    return roundToDouble(q, -s, !rem.isZero());
}


template <class T>
int32_t skipWhite(const Text<T>& t, int32_t i)
{
    while (i < t.len && t.at(i) != 0 && MathUtils::isWhiteSpace(t.at(i)))
        i++;
    return i;
}

// Returns false if the text is no decimal literal. With strict, only white space may follow the
// number; without it, a tail as in "12px" is ignored.
template <class T>
bool stringToDouble(const Text<T>& t, double* out, bool strict)
{
    int32_t i = skipWhite(t, 0);
    // Blank text succeeds as 0 in strict mode and fails otherwise, though out is set to 0 in both
    // cases.
    if (t.at(i) == 0) {
        *out = 0;
        return strict;
    }
    bool negative = false;
    if (t.at(i) == '-' || t.at(i) == '+') {
        negative = t.at(i) == '-';
        i++;
    }
    const int32_t mantissaStart = i;
    int32_t numDigits = 0;
    int32_t fracDigits = 0;
    bool seenPoint = false;
    for (;; i++) {
        const uint32_t c = t.at(i);
        if (isDigit(c)) {
            numDigits++;
            if (seenPoint)
                fracDigits++;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    const int32_t mantissaEnd = i;

    double result;
    // Rewinds to just after the sign because the scan may have consumed a point. Even without
    // strict, the word must be followed by white space or the end, so "Infinityx" fails.
    if (numDigits == 0) {
        static const char kInfinity[] = "Infinity";
        i = mantissaStart;
        for (int32_t j = 0; j < 8; j++, i++) {
            if (t.at(i) != uint32_t(kInfinity[j]))
                return false;
        }
        if (t.at(i) != 0 && !MathUtils::isWhiteSpace(t.at(i)))
            return false;
        result = INFINITY;
    } else {
        int32_t exponent = 0;
        if (t.at(i) == 'e' || t.at(i) == 'E') {
            i++;
            bool expNegative = false;
            if (t.at(i) == '-' || t.at(i) == '+') {
                expNegative = t.at(i) == '-';
                i++;
            }
            if (isDigit(t.at(i))) {
                while (isDigit(t.at(i))) {
                    // Saturates instead of overflowing: a run of nines reaches 999999999, the next
                    // digit sets the ceiling, and further digits leave it there.
                    if (exponent < kExponentCeiling / 10)
                        exponent = exponent * 10 + int32_t(t.at(i) - '0');
                    else
                        exponent = kExponentCeiling;
                    i++;
                }
            } else if (expNegative) {
                return false;
            }
            if (expNegative)
                exponent = -exponent;
        }
        // Computed in 64 bits because -1000000000 less a very long fraction could pass the int32_t
        // minimum. The clamp at -2000000000 fits again.
        int64_t wide = int64_t(exponent) - fracDigits;
        if (wide < -2 * int64_t(kExponentCeiling))
            wide = -2 * int64_t(kExponentCeiling);
        const int32_t e = int32_t(wide);
        // For "12.50" the digits accumulate to 1250 with e = -2, giving 1250 / 100. Leading zeros
        // count in numDigits too, which can only send more literals down the exact path.
        if (numDigits < 16 && e >= -22 && e <= 22) {
            // Fewer than 16 digits are exact in a double, and so are 10^0 to 10^22:
            // one correctly rounded operation.
            double acc = 0;
            for (int32_t j = mantissaStart; j < mantissaEnd; j++) {
                if (isDigit(t.at(j)))
                    acc = acc * 10 + (t.at(j) - '0');
            }
            result = scaleByPowerOfTen(acc, e);
        } else {
            result = exactDecimalToDouble(t, mantissaStart, mantissaEnd, e);
        }
    }
    i = skipWhite(t, i);
    // This failure leaves out unwritten, so callers must check the result first. On success the
    // sign is applied last, and "-0" gives negative zero.
    if (strict && t.at(i) != 0)
        return false;
    *out = negative ? -result : result;
    return true;
}

inline int32_t digitValue(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return int32_t(c - '0');
    if (c >= 'a' && c <= 'z')
        return int32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z')
        return int32_t(c - 'A' + 10);
    // Larger than any accepted radix, so the digit loop stops on such a unit.
    return 99;
}

// Correctly rounded value of the digits [start, end) in a radix of 2^bitsPerDigit.
template <class T>
double exactPowerOfTwoRadix(const Text<T>& t, int32_t start, int32_t end, int32_t bitsPerDigit)
{
    int32_t i = start;
    while (i < end && t.at(i) == '0')
        i++;
    uint64_t mant = 0;
    int32_t taken = 0;  // significant bits in mant
    int32_t dropped = 0;
    bool roundBit = false;
    bool sticky = false;
    bool haveRoundBit = false;
    for (; i < end; i++) {
        const int32_t d = digitValue(t.at(i));
        for (int32_t b = bitsPerDigit - 1; b >= 0; b--) {
            const bool bit = (d >> b) & 1;
            if (taken == 0 && !bit)
                continue;  // leading zero bits of the first digit
            // The first 53 significant bits form the mantissa, the next is the round bit and the
            // rest merge into sticky. Hex 20000000000003 is 2^53 + 3: mant is 2^52 + 1 with the
            // round bit set, so the tie rounds up to 2^53 + 4.
            if (taken < 53) {
                mant = (mant << 1) | uint64_t(bit);
                taken++;
            } else {
                if (!haveRoundBit) {
                    roundBit = bit;
                    haveRoundBit = true;
                } else if (bit) {
                    sticky = true;
                }
                dropped++;
            }
        }
    }
    if (roundBit && (sticky || (mant & 1)))
        mant++;
    return std::ldexp(double(mant), dropped);
}

template <class T>
double parseIntDigitsImpl(const Text<T>& t, int32_t radix, bool strict)
{
    int32_t i = skipWhite(t, 0);
    bool negative = false;
    if (t.at(i) == '-' || t.at(i) == '+') {
        negative = t.at(i) == '-';
        i++;
    }
    // Radix 0 means detect: "0x1F" is read as 31, and without the prefix the radix is 10, so "010"
    // is ten. The range check has to wait until radix 0 has been replaced.
    if ((radix == 0 || radix == 16) && t.at(i) == '0' && (t.at(i + 1) == 'x' || t.at(i + 1) == 'X')) {
        i += 2;
        radix = 16;
    } else if (radix == 0) {
        radix = 10;
    }
    if (radix < 2 || radix > 36)
        return NAN;
    const int32_t start = i;
    double sum = 0;
    while (true) {
        const uint32_t c = t.at(i);
        if (c == 0)
            break;
        const int32_t d = digitValue(c);
        if (d >= radix)
            break;
        sum = sum * radix + d;
        i++;
    }
    const int32_t end = i;
    i = skipWhite(t, i);
    if (strict && t.at(i) != 0)
        return NAN;
    // Also catches a bare "0x", whose prefix is consumed before start is taken.
    if (end == start)
        return NAN;
    // Below 2^53 each step of the sum was exact. From there on steps may round, so radixes that
    // are powers of two are read again from their bits and rounded once; other radixes keep the
    // running sum.
    if (sum >= 9007199254740992.0) {
        int32_t bits = 0;
        switch (radix) {
        case 2: bits = 1; break;
        case 4: bits = 2; break;
        case 8: bits = 3; break;
        case 16: bits = 4; break;
        case 32: bits = 5; break;
        default: break;
        }
        if (bits)
            sum = exactPowerOfTwoRadix(t, start, end, bits);
    }
    return negative ? -sum : sum;
}

template <class T>
double stringToNumber(const Text<T>& t)
{
    if (t.len == 0 || t.at(0) == 0)
        return 0;
    double d;
    // Decimal goes first because the fallback knows neither points nor exponents. "0x10" fails
    // here at the x and then gives 16 below, while text that fits neither form ends as NaN.
    if (stringToDouble(t, &d, true))
        return d;
    return parseIntDigitsImpl(t, 0, true);
}

}  // namespace

// Zero is not in the set, so skipping white space cannot run over a terminator.
bool MathUtils::isWhiteSpace(uint32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x2028: case 0x2029: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200B;
    }
}

// Bytes are taken one per unit without decoding UTF-8, so the white space above 0xFF is recognised
// only by the UTF-16 overloads.
bool MathUtils::convertStringToDouble(const char* s, int32_t len, double* out, bool strict)
{
    return stringToDouble(Text<char>{s, len}, out, strict);
}

bool MathUtils::convertStringToDouble(const uint16_t* s, int32_t len, double* out, bool strict)
{
    return stringToDouble(Text<uint16_t>{s, len}, out, strict);
}

double MathUtils::convertStringToNumber(const char* s, int32_t len) { return stringToNumber(Text<char>{s, len}); }

double MathUtils::convertStringToNumber(const uint16_t* s, int32_t len)
{
    return stringToNumber(Text<uint16_t>{s, len});
}

// Accepts radix 0 for detection or 2 to 36; any other radix gives NaN, as does text without
// digits.
double MathUtils::parseIntDigits(const char* s, int32_t len, int32_t radix, bool strict)
{
    return parseIntDigitsImpl(Text<char>{s, len}, radix, strict);
}

double MathUtils::parseIntDigits(const uint16_t* s, int32_t len, int32_t radix, bool strict)
{
    return parseIntDigitsImpl(Text<uint16_t>{s, len}, radix, strict);
}

}  // namespace corvex
