// Text as swfshot draws it, against hb-view drawing the same text in the same Debian font file:
// device-font fields (the host's text renderer draws the field's glyphs into an offscreen
// canvas that the frame shows, so ink, extent and colour follow hb-view's closely, at small and
// large sizes and through a colour transform), static text, text-block lines in device and
// DefineFont4 fonts, HTML styled by a style sheet, a scrolled field, a selection, and fields of
// an embedded DefineFont3 font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/StagePixels.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/text/render/TextEngineService.h"
#include "kestrel/text/tests/DejaVuFont3.h"
#include "tools/swfshot/SwfShot.h"

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

namespace {

constexpr char kDeviceFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kDeviceFamily[] = "DejaVu Sans";
constexpr int32_t kDeviceAscender = 1901, kDeviceUnitsPerEm = 2048; // DejaVu Sans's hhea ascender
constexpr int32_t kDeviceFieldLeft = 40;

struct DeviceFieldCase {
    int size;
    int top;           // the row hb-view's picture starts on
    bool redTransform; // black text through a colour transform that makes it red
    // The largest summed difference over hb-view's ink. Both draw the same coverage at a pen
    // rounded to whole pixels; the field's pens are cut to whole twips, HarfBuzz's are 1/64
    // pixel, so a glyph now and then lands a pixel apart, which weighs more the smaller the
    // glyphs (measured: 0.29, 0.12, 0.11, 0.04, 0.14, 0.03).
    double difference;
};

constexpr DeviceFieldCase kDeviceFieldCases[] = {
    {11, 10, false, 0.35}, {16, 40, false, 0.16}, {24, 80, false, 0.15},
    {40, 130, false, 0.06}, {20, 210, true, 0.18}, {32, 260, true, 0.06},
};

// hb-view's baseline lies the ascender, rounded to whole pixels, below its top; the field's is
// its 2-pixel gutter and the ascender in whole twips below its y.
double DeviceFieldY(const DeviceFieldCase& c)
{
    const double referenceBaseline = std::round(double(kDeviceAscender) / kDeviceUnitsPerEm * c.size);
    const double fieldAscent = int64_t(c.size) * 20 * kDeviceAscender / kDeviceUnitsPerEm / 20.0;
    return c.top + referenceBaseline - 2 - fieldAscent;
}

// One auto-sized field a case, in local 1, on the stage. With a style sheet (CSS text) the text
// is a paragraph of HTML the sheet styles, over a default format of another family and size;
// `more` runs last.
std::string DeviceFieldProgram(const DeviceFieldCase& c, const std::string& text, const std::string& css = "",
                               const std::string& more = "")
{
    std::string s = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        findpropstrict "kestrel.text"::TextFormat
        pushstring ")" + std::string(css.empty() ? kDeviceFamily : "DejaVu Serif") + R"("
        pushshort )" + std::to_string(css.empty() ? c.size : 8) + R"(
        constructprop "kestrel.text"::TextFormat, 2
        coerce_a
        setlocal2
        getlocal1
        getlocal2
        setproperty defaultTextFormat
        getlocal1
        pushstring "left"
        setproperty autoSize
)";
    if (css.empty())
        s += "        getlocal1\n        pushstring \"" + text + "\"\n        setproperty text\n";
    else
        s += R"(        findpropstrict "kestrel.text"::StyleSheet
        constructprop "kestrel.text"::StyleSheet, 0
        coerce_a
        setlocal2
        getlocal2
        pushstring ")" + css + R"("
        callpropvoid parseCSS, 1
        getlocal1
        getlocal2
        setproperty styleSheet
        getlocal1
        pushstring "<p>)" + text + R"(</p>"
        setproperty htmlText
)";
    s += R"(        getlocal1
        pushdouble )" + std::to_string(kDeviceFieldLeft - 2) + R"(
        setproperty x
        getlocal1
        pushdouble )" + std::to_string(DeviceFieldY(c)) + R"(
        setproperty y
)";
    if (c.redTransform)
        s += R"(        getlocal1
        getproperty transform
        findpropstrict "kestrel.geom"::ColorTransform
        pushbyte 0
        pushbyte 0
        pushbyte 0
        pushbyte 1
        pushshort 255
        pushbyte 0
        pushbyte 0
        pushbyte 0
        constructprop "kestrel.geom"::ColorTransform, 8
        setproperty colorTransform
)";
    return s + more + "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";
}

