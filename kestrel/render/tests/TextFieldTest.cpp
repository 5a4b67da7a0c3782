// Text fields placed from DefineEditText: line breaks, word wrap, alignment, margins, leading
// and auto-size of the layout; the drawn glyphs against cairo filling the same outlines; the
// HTML subset; malformed records and HTML refused without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/Telemetry.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/render/PrintOutput.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/text/field/EditText.h"

using namespace swftest;

namespace {

// Device faces are the font engine's, whose memory is the player's heap.
std::shared_ptr<DeviceFace> FieldSansFace()
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    return DeviceFace::Find("_sans", false, false);
}

constexpr int32_t W = 160, H = 80;

struct Shown : bmptest::ShownMovie {
    using ShownMovie::ShownMovie;
    uint32_t Pixel(int32_t x, int32_t y) { return bmptest::Px(&stage.screen, x, y); }
    EditText* Field() { return Find(movie->rootObject); }
    static EditText* Find(SObject* n)
    {
        for (SObject* c = n ? n->firstChild : nullptr; c; c = c->nextSibling) {
            if (c->TextField())
                return c->TextField();
            if (EditText* f = Find(c))
                return f;
        }
        return nullptr;
    }
};

std::unique_ptr<Shown> Show(const std::vector<uint8_t>& bytes)
{
    auto s = std::make_unique<Shown>(W, H);
    EXPECT_TRUE(s->stage.ready);
    s->Load(bytes);
    return s;
}

Glyph Square(int32_t side, uint16_t code, int16_t advance)
{
    Glyph g;
    g.contours = {{{0, 0}, {side, 0}, {side, -side}, {0, -side}}};
    g.code = code;
    g.advance = advance;
    return g;
}

// Font 1, em 1024: 'a' and 'b' squares of 400 units advancing 500, '*' likewise, a space of
// 250 and a hyphen of 300 with no outline. Ascent 800, descent 224.
SwfBuilder FontMovie(uint8_t version, uint8_t fontFlags = 0x80)
{
    SwfBuilder b(version, {0, W * 20, 0, H * 20});
    b.SetBackgroundColor(255, 255, 255);
    FontSpec f;
    f.id = 1;
    f.flags = fontFlags;
    f.name = "Squares";
    Glyph space, hyphen;
    space.code = ' ', space.advance = 250;
    hyphen.code = '-', hyphen.advance = 300;
    f.glyphs = {space, Square(400, '*', 500), hyphen, Square(400, 'a', 500), Square(400, 'b', 500)};
    b.Tag(stagDefineFont2, DefineFont2Body(f));
    return b;
}

constexpr uint16_t kOutlines = 0x0100, kWordWrap = 0x0040, kMultiline = 0x0020, kReadOnly = 0x0008,
                   kHtml = 0x0200, kBorder = 0x0800, kAutoSize = 0x4000;

// A field 2540 twips wide inside its gutter (five letters at 1024 twips), placed at (200, 100).
EditTextSpec Field(uint16_t flags, const std::string& text)
{
    EditTextSpec e;
    e.bounds = {0, 2620, 0, 3000};
    e.flags = uint16_t(flags | kOutlines | kReadOnly);
    e.fontId = 1;
    e.height = 1024;
    e.rgba = 0xFF0000FF;
    e.text = text;
    return e;
}

// `scale` (16.16) scales the field's node.
std::unique_ptr<Shown> ShowField(const EditTextSpec& e, uint8_t version = 10, uint8_t fontFlags = 0x80,
                                 int32_t scale = 0x10000)
{
    SwfBuilder b = FontMovie(version, fontFlags);
    b.Tag(stagDefineEditText, DefineEditTextBody(e));
    Matrix at;
    at.hasScale = scale != 0x10000;
    at.scaleX = at.scaleY = scale;
    at.tx = 200;
    at.ty = 100;
    b.PlaceObject2(1, e.id, &at);
    b.ShowFrame().End();
    return Show(b.Build());
}

std::string Narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

struct LayoutCase {
    const char* name;
    uint16_t flags;
    std::optional<EditTextSpec::Layout> layout;
    std::string text;
    std::vector<std::string> lines;
    // The x (field twips) of the first character of each line, and of one more position.
    std::vector<int32_t> firstX;
    int32_t probeLine = 0, probePos = 0, probeX = 0;
    uint8_t version = 10;
};

TEST(TextFieldLayout, BreaksWrapsAlignsAndIndents)
{
    using L = EditTextSpec::Layout;
    const LayoutCase cases[] = {
        {"single line keeps its text", 0, {}, "aaaaaaa", {"aaaaaaa"}, {40}},
        {"line feeds break lines in a single-line field", 0, {}, "ab\rba", {"ab\n", "ba"}, {40, 40}},
        {"wrap after the last word that fits", kWordWrap | kMultiline, {}, "aa aa aa", {"aa aa ", "aa"}, {40, 40}},
        {"trailing spaces stay on the line", kWordWrap, {}, "aa aa   aa", {"aa aa   ", "aa"}, {40, 40}},
        {"a word wider than the line is cut", kWordWrap, {}, "aaaaaaa", {"aaaaa", "aa"}, {40, 40}},
        {"hyphens break", kWordWrap, {}, "aaaa-aaa", {"aaaa-", "aaa"}, {40, 40}},
        {"right alignment ends a unit short", 0, L{1, 0, 0, 0, 0}, "aa", {"aa"}, {40 + 2540 - 1000 - 1}},
        {"centre alignment", 0, L{2, 0, 0, 0, 0}, "aa", {"aa"}, {40 + (2540 - 1000) / 2}},
        {"right alignment ignores trailing spaces", 0, L{1, 0, 0, 0, 0}, "aa  ", {"aa  "}, {40 + 2540 - 1000 - 1}},
        // "aa aa " stretched: the second word moves by all of the free room (2540 - 2250).
        {"justify stretches all but the last line", kWordWrap, L{3, 0, 0, 0, 0}, "aa aa aa", {"aa aa ", "aa"},
         {40, 40}, 0, 3, 40 + 1250 + 290},
        {"justify leaves a paragraph's last line as it is", kWordWrap | kMultiline, L{3, 0, 0, 0, 0},
         "aa aa\raa aa aa", {"aa aa\n", "aa aa ", "aa"}, {40, 40, 40}, 0, 3, 40 + 1250},
        {"justify stretches a paragraph's other lines", kWordWrap | kMultiline, L{3, 0, 0, 0, 0},
         "aa aa\raa aa aa", {"aa aa\n", "aa aa ", "aa"}, {40, 40, 40}, 1, 3, 40 + 1250 + 290},
        // A soft break (13) goes on the paragraph: its line is stretched; a line feed ends it.
        {"justify stretches a line that a soft break ends", kWordWrap | kMultiline | kHtml, L{3, 0, 0, 0, 0},
         "aa aa<sbr>aa aa aa", {"aa aa\r", "aa aa ", "aa"}, {40, 40, 40}, 0, 3, 40 + 1250 + 290},
        {"justify leaves a line that a line feed ends", kWordWrap | kMultiline | kHtml, L{3, 0, 0, 0, 0},
         "aa aa<br>aa aa aa", {"aa aa\n", "aa aa ", "aa"}, {40, 40, 40}, 0, 3, 40 + 1250},
        {"justify stretches nothing in version 7", kWordWrap, L{3, 0, 0, 0, 0}, "aa aa aa", {"aa aa ", "aa"},
         {40, 40}, 0, 3, 40 + 1250, 7},
        {"indent on the first line, margin on all", kWordWrap, L{0, 100, 0, 200, 0}, "aa aa aa", {"aa ", "aa aa"},
         {340, 140}},
        {"right margin narrows the wrap", kWordWrap, L{0, 0, 600, 0, 0}, "aa aa aa", {"aa ", "aa ", "aa"}, {40, 40, 40}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditTextSpec e = Field(c.flags, c.text);
        e.layout = c.layout;
        auto s = ShowField(e, c.version);
        EditText* f = s->Field();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->LineCount(), int32_t(c.lines.size()));
        for (int32_t i = 0; i < f->LineCount(); ++i) {
            EXPECT_EQ(Narrow(f->LineText(i)), c.lines[size_t(i)]) << "line " << i;
            EXPECT_EQ(f->MeasureLine(i, 0, nullptr, false), c.firstX[size_t(i)]) << "line " << i;
        }
        if (c.probeX) {
            EXPECT_EQ(f->MeasureLine(c.probeLine, c.probePos, nullptr, false), c.probeX);
        }
    }
}

