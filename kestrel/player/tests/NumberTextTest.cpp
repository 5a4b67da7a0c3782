/*
 * Checks the conversions between numbers and text in both directions, as narrow chars and as
 * 16-bit units. Most tests walk a table of cases and stream the case's text into each failure
 * message, so a failing row can be found. Formatting goes through two small helpers that copy the
 * allocated text into a std::string and free it. Where a conversion exists in both widths, the
 * same inputs run through both and must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/KestrelString.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/NumberText.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

// The texts come from the page heap's allocator.
using NumberTextTest = PlayerTest;

// A null result becomes "(null)", since building a std::string from a null pointer is undefined.
// The copy is made before StrFree, so the returned string owns its own characters.
std::string Text(double x) {
    char* t = CorePlayer::NumberToString(x);
    std::string s = t ? t : "(null)";
    StrFree(t);
    return s;
}

// Expecting "(null)" from this helper is how a test asserts that the radix was refused.
std::string Radix(int64_t v, int32_t radix) {
    char* t = CorePlayer::IntToString(v, radix);
    std::string s = t ? t : "(null)";
    StrFree(t);
    return s;
}

struct TextCase {
    double x;
    const char* text;
};

TEST_F(NumberTextTest, FifteenDigitsAndTheExponentThresholds) {
    const double kMax = std::numeric_limits<double>::max();
    // Fifteen significant digits are kept, so 123456789012345.6 rounds to 123456789012346. Plain
    // digits end below 1e15: 1e14 is written out, 1e15 takes the exponent form.
    const TextCase cases[] = {
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {M_PI, "3.14159265358979"},
        {0.1 + 0.2, "0.3"},
        {100.0 / 3, "33.3333333333333"},
        {1e14, "100000000000000"},
        {1e15, "1e+15"},
        {1.234567890123456e15, "1.23456789012346e+15"},
        {123456789012345.6, "123456789012346"},
        // Plain decimals reach down to 0.00001; smaller numbers take the exponent form.
        {0.00001, "0.00001"},
        {0.0000123, "0.0000123"},
        {0.000001, "1e-6"},
        {-0.000001, "-1e-6"},
        {1e-6, "1e-6"},
        {-1.5e-7, "-1.5e-7"},
        {2147483648.0, "2147483648"},
        {-2147483648.0, "-2147483648"},
        {4294967296.5, "4294967296.5"},
        {-0.0, "0"},
        {kMax, "1.79769313486231e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247e-324"},
        // A carry out of the last digit into a reserve digit.
        {9999999999999998.0, "1e+16"},
        {-9999999999999998.0, "-1e+16"},
        {9.999999999999998e-8, "1e-7"},
        {-9.999999999999998e-8, "-1e-7"},
        {1e21, "1e+21"},
        {0.5, "0.5"},
        {123.456, "123.456"},
        {std::nan(""), "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(Text(c.x), c.text) << c.text;
}

TEST_F(NumberTextTest, UnitsAreTheSameText) {
    uint16_t units[kNumberTextBufferUnits];
    // The third value gives the longest text here: a sign, 1, the point, fourteen digits and e-100
    // make 22 units.
    for (double x : {-1.5e-7, 1.7976931348623157e308, -1.23456789012346e-100, 12.0}) {
        FormatNumberUTF16(units, x);
        std::string back;
        for (const uint16_t* u = units; *u; ++u) back += char(*u);
        EXPECT_EQ(back, Text(x));
        EXPECT_LE(back.size(), size_t(kNumberTextMaxUnits));
    }
}

TEST_F(NumberTextTest, IntegersInARadix) {
    EXPECT_EQ(Radix(255, 16), "ff");
    EXPECT_EQ(Radix(-255, 2), "-11111111");
    EXPECT_EQ(Radix(0, 7), "0");
    EXPECT_EQ(Radix(35, 36), "z");
    // The magnitude is 2^63, a 1 and 63 zeros in binary, so 64 digits plus the minus sign.
    EXPECT_EQ(Radix(INT64_MIN, 2).size(), 65u);
    EXPECT_EQ(Radix(1, 37), "(null)");
    EXPECT_EQ(Radix(1, 1), "(null)");
}

TEST_F(NumberTextTest, ParseInt) {
    struct Case {
        const char* text;
        int32_t radix;
        bool strict;
        bool ok;
        int32_t value;
    };
    // Strict refuses "12z" outright, while the loose form stops at the z and keeps 12. 4294967297
    // is 2^32 + 1 and wraps to 1 rather than failing.
    const Case cases[] = {
        {" -12", 10, false, true, -12},  {"12z", 10, false, true, 12},       {"12z", 10, true, false, 0},
        {"z", 10, false, false, 0},      {"+", 10, false, false, 0},         {"ff", 16, false, true, 255},
        {"\t\n\r 7", 8, false, true, 7}, {"4294967297", 10, false, true, 1}, {"1", 37, false, false, 0},
    };
    for (const Case& c : cases) {
        int32_t out = 0;
        EXPECT_EQ(CorePlayer::ParseInt(c.text, &out, c.radix, c.strict), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
        const std::u16string u(c.text, c.text + std::char_traits<char>::length(c.text));
        std::vector<uint16_t> units(u.begin(), u.end());
        // The parser is given only a pointer, so the units need their own terminating zero.
        units.push_back(0);
        int32_t out16 = 0;
        EXPECT_EQ(ParseIntUTF16(units.data(), &out16, c.radix, c.strict), c.ok) << c.text;
        EXPECT_EQ(out16, c.value) << c.text;
    }
    int32_t untouched = 5;
    EXPECT_FALSE(ParseIntUTF16(nullptr, &untouched, 10, false));
    EXPECT_EQ(untouched, 5);
}

TEST_F(NumberTextTest, ParseDecimal) {
    struct Case {
        const char* text;
        bool rejectTrailing;
        bool ok;
        double value;
    };
    // An exponent without digits is dropped even when trailing text is rejected, so "1e" reads as
    // 1. Leading blanks are accepted, but a trailing one counts as trailing text.
    const Case cases[] = {
        {".5", true, true, 0.5},
        {"5.", true, true, 5},
        {".", false, false, 0},
        {"1e3", true, true, 1000},
        {"1e", true, true, 1},
        {"2.5E-1", true, true, 0.25},
        {"12abc", false, true, 12},
        {"12abc", true, false, 0},
        {"- 5", false, false, 0},
        {"  -7", true, true, -7},
        {" 12 ", true, false, 0},
        {"Infinity", false, false, 0},
        {"1e999999999999", true, true, INFINITY},
        {"1e-999999999999", true, true, 0},
        // Digits after a second point are not the number's: parseFloat reads 1.2 here.
        {"1.2.3", false, true, 1.2},
        {"12.5.75e1", false, true, 12.5},
        {"1.2.3", true, false, 0},
    };
    for (const Case& c : cases) {
        // 42 is a marker: a refused text must leave the output untouched, so the value column of
        // the failing rows is not used.
        double out = 42;
        EXPECT_EQ(ParseDecimal(c.text, &out, c.rejectTrailing), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 42) << c.text;
    }
    double negativeZero = 1;
    ASSERT_TRUE(ParseDecimal("-0", &negativeZero, true));
    // -0.0 == 0.0 holds, so a comparison of values could not show that the sign was kept.
    EXPECT_TRUE(std::signbit(negativeZero));
}

TEST_F(NumberTextTest, DigitValues) {
    EXPECT_EQ(DigitValue('7'), 7);
    EXPECT_EQ(DigitValue('z'), 35);
    EXPECT_EQ(DigitValue('Z'), 35);
    EXPECT_EQ(DigitValue('-'), -1);
    EXPECT_EQ(HexDigitValue(uint16_t('F')), 15);
    EXPECT_EQ(HexDigitValue(uint16_t('g')), -1);
    bool negative = false;
    EXPECT_STREQ(ParseSign("-x", &negative), "x");
    EXPECT_TRUE(negative);
    // The flag is still true from the line before, so this also shows that a plus sign clears it.
    EXPECT_STREQ(ParseSign("+x", &negative), "x");
    EXPECT_FALSE(negative);
    // The form feed ends the run of blanks, although the C library's isspace counts it as one.
    EXPECT_STREQ(SkipBlanks(" \t\r\n\fa"), "\fa");
}

}  // namespace
