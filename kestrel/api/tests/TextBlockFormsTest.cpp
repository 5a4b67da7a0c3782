// What a text block makes of its formats through a movie's script, against HarfBuzz's shaping
// of the same text in the same Debian fonts: typographic case, soft hyphens, a baseline font of
// the block's own, glyphs upright or along the line in turned lines, the lines' boxes, and a
// line made again that keeps nothing of how it was shown.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/CommandOutput.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/StagePixels.h"
#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/render/PrintOutput.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/tests/HarfBuzzReference.h"

using namespace kestrel_api_test;

// Named, not anonymous: the unity build puts this file beside others with helpers of the same
// names.
namespace blockforms {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
constexpr const char* kNotoSansCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

std::string Text(const std::string& s) { return "        pushstring \"" + s + "\"\n"; }

std::string Set(int reg, const std::string& property, const std::string& push)
{
    return GetLocal(reg) + push + "        setproperty " + property + "\n";
}

// Local 1: a device FontDescription of `family`; local 2: an ElementFormat of it at `size`
// pixels, then changed by `formatCode`; local 3: a TextBlock of one TextElement of `text`, then
// changed by `blockCode`.
std::string Block(const std::string& family, int size, const std::string& text, const std::string& formatCode = "",
                  const std::string& blockCode = "")
{
    return "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Text(family) +
           "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n        coerce_a\n        setlocal1\n"
           "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n        getlocal1\n" +
           PushInt(size) +
           "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n        coerce_a\n        setlocal2\n" +
           formatCode +
           "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
           "        findpropstrict \"kestrel.text.engine\"::TextElement\n" +
           Text(text) +
           "        getlocal2\n        constructprop \"kestrel.text.engine\"::TextElement, 2\n"
           "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal3\n" +
           blockCode;
}

// The block's next line of `width` pixels after the line in `previous` (0: the first) into
// local `reg`.
std::string NextLine(int reg, int width, int previous = 0)
{
    return "        getlocal3\n" + (previous ? GetLocal(previous) : std::string("        pushnull\n")) + PushInt(width) +
           "        callproperty createTextLine, 2\n        coerce_a\n        setlocal " + std::to_string(reg) + "\n";
}

std::vector<double> Numbers(const std::string& line)
{
    std::istringstream in(line);
    std::vector<double> out;
    for (double v; in >> v;)
        out.push_back(v);
    return out;
}

// HarfBuzz's advance of the text at a size, pixels.
double ShapedWidth(const char* font, const std::string& utf8, int size, double unitsPerEm,
                   const std::string& features = "", const char* script = "Latn")
{
    fonttest::ScratchDir scratch;
    double w = 0;
    for (const fonttest::ShapedGlyph& g : fonttest::HarfBuzz(font, utf8, scratch.path, script, false, features))
        w += g.xAdvance * size / unitsPerEm;
    return w;
}

// Characters of the Basic Multilingual Plane, as UTF-16 counts them.
double Utf16Length(const std::string& utf8)
{
    double n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

class TextBlockForms : public testing::Test {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

// Typographic case: the cases that change characters lay out the changed text (one character
// may become two, the text indexes stay the source's); the others ask the font's features for
// the same characters, as HarfBuzz applies them.
struct CaseRow {
    const char* typographicCase;
    const char* text;
    const char* shaped;    // what HarfBuzz shapes
    const char* features;  // with these of its features
};

TEST_F(TextBlockForms, TypographicCaseLaysOutWhatHarfBuzzShapesForIt)
{
    if (!std::filesystem::exists(kNotoSans))
        GTEST_SKIP() << "fonts-noto-core is not installed";
    const CaseRow rows[] = {
        {"default", "Hello World", "Hello World", ""},
        {"uppercase", "Straße heißt", "STRASSE HEISST", ""},
        {"lowercase", "Hello WORLD", "hello world", ""},
        // Capitals become small capitals; lower-case letters stay.
        {"smallCaps", "Hello World", "Hello World", "c2sc"},
        // Every lower-case letter becomes a small capital, capitals stay.
        {"capsAndSmallCaps", "Hello World", "HELLO WORLD", "c2sc[1:5],c2sc[7:11]"},
        {"caps", "(Hello) World", "(Hello) World", "case"},
        {"title", "Hello", "Hello", "titl"},
    };
    const int size = 20;
    std::string body;
    for (const CaseRow& r : rows)
        body += Block("Noto Sans", size, r.text, Set(2, "typographicCase", Text(r.typographicCase))) + NextLine(4, 1000) +
                TraceProperties(4, {"textWidth", "rawTextLength"});
    const std::vector<std::string> traces = PlayDocument(body);
    ASSERT_EQ(traces.size(), std::size(rows)) << Joined(traces);
    for (size_t k = 0; k < std::size(rows); ++k) {
        const CaseRow& r = rows[k];
        SCOPED_TRACE(r.typographicCase);
        const std::vector<double> v = Numbers(traces[k]);
        ASSERT_EQ(v.size(), 2u) << traces[k];
        const double expected = ShapedWidth(kNotoSans, r.shaped, size, 1000, r.features);
        EXPECT_NEAR(v[0], expected, 20 / 2048.0) << r.shaped;
        EXPECT_EQ(v[1], Utf16Length(r.text));
    }
}

// A word that overflows its line breaks after the last of its soft hyphens that lets the line
// fit, and the line ends in a hyphen there; soft hyphens elsewhere show nothing and take no
// room, as HarfBuzz hides them.
TEST_F(TextBlockForms, ALineEndsInAHyphenAtTheLastSoftHyphenThatFits)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string shy = "\xC2\xAD";
    const std::string text = "Bring an incom" + shy + "pre" + shy + "hen" + shy + "si" + shy + "ble word";
    const int size = 16;
    const double first = ShapedWidth(kDejaVuSans, "Bring an incom" + shy + "pre-", size, 2048);
    const double longer = ShapedWidth(kDejaVuSans, "Bring an incom" + shy + "pre" + shy + "hen-", size, 2048);
    const double rest = ShapedWidth(kDejaVuSans, "hen" + shy + "si" + shy + "ble word", size, 2048);
    const double whole = ShapedWidth(kDejaVuSans, text, size, 2048);
    const int width = int(first) + 1;
    ASSERT_LT(width, longer);
    ASSERT_GT(width, rest);
    std::string body = Block("DejaVu Sans", size, text) + NextLine(4, width) +
                       TraceProperties(4, {"textBlockBeginIndex", "rawTextLength", "textWidth"}) +
                       TraceProperties(3, {"textLineCreationResult"}) + NextLine(5, width, 4) +
                       TraceProperties(5, {"textBlockBeginIndex", "rawTextLength", "textWidth"}) + NextLine(6, 1000) +
                       TraceProperties(6, {"textBlockBeginIndex", "rawTextLength", "textWidth"});
    const std::vector<std::string> traces = PlayDocument(body);
    ASSERT_EQ(traces.size(), 4u) << Joined(traces);
    // "Bring an incom-pre" and the soft hyphen after it: 19 text indexes.
    std::vector<double> v = Numbers(traces[0]);
    ASSERT_EQ(v.size(), 3u) << traces[0];
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 19);
    EXPECT_NEAR(v[2], first, 20 / 2048.0);
    EXPECT_EQ(traces[1], "success");
    v = Numbers(traces[2]);
    ASSERT_EQ(v.size(), 3u) << traces[2];
    EXPECT_EQ(v[0], 19);
    EXPECT_EQ(v[1], Utf16Length(text) - 19);
    EXPECT_NEAR(v[2], rest, 20 / 2048.0);
    // Made again wide enough for all, the line shows no hyphen.
    v = Numbers(traces[3]);
    ASSERT_EQ(v.size(), 3u) << traces[3];
    EXPECT_EQ(v[1], Utf16Length(text));
    EXPECT_NEAR(v[2], whole, 30 / 2048.0);
}

// A block's baseline font sets its lines' baselines and extent in place of their own largest
// font: a line of 12 pixel text stands as high and as low as a line of the baseline font at the
// baseline size, and keeps its own width.
TEST_F(TextBlockForms, ABaselineFontGivesTheLinesItsAscentAndDescent)
{
    if (!std::filesystem::exists(kDejaVuSans) || !std::filesystem::exists(kNotoSansCjk))
        GTEST_SKIP() << "fonts-dejavu-core or fonts-noto-cjk is not installed";
    auto baselineFont = [](const char* family, int size) {
        return "        getlocal3\n        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Text(family) +
               "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n"
               "        setproperty baselineFontDescription\n" +
               Set(3, "baselineFontSize", PushInt(size));
    };
    const std::vector<std::string> metrics = {"ascent", "descent", "textWidth"};
    std::string body;
    // Defaults, and a negative size refused.
    body += Block("DejaVu Sans", 12, "Hello") + TraceProperties(3, {"baselineFontDescription", "baselineFontSize"}) +
            TryErrorId(1, Set(3, "baselineFontSize", PushInt(-1))) + TraceProperties(3, {"baselineFontSize"});
    for (const char* family : {"DejaVu Sans", "Noto Sans CJK JP"}) {
        body += Block("DejaVu Sans", 12, "Hello", "", baselineFont(family, 40)) + NextLine(4, 1000) +
                TraceProperties(4, metrics);
        body += Block(family, 40, "Hello") + NextLine(4, 1000) + TraceProperties(4, metrics);
    }
    body += Block("DejaVu Sans", 12, "Hello") + NextLine(4, 1000) + TraceProperties(4, metrics);
    const std::vector<std::string> traces = PlayDocument(body);
    ASSERT_EQ(traces.size(), 8u) << Joined(traces);
    EXPECT_EQ(traces[0], "null 12");
    EXPECT_EQ(traces[1], "2004");
    EXPECT_EQ(traces[2], "12");
    const std::vector<double> plain = Numbers(traces[7]);
    ASSERT_EQ(plain.size(), 3u) << traces[7];
    for (int k = 0; k < 2; ++k) {
        const std::vector<double> withFont = Numbers(traces[size_t(3 + 2 * k)]);
        const std::vector<double> ofFont = Numbers(traces[size_t(4 + 2 * k)]);
        ASSERT_EQ(withFont.size(), 3u) << traces[size_t(3 + 2 * k)];
        ASSERT_EQ(ofFont.size(), 3u) << traces[size_t(4 + 2 * k)];
        EXPECT_NEAR(withFont[0], ofFont[0], 1 / 2048.0) << k;
        EXPECT_NEAR(withFont[1], ofFont[1], 1 / 2048.0) << k;
        EXPECT_GT(withFont[0], plain[0] * 2);
        EXPECT_EQ(withFont[2], plain[2]);
    }
}

// A line made again with no width holds no text; it stands as high and as low as the block's
// baseline font at the baseline size when the block has one, and takes no room without.
TEST_F(TextBlockForms, AnEmptyRemadeLineTakesTheBaselineFontsAscentAndDescent)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string baselineFont = "        getlocal3\n        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
                                     Text("DejaVu Sans") +
                                     "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n"
                                     "        setproperty baselineFontDescription\n" +
                                     Set(3, "baselineFontSize", PushInt(40));
    const std::vector<std::string> metrics = {"ascent", "descent", "rawTextLength"};
    auto remade = [&](const std::string& blockCode) {
        return Block("DejaVu Sans", 12, "Hello", "", blockCode) + NextLine(4, 1000) + TraceProperties(4, metrics) +
               "        getlocal3\n        getlocal 4\n        pushnull\n        pushbyte 0\n"
               "        callproperty recreateTextLine, 3\n        pop\n" +
               TraceProperties(4, metrics);
    };
    const std::vector<std::string> traces = PlayDocument(remade(baselineFont) + remade(""));
    ASSERT_EQ(traces.size(), 4u) << Joined(traces);
    const std::vector<double> made = Numbers(traces[0]), empty = Numbers(traces[1]);
    ASSERT_EQ(made.size(), 3u) << traces[0];
    ASSERT_EQ(empty.size(), 3u) << traces[1];
    EXPECT_GT(made[0], 30);
    EXPECT_EQ(empty[0], made[0]);
    EXPECT_EQ(empty[1], made[1]);
    EXPECT_EQ(empty[2], 0);
    EXPECT_EQ(traces[3], "0 0 0");
}

