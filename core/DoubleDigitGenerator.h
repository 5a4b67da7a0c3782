#pragma once
// Decimal digits of a positive finite double, one per call, by exact big-integer
// arithmetic (free-format printing). Shortest mode stops as soon as the digits
// identify the double; fixed-digit mode narrows the stopping bounds by 10^digitPower.

#include <cstdint>

#include "core/BigUnsigned.h"

namespace corvex {

class DoubleDigitGenerator {
public:
    // Sets up the state for value (> 0, finite). In fixed mode both bounds are
    // inclusive and 10^digitPower times tighter.
    void initialize(bool fixedMode, int32_t digitPower, double value);
    // value = 0.d1 d2 d3 ... x 10^decimalExponent()
    int32_t decimalExponent() const { return k; }
    // The next digit 0-9, or -1 once the last digit was produced.
    int32_t nextDigit();
    bool isDone() const { return done; }
    // Whether the last digit was raised by the stopping rule (the exact value's digit
    // at that place is one less).
    bool lastDigitRaised() const { return raised; }

    // Shortest digits of a positive finite double: writes them to digits (room for
    // kMaxShortestDigits) and returns their count, with the decimal exponent in
    // *exponent. The same digits as running the generator in shortest mode; values
    // with comfortably representable decimal bounds take an exact 128-bit path.
    static constexpr int32_t kMaxShortestDigits = 40;
    static int32_t shortestDigits(double value, char* digits, int32_t* exponent);
    // The generator-only route of shortestDigits (kept apart so the two can be compared).
    static int32_t shortestDigitsSlow(double value, char* digits, int32_t* exponent);

private:
    double value = 0;
    int32_t e = 0;          // binary exponent: value = f x 2^e
    uint64_t f = 0;         // 53-bit mantissa
    int32_t mantissaBits = 53;
    bool done = false;
    bool raised = false;
    bool lowInclusive = false;
    bool highInclusive = false;
    int32_t k = 0;
    BigUnsigned r, s, upperMargin, lowerMargin;
};

}  // namespace corvex
