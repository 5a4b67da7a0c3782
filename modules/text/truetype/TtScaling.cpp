/*
 * Turns font units into 26.6 pixels and places the resulting outlines, alone or as parts of a
 * composite. TtSetSizeScale fills the state's scalers through TtBuildScaler; TtScaleCvt,
 * TtScaleOriginals and TtHintAdvance read that state, so it has to run before them. A zone holds
 * three sets of coordinates: oox and ooy in font units, ox and oy scaled from them, and x and y,
 * the current points that the placing functions move. Where phantom points are involved, n is the
 * index of the last outline point and the phantoms sit at n+1 to n+8.
 */
#include "modules/text/truetype/TtScaling.h"

#include <cstring>
#include <initializer_list>

#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace ttscaling {
namespace {

// The larger magnitude of a matrix row stands for that axis's scale: (12, 0) and the
// quarter-turned (0, -12) both give 12.
int32_t AxisScale(int32_t a, int32_t b) {
    const int32_t x = a < 0 ? -a : a, y = b < 0 ? -b : b;
    return x > y ? x : y;
}

// Coordinates are 32-bit words that wrap at the ends of their range.
int32_t RoundPixel(int32_t v) { return Wrap32((int64_t(v) + 32) & ~int64_t(63)); }

}  // namespace
}  // namespace ttscaling

TtScaler TtBuildScaler(int32_t s, uint32_t unitsPerEm) {
    TtScaler r{};
    uint32_t l = unitsPerEm << 16;
    uint32_t us = uint32_t(s);
    const int32_t z = TrailingZeros(l | us);
    // One common factor of two stays in, so that denominator / 2 is an exact half when rounding.
    // For 12 pixels over 2048 units, 0xC0000 and 0x8000000 share 18 zero bits, and a shift of 17
    // leaves 6 and 1024.
    const int32_t shift = z >= 2 ? z - 1 : 0;
    us >>= shift;
    l >>= shift;
    // The 64 of 26.6 goes into the numerator while the product stays below 2^31, and comes out of
    // the denominator otherwise. The example becomes 384 / 1024.
    if (us < 0x2000000u) {
        r.numerator = int32_t(us * 64);
        r.denominator = int32_t(l);
    } else {
        r.numerator = int32_t(us);
        r.denominator = int32_t(l >> 6);
    }
    // Zero unitsPerEm would otherwise divide by zero here and in TtScaleValue.
    if (r.denominator == 0) r.denominator = 1;
    r.multiplier = FixedDiv16(r.numerator, r.denominator);
    // A small numerator keeps the exact quotient: a shift for a power of two (384 / 1024 shifts by
    // 10), a division for other grids (384 / 500 at 1000 units). Larger ones use the 16.16
    // multiplier, which is already rounded.
    if (r.numerator <= 0x7FFF) {
        const int32_t log = Log2Exact(uint32_t(r.denominator));
        if (log >= 0) {
            r.shift = log;
            r.method = TtScaler::kShift;
        } else {
            r.method = TtScaler::kMulDiv;
        }
    } else {
        r.method = TtScaler::kFixed;
    }
    return r;
}

// Adding half the denominator rounds to nearest: with 384 / 1024, v = 1000 gives (384000 + 512) >>
// 10 = 375, or 5.86 pixels. Exact halves depend on the method: the shift moves -1.5 up to -1, the
// division moves it away from zero to -2.
int32_t TtScaleValue(const TtScaler& s, int32_t v) {
    switch (s.method) {
        case TtScaler::kShift:
            return int32_t((int64_t(v) * s.numerator + s.denominator / 2) >> s.shift);
        case TtScaler::kMulDiv:
            if (v >= 0) return int32_t((int64_t(v) * s.numerator + s.denominator / 2) / s.denominator);
            return -int32_t((s.denominator / 2 - int64_t(v) * s.numerator) / s.denominator);
        default:
            return FixedMul16(v, s.multiplier);
    }
}

