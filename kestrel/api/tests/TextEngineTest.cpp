// The script text engine through real movies: the format records' defaults and checks, text
// blocks laying out lines in the Debian fonts (line ends and widths against ICU's break
// opportunities filled with HarfBuzz's advances), and the lines' pixels against hb-view's.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/StagePixels.h"
#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/api/tests/support/TextEngineCase.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/aa/GlyphCache.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/tests/HarfBuzzReference.h"

using namespace kestrel_api_test;

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int32_t kStageWidth = kTestStageWidth, kStageHeight = kTestStageHeight;

std::string Str(const std::string& s) { return "        pushstring \"" + s + "\"\n"; }

// Script that traces the errorID of what `body` throws (local 9 holds it).
std::string TracesError(const std::string& body, int n)
{
    const std::string k = std::to_string(n);
    return "    try" + k + ":\n" + body + "    tried" + k + ":\n        jump done" + k + "\n    caught" + k +
           ":\n        getproperty errorID\n        coerce_a\n        setlocal 9\n        getlocal0\n        pushscope\n"
           "        findpropstrict trace\n        getlocal 9\n        callpropvoid trace, 1\n    done" + k + ":\n";
}
std::string Handler(int n)
{
    const std::string k = std::to_string(n);
    return "        .try from try" + k + " to tried" + k + " target caught" + k + "\n";
}

std::string Set(int reg, const std::string& property, const std::string& push)
{
    return "        getlocal " + std::to_string(reg) + "\n" + push + "        setproperty " + property + "\n";
}

TEST_F(TextEngineCase, FormatRecordsKeepTheirDefaultsRangesLocksAndErrors)
{
    const std::string newFormat = "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
                                  "        constructprop \"kestrel.text.engine\"::ElementFormat, 0\n"
                                  "        coerce_a\n        setlocal1\n"
                                  "        getlocal1\n        getproperty fontDescription\n        coerce_a\n"
                                  "        setlocal2\n";
    std::string ctor = newFormat +
                       TraceProperties(1, {"fontSize", "color", "alpha", "textRotation", "dominantBaseline",
                                           "alignmentBaseline", "kerning", "locale", "breakOpportunity",
                                           "ligatureLevel", "digitCase", "digitWidth", "typographicCase", "locked"}) +
                       TraceProperties(2, {"fontName", "fontWeight", "fontPosture", "fontLookup", "renderingMode",
                                           "cffHinting", "locked"});
    // Ranges: alpha clamps, NaN sizes and tracking read 0, a shift keeps NaN.
    ctor += Set(1, "alpha", "        pushbyte 2\n") + TraceProperties(1, {"alpha"});
    ctor += Set(1, "alpha", "        pushdouble -0.5\n") + TraceProperties(1, {"alpha"});
    ctor += Set(1, "fontSize", "        pushnan\n") + Set(1, "trackingLeft", "        pushnan\n") +
            Set(1, "baselineShift", "        pushnan\n") + TraceProperties(1, {"fontSize", "trackingLeft", "baselineShift"});
    ctor += Set(1, "textRotation", Str("rotate90")) + Set(1, "ligatureLevel", Str("uncommon")) +
            TraceProperties(1, {"textRotation", "ligatureLevel"});
    // Errors, each leaving the record as it was.
    ctor += Set(1, "fontSize", "        pushbyte 7\n");
    ctor += TracesError(Set(1, "fontSize", "        pushbyte -1\n"), 1) + TraceProperties(1, {"fontSize"});
    ctor += TracesError(Set(2, "fontName", Str("Other")), 2) + TraceProperties(2, {"fontName"});
    ctor += TracesError(Set(2, "locked", "        pushfalse\n"), 3);
    ctor += TracesError(Set(1, "dominantBaseline", Str("useDominantBaseline")), 4);
    ctor += TracesError(Set(1, "kerning", Str("sometimes")), 5);
    ctor += TracesError(Set(1, "locale", "        pushnull\n"), 6);
    // A locked format refuses every change; its clone is unlocked.
    ctor += Set(1, "locked", "        pushtrue\n");
    ctor += TracesError(Set(1, "color", "        pushbyte 1\n"), 7);
    ctor += "        getlocal1\n        callproperty clone, 0\n        coerce_a\n        setlocal3\n" +
            Set(3, "color", "        pushbyte 5\n") + TraceProperties(3, {"locked", "color", "fontSize", "textRotation"});
    std::string body = ctor;
    for (int k = 1; k <= 7; ++k)
        body += Handler(k);
    EXPECT_EQ(TracesOf(body), (std::vector<std::string>{
                             "12 0 1 auto roman useDominantBaseline on en auto common default default default false",
                             "_serif normal normal device cff horizontalStem true",
                             "1",
                             "0",
                             "0 0 NaN",
                             "rotate90 uncommon",
                             "2004",
                             "7",
                             "2185",
                             "_serif",
                             "2185",
                             "2008",
                             "2008",
                             "2007",
                             "2184",
                             "false 5 7 rotate90",
                         }));
}

// Lines of one text element in a device font: each traced as its first text index, its
// length and its unjustified width; then the block's last result.
std::string LinesProgram(const std::string& font, int size, const std::string& text, int width, int offset = 0,
                         const std::string& locale = "en", const std::string& lookup = "device",
                         const std::string& formatCode = "")
{
    const std::string offsetArgument = "        pushshort " + std::to_string(offset) + "\n";
    return "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Str(font) + Str("normal") +
           Str("normal") + Str(lookup) +
           "        constructprop \"kestrel.text.engine\"::FontDescription, 4\n        coerce_a\n        setlocal1\n"
           "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n        getlocal1\n"
           "        pushshort " + std::to_string(size) + "\n"
           "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n        coerce_a\n        setlocal2\n" +
           Set(2, "locale", Str(locale)) + formatCode +
           "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
           "        findpropstrict \"kestrel.text.engine\"::TextElement\n" + Str(text) +
           "        getlocal2\n        constructprop \"kestrel.text.engine\"::TextElement, 2\n"
           "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal3\n"
           "        getlocal3\n        pushnull\n        pushshort " + std::to_string(width) + "\n" + offsetArgument +
           "        callproperty createTextLine, 3\n        coerce_a\n        setlocal 4\n        jump test\n"
           "    loop:\n        label\n" +
           TraceProperties(4, {"textBlockBeginIndex", "rawTextLength", "unjustifiedTextWidth", "validity"}) +
           "        getlocal3\n        getlocal 4\n        pushshort " + std::to_string(width) + "\n" + offsetArgument +
           "        callproperty createTextLine, 3\n        coerce_a\n        setlocal 4\n"
           "    test:\n        getlocal 4\n        iftrue loop\n" + TraceProperties(3, {"textLineCreationResult"});
}

struct TracedLine {
    int begin = 0, length = 0;
    double width = 0;
};

std::vector<TracedLine> ParseLines(const std::vector<std::string>& lines, std::string* result)
{
    std::vector<TracedLine> out;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        TracedLine t;
        std::string validity;
        if (in >> t.begin >> t.length >> t.width >> validity) {
            EXPECT_EQ(validity, "valid") << l;
            out.push_back(t);
        } else {
            *result = l;
        }
    }
    return out;
}

std::vector<int32_t> IcuLineBreaks(const std::string& utf8, const char* locale)
{
    UErrorCode e = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale(locale), e));
    std::vector<int32_t> out;
    if (U_FAILURE(e))
        return out;
    it->setText(text);
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        out.push_back(b);
    return out;
}

struct LayoutCase {
    const char* name;
    const char* text;
    int size;
    int width;
    const char* path = kDejaVuSans;
    const char* family = "DejaVu Sans";
    int faceIndex = 0;
    const char* locale = "en";
    const char* icuLocale = "en";
    const char* script = "Latn";
    const char* features = "";  // hb-shape's, its defaults when empty
    double unitsPerEm = 2048;
    const char* kerning = "on";  // the format's
};