// Scripts measure a line by its box, the text width along the line and its ascent and descent
// across it, turned with the line, whatever its glyphs' ink: rounded out to whole twips.
TEST_F(TextBlockForms, ALineMeasuresAsItsBoxTurnedWithIt)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const char* rotations[] = {"rotate0", "rotate270", "rotate180", "rotate90"};
    std::string body;
    for (const char* r : rotations)
        body += Block("DejaVu Sans", 17, "Quiet jog", "", Set(3, "lineRotation", Text(r))) + NextLine(4, 1000) +
                GetLocal(4) + GetLocal(4) + "        callproperty getBounds, 1\n        coerce_a\n        setlocal 5\n" +
                TraceValues({GetLocal(4) + "        getproperty ascent\n", GetLocal(4) + "        getproperty descent\n",
                             GetLocal(4) + "        getproperty textWidth\n", GetLocal(5) + "        getproperty x\n",
                             GetLocal(5) + "        getproperty y\n", GetLocal(5) + "        getproperty width\n",
                             GetLocal(5) + "        getproperty height\n", GetLocal(4) + "        getproperty width\n",
                             GetLocal(4) + "        getproperty height\n"});
    const std::vector<std::string> traces = PlayDocument(body);
    ASSERT_EQ(traces.size(), std::size(rotations)) << Joined(traces);
    for (size_t k = 0; k < std::size(rotations); ++k) {
        SCOPED_TRACE(rotations[k]);
        const std::vector<double> v = Numbers(traces[k]);
        ASSERT_EQ(v.size(), 9u) << traces[k];
        const double ascent = v[0], descent = v[1], width = v[2];
        ASSERT_GT(ascent, 0);
        ASSERT_GT(descent, 0);
        // The box in the line's own reading: x along it, y down across it.
        const double top = std::floor(-ascent * 20) / 20, bottom = std::ceil(descent * 20) / 20,
                     right = std::ceil(width * 20) / 20;
        double x = 0, y = top, w = right, h = bottom - top;
        if (k == 1)  // reads upwards
            x = top, y = -right, w = bottom - top, h = right;
        else if (k == 2)
            x = -right, y = -bottom, w = right, h = bottom - top;
        else if (k == 3)  // reads downwards
            x = -bottom, y = 0, w = bottom - top, h = right;
        EXPECT_NEAR(v[3], x, 1e-9);
        EXPECT_NEAR(v[4], y, 1e-9);
        EXPECT_NEAR(v[5], w, 1e-9);
        EXPECT_NEAR(v[6], h, 1e-9);
        EXPECT_NEAR(v[7], w, 1e-9);
        EXPECT_NEAR(v[8], h, 1e-9);
    }
}

