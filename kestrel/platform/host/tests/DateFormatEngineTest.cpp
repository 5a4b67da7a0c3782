// Date formatting: styles against ICU's own date formatter, custom patterns and their checks,
// name lists and the first weekday.
#include <gtest/gtest.h>

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <string>

#include "kestrel/platform/host/DateFormatEngine.h"

namespace {

// Owns one engine for the length of a case. The locale record is destroyed as soon as Open
// returns, so the engine may not lean on it later. A copy of this struct would close the same
// engine twice.
struct DateEngine {
    DateEngine(const char* name, int32_t date = kStyleLong, int32_t time = kStyleLong)
    {
        GlobalizationStatus status;
        LocaleRecord* r = LocaleRecord::Create(name, &status);
        engine = DateFormatEngine::Open(date, time, r, &status);
        LocaleRecord::Destroy(r);
    }
    ~DateEngine() { DateFormatEngine::Close(engine); }
    // The buffer is returned as a NUL-terminated string whatever the status says, so a refused
    // call must still leave a terminator; the year 1600 case below relies on getting an empty
    // string.
    std::u16string Format(const DateTimeFields& f, GlobalizationStatus* status)
    {
        char16_t buffer[256];
        engine->Format(f, buffer, 256, status);
        return buffer;
    }
    std::u16string Pattern(GlobalizationStatus* status)
    {
        char16_t buffer[256];
        engine->GetPattern(buffer, 256, status);
        return buffer;
    }
    // The length goes along with the text, so the pattern needs no terminator, and every call
    // starts from a fresh status.
    GlobalizationStatus SetPattern(const std::u16string& p)
    {
        GlobalizationStatus status;
        engine->SetPattern(p.data(), int32_t(p.size()), &status);
        return status;
    }
    DateFormatEngine* engine = nullptr;
};

std::u16string IcuFormat(UDateFormatStyle date, UDateFormatStyle time, const char* locale, UDate when)
{
    UErrorCode err = U_ZERO_ERROR;
    // udat_open takes the time style before the date style, the reverse of this helper's own
    // order; swapped, mixed pairs such as a long date with a short time would be compared with the
    // wrong text.
    UDateFormat* f = udat_open(time, date, locale, u"UTC", -1, nullptr, 0, &err);
    UChar buffer[256];
    const int32_t n = udat_format(f, when, buffer, 256, nullptr, &err);
    udat_close(f);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return a string.
    EXPECT_TRUE(U_SUCCESS(err));
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), size_t(n));
}

TEST(DateFormatEngine, StylesFormatAsIcuFormatsThem)
{
    const char* const locales[][2] = {{"en-US", "en_US"}, {"de-DE", "de_DE"}, {"fr-FR", "fr_FR"},
                                      {"ja-JP", "ja_JP"}, {"ar-EG", "ar_EG"}, {"hi-IN", "hi_IN"}};
    const struct {
        int32_t code;
        UDateFormatStyle style;
    } styles[] = {{kStyleLong, UDAT_LONG}, {kStyleShort, UDAT_SHORT}, {kStyleMedium, UDAT_MEDIUM}, {kStyleNone, UDAT_NONE}};
    DateTimeFields when;
    when.year = 2024, when.month = 2, when.day = 29, when.hour = 13, when.minute = 5, when.second = 9, when.utc = true;
    // The same moment as the fields above: 1709164800 seconds reach 29 February 2024, and 13:05:09
    // adds 47109, which makes 1709211909 seconds. Change one and the other must follow.
    const UDate millis = 1709211909000.0;
    for (const auto& locale : locales) {
        for (const auto& date : styles) {
            // Every date style meets every time style, 16 pairs for each locale, including the
            // pair with neither date nor time.
            for (const auto& time : styles) {
                DateEngine e(locale[0], date.code, time.code);
                GlobalizationStatus status;
                EXPECT_EQ(e.Format(when, &status), IcuFormat(date.style, time.style, locale[1], millis)) << locale[0];
                EXPECT_EQ(status, 0);
            }
        }
    }
}

