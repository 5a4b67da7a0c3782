#pragma once
#include <cstdint>

// A stateless 32-bit integer hash, used where a cheap unpredictable value is
// wanted from a counter or a clock reading.
int32_t IntegerNoise(int32_t x);
