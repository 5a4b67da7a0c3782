/*
 * Checks number conversion in both directions, the digit generator beneath it, the power function,
 * integer helpers and the random generator. The helpers wrap the buffer-based calls so that
 * expected texts and values can stand next to their inputs. Many inputs sit on a boundary, such as
 * rounding ties, the smallest subnormal, the ends of the integer ranges and the longest possible
 * texts. Zero results get sign checks of their own where the sign matters, because == treats both
 * zeros as equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/DoubleDigitGenerator.h"
#include "core/MathUtils.h"

using corvex::DoubleDigitGenerator;
using corvex::Math_pow;
using corvex::MathUtils;

namespace {

// Mode 0 is plain conversion, 1 counts places after the point, 2 counts significant digits and 3
// counts places in exponent form. The text is built from the returned length, so it does not rely
// on a terminator.
std::string str(double d, int mode = 0, int p = 15, bool compat = false)
{
    char buf[MathUtils::kDoubleBufferSize];
    int n = MathUtils::convertDoubleToString(d, mode, p, buf, compat);
    return std::string(buf, size_t(n));
}

std::string radix(double d, int r)
{
    char buf[MathUtils::kRadixBufferSize];
    int n = MathUtils::doubleToStringRadix(r, d, buf);
    // A negative length reports a radix that cannot be used and must not reach the size_t cast.
    return n < 0 ? "<null>" : std::string(buf, size_t(n));
}

bool parse(const char* s, double* out, bool strict)
{
    return MathUtils::convertStringToDouble(s, int32_t(std::strlen(s)), out, strict);
}

double number(const char* s) { return MathUtils::convertStringToNumber(s, int32_t(std::strlen(s))); }

double parseInt(const char* s, int r, bool strict = false)
{
    return MathUtils::parseIntDigits(s, int32_t(std::strlen(s)), r, strict);
}

bool isNegZero(double d) { return d == 0 && std::signbit(d); }
bool isPosZero(double d) { return d == 0 && !std::signbit(d); }

// Collects the digits until the generator returns -1, then asks twice more, since the end must
// stay the end. The exponent k places the point before the first digit: 123.456 is 0.123456 *
// 10^3, so k is 3, and 0.1 gives k = 0.
std::string digitsOf(double d, int* k)
{
    DoubleDigitGenerator g;
    g.initialize(false, 0, d);
    *k = g.decimalExponent();
    std::string s;
    for (int x; (x = g.nextDigit()) >= 0;)
        s += char('0' + x);
    EXPECT_EQ(g.nextDigit(), -1);
    EXPECT_EQ(g.nextDigit(), -1);
    return s;
}

}  // namespace

TEST(DoubleDigitGenerator, ShortestDigitsAndExponent)
{
    int k;
    EXPECT_EQ(digitsOf(0.1, &k), "1");
    EXPECT_EQ(k, 0);
    EXPECT_EQ(digitsOf(1e21, &k), "1");
    EXPECT_EQ(k, 22);
    EXPECT_EQ(digitsOf(123.456, &k), "123456");
    EXPECT_EQ(k, 3);
    EXPECT_EQ(digitsOf(1.7976931348623157e308, &k), "17976931348623157");
    EXPECT_EQ(k, 309);
    // The shortest digits that identify this value would be a single 5; with the margins used here
    // the generator gives 17 digits instead. Their first digit stands for 4.9e-324, or 0.49e-323,
    // hence k = -323.
    EXPECT_EQ(digitsOf(5e-324, &k), "49406564584124654");  // 53-bit margins for subnormals
    EXPECT_EQ(k, -323);
    EXPECT_EQ(digitsOf(9007199254740994.0, &k), "9007199254740994");
    EXPECT_EQ(k, 16);
}

TEST(DoubleDigitGenerator, FixedModeGivesMoreDigits)
{
    DoubleDigitGenerator g;
    g.initialize(true, 5, 0.1);
    std::string s;
    for (int x; (x = g.nextDigit()) >= 0;)
        s += char('0' + x);
    EXPECT_EQ(s, "1000000000000000055511");  // 5 more than the 17 the interval needs
    EXPECT_EQ(g.decimalExponent(), 0);
    // The same generator is initialized again, so nothing of the previous number may carry over.
    // 2.5 is exact in binary, and no remainder is left after two digits.
    g.initialize(true, 3, 2.5);
    s.clear();
    for (int x; (x = g.nextDigit()) >= 0;)
        s += char('0' + x);
    EXPECT_EQ(s, "25");  // exactly expressed: stops early
}

TEST(MathUtils, PlainConversion)
{
    // The table covers the switches of notation: 1e20 is written out and 1e21 is not, 0.000001
    // stays plain and 0.0000001 does not. 2147483648 is one past the 32-bit range, and -2147483648
    // is the value whose negation does not fit it.
    const std::vector<std::pair<double, const char*>> cases = {
        {123, "123"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {0.000001, "0.000001"},
        {0.0000001, "1e-7"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "0"}, {-1.5, "-1.5"},
        {NAN, "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"}, {2147483648.0, "2147483648"},
        {-2147483648.0, "-2147483648"}, {1.5e-10, "1.5e-10"}, {123e20, "1.23e+22"}, {0.5, "0.5"},
        {1.7976931348623157e308, "1.7976931348623157e+308"}};
    for (auto& c : cases)
        EXPECT_EQ(str(c.first), c.second) << c.second;
}

TEST(MathUtils, PrecisionModes)
{
    // Fixed
    EXPECT_EQ(str(99.96, 1, 1), "100.0");
    EXPECT_EQ(str(1.005, 1, 2), "1.00");  // 1.00499999999999989...
    // 2.5 and 1.25 are exact in binary and so are true ties; they round away from zero, giving 3
    // and -1.3.
    EXPECT_EQ(str(2.5, 1, 0), "3");
    EXPECT_EQ(str(-1.25, 1, 1), "-1.3");
    EXPECT_EQ(str(0.0, 1, 2), "0.00");
    EXPECT_EQ(str(-0.0, 1, 2), "0.00");
    // Fixed mode writes the value out where plain conversion already uses an exponent.
    EXPECT_EQ(str(1e21, 1, 2), "1000000000000000000000.00");
    // Below one, both settings of the compatibility switch.
    EXPECT_EQ(str(0.4, 1, 0), "0.");
    EXPECT_EQ(str(0.5, 1, 0), "1.");
    EXPECT_EQ(str(0.05, 1, 1), "0.1");
    EXPECT_EQ(str(0.0006, 1, 2), "0.00");  // the next place is 0, whatever the first digit
    EXPECT_EQ(str(0.006, 1, 2), "0.01");
    // With the switch on, a value whose first digit is already the rounding digit goes to zero:
    // 0.5 at no places, 0.05 at one. 0.25 at one place keeps its 2 and is rounded up by the 5.
    EXPECT_EQ(str(0.4, 1, 0, true), "0");
    EXPECT_EQ(str(0.5, 1, 0, true), "0");
    EXPECT_EQ(str(0.05, 1, 1, true), "0.0");
    EXPECT_EQ(str(0.25, 1, 1, true), "0.3");
    EXPECT_EQ(str(0.996, 1, 2, true), "1.00");
    // Precision
    EXPECT_EQ(str(123.456, 2, 4), "123.5");
    // Six integer digits do not fit two significant ones, so the exponent form is used. In the
    // next case rounding 99.6 to one digit carries into a new place, and the exponent has to rise
    // from 1 to 2.
    EXPECT_EQ(str(123456, 2, 2), "1.2e+5");
    EXPECT_EQ(str(99.6, 2, 1), "1e+2");
    EXPECT_EQ(str(0.00001234, 2, 2), "0.000012");
    EXPECT_EQ(str(1e-10, 2, 3), "0.000000000100");
    EXPECT_EQ(str(0.0, 2, 3), "0.00");
    // Exponential
    EXPECT_EQ(str(123.456, 3, 2), "1.23e+2");
    // The precision counts places after the point, so 5 means six digits in all.
    EXPECT_EQ(str(0.3, 3, 5), "3.00000e-1");
    EXPECT_EQ(str(8.5e-12, 3, 0), "8e-12");  // 8.4999999999999997e-12: no double rounding
    EXPECT_EQ(str(2.5, 3, 0), "3e+0");
    EXPECT_EQ(str(9.96, 3, 1), "1.0e+1");
    EXPECT_EQ(str(0.0, 3, 2), "0.00e+0");
    EXPECT_EQ(str(-5e-324, 3, 3), "-4.941e-324");
    // Limits: the longest texts stay inside the buffer.
    EXPECT_EQ(str(-1.7976931348623157e308, 1, 20).size(), 1u + 309u + 1u + 20u);
    // "0." takes 2 characters, then come 323 zeros and 21 significant digits.
    EXPECT_EQ(str(5e-324, 2, 21).size(), 2u + 323u + 21u);
}

TEST(MathUtils, RadixAndIntegers)
{
    // The fraction is cut off, not rounded: 255.9 gives 255. For -0.5 nothing is left, and the
    // sign goes too.
    EXPECT_EQ(radix(255.9, 16), "ff");
    EXPECT_EQ(radix(-0.5, 16), "0");
    EXPECT_EQ(radix(10.75, 2), "1010");
    EXPECT_EQ(radix(-35, 36), "-z");
    EXPECT_EQ(radix(5, 37), "<null>");
    // The largest double has 1024 binary digits, and the sign makes 1025.
    EXPECT_EQ(radix(-1.7976931348623157e308, 2).size(), 1025u);

    char buf[MathUtils::kIntegerBufferSize];
    int n = MathUtils::convertIntegerToString(INT64_MIN, 2, false, buf);
    EXPECT_EQ(std::string(buf, size_t(n)), "-1" + std::string(63, '0'));
    // The flag selects the unsigned reading, so -1 becomes 2^64 - 1 here and 2^32 - 1 in the
    // 32-bit call further down.
    n = MathUtils::convertIntegerToString(-1, 16, true, buf);
    EXPECT_EQ(std::string(buf, size_t(n)), "ffffffffffffffff");
    n = MathUtils::convertIntegerToString(0, 10, false, buf);
    EXPECT_EQ(std::string(buf, size_t(n)), "0");
    // A bad radix gives length 0 here, unlike the negative length of doubleToStringRadix.
    n = MathUtils::convertIntegerToString(5, 1, false, buf);
    EXPECT_EQ(n, 0);
    n = MathUtils::convertIntToString(-1, true, buf);
    EXPECT_EQ(std::string(buf, size_t(n)), "4294967295");
    n = MathUtils::convertIntToString(INT32_MIN, false, buf);
    EXPECT_EQ(std::string(buf, size_t(n)), "-2147483648");
    char tiny[3];
    int32_t len = 3;
    // Three bytes are refused for three digits, so a buffer needs more room than the digit count.
    EXPECT_EQ(MathUtils::convertIntegerToStringBuffer(123, tiny, &len, 10, false), nullptr);
}

TEST(MathUtils, TextToNumber)
{
    double d = -1;
    EXPECT_TRUE(parse("  12.5e1  ", &d, true));
    EXPECT_EQ(d, 125);
    // An exponent mark without digits, alone or with a plus, is ignored even in strict mode; with
    // a minus the whole text is refused in both modes.
    EXPECT_TRUE(parse("1e", &d, true));
    EXPECT_EQ(d, 1);
    EXPECT_TRUE(parse("1e+", &d, true));
    EXPECT_EQ(d, 1);
    EXPECT_FALSE(parse("1e-", &d, true));
    EXPECT_FALSE(parse("1e-", &d, false));
    EXPECT_TRUE(parse("Infinity", &d, true));
    EXPECT_EQ(d, INFINITY);
    EXPECT_TRUE(parse("-Infinity ", &d, true));
    EXPECT_EQ(d, -INFINITY);
    EXPECT_FALSE(parse("infinity", &d, false));
    EXPECT_FALSE(parse("Infinityx", &d, false));
    // Strict mode refuses trailing text, lenient mode stops in front of it and keeps the 1.
    EXPECT_FALSE(parse("1_000", &d, true));
    EXPECT_TRUE(parse("1_000", &d, false));
    EXPECT_EQ(d, 1);
    // Blank text counts as 0 in strict mode but is a failure in lenient mode.
    EXPECT_TRUE(parse("   ", &d, true));
    EXPECT_EQ(d, 0);
    EXPECT_FALSE(parse("   ", &d, false));
    EXPECT_FALSE(parse("", &d, false));
    EXPECT_TRUE(parse("-0", &d, true));
    EXPECT_TRUE(isNegZero(d));
    // A zero unit ends the text.
    EXPECT_TRUE(MathUtils::convertStringToDouble("12\0x", 4, &d, true));
    EXPECT_EQ(d, 12);
    // Unicode white space of the set, and a character outside it.
    const uint16_t spaced[] = {0x3000, 0x2028, '4', 0x200B, 0x205F};
    EXPECT_TRUE(MathUtils::convertStringToDouble(spaced, 5, &d, true));
    EXPECT_EQ(d, 4);
    const uint16_t nbsp[] = {0x00A0, '4'};
    EXPECT_FALSE(MathUtils::convertStringToDouble(nbsp, 2, &d, true));
    // Correct rounding wherever the digits and exponent take us.
    EXPECT_TRUE(parse("2.2250738585072014e-308", &d, true));
    EXPECT_EQ(d, 2.2250738585072014e-308);
    EXPECT_TRUE(parse("1e23", &d, true));
    EXPECT_EQ(d, 1e23);
    // Half of the smallest subnormal is about 2.47032822920623272e-324. The first text lies just
    // above it and rounds up, the second just below and rounds to zero.
    EXPECT_TRUE(parse("2.4703282292062328e-324", &d, true));
    EXPECT_EQ(d, 5e-324);
    EXPECT_TRUE(parse("2.4703282292062327e-324", &d, true));
    EXPECT_TRUE(isPosZero(d));
    EXPECT_TRUE(parse("1e99999999999", &d, true));  // the exponent does not wrap
    EXPECT_EQ(d, INFINITY);
    EXPECT_TRUE(parse("-1e-99999999999", &d, true));
    EXPECT_TRUE(isNegZero(d));
    // The digit 1 stands at place 2001 after the point, so the value is 10^(2010 - 2001) = 1e9.
    std::string longText = "0." + std::string(2000, '0') + "1e2010";  // more digits than 130 words hold
    EXPECT_TRUE(parse(longText.c_str(), &d, true));
    EXPECT_EQ(d, 1e9);
    // The digits form 10^1501 + 1; scaled by 10^-1500 that is 10 plus a rest far too small to show
    // in a double.
    std::string manyDigits = "1" + std::string(1500, '0') + "1e-1500";
    EXPECT_TRUE(parse(manyDigits.c_str(), &d, true));
    EXPECT_EQ(d, 10);
    // A zero mantissa decides the result, whatever the exponent says.
    EXPECT_TRUE(parse("0e500", &d, true));
    EXPECT_TRUE(isPosZero(d));

    EXPECT_EQ(number("0x10"), 16);
    EXPECT_EQ(number(""), 0);
    EXPECT_TRUE(std::isnan(number("1_000")));
    EXPECT_TRUE(std::isnan(number("0x")));
    EXPECT_EQ(number(" 0x1A "), 26);
}

TEST(MathUtils, ParseIntDigits)
{
    EXPECT_EQ(parseInt("0x1F", 16), 31);
    // Radix 10 takes the leading 0 and stops at the x. Radix 0 picks 16 from the prefix.
    EXPECT_EQ(parseInt("0x1F", 10), 0);
    EXPECT_EQ(parseInt("0x1F", 0), 31);
    EXPECT_TRUE(std::isnan(parseInt("12", 37)));
    EXPECT_TRUE(std::isnan(parseInt("12", 1)));
    EXPECT_EQ(parseInt("  -12abc", 10), -12);
    EXPECT_TRUE(std::isnan(parseInt("  -12abc", 10, true)));
    EXPECT_TRUE(std::isnan(parseInt("", 10)));
    // The letter z stands for 35 in either case, so it needs radix 36.
    EXPECT_TRUE(std::isnan(parseInt("z", 35)));
    EXPECT_EQ(parseInt("Zz", 36), 35 * 36 + 35);
    // Power-of-two radixes are rounded exactly (ties to even) past 2^53.
    EXPECT_EQ(parseInt("0x20000000000001", 16), 9007199254740992.0);
    // 2^53 + 3 lies halfway between + 2 and + 4, and the even neighbour is + 4. In the next case a
    // 1 far below the tie still counts and pushes 2^53 + 1 up to + 2, so low digits cannot simply
    // be dropped.
    EXPECT_EQ(parseInt("0x20000000000003", 16), 9007199254740996.0);
    EXPECT_EQ(parseInt("0x20000000000001000000001", 16), 9007199254740994.0 * std::ldexp(1.0, 36));
    EXPECT_EQ(parseInt(("1" + std::string(1100, '0')).c_str(), 2), INFINITY);
    EXPECT_EQ(parseInt(("1" + std::string(1023, '0')).c_str(), 2), std::ldexp(1.0, 1023));
}

TEST(MathUtils, PowSpecialCases)
{
    // This exponent is the lowest 32-bit integer, which cannot be negated in 32 bits.
    EXPECT_TRUE(isPosZero(Math_pow(2, -2147483648.0)));
    EXPECT_EQ(Math_pow(NAN, 0), 1);
    EXPECT_EQ(Math_pow(NAN, -0.0), 1);
    // Unlike pow of the C library, which returns 1 for both of these, the result is NaN.
    EXPECT_TRUE(std::isnan(Math_pow(1, INFINITY)));
    EXPECT_TRUE(std::isnan(Math_pow(-1, -INFINITY)));
    EXPECT_TRUE(std::isnan(Math_pow(-8, 1.0 / 3)));
    EXPECT_TRUE(isNegZero(Math_pow(-INFINITY, -2)));
    EXPECT_TRUE(isNegZero(Math_pow(-INFINITY, -3)));
    EXPECT_EQ(Math_pow(-INFINITY, 2), INFINITY);
    EXPECT_EQ(Math_pow(-INFINITY, 3), -INFINITY);
    EXPECT_EQ(Math_pow(-INFINITY, 0.5), INFINITY);
    EXPECT_EQ(Math_pow(-INFINITY, 1.5), -INFINITY);
    EXPECT_EQ(Math_pow(0.5, INFINITY), 0);
    EXPECT_EQ(Math_pow(0.5, -INFINITY), INFINITY);
    EXPECT_EQ(Math_pow(NAN, INFINITY), INFINITY);
    EXPECT_EQ(Math_pow(2, 10), 1024);
    EXPECT_EQ(Math_pow(2, -1074), 5e-324);  // underflow of the loop falls back to pow
    // Doubles above 2^53 are all even integers, so a negative base gives a positive result here.
    EXPECT_EQ(Math_pow(-2, 1e16), INFINITY);
    EXPECT_EQ(Math_pow(-2, 1e16 + 2), INFINITY);
    EXPECT_EQ(Math_pow(-0.5, 3e15 + 1), -0.0);
    EXPECT_EQ(Math_pow(0, -0.5), INFINITY);
    // A square root would keep the minus sign of the zero; the power must not.
    EXPECT_TRUE(isPosZero(Math_pow(-0.0, 0.5)));
    EXPECT_EQ(Math_pow(10, 0.5), std::pow(10, 0.5));
}

TEST(MathUtils, IntegerHelpersAndRandom)
{
    EXPECT_TRUE(std::isnan(NAN) && MathUtils::isNaN(NAN));
    EXPECT_FALSE(MathUtils::isNaN(INFINITY));
    EXPECT_EQ(MathUtils::isInfinite(-INFINITY), -1);
    EXPECT_EQ(MathUtils::isInfinite(INFINITY), 1);
    EXPECT_EQ(MathUtils::isInfinite(1e308), 0);
    EXPECT_TRUE(MathUtils::isNegZero(-0.0));
    EXPECT_FALSE(MathUtils::isNegZero(0.0));
    EXPECT_EQ(MathUtils::toInteger(NAN), 0);
    EXPECT_TRUE(isNegZero(MathUtils::toInteger(-0.5)));
    // Truncation goes towards zero, not down. The next value is far beyond 64-bit integers and
    // must come back unchanged.
    EXPECT_EQ(MathUtils::toInteger(-3.7), -3);
    EXPECT_EQ(MathUtils::toInteger(1e300), 1e300);
    EXPECT_EQ(MathUtils::toInteger(-INFINITY), -INFINITY);
    EXPECT_EQ(MathUtils::nextPowerOfTwo(0), 2);
    EXPECT_EQ(MathUtils::nextPowerOfTwo(5), 8);
    EXPECT_EQ(MathUtils::nextPowerOfTwo(1024), 1024);

    // The first number after seed 1 is the hash of 0x48000000 (odd seed: shift, then mask).
    MathUtils::RandomState st;
    MathUtils::seedRandom(&st, 1);
    const int32_t first = MathUtils::nextRandom(&st);
    EXPECT_EQ(st.seed, 0x48000000u);
    // Recomputes the hash in wrapping 32-bit arithmetic. The product is 0xF8000000, and the signed
    // cast makes the shift by 21 give -64, where an unsigned shift would give 1984.
    uint32_t x = 0x48000000u * 71u;
    uint32_t c = ((x << 13) ^ x) - uint32_t(int32_t(x) >> 21);
    c = c + ((c * (c * c * 15731u + 789221u) + 1376312589u) & 0x7FFFFFFFu);
    const uint32_t want = (((c << 13) ^ c) - uint32_t(int32_t(c) >> 21)) & 0x7FFFFFFFu;
    EXPECT_EQ(uint32_t(first), want);
    for (int i = 0; i < 1000; i++) {
        const double r = MathUtils::random(&st);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        const int32_t k = MathUtils::randomInt(7, &st);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 7);
        // A state of zero would stay zero under shifting and end the sequence.
        ASSERT_NE(st.seed, 0u);
    }
    // An empty range gives 0 and must not lead to a division by zero.
    EXPECT_EQ(MathUtils::randomInt(0, &st), 0);
    MathUtils::RandomState fresh;  // seeded from the clock on first use
    MathUtils::nextRandom(&fresh);
    EXPECT_NE(fresh.seed, 0u);
    EXPECT_EQ(MathUtils::randomHash(5), int32_t(MathUtils::randomHash(5)));
}