class TextBlockLines : public testing::TestWithParam<LayoutCase> {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

// The block's lines of the case's text end where ICU's breaks filled greedily with HarfBuzz's
// advances end, at the widths those advances give. `firstFrame` adds the movie's fonts.
void ExpectLinesLikeTheReferences(const LayoutCase& c, const std::string& lookup = "device",
                                  const std::function<void(swftest::SwfBuilder&)>& firstFrame = {})
{
    const std::string text = c.text;
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
    fonttest::ScratchDir scratch;
    const std::vector<fonttest::ShapedGlyph> glyphs =
        fonttest::HarfBuzz(c.path, text, scratch.path, c.script, false, c.features, c.faceIndex);
    ASSERT_FALSE(glyphs.empty());
    const std::vector<int32_t> breaks = IcuLineBreaks(text, c.icuLocale);
    const double unitsPerEm = c.unitsPerEm;
    const double scale = c.size / unitsPerEm;
    // The shown width of [begin, end): the glyphs of those characters, trailing spaces left out.
    auto shown = [&](int32_t begin, int32_t end) {
        while (end > begin && units.charAt(end - 1) == u' ')
            --end;
        double w = 0;
        for (const fonttest::ShapedGlyph& g : glyphs)
            if (int32_t(g.cluster) >= begin && int32_t(g.cluster) < end)
                w += g.xAdvance * scale;
        return w;
    };

    MovieSpec spec;
    spec.source = DocumentSource(
        LinesProgram(c.family, c.size, text, c.width, 0, c.locale, lookup, Set(2, "kerning", Str(c.kerning))));
    spec.firstFrame = firstFrame;
    Movie m(BuildMovie(spec));
    std::string result;
    const std::vector<TracedLine> lines = ParseLines(m.lines, &result);
    EXPECT_EQ(result, "complete");
    ASSERT_GT(lines.size(), 1u);
    int32_t begin = 0;
    for (const TracedLine& line : lines) {
        SCOPED_TRACE(testing::Message() << "line from " << begin);
        EXPECT_EQ(line.begin, begin);
        // Greedy: the last break whose text fits the width.
        int32_t end = -1;
        for (int32_t b : breaks)
            if (b > begin && shown(begin, b) <= c.width)
                end = b;
        ASSERT_NE(end, -1) << "every word fits the column";
        EXPECT_EQ(line.begin + line.length, end);
        // Each glyph's advance is rounded to 1/2048 pixel on the way.
        EXPECT_NEAR(line.width, shown(begin, end), (end - begin) / 2048.0 + 1e-9);
        begin = line.begin + line.length;
    }
    EXPECT_EQ(begin, units.length());
}

TEST_P(TextBlockLines, EndWhereICUBreaksFilledWithHarfBuzzAdvancesAllow)
{
    const LayoutCase& c = GetParam();
    if (!std::filesystem::exists(c.path))
        GTEST_SKIP() << c.path << " is not installed";
    ExpectLinesLikeTheReferences(c);
}

const LayoutCase kLayoutCases[] = {
    {"Pangram16", "The quick brown fox jumps over the lazy dog, then naps in the warm afternoon sun.", 16, 150},
    {"Kerning24", "AVATAR Tower WAVE; To Yvonne, LT. Vacation at 7.30 - awaiting WiFi.", 24, 260},
    {"Narrow12", "Lines of small text wrap often: each word stays whole, and punctuation (like this) holds on.", 12,
     90},
    // Kerning off: HarfBuzz's advances without its kern feature.
    {"KerningOff24", "AVATAR Tower WAVE; To Yvonne, LT. Vacation at 7.30 - awaiting WiFi.", 24, 260, kDejaVuSans,
     "DejaVu Sans", 0, "en", "en", "Latn", "-kern", 2048, "off"},
    // Japanese breaks by the East Asian rules (ICU's strict line breaking), kerned as HarfBuzz
    // kerns it.
    {"JapaneseNotoSansCJK",
     "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で"
     "ニャーニャー泣いていた事だけは記憶している。",
     16, 247, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK JP", 0, "ja",
     "ja@lb=strict", "Hani", "", 1000},
};
INSTANTIATE_TEST_SUITE_P(InstalledFonts, TextBlockLines, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// A Debian OpenType font with CFF outlines, carried by DefineFont4 tags (which have font data).
constexpr const char* kNimbusSans = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
constexpr uint8_t kHasFontData = 0x04;

std::vector<uint8_t> FileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(TextEngineCase, AnEmbeddedCffFontOfTheMovieLaysOutLikeHarfBuzzShapesIt)
{
    // A DefineFont4 tag carrying a Debian OpenType font with CFF outlines.
    const char* path = kNimbusSans;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    const std::vector<uint8_t> program = FileBytes(path);
    auto font = [&](swftest::SwfBuilder& b) {
        b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(kHasFontData).Str("Embedded Sans").Raw(program).bytes);
    };
    LayoutCase c{"Embedded", "Wavy type: Tom, Vera and AVA took 7 trays of fresh figs to the old market.", 20, 180,
                 path, "Embedded Sans"};
    c.unitsPerEm = 1000;
    ExpectLinesLikeTheReferences(c, "embeddedCFF", font);
    // A name no DefineFont4 font has, a device name looked up as embedded, and a font tag whose
    // program is no font all leave the text to the built-in font and the fallback fonts.
    auto broken = [&](swftest::SwfBuilder& b) {
        std::vector<uint8_t> cut(program.begin(), program.begin() + 600);
        b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(kHasFontData).Str("Embedded Sans").Raw(cut).bytes);
    };
    struct Case {
        const char* name;
        std::function<void(swftest::SwfBuilder&)> frame;
    } fallbacks[] = {{"Other Name", font}, {"DejaVu Sans", font}, {"Embedded Sans", broken}};
    for (const Case& f : fallbacks) {
        MovieSpec spec;
        spec.source = DocumentSource(LinesProgram(f.name, 20, "words words", 100, 0, "en", "embeddedCFF"));
        spec.firstFrame = f.frame;
        Movie m(BuildMovie(spec));
        std::string result;
        const std::vector<TracedLine> lines = ParseLines(m.lines, &result);
        EXPECT_FALSE(lines.empty()) << f.name << Joined(m.lines);
        EXPECT_EQ(result, "complete") << f.name;
    }
}

// FontDescription's two queries: a DefineFont4 font of the calling movie in exactly the style
// asked for that the engine opens, and an installed font; the arguments' checks in their order.
TEST_F(TextEngineCase, FontQueriesFindTheMoviesFontsInTheirStyleAndInstalledOnes)
{
    if (!std::filesystem::exists(kNimbusSans))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    const bool haveDejaVu = std::filesystem::exists(kDejaVuSans);
    const std::vector<uint8_t> program = FileBytes(kNimbusSans);
    const std::vector<uint8_t> cut(program.begin(), program.begin() + 600);
    constexpr uint8_t kBold = 0x01;
    const std::string null = "        pushnull\n";
    struct Case {
        const char* query;
        std::string name, weight, posture;
        std::string expected; // the result, or the error's id
    } cases[] = {
        {"isFontCompatible", Str("Embedded Sans"), Str("normal"), Str("normal"), "true"},
        // No other style stands in for the one asked for.
        {"isFontCompatible", Str("Embedded Sans"), Str("bold"), Str("normal"), "false"},
        {"isFontCompatible", Str("Heavy Sans"), Str("bold"), Str("normal"), "true"},
        {"isFontCompatible", Str("Heavy Sans"), Str("normal"), Str("normal"), "false"},
        {"isFontCompatible", Str("Cut Sans"), Str("normal"), Str("normal"), "false"},
        {"isFontCompatible", Str("DejaVu Sans"), Str("normal"), Str("normal"), "false"},
        // Without a name nothing else is looked at.
        {"isFontCompatible", Str(""), null, null, "false"},
        {"isFontCompatible", null, Str("heavy"), null, "false"},
        {"isFontCompatible", Str("Embedded Sans"), null, Str("normal"), "2007"},
        {"isFontCompatible", Str("Embedded Sans"), Str("normal"), null, "2007"},
        {"isFontCompatible", Str("Embedded Sans"), Str("heavy"), Str("normal"), "2008"},
        {"isFontCompatible", Str("Embedded Sans"), Str("normal"), Str("oblique"), "2008"},
        {"isDeviceFontCompatible", Str("DejaVu Sans"), Str("normal"), Str("normal"), haveDejaVu ? "true" : "false"},
        {"isDeviceFontCompatible", Str("Embedded Sans"), Str("normal"), Str("normal"), "false"},
        {"isDeviceFontCompatible", Str(""), Str("normal"), Str("normal"), "false"},
        {"isDeviceFontCompatible", null, Str("normal"), Str("normal"), "2007"},
        {"isDeviceFontCompatible", Str(""), Str("normal"), Str("oblique"), "2008"},
    };
    std::string body;
    int handlers = 0;
    for (const Case& c : cases) {
        const std::string call = "        getlex \"kestrel.text.engine\"::FontDescription\n" + c.name + c.weight +
                                 c.posture + "        callproperty " + c.query + ", 3\n";
        if (c.expected == "true" || c.expected == "false")
            body += "        findpropstrict trace\n" + call + "        callpropvoid trace, 1\n";
        else
            body += TracesError(call + "        pop\n", ++handlers);
    }
    for (int k = 1; k <= handlers; ++k)
        body += Handler(k);
    MovieSpec spec;
    spec.source = DocumentSource(body);
    spec.firstFrame = [&](swftest::SwfBuilder& b) {
        b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(kHasFontData).Str("Embedded Sans").Raw(program).bytes);
        b.Tag(stagDefineFont4, swftest::Writer().U16(8).U8(kHasFontData | kBold).Str("Heavy Sans").Raw(program).bytes);
        b.Tag(stagDefineFont4, swftest::Writer().U16(9).U8(kHasFontData).Str("Cut Sans").Raw(cut).bytes);
    };
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), std::size(cases)) << Joined(m.lines);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m.lines[i], cases[i].expected) << i << ": " << cases[i].query << " " << cases[i].name;
}

