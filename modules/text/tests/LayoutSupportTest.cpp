// The caption views' support object: its font loaders over the installed fonts, the built-in
// default font, the option values, the result codes and the small helpers beside it.
#include <gtest/gtest.h>

#include <string>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/view/FamilyFontNames.h"
#include "modules/text/view/LayoutSupport.h"

namespace textview {

namespace {

// An empty read counts as a missing font, so the test that needs DejaVu Sans is skipped instead of
// failing on a machine without it.
bool HaveDejaVu() { return !fonttest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").empty(); }

// Hands out the string's own storage as 16-bit units without a copy, so the string has to outlive
// any request built on it.
const uint16_t* Units(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.data()); }

TEST(LayoutSupport, BothLoadersShareTheFontCache) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    LayoutSupport support;
    ASSERT_NE(support.fontContext, nullptr);
    const std::u16string name = u"DejaVu Sans";
    // Both requests name the same face, but this one puts the pointer before the length and the
    // next one the length before the pointer. Equal results therefore need both loaders to end at
    // one cached face.
    fontengine::FontRequest a{Units(name), uint32_t(name.size()), 0, 0};
    ReversedFontRequest b{uint32_t(name.size()), Units(name), 0, 0};
    EngineStatus status = 0;
    void* viaA = support.loaderA.base.Load(&support.loaderA.base, &support.allocator, &status, &a, nullptr);
    void* viaB = support.loaderB.base.Load(&support.loaderB.base, &support.allocator, &status, &b, nullptr);
    ASSERT_NE(viaA, nullptr);
    EXPECT_EQ(viaA, viaB);
    EXPECT_EQ(status, 0);
    // Reading the units per em through the returned pointer shows that it is a usable face, not
    // just two equal addresses.
    EXPECT_EQ(fontengine::GetUnitsPerEm(&status, static_cast<fontengine::FontFace*>(viaA)), 2048u);
    // Style is part of the key; an unknown name finds nothing.
    fontengine::FontRequest boldA{Units(name), uint32_t(name.size()), 1, 0};
    // The third field is 1 here and 0 in the first request. The name is the same, so that field
    // alone must keep the first face from being handed back.
    EXPECT_NE(support.loaderA.base.Load(&support.loaderA.base, &support.allocator, &status, &boldA, nullptr), viaA);
    const std::u16string missing = u"No Such Family 56";
    ReversedFontRequest none{uint32_t(missing.size()), Units(missing), 0, 0};
    EXPECT_EQ(support.loaderB.base.Load(&support.loaderB.base, &support.allocator, &status, &none, nullptr), nullptr);
}

TEST(LayoutSupport, FallbackListsAndTheGlyphCache) {
    LayoutSupport support;
    ASSERT_NE(support.fallbackFonts, nullptr);
    EXPECT_EQ(support.fallbackFonts->loader, &support.loaderA.base);
    fontengine::FallbackFontList* own = CreateViewFallbackList(&support);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->loader, &support.loaderB.base);
    // A list from CreateViewFallbackList is the caller's to destroy; the test leaves
    // support.fallbackFonts to the support object.
    fontengine::FallbackFontList::Destroy(own, nullptr);
    GlyphCache* cache = GetGlyphCache(&support);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->maxBytes, 10480000u);
    EXPECT_EQ(cache->maxEntries, 16777216u);
    EXPECT_EQ(cache->keyWords, 8u);
    EXPECT_EQ(GetGlyphCache(&support), cache);
    // A missing cache is made on first use.
    GlyphCache::Destroy(support.glyphCache);
    // GetGlyphCache makes a cache when this field is null, so it has to be cleared after Destroy;
    // otherwise it would still name the destroyed cache.
    support.glyphCache = nullptr;
    EXPECT_NE(GetGlyphCache(&support), nullptr);
}

TEST(LayoutSupport, TheDefaultFontIsTheBuiltInFont) {
    LayoutSupport support;
    fontengine::FontFace* font = nullptr;
    ASSERT_EQ(GetDefaultFont(&support, &font), 0);
    ASSERT_NE(font, nullptr);
    fontengine::FontFace* again = nullptr;
    EXPECT_EQ(GetDefaultFont(&support, &again), 0);
    EXPECT_EQ(again, font);
    size_t size = 0;
    const uint8_t* bytes = fontengine::BuiltinFontBytes(&size);
    // Guards the four-byte read that follows. OTTO is the sfnt tag of an OpenType font with CFF
    // outlines, which FaceHasCFF then confirms on the loaded face.
    ASSERT_GE(size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "OTTO");
    EngineStatus status = 0;
    EXPECT_TRUE(fontengine::FaceHasCFF(&status, font));
}

TEST(LayoutSupport, OptionValuesAreClearedByEachSupportObject) {
    LayoutSupport support;
    // Each kind is asked for twice, through the free function and through the allocator's own
    // hook, and both must answer 0.
    for (int kind = -1; kind <= 4; ++kind) {
        EXPECT_EQ(SupportOption(kind), 0) << kind;
        EXPECT_EQ(support.allocator.QueryOption(&support.allocator, kind), 0) << kind;
    }
}

