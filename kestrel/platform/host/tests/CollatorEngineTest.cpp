// Collation: the option bits, the edge cases of empty and NUL-cut texts, and ICU's own
// collator as the reference for the order of a table of words in six locales.
#include <gtest/gtest.h>

#include <unicode/ucol.h>

#include <string>

#include "kestrel/platform/host/CollatorEngine.h"

namespace {

// Opens an engine for a locale and puts it in the given mode, sorting by default, closing it at
// the end of the test.
struct CollatorUnderTest {
    explicit CollatorUnderTest(const char* name, int32_t mode = kCollatorSorting)
    {
        GlobalizationStatus status;
        LocaleRecord* r = LocaleRecord::Create(name, &status);
        engine = CollatorEngine::Open(r, &status);
        // Saved now because ApplyInitialMode writes to the same status variable.
        openStatus = status;
        LocaleRecord::Destroy(r);
        engine->ApplyInitialMode(mode, &status);
    }
    ~CollatorUnderTest() { CollatorEngine::Close(engine); }
    // Lengths are passed explicitly, so embedded NULs reach the engine. A failing status fails the
    // test here, leaving callers to check just the order.
    int32_t Compare(const std::u16string& a, const std::u16string& b)
    {
        GlobalizationStatus status;
        const int32_t r = engine->Compare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status);
        EXPECT_EQ(status, 0);
        return r;
    }
    CollatorEngine* engine = nullptr;
    GlobalizationStatus openStatus = 0;
};

TEST(CollatorEngine, OrderFollowsIcuInEachLocale)
{
    const char* locales[] = {"en-US", "de-DE", "fr-FR", "ja-JP", "ar-EG", "hi-IN"};
    // Mixes case, accents, scripts, digits and a full-width letter. Each word meets every word,
    // itself included and in both orders: 14 x 14 comparisons per locale.
    const std::u16string words[] = {u"apple", u"Apple", u"\u00E4pfel", u"zebra", u"cote", u"c\u00F4te", u"cot\u00E9",
                                    u"\u3042", u"\u30A2", u"\u0628\u064A\u062A", u"\u0915\u092E", u"file10", u"file2",
                                    u"\uFF21"};
    for (const char* locale : locales) {
        CollatorUnderTest e(locale);
        UErrorCode err = U_ZERO_ERROR;
        std::string icuId = locale;
        icuId[2] = '_';
        UCollator* reference = ucol_open(icuId.c_str(), &err);
        ASSERT_TRUE(U_SUCCESS(err));
        for (const auto& a : words) {
            for (const auto& b : words) {
                // ICU returns -1, 0 or 1, so the engine's result must match exactly, not merely in
                // sign.
                const int32_t expected = ucol_strcoll(reference, reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                                                      reinterpret_cast<const UChar*>(b.data()), int32_t(b.size()));
                EXPECT_EQ(e.Compare(a, b), expected) << locale;
            }
        }
        ucol_close(reference);
    }
}

TEST(CollatorEngine, OptionsChangeTheComparison)
{
    // Options pile up on this one engine, so each expectation depends on the calls before it.
    CollatorUnderTest e("en-US");
    GlobalizationStatus status;
    // Digit by digit, 2 sorts after the 1 of 10, giving 1; as numbers, 2 comes before 10, giving
    // -1.
    EXPECT_EQ(e.Compare(u"file2", u"file10"), 1);
    e.engine->SetOption(kCollatorNumericComparison, true, &status);
    EXPECT_EQ(e.Compare(u"file2", u"file10"), -1);
    EXPECT_NE(e.Compare(u"ABC", u"abc"), 0);
    e.engine->SetOption(kCollatorIgnoreCase, true, &status);
    EXPECT_EQ(e.Compare(u"ABC", u"abc"), 0);
    EXPECT_NE(e.Compare(u"cote", u"c\u00F4te"), 0);
    e.engine->SetOption(kCollatorIgnoreDiacritics, true, &status);
    // This pair differs in both case and accent, so it is equal only while both options are on.
    EXPECT_EQ(e.Compare(u"cote", u"C\u00F4te"), 0);
    e.engine->SetOption(kCollatorIgnoreCase, false, &status);
    // Diacritics alone ignored: case still counts.
    EXPECT_NE(e.Compare(u"cote", u"C\u00F4te"), 0);
    EXPECT_EQ(e.Compare(u"cote", u"c\u00F4te"), 0);
    // Width is a difference of its own only while diacritics count.
    e.engine->SetOption(kCollatorIgnoreDiacritics, false, &status);
    EXPECT_NE(e.Compare(u"A", u"\uFF21"), 0);
    e.engine->SetOption(kCollatorIgnoreCharacterWidth, true, &status);
    EXPECT_EQ(e.Compare(u"A", u"\uFF21"), 0);
    // Case and diacritics were switched off again, so numeric and width remain, beside the
    // localized flag.
    EXPECT_EQ(e.engine->compareFlags, uint32_t(kCompareLocalized | kCompareNumerically | kCompareWidthInsensitive));
}