// A DefineFont4 font that kestrel.text.Font lists answers hasGlyphs from the engine's map of its
// program: the characters it maps, any empty text, and nothing of a program the engine cannot
// open.
TEST_F(TextEngineCase, AnEmbeddedCffFontHasTheGlyphsOfItsCharacterMap)
{
    if (!std::filesystem::exists(kNimbusSans))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    const std::vector<uint8_t> program = FileBytes(kNimbusSans);
    const std::vector<uint8_t> cut(program.begin(), program.begin() + 600);
    const std::string first = "        getlex \"kestrel.text\"::Font\n        pushfalse\n"
                              "        callproperty enumerateFonts, 1\n        pushbyte 0\n"
                              "        getproperty MultinameL([PackageNamespace(\"\")])\n        coerce_a\n"
                              "        setlocal 4\n";
    auto has = [](const char* text) {
        return Trace("        getlocal 4\n" + Str(text) + "        callproperty hasGlyphs, 1\n");
    };
    const std::string body = first + TraceProperties(4, {"fontName", "fontType"}) + has("Ab") + has("A\xE4\xB8\x80") +
                             has("");
    const struct {
        const char* what;
        const std::vector<uint8_t>* program;
        std::vector<std::string> traces;
    } cases[] = {
        {"a font the engine opens", &program, {"Engine Sans embeddedCFF", "true", "false", "true"}},
        {"a program cut short", &cut, {"Engine Sans embeddedCFF", "false", "false", "true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MovieSpec spec;
        spec.source = DocumentSource(body);
        spec.firstFrame = [&](swftest::SwfBuilder& b) {
            b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(kHasFontData).Str("Engine Sans").Raw(*c.program).bytes);
        };
        Movie m(BuildMovie(spec));
        EXPECT_EQ(m.lines, c.traces);
    }
}

// An embedded font is found by its name whatever characters it holds: one beyond the Basic
// Multilingual Plane (a surrogate pair in the script's string) is matched as the four-byte
// UTF-8 character the tag's name holds.
TEST_F(TextEngineCase, AnEmbeddedFontNamedBeyondTheBasicPlaneIsFound)
{
    if (!std::filesystem::exists(kNimbusSans))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    const std::vector<uint8_t> program = FileBytes(kNimbusSans);
    const std::string grin = "Grin \xF0\x9F\x98\x80 Sans"; // U+1F600
    std::string body;
    for (const std::string& name : {std::string("Embedded Sans"), grin, std::string("Other Sans")}) {
        body += "        findpropstrict trace\n"
                "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
                "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
                Str(name) + Str("normal") + Str("normal") + Str("embeddedCFF") +
                "        constructprop \"kestrel.text.engine\"::FontDescription, 4\n"
                "        pushbyte 20\n"
                "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n"
                "        callproperty getFontMetrics, 0\n"
                "        getproperty emBox\n        getproperty width\n"
                "        callpropvoid trace, 1\n";
    }
    MovieSpec spec;
    spec.source = DocumentSource(body);
    spec.firstFrame = [&](swftest::SwfBuilder& b) {
        b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(kHasFontData).Str("Embedded Sans").Raw(program).bytes);
        b.Tag(stagDefineFont4, swftest::Writer().U16(8).U8(kHasFontData).Str(grin).Raw(program).bytes);
    };
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), 3u) << Joined(m.lines);
    EXPECT_EQ(m.lines[1], m.lines[0]);
    // A name no font has falls back to the built-in font, whose box is another.
    EXPECT_NE(m.lines[2], m.lines[0]);
}

// The font program with its character map replaced by a symbol map (platform 3, encoding 0)
// that has the printable ASCII glyphs at U+F020 to U+F07E, as symbol fonts keep them.
std::vector<uint8_t> AsSymbolFont(const std::vector<uint8_t>& font)
{
    fontengine::FontEngineAllocator allocator = fontengine::MallocEngineAllocator();
    fontengine::EngineStatus status = 0;
    fontengine::FontTableSource* source =
        fontengine::CreateMemoryFontSource(&allocator, &status, font.data(), font.size(), nullptr);
    fontengine::FontFace* face = fontengine::CreateFontFace(&allocator, &status, source, 0);
    std::vector<uint8_t> cmap;
    auto u16 = [&cmap](uint32_t v) {
        cmap.push_back(uint8_t(v >> 8));
        cmap.push_back(uint8_t(v));
    };
    for (uint32_t v : {0u, 1u, 3u, 0u, 0u, 12u})  // one map, platform 3, encoding 0, at 12
        u16(v);
    for (uint32_t v : {6u, 10u + 2 * 95, 0u, 0xF020u, 95u})  // format 6 from U+F020
        u16(v);
    for (uint32_t c = 0x20; c < 0x7F; ++c)
        u16(face ? fontengine::GetGlyphForChar(&status, face, c) : 0);
    fontengine::DestroyFontFace(face);
    if (source)
        source->Destroy(source);
    std::vector<uint8_t> out = font;
    while (out.size() % 4)
        out.push_back(0);
    const uint32_t at = uint32_t(out.size());
    out.insert(out.end(), cmap.begin(), cmap.end());
    const uint32_t tables = uint32_t(font[4]) << 8 | font[5];
    for (uint32_t k = 0; k < tables; ++k) {
        uint8_t* record = &out[12 + 16 * k];
        if (std::memcmp(record, "cmap", 4) != 0)
            continue;
        const uint32_t length = uint32_t(cmap.size());
        for (int b = 0; b < 4; ++b) {
            record[8 + b] = uint8_t(at >> (24 - 8 * b));
            record[12 + b] = uint8_t(length >> (24 - 8 * b));
        }
    }
    return out;
}

// A symbol font's characters take its re-mapping (character | 0xF000) in content of file version
// 13 on: the line of "AVA Tom" in the symbol copy of a font is as wide as in the font itself.
// In older content the characters stay unmapped and other fonts show them.
TEST_F(TextEngineCase, SymbolFontCharactersRemapFromVersion13)
{
    if (!std::filesystem::exists(kNimbusSans))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    const std::vector<uint8_t> program = FileBytes(kNimbusSans);
    const std::vector<uint8_t> symbol = AsSymbolFont(program);
    auto width = [&](const std::vector<uint8_t>& font, uint8_t version) {
        MovieSpec spec;
        spec.version = version;
        spec.source = DocumentSource(LinesProgram("Embedded Sans", 20, "AVA Tom", 500, 0, "en", "embeddedCFF"));
        spec.firstFrame = [&](swftest::SwfBuilder& b) {
            b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(kHasFontData).Str("Embedded Sans").Raw(font).bytes);
        };
        Movie m(BuildMovie(spec));
        std::string result;
        const std::vector<TracedLine> lines = ParseLines(m.lines, &result);
        EXPECT_EQ(lines.size(), 1u) << Joined(m.lines);
        return lines.empty() ? -1.0 : lines[0].width;
    };
    const double plain = width(program, 13);
    EXPECT_GT(plain, 0);
    EXPECT_NEAR(width(symbol, 13), plain, 1.0 / 2048);
    EXPECT_NEAR(width(symbol, 43), plain, 1.0 / 2048);
    EXPECT_GT(std::abs(width(symbol, 12) - plain), 1.0);
}

TEST_F(TextEngineCase, AnEmptyTextIsCompleteAtOnceAndAZeroWidthMakesNoLine)
{
    const std::string empty = LinesProgram("DejaVu Sans", 16, "", 100);
    EXPECT_EQ(TracesOf(empty), (std::vector<std::string>{"complete"}));
    // Width 0 without the fit flag returns at once; the result stays unset.
    const std::string zero = LinesProgram("DejaVu Sans", 16, "words", 0);
    EXPECT_EQ(TracesOf(zero), (std::vector<std::string>{"null"}));
    // A width or offset that is no number fits nothing rather than something undefined.
    std::string nan = LinesProgram("DejaVu Sans", 16, "words", 777);
    for (size_t at; (at = nan.find("pushshort 777")) != std::string::npos;)
        nan.replace(at, 13, "pushnan");
    EXPECT_EQ(TracesOf(nan), (std::vector<std::string>{"insufficientWidth"}));
    std::string nanOffset = LinesProgram("DejaVu Sans", 16, "a\\tb", 100, 777);
    for (size_t at; (at = nanOffset.find("pushshort 777")) != std::string::npos;)
        nanOffset.replace(at, 13, "pushnan");
    const std::vector<std::string> traces = TracesOf(nanOffset);
    ASSERT_EQ(traces.size(), 2u) << Joined(traces);
    EXPECT_EQ(traces[1], "complete");
}

TEST_F(TextEngineCase, ContentElementStandsOnlyAsASubclassAndALeafNeedsAFormat)
{
    std::string ctor = TracesError("        findpropstrict \"kestrel.text.engine\"::ContentElement\n"
                                   "        constructprop \"kestrel.text.engine\"::ContentElement, 0\n        pop\n",
                                   1);
    // A text element without a format: its block makes no line. The error does not reach the
    // script that asked for the line: the player reports it as uncaught and the call gives null.
    ctor += "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
            "        findpropstrict \"kestrel.text.engine\"::TextElement\n" + Str("no format") +
            "        constructprop \"kestrel.text.engine\"::TextElement, 1\n"
            "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal3\n";
    ctor += TracesError("        findpropstrict trace\n        getlocal3\n        callproperty createTextLine, 0\n"
                        "        callpropvoid trace, 1\n",
                        2);
    ctor += TraceProperties(3, {"firstLine"});
    // A boundary search builds the paragraph the same way: the error is reported as uncaught and
    // the search, finding nothing, throws ArgumentError 2006 to the script.
    ctor += TracesError("        getlocal3\n        pushint 0\n        callproperty findNextAtomBoundary, 1\n"
                        "        pop\n",
                        3);
    ctor += Handler(1) + Handler(2) + Handler(3);
    const std::string uncaught =
        "IllegalOperationError: Error #2175: One or more elements of the content of the TextBlock has a null "
        "ElementFormat.";
    EXPECT_EQ(TracesOf(ctor),
              (std::vector<std::string>{"2012", uncaught, "\tat Main()", "null", "null", uncaught, "\tat Main()",
                                        "2006"}));
}

