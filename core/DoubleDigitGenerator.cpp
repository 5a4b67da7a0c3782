#include "core/DoubleDigitGenerator.h"

#include <cmath>

#include "core/ShortestDigitsFast.h"

namespace corvex {

namespace {

const int32_t kSmallPowersOfTen[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

void multiplyByPowerOfTen(BigUnsigned& x, int32_t n)
{
    if (n <= 0)
        return;
    if (n <= 9) {
        x.multAndIncrementBy(kSmallPowersOfTen[n], 0);
        return;
    }
    BigUnsigned p;
    p.setPowerOfTen(n);
    BigUnsigned::multiply(x, p, x);
}

}  // namespace

void DoubleDigitGenerator::initialize(bool fixedMode, int32_t digitPower, double v)
{
    value = v;
    done = false;
    raised = false;
    int b = 0;
    double m = std::frexp(v, &b);
    f = uint64_t(std::ldexp(m, 53));
    e = b - 53;
    mantissaBits = 53;
    const bool unequalGaps = f == (uint64_t(1) << 52);
    if (fixedMode) {
        lowInclusive = highInclusive = true;
    } else {
        lowInclusive = highInclusive = (f & 1) == 0;
    }

    BigUnsigned mant;
    mant.setValue64(f);
    if (e >= 0) {
        if (!unequalGaps) {
            BigUnsigned::shiftLeft(mant, e + 1, r);
            s.setValue(2);
            BigUnsigned one;
            one.setValue(1);
            BigUnsigned::shiftLeft(one, e, upperMargin);
            lowerMargin = upperMargin;
        } else {
            BigUnsigned::shiftLeft(mant, e + 2, r);
            s.setValue(4);
            BigUnsigned one;
            one.setValue(1);
            BigUnsigned::shiftLeft(one, e + 1, upperMargin);
            BigUnsigned::shiftLeft(one, e, lowerMargin);
        }
    } else {
        BigUnsigned one;
        one.setValue(1);
        if (!unequalGaps) {
            BigUnsigned::shiftLeft(mant, 1, r);
            BigUnsigned::shiftLeft(one, 1 - e, s);
            upperMargin.setValue(1);
            lowerMargin.setValue(1);
        } else {
            BigUnsigned::shiftLeft(mant, 2, r);
            BigUnsigned::shiftLeft(one, 2 - e, s);
            upperMargin.setValue(2);
            lowerMargin.setValue(1);
        }
    }
    if (fixedMode && digitPower > 0) {
        multiplyByPowerOfTen(r, digitPower);
        multiplyByPowerOfTen(s, digitPower);
    }

    double est = std::ceil((e + mantissaBits - 1) * 0.3010299956639812 - 1e-10);
    k = est == 0 ? 0 : int32_t(est);
    if (k >= 0) {
        multiplyByPowerOfTen(s, k);
    } else {
        multiplyByPowerOfTen(r, -k);
        multiplyByPowerOfTen(upperMargin, -k);
        multiplyByPowerOfTen(lowerMargin, -k);
    }

    BigUnsigned sum;
    BigUnsigned::addOrSubtract(r, upperMargin, true, sum);
    const int32_t c = sum.compare(s);
    if (highInclusive ? c >= 0 : c > 0) {
        k++;
    } else {
        r.multAndIncrementBy(10, 0);
        upperMargin.multAndIncrementBy(10, 0);
        lowerMargin.multAndIncrementBy(10, 0);
    }
}

int32_t DoubleDigitGenerator::nextDigit()
{
    if (done)
        return -1;
    BigUnsigned q;
    BigUnsigned::divideSmallQuotient(r, s, r, q);
    int32_t d = q.count == 1 && q.words[0] < 10 ? int32_t(q.words[0]) : 0;

    const int32_t lc = r.compare(lowerMargin);
    const bool low = lowInclusive ? lc <= 0 : lc < 0;
    BigUnsigned sum;
    BigUnsigned::addOrSubtract(r, upperMargin, true, sum);
    const int32_t hc = sum.compare(s);
    const bool high = highInclusive ? hc >= 0 : hc > 0;

    if (!low && !high) {
        r.multAndIncrementBy(10, 0);
        upperMargin.multAndIncrementBy(10, 0);
        lowerMargin.multAndIncrementBy(10, 0);
        return d;
    }
    done = true;
    if (low && !high)
        return d;
    if (low) {
        BigUnsigned twice;
        BigUnsigned::shiftLeft(r, 1, twice);
        if (twice.compare(s) < 0)
            return d;
    }
    raised = true;
    return d + 1;
}

int32_t DoubleDigitGenerator::shortestDigitsSlow(double value, char* digits, int32_t* exponent)
{
    DoubleDigitGenerator gen;
    gen.initialize(false, 0, value);
    *exponent = gen.decimalExponent();
    int32_t n = 0;
    for (int32_t d; n < kMaxShortestDigits && (d = gen.nextDigit()) >= 0;)
        digits[n++] = char('0' + d);
    return n;
}

int32_t DoubleDigitGenerator::shortestDigits(double value, char* digits, int32_t* exponent)
{
    int32_t n = shortestDigitsFast(value, digits, exponent);
    if (n > 0)
        return n;
    return shortestDigitsSlow(value, digits, exponent);
}

}  // namespace corvex