TEST(CollatorEngine, IgnoringWidthFoldsEveryWidthForm)
{
    struct Case {
        const char16_t* narrow;
        const char16_t* wide;
    };
    // The third pair sets two units against three: the half-width voiced mark must join its
    // letter, so folding unit by unit would not be enough.
    const Case cases[] = {
        {u"A", u"\uFF21"},                  // full-width Latin
        {u"\u30A2", u"\uFF71"},             // half-width katakana
        {u"\u30AC\u30FC", u"\uFF76\uFF9E\uFF70"}, // with its voiced sound mark, and the long vowel
        {u"\u00A5", u"\uFFE5"},             // full-width yen sign
        {u"a b", u"a\u3000b"},               // ideographic space
        {u"\u3131", u"\uFFA1"},             // half-width Hangul
    };
    for (const Case& c : cases) {
        // A new engine per pair, so that the first comparison runs before width is ignored.
        CollatorUnderTest e("en-US");
        GlobalizationStatus status;
        EXPECT_NE(e.Compare(c.narrow, c.wide), 0) << std::u16string(c.wide).size();
        e.engine->SetOption(kCollatorIgnoreCharacterWidth, true, &status);
        EXPECT_EQ(e.Compare(c.narrow, c.wide), 0) << std::u16string(c.wide).size();
        EXPECT_EQ(e.Compare(c.wide, c.narrow), 0) << std::u16string(c.wide).size();
    }
    // Differences other than width stay.
    CollatorUnderTest e("en-US");
    GlobalizationStatus status;
    e.engine->SetOption(kCollatorIgnoreCharacterWidth, true, &status);
    // A ligature and a superscript have compatibility mappings like the width forms, but must not
    // be folded with them.
    EXPECT_NE(e.Compare(u"fi", u"\uFB01"), 0);
    EXPECT_NE(e.Compare(u"2", u"\u00B2"), 0);
    // The full-width a folds to a, after which b against c decides the order.
    EXPECT_EQ(e.Compare(u"\uFF41b", u"ac"), -1);
}

TEST(CollatorEngine, ModesUnsupportedAndInvalidOptions)
{
    CollatorUnderTest matching("en-US", kCollatorMatching);
    EXPECT_EQ(matching.openStatus, 0);
    GlobalizationStatus status;
    // Matching mode starts with these five bits on; numeric comparison stays off.
    for (uint32_t bit : {1u, 2u, 4u, 8u, 16u})
        EXPECT_EQ(matching.engine->GetOption(bit, &status), 1) << bit;
    EXPECT_EQ(matching.engine->GetOption(kCollatorNumericComparison, &status), 0);
    // Unsupported is reported, yet the new value is stored and read back as 0. The status is
    // checked first because GetOption receives the same variable.
    matching.engine->SetOption(kCollatorIgnoreSymbols, false, &status);
    EXPECT_EQ(status, kGlobUnsupported);
    EXPECT_EQ(matching.engine->GetOption(kCollatorIgnoreSymbols, &status), 0);
    matching.engine->SetOption(kCollatorIgnoreKanaType, true, &status);
    EXPECT_EQ(status, kGlobUnsupported);
    EXPECT_EQ(matching.engine->GetOption(kCollatorIgnoreKanaType, &status), 1);
    // An option must be a single known bit: 3 combines bits 1 and 2 and is refused. Reading 64
    // gives 0 together with an error status.
    matching.engine->SetOption(3, true, &status);
    EXPECT_EQ(status, kGlobIllegalArgument);
    EXPECT_EQ(matching.engine->GetOption(64, &status), 0);
    EXPECT_EQ(status, kGlobIllegalArgument);
    matching.engine->ApplyInitialMode(7, &status);
    EXPECT_EQ(status, kGlobIllegalArgument);
}

TEST(CollatorEngine, EmptyAndNulCutTexts)
{
    CollatorUnderTest e("en-US", kCollatorMatching);
    EXPECT_EQ(e.Compare(u"", u"a"), -1);
    EXPECT_EQ(e.Compare(u"a", u""), 1);
    EXPECT_EQ(e.Compare(u"", u""), 0);
    // The count of 5 keeps the NUL and the tail in the string; the engine stops at the NUL and
    // sees "ab". Likewise a leading NUL makes the text equal to an empty one.
    const std::u16string withNul(u"ab\0zz", 5);
    EXPECT_EQ(e.Compare(withNul, u"ab"), 0);
    EXPECT_EQ(e.Compare(std::u16string(u"\0x", 2), u""), 0);
}

} // namespace