// A tab without tab stops goes to the next multiple of four times its format's middle height
// ((800 + 224) / 2 twips at this size, so 2048); with stops, to the first one right of the
// pen, counted from the field's left edge. Letter spacing counts from version 8 on.
TEST(TextFieldLayout, TabsAndLetterSpacing)
{
    struct Case {
        const char* name;
        uint8_t version;
        std::vector<int32_t> stops;
        int32_t spacing;
        int32_t x1, x2; // before the tab's or second letter's character, and after the tab
    };
    const Case cases[] = {
        {"tab without stops", 10, {}, 0, 540, 2048},
        {"tab without stops in version 7", 7, {}, 0, 540, 2048},
        {"the first stop right of the pen", 10, {10, 50, 60}, 0, 540, 40 + 1000},
        {"no stop right of the pen", 10, {10, 20}, 0, 540, 540},
        {"letter spacing", 10, {}, 100, 640, 2048},
        {"no letter spacing before version 8", 7, {}, 100, 540, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = ShowField(Field(0, "a\ta"), c.version);
        EditText* f = s->Field();
        ASSERT_NE(f, nullptr);
        f->Reformat(0, 3, [&](CharFormat* cf) { cf->letterSpacing = c.spacing; }, 0, 3,
                    [&](ParaFormat* pf) { pf->tabStops = c.stops; });
        EXPECT_EQ(f->MeasureLine(0, 1, nullptr, true), c.x1);
        EXPECT_EQ(f->MeasureLine(0, 2, nullptr, true), c.x2);
    }
}

TEST(TextFieldLayout, PixelFontsAdvanceAndStartOnWholePixels)
{
    // A small-text font at 13 pixels: 'a' advances 500 x 260 / 1024 = 126 twips, taken as 140;
    // each glyph starts on the multiple of 20 nearest its pen, and the baseline (ascent 800 x
    // 260 / 1024 = 203 below the text's top) on the nearest one too, left of and above the
    // field's origin as well. Without the flag, or before version 7, nothing is rounded.
    struct Case {
        const char* name;
        uint8_t version, fontFlags;
        int32_t xmin, ymin;
        std::vector<int32_t> x;
        int32_t baseline;
    };
    const Case cases[] = {
        {"pixel font", 8, 0xA0, 0, 0, {40, 180}, 240},
        {"pixel font left of the origin", 8, 0xA0, -1013, -300, {-980, -840}, -60},
        {"pixel font, remainders of 10 round up", 8, 0xA0, -30, -33, {20, 160}, 220},
        {"no pixel font", 8, 0x80, -1013, -300, {-973, -847}, -57},
        {"pixel font before version 7", 6, 0xA0, 0, 0, {40, 166}, 243},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditTextSpec e = Field(0, "aa");
        e.bounds = {c.xmin, c.xmin + 2620, c.ymin, c.ymin + 3000};
        e.height = 260;
        auto s = ShowField(e, c.version, c.fontFlags);
        EditText* f = s->Field();
        ASSERT_NE(f, nullptr);
        std::vector<PlacedGlyph> glyphs;
        std::vector<FieldRect> under, over;
        f->CollectDrawing(&glyphs, &under, &over);
        ASSERT_EQ(glyphs.size(), c.x.size());
        for (size_t i = 0; i < glyphs.size(); ++i) {
            EXPECT_EQ(glyphs[i].x, c.x[i]) << "glyph " << i;
            EXPECT_EQ(glyphs[i].baseline, c.baseline) << "glyph " << i;
        }
    }
}

// A line's last character has no kerning partner: the break after it is no letter, and in a
// password field it must not become an asterisk that kerns with the last one shown.
TEST(TextFieldLayout, TheLastCharacterOfALineKernsWithNothing)
{
    SwfBuilder b(10, {0, W * 20, 0, H * 20});
    FontSpec font;
    font.id = 1;
    font.flags = 0x80;
    font.name = "Kerned";
    font.glyphs = {Square(400, '*', 512), Square(400, 'a', 512)};
    font.kerning = {{'*', '*', -128}, {'a', 'a', -128}};
    b.Tag(stagDefineFont2, DefineFont2Body(font));
    b.ShowFrame().End();
    RecordingHost host;
    ScriptPlayer movie(&host);
    const std::vector<uint8_t> bytes = b.Build();
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie.FinishStreamData();
    movie.StreamComplete(true);
    host.layers = {&movie};
    for (bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "plain");
        EditText f(nullptr, &movie);
        f.flags |= EditText::kUseOutlines | EditText::kMultiline | (password ? EditText::kPassword : 0u);
        f.definedBounds = SRECT::Make(0, 8000, 0, 4000);
        f.bounds = SRECT::Make(40, 7960, 40, 3960);
        f.caretCharFormat.font = "Kerned";
        f.caretCharFormat.size = -1024;
        f.caretCharFormat.style |= CharFormat::kKerning;
        f.SetText(u"aa\raa", false);
        ASSERT_EQ(f.LineCount(), 2);
        // Two letters of 512 with one kerned pair between them, on either line.
        for (int32_t line = 0; line < 2; ++line) {
            int32_t end = 0;
            f.MeasureLine(line, 0, &end, false);
            EXPECT_EQ(end - f.bounds.xmin, 512 + 512 - 128) << "line " << line;
        }
    }
}

TEST(TextFieldDrawing, PixelFontGlyphsLandOnWholePixels)
{
    // The field half a pixel off the pixel grid: a pixel font's square starts on the nearest
    // whole pixel with full coverage, another font's straddles the pixel.
    for (uint8_t fontFlags : {uint8_t(0xA0), uint8_t(0x80)}) {
        SCOPED_TRACE(int(fontFlags));
        SwfBuilder b = FontMovie(8, fontFlags);
        b.Tag(stagDefineEditText, DefineEditTextBody(Field(0, "a")));
        Matrix at;
        at.tx = 210;
        at.ty = 100;
        b.PlaceObject2(1, 10, &at);
        b.ShowFrame().End();
        auto s = Show(b.Build());
        const int32_t k = s->stage.list.GetSubpixelFactor();
        ASSERT_GT(k, 1);
        // The square: 400 twips from 250 twips (12.5 pixels) across, rows 27 to 47.
        const bool pixelFont = fontFlags & 0x20;
        if (pixelFont) {
            const int32_t left = NearestMultiple(250 * k / 20, k) / k;
            EXPECT_EQ(s->Pixel(left - 1, 37), 0xFFFFFFFFu);
            EXPECT_EQ(s->Pixel(left, 37), 0xFFFF0000u);
            EXPECT_EQ(s->Pixel(left + 19, 37), 0xFFFF0000u);
            EXPECT_EQ(s->Pixel(left + 20, 37), 0xFFFFFFFFu);
        } else {
            const uint32_t edge = s->Pixel(12, 37);
            EXPECT_NE(edge, 0xFFFFFFFFu);
            EXPECT_NE(edge, 0xFFFF0000u);
        }
    }
}

TEST(TextFieldLayout, EmbeddedFontsOfThePlayersOtherMovies)
{
    // A field whose format names a font its own movie lacks takes it from another movie of the
    // player, the first in the player's order that has it.
    RecordingHost host;
    auto load = [&](const std::vector<uint8_t>& bytes) {
        auto m = std::make_unique<ScriptPlayer>(&host);
        m->PushStreamData(bytes.data(), int32_t(bytes.size()));
        m->FinishStreamData();
        m->StreamComplete(true);
        return m;
    };
    SwfBuilder plain(10, {0, W * 20, 0, H * 20});
    plain.ShowFrame().End();
    SwfBuilder withFont = FontMovie(10);
    withFont.ShowFrame().End();
    auto own = load(plain.Build());
    auto other = load(withFont.Build());
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "the font's movie is one of the player's" : "no other movie");
        host.layers = listed ? std::vector<ScriptPlayer*>{own.get(), other.get()} : std::vector<ScriptPlayer*>{own.get()};
        EditText f(nullptr, own.get());
        f.flags |= EditText::kUseOutlines;
        f.definedBounds = SRECT::Make(0, 4000, 0, 2000);
        f.bounds = SRECT::Make(40, 3960, 40, 1960);
        f.caretCharFormat.font = "Squares";
        f.caretCharFormat.size = -1024;
        f.SetText(u"ab", false);
        std::vector<PlacedGlyph> glyphs;
        std::vector<FieldRect> under, over;
        f.CollectDrawing(&glyphs, &under, &over);
        ASSERT_EQ(glyphs.size(), listed ? 2u : 0u);
        if (listed) {
            EXPECT_EQ(glyphs[0].font, other->FindFont("Squares", 0, false, true));
            EXPECT_EQ(glyphs[1].x - glyphs[0].x, 500);
        }
    }
}

TEST(TextFieldLayout, LeadingCountsBetweenLinesFromVersion8)
{
    for (uint8_t version : {10, 7}) {
        SCOPED_TRACE(int(version));
        EditTextSpec e = Field(kMultiline, "ab\rab");
        e.layout = EditTextSpec::Layout{0, 0, 0, 0, 100};
        auto s = ShowField(e, version);
        EditText* f = s->Field();
        ASSERT_NE(f, nullptr);
        // The record's leading applies in every version; the height loses the last line's
        // leading from version 8 on.
        const int32_t leading = 100;
        const LineMetrics m = f->GetLineMetrics(0);
        EXPECT_EQ(m.ascent, 800);
        EXPECT_EQ(m.descent, 224);
        EXPECT_EQ(m.height, 1024 + leading);
        EXPECT_EQ(f->GetTextHeight(), 2 * (1024 + leading) - (version >= 8 ? leading : 0));
        EXPECT_EQ(f->GetTextWidth(), 1000);
    }
}

TEST(TextFieldLayout, AutoSizeFitsTheRectangleToTheText)
{
    EditTextSpec e = Field(kAutoSize, "aaa");
    e.bounds = {0, 200, 0, 200};
    auto s = ShowField(e);
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    // Left edge stays: the text's width and height plus the gutter on both sides.
    EXPECT_EQ(f->definedBounds.xmin, 0);
    EXPECT_EQ(f->definedBounds.xmax, 1500 + 80);
    EXPECT_EQ(f->definedBounds.ymax, 1024 + 80);
    EXPECT_EQ(f->LineCount(), 1);
    // The node's own bounds follow.
    const SRECT local = s->movie->rootObject->ChildAtDepth(1)->GetLocalBounds(true);
    EXPECT_EQ(local.xmax, 1580);
    EXPECT_EQ(local.ymax, 1104);
}

// The field's glyphs on the stage match cairo filling the same squares: red text in a field
// at (200, 100) twips, its text 40 twips in, the baseline at the font's ascent, the border
// a one-pixel black frame round a white background.
TEST(TextFieldDrawing, GlyphsMatchCairo)
{
    EditTextSpec e = Field(kBorder, "ab a");
    e.rgba = 0xFF0000FF;
    auto s = ShowField(e);
    ASSERT_FALSE(s->stage.list.IsHalted());
    CairoScene ref(W, H);
    ref.Clear(255, 255, 255);
    auto px = [](double t) { return t / 20.0; };
    const double x0 = 200 + 40, baseline = 100 + 40 + 800;
    // 400 units at 1024 twips are 400 twips.
    for (double x : {0.0, 500.0, 1250.0})
        ref.Polygon({{px(x0 + x), px(baseline)},
                     {px(x0 + x + 400), px(baseline)},
                     {px(x0 + x + 400), px(baseline - 400)},
                     {px(x0 + x), px(baseline - 400)}},
                    255, 0, 0, 255);
    // The frame's four sides, one pixel wide.
    const double l = 10, t = 5, r = (200 + 2620) / 20.0, b = (100 + 3000) / 20.0;
    for (auto [a, c] : {std::pair{PointF{l, t}, PointF{r, t + 1}}, {PointF{l, b - 1}, PointF{r, b}},
                        {PointF{l, t}, PointF{l + 1, b}}, {PointF{r - 1, t}, PointF{r, b}}})
        ref.Polygon({{a.x, a.y}, {c.x, a.y}, {c.x, c.y}, {a.x, c.y}}, 0, 0, 0, 255);
    EXPECT_EQ(s->Pixel(22, 40), 0xFFFF0000u);
    EXPECT_EQ(s->Pixel(34, 40), 0xFFFFFFFFu);
    EXPECT_EQ(s->Pixel(10, 30), 0xFF000000u);
    ReferenceDiff d = CompareWithReference(ref, W, H, [&](int32_t x, int32_t y) { return s->Pixel(x, y); });
    EXPECT_LE(d.interior, 2);
    EXPECT_LE(d.edge, 2 * 255 / 4 + 255 / 15 + 4);
}

