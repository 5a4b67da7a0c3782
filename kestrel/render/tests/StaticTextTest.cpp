// Static text on the stage: each glyph of a DefineText record is its font's outline in the
// record's colour, placed by the text matrix, the record's position and height and the node's
// matrix; the frame matches cairo filling the same outlines. Bad text data halts the player
// or draws nothing, never more.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/CommandOutput.h"
#include "core/testing/ScratchFolder.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/render/PrintOutput.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StaticTextChars.h"
#include "kestrel/render/StaticTextSnapshot.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/shape/GlyphPlacement.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/tests/ShapeWriter.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"

using namespace swftest;

namespace {

// Device faces are the font engine's, whose memory is the player's heap.
std::shared_ptr<DeviceFace> StaticSansFace()
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    return DeviceFace::Find("_sans", false, false);
}

constexpr int32_t W = 90, H = 60;

// A movie shown on a stage canvas of its own.
struct Shown : bmptest::ShownMovie {
    using ShownMovie::ShownMovie;
    uint32_t Pixel(int32_t x, int32_t y) { return bmptest::Px(&stage.screen, x, y); }
};

std::unique_ptr<Shown> Show(const std::vector<uint8_t>& bytes)
{
    auto s = std::make_unique<Shown>(W, H);
    EXPECT_TRUE(s->stage.ready);
    s->Load(bytes);
    return s;
}

Glyph Polygon(std::vector<Point> corners, uint16_t code)
{
    Glyph g;
    g.contours = {std::move(corners)};
    g.code = code;
    g.advance = 500;
    return g;
}

Glyph SquareGlyph(int32_t side, uint16_t code)
{
    return Polygon({{0, 0}, {side, 0}, {side, -side}, {0, -side}}, code);
}

Glyph Triangle(int32_t side, uint16_t code)
{
    return Polygon({{0, 0}, {side, 0}, {side / 2, -side}}, code);
}

// Fonts 1 (DefineFont2: a square and a triangle), 2 (DefineFont3, em 20480: a square) and 3
// (DefineFont: a square), then the text's tags.
SwfBuilder FontMovie(uint8_t version)
{
    SwfBuilder b(version, {0, W * 20, 0, H * 20});
    b.SetBackgroundColor(255, 255, 255);
    FontSpec f1;
    f1.id = 1;
    f1.flags = 0x80;
    f1.glyphs = {SquareGlyph(400, 'a'), Triangle(400, 'b')};
    b.Tag(stagDefineFont2, DefineFont2Body(f1));
    FontSpec f2;
    f2.id = 2;
    f2.flags = 0x08;
    f2.name = "Big";
    f2.glyphs = {SquareGlyph(8000, 'a')};
    b.Tag(stagDefineFont3, DefineFont2Body(f2));
    b.Tag(stagDefineFont, DefineFontBody(3, {SquareGlyph(200, 'a')}));
    return b;
}

void PlaceText(SwfBuilder& b, uint16_t id)
{
    Matrix at;
    at.tx = 200;
    at.ty = 100;
    b.PlaceObject2(1, id, &at);
    b.ShowFrame().End();
}

TextRecord Record(std::optional<uint16_t> font, std::optional<uint32_t> argb, std::optional<int16_t> x,
                  std::optional<int16_t> y, uint16_t height, std::vector<TextRecord::Entry> glyphs)
{
    TextRecord r;
    r.fontId = font;
    r.argb = argb;
    r.x = x;
    r.y = y;
    r.height = height;
    r.glyphs = std::move(glyphs);
    return r;
}

std::vector<TextRecord> SceneRecords()
{
    return {
        Record(1, 0xFFFF0000, 0, 500, 1024, {{0, 500}, {1, 500}}),
        // x carries on from the red record's advances.
        Record(2, 0x800000FF, {}, {}, 1024, {{0, 500}}),
        // Index 3 is past the font: skipped, without its advance.
        Record(3, 0xFF00C000, 0, 1000, 512, {{0, 300}, {3, 300}, {0, 300}}),
        // No such font: nothing drawn.
        Record(99, {}, {}, {}, 1024, {{0, 200}}),
    };
}

// The same outlines in pixels: the node at (200, 100) twips, the text matrix adding 100 to x.
void StaticTextReferenceScene(CairoScene& ref, uint8_t version)
{
    ref.Clear(255, 255, 255);
    auto px = [](double twips) { return twips / 20.0; };
    const double x0 = 300, y0 = 100;
    auto square = [&](double x, double baseline, double side, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        ref.Polygon({{px(x0 + x), px(y0 + baseline)},
                     {px(x0 + x + side), px(y0 + baseline)},
                     {px(x0 + x + side), px(y0 + baseline - side)},
                     {px(x0 + x), px(y0 + baseline - side)}},
                    r, g, b, a);
    };
    square(0, 500, 400, 255, 0, 0, 255);
    ref.Polygon({{px(x0 + 500), px(y0 + 500)}, {px(x0 + 900), px(y0 + 500)}, {px(x0 + 700), px(y0 + 100)}}, 255, 0,
                0, 255);
    // Before version 8 the glyph scale is 16.16 fixed: 65536 / 20480 is taken as 3.
    const double bigScale = version >= 8 ? 1024.0 / 20480 : 1024.0 * 3 / 65536;
    square(1000, 500, 8000 * bigScale, 0, 0, 255, 0x80);
    square(0, 1000, 100, 0, 0xC0, 0, 255);
    square(300, 1000, 100, 0, 0xC0, 0, 255);
}

