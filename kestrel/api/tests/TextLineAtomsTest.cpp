// A text line's atoms through a movie's script: their text indexes, edges, levels and lookups
// by point and by text index, against the clusters and advances HarfBuzz gives the same text
// in the same Debian font.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/tests/HarfBuzzReference.h"

using namespace kestrel_api_test;

namespace {

// Where the line stands on the stage.
constexpr int kLineX = 10, kLineY = 60;

// A block of one text element (local 3), its first line in local 4, placed on the stage.
std::string OneLine(const std::string& family, int size, const std::string& text) {
    return FirstTextLineOnStage("        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
                                    Str(family.c_str()) +
                                    "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n"
                                    "        coerce_a\n        setlocal1\n",
                                size, text, 100000, "        pushshort " + std::to_string(kLineX) + "\n",
                                "        pushshort " + std::to_string(kLineY) + "\n");
}

std::string AtomCall(const char* method, const std::string& argument) {
    return "        getlocal 4\n" + argument + "        callproperty " + method + ", 1\n";
}

// One trace per atom of the line in local 4 (local 5 counts): its text indexes, bounds, centre,
// level, word flag, rotation and graphic, then the atom the point at its centre finds (stage
// pixels, 2 above the baseline) and the one its begin index finds.
std::string AtomTable() {
    const std::string i = "        getlocal 5\n";
    return "        pushbyte 0\n        setlocal 5\n        jump atomtest\n    atomloop:\n        label\n"
           "        findpropstrict trace\n" +
           AtomCall("getAtomTextBlockBeginIndex", i) + AtomCall("getAtomTextBlockEndIndex", i) +
           AtomCall("getAtomBounds", i) +
           "        coerce_a\n        setlocal 6\n"
           "        getlocal 6\n        getproperty x\n        getlocal 6\n        getproperty right\n"
           "        getlocal 6\n        getproperty y\n        getlocal 6\n        getproperty bottom\n" +
           AtomCall("getAtomCenter", i) + AtomCall("getAtomBidiLevel", i) + AtomCall("getAtomWordBoundaryOnLeft", i) +
           AtomCall("getAtomTextRotation", i) + AtomCall("getAtomGraphic", i) +
           "        getlocal 4\n        getlocal 4\n" + i +
           "        callproperty getAtomCenter, 1\n"
           "        pushshort " +
           std::to_string(kLineX) +
           "\n        add\n"
           "        pushshort " +
           std::to_string(kLineY - 2) + "\n        callproperty getAtomIndexAtPoint, 2\n" +
           AtomCall("getAtomIndexAtCharIndex", AtomCall("getAtomTextBlockBeginIndex", i)) +
           "        callpropvoid trace, 13\n        inclocal_i 5\n    atomtest:\n        getlocal 5\n"
           "        getlocal 4\n        getproperty atomCount\n        iflt atomloop\n";
}

struct TracedAtom {
    int begin = 0, end = 0;
    double left = 0, right = 0, top = 0, bottom = 0, center = 0;
    int level = 0;
    std::string word, rotation, graphic;
    int atPoint = 0, atIndex = 0;
};

std::vector<TracedAtom> ParseAtoms(const std::vector<std::string>& lines) {
    std::vector<TracedAtom> out;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        TracedAtom a;
        if (in >> a.begin >> a.end >> a.left >> a.right >> a.top >> a.bottom >> a.center >> a.level >> a.word >>
            a.rotation >> a.graphic >> a.atPoint >> a.atIndex)
            out.push_back(a);
    }
    return out;
}

// An atom as HarfBuzz's clusters give it: text indexes and edges in pixels, in visual order.
struct ReferenceAtom {
    int begin, end;
    double left, right;
};

std::vector<ReferenceAtom> ReferenceAtoms(const std::vector<fonttest::ShapedGlyph>& glyphs, int length, double scale,
                                          bool rightToLeft) {
    // Each cluster's advance, in text order.
    std::map<int, double> advances;
    for (const fonttest::ShapedGlyph& g : glyphs) advances[int(g.cluster)] += g.xAdvance * scale;
    std::vector<ReferenceAtom> logical;
    for (auto it = advances.begin(); it != advances.end(); ++it) {
        auto next = std::next(it);
        logical.push_back({it->first, next == advances.end() ? length : next->first, 0, it->second});
    }
    if (rightToLeft) std::reverse(logical.begin(), logical.end());
    double x = 0;
    for (ReferenceAtom& a : logical) {
        const double w = a.right;
        a.left = x;
        a.right = x + w;
        x += w;
    }
    return logical;
}

