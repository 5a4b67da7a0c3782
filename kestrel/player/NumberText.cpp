#include "kestrel/player/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/KestrelString.h"
#include "core/PlayerNumberText.h"
#include "kestrel/player/CorePlayer.h"

namespace {

// Decimal exponents beyond this make every digit's share 0 or infinite.
constexpr int64_t kExponentLimit = 100000;

bool IsBlank(uint32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

template <typename Unit>
bool ParseIntUnits(const Unit* text, int32_t* out, int32_t radix, bool strict) {
    // 1. The radix.
    if (radix < 2 || radix > 36) return false;
    // 2. Blanks, then one sign.
    while (IsBlank(uint32_t(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // 3. Nothing left.
    if (!*text) return false;
    // 4. Digits below the radix, wrapping in 32 bits.
    uint32_t value = 0;
    bool any = false;
    for (; *text; ++text) {
        const int32_t d = DigitValue(uint16_t(*text));
        if (d < 0 || d >= radix) {
            if (strict) return false;
            break;
        }
        value = value * uint32_t(radix) + uint32_t(d);
        any = true;
    }
    // 5. The value, negated in 32 bits.
    *out = int32_t(negative ? 0u - value : value);
    return any;
}

}  // namespace

char* CorePlayer::NumberToString(double value) { return NumberToText(value); }

char* CorePlayer::IntToString(int64_t value, int32_t radix) {
    if (radix < 2 || radix > 36) return nullptr;
    if (value == 0) return StrDup("0");
    char digits[72];
    int32_t n = 0;
    uint64_t m = value < 0 ? 0ull - uint64_t(value) : uint64_t(value);
    while (m) {
        const uint32_t d = uint32_t(m % uint64_t(radix));
        digits[n++] = char(d < 10 ? '0' + d : 'a' + (d - 10));
        m /= uint64_t(radix);
    }
    if (value < 0) digits[n++] = '-';
    std::string text;
    while (n > 0) text += digits[--n];
    return StrDup(text.c_str());
}

bool CorePlayer::ParseInt(const char* text, int32_t* out, int32_t radix, bool strict) {
    return text && ParseIntUnits(reinterpret_cast<const unsigned char*>(text), out, radix, strict);
}

bool ParseIntUTF16(const uint16_t* text, int32_t* out, int32_t radix, bool strict) {
    return text && ParseIntUnits(text, out, radix, strict);
}

void FormatNumberUTF16(uint16_t* out, double x) {
    const std::string text = PlayerNumberText(x);
    size_t i = 0;
    for (; i < text.size() && i < size_t(kNumberTextMaxUnits); ++i) out[i] = uint16_t(uint8_t(text[i]));
    out[i] = 0;
}

const char* SkipBlanks(const char* text) {
    while (IsBlank(uint32_t(uint8_t(*text)))) ++text;
    return text;
}

const char* ParseSign(const char* text, bool* negative) {
    *negative = *text == '-';
    return *text == '+' || *text == '-' ? text + 1 : text;
}

int32_t DigitValue(uint16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

int32_t HexDigitValue(uint16_t c) {
    const int32_t d = DigitValue(c);
    return d < 16 ? d : -1;
}

bool ParseDecimal(const char* text, double* out, bool rejectTrailing) {
    // 1. Blanks and one sign.
    bool negative = false;
    const char* start = ParseSign(SkipBlanks(text), &negative);
    // 2. The integer part and the fraction.
    const char* p = start;
    bool seen = false;
    // The power of ten of the digit being read; the exponent is kept in a range where the
    // sum is already 0 or infinite, so that no text makes it overflow.
    int64_t n = -1;
    for (; *p >= '0' && *p <= '9'; ++p, ++n) seen = true;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p) seen = true;
    // The digits end here: a second point is no part of the number.
    const char* digitsEnd = p;
    // 3. The exponent (its digits unchecked for overflow; none means 0).
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool minus = false;
        if (*p == '+' || *p == '-') minus = *p++ == '-';
        int64_t e = 0;
        for (; *p >= '0' && *p <= '9'; ++p) e = std::min<int64_t>(e * 10 + (*p - '0'), kExponentLimit);
        n += minus ? -e : e;
    }
    // 4. Nothing read, or something after the number.
    if (!seen || (rejectTrailing && *p)) return false;
    // 5. Each digit's share, by the same powers as the number text.
    double sum = 0;
    for (const char* q = start; q < digitsEnd; ++q) {
        if (*q == '.') continue;
        sum += ScaleByPowerOfTen(double(*q - '0'), int32_t(std::clamp<int64_t>(-n, -kExponentLimit, kExponentLimit)));
        --n;
    }
    // 6. The sign ("-0" gives -0).
    *out = negative ? -sum : sum;
    return true;
}