// A field's border stays one pixel wide when the field is drawn twice its size: 1000 by 600
// twips at (200, 100) become pixels 10 to 110 and 5 to 65.
TEST(TextFieldDrawing, TheBorderStaysAPixelWideAtAnyScale)
{
    EditTextSpec e = Field(kBorder, "");
    e.bounds = {0, 1000, 0, 600};
    auto s = ShowField(e, 10, 0x80, 0x20000);
    constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
    const struct {
        int32_t x, y;
        uint32_t pixel;
    } probes[] = {{10, 30, kBlack}, {11, 30, kWhite}, {109, 30, kBlack}, {108, 30, kWhite},
                  {60, 5, kBlack},  {60, 6, kWhite},  {60, 64, kBlack},  {60, 63, kWhite},
                  {9, 30, kWhite},  {110, 30, kWhite}, {60, 4, kWhite},  {60, 65, kWhite}};
    for (const auto& p : probes)
        EXPECT_EQ(s->Pixel(p.x, p.y), p.pixel) << p.x << ", " << p.y;
}

TEST(TextFieldDrawing, ChangedTextIsDrawnAgain)
{
    auto s = ShowField(Field(0, "a"));
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(s->Pixel(22, 40), 0xFFFF0000u);
    EXPECT_EQ(s->Pixel(47, 40), 0xFFFFFFFFu);
    EXPECT_TRUE(f->SetText(u"ba", false));
    EXPECT_FALSE(f->SetText(u"ba", false));
    s->movie->rootObject->firstChild->Modify(SObject::kChanged);
    s->stage.renderer.UpdateScreen();
    EXPECT_EQ(s->Pixel(47, 40), 0xFFFF0000u);
}

// The walk and the dirty regions take a field to cover a pixel (the sub-pixel factor) more on
// every side than its rectangle, for what its glyphs and frame may spill past it; what scripts
// read of the field's bounds stays its rectangle.
TEST(TextFieldDrawing, TheWalkTakesAPixelAroundTheRectangle) {
    auto s = ShowField(Field(kBorder, "ab"));
    SObject* n = s->movie->rootObject->firstChild;
    ASSERT_TRUE(n && n->TextField());
    const int32_t f = s->stage.list.GetSubpixelFactor();
    ASSERT_EQ(f, 4);
    // The rectangle 200..2820 x 100..3100 twips, 5 twips a sub-pixel.
    const SRECT rectangle = SRECT::Make(40, 564, 20, 620);
    EXPECT_EQ(n->bounds, SRECT::Make(36, 568, 16, 624));
    EXPECT_EQ(n->GetBoundsInSpace(render::Concat(n->matrix, s->stage.list.camera), f), render::GrowRect(rectangle, f));
    // Changed, the field is measured again the same way.
    EXPECT_TRUE(s->Field()->SetText(u"ba", false));
    n->Modify(SObject::kChanged);
    s->stage.renderer.UpdateScreen();
    EXPECT_EQ(n->bounds, SRECT::Make(36, 568, 16, 624));
    // Scripts read the rectangle: in the parent's space, and under the field's own twips.
    EXPECT_EQ(n->GetBounds(false, false), SRECT::Make(200, 2820, 100, 3100));
    SMATRIX identity;
    identity.SetIdentity(true);
    EXPECT_EQ(n->GetShapeBoundsInSpace(identity, 20), SRECT::Make(0, 2620, 0, 3000));
}

// A letter that starts inside the field and ends past its right edge is cut at the edge: the
// field shows nothing outside its rectangle, also after its text changed there.
TEST(TextFieldDrawing, GlyphsAreCutAtTheRectangle) {
    // 600 twips wide (to 40 pixels on the stage): "b" covers 37 to 57 pixels.
    EditTextSpec e = Field(0, "ab");
    e.bounds = {0, 600, 0, 3000};
    e.rgba = 0x00C000FF;
    auto s = ShowField(e);
    EXPECT_EQ(s->Pixel(20, 40), 0xFF00C000u);
    EXPECT_EQ(s->Pixel(38, 40), 0xFF00C000u);
    EXPECT_EQ(s->Pixel(45, 40), 0xFFFFFFFFu);
    EXPECT_TRUE(s->Field()->SetText(u"a", false));
    s->movie->rootObject->firstChild->Modify(SObject::kChanged);
    s->stage.renderer.UpdateScreen();
    EXPECT_EQ(s->Pixel(38, 40), 0xFFFFFFFFu);
    EXPECT_EQ(s->Pixel(45, 40), 0xFFFFFFFFu);
    EXPECT_EQ(s->Pixel(52, 40), 0xFFFFFFFFu);
}

// While the player's telemetry session is on, drawing a field is measured as a span of its own.
TEST(TextFieldDrawing, DrawingAFieldIsASpanWhileTheSessionIsOn) {
    struct SpanLog : corvex::Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { spans.push_back(name); }
        void WriteValue(const char*, const char*) override {}
        std::vector<std::string> spans;
    } log;
    auto s = ShowField(Field(0, "ab"));
    ASSERT_NE(s->Field(), nullptr);
    const auto fieldSpans = [&] { return std::count(log.spans.begin(), log.spans.end(), std::string(".rend.text")); };
    s->stage.list.telemetry = &log;
    log.enabled = 1;
    EXPECT_TRUE(s->Field()->SetText(u"ba", false));
    s->movie->rootObject->firstChild->Modify(SObject::kChanged);
    s->stage.renderer.UpdateScreen();
    EXPECT_EQ(fieldSpans(), 1);
    EXPECT_EQ(s->Pixel(47, 40), 0xFFFF0000u);
    log.enabled = 0;
    s->movie->rootObject->firstChild->Modify(SObject::kChanged);
    s->stage.renderer.UpdateScreen();
    EXPECT_EQ(fieldSpans(), 1);
    s->stage.list.telemetry = nullptr;
}

// A field masking a red square shows the square through its glyphs, also where they reach past
// its rectangle; cached, the square's surface keeps those pixels too.
TEST(TextFieldDrawing, AFieldMasksWithGlyphsPastItsRectangle) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "drawn directly");
        // 600 twips wide: "b" starts inside and ends 340 twips past the right edge.
        EditTextSpec e = Field(0, "ab");
        e.bounds = {0, 600, 0, 3000};
        e.rgba = 0x00C000FF;
        auto s = ShowField(e);
        SObject* field = s->movie->rootObject->firstChild;
        ASSERT_TRUE(field && field->TextField());
        SObject* square = bmptest::Square(s->stage.list, s->movie->rootObject, 0xFF0000, W);
        if (cached) s->stage.list.SetCacheAsBitmap(square, true);
        square->SetMaskPartner(field);
        field->SetMaskPartner(square);
        field->flags |= SObject::kIsMask;
        field->Modify(SObject::kChanged);
        square->Modify(SObject::kChanged);
        // All of it: the glyphs the field drew before reach past what its change repaints.
        s->stage.list.InvalidateAll();
        s->stage.renderer.UpdateScreen();
        EXPECT_EQ(s->Pixel(20, 40), 0xFFFF0000u);  // "a"
        EXPECT_EQ(s->Pixel(34, 40), 0xFFFFFFFFu);  // between the letters
        EXPECT_EQ(s->Pixel(52, 40), 0xFFFF0000u);  // "b", past the rectangle's right edge at 40
        EXPECT_EQ(s->Pixel(52, 20), 0xFFFFFFFFu);  // above it
        if (cached) {
            RenderTarget* own = square->Aux().ownRenderTarget;
            ASSERT_TRUE(own && own->active);
        }
    }
}

// A field masked by a triangle shows its glyphs inside the triangle only, in movies of every
// version: the clip need not be a rectangle. The triangle's edge runs through the "a" from its
// top left corner (12, 27) to its bottom right one (32, 47); "b" lies outside.
TEST(TextFieldDrawing, AFieldUnderATriangularMaskIsClippedToIt) {
    for (uint8_t version : {8, 10}) {
        SCOPED_TRACE(int(version));
        auto s = ShowField(Field(0, "ab"), version);
        SObject* field = s->movie->rootObject->firstChild;
        ASSERT_TRUE(field && field->TextField());
        SObject* mask = s->stage.list.CreateDetachedNode(nullptr);
        kshape::DrawCommandList& l = *mask->EnsureDrawCommandList();
        l.SolidFill(0x000000, false, 100);
        l.MoveTo(0, 15 * 20);
        l.LineTo(60 * 20, 75 * 20);
        l.LineTo(0, 75 * 20);
        l.LineTo(0, 15 * 20);
        l.EndFill();
        s->stage.list.InsertIntoParent(mask, s->movie->rootObject, int32_t(s->movie->rootObject->childCount));
        mask->flags |= SObject::kIsMask;
        mask->SetMaskPartner(field);
        field->SetMaskPartner(mask);
        field->Modify(SObject::kChanged);
        mask->Modify(SObject::kChanged);
        s->stage.list.InvalidateAll();
        s->stage.renderer.UpdateScreen();
        EXPECT_EQ(s->Pixel(14, 44), 0xFFFF0000u); // "a", inside
        EXPECT_EQ(s->Pixel(30, 30), 0xFFFFFFFFu); // "a", outside
        EXPECT_EQ(s->Pixel(45, 40), 0xFFFFFFFFu); // "b"
        EXPECT_EQ(s->Pixel(5, 60), 0xFFFFFFFFu);  // the mask itself is not drawn
    }
}

TEST(TextFieldHtml, TagsSetFormats)
{
    auto s = ShowField(Field(kHtml | kMultiline, ""));
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->SetText(u"<p align=\"center\"><font color=\"#00FF00\" size=\"+2\">a</font><b>b</b></p>"
                           u"<i>a</i><br><u>b</u>&lt;<font face=\"Other\">a</font>",
                           true));
    EXPECT_EQ(f->HtmlErrorAt(), -1);
    ASSERT_EQ(f->LineCount(), 3);
    EXPECT_EQ(Narrow(f->LineText(0)), "ab\n");
    EXPECT_EQ(Narrow(f->LineText(1)), "a\n");
    EXPECT_EQ(Narrow(f->LineText(2)), "b<a");
    EXPECT_EQ(f->ParaOfLine(0).align, 2);
    EXPECT_EQ(f->ParaOfLine(1).align, 0);
    const CharFormat& green = f->FormatOfPosition(0);
    EXPECT_EQ(green.color, 0xFF00FF00u);
    EXPECT_EQ(green.size, -(1024 + 40));
    EXPECT_EQ(f->FormatOfPosition(1).style & CharFormat::kBold, CharFormat::kBold);
    EXPECT_EQ(f->FormatOfPosition(1).color, 0xFFFF0000u);
    EXPECT_EQ(f->FormatOfPosition(3).style & CharFormat::kItalic, CharFormat::kItalic);
    EXPECT_EQ(f->FormatOfPosition(5).style & CharFormat::kUnderline, CharFormat::kUnderline);
    EXPECT_EQ(f->FormatOfPosition(6).style, 0u);
    EXPECT_EQ(f->FormatOfPosition(7).font, "Other");
    EXPECT_EQ(f->FormatOfPosition(6).font, "Squares");
}

