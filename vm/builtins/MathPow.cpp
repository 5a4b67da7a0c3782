/*
 * Raises x to y by case: a NaN or zero exponent is settled first, int32-range integer exponents
 * use repeated squaring, and infinite, fractional or larger ones get special-value handling before
 * std::pow.
 */
#include "vm/builtins/MathPow.h"

#include <cmath>
#include <cstdint>

double Math_pow(double x, double y) {
    if (std::isnan(y)) return NAN;
    if (y == 0) return 1;
    if (std::isfinite(y) && y >= -2147483648.0 && y <= 2147483647.0 && y == double(int32_t(y))) {
        int32_t n = int32_t(y);
        if (std::isinf(x)) {
            if (n < 0) return x > 0 ? 0.0 : 1 / x;
            return (x < 0 && (n & 1) == 0) ? -x : x;
        }
        double r = 1;
        if (n > 0) {
            double b = x;
            // For 3^5, n is binary 101: r goes 3, 3, 243 while the b used goes 3, 9, 81.
            while (n != 0) {
                if (n & 1) r *= b;
                b *= b;
                n >>= 1;
            }
            return r;
        }
        // The magnitude as an unsigned count, so that -2^31 ends too.
        uint32_t m = uint32_t(0) - uint32_t(n);
        double b = x;
        while (m != 0) {
            if (m & 1) {
                r /= b;
                // A zero quotient from a nonzero b may only mean that b overflowed: 2^-1074
                // reaches b = 2^1024 = infinity, yet its true value is the smallest subnormal.
                if ((b != 0 || std::isnan(b)) && r == 0) return std::pow(x, y);
            }
            b *= b;
            m >>= 1;
        }
        return r;
    }
    if (std::isinf(y)) {
        double ax = std::fabs(x);
        if (ax == 1) return NAN;
        if (std::isnan(x)) return NAN;
        int s = y > 0 ? 1 : -1;
        if (ax < 1) s = -s;
        return s > 0 ? INFINITY : 0.0;
    }
    if (std::isinf(x)) {
        if (y < 0) return 0.0;
        if (y < 1) return INFINITY;
        return x;
    }
    if (x < 0) {
        if (y != std::floor(y)) return NAN;
        double r = std::pow(-x, y);
        // y is integral here, so a nonzero remainder means odd.
        return std::fmod(y, 2.0) != 0 ? -r : r;
    }
    if (x != 0) return std::pow(x, y);
    if (std::isnan(x)) return NAN;
    return y < 0 ? INFINITY : 0.0;
}