// Keywords of letters no locale id uses (a movie's name for a locale can hold anything) are
// not handed to the platform, whose date formatter crashed on them; the well-formed ones stay.
TEST(DateFormatEngine, KeywordsOfOtherLettersAreLeftOutOfThePlatformsLocale)
{
    DateTimeFields when;
    when.year = 2024, when.month = 2, when.day = 29, when.hour = 13, when.minute = 5, when.second = 9, when.utc = true;
    const UDate millis = 1709211909000.0;
    const std::string pipes(30, '|');
    // Each pair is the name given and the ICU locale it must format as. The second shows that only
    // the bad keyword goes and calendar=gregorian stays; the third has an empty key, an empty
    // value, a key with bytes outside ASCII and one of pipes alone, and all four go.
    const std::string names[][2] = {
        {"fr_FR@collatio" + pipes.substr(0, 16) + "n=g", "fr_FR"},
        {"en-US@calendar=gregorian;ab" + pipes + "c=g", "en_US@calendar=gregorian"},
        {"fr-FR@=x;y=;k\xc3\xa9y=1;" + pipes + "=1", "fr_FR"},
    };
    for (const auto& name : names) {
        DateEngine e(name[0].c_str());
        // Stops the case here, since the helpers below call through the pointer.
        ASSERT_NE(e.engine, nullptr) << name[0];
        GlobalizationStatus status;
        EXPECT_EQ(e.Format(when, &status), IcuFormat(UDAT_LONG, UDAT_LONG, name[1].c_str(), millis)) << name[0];
        EXPECT_FALSE(e.Pattern(&status).empty()) << name[0];
    }
}

// ICU's date formatter crashes on a locale it cannot parse; such names format as the locale
// they matched.
TEST(DateFormatEngine, NamesIcuCannotParseFormatAsTheMatchedLocale)
{
    DateTimeFields when;
    when.year = 2024, when.month = 2, when.day = 29, when.hour = 13, when.minute = 5, when.second = 9, when.utc = true;
    const UDate millis = 1709211909000.0;
    std::string manyKeywords;
    // Builds 26 keywords, @ka=x;kb=x and so on to kz=x; only the first is led by the at sign.
    for (char c = 'a'; c <= 'z'; ++c)
        manyKeywords += std::string(manyKeywords.empty() ? "@" : ";") + "k" + c + "=x";
    // The third name loses just its keyword of 25 letters and keeps the calendar, while the
    // fourth, with 26 short keywords, is expected to format as if it had none.
    const std::string names[][2] = {
        {"no,ucznr/zoneinfo/p/zon", "no"},
        {"ff-RATION=pho\xff\xf6\xf6\xd6\xf6\xf2", "ff"},
        {"fr-FR@calendar=gregorian;abcdefghijklmnopqrstuvwxy=c", "fr_FR@calendar=gregorian"},
        {"fr-FR" + manyKeywords, "fr_FR"},
    };
    for (const int32_t style : {kStyleLong, kStyleMedium}) {
        for (const auto& name : names) {
            DateEngine e(name[0].c_str(), style, style);
            ASSERT_NE(e.engine, nullptr) << name[0];
            GlobalizationStatus status;
            const UDateFormatStyle icuStyle = style == kStyleLong ? UDAT_LONG : UDAT_MEDIUM;
            EXPECT_EQ(e.Format(when, &status), IcuFormat(icuStyle, icuStyle, name[1].c_str(), millis)) << name[0];
            EXPECT_FALSE(e.Pattern(&status).empty()) << name[0];
        }
    }
}