// What the frame shows from (left, top) against hb-view's drawing of the same text.
struct InkComparison {
    double ourInk = 0, theirInk = 0, difference = 0;
    int32_t ourLeft = INT32_MAX, ourRight = -1, theirLeft = INT32_MAX, theirRight = -1;
    int32_t solid = 0, inColour = 0;  // pixels solid in both, and of those the ones in the colour
};

InkComparison CompareWithHbView(const swfshot::FramePlayer& p, int32_t left, int32_t top, int size,
                                const std::string& text, bool red, const std::string& scratch,
                                const char* fontFile = kDeviceFontFile)
{
    InkComparison m;
    std::vector<uint8_t> reference;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(kestrel_api_test::HbViewText(fontFile, size, text, "-kern,-liga", scratch, &w, &h, &reference));
    const uint32_t ground = p.Pixel(0, 0);
    // How far a pixel is from the ground, 0 to 255.
    auto ink = [&](int32_t x, int32_t y) {
        const uint32_t c = p.Pixel(x, y);
        int32_t d = 0;
        for (int k = 0; k < 32; k += 8)
            d = std::max(d, std::abs(int32_t((c >> k) & 0xFF) - int32_t((ground >> k) & 0xFF)));
        return d;
    };
    for (int32_t y = 0; y < int32_t(h); ++y)
        for (int32_t x = 0; x < int32_t(w) + 8; ++x) {
            const int32_t theirs = x < int32_t(w) ? reference[(size_t(y) * w + size_t(x)) * 4 + 3] : 0;
            const int32_t mine = ink(left + x, top + y);
            m.ourInk += mine, m.theirInk += theirs, m.difference += std::abs(mine - theirs);
            if (mine > 64)
                m.ourLeft = std::min(m.ourLeft, x), m.ourRight = std::max(m.ourRight, x);
            if (theirs > 64)
                m.theirLeft = std::min(m.theirLeft, x), m.theirRight = std::max(m.theirRight, x);
            if (theirs >= 250 && mine >= 200) {
                ++m.solid;
                const uint32_t px = p.Pixel(left + x, top + y);
                const uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
                m.inColour += red ? (r > 200 && g < 100 && b < 100) : (r < 100 && g < 100 && b < 100);
            }
        }
    return m;
}

// The ink (within a share), its extent and its colour follow hb-view's within `difference`;
// the colour is read where both are solid, when `solid` asks for such pixels.
void ExpectLikeHbView(const InkComparison& m, double difference, double inkShare = 0.03, bool solid = true)
{
    ASSERT_GT(m.theirInk, 0);
    EXPECT_NEAR(m.ourInk / m.theirInk, 1.0, inkShare);
    EXPECT_LE(std::abs(m.ourLeft - m.theirLeft), 1);
    EXPECT_LE(std::abs(m.ourRight - m.theirRight), 1);
    EXPECT_LT(m.difference / m.theirInk, difference);
    if (!solid)
        return;
    EXPECT_GT(m.solid, 0);
    EXPECT_GE(m.inColour, m.solid * 95 / 100);
}

// Plays the program `make` writes for every case, "Hamburgefonstiv" each, and holds each case's
// ink against hb-view's drawing of `shown` within the difference `allowed` gives it.
void PlayCasesAgainstHbView(swfshot::FramePlayer& p, std::string (*make)(const DeviceFieldCase&, const std::string&),
                            double (*allowed)(const DeviceFieldCase&), const std::string& shown = "Hamburgefonstiv")
{
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const std::string text = "Hamburgefonstiv";
    std::string program;
    for (const DeviceFieldCase& c : kDeviceFieldCases)
        program += make(c, text);
    MovieSpec spec;
    spec.source = DocumentSource(program, "");
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    p.Render();
    for (const DeviceFieldCase& c : kDeviceFieldCases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.redTransform ? ", red" : ""));
        ExpectLikeHbView(CompareWithHbView(p, kDeviceFieldLeft, c.top, c.size, shown, c.redTransform, scratch.path()),
                         allowed(c));
    }
}

