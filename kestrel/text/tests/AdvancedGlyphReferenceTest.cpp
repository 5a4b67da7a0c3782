// Advanced anti-aliasing of real outlines: DejaVu Sans glyphs written into a DefineFont3 as
// SWF curves, drawn by the glyph drawer, against FreeType's unhinted anti-aliased render of the
// same glyphs at the same size: the same ink, in the same place, pixel by pixel close.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/GlyphDrawer.h"
#include "kestrel/text/tests/DejaVuFont3.h"

using namespace swftest;

namespace {

using dejavu::FreeTypeFace;
constexpr const char* kDejaVu = dejavu::kPath;

// Coverage by device pixel, keyed from the pen: (column, row) of pixels right and above it.
struct PenCoverage {
    int32_t left = 0, top = 0, width = 0, height = 0; // left column and top row from the pen
    std::vector<int32_t> px;
    int32_t At(int32_t col, int32_t row) const
    {
        const int32_t i = col - left, j = top - row;
        return i >= 0 && i < width && j >= 0 && j < height ? px[size_t(j * width + i)] : 0;
    }
    double Ink() const
    {
        double s = 0;
        for (int32_t v : px)
            s += v / 255.0;
        return s;
    }
    void Centroid(double* cx, double* cy) const
    {
        double s = 0, x = 0, y = 0;
        for (int32_t j = 0; j < height; ++j)
            for (int32_t i = 0; i < width; ++i) {
                const double v = px[size_t(j * width + i)];
                s += v, x += v * (left + i + 0.5), y += v * (top - j - 0.5);
            }
        *cx = x / s, *cy = y / s;
    }
};

TEST(AdvancedGlyphReference, DejaVuGlyphsInkWhereFreeTypeInksThem)
{
    FreeTypeFace ref;
    if (!ref.face)
        GTEST_SKIP() << kDejaVu << " is not installed";
    const std::u16string text = u"aegoB&%";
    FontSpec f;
    f.id = 1;
    f.flags = 0x80 | 0x08; // layout, wide offsets
    f.name = "default";    // the built-in table of that name: cut-offs nearly even about the edge
    for (char16_t ch : text) {
        Glyph g;
        ASSERT_TRUE(dejavu::LetterGlyph(ref, ch, ch, &g));
        f.glyphs.push_back(g);
    }
    SwfBuilder b(10);
    b.Tag(stagDefineFont3, DefineFont2Body(f));
    b.ShowFrame().End();
    auto loaded = Load(b.Build(), 0);
    CharacterDef* font = loaded->movie->FindCharacter(1);
    ASSERT_NE(font, nullptr);
    AdvancedTextContext& context = AdvancedTextContext::Get();
    for (int32_t ppem : {12, 24, 48}) {
        ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, FT_UInt(ppem)), 0);
        for (size_t k = 0; k < text.size(); ++k) {
            SCOPED_TRACE(testing::Message() << ppem << " px, glyph " << char(text[k]));
            // FreeType's render, its pen at (0, 0).
            ASSERT_EQ(FT_Load_Char(ref.face, text[k], FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
            const FT_GlyphSlot slot = ref.face->glyph;
            PenCoverage theirs;
            theirs.left = slot->bitmap_left;
            theirs.top = slot->bitmap_top - 1;
            theirs.width = int32_t(slot->bitmap.width);
            theirs.height = int32_t(slot->bitmap.rows);
            for (int32_t j = 0; j < theirs.height; ++j)
                for (int32_t i = 0; i < theirs.width; ++i)
                    theirs.px.push_back(slot->bitmap.buffer[j * slot->bitmap.pitch + i]);
            // Ours: the pen at 9.5 pixels takes its half pixel to 10, on the pixel grid.
            GlyphDrawer d;
            d.Init(&context, 0.2, 0, 0, 0.2, 0, 0, 4);
            TextRenderSettings s;
            s.gridFitType = TextRenderSettings::kGridNone;
            d.SetObject(s, 10, 10, true);
            GlyphPaintEntry e;
            ASSERT_TRUE(d.DrawGlyph(font, uint16_t(text[k]), int32_t(k), 0xFF000000, ppem * 20, 9.5 * 20, 60 * 20,
                                    false, &e));
            ASSERT_EQ(e.penX, 10.0f);
            ASSERT_EQ(e.penY, -60.0f);
            ASSERT_TRUE(context.RenderGlyphBitmap(&e));
            const aa::AaGlyphBitmap* bm = e.bitmap;
            PenCoverage ours;
            ours.left = e.left - 10;
            ours.top = 60 - e.top - 1;
            ours.width = bm->width;
            ours.height = bm->height;
            // Bitmap row 0 is the device row at the box's bottom.
            ours.px.assign(size_t(bm->width) * bm->height, 0);
            for (int32_t r = 0; r < bm->height; ++r)
                for (int32_t i = 0; i < bm->width; ++i)
                    ours.px[size_t((bm->height - 1 - r) * bm->width + i)] = bm->pixels[size_t(r) * bm->width + i];
            context.ReleaseGlyphBitmap(e.bitmap);
            // The same ink within 6% (a tenth at 12 pixels, where the distance field's band
            // spans the thin strokes of "e" and "%" from both sides), its centre within a
            // tenth of a pixel.
            EXPECT_NEAR(ours.Ink(), theirs.Ink(), (ppem <= 12 ? 0.10 : 0.06) * theirs.Ink());
            double ox, oy, tx, ty;
            ours.Centroid(&ox, &oy);
            theirs.Centroid(&tx, &ty);
            EXPECT_NEAR(ox, tx, 0.1);
            EXPECT_NEAR(oy, ty, 0.1);
            // Pixel by pixel: a small mean difference.
            double diff = 0;
            int32_t n = 0;
            for (int32_t row = std::min(ours.top, theirs.top) ; row >= std::min(ours.top - ours.height, theirs.top - theirs.height); --row)
                for (int32_t col = std::min(ours.left, theirs.left); col < std::max(ours.left + ours.width, theirs.left + theirs.width); ++col) {
                    diff += std::abs(ours.At(col, row) - theirs.At(col, row));
                    ++n;
                }
            EXPECT_LT(diff / n, 12.0) << "mean difference a pixel";
        }
    }
}

} // namespace