TEST(TextFieldHtml, BreaksFollowMultilineAndVersion)
{
    struct Case {
        uint8_t version;
        uint16_t flags;
        int32_t lines;
    } const cases[] = {{8, 0, 1}, {8, kMultiline, 2}, {6, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.version) << " " << c.flags);
        auto s = ShowField(Field(uint16_t(kHtml | c.flags), ""), c.version);
        EditText* f = s->Field();
        ASSERT_NE(f, nullptr);
        f->SetText(u"a<br>b", true);
        EXPECT_EQ(f->LineCount(), c.lines);
        // "sbr" always breaks.
        f->SetText(u"a<sbr>b", true);
        EXPECT_EQ(f->LineCount(), 2);
    }
}

TEST(TextFieldHtml, DamagedHtmlKeepsWhatCameBefore)
{
    auto s = ShowField(Field(kHtml, ""));
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    const std::u16string damaged[] = {u"ab<font color=\"#FF0000\"", u"ab<font color=#FF0000>a</font>",
                                      u"ab<!-- never closed", u"ab<font face=\"x>b"};
    for (const std::u16string& html : damaged) {
        SCOPED_TRACE(Narrow(html));
        f->SetText(html, true);
        EXPECT_EQ(Narrow(f->GetText()), "ab");
        EXPECT_EQ(f->HtmlErrorAt(), 2);
    }
    // Unknown tags and stray closing tags change nothing.
    f->SetText(u"<blink>a</blink></b>&bogus;&#98;", true);
    EXPECT_EQ(Narrow(f->GetText()), "a&bogus;b");
    EXPECT_EQ(f->HtmlErrorAt(), -1);
}

// Records cut short read as empty from there on; a font name longer than its tag halts the
// movie; nothing crashes.
TEST(TextFieldRecord, MalformedRecordsAreSafe)
{
    SwfBuilder b = FontMovie(10);
    // Flags announce a font, colour, layout, variable and text, and the body ends after them.
    Writer cut;
    cut.U16(10).RectRec({0, 1000, 0, 1000}).U16(0x0001 | 0x0004 | 0x0080 | 0x2000 | kOutlines).U16(1);
    b.Tag(stagDefineEditText, cut.bytes);
    // Text without its NUL.
    Writer open;
    open.U16(11).RectRec({0, 1000, 0, 1000}).U16(0x0080).U8(0).U8('a').U8('b');
    b.Tag(stagDefineEditText, open.bytes);
    b.PlaceObject2(1, 10, nullptr);
    b.PlaceObject2(2, 11, nullptr);
    b.ShowFrame().End();
    auto s = Show(b.Build());
    SObject* first = s->movie->rootObject->ChildAtDepth(1);
    SObject* second = s->movie->rootObject->ChildAtDepth(2);
    ASSERT_TRUE(first && first->TextField() && second && second->TextField());
    EXPECT_EQ(first->TextField()->TextLength(), 0);
    EXPECT_FALSE(first->TextField()->initialText.has_value());
    EXPECT_EQ(second->TextField()->TextLength(), 0);
    EXPECT_TRUE(second->TextField()->variablePath.empty());
}

TEST(TextFieldRecord, DefinitionFormatAndPassword)
{
    EditTextSpec e = Field(0x0010, "ab");
    auto s = ShowField(e);
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->caretCharFormat.font, "Squares");
    EXPECT_EQ(f->caretCharFormat.size, -1024);
    EXPECT_EQ(f->caretCharFormat.color, 0xFFFF0000u);
    // A password field is as wide as its asterisks and draws them.
    EXPECT_EQ(f->GetTextWidth(), 1000);
    EXPECT_EQ(s->Pixel(22, 40), 0xFFFF0000u);
    // A field without a definition takes the default face.
    EditText bare(nullptr);
    EXPECT_EQ(bare.GetMovieVersion(), 43);
    EXPECT_EQ(bare.caretCharFormat.color, 0xFF000000u);
    // Without a font id a font class names the face only in ActionScript 3 movies: a field of
    // an older movie that sets the bit takes the default face as one without it does.
    EditTextSpec byClass = Field(0x8000, "ab");
    byClass.fontId.reset();
    byClass.rgba.reset();
    auto c = ShowField(byClass);
    ASSERT_NE(c->Field(), nullptr);
    EXPECT_EQ(c->Field()->caretCharFormat.font, "Times Roman");
    EXPECT_EQ(c->Field()->caretCharFormat.size, -240);
    EXPECT_EQ(c->Field()->caretCharFormat.color, 0xFF000000u);
}

TEST(TextFieldPositions, LinesParagraphsAndPoints)
{
    EditTextSpec e = Field(kMultiline, "ab\rab\r\nab");
    e.bounds = {0, 2620, 0, 6000};
    auto s = ShowField(e);
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    // Lines "ab\n", "ab\n", "\n", "ab" (CR became LF; the CR LF pair two breaks).
    ASSERT_EQ(f->LineCount(), 4);
    int32_t line = 0, offset = 0;
    f->LineOfPosition(4, &line, &offset);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(offset, 1);
    f->LineOfPosition(99, &line, &offset);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(offset, 2);
    EXPECT_EQ(f->GetLineOfChar(f->TextLength()), -1);
    EXPECT_EQ(f->GetLineOffset(3), 7);
    EXPECT_EQ(f->GetLineOffset(4), -1);
    EXPECT_EQ(f->PositionOfLine(1, 9), 6);
    EXPECT_EQ(f->ParagraphStart(4), 3);
    EXPECT_EQ(f->ParagraphEnd(4), 5);
    EXPECT_EQ(f->ParagraphEnd(8), f->TextLength());
    EXPECT_EQ(f->GetParagraphLength(0), 3);
    EXPECT_EQ(*f->GetLineText(0), u"ab\r");
    EXPECT_FALSE(f->GetLineText(9).has_value());

    // Points: the first line's 'a' spans 40..540 twips (2..27 pixels inside the field).
    EXPECT_EQ(f->CharIndexAtPoint(10, 20), 0);
    EXPECT_EQ(f->CharIndexAtPoint(30, 20), 1);
    EXPECT_EQ(f->CharIndexAtPoint(120, 20), -1); // right of the line's end
    EXPECT_EQ(f->LineIndexAtPoint(10, 60), 1);
    // The script query takes the character the point is in, as the other does.
    EXPECT_EQ(f->CharIndexNearestPoint(20, 20), 0);
    EXPECT_EQ(f->CharIndexNearestPoint(30, 20), 1);
    // Below the last line: its end.
    EXPECT_EQ(f->CharIndexNearestPoint(10, 250), f->TextLength());
    f->HitTestPoint(300, 500, &line, &offset, true, false);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(offset, 1);
    f->HitTestPoint(300, 500, &line, &offset, false, false);
    EXPECT_EQ(offset, 0);

    SRECT box;
    ASSERT_TRUE(f->GetCharBoundaries(1, &box, false));
    // Version 10: moved by 40 twips right and down.
    EXPECT_EQ(box.xmin, 540 + 40);
    EXPECT_EQ(box.xmax, 1040 + 40);
    EXPECT_EQ(box.ymin, 40 + 40);
    EXPECT_EQ(box.ymax, 40 + 1024 + 40);
    // A line break has no width; the end of the text is a place only for the caret.
    EXPECT_FALSE(f->GetCharBoundaries(2, &box, false));
    EXPECT_FALSE(f->GetCharBoundaries(f->TextLength(), &box, false));
    EXPECT_TRUE(f->GetCharBoundaries(f->TextLength(), &box, true));
}

// Two lines of 1024 twips fit the field completely; the third shows in part and still has
// boundaries, the fourth is out of sight.
TEST(TextFieldPositions, BoundariesReachOneLineBeyondTheFullyVisibleOnes)
{
    auto s = ShowField(Field(kMultiline, "a\ra\ra\ra"));
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->LineCount(), 4);
    ASSERT_EQ(f->VisibleLineCount(), 2);
    struct Case {
        int32_t pos;
        bool shown;
    } cases[] = {{0, true}, {2, true}, {4, true}, {6, false}};
    for (const Case& c : cases) {
        SRECT box;
        EXPECT_EQ(f->GetCharBoundaries(c.pos, &box, false), c.shown) << c.pos;
    }
    // Scrolled by one line, the first line is above the view.
    f->SetScrollV(1);
    SRECT box;
    EXPECT_FALSE(f->GetCharBoundaries(0, &box, false));
    EXPECT_TRUE(f->GetCharBoundaries(6, &box, false));
}

// A first line taller than the field, pulled up by a negative leading: the line after it
// would fit, but the count stops at the first line that does not.
TEST(TextFieldPositions, VisibleLinesStopAtTheFirstLineThatDoesNotFit)
{
    auto s = ShowField(Field(kMultiline, "a\ra"));
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->VisibleLineCount(), 2);
    f->Reformat(0, 2, [](CharFormat* cf) { cf->size = -4000; }, 0, 2, [](ParaFormat* pf) { pf->leading = -3600; });
    ASSERT_EQ(f->LineCount(), 2);
    const LineMetrics first = f->GetLineMetrics(0);
    ASSERT_GT(first.ascent + first.descent, f->bounds.ymax - f->bounds.ymin);
    ASSERT_LT(first.height + 1024, f->bounds.ymax - f->bounds.ymin);
    EXPECT_EQ(f->VisibleLineCount(), 1);
}

TEST(TextFieldBreaks, KinsokuAndLatinRules)
{
    EXPECT_TRUE(KinsokuBreak(' ', 'a'));
    EXPECT_TRUE(KinsokuBreak('a', '-'));
    EXPECT_FALSE(KinsokuBreak('a', 'b'));
    EXPECT_TRUE(KinsokuBreak(0x3042, 0x3044));  // between two kana
    EXPECT_FALSE(KinsokuBreak(0x3042, 0x3002)); // not before an ideographic full stop
    EXPECT_FALSE(KinsokuBreak(0x300C, 0x3042)); // not after an opening bracket
    EXPECT_FALSE(KinsokuBreak(0xFFE5, '5'));    // a yen sign stays with its digits
    EXPECT_FALSE(KinsokuBreak('5', 0xFF05));
    ParaFormat p;
    p.SetTabStopsFromText("10,,x3");
    EXPECT_EQ(p.tabStops, (std::vector<int32_t>{10, 0, 3}));
    p.SetTabStopsFromText("");
    EXPECT_TRUE(p.tabStops.empty());
}