// HTML text in the colour, family and size a style sheet gives its paragraphs.
std::string StyledFieldProgram(const DeviceFieldCase& c, const std::string& text)
{
    const std::string css = std::string("p { color: ") + (c.redTransform ? "#ff0000" : "#000000") +
                            "; font-family: " + kDeviceFamily + "; font-size: " + std::to_string(c.size) + "px }";
    DeviceFieldCase plain = c;
    plain.redTransform = false;
    return DeviceFieldProgram(plain, text, css);
}

// Two lines in a field one line high, scrolled to the second: "WAVE jumps" shows where the
// first line stood.
std::string ScrolledFieldProgram(const DeviceFieldCase& c, const std::string& text)
{
    const std::string more = "        getlocal1\n        pushstring \"none\"\n        setproperty autoSize\n"
                             "        getlocal1\n        pushdouble " + std::to_string(c.size * 1.25 + 4) +
                             "\n        setproperty height\n        getlocal1\n        pushbyte 2\n"
                             "        setproperty scrollV\n";
    return DeviceFieldProgram(c, text + "\\nWAVE jumps", "", more);
}

// Where both are solid, ours are in the field's colour after its transform.
TEST(DeviceTextPixels, FieldsInkWhatHbViewDrawsAtEverySizeAndThroughAColourTransform)
{
    if (!std::filesystem::exists(kDeviceFontFile))
        GTEST_SKIP() << kDeviceFontFile << " is not installed";
    swfshot::FramePlayer p;
    PlayCasesAgainstHbView(
        p, [](const DeviceFieldCase& c, const std::string& text) { return DeviceFieldProgram(c, text); },
        [](const DeviceFieldCase& c) { return c.difference; });
    // Every field's canvas is a purgeable surface of the bitmap cache.
    EXPECT_GE(render::SharedBitmapCache().Count(kCacheKindDeviceText), std::size(kDeviceFieldCases));
}

// The cache may take a field's canvas whenever the frame that drew it is over; the next paint
// draws the same pixels into a new one. A canvas drawn in the current frame may still be queued
// in its paint and is left alone.
TEST(DeviceTextPixels, APurgedCanvasIsDrawnAgainTheSame)
{
    if (!std::filesystem::exists(kDeviceFontFile))
        GTEST_SKIP() << kDeviceFontFile << " is not installed";
    MovieSpec spec;
    spec.source = DocumentSource(DeviceFieldProgram(kDeviceFieldCases[2], "Hamburgefonstiv") + DeviceFieldProgram(kDeviceFieldCases[4], "WAVE"), "");
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    p.Render();
    const std::vector<uint32_t> first = p.Pixels();
    BitmapCache& cache = render::SharedBitmapCache();
    const uint32_t canvases = cache.Count(kCacheKindDeviceText);
    ASSERT_EQ(canvases, 2u);
    EXPECT_GT(cache.Bytes(kCacheKindDeviceText), 0u);
    EXPECT_EQ(cache.PurgeOlderThan(0xFFFFFFFFu), 0u);
    EXPECT_EQ(cache.Count(kCacheKindDeviceText), canvases);
    cache.Tick();
    EXPECT_GT(cache.PurgeOlderThan(0xFFFFFFFFu), 0u);
    EXPECT_EQ(cache.Count(kCacheKindDeviceText), 0u);
    EXPECT_EQ(cache.Bytes(kCacheKindDeviceText), 0u);
    p.RenderAll();
    EXPECT_EQ(cache.Count(kCacheKindDeviceText), canvases);
    EXPECT_EQ(p.Pixels(), first);
}

