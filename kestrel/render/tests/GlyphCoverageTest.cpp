#include <gtest/gtest.h>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/raster/GlyphList.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

struct GreyImage {
    std::vector<uint8_t> px;
    GlyphImage image;
    // rows given top first; stored bottom row first
    GreyImage(int w, std::vector<std::vector<uint8_t>> rows) {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) px.insert(px.end(), it->begin(), it->end());
        image.width = uint16_t(w);
        image.height = uint16_t(rows.size());
        image.pixels = px.data();
    }
};

RFillStyle* GlyphFill(RasterScene& s, uint8_t type) {
    auto f = std::make_unique<RFillStyle>();
    f->SetType(type);
    f->compositeMode = kCompositeOver;
    return s.Adopt(std::move(f));
}

GlyphList* List(RFillStyle* f) { return static_cast<GlyphList*>(f->data); }

GlyphRecord CoverageGlyph(GlyphImage* img, int32_t x, int32_t y, uint32_t colour, uint8_t gamma = 0) {
    GlyphRecord g;
    g.leftX = x;
    g.rightX = x + img->width;
    g.firstRow = y;
    g.lastRow = y + img->height;
    g.colour = colour;
    g.image = img;
    g.gamma = gamma;
    g.colourClass = uint8_t(ColorClass(colour));
    return g;
}

// Paints one LCD glyph of `colour` at column 1 of a 6 x 1 scene over `background`; a shift
// widens the glyph by the one pixel it spills into.
void PaintLcdGlyph(RasterScene& s, uint32_t background, GlyphImage* img, uint32_t colour, uint8_t gamma,
                   uint8_t shift) {
    s.rc.SetBackground(background, false, nullptr, 0);
    RFillStyle* text = GlyphFill(s, kFillGlyphLcd);
    GlyphRecord g = CoverageGlyph(img, 1, 0, colour, gamma);
    g.subpixelShift = shift;
    g.rightX = 1 + img->width + (shift ? 1 : 0);
    List(text)->AddGlyph(g, 0);
    s.AddRect(0, 0, 6, 1, text);
    s.rc.PaintBits();
}

// Grey coverage without gamma: every lane d + ((cov x (c - ((d x a) >> 8))) >> 8).
TEST(GlyphCoverage, GreyPlacesImageRowsBottomFirst) {
    GreyImage img(2, {{255, 0}, {0, 128}});  // top row, bottom row
    RasterScene s(6, 4, 1);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    RFillStyle* text = GlyphFill(s, kFillGlyphGrey);
    List(text)->AddGlyph(CoverageGlyph(&img.image, 2, 1, 0xFF000000), 0);
    s.AddRect(0, 0, 6, 4, text);
    s.rc.PaintBits();
    auto lane = [](int32_t d, int32_t cov, int32_t c) { return d + ((cov * (c - ((d * 255) >> 8))) >> 8); };
    uint32_t full = uint32_t(lane(255, 255, 0));
    EXPECT_EQ(0xFF000000u | full << 16 | full << 8 | full, s.Pixel(2, 1));
    EXPECT_EQ(0xFFFFFFFFu, s.Pixel(3, 1));
    uint32_t half = uint32_t(lane(255, 128, 0));
    EXPECT_EQ(0xFF000000u | half << 16 | half << 8 | half, s.Pixel(3, 2));
    EXPECT_EQ(0xFFFFFFFFu, s.Pixel(2, 2));
    EXPECT_EQ(0xFFFFFFFFu, s.Pixel(0, 0));
}

