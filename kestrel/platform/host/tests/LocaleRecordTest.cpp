// Locale identifiers: splitting, canonical form, default subtags, keywords and the status rules.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/platform/host/LocaleRecord.h"

namespace {

struct Parsed {
    std::string name, language, script, region, variant;
    GlobalizationStatus scriptStatus = 0, regionStatus = 0;
    int32_t orientation = 0;
};

Parsed Parse(const char* text)
{
    GlobalizationStatus status;
    LocaleRecord* r = LocaleRecord::Create(text, &status);
    EXPECT_EQ(status, 0);
    Parsed p;
    char buffer[256];
    LocaleRecord::GetName(r, buffer, sizeof buffer, &status);
    p.name = buffer;
    LocaleRecord::GetLanguage(r, buffer, sizeof buffer, &status);
    p.language = buffer;
    LocaleRecord::GetScript(r, buffer, sizeof buffer, &p.scriptStatus);
    p.script = buffer;
    LocaleRecord::GetRegion(r, buffer, sizeof buffer, &p.regionStatus);
    p.region = buffer;
    LocaleRecord::GetVariant(r, buffer, sizeof buffer, &status);
    p.variant = buffer;
    p.orientation = LocaleRecord::GetCharacterOrientation(r, &status);
    EXPECT_EQ(status, 0);
    LocaleRecord::Destroy(r);
    return p;
}

TEST(LocaleRecord, IdentifiersSplitIntoCanonicalSubtags)
{
    constexpr GlobalizationStatus F = kGlobUsingFallbackWarning;
    const struct Case {
        const char* input;
        Parsed expected;
    } cases[] = {
        {"en_US", {"en-US", "en", "Latn", "US", "", F, 0, kLeftToRight}},
        {"EN_us", {"en-US", "en", "Latn", "US", "", F, 0, kLeftToRight}},
        {"zh-TW", {"zh-TW", "zh", "Hant", "TW", "", F, 0, kLeftToRight}},
        {"ar", {"ar", "ar", "Arab", "SA", "", F, F, kRightToLeft}},
        {"sr-Latn", {"sr-Latn", "sr", "Latn", "RS", "", 0, F, kLeftToRight}},
        {"zh-Hant", {"zh-Hant", "zh", "Hant", "TW", "", 0, F, kLeftToRight}},
        {"mn-CN", {"mn-CN", "mn", "Mong", "CN", "", F, 0, kTopToBottom}},
        {"zh_hant_tw", {"zh-Hant-TW", "zh", "Hant", "TW", "", 0, 0, kLeftToRight}},
        {"es-419", {"es-419", "es", "Latn", "419", "", F, 0, kLeftToRight}},
        {"de-DE-1901", {"de-de-1901", "de-de-1901", "", "de", "", F, 0, kLeftToRight}},
        {"en-US-posix", {"en-US-POSIX", "en", "Latn", "US", "POSIX", F, 0, kLeftToRight}},
        {"ca-ES-valencia-x", {"ca-es-valencia-x", "ca-es-valencia-x", "", "es", "valencia", F, 0, kLeftToRight}},
        // A one-letter token matches no row: the whole name becomes the language.
        {"en-US-x", {"en-us-x", "en-us-x", "", "us", "", F, 0, kLeftToRight}},
        {"i-default", {"i-default", "i-default", "", "", "", F, F, kLeftToRight}},
        {"", {"", "", "", "", "", F, F, kLeftToRight}},
        // An unexpected character ends the identifier.
        {"fr-CA.UTF-8", {"fr-CA.UTF-8", "fr", "Latn", "CA", "", F, 0, kLeftToRight}},
        {"he-IL", {"he-IL", "he", "Hebr", "IL", "", F, 0, kRightToLeft}},
        {"my", {"my", "my", "Mymr", "MM", "", F, F, kLeftToRight}},
        // The script exceptions by region decide the direction; a likely region may be missing.
        {"pa-PK", {"pa-PK", "pa", "Arab", "PK", "", F, 0, kRightToLeft}},
        {"ku-TR", {"ku-TR", "ku", "Latn", "TR", "", F, 0, kLeftToRight}},
        {"uz-Arab", {"uz-Arab", "uz", "Arab", "AF", "", 0, F, kRightToLeft}},
        {"yi", {"yi", "yi", "Hebr", "", "", F, F, kRightToLeft}},
        // A digit and three letters make a variant.
        {"sl-IT-1abc", {"sl-IT-1ABC", "sl", "Latn", "IT", "1ABC", F, 0, kLeftToRight}},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.input);
        SCOPED_TRACE(c.input);
        EXPECT_EQ(p.name, c.expected.name);
        EXPECT_EQ(p.language, c.expected.language);
        EXPECT_EQ(p.script, c.expected.script);
        EXPECT_EQ(p.region, c.expected.region);
        EXPECT_EQ(p.variant, c.expected.variant);
        EXPECT_EQ(p.scriptStatus, c.expected.scriptStatus);
        EXPECT_EQ(p.regionStatus, c.expected.regionStatus);
        EXPECT_EQ(p.orientation, c.expected.orientation);
    }
}

