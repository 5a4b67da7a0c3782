// Caption lines drawn into 32-bit buffers: the compositing arithmetic (gamma-corrected over
// opaque pixels, brightness-adjusted coverage over transparent ones, both byte orders), and a
// rendered line against FreeType's own rendering of hb-shape's glyphs at the same positions.
#include <freetype/freetype.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/InstalledFonts.h"
#include "modules/text/tests/LineTestSupport.h"
#include "modules/text/view/GlyphBlend.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/StyleNode.h"
#include "modules/text/view/TextView.h"

namespace textview {

namespace {

constexpr const char* kDrawingFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

int Gamma(double v, double exponent) { return int(std::lround(255 * std::pow(v / 255, exponent))); }

TEST(ViewDrawing, CoverageIsBlendedInLinearLight) {
    const PixelRect all{0, 0, 0, 0};
    const struct {
        uint32_t colour;        // premultiplied ARGB
        uint8_t coverage;
        uint8_t before[4];      // bytes of the pixel in the buffer
        uint32_t byteOrder;
        uint8_t after[4];
    } cases[] = {
        // White on black at half coverage: the middle of linear light.
        {0xFFFFFFFF, 128, {0, 0, 0, 255}, 0, {173, 173, 173, 255}},
        // Full coverage reproduces the colour in either byte order (t / 256 alone would leave
        // 0x23 here, and the gamma tables give 12 back for 10).
        {0xFF0A0A0A, 255, {200, 100, 50, 255}, 0, {10, 10, 10, 255}},
        {0xFF204080, 255, {200, 100, 50, 255}, 0, {0x20, 0x40, 0x80, 255}},
        {0xFF204080, 255, {200, 100, 50, 255}, 1, {0x80, 0x40, 0x20, 255}},
        // No coverage leaves the pixel.
        {0xFF204080, 0, {1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        // Over a transparent pixel: premultiplied source over, at full coverage the colour;
        // in part, the coverage as it is for a mid-grey colour (brightness class 2).
        {0xFF666666, 255, {0, 0, 0, 0}, 0, {0x66, 0x66, 0x66, 255}},
        {0x80404040, 255, {0, 0, 0, 0}, 0, {0x40, 0x40, 0x40, 0x80}},
        {0xFF666666, 128, {0, 0, 0, 0}, 0, {0x33, 0x33, 0x33, 0x7F}},
    };
    for (const auto& c : cases) {
        uint8_t px[4] = {c.before[0], c.before[1], c.before[2], c.before[3]};
        const PremultipliedColour colour{uint8_t(c.colour >> 16), uint8_t(c.colour >> 8), uint8_t(c.colour),
                                         uint8_t(c.colour >> 24)};
        BlendGlyphBitmap(colour, &c.coverage, 1, 1, 1, 0, 0, px, 4, all, c.byteOrder);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i], c.after[i]) << std::hex << c.colour << " " << i;
    }
    // The tables: 1.8 to linear and back, dark colours thinned (120 to 76), light thickened.
    for (int i = 0; i < 256; i += 15) {
        EXPECT_EQ(ToLinear(uint8_t(i)), Gamma(i, 1.8));
        EXPECT_EQ(FromLinear(uint8_t(i)), Gamma(i, 1 / 1.8));
    }
    EXPECT_EQ(AdjustedCoverage(0, 120), 76);
    EXPECT_GT(AdjustedCoverage(6, 120), 120);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(AdjustedCoverage(k, 0), 0);
        EXPECT_EQ(AdjustedCoverage(k, 255), 255);
    }
    EXPECT_EQ(BrightnessClass({0, 0, 0, 255}), 0);
    EXPECT_EQ(BrightnessClass({255, 255, 255, 255}), 6);
    // Outside the clip nothing changes.
    uint8_t px[8] = {0, 0, 0, 255, 0, 0, 0, 255};
    const uint8_t full[2] = {255, 255};
    BlendGlyphBitmap({255, 255, 255, 255}, full, 2, 1, 2, 0, 0, px, 8, PixelRect{1, 1, 0, 0}, 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[4], 255);
}

TEST(ViewDrawing, PointsAndAnchors) {
    const struct {
        ViewTransform t;
        PixelPoint in, out;
    } points[] = {
        {ViewTransform{}, {3, 4}, {3, 4}},
        {ViewTransform{1.5, 0, 0, 2, 0.5, -0.5}, {3, 4}, {5, 8}},  // 5.0 and 7.5: halves go outward
        {ViewTransform{0, 1, -1, 0, 10, 0}, {3, 4}, {6, 3}},
        {ViewTransform{1, 0, 0, 1, -2.5, 0}, {0, 0}, {-3, 0}},
    };
    for (const auto& p : points) {
        const PixelPoint q = TransformPoint(p.t, p.in);
        EXPECT_EQ(q.x, p.out.x);
        EXPECT_EQ(q.y, p.out.y);
    }
    const PixelRect r{10, 21, 30, 41};
    const PixelPoint anchors[] = {{10, 41}, {21, 41}, {21, 30}, {10, 30}, {15, 41},
                                  {21, 35}, {15, 30}, {10, 35}, {15, 35}, {15, 35}};
    for (int32_t code = 0; code < 10; ++code) {
        EXPECT_EQ(RotateRectQuadrant(r, code).x, anchors[code].x) << code;
        EXPECT_EQ(RotateRectQuadrant(r, code).y, anchors[code].y) << code;
    }
}

// FreeType's unhinted coverage of each glyph at the pen positions hb-shape gives, placed on
// quarter pixels along the line and whole pixels across it, blended as the buffer blends.
std::vector<uint8_t> ReferenceLine(const std::vector<fonttest::ShapedGlyph>& glyphs, double size, double x0,
                                   double baseline, int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    fonttest::ReferenceFace ref(fonttest::InstalledFace{kDrawingFont, 0, "DejaVuSans"});
    FT_Set_Char_Size(ref.face, 0, FT_F26Dot6(size * 64), 72, 72);
    double pen = x0;
    for (const auto& g : glyphs) {
        double whole = std::floor(pen), f = pen - whole;
        f = f <= 0.125 ? 0 : f <= 0.375 ? 0.25 : f <= 0.625 ? 0.5 : f > 0.875 ? (whole += 1, 0) : 0.75;
        FT_Vector delta{FT_Pos(f * 64), 0};
        FT_Set_Transform(ref.face, nullptr, &delta);
        EXPECT_EQ(FT_Load_Glyph(ref.face, g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER), 0);
        const FT_GlyphSlot slot = ref.face->glyph;
        const int left = int(whole) + slot->bitmap_left, top = int(std::lround(baseline)) - slot->bitmap_top;
        for (int r = 0; r < int(slot->bitmap.rows); ++r) {
            for (int c = 0; c < int(slot->bitmap.width); ++c) {
                const int t = slot->bitmap.buffer[r * slot->bitmap.pitch + c], x = left + c, y = top + r;
                if (t == 0 || x < 0 || y < 0 || x >= w || y >= h) continue;
                uint8_t* p = &px[(size_t(y) * w + x) * 4];
                for (int k = 0; k < 3; ++k) {
                    const int ld = Gamma(p[k], 1.8);
                    p[k] = uint8_t(Gamma(ld + t * (255 - ld) / 256, 1 / 1.8));
                }
            }
        }
        pen += g.xAdvance * size / 2048;
    }
    return px;
}

TEST(ViewDrawing, ALineLooksAsFreeTypeDrawsItsGlyphs) {
    if (!std::filesystem::exists(kDrawingFont)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string utf8 = "Hamburgefonstiv AVA";
    fonttest::ScratchDir scratch;
    const auto glyphs = fonttest::HarfBuzz(kDrawingFont, utf8, scratch.path, "Latn", false,
                                           "-calt,-rclt,-rvrn,-curs,-dist");
    ASSERT_FALSE(glyphs.empty());
    LayoutSupport support;
    TextView view(&support, nullptr, 0);
    view.width = 260;
    view.height = 40;
    TextStyle back;
    back.backgroundColour = 0xFF000000;
    TextStyle text;
    text.fontFamilies = u"DejaVu Sans";
    text.fontSize = 20;
    text.textColour = 0xFFFFFFFF;
    text.marginLeft = 3.4;  // the line starts between pixels
    auto* root = new ContainerNode(back, kNodeBlockGroup);
    root->AppendChild(new TextSpanNode(text, fonttest::Utf16(utf8)));
    ASSERT_EQ(view.SetDocument(root), 0);
    const LineBox* line = view.paragraphs.At(0)->lines.At(0);
    const int w = 260, h = 40;
    std::vector<uint8_t> px(size_t(w) * h * 4, 0x55);
    // Twice: the second from the glyph cache.
    for (int pass = 0; pass < 2; ++pass) {
        view.Render(px.data(), w * 4, w, h, ViewTransform{}, nullptr, 0, true);
        const std::vector<uint8_t> reference = ReferenceLine(glyphs, 20, line->x, line->y, w, h);
        double ink = 0, inkReference = 0, difference = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            if (i % 4 == 3) {
                EXPECT_EQ(px[i], 255);
                continue;
            }
            ink += px[i];
            inkReference += reference[i];
            difference += std::abs(int(px[i]) - int(reference[i]));
        }
        ASSERT_GT(inkReference, 0);
        EXPECT_NEAR(ink / inkReference, 1.0, 0.03) << pass;
        EXPECT_LT(difference / inkReference, 0.05) << pass;
    }
}

// The pixels of one black-backed view with a span of the style.
std::vector<uint8_t> Rendered(const TextStyle& span, int w, int h) {
    LayoutSupport support;
    TextView view(&support, nullptr, 0);
    view.width = w;
    view.height = h;
    TextStyle back;
    back.backgroundColour = 0xFF000000;
    auto* root = new ContainerNode(back, kNodeBlockGroup);
    root->AppendChild(new TextSpanNode(span, u"Shade"));
    EXPECT_EQ(view.SetDocument(root), 0);
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    view.Render(px.data(), w * 4, w, h, ViewTransform{}, nullptr, 0, true);
    return px;
}

TEST(ViewDrawing, ShadowsMoveAtLeastAPixel) {
    if (!std::filesystem::exists(kDrawingFont)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const int w = 100, h = 30;
    TextStyle red;
    red.fontFamilies = u"DejaVu Sans";
    red.fontSize = 16;
    red.textColour = 0xFFFF0000;
    TextStyle shadowed = red;
    shadowed.textColour = 0;  // only the shadow shows
    shadowed.shadows.push_back(TextShadow{0.3, -0.2, 0xFFFF0000});
    const std::vector<uint8_t> plain = Rendered(red, w, h), shadow = Rendered(shadowed, w, h);
    int inked = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // One pixel right and one up.
            const int from = x - 1, row = y + 1;
            const uint8_t expected = from >= 0 && row < h ? plain[(size_t(row) * w + from) * 4] : 0;
            EXPECT_EQ(shadow[(size_t(y) * w + x) * 4], expected) << x << "," << y;
            inked += expected != 0;
        }
    }
    EXPECT_GT(inked, 50);
}

}  // namespace

}  // namespace textview