TEST(DateFormatEngine, CustomPatternsAreCheckedAndCut)
{
    // A run longer than its letter allows is cut with a warning, and not always to the longest run
    // allowed: five M stay, but six become four. An open quote is closed, also with a warning. The
    // cut pattern is what the engine stores and gives back.
    const struct {
        std::u16string pattern;
        GlobalizationStatus status;
        std::u16string stored;
    } cases[] = {
        {u"yyyy-M-d", 0, u"yyyy-M-d"},
        {u"EEEEEE", kGlobUsingFallbackWarning, u"EEEE"},
        {u"yyyyyyy", kGlobUsingFallbackWarning, u"yyyyy"},
        {u"GG", kGlobUsingFallbackWarning, u"G"},
        {u"'at", kGlobUsingFallbackWarning, u"'at'"},
        {u"EEEEEE'at' h", kGlobUsingFallbackWarning, u"EEEE'at' h"},
        {u"'xx' EEE", 0, u"'xx' EEE"},
        // A run as long as its letter allows stays; inside quotes nothing is cut.
        {u"MMMMM", 0, u"MMMMM"},
        {u"MMMMMM", kGlobUsingFallbackWarning, u"MMMM"},
        {u"'yyyyyyy' SSSSSSS", kGlobUsingFallbackWarning, u"'yyyyyyy' SSSSS"},
        // An open literal of 254 units still has room for its closing quote: 255 and the NUL.
        {u"'" + std::u16string(253, u'x'), kGlobUsingFallbackWarning, u"'" + std::u16string(253, u'x') + u"'"},
    };
    for (const auto& c : cases) {
        DateEngine e("en-US");
        EXPECT_EQ(e.SetPattern(c.pattern), c.status);
        GlobalizationStatus status;
        EXPECT_EQ(e.Pattern(&status), c.stored);
        // A pattern accepted with a warning takes effect like a clean one: style 1, the date
        // style, turns custom, while style 2 still reads as it was opened.
        EXPECT_EQ(e.engine->GetStyle(1, &status), kStyleCustom);
        EXPECT_EQ(e.engine->GetStyle(2, &status), kStyleLong);
    }
    {
        // One unit more and the closing quote no longer fits: nothing is stored.
        DateEngine full("en-US", kStyleShort, kStyleMedium);
        EXPECT_EQ(full.SetPattern(u"'" + std::u16string(254, u'x')), kGlobBufferOverflow);
        GlobalizationStatus status;
        EXPECT_EQ(full.engine->GetStyle(1, &status), kStyleShort);
    }
    DateEngine e("en-US", kStyleShort, kStyleMedium);
    // The letter x is refused outside quotes, though the quoted 'xx' above passes. A pattern of
    // 256 y is refused outright, where seven y were merely cut to five. After both refusals the
    // date style is still the short one from Open.
    EXPECT_EQ(e.SetPattern(u"yyyy-d xx"), kGlobPatternSyntaxError);
    EXPECT_EQ(e.SetPattern(std::u16string(256, u'y')), kGlobPatternSyntaxError);
    GlobalizationStatus status;
    EXPECT_EQ(e.engine->GetStyle(1, &status), kStyleShort);
    DateTimeFields epoch;
    // Only utc is set; the comparison with ICU's time 0 holds because the other fields default to
    // midnight on 1 January 1970.
    epoch.utc = true;
    // A formatter kept from an earlier date gives way to the new pattern and styles.
    EXPECT_EQ(e.Format(epoch, &status), IcuFormat(UDAT_SHORT, UDAT_MEDIUM, "en_US", 0));
    EXPECT_EQ(e.SetPattern(u"yyyy-M-d H:m:s"), 0);
    EXPECT_EQ(e.Format(epoch, &status), u"1970-1-1 0:0:0");
    // Setting styles drops the custom pattern, so the next text is ICU's long date without a time.
    e.engine->SetStyles(kStyleLong, kStyleNone, &status);
    EXPECT_EQ(e.Format(epoch, &status), IcuFormat(UDAT_LONG, UDAT_NONE, "en_US", 0));
    EXPECT_EQ(e.SetPattern(u"H:m:s"), 0);
    // The year is checked even though the pattern H:m:s does not show it: the text comes back
    // empty and the status tells why.
    epoch.year = 1600;
    EXPECT_EQ(e.Format(epoch, &status), u"");
    EXPECT_EQ(status, kGlobIllegalArgument);
    // Custom is a state that only SetPattern brings about; asking for it as a style is an error.
    e.engine->SetStyles(kStyleCustom, kStyleLong, &status);
    EXPECT_EQ(status, kGlobIllegalArgument);
}

TEST(DateFormatEngine, NamesAndTheFirstWeekday)
{
    DateEngine e("en-US");
    GlobalizationStatus status;
    EXPECT_EQ(e.engine->CountNames(kMonthNames, &status), 12);
    EXPECT_EQ(e.engine->CountNames(kWeekdayNames, &status), 7);
    char16_t name[64];
    // Names count from 0, and the week starts at Sunday whatever the locale's first weekday is: 0
    // is Sunday, 1 Monday, 6 Saturday. With 12 months the last index is 11, so 12 is out of
    // bounds.
    e.engine->GetName(kMonthNames, 0, name, 64, &status);
    EXPECT_EQ(std::u16string(name), u"January");
    e.engine->GetName(kWeekdayNames, 0, name, 64, &status);
    EXPECT_EQ(std::u16string(name), u"Sunday");
    e.engine->GetName(kShortWeekdayNames, 6, name, 64, &status);
    EXPECT_EQ(std::u16string(name), u"Sat");
    e.engine->GetName(kVeryShortStandaloneWeekdayNames, 1, name, 64, &status);
    EXPECT_EQ(std::u16string(name), u"M");
    e.engine->GetName(kMonthNames, 12, name, 64, &status);
    EXPECT_EQ(status, kGlobIndexOutOfBounds);
    // Index 0 asks for the first weekday, in the same count as the names: 0 is Sunday for en-US, 1
    // Monday for fr-FR. An index that is not known gives -1 and an error status.
    EXPECT_EQ(e.engine->GetStyle(0, &status), 0);
    DateEngine fr("fr-FR");
    EXPECT_EQ(fr.engine->GetStyle(0, &status), 1);
    EXPECT_EQ(fr.engine->GetStyle(5, &status), -1);
    EXPECT_EQ(status, kGlobIllegalArgument);
    GlobalizationStatus openStatus;
    // A failed Open returns null, so there is nothing to close and the status alone carries the
    // reason.
    EXPECT_EQ(DateFormatEngine::Open(kStyleCustom, kStyleLong, nullptr, &openStatus), nullptr);
    EXPECT_EQ(openStatus, kGlobIllegalArgument);
}

} // namespace
