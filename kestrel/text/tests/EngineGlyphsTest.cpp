// Glyphs of faces the font engine reads (DefineFont4 fonts and the faces text-engine lines
// show) on the two bitmap paths: outlines for advanced anti-aliasing loaded at their em size
// (against FreeType's unhinted outlines of the same font), the glyph drawer's pen snapping for
// them, the coverage copy and the normal path's bitmap cache.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/aa/GlyphCache.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/EngineFonts.h"
#include "kestrel/text/render/GlyphDrawer.h"
#include "kestrel/text/render/GlyphOutlines.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/engine/FontFace.h"

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class EngineGlyphs : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kDejaVuSans))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        std::ifstream in(kDejaVuSans, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!corvex::GCHeap::instance())
            corvex::GCHeap::createInstance(corvex::GCHeapSettings());
        int32_t error = 0;
        service_ = TextEngineService::Get(&error);
        ASSERT_NE(service_, nullptr);
        fontengine::EngineStatus status = 0;
        face_ = service_->EmbeddedFontFace(&status, bytes_.data(), bytes_.size());
        ASSERT_NE(face_, nullptr);
        font_ = service_->FontCharacterOf(face_);
        ASSERT_NE(font_, nullptr);
    }
    void TearDown() override { TextEngineService::Release(); }

    uint32_t GlyphOf(uint32_t code)
    {
        fontengine::EngineStatus status = 0;
        return fontengine::GetGlyphForChar(&status, face_, code);
    }

    std::vector<uint8_t> bytes_;
    TextEngineService* service_ = nullptr;
    fontengine::FontFace* face_ = nullptr;
    CharacterDef* font_ = nullptr;
};

TEST_F(EngineGlyphs, OutlinesLoadAtTheirEmSizeWithFreeTypesBounds)
{
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Memory_Face(library, bytes_.data(), FT_Long(bytes_.size()), 0, &ft), 0);
    TextEngineLock::Scope engine;
    for (float em : {1024.0f, 24.0f}) {
        ASSERT_EQ(FT_Set_Pixel_Sizes(ft, 0, FT_UInt(em)), 0);
        for (uint32_t code : {uint32_t('a'), uint32_t('g'), uint32_t('O'), 0x00E9u}) {
            SCOPED_TRACE(testing::Message() << "code " << code << " at " << em);
            const uint32_t glyph = GlyphOf(code);
            ASSERT_NE(glyph, 0u);
            EdgeOutlineHolder holder(font_, uint16_t(code), int32_t(glyph));
            ASSERT_TRUE(holder.LoadFromFontEngine(em));
            const aa::GlyphShape* shape = holder.Shape();
            EXPECT_EQ(shape->emSize, em);
            ASSERT_EQ(FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING), 0);
            FT_BBox box;
            FT_Outline_Get_CBox(&ft->glyph->outline, &box);
            // The control boxes in pixels, y up; our scaler hints, which moves points by less
            // than a pixel.
            EXPECT_NEAR(shape->minX, box.xMin / 64.0, 1.0);
            EXPECT_NEAR(shape->maxX, box.xMax / 64.0, 1.0);
            EXPECT_NEAR(shape->minY, box.yMin / 64.0, 1.0);
            EXPECT_NEAR(shape->maxY, box.yMax / 64.0, 1.0);
            EXPECT_EQ(uint32_t(shape->contourCount), uint32_t(ft->glyph->outline.n_contours));
        }
    }
    // No em, an em past the engine's range and no glyph index give no shape; a space has no
    // outline.
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
    EXPECT_FALSE(EdgeOutlineHolder(font_, 'a', int32_t(GlyphOf('a'))).LoadFromFontEngine(0));
    EXPECT_FALSE(EdgeOutlineHolder(font_, 'a', int32_t(GlyphOf('a'))).LoadFromFontEngine(40000));
    EXPECT_FALSE(EdgeOutlineHolder(font_, ' ', int32_t(GlyphOf(' '))).LoadFromFontEngine(24));
    EXPECT_FALSE(EdgeOutlineHolder(font_, 'a', -1).LoadFromFontEngine(24));
}