TEST_F(TextEngineCase, TrackingWidensLinesAndHalfASurrogatePairIsRefused)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    std::string result;
    const std::vector<TracedLine> plain = ParseLines(TracesOf(LinesProgram("DejaVu Sans", 16, "abcd", 500)), &result);
    const std::vector<TracedLine> tracked = ParseLines(
        TracesOf(LinesProgram("DejaVu Sans", 16, "abcd", 500, 0, "en", "device", Set(2, "trackingRight", "        pushbyte 3\n"))),
        &result);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(tracked.size(), 1u);
    // Three pixels after each character but the last, whose tracking would stand at the line's end.
    EXPECT_NEAR(tracked[0].width - plain[0].width, 9, 3.0 + 1.0 / 64);
    EXPECT_GT(tracked[0].width - plain[0].width, 8.9);

    const std::string lone = "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Str("DejaVu Sans") +
                             "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n        coerce_a\n        setlocal1\n"
                             "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
                             "        findpropstrict \"kestrel.text.engine\"::TextElement\n"
                             "        getlex String\n        pushint 55296\n        callproperty fromCharCode, 1\n"
                             "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n        getlocal1\n"
                             "        constructprop \"kestrel.text.engine\"::ElementFormat, 1\n"
                             "        constructprop \"kestrel.text.engine\"::TextElement, 2\n"
                             "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal3\n" +
                             TracesError("        findpropstrict trace\n        getlocal3\n"
                                         "        callproperty createTextLine, 0\n        callpropvoid trace, 1\n",
                                         1) +
                             Handler(1);
    // Reported as uncaught, not to the script that asked for the line, which gets null.
    EXPECT_EQ(TracesOf(lone),
              (std::vector<std::string>{"Error: Error #2192: An unpaired Unicode surrogate was encountered in the input.",
                                        "\tat Main()", "null"}));
}

TEST_F(TextEngineCase, TabsStopEvery48PixelsFromTheBlocksOrigin)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fonttest::ScratchDir scratch;
    const std::vector<fonttest::ShapedGlyph> b = fonttest::HarfBuzz(kDejaVuSans, "b", scratch.path);
    ASSERT_EQ(b.size(), 1u);
    const double bWidth = b[0].xAdvance * 16 / 2048.0;
    struct Case {
        const char* text;
        int offset;
        double width;  // the tab's stop, then "b"
    } cases[] = {
        {"a\\tb", 0, 48 + bWidth},
        {"a\\tb", 10, 38 + bWidth},
        {"a\\t\\tb", 0, 96 + bWidth},
        {"a\\tb", 40, 56 + bWidth},
    };
    for (const Case& c : cases) {
        std::string result;
        const std::vector<TracedLine> lines =
            ParseLines(TracesOf(LinesProgram("DejaVu Sans", 16, c.text, 500, c.offset)), &result);
        ASSERT_EQ(lines.size(), 1u) << c.text << " " << c.offset;
        EXPECT_NEAR(lines[0].width, c.width, 1.0 / 2048) << c.text << " " << c.offset;
    }
}

// A line says whether its fit met a tab: the first line of "a\tb c" holds one, a line of the
// text after the tab holds none.
TEST_F(TextEngineCase, LinesSayWhetherTheyHoldATab)
{
    const std::string description = "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
                                    Str("DejaVu Sans") +
                                    "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n"
                                    "        coerce_a\n        setlocal1\n";
    struct Case {
        const char* text;
        const char* traced;
    } cases[] = {
        {"ab", "false"},
        {"a\\tb", "true"},
        {"\\t", "true"},
        {"a b", "false"},
    };
    for (const Case& c : cases) {
        const std::string ctor = FirstTextLineOnStage(description, 16, c.text, 500, "        pushbyte 0\n",
                                                      "        pushbyte 20\n") +
                                 TraceProperties(4, {"hasTabs"});
        EXPECT_EQ(TracesOf(ctor), std::vector<std::string>{c.traced}) << c.text;
    }
}

// Our line's coverage (how far a pixel is from the stage's background) against a reference
// image's alpha placed at (left, top): the two inks, their summed difference, and the ink
// within 10 pixels around the box grown by `margin` but outside it.
struct InkComparison {
    double ours = 0, theirs = 0, difference = 0, outside = 0;
};
InkComparison CompareInk(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& reference, int32_t width,
                         int32_t height, int32_t left, int32_t top, int32_t margin)
{
    InkComparison c;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int32_t theirs = reference[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3];
            const int32_t mine = StageInk(frame, left + x, top + y);
            c.ours += mine;
            c.theirs += theirs;
            c.difference += std::abs(mine - theirs);
        }
    for (int32_t y = top - 10; y < top + height + 10; ++y)
        for (int32_t x = left - 10; x < left + width + 10; ++x)
            if (x < left - margin || y < top - margin || x >= left + width + margin || y >= top + height + margin)
                c.outside += StageInk(frame, x, y);
    return c;
}

TEST_F(TextEngineCase, ALineShowsTheGlyphsHbViewDrawsWhereItDrawsThem)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const std::string text = "Hamburgefonstiv";
    const int size = 24;
    std::vector<uint8_t> reference;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(HbViewText(kDejaVuSans, size, text, "", scratch.path(), &w, &h, &reference));
    const int32_t refWidth = int32_t(w), refHeight = int32_t(h);

    // hb-view puts the baseline at the font's ascender (1901 of 2048 units) rounded to whole
    // pixels below the top (measured: the line matches best there); the line stands there, at
    // (100, 100) of the stage, in black.
    constexpr int32_t kLeft = 100, kTop = 100;
    const double baseline = kTop + std::round(1901.0 / 2048 * size);
    const std::string ctor = LinesProgram("DejaVu Sans", size, text, 1000) +
                             "        getlocal3\n        getproperty firstLine\n        coerce_a\n        setlocal 4\n" +
                             Set(4, "x", "        pushshort " + std::to_string(kLeft) + "\n") +
                             Set(4, "y", "        pushdouble " + std::to_string(baseline) + "\n") +
                             "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    // The host's text renderer draws the line into a canvas of its own, a purgeable surface of
    // the bitmap cache.
    const uint32_t canvasesBefore = render::SharedBitmapCache().Count(kCacheKindDeviceText);
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), 2u) << m.lines.back();
    const std::vector<uint8_t> frame = StageFrame(m);
    EXPECT_GT(render::SharedBitmapCache().Count(kCacheKindDeviceText), canvasesBefore) << "drawn into a canvas";
    ASSERT_EQ(frame.size(), size_t(kStageWidth * kStageHeight * 4));

    // Nothing is drawn outside the reference's box.
    const InkComparison ink = CompareInk(frame, reference, refWidth, refHeight, kLeft, kTop, 0);
    const double ourInk = ink.ours, theirInk = ink.theirs, difference = ink.difference, outside = ink.outside;
    ASSERT_GT(theirInk, 0);
    EXPECT_NEAR(ourInk / theirInk, 1.0, 0.03);
    // Both draw the same unhinted coverage at pens rounded to pixels, the line's from the
    // engine's layout, hb-view's from HarfBuzz's: 0.007 of the ink measured (0.135 when the
    // line was the engine's coverage on quarter pixels), while a line a quarter pixel off
    // gives 0.24.
    EXPECT_LT(difference / theirInk, 0.05);
    EXPECT_EQ(outside, 0);
}

// A line of an embedded font (DejaVu Sans in a DefineFont4 tag) in each rendering mode is
// drawn as glyph bitmaps (the glyph cache gains entries) that cover what hb-view draws.
struct EmbeddedLineCase {
    const char* name;
    const char* renderingMode;
    const char* hinting;
    double inkTolerance;       // of the ink ratio to hb-view's
    double differenceLimit;    // summed difference over hb-view's ink
    int size = 24;
    const char* text = "Hamburgefonstiv";
    bool bitmaps = true;       // too large for bitmaps: the outlines
};

class EmbeddedLineBitmaps : public testing::TestWithParam<EmbeddedLineCase> {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

TEST_P(EmbeddedLineBitmaps, DrawTheGlyphsHbViewDrawsAsCachedBitmaps)
{
    const EmbeddedLineCase& c = GetParam();
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const std::string text = c.text;
    const int size = c.size;
    std::vector<uint8_t> reference;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(HbViewText(kDejaVuSans, size, text, "", scratch.path(), &w, &h, &reference));
    const int32_t refWidth = int32_t(w), refHeight = int32_t(h);
    const std::vector<uint8_t> program = FileBytes(kDejaVuSans);
    constexpr int32_t kLeft = 100, kTop = 60;
    const double baseline = kTop + std::round(1901.0 / 2048 * size);
    const std::string ctor =
        FirstTextLineOnStage("        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Str("Embedded Sans") +
                                 Str("normal") + Str("normal") + Str("embeddedCFF") + Str(c.renderingMode) +
                                 Str(c.hinting) +
                                 "        constructprop \"kestrel.text.engine\"::FontDescription, 6\n"
                                 "        coerce_a\n        setlocal1\n",
                             size, text, 1000, "        pushshort " + std::to_string(kLeft) + "\n",
                             "        pushdouble " + std::to_string(baseline) + "\n") +
        TraceProperties(3, {"textLineCreationResult"});
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    spec.firstFrame = [&](swftest::SwfBuilder& b) {
        b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(kHasFontData).Str("Embedded Sans").Raw(program).bytes);
    };
    // The cache is made with the first glyph bitmap, by this case or an earlier one.
    const auto cached = [] {
        return AdvancedTextContext::Exists() && AdvancedTextContext::Get().bitmapCache
                   ? AdvancedTextContext::Get().bitmapCache->entryCount
                   : 0u;
    };
    const uint32_t cachedBefore = cached();
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines, (std::vector<std::string>{"success"}));
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kStageWidth * kStageHeight * 4));
    if (c.bitmaps)
        EXPECT_GT(cached(), cachedBefore) << "drawn as glyph bitmaps";
    else
        EXPECT_EQ(cached(), cachedBefore) << "drawn as outlines";

    // Glyph bitmaps may reach a pixel past the reference's box, nothing further.
    const InkComparison ink = CompareInk(frame, reference, refWidth, refHeight, kLeft, kTop, 1);
    const double ourInk = ink.ours, theirInk = ink.theirs, difference = ink.difference, outside = ink.outside;
    ASSERT_GT(theirInk, 0);
    EXPECT_NEAR(ourInk / theirInk, 1.0, c.inkTolerance);
    EXPECT_LT(difference / theirInk, c.differenceLimit);
    EXPECT_EQ(outside, 0);
    // The service's faces go with it: the line then draws the outlines of its drawing.
    TextEngineService::Release();
    const std::vector<uint8_t> after = StageFrame(m);
    const InkComparison outlines = CompareInk(after, reference, refWidth, refHeight, kLeft, kTop, 1);
    EXPECT_NEAR(outlines.ours / theirInk, 1.0, 0.05);
}

