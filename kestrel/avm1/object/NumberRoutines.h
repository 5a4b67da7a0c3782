#pragma once
// The number-text routines that live with the ActionScript 1 and 2 value: the prefix tests
// the number conversion chooses its base by, the integer reader of parseInt, and the
// double-to-int32 rule of every integer operand.
#include <cstdint>

namespace avm1 {

// After one leading '+' or '-', the text begins with "0x" or "0X".
bool HasHexPrefix(const char* text);
// After one leading '+' or '-', the text is a 0 followed by octal digits only ("0" is).
bool IsOctalDigits(const char* text);
// Blanks, one sign, then digits below the radix (letters of either case above 9) summed
// in double precision; NaN for a radix outside 2 to 36 or when no digit was read.
double ParseIntRadix(const char* text, int32_t radix);
// NaN and the infinities give 0; otherwise the integral part taken modulo 2^32, read as a
// signed 32-bit integer.
int32_t DoubleToInt32(double x);

}  // namespace avm1
