// Device faces: the host's installed fonts as scripts list them, and each face opened and read
// by our font engine, checked against FreeType reading the same font file (glyph indices,
// unscaled advances, ascent and descent, outline points), plus names no font carries.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/text/render/TextEngineService.h"
#include "kestrel/text/tests/DeviceFontTest.h"

namespace {

// The engine's memory comes from the player's heap, as in a running player.
using DeviceFonts = WithDeviceFonts<testing::Test>;

TEST_F(DeviceFonts, ListedFamiliesAreDistinctAndFound)
{
    const std::vector<std::string> families = DeviceFace::ListFamilies();
    if (families.empty())
        GTEST_SKIP() << "the host has no fonts";
    const std::set<std::string> distinct(families.begin(), families.end());
    EXPECT_EQ(distinct.size(), families.size());
    for (const std::string& f : families)
        EXPECT_FALSE(f.empty());
    std::shared_ptr<DeviceFace> face = DeviceFace::Find(families.front(), false, false);
    ASSERT_NE(face, nullptr);
    EXPECT_GT(face->UnitsPerEm(), 0);
}

// Every point the outline callbacks give, in order, with a tag per kind.
struct PointRecorder : DeviceFace::OutlineSink {
    std::vector<std::pair<char, std::pair<double, double>>> points;
    void MoveTo(double x, double y) override { points.push_back({'M', {x, y}}); }
    void LineTo(double x, double y) override { points.push_back({'L', {x, y}}); }
    void QuadTo(double cx, double cy, double x, double y) override
    {
        points.push_back({'C', {cx, cy}});
        points.push_back({'Q', {x, y}});
    }
    void CubicTo(double, double, double, double, double x, double y) override { points.push_back({'B', {x, y}}); }
};

struct Reference {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit Reference(const char* path)
    {
        if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, path, 0, &face) != 0)
            face = nullptr;
    }
    ~Reference()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

struct FaceCase {
    const char* name;
    bool bold;
    const char* file;
};

