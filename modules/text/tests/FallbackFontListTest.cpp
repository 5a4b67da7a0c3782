// Fallback font lists: the order fonts are tried in, locales and their parents, registrations
// while iterating, allocation failures; and font metrics at a size against FreeType's values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/layout/FallbackFontList.h"
#include "modules/text/layout/LayoutMetrics.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"

#include <freetype/tttables.h>

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

// Descriptors are C strings; the loader hands them back as the "font" and fails for "bad".
struct NameLoader {
    // Must stay the first member: Load gets a FontLoader pointer and casts it back to the
    // NameLoader around it, which works only while both share one address.
    FontLoader base{&Load};
    std::vector<std::string> loaded;
    static void* Load(FontLoader* self, FontEngineAllocator*, EngineStatus* status, void* descriptor, void*) {
        auto* loader = reinterpret_cast<NameLoader*>(self);
        const char* name = static_cast<const char*>(descriptor);
        if (std::strcmp(name, "bad") == 0) {
            // An arbitrary but recognisable status, so a test can check that the iterator passes
            // on the loader's own error unchanged.
            SetEngineStatus(status, MakeStatus(9, 0x77, 7));
            return nullptr;
        }
        loader->loaded.push_back(name);
        // Handing back the descriptor makes the font pointer readable as its name, which is how
        // Walk lists the fonts.
        return descriptor;
    }
};

const LocaleLanguageEntry* Locale(const char* name) { return FindLocaleEntry(name, std::strlen(name)); }
// Descriptors are passed as void*, so the const is cast away. String literals live as long as the
// program, so a list may keep the pointers, but nothing may write through them.
void* D(const char* name) { return const_cast<char*>(name); }

// A list with its allocator and loader. The order of the members matters: the initializer of list
// uses allocator, status and loader, so they must be declared before it.
struct Lists {
    TestAllocator allocator;
    NameLoader loader;
    EngineStatus status = 0;
    FallbackFontList* list = FallbackFontList::Create(allocator.get(), &status, &loader.base);
    ~Lists() {
        // No release callback is needed because the descriptors are literals. The list has to go
        // before the count is read, or its own blocks would still be live.
        FallbackFontList::Destroy(list, nullptr);
        EXPECT_EQ(allocator.live, 0);
    }
    // Opens an iterator, drains it and returns the names in the order they were tried. A null
    // locale is passed on as null.
    std::vector<std::string> Walk(int32_t script, int32_t character, const char* locale) {
        EngineStatus openStatus = 0;
        FontIterator* it = FontIterator::Open(list, script, character, locale ? Locale(locale) : nullptr, nullptr,
                                              &openStatus);
        std::vector<std::string> fonts;
        while (FontIterator::HasMore(it)) {
            void* font = FontIterator::Next(it);
            // A null font inside the loop means that one load failed, not that the fonts have
            // ended, so it gets a visible entry of its own.
            fonts.push_back(font ? static_cast<const char*>(font) : "(failed)");
        }
        FontIterator::Close(it);
        return fonts;
    }
};

using Names = std::vector<std::string>;

}  // namespace

// The cases sit largely at the edges of ranges, such as 0x36F (class 0) against 0x370 (class 1).
// Values outside Unicode, -1 and 0x110000, fall back to class 0. Later tests rely on 0x3042 being
// in class 56 and 0x627 in class 6.
TEST(FallbackFontList, RangeClassesOfTheirTable) {
    struct Case {
        int32_t code, rangeClass;
    } cases[] = {{0, 0},        {'A', 0},      {0x36F, 0},    {0x370, 1},     {0x3A9, 1},      {0x5D0, 5},
                 {0x627, 6},    {0x750, 6},    {0xE01, 20},   {0x10A0, 4},    {0x1F00, 1},     {0x2460, 60},
                 {0x3042, 56},  {0x30FF, 56},  {0x31F0, 56},  {0x4E00, 61},   {0xAC00, 24},    {0xF8FF, 24},
                 {0xFFFF, 73},  {0x1D400, 47}, {0x1EFFF, 47}, {0x1F600, 95},  {0x20000, 96},   {0x10FFFF, 96},
                 {0x110000, 0}, {-1, 0}};
    for (const Case& c : cases) EXPECT_EQ(RangeClass(c.code), c.rangeClass) << std::hex << c.code;
}