// Measured against hb-view's unhinted render: normal (hinted by the font's own program) ink
// 1.047, difference 0.259; advanced fitted to sub-pixels 0.984 and 0.253; advanced unfitted
// 0.928 and 0.163. A line half a pixel off differs by about 0.39.
const EmbeddedLineCase kEmbeddedLineCases[] = {
    {"NormalHinted", "normal", "horizontalStem", 0.1, 0.32},
    {"AdvancedStems", "cff", "horizontalStem", 0.1, 0.32},
    {"AdvancedUnfitted", "cff", "none", 0.1, 0.22},
    // Past 100 pixels both modes draw the outlines (measured 1.00 and 0.03, as outlines do).
    {"NormalLarge", "normal", "horizontalStem", 0.03, 0.1, 120, "Hag", false},
    {"AdvancedLarge", "cff", "none", 0.03, 0.1, 120, "Hag", false},
};
INSTANTIATE_TEST_SUITE_P(RenderingModes, EmbeddedLineBitmaps, testing::ValuesIn(kEmbeddedLineCases),
                         [](const testing::TestParamInfo<EmbeddedLineCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// A group of two elements in two formats: "Red " in red at 16 pixels, then "Blue" in blue at 32.
// Locals: 1 and 2 the formats, 8 the elements, 5 the group, 3 the block, 4 the line.
std::string GroupProgram()
{
    auto format = [](int reg, int size, const char* colour) {
        return "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
               "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Str("DejaVu Sans") +
               "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n"
               "        pushshort " + std::to_string(size) + "\n        pushuint " + colour + "\n"
               "        constructprop \"kestrel.text.engine\"::ElementFormat, 3\n        coerce_a\n"
               "        setlocal " + std::to_string(reg) + "\n";
    };
    auto element = [](const char* text, int reg) {
        return "        findpropstrict \"kestrel.text.engine\"::TextElement\n" + Str(text) +
               "        getlocal " + std::to_string(reg) + "\n"
               "        constructprop \"kestrel.text.engine\"::TextElement, 2\n";
    };
    return format(1, 16, "16711680") + format(2, 32, "255") +
           "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.text.engine\"::ContentElement\n"
           "        applytype 1\n        construct 0\n        coerce_a\n        setlocal 8\n"
           "        getlocal 8\n" + element("Red ", 1) + "        callpropvoid push, 1\n"
           "        getlocal 8\n" + element("Blue", 2) + "        callpropvoid push, 1\n"
           "        findpropstrict \"kestrel.text.engine\"::GroupElement\n        getlocal 8\n"
           "        constructprop \"kestrel.text.engine\"::GroupElement, 1\n        coerce_a\n        setlocal 5\n"
           "        findpropstrict \"kestrel.text.engine\"::TextBlock\n        getlocal 5\n"
           "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n        coerce_a\n        setlocal3\n"
           "        getlocal3\n        callproperty createTextLine, 0\n        coerce_a\n        setlocal 4\n";
}

TEST_F(TextEngineCase, AGroupLaysItsElementsOutInOneLineInTheirOwnFormats)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string trace = GroupProgram() + TraceProperties(5, {"rawText", "elementCount"}) +
                              "        findpropstrict trace\n        getlocal 5\n        pushbyte 1\n"
                              "        callproperty getElementAt, 1\n        getproperty textBlockBeginIndex\n"
                              "        callpropvoid trace, 1\n" +
                              TraceProperties(4, {"rawTextLength", "atomCount", "ascent", "descent"}) +
                              Set(4, "x", "        pushshort 50\n") + Set(4, "y", "        pushshort 100\n") +
                              "        getlocal0\n        getlocal 4\n        callpropvoid addChild, 1\n";
    MovieSpec spec;
    spec.source = DocumentSource(trace);
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), 3u) << Joined(m.lines);
    EXPECT_EQ(m.lines[0], "Red Blue 2");
    EXPECT_EQ(m.lines[1], "4");
    // The line's ascent and descent are the larger font's: DejaVu Sans's typographic ascender
    // and descender of its OS/2 table (1556 and 492 units of 2048) at 32 pixels.
    std::istringstream in(m.lines[2]);
    int length = 0, atoms = 0;
    double ascent = 0, descent = 0;
    in >> length >> atoms >> ascent >> descent;
    EXPECT_EQ(length, 8);
    EXPECT_EQ(atoms, 8);
    EXPECT_NEAR(ascent, 1556.0 / 2048 * 32, 1.0 / 2048);
    EXPECT_NEAR(descent, 492.0 / 2048 * 32, 1.0 / 2048);

    // Red ink left of where "Blue" starts, blue ink right of it, nothing else coloured.
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kStageWidth * kStageHeight * 4));
    int red = 0, blue = 0, misplaced = 0;
    for (int32_t y = 60; y < 120; ++y)
        for (int32_t x = 40; x < 200; ++x) {
            const uint8_t* p = frame.data() + (size_t(y) * kStageWidth + size_t(x)) * 4;
            // Four bytes, blue first.
            const bool isRed = p[2] > 128 && p[0] < 64 && p[1] < 64;
            const bool isBlue = p[0] > 128 && p[2] < 64 && p[1] < 64;
            red += isRed;
            blue += isBlue;
            // "Red " ends before 50 + 40 pixels; "Blue" starts after it.
            misplaced += (isRed && x >= 90) || (isBlue && x < 85);
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(blue, 150);
    EXPECT_EQ(misplaced, 0);
}

TEST_F(TextEngineCase, ScriptsOnlyGiveLinesUpAndReleasedLinesLeaveTheList)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // Three lines of a narrow column; the second released (the third no longer holds), the third
    // given up by script.
    std::string ctor = LinesProgram("DejaVu Sans", 16, "one two three", 50);
    auto line = [](const char* which) {
        return "        getlocal3\n        getproperty " + std::string(which) + "\n        coerce_a\n";
    };
    ctor += line("firstLine") + "        getproperty nextLine\n        coerce_a\n        setlocal 6\n";
    ctor += line("lastLine") + "        coerce_a\n        setlocal 7\n";
    ctor += "        getlocal3\n        getlocal 6\n        getlocal 6\n        callpropvoid releaseLines, 2\n";
    ctor += TraceProperties(6, {"validity", "textBlock"}) + TraceProperties(7, {"validity"});
    ctor += "        findpropstrict trace\n        getlocal3\n        getproperty firstLine\n"
            "        getproperty nextLine\n        getlocal 7\n        strictequals\n        callpropvoid trace, 1\n";
    ctor += TracesError(Set(7, "validity", Str("valid")), 1);
    ctor += Set(7, "validity", Str("static")) + TraceProperties(7, {"validity", "textBlock"});
    ctor += TracesError(Set(7, "validity", Str("invalid")), 2);
    ctor += TracesError(Set(7, "validity", Str("sometimes")), 3);
    ctor += TracesError("        getlocal3\n        getlocal 6\n        pushshort 100\n"
                        "        callproperty createTextLine, 2\n        pop\n",
                        4);
    ctor += Handler(1) + Handler(2) + Handler(3) + Handler(4);
    const std::vector<std::string> traces = TracesOf(ctor);
    ASSERT_GE(traces.size(), 4u) << Joined(traces);
    // The three lines and the result first.
    EXPECT_EQ(traces[3], "complete");
    EXPECT_EQ(std::vector<std::string>(traces.begin() + 4, traces.end()),
              (std::vector<std::string>{"invalid null", "invalid", "true", "2008", "static null", "2008",
                                        "2008", "2004"}));
}