TEST_F(EngineGlyphs, AFaceThatStandsInForAnObliqueStyleLeansItsShapes)
{
    TextEngineLock::Scope engine;
    fontengine::EngineStatus status = 0;
    fontengine::FontFace* oblique = fontengine::CreateFaceVariant(&status, face_, 0, 1);
    ASSERT_NE(oblique, nullptr);
    {
        CharacterDef leaning;
        render::InitEngineFont(&leaning, TextEngineService::EngineAllocator(), oblique);
        for (uint32_t code : {uint32_t('I'), uint32_t('o')}) {
            SCOPED_TRACE(code);
            EdgeOutlineHolder upright(font_, uint16_t(code), int32_t(GlyphOf(code)));
            EdgeOutlineHolder leant(&leaning, uint16_t(code), int32_t(GlyphOf(code)));
            ASSERT_TRUE(upright.LoadFromFontEngine(1024));
            ASSERT_TRUE(leant.LoadFromFontEngine(1024));
            const aa::GlyphShape& a = *upright.Shape();
            const aa::GlyphShape& b = *leant.Shape();
            ASSERT_EQ(a.segmentCount, b.segmentCount);
            // Every point moves right by a fifth of its height (y up); heights stay.
            for (int32_t i = 0; i < a.segmentCount; ++i) {
                SCOPED_TRACE(i);
                const aa::ShapeSegment &p = a.segments[i], &q = b.segments[i];
                EXPECT_EQ(p.kind, q.kind);
                EXPECT_NEAR(q.y, p.y, 1.0);
                EXPECT_NEAR(q.x, p.x + 0.2f * p.y, 1.0);
            }
            EXPECT_NEAR(b.maxY, a.maxY, 1.0);
        }
    }
    fontengine::DestroyFontFace(oblique);
}