// Gamma compositing onto an opaque destination runs through the gamma
// tables; onto a translucent one through the coverage curve of the colour.
TEST(GlyphCoverage, GammaTablesAndCurves) {
    const uint8_t* G = GlyphGammaDecode();
    const uint8_t* Gi = GlyphGammaEncode();
    EXPECT_EQ(0, G[0]);
    EXPECT_EQ(255, G[255]);
    EXPECT_EQ(255 * 0.5 < Gi[128] ? true : false, true);
    const struct {
        int cls, cov, value;
    } rows[] = {{1, 128, 82}, {7, 128, 162}, {3, 64, 59}, {5, 254, 254}, {1, 1, 1}, {6, 0, 0}, {4, 255, 255}};
    for (auto& r : rows) EXPECT_EQ(r.value, GreyCoverageCurve(r.cls)[r.cov]) << r.cls << "," << r.cov;
    EXPECT_EQ(1, ColorClass(0xFF000000));
    EXPECT_EQ(7, ColorClass(0xFFFFFFFF));
    for (int k = 1; k <= 7; ++k)
        for (int i = 1; i < 256; ++i) ASSERT_GE(GreyCoverageCurve(k)[i], GreyCoverageCurve(k)[i - 1]);

    GreyImage img(1, {{128}});
    for (bool opaque : {true, false}) {
        RasterScene s(3, 1, 1);
        s.Fill(opaque ? 0xFF808080 : 0x40202020);
        s.rc.compositeOnTarget = 1;
        s.rc.loadRun = ReadTargetRun;
        RFillStyle* text = GlyphFill(s, kFillGlyphGrey);
        List(text)->AddGlyph(CoverageGlyph(&img.image, 1, 0, 0xFFFFFFFF, 1), 0);
        s.AddRect(0, 0, 3, 1, text);
        s.rc.PaintBits();
        RunPixel d = RunPixel::FromArgb(opaque ? 0xFF808080 : 0x40202020);
        if (opaque) {
            int32_t gd = G[128];
            int32_t v = Gi[gd + ((128 * (G[255] - gd)) >> 8)];
            EXPECT_EQ(0xFF000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v), s.Pixel(1, 0));
        } else {
            int32_t X = GreyCoverageCurve(7)[128];
            int32_t a = d.a + (((255 - ((d.a * 255) >> 8)) * X) >> 8);
            int32_t c = d.b + (X * (255 - ((d.b * 255) >> 8))) / 256;
            EXPECT_EQ(uint32_t(a) << 24 | uint32_t(c) << 16 | uint32_t(c) << 8 | uint32_t(c), s.Pixel(1, 0));
        }
    }
}

// LCD coverage with a shift of two thirds spills into one pixel right of
// the image, changing only its red and green.
TEST(GlyphCoverage, LcdShiftSpillsRedAndGreen) {
    uint32_t px[2] = {0x00FFFFFF, 0x00FFFFFF};
    GlyphImage img{2, 1, reinterpret_cast<const uint8_t*>(px)};
    RasterScene s(6, 1, 1);
    PaintLcdGlyph(s, 0xFFFFFF, &img, 0xFF000000, 1, 2);
    uint32_t spill = s.Pixel(3, 0);
    EXPECT_NE(0xFFu, (spill >> 16) & 0xFF);  // red
    EXPECT_NE(0xFFu, (spill >> 8) & 0xFF);   // green
    EXPECT_EQ(0xFFu, spill & 0xFF);          // blue untouched
    EXPECT_EQ(0xFFFFFFFFu, s.Pixel(4, 0));
    EXPECT_EQ(0xFFFFFFFFu, s.Pixel(0, 0));
    // The first pixel's red and green come from nothing left of the image.
    EXPECT_EQ(0xFFu, (s.Pixel(1, 0) >> 16) & 0xFF);
}

// In the gamma-corrected form a channel without coverage keeps its value, also a dark one that
// the gamma tables would not give back: the pixel that only the shift spills into keeps its
// blue, a pixel covered only in red its green and blue.
TEST(GlyphCoverage, LcdGammaLeavesUncoveredChannels) {
    const uint8_t* G = GlyphGammaDecode();
    const uint8_t* Gi = GlyphGammaEncode();
    ASSERT_NE(10, Gi[G[10]]);  // the round trip through the tables moves this value
    uint32_t px[2] = {0x00FF0000, 0x00FFFFFF};
    GlyphImage img{2, 1, reinterpret_cast<const uint8_t*>(px)};
    for (uint8_t shift : {0, 2}) {
        RasterScene s(6, 1, 1);
        PaintLcdGlyph(s, 0x0A0A0A, &img, 0xFFFFFFFF, 1, shift);
        // A white glyph lifts every covered channel to 0xFE; the others stay at 0x0A.
        if (shift == 0) {
            EXPECT_EQ(0xFFFE0A0Au, s.Pixel(1, 0));  // red covered alone
            EXPECT_EQ(0xFFFEFEFEu, s.Pixel(2, 0));
            EXPECT_EQ(0xFF0A0A0Au, s.Pixel(3, 0));
        } else {
            EXPECT_EQ(0xFF0A0AFEu, s.Pixel(1, 0));  // blue takes the pixel's red
            EXPECT_EQ(0xFFFEFE0Au, s.Pixel(3, 0));  // the spill: red and green only
        }
        EXPECT_EQ(0xFF0A0A0Au, s.Pixel(0, 0)) << int(shift);
    }
}

