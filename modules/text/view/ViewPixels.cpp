/*
 * Does the pixel arithmetic for drawing text views: clipping and transforming rectangles, picking
 * anchor points, and premultiplying and filling colours. Rectangles have inclusive bounds, and an
 * empty intersection comes back as kNoPixels, so results can be passed from one function to the
 * next. FillRect relies on IntersectRect to limit its loops and expects colours in the form
 * Premultiply returns.
 */
#include "modules/text/view/ViewPixels.h"

#include <cstddef>
#include <algorithm>
#include <cmath>

namespace textview {

namespace {

int32_t RoundAway(double v) { return int32_t(std::lround(v)); }

}  // namespace

PixelRect IntersectRect(const PixelRect& a, const PixelRect& b) {
    // Empty inputs are sorted out first, because the marker in x0 is a large ordinary number that
    // max and min would treat as a coordinate.
    if (a.IsEmpty() || b.IsEmpty()) return kNoPixels;
    PixelRect r{std::max(a.x0, b.x0), std::min(a.x1, b.x1), std::max(a.y0, b.y0), std::min(a.y1, b.y1)};
    return r.IsEmpty() ? kNoPixels : r;
}

PixelRect TransformRect(const ViewTransform& t, const PixelRect& r) {
    if (r.x0 == kEmptyRect) return kNoPixels;
    if (t.b == 0 && t.c == 0) {
        // Scaled edge and translation are rounded separately, so the size does not vary with the
        // translation. Edges 0 and 10 with a 1.5 and tx 0.5 become 1 and 16.
        PixelRect out{RoundAway(r.x0 * t.a) + RoundAway(t.tx), RoundAway(r.x1 * t.a) + RoundAway(t.tx),
                      RoundAway(r.y0 * t.d) + RoundAway(t.ty), RoundAway(r.y1 * t.d) + RoundAway(t.ty)};
        // A negative scale reverses the edges: 0 to 9 with a -1 gives 0 to -9, swapped to -9 to 0.
        if (t.a < 0) std::swap(out.x0, out.x1);
        if (t.d < 0) std::swap(out.y0, out.y1);
        return out;
    }
    const double xs[2] = {double(r.x0), double(r.x1)}, ys[2] = {double(r.y0), double(r.y1)};
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    // With rotation or shear any corner may be outermost, so all four are transformed and the
    // extremes kept. A quarter turn with b 1 and c -1 takes x 0..9, y 0..4 to x -4..0, y 0..9.
    for (double x : xs) {
        for (double y : ys) {
            const double px = t.a * x + t.c * y + t.tx, py = t.b * x + t.d * y + t.ty;
            minX = std::min(minX, px), maxX = std::max(maxX, px);
            minY = std::min(minY, py), maxY = std::max(maxY, py);
        }
    }
    return PixelRect{RoundAway(minX), RoundAway(maxX), RoundAway(minY), RoundAway(maxY)};
}

PixelPoint TransformPoint(const ViewTransform& t, PixelPoint p) {
    const float x = float(p.x), y = float(p.y);
    // Here the sum is rounded once, unlike in TransformRect: x 1 with a 0.5 and tx 0.5 gives 1,
    // not 2.
    if (t.b == 0 && t.c == 0) return PixelPoint{RoundAway(t.a * x + t.tx), RoundAway(t.d * y + t.ty)};
    return PixelPoint{RoundAway(t.a * x + t.c * y + t.tx), RoundAway(t.b * x + t.d * y + t.ty)};
}

PixelPoint RotateRectQuadrant(const PixelRect& r, int32_t code) {
    // The shift rounds the centre down: 0 and 9 give 4, -3 and 0 give -2.
    const int32_t cx = (r.x0 + r.x1) >> 1, cy = (r.y0 + r.y1) >> 1;
    switch (code) {
        case 0: return {r.x0, r.y1};
        case 1: return {r.x1, r.y1};
        case 2: return {r.x1, r.y0};
        case 3: return {r.x0, r.y0};
        case 4: return {cx, r.y1};
        case 5: return {r.x1, cy};
        case 6: return {cx, r.y0};
        case 7: return {r.x0, cy};
        default: return {cx, cy};
    }
}

PremultipliedColour Premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    // Adding 127 rounds to nearest: 200 at alpha 128 is 25727 / 255, so 100. The result never
    // exceeds alpha.
    auto part = [a](uint32_t c) { return uint8_t(a == 255 ? c : (c * a + 127) / 255); };
    return PremultipliedColour{part(argb >> 16 & 0xFF), part(argb >> 8 & 0xFF), part(argb & 0xFF), uint8_t(a)};
}

void FillRect(const PixelRect& area, const PremultipliedColour& colour, uint8_t* buffer, int32_t stride,
              const PixelRect& clip, uint32_t byteOrder, bool opaque) {
    if (colour.alpha == 0 && !opaque) return;
    const PixelRect r = IntersectRect(area, clip);
    // A negative start would address bytes before the buffer, so nothing is drawn. The far edges
    // are not checked against the buffer; the caller's clip must lie inside it.
    if (r.IsEmpty() || r.x0 < 0 || r.y0 < 0) return;
    // The colour's bytes in buffer order.
    const uint8_t bytes[4] = {byteOrder == 1 ? colour.c2 : colour.c0, colour.c1, byteOrder == 1 ? colour.c0 : colour.c2,
                              colour.alpha};
    const bool write = opaque || colour.alpha == 255;
    // Out of 256, so that the division is cheap: alpha 128 keeps 128 parts, and a colour byte of
    // 100 over 200 gives 100 + 100 = 200.
    const uint32_t keep = 256 - colour.alpha;
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        uint8_t* p = buffer + std::ptrdiff_t(y) * stride + std::ptrdiff_t(r.x0) * 4;
        for (int32_t x = r.x0; x <= r.x1; ++x, p += 4) {
            if (write) {
                p[0] = bytes[0], p[1] = bytes[1], p[2] = bytes[2], p[3] = bytes[3];
                continue;
            }
            // The minimum stops a byte from wrapping round if a colour component is larger than
            // its alpha.
            for (int i = 0; i < 3; ++i) p[i] = uint8_t(std::min<uint32_t>(255, bytes[i] + keep * p[i] / 256));
            if (p[3] != 255) p[3] = uint8_t(std::min<uint32_t>(255, colour.alpha + p[3] * keep / 256));
        }
    }
}

}  // namespace textview
