#include "core/MathShims.h"

#include <cmath>
#include <cstdint>
#include <cstring>

double shimSqrt(double x) {
#if defined(__x86_64__)
    double r;
    asm("sqrtsd %1, %0" : "=x"(r) : "x"(x));
    return r;
#else
    return std::sqrt(x);
#endif
}
double shimAcos(double x) { return std::acos(x); }
double shimExp(double x) { return std::exp(x); }
double shimCos(double x) { return std::cos(x); }
double shimSin(double x) { return std::sin(x); }
double shimAtan(double x) { return std::atan(x); }
double shimLog(double x) { return std::log(x); }
double shimFloor(double x) { return std::floor(x); }

double shimFabs(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= ~(uint64_t(1) << 63);
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// The script language's pow: integral exponents by repeated squaring (falling back to
// the C library where that underflows), and its own answers for NaN, infinities and 1.
double shimPow(double x, double y)
{
    if (std::isnan(y))
        return NAN;
    if (y == 0)
        return 1;
    if (y >= -2147483648.0 && y <= 2147483647.0 && double(int32_t(y)) == y) {
        const int32_t n = int32_t(y);
        const int32_t inf = std::isinf(x) ? (x > 0 ? 1 : -1) : 0;
        if (inf) {
            if (n < 0)
                return inf > 0 ? 0.0 : 1 / x;
            if (inf > 0)
                return x;
            return (n & 1) ? x : -x;
        }
        double r = 1;
        double b = x;
        if (n > 0) {
            uint32_t m = uint32_t(n);
            while (m != 0) {
                if (m & 1)
                    r *= b;
                b *= b;
                m >>= 1;
            }
            return r;
        }
        uint32_t m = 0u - uint32_t(n);
        while (m != 0) {
            if (m & 1) {
                r /= b;
                if ((x != 0 || std::isnan(x)) && r == 0)
                    return std::pow(x, y);
            }
            b *= b;
            m >>= 1;
        }
        return r;
    }
    const int32_t yinf = std::isinf(y) ? (y > 0 ? 1 : -1) : 0;
    if (yinf) {
        if (std::fabs(x) == 1)
            return NAN;
        int32_t sgn = yinf;
        if (std::fabs(x) < 1)
            sgn = -sgn;
        return sgn > 0 ? double(INFINITY) : 0.0;
    }
    if (std::isinf(x)) {
        if (y < 0)
            return 0.0;
        if (y < 1)
            return INFINITY;
        return x;
    }
    if (x < 0) {
        if (std::floor(y) != y)
            return NAN;
        double r = std::pow(-x, y);
        return std::fmod(y, 2.0) != 0 ? -r : r;
    }
    if (x != 0)
        return std::pow(x, y);
    return y < 0 ? double(INFINITY) : 0.0;
}