TEST(StaticText, GlyphsMatchCairoInTheirColoursAndPlaces)
{
    for (uint8_t version : {10, 7}) {
        SCOPED_TRACE(testing::Message() << "version " << int(version));
        SwfBuilder b = FontMovie(version);
        Matrix textMatrix;
        textMatrix.tx = 100;
        b.Tag(stagDefineText2, DefineTextBody(10, {0, 1500, 0, 1100}, textMatrix, 2, 11, SceneRecords(), true));
        PlaceText(b, 10);
        auto s = Show(b.Build());
        ASSERT_FALSE(s->stage.list.IsHalted());
        CairoScene ref(W, H);
        StaticTextReferenceScene(ref, version);
        EXPECT_EQ(s->Pixel(25, 20), 0xFFFF0000u); // the square
        EXPECT_EQ(s->Pixel(50, 25), 0xFFFF0000u); // the triangle
        EXPECT_EQ(s->Pixel(37, 20), 0xFFFFFFFFu); // between them
        EXPECT_EQ(s->Pixel(17, 52), 0xFF00C000u);
        EXPECT_EQ(s->Pixel(26, 52), 0xFFFFFFFFu); // where the skipped glyph would have been
        EXPECT_EQ(s->Pixel(32, 52), 0xFF00C000u);
        EXPECT_LE(ChannelDiff(s->Pixel(70, 20), ref.Pixel(70, 20)), 2); // translucent blue
        ReferenceDiff d = CompareWithReference(ref, W, H, [&](int32_t x, int32_t y) { return s->Pixel(x, y); });
        EXPECT_LE(d.interior, 2);
        EXPECT_LE(d.edge, 2 * 255 / 4 + 255 / 15 + 4);
    }
}

// Files of the older layout give each record's glyphs a run of their own after a style record
// without glyphs: the text draws as it does in the newer layout, and its characters read the
// same; a run whose glyphs run past the data still halts.
TEST(StaticText, TheOlderGlyphRunLayoutDrawsLikeTheNewerOne)
{
    auto build = [](bool older, bool cut) {
        std::vector<TextRecord> records = SceneRecords();
        for (TextRecord& r : records)
            r.separateRun = older;
        Matrix textMatrix;
        textMatrix.tx = 100;
        std::vector<uint8_t> body = DefineTextBody(10, {0, 1500, 0, 1100}, textMatrix, 2, 11, records, true);
        if (cut) {
            // The last run claims ten glyphs where one is written, and the end byte is gone.
            body[body.size() - 4] = 10;
            body.pop_back();
        }
        SwfBuilder b = FontMovie(10);
        b.Tag(stagDefineText2, body);
        PlaceText(b, 10);
        return b.Build();
    };
    auto newer = Show(build(false, false));
    auto older = Show(build(true, false));
    ASSERT_FALSE(newer->stage.list.IsHalted());
    ASSERT_FALSE(older->stage.list.IsHalted());
    EXPECT_EQ(older->Pixel(25, 20), 0xFFFF0000u);
    EXPECT_EQ(older->Pixel(17, 52), 0xFF00C000u);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            ASSERT_EQ(older->Pixel(x, y), newer->Pixel(x, y)) << x << "," << y;
    const CharacterDef* olderText = older->movie->FindCharacter(10);
    const CharacterDef* newerText = newer->movie->FindCharacter(10);
    ASSERT_NE(olderText, nullptr);
    std::u16string olderChars, newerChars;
    EXPECT_EQ(render::StaticTextChars(olderText, u"", &olderChars), render::StaticTextChars(newerText, u"", &newerChars));
    EXPECT_EQ(olderChars, newerChars);
    auto damaged = Show(build(true, true));
    EXPECT_TRUE(damaged->stage.list.IsHalted());
}

// DefineText colours are three bytes, and a colour transform of the node reaches the glyphs.
TEST(StaticText, DefineTextColoursThroughTheNodesTransform)
{
    SwfBuilder b = FontMovie(10);
    TextRecord r = Record(1, 0xFF00FF00, 0, 500, 1024, {{0, 500}});
    b.Tag(stagDefineText, DefineTextBody(10, {0, 500, 0, 500}, Matrix{}, 1, 10, {r}, false));
    Matrix at;
    at.tx = 200;
    at.ty = 100;
    // PlaceObject2 with a matrix and a colour transform that adds red.
    Writer place;
    place.U8(0x02 | 0x04 | 0x08).U16(1).U16(10).MatrixRec(at);
    const int16_t add[4] = {255, 0, 0, 0};
    place.CxformRec(nullptr, add, true);
    b.Tag(stagPlaceObject2, place.bytes);
    b.ShowFrame().End();
    auto s = Show(b.Build());
    ASSERT_FALSE(s->stage.list.IsHalted());
    EXPECT_EQ(s->Pixel(15, 20), 0xFFFFFF00u); // x 200..600 twips, y 200..600 twips
    EXPECT_EQ(s->Pixel(8, 20), 0xFFFFFFFFu);
}

// Static text whose CSMTextSettings ask for advanced anti-aliasing draws its embedded glyphs
// as distance-field coverage: the square's bottom edge lies on the pixel edge at y = 30, the
// sample half a pixel inside is full and the one half a pixel outside gets the tenth that the
// "Courier New" table's -0.6 cut-off gives (the font has no alignment zones, so a thin hint).
// Without the settings the outline is filled as it was.
TEST(StaticText, CsmSettingsDrawTheGlyphsWithAdvancedAntiAliasing)
{
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced);
        SwfBuilder b = FontMovie(10);
        TextRecord r = Record(1, 0xFF00FF00, 0, 500, 1024, {{0, 500}});
        b.Tag(stagDefineText, DefineTextBody(10, {0, 500, 0, 500}, Matrix{}, 1, 10, {r}, false));
        if (advanced)
            b.Tag(stagCSMSettings, {10, 0, 1 << 6 | 1 << 3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        PlaceText(b, 10);
        auto s = Show(b.Build());
        ASSERT_FALSE(s->stage.list.IsHalted());
        // Green over white: 255 + ((coverage x -254) >> 8) in red and blue.
        EXPECT_EQ(s->Pixel(20, 29), advanced ? 0xFF01FF01u : 0xFF00FF00u);
        EXPECT_EQ(s->Pixel(20, 30), advanced ? 0xFFE6FFE6u : 0xFFFFFFFFu);
        EXPECT_EQ(s->Pixel(20, 20), advanced ? 0xFF01FF01u : 0xFF00FF00u);
        EXPECT_EQ(s->Pixel(5, 20), 0xFFFFFFFFu);
    }
}