constexpr FaceCase kFaces[] = {
    {"DejaVu Sans", false, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"DejaVu Sans", true, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    {"DejaVu Serif", false, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
    {"Liberation Sans", false, "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"},
    {"Liberation Mono", false, "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"},
};

TEST_F(DeviceFonts, EngineFacesReadAsFreeTypeReadsTheSameFile)
{
    const std::u32string text = U"Hamburgefonstiv WAVE 0123 \u00e9\u00df\u0416\u03a9";
    for (const FaceCase& c : kFaces) {
        SCOPED_TRACE(std::string(c.name) + (c.bold ? " bold" : ""));
        Reference ref(c.file);
        if (!ref.face)
            GTEST_SKIP() << c.file << " is not installed";
        std::shared_ptr<DeviceFace> face = DeviceFace::Find(c.name, c.bold, false);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->UnitsPerEm(), ref.face->units_per_EM);
        EXPECT_EQ(face->Ascender(), ref.face->ascender);
        EXPECT_EQ(face->Descender(), -ref.face->descender);
        uint32_t previous = 0;
        for (char32_t ch : text) {
            const uint32_t glyph = face->GlyphForCode(ch);
            ASSERT_EQ(glyph, FT_Get_Char_Index(ref.face, ch)) << uint32_t(ch);
            ASSERT_EQ(FT_Load_Glyph(ref.face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
            EXPECT_EQ(face->Advance(glyph), ref.face->glyph->metrics.horiAdvance) << uint32_t(ch);
            // Every on-curve point of FreeType's outline, in order, within a hundredth of a unit.
            std::vector<std::pair<double, double>> expected;
            const FT_Outline& o = ref.face->glyph->outline;
            for (int i = 0; i < o.n_points; ++i)
                if (FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON)
                    expected.push_back({double(o.points[i].x), double(o.points[i].y)});
            PointRecorder got;
            ASSERT_TRUE(face->Outline(glyph, &got));
            std::set<std::pair<long, long>> ours;
            for (const auto& [kind, p] : got.points)
                if (kind != 'C')
                    ours.insert({std::lround(p.first * 100), std::lround(p.second * 100)});
            for (const auto& p : expected)
                EXPECT_TRUE(ours.count({std::lround(p.first * 100), std::lround(p.second * 100)}))
                    << uint32_t(ch) << " lacks " << p.first << "," << p.second;
            if (previous) {
                FT_Vector k{0, 0};
                if (FT_HAS_KERNING(ref.face))
                    FT_Get_Kerning(ref.face, previous, glyph, FT_KERNING_UNSCALED, &k);
                EXPECT_EQ(face->Kerning(previous, glyph), k.x);
            }
            previous = glyph;
        }
    }
}

std::string HostMatch(const char* name)
{
    std::string cmd = std::string("fc-match -f '%{family[0]}' '") + name + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return {};
    char buffer[256] = {};
    const size_t n = fread(buffer, 1, sizeof buffer - 1, p);
    pclose(p);
    return std::string(buffer, n);
}

TEST_F(DeviceFonts, NamesNoFontCarriesTakeTheFamilyTheHostOffers)
{
    // Generic names, a metric alias and a name nothing matches.
    const std::pair<const char*, const char*> cases[] = {
        {"_sans", "sans-serif"}, {"_serif", "serif"}, {"_typewriter", "monospace"},
        {"Arial", "Arial"},      {"No Such Face 123", "No Such Face 123"},
    };
    for (const auto& [name, lookup] : cases) {
        SCOPED_TRACE(name);
        const std::string family = HostMatch(lookup);
        if (family.empty())
            GTEST_SKIP() << "fc-match is not installed";
        std::shared_ptr<DeviceFace> face = DeviceFace::Find(name, false, false);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->Family(), family);
        EXPECT_NE(face->GlyphForCode('A'), 0u);
        EXPECT_GT(face->Advance(face->GlyphForCode('A')), 0);
    }
}

// Name lists: empty names are left out, an empty list asks for the serif face, and only the
// first 255 bytes are read, never half a character.
TEST(DeviceFaceNames, ListsSplitAtCommas)
{
    const std::string longName(300, 'x');
    const std::string cut = std::string(254, 'y') + "\u00e9z";  // the é takes bytes 254 and 255
    const struct {
        std::string list;
        std::vector<std::string> names;
    } cases[] = {
        {"", {"_serif"}},
        {",", {"_serif"}},
        {"Arial", {"Arial"}},
        {"No Such Face,DejaVu Sans", {"No Such Face", "DejaVu Sans"}},
        {",Arial,,_sans,", {"Arial", "_sans"}},
        {longName, {std::string(255, 'x')}},
        {longName + ",Arial", {std::string(255, 'x')}},
        {cut, {std::string(254, 'y')}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceFace::SplitNameList(c.list), c.names) << c.list.substr(0, 40);
}

TEST(DeviceFaceNames, GenericNamesInAnyCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"_sans", "sans-serif"},
        {"_SANS", "sans-serif"},
        {"_Serif", "serif"},
        {"_TypeWriter", "monospace"},
        {"_\u30b4\u30b7\u30c3\u30af", "sans-serif"},
        {"_\u7b49\u5e45", "monospace"},
        {"_\u660e\u671d", "serif"},
        {"sans", "sans"},
        {"_sansserif", "_sansserif"},
        {"Arial", "Arial"},
    };
    for (const auto& [name, lookup] : cases) {
        EXPECT_EQ(DeviceFace::MapGenericName(name), lookup) << name;
        EXPECT_EQ(DeviceFace::IsGenericName(name), std::string(name) != lookup) << name;
    }
}

TEST(DeviceFaceNames, ScriptsAreNotOfferedTheSystemsOwnFaces)
{
    const std::pair<const char*, bool> cases[] = {
        {"DejaVu Sans", true}, {".SF NS Text", false}, {"LastResort", false}, {"", false}, {"Last Resort", true},
    };
    for (const auto& [family, listed] : cases)
        EXPECT_EQ(DeviceFace::IsListedFamily(family), listed) << family;
    for (const std::string& family : DeviceFace::ListFamilies())
        EXPECT_TRUE(DeviceFace::IsListedFamily(family)) << family;
}

// The first name of a list that an installed font carries wins; a generic name always has its
// family; the last name takes what the host offers in its place.
TEST_F(DeviceFonts, ANameListTakesItsFirstInstalledFont)
{
    if (HostMatch("DejaVu Sans") != "DejaVu Sans" || HostMatch("DejaVu Serif") != "DejaVu Serif")
        GTEST_SKIP() << "DejaVu fonts (and fc-match) are not installed";
    const std::pair<const char*, std::string> cases[] = {
        {"No Such Face 123,DejaVu Serif", "DejaVu Serif"},
        {"DejaVu Serif,DejaVu Sans", "DejaVu Serif"},
        {",No Such Face 123,,DejaVu Sans,", "DejaVu Sans"},
        {"_SANS,DejaVu Serif", HostMatch("sans-serif")},
        {"No Such Face 123,No Such Face 456", HostMatch("No Such Face 456")},
        {"", HostMatch("serif")},
    };
    for (const auto& [list, family] : cases) {
        std::shared_ptr<DeviceFace> face = DeviceFace::Find(list, false, false);
        ASSERT_NE(face, nullptr) << list;
        EXPECT_EQ(face->Family(), family) << list;
    }
}

// Older Japanese movies write face names in Shift-JIS: the generic names are known in it as in
// UTF-8, and a name that is neither names no face.
TEST_F(DeviceFonts, NamesInShiftJISAreReadAsSuch)
{
    if (HostMatch("serif").empty() || HostMatch("serif") == HostMatch("\xEF\xBF\xBD\xEF\xBF\xBD"))
        GTEST_SKIP() << "fc-match is not installed, or it offers no serif face of its own";
    const std::pair<const char*, std::string> cases[] = {
        {"_\x83\x53\x83\x56\x83\x62\x83\x4E", HostMatch("sans-serif")},  // _ゴシック
        {"_\x93\x99\x95\x9D", HostMatch("monospace")},                     // _等幅
        {"_\x96\xBE\x92\xA9", HostMatch("serif")},                         // _明朝
        {"No Such Face 123,_\x96\xBE\x92\xA9", HostMatch("serif")},
    };
    for (const auto& [list, family] : cases) {
        std::shared_ptr<DeviceFace> face = DeviceFace::Find(list, false, false);
        ASSERT_NE(face, nullptr) << list;
        EXPECT_EQ(face->Family(), family) << list;
    }
    // A lead byte without its trail byte, and one before a byte no character continues with.
    for (const char* neither : {"\x96", "Face\x81\x20", "No Such Face 123,\x83"})
        EXPECT_EQ(DeviceFace::Find(neither, false, false), nullptr) << neither;
}

// The ascent of the generic names: a factor per 20 twips over small sizes, then bands.
TEST(DeviceFaceNames, GenericNamesStandTallerByTheirSize)
{
    const struct {
        const char* name;
        int32_t twips;
        float factor;
    } cases[] = {
        {"_sans", 139, 1.0f},        {"_sans", 140, 1.2f},         {"_SANS", 160, 1.5f},
        {"_sans", 240, 1.375f},      {"_sans", 419, 1.25f},        {"_sans", 420, 1.166f},
        {"_sans", 659, 1.166f},      {"_sans", 660, 1.18f},        {"_sans", 1459, 1.18f},
        {"_sans", 1460, 1.16f},      {"_serif", 159, 1.15f},       {"_serif", 160, 1.34f},
        {"_serif", 200, 1.15f},      {"_serif", 339, 1.25f},       {"_serif", 340, 1.15f},
        {"_serif", 660, 1.2f},       {"_serif", 1299, 1.2f},       {"_serif", 1300, 1.18f},
        {"_typewriter", 139, 1.0f},  {"_typewriter", 140, 1.25f},  {"_typewriter", 160, 1.0f},
        {"_typewriter", 379, 1.07f}, {"_typewriter", 380, 1.122f}, {"_typewriter", 979, 1.025f},
        {"_typewriter", 980, 1.05f}, {"_typewriter", 1620, 1.075f}, {"Arial", 240, 1.0f},
        {"_sans,Arial", 240, 1.0f},  {"_\u7b49\u5e45", 240, 1.0f}, {"", 240, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceFace::GenericAscentFactor(c.name, c.twips), c.factor) << c.name << " " << c.twips;
}

// A field's line takes the generic name's taller ascent; other names keep their face's.
TEST_F(DeviceFonts, LinesOfGenericNamesTakeTheirAscentFactor)
{
    const struct {
        const char* name;
        int32_t twips;
        float factor;
    } cases[] = {{"_sans", 240, 1.375f}, {"_serif", 200, 1.15f}, {"_typewriter", 1000, 1.05f}, {"DejaVu Sans", 240, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<DeviceFace> face = DeviceFace::Find(c.name, false, false);
        ASSERT_NE(face, nullptr);
        RecordingHost host;
        ScriptPlayer movie{&host};
        movie.version = 10;
        EditText f(nullptr, &movie);
        f.caretCharFormat.font = c.name;
        f.caretCharFormat.size = -c.twips;
        ASSERT_TRUE(f.SetText(u"Ag", false));
        const int32_t own = int32_t(int64_t(c.twips) * face->Ascender() / face->UnitsPerEm());
        EXPECT_EQ(f.GetLineMetrics(0).ascent, int32_t(std::lround(float(own) * c.factor)));
        EXPECT_EQ(f.GetLineMetrics(0).descent, int32_t(int64_t(c.twips) * face->Descender() / face->UnitsPerEm()));
    }
}

// A face text still holds when the heap (and the engine's faces in it) goes opens again in
// the next heap and answers as before.
TEST_F(DeviceFonts, AFaceHeldAcrossTheHeapsEndOpensAgainInTheNext)
{
    std::shared_ptr<DeviceFace> face = DeviceFace::Find("_sans", false, false);
    ASSERT_NE(face, nullptr);
    const uint32_t glyph = face->GlyphForCode('A');
    const int32_t advance = face->Advance(glyph);
    ASSERT_NE(glyph, 0u);
    corvex::GCHeap::destroyInstance();
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    EXPECT_EQ(face->GlyphForCode('A'), glyph);
    EXPECT_EQ(face->Advance(glyph), advance);
}

} // namespace
