#include "core/PlayerNumberText.h"

#include <cmath>
#include <cstring>

// x / 10^k (k > 0) or x * 10^-k (k < 0), the power applied a squared factor at a time
// (10, 100, 10^4, ...), never as one power: the digits scripts see depend on it.
double ScaleByPowerOfTen(double x, int32_t k) {
    double p = 10.0;
    for (uint32_t m = k < 0 ? 0u - uint32_t(k) : uint32_t(k); m; m >>= 1) {
        if (m & 1) x = k > 0 ? x / p : x * p;
        p *= p;
    }
    return x;
}

namespace {

// The estimate of a number's decimal exponent from its binary one: log10(2).
constexpr double kLog10Of2 = 0.301029995663981;
// Significant digits of the general form.
constexpr int32_t kSignificantDigits = 15;

// The digits of a general-path number (x > 0, not an exact int32), with its exponent.
// Returns the length of the text in `buf`; `*exponent` is 0 for the plain forms.
int32_t GenerateDigits(double x, char* buf, int32_t* exponent) {
    // 4. Decimal exponent estimate.
    int32_t b = 0;
    std::frexp(x, &b);
    const int32_t e = b - 1;
    const double h = e * kLog10Of2;
    const int32_t n = int32_t(h < 0 ? h - 0.5 : h + 0.5);
    // 6. Mantissa in [1, 10) and its exponent.
    int32_t E = n;
    double q = ScaleByPowerOfTen(x, n);
    if (int64_t(q) == 0) {
        E = n - 1;
        q = ScaleByPowerOfTen(x, n - 1);
    }
    if (int64_t(q) >= 10) {
        E = E + 1;
        q = ScaleByPowerOfTen(x, E);
    }
    // 7. Digits by repeated multiplication.
    int32_t len = 0;
    auto digit = [&q]() {
        const int32_t d = int32_t(q);
        q = (q - d) * 10;
        return char('0' + d);
    };
    if (E >= -5 && E <= -1) {
        buf[len++] = '0';  // a reserve for a carry out of the first digit
        buf[len++] = '0';
        buf[len++] = '.';
        for (int32_t i = 0; i < -E - 1; ++i) buf[len++] = '0';
        for (int32_t i = 0; i < kSignificantDigits; ++i) buf[len++] = digit();
        *exponent = 0;
    } else if (E >= kSignificantDigits) {
        buf[len++] = digit();
        buf[len++] = '.';
        for (int32_t i = 1; i < kSignificantDigits; ++i) buf[len++] = digit();
        *exponent = E;
    } else {
        buf[len++] = '0';
        const char first = digit();
        if (first != '0') buf[len++] = first;
        for (int32_t i = 0; i < E; ++i) buf[len++] = digit();
        buf[len++] = '.';
        // Fraction digits up to 15 significant ones in all (the first digit is one of them).
        const int32_t fraction = E >= 0 ? kSignificantDigits - 1 - E : kSignificantDigits - 1;
        for (int32_t i = 0; i < fraction; ++i) buf[len++] = q == 0 ? '0' : digit();
        *exponent = E >= 0 ? 0 : E;
    }
    // 8. Rounding by the digit that would come next.
    if (int32_t(q) >= 5) {
        for (int32_t i = len - 1; i >= 0; --i) {
            if (buf[i] == '.') continue;
            if (buf[i] == '9') {
                buf[i] = '0';
                continue;
            }
            ++buf[i];
            break;
        }
    }
    // 9. Trailing zeros, then a trailing point.
    while (len > 0 && buf[len - 1] == '0') --len;
    if (len > 0 && buf[len - 1] == '.') --len;
    return len;
}

}  // namespace

std::string PlayerNumberText(double x) {
    // 1. The three texts that are no numbers.
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    // 2. Integer form: values that are an int32 (not its least) print as plain digits.
    if (std::fabs(x) < 9.2e18) {
        const int32_t v = int32_t(uint32_t(uint64_t(int64_t(std::nearbyint(x)))));
        if (v != INT32_MIN && double(v) == x) return std::to_string(v);
    }
    // 3. The general path, on the magnitude.
    const bool negative = x < 0;
    char buf[64];
    int32_t exponent = 0;
    const int32_t len = GenerateDigits(negative ? -x : x, buf, &exponent);
    std::string text(buf, size_t(len));
    // 10. The exponent form.
    if (exponent != 0) {
        if (text.find_first_not_of('0') == std::string::npos) {
            // A carry ran out of the single leading digit.
            text += '1';
            ++exponent;
        } else {
            const size_t first = text.find_first_not_of("0.");
            const size_t last = text.find_last_not_of("0.");
            if (first == last) {
                // One significant digit followed by zeros only (a carry into the reserve).
                size_t end = text.size();
                while (end > first + 1 && text[end - 1] == '0') {
                    --end;
                    ++exponent;
                }
                text.resize(end);
            }
        }
        text += 'e';
        if (exponent > 0) text += '+';
        text += std::to_string(exponent);
    }
    // 11. A reserve zero that took no carry goes.
    if (text.size() >= 2 && text[0] == '0' && text[1] != '.') text.erase(0, 1);
    return negative ? "-" + text : text;
}