// Static text in a font whose font-info record asks for the host's glyphs: a DefineText per
// case, its glyphs at the pens the face's advances give (cut to whole twips), in a movie whose
// device-font field lets the list draw device text.
std::vector<uint8_t> DeviceStaticTextMovie(const DeviceFace* face, const std::string& text,
                                           const std::vector<DeviceFieldCase>& cases)
{
    using namespace swftest;
    SwfBuilder b(10, {0, 500 * 20, 0, 340 * 20});
    b.SetBackgroundColor(255, 255, 255);
    std::vector<uint16_t> codes(text.begin(), text.end());
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    b.Tag(stagDefineFont, DefineFontBody(4, std::vector<Glyph>(codes.size())));
    b.Tag(stagDefineFontInfo, DefineFontInfoBody(4, kDeviceFamily, 0x10, codes));
    uint16_t id = 10;
    for (const DeviceFieldCase& c : cases) {
        TextRecord r;
        r.fontId = 4;
        r.argb = c.redTransform ? 0xFFFF0000u : 0xFF000000u;
        r.x = int16_t(kDeviceFieldLeft * 20);
        r.y = int16_t((c.top + std::round(double(kDeviceAscender) / kDeviceUnitsPerEm * c.size)) * 20);
        r.height = uint16_t(c.size * 20);
        for (char ch : text) {
            const uint32_t index = uint32_t(std::lower_bound(codes.begin(), codes.end(), uint16_t(ch)) - codes.begin());
            const double advance = face->Advance(face->GlyphForCode(uint8_t(ch))) * c.size * 20.0 / face->UnitsPerEm();
            r.glyphs.push_back({index, int32_t(std::lround(advance))});
        }
        b.Tag(stagDefineText, DefineTextBody(id, {0, 500 * 20, 0, 340 * 20}, Matrix{}, 8, 12, {r}, false));
        b.PlaceObject2(id, id);
        ++id;
    }
    EditTextSpec field;
    field.id = 99;
    field.bounds = {0, 400, 0, 400};
    b.Tag(stagDefineEditText, DefineEditTextBody(field));
    b.ShowFrame().End();
    return b.Build();
}

// The host's glyphs of static text go through a canvas as a field's do: the ink follows
// hb-view's at every size and in the record's colour, and each text's canvas is a surface of
// the bitmap cache. The pens are the face's own advances to a twip, so the summed difference stays
// small (measured 0.06, 0.06, 0.007, 0.004, 0.06, 0.004; the glyphs' outlines filled by the
// rasterizer instead differ by 0.12 to 0.39).
constexpr double kStaticTextDifference = 0.1;
TEST(DeviceTextPixels, StaticTextInksWhatHbViewDraws)
{
    if (!std::filesystem::exists(kDeviceFontFile))
        GTEST_SKIP() << kDeviceFontFile << " is not installed";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const std::string text = "Hamburgefonstiv";
    const std::vector<DeviceFieldCase> cases(std::begin(kDeviceFieldCases), std::end(kDeviceFieldCases));
    // The host's faces are known once a player runs: a movie of the font alone first.
    swfshot::FramePlayer fontOnly;
    std::string error;
    ASSERT_TRUE(fontOnly.Load(DeviceStaticTextMovie(nullptr, text, {}), 1.0, &error)) << error;
    std::shared_ptr<DeviceFace> face = DeviceFace::Find(kDeviceFamily, false, false);
    ASSERT_TRUE(face);
    swfshot::FramePlayer p;
    ASSERT_TRUE(p.Load(DeviceStaticTextMovie(face.get(), text, cases), 1.0, &error)) << error;
    p.Render();
    for (const DeviceFieldCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.redTransform ? ", red" : ""));
        ExpectLikeHbView(CompareWithHbView(p, kDeviceFieldLeft, c.top, c.size, text, c.redTransform, scratch.path()),
                         kStaticTextDifference);
    }
    EXPECT_GE(render::SharedBitmapCache().Count(kCacheKindDeviceText), cases.size());
}