int32_t TtScaleUnits64(const TtScaler& s, int32_t v) {
    // The 64 already in v comes off as six more bits of shift. A shift scaler with a larger
    // numerator falls through to the multiplier at the end.
    if (s.method == TtScaler::kShift && s.numerator <= 510)
        return int32_t((int64_t(v) * s.numerator + s.denominator / 2) >> (s.shift + 6));
    if (s.method == TtScaler::kMulDiv) {
        // The numerator is a multiple of 64 in this method, so dropping six bits loses nothing and
        // cancels the 64 in v.
        const int64_t n = s.numerator >> 6;
        if (v >= 0) return int32_t((n * v + s.denominator / 2) / s.denominator);
        return -int32_t((s.denominator / 2 - n * v) / s.denominator);
    }
    return FixedMul16(v, s.multiplier >> 6);
}

void TtSetSizeScale(TtGlobalState* g, bool roundToWholePixels, const TtMatrix& matrix, uint32_t unitsPerEm,
                    int32_t pointSize, int32_t resolutionX, int32_t resolutionY, int32_t* roundedPpemY) {
    using namespace ttscaling;
    TtMatrix m = matrix;
    // Pixels per em: 12 points at 96 dpi give 16. The first matrix column produces x and takes the
    // x resolution, the second produces y and takes the other.
    const int32_t fx = MulDiv(pointSize, resolutionX, 72);
    const int32_t fy = MulDiv(pointSize, resolutionY, 72);
    m.m[0][0] = FixedMul16(m.m[0][0], fx);
    m.m[1][0] = FixedMul16(m.m[1][0], fx);
    m.m[0][1] = FixedMul16(m.m[0][1], fy);
    m.m[1][1] = FixedMul16(m.m[1][1], fy);
    int32_t sx = AxisScale(m.m[0][0], m.m[0][1]);
    int32_t sy = AxisScale(m.m[1][0], m.m[1][1]);
    // Stored before the rounding below, because TtTransformPoints divides the output matrix by the
    // unrounded scales.
    g->exactScaleX = sx;
    g->exactScaleY = sy;
    if (roundToWholePixels) {
        sx = (sx + 0x8000) & ~0xFFFF;
        sy = (sy + 0x8000) & ~0xFFFF;
    }
    g->pixelScaleX = sx;
    g->pixelScaleY = sy;
    g->scaleX = TtBuildScaler(sx, unitsPerEm);
    g->scaleY = TtBuildScaler(sy, unitsPerEm);
    // Control values are scaled once, by the larger axis, and the ratios below give each axis's
    // share of it: 10 by 20 pixels gives cvtRatioX 0x8000 and cvtRatioY 0x10000.
    g->scaleCvt = sx < sy ? g->scaleY : g->scaleX;
    // Resets what an earlier TtSetComponentScale left behind, so the alternative scale equals the
    // size scale until the next such call.
    g->altScaleX = g->scaleX;
    g->altScaleY = g->scaleY;
    if (sx < sy) {
        g->cvtRatioX = FixedDiv16(sx, sy);
        g->cvtRatioY = 0x10000;
    } else {
        g->cvtRatioX = 0x10000;
        // Equal axes skip the division, which also covers both being zero.
        g->cvtRatioY = sy == sx ? 0x10000 : FixedDiv16(sy, sx);
    }
    g->squareScale = sx == sy;
    const int32_t larger = sx > sy ? sx : sy;
    g->ppem = uint16_t((larger + 0x8000) >> 16);
    g->pointSize = uint16_t((pointSize + 0x8000) >> 16);
    // Tests the caller's matrix, not the scaled copy. A quarter turn has m00 = 0 and does not set
    // the bit.
    const bool rotated = matrix.m[0][0] != 0 && matrix.m[0][1] != 0;
    g->transformFlags = uint8_t((rotated ? 1 : 0) + (g->squareScale ? 0 : 2));
    *roundedPpemY = (sy + 0x8000) >> 16;
}

void TtSetComponentScale(TtGlobalState* g, uint32_t unitsPerEm, const TtMatrix& m) {
    using namespace ttscaling;
    g->altScaleX = TtBuildScaler(AxisScale(m.m[0][0], m.m[0][1]), unitsPerEm);
    g->altScaleY = TtBuildScaler(AxisScale(m.m[1][0], m.m[1][1]), unitsPerEm);
}

