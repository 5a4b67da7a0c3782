/*
 * Draws a glyph's coverage bitmap in one colour into a 32-bit buffer, clipped to a rectangle.
 * BrightnessClass picks one of seven coverage tables for the colour, and each covered pixel is
 * then stored outright, mixed in linear space if it is opaque, or mixed directly with the adjusted
 * coverage. The tables are built on first use and shared by later calls.
 */
#include "modules/text/view/GlyphBlend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace textview {

namespace {

constexpr double kGamma = 1.8;

using Table = std::array<uint8_t, 256>;

// 0 and 255 map to themselves; exponents above 1 lower the values between (128 at 1.8 gives 74),
// those below 1 raise them.
Table PowerTable(double exponent) {
    Table t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(std::lround(255.0 * std::pow(i / 255.0, exponent)));
    return t;
}

const Table& Linear() {
    static const Table t = PowerTable(kGamma);
    return t;
}

const Table& Gamma() {
    static const Table t = PowerTable(1 / kGamma);
    return t;
}

// Dark text thins its edges (row 0 takes 120 to 76), light text thickens them.
const std::array<Table, 7>& Coverage() {
    static const std::array<Table, 7> rows = {PowerTable(1.606), PowerTable(1.3), PowerTable(1.0), PowerTable(0.909),
                                              PowerTable(0.82),  PowerTable(0.735), PowerTable(0.656)};
    return rows;
}

}  // namespace

uint8_t ToLinear(uint8_t v) { return Linear()[v]; }
uint8_t FromLinear(uint8_t v) { return Gamma()[v]; }
uint8_t AdjustedCoverage(int32_t k, uint8_t coverage) { return Coverage()[size_t(std::clamp(k, 0, 6))][coverage]; }

int32_t BrightnessClass(const PremultipliedColour& c) {
    // The weights add up to 10, so h runs from 0 to 2550. Grey 128 gives 1280, passes three bounds
    // and is class 3; white is class 6.
    const int32_t h = c.c2 + 3 * c.c0 + 6 * c.c1;
    const int32_t bounds[6] = {255, 765, 1275, 1530, 1785, 2040};
    int32_t k = 0;
    while (k < 6 && h >= bounds[k]) ++k;
    return k;
}

void BlendGlyphBitmap(const PremultipliedColour& colour, const uint8_t* coverage, int32_t width, int32_t rows,
                      int32_t rowBytes, int32_t x, int32_t y, uint8_t* buffer, int32_t stride, const PixelRect& clip,
                      uint32_t byteOrder) {
    if (coverage == nullptr || width <= 0 || rows <= 0 || clip.IsEmpty()) return;
    // The clip's x1 and y1 are inclusive, as in the loop conditions below.
    if (x > clip.x1 || x + width - 1 < clip.x0 || y > clip.y1 || y + rows - 1 < clip.y0) return;
    // Red, green, blue at these byte offsets.
    const int32_t at[3] = {byteOrder == 1 ? 2 : 0, 1, byteOrder == 1 ? 0 : 2};
    const int32_t c[3] = {colour.c0, colour.c1, colour.c2};
    const int32_t ca = colour.alpha;
    const Table& adjust = Coverage()[size_t(BrightnessClass(colour))];
    for (int32_t r = std::max(0, clip.y0 - y); r < rows && y + r <= clip.y1; ++r) {
        uint8_t* row = buffer + std::ptrdiff_t(y + r) * stride;
        const uint8_t* cover = coverage + std::ptrdiff_t(r) * rowBytes;
        for (int32_t k = std::max(0, clip.x0 - x); k < width && x + k <= clip.x1; ++k) {
            const int32_t t = cover[k];
            if (t == 0) continue;
            uint8_t* px = row + std::ptrdiff_t(x + k) * 4;
            // Full coverage of an opaque colour is the colour itself: scaling by t / 256 would
            // never reach it, and the gamma tables do not give every value back.
            if (t == 255 && ca == 255) {
                for (int i = 0; i < 3; ++i) px[at[i]] = uint8_t(c[i]);
                px[3] = 255;
                continue;
            }
            if (px[3] == 255) {
                for (int i = 0; i < 3; ++i) {
                    const int32_t d = px[at[i]];
                    // Composites the premultiplied colour at full coverage first: c = 128 and
                    // alpha 128 over 200 give 228. The cap keeps the table index in range.
                    const int32_t source = ca < 255 ? std::min(255, c[i] + d * (256 - ca) / 256) : c[i];
                    const int32_t ld = Linear()[size_t(d)], lc = Linear()[size_t(source)];
                    // The mix stays between ld and lc, so the index is valid. Black at t = 128
                    // over white gives 128 in linear space, stored as 174.
                    px[at[i]] = Gamma()[size_t(ld + t * (lc - ld) / 256)];
                }
                continue;
            }
            // 256 makes the shift by 8 below exact at full coverage.
            const int32_t f = t == 255 ? 256 : adjust[size_t(t)];
            for (int i = 0; i < 3; ++i) {
                const int32_t d = px[at[i]];
                // Source-over weighted by f; over an empty pixel it leaves f * c / 256. Alpha
                // follows the same formula, which keeps the pixel premultiplied.
                px[at[i]] = uint8_t(std::clamp(d + ((f * (c[i] - ((d * ca) >> 8))) >> 8), 0, 255));
            }
            const int32_t da = px[3];
            px[3] = uint8_t(std::clamp(da + ((f * (ca - ((da * ca) >> 8))) >> 8), 0, 255));
        }
    }
}

}  // namespace textview