// Advanced anti-aliasing takes glyphs up to 5120 twips tall on the device (256 pixels); taller
// ones are drawn as their outlines, whose inside is the exact colour.
TEST(StaticText, GlyphsTallerThanTheAdvancedLimitDrawAsOutlines)
{
    const struct Case {
        uint16_t height;     // twips; the device is at 1:1
        uint32_t inside;     // a pixel well inside the square glyph
    } cases[] = {
        {5120, 0xFF01FF01u},
        {6000, 0xFF00FF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        SwfBuilder b = FontMovie(10);
        TextRecord r = Record(1, 0xFF00FF00, 0, 1100, c.height, {{0, 500}});
        b.Tag(stagDefineText, DefineTextBody(10, {0, 3000, 0, 1200}, Matrix{}, 1, 10, {r}, false));
        b.Tag(stagCSMSettings, {10, 0, 1 << 6 | 1 << 3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        PlaceText(b, 10);
        auto s = Show(b.Build());
        ASSERT_FALSE(s->stage.list.IsHalted());
        EXPECT_EQ(s->Pixel(40, 40), c.inside);
    }
    // The height compared: in fixed point what the integer ratio makes of the em square.
    const struct {
        uint32_t height;
        int32_t em;
        bool floatForm;
        double effective;
    } heights[] = {
        {240, 1024, false, 240}, {240, 20480, false, 225}, {240, 20480, true, 240}, {5400, 20480, false, 5063},
    };
    for (const auto& h : heights)
        EXPECT_EQ(kshape::EffectiveHeight(h.height, h.em, h.floatForm), h.effective) << h.height << " " << h.em;
}

// Drawn into bitmap data, static text takes its outlines whatever its settings ask, and shows
// no selection: advanced anti-aliasing and highlights are for the screen.
TEST(StaticText, ABitmapDrawTakesTheOutlinesOfAdvancedTextWithoutHighlights)
{
    SwfBuilder b = FontMovie(10);
    TextRecord r = Record(1, 0xFF00FF00, 0, 500, 1024, {{0, 500}});
    b.Tag(stagDefineText, DefineTextBody(10, {0, 500, 0, 500}, Matrix{}, 1, 10, {r}, false));
    b.Tag(stagCSMSettings, {10, 0, 1 << 6 | 1 << 3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    PlaceText(b, 10);
    auto s = Show(b.Build());
    ASSERT_FALSE(s->stage.list.IsHalted());
    EXPECT_EQ(s->Pixel(20, 20), 0xFF01FF01u);
    SObject* text = s->movie->rootObject ? s->movie->rootObject->firstChild : nullptr;
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->character->type, kCharText);
    // The glyph selected: its cell is highlighted below the square on the screen.
    render::StaticTextSnapshot snapshot;
    ASSERT_TRUE(snapshot.Build(s->movie->rootObject));
    snapshot.SetSelected(s->movie->rootObject, 0, 1, true);
    s->stage.renderer.UpdateScreen();
    EXPECT_EQ(s->Pixel(14, 35), 0xFFFFFF00u);
    bmptest::Host h;
    BitmapDataCore bitmap(&h.host, W, H, true, 0);
    BitmapDrawTransform at;
    at.matrix = text->matrix;
    ASSERT_EQ(0, BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), text, &s->stage.list, at,
                                                   SRECT::Make(0, W, 0, H), nullptr, DrawQuality()));
    EXPECT_EQ(bitmap.GetPixel32(20, 20), 0xFF00FF00u);
    EXPECT_EQ(bitmap.GetPixel32(14, 35), 0u);
}

// A movie of version 7 loaded into one of version 8 places its glyphs in floating point, as
// the movie it was loaded into does: DefineFont3's scale is 1/20 exactly, not 3/65536 per unit.
TEST(StaticText, AnOlderMovieLoadedIntoAVersion8OneScalesGlyphsInFloatingPoint)
{
    SwfBuilder b = FontMovie(7);
    b.Tag(stagDefineText2,
          DefineTextBody(10, {0, 1500, 0, 1100}, Matrix{}, 2, 11, {Record(2, 0xFF0000FF, 0, 500, 1024, {{0, 500}})},
                         true));
    PlaceText(b, 10);
    auto s = Show(b.Build());
    ASSERT_FALSE(s->stage.list.IsHalted());
    // The square spans 375 twips in fixed point and 400 in floating point, from x = 200 twips.
    EXPECT_EQ(s->Pixel(11, 20), 0xFF0000FFu);
    EXPECT_EQ(s->Pixel(29, 20), 0xFFFFFFFFu);
    SObject* root = s->movie->rootObject;
    ASSERT_TRUE(root && root->parent && root->firstChild);
    // The node the movie was loaded into belongs to a version 8 movie.
    ScriptPlayer outer(&s->stage.list);
    outer.version = 8;
    CharacterDef holder;
    holder.movie = &outer;
    CharacterDef* const was = root->parent->character;
    root->parent->character = &holder;
    root->firstChild->FreeRenderData();
    root->firstChild->Modify();
    s->stage.renderer.InvalidateAll();
    s->stage.renderer.UpdateScreen();
    const uint32_t edge = s->Pixel(29, 20), past = s->Pixel(30, 20);
    // The glyph walk that hit tests and snapshots use places it the same way.
    SMATRIX identity;
    identity.SetIdentity(true);
    std::vector<render::GlyphRunInfo> runs;
    const bool walked = render::StaticGlyphRuns(root->firstChild->character, identity, 0, 0, {}, &runs);
    root->parent->character = was;
    EXPECT_EQ(edge, 0xFF0000FFu);
    EXPECT_EQ(past, 0xFFFFFFFFu);
    ASSERT_TRUE(walked);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].matrix[0], 1024.0 / 20480, 1e-6);
}