// A cairo path of a device glyph's outline, font units placed as the field placed them.
class CairoGlyphPath : public DeviceFace::OutlineSink {
public:
    CairoGlyphPath(cairo_t* cr, double x, double baseline, double scale) : cr_(cr), x_(x), y_(baseline), s_(scale) {}
    void MoveTo(double x, double y) override
    {
        cairo_move_to(cr_, X(x), Y(y));
        lx_ = x, ly_ = y;
    }
    void LineTo(double x, double y) override
    {
        cairo_line_to(cr_, X(x), Y(y));
        lx_ = x, ly_ = y;
    }
    void QuadTo(double cx, double cy, double x, double y) override
    {
        // The same curve as a cubic.
        cairo_curve_to(cr_, X(lx_ + 2 * (cx - lx_) / 3), Y(ly_ + 2 * (cy - ly_) / 3), X(x + 2 * (cx - x) / 3),
                       Y(y + 2 * (cy - y) / 3), X(x), Y(y));
        lx_ = x, ly_ = y;
    }
    void CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) override
    {
        cairo_curve_to(cr_, X(c1x), Y(c1y), X(c2x), Y(c2y), X(x), Y(y));
        lx_ = x, ly_ = y;
    }

private:
    double X(double v) const { return (x_ + v * s_) / 20.0; }
    double Y(double v) const { return (y_ - v * s_) / 20.0; }
    cairo_t* cr_;
    double x_, y_, s_;
    double lx_ = 0, ly_ = 0;
};

