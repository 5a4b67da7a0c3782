#pragma once
// Filtered reads of a bitmap for smoothed bitmap fills: bilinear when drawn at
// about its size or larger, an area average over the pixel's footprint when
// reduced; and the per-pixel conversions between sRGB and linear light for
// gradients interpolated in linear RGB.
#include <cstdint>

#include "kestrel/render/raster/RunPixel.h"

class PixelBuffer;

// Source-space steps of one destination pixel, 16.16: horizontal extent =
// max(|a|, |c|), vertical extent = max(|b|, |d|) of the inverse matrix.
struct SampleFootprint {
    int32_t horizontal = 0x10000;
    int32_t vertical = 0x10000;
    // Fully transparent source pixels carry no weight, and a transparent
    // border does not force bilinear sampling.
    bool skipTransparent = false;
};

// One filtered pixel at 16.16 (x, y) of a source the caller holds locked.
// Formats 3, 4 and 5 are sampled; others give zero, an empty bitmap opaque black.
RunPixel SampleSmoothed(PixelBuffer* source, int32_t x, int32_t y, const SampleFootprint& footprint);

// Premultiplied sRGB to premultiplied linear light, alpha unchanged.
void SRGBToLinearPixel(RunPixel* pixel);
// Premultiplied linear light scaled by 2^shift back to sRGB; the alpha lane
// loses the scale.
void LinearToSRGBPixel(RunPixel* pixel, int shift);