// Hit tests follow the glyph outlines, not the text's bounds.
TEST(StaticText, HitTestsFollowTheGlyphOutlines)
{
    SwfBuilder b = FontMovie(10);
    Matrix textMatrix;
    textMatrix.tx = 100;
    b.Tag(stagDefineText2, DefineTextBody(10, {0, 1500, 0, 1100}, textMatrix, 2, 11, SceneRecords(), true));
    PlaceText(b, 10);
    auto s = Show(b.Build());
    SObject* root = s->stage.list.Root()->firstChild;
    ASSERT_NE(root, nullptr);
    SObject* text = root->firstChild;
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->character->type, kCharText);
    render::RenderState state;
    state.matrix = render::Concat(render::Concat(text->matrix, root->matrix), s->stage.renderer.Camera());
    const int32_t f = s->stage.renderer.Factor();
    auto hits = [&](int32_t x, int32_t y) {
        return SObject::HitTestShape(text, &state, SPOINT{x * f + f / 2, y * f + f / 2}, false);
    };
    EXPECT_TRUE(hits(25, 20));  // the square
    EXPECT_TRUE(hits(50, 25));  // the triangle
    EXPECT_FALSE(hits(37, 20)); // between them
    EXPECT_FALSE(hits(42, 12)); // beside the triangle's apex
    EXPECT_TRUE(hits(17, 52));
}

// Glyphs a text snapshot selects are highlighted behind the text: each glyph's layout cell (its
// advance wide, from the font's ascent to its descent), 32 units wider on every side, in the
// snapshot's colour; the highlight reaches past the text's own bounds and is repainted there.
TEST(StaticText, SelectedGlyphsAreHighlightedInTheSnapshotsColour)
{
    SwfBuilder b = FontMovie(10);
    Matrix textMatrix;
    textMatrix.tx = 100;
    // The red square and triangle of the scene: font 1 has layout, its glyphs advance 500.
    b.Tag(stagDefineText2, DefineTextBody(10, {0, 1500, 0, 1100}, textMatrix, 2, 11, {SceneRecords()[0]}, true));
    PlaceText(b, 10);
    auto s = Show(b.Build());
    SObject* root = s->stage.list.Root()->firstChild;
    ASSERT_NE(root, nullptr);
    render::StaticTextSnapshot snapshot;
    ASSERT_TRUE(snapshot.Build(root));
    ASSERT_EQ(snapshot.CharCount(root), 2);
    auto redraw = [&] { s->stage.renderer.UpdateScreen(); };
    // The first glyph's cell: x 300 - 32 .. 300 + 532 twips, y 100 + 500 - 832 .. 100 + 500 + 256.
    struct Probe {
        int32_t x, y;
        const char* where;
    };
    const Probe inCell[] = {{14, 35, "below the square"}, {14, 1, "above the text's own bounds"}};
    const Probe square{25, 20, "the red square"}, nextCell{60, 35, "the triangle's cell"};
    for (const Probe& p : inCell)
        EXPECT_EQ(s->Pixel(p.x, p.y), 0xFFFFFFFFu) << p.where;

    snapshot.SetSelected(root, 0, 1, true);
    redraw();
    EXPECT_TRUE(snapshot.GetSelected(root, 0, 0));
    for (const Probe& p : inCell)
        EXPECT_EQ(s->Pixel(p.x, p.y), 0xFFFFFF00u) << p.where;
    EXPECT_EQ(s->Pixel(square.x, square.y), 0xFFFF0000u) << square.where;
    EXPECT_EQ(s->Pixel(nextCell.x, nextCell.y), 0xFFFFFFFFu) << nextCell.where;

    snapshot.SetSelectColor(root, 0x00C0FF);
    redraw();
    for (const Probe& p : inCell)
        EXPECT_EQ(s->Pixel(p.x, p.y), 0xFF00C0FFu) << p.where;

    // Taken away, and the area is white again; so is it when a new snapshot starts afresh.
    snapshot.SetSelected(root, 0, 1, false);
    redraw();
    for (const Probe& p : inCell)
        EXPECT_EQ(s->Pixel(p.x, p.y), 0xFFFFFFFFu) << p.where;
    snapshot.SetSelected(root, 0, 1, true);
    redraw();
    render::StaticTextSnapshot fresh;
    ASSERT_TRUE(fresh.Build(root));
    redraw();
    EXPECT_FALSE(snapshot.GetSelected(root, 0, 0));
    for (const Probe& p : inCell)
        EXPECT_EQ(s->Pixel(p.x, p.y), 0xFFFFFFFFu) << p.where;
}

