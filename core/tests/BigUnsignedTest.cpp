/*
 * Checks BigUnsigned arithmetic on values written as 32-bit words, least significant first. make
 * builds an operand and wordsOf reads back exactly count words, so a comparison checks the
 * trimming of leading zero words as well as the value. The division tests work backwards: they
 * build n = d * q + r from a chosen quotient and remainder, then expect the division to return
 * both. Fixed seeds make those operands the same on every run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/BigUnsigned.h"

using corvex::BigUnsigned;

namespace {

// Word i carries weight 2^(32 * i), so make({0, 1}) is 2^32.
BigUnsigned make(std::vector<uint32_t> words)
{
    BigUnsigned b;
    b.setFromWords(words.data(), 0, int32_t(words.size()));
    return b;
}

std::vector<uint32_t> wordsOf(const BigUnsigned& b) { return std::vector<uint32_t>(b.words, b.words + b.count); }

// 2^n + 1 style values from a small seed, for the round-trip checks.
BigUnsigned pseudoRandom(uint64_t& s, int words)
{
    std::vector<uint32_t> w;
    for (int i = 0; i < words; i++) {
        // s is advanced by reference, so successive calls continue one sequence; the upper half of
        // the state supplies the word.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        w.push_back(uint32_t(s >> 32));
    }
    // A zero top word would make the number shorter than the length asked for.
    if (w.back() == 0)
        w.back() = 1;
    return make(w);
}

}  // namespace

TEST(BigUnsigned, MultiplyAndAddGrowsFromZero)
{
    BigUnsigned b;
    b.multAndIncrementBy(10, 7);
    EXPECT_EQ(wordsOf(b), std::vector<uint32_t>({7}));
    BigUnsigned big = make({0xFFFFFFFF});
    // (2^32 - 1) * 10 + 9 = 9 * 2^32 + (2^32 - 1), hence a new top word of 9 over an unchanged low
    // word.
    big.multAndIncrementBy(10, 9);
    EXPECT_EQ(wordsOf(big), std::vector<uint32_t>({0xFFFFFFFF, 9}));  // 0xFFFFFFFF * 10 + 9
}

TEST(BigUnsigned, MultiplicationCarriesAcrossWords)
{
    BigUnsigned out;
    // (2^32 - 1)^2 = 2^64 - 2^33 + 1, which is 0xFFFFFFFE in the high word and 1 in the low one.
    BigUnsigned::multiply(make({0xFFFFFFFF}), make({0xFFFFFFFF}), out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({0x00000001, 0xFFFFFFFE}));
    // Zero is held as a single 0 word, whatever the length of the other operand.
    BigUnsigned::multiply(make({0}), make({5, 6, 7}), out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({0}));
    // In place on one operand.
    BigUnsigned x = make({0, 1});
    BigUnsigned::multiply(x, make({0, 1}), x);
    EXPECT_EQ(wordsOf(x), std::vector<uint32_t>({0, 0, 1}));
}

TEST(BigUnsigned, ShiftsMoveWordsAndBits)
{
    BigUnsigned out;
    BigUnsigned::shiftLeft(make({1}), 32, out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({0, 1}));
    BigUnsigned back;
    // 2^32 shifted right by 33 loses its only bit, and the result shrinks to one word.
    BigUnsigned::shiftRight(out, 33, back);
    EXPECT_EQ(wordsOf(back), std::vector<uint32_t>({0}));
    BigUnsigned::shiftLeft(make({0x80000001}), 1, out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({2, 1}));
    BigUnsigned::shiftRight(make({0, 0x3}), 33, out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({1}));
    // Shifting zero must not add words, although 100 bits would span three whole ones.
    BigUnsigned::shiftLeft(make({0}), 100, out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({0}));
}

TEST(BigUnsigned, AddOrSubtractGivesAbsoluteDifference)
{
    BigUnsigned out;
    // The flag selects addition when true. With false the smaller value is taken from the larger,
    // so 3 and 5 give 2 and no sign is reported.
    BigUnsigned::addOrSubtract(make({3}), make({5}), false, out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({2}));
    BigUnsigned::addOrSubtract(make({7, 1}), make({7, 1}), false, out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({0}));
    BigUnsigned::addOrSubtract(make({0xFFFFFFFF, 0xFFFFFFFF}), make({1}), true, out);
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({0, 0, 1}));
    BigUnsigned::addOrSubtract(make({0, 0, 1}), make({1}), false, out);  // borrow through two words
    EXPECT_EQ(wordsOf(out), std::vector<uint32_t>({0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(BigUnsigned, CompareByCountThenWords)
{
    // More words means larger, whatever they hold; with equal counts the highest differing word
    // decides.
    EXPECT_EQ(make({0, 1}).compare(make({0xFFFFFFFF})), 1);
    EXPECT_EQ(make({5, 2}).compare(make({6, 2})), -1);
    EXPECT_EQ(make({6, 2}).compare(make({6, 2})), 0);
}

TEST(BigUnsigned, SmallQuotientDivision)
{
    BigUnsigned rem, quot;
    // The remainder comes before the quotient in the argument list.
    BigUnsigned::divideSmallQuotient(make({95}), make({10}), rem, quot);
    EXPECT_EQ(wordsOf(quot), std::vector<uint32_t>({9}));
    EXPECT_EQ(wordsOf(rem), std::vector<uint32_t>({5}));
    BigUnsigned::divideSmallQuotient(make({100}), make({10}), rem, quot);
    EXPECT_EQ(wordsOf(quot), std::vector<uint32_t>({10}));
    EXPECT_EQ(wordsOf(rem), std::vector<uint32_t>({0}));
    BigUnsigned::divideSmallQuotient(make({3}), make({10}), rem, quot);
    EXPECT_EQ(wordsOf(quot), std::vector<uint32_t>({0}));
    EXPECT_EQ(wordsOf(rem), std::vector<uint32_t>({3}));
    BigUnsigned::divideSmallQuotient(make({4, 4}), make({4, 4}), rem, quot);
    EXPECT_EQ(wordsOf(quot), std::vector<uint32_t>({1}));
    EXPECT_EQ(wordsOf(rem), std::vector<uint32_t>({0}));

    // Multi-word divisors (the printing scale always has two words or more) with
    // every quotient 0-10, also when the numerator has one word more.
    uint64_t s = 1;
    for (int i = 0; i < 2000; i++) {
        BigUnsigned d = pseudoRandom(s, 2 + i % 6);
        const uint32_t want = uint32_t(i % 11);
        BigUnsigned r;
        // Shifting by 1 to 7 bits leaves at most half of d, so r is below d and is a valid
        // remainder.
        BigUnsigned::shiftRight(d, 1 + i % 7, r);
        BigUnsigned n = d;
        n.multAndIncrementBy(int32_t(want), 0);
        BigUnsigned::addOrSubtract(n, r, true, n);
        BigUnsigned::divideSmallQuotient(n, d, rem, quot);
        ASSERT_EQ(wordsOf(quot), std::vector<uint32_t>({want})) << i;
        ASSERT_EQ(rem.compare(r), 0) << i;
    }
}

TEST(BigUnsigned, DivideInPlaceLeavesRemainder)
{
    uint64_t s = 7;
    for (int i = 0; i < 2000; i++) {
        BigUnsigned d = pseudoRandom(s, 1 + i % 5);
        BigUnsigned n = d;
        // Setting the low bit keeps the quotient from being zero.
        const uint32_t q = uint32_t(s >> 20) | 1u;
        // n = d * q + r with r < d
        uint64_t carry = 0;
        // Schoolbook multiplication: the largest p is (2^32 - 1)^2 + (2^32 - 1) = (2^32 - 1) *
        // 2^32, so product plus carry fits 64 bits.
        for (int32_t w = 0; w < n.count; w++) {
            uint64_t p = uint64_t(n.words[w]) * q + carry;
            n.words[w] = uint32_t(p);
            carry = p >> 32;
        }
        if (carry)
            n.words[n.count++] = uint32_t(carry);
        BigUnsigned r;
        BigUnsigned::shiftRight(d, 1, r);
        BigUnsigned::addOrSubtract(n, r, true, n);
        BigUnsigned quot;
        // n itself turns into the remainder; the quotient goes to quot and fits one word here.
        n.divideInPlace(d, quot);
        ASSERT_EQ(quot.words[0], q) << i;
        ASSERT_EQ(n.compare(r), 0) << i;
    }
}

TEST(BigUnsigned, DoubleConversions)
{
    BigUnsigned b;
    // Doubles near 2^60 are 256 apart, so this sum is exact: 2^60 is 0x10000000 in word 1.
    b.setFromDouble(std::ldexp(1.0, 60) + 256);
    EXPECT_EQ(wordsOf(b), std::vector<uint32_t>({256, 0x10000000}));
    // The fraction is cut off, not rounded: 12.75 gives 12.
    b.setFromDouble(12.75);
    EXPECT_EQ(wordsOf(b), std::vector<uint32_t>({12}));
    b.setFromDouble(0.5);
    EXPECT_EQ(wordsOf(b), std::vector<uint32_t>({0}));
    b.setFromDouble(1.7976931348623157e308);
    EXPECT_EQ(b.toDouble(), 1.7976931348623157e308);
    EXPECT_EQ(b.bitLength(), 1024);

    EXPECT_EQ(make({123}).toDouble(), 123.0);
    // 2^53 + 1 is a tie: even mantissa (2^53); 2^53 + 3 rounds up to 2^53 + 4.
    EXPECT_EQ(make({1, 0x200000}).toDouble(), 9007199254740992.0);
    EXPECT_EQ(make({3, 0x200000}).toDouble(), 9007199254740996.0);
    // A tie broken only by a bit two words below the rounding bit rounds up.
    BigUnsigned far = make({1, 0, 1, 0x00200000});  // 2^117 + 2^64 (the rounding bit) + 1
    // Doubles just above 2^117 are 2^65 apart, so 2^64 is exactly half a step and the tie goes to
    // the even mantissa.
    BigUnsigned tieOnly = make({0, 0, 1, 0x00200000});
    EXPECT_EQ(tieOnly.toDouble(), std::ldexp(1.0, 117));
    EXPECT_GT(far.toDouble(), tieOnly.toDouble());
    EXPECT_EQ(make({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).toDouble(),
              INFINITY);  // 2^1024
}