// One line of a text block a case, in a device format of the case's size and colour, its
// baseline where hb-view's lies; kerning off, as hb-view is asked to draw.
std::string DeviceLineProgram(const DeviceFieldCase& c, const std::string& text, const char* family = kDeviceFamily,
                              double ascender = double(kDeviceAscender) / kDeviceUnitsPerEm,
                              const char* lookup = "device")
{
    // hb-view's baseline: the ascender in 1/64 pixel, then rounded to whole pixels.
    const double baseline = c.top + std::round(std::round(ascender * c.size * 64) / 64);
    return R"(        findpropstrict "kestrel.text.engine"::ElementFormat
        findpropstrict "kestrel.text.engine"::FontDescription
        pushstring ")" + std::string(family) + R"("
        pushstring "normal"
        pushstring "normal"
        pushstring ")" + lookup + R"("
        constructprop "kestrel.text.engine"::FontDescription, 4
        pushshort )" + std::to_string(c.size) + R"(
        pushuint )" + std::to_string(c.redTransform ? 0xFF0000u : 0u) + R"(
        constructprop "kestrel.text.engine"::ElementFormat, 3
        coerce_a
        setlocal2
        getlocal2
        pushstring "off"
        setproperty kerning
        findpropstrict "kestrel.text.engine"::TextBlock
        findpropstrict "kestrel.text.engine"::TextElement
        pushstring ")" + text + R"("
        getlocal2
        constructprop "kestrel.text.engine"::TextElement, 2
        constructprop "kestrel.text.engine"::TextBlock, 1
        callproperty createTextLine, 0
        coerce_a
        setlocal1
        getlocal1
        pushdouble )" + std::to_string(kDeviceFieldLeft) + R"(
        setproperty x
        getlocal1
        pushdouble )" + std::to_string(baseline) + R"(
        setproperty y
        getlocal0
        getlocal1
        callpropvoid addChild, 1
)";
}


// Lines a text block made from script, in frames swfshot draws: the device glyphs ink what
// hb-view draws, where it draws them and in the format's colour (summed differences measured
// 0.012, 0.054, 0.007, 0.022, 0.008, 0.004: the line's pens are the face's advances unrounded).
constexpr double kDeviceLineDifference = 0.1;
TEST(DeviceTextPixels, TextBlockLinesInkWhatHbViewDraws)
{
    if (!std::filesystem::exists(kDeviceFontFile))
        GTEST_SKIP() << kDeviceFontFile << " is not installed";
    {
        swfshot::FramePlayer p;
        PlayCasesAgainstHbView(
            p, [](const DeviceFieldCase& c, const std::string& text) { return DeviceLineProgram(c, text); },
            [](const DeviceFieldCase&) { return kDeviceLineDifference; });
    }
    TextEngineService::Release();
}

TEST(DeviceTextPixels, FieldsStyledByAStyleSheetInkWhatHbViewDraws)
{
    if (!std::filesystem::exists(kDeviceFontFile))
        GTEST_SKIP() << kDeviceFontFile << " is not installed";
    swfshot::FramePlayer p;
    PlayCasesAgainstHbView(p, StyledFieldProgram, [](const DeviceFieldCase& c) { return c.difference; });
}

// The field draws the line its scroll brings to the top, and nothing of the line above it.
TEST(DeviceTextPixels, AScrolledFieldShowsItsSecondLineWhereTheFirstStood)
{
    if (!std::filesystem::exists(kDeviceFontFile))
        GTEST_SKIP() << kDeviceFontFile << " is not installed";
    swfshot::FramePlayer p;
    // The cases' allowances were measured on the other text; at large sizes this one sits a
    // little above them (0.063 at 32 pixels).
    PlayCasesAgainstHbView(
        p, ScrolledFieldProgram, [](const DeviceFieldCase& c) { return std::max(c.difference, 0.1); }, "WAVE jumps");
}