// A text placed as a clip layer masks the layers above it with its glyphs' outlines; its own
// colours do not show.
TEST(StaticText, AClipLayerTextMasksWithItsGlyphs)
{
    SwfBuilder b = FontMovie(10);
    Matrix textMatrix;
    textMatrix.tx = 100;
    b.Tag(stagDefineText2, DefineTextBody(10, {0, 1500, 0, 1100}, textMatrix, 2, 11, SceneRecords(), true));
    shapetest::ShapeWriter cover;
    cover.rgba = true;
    cover.Fills({0xFF0000FF}).Lines({}).StyleBits(1, 0);
    cover.Change(0, 1, -1, true, 0, 0).Line(W * 20, 0).Line(0, H * 20).Line(-W * 20, 0).Line(0, -H * 20).End();
    b.Tag(stagDefineShape3, Writer().U16(20).RectRec({0, W * 20, 0, H * 20}).Raw(cover.w.bytes).bytes);
    Matrix at;
    at.tx = 200;
    at.ty = 100;
    // PlaceObject2 with a character, a matrix and a clip depth over depth 2.
    b.Tag(stagPlaceObject2, Writer().U8(0x02 | 0x04 | 0x40).U16(1).U16(10).MatrixRec(at).U16(2).bytes);
    b.PlaceObject2(2, 20);
    b.ShowFrame().End();
    auto s = Show(b.Build());
    ASSERT_FALSE(s->stage.list.IsHalted());
    EXPECT_EQ(s->Pixel(25, 20), 0xFF0000FFu); // the square's outline
    EXPECT_EQ(s->Pixel(50, 25), 0xFF0000FFu); // the triangle's
    EXPECT_EQ(s->Pixel(75, 20), 0xFF0000FFu); // the translucent glyph masks fully
    EXPECT_EQ(s->Pixel(17, 52), 0xFF0000FFu);
    EXPECT_EQ(s->Pixel(37, 20), 0xFFFFFFFFu);
    EXPECT_EQ(s->Pixel(26, 52), 0xFFFFFFFFu);
    EXPECT_EQ(s->Pixel(5, 5), 0xFFFFFFFFu);
}

