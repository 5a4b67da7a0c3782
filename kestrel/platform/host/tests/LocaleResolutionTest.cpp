// Which of ICU's locales serves a request: scores, warnings, keywords and preferred orders.
#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <string>
#include <vector>

#include "kestrel/platform/host/LocaleResolution.h"

namespace {

// Everything is held by value, so a result stays valid after Resolve has closed the locale pair it
// was read from.
struct Resolved {
    std::string actual, requested;
    GlobalizationStatus status = 0;
    bool hasPlatformLocale = false;
    std::string platformId;
};

// Runs one request through ServiceLocales::Open. A null name is passed on as a null request, which
// Open has to accept. Open must return true for each request here, including those that end in a
// warning; the warning itself is in status, for the caller to compare.
Resolved Resolve(const char* name, const char* service)
{
    GlobalizationStatus status;
    LocaleRecord* request = name ? LocaleRecord::Create(name, &status) : nullptr;
    ServiceLocales pair;
    Resolved r;
    EXPECT_TRUE(ServiceLocales::Open(&pair, request, service, &r.status));
    // Names and platform id are copied out here because Close and Destroy below end the life of
    // the records they come from.
    r.actual = pair.actual->name;
    r.requested = pair.requested->name;
    r.hasPlatformLocale = pair.actual->platformLocale != nullptr;
    r.platformId = PlatformLocaleId(pair.actual);
    ServiceLocales::Close(&pair);
    LocaleRecord::Destroy(request);
    return r;
}

// The default locale is passed through LocaleRecord::Create so that the expected name is spelled
// the way a record spells it, not the way uloc_getDefault does. Comparing with ICU's raw name
// could fail on the separator alone.
std::string UserLocaleName()
{
    GlobalizationStatus status;
    LocaleRecord* r = LocaleRecord::Create(uloc_getDefault(), &status);
    const std::string name = r->name;
    LocaleRecord::Destroy(r);
    return name;
}

TEST(LocaleResolution, ScoresWeighLanguageScriptRegionAndKeywords)
{
    // Separators do not matter: "en-US" against "en_US" gives 0xFD00. An unmatched region takes
    // 0x2000 off (0xDD00), and a different language gives 0 whatever else agrees. A collation
    // keyword found on both sides lifts the score to 0xFF02; one the candidate lacks leaves
    // 0xFCFF, just below the 0xFD00 of a match where neither side has keywords.
    const struct {
        const char* requested;
        const char* candidate;
        const char* keyword;
        uint32_t score;
    } cases[] = {
        {"en-US", "en_US", kNumberFormatService, 0xFD00},
        {"en-ZZ", "en_US", kNumberFormatService, 0xDD00},
        {"en-US", "fr_FR", kNumberFormatService, 0},
        {"en", "en", "userinterface", 0xED00},
        {"fr-CA", "fr-FR", "userinterface", 0xCD00},
        {"de-DE@collation=phonebook", "de_DE@collation=phonebook", kCollationService, 0xFF02},
        {"de-DE@collation=phonebook", "de_DE", kCollationService, 0xFCFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScoreLocaleNames(c.requested, c.candidate, c.keyword), c.score) << c.requested << " " << c.candidate;
    // Null names are no mismatch: they score above the 0xFD00 of a full match without keywords.
    EXPECT_EQ(ScoreLocaleNames(nullptr, nullptr, nullptr), 0xFE00u);
}

TEST(LocaleResolution, RequestsResolveToTheClosestAvailableLocale)
{
    // Depends on the machine running the test, so it is looked up instead of being written into
    // the table.
    const std::string user = UserLocaleName();
    const struct {
        const char* requested;
        const char* service;
        std::string actual;
        // An unknown region stays within its language and gives the fallback warning, while an
        // unknown language ends at the user's locale with the default warning. "i-default" ends
        // there too, but with 0, since the default is what it asks for. Calendar names that are
        // replaced (arabic by islamic) or dropped (nosuch) raise no warning.
        GlobalizationStatus status;
    } cases[] = {
        {"en-US", kNumberFormatService, "en-US", 0},
        {"de_DE", kCollationService, "de-DE", 0},
        {"ja-JP", kCalendarService, "ja-JP", 0},
        {"en-ZZ", kNumberFormatService, "en-US", kGlobUsingFallbackWarning},
        {"xx", kNumberFormatService, user, kGlobUsingDefaultWarning},
        {"i-default", kNumberFormatService, user, 0},
        {"ar-SA@calendar=arabic", kCalendarService, "ar-SA@calendar=islamic", 0},
        {"th-TH@calendar=thai-buddhist", kCalendarService, "th-TH@calendar=buddhist", 0},
        {"de-DE@calendar=nosuch", kCalendarService, "de-DE", 0},
        {"ja-JP@calendar=japanese", kCalendarService, "ja-JP@calendar=japanese", 0},
    };
    for (const auto& c : cases) {
        const Resolved r = Resolve(c.requested, c.service);
        EXPECT_EQ(r.actual, c.actual) << c.requested;
        EXPECT_EQ(r.status, c.status) << c.requested;
    }
    // A null request is recorded under the name "i-default" and resolves like it.
    const Resolved none = Resolve(nullptr, kNumberFormatService);
    EXPECT_EQ(none.requested, "i-default");
    EXPECT_EQ(none.actual, user);
    // Collation falling back to the user compares with the canonical locale: no platform locale.
    EXPECT_FALSE(Resolve("i-default", kCollationService).hasPlatformLocale);
    // The same request does have a platform locale for calendars, so its absence above comes from
    // the collation service and not from the request.
    EXPECT_TRUE(Resolve("i-default", kCalendarService).hasPlatformLocale);
}

TEST(LocaleResolution, KeywordsThatNoLongerFitAreLeftOut)
{
    // "en" resolves to the longer "en-US"; the request's keywords still fit after it up to the
    // longest name a record holds.
    const struct {
        // "@collation=" takes 11 characters and "en-US" 5, so a value of kMaxName - 16 fills the
        // record exactly. One character more makes kMaxName + 1: the keywords are dropped as a
        // whole, not cut short, and the fallback warning reports it.
        size_t valueLength;
        bool keywordsKept;
        GlobalizationStatus status;
    } cases[] = {{LocaleRecord::kMaxName - 16, true, 0}, {LocaleRecord::kMaxName - 15, false, kGlobUsingFallbackWarning}};
    for (const auto& c : cases) {
        const std::string keywords = "@collation=" + std::string(c.valueLength, 'a');
        const std::string requested = "en" + keywords;
        // The request has to fit by itself, or the test would measure the wrong limit. The longer
        // of the two is 2 + 11 + kMaxName - 15, which is kMaxName - 2.
        ASSERT_LE(requested.size(), LocaleRecord::kMaxName);
        const Resolved r = Resolve(requested.c_str(), kNumberFormatService);
        EXPECT_EQ(r.actual, c.keywordsKept ? "en-US" + keywords : std::string("en-US")) << c.valueLength;
        EXPECT_EQ(r.status, c.status) << c.valueLength;
        EXPECT_TRUE(r.hasPlatformLocale);
    }
}

// ICU is given the matched locale's own id and only those of the request's keywords it can
// parse; the record keeps the name as the request wrote it.
TEST(LocaleResolution, PlatformLocalesCarryOnlyKeywordsIcuCanParse)
{
    std::string manyKeywords;
    // Gives "@ka=x;kb=x" and so on up to "kz=x": '@' opens the list and ';' separates the rest.
    for (char c = 'a'; c <= 'z'; ++c)
        manyKeywords += std::string(manyKeywords.empty() ? "@" : ";") + "k" + c + "=x";
    const struct {
        std::string requested;
        // The name as the record holds it: a comma before the first keyword turns into ';', and
        // "-RATION", which matches no locale, drops out while the text from '=' on stays.
        std::string actual;
        // A keyword that cannot be passed on is left out singly, so the calendar survives next to
        // "x|y=1" or the 25-letter name, while a name of 24 letters still goes through. With 26
        // keywords the whole list is left out.
        std::string platformId;
    } cases[] = {
        {"de-DE@collation=phonebook", "de-DE@collation=phonebook", "de_DE@collation=phonebook"},
        {"de-DE,collation=phonebook", "de-DE;collation=phonebook", "de_DE@collation=phonebook"},
        {"fr-FR@calendar=gregorian;x|y=1", "fr-FR@calendar=gregorian;x|y=1", "fr_FR@calendar=gregorian"},
        // Keywords the grammar takes without an '@', followed by what it does not read.
        {"no,ucznr/zoneinfo/p/zon", "no;ucznr/zoneinfo/p/zon", "no"},
        {"ja-JP=pho\xff\xf6", "ja-JP=pho\xff\xf6", "ja_JP"},
        {"ff-RATION=pho\xff\xf6\xf6\xd6\xf6\xf2", "ff=pho\xff\xf6\xf6\xd6\xf6\xf2", "ff"},
        // Well-formed keywords beyond what ICU holds: a name of 25 letters, 26 keywords.
        {"fr-FR@calendar=gregorian;abcdefghijklmnopqrstuvwxy=c", "fr-FR@calendar=gregorian;abcdefghijklmnopqrstuvwxy=c",
         "fr_FR@calendar=gregorian"},
        {"fr-FR@calendar=gregorian;abcdefghijklmnopqrstuvwx=c", "fr-FR@calendar=gregorian;abcdefghijklmnopqrstuvwx=c",
         "fr_FR@calendar=gregorian;abcdefghijklmnopqrstuvwx=c"},
        {"fr-FR" + manyKeywords, "fr-FR" + manyKeywords, "fr_FR"},
    };
    for (const auto& c : cases) {
        const Resolved r = Resolve(c.requested.c_str(), kCalendarService);
        EXPECT_EQ(r.actual, c.actual) << c.requested;
        EXPECT_EQ(r.platformId, c.platformId) << c.requested;
    }
}

TEST(LocaleResolution, PreferredLocalesComeFirstBestFirst)
{
    GlobalizationStatus status;
    std::vector<std::string> available = {"en-GB", "fr-FR", "de", "fr-CA"};
    // "fr-CA" picks its exact match and then "fr-FR" for the shared language, and "en" picks
    // "en-GB". That makes 3 matches, moved to the front; "de" matches nothing and ends up last.
    EXPECT_EQ(OrderPreferredLocales({"fr-CA", "en"}, &available, "userinterface", &status), 3);
    EXPECT_EQ(available, (std::vector<std::string>{"fr-CA", "fr-FR", "en-GB", "de"}));
    std::vector<std::string> untouched = {"en"};
    // No preferences and no match both count as 0 matches.
    EXPECT_EQ(OrderPreferredLocales({}, &untouched, "userinterface", &status), 0);
    EXPECT_EQ(OrderPreferredLocales({"ja"}, &untouched, "userinterface", &status), 0);
}

TEST(LocaleResolution, EveryEnumeratedLocaleResolvesToItself)
{
    GlobalizationStatus status;
    AvailableLocaleEnumerator* e = AvailableLocaleEnumerator::Open(kCollationService, &status);
    ASSERT_NE(e, nullptr);
    int listed = 0;
    // Next has to succeed before Current is asked for a record, the first one included.
    while (e->Next(&status)) {
        LocaleRecord* current = e->Current(&status);
        ASSERT_NE(current, nullptr);
        // Resolves entries 0, 25, 50 and so on, which keeps the test short on a long list.
        if (listed++ % 25 == 0) {
            const Resolved r = Resolve(current->name, kCollationService);
            EXPECT_EQ(r.actual, current->name);
            EXPECT_EQ(r.status, 0);
        }
        // Current hands over a record that the caller must destroy on every turn.
        LocaleRecord::Destroy(current);
    }
    // This status is how a complete walk ends; a different one would mean that Next stopped early.
    EXPECT_EQ(status, kGlobIndexOutOfBounds);
    // More than 50 entries also means that at least three of them were resolved above.
    EXPECT_GT(listed, 50);
    AvailableLocaleEnumerator::Close(e);
}

} // namespace
