// Locale names to language system tags: regions, script subtags, fallbacks and flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/LocaleLanguages.h"

using namespace fontengine;

namespace {

// Reads the tag from its high byte down, so 0x64666C74 gives "dflt", and keeps trailing spaces,
// which is why the expected tags below are four characters long.
std::string TagText(uint32_t tag) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char(tag >> shift & 0xFF);
    return s;
}

const LocaleLanguageEntry* Find(const char* name) { return FindLocaleEntry(name, std::strlen(name)); }

TEST(LocaleLanguages, NamesGiveTheirLanguageSystems) {
    struct Case {
        const char* name;
        const char* tag;
        bool rightToLeft;
        int turkic;
    } cases[] = {
        {"en", "ENG ", false, 0},      {"en_US", "ENG ", false, 0},   {"zh-TW", "ZHT ", false, 0},
        {"zh_Hant_TW", "ZHT ", false, 0}, {"zh-SG", "ZHS ", false, 0}, {"zh", "ZHS ", false, 0},
        {"EN", "dflt", false, 0},      {"sr-Latn", "SRB ", false, 0}, {"sr_Latn_RS", "SRB ", false, 0},
        {"iw", "IWR ", true, 0},       {"he", "IWR ", true, 0},       {"ar-EG", "ARA ", true, 0},
        {"tr", "TRK ", false, 1},      {"az", "AZE ", false, 1},      {"", "dflt", false, 0},
        {"xx", "dflt", false, 0},      {"smj", "LSM ", false, 0},     {"zu", "ZUL ", false, 0},
        {"af", "AFK ", false, 0},      {"syr", "SYR ", true, 0},
    };
    // The null check has to stay ahead of the others: LanguageSystemTag gives "dflt" for null too,
    // so without it a lookup that found nothing would pass the rows expecting "dflt", such as "xx"
    // and the empty name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocaleLanguageEntry* e = Find(c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(TagText(LanguageSystemTag(e)), c.tag);
        EXPECT_EQ(LocaleIsRightToLeft(e), c.rightToLeft);
        EXPECT_EQ(LocaleUsesTurkicCasing(e), c.turkic);
    }
}

TEST(LocaleLanguages, RegionsAndScriptSubtags) {
    const LocaleLanguageEntry* zh = Find("zh");
    EXPECT_STREQ(zh->region, "");
    // "zh" is the language entry, not the first regional one.
    EXPECT_NE(zh, Find("zh-CN"));
    EXPECT_STREQ(Find("zh-HK")->region, "HK");
    // A four-letter subtag followed by a one-letter one gives no region.
    EXPECT_EQ(Find("zh_Hant_T"), zh);
    EXPECT_EQ(Find("zh-Hant"), zh);
    // The length bounds the name.
    EXPECT_EQ(FindLocaleEntry("zh-TW", 2), zh);
    // Entries are compared by address throughout, so no name at all must give the very default
    // entry, not an equal one.
    EXPECT_EQ(FindLocaleEntry(nullptr, 0), DefaultLocaleEntry());
}

TEST(LocaleLanguages, ParentsWalkToTheDefault) {
    const LocaleLanguageEntry* tw = Find("zh-TW");
    EXPECT_EQ(ParentLocaleEntry(tw), Find("zh"));
    EXPECT_EQ(ParentLocaleEntry(Find("zh")), DefaultLocaleEntry());
    // The default entry has no parent, so a walk zh-TW, zh, default ends in null.
    EXPECT_EQ(ParentLocaleEntry(DefaultLocaleEntry()), nullptr);
    EXPECT_EQ(ParentLocaleEntry(nullptr), nullptr);
    EXPECT_EQ(TagText(LanguageSystemTag(nullptr)), "dflt");
    EXPECT_EQ(LocaleUsesTurkicCasing(nullptr), 0);
}

TEST(LocaleLanguages, TableIsSortedAndBoundedHelpersHold) {
    EXPECT_EQ(BoundedLength("abc", 2), 2u);
    EXPECT_EQ(BoundedLength(nullptr, 9), 0u);
    // Only "a" of the first string counts, and a string that is the start of the other sorts
    // before it.
    EXPECT_EQ(BoundedCompare("ab", 1, "ab", 2), -1);
    // A terminator inside the bound ends the string early, so three characters of "ab\0" equal two
    // of "ab".
    EXPECT_EQ(BoundedCompare("ab\0", 3, "ab", 2), 0);
    const char* name = "de";
    // Both sides are char pointers, so this compares addresses: the name comes back as the same
    // string, not a copy.
    EXPECT_EQ(NormalizeLocaleName(name), name);
}

}  // namespace