// Text data that cannot be drawn: what is malformed halts the player; glyphs of no usable font
// or past their font draw nothing and halt nothing.
TEST(StaticText, BadTextDataIsRefusedCleanly)
{
    const TextRecord one = Record(1, 0xFF000000, 0, 500, 1024, {{0, 500}});
    auto text = [&](SwfBuilder& b, std::vector<TextRecord> records, int glyphBits = 2) {
        b.Tag(stagDefineText2, DefineTextBody(10, {0, 1000, 0, 1000}, Matrix{}, glyphBits, 11, records, true));
    };
    struct Case {
        const char* name;
        std::function<void(SwfBuilder&)> tags;
        bool halts;
    } cases[] = {
        {"glyph index field wider than 32 bits", [&](SwfBuilder& b) { text(b, {one}, 33); }, true},
        {"glyph entries cut short",
         [&](SwfBuilder& b) {
             std::vector<uint8_t> body = DefineTextBody(10, {0, 1000, 0, 1000}, Matrix{}, 2, 11, {one}, true);
             // Claim five glyphs where one is written, and drop the end byte.
             body[body.size() - 4] = 5;
             body.pop_back();
             b.Tag(stagDefineText2, body);
         },
         true},
        {"glyph offset past the font data",
         [&](SwfBuilder& b) {
             std::vector<uint8_t> font = DefineFontBody(4, {SquareGlyph(200, 'a'), SquareGlyph(100, 'b')});
             font[4] = 0xF0; // the second glyph's offset
             b.Tag(stagDefineFont, font);
             TextRecord r = one;
             r.fontId = 4;
             r.glyphs = {{1, 0}};
             text(b, {r});
         },
         true},
        {"font never defined",
         [&](SwfBuilder& b) {
             TextRecord r = one;
             r.fontId = 77;
             text(b, {r});
         },
         false},
        {"glyph index past the font",
         [&](SwfBuilder& b) {
             TextRecord r = one;
             r.glyphs = {{2, 500}, {3, 500}};
             text(b, {r});
         },
         false},
        {"glyph index past a DefineFont's offset table",
         [&](SwfBuilder& b) {
             TextRecord r = one;
             r.fontId = 3;
             r.glyphs = {{1, 500}, {3, 500}};
             text(b, {r});
         },
         false},
        {"a font without outlines",
         [&](SwfBuilder& b) {
             b.Tag(stagDefineFont4, Writer().U16(5).U8(0).Str("Compact").bytes);
             TextRecord r = one;
             r.fontId = 5;
             text(b, {r});
         },
         false},
        {"a shape where a font should be",
         [&](SwfBuilder& b) {
             b.DefineShape(6, {0, 100, 0, 100});
             TextRecord r = one;
             r.fontId = 6;
             text(b, {r});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwfBuilder b = FontMovie(10);
        c.tags(b);
        PlaceText(b, 10);
        auto s = Show(b.Build());
        EXPECT_EQ(s->stage.list.IsHalted(), c.halts);
        if (!c.halts) {
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    ASSERT_EQ(s->Pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
        }
    }
}

// Text 10 of `records` added to `b` and shown: its run info and whether its characters read.
struct TextWalk {
    bool walked = false;
    std::vector<render::GlyphRunInfo> runs;
    bool charsRead = false;
};
TextWalk WalkText(SwfBuilder& b, const std::vector<TextRecord>& records)
{
    b.Tag(stagDefineText2, DefineTextBody(10, {0, 1000, 0, 1000}, Matrix{}, 2, 11, records, true));
    PlaceText(b, 10);
    auto s = Show(b.Build());
    TextWalk w;
    const CharacterDef* text = s->movie->FindCharacter(10);
    if (!text)
        return w;
    SMATRIX identity;
    identity.SetIdentity(true);
    w.walked = render::StaticGlyphRuns(text, identity, 0, 10, {}, &w.runs);
    std::u16string chars;
    w.charsRead = render::StaticTextChars(text, u"", &chars);
    return w;
}

// The glyph walk of hit tests refuses a record whose font is not one static text can read; run
// info still lists a DefineFont4 glyph, under its font's name, without layout corners.
TEST(StaticText, TheGlyphWalkRefusesACompactFont)
{
    struct Case {
        uint16_t font;
        bool hitWalked;
        std::string name;
        bool corners;
    };
    // Font 1 has outlines and layout; fonts 5 and 6 are compact, 6 without a name.
    for (const Case& c : {Case{1, true, "Test", true}, Case{5, false, "Compact", false},
                          Case{6, false, "Builtin-Notdef", false}}) {
        SCOPED_TRACE(c.font);
        SwfBuilder b = FontMovie(10);
        b.Tag(stagDefineFont4, Writer().U16(5).U8(0).Str("Compact").bytes);
        b.Tag(stagDefineFont4, Writer().U16(6).U8(0).Str("").bytes);
        b.Tag(stagDefineText2, DefineTextBody(10, {0, 1000, 0, 1000}, Matrix{}, 2, 11,
                                              {Record(c.font, 0xFF000000, 0, 500, 1024, {{0, 500}})}, true));
        PlaceText(b, 10);
        auto s = Show(b.Build());
        const CharacterDef* text = s->movie->FindCharacter(10);
        ASSERT_NE(text, nullptr);
        SMATRIX identity;
        identity.SetIdentity(true);
        render::GlyphSearch search;
        search.point = {100, 300};
        EXPECT_EQ(render::FindStaticGlyph(text, identity, &search), c.hitWalked);
        std::vector<render::GlyphRunInfo> runs;
        ASSERT_TRUE(render::StaticGlyphRuns(text, identity, 0, 10, {}, &runs));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].font, std::optional<std::string>(c.name));
        EXPECT_EQ(runs[0].corners.has_value(), c.corners);
        EXPECT_DOUBLE_EQ(runs[0].height, 51.2);
        EXPECT_DOUBLE_EQ(runs[0].matrix[0], 1.0);
        EXPECT_EQ(runs[0].matrix[5], 25.0);
    }
}

// A text tag too short for its own id and bounds reads them from the tag after it and halts the
// player. The text it leaves has no records: the rest of that tag, read as text data, would name
// more glyphs than the movie holds bytes.
TEST(StaticText, ATextTagShorterThanItsFixedFieldsHasNoRecords)
{
    // What the text's fields and records would be read from: bounds and matrix of no bits,
    // 8-bit glyph and advance fields, then a record of 255 glyphs that end with the movie.
    const std::vector<uint8_t> following = {0x00, 0x00, 8, 8, 0x80, 0xFF};
    constexpr uint16_t kIgnoredTag = 200;
    for (uint16_t code : {stagDefineText, stagDefineText2}) {
        SCOPED_TRACE(code);
        SwfBuilder b = FontMovie(10);
        b.Tag(code, {}).Tag(kIgnoredTag, following).End();
        auto s = Show(b.Build());
        EXPECT_TRUE(s->stage.list.IsHalted());
        int texts = 0;
        for (const CharacterDef* ch : s->movie->Characters()) {
            if (ch->type != kCharText)
                continue;
            ++texts;
            SMATRIX identity;
            identity.SetIdentity(true);
            std::vector<render::GlyphRunInfo> runs;
            render::StaticGlyphRuns(ch, identity, 0, 10, {}, &runs);
            EXPECT_TRUE(runs.empty());
            std::u16string chars;
            render::StaticTextChars(ch, u"", &chars);
            EXPECT_TRUE(chars.empty());
        }
        EXPECT_EQ(texts, 1);
    }
}

// Glyphs before any record names a font are walked without one: run info lists them with no
// font name, while the text's characters cannot be had.
TEST(StaticText, GlyphsBeforeAnyFontAreWalkedWithoutOne)
{
    SwfBuilder b = FontMovie(10);
    const TextWalk w = WalkText(b, {Record({}, 0xFF000000, 0, 500, 0, {{0, 500}, {1, 500}}),
                                    Record(1, {}, {}, {}, 1024, {{0, 500}})});
    ASSERT_TRUE(w.walked);
    ASSERT_EQ(w.runs.size(), 3u);
    EXPECT_FALSE(w.runs[0].font.has_value());
    EXPECT_FALSE(w.runs[1].font.has_value());
    EXPECT_TRUE(w.runs[2].font.has_value());
    EXPECT_EQ(w.runs[2].matrix[4], 50.0) << "the pen moved by the first glyphs' advances";
    EXPECT_FALSE(w.charsRead);
}

// Bad data found while drawing halts the player and ends the walk there: what lies above the
// node that halted is not drawn, what lies below it is.
TEST(StaticText, AHaltEndsTheWalk) {
    const TextRecord one = Record(1, 0xFF000000, 0, 500, 1024, {{0, 500}});
    for (bool badBelow : {true, false}) {
        SCOPED_TRACE(badBelow ? "the bad text below" : "the bad text above");
        SwfBuilder b = FontMovie(10);
        // A glyph index field wider than 32 bits, and a good text of one black square.
        b.Tag(stagDefineText2, DefineTextBody(10, {0, 1000, 0, 1000}, Matrix{}, 33, 11, {one}, true));
        b.Tag(stagDefineText2, DefineTextBody(12, {0, 1000, 0, 1000}, Matrix{}, 2, 11, {one}, true));
        Matrix bad, good;
        bad.tx = 200;
        bad.ty = 100;
        good.tx = 1000;
        good.ty = 100;
        b.PlaceObject2(badBelow ? 1 : 2, 10, &bad);
        b.PlaceObject2(badBelow ? 2 : 1, 12, &good);
        b.ShowFrame().End();
        auto s = Show(b.Build());
        EXPECT_TRUE(s->stage.list.IsHalted());
        EXPECT_EQ(s->Pixel(60, 20), badBelow ? 0xFFFFFFFFu : 0xFF000000u);
        EXPECT_EQ(s->Pixel(20, 20), 0xFFFFFFFFu);
    }
}

} // namespace

