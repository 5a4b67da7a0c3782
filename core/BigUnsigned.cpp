/*
 * Does exact arithmetic on non-negative integers held as 32-bit words, least significant first, in
 * a fixed array. Intermediate products and sums are formed in 64 bits and the upper half is
 * carried to the next word. Results of the multi-word operations are built in a local value and
 * copied out at the end, so an output may be one of the operands where noted. Values are expected
 * to be normalized, with no zero top word except in zero itself, since comparison and bit length
 * trust the word count.
 */
#include "core/BigUnsigned.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvex {

namespace {

// Every caller sizes its values to fit; passing the capacity would write past the
// array, so it ends the process instead of corrupting memory.
[[noreturn]] void capacityExceeded()
{
    std::fputs("BigUnsigned: capacity exceeded\n", stderr);
    std::abort();
}

// Must run before the write it guards; exactly kMaxWords words are still allowed.
inline void checkCount(int32_t n)
{
    if (n > BigUnsigned::kMaxWords)
        capacityExceeded();
}

// Zero is handled apart because __builtin_clz is undefined for it.
inline int32_t bitLength32(uint32_t w) { return w == 0 ? 0 : 32 - __builtin_clz(w); }

}  // namespace

void BigUnsigned::setValue64(uint64_t v)
{
    words[0] = uint32_t(v);
    words[1] = uint32_t(v >> 32);
    // A zero upper word is not counted, which keeps the value normalized.
    count = words[1] ? 2 : 1;
}

// Multiplies by 10^9, the largest power of ten an int32_t holds, while it can, then by single
// tens: n = 20 takes two steps of 10^9 and two of 10. 10^1252 is the largest that fits the array;
// beyond it the process ends.
void BigUnsigned::setPowerOfTen(int32_t n)
{
    setValue(1);
    for (; n >= 9; n -= 9)
        multAndIncrementBy(1000000000, 0);
    for (; n > 0; n--)
        multAndIncrementBy(10, 0);
}

// frexp gives x = m * 2^e with m in [0.5, 1), so scaling m by 2^53 yields the whole mantissa as an
// integer and x equals mant * 2^(e - 53). For 1.0, m is 0.5 and e is 1: mant is 2^52, and shifting
// right by 52 gives 1. Shifting right drops the fraction, so 0.5 becomes 0.
void BigUnsigned::setFromDouble(double x)
{
    int e = 0;
    double m = std::frexp(x, &e);
    uint64_t mant = uint64_t(std::ldexp(m, 53));
    BigUnsigned tmp;
    tmp.setValue64(mant);
    if (e > 52)
        shiftLeft(tmp, e - 53, *this);
    else
        shiftRight(tmp, 53 - e, *this);
}

void BigUnsigned::setFromWords(const uint32_t* src, int32_t first, int32_t n)
{
    // Checked before the copy. The words are copied as they are, so a slice whose top words are
    // zero needs normalize() before it is compared or measured.
    checkCount(n);
    if (n <= 0) {
        setValue(0);
        return;
    }
    // memmove, because src may point into this object's own words.
    std::memmove(words, src + first, size_t(n) * sizeof(uint32_t));
    count = n;
}

int32_t BigUnsigned::bitLength() const
{
    // The words {0, 1}, which are 2^32, give 32 + 1 = 33.
    return 32 * (count - 1) + bitLength32(words[count - 1]);
}

