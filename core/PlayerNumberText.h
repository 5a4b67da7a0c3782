#pragma once
// The player's own number text for ActionScript 1 and 2 values and for the string
// formatter's %f: "NaN", "Infinity", "-Infinity", exact 32-bit integers as plain digits,
// others with 15 significant digits from repeated multiplication, plain decimals down to
// 0.00001 and exponent form beyond. Scripts see every character, so the C library's
// formatting is never used for it. Stateless.
#include <cstdint>
#include <string>

std::string PlayerNumberText(double x);

// x / 10^k (k > 0) or x * 10^-k (k < 0), a squared factor at a time; the number text and
// the decimal reader share it so that a text read back gives the same digits.
double ScaleByPowerOfTen(double x, int32_t k);