// A line made again by its block shows as a fresh one: no transform, colour, blend, filters,
// mask, cache or children of its last use.
TEST_F(TextBlockForms, ALineMadeAgainKeepsNothingOfItsLastShow)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto sprite = [] {
        return std::string("        findpropstrict \"kestrel.display\"::Sprite\n"
                           "        constructprop \"kestrel.display\"::Sprite, 0\n");
    };
    std::string body = Block("DejaVu Sans", 16, "one two three") + NextLine(4, 1000) +
                       "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n" +
                       Set(4, "x", PushInt(10)) + Set(4, "y", PushInt(20)) + Set(4, "alpha", "        pushdouble 0.5\n") +
                       Set(4, "rotation", PushInt(30)) + Set(4, "scaleX", PushInt(2)) +
                       Set(4, "blendMode", Text("multiply")) + Set(4, "visible", "        pushfalse\n") +
                       Set(4, "cacheAsBitmap", "        pushtrue\n") +
                       Set(4, "filters",
                           "        findpropstrict \"kestrel.filters\"::BlurFilter\n"
                           "        constructprop \"kestrel.filters\"::BlurFilter, 0\n        newarray 1\n") +
                       "        getlocal0\n" + sprite() + "        coerce_a\n        setlocal 5\n        getlocal 5\n"
                       "        callpropvoid addChild, 1\n" +
                       Set(4, "mask", GetLocal(5)) + "        getlocal 4\n" + sprite() +
                       "        callpropvoid addChild, 1\n" +
                       "        getlocal3\n        getlocal 4\n        callproperty recreateTextLine, 1\n"
                       "        coerce_a\n        setlocal 6\n";
    const std::vector<std::string> names = {"alpha",   "rotation",  "scaleX",        "scaleY",
                                            "x",       "y",         "blendMode",     "visible",
                                            "mask",    "numChildren", "cacheAsBitmap", "validity"};
    body += TraceValues({GetLocal(6) + GetLocal(4) + "        strictequals\n",
                         GetLocal(6) + "        getproperty filters\n        getproperty length\n"}) +
            TraceProperties(6, names);
    const std::vector<std::string> traces = PlayDocument(body);
    ASSERT_EQ(traces.size(), 2u) << Joined(traces);
    EXPECT_EQ(traces[0], "true 0");
    EXPECT_EQ(traces[1], "1 0 1 1 0 0 normal true null 0 false valid");
}