// Where each grapheme cluster of the text starts (UTF-16 indexes), by ICU.
std::vector<int32_t> GraphemeStarts(const char* utf8) {
    UErrorCode e = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), e));
    std::vector<int32_t> out;
    if (U_FAILURE(e)) return out;
    it->setText(text);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE && b < text.length(); b = it->next()) out.push_back(b);
    return out;
}

struct AtomCase {
    const char* name;
    const char* text;  // UTF-8
    const char* family;
    const char* path;
    const char* script;
    bool rightToLeft;
    int size;
    double unitsPerEm;
    int faceIndex = 0;
};

class TextLineAtoms : public testing::TestWithParam<AtomCase> {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

// The atoms cover HarfBuzz's clusters (a base letter with its marks, a Han character, an Arabic
// letter; a ligature an atom a letter) in visual order, from the left edge to the right edge
// HarfBuzz's advances give, each meeting the next; right-to-left atoms keep their indexes in
// text order; the atom's centre point and its begin index find the atom itself.
TEST_P(TextLineAtoms, CoverHarfBuzzClustersInVisualOrder) {
    const AtomCase& c = GetParam();
    if (!std::filesystem::exists(c.path)) GTEST_SKIP() << c.path << " is not installed";
    const int length = icu::UnicodeString::fromUTF8(c.text).length();
    fonttest::ScratchDir scratch;
    const std::vector<fonttest::ShapedGlyph> glyphs =
        fonttest::HarfBuzz(c.path, c.text, scratch.path, c.script, c.rightToLeft, "", c.faceIndex);
    ASSERT_FALSE(glyphs.empty());
    const std::vector<ReferenceAtom> reference = ReferenceAtoms(glyphs, length, c.size / c.unitsPerEm, c.rightToLeft);

    const std::vector<std::string> traces = PlayDocument(
        OneLine(c.family, c.size, c.text) + TraceProperties(4, {"atomCount", "ascent", "descent"}) + AtomTable());
    ASSERT_FALSE(traces.empty());
    std::istringstream head(traces[0]);
    int count = 0;
    double ascent = 0, descent = 0;
    ASSERT_TRUE(head >> count >> ascent >> descent) << traces[0];
    const std::vector<TracedAtom> atoms = ParseAtoms(traces);
    ASSERT_EQ(int(atoms.size()), count);
    // Advances are rounded to 1/2048 pixel glyph by glyph.
    const double slack = double(glyphs.size() + 1) / 2048;
    const std::vector<int32_t> graphemes = GraphemeStarts(c.text);
    size_t k = 0;
    for (const ReferenceAtom& r : reference) {
        SCOPED_TRACE(testing::Message() << "cluster from " << r.begin);
        // A ligature of several letters is an atom a letter, side by side over its span.
        const size_t n = size_t(
            std::count_if(graphemes.begin(), graphemes.end(), [&](int32_t g) { return g >= r.begin && g < r.end; }));
        ASSERT_LE(k + n, atoms.size());
        std::vector<std::pair<int, int>> covered;
        for (size_t i = k; i < k + n; ++i) covered.emplace_back(atoms[i].begin, atoms[i].end);
        std::sort(covered.begin(), covered.end());
        for (size_t i = 0; i < covered.size(); ++i) {
            EXPECT_EQ(covered[i].first, i == 0 ? r.begin : covered[i - 1].second);
            EXPECT_LT(covered[i].first, covered[i].second);
        }
        EXPECT_EQ(covered.back().second, r.end);
        EXPECT_NEAR(atoms[k].left, r.left, slack);
        EXPECT_NEAR(atoms[k + n - 1].right, r.right, slack);
        k += n;
    }
    EXPECT_EQ(k, atoms.size());
    for (size_t k = 0; k < atoms.size(); ++k) {
        const TracedAtom& a = atoms[k];
        SCOPED_TRACE(testing::Message() << "atom " << k);
        if (k > 0) EXPECT_NEAR(a.left, atoms[k - 1].right, 1.0 / 2048);
        EXPECT_NEAR(a.center, (a.left + a.right) / 2, 1.0 / 2048);
        EXPECT_NEAR(a.top, -ascent, 1.0 / 2048);
        EXPECT_NEAR(a.bottom, descent, 1.0 / 2048);
        EXPECT_EQ(a.level, c.rightToLeft ? 1 : 0);
        EXPECT_EQ(a.rotation, "rotate0");
        EXPECT_EQ(a.graphic, "null");
        EXPECT_EQ(a.atIndex, int(k));
        if (a.right - a.left > 2.0 / 2048) EXPECT_EQ(a.atPoint, int(k));
    }
}

const AtomCase kAtomCases[] = {
    {"LatinDejaVu", "Hello, wide world", "DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Latn",
     false, 20, 2048},
    // e and a combining acute accent: one cluster, one atom.
    {"CombiningMarkDejaVu", "caf\xC3\xA9 cafe\xCC\x81s", "DejaVu Sans",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Latn", false, 24, 2048},
    {"HanNotoCJK", "\xE6\x96\x87\xE5\xAD\x97\xE3\x81\xAE\xE5\x8E\x9F\xE5\xAD\x90", "Noto Sans CJK JP",
     "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Hani", false, 18, 1000},
    // A right-to-left line: "salam" (its lam and alef one ligature) and "kitab" in Noto Sans
    // Arabic.
    {"ArabicNoto", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8", "Noto Sans Arabic",
     "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", "Arab", true, 20, 1000},
};
INSTANTIATE_TEST_SUITE_P(InstalledFonts, TextLineAtoms, testing::ValuesIn(kAtomCases),
                         [](const testing::TestParamInfo<AtomCase>& i) { return std::string(i.param.name); });

class TextLineAtomQueries : public testing::Test {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

// The queries' edges: indexes outside the line throw RangeError 2006, a point off every atom
// and one at NaN (the stage origin) find none, a point on the edge two atoms share finds the
// first, a text index past the line finds none, word starts are flagged, and flushAtomData
// changes nothing.
TEST_F(TextLineAtomQueries, RangesSharedEdgesAndMisses) {
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    std::string ctor = OneLine("DejaVu Sans", 20, "ab cd");
    ctor += TryErrorId(
        1, AtomCall("getAtomBounds", "        getlocal 4\n        getproperty atomCount\n") + "        pop\n");
    ctor += TryErrorId(2, AtomCall("getAtomCenter", "        pushbyte -1\n") + "        pop\n");
    ctor += TryErrorId(3, AtomCall("getAtomBidiLevel", "        pushbyte 5\n") + "        pop\n");
    // The right edge of atom 0, 2 pixels above the baseline; NaN; far right; below the line.
    const std::string x0 = "        pushshort " + std::to_string(kLineX) + "\n";
    auto atPoint = [&](const std::string& x, const std::string& y) {
        return "        getlocal 4\n" + x + y + "        callproperty getAtomIndexAtPoint, 2\n";
    };
    ctor +=
        "        getlocal 4\n        callpropvoid flushAtomData, 0\n"
        "        findpropstrict trace\n" +
        atPoint(
            AtomCall("getAtomBounds", "        pushbyte 0\n") + "        getproperty right\n" + x0 + "        add\n",
            "        pushshort " + std::to_string(kLineY - 2) + "\n") +
        atPoint("        pushnan\n", "        pushnan\n") +
        atPoint("        pushshort 900\n", "        pushshort " + std::to_string(kLineY - 2) + "\n") +
        atPoint(x0, "        pushshort " + std::to_string(kLineY + 200) + "\n") +
        AtomCall("getAtomIndexAtCharIndex", "        pushbyte 5\n") +
        AtomCall("getAtomIndexAtCharIndex", "        pushbyte -1\n") +
        AtomCall("getAtomWordBoundaryOnLeft", "        pushbyte 0\n") +
        AtomCall("getAtomWordBoundaryOnLeft", "        pushbyte 1\n") +
        AtomCall("getAtomWordBoundaryOnLeft", "        pushbyte 3\n") +
        AtomCall("getAtomWordBoundaryOnLeft", "        pushbyte 4\n") + "        callpropvoid trace, 10\n";
    const std::vector<std::string> traces = PlayDocument(ctor);
    EXPECT_EQ(traces, (std::vector<std::string>{"2006", "2006", "2006", "0 -1 -1 -1 -1 -1 true false true false"}));
}

}  // namespace
