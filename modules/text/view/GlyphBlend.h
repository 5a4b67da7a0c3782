#pragma once
// Coverage bitmaps composited into the views' 32-bit premultiplied buffers: over opaque pixels
// in a 1.8-gamma linear space, over transparent ones with the coverage adjusted by the text
// colour's brightness.
#include <cstdint>

#include "modules/text/view/ViewPixels.h"

namespace textview {

// L: to linear (255 (i / 255)^1.8); G: back.
uint8_t ToLinear(uint8_t v);
uint8_t FromLinear(uint8_t v);
// The coverage a colour of brightness class k (0 darkest to 6) is drawn with.
uint8_t AdjustedCoverage(int32_t brightnessClass, uint8_t coverage);
int32_t BrightnessClass(const PremultipliedColour& colour);

// Row r of the coverage (rowBytes apart) lands in buffer row y + r, column c in x + c; only
// pixels inside clip are touched.
void BlendGlyphBitmap(const PremultipliedColour& colour, const uint8_t* coverage, int32_t width, int32_t rows,
                      int32_t rowBytes, int32_t x, int32_t y, uint8_t* buffer, int32_t stride, const PixelRect& clip,
                      uint32_t byteOrder);

}  // namespace textview
