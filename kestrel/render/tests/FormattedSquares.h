// A text field with formats as both script languages' tests make it: font 1, "Squares", whose
// 'a' and 'b' are squares of 400 units advancing 500 (em 1024, ascent 800) and whose space
// advances 250; the field at (10, 5) pixels shows "ab a" in 64-pixel text (squares 25 pixels a
// side), red but for a blue last letter. The stage drawn once, and checked against cairo
// filling the same squares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace fmttest {

constexpr int32_t kSquaresWidth = 160, kSquaresHeight = 80;

inline void DefineSquaresFont(swftest::SwfBuilder& b) {
    auto square = [](uint16_t code) {
        swftest::Glyph g;
        g.contours = {{{0, 0}, {400, 0}, {400, -400}, {0, -400}}};
        g.code = code;
        g.advance = 500;
        return g;
    };
    swftest::FontSpec f;
    f.id = 1;
    f.flags = 0x80;
    f.name = "Squares";
    swftest::Glyph space;
    space.code = ' ', space.advance = 250;
    f.glyphs = {space, square('a'), square('b')};
    b.Tag(stagDefineFont2, swftest::DefineFont2Body(f));
}

// A movie of `version` on a white stage of the squares' size whose first frame runs the
// action block `actions`; with `font` it holds the Squares font.
inline std::vector<uint8_t> SquaresStageMovie(int version, const std::vector<uint8_t>& actions, bool font) {
    swftest::SwfBuilder swf{uint8_t(version), {0, kSquaresWidth * 20, 0, kSquaresHeight * 20}};
    swf.SetBackgroundColor(255, 255, 255);
    if (font) DefineSquaresFont(swf);
    swf.DoAction(actions).ShowFrame();
    return swf.Build();
}

inline void ExpectFormattedSquaresDrawn(DisplayList* list) {
    constexpr int32_t W = kSquaresWidth, H = kSquaresHeight;
    CGBitmapCanvas screen(nullptr, W, H, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(screen.CreateBacking());
    StageRenderer renderer(list);
    renderer.SetCanvas(&screen);
    renderer.SetStageCamera(SRECT::Make(0, W * 20, 0, H * 20), SRECT::Make(0, W, 0, H), 2, StageRenderer::kNoScale);
    renderer.UpdateScreen();

    CairoScene ref(W, H);
    ref.Clear(255, 255, 255);
    // 400 units of a 1024 em at 1280 twips are 500 twips; advances 625, the space 312; the
    // text 40 twips inside the field, the baseline at the ascent.
    const double x0 = 200 + 40, baseline = 100 + 40 + 1000;
    const struct {
        double x;
        uint8_t r, b;
    } squares[] = {{0, 255, 0}, {625, 255, 0}, {1250 + 312, 0, 255}};
    for (const auto& sq : squares)
        ref.Polygon({{(x0 + sq.x) / 20, baseline / 20},
                     {(x0 + sq.x + 500) / 20, baseline / 20},
                     {(x0 + sq.x + 500) / 20, (baseline - 500) / 20},
                     {(x0 + sq.x) / 20, (baseline - 500) / 20}},
                    sq.r, 0, sq.b, 255);
    auto pixel = [&](int32_t x, int32_t y) { return bmptest::Px(&screen, x, y); };
    EXPECT_EQ(pixel(20, 45), 0xFFFF0000u);
    EXPECT_EQ(pixel(90, 45), 0xFF0000FFu);
    const ReferenceDiff d = CompareWithReference(ref, W, H, pixel);
    EXPECT_LE(d.interior, 2);
    EXPECT_LE(d.edge, 2 * 255 / 4 + 255 / 15 + 4);
}

}  // namespace fmttest