// A selection shown while the field has no focus: a grey box from the text's left edge to the
// end of the selected characters' advances (hb-view's picture of them is as wide), over the
// line's height, with the selected glyphs white on it and the rest drawn as before.
TEST(DeviceTextPixels, ASelectionIsAGreyBoxOverTheSelectedAdvancesWithWhiteGlyphs)
{
    if (!std::filesystem::exists(kDeviceFontFile))
        GTEST_SKIP() << kDeviceFontFile << " is not installed";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const DeviceFieldCase c = kDeviceFieldCases[2];
    const std::string more = "        getlocal1\n        pushtrue\n        setproperty alwaysShowSelection\n"
                             "        getlocal1\n        pushbyte 0\n        pushbyte 5\n"
                             "        callpropvoid setSelection, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(DeviceFieldProgram(c, "Hamburgefonstiv", "", more), "");
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    p.Render();
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> selected;
    ASSERT_TRUE(kestrel_api_test::HbViewText(kDeviceFontFile, c.size, "Hambu", "-kern,-liga", scratch.path(), &w, &h,
                                             &selected));
    // Box columns and rows are grey through most of the line (anti-aliased edges of the black
    // glyphs can be that grey too, here and there).
    const uint32_t grey = 0xFF555555u;
    const int32_t top = c.top - 4, bottom = c.top + int32_t(h) + 4;
    std::vector<int32_t> columns(size_t(p.Width()), 0);
    int32_t white = 0;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = 0; x < p.Width(); ++x) {
            const uint32_t px = p.Pixel(x, y);
            columns[size_t(x)] += px == grey;
            white += px == 0xFFFFFFFFu && x >= kDeviceFieldLeft && x < kDeviceFieldLeft + int32_t(w);
        }
    int32_t left = INT32_MAX, right = -1, rows = 0;
    for (int32_t x = 0; x < p.Width(); ++x)
        if (columns[size_t(x)] > int32_t(h) / 2)
            left = std::min(left, x), right = std::max(right, x);
    // The first column lies left of the "H", all box.
    for (int32_t y = top; y < bottom; ++y)
        rows += p.Pixel(kDeviceFieldLeft, y) == grey;
    EXPECT_LE(std::abs(left - kDeviceFieldLeft), 1);
    EXPECT_LE(std::abs(right - (kDeviceFieldLeft + int32_t(w) - 1)), 1);
    // The box is as tall as the line (hb-view's picture is the font's ascent and descent too).
    EXPECT_NEAR(rows, int32_t(h), 1);
    EXPECT_GT(white, 40);
    // What follows the selection is the text as hb-view draws it, past the box.
    std::vector<uint8_t> whole;
    uint32_t ww = 0, wh = 0;
    ASSERT_TRUE(kestrel_api_test::HbViewText(kDeviceFontFile, c.size, "Hamburgefonstiv", "-kern,-liga", scratch.path(),
                                             &ww, &wh, &whole));
    double ours = 0, theirs = 0;
    for (int32_t y = 0; y < int32_t(wh); ++y)
        for (int32_t x = int32_t(w) + 2; x < int32_t(ww); ++x) {
            theirs += whole[(size_t(y) * ww + size_t(x)) * 4 + 3];
            ours += 255 - (p.Pixel(kDeviceFieldLeft + x, c.top + y) & 0xFF);
        }
    ASSERT_GT(theirs, 0);
    EXPECT_NEAR(ours / theirs, 1.0, 0.05);
}

// Fields of a DefineFont3 font of DejaVu Sans's outlines, one a case, placed so that their
// baselines lie where hb-view's do; the field of a red case is red.
std::vector<uint8_t> EmbeddedFieldsMovie(const swftest::FontSpec& font, const std::string& text)
{
    using namespace swftest;
    SwfBuilder b(10, {0, 500 * 20, 0, 340 * 20});
    b.SetBackgroundColor(255, 255, 255);
    b.Tag(stagDefineFont3, DefineFont2Body(font));
    uint16_t id = 10;
    for (const DeviceFieldCase& c : kDeviceFieldCases) {
        EditTextSpec e;
        e.id = id;
        e.bounds = {0, 450 * 20, 0, (c.size * 3 / 2 + 4) * 20};
        e.flags = 0x0100 | 0x0008;  // outlines, read-only
        e.fontId = font.id;
        e.height = uint16_t(c.size * 20);
        e.rgba = c.redTransform ? 0xFF0000FFu : 0x000000FFu;
        e.text = text;
        b.Tag(stagDefineEditText, DefineEditTextBody(e));
        Matrix at;
        at.tx = (kDeviceFieldLeft - 2) * 20;
        at.ty = int32_t(std::lround(DeviceFieldY(c) * 20));
        b.PlaceObject2(id, id, &at);
        ++id;
    }
    b.ShowFrame().End();
    return b.Build();
}

