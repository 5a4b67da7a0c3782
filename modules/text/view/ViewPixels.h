#pragma once
// Pixel rectangles, transforms and colour fills of the text views' 32-bit premultiplied
// buffers (byte order 1: blue, green, red, alpha; any other: red, green, blue, alpha).
#include <cstdint>

namespace textview {

constexpr int32_t kEmptyRect = 0x7FFFFFF;
constexpr int32_t kMaxViewPixels = 8192;

// Inclusive bounds; x0 = kEmptyRect marks an empty rectangle.
struct PixelRect {
    int32_t x0, x1, y0, y1;
    bool IsEmpty() const { return x0 == kEmptyRect || x1 < x0 || y1 < y0; }
};
constexpr PixelRect kNoPixels{kEmptyRect, kEmptyRect, kEmptyRect, kEmptyRect};

PixelRect IntersectRect(const PixelRect& a, const PixelRect& b);

// x' = a x + c y + tx, y' = b x + d y + ty.
struct ViewTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// The bounding rectangle of the transformed rectangle.
PixelRect TransformRect(const ViewTransform& transform, const PixelRect& rect);

struct PixelPoint {
    int32_t x, y;
};
// A whole-pixel point through the transform (in single precision, as positions are kept),
// rounded half away from zero.
PixelPoint TransformPoint(const ViewTransform& transform, PixelPoint point);
// A corner or edge centre of the rectangle: 0 left bottom, 1 right bottom, 2 right top, 3 left
// top, 4 bottom centre, 5 right centre, 6 top centre, 7 left centre, otherwise the centre.
PixelPoint RotateRectQuadrant(const PixelRect& rect, int32_t code);

// The four bytes of a premultiplied ARGB colour: components 0 to 2 are red, green, blue.
struct PremultipliedColour {
    uint8_t c0, c1, c2, alpha;
};
PremultipliedColour Premultiply(uint32_t argb);

// Writes (opaque, or alpha 255) or blends the colour over area and clip; nothing for alpha 0
// unless opaque.
void FillRect(const PixelRect& area, const PremultipliedColour& colour, uint8_t* buffer, int32_t stride,
              const PixelRect& clip, uint32_t byteOrder, bool opaque);

}  // namespace textview