// A line made again hears no more frames for the listeners of its last use; a line that is
// not made again goes on hearing them.
TEST_F(TextBlockForms, ALineMadeAgainHearsNoFramesOfItsLastUse)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto listen = [](int reg, const char* method) {
        return GetLocal(reg) + "        pushstring \"enterFrame\"\n        getlocal0\n        getproperty " + method +
               "\n        callpropvoid addEventListener, 2\n";
    };
    const std::string body = Block("DejaVu Sans", 16, "one two three") + NextLine(4, 40) + NextLine(5, 40, 4) +
                             "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n"
                             "        getlocal0\n        getlocal 5\n        callpropvoid addChild, 1\n" +
                             listen(4, "reused") + listen(5, "kept") +
                             "        getlocal3\n        getlocal 4\n        callproperty recreateTextLine, 1\n"
                             "        pop\n";
    auto method = [](const char* name) {
        return std::string("    method ") + name +
               "(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
               "        pushstring \"" + name + "\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n";
    };
    MovieSpec spec;
    spec.source = DocumentSource(body, method("reused") + method("kept"));
    spec.frames = 2;
    Movie m(BuildMovie(spec));
    m.Frame();
    EXPECT_EQ(std::count(m.lines.begin(), m.lines.end(), "reused"), 0) << Joined(m.lines);
    EXPECT_GE(std::count(m.lines.begin(), m.lines.end(), "kept"), 1) << Joined(m.lines);
}