void TtScaleCvt(TtGlobalState* g) {
    // Overwrites the font units, so a second call needs the table reloaded first or the values are
    // scaled twice.
    for (uint32_t i = 0; i < g->cvtCount; ++i) g->cvt[i] = TtScaleValue(g->scaleCvt, g->cvt[i]);
}

void TtSetPhantomPoints(TtZone* z, uint32_t n, const TtBounds& b, int32_t lsb, int32_t tsb, int32_t advance,
                        int32_t advanceHeight) {
    for (uint32_t i = 1; i <= kTtPhantomCount; ++i) {
        z->oox[n + i] = 0;
        z->ooy[n + i] = 0;
        z->onCurve[n + i] = 0;
        z->touched[n + i] = 0;
    }
    // With xMin 50, lsb 50 and advance 600, the origin is 0 and the advance point 600. With yMax
    // 700, tsb 100 and advanceHeight 1000, the vertical pair is 800 and -200.
    z->oox[n + 1] = b.xMin - lsb;
    z->oox[n + 2] = b.xMin - lsb + advance;
    z->ooy[n + 3] = b.yMax + tsb;
    z->ooy[n + 4] = b.yMax + tsb - advanceHeight;
    z->oox[n + 5] = b.xMin - lsb;
    z->oox[n + 6] = b.xMin;
    z->ooy[n + 7] = b.yMax + tsb;
    z->ooy[n + 8] = b.yMax;
}

namespace ttscaling {
namespace {

// TtScaleValue over a glyph's points, its method picked once: most sizes of a power-of-two grid
// scale by a shift, a loop without the choice in it.
void ScaleAxis(const TtScaler& s, const int32_t* in, int32_t* out, uint32_t from, uint32_t to) {
    if (s.method == TtScaler::kShift) {
        const int64_t numerator = s.numerator, half = s.denominator / 2;
        const int32_t shift = s.shift;
        for (uint32_t i = from; i < to; ++i) out[i] = int32_t((int64_t(in[i]) * numerator + half) >> shift);
        return;
    }
    for (uint32_t i = from; i < to; ++i) out[i] = TtScaleValue(s, in[i]);
}

}  // namespace
}  // namespace ttscaling

TT_HOT_FUNCTION void TtScaleOriginals(const TtGlobalState* g, TtZone* z, uint32_t from, uint32_t to) {
    const TtScaler& sx = g->useSizeScale ? g->scaleX : g->altScaleX;
    const TtScaler& sy = g->useSizeScale ? g->scaleY : g->altScaleY;
    ttscaling::ScaleAxis(sx, z->oox, z->ox, from, to);
    ttscaling::ScaleAxis(sy, z->ooy, z->oy, from, to);
}

// Reads the unrounded phantom n+1 but leaves it in place. It must run before
// TtAlignPhantomsToOrigin, which rounds that point and would leave a shift of 0 here. An origin at
// 40 rounds to 64 and moves the outline by 24.
void TtAlignOutlineToOrigin(TtZone* z, uint32_t n) {
    const int32_t d = WrapSub(ttscaling::RoundPixel(z->ox[n + 1]), z->ox[n + 1]);
    if (d == 0) return;
    for (uint32_t i = 0; i <= n; ++i) z->ox[i] = WrapAdd(z->ox[i], d);
}

void TtAlignPhantomsToOrigin(TtZone* z, uint32_t n, bool advanceOnly) {
    const int32_t d = WrapSub(ttscaling::RoundPixel(z->ox[n + 1]), z->ox[n + 1]);
    z->ox[n + 1] = WrapAdd(z->ox[n + 1], d);
    const uint32_t last = advanceOnly ? 2 : kTtPhantomCount;
    for (uint32_t i = 2; i <= last; ++i) z->ox[n + i] = WrapAdd(z->ox[n + i], d);
}

