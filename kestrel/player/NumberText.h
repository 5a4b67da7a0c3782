#pragma once
// The player's own number text for ActionScript 1 and 2 values: 15 significant digits from
// repeated multiplication, plain decimals down to 0.00001, exponent form beyond; integers in
// any radix; the integer and decimal readers the conversions build on. Scripts see every
// character these give, so the C library's formatting is never used for them. Stateless.
#include <cstdint>
#include <string>

// The longest text FormatNumberUTF16 writes, without its terminating zero: sign, 15 digits,
// point, "e", exponent sign and three exponent digits.
constexpr int32_t kNumberTextMaxUnits = 24;

// Units of FormatNumberUTF16's buffer callers provide (the text and its zero, with room).
constexpr int32_t kNumberTextBufferUnits = 26;

// The text of `x` as CorePlayer::NumberToString gives it, as 16-bit units, zero-terminated.
void FormatNumberUTF16(uint16_t* out, double x);

// The first character of `text` that is not a blank (tab, line feed, carriage return, space).
const char* SkipBlanks(const char* text);
// After a leading '+' or '-'; `negative` is set for '-' only.
const char* ParseSign(const char* text, bool* negative);
// '0'-'9' 0-9, 'a'-'z' and 'A'-'Z' 10-35; -1 for anything else.
int32_t DigitValue(uint16_t c);
// '0'-'9', 'a'-'f' and 'A'-'F' 0-15; -1 for anything else.
int32_t HexDigitValue(uint16_t c);

// A decimal number with optional fraction and exponent after blanks and one sign; false when
// no digit was read, or (with `rejectTrailing`) when characters follow the number. `out` is
// left alone on failure.
bool ParseDecimal(const char* text, double* out, bool rejectTrailing);
// CorePlayer::ParseInt over 16-bit units; false for a null text.
bool ParseIntUTF16(const uint16_t* text, int32_t* out, int32_t radix, bool strict);