// HarfBuzz's glyphs of a text, downwards (vertical forms, advances down) or along the line.
std::vector<fonttest::ShapedGlyph> ShapedCjk(const std::string& utf8, bool downwards)
{
    fonttest::ScratchDir scratch;
    std::vector<fonttest::ShapedGlyph> glyphs;
    const std::string file = scratch.path + "/text.txt";
    std::ofstream(file) << utf8;
    const std::string out = kestrel::testing::CommandOutput(
        std::string("LANG=C hb-shape --no-glyph-names --font-funcs=ot --script=Hani --direction=") +
        (downwards ? "ttb" : "ltr") + " '" + kNotoSansCjk + "' --text-file='" + file + "' 2>&1");
    static const std::regex item(R"((\d+)=(\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+)(?:,(-?\d+))?)");
    for (std::sregex_iterator it(out.begin(), out.end(), item), e; it != e; ++it) {
        const std::smatch& m = *it;
        // Downwards the advance is the second number, negative.
        const int advance = downwards ? -std::stoi(m[6]) : std::stoi(m[5]);
        glyphs.push_back({uint32_t(std::stoul(m[1])), uint32_t(std::stoul(m[2])), 0, 0, advance});
    }
    EXPECT_FALSE(glyphs.empty()) << out;
    return glyphs;
}

// Glyphs of an "auto" rotation stand upright in a line that reads downwards when they are East
// Asian, with HarfBuzz's vertical forms and advances, and lie along the line otherwise; a
// format's own rotation turns every glyph as it says, and lines that read across or upwards
// keep the glyphs along them.
struct OrientationRow {
    const char* lineRotation;
    const char* textRotation;
    const char* cjkRotation;    // the dump's rotation of the Han and kana glyphs
    const char* latinRotation;  // of the "A"
    bool verticalForms;         // the Han and kana glyphs are HarfBuzz's downwards ones
};

