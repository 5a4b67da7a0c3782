/*
 * Tests text for hexadecimal and octal forms, parses digits in a given radix, and wraps doubles to
 * 32-bit integers. The two tests look past one sign but skip no blanks.
 */
#include "kestrel/avm1/object/NumberRoutines.h"

#include <cmath>
#include <limits>

#include "kestrel/player/NumberText.h"

namespace avm1 {

namespace {

const char* PastSign(const char* text) { return *text == '+' || *text == '-' ? text + 1 : text; }

}  // namespace

bool HasHexPrefix(const char* text) {
    const char* t = PastSign(text);
    return t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
}

bool IsOctalDigits(const char* text) {
    const char* t = PastSign(text);
    // "0" and "-017" pass; "08" and empty text fail.
    if (*t != '0') return false;
    for (++t; *t; ++t)
        if (*t < '0' || *t > '7') return false;
    return true;
}

double ParseIntRadix(const char* text, int32_t radix) {
    if (radix < 2 || radix > 36) return std::numeric_limits<double>::quiet_NaN();
    bool negative = false;
    const char* t = ParseSign(SkipBlanks(text), &negative);
    double sum = 0;
    bool any = false;
    for (;; ++t) {
        const int32_t d = DigitValue(uint8_t(*t));
        // Trailing text is ignored: "12z" in radix 10 gives 12.
        if (d < 0 || d >= radix) break;
        sum = sum * radix + d;
        any = true;
    }
    if (!any) return std::numeric_limits<double>::quiet_NaN();
    return negative ? -sum : sum;
}

int32_t DoubleToInt32(double x) {
    if (!std::isfinite(x)) return 0;
    double t = std::trunc(x);
    if (std::fabs(t) > 4294967295.0) t = std::fmod(t, 4294967296.0);
    // Casting a negative double to uint32_t is undefined, so it is first moved up by 2^32: -1
    // becomes 4294967295, which the casts turn back into -1.
    if (t < 0) t += 4294967296.0;
    return int32_t(uint32_t(t));
}

}  // namespace avm1
