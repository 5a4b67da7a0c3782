// Reading numbers back: search and whole-text scans, the negative marker of the formatter's
// arrangement, national and full-width digits, and currency amounts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrel/platform/host/NumberFormatEngine.h"

namespace {

// Owns an engine and offers both ways of reading with it: ScanText gives the raw scan, and
// WholeNumber adds the rule that nothing may be left over.
struct ParsingEngine {
    ParsingEngine(int32_t kind, const char* name)
    {
        GlobalizationStatus status;
        LocaleRecord* r = LocaleRecord::Create(name, &status);
        engine = NumberFormatEngine::Open(kind, r, &status);
        LocaleRecord::Destroy(r);
    }
    ~ParsingEngine() { NumberFormatEngine::Close(engine); }
    struct Scan {
        double value;
        // Counted in UTF-16 units, with end one past the last unit of the match.
        int32_t start, end;
        GlobalizationStatus status;
    };
    Scan ScanText(const std::u16string& text, int32_t mode)
    {
        Scan s;
        s.start = 0;
        // start and end go in as the range to scan and come back as the span of the match.
        s.end = int32_t(text.size());
        s.value = engine->ScanNumber(text.data(), &s.start, &s.end, mode, &s.status);
        return s;
    }
    // parseNumber: the match must cover the whole text.
    double WholeNumber(const std::u16string& text, GlobalizationStatus* status)
    {
        const Scan s = ScanText(text, kScanWhole);
        *status = s.status;
        // Only a status above zero is a failure here.
        if (s.status > 0)
            return NAN;
        // The scan itself may succeed on a part of the text, so the span decides: "1,234abc" is
        // turned into a parse error here.
        if (s.start != 0 || s.end != int32_t(text.size())) {
            *status = kGlobParseError;
            return NAN;
        }
        return s.value;
    }
    NumberFormatEngine* engine = nullptr;
};

TEST(NumberParsing, SearchFindsTheNumberAndItsSpan)
{
    ParsingEngine e(kNumberKind, "en-US");
    const struct {
        std::u16string text;
        double value;
        // The span holds the number with its sign and separators but not the text around it: "-12"
        // in "abc -12 def" is 4 to 7, and the comma that ends "1," stays outside. The digits from
        // beyond the 16-bit range count two units each, so two of them end at 4.
        int32_t start, end;
    } cases[] = {
        {u"abc -12 def", -12, 4, 7},
        {u"1,", 1, 0, 1},
        {u".5", 0.5, 0, 2},
        {u"x 1,234.5 y", 1234.5, 2, 9},
        {u"\u0661\u0662\u0663", 123, 0, 3},
        {u"\uFF11\uFF12", 12, 0, 2},
        {u"\u0967\u0968.\u0969", 12.3, 0, 4},
        {u"\U000104A1\U000104A2", 12, 0, 4},
        {u"\u2212" u"7", -7, 0, 2},
    };
    for (const auto& c : cases) {
        const auto s = e.ScanText(c.text, kScanSearch);
        EXPECT_EQ(s.status, 0);
        EXPECT_DOUBLE_EQ(s.value, c.value);
        EXPECT_EQ(s.start, c.start);
        EXPECT_EQ(s.end, c.end);
    }
    const auto none = e.ScanText(u"no digits", kScanSearch);
    EXPECT_EQ(none.status, kGlobParseError);
    // A failed scan gives NaN, so it cannot be mistaken for a zero that was read.
    EXPECT_TRUE(std::isnan(none.value));
}

TEST(NumberParsing, WholeTextAndTheNegativeArrangement)
{
    ParsingEngine e(kNumberKind, "en-US");
    GlobalizationStatus status;
    // In a whole-text scan the spaces on both sides belong to the match; otherwise the span check
    // in WholeNumber would refuse this text.
    EXPECT_DOUBLE_EQ(e.WholeNumber(u"  1,234.5  ", &status), 1234.5);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::isnan(e.WholeNumber(u"1,234abc", &status)));
    EXPECT_EQ(status, kGlobParseError);
    EXPECT_TRUE(std::isnan(e.WholeNumber(u"", &status)));
    EXPECT_EQ(status, kGlobIllegalArgument);
    // From here on negatives are written in parentheses, so '-' is ordinary text: the search
    // passes over it and finds a positive 12 starting at 1.
    e.engine->SetIntProperty(kPropNegativeNumberFormat, 0, &status);
    const auto positive = e.ScanText(u"-12", kScanSearch);
    EXPECT_DOUBLE_EQ(positive.value, 12);
    EXPECT_EQ(positive.start, 1);
    EXPECT_DOUBLE_EQ(e.WholeNumber(u"(12)", &status), -12);
    // An opening parenthesis without its partner is no number at all, not a positive 12.
    EXPECT_TRUE(std::isnan(e.WholeNumber(u"(12", &status)));
    EXPECT_EQ(status, kGlobParseError);
    // A closing parenthesis alone makes nothing negative and is not part of the number.
    EXPECT_TRUE(std::isnan(e.WholeNumber(u"12)", &status)));
    EXPECT_EQ(status, kGlobParseError);
    const auto unopened = e.ScanText(u"12)", kScanSearch);
    EXPECT_DOUBLE_EQ(unopened.value, 12);
    EXPECT_EQ(unopened.start, 0);
    EXPECT_EQ(unopened.end, 2);
    // This arrangement puts the marker after the number, separated by a space.
    e.engine->SetIntProperty(kPropNegativeNumberFormat, 4, &status);
    EXPECT_DOUBLE_EQ(e.WholeNumber(u"12 -", &status), -12);
    // A whole-text scan still tries later starts; parseNumber then rejects the partial span.
    const struct {
        std::u16string text;
        double value;
        // Unlike a search, this scan takes neighbouring spaces into the span: "ab 12" matches from
        // the space at 2, and "x1 " runs on to 3.
        int32_t start, end;
    } later[] = {
        {u"ab 12", 12, 2, 5},
        {u"x1 ", 1, 1, 3},
    };
    for (const auto& c : later) {
        const auto s = e.ScanText(c.text, kScanWhole);
        EXPECT_EQ(s.status, 0) << "case " << (&c - later);
        EXPECT_DOUBLE_EQ(s.value, c.value);
        EXPECT_EQ(s.start, c.start);
        EXPECT_EQ(s.end, c.end);
        EXPECT_TRUE(std::isnan(e.WholeNumber(c.text, &status)));
        EXPECT_EQ(status, kGlobParseError);
    }
    ParsingEngine de(kNumberKind, "de-DE");
    // The locale's own separators apply: here '.' groups and ',' starts the fraction.
    EXPECT_DOUBLE_EQ(de.WholeNumber(u"1.234,5", &status), 1234.5);
}

