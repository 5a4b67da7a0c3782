// The default fallback fonts: the order they are tried in for characters of each role, and
// that every one of them opens through the font cache and covers the characters it stands for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/engine/SystemFonts.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/DefaultFallbackFonts.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

using Names = std::vector<std::string>;

// A loader that returns the record itself, so a walk lists the names in order.
FontLoader kRecordLoader{[](FontLoader*, FontEngineAllocator*, EngineStatus*, void* descriptor, void*) {
    return descriptor;
}};

// The cast in the loop holds only for a list made with kRecordLoader, which hands each descriptor
// straight back. The walk drops no repeats, so a font named by two lists shows up twice. A null
// locale gives a null entry, and script and character alone then pick the fonts.
Names Walk(FallbackFontList* list, int32_t character, const char* locale) {
    EngineStatus status = 0;
    const LocaleLanguageEntry* entry = locale != nullptr ? FindLocaleEntry(locale, std::strlen(locale)) : nullptr;
    FontIterator* it = FontIterator::Open(list, ScriptOf(character), character, entry, nullptr, &status);
    Names names;
    while (FontIterator::HasMore(it)) {
        names.push_back(FallbackFontName(static_cast<const FallbackFontRecord*>(FontIterator::Next(it))));
    }
    FontIterator::Close(it);
    return names;
}

// The list is built with a pointer to the loader, so a loader passed in has to stay alive as long
// as this object does.
struct DefaultList {
    TestAllocator allocator;
    EngineStatus status = 0;
    FallbackFontList* list;
    explicit DefaultList(FontLoader* loader = &kRecordLoader, int registrations = 1) {
        list = FallbackFontList::Create(allocator.get(), &status, loader);
        for (int i = 0; i < registrations; ++i) RegisterDefaultFallbackFonts(list);
    }
    ~DefaultList() {
        // The status has to be read before Destroy, which ends the list it sits in. A nonzero
        // status fails here, so a test that provokes errors on its list can't use this struct.
        EXPECT_EQ(list->status, 0);
        FallbackFontList::Destroy(list, nullptr);
        EXPECT_EQ(allocator.live, 0);
    }
};

const Names kEastAsianDefault = {"Liberation Serif",  "Noto Serif CJK JP", "Noto Sans CJK KR", "Noto Sans CJK TC",
                                 "Noto Sans CJK SC", "Noto Sans CJK JP",  "DejaVu Sans"};