// Takes the leading 53 bits and rounds by what lies below them. 2^53 + 1 is a tie with an even
// mantissa and stays 2^53; 2^53 + 3 is a tie with an odd one and goes up to 2^53 + 4. The top word
// must not be zero, as the position of the highest bit is taken from it. A value beyond the range
// of double comes out of ldexp as infinity.
double BigUnsigned::toDouble() const
{
    if (count == 1)
        return double(words[0]);
    const int32_t topBits = bitLength32(words[count - 1]);
    const int32_t highBit = 32 * (count - 1) + topBits - 1;  // position of the highest set bit
    // Gather the 53 most significant bits, the rounding bit below them, and a sticky bit
    // from the rest of the current word and the whole next lower word.
    uint64_t top = 0;
    int32_t bits = 0;
    int32_t wi = count - 1;
    int32_t avail = topBits;  // unread bits of words[wi], from bit avail-1 down
    while (bits < 53 && wi >= 0) {
        int32_t take = 53 - bits < avail ? 53 - bits : avail;
        uint64_t chunk = (uint64_t(words[wi]) >> (avail - take)) & ((uint64_t(1) << take) - 1);
        top = (top << take) | chunk;
        bits += take;
        avail -= take;
        if (avail == 0) {
            wi--;
            avail = 32;
        }
    }
    if (bits < 53)  // at most 53 bits in all: exact
        return std::ldexp(double(top), 0);
    bool roundBit = false;
    bool sticky = false;
    if (wi >= 0) {
        roundBit = (words[wi] >> (avail - 1)) & 1;
        if (avail - 1 > 0 && (words[wi] & ((uint32_t(1) << (avail - 1)) - 1)) != 0)
            sticky = true;
        if (wi - 1 >= 0 && words[wi - 1] != 0)
            sticky = true;
        // Words further down also decide a tie; counting them keeps the result the
        // nearest double instead of occasionally rounding a non-tie to even.
        for (int32_t j = wi - 2; j >= 0 && !sticky; j--)
            sticky = words[j] != 0;
    }
    if (roundBit && (sticky || (top & 1)))
        top++;
    // The lowest gathered bit sits 52 places below the highest. If rounding up carried top to
    // 2^53, that is still an exact double and the scale remains right.
    return std::ldexp(double(top), highBit - 52);
}

// A larger word count settles the order at once, which holds only for normalized values.
int32_t BigUnsigned::compare(const BigUnsigned& other) const
{
    if (count != other.count)
        return count > other.count ? 1 : -1;
    for (int32_t i = count - 1; i >= 0; i--) {
        if (words[i] != other.words[i])
            return words[i] > other.words[i] ? 1 : -1;
    }
    return 0;
}

void BigUnsigned::multAndIncrementBy(int32_t factor, int32_t addend)
{
    uint64_t carry = uint32_t(addend);
    const uint64_t f = uint32_t(factor);
    for (int32_t i = 0; i < count; i++) {
        // Cannot overflow: a 32-bit by 32-bit product plus a 32-bit carry stays below 2^64.
        uint64_t p = uint64_t(words[i]) * f + carry;
        words[i] = uint32_t(p);
        carry = p >> 32;
    }
    if (carry) {
        checkCount(count + 1);
        words[count++] = uint32_t(carry);
    }
    // Matters for a factor of 0, which can leave several zero words.
    normalize();
}

// Schoolbook multiplication, one row per word of the shorter operand. out may be a or b, since it
// is written last.
void BigUnsigned::multiply(const BigUnsigned& a, const BigUnsigned& b, BigUnsigned& out)
{
    const BigUnsigned& small = a.count <= b.count ? a : b;
    const BigUnsigned& big = a.count <= b.count ? b : a;
    const int32_t n = a.count + b.count;
    if (n > kMaxWords) {
        // The true product may still fit once normalized.
        if (a.bitLength() + b.bitLength() > 32 * kMaxWords)
            capacityExceeded();
    }
    BigUnsigned result;
    const int32_t limit = n < kMaxWords ? n : kMaxWords;
    std::memset(result.words, 0, size_t(limit) * sizeof(uint32_t));
    for (int32_t i = 0; i < small.count; i++) {
        const uint64_t m = small.words[i];
        if (m == 0)
            continue;
        uint64_t carry = 0;
        int32_t j = 0;
        for (; j < big.count; j++) {
            // The largest possible sum, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so it
            // fits.
            uint64_t p = m * big.words[j] + result.words[i + j] + carry;
            result.words[i + j] = uint32_t(p);
            carry = p >> 32;
        }
        if (carry)
            result.words[i + j] = uint32_t(carry);
    }
    result.count = limit;
    result.normalize();
    out.setFromWords(result.words, 0, result.count);
}