void TtHintAdvance(TtZone* z, uint32_t n, const TtGlobalState* g, uint32_t unitsPerEm, const TtRunSettings& s) {
    using namespace ttscaling;
    // A font's phantom points may lie at either end of the coordinate range.
    const int32_t a = Wrap32((int64_t(MulDiv(g->pixelScaleX, z->oox[n + 2] - z->oox[n + 1], int32_t(unitsPerEm))) + 512) >> 10);
    int32_t width;
    if (s.hintMode == 7 && s.oversampleX > 0) {
        // Rounds to a fraction of a pixel by rounding the enlarged width: 461 (7.2 pixels) at
        // oversampleX 4 becomes 1856 / 4 = 464, or 7.25 pixels, where whole pixels would give 448.
        width = Wrap32((int64_t(a) * s.oversampleX + 32) & ~int64_t(63)) / s.oversampleX;
    } else {
        width = RoundPixel(a);
    }
    z->x[n + 2] = WrapAdd(z->x[n + 1], width);
    int32_t b = Wrap32((int64_t(MulDiv(g->pixelScaleY, z->ooy[n + 4] - z->ooy[n + 3], int32_t(unitsPerEm))) + 512) >> 10);
    int32_t origin = z->y[n + 3];
    const bool sub = s.hintMode == 7 && s.oversampleY > 0;
    if (sub) {
        origin = Wrap32(int64_t(origin) * s.oversampleY);
        b = Wrap32(int64_t(b) * s.oversampleY);
    }
    // The vertical origin is itself rounded, unlike x[n+1], which is used as it stands. b is
    // negative for a positive advance height, so n+4 lands below n+3.
    origin = RoundPixel(origin);
    b = RoundPixel(b);
    if (sub) {
        origin /= s.oversampleY;
        b /= s.oversampleY;
    }
    z->y[n + 3] = origin;
    z->y[n + 4] = WrapAdd(origin, b);
}

void TtOffsetOutline(TtZone* z, uint32_t n, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return;
    for (uint32_t i = 0; i <= n; ++i) {
        z->x[i] = WrapAdd(z->x[i], dx);
        z->y[i] = WrapAdd(z->y[i], dy);
    }
}

void TtPointOffset(const TtZone* a, uint32_t i, const TtZone* b, uint32_t j, int32_t* dx, int32_t* dy) {
    *dx = WrapSub(a->x[i], b->x[j]);
    *dy = WrapSub(a->y[i], b->y[j]);
}

void TtComponentOffset(const TtGlobalState* g, int32_t dx, int32_t dy, bool roundToGrid, bool useSizeScale,
                       bool scaledOffset, const TtMatrix& m, int32_t* x, int32_t* y) {
    using namespace ttscaling;
    const TtScaler& sx = useSizeScale ? g->scaleX : g->altScaleX;
    const TtScaler& sy = useSizeScale ? g->scaleY : g->altScaleY;
    int32_t u = TtScaleValue(sx, dx), v = TtScaleValue(sy, dy);
    if (scaledOffset) {
        const int32_t ax = AxisScale(m.m[0][0], m.m[0][1]), ay = AxisScale(m.m[1][0], m.m[1][1]);
        if (ax != 0x10000 || ay != 0x10000) {
            u = FixedMul16(u, ax);
            v = FixedMul16(v, ay);
        }
    }
    // Rounding happens in pixels, before the conversion back, so the offset returns to the grid
    // when scaled again. With 384 / 1024, dx = 100 scales to 38, rounds to 64 and goes back as
    // about 10923, or 170.67 units x 64.
    if (roundToGrid) {
        u = RoundPixel(u);
        v = RoundPixel(v);
    }
    if (!useSizeScale) {
        // Back to font units x 64, the alternative scale being applied with the component's points.
        const int32_t mx = sx.multiplier >> 6, my = sy.multiplier >> 6;
        // A tiny scale can leave a multiplier of 0 after the shift; the offset then stays
        // undivided.
        if (mx != 0) u = FixedDiv16(u, mx);
        if (my != 0) v = FixedDiv16(v, my);
    }
    *x = u;
    *y = v;
}

