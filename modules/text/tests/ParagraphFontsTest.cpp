// The locale and fonts a caption paragraph takes from its style: locale records and break
// classes, family lists with quotes and generic classes, installed fonts found by name, later
// names kept as fallbacks, and the built-in font when nothing is found.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/FallbackFontList.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/ParagraphFonts.h"
#include "modules/text/view/TextStyle.h"
#include "modules/text/view/TextViewHost.h"

namespace textview {

namespace {

bool HaveDejaVuFonts() { return !fonttest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").empty(); }

struct FamilyHost final : TextViewHost {
    std::map<std::u16string, int32_t> classes;
    std::u16string defaultFamily = u"DejaVu Sans";
    std::vector<std::u16string> asked;
    int32_t ClassifyFamily(const std::u16string& f) override {
        auto it = classes.find(f);
        return it == classes.end() ? 0 : it->second;
    }
    std::u16string DefaultFamily() override { return defaultFamily; }
    uint32_t ColourOverride() override { return 0; }
    void LayoutChanged() override {}
    fontengine::FontFace* FindFont(const std::u16string& f, bool, bool, fontengine::FontCache*) override {
        asked.push_back(f);
        return nullptr;
    }
};

TEST(ParagraphFonts, Locales) {
    const struct {
        std::u16string text;
        const char* language;
        uint32_t breakClass;
        bool eastAsian;
    } cases[] = {
        {u"", "en", 3, false},   {u"xx-YY", "en", 3, false}, {u"ja", "ja", 1, true},
        {u"zh-TW", "zh", 1, true}, {u"ko", "ko", 3, true},    {u"fr_FR", "fr", 3, false},
    };
    for (const auto& c : cases) {
        TextStyle style;
        style.locale = c.text;
        ParagraphLocale l = ResolveLocale(style);
        ASSERT_NE(l.locale, nullptr);
        EXPECT_STREQ(std::string(l.locale->language, 2).c_str(), c.language);
        EXPECT_EQ(l.breakClass, c.breakClass);
        EXPECT_EQ(l.eastAsian, c.eastAsian);
    }
}

TEST(ParagraphFonts, FamilyLists) {
    FamilyHost host;
    host.classes[u"serif"] = 1;
    host.classes[u"monospace"] = 3;
    // Classes the host has no list of its own for stand for the first generic list.
    host.classes[u"cursive"] = 7;
    host.classes[u"fantasy"] = -1;
    const struct {
        std::u16string families, locale;
        std::vector<std::u16string> expected;
    } cases[] = {
        {u"'My Font', serif", u"en", {u"My Font", u"Times New Roman", u"ヒラギノ明朝 Pro W3"}},
        {u"serif", u"ja", {u"ヒラギノ明朝 Pro W3", u"Times New Roman"}},
        {u" \"A, B\" ,monospace,", u"en", {u"\"A", u"B\"", u"Courier New"}},
        {u"\u3000Plain\t, 'Quoted' ", u"en", {u"Plain", u"Quoted"}},
        {u"'serif'", u"en", {u"serif"}},  // quoted: a family name, not a class
        {u"cursive", u"en", {u"Times New Roman", u"ヒラギノ明朝 Pro W3"}},
        {u"fantasy, Plain", u"en", {u"Times New Roman", u"ヒラギノ明朝 Pro W3", u"Plain"}},
        {u"", u"en", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(FamilyNames(c.families, &host, c.locale), c.expected);
}

std::vector<std::u16string> FallbackNames(fontengine::FallbackFontList* list) {
    std::vector<std::u16string> names;
    for (fontengine::FallbackNode* n = list != nullptr ? list->generalFallbacks.head : nullptr; n; n = n->next) {
        auto* d = static_cast<ReversedFontRequest*>(n->descriptor);
        names.emplace_back(reinterpret_cast<const char16_t*>(d->name), d->nameLength);
    }
    return names;
}

TEST(ParagraphFonts, TheFirstFamilyFoundLeadsTheOthersFollow) {
    if (!HaveDejaVuFonts()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    LayoutSupport support;
    FamilyHost host;
    host.classes[u"serif"] = 1;
    TextStyle style;
    style.fontFamilies = u"'No Such Family 56', 'DejaVu Serif', serif";
    ResolvedFonts fonts;
    ASSERT_EQ(ResolveFonts(&support, &host, style, &fonts), 0);
    ASSERT_NE(fonts.font, nullptr);
    EXPECT_NE(fonts.font, support.defaultFont);
    // The host is asked first, for the names up to the one that resolves.
    EXPECT_EQ(host.asked, (std::vector<std::u16string>{u"No Such Family 56", u"DejaVu Serif"}));
    EXPECT_EQ(FallbackNames(fonts.fallbacks), (std::vector<std::u16string>{u"Times New Roman", u"ヒラギノ明朝 Pro W3"}));
    // Loader B opens a fallback through the same font cache.
    const std::u16string serif = u"DejaVu Serif";
    ReversedFontRequest again{uint32_t(serif.size()), reinterpret_cast<const uint16_t*>(serif.data()), 0, 0};
    fontengine::EngineStatus status = 0;
    EXPECT_EQ(support.loaderB.base.Load(&support.loaderB.base, &support.allocator, &status, &again, nullptr), fonts.font);
    ReleaseViewFallbackList(fonts.fallbacks);
    // No family: the host's default family.
    ResolvedFonts byDefault;
    ASSERT_EQ(ResolveFonts(&support, &host, TextStyle{}, &byDefault), 0);
    EXPECT_NE(byDefault.font, nullptr);
    EXPECT_EQ(byDefault.fallbacks, nullptr);
}

TEST(ParagraphFonts, NothingFoundGivesTheBuiltInFont) {
    LayoutSupport support;
    FamilyHost host;
    TextStyle style;
    style.fontFamilies = u"No Such Family 56, Nor This One 56";
    ResolvedFonts fonts;
    ASSERT_EQ(ResolveFonts(&support, &host, style, &fonts), 0);
    EXPECT_EQ(fonts.font, support.defaultFont);
    ASSERT_NE(fonts.font, nullptr);
    EXPECT_EQ(fonts.fallbacks, nullptr);
    // The host is offered an empty name before the built-in font is taken.
    ASSERT_FALSE(host.asked.empty());
    EXPECT_EQ(host.asked.back(), u"");
}

}  // namespace
}  // namespace textview