// The remainder may share the numerator's object, but the quotient may not: it can be written
// before the numerator is copied.
void BigUnsigned::divideSmallQuotient(const BigUnsigned& numerator, const BigUnsigned& divisor,
                                      BigUnsigned& remainder, BigUnsigned& quotient)
{
    int32_t cmp = numerator.compare(divisor);
    if (cmp < 0) {
        quotient.setValue(0);
        if (&remainder != &numerator)
            remainder.setFromWords(numerator.words, 0, numerator.count);
        return;
    }
    if (cmp == 0) {
        quotient.setValue(1);
        remainder.setValue(0);
        return;
    }
    BigUnsigned rem;
    rem.setFromWords(numerator.words, 0, numerator.count);
    // Compares top words only. For 37 by 5 it gives 7, leaving 2.
    uint32_t est = numerator.words[numerator.count - 1] / divisor.words[divisor.count - 1];
    if ((est == 0 || est >= 11) && numerator.count > 1 && divisor.count > 1) {
        uint64_t top2 = (uint64_t(numerator.words[numerator.count - 1]) << 32) |
                        numerator.words[numerator.count - 2];
        uint64_t q = top2 / divisor.words[divisor.count - 1];
        est = q > 9 ? 9 : uint32_t(q);
    }
    if (est != 0) {
        BigUnsigned product;
        product.setFromWords(divisor.words, 0, divisor.count);
        product.multAndIncrementBy(int32_t(est), 0);
        // Lowers an estimate that ignored the divisor's lower words. With numerator {0, 9} and
        // divisor {0xFFFFFFFF, 1} the estimate 9 comes down to 4.
        while (product.compare(rem) > 0) {
            addOrSubtract(product, divisor, false, product);
            est--;
        }
        addOrSubtract(rem, product, false, rem);
    }
    if (rem.compare(divisor) >= 0) {
        addOrSubtract(rem, divisor, false, rem);
        est++;
    }
    remainder.setFromWords(rem.words, 0, rem.count);
    quotient.setValue(est);
}

// Estimates the quotient from the leading words, corrects it downwards and subtracts. The divisor
// must not be zero and the quotient must fit one word. For 100 by 7, s is 29; both are scaled by
// 2^29, the estimate is 14, and the scaled remainder shifts back to 2.
void BigUnsigned::divideInPlace(const BigUnsigned& divisor, BigUnsigned& quotient)
{
    if (compare(divisor) < 0) {
        quotient.setValue(0);
        return;
    }
    // Normalize so that the divisor's top word has its high bit set; the two-word
    // estimate is then at most two too large.
    const int32_t s = 32 - bitLength32(divisor.words[divisor.count - 1]);
    BigUnsigned n, d;
    shiftLeft(*this, s, n);
    shiftLeft(divisor, s, d);
    uint64_t top;
    if (n.count > d.count)
        top = (uint64_t(n.words[n.count - 1]) << 32) | n.words[n.count - 2];
    else
        top = n.words[n.count - 1];
    uint64_t q = top / d.words[d.count - 1];
    // Equal top words can push the two-word estimate past 32 bits, while the true quotient is one
    // word.
    if (q > 0xFFFFFFFFu)
        q = 0xFFFFFFFFu;
    BigUnsigned product;
    {
        // product = d * q, q up to 32 bits
        uint64_t carry = 0;
        product.count = d.count;
        for (int32_t i = 0; i < d.count; i++) {
            uint64_t p = uint64_t(d.words[i]) * q + carry;
            product.words[i] = uint32_t(p);
            carry = p >> 32;
        }
        if (carry) {
            checkCount(product.count + 1);
            product.words[product.count++] = uint32_t(carry);
        }
    }
    while (product.compare(n) > 0) {
        addOrSubtract(product, d, false, product);
        q--;
    }
    addOrSubtract(n, product, false, n);
    // Dividend and divisor were both multiples of 2^s, so the remainder is too, and shifting back
    // loses nothing.
    shiftRight(n, s, *this);
    quotient.setValue(uint32_t(q));
}