TEST(NumberParsing, CurrencyAmountsFollowTheArrangements)
{
    ParsingEngine e(kCurrencyKind, "en-US");
    GlobalizationStatus status;
    // Reading follows the arrangement set for writing, so "-$12.50" is accepted below and the
    // parentheses of arrangement 0 are refused.
    e.engine->SetIntProperty(kPropNegativeCurrencyFormat, 1, &status);
    char16_t currency[32];
    // Each call reuses the same currency buffer and status, so both have to be checked before the
    // next one.
    auto parse = [&](const std::u16string& text) {
        return e.engine->ParseCurrency(text.data(), int32_t(text.size()), currency, 32, &status);
    };
    EXPECT_DOUBLE_EQ(parse(u"-$12.50"), -12.5);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::u16string(currency), u"$");
    EXPECT_TRUE(std::isnan(parse(u"($12.50)")));
    EXPECT_EQ(status, kGlobParseError);
    EXPECT_DOUBLE_EQ(parse(u"12.50"), 12.5);
    // An amount without a currency clears the buffer, so the "$" of an earlier call does not
    // remain.
    EXPECT_EQ(std::u16string(currency), u"");
    EXPECT_DOUBLE_EQ(parse(u" USD 1,000 "), 1000);
    EXPECT_EQ(std::u16string(currency), u"USD");
    EXPECT_DOUBLE_EQ(parse(u"US dollars 5"), 5);
    // The currency comes back as written, inner space included, without the space before the
    // amount.
    EXPECT_EQ(std::u16string(currency), u"US dollars");
    EXPECT_TRUE(std::isnan(parse(u"")));
    EXPECT_EQ(status, kGlobIllegalArgument);
    EXPECT_TRUE(std::isnan(parse(u"$")));
    // A currency without an amount is a parse error, whereas empty text counts as a wrong
    // argument.
    EXPECT_EQ(status, kGlobParseError);
    // "USD" needs three units and a terminator, so two are too few even though the amount itself
    // can be read.
    char16_t tiny[2];
    const std::u16string text = u"USD 3";
    e.engine->ParseCurrency(text.data(), int32_t(text.size()), tiny, 2, &status);
    EXPECT_EQ(status, kGlobBufferOverflow);
}

// Texts far longer than any number: a whole-text scan of a long run of spaces ends (every
// attempt from inside the run used to skip the rest of it again), and fraction digits past a
// double's range still give the number instead of NaN.
TEST(NumberParsing, VeryLongTextsAreScannedToTheirEnd)
{
    ParsingEngine e(kNumberKind, "en-US");
    const std::u16string spaces = std::u16string(size_t(1) << 20, u' ') + u"x";
    const auto blank = e.ScanText(spaces, kScanWhole);
    EXPECT_EQ(blank.status, kGlobParseError);
    EXPECT_TRUE(std::isnan(blank.value));
    // The only digit comes after 262144 letters, so the search has to step over all of them and
    // still report the right start.
    const auto letters = e.ScanText(std::u16string(size_t(1) << 18, u'x') + u"7", kScanSearch);
    EXPECT_EQ(letters.status, 0);
    EXPECT_DOUBLE_EQ(letters.value, 7);
    EXPECT_EQ(letters.start, 1 << 18);

    // 400 ones after the point equal 1/9 as far as a double can tell.
    const std::u16string ninths = u"0." + std::u16string(400, u'1');
    GlobalizationStatus status;
    EXPECT_DOUBLE_EQ(e.WholeNumber(ninths, &status), 1.0 / 9);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(e.WholeNumber(u"-2." + std::u16string(1000, u'5'), &status), -2.5555555555555556);
    // Leading zeros are no significant digits.
    EXPECT_DOUBLE_EQ(e.WholeNumber(u"0." + std::u16string(30, u'0') + u"1" + std::u16string(400, u'0'), &status), 1e-31);
}

} // namespace