TEST_F(TextBlockForms, EastAsianGlyphsStandUprightInLinesThatReadDownwards)
{
    if (!std::filesystem::exists(kNotoSansCjk))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    const OrientationRow rows[] = {
        {"rotate90", "auto", "0", "90", true},
        {"rotate90", "rotate0", "90", "90", false},
        {"rotate0", "auto", "0", "0", false},
        {"rotate270", "auto", "270", "270", false},
    };
    const std::string text = "猫である。A";
    const int size = 20;
    std::string body;
    for (const OrientationRow& r : rows)
        body += Block("Noto Sans CJK JP", size, text, Set(2, "textRotation", Text(r.textRotation)),
                      Set(3, "lineRotation", Text(r.lineRotation))) +
                NextLine(4, 1000) + TraceProperties(4, {"textWidth"}) +
                "        findpropstrict trace\n        getlocal 4\n        callproperty dump, 0\n"
                "        callpropvoid trace, 1\n";
    const std::vector<std::string> traces = PlayDocument(body);
    const std::vector<fonttest::ShapedGlyph> down = ShapedCjk(text, true), along = ShapedCjk(text, false);
    ASSERT_EQ(down.size(), 6u);
    ASSERT_EQ(along.size(), 6u);
    size_t at = 0;
    for (const OrientationRow& r : rows) {
        SCOPED_TRACE(std::string(r.lineRotation) + " " + r.textRotation);
        ASSERT_LT(at, traces.size()) << Joined(traces);
        const double width = std::stod(traces[at++]);
        std::vector<std::string> glyphs;
        for (; at < traces.size() && Numbers(traces[at]).empty(); ++at)
            if (traces[at].find("<glyph ") != std::string::npos)
                glyphs.push_back(traces[at]);
        ASSERT_EQ(glyphs.size(), 6u) << Joined(traces);
        double expected = 0;
        for (size_t k = 0; k < 6; ++k) {
            const bool latin = k == 5;
            const fonttest::ShapedGlyph& g = r.verticalForms && !latin ? down[k] : along[k];
            EXPECT_EQ(Attribute(glyphs[k], "gid"), std::to_string(g.glyph)) << glyphs[k];
            EXPECT_EQ(Attribute(glyphs[k], "rotation"), latin ? r.latinRotation : r.cjkRotation) << glyphs[k];
            expected += g.xAdvance * size / 1000.0;
        }
        EXPECT_NEAR(width, expected, 6 / 2048.0);
    }
}

// The ink of an image (a stage frame, or hb-view's by its alpha) inside a window, cropped to
// its bounding box: width, height and coverage rows.
struct Ink {
    int32_t width = 0, height = 0;
    std::vector<int32_t> coverage;
};
template <typename Coverage>
Ink CropInk(int32_t left, int32_t top, int32_t right, int32_t bottom, Coverage at)
{
    int32_t x0 = right, y0 = bottom, x1 = left - 1, y1 = top - 1;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
            if (at(x, y) > 64)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    Ink ink;
    if (x1 < x0)
        return ink;
    ink.width = x1 - x0 + 1;
    ink.height = y1 - y0 + 1;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            ink.coverage.push_back(at(x, y));
    return ink;
}
// Summed difference over the reference's summed ink; 1 when the boxes differ in size.
double InkDifference(const Ink& ours, const Ink& theirs)
{
    if (std::abs(ours.width - theirs.width) > 1 || std::abs(ours.height - theirs.height) > 1 || theirs.coverage.empty())
        return 1;
    double difference = 0, total = 0;
    for (int32_t y = 0; y < std::min(ours.height, theirs.height); ++y)
        for (int32_t x = 0; x < std::min(ours.width, theirs.width); ++x) {
            const int32_t a = ours.coverage[size_t(y * ours.width + x)], b = theirs.coverage[size_t(y * theirs.width + x)];
            difference += std::abs(a - b);
            total += b;
        }
    return total > 0 ? difference / total : 1;
}