void TtTransformPointsUnscaled(TtZone* z, uint32_t n, const TtMatrix& matrix) {
    const auto& m = matrix.m;
    for (uint32_t i = 0; i <= n; ++i) {
        // Both old coordinates are read first, since each new one needs the pair.
        const int32_t x = z->x[i], y = z->y[i];
        z->x[i] = WrapAdd(FixedMul16(m[0][0], x), FixedMul16(m[1][0], y));
        z->y[i] = WrapAdd(FixedMul16(m[0][1], x), FixedMul16(m[1][1], y));
    }
}

void TtTransformPoints(const TtGlobalState* g, TtZone* z, uint32_t n, const TtMatrix& matrix, int32_t divisor) {
    const auto& m = matrix.m;
    // A matrix row (12, 6) with exactScaleX 12 becomes (1, 0.5): the size is taken out and the
    // slant remains. A zero scale leaves the entries undivided.
    auto per = [](int32_t v, int32_t scale) { return scale != 0 ? FixedDiv16(v, scale) : v; };
    const int32_t r00 = per(m[0][0], g->exactScaleX), r01 = per(m[0][1], g->exactScaleX);
    const int32_t r10 = per(m[1][0], g->exactScaleY), r11 = per(m[1][1], g->exactScaleY);
    const int32_t k = divisor > 1 ? divisor : 1;
    if (r00 == 0x10000 && r11 == 0x10000 && r01 == 0 && r10 == 0 && k == 1) return;
    for (uint32_t i = 0; i < n + 1 + kTtPhantomCount; ++i) {
        const int32_t x = z->x[i], y = z->y[i];
        z->x[i] = WrapAdd(FixedMul16(r00, x), FixedMul16(r10, y)) / k;
        z->y[i] = WrapAdd(FixedMul16(r01, x), FixedMul16(r11, y)) / k;
    }
}

void TtPlaceComponent(const TtComponent& c, TtZone* parent, uint32_t parentPoints, TtZone* child, uint32_t childN,
                      int32_t dx, int32_t dy) {
    // The matrix comes first, so that point matching below measures the child where it lies after
    // its transform.
    if (c.hasScale) TtTransformPointsUnscaled(child, childN, TtComponentMatrix(c));
    if (!c.argsAreXY) {
        dx = dy = 0;
        if (parentPoints > 0) {
            // parentPoints is a count but childN a last index, hence < here and <= on the next
            // line.
            const uint32_t i = c.point1 < parentPoints ? c.point1 : 0;
            const uint32_t j = c.point2 <= childN ? c.point2 : 0;
            TtPointOffset(parent, i, child, j, &dx, &dy);
        }
    }
    TtOffsetOutline(child, childN, dx, dy);
}

void TtGetOriginPhantoms(const TtZone* z, uint32_t n, int32_t origin[2], int32_t advance[2]) {
    origin[0] = z->x[n + 1];
    origin[1] = z->y[n + 1];
    advance[0] = z->x[n + 2];
    advance[1] = z->y[n + 2];
}

void TtSetOriginPhantoms(TtZone* z, uint32_t n, const int32_t origin[2], const int32_t advance[2]) {
    z->x[n + 1] = origin[0];
    z->y[n + 1] = origin[1];
    z->x[n + 2] = advance[0];
    z->y[n + 2] = advance[1];
}

// Here n is a count of points, not the index of the last one.
void TtInitZone(TtZone* z, uint32_t n, int16_t contours) {
    z->contourStart[0] = 0;
    z->contourEnd[0] = int16_t(n - 1);
    z->contourCount = contours;
    z->pointCount = uint16_t(n);
}

// points is a count too, so phantoms are cleared only if the caller includes them. Every array
// written here must be present.
void TtClearZone(TtZone* z, uint32_t points, uint32_t contours) {
    for (int32_t* a : {z->x, z->y, z->ox, z->oy, z->oox, z->ooy}) std::memset(a, 0, size_t(points) * 4);
    std::memset(z->onCurve, 0, points);
    std::memset(z->touched, 0, points);
    std::memset(z->contourStart, 0, size_t(contours) * 2);
    std::memset(z->contourEnd, 0, size_t(contours) * 2);
}

void TtClearTouched(TtZone* z, uint32_t n) {
    // n is the last point's index: -1 for a zone of phantoms alone, which still has eight.
    std::memset(z->touched, 0, size_t(uint32_t(n + 1 + kTtPhantomCount)));
}