Names Concat(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(DefaultFallbackFonts, OrderByScriptRangeAndLocale) {
    DefaultList d;
    // Hiragana in Japanese: the Japanese font before the default locale's seven.
    EXPECT_EQ(Walk(d.list, 0x3042, "ja"), Concat({"Noto Serif CJK JP"}, kEastAsianDefault));
    // The locale's font is added in front, not moved there: Noto Sans CJK TC comes first and again
    // as fourth of the seven, eight names in all.
    EXPECT_EQ(Walk(d.list, 0x3042, "zh_TW"), Concat({"Noto Sans CJK TC"}, kEastAsianDefault));
    EXPECT_EQ(Walk(d.list, 0x4E00, "zh_HK"), Concat({"Noto Sans CJK HK"}, kEastAsianDefault));
    EXPECT_EQ(Walk(d.list, 0x4E00, "zh_CN"), Concat({"Noto Sans CJK SC"}, kEastAsianDefault));
    EXPECT_EQ(Walk(d.list, 0x4E00, nullptr), kEastAsianDefault);
    // Greek without a locale: the script's list, then the range's.
    EXPECT_EQ(Walk(d.list, 0x3B1, nullptr),
              (Names{"Liberation Serif", "DejaVu Sans", "Liberation Serif", "DejaVu Sans", "Noto Sans CJK JP"}));
    EXPECT_EQ(Walk(d.list, 0x627, "ar"), (Names{"Noto Sans Arabic", "Noto Sans Arabic"}));
    EXPECT_EQ(Walk(d.list, 0xE01, nullptr), (Names{"Noto Sans Thai", "DejaVu Sans", "DejaVu Sans", "Noto Sans Thai"}));
    // General punctuation: the symbol font, then the East Asian default list.
    EXPECT_EQ(Walk(d.list, 0x2020, nullptr), Concat({"Noto Sans Symbols2"}, kEastAsianDefault));
    EXPECT_EQ(Walk(d.list, 0x2192, nullptr), Concat({"DejaVu Sans", "Noto Sans Symbols2"}, kEastAsianDefault));
    EXPECT_EQ(Walk(d.list, 0xA000, nullptr), (Names{"Noto Sans Yi", "Noto Sans Yi"}));
    EXPECT_TRUE(Walk(d.list, 0x10A00, nullptr).empty());  // Kharoshthi has no fallback
}

TEST(DefaultFallbackFonts, RegisteringTwiceAppendsTwice) {
    DefaultList once, twice(&kRecordLoader, 2);
    for (int32_t c : {0x3042, 0x3B1, 0x627, 0x2020}) {
        // Only the lengths are compared. A second registration adds to each list a walk visits, so
        // the eight names for U+3042 in Japanese become sixteen.
        Names one = Walk(once.list, c, "ja"), two = Walk(twice.list, c, "ja");
        EXPECT_EQ(two.size(), one.size() * 2) << std::hex << c;
    }
}

TEST(DefaultFallbackFonts, AllocationFailuresAreRecordedAndRegistrationGoesOn) {
    TestAllocator allocator;
    EngineStatus status = 0;
    FallbackFontList* list = FallbackFontList::Create(allocator.get(), &status, &kRecordLoader);
    // Adding to the count so far leaves the allocations made by Create out of it, so the failure
    // falls inside registration. The error is then read from the list's own status.
    allocator.failAfter = allocator.allocations + 40;
    RegisterDefaultFallbackFonts(list);
    EXPECT_EQ(list->status & 0xFFFF, 0x3601);
    FallbackFontList::Destroy(list, nullptr);
    EXPECT_EQ(allocator.live, 0);
}

// Each font stands for characters; through the real font cache each must open and map them.
TEST(DefaultFallbackFonts, EveryFontOpensThroughTheCacheAndCoversItsCharacters) {
    TestAllocator allocator;
    EngineStatus status = 0;
    FontCache* cache = CreateFontCache(allocator.get(), &status);
    ASSERT_NE(cache, nullptr);
    // The loader is built around the cache, and the list loads through it. The block below
    // therefore ends the list first, and DestroyFontCache comes after it.
    CachedFontLoader loader = MakeCachedFontLoader(cache);
    {
        DefaultList d(&loader.base);
        const int32_t characters[] = {'a',    0x3B1,  0x436,  0x561,  0x10D0, 0x5D0,  0x627,  0xE01,  0xAC00,
                                      0x13A0, 0x1401, 0x2020, 0x2192, 0x2200, 0x3042, 0x3001, 0x4E00, 0xA000};
        for (int32_t c : characters) {
            SCOPED_TRACE(std::to_string(c));
            EngineStatus openStatus = 0;
            FontIterator* it = FontIterator::Open(d.list, ScriptOf(c), c, nullptr, nullptr, &openStatus);
            bool covered = false;
            int tried = 0;
            // The walk goes on after a covering font is found, so fonts late in the list are
            // opened and checked too. One that fails to open comes back as null and is reported by
            // its place, without ending the walk.
            while (FontIterator::HasMore(it)) {
                auto* face = static_cast<FontFace*>(FontIterator::Next(it));
                ++tried;
                EXPECT_NE(face, nullptr) << "font " << tried << " is not installed";
                EngineStatus glyphStatus = 0;
                // Glyph 0 is the missing glyph in OpenType fonts, so a nonzero result means that
                // the font maps the character. One such font in the list is enough.
                if (face != nullptr && GetGlyphForChar(&glyphStatus, face, uint32_t(c)) != 0) covered = true;
            }
            EXPECT_EQ(it->status, 0);
            EXPECT_TRUE(covered);
            FontIterator::Close(it);
        }
    }
    DestroyFontCache(cache);
    EXPECT_EQ(allocator.live, 0);
}
