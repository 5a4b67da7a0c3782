// Case conversion by locale rules, with ICU's full case mapping as the reference.
#include <gtest/gtest.h>

#include <unicode/ustring.h>

#include <string>

#include "kestrel/platform/host/CaseConverter.h"

namespace {

// Owns one open converter for the length of a test and wraps the two-call conversion.
struct Converter {
    explicit Converter(const char* name)
    {
        GlobalizationStatus status;
        LocaleRecord* r = LocaleRecord::Create(name, &status);
        converter = CaseConverter::Open(r, &status);
        // The locale record goes right after opening, so every conversion below also shows that
        // the converter works without it.
        LocaleRecord::Destroy(r);
    }
    ~Converter() { CaseConverter::Close(converter); }
    std::u16string Convert(const std::u16string& text, bool upper, GlobalizationStatus* status)
    {
        // A null buffer with capacity 0 just measures. The size includes the closing NUL: "i"
        // gives 2, and empty text gives 1.
        const int32_t size = CaseConverter::Convert(converter, nullptr, 0, text.data(), int32_t(text.size()), upper, status);
        if (*status != 0)
            return std::u16string();
        std::u16string out(size_t(size), u'\0');
        CaseConverter::Convert(converter, out.data(), size, text.data(), int32_t(text.size()), upper, status);
        // Drops the closing NUL, so the result compares equal to plain strings.
        out.resize(size_t(size - 1));
        return out;
    }
    CaseConverter* converter = nullptr;
};

TEST(CaseConverter, LocaleRulesDecideTheMapping)
{
    // The table holds dotted and dotless i in Turkish, a result longer than its source (6 units to
    // 7), Greek capitals losing their accent, and a text cut at its NUL. That last one needs the
    // explicit length 5, or the string itself would stop at "ab".
    const struct {
        const char* locale;
        std::u16string text;
        bool upper;
        std::u16string expected;
    } cases[] = {
        {"tr-TR", u"i", true, u"\u0130"},
        {"en-US", u"i", true, u"I"},
        {"tr-TR", u"I", false, u"\u0131"},
        {"de-DE", u"stra\u00DFe", true, u"STRASSE"},
        {"el-GR", u"\u03AC\u03BB\u03C6\u03B1", true, u"\u0391\u039B\u03A6\u0391"},
        {"en-US", u"", true, u""},
        {"en-US", std::u16string(u"ab\0cd", 5), true, u"AB"},
    };
    for (const auto& c : cases) {
        Converter conv(c.locale);
        GlobalizationStatus status;
        EXPECT_EQ(conv.Convert(c.text, c.upper, &status), c.expected) << c.locale;
        EXPECT_EQ(status, 0);
    }
}

TEST(CaseConverter, MatchesIcuForMixedText)
{
    const std::u16string text = u"Stra\u00DFe \u0130stanbul \u01C5 \uFB01 \u0149 caf\u00E9";
    for (const char* locale : {"en-US", "de-DE", "fr-FR", "ja-JP", "ar-EG", "hi-IN"}) {
        Converter conv(locale);
        std::string id = locale;
        // ICU identifiers use an underscore; index 2 is the hyphen because every language code
        // listed has two letters.
        id[2] = '_';
        for (bool upper : {true, false}) {
            UChar expected[128];
            UErrorCode err = U_ZERO_ERROR;
            const int32_t n = upper ? u_strToUpper(expected, 128, reinterpret_cast<const UChar*>(text.data()),
                                                   int32_t(text.size()), id.c_str(), &err)
                                    : u_strToLower(expected, 128, reinterpret_cast<const UChar*>(text.data()),
                                                   int32_t(text.size()), id.c_str(), &err);
            GlobalizationStatus status;
            EXPECT_EQ(conv.Convert(text, upper, &status), std::u16string(reinterpret_cast<const char16_t*>(expected), size_t(n)))
                << locale;
        }
    }
}

TEST(CaseConverter, BadArgumentsReportErrors)
{
    Converter conv("en-US");
    char16_t small[3];
    GlobalizationStatus status;
    const std::u16string text = u"stra\u00DFe";
    // The result STRASSE needs 7 units and a NUL, which 3 cannot hold.
    CaseConverter::Convert(conv.converter, small, 3, text.data(), int32_t(text.size()), true, &status);
    EXPECT_EQ(status, kGlobBufferOverflow);
    // A negative capacity has its own status, distinct from a missing pointer.
    CaseConverter::Convert(conv.converter, small, -1, text.data(), 1, true, &status);
    EXPECT_EQ(status, kGlobNumberOverflow);
    // Null is accepted for measuring with capacity 0; with a capacity of 4 it is an error.
    CaseConverter::Convert(conv.converter, nullptr, 4, text.data(), 1, true, &status);
    EXPECT_EQ(status, kGlobIllegalArgument);
    CaseConverter::Convert(nullptr, small, 3, text.data(), 1, true, &status);
    EXPECT_EQ(status, kGlobIllegalArgument);
    CaseConverter::Convert(conv.converter, small, 3, nullptr, 1, true, &status);
    EXPECT_EQ(status, kGlobIllegalArgument);
}

} // namespace