TEST(FallbackFontList, AnEmptyListYieldsNothing) {
    Lists l;
    ASSERT_NE(l.list, nullptr);
    EXPECT_TRUE(l.Walk(35, 'a', "en").empty());
    // Script 300 is beyond the script lists and must be skipped, not used as an index.
    EXPECT_TRUE(l.Walk(300, 0x3042, nullptr).empty());
}

TEST(FallbackFontList, GeneralThenScriptThenRangeEachThroughTheLocaleChain) {
    Lists l;
    const LocaleLanguageEntry* root = DefaultLocaleEntry();
    // Registered in the reverse of the expected order, so the result can come only from the order
    // of the lists and not from the order of the calls.
    FallbackFontList::AddForRange(l.list, 56, root, D("root-range"));
    FallbackFontList::AddForRange(l.list, 56, Locale("ja"), D("ja-range"));
    FallbackFontList::AddForScript(l.list, 27, root, D("root-script"));
    FallbackFontList::AddForScript(l.list, 27, Locale("zh"), D("zh-script"));
    FallbackFontList::AddForScript(l.list, 27, Locale("zh_TW"), D("zh_TW-script"));
    FallbackFontList::Add(l.list, D("general1"));
    FallbackFontList::Add(l.list, D("general2"));
    // No script font is registered for ja, so that step goes straight to the root entry; the range
    // step finds ja first and then root.
    EXPECT_EQ(l.Walk(27, 0x3042, "ja"), (Names{"general1", "general2", "root-script", "ja-range", "root-range"}));
    EXPECT_EQ(l.Walk(27, 0x3042, "zh_TW"),
              (Names{"general1", "general2", "zh_TW-script", "zh-script", "root-script", "root-range"}));
    // Script numbers past the lists skip them; a character of another range finds no range fonts.
    EXPECT_EQ(l.Walk(126, 0x3042, "ja"), (Names{"general1", "general2", "ja-range", "root-range"}));
    // Character 'a' is in class 0, which has no fonts, and a null locale reaches only the root
    // script font.
    EXPECT_EQ(l.Walk(27, 'a', nullptr), (Names{"general1", "general2", "root-script"}));
}

TEST(FallbackFontList, WithoutGeneralFontsTheIteratorStartsAtTheFirstNonEmptyList) {
    Lists l;
    FallbackFontList::AddForRange(l.list, 56, Locale("ja"), D("ja-range"));
    FallbackFontList::AddForRange(l.list, 56, DefaultLocaleEntry(), D("root-range"));
    // The general fonts and every list of script 27 are empty. The iterator has to pass them all
    // before its first font, since HasMore is asked before any call to Next.
    EXPECT_EQ(l.Walk(27, 0x3042, "ja"), (Names{"ja-range", "root-range"}));
    EXPECT_EQ(l.Walk(27, 0x3042, "en"), (Names{"root-range"}));
}