// Multiplies by 2^bits, for bits of 0 or more; out may be src. 0x80000001 shifted by 33 has a word
// shift of 1 and a bit shift of 1, giving {0, 2, 1}.
void BigUnsigned::shiftLeft(const BigUnsigned& src, int32_t bits, BigUnsigned& out)
{
    // Shifting zero by whole words would otherwise leave a zero with several words.
    if (src.isZero()) {
        out.setValue(0);
        return;
    }
    const int32_t wordShift = bits >> 5;
    const int32_t bitShift = bits & 31;
    const int32_t n = src.count + wordShift;
    BigUnsigned r;
    checkCount(n);
    // Kept apart because the general path would shift a 32-bit word by 32, which is undefined.
    if (bitShift == 0) {
        for (int32_t i = src.count - 1; i >= 0; i--)
            r.words[i + wordShift] = src.words[i];
        r.count = n;
    } else {
        uint32_t spill = src.words[src.count - 1] >> (32 - bitShift);
        int32_t total = n;
        if (spill) {
            checkCount(n + 1);
            r.words[n] = spill;
            total = n + 1;
        }
        for (int32_t i = src.count - 1; i > 0; i--)
            r.words[i + wordShift] = (src.words[i] << bitShift) | (src.words[i - 1] >> (32 - bitShift));
        r.words[wordShift] = src.words[0] << bitShift;
        r.count = total;
    }
    for (int32_t i = 0; i < wordShift; i++)
        r.words[i] = 0;
    out.setFromWords(r.words, 0, r.count);
}

// Divides by 2^bits and drops the fraction; out may be src. 2^32, held as {0, 1}, shifted by 1
// gives 0x80000000, and the emptied top word is normalized away.
void BigUnsigned::shiftRight(const BigUnsigned& src, int32_t bits, BigUnsigned& out)
{
    // Also ensures that at least one source word remains below.
    if (bits >= src.bitLength()) {
        out.setValue(0);
        return;
    }
    const int32_t wordShift = bits >> 5;
    const int32_t bitShift = bits & 31;
    const int32_t n = src.count - wordShift;
    BigUnsigned r;
    for (int32_t i = 0; i < n; i++) {
        uint32_t w = src.words[i + wordShift] >> bitShift;
        if (bitShift && i + wordShift + 1 < src.count)
            w |= src.words[i + wordShift + 1] << (32 - bitShift);
        r.words[i] = w;
    }
    r.count = n;
    r.normalize();
    out.setFromWords(r.words, 0, r.count);
}

// Orders the operands first, so subtraction runs from the larger and gives the absolute
// difference. out may be either operand.
void BigUnsigned::addOrSubtract(const BigUnsigned& a, const BigUnsigned& b, bool add, BigUnsigned& out)
{
    const int32_t cmp = a.compare(b);
    const BigUnsigned& big = cmp >= 0 ? a : b;
    const BigUnsigned& small = cmp >= 0 ? b : a;
    if (!add && cmp == 0) {
        out.setValue(0);
        return;
    }
    BigUnsigned r;
    if (add) {
        uint64_t carry = 0;
        for (int32_t i = 0; i < big.count; i++) {
            uint64_t s = uint64_t(big.words[i]) + (i < small.count ? small.words[i] : 0) + carry;
            r.words[i] = uint32_t(s);
            carry = s >> 32;
        }
        r.count = big.count;
        if (carry) {
            checkCount(r.count + 1);
            r.words[r.count++] = uint32_t(carry);
        }
    } else {
        int64_t borrow = 0;
        for (int32_t i = 0; i < big.count; i++) {
            int64_t s = int64_t(big.words[i]) - (i < small.count ? int64_t(small.words[i]) : 0) - borrow;
            borrow = s < 0 ? 1 : 0;
            // A negative digit borrows 2^32 from the next word: {0, 1} minus 1 gives 0xFFFFFFFF,
            // then 1 - 0 - 1 = 0, which normalize removes.
            r.words[i] = uint32_t(s + (borrow << 32));
        }
        r.count = big.count;
        r.normalize();
    }
    out.setFromWords(r.words, 0, r.count);
}

}  // namespace corvex
