#pragma once
// The pixel routines shared by the bitmap-data engine, the filters and the cached-surface
// renderer when they touch a canvas's pixels directly: per-pixel alpha scaling, rectangle
// addresses, fills, the clipping of a copy, the row-combine procedures and the rectangle copy
// between surfaces, split into bands on the background workers. Canvases live in the host
// layer below this one, so their operations here are free functions taking the canvas.
#include <cstdint>

#include "core/SRECT.h"

class BackgroundWorkerPool;
class Canvas;
class PixelBuffer;

// All four channels scaled by (factor & 0xFF) / 255, rounded to nearest.
uint32_t ScalePixelAlpha(uint32_t pixel, uint32_t factor);
// Colour channels divided by alpha. Channels larger than their alpha (not a valid
// premultiplied pixel) come out as 255 rather than spilling into the next channel.
uint32_t UnpremultiplyPixel(uint32_t pixel);
// A straight ARGB colour in the stored form of a canvas: alpha forced to 0xFF for an opaque
// one; for a transparent one 0 at alpha 0, unchanged at 255, else premultiplied.
uint32_t StoredPixel(uint32_t argb, bool transparent);
// A stored pixel read back straight: unpremultiplied unless 0 or of alpha 255.
uint32_t StraightPixel(uint32_t stored, bool transparent);
double DegreesToRadians(double degrees);

// Address of the rectangle's top-left pixel of a locked canvas (null when not locked or the
// offset does not fit in 32 bits); rowBytes receives the row distance when given.
uint8_t* CanvasGetPixelAddress(Canvas* canvas, const SRECT& rect, int32_t* rowBytes);
// Same for a pixel buffer, building its pixels first when they are absent.
uint8_t* PixelBufferGetPixelAddress(PixelBuffer* buffer, const SRECT& rect, int32_t* rowBytes);
// Whether the rectangle is non-empty and lies wholly inside the canvas.
bool RectInsideCanvas(const Canvas* canvas, const SRECT& rect);
// Writes value into every pixel of the rectangle clipped to the canvas.
void CanvasFillRect(Canvas* canvas, const SRECT& rect, uint32_t value);
// The rectangle clipped to [0, width) x [0, height); false when nothing is left.
bool ClipRectToSize(SRECT* rect, int32_t width, int32_t height);

// Clips a pair of rectangles that correspond edge for edge: a in a surface of width x height,
// b in the canvas. Each clip of one moves the other's matching edge in proportion (their
// extents may differ). True, with both stored, when something is left and both end up of the
// same size.
bool ClipRectPair(int32_t width, int32_t height, const Canvas* canvas, SRECT* a, SRECT* b);

// Clips a copy of srcRect (normalised) at dstPoint against both surfaces; outSrc and outDst
// get rectangles of equal size. False when nothing is left to copy.
bool ClipCopyRects(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, const SRECT& srcRect,
                   SPOINT dstPoint, SRECT* outSrc, SRECT* outDst);

struct RowCombine {
    uint32_t* dst;
    const uint32_t* src;
    int32_t count;
};
using RowCombineProc = void (*)(const RowCombine*);
// Moves count pixels, overlap-safe.
void CopyRow(const RowCombine* r);
// Copies with alpha forced to 0xFF.
void CopyRowOpaque(const RowCombine* r);
// Source over: each channel d = min(255, s + (((256 - sa) x d) >> 8)).
// Eight pixels at a time where the processor has AVX2, else as BlendRowOverSSE2.
void BlendRowOver(const RowCombine* r);
// The same results with SSE2 only.
void BlendRowOverSSE2(const RowCombine* r);
// Indexed by destination format x 2 + source format (0 opaque, 1 transparent).
extern RowCombineProc RowCombineProcs[4];
void InitRowCombineProcs();

// The source of a rectangle copy: a canvas, or a locked plain pixel buffer of 32 bits whose
// format is given as a canvas format (1 when it has alpha).
struct SurfaceLock {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    Canvas* canvas = nullptr;
    PixelBuffer* buffer = nullptr;

    static void Begin(SurfaceLock* lock, Canvas* canvas);
    // Unlocks the pixel buffer when one is set.
    static void End(SurfaceLock* lock);
    // Copies srcRect of the source to dstPoint of dst, blending by the formats unless
    // copyAlpha (then a transparent source replaces the destination); with an alpha canvas
    // and point, each source pixel is first scaled by the alpha canvas's alpha there.
    // Destinations above 65536 pixels are split into bands over the pool's idle workers.
    static void CopyPixelsTo(const SurfaceLock* src, Canvas* dst, const SRECT& srcRect, SPOINT dstPoint,
                             Canvas* alphaCanvas, const SPOINT* alphaPoint, bool copyAlpha, SRECT* outDstRect,
                             BackgroundWorkerPool* pool = nullptr);
};

// Copies one band; the copy's worker job runs it.
void CopyPixelsBand(const SurfaceLock* src, Canvas* dst, const SRECT& srcRect, const SRECT& dstRect, Canvas* alpha,
                    const SRECT& alphaRect, bool copyAlpha, bool useAlpha);

// Destinations of more than this many pixels are copied in bands on the workers.
constexpr int64_t kBandedCopyMinPixels = 65536;
// A caller takes at most this many workers besides itself.
constexpr int32_t kMaxBandWorkers = 15;

struct ColorTransform;
// Applies the colour transform in place to the rectangle of the canvas, in bands over the
// pool's idle workers (any rectangle, even one row, is offered to them). Flags 0 do nothing.
void CanvasApplyColorTransform(Canvas* canvas, const SRECT& rect, const ColorTransform& cx,
                               BackgroundWorkerPool* pool = nullptr);
// Transforms one band; the colour-transform worker job runs it.
void ColorTransformBand(Canvas* canvas, const SRECT& band, const ColorTransform& cx);