namespace {

// The box a host glyph's outline covers, in font units (y up).
struct DeviceGlyphBox : DeviceFace::OutlineSink {
    double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
    void Add(double x, double y)
    {
        xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    void MoveTo(double x, double y) override { Add(x, y); }
    void LineTo(double x, double y) override { Add(x, y); }
    void QuadTo(double cx, double cy, double x, double y) override { Add(cx, cy), Add(x, y); }
    void CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) override
    {
        Add(c1x, c1y), Add(c2x, c2y), Add(x, y);
    }
};

// Font 4 without outlines whose font-info record has `flags` and `codes`, a DefineText (or
// DefineText2) of one record per glyph, each `step` twips after the one before, and a field
// without embedded outlines, whose movie lets the list draw device text.
std::unique_ptr<Shown> ShowDeviceText(uint8_t flags, const std::vector<uint16_t>& codes, bool defineText2 = false,
                                      const Matrix& textMatrix = {})
{
    SwfBuilder b = FontMovie(10);
    std::vector<Glyph> empty(codes.size());
    for (size_t i = 0; i < codes.size(); ++i)
        empty[i].code = codes[i];
    b.Tag(stagDefineFont, DefineFontBody(4, empty));
    b.Tag(stagDefineFontInfo, DefineFontInfoBody(4, "_sans", flags, codes));
    std::vector<TextRecord> records;
    for (size_t i = 0; i < codes.size(); ++i)
        records.push_back(Record(4, 0xFF000000, int16_t(100 + 800 * i), 800, 640, {{uint32_t(i), 600}}));
    b.Tag(defineText2 ? stagDefineText2 : stagDefineText,
          DefineTextBody(10, {0, W * 20, 0, H * 20}, textMatrix, 2, 11, records, defineText2));
    EditTextSpec field;
    field.id = 20;
    field.bounds = {0, 400, 0, 400};
    b.Tag(stagDefineEditText, DefineEditTextBody(field));
    b.PlaceObject2(1, 10);
    b.ShowFrame().End();
    return Show(b.Build());
}

int32_t DeviceInk(Shown& s, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    int32_t ink = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            ink += s.Pixel(x, y) != 0xFFFFFFFFu;
    return ink;
}

// Static text whose font's font-info record asks for device glyphs (the Shift-JIS bit alone
// of the flags' upper half) draws the host's glyphs for its codes where the outlines would
// lie; other flags, and DefineText2, keep the font's outlines (none here).
TEST(StaticText, DeviceFontTextDrawsTheHostsGlyphs)
{
    std::shared_ptr<DeviceFace> face = StaticSansFace();
    if (!face)
        GTEST_SKIP() << "the host has no fonts";
    DeviceGlyphBox box;
    ASSERT_TRUE(face->Outline(face->GlyphForCode('H'), &box));
    // Twips per font unit at a height of 640 twips; the glyph's pixels at (100, 800) twips.
    const double scale = 640.0 / face->UnitsPerEm();
    const int32_t left = int32_t(std::floor((100 + box.xmin * scale) / 20)) - 1;
    const int32_t right = int32_t(std::ceil((100 + box.xmax * scale) / 20)) + 1;
    const int32_t top = int32_t(std::floor((800 - box.ymax * scale) / 20)) - 1;
    const int32_t bottom = int32_t(std::ceil((800 - box.ymin * scale) / 20)) + 1;
    ASSERT_LT(right, W);

    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        SCOPED_TRACE(testing::Message() << "flags " << int(flags));
        auto s = ShowDeviceText(flags, {'H'});
        ASSERT_FALSE(s->stage.list.IsHalted());
        const int32_t inside = DeviceInk(*s, left, right, top, bottom);
        EXPECT_GE(inside * 6, (right - left) * (bottom - top)) << "the glyph covers its box";
        EXPECT_EQ(DeviceInk(*s, 0, W, 0, H), inside) << "nothing outside the glyph's box";
    }
    for (uint8_t flags : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x30), uint8_t(0x90)}) {
        SCOPED_TRACE(testing::Message() << "flags " << int(flags));
        auto s = ShowDeviceText(flags, {'H'});
        EXPECT_EQ(DeviceInk(*s, 0, W, 0, H), 0);
    }
    auto s = ShowDeviceText(0x10, {'H'}, true);
    EXPECT_EQ(DeviceInk(*s, 0, W, 0, H), 0) << "DefineText2";
}

// Printed, static text of device glyphs stays text: a reader of the document finds its
// characters, which the font's codes give; a field's device glyphs do the same (checked where a
// movie prints through its job).
TEST(StaticText, DeviceFontTextPrintsAsText)
{
    if (!StaticSansFace())
        GTEST_SKIP() << "the host has no fonts";
    if (kestrel::testing::CommandOutput("command -v pdftotext").empty())
        GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh installs it)";
    auto s = ShowDeviceText(0x10, {'K', 'e', 's', 't'});
    ASSERT_FALSE(s->stage.list.IsHalted());
    kestrel::testing::ScratchFolder folder;
    const std::string pdf = folder.path() + "/text.pdf";
    cairo_surface_t* document = cairo_pdf_surface_create(pdf.c_str(), 200, 60);
    cairo_t* cr = cairo_create(document);
    EXPECT_TRUE(PrintOutput::PrintArea(s->stage.list.Root(), SRECT::Make(0, 200 * 20, 0, 60 * 20), cr, 1));
    cairo_destroy(cr);
    cairo_surface_finish(document);
    cairo_surface_destroy(document);
    const std::string text = kestrel::testing::CommandOutput("pdftotext '" + pdf + "' -");
    // The glyphs stand 40 pixels apart: the reader may see gaps between them.
    std::string letters;
    for (char c : text)
        if (c != ' ' && c != '\n')
            letters += c;
    EXPECT_NE(letters.find("Kest"), std::string::npos) << text;
}