// A field without embedded outlines draws the host's device face: its glyphs match cairo
// filling the same outlines, and the face's metrics lay the lines out.
// White, then cairo's fill of the face's outlines of the field's first line `text` in dark
// blue: each glyph `size` twips tall where the field measures it, 200 twips right of the field's
// layout origin, on `baseline`.
void FillFieldLine(CairoScene& ref, const DeviceFace& face, EditText& f, const std::u16string& text, int32_t size,
                   double baseline)
{
    ref.Clear(255, 255, 255);
    const double scale = double(size) / face.UnitsPerEm();
    cairo_new_path(ref.cr);
    for (int32_t k = 0; k < int32_t(text.size()); ++k) {
        CairoGlyphPath path(ref.cr, 200 + f.MeasureLine(0, k, nullptr, false), baseline, scale);
        face.Outline(face.GlyphForCode(text[size_t(k)]), &path);
        cairo_close_path(ref.cr);
    }
    cairo_set_fill_rule(ref.cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgb(ref.cr, 0, 0, 0x80 / 255.0);
    cairo_fill(ref.cr);
}

TEST(TextFieldDevice, DeviceGlyphsMatchCairo)
{
    std::shared_ptr<DeviceFace> face = FieldSansFace();
    if (!face)
        GTEST_SKIP() << "the host has no fonts";
    EditTextSpec e = Field(0, "Ho g");
    e.flags = kReadOnly | kWordWrap;
    e.fontId.reset();
    e.height = 0;
    // Device text names its font by the definition's font; this one names none: default face.
    auto s = ShowField(e);
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    f->caretCharFormat.font = "_sans";
    f->caretCharFormat.size = -600;
    f->caretCharFormat.color = 0xFF000080;
    ASSERT_TRUE(f->SetText(u"Hog", false));
    const LineMetrics m = f->GetLineMetrics(0);
    EXPECT_GT(m.ascent, 300);
    EXPECT_GT(m.descent, 0);
    EXPECT_GT(f->GetTextWidth(), 600);
    s->movie->rootObject->firstChild->Modify(SObject::kChanged);
    s->stage.renderer.UpdateScreen();

    CairoScene ref(W, H);
    FillFieldLine(ref, *face, *f, u"Hog", 600, 100 + 40 + m.ascent);
    ReferenceDiff d = CompareWithReference(ref, W, H, [&](int32_t x, int32_t y) { return s->Pixel(x, y); });
    EXPECT_LE(d.interior, 2);
    EXPECT_LE(d.edge, 2 * 255 / 4 + 255 / 15 + 4);
    // Some ink at all: the H's left stem.
    int32_t inked = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            inked += s->Pixel(x, y) != 0xFFFFFFFFu;
    EXPECT_GT(inked, 40);
}

// A device-font field scaled by 2 lays its text out at the device's size: the layout rectangle
// and the glyphs' places are device twips, and the glyphs ink where cairo fills the face's
// outlines at twice the size from those places.
TEST(TextFieldDevice, AScaledFieldLaysItsGlyphsOutAtTheDeviceSize)
{
    std::shared_ptr<DeviceFace> face = FieldSansFace();
    if (!face)
        GTEST_SKIP() << "the host has no fonts";
    EditTextSpec e = Field(0, "");
    e.flags = kReadOnly;
    e.fontId.reset();
    e.height = 0;
    e.bounds = {0, 1400, 0, 700};
    auto s = ShowField(e, 10, 0x80, 0x20000);
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    f->caretCharFormat.font = "_sans";
    f->caretCharFormat.size = -400;
    f->caretCharFormat.color = 0xFF000080;
    ASSERT_TRUE(f->SetText(u"Hog", false));
    s->movie->rootObject->firstChild->Modify(SObject::kChanged);
    s->stage.renderer.UpdateScreen();
    EXPECT_EQ(f->LayoutScaleX(), 2);
    EXPECT_EQ(f->bounds, SRECT::Make(80, 2720, 80, 1320));
    const LineMetrics m = f->GetLineMetrics(0);
    EXPECT_GT(m.ascent, 800 * face->Ascender() / face->UnitsPerEm() - 1) << "the ascent of the device's size";

    // Layout units are twips of the stage here: the field stands at (200, 100) at twice its size.
    CairoScene ref(W, H);
    FillFieldLine(ref, *face, *f, u"Hog", 800, 100 + 80 + m.ascent);
    ReferenceDiff d = CompareWithReference(ref, W, H, [&](int32_t x, int32_t y) { return s->Pixel(x, y); });
    EXPECT_LE(d.interior, 2);
    // The ink covers the reference's within a pixel on every side.
    auto inkBox = [&](auto pixel) {
        SRECT box = SRECT::Make(W, -1, H, -1);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                if ((pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                    box = SRECT::Make(std::min(box.xmin, x), std::max(box.xmax, x), std::min(box.ymin, y),
                                      std::max(box.ymax, y));
        return box;
    };
    const SRECT drawn = inkBox([&](int32_t x, int32_t y) { return s->Pixel(x, y); });
    const SRECT expected = inkBox([&](int32_t x, int32_t y) { return ref.Pixel(x, y); });
    EXPECT_NEAR(drawn.xmin, expected.xmin, 1);
    EXPECT_NEAR(drawn.xmax, expected.xmax, 1);
    EXPECT_NEAR(drawn.ymin, expected.ymin, 1);
    EXPECT_NEAR(drawn.ymax, expected.ymax, 1);
    EXPECT_GT(expected.xmax - expected.xmin, 60) << "text of 40 pixels";
}

TEST(TextFieldDevice, DeviceTextWraps)
{
    if (!FieldSansFace())
        GTEST_SKIP() << "the host has no fonts";
    EditTextSpec e = Field(kWordWrap, "");
    e.flags = kReadOnly | kWordWrap;
    e.fontId.reset();
    auto s = ShowField(e);
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    f->caretCharFormat.font = "_sans";
    f->caretCharFormat.size = -400;
    f->SetText(u"wide words wrap in narrow fields", false);
    EXPECT_GT(f->LineCount(), 1);
    for (int32_t i = 0; i < f->LineCount(); ++i) {
        int32_t end = 0;
        f->MeasureLine(i, 0, &end, true);
        EXPECT_LE(end, f->bounds.xmax) << "line " << i;
    }
}

} // namespace

namespace {

// The field of ShowField made an input field.
EditText* InputField(Shown& s)
{
    EditText* f = s.Field();
    if (f)
        f->flags &= ~uint32_t(EditText::kReadOnly);
    return f;
}

void Redraw(Shown& s)
{
    s.movie->rootObject->firstChild->Modify(SObject::kChanged);
    s.stage.renderer.UpdateScreen();
}

std::string Repeat(const std::string& line, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? "\r" : "") + line;
    return out;
}

// Ten lines of `line` with a leading of 256, shown in an input field.
std::unique_ptr<Shown> TenLinesWithLeading(const std::string& line, EditText** field)
{
    EditTextSpec e = Field(kMultiline, Repeat(line, 10));
    EditTextSpec::Layout layout;
    layout.leading = 256;
    e.layout = layout;
    auto s = ShowField(e);
    *field = InputField(*s);
    if (*field)
        (*field)->Relayout();
    return s;
}

// Lines of ascent plus descent 1024 twips in a field 2920 twips high inside its gutter.
TEST(TextFieldScrolling, LimitsOfTheFirstLine)
{
    struct Case {
        const char* name;
        std::string text;
        int16_t leading;
        bool input;
        int32_t maxScrollV;
    } cases[] = {
        {"ten lines with leading", Repeat("a", 10), 256, false, 8},
        {"one line", "a", 0, false, 0},
        {"a read-only field leaves out the empty last line", "a\ra\ra\ra\r", 0, false, 2},
        {"an input field scrolls to it", "a\ra\ra\ra\r", 0, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditTextSpec e = Field(kMultiline, c.text);
        EditTextSpec::Layout layout;
        layout.leading = c.leading;
        e.layout = layout;
        auto s = ShowField(e);
        EditText* f = s->Field();
        ASSERT_NE(f, nullptr);
        if (c.input) {
            f->flags &= ~uint32_t(EditText::kReadOnly);
            f->Relayout();
        }
        EXPECT_EQ(f->GetMaxScrollV(), c.maxScrollV);
    }
}

TEST(TextFieldScrolling, SettersWheelAndTheCaret)
{
    EditText* f = nullptr;
    auto s = TenLinesWithLeading("a", &f);
    ASSERT_NE(f, nullptr);
    f->SetScrollV(100);
    EXPECT_EQ(f->scrollV, 8);
    f->ScrollByWheel(-3);
    EXPECT_EQ(f->scrollV, 5);
    EXPECT_EQ(f->BottomScrollV(), 7);
    f->SetScrollV(0);
    EXPECT_EQ(f->scrollV, 0);
    // The caret at the end brings the last lines into view; at the start the first.
    f->SetSelection(f->TextLength(), f->TextLength());
    EXPECT_EQ(f->scrollV, 8);
    f->SetSelection(0, 0);
    EXPECT_EQ(f->scrollV, 0);
    // Page Down moves the caret and the view by the lines that show.
    f->HandleKey(FieldKey{17, true});
    EXPECT_EQ(f->scrollV, 2);
    EXPECT_EQ(f->caretIndex, 4);
}

TEST(TextFieldScrolling, SidewaysInStepsOfAQuarterOfTheWidth)
{
    // Ten letters of 500 twips in a line 2540 wide; a step is 635.
    auto s = ShowField(Field(0, "aaaaaaaaaa"));
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetMaxScrollH(), 40 + 5000 + 635 - 2580);
    f->SetSelection(10, 10);
    EXPECT_EQ(f->scrollH, 2540);
    f->SetSelection(0, 0);
    EXPECT_EQ(f->scrollH, 0);
    f->SetScrollH(-5);
    EXPECT_EQ(f->scrollH, 0);
    f->SetScrollH(1 << 30);
    EXPECT_EQ(f->scrollH, f->GetMaxScrollH());
    // A press is on the text as it shows: 1000 twips in while scrolled by 2540.
    f->HandleMouse(1000 + 40, 500, EditText::kMousePress, 1);
    f->HandleMouse(1000 + 40, 500, EditText::kMouseRelease, 1);
    EXPECT_EQ(f->caretIndex, (1000 + f->scrollH + 250) / 500);

    // A line exactly as wide as an input field still scrolls by one step.
    auto exact = ShowField(Field(0, "aaaaa"));
    EditText* g = InputField(*exact);
    ASSERT_NE(g, nullptr);
    g->SetDefinedBounds(SRECT::Make(0, 2500 + 80, 0, 3000));
    EXPECT_EQ(g->GetMaxScrollH(), 625);
    // A word-wrapped field scrolls sideways only once a script asked for it.
    auto wrapped = ShowField(Field(kWordWrap, "aaaaaaaaaa"));
    EditText* w = InputField(*wrapped);
    w->SetScrollH(100);
    EXPECT_EQ(w->scrollH, 0);
}

TEST(TextFieldMouse, PressesDragsAndClicks)
{
    auto s = ShowField(Field(kMultiline, "ab ab\rab"), 10);
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    // 'a' 40..540, 'b' 540..1040, the space to 1290; lines 1024 high from 40.
    const int32_t y = 500;
    EXPECT_TRUE(f->HandleMouse(600, y, EditText::kMousePress, 1));
    f->HandleMouse(600, y, EditText::kMouseRelease, 1);
    EXPECT_EQ(f->caretIndex, 1);
    EXPECT_EQ(f->selectionStart, 1);
    // A drag selects from the press to the pointer.
    f->HandleMouse(100, y, EditText::kMousePress, 1);
    f->HandleMouse(900, y, EditText::kMouseMove, -1);
    f->HandleMouse(900, y, EditText::kMouseRelease, -1);
    EXPECT_EQ(f->SelectionMin(), 0);
    EXPECT_EQ(f->SelectionMax(), 2);
    // A press inside the selection and a release collapse it there.
    EXPECT_FALSE(f->HandleMouse(600, y, EditText::kMousePress, 1));
    EXPECT_TRUE(f->HandleMouse(600, y, EditText::kMouseRelease, 1));
    EXPECT_EQ(f->selectionStart, 1);
    EXPECT_EQ(f->caretIndex, 1);
    // Shift extends.
    f->HandleMouse(1600, y, EditText::kMousePress, 1, true);
    f->HandleMouse(1600, y, EditText::kMouseRelease, 1, true);
    EXPECT_EQ(f->SelectionMin(), 1);
    EXPECT_EQ(f->SelectionMax(), 4);
    // A second press selects the word; a third (version 10) the paragraph.
    f->HandleMouse(2000, y, EditText::kMousePress, 1);
    f->HandleMouse(2000, y, EditText::kMouseRelease, 1);
    EXPECT_TRUE(f->HandleMouse(2000, y, EditText::kMousePress, 2));
    f->HandleMouse(2000, y, EditText::kMouseRelease, 2);
    EXPECT_EQ(f->SelectionMin(), 3);
    EXPECT_EQ(f->SelectionMax(), 5);
    EXPECT_TRUE(f->HandleMouse(2000, y, EditText::kMousePress, 2));
    f->HandleMouse(2000, y, EditText::kMouseRelease, 2);
    EXPECT_EQ(f->SelectionMin(), 0);
    EXPECT_EQ(f->SelectionMax(), 5);
    // A repeated press with Shift held does nothing in version 10.
    EXPECT_FALSE(f->HandleMouse(2000, y, EditText::kMousePress, 2, true));
    // A press on the second line.
    f->HandleMouse(600, y + 1024, EditText::kMousePress, 1);
    f->HandleMouse(600, y + 1024, EditText::kMouseRelease, 1);
    EXPECT_EQ(f->caretIndex, 7);
}

TEST(TextFieldMouse, DownKeepsTheColumnOfTheFirstPress)
{
    auto s = ShowField(Field(kMultiline, "aaaa\rb\raaaa"));
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    f->SetSelection(3, 3);
    f->MoveDown(false);
    EXPECT_EQ(f->caretIndex, 6); // the short line's end
    f->MoveDown(false);
    EXPECT_EQ(f->caretIndex, 10);
    f->MoveUp(true);
    EXPECT_EQ(f->selectionStart, 10);
    EXPECT_EQ(f->caretIndex, 6);
}

TEST(TextFieldDrawing, SelectionAndCaret)
{
    auto s = ShowField(Field(0, "ab"));
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    // 'a' fills (12..32, 27..47), 'b' (37..57, 27..47); the line runs from y 7 to 58.
    f->OnFocusChanged(true);
    f->SetSelection(0, 1);
    Redraw(*s);
    EXPECT_EQ(s->Pixel(22, 40), 0xFFFFFFFFu); // selected text is white
    EXPECT_EQ(s->Pixel(22, 12), 0xFF000000u); // on black
    EXPECT_EQ(s->Pixel(47, 40), 0xFFFF0000u); // the rest as it was
    EXPECT_EQ(s->Pixel(47, 12), 0xFFFFFFFFu);
    // Without the focus the highlight is grey, or gone once the selection collapses.
    f->OnFocusChanged(false);
    EXPECT_EQ(f->caretIndex, 0);
    f->alwaysShowSelection = true;
    f->SetSelection(0, 1);
    Redraw(*s);
    EXPECT_EQ(s->Pixel(22, 12), 0xFF555555u);
    // The caret: a one-pixel line in the caret format's colour while the blink shows it.
    f->alwaysShowSelection = false;
    f->OnFocusChanged(true);
    f->SetSelection(1, 1);
    Redraw(*s);
    EXPECT_EQ(s->Pixel(37, 12), 0xFFFF0000u);
    EXPECT_EQ(s->Pixel(22, 12), 0xFFFFFFFFu);
    f->SetCaretPhase(false);
    Redraw(*s);
    EXPECT_EQ(s->Pixel(37, 12), 0xFFFFFFFFu);
    // A read-only field has no caret.
    f->SetCaretPhase(true);
    f->flags |= EditText::kReadOnly;
    f->SetSelection(0, 0);
    f->SetSelection(1, 1);
    Redraw(*s);
    EXPECT_EQ(s->Pixel(37, 12), 0xFFFFFFFFu);
}

// On paper a focused field shows neither its selection nor its caret, and is left as it was:
// its selection, and whether the screen has yet to repaint it.
TEST(TextFieldDrawing, PrintedFieldsShowNoSelectionOrCaret)
{
    auto s = ShowField(Field(0, "ab"));
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    f->OnFocusChanged(true);
    const struct {
        const char* name;
        int32_t start, end;
    } cases[] = {{"a selection", 0, 1}, {"a caret", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f->SetSelection(c.start, c.end);
        // Shown on the screen as the screen test above checks it.
        Redraw(*s);
        ASSERT_NE(s->Pixel(c.start == c.end ? 37 : 22, 12), 0xFFFFFFFFu);
        f->needsRedraw = true;
        CairoScene page(W, H);
        page.Clear(255, 255, 255);
        ASSERT_TRUE(PrintOutput::PrintArea(s->stage.list.Root(), SRECT::Make(0, W * 20, 0, H * 20), page.cr, 1));
        EXPECT_EQ(page.Pixel(22, 40), 0xFFFF0000u); // 'a' in its own colour
        EXPECT_EQ(page.Pixel(22, 12), 0xFFFFFFFFu); // no highlight
        EXPECT_EQ(page.Pixel(37, 12), 0xFFFFFFFFu); // no caret
        EXPECT_EQ(f->selectionStart, c.start);
        EXPECT_EQ(f->caretIndex, c.end);
        EXPECT_TRUE(f->needsRedraw);
    }
}

} // namespace

namespace {

// The font has small letters only: a typed capital becomes small; a script's capital stays.
// A movie of `version` with the field `e` in font 1 whose squares are 'a' and both bullets.
std::unique_ptr<Shown> ShowBulletField(const EditTextSpec& e, uint8_t version)
{
    SwfBuilder b(version, {0, W * 20, 0, H * 20});
    b.SetBackgroundColor(255, 255, 255);
    FontSpec font;
    font.id = 1;
    font.flags = 0x80 | 0x04; // layout, wide codes
    font.name = "Bullets";
    font.glyphs = {Square(400, 'a', 500), Square(400, 149, 500), Square(400, 0x2022, 500)};
    b.Tag(stagDefineFont2, DefineFont2Body(font));
    b.Tag(stagDefineEditText, DefineEditTextBody(e));
    b.PlaceObject2(1, e.id);
    b.ShowFrame().End();
    return Show(b.Build());
}

struct Drawing {
    std::vector<PlacedGlyph> glyphs;
    std::vector<FieldRect> under, over;
};

Drawing Collect(EditText* f)
{
    Drawing d;
    f->CollectDrawing(&d.glyphs, &d.under, &d.over);
    return d;
}

// A bulleted paragraph's first line draws its bullet half the bullet room before the text:
// code 149 before version 6, black before version 8, then in the text's colour.
TEST(TextFieldDrawing, BulletsByVersion)
{
    const struct {
        uint8_t version;
        uint32_t glyph; // 1 is code 149, 2 is U+2022
        uint32_t color;
    } cases[] = {{5, 1, 0xFF000000}, {6, 2, 0xFF000000}, {7, 2, 0xFF000000}, {8, 2, 0xFFFF0000}, {10, 2, 0xFFFF0000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        auto s = ShowBulletField(Field(kHtml | kMultiline, "a<li>aa</li>"), c.version);
        EditText* f = s->Field();
        ASSERT_NE(f, nullptr);
        const Drawing d = Collect(f);
        ASSERT_EQ(d.glyphs.size(), 4u); // "a" without one, "aa", the bullet
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(d.glyphs[size_t(k)].index, 0u);
        EXPECT_EQ(d.glyphs[3].index, c.glyph);
        EXPECT_EQ(d.glyphs[3].color, c.color);
        EXPECT_EQ(d.glyphs[3].x, d.glyphs[1].x - 360);
        EXPECT_EQ(d.glyphs[3].baseline, d.glyphs[1].baseline);
    }
}

// Text being composed is marked with a yellow band under its letters, drawn in their own
// colour; a selection made meanwhile does not show.
TEST(TextFieldDrawing, CompositionIsMarked)
{
    auto s = ShowField(Field(0, "ab"), 10);
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    f->OnFocusChanged(true);
    f->SetSelection(0, 2);
    f->compositionStart = 1, f->compositionEnd = 2;
    const Drawing d = Collect(f);
    ASSERT_EQ(d.glyphs.size(), 2u);
    EXPECT_EQ(d.glyphs[0].color, 0xFFFF0000u);
    EXPECT_EQ(d.glyphs[1].color, 0xFFFF0000u);
    ASSERT_EQ(d.under.size(), 1u);
    EXPECT_EQ(d.under[0].color, 0xFFE1DD55u);
    EXPECT_EQ(d.under[0].rect.xmin, d.glyphs[1].x);
}

// A first line set past the last one the field can scroll to is brought back, so the text
// that fits shows.
TEST(TextFieldDrawing, AFirstLinePastTheLastScrollableOneIsCut)
{
    auto s = ShowField(Field(kMultiline, "a\rb"));
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->GetMaxScrollV(), 0);
    f->scrollV = 1;
    const Drawing d = Collect(f);
    EXPECT_EQ(d.glyphs.size(), 2u);
    EXPECT_EQ(f->scrollV, 0);
}

TEST(TextFieldInput, EmbeddedFontsTakeTheLettersTheyHave)
{
    auto s = ShowField(Field(0, "a"));
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    f->SetSelection(1, 1);
    EXPECT_TRUE(f->TypeCharacter('B'));
    EXPECT_TRUE(f->TypeCharacter('Z')); // no glyph in either case
    EXPECT_EQ(Narrow(f->GetText()), "ab");
    f->ReplaceSelection(u"A", false, false);
    EXPECT_EQ(Narrow(f->GetText()), "abA");
}

// New text takes the formats of the character before the caret, or of the line's first one at
// its start.
TEST(TextFieldInput, TypingContinuesInTheFormatBeforeTheCaret)
{
    auto s = ShowField(Field(kHtml | kMultiline, "<b>a</b>b<br>a<b>b</b>"));
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(Narrow(f->GetTextRange(0, f->TextLength(), 0)), "ab\nab");
    auto boldAt = [&](int32_t p) { return (f->FormatOfPosition(p).style & CharFormat::kBold) != 0; };
    f->SetSelection(1, 1);
    f->TypeCharacter('a');
    EXPECT_TRUE(boldAt(1));
    f->SetSelection(3, 3); // after the plain b
    f->TypeCharacter('a');
    EXPECT_FALSE(boldAt(3));
    f->SetSelection(5, 5); // the start of the second line, whose first letter is plain
    f->TypeCharacter('b');
    EXPECT_FALSE(boldAt(5));
}

} // namespace

namespace {

struct ClockClient : EditTextClient {
    int64_t now = 1000;
    int64_t TimeMs() override { return now; }
};

// A selection dragged below the field scrolls it a line per 100 ms of the player's clock, not
// per call; Page Down on the last page ends at the text's end.
TEST(TextFieldScrolling, DraggingPastTheEdgeAndPagingDown)
{
    EditText* f = nullptr;
    auto s = TenLinesWithLeading("a", &f);
    ASSERT_NE(f, nullptr);
    ClockClient clock;
    f->client = &clock;
    f->HandleMouse(100, 500, EditText::kMousePress, 1);
    f->HandleMouse(100, 5000, EditText::kMouseMove, -1);
    ASSERT_TRUE(f->dragSelecting);
    f->DragAutoScroll();
    EXPECT_EQ(f->scrollV, 1);
    clock.now += 50;
    f->DragAutoScroll();
    EXPECT_EQ(f->scrollV, 1);
    clock.now += 50;
    f->DragAutoScroll();
    EXPECT_EQ(f->scrollV, 2);
    EXPECT_EQ(f->selectionStart, 0);
    EXPECT_GT(f->caretIndex, 0);
    // Inside the field nothing scrolls.
    f->HandleMouse(100, 500, EditText::kMouseMove, -1);
    clock.now += 500;
    f->DragAutoScroll();
    EXPECT_EQ(f->scrollV, 2);
    f->HandleMouse(100, 500, EditText::kMouseRelease, -1);
    f->client = nullptr;

    f->SetSelection(0, 0);
    for (int i = 0; i < 5; ++i)
        f->HandleKey(FieldKey{17, true});
    EXPECT_EQ(f->caretIndex, f->TextLength());
    EXPECT_EQ(f->scrollV, f->GetMaxScrollV());
}

// A text input that takes pointer drags as scrolling.
struct TouchClient : ClockClient {
    bool IsMouseMode() override { return false; }
};

// In touch mode a drag moves the text with the finger: a line each time the pointer has gone
// a line's height, the caret going along; sideways 16 each time it has gone more than 5.
TEST(TextFieldScrolling, TouchDragsScrollTheText)
{
    EditText* f = nullptr;
    auto s = TenLinesWithLeading("ab", &f);
    ASSERT_NE(f, nullptr);
    TouchClient touch;
    f->client = &touch;
    // The caret stands where the finger goes down (a tap places it only as the finger lifts).
    f->SetSelection(1, 1);
    f->HandleMouse(600, 500, EditText::kMousePress, 1);
    ASSERT_EQ(f->caretIndex, 1);
    const int32_t a = f->GetLineMetrics(0).height;
    const int32_t y0 = f->dragScrollY;
    // Less than a line's height does nothing; up by more shows later lines.
    f->HandleMouse(600, 500 - a / 2, EditText::kMouseMove, -1);
    EXPECT_EQ(f->scrollV, 0);
    f->HandleMouse(600, 500 - a - 1, EditText::kMouseMove, -1);
    EXPECT_EQ(f->scrollV, 1);
    EXPECT_EQ(f->dragScrollY, y0 - a - 1);
    EXPECT_TRUE(f->mouseRedrawRequest);
    EXPECT_FALSE(f->dragSelecting);
    // The caret keeps its offset on the next line ("ab\r" per line).
    EXPECT_EQ(f->caretIndex, 3 + 1);
    EXPECT_EQ(f->selectionStart, f->caretIndex);
    // Down again brings the first line back.
    f->HandleMouse(600, 500, EditText::kMouseMove, -1);
    EXPECT_EQ(f->scrollV, 0);
    EXPECT_EQ(f->caretIndex, 1);
    // Nothing once the finger is up.
    f->HandleMouse(600, 500, EditText::kMouseRelease, -1);
    f->DragScroll(600, 500 - 3 * a);
    EXPECT_EQ(f->scrollV, 0);
    f->client = nullptr;

    // Sideways, in a field wider than it shows.
    auto wide = ShowField(Field(0, "aaaaaaaaaa"));
    EditText* w = InputField(*wide);
    ASSERT_NE(w, nullptr);
    ASSERT_GT(w->GetMaxScrollH(), 32);
    w->client = &touch;
    w->HandleMouse(1000, 500, EditText::kMousePress, 1);
    ASSERT_EQ(w->scrollH, 0);
    const int32_t x0 = w->dragScrollX;
    w->HandleMouse(1000 - 5, 500, EditText::kMouseMove, -1);
    EXPECT_EQ(w->scrollH, 0);
    w->HandleMouse(1000 - 6, 500, EditText::kMouseMove, -1);
    EXPECT_EQ(w->scrollH, 16);
    EXPECT_EQ(w->dragScrollX, x0 - 6);
    w->HandleMouse(1000 - 30, 500, EditText::kMouseMove, -1);
    EXPECT_EQ(w->scrollH, 32);
    w->HandleMouse(1000, 500, EditText::kMouseMove, -1);
    EXPECT_EQ(w->scrollH, 16);
    w->client = nullptr;
}

// A mouse click places the caret as it presses; a finger's tap when it lifts, where it
// lifted. In selection mode a finger that goes down starts a selection there, and lifting it
// ends the selection where it lifted.
TEST(TextFieldMouse, InTouchModeTheCaretWaitsForTheFingerToLift)
{
    auto s = ShowField(Field(0, "aaaaaaaaaa"));
    EditText* f = InputField(*s);
    ASSERT_NE(f, nullptr);
    const int32_t down = f->PositionAtPoint(300, 200), up = f->PositionAtPoint(1200, 200);
    ASSERT_GT(down, 0);
    ASSERT_GT(up, down);
    const struct {
        const char* name;
        bool touch;
        int32_t interactionMode;
        int32_t caretAfterPress, startAfterRelease, caretAfterRelease;
    } cases[] = {
        {"mouse", false, 0, down, down, down},
        {"touch", true, 0, 0, up, up},
        {"touch in selection mode", true, 1, 0, down, up},
    };
    ClockClient mouse;
    TouchClient touch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f->client = c.touch ? static_cast<EditTextClient*>(&touch) : &mouse;
        f->textInteractionMode = c.interactionMode;
        f->SetSelection(0, 0);
        // Far apart in time, so that no press counts as a second click.
        mouse.now = touch.now += 10000;
        f->HandleMouse(300, 200, EditText::kMousePress, -1);
        EXPECT_EQ(f->caretIndex, c.caretAfterPress);
        EXPECT_EQ(f->dragSelecting, c.interactionMode == 1);
        f->HandleMouse(1200, 200, EditText::kMouseRelease, -1);
        EXPECT_EQ(f->selectionStart, c.startAfterRelease);
        EXPECT_EQ(f->caretIndex, c.caretAfterRelease);
        EXPECT_FALSE(f->dragSelecting);
        EXPECT_FALSE(f->pendingCaretMove);
        f->textInteractionMode = 0;
        f->client = nullptr;
    }
}

// A touch selection made in selection mode is not carried on by the pointer once the finger
// is up; a mouse's is.
TEST(TextFieldScrolling, TouchSelectionsLetGoDoNotAutoScroll)
{
    const struct {
        const char* name;
        bool touch;
        int32_t scrollV;
    } cases[] = {{"mouse", false, 1}, {"touch", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditTextSpec e = Field(kMultiline, Repeat("a", 10));
        auto s = ShowField(e);
        EditText* f = InputField(*s);
        ASSERT_NE(f, nullptr);
        ClockClient mouse;
        TouchClient touch;
        f->client = c.touch ? static_cast<EditTextClient*>(&touch) : &mouse;
        f->textInteractionMode = 1;
        f->HandleMouse(100, 5000, EditText::kMouseMove, -1);
        f->dragSelecting = true;
        f->mouseButtonDown = false;
        f->DragAutoScroll();
        EXPECT_EQ(f->scrollV, c.scrollV);
        f->client = nullptr;
    }
}

} // namespace

namespace {

// A release near its press follows the link under it; one that moved away does not.
TEST(TextFieldMouse, LinksAreFollowedOnRelease)
{
    auto s = ShowField(Field(kHtml, "<a href=\"event:go\" target=\"_blank\">ab</a>b<a href=\"u\">a</a>"));
    EditText* f = s->Field();
    ASSERT_NE(f, nullptr);
    std::string target;
    const std::string* url = f->LinkAtPoint(300, 500, &target);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(*url, "event:go");
    EXPECT_EQ(target, "_blank");
    EXPECT_EQ(f->LinkAtPoint(1200, 500, &target), nullptr); // the plain b
    EXPECT_EQ(f->LinkAtPoint(300, 2800, &target), nullptr); // below the text
    f->HandleMouse(300, 500, EditText::kMousePress, 1);
    EXPECT_TRUE(f->HandleMouse(304, 496, EditText::kMouseRelease, 1));
    ASSERT_TRUE(f->followedLink);
    EXPECT_EQ(f->followedLink->first, "event:go");
    EXPECT_EQ(f->followedLink->second, "_blank");
    f->followedLink.reset();
    f->HandleMouse(300, 500, EditText::kMousePress, 1);
    f->HandleMouse(305, 500, EditText::kMouseRelease, 1);
    EXPECT_FALSE(f->followedLink);
    // A link without a window opens in "_self".
    f->HandleMouse(1700, 500, EditText::kMousePress, 1);
    f->HandleMouse(1700, 500, EditText::kMouseRelease, 1);
    ASSERT_TRUE(f->followedLink);
    EXPECT_EQ(f->followedLink->second, "_self");
}

// The rest of a line beside a link is no part of it, for the cursor and for clicks.
TEST(TextFieldMouse, ALinkEndsWhereItsTextEnds)
{
    struct Row {
        const char* what;
        const char* html;
        int32_t x;
    } rows[] = {
        // Four letters of 500 from 40: the line ends at 2040 in a field 2620 wide.
        {"past the end of the line", "ab<a href=\"u\">ab</a>", 2400},
        // Centred, the line starts at 330.
        {"before the start of the line", "<p align=\"center\"><a href=\"u\">ab</a>ab</p>", 150},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto s = ShowField(Field(kHtml, r.html));
        EditText* f = s->Field();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->LinkAtPoint(r.x, 500, nullptr), nullptr);
        f->HandleMouse(r.x, 500, EditText::kMousePress, 1);
        f->HandleMouse(r.x, 500, EditText::kMouseRelease, 1);
        EXPECT_FALSE(f->followedLink);
    }
    // Over the link's own letters it is found.
    auto s = ShowField(Field(kHtml, "ab<a href=\"u\">ab</a>"));
    ASSERT_NE(s->Field()->LinkAtPoint(1800, 500, nullptr), nullptr);
    EXPECT_EQ(s->Field()->LinkAtPoint(800, 500, nullptr), nullptr);
}

} // namespace

namespace {

// The first square's bottom edge rows of a field placed 7 twips below (200, 100) whose
// character carries the CSMTextSettings byte `settings` (none when 0xFF): the row just above
// the baseline and the one below it.
std::pair<uint32_t, uint32_t> BaselineRows(uint8_t settings, uint8_t version = 10)
{
    SwfBuilder b = FontMovie(version);
    EditTextSpec e = Field(0, "a");
    b.Tag(stagDefineEditText, DefineEditTextBody(e));
    if (settings != 0xFF)
        b.Tag(stagCSMSettings, {uint8_t(e.id & 0xFF), uint8_t(e.id >> 8), settings, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Matrix at;
    at.tx = 200;
    at.ty = 107;
    b.PlaceObject2(1, e.id, &at);
    b.ShowFrame().End();
    auto s = Show(b.Build());
    // The baseline: 107 + 40 + 800 twips = 47.35 pixels.
    return {s->Pixel(22, 46), s->Pixel(22, 47)};
}

// A movie whose text-rendering override says normal draws its fields' embedded glyphs as
// filled outlines whatever their settings say; "advanced" draws even a field without settings
// with the tuned bitmaps.
TEST(TextFieldDrawing, TheMoviesOverrideDecidesTheAntiAliasing)
{
    for (const auto& [settings, forced, tenth] : {std::tuple{uint8_t(1 << 6 | 1 << 3), 0, false},
                                                  std::tuple{uint8_t(0 << 6 | 1 << 3), 1, true}}) {
        SCOPED_TRACE(forced);
        SwfBuilder b = FontMovie(10);
        EditTextSpec e = Field(0, "a");
        b.Tag(stagDefineEditText, DefineEditTextBody(e));
        b.Tag(stagCSMSettings, {uint8_t(e.id & 0xFF), uint8_t(e.id >> 8), settings, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        Matrix at;
        at.tx = 200;
        at.ty = 107;
        b.PlaceObject2(1, e.id, &at);
        b.ShowFrame().End();
        auto s = Show(b.Build());
        s->movie->textAntiAliasType = forced;
        s->Field()->needsRedraw = true;
        s->movie->rootObject->Modify(SObject::kChanged);
        s->stage.renderer.UpdateScreen();
        const uint32_t below = s->Pixel(22, 47);
        if (tenth)
            EXPECT_EQ(below, 0xFFFFE6E6u);
        else
            EXPECT_NE(below, 0xFFFFE6E6u);
        EXPECT_NE(below, 0xFFFFFFFFu);
    }
}

// Advanced anti-aliasing with grid fitting puts the baseline of embedded glyphs on a pixel
// edge; normal anti-aliasing leaves it where the layout put it, and so does advanced without
// grid fitting to a quarter pixel. The font has no alignment zones, so its thin hint takes the
// built-in "Courier New" table, whose dark row at 20 points (26.67 pixels, the largest) cuts
// off at -0.6 and 0.4: the sample half a pixel inside is full, the one half a pixel outside
// gets a tenth.
TEST(TextFieldDrawing, AdvancedGridFittingPutsTheBaselineOnAPixelEdge)
{
    constexpr uint32_t kRed = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;
    // Glyph coverage over white: 255 + ((coverage x -254) >> 8) in green and blue.
    constexpr uint32_t kFullRed = 0xFFFF0101u, kTenthRed = 0xFFFFE6E6u;
    const auto advancedPixel = BaselineRows(1 << 6 | 1 << 3);
    EXPECT_EQ(advancedPixel.first, kFullRed);
    EXPECT_EQ(advancedPixel.second, kTenthRed);
    // Subpixel fitting snaps the baseline too; the default (7) reads as pixel.
    EXPECT_EQ(BaselineRows(1 << 6 | 2 << 3).second, kTenthRed);
    EXPECT_EQ(BaselineRows(1 << 6 | 7 << 3).second, kTenthRed);
    // By the movie's version: advanced from version 8 on, sampled on the pixels' corners
    // until version 9: the row above the edge samples it exactly (coverage 153), the one
    // below lies a pixel outside.
    const auto version8 = BaselineRows(3 << 6 | 1 << 3, 8);
    EXPECT_EQ(version8.first, 0xFFFF6767u);
    EXPECT_EQ(version8.second, kWhite);
    struct Row {
        uint8_t settings, version;
        uint32_t above;
    } rows[] = {{0xFF, 10, kRed}, {0 << 6 | 1 << 3, 10, kRed}, {3 << 6 | 1 << 3, 7, kRed}, {1 << 6 | 0 << 3, 10, kFullRed}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.settings) << " v" << int(r.version));
        const auto drawn = BaselineRows(r.settings, r.version);
        EXPECT_EQ(drawn.first, r.above);
        // Part of the row lies above the baseline.
        EXPECT_NE(drawn.second, kWhite);
        EXPECT_NE(drawn.second, kRed);
    }
}

// A field is hit anywhere in its rectangle, edges included, over its text or not; a button
// whose hit state is a field takes the pointer there too.
TEST(TextFieldHitTest, TheRectangleIsHitOverTextOrNot)
{
    const EditTextSpec e = Field(0, "a");
    SwfBuilder b = FontMovie(10);
    b.Tag(stagDefineEditText, DefineEditTextBody(e));
    ButtonRecord up, hit;
    up.states = 0x1;
    hit.states = 0x8;
    up.id = hit.id = e.id;
    hit.depth = 2;
    b.DefineButton2(11, false, {up, hit}, {});
    Matrix field, button;
    field.tx = 200;
    field.ty = 100;
    button.tx = 200;
    button.ty = 100;
    b.PlaceObject2(1, e.id, &field);
    b.ShowFrame().End();
    auto shown = Show(b.Build());
    ASSERT_NE(shown->Field(), nullptr);
    SwfBuilder withButton = FontMovie(10);
    withButton.Tag(stagDefineEditText, DefineEditTextBody(e));
    withButton.DefineButton2(11, false, {up, hit}, {});
    withButton.PlaceObject2(1, 11, &button);
    withButton.ShowFrame().End();
    auto pressed = Show(withButton.Build());

    struct Case {
        const char* name;
        int32_t x, y; // stage twips
        bool hit;
    } cases[] = {
        {"over the letter", 200 + 300, 100 + 700, true},
        {"inside, away from the text", 200 + 2000, 100 + 1400, true},
        {"on the top left corner", 200, 100, true},
        {"right of the rectangle", 200 + 2700, 500, false},
        {"left of the rectangle", 150, 500, false},
    };
    for (const Case& c : cases) {
        for (Shown* s : {shown.get(), pressed.get()}) {
            render::RenderState stage;
            stage.matrix = s->stage.list.camera;
            const SPOINT at = stage.matrix.TransformPoint(SPOINT{c.x, c.y});
            SObject* found = nullptr;
            if (s == shown.get())
                SObject::HitTestPoint(s->movie->rootObject, &found, &stage, at, false, false);
            else
                SObject::FindMouseTarget(s->movie->rootObject, &found, &stage, at, false, false);
            const int32_t kind = s == shown.get() ? kCharEditText : kCharButton;
            EXPECT_EQ(found && found->kind == kind, c.hit) << c.name << (s == shown.get() ? "" : ", button");
        }
    }
}

} // namespace
