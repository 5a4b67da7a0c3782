#pragma once
// Exact 128-bit route to the shortest digits of a double, giving the same digits
// as the big-integer generator in shortest mode or declining (returns 0) when its
// bounds cannot decide; the caller then runs the generator.

#include <cstdint>

namespace corvex {

int32_t shortestDigitsFast(double value, char* digits, int32_t* exponent);

}  // namespace corvex
