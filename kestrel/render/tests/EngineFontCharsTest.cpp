// Font characters read through the font engine: a DefineFont4 character over a Debian font,
// checked against FreeType reading the same file, and the edge walk over outline records.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel/render/EngineFontChars.h"
#include "kestrel/render/StaticTextChars.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"

namespace {

using render::ShapeCurve;

// The tests that read this file assert that it gave bytes, so a machine without the font fails
// them with this path in the message and does not skip them.
const char kFontPath[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// A file that cannot be opened gives an empty vector, not an error: the failed stream's iterator
// equals the end iterator at once. Callers must therefore check for empty.
std::vector<uint8_t> ReadFontFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A movie whose only tag is a DefineFont4 of id 4 carrying `font` (or no font data).
std::vector<uint8_t> CompactFontMovie(const std::vector<uint8_t>& font)
{
    swftest::Writer body;
    // The font data flag has to agree with what follows the name: with an empty `font`, Raw adds
    // nothing and the flag stays clear.
    body.U16(4).U8(font.empty() ? 0 : CharacterDef::Font::kHasFontData).Str("Liberation Sans").Raw(font);
    swftest::SwfBuilder b(10);
    b.Tag(stagDefineFont4, body.bytes, true).ShowFrame().End();
    return b.Build();
}

// FreeType's reading of the same font at 1024 pixels per em, unhinted.
struct FreeTypeFont {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face reads straight from `bytes`, which FreeType does not copy, so the vector must
    // outlive this object. When the bytes are no font, `face` is left null, which callers can test
    // for.
    explicit FreeTypeFont(const std::vector<uint8_t>& bytes)
    {
        FT_Init_FreeType(&library);
        FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face);
        FT_Set_Pixel_Sizes(face, 1024, 1024);
    }
    ~FreeTypeFont()
    {
        // The face goes first: FT_Done_FreeType also destroys the faces still open in the library,
        // so the other order would release this one twice.
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
};

// What one walk over a loaded outline gathers: its edges in order, the number of contours as
// `moves`, and whether each contour came back to its start.
struct OutlineWalk {
    std::vector<ShapeCurve> edges;
    int moves = 0;
    bool closed = true;
    // Starts inside out, so that the first point sets all four sides. An outline without edges
    // leaves it this way.
    SRECT box{INT_MAX, INT_MIN, INT_MAX, INT_MIN};
};

// Every edge of the loaded outline; contours must end where they started.
OutlineWalk WalkOutline(CharacterDef* ch)
{
    OutlineWalk w;
    ShapeCurve c{};
    // `start` is where the current contour began and `last` is the end of the latest edge; a
    // contour is closed when the two meet.
    SPOINT start{0, 0};
    SPOINT last{0, 0};
    auto extend = [&w](SPOINT p) {
        w.box.xmin = std::min(w.box.xmin, p.x);
        w.box.xmax = std::max(w.box.xmax, p.x);
        w.box.ymin = std::min(w.box.ymin, p.y);
        w.box.ymax = std::max(w.box.ymax, p.y);
    };
    // No position is passed in: each call goes on from where the previous one stopped in the
    // character's outline. The glyph must be loaded before the walk.
    for (int r; (r = render::NextEngineOutlineEdge(ch, nullptr, &c)) != render::kEngineOutlineEnd;) {
        if (r == render::kEngineMove) {
            // A move ends the contour before it, if there is one. One twip of difference on each
            // axis still counts as closed: from a start of (100, 200), an end at (101, 199) passes
            // and one at (102, 200) does not.
            if (w.moves > 0 && (std::abs(last.x - start.x) > 1 || std::abs(last.y - start.y) > 1))
                w.closed = false;
            ++w.moves;
            // A move brings its point in anchor2. It does not widen the box, which covers edges
            // only.
            start = last = c.anchor2;
            continue;
        }
        w.edges.push_back(c);
        // Both ends are needed: the first edge of a contour starts at a point that only the move
        // has named.
        extend(c.anchor1);
        extend(c.anchor2);
        // A curve's control point may lie outside the curve, so this is a control box, the same
        // kind FT_Outline_Get_CBox returns. A line's control is only the midpoint of its ends and
        // could add nothing.
        if (!c.isLine)
            extend(c.control);
        last = c.anchor2;
    }
    // No move follows the last contour, so its closing is checked here.
    if (w.moves > 0 && (std::abs(last.x - start.x) > 1 || std::abs(last.y - start.y) > 1))
        w.closed = false;
    return w;
}

// Each character is taken through three outputs in turn: the outline walk, the edge list and the
// rendered image. Only the walk is measured against FreeType; the other two are checked for the
// right fill and rule, and for having content.
TEST(EngineFontChars, ACompactFontsGlyphsAreTheFontFilesGlyphs)
{
    const std::vector<uint8_t> font = ReadFontFile(kFontPath);
    ASSERT_FALSE(font.empty()) << kFontPath;
    auto p = playtest::Play(CompactFontMovie(font));
    CharacterDef* ch = p->movie->FindCharacter(4);
    ASSERT_NE(ch, nullptr);
    ASSERT_NE(render::GetEngineFont(ch), nullptr);
    ASSERT_NE(render::GetEngineScaler(ch), nullptr);
    FreeTypeFont ref(font);
    ASSERT_NE(ref.face, nullptr);

    // The codes go from ASCII through Latin-1 to Cyrillic, and 'g' reaches below the baseline, so
    // both signs of y are covered.
    for (uint16_t code : {uint16_t('A'), uint16_t('g'), uint16_t('8'), uint16_t(0x00E9), uint16_t(0x0416)}) {
        SCOPED_TRACE(code);
        const uint16_t glyph = render::GetEngineGlyphIndex(ch, code);
        ASSERT_EQ(glyph, FT_Get_Char_Index(ref.face, code));
        // Without these flags FreeType could move the points to the pixel grid, or load an
        // embedded bitmap that has no outline to compare.
        ASSERT_EQ(FT_Load_Glyph(ref.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        FT_BBox theirs;
        FT_Outline_Get_CBox(&ref.face->glyph->outline, &theirs);

        SMATRIX em{};
        // The scale is 16.16 fixed point: 0x4000000 / 0x10000 = 1024 pixels per em, the size set
        // on the reference face.
        em.SetScale(0x4000000, 0x4000000);
        render::LoadEngineGlyphOutline(ch, glyph, &em);
        const OutlineWalk w = WalkOutline(ch);
        EXPECT_EQ(w.moves, ref.face->glyph->outline.n_contours);
        EXPECT_TRUE(w.closed);
        // FreeType's 26.6 pixels are y-up; ours are twips, y-down. Hinting may move an edge by
        // up to a pixel at this size.
        constexpr int32_t kSlack = 2 * 20;
        // 64 units of 26.6 make a pixel and a pixel is 20 twips: 640 units are 10 pixels, or 200
        // twips.
        auto twips = [](FT_Pos v) { return int32_t(v * 20 / 64); };
        EXPECT_NEAR(w.box.xmin, twips(theirs.xMin), kSlack);
        EXPECT_NEAR(w.box.xmax, twips(theirs.xMax), kSlack);
        // Turning y over also swaps the ends: a top 640 units above the baseline becomes a ymin of
        // -200, so ymin is held against yMax and ymax against yMin.
        EXPECT_NEAR(w.box.ymin, -twips(theirs.yMax), kSlack);
        EXPECT_NEAR(w.box.ymax, -twips(theirs.yMin), kSlack);

        // The same edges reach an edge list with the one fill, under the non-zero rule.
        kshape::EdgePool pool;
        // The builder is given the address of this head pointer, so `list` has to stay in place
        // while edges are added.
        REdge* list = nullptr;
        kshape::EdgeBuilder builder;
        builder.Init(10, &pool, &list);
        RFillStyle fill{};
        std::mutex lock;
        render::AddEngineGlyphEdges(ch, lock, builder, &fill, glyph, nullptr);
        int count = 0;
        for (REdge* e = list; e; e = e->next, ++count) {
            // The glyph may lie on either side of an edge, so the fill may be in either slot.
            EXPECT_TRUE(e->fillA == &fill || e->fillB == &fill);
            EXPECT_EQ(e->rule, REdge::kRuleNonZero);
        }
        // Only a lower bound, since the list need not match the walk edge for edge: after a walk
        // of 11 edges, 5 are enough.
        EXPECT_GE(count, int(w.edges.size()) / 2);
        // The edges belong to the pool, so they are handed back before it goes out of scope at the
        // end of this round.
        pool.FreeList(list);

        // A rendered image of the glyph at 32 pixels has ink.
        SMATRIX small{};
        small.SetScale(0x200000, 0x200000);
        // The image is left in the character's engine data, where it is read below, and not
        // returned.
        ASSERT_TRUE(render::RenderEngineGlyphImage(ch, glyph, &small, 0, 0));
        const render::EngineFontData* d = render::EngineFontOf(ch);
        ASSERT_NE(d->glyphImage.data, nullptr);
        int ink = 0;
        // Counts bytes that are not zero, over whole rows. The threshold keeps a few stray marks
        // from passing as a glyph.
        for (int32_t i = 0; i < d->glyphImage.rowBytes * d->glyphImage.rows; ++i)
            ink += d->glyphImage.data[i] != 0;
        EXPECT_GT(ink, 20);
    }
    // A code the font has no glyph for.
    EXPECT_EQ(render::GetEngineGlyphIndex(ch, 0x4E00), 0xFFFF);
}

// The font is opened while the movie still loads; the image then grows (and moves) under it.
TEST(EngineFontChars, AFontOpenedWhileItsMovieLoadsOutlivesTheImageGrowing)
{
    const std::vector<uint8_t> font = ReadFontFile(kFontPath);
    ASSERT_FALSE(font.empty()) << kFontPath;
    swftest::Writer body;
    body.U16(4).U8(CharacterDef::Font::kHasFontData).Str("Liberation Sans").Raw(font);
    swftest::SwfBuilder b(10);
    b.Tag(stagDefineFont4, body.bytes, true).ShowFrame();
    // The size of the movie up to its first ShowFrame, taken before more tags are added. It is the
    // point where the full image is cut into two pushes.
    const size_t firstFrame = b.Build().size();
    // Filler eight times the size of the font, to make the movie's buffer outgrow its first
    // allocation.
    b.DefineBinaryData(5, std::vector<uint8_t>(8 * font.size(), 0x11)).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();

    DisplayList list;
    ScriptPlayer movie(&list);
    list.RegisterTimeline(&movie);
    movie.PushStreamData(bytes.data(), int32_t(firstFrame));
    CharacterDef* ch = movie.FindCharacter(4);
    ASSERT_NE(ch, nullptr);
    // Asking for the scaler opens the font now, while only the first part of the movie is there.
    ASSERT_NE(render::GetEngineScaler(ch), nullptr);
    // Kept only to compare addresses; it must not be read through once more data is pushed.
    const uint8_t* before = movie.Buffer()->data;
    movie.PushStreamData(bytes.data() + firstFrame, int32_t(bytes.size() - firstFrame));
    movie.FinishStreamData();
    movie.StreamComplete(true);
    // If the buffer had stayed where it was, the checks below would prove nothing about a font
    // whose image moves.
    ASSERT_NE(before, movie.Buffer()->data) << "the image did not move";

    FreeTypeFont ref(font);
    const uint16_t glyph = render::GetEngineGlyphIndex(ch, 0x00E9);
    EXPECT_EQ(glyph, FT_Get_Char_Index(ref.face, 0x00E9));
    SMATRIX em{};
    em.SetScale(0x4000000, 0x4000000);
    render::LoadEngineGlyphOutline(ch, glyph, &em);
    const OutlineWalk w = WalkOutline(ch);
    ASSERT_EQ(FT_Load_Glyph(ref.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    EXPECT_EQ(w.moves, ref.face->glyph->outline.n_contours);
    // `movie` is destroyed before `list`, which must not be left with a pointer to it.
    list.UnregisterTimeline(&movie);
}

// Static text set in a DefineFont4 font reads back through the font's own character map:
// each glyph as the lowest code that reaches it, and a glyph no code reaches (or one of a
// font without engine data) as 0xFFFF, so that glyph numbers stay character indices.
TEST(EngineFontChars, StaticTextInACompactFontReadsItsCharactersBack)
{
    // This face maps a ligature from two codes to one glyph.
    const char path[] = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf";
    const std::vector<uint8_t> font = ReadFontFile(path);
    ASSERT_FALSE(font.empty()) << path;
    FreeTypeFont ref(font);
    ASSERT_NE(ref.face, nullptr);
    auto glyph = [&](uint32_t code) { return uint32_t(FT_Get_Char_Index(ref.face, code)); };
    // A glyph two codes reach: the lower code is the one read back.
    std::vector<uint32_t> firstCode(ref.face->num_glyphs, 0);
    uint32_t shared = 0, lower = 0;
    // A zero in `firstCode` means "not reached yet", so codes start at 1. Going upwards makes the
    // stored code the lowest: if codes 5 and 9 both gave glyph 3, the loop would stop at 9 with
    // shared = 3 and lower = 5.
    for (uint32_t code = 1; code <= 0xFFFF && !shared; ++code) {
        const uint32_t g = glyph(code);
        // Glyph 0 stands for every unmapped code, so without this test it would be taken for the
        // shared glyph almost at once.
        if (g == 0 || g >= firstCode.size())
            continue;
        if (firstCode[g])
            shared = g, lower = firstCode[g];
        else
            firstCode[g] = code;
    }
    ASSERT_NE(shared, 0u) << "the font maps no glyph from two codes";

    swftest::Writer empty;
    // No flag and no data: the font exists as a character, but no code can be found for its
    // glyphs.
    empty.U16(5).U8(0).Str("Empty");
    auto record = [](uint16_t fontId, int16_t y, std::vector<uint32_t> glyphs) {
        swftest::TextRecord r;
        r.fontId = fontId;
        r.argb = 0xFF000000;
        r.x = 0;
        r.y = y;
        r.height = 400;
        for (uint32_t g : glyphs)
            r.glyphs.push_back({g, 200});
        return r;
    };
    // The second record starts a new line at y 1200 and the third stays on it, so a single
    // separator is expected. Glyph 0 in the first record is the one no code reaches.
    const std::vector<swftest::TextRecord> records = {
        record(4, 400, {glyph('H'), glyph('i'), shared, 0}),
        record(4, 1200, {glyph(0xE9), glyph(0x0416)}),
        record(5, 1200, {1, 2}),
    };
    swftest::SwfBuilder b(10);
    swftest::Writer body;
    body.U16(4).U8(CharacterDef::Font::kHasFontData).Str("Liberation Serif").Raw(font);
    b.Tag(stagDefineFont4, body.bytes, true);
    b.Tag(stagDefineFont4, empty.bytes);
    b.Tag(stagDefineText2, swftest::DefineTextBody(10, {0, 4000, 0, 2000}, swftest::Matrix{}, 16, 11, records, true));
    b.ShowFrame().End();
    auto p = playtest::Play(b.Build());
    const CharacterDef* text = p->movie->FindCharacter(10);
    ASSERT_NE(text, nullptr);
    std::u16string chars;
    std::vector<int32_t> starts;
    ASSERT_TRUE(render::StaticTextChars(text, u"\n", &chars, &starts));
    EXPECT_EQ(chars, u"Hi" + std::u16string(1, char16_t(lower)) + u"\uFFFF\n\u00E9\u0416\uFFFF\uFFFF");
    // One start for each of the eight glyphs. Index 4 is left out because the separator stands
    // there and belongs to no glyph.
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 1, 2, 3, 5, 6, 7, 8}));
}

// A font without usable data must still answer every call: null for the font and scaler, 0xFFFF
// for a glyph, an outline that ends at once, and no image.
TEST(EngineFontChars, FontsWithoutEngineDataHaveNoGlyphs)
{
    // A DefineFont4 without font data, and one whose data is not a font.
    for (const std::vector<uint8_t>& data : {std::vector<uint8_t>{}, std::vector<uint8_t>(64, 0x5A)}) {
        auto p = playtest::Play(CompactFontMovie(data));
        CharacterDef* ch = p->movie->FindCharacter(4);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(render::GetEngineFont(ch), nullptr);
        EXPECT_EQ(render::GetEngineScaler(ch), nullptr);
        EXPECT_EQ(render::GetEngineGlyphIndex(ch, 'A'), 0xFFFF);
        SMATRIX em{};
        em.SetScale(0x4000000, 0x4000000);
        // Loading a glyph here must leave nothing to walk, which the next call shows by returning
        // the end straight away.
        render::LoadEngineGlyphOutline(ch, 1, &em);
        ShapeCurve c{};
        EXPECT_EQ(render::NextEngineOutlineEdge(ch, nullptr, &c), render::kEngineOutlineEnd);
        EXPECT_FALSE(render::RenderEngineGlyphImage(ch, 1, &em, 0, 0));
    }
}

TEST(EngineFontChars, OutlineRecordsBecomeEdgesInTwips)
{
    // One outline unit in 16.16 fixed point, which comes out as 20 twips.
    const int32_t kOne = 0x10000;
    // 41 twips is 2.05 outline units.
    const int32_t k41 = 134349;
    struct Case {
        const char* name;
        // Records laid end to end: 1 is a move and 2 a line, each with x and y; 3 is a curve with
        // its control point and then its end. In the first case the line runs from (0, 0) to (41,
        // 20), and its midpoint is cut down from 20.5 to 20.
        std::vector<int32_t> words;
        // The result of every call in order, including the end.
        std::vector<int> results;
        ShapeCurve last;  // the last edge
    } cases[] = {
        {"a line gets the midpoint of its ends as control",
         {1, 0, 0, 2, k41, kOne},
         {render::kEngineMove, render::kEngineEdge, render::kEngineOutlineEnd},
         {{0, 0}, {20, 10}, {41, 20}, 1}},
        {"half a unit is 10 twips, a curve keeps its control",
         {1, kOne, 0, 3, 0x8000, 0x8000, 0, kOne},
         {render::kEngineMove, render::kEngineEdge, render::kEngineOutlineEnd},
         {{20, 0}, {10, 10}, {0, 20}, 0}},
        {"an unknown record ends the outline", {4, 0, 0, 0, 0, 0, 0}, {render::kEngineOutlineEnd}, {}},
        {"a record cut short ends the outline", {1, 0, 0, 3, kOne, kOne}, {render::kEngineMove, render::kEngineOutlineEnd},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharacterDef ch;
        ch.Init(nullptr, 4, kCharFont, stagDefineFont4);
        auto data = std::make_shared<render::EngineFontData>();
        // The outline is planted by hand, so no font is opened and only the reading of records is
        // under test. Sizes are counted in words: the first case has 6, which take 24 bytes.
        data->outline.words = static_cast<int32_t*>(std::malloc(c.words.size() * sizeof(int32_t)));
        std::copy(c.words.begin(), c.words.end(), data->outline.words);
        data->outline.wordCount = int32_t(c.words.size());
        data->pathEnd = data->outline.wordCount;
        ch.attachment = data;
        std::vector<int> results;
        ShapeCurve edge{}, last{};
        for (int r;;) {
            r = render::NextEngineOutlineEdge(&ch, nullptr, &edge);
            results.push_back(r);
            // Copied only for edges, so a move or the end cannot disturb it. Cases without an edge
            // compare a zeroed curve with the zeroed `last` of the table.
            if (r == render::kEngineEdge)
                last = edge;
            if (r == render::kEngineOutlineEnd)
                break;
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(last.anchor1.x, c.last.anchor1.x);
        EXPECT_EQ(last.anchor1.y, c.last.anchor1.y);
        EXPECT_EQ(last.control.x, c.last.control.x);
        EXPECT_EQ(last.control.y, c.last.control.y);
        EXPECT_EQ(last.anchor2.x, c.last.anchor2.x);
        EXPECT_EQ(last.anchor2.y, c.last.anchor2.y);
        EXPECT_EQ(last.isLine, c.last.isLine);
    }
}

TEST(EngineFontChars, AFontHandedOverKeepsItsIdentityAndIsNotReleasedByTheCharacter)
{
    const std::vector<uint8_t> bytes = ReadFontFile(kFontPath);
    ASSERT_FALSE(bytes.empty());
    fontengine::FontEngineAllocator engine = fontengine::MallocEngineAllocator();
    fontengine::EngineStatus status = 0;
    fontengine::FontTableSource* source =
        fontengine::CreateMemoryFontSource(&engine, &status, bytes.data(), bytes.size(), nullptr);
    fontengine::FontFace* face = fontengine::CreateFontFace(&engine, &status, source, 0);
    ASSERT_NE(face, nullptr);
    uint32_t identity = 0;
    // Two characters take the same face one after the other. Each is destroyed at the end of its
    // round, so the second round would meet a dead face if the first character had released it.
    for (int i = 0; i < 2; ++i) {
        CharacterDef ch;
        render::InitEngineFont(&ch, &engine, face);
        EXPECT_EQ(ch.type, kCharFont);
        EXPECT_EQ(ch.tagCode, stagDefineFont4);
        EXPECT_EQ(ch.font.flags, CharacterDef::Font::kHasFontData);
        const render::EngineFontData* d = render::EngineFontOf(&ch);
        ASSERT_NE(d, nullptr);
        // The identity fits in 24 bits.
        EXPECT_LE(d->fontIdentity, 0xFFFFFFu);
        // The first round stores the identity, so the comparison below has force only in the
        // second.
        if (i == 0)
            identity = d->fontIdentity;
        EXPECT_EQ(d->fontIdentity, identity);
        EXPECT_EQ(render::GetEngineFont(&ch), face);
        EXPECT_EQ(render::GetEngineGlyphIndex(&ch, 'A'), fontengine::GetGlyphForChar(&status, face, 'A'));
    }
    EXPECT_EQ(render::EngineFontIdentity(0), render::EngineFontIdentity(0));
    // The identity is a fixed mix of the address: the same face gives the same id in every run.
    EXPECT_EQ(render::EngineFontIdentity(0), 0xEAA2ABu);
    EXPECT_EQ(render::EngineFontIdentity(0x1000), 0xA80BE8u);
    EXPECT_EQ(render::EngineFontIdentity(0x7F12345678A0), 0xBAE04Cu);
    EXPECT_NE(render::EngineFontIdentity(0x1000), render::EngineFontIdentity(0x2000));
    // The face outlived both characters.
    EXPECT_NE(fontengine::GetUnitsPerEm(&status, face), 0u);
    // The face was created over the source, so it is destroyed first. Both are still the test's to
    // free, as the characters only borrowed the face.
    fontengine::DestroyFontFace(face);
    source->Destroy(source);
}

} // namespace