TEST(FallbackFontList, RegisteringTwiceTriesTwiceAndALoaderFailureSkipsOneFont) {
    Lists l;
    FallbackFontList::AddForScript(l.list, 20, DefaultLocaleEntry(), D("greek"));
    FallbackFontList::AddForScript(l.list, 20, DefaultLocaleEntry(), D("bad"));
    FallbackFontList::AddForScript(l.list, 20, DefaultLocaleEntry(), D("greek"));
    // The failure in the middle takes up one step, and the font after it is still tried.
    EXPECT_EQ(l.Walk(20, 0x3B1, nullptr), (Names{"greek", "(failed)", "greek"}));

    EngineStatus status = 0;
    FontIterator* it = FontIterator::Open(l.list, 20, 0x3B1, nullptr, nullptr, &status);
    FontIterator::Next(it);
    EXPECT_EQ(FontIterator::Next(it), nullptr);
    // The load error is found in the iterator's own status, and it is the loader's value bit for
    // bit.
    EXPECT_EQ(it->status, MakeStatus(9, 0x77, 7));
    // The iterator holds no copy: a font added now is still to come.
    FallbackFontList::AddForScript(l.list, 20, DefaultLocaleEntry(), D("late"));
    // The recorded error does not end the iteration: the third registration and the one just added
    // both still come.
    EXPECT_STREQ(static_cast<const char*>(FontIterator::Next(it)), "greek");
    EXPECT_STREQ(static_cast<const char*>(FontIterator::Next(it)), "late");
    EXPECT_FALSE(FontIterator::HasMore(it));
    // Past the end Next returns null too, as it does for a failed load. Callers tell the two apart
    // by asking HasMore first.
    EXPECT_EQ(FontIterator::Next(it), nullptr);
    FontIterator::Close(it);
}

TEST(FallbackFontList, DestroyReleasesEveryDescriptorOnce) {
    // Static, because the release callback is a lambda without captures. It is set to 0 separately
    // so that repeated runs in one process start afresh.
    static int released;
    released = 0;
    TestAllocator allocator;
    EngineStatus status = 0;
    FallbackFontList* list = FallbackFontList::Create(allocator.get(), &status, nullptr);
    FallbackFontList::Add(list, D("a"));
    FallbackFontList::AddForScript(list, 1, DefaultLocaleEntry(), D("b"));
    FallbackFontList::AddForScript(list, 1, Locale("ar"), D("c"));
    FallbackFontList::AddForRange(list, 96, Locale("ja"), D("d"));
    // Range class 97 and script 126 are outside the lists, so these two registrations are dropped
    // and their descriptors are never released: the count is a, b, c and d, that is 4.
    FallbackFontList::AddForRange(list, 97, Locale("ja"), D("ignored"));
    FallbackFontList::AddForScript(list, 126, Locale("ja"), D("ignored"));
    FallbackFontList::Destroy(list, [](FontEngineAllocator*, void*) { ++released; });
    EXPECT_EQ(released, 4);
    EXPECT_EQ(allocator.live, 0);
}

TEST(FallbackFontList, AllocationFailuresAreRecordedAndLoseOnlyThatRegistration) {
    for (int allowed = 0; allowed < 6; ++allowed) {
        SCOPED_TRACE(allowed);
        TestAllocator allocator;
        // Allows this many allocations and denies each one after them, so the loop moves the first
        // failure from Create through the registrations.
        allocator.failAfter = allowed;
        EngineStatus status = 0;
        FallbackFontList* list = FallbackFontList::Create(allocator.get(), &status, nullptr);
        if (list == nullptr) {
            // The mask drops the number above bit 15 and keeps module 0x36 with kind 1, so the
            // check does not depend on which place reported the failure.
            EXPECT_EQ(status & 0xFFFF, 0x3601);
            continue;
        }
        FallbackFontList::Add(list, D("a"));
        FallbackFontList::AddForScript(list, 1, DefaultLocaleEntry(), D("b"));
        FallbackFontList::AddForRange(list, 6, DefaultLocaleEntry(), D("c"));
        // Six allocations make the three registrations; each run denies one of them.
        EXPECT_EQ(list->status & 0xFFFF, 0x3601);
        EngineStatus openStatus = 0;
        // Open refuses a list that carries an error and hands that error to the caller's status.
        // Script 1 and character 0x627 would otherwise find the fonts registered above.
        EXPECT_EQ(FontIterator::Open(list, 1, 0x627, nullptr, nullptr, &openStatus), nullptr);
        EXPECT_EQ(openStatus & 0xFFFF, 0x3601);
        FallbackFontList::Destroy(list, nullptr);
        // A partly built list must still free all it got.
        EXPECT_EQ(allocator.live, 0);
    }
}