// Drawn on the stage, an upright Han glyph of a line that reads downwards is the glyph hb-view
// draws; the same glyph laid along the line is not.
TEST_F(TextBlockForms, AnUprightGlyphOfALineThatReadsDownwardsIsDrawnUpright)
{
    if (!std::filesystem::exists(kNotoSansCjk))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const int size = 50;
    std::vector<uint8_t> reference;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(HbViewText(kNotoSansCjk, size, "猫", "", scratch.path(), &w, &h, &reference));
    const Ink theirs = CropInk(0, 0, int32_t(w), int32_t(h),
                               [&](int32_t x, int32_t y) { return int32_t(reference[(size_t(y) * w + size_t(x)) * 4 + 3]); });
    double differences[2] = {1, 1};
    const char* rotations[2] = {"auto", "rotate0"};
    for (int k = 0; k < 2; ++k) {
        const std::string body = Block("Noto Sans CJK JP", size, "猫", Set(2, "textRotation", Text(rotations[k])),
                                       Set(3, "lineRotation", Text("rotate90"))) +
                                 NextLine(4, 1000) + Set(4, "x", PushInt(200)) + Set(4, "y", PushInt(100)) +
                                 "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n";
        MovieSpec spec;
        spec.source = DocumentSource(body);
        Movie m(BuildMovie(spec));
        const std::vector<uint8_t> frame = StageFrame(m);
        ASSERT_EQ(frame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
        const Ink ours = CropInk(100, 20, 300, 220, [&](int32_t x, int32_t y) { return StageInk(frame, x, y); });
        differences[k] = InkDifference(ours, theirs);
    }
    // At 50 pixels the glyph's vertical origin and half its advance fall on whole pixels, as
    // hb-view's pen does: 0.04 of the ink measured upright, 1.18 turned along the line.
    EXPECT_LT(differences[0], 0.1);
    EXPECT_GT(differences[1], 0.5);
}

// A line gives each of its baselines below the block's zero baseline, in pixels: the line's
// ascent above the roman baseline, its descent below it.
TEST_F(TextBlockForms, ALineGivesItsBaselinesFromTheBlocksZeroBaseline)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto position = [](const char* baseline) {
        return GetLocal(4) + Text(baseline) + "        callproperty getBaselinePosition, 1\n";
    };
    auto positions = [&] {
        return TraceValues({position("roman"), position("ascent"), position("descent"), GetLocal(4) +
                            "        getproperty ascent\n", GetLocal(4) + "        getproperty descent\n"});
    };
    std::string body = Block("DejaVu Sans", 20, "Hello") + NextLine(4, 1000) + positions() +
                       Block("DejaVu Sans", 20, "Hello", "", Set(3, "baselineZero", Text("ascent"))) +
                       NextLine(4, 1000) + positions() +
                       TryErrorId(1, GetLocal(4) + "        pushnull\n        callpropvoid getBaselinePosition, 1\n") +
                       TryErrorId(2, GetLocal(4) + Text("useDominantBaseline") +
                                         "        callpropvoid getBaselinePosition, 1\n") +
                       TryErrorId(3, GetLocal(4) + Text("middle") + "        callpropvoid getBaselinePosition, 1\n");
    const std::vector<std::string> traces = PlayDocument(body);
    ASSERT_EQ(traces.size(), 5u) << Joined(traces);
    const std::vector<double> roman = Numbers(traces[0]), ascent = Numbers(traces[1]);
    ASSERT_EQ(roman.size(), 5u) << traces[0];
    ASSERT_EQ(ascent.size(), 5u) << traces[1];
    EXPECT_EQ(roman[0], 0);
    EXPECT_NEAR(roman[1], -roman[3], 1 / 2048.0);
    EXPECT_NEAR(roman[2], roman[4], 1 / 2048.0);
    // From the ascent baseline the roman one lies the ascent below.
    EXPECT_NEAR(ascent[0], roman[3], 1 / 2048.0);
    EXPECT_EQ(ascent[1], 0);
    EXPECT_NEAR(ascent[2], roman[3] + roman[4], 2 / 2048.0);
    EXPECT_EQ(std::vector<std::string>(traces.begin() + 2, traces.end()),
              (std::vector<std::string>{"2007", "2008", "2008"}));
}