// The result is a view onto the same arrays. Its point 0 is the storage of the zone's phantom n+1,
// so loading a component there overwrites the zone's phantoms; read those still needed beforehand.
void TtComponentZone(TtZone* sub, const TtZone* z, uint32_t n) {
    *sub = *z;
    if (z->contourCount <= 0) return;
    const uint32_t b = n + 1;
    // A zone may leave out arrays its user has no use for (a loader of font units, the
    // current points only).
    for (int32_t** a : {&sub->x, &sub->y, &sub->ox, &sub->oy, &sub->oox, &sub->ooy})
        if (*a != nullptr) *a += b;
    if (sub->onCurve != nullptr) sub->onCurve += b;
    if (sub->touched != nullptr) sub->touched += b;
    sub->contourStart += z->contourCount;
    sub->contourEnd += z->contourCount;
    if (sub->contourFlags != nullptr) sub->contourFlags += z->contourCount;
    sub->contourCount = 0;
    sub->pointCount = z->pointCount > b ? uint16_t(z->pointCount - b) : 0;
}

int TtAppendComponent(TtZone* component, TtZone* z, const TtMaxp& maxp) {
    // Component contours count from 0. If the zone's last contour ends at 11, base is 12 and a
    // contour 0..3 becomes 12..15. In a view from TtComponentZone these writes land directly
    // behind the zone's own contours, so only the count remains to be raised.
    const int32_t base = z->contourCount > 0 ? int32_t(z->contourEnd[z->contourCount - 1]) + 1 : 0;
    for (int32_t k = 0; k < component->contourCount; ++k) {
        const int32_t start = int32_t(component->contourStart[k]) + base;
        const int32_t end = int32_t(component->contourEnd[k]) + base;
        // On failure the contours before this one are already renumbered, while the zone's count
        // is unchanged.
        if (end < 0 || end > int32_t(maxp.maxCompositePoints)) return ttcode::kBadPoints;
        component->contourStart[k] = int16_t(start);
        component->contourEnd[k] = int16_t(end);
    }
    const int32_t total = int32_t(z->contourCount) + component->contourCount;
    if (total < 0 || total > int32_t(maxp.maxCompositeContours)) return ttcode::kTooManyContours;
    z->contourCount = int16_t(total);
    return 0;
}

namespace ttscaling {
namespace {
// Halves go up: 1.5 becomes 2 and -1.5 becomes -1.
int32_t RoundWhole(int32_t v) { return Wrap32((int64_t(v) + 0x8000) & ~int64_t(0xFFFF)); }
}  // namespace
}  // namespace ttscaling

void TtOriginOffset(const TtPlacement& p, int32_t originX, int32_t originY, bool first, bool second, int32_t* dx,
                    int32_t* dy) {
    using ttscaling::RoundWhole;
    int32_t x = WrapSub(p.originX, originX), y = WrapSub(p.originY, originY);
    // With both switches on, an axis keeps its fraction only if both flags are set. The offset is
    // rounded, not the position: from 3.5 to 10.25 the offset 6.75 becomes 7 and the origin lands
    // on 10.5.
    const bool roundX = (first && !p.keepP) || (second && !p.keepQ);
    const bool roundY = (first && !p.keepQ) || (second && !p.keepP);
    if (roundX) x = RoundWhole(x);
    if (roundY) y = RoundWhole(y);
    *dx = x;
    *dy = y;
}

void TtPlaceAtOrigin(TtZone* z, uint32_t n, const TtPlacement& p, bool first, bool second) {
    int32_t dx, dy;
    // Taken once before the loop, because the loop moves point n+1 as well.
    TtOriginOffset(p, z->x[n + 1], z->y[n + 1], first, second, &dx, &dy);
    if (dx == 0 && dy == 0) return;
    for (uint32_t i = 0; i < n + 1 + kTtPhantomCount; ++i) {
        z->x[i] = WrapAdd(z->x[i], dx);
        z->y[i] = WrapAdd(z->y[i], dy);
    }
}

}  // namespace fontengine