TEST(LocaleRecord, KeywordsAreListedAndLookedUp)
{
    GlobalizationStatus status;
    LocaleRecord* r = LocaleRecord::Create("de-DE@COLLATION=phonebook,calendar=islamic-civil", &status);
    char buffer[64];
    LocaleRecord::GetName(r, buffer, sizeof buffer, &status);
    EXPECT_STREQ(buffer, "de-DE@collation=phonebook;calendar=islamic-civil");
    EXPECT_EQ(LocaleRecord::CountKeywords(r, &status), 2);
    LocaleRecord::GetKeywordName(r, 1, buffer, sizeof buffer, &status);
    EXPECT_STREQ(buffer, "calendar");
    LocaleRecord::GetKeywordValue(r, "calendar", buffer, sizeof buffer, &status);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(buffer, "islamic-civil");
    LocaleRecord::GetKeywordValue(r, "collation", buffer, sizeof buffer, &status);
    EXPECT_STREQ(buffer, "phonebook");
    LocaleRecord::GetKeywordValue(r, "currency", buffer, sizeof buffer, &status);
    EXPECT_EQ(status, kGlobIndexOutOfBounds);
    LocaleRecord::GetKeywordName(r, 2, buffer, sizeof buffer, &status);
    EXPECT_EQ(status, kGlobIndexOutOfBounds);
    // A value that does not fit is no success.
    LocaleRecord::GetKeywordValue(r, "calendar", buffer, 5, &status);
    EXPECT_EQ(status, kGlobBufferOverflow);
    EXPECT_STREQ(buffer, "");
    LocaleRecord::Destroy(r);

    // Values of digits, or of letters and digits, keep their case.
    r = LocaleRecord::Create("ca@xx=12;Yy=a1B", &status);
    LocaleRecord::GetKeywordValue(r, "xx", buffer, sizeof buffer, &status);
    EXPECT_STREQ(buffer, "12");
    LocaleRecord::GetKeywordValue(r, "yy", buffer, sizeof buffer, &status);
    EXPECT_STREQ(buffer, "a1B");
    EXPECT_EQ(LocaleRecord::CountKeywords(r, &status), 2);
    LocaleRecord::Destroy(r);

    r = LocaleRecord::Create("en@calendar", &status);
    LocaleRecord::GetKeywordValue(r, "calendar", buffer, sizeof buffer, &status);
    EXPECT_EQ(status, kGlobUnexpectedToken);
    LocaleRecord::Destroy(r);
}

TEST(LocaleRecord, BadNamesAndBuffersReportTheirErrors)
{
    GlobalizationStatus status;
    const std::string longName = "en-" + std::string(300, 'a');
    LocaleRecord* r = LocaleRecord::Create(longName.c_str(), &status);
    ASSERT_NE(r, nullptr);
    char buffer[256];
    EXPECT_EQ(LocaleRecord::GetName(r, buffer, sizeof buffer, &status), 1);
    EXPECT_STREQ(buffer, "");
    LocaleRecord::Destroy(r);

    r = LocaleRecord::Create(nullptr, &status);
    LocaleRecord::GetLanguage(r, buffer, sizeof buffer, &status);
    EXPECT_STREQ(buffer, "i-default");
    // The buffer convention: size queries, too-small buffers, missing buffers.
    EXPECT_EQ(LocaleRecord::GetName(r, nullptr, 0, &status), 10);
    EXPECT_EQ(status, 0);
    LocaleRecord::GetName(r, buffer, 4, &status);
    EXPECT_EQ(status, kGlobBufferOverflow);
    EXPECT_STREQ(buffer, "");
    LocaleRecord::GetName(r, nullptr, 8, &status);
    EXPECT_EQ(status, kGlobIllegalArgument);
    LocaleRecord::Destroy(r);

    LocaleRecord::GetLanguage(nullptr, buffer, sizeof buffer, &status);
    EXPECT_EQ(status, kGlobIllegalArgument);
    LocaleRecord* copy = LocaleRecord::Copy(nullptr, &status);
    EXPECT_STREQ(copy->name, "i-default");
    LocaleRecord::Destroy(copy);
    LocaleRecord::Destroy(nullptr);
}

TEST(LocaleRecord, StatusesMergeByRank)
{
    const struct {
        GlobalizationStatus current, incoming, merged;
    } cases[] = {
        {kGlobUsingFallbackWarning, kGlobUnsupported, kGlobUnsupported},
        {kGlobUnsupported, kGlobUsingFallbackWarning, kGlobUnsupported},
        {kGlobUnsupported, 0, kGlobUnsupported},
        {0, 0, 0},
        {0, kGlobUsingDefaultWarning, kGlobUsingDefaultWarning},
        {kGlobIllegalArgument, kGlobBufferOverflow, kGlobBufferOverflow},
        {kGlobBufferOverflow, kGlobIllegalArgument, kGlobBufferOverflow},
    };
    for (const auto& c : cases) {
        GlobalizationStatus s = c.current;
        MergeStatus(&s, c.incoming);
        EXPECT_EQ(s, c.merged) << c.current << " <- " << c.incoming;
    }
    EXPECT_STREQ(LastOperationStatusName(-127), "usingFallbackWarning");
    EXPECT_STREQ(LastOperationStatusName(13), "bufferOverflowError");
    EXPECT_STREQ(LastOperationStatusName(1), "errorCodeUnknown");
    EXPECT_STREQ(LastOperationStatusName(-1), "errorCodeUnknown");
}

} // namespace
