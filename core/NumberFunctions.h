#pragma once
// The player's double-precision helpers and its integer noise generator, for
// the subsystems outside the virtual machine (timelines, filters, sound).
#include <cstdint>

#include "core/MathUtils.h"

double QuietNaN();
double PositiveInfinity();
// 1 for +infinity, -1 for -infinity, 0 otherwise.
int32_t InfinitySign(double x);
bool IsNaN(double x);
// Equal as numbers; false when either is NaN or their infinity signs differ.
bool DoubleEquals(double a, double b);
// fmod, except that a zero divisor of either sign gives NaN.
double DoubleModulo(double a, double b);
// Towards zero.
double TruncateToInteger(double x);
// floor(x + 0.5): halves go up, -2.5 to -2.
double RoundHalfUp(double x);

// The pseudo-random generator's state; all zero until its first use.
using RandomState = corvex::MathUtils::RandomState;
// The next value in 0 .. 0x7FFFFFFF; a fresh state is seeded from the clock.
int32_t RandomNext(RandomState* state);
// 0 .. n - 1 (0 when n <= 0).
int32_t RandomInt(int32_t n, RandomState* state);

// The smallest of 2, 4, 8 ... that is not below a.
int32_t NextPowerOfTwo(int32_t a);
// True when more than 0x31FFF bytes remain below the current position on a
// 2 MB stack whose top is stackTop.
bool StackHasRoom(const void* stackTop);