TEST_F(EngineGlyphs, TheDrawerSnapsTheirPensAndHintsThemAtTheirPixelSize)
{
    TextEngineLock::Scope engine;
    AdvancedTextContext& context = AdvancedTextContext::Get();
    const int32_t glyph = int32_t(GlyphOf('a'));
    swftest::SwfBuilder b(10);
    b.ShowFrame().End();
    const std::unique_ptr<Loaded> loaded = Load(b.Build(), 0);
    struct Case {
        const char* name;
        int32_t grid;
        double a, b, c, d; // twips to sub-pixels of 4
        float penX, penY;  // from the pen (10.3, 7.4) pixels before the turn
        float emSize;
    } cases[] = {
        // Upright: eighths fitted to pixels (no half-pixel shift as for shape fonts), y whole.
        {"pixel", TextRenderSettings::kGridPixel, 0.2, 0, 0, 0.2, 10.25f, -7.0f, 20},
        {"subpixel", TextRenderSettings::kGridSubpixel, 0.2, 0, 0, 0.2, 10.25f, -7.0f, 20},
        {"none", TextRenderSettings::kGridNone, 0.2, 0, 0, 0.2, 10.25f, -7.5f, 1024},
        // A quarter turn (x to y, y to -x) unfitted: both in quarters.
        {"quarter turn", TextRenderSettings::kGridNone, 0, -0.2, 0.2, 0, 7.5f, 10.25f, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphDrawer d;
        d.Init(&context, c.a, c.b, c.c, c.d, 0, 0, 4);
        TextRenderSettings s;
        s.gridFitType = c.grid;
        d.SetObject(s, 10, 10, true);
        // Faces without a movie of their own draw for the object's.
        GlyphPaintEntry e;
        EXPECT_FALSE(d.DrawGlyph(font_, 0, glyph, 0xFF000000, 400, 10.3 * 20, 7.4 * 20, false, &e));
        const ScriptPlayer* movie = loaded->movie.get();
        d.SetMovie(movie);
        ASSERT_TRUE(d.DrawGlyph(font_, 0, glyph, 0xFF000000, 400, 10.3 * 20, 7.4 * 20, false, &e));
        EXPECT_FLOAT_EQ(e.penX, c.penX);
        EXPECT_FLOAT_EQ(e.penY, c.penY);
        EXPECT_FLOAT_EQ(e.emSize, c.emSize);
        EXPECT_EQ(e.movie, movie);
        EXPECT_GT(e.right - e.left, 5);
        EXPECT_GT(e.bottom - e.top, 5);
        // The bitmap renders from the outline at that em.
        e.movie = movie;
        ASSERT_TRUE(context.RenderGlyphBitmap(&e));
        context.ReleaseGlyphBitmap(e.bitmap);
    }
}

TEST(GlyphCoverage, CopiesFlipTheRowsAndPackSubpixelSamples)
{
    aa::RasterizerHandle* handle = AdvancedTextContext::Get().rasterizer;
    // Two rows of three pixels, top first.
    const uint8_t grey[] = {1, 2, 3, 0, /* padding */ 4, 5, 6, 0};
    aa::AaGlyphBitmap* g = aa::CreateGlyphBitmap(handle, false, 3, 2, 0);
    ASSERT_NE(g, nullptr);
    CopyGlyphCoverage(grey, 4, false, g);
    EXPECT_EQ(std::vector<uint8_t>(g->pixels, g->pixels + 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    aa::FreeGlyphBitmap(handle, g);
    // Sub-pixel: three samples a pixel; an uncovered pixel stays 0.
    const uint8_t lcd[] = {0, 0, 0, 10, 20, 30, 255, 255, 255, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    aa::AaGlyphBitmap* c = aa::CreateGlyphBitmap(handle, true, 3, 2, 0);
    ASSERT_NE(c, nullptr);
    CopyGlyphCoverage(lcd, 9, true, c);
    const auto* words = reinterpret_cast<const uint32_t*>(c->pixels);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 6),
              (std::vector<uint32_t>{0, 0xFF000007u, 0, 0, 0xFF0A141Eu, 0xFFFFFFFFu}));
    aa::FreeGlyphBitmap(handle, c);
}

TEST_F(EngineGlyphs, NormalBitmapsAreSharedByPhaseAndTurnedOnesAreNot)
{
    TextEngineLock::Scope engine;
    AdvancedTextContext& context = AdvancedTextContext::Get();
    const uint32_t glyph = GlyphOf('a');
    const double device[6] = {1, 0, 0, 1, 0, 0};
    const int32_t upright[4] = {24 << 16, 0, 0, -(24 << 16)};
    // Pens 1/2048 pixel apart share a quarter pixel; a quarter pixel on is another phase.
    const BitmapBatchGlyph batch[] = {{10 * 2048, 30 * 2048, glyph},
                                      {40 * 2048 + 1, 30 * 2048, glyph},
                                      {70 * 2048 + 512, 30 * 2048, glyph}};
    std::vector<GlyphPaintEntry> out;
    context.DrawBitmapGlyphs(font_, batch, 3, device, upright, 0xFF000000, true, false, 13, &out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].bitmap, out[1].bitmap);
    EXPECT_NE(out[0].bitmap, out[2].bitmap);
    EXPECT_EQ(out[1].left - out[0].left, 30);
    EXPECT_EQ(out[0].top, out[1].top);
    // The bitmap sits above the baseline at y 30 and is inked.
    EXPECT_LT(out[0].top, 30);
    EXPECT_LE(out[0].bottom, 31);
    const aa::AaGlyphBitmap* b = out[0].bitmap;
    EXPECT_EQ(b->isColor, 0);
    int32_t inked = 0;
    for (int32_t i = 0; i < b->width * b->height; ++i)
        inked += b->pixels[i] > 128;
    EXPECT_GT(inked, 20);
    // Held by the cache and both entries.
    EXPECT_EQ(out[0].bitmap->refCount, 3);
    // Turned by 30 degrees: rendered for each entry alone.
    const int32_t k = int32_t(24 * 0.8660254 * 65536), n = int32_t(24 * 0.5 * 65536);
    const int32_t turned[4] = {k, -n, -n, -k};
    std::vector<GlyphPaintEntry> alone;
    context.DrawBitmapGlyphs(font_, batch, 2, device, turned, 0xFF000000, false, true, 13, &alone);
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_NE(alone[0].bitmap, alone[1].bitmap);
    EXPECT_EQ(alone[0].bitmap->refCount, 1);
    EXPECT_EQ(alone[0].bitmap->isColor, 1);
    for (std::vector<GlyphPaintEntry>* list : {&out, &alone})
        for (GlyphPaintEntry& e : *list)
            context.ReleaseGlyphBitmap(e.bitmap);
}

} // namespace
