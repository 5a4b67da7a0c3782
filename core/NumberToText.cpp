// Number to text for MathUtils: plain, fixed, precision, exponential and radix forms.

#include <cmath>
#include <cstring>

#include "core/DoubleDigitGenerator.h"
#include "core/MathUtils.h"

namespace corvex {

namespace {

int32_t copyText(char* buf, const char* text)
{
    const size_t n = std::strlen(text);
    std::memcpy(buf, text, n + 1);
    return int32_t(n);
}

int32_t writeExponent(char* p, int32_t k)
{
    int32_t n = 0;
    p[n++] = 'e';
    p[n++] = k < 0 ? '-' : '+';
    char tmp[12];
    int32_t t = 0;
    uint32_t m = k < 0 ? 0u - uint32_t(k) : uint32_t(k);
    do {
        tmp[t++] = char('0' + m % 10);
        m /= 10;
    } while (m);
    while (t)
        p[n++] = tmp[--t];
    return n;
}

// Adds one unit to the last digit of text[from, to), skipping the point; returns
// true when the carry runs out of text[from].
bool roundUp(char* text, int32_t from, int32_t to)
{
    for (int32_t i = to - 1; i >= from; i--) {
        if (text[i] == '.')
            continue;
        if (text[i] == '9') {
            text[i] = '0';
            continue;
        }
        text[i]++;
        return false;
    }
    return true;
}

// Digits of the exact-mode generator, zeros once it is finished.
class DigitStream {
public:
    DigitStream(double value, int32_t precision)
    {
        if (value == 0) {
            finished = true;
            exponent = 1;
            return;
        }
        gen.initialize(true, precision, value);
        exponent = gen.decimalExponent();
    }
    int32_t decimalExponent() const { return exponent; }
    char next()
    {
        if (finished)
            return '0';
        const int32_t d = gen.nextDigit();
        if (d < 0) {
            finished = true;
            return '0';
        }
        return char('0' + d);
    }
    // Whether the digit after the last one taken asks to round up. A digit that the
    // generator raised when it stopped stands for the exact value's smaller digit, so
    // a raised 5 does not round (no double rounding).
    bool nextRoundsUp()
    {
        if (finished)
            return false;
        const int32_t d = gen.nextDigit();
        if (d < 0) {
            finished = true;
            return false;
        }
        return d - (gen.lastDigitRaised() ? 1 : 0) >= 5;
    }

private:
    DoubleDigitGenerator gen;
    bool finished = false;
    int32_t exponent = 0;
};

// d1 "." d2 ... "e" sign K, digits from text[0, n).
int32_t writeExponential(char* out, const char* digits, int32_t n, int32_t k)
{
    int32_t len = 0;
    out[len++] = digits[0];
    if (n > 1) {
        out[len++] = '.';
        std::memcpy(out + len, digits + 1, size_t(n - 1));
        len += n - 1;
    }
    len += writeExponent(out + len, k);
    return len;
}

// Exponential form with count digits from the stream, rounded by the next digit.
int32_t exponentialFromStream(char* out, DigitStream& src, int32_t count)
{
    char digits[32];
    for (int32_t i = 0; i < count; i++)
        digits[i] = src.next();
    int32_t k = src.decimalExponent() - 1;
    if (src.nextRoundsUp() && roundUp(digits, 0, count)) {
        digits[0] = '1';
        k++;
    }
    return writeExponential(out, digits, count, k);
}

// Positional form: a placeholder, intDigits integer digits and fracDigits fraction
// digits from the stream, rounded by the next digit; the placeholder is dropped
// again when the carry does not reach it.
int32_t positionalFromStream(char* out, DigitStream& src, int32_t intDigits, int32_t fracDigits)
{
    char text[MathUtils::kDoubleBufferSize + 4];
    int32_t n = 0;
    text[n++] = '0';
    for (int32_t i = 0; i < intDigits; i++)
        text[n++] = src.next();
    if (fracDigits > 0) {
        text[n++] = '.';
        for (int32_t i = 0; i < fracDigits; i++)
            text[n++] = src.next();
    }
    if (src.nextRoundsUp())
        roundUp(text, 0, n);
    const int32_t start = text[0] == '0' ? 1 : 0;
    std::memcpy(out, text + start, size_t(n - start));
    return n - start;
}

// "0." then zeros then digits from the stream; roundingAllowed says whether the
// next digit may round the written ones.
int32_t belowOneFromStream(char* out, DigitStream& src, int32_t zeros, int32_t digits, bool withPoint,
                           bool roundingAllowed)
{
    int32_t n = 0;
    out[n++] = '0';
    if (withPoint)
        out[n++] = '.';
    for (int32_t i = 0; i < zeros; i++)
        out[n++] = '0';
    for (int32_t i = 0; i < digits; i++)
        out[n++] = src.next();
    if (roundingAllowed && src.nextRoundsUp())
        roundUp(out, 0, n);  // cannot carry past the leading digit, which is 0
    return n;
}

// The plain form of the digits, which the caller has put at out + 1 (one free
// place in front, so that the common forms need no second copy).
int32_t plainFromDigits(char* out, int32_t n, int32_t m)
{
    const int32_t k = m - 1;
    char* d = out + 1;
    if (k > 20 || k < -6) {
        out[0] = d[0];
        int32_t len = 1;
        if (n > 1) {
            out[1] = '.';
            len = n + 1;
        }
        return len + writeExponent(out + len, k);
    }
    if (m >= n) {
        for (int32_t i = 0; i < n; i++)
            out[i] = d[i];
        for (int32_t i = n; i < m; i++)
            out[i] = '0';
        return m;
    }
    if (m >= 1) {
        for (int32_t i = 0; i < m; i++)
            out[i] = d[i];
        out[m] = '.';
        return n + 1;
    }
    // 0.000ddd: move the digits right by the 2 - m places in front of them.
    const int32_t lead = 2 - m;
    for (int32_t i = n - 1; i >= 0; i--)
        out[lead + i] = d[i];
    out[0] = '0';
    out[1] = '.';
    for (int32_t i = 2; i < lead; i++)
        out[i] = '0';
    return lead + n;
}

}  // namespace

int32_t MathUtils::convertDoubleToString(double value, int32_t mode, int32_t precision, char* buf,
                                         bool fixedBelowOneCompat)
{
    if (!std::isfinite(value)) {
        if (isNaN(value))
            return copyText(buf, "NaN");
        return copyText(buf, value > 0 ? "Infinity" : "-Infinity");
    }

    if (mode == kModeNormal) {
        if (value >= -2147483648.0 && value <= 2147483647.0 && double(int32_t(value)) == value)
            return convertIntToString(int32_t(value), false, buf);
        int32_t m = 0;
        int32_t len = 0;
        if (value < 0)
            buf[len++] = '-';
        const int32_t n = DoubleDigitGenerator::shortestDigits(std::fabs(value), buf + len + 1, &m);
        len += plainFromDigits(buf + len, n, m);
        buf[len] = 0;
        return len;
    }

    // Out-of-range precisions are the caller's error; keep them inside the buffers.
    if (precision < 0)
        precision = 0;
    if (precision > 21)
        precision = 21;
    int32_t len = 0;
    if (value < 0)
        buf[len++] = '-';
    DigitStream src(std::fabs(value), precision);
    const int32_t m = src.decimalExponent();
    char* out = buf + len;
    switch (mode) {
    case kModeFixed:
        if (m >= 1) {
            len += positionalFromStream(out, src, m, precision);
        } else {
            const int32_t zeros = -m < precision ? -m : precision;
            const int32_t written = precision - zeros;
            // The next digit stands right after the last written place only when the
            // value's first digit does; otherwise every dropped place is zero.
            const bool allowed = fixedBelowOneCompat ? written > 0 : -m <= precision;
            len += belowOneFromStream(out, src, zeros, written, precision > 0 || !fixedBelowOneCompat, allowed);
        }
        break;
    case kModePrecision:
        if (m <= 0)
            len += belowOneFromStream(out, src, -m, precision, true, true);
        else if (precision < m)
            len += exponentialFromStream(out, src, precision);
        else
            len += positionalFromStream(out, src, m, precision - m);
        break;
    default:  // kModeExponential
        len += exponentialFromStream(out, src, precision + 1);
        break;
    }
    buf[len] = 0;
    return len;
}

int32_t MathUtils::doubleToStringRadix(int32_t radix, double value, char* buf)
{
    if (radix < 2 || radix > 36)
        return -1;
    double d = std::floor(std::fabs(value));
    if (d < 1)
        return copyText(buf, "0");
    char tmp[kRadixBufferSize];
    int32_t n = 0;
    while (d >= 1 && n < kRadixBufferSize - 2) {
        const double q = std::floor(d / radix);
        // fmod is exact; d - radix * q may not be once d passes 2^53.
        const int32_t digit = int32_t(std::fmod(d, double(radix)));
        tmp[n++] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        d = q;
    }
    int32_t len = 0;
    if (value < 0)
        buf[len++] = '-';
    while (n)
        buf[len++] = tmp[--n];
    buf[len] = 0;
    return len;
}

}  // namespace corvex