// Printed as vectors, a line shows its glyphs where the stage shows them, and a script's
// drawing prints with it.
TEST_F(TextBlockForms, APrintedLineShowsItsGlyphsAsTheStageDoes)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string body = Block("DejaVu Sans", 30, "Printed line") + NextLine(4, 1000) +
                             Set(4, "x", PushInt(40)) + Set(4, "y", PushInt(80)) +
                             "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n" +
                             // A square the script draws, below the line.
                             "        findpropstrict \"kestrel.display\"::Sprite\n"
                             "        constructprop \"kestrel.display\"::Sprite, 0\n        coerce_a\n        setlocal 5\n"
                             "        getlocal 5\n        getproperty graphics\n        pushint 16711680\n"
                             "        callpropvoid beginFill, 1\n"
                             "        getlocal 5\n        getproperty graphics\n        pushshort 300\n        pushshort 200\n"
                             "        pushshort 50\n        pushshort 50\n        callpropvoid drawRect, 4\n"
                             "        getlocal0\n        getlocal 5\n        callpropvoid addChild, 1\n";
    MovieSpec spec;
    spec.source = DocumentSource(body);
    Movie m(BuildMovie(spec));
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
    ASSERT_TRUE(m.movie.rootObject);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTestStageWidth, kTestStageHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    EXPECT_TRUE(PrintOutput::PrintArea(m.movie.rootObject, SRECT::Make(0, kTestStageWidth * 20, 0, kTestStageHeight * 20),
                                       cr, 1.0));
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const uint8_t* page = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Ink: how far from white (the page) or from the stage's background.
    auto printed = [&](int32_t x, int32_t y) { return 255 - int32_t(page[size_t(y) * size_t(stride) + size_t(x) * 4]); };
    const Ink onPage = CropInk(0, 0, kTestStageWidth, 150, printed);
    const Ink onStage = CropInk(0, 0, kTestStageWidth, 150, [&](int32_t x, int32_t y) { return StageInk(frame, x, y); });
    // The square is red on paper: no green or blue.
    const uint8_t* square = page + size_t(225) * size_t(stride) + size_t(325) * 4;
    EXPECT_EQ(square[0], 0);
    EXPECT_EQ(square[1], 0);
    EXPECT_EQ(square[2], 255);
    cairo_surface_destroy(surface);
    ASSERT_GT(onStage.width, 100);
    // The stage's device glyphs are the host renderer's, the page's the glyphs' outlines
    // filled by cairo: 0.14 of the ink measured; a line left off the page gives 1.
    EXPECT_LT(InkDifference(onPage, onStage), 0.25);
}

// Focus, tab order and context menus belong to what holds a line: each of their setters
// throws IllegalOperationError 2181; the getters answer as for any display object.
TEST_F(TextBlockForms, ALineRefusesFocusTabAndMenuSettings)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::vector<std::pair<std::string, std::string>> setters = {
        {"focusRect", "        pushtrue\n"}, {"tabChildren", "        pushfalse\n"}, {"tabEnabled", "        pushtrue\n"},
        {"tabIndex", PushInt(1)},             {"contextMenu", "        pushnull\n"}};
    std::string body = Block("DejaVu Sans", 12, "Tab") + NextLine(4, 1000);
    int n = 1;
    for (const auto& [name, push] : setters)
        body += TryErrorText(n++, Set(4, name, push));
    body += TraceProperties(4, {"tabIndex", "tabEnabled"});
    const std::vector<std::string> traces = PlayDocument(body);
    ASSERT_EQ(traces.size(), setters.size() + 1) << Joined(traces);
    for (size_t k = 0; k < setters.size(); ++k)
        EXPECT_EQ(traces[k], "IllegalOperationError: Error #2181: The TextLine class does not implement this property or "
                             "method.")
            << setters[k].first;
    EXPECT_EQ(traces.back(), "-1 false");
}

// From version 10 on a line on the stage is in the tab order though it cannot be set to be;
// before, a line takes no part.
TEST_F(TextBlockForms, FromVersion10ALineIsInTheTabOrder)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string body = Block("DejaVu Sans", 12, "Tab") + NextLine(4, 1000) + Set(4, "y", PushInt(50)) +
                             "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n" +
                             TraceProperties(4, {"tabEnabled", "rawTextLength"});
    const struct {
        uint8_t version;
        size_t inOrder;
    } rows[] = {{9, 0}, {10, 1}, {11, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.version));
        MovieSpec spec;
        spec.version = r.version;
        spec.source = DocumentSource(body);
        Movie m(BuildMovie(spec));
        ASSERT_EQ(m.lines, std::vector<std::string>{"false 3"});
        EXPECT_EQ(m.host.BuildTabOrder().size(), r.inOrder);
    }
}

}  // namespace blockforms
