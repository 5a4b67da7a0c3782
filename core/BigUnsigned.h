#pragma once
// Fixed-capacity unsigned big integer for exact conversions between doubles and
// decimal text. Values live by value (stack or owning object); nothing allocates.

#include <cstdint>

namespace corvex {

class BigUnsigned {
public:
    static constexpr int32_t kMaxWords = 130;

    uint32_t words[kMaxWords];  // least significant word first
    int32_t count;              // words in use, at least 1; zero is {0} with count 1

    BigUnsigned() : count(1) { words[0] = 0; }

    void setValue(uint32_t v) { words[0] = v; count = 1; }
    void setValue64(uint64_t v);
    // 10^n exactly (n >= 0).
    void setPowerOfTen(int32_t n);
    bool isZero() const { return count == 1 && words[0] == 0; }

    // The integer part of a non-negative finite double, exactly.
    void setFromDouble(double x);
    // Copies n words of src starting at word index first.
    void setFromWords(const uint32_t* src, int32_t first, int32_t n);
    void setFromWords(const BigUnsigned& src, int32_t first, int32_t n) { setFromWords(src.words, first, n); }
    // Nearest double, ties to even.
    double toDouble() const;
    int32_t compare(const BigUnsigned& other) const;
    // this = this * factor + addend; factor and addend are non-negative.
    void multAndIncrementBy(int32_t factor, int32_t addend);
    // Bit length (0 for zero).
    int32_t bitLength() const;

    static void multiply(const BigUnsigned& a, const BigUnsigned& b, BigUnsigned& out);
    // Division whose quotient is below ten: the digit step of exact printing.
    static void divideSmallQuotient(const BigUnsigned& numerator, const BigUnsigned& divisor,
                                    BigUnsigned& remainder, BigUnsigned& quotient);
    // this becomes this mod divisor; the one-word quotient goes to quotient.
    void divideInPlace(const BigUnsigned& divisor, BigUnsigned& quotient);
    static void shiftLeft(const BigUnsigned& src, int32_t bits, BigUnsigned& out);
    static void shiftRight(const BigUnsigned& src, int32_t bits, BigUnsigned& out);
    // out = a + b, or |a - b| when add is false.
    static void addOrSubtract(const BigUnsigned& a, const BigUnsigned& b, bool add, BigUnsigned& out);

    void normalize() {
        while (count > 1 && words[count - 1] == 0)
            count--;
    }
};

}  // namespace corvex