TEST_F(TextEngineCase, ARecreatedLineIsTheSameObjectAndTheLinesAfterItGiveWay)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // Three lines of "one two three" at 50 pixels; locals 6, 7 and 8 hold them.
    std::string ctor = LinesProgram("DejaVu Sans", 16, "one two three", 50);
    ctor += "        getlocal3\n        getproperty firstLine\n        coerce_a\n        setlocal 6\n"
            "        getlocal 6\n        getproperty nextLine\n        coerce_a\n        setlocal 7\n"
            "        getlocal 7\n        getproperty nextLine\n        coerce_a\n        setlocal 8\n";
    // The second again, after the first: the same object, valid, before the third, which gave way.
    ctor += "        findpropstrict trace\n        getlocal3\n        getlocal 7\n        getlocal 6\n"
            "        pushshort 50\n        callproperty recreateTextLine, 3\n        getlocal 7\n        strictequals\n"
            "        getlocal 7\n        getproperty validity\n        getlocal 8\n        getproperty validity\n"
            "        getlocal 7\n        getproperty nextLine\n        getlocal 8\n        strictequals\n"
            "        getlocal 7\n        getproperty textBlockBeginIndex\n        callpropvoid trace, 5\n";
    // With no width the first holds nothing and is in no list, still of the block; the list
    // starts at the second.
    ctor += "        findpropstrict trace\n        getlocal3\n        getlocal 6\n        pushnull\n        pushbyte 0\n"
            "        callproperty recreateTextLine, 3\n"
            "        getlocal 6\n        getproperty validity\n        getlocal 6\n        getproperty rawTextLength\n"
            "        getlocal 6\n        getproperty textBlock\n        getlocal3\n        strictequals\n"
            "        getlocal3\n        getproperty firstLine\n        getlocal 7\n        strictequals\n"
            "        getlocal3\n        getproperty textLineCreationResult\n        callpropvoid trace, 6\n";
    ctor += TracesError("        getlocal3\n        pushnull\n        callproperty recreateTextLine, 1\n        pop\n", 1);
    ctor += TracesError("        getlocal3\n        getlocal 7\n        getlocal 7\n"
                        "        callproperty recreateTextLine, 2\n        pop\n",
                        2);
    ctor += Handler(1) + Handler(2);
    const std::vector<std::string> traces = TracesOf(ctor);
    ASSERT_EQ(traces.size(), 8u) << Joined(traces);
    EXPECT_EQ(traces[4], "true valid invalid true 4");
    EXPECT_EQ(traces[5], "null invalid 0 true true insufficientWidth");
    EXPECT_EQ(traces[6], "2004");
    EXPECT_EQ(traces[7], "2004");
}

TEST_F(TextEngineCase, ALineMadeAgainInTheMiddleRestoresTheLinesAfterItWhenItEndsWhereTheOldOneDid)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // "one two three" at 50 pixels: "one ", "two ", "three"; locals 6, 7 and 8 hold them.
    auto program = [](int width) {
        std::string ctor = LinesProgram("DejaVu Sans", 16, "one two three", 50);
        ctor += "        getlocal3\n        getproperty firstLine\n        coerce_a\n        setlocal 6\n"
                "        getlocal 6\n        getproperty nextLine\n        coerce_a\n        setlocal 7\n"
                "        getlocal 7\n        getproperty nextLine\n        coerce_a\n        setlocal 8\n";
        // A new second line after the first.
        ctor += "        getlocal3\n        getlocal 6\n        pushshort " + std::to_string(width) +
                "\n        callproperty createTextLine, 2\n        coerce_a\n        setlocal 9\n";
        ctor += "        findpropstrict trace\n"
                "        getlocal 7\n        getproperty validity\n"
                "        getlocal 8\n        getproperty validity\n"
                "        getlocal 9\n        getproperty rawTextLength\n"
                "        getlocal 8\n        getproperty rawTextLength\n"
                "        getlocal 6\n        getproperty nextLine\n        getlocal 9\n        strictequals\n"
                "        getlocal 9\n        getproperty nextLine\n        getlocal 8\n        strictequals\n"
                "        getlocal3\n        getproperty lastLine\n        getlocal 8\n        strictequals\n"
                "        callpropvoid trace, 7\n";
        return ctor;
    };
    const std::vector<std::string> same = TracesOf(program(50));
    ASSERT_EQ(same.size(), 5u) << Joined(same);
    EXPECT_EQ(same[4], "invalid valid 4 5 true true true");
    // Narrower: the new line ends inside the old second line, which then follows it, invalid,
    // holding the rest of its text; the third may no longer hold. The list still covers the text.
    const std::vector<std::string> narrow =
        TracesOf(program(25) + "        findpropstrict trace\n        getlocal 9\n        getproperty nextLine\n"
                               "        getlocal 7\n        strictequals\n        callpropvoid trace, 1\n" +
                 TraceProperties(7, {"rawTextLength"}));
    ASSERT_EQ(narrow.size(), 7u) << Joined(narrow);
    std::istringstream in(narrow[4]);
    std::string second, third;
    int newLength = 0, thirdLength = 0;
    in >> second >> third >> newLength >> thirdLength;
    EXPECT_EQ(second, "invalid");
    EXPECT_EQ(third, "possiblyInvalid");
    EXPECT_LT(newLength, 4);
    EXPECT_EQ(narrow[5], "true");
    EXPECT_EQ(4 + newLength + std::atoi(narrow[6].c_str()) + thirdLength, 13);
}

} // namespace

namespace {


TEST_F(TextEngineCase, ALinesDumpListsHarfBuzzsGlyphsAtTheirPensAndOneClusterACharacter)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string text = "office WAVE";
    fonttest::ScratchDir scratch;
    const std::vector<fonttest::ShapedGlyph> shaped = fonttest::HarfBuzz(kDejaVuSans, text, scratch.path);
    ASSERT_FALSE(shaped.empty());
    // One line, dumped; then the same line once it was given up, and the block's dump.
    std::string ctor = LinesProgram("DejaVu Sans", 20, text, 1000);
    ctor += "        findpropstrict trace\n        getlocal3\n        getproperty firstLine\n"
            "        callproperty dump, 0\n        callpropvoid trace, 1\n"
            "        findpropstrict trace\n        getlocal3\n        callproperty dump, 0\n        callpropvoid trace, 1\n"
            "        getlocal3\n        getproperty firstLine\n" + Str("invalid") +
            "        setproperty validity\n"
            "        findpropstrict trace\n        getlocal3\n        getproperty firstLine\n"
            "        callproperty dump, 0\n        callpropvoid trace, 1\n";
    const std::vector<std::string> traces = TracesOf(ctor);
    std::vector<std::string> line, block;
    std::string last;
    int part = 0;
    for (const std::string& t : traces) {
        // Each dump ends its last element with a line end.
        if (t.empty())
            continue;
        if (t.rfind("<?xml", 0) == 0 || t == "null")
            ++part;
        else if (part == 1)
            line.push_back(t);
        else if (part == 2)
            block.push_back(t);
        last = t;
    }
    EXPECT_EQ(last, "null") << Joined(traces);
    ASSERT_GE(line.size(), 6u) << Joined(traces);
    EXPECT_EQ(line.front().rfind("<line ascent='", 0), 0u) << line.front();
    EXPECT_EQ(Attribute(line.front(), "rotation"), "0");
    EXPECT_EQ(line[1], "  <elements>");
    EXPECT_EQ(line.back(), "</line>");

    std::vector<std::string> glyphs, clusters;
    for (const std::string& l : line) {
        if (l.find("<glyph ") != std::string::npos)
            glyphs.push_back(l);
        if (l.find("<cluster ") != std::string::npos)
            clusters.push_back(l);
    }
    ASSERT_EQ(glyphs.size(), shaped.size()) << Joined(line);
    double pen = 0;
    const double scale = 20 / 2048.0;
    for (size_t i = 0; i < shaped.size(); ++i) {
        SCOPED_TRACE(glyphs[i]);
        EXPECT_EQ(glyphs[i].rfind("    <glyph isEmbedded='n' fontName='DejaVu Sans' isBold='n' isItalic='n' gid='", 0),
                  0u);
        EXPECT_EQ(Attribute(glyphs[i], "gid"), std::to_string(shaped[i].glyph));
        EXPECT_EQ(Attribute(glyphs[i], "pointSize"), "20.00000000000");
        EXPECT_NEAR(std::stod(Attribute(glyphs[i], "x")), pen + shaped[i].xOffset * scale, (i + 1) / 2048.0);
        EXPECT_EQ(Attribute(glyphs[i], "y"), "0.00000000000");
        EXPECT_EQ(Attribute(glyphs[i], "color").size(), 9u);
        pen += shaped[i].xAdvance * scale;
    }
    // A cluster for each caret stop: at most one a character, at least one a glyph.
    ASSERT_LE(clusters.size(), text.size()) << Joined(line);
    ASSERT_GE(clusters.size(), shaped.size()) << Joined(line);
    EXPECT_EQ(Attribute(clusters.front(), "wordBoundaryOnLeft"), "y");
    EXPECT_EQ(Attribute(clusters.front(), "xLeft"), "0.00000000000");
    for (size_t i = 1; i < clusters.size(); ++i)
        EXPECT_GE(std::stod(Attribute(clusters[i], "xLeft")), std::stod(Attribute(clusters[i - 1], "xLeft")));

    // The block writes the same line element one level deeper.
    ASSERT_EQ(block.size(), line.size() + 2) << Joined(block);
    EXPECT_EQ(block.front(), "<block>");
    EXPECT_EQ(block.back(), "</block>");
    for (size_t i = 0; i < line.size(); ++i)
        EXPECT_EQ(block[i + 1], "  " + line[i]);
}