// Printed device text takes its node's colour transform, as on the screen: black text made red
// prints red.
TEST(StaticText, PrintedDeviceTextTakesTheColourTransform)
{
    if (!StaticSansFace())
        GTEST_SKIP() << "the host has no fonts";
    auto s = ShowDeviceText(0x10, {'H'});
    SObject* text = s->stage.list.Root()->firstChild;
    ASSERT_NE(text, nullptr);
    ColorTransform reddened;
    reddened.flags = ColorTransform::kHasAdd;
    reddened.add[ColorTransform::kRed] = 255;
    text->SetColorTransform(reddened);
    cairo_surface_t* page = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t* cr = cairo_create(page);
    EXPECT_TRUE(PrintOutput::PrintArea(s->stage.list.Root(), SRECT::Make(0, W * 20, 0, H * 20), cr, 1));
    cairo_destroy(cr);
    cairo_surface_flush(page);
    int32_t inked = 0, red = 0;
    for (int32_t y = 0; y < H; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(page) + y * cairo_image_surface_get_stride(page));
        for (int32_t x = 0; x < W; ++x) {
            if ((row[x] >> 24) != 255)
                continue;
            ++inked;
            red += ((row[x] >> 16) & 0xFF) == 255 && (row[x] & 0xFFFF) == 0;
        }
    }
    cairo_surface_destroy(page);
    EXPECT_GT(inked, 20);
    EXPECT_EQ(red, inked);
}

// Whether a static text and its font can be drawn with the host's fonts is decided once and
// kept: a text that was refused stays outlines, and a font ruled out refuses every other text
// that names it. A mirrored text draws outlines without deciding anything.
TEST(StaticText, DeviceFontDecisionsAreKept)
{
    if (!StaticSansFace())
        GTEST_SKIP() << "the host has no fonts";
    auto textOf = [](Shown& s) {
        SObject* root = s.stage.list.Root()->firstChild;
        return root ? root->ChildAtDepth(1) : nullptr;
    };
    auto redraw = [](Shown& s, SObject* n) {
        n->matrix.SetTranslate(n->matrix.tx + 20, n->matrix.ty, true);
        n->Modify(SObject::kChanged);
        s.stage.renderer.UpdateScreen();
    };

    auto shown = ShowDeviceText(0x10, {'H'});
    SObject* text = textOf(*shown);
    ASSERT_NE(text, nullptr);
    const CharacterDef* font = shown->movie->FindCharacter(4);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(text->character->text.deviceState.Get(), DeviceFontState::kDevice);
    EXPECT_EQ(font->font.deviceState.Get(), DeviceFontState::kDevice);
    EXPECT_GT(DeviceInk(*shown, 0, W, 0, H), 0);
    // A decision stands: the text keeps drawing the host's glyphs.
    text->character->text.deviceState.Decide(DeviceFontState::kOutlines);
    EXPECT_EQ(text->character->text.deviceState.Get(), DeviceFontState::kDevice);
    redraw(*shown, text);
    EXPECT_GT(DeviceInk(*shown, 0, W, 0, H), 0);

    auto unsuitable = ShowDeviceText(0x30, {'H'});
    EXPECT_EQ(textOf(*unsuitable)->character->text.deviceState.Get(), DeviceFontState::kOutlines);
    EXPECT_EQ(unsuitable->movie->FindCharacter(4)->font.deviceState.Get(), DeviceFontState::kOutlines);

    // A font ruled out before the text is first drawn refuses it, though its record qualifies.
    auto ruledOut = ShowDeviceText(0x10, {'H'}, false, Matrix{true, -0x10000, 0x10000, false, 0, 0, W * 20, 0});
    SObject* mirrored = textOf(*ruledOut);
    ASSERT_NE(mirrored, nullptr);
    EXPECT_EQ(mirrored->character->text.deviceState.Get(), DeviceFontState::kUndecided);
    EXPECT_EQ(ruledOut->movie->FindCharacter(4)->font.deviceState.Get(), DeviceFontState::kUndecided);
    EXPECT_EQ(DeviceInk(*ruledOut, 0, W, 0, H), 0);
    ruledOut->movie->FindCharacter(4)->font.deviceState.Decide(DeviceFontState::kOutlines);
    // Mirrored back by its node: upright where it was.
    mirrored->matrix.SetScale(-0x10000, 0x10000);
    mirrored->matrix.tx = W * 20;
    mirrored->Modify(SObject::kChanged);
    ruledOut->stage.renderer.UpdateScreen();
    EXPECT_EQ(mirrored->character->text.deviceState.Get(), DeviceFontState::kOutlines);
    EXPECT_EQ(DeviceInk(*ruledOut, 0, W, 0, H), 0);
}

// The codes are Shift-JIS: a wide code is a lead and a trail byte. Greek capital alpha
// (0x839F) draws as the host's alpha, which is the Latin A's outline, 40 pixels on.
TEST(StaticText, DeviceFontCodesAreShiftJis)
{
    EXPECT_EQ(kshape::DeviceCodeCharacter('A'), uint32_t('A'));
    EXPECT_EQ(kshape::DeviceCodeCharacter(0x839F), 0x0391u);
    EXPECT_EQ(kshape::DeviceCodeCharacter(0x8260), 0xFF21u); // fullwidth A
    EXPECT_EQ(kshape::DeviceCodeCharacter(0xB1), 0xFF71u);   // halfwidth katakana A
    std::shared_ptr<DeviceFace> face = StaticSansFace();
    if (!face || !face->GlyphForCode(0x0391))
        GTEST_SKIP() << "the host's sans face has no alpha";
    auto s = ShowDeviceText(0x11, {0x839F, 'A'});
    ASSERT_FALSE(s->stage.list.IsHalted());
    const int32_t alpha = DeviceInk(*s, 0, 40, 0, H);
    EXPECT_GT(alpha, 20);
    EXPECT_EQ(alpha, DeviceInk(*s, 40, 80, 0, H));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(s->Pixel(x, y), s->Pixel(x + 40, y)) << x << "," << y;
}

} // namespace
