/*
 * Forwards each call to its standard <cmath> counterpart.
 */
#include "mediaengine/kernel/KernelMath.h"

#include <cmath>

double KernelSin(double x) { return std::sin(x); }
double KernelCos(double x) { return std::cos(x); }
double KernelExp(double x) { return std::exp(x); }
double KernelFabs(double x) { return std::fabs(x); }
double KernelSqrt(double x) { return std::sqrt(x); }
double KernelCeil(double x) { return std::ceil(x); }
double KernelFloor(double x) { return std::floor(x); }
// Follows the current rounding mode; the default sends ties to even, so 2.5 gives 2.
int64_t KernelLrint(double x) { return std::llrint(x); }
int64_t KernelLrintf(float x) { return std::llrint(x); }
