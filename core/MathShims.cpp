#include "core/MathShims.h"

#include "vm/builtins/MathUtils.h"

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

double shimPow(double x, double y) { return corvex::Math_pow(x, y); }