// A format's alpha reaches its glyphs cut toward zero, not rounded: 0.5 of 255 is 0x7F.
TEST_F(TextEngineCase, AFormatsAlphaReachesItsGlyphsCutTowardZero)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    struct Case {
        const char* alpha;
        const char* colour;
    } cases[] = {{"0.5", "#7F336699"}, {"0.999", "#FE336699"}, {"1", "#FF336699"}, {"0.003", "#00336699"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        const std::string format = Set(2, "color", "        pushint 3368601\n") +
                                   Set(2, "alpha", std::string("        pushdouble ") + c.alpha + "\n");
        std::string ctor = LinesProgram("DejaVu Sans", 20, "ab", 1000, 0, "en", "device", format);
        ctor += "        findpropstrict trace\n        getlocal3\n        getproperty firstLine\n"
                "        callproperty dump, 0\n        callpropvoid trace, 1\n";
        std::vector<std::string> colours;
        for (const std::string& t : TracesOf(ctor))
            if (t.find("<glyph ") != std::string::npos)
                colours.push_back(Attribute(t, "color"));
        ASSERT_EQ(colours.size(), 2u);
        for (const std::string& colour : colours)
            EXPECT_EQ(colour, c.colour);
    }
}

} // namespace

namespace {

std::string Construct(const char* cls, const std::vector<std::string>& pushes, int reg)
{
    std::string s = std::string("        findpropstrict \"kestrel.text.engine\"::") + cls + "\n";
    for (const std::string& p : pushes)
        s += p;
    return s + "        constructprop \"kestrel.text.engine\"::" + cls + ", " + std::to_string(pushes.size()) +
           "\n        coerce_a\n        setlocal " + std::to_string(reg) + "\n";
}

std::string ForLocale(const char* tag, int reg)
{
    return "        getlex \"kestrel.text.engine\"::TextJustifier\n" + Str(tag) +
           "        callproperty getJustifierForLocale, 1\n        coerce_a\n        setlocal " + std::to_string(reg) +
           "\n";
}

std::string Num(const char* v) { return std::string("        pushdouble ") + v + "\n"; }

TEST_F(TextEngineCase, JustifiersAndTabStopsKeepTheirDefaultsOrderAndErrors)
{
    std::string ctor;
    // Locales: East Asian only for the exact lower-case tags.
    ctor += ForLocale("ja-JP", 1) + TraceProperties(1, {"locale", "lineJustification", "justificationStyle"});
    ctor += ForLocale("JA", 2) + TraceProperties(2, {"locale", "lineJustification", "letterSpacing"});
    ctor += TracesError(ForLocale("j", 3), 1);
    // Spacings stay between their neighbours, NaN aside; set in the right order they pass.
    ctor += Construct("SpaceJustifier", {}, 4) +
            TraceProperties(4, {"locale", "lineJustification", "minimumSpacing", "optimumSpacing", "maximumSpacing"});
    ctor += TracesError(Set(4, "minimumSpacing", Num("1.2")), 2);
    ctor += Set(4, "maximumSpacing", Num("3")) + Set(4, "optimumSpacing", Num("2")) +
            Set(4, "minimumSpacing", Num("1.2")) +
            TraceProperties(4, {"minimumSpacing", "optimumSpacing", "maximumSpacing"});
    ctor += Set(4, "maximumSpacing", "        pushnan\n") + TraceProperties(4, {"maximumSpacing"});
    // A clone copies the spacings as they are.
    ctor += Construct("SpaceJustifier", {Str("fr"), Str("allIncludingLast"), "        pushtrue\n"}, 5) +
            Set(5, "minimumSpacing", Num("0.2")) + Set(5, "optimumSpacing", Num("0.4")) +
            Set(5, "maximumSpacing", Num("0.6")) +
            "        getlocal 5\n        callproperty clone, 0\n        coerce_a\n        setlocal 6\n" +
            TraceProperties(6, {"locale", "lineJustification", "letterSpacing", "minimumSpacing", "optimumSpacing",
                                "maximumSpacing"});
    ctor += Construct("EastAsianJustifier", {}, 7) + Set(7, "composeTrailingIdeographicSpaces", "        pushtrue\n") +
            "        getlocal 7\n        callproperty clone, 0\n        coerce_a\n        setlocal 6\n" +
            TraceProperties(6, {"locale", "lineJustification", "justificationStyle", "composeTrailingIdeographicSpaces"});
    ctor += TracesError(Set(7, "justificationStyle", Str("pushAround")), 3);
    ctor += TracesError(Set(7, "lineJustification", "        pushnull\n"), 4);
    ctor += TracesError(Construct("TextJustifier", {Str("en"), Str("unjustified")}, 8), 5);
    // Tab stops.
    ctor += Construct("TabStop", {}, 8) + TraceProperties(8, {"alignment", "position", "decimalAlignmentToken"});
    ctor += Construct("TabStop", {Str("decimal"), Num("40.5"), Str(",")}, 8) +
            TraceProperties(8, {"alignment", "position", "decimalAlignmentToken"});
    ctor += TracesError(Set(8, "position", Num("-1")), 6);
    ctor += TracesError(Set(8, "alignment", Str("middle")), 7);
    ctor += Set(8, "decimalAlignmentToken", Str("")) + TraceProperties(8, {"decimalAlignmentToken"});
    std::string body = ctor;
    for (int k = 1; k <= 7; ++k)
        body += Handler(k);
    EXPECT_EQ(TracesOf(body), (std::vector<std::string>{
                                  "ja-JP allButLast pushInKinsoku",
                                  "JA unjustified false",
                                  "2004",
                                  "en unjustified 0.5 1 1.5",
                                  "2004",
                                  "1.2 2 3",
                                  "NaN",
                                  "fr allIncludingLast true 0.2 0.4 0.6",
                                  "ja allButLast pushInKinsoku true",
                                  "2008",
                                  "2007",
                                  "2012",
                                  "start 0 ",
                                  "decimal 40.5 ,",
                                  "2004",
                                  "2008",
                                  "",
                              }));
}

// Only the player's own abstract classes refuse to be made: a movie's class of the same short
// name in a package of its own is made, and passes its arguments to the player's base.
TEST_F(TextEngineCase, AMoviesClassNamedAsAnAbstractPlayerClassIsMade)
{
    // Classes "mine"::TextJustifier and "mine"::ContentElement, each over the player's class of
    // its short name.
    struct Sub {
        std::string base, superArgs;
        int argc;
    };
    const Sub subs[] = {{"TextJustifier", Str("ko") + Str("allButLast"), 2}, {"ContentElement", "", 0}};
    std::string classes, init, traits;
    for (const Sub& c : subs) {
        const std::string name = "\"mine\"::" + c.base, base = "\"kestrel.text.engine\"::" + c.base;
        classes += "class " + name + " extends " + base + " {\n    iinit () {\n        getlocal0\n" + c.superArgs +
                   "        constructsuper " + std::to_string(c.argc) +
                   "\n        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n";
        init += "        getlocal0\n        getlex " + base + "\n        pushscope\n        getlex " + base +
                "\n        newclass " + c.base + "\n        popscope\n        initproperty " + name + "\n";
        traits += "    class " + c.base + "\n"; // the block's own class of that name
    }
    const std::string script = classes + "script {\n    init {\n        getlocal0\n        pushscope\n" + init +
                               "        returnvoid\n    }\n" + traits + "}\n";
    std::string ctor = "        findpropstrict \"mine\"::TextJustifier\n"
                       "        constructprop \"mine\"::TextJustifier, 0\n        coerce_a\n        setlocal 4\n" +
                       TraceProperties(4, {"locale", "lineJustification"});
    ctor += "        findpropstrict \"mine\"::ContentElement\n"
            "        constructprop \"mine\"::ContentElement, 0\n        coerce_a\n        setlocal 5\n" +
            TraceProperties(5, {"textRotation", "elementFormat"});
    // The player's own classes still refuse.
    ctor += TracesError(Construct("TextJustifier", {Str("en"), Str("unjustified")}, 6), 1);
    ctor += TracesError(Construct("ContentElement", {}, 6), 2);
    ctor += Handler(1) + Handler(2);
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "", script);
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"ko allButLast", "rotate0 null", "2012", "2012"}));
}

// A block justified on every line stretches its word spaces to the width; its own justifier is
// a clone, so a change after it was given does not reach the block.
TEST_F(TextEngineCase, ABlockWithASpaceJustifierStretchesItsLinesToTheWidth)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string text = "The quick brown fox jumps over the lazy dog again and again";
    auto program = [&](const std::string& justification) {
        std::string s = LinesProgram("DejaVu Sans", 16, text, 200);
        // Made again with the justifier: the lines of the program above are released.
        s += Construct("SpaceJustifier", {Str("en"), Str(justification)}, 9) +
             "        getlocal3\n        getlocal 9\n        setproperty textJustifier\n" +
             Set(9, "lineJustification", Str("unjustified")) +
             "        getlocal3\n        getproperty textJustifier\n        getproperty lineJustification\n"
             "        coerce_a\n        setlocal 8\n        findpropstrict trace\n        getlocal 8\n"
             "        callpropvoid trace, 1\n"
             "        getlocal3\n        pushnull\n        pushshort 200\n        callproperty createTextLine, 2\n"
             "        coerce_a\n        setlocal 4\n" +
             TraceProperties(4, {"textWidth", "unjustifiedTextWidth", "rawTextLength"});
        return s;
    };
    const std::vector<std::string> justified = TracesOf(program("allIncludingLast"));
    ASSERT_GE(justified.size(), 3u) << Joined(justified);
    EXPECT_EQ(justified[justified.size() - 2], "allIncludingLast");
    std::istringstream in(justified.back());
    double width = 0, natural = 0;
    int length = 0;
    ASSERT_TRUE(in >> width >> natural >> length) << justified.back();
    EXPECT_LT(natural, 200);
    EXPECT_NEAR(width, 200, 1.0 / 2048 * 8);
    const std::vector<std::string> plain = TracesOf(program("unjustified"));
    std::istringstream in2(plain.back());
    ASSERT_TRUE(in2 >> width >> natural >> length) << plain.back();
    EXPECT_EQ(width, natural);
}