TEST(LayoutSupport, ShrinkingABlockToNothingKeepsABlock) {
    // The engines keep their old block when a reallocation answers null.
    LayoutSupport support;
    FontEngineAllocator* a = &support.allocator;
    void* block = a->Allocate(a, 16);
    ASSERT_NE(block, nullptr);
    // A null answer for size 0 would leave an engine holding a block that is already gone, so a
    // real block has to come back, and it is freed like any other.
    void* shrunk = a->Reallocate(a, block, 0);
    ASSERT_NE(shrunk, nullptr);
    a->Free(a, shrunk);
}

TEST(LayoutSupport, ResultCodes) {
    // The rows turn on the low byte: 1 gives 1, 3 gives 3 and the other non-zero ones give 2. In
    // 0x0306 the 3 stands in the second byte, so the result is 2.
    const struct {
        EngineStatus status;
        int32_t code;
    } cases[] = {{0, 0}, {0x1224601, 1}, {0x5ac0603, 3}, {0x0306, 2}, {0x0102, 2}, {0x0107, 2}, {0x0111, 2}};
    for (const auto& c : cases) EXPECT_EQ(MapStatus(c.status), c.code) << std::hex << c.status;
}

TEST(LayoutSupport, OffsetsTurnWithTheQuadrant) {
    // The point (10, 20) stays fixed while the offset (3, 4) turns. Quadrant 1 makes it (-4, 3),
    // giving (6, 23); quadrant 2 makes it (-3, -4), giving (7, 16). Quadrant 4 wraps round to 0.
    const struct {
        uint32_t quadrant;
        Offset expected;
    } cases[] = {{0, {13, 24}}, {1, {6, 23}}, {2, {7, 16}}, {3, {14, 17}}, {4, {13, 24}}};
    for (const auto& c : cases) {
        Offset o = RotateOffset(10, 20, c.quadrant, 3, 4);
        EXPECT_EQ(o.x, c.expected.x) << c.quadrant;
        EXPECT_EQ(o.y, c.expected.y) << c.quadrant;
    }
}

std::u16string NameAt(const FamilyFontNames& names, uint32_t i) {
    // Built from pointer and length, so the name needs no terminator.
    return std::u16string(names.names[i].units, names.names[i].length);
}

TEST(LayoutSupport, FamilyFontNames) {
    const std::u16string ja = u"ja-JP", en = u"en", jaw = u"j";
    // Families 0 and 1 have two names, and a Japanese locale swaps their order. The locale "j"
    // keeps the Latin name first, so the first letter alone is not enough. An empty second name
    // stands for a family with one name.
    const struct {
        int32_t family;
        const std::u16string* locale;
        std::u16string first, second;
    } cases[] = {
        {0, &en, u"Times New Roman", u"ヒラギノ明朝 Pro W3"}, {0, &ja, u"ヒラギノ明朝 Pro W3", u"Times New Roman"},
        {1, &en, u"Geneva", u"ヒラギノ角ゴ Pro W3"},         {1, &ja, u"ヒラギノ角ゴ Pro W3", u"Geneva"},
        {1, &jaw, u"Geneva", u"ヒラギノ角ゴ Pro W3"},        {2, &ja, u"Comic Sans MS", u""},
        {3, &en, u"Impact", u""},                           {4, &en, u"Courier New", u""},
    };
    for (const auto& c : cases) {
        FamilyFontNames names = FontNamesForFamily(c.family, c.locale->data(), uint32_t(c.locale->size()));
        ASSERT_EQ(names.count, c.second.empty() ? 1u : 2u) << c.family;
        EXPECT_EQ(NameAt(names, 0), c.first);
        if (!c.second.empty()) EXPECT_EQ(NameAt(names, 1), c.second);
    }
    // Family numbers on either side of 0 to 4 give an empty list, and a null locale of length 0 is
    // accepted with them.
    EXPECT_EQ(FontNamesForFamily(5, en.data(), 2).count, 0u);
    EXPECT_EQ(FontNamesForFamily(-1, nullptr, 0).count, 0u);
}

TEST(LayoutSupport, BoundedStringHelpers) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(fontengine::CheckedCopy(nullptr, 4, "ab", 2), -1);
    EXPECT_EQ(fontengine::CheckedCopy(buffer, 4, nullptr, 2), -1);
    // Three units do not fit in two: the result is -2 and nothing is written, as the next check
    // shows. The copy that fits writes exactly three units and no terminator, so the last x
    // survives.
    EXPECT_EQ(fontengine::CheckedCopy(buffer, 2, "abc", 3), -2);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(fontengine::CheckedCopy(buffer, 4, "abc", 3), 0);
    EXPECT_EQ(std::string(buffer, 4), "abcx");
    EXPECT_EQ(fontengine::BoundedLength("abc", 2), 2u);
    EXPECT_EQ(fontengine::BoundedLength(nullptr, 2), 0u);
    EXPECT_EQ(fontengine::BoundedCompare("ab", 1, "ab", 2), -1);
    // The comparison ends with the second string, so "abx" equals "ab". The other way round, a
    // first string that runs out early sorts lower, which is the -1 above.
    EXPECT_EQ(fontengine::BoundedCompare("abx", 3, "ab", 2), 0);
}

}  // namespace
}  // namespace textview
