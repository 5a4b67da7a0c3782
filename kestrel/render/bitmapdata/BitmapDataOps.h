#pragma once
// The region operations of the bitmap-data API that work on canvases: flood fill, colour
// bounds, pixel dissolve, threshold, palette map, merge and copy channel. Colours here are
// in the canvas's stored form unless stated; the script glue converts its arguments, makes
// sure the cores have drawable canvases and reports the changed rectangle afterwards.
#include <cstdint>

#include "core/SRECT.h"

class BitmapDataCore;
class BitmapDataHost;
class Canvas;

// What the script glue of both languages shares when it turns arguments into rectangles.
// The bitmap's own rectangle, from (0, 0).
SRECT BitmapDataBounds(const BitmapDataCore* core);
// The rectangle intersected with the bitmap; empty when nothing is left.
SRECT ClipToBitmapData(const SRECT& r, const BitmapDataCore* core);
// The ordered rectangle a copy of `source` placed at `at` covers.
SRECT PlacedCopyRect(const SRECT& source, SPOINT at);
// A script rectangle in pixels (x, y, width, height) with its ends rounded to the nearest
// pixel, kept within 2^30 pixels of the origin; NaN ends are 0.
SRECT ScriptPixelRect(double x, double y, double width, double height);
// A script point coordinate as an integer, toward zero (NaN is 0, beyond the range its ends).
int32_t ScriptPointCoord(double v);

// Stack entries of the flood fill: a bounded stack trades completeness on pathological
// shapes for bounded memory.
constexpr int32_t kFloodFillStackEntries = 16000;

// 4-connected fill from (x, y) within clip and the canvas; bounds (starting empty) receives
// the filled pixels' bounds, inclusive on all sides. True when a pixel changed.
bool FloodFillCanvas(Canvas* canvas, const SRECT& clip, int32_t x, int32_t y, uint32_t colour, SRECT* bounds);
// Bounds of the pixels whose masked value equals (findColor) or differs from colour,
// relative to rect's corner; {0, 0, 0, 0} when none. False when the pixels cannot be read.
bool GetColorBoundsCanvas(Canvas* canvas, const SRECT& rect, uint32_t mask, uint32_t colour, SRECT* out,
                          bool findColor);
// Copies (or, source and destination the same canvas, paints) numPixels pseudo-random pixels
// of the area and returns the seed of the next call.
uint32_t PixelDissolveCanvas(BitmapDataHost* host, Canvas* source, const SRECT& sourceRect, Canvas* destination,
                             SPOINT destPoint, uint32_t seed, int32_t numPixels, uint32_t colour);

// Threshold comparisons, unsigned.
enum ThresholdOp : uint32_t { kThresholdLess, kThresholdGreater, kThresholdEqual, kThresholdNotEqual,
                              kThresholdLessEqual, kThresholdGreaterEqual };
// Writes colour (as given) where (pixel & mask) op (threshold & mask); returns the count.
uint32_t ThresholdCanvas(Canvas* source, Canvas* destination, const SRECT& sourceRect, SPOINT destPoint,
                         uint32_t threshold, uint32_t colour, uint32_t mask, uint32_t op, bool copySource);
// Each channel through its array of 256 values (null keeps the channel); the four summed.
void PaletteMapCanvas(Canvas* source, Canvas* destination, const SRECT& sourceRect, SPOINT destPoint,
                      const int32_t* red, const int32_t* green, const int32_t* blue, const int32_t* alpha);
// Blends source into destination with per-channel multipliers (256 = all source).
void MergeCanvas(Canvas* destination, Canvas* source, const SRECT& sourceRect, SPOINT destPoint, int32_t redMul,
                 int32_t greenMul, int32_t blueMul, int32_t alphaMul);
// Copies one channel (BitmapChannel codes) of the source into one of the destination.
void CopyChannelCanvas(Canvas* destination, Canvas* source, const SRECT& sourceRect, SPOINT destPoint,
                       uint32_t sourceChannel, uint32_t destChannel);

// copyPixels: sourceRect of source to destPoint of target, the pixels scaled by the alpha of
// `alpha` (a transparent canvas, or null) at alphaPoint, blended over the target's unless
// copyAlpha. Within one bitmap a copy whose rows would overwrite rows still to be read goes
// through a copy of the source area first. Returns the changed rectangle of target (empty
// when nothing was copied or the temporary canvas could not be made).
SRECT CopyBitmapDataPixels(BitmapDataHost* host, BitmapDataCore* target, BitmapDataCore* source,
                           const SRECT& sourceRect, SPOINT destPoint, Canvas* alpha, SPOINT alphaPoint, bool copyAlpha);
