// Number and currency formatting: ICU's own formatters as the reference for a table of values
// in six locales, and the properties a script sets (limits, grouping patterns, digit sets,
// sign arrangements).
#include <gtest/gtest.h>

#include <unicode/unum.h>

#include <cmath>
#include <string>

#include "kestrel/platform/host/NumberFormatEngine.h"

namespace {

// Owns one engine for the length of a test and turns the calls that report through a status
// pointer into ones that fit in a single expectation.
struct NumberEngine {
    NumberEngine(int32_t kind, const char* name)
    {
        GlobalizationStatus status;
        LocaleRecord* r = LocaleRecord::Create(name, &status);
        engine = NumberFormatEngine::Open(kind, r, &status);
        openStatus = status;
        // The record is gone before the engine is first used, so an open engine must not depend on
        // it.
        LocaleRecord::Destroy(r);
    }
    ~NumberEngine() { NumberFormatEngine::Close(engine); }
    // The last two parameters stand in the opposite order to the engine's own Format. Warnings
    // fail the check too, since only status 0 is accepted.
    std::u16string Format(double value, int32_t mode = 0, bool integer = false)
    {
        GlobalizationStatus status;
        char16_t buffer[256];
        engine->Format(value, integer, mode, buffer, 256, &status);
        EXPECT_EQ(status, 0);
        return buffer;
    }
    // Returns the status unchecked, because many callers expect a refusal.
    GlobalizationStatus SetInt(int32_t id, int32_t value)
    {
        GlobalizationStatus status;
        engine->SetIntProperty(id, value, &status);
        return status;
    }
    GlobalizationStatus SetText(int32_t id, const std::u16string& text)
    {
        GlobalizationStatus status;
        engine->SetTextProperty(id, text.data(), int32_t(text.size()), &status);
        return status;
    }
    std::u16string Text(int32_t id)
    {
        GlobalizationStatus status;
        return engine->TextProperty(id, &status);
    }
    NumberFormatEngine* engine = nullptr;
    GlobalizationStatus openStatus = 0;
};

// The reference result, from a plain ICU formatter that never passes through the engine. ICU calls
// do nothing once err holds a failure, so a single check at the end covers open and format.
std::u16string IcuFormat(UNumberFormatStyle style, const char* locale, double value)
{
    UErrorCode err = U_ZERO_ERROR;
    UNumberFormat* f = unum_open(style, nullptr, 0, locale, nullptr, &err);
    UChar buffer[256];
    const int32_t n = unum_formatDouble(f, value, buffer, 256, nullptr, &err);
    unum_close(f);
    EXPECT_TRUE(U_SUCCESS(err));
    // Built from the returned length, so it does not depend on a terminator in the buffer.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), size_t(n));
}

// Each pair is one locale, spelled first for the engine and then for ICU.
const char* const kFormatLocales[][2] = {{"en-US", "en_US"}, {"de-DE", "de_DE"}, {"fr-FR", "fr_FR"},
                                   {"ja-JP", "ja_JP"}, {"ar-EG", "ar_EG"}, {"hi-IN", "hi_IN"}};
// Both signs, values below one and numbers long enough to group. 1234567.891 separates the locales
// best: en-US writes 1,234,567.891, while hi-IN groups by two after the first three digits.
const double kFormatValues[] = {0, 1, -1, 0.5, 1234.5, -1234.567, 1234567.891, 1e9, 0.001, -0.25};

TEST(NumberFormatEngine, NumbersFormatAsIcuFormatsThem)
{
    for (const auto& locale : kFormatLocales) {
        NumberEngine e(kNumberKind, locale[0]);
        ASSERT_NE(e.engine, nullptr) << locale[0];
        EXPECT_EQ(e.openStatus, 0) << locale[0];
        for (double v : kFormatValues)
            EXPECT_EQ(e.Format(v), IcuFormat(UNUM_DECIMAL, locale[1], v)) << locale[0] << " " << v;
    }
}

TEST(NumberFormatEngine, AmountsFormatAsIcuFormatsThem)
{
    for (const auto& locale : kFormatLocales) {
        NumberEngine e(kCurrencyKind, locale[0]);
        ASSERT_NE(e.engine, nullptr) << locale[0];
        for (double v : kFormatValues) {
            // Mode 0 is compared with ICU's symbol style and mode 1 with its ISO code style, on
            // the same engine, so the modes must not influence each other.
            EXPECT_EQ(e.Format(v, 0), IcuFormat(UNUM_CURRENCY, locale[1], v)) << locale[0] << " " << v;
            EXPECT_EQ(e.Format(v, 1), IcuFormat(UNUM_CURRENCY_ISO, locale[1], v)) << locale[0] << " " << v;
        }
    }
}

TEST(NumberFormatEngine, PropertiesAreCheckedAndApplied)
{
    // One engine is used throughout and its settings add up, so the order matters: the two fixed
    // decimals set first still show in "1234.00" further down.
    NumberEngine e(kNumberKind, "en-US");
    EXPECT_EQ(e.SetInt(kPropFractionalDigits, -1), kGlobIllegalArgument);
    EXPECT_EQ(e.SetInt(kPropFractionalDigits, 2), 0);
    EXPECT_EQ(e.SetInt(kPropTrailingZeros, 1), 0);
    EXPECT_EQ(e.Format(1.5), u"1.50");
    EXPECT_EQ(e.SetInt(kPropLeadingZero, 0), 0);
    EXPECT_EQ(e.Format(0.5), u".50");
    // A decimal separator can be neither empty nor four characters long, whereas the grouping
    // separator may be empty, which leaves the groups unseparated.
    EXPECT_EQ(e.SetText(kTextDecimalSeparator, u"abcd"), kGlobIllegalArgument);
    EXPECT_EQ(e.SetText(kTextDecimalSeparator, u""), kGlobIllegalArgument);
    EXPECT_EQ(e.SetText(kTextGroupingSeparator, u""), 0);
    EXPECT_EQ(e.Format(1234), u"1234.00");
    EXPECT_EQ(e.SetText(kTextGroupingSeparator, u","), 0);
    EXPECT_EQ(e.SetInt(kPropNegativeNumberFormat, 5), kGlobInvalidAttrValue);
    EXPECT_EQ(e.SetInt(kPropUseGrouping, 2), kGlobInvalidAttrValue);
    // An id that is refused gives kGlobIllegalArgument, unlike the bad values of known properties
    // around it.
    EXPECT_EQ(e.SetInt(9, 0), kGlobIllegalArgument);
    // 0xD800 is a surrogate and no character, so no digit set can start there.
    EXPECT_EQ(e.SetInt(kPropDigitsType, 0xD800), kGlobInvalidAttrValue);
}

TEST(NumberFormatEngine, GroupingPatterns)
{
    const struct {
        // Group sizes count from the right, and '*' repeats the last one: "3;2;*" splits 1234567
        // into 567, 34 and 12. Without '*' grouping stops after the listed sizes, so "3" gives
        // 1234,567. Five sizes are accepted; a size of zero or a closing ';' is not.
        const char16_t* pattern;
        GlobalizationStatus status;
        // Null where only the status is of interest.
        const char16_t* formatted;
    } cases[] = {
        {u"3;2;*", 0, u"12,34,567"}, {u"3", 0, u"1234,567"}, {u"3;*", 0, u"1,234,567"}, {u"2;*", 0, u"1,23,45,67"},
        {u"3;", kGlobIllegalArgument, nullptr}, {u"0;*", kGlobIllegalArgument, nullptr},
        {u"3;2;1;4;5", 0, nullptr}, {u"3;2;1;4;5;", kGlobIllegalArgument, nullptr},
    };
    for (const auto& c : cases) {
        // A new engine for each row, so that a refused pattern is not judged with the previous
        // row's still set.
        NumberEngine e(kNumberKind, "en-US");
        EXPECT_EQ(e.SetText(kTextGroupingPattern, c.pattern), c.status);
        if (c.formatted)
            EXPECT_EQ(e.Format(1234567), c.formatted);
    }
}

TEST(NumberFormatEngine, DigitSetsAndSignArrangements)
{
    NumberEngine e(kNumberKind, "en-US");
    // The property is the code point of the set's zero, and the other digits follow it: 0x660
    // turns 1 into 0x661.
    EXPECT_EQ(e.SetInt(kPropDigitsType, 0x660), 0);
    EXPECT_EQ(e.Format(123), u"\u0661\u0662\u0663");
    // A set outside the 16-bit range: each digit takes two UTF-16 units, so "12" fills four.
    EXPECT_EQ(e.SetInt(kPropDigitsType, 0x104A0), 0);
    EXPECT_EQ(e.Format(12), u"\U000104A1\U000104A2");
    // Back to ASCII digits, which the arrangements below are written in.
    EXPECT_EQ(e.SetInt(kPropDigitsType, 0x30), 0);
    const struct {
        int32_t format;
        const char16_t* formatted;
    } negatives[] = {{0, u"(5)"}, {1, u"-5"}, {2, u"- 5"}, {3, u"5-"}, {4, u"5 -"}};
    for (const auto& n : negatives) {
        EXPECT_EQ(e.SetInt(kPropNegativeNumberFormat, n.format), 0);
        EXPECT_EQ(e.Format(-5), n.formatted) << n.format;
    }
    GlobalizationStatus status;
    // Reads the arrangement the loop set last.
    EXPECT_EQ(e.engine->GetIntProperty(kPropNegativeNumberFormat, &status), 4);
    NumberEngine fresh(kNumberKind, "en-US");
    // A new engine starts with its locale's own values, untouched by what was set on the other
    // one.
    EXPECT_EQ(fresh.engine->GetIntProperty(kPropNegativeNumberFormat, &status), 1);
    EXPECT_EQ(fresh.engine->GetIntProperty(kPropDigitsType, &status), 0x30);
    NumberEngine arabic(kNumberKind, "ar-EG");
    EXPECT_EQ(arabic.engine->GetIntProperty(kPropDigitsType, &status), 0x660);
    // Sign arrangements are not offered on the Indian locales that format them their own way.
    NumberEngine indian(kNumberKind, "en-IN");
    EXPECT_EQ(indian.SetInt(kPropNegativeNumberFormat, 0), kGlobUnsupported);
}

TEST(NumberFormatEngine, CurrencySettings)
{
    NumberEngine e(kCurrencyKind, "en-US");
    EXPECT_EQ(e.Text(kTextCurrencyISOCode), u"USD");
    EXPECT_EQ(e.Text(kTextCurrencySymbol), u"$");
    // The ISO code stands where the symbol would; the symbol only when asked for.
    const std::u16string byCode = e.Format(1234.5, 1);
    EXPECT_EQ(byCode.substr(0, 3), u"USD");
    // Only the code and the last eight characters are compared, which leaves open what ICU puts
    // between them.
    EXPECT_EQ(byCode.substr(byCode.size() - 8), u"1,234.50");
    EXPECT_EQ(e.Format(1234.5, 0), u"$1,234.50");
    // Formatting with the symbol in between must not change what the code mode gives.
    EXPECT_EQ(e.Format(1234.5, 1), byCode);
    GlobalizationStatus status;
    EXPECT_EQ(e.engine->GetIntProperty(kPropNegativeCurrencyFormat, &status), 1);
    EXPECT_EQ(e.engine->GetIntProperty(kPropPositiveCurrencyFormat, &status), 0);
    EXPECT_EQ(e.SetText(kTextCurrencyISOCode, u"eur"), kGlobIllegalArgument);
    // The refused lowercase code has left the earlier one in place.
    EXPECT_EQ(e.Text(kTextCurrencyISOCode), u"USD");
    EXPECT_EQ(e.SetText(kTextCurrencyISOCode, u"EUR"), 0);
    // The symbol is set on its own here, so the next result does not depend on whether a new code
    // brings one along.
    EXPECT_EQ(e.SetText(kTextCurrencySymbol, u"\u20AC"), 0);
    EXPECT_EQ(e.Format(1234.5, 0), u"\u20AC1,234.50");
    EXPECT_EQ(e.SetInt(kPropNegativeCurrencyFormat, 0), 0);
    EXPECT_EQ(e.Format(-3, 0), u"(\u20AC3.00)");
    EXPECT_EQ(e.SetInt(kPropPositiveCurrencyFormat, 3), 0);
    EXPECT_EQ(e.Format(3, 0), u"3.00 \u20AC");
    // 3 is the last positive arrangement; 4 is refused as a value.
    EXPECT_EQ(e.SetInt(kPropPositiveCurrencyFormat, 4), kGlobInvalidAttrValue);
    NumberEngine fr(kCurrencyKind, "fr-FR");
    // French starts with the arrangement that put the symbol behind the amount above.
    EXPECT_EQ(fr.engine->GetIntProperty(kPropPositiveCurrencyFormat, &status), 3);
    EXPECT_EQ(fr.engine->GetIntProperty(kPropNegativeCurrencyFormat, &status), 8);
}

TEST(NumberFormatEngine, OpenChecksItsKindAndBuffers)
{
    GlobalizationStatus status;
    EXPECT_EQ(NumberFormatEngine::Open(3, nullptr, &status), nullptr);
    EXPECT_EQ(status, kGlobIllegalArgument);
    NumberEngine e(kNumberKind, "en-US");
    char16_t small[3];
    e.engine->Format(1234567, false, 0, small, 3, &status);
    EXPECT_EQ(status, kGlobBufferOverflow);
    // On overflow the buffer holds an empty string, not the first digits, which could be taken for
    // a smaller number.
    EXPECT_EQ(small[0], 0);
    // With no buffer the call only measures: "1,234,567" has nine characters, and the terminator
    // makes ten.
    EXPECT_EQ(e.engine->Format(1234567, false, 0, nullptr, 0, &status), 10);
}

} // namespace