TEST(LayoutMetrics, DesignUnitsBecomeLayoutUnits) {
    EXPECT_EQ(DesignToLayoutUnits(0, 12 * 2048, 2048), 0);
    // The result is value * size / units per em, with sizes in 2048ths: 1024 * 24576 / 2048 =
    // 12288, or 6 * 2048.
    EXPECT_EQ(DesignToLayoutUnits(1024, 12 * 2048, 2048), 6 * 2048);
    EXPECT_EQ(DesignToLayoutUnits(-1024, 12 * 2048, 2048), -6 * 2048);
    EXPECT_EQ(DesignToLayoutUnits(1, 3, 2), 2);    // 1.5 rounds away from zero
    EXPECT_EQ(DesignToLayoutUnits(-1, 3, 2), -2);
    EXPECT_EQ(DesignToLayoutUnits(1000, 16 * 2048, 1000), 16 * 2048);
    EXPECT_EQ(DesignToLayoutUnits(30000, INT32_MAX, 1), INT32_MAX);  // saturates
}

// Metrics of Debian's fonts at 16 px against FreeType's design values converted the same way.
TEST(LayoutMetrics, DebiansFontsAgreeWithFreeType) {
    std::vector<fonttest::InstalledFace> faces = fonttest::SampleFaces(fonttest::FontSet::kAll);
    if (faces.empty()) GTEST_SKIP() << "no Debian fonts installed";
    const int32_t size = 16 * 2048;
    for (const fonttest::InstalledFace& f : faces) {
        SCOPED_TRACE(f.path);
        fonttest::EngineFace ours(f);
        // Opens the same font in FreeType, which supplies the expected design values.
        fonttest::ReferenceFace reference(f);
        ASSERT_NE(ours.face, nullptr);
        // Both sides are scaled with FreeType's units per em, so a wrong em in the engine's face
        // shows up as a difference.
        const uint32_t upem = reference.face->units_per_EM;
        EngineStatus status = 0;
        int32_t position = 0, thickness = 0;
        UnderlineAtSize(&status, ours.face, size, &position, &thickness);
        // The post table's own values (FreeType's face fields move the position by half the
        // thickness).
        auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(reference.face, FT_SFNT_POST));
        ASSERT_NE(post, nullptr);
        EXPECT_EQ(position, DesignToLayoutUnits(post->underlinePosition, size, upem));
        EXPECT_EQ(thickness, DesignToLayoutUnits(post->underlineThickness, size, upem));
        FT_UInt space = FT_Get_Char_Index(reference.face, ' ');
        // FT_LOAD_NO_SCALE leaves the advance in design units, so it can go through the same
        // conversion as the engine's value.
        ASSERT_EQ(FT_Load_Glyph(reference.face, space, FT_LOAD_NO_SCALE), 0);
        EXPECT_EQ(SpaceAdvance(&status, ours.face, size),
                  DesignToLayoutUnits(int32_t(reference.face->glyph->advance.x), size, upem));
        int32_t overline = 0, overlineThickness = 0;
        OverlineAtSize(&status, ours.face, size, &overline, &overlineThickness);
        EXPECT_EQ(overlineThickness, thickness);
        EXPECT_GT(overline, 0);
        int32_t baselines[6];
        BaselineOffsets(&status, ours.face, size, kBaselineRoman, false, baselines);
        // Offsets are measured from the baseline asked for, here roman, so its own entry is 0.
        EXPECT_EQ(baselines[kBaselineRoman], 0);
        EXPECT_GT(baselines[kBaselineAscent], 0);
        EXPECT_LT(baselines[kBaselineDescent], 0);
        EXPECT_GT(baselines[kBaselineIdeographicTop], baselines[kBaselineIdeographicBottom]);
        // Checked before the failing call below: the first error wins, so an earlier one would
        // make the next check pass for the wrong reason.
        EXPECT_EQ(status, 0);
        // The array has six baselines, 0 to 5, so 6 is the first invalid index and must be
        // reported.
        BaselineOffsets(&status, ours.face, size, 6, false, baselines);
        EXPECT_NE(status, 0);
    }
}