// Embedded glyphs in frames swfshot draws: the shapes of the font's glyphs, drawn at the
// field's pens (advances in twips), ink what hb-view draws from the same outlines. The shapes
// are filled unhinted at pens cut to twips where hb-view's are 1/64 pixel, so the summed
// difference is larger than the device glyphs' (measured 0.49, 0.34, 0.20, 0.15, 0.25, 0.15;
// the same pictures a pixel apart differ by 0.96, 0.78, 0.58, 0.30, 0.72, 0.30), and at 11
// pixels the filled shapes carry 8% more ink.
constexpr double kEmbeddedFieldDifference[] = {0.6, 0.45, 0.3, 0.22, 0.35, 0.22};
TEST(DeviceTextPixels, EmbeddedFont3FieldsInkWhatHbViewDraws)
{
    dejavu::FreeTypeFace ref;
    if (!ref.face)
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const std::string text = "Hamburgefonstiv";
    std::u16string letters(text.begin(), text.end());
    std::sort(letters.begin(), letters.end());
    letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
    swftest::FontSpec font;
    ASSERT_TRUE(dejavu::LetterFont(ref, letters, 1, "DejaVu", &font));
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(EmbeddedFieldsMovie(font, text), 1.0, &error)) << error;
    p.Render();
    for (size_t i = 0; i < std::size(kDeviceFieldCases); ++i) {
        const DeviceFieldCase& c = kDeviceFieldCases[i];
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.redTransform ? ", red" : ""));
        ExpectLikeHbView(CompareWithHbView(p, kDeviceFieldLeft, c.top, c.size, text, c.redTransform, scratch.path()),
                         kEmbeddedFieldDifference[i], 0.1);
    }
}

// A Debian OpenType font with CFF outlines carried by a DefineFont4 tag, and its hhea ascender
// over its em.
constexpr const char* kNimbusSans = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

double HheaAscender(const std::vector<uint8_t>& font)
{
    auto u16 = [&](size_t at) { return at + 2 <= font.size() ? uint32_t(font[at] << 8 | font[at + 1]) : 0u; };
    auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    size_t head = 0, hhea = 0;
    for (uint32_t i = 0, n = u16(4); i < n; ++i) {
        const size_t r = 12 + size_t(i) * 16;
        if (r + 16 > font.size())
            break;
        if (std::memcmp(&font[r], "head", 4) == 0)
            head = u32(r + 8);
        if (std::memcmp(&font[r], "hhea", 4) == 0)
            hhea = u32(r + 8);
    }
    const double em = u16(head + 18);
    return head && hhea && em > 0 ? double(int16_t(uint16_t(u16(hhea + 4)))) / em : 0;
}

// Lines of a text block in the movie's DefineFont4 font: its glyphs, drawn from the CFF
// outlines through the embedded path ("cff" rendering, no hinting), ink what hb-view draws
// from the same file. That path draws lighter (8% less ink; at 11 pixels no pixel is solid)
// at pens kept to fractions of a pixel (summed differences measured 0.36, 0.41, 0.27, 0.14,
// 0.33, 0.22; the same pictures a pixel apart differ by 0.82, 0.56, 0.79, 0.30, 0.49, 0.36).
constexpr double kEmbeddedLineDifference[] = {0.45, 0.5, 0.35, 0.2, 0.42, 0.3};
TEST(DeviceTextPixels, TextBlockLinesOfAnEmbeddedCffFontInkWhatHbViewDraws)
{
    if (!std::filesystem::exists(kNimbusSans))
        GTEST_SKIP() << kNimbusSans << " is not installed";
    std::ifstream in(kNimbusSans, std::ios::binary);
    const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double ascender = HheaAscender(program);
    ASSERT_GT(ascender, 0);
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const std::string text = "Hamburgefonstiv";
    std::string lines;
    for (const DeviceFieldCase& c : kDeviceFieldCases)
        lines += DeviceLineProgram(c, text, "Embedded Sans", ascender, "embeddedCFF");
    MovieSpec spec;
    spec.source = DocumentSource(lines, "");
    spec.firstFrame = [&](swftest::SwfBuilder& b) {
        b.Tag(stagDefineFont4, swftest::Writer().U16(7).U8(0x04).Str("Embedded Sans").Raw(program).bytes);
    };
    {
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
        p.Render();
        for (size_t i = 0; i < std::size(kDeviceFieldCases); ++i) {
            const DeviceFieldCase& c = kDeviceFieldCases[i];
            SCOPED_TRACE("size " + std::to_string(c.size) + (c.redTransform ? ", red" : ""));
            ExpectLikeHbView(CompareWithHbView(p, kDeviceFieldLeft, c.top, c.size, text, c.redTransform,
                                               scratch.path(), kNimbusSans),
                             kEmbeddedLineDifference[i], 0.1, c.size > 11);
        }
    }
    TextEngineService::Release();
}

} // namespace