// A format's baseline shift and tracking take any number: the farthest ones still lay the
// text out, their positions held at the ends of the engine's range.
TEST_F(TextEngineCase, AFormatsFarthestShiftAndTrackingStillLayOutTheText)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const struct {
        const char* property;
        const char* value;
    } cases[] = {
        {"baselineShift", "-1e12"}, {"baselineShift", "1e12"}, {"trackingLeft", "-1e12"}, {"trackingRight", "1e12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.value);
        std::string result;
        const std::vector<TracedLine> lines = ParseLines(
            TracesOf(LinesProgram("DejaVu Sans", 16, "ab cd", 200, 0, "en", "device", Set(2, c.property, Num(c.value)))),
            &result);
        EXPECT_EQ(result, "complete");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().begin + lines.back().length, 5);
    }
}

// The spacings a script may give a SpaceJustifier reach the layout engine in its range: NaN and
// spacings far beyond the engine's units still lay out a line within the width.
TEST_F(TextEngineCase, ASpaceJustifiersUnboundedSpacingsStillLayOutALine)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string text = "The quick brown fox jumps over the lazy dog again and again";
    const struct {
        const char* what;
        std::string spacings;
    } cases[] = {
        {"NaN maximum", Set(9, "maximumSpacing", "        pushnan\n")},
        {"a huge maximum", Set(9, "maximumSpacing", Num("1e12"))},
        {"all huge", Set(9, "maximumSpacing", Num("1e15")) + Set(9, "optimumSpacing", Num("1e14")) +
                         Set(9, "minimumSpacing", Num("1e13"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string s = LinesProgram("DejaVu Sans", 16, text, 200);
        s += Construct("SpaceJustifier", {Str("en"), Str("allIncludingLast")}, 9) + c.spacings +
             "        getlocal3\n        getlocal 9\n        setproperty textJustifier\n"
             "        getlocal3\n        pushnull\n        pushshort 200\n        callproperty createTextLine, 2\n"
             "        coerce_a\n        setlocal 4\n" +
             TraceProperties(4, {"textWidth", "rawTextLength"});
        const std::vector<std::string> traces = TracesOf(s);
        ASSERT_FALSE(traces.empty());
        std::istringstream in(traces.back());
        double width = 0;
        int length = 0;
        ASSERT_TRUE(in >> width >> length) << Joined(traces);
        EXPECT_GT(length, 0);
        EXPECT_LE(width, 200 + 1.0 / 2048 * 8);
    }
}

} // namespace

namespace {

// A vector of tab stops in local 10: (alignment, position) each.
std::string TabVector(const std::vector<std::pair<const char*, const char*>>& stops)
{
    std::string s = "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.text.engine\"::TabStop\n"
                    "        applytype 1\n        construct 0\n        coerce_a\n        setlocal 10\n";
    for (const auto& [alignment, position] : stops) {
        s += "        getlocal 10\n";
        if (alignment)
            s += "        findpropstrict \"kestrel.text.engine\"::TabStop\n" + Str(alignment) + Num(position) +
                 "        constructprop \"kestrel.text.engine\"::TabStop, 2\n";
        else
            s += "        pushnull\n";
        s += "        callpropvoid push, 1\n";
    }
    return s;
}

// Tabs go to the block's stops in their order (start and end alignment), the stops are kept
// as copies, and out-of-order or missing stops are refused.
TEST_F(TextEngineCase, TabsGoToTheBlocksStopsWhichItKeepsAsCopies)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto relayout = [](const char* atoms) {
        return std::string("        getlocal3\n        pushnull\n        pushshort 1000\n"
                           "        callproperty createTextLine, 2\n        coerce_a\n        setlocal 4\n"
                           "        findpropstrict trace\n") +
               atoms;
    };
    auto atomEdges = [](int atom) {
        return "        getlocal 4\n        pushbyte " + std::to_string(atom) +
               "\n        callproperty getAtomBounds, 1\n        getproperty x\n"
               "        getlocal 4\n        pushbyte " + std::to_string(atom) +
               "\n        callproperty getAtomBounds, 1\n        getproperty right\n";
    };
    std::string ctor = LinesProgram("DejaVu Sans", 16, "ab\\tcd\\tef", 1000);
    // Start at 100, end at 300: "cd" starts at 100, "ef" ends at 300.
    ctor += TabVector({{"start", "100"}, {"end", "300"}}) +
            "        getlocal3\n        getlocal 10\n        setproperty tabStops\n" +
            relayout((atomEdges(3) + atomEdges(7) + "        callpropvoid trace, 4\n").c_str());
    // The block keeps copies: neither the given vector nor one it hands out reaches it.
    ctor += "        getlocal 10\n        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n" +
            std::string("        pushshort 50\n        setproperty position\n") +
            "        getlocal3\n        getproperty tabStops\n        pushbyte 0\n"
            "        getproperty MultinameL([PackageNamespace(\"\")])\n        pushshort 60\n"
            "        setproperty position\n" +
            "        findpropstrict trace\n        getlocal3\n        getproperty tabStops\n        pushbyte 0\n"
            "        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty position\n"
            "        getlocal3\n        getproperty tabStops\n        getproperty length\n        callpropvoid trace, 2\n";
    // Equal positions pass; going back or a missing entry does not.
    ctor += TabVector({{"start", "10"}, {"center", "10"}, {"decimal", "20"}}) +
            "        getlocal3\n        getlocal 10\n        setproperty tabStops\n" +
            "        findpropstrict trace\n        getlocal3\n        getproperty tabStops\n        getproperty length\n"
            "        callpropvoid trace, 1\n";
    ctor += TracesError(TabVector({{"start", "10"}, {"start", "5"}}) +
                            "        getlocal3\n        getlocal 10\n        setproperty tabStops\n",
                        1);
    ctor += TracesError(TabVector({{"start", "10"}, {nullptr, nullptr}}) +
                            "        getlocal3\n        getlocal 10\n        setproperty tabStops\n",
                        2);
    // Null clears them: tabs fall every 48 pixels again.
    ctor += "        getlocal3\n        pushnull\n        setproperty tabStops\n" +
            relayout((atomEdges(3) + "        getlocal3\n        getproperty tabStops\n        callpropvoid trace, 3\n")
                         .c_str());
    ctor += Handler(1) + Handler(2);
    const std::vector<std::string> traces = TracesOf(ctor);
    ASSERT_GE(traces.size(), 6u) << Joined(traces);
    const std::vector<std::string> tail(traces.end() - 6, traces.end());
    std::istringstream first(tail[0]);
    double cdLeft = 0, cdRight = 0, efLeft = 0, efRight = 0;
    ASSERT_TRUE(first >> cdLeft >> cdRight >> efLeft >> efRight) << tail[0];
    EXPECT_NEAR(cdLeft, 100, 1.0 / 2048);
    EXPECT_NEAR(efRight, 300, 2.0 / 2048);
    EXPECT_EQ(tail[1], "100 2");
    EXPECT_EQ(tail[2], "3");
    EXPECT_EQ(tail[3], "2004");
    EXPECT_EQ(tail[4], "2004");
    std::istringstream last(tail[5]);
    double left = 0, right = 0;
    std::string stops;
    ASSERT_TRUE(last >> left >> right >> stops) << tail[5];
    EXPECT_NEAR(left, 48, 1.0 / 2048);
    EXPECT_EQ(stops, "null");
}

} // namespace
// A tab with no room left on its line advances a pixel in content of file version 14 on, and so
// no longer fits after an "a" that fills the line exactly; in older content it stays on the line
// without advance.
TEST_F(TextEngineCase, ATabWithoutRoomAdvancesAPixelFromVersion14)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fonttest::ScratchDir scratch;
    const std::vector<fonttest::ShapedGlyph> a = fonttest::HarfBuzz(kDejaVuSans, "a", scratch.path);
    ASSERT_EQ(a.size(), 1u);
    char width[32];
    std::snprintf(width, sizeof width, "%.10g", a[0].xAdvance * 16 / 2048.0);
    struct Case {
        uint8_t version;
        const char* firstLine;  // begin, length, width
    } cases[] = {{13, "0 2 "}, {14, "0 1 "}, {43, "0 1 "}};
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.version = c.version;
        std::string program = LinesProgram("DejaVu Sans", 16, "a\\tb", 77, 0);
        for (size_t at; (at = program.find("pushshort 77")) != std::string::npos;)
            program.replace(at, 12, std::string("pushdouble ") + width);
        spec.source = DocumentSource(program);
        Movie m(BuildMovie(spec));
        ASSERT_FALSE(m.lines.empty()) << int(c.version);
        EXPECT_EQ(m.lines[0], std::string(c.firstLine) + width + " valid") << int(c.version);
    }
}