// Without the gamma byte LCD glyphs composite unshifted: each pixel takes its own red, green
// and blue coverages and nothing spills right of the image, whatever the glyph's shift.
TEST(GlyphCoverage, LcdWithoutGammaIgnoresTheShift) {
    uint32_t px[2] = {0x00FFFFFF, 0x00FFFFFF};
    GlyphImage img{2, 1, reinterpret_cast<const uint8_t*>(px)};
    // Black at full coverage over white: 255 + ((255 x (0 - 254)) >> 8) = 1 in every channel.
    for (uint8_t shift : {0, 1, 2}) {
        RasterScene s(6, 1, 1);
        PaintLcdGlyph(s, 0xFFFFFF, &img, 0xFF000000, 0, shift);
        EXPECT_EQ(0xFFFFFFFFu, s.Pixel(0, 0)) << int(shift);
        EXPECT_EQ(0xFF010101u, s.Pixel(1, 0)) << int(shift);
        EXPECT_EQ(0xFF010101u, s.Pixel(2, 0)) << int(shift);
        EXPECT_EQ(0xFFFFFFFFu, s.Pixel(3, 0)) << int(shift);
    }
}

// Transparent stretches of LCD images are skipped whole.
TEST(GlyphCoverage, LcdTransparentStretch) {
    uint32_t px[4] = {0x02000000, 0x12345678, 0x12345678, 0x00FF0000};  // 3 transparent, then red
    GlyphImage img{4, 1, reinterpret_cast<const uint8_t*>(px)};
    RasterScene s(6, 1, 1);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    RFillStyle* text = GlyphFill(s, kFillGlyphLcd);
    List(text)->AddGlyph(CoverageGlyph(&img, 0, 0, 0xFF000000), 0);
    s.AddRect(0, 0, 6, 1, text);
    s.rc.PaintBits();
    for (int x = 0; x < 3; ++x) EXPECT_EQ(0xFFFFFFFFu, s.Pixel(x, 0)) << x;
    EXPECT_NE(0xFFFFFFFFu, s.Pixel(3, 0));
}

TEST(GlyphCoverage, ListBehaviour) {
    GlyphList list;
    GlyphStyle a, b;
    a.v[0] = 1;
    b.v[0] = 1;
    GreyImage img(1, {{255}});
    list.AddGlyphWithStyle(CoverageGlyph(&img.image, 0, 5, 0xFF000000), a);
    list.AddGlyphWithStyle(CoverageGlyph(&img.image, 3, 0, 0xFF000000), b);
    EXPECT_EQ(3, list.StyleCount());  // two defaults and one shared
    list.PrepareForPaint();
    EXPECT_EQ(2, list.BeginRow(0));   // one glyph and the end marker
    EXPECT_EQ(2, list.BeginRow(5));
    EXPECT_EQ(2, list.BeginRow(0));   // upwards: the window resets
    int visits = 0;
    list.ForEachOverlap(0, 32767, 40000, [&](auto&&...) { ++visits; });
    EXPECT_EQ(0, visits);
    // Adding after painting starts a new list.
    list.AddGlyph(CoverageGlyph(&img.image, 0, 0, 0xFF000000), 0);
    EXPECT_EQ(1, list.Count());
    // A glyph whose image stays absent is left out.
    GlyphRecord none = CoverageGlyph(&img.image, 0, 0, 0xFF000000);
    none.image = nullptr;
    GlyphList l2;
    l2.AddGlyph(none, 0);
    l2.PrepareForPaint();
    EXPECT_EQ(1, l2.BeginRow(0));
}

class GlyphBands : public CoreHeapFixture {};

TEST_F(GlyphBands, TextPaintsTheSameInBands) {
    GreyImage img(3, {{10, 200, 90}, {255, 128, 0}, {60, 0, 250}});
    uint32_t lcdPx[3] = {0x00FF8040, 0x01000000, 0x00102030};
    GlyphImage lcd{3, 1, reinterpret_cast<const uint8_t*>(lcdPx)};
    BackgroundWorkerPool pool(nullptr, 4);
    std::vector<uint32_t> single;
    for (int32_t workers : {0, 3}) {
        RasterGlobals g;
        g.pool = &pool;
        g.forceBands = true;
        g.maxBandWorkers = workers;
        RasterScene s(64, 64, 4, &g);
        s.rc.SetBackground(0x336699, false, nullptr, 0);
        RFillStyle* grey = GlyphFill(s, kFillGlyphGrey);
        RFillStyle* sub = GlyphFill(s, kFillGlyphLcd);
        for (int y = 0; y < 60; y += 3)
            for (int x = 0; x < 60; x += 7) {
                List(grey)->AddGlyph(CoverageGlyph(&img.image, x, y, 0xFFFFFFFF, uint8_t(x & 1)), 0);
                List(sub)->AddGlyph(CoverageGlyph(&lcd, x + 3, y + 1, 0xFF000000, uint8_t(y & 1)), 0);
            }
        s.AddRect(0, 0, 64, 64, grey);
        s.AddRect(0.25, 0.25, 63.5, 63.5, sub);
        s.rc.PaintBits();
        if (workers == 0)
            single = s.Pixels();
        else
            EXPECT_EQ(single, s.Pixels());
    }
}

}  // namespace
