#pragma once
// The engine's own scan converter: it takes the outline sink's calls, flattens curves, cuts
// every line into pieces that each lie inside one pixel, and computes exact-area coverage
// under the non-zero rule, one byte per pixel; then gray, 1-bit and LCD images are made of it.
// Coverage is the signed area each piece leaves to its right, summed along the row: exact
// wherever the winding inside a pixel takes at most two neighbouring values, which holds for
// a pixel one stretch of outline passes through; the other pixels are computed band by band.
#include "modules/text/cff/GlyphOutline.h"
#include "modules/text/cff/GrowableArray.h"

namespace fontengine {

struct GlyphBitmap {
    int32_t width;
    int32_t rows;
    int32_t left;
    int32_t top;  // device y of the first row; rows run towards greater y
    int32_t advanceX, advanceY;
    int32_t rowBytes;
    uint64_t capacity;
    uint8_t* data;
};

struct PixelBox {
    int32_t x0, y0, x1, y1;
};

// What is known of an outline's contours crossing or touching themselves.
enum FoldState : uint8_t { kFoldsUnknown = 0, kNoFolds = 1, kFolds = 2 };

struct ScanConverter {
    // A line piece inside one pixel, 16.16 device units (horizontal ones only inside a row);
    // its pixel is that of its least x and least y.
    struct Piece {
        int32_t x0, y0, x1, y1;
        int32_t closes;       // the last piece of a contour: the index of its first piece; else -1
        int16_t column, row;  // that pixel, in device pixels (coordinates stay within 32767)
    };

    OutlineSink sink;
    PixelBox pixels;
    GrowableArray pieces;
    GrowableArray rowStarts;    // uint32 per row + 1: where each row's pieces begin in rowOrder
    GrowableArray rowOrder;     // uint32 piece indexes grouped by row, in the order drawn
    GrowableArray pieceSlots;   // uint32 per piece: its column in the image
    GrowableArray pieceRows;    // uint32 per piece: its row in the image
    GrowableArray contourLasts; // uint32 per piece: the last piece of the contour it starts, or itself
    GrowableArray sideWalks;    // per piece: where its contour, walked past level pieces, goes on
    GrowableArray walkPath;     // uint32 scratch of that walk
    bool sideWalksReady;        // sideWalks hold this image's pieces
    GrowableArray sums;         // int32 or int64 per column + 2 (of one row or all), and a few past: signed areas to sum
    GrowableArray visits;       // per column of one row: which stretches of outline pass through
    GrowableArray mixedRows;    // uint8 per row: whether a pixel of it is computed band by band
    GrowableArray cellEnds;     // of one row: uint32 per pixel (and right-edge slot) + 1, where its pieces end, then them
    GrowableArray breakpoints;  // one pixel's left-side winding
    GrowableArray bandYs;       // scratch of one pixel's bands
    GrowableArray activePieces;
    GrowableArray groupPieces;
    PathPoint current;
    PathPoint contourStart;
    uint32_t contourFirstPiece;
    bool contourOpen;
    bool bandsEverywhere;  // every pixel an edge passes through computed band by band (the reference)
    // Glyph images: the sink keeps the flattened points, and an image of a few pixels is summed
    // straight from them into one dense buffer (the signed area of the winding, at most a
    // pixel); larger ones are cut into pieces as above, and so are images whose contours may
    // overlap: there the dense sum would count a doubly wound area twice and let opposite
    // windings cancel instead of giving the non-zero area.
    bool denseImages;
    GrowableArray points;         // PathPoint: every point drawn since Begin
    GrowableArray contourStarts;  // uint32 per contour: its first point
    GrowableArray contourBoxes;   // each ended kept contour of three points or more: its box, orientation
    GrowableArray foldPoints;     // PathPoint scratch: one kept contour's corners, each once
    // Whether a kept contour crosses or touches itself (a FoldState): unknown after Begin, found
    // by the first dense image that asks; a caller who knows it for the outline sets it before
    // Render and reads what Render found.
    uint8_t folds;
    OutlineBounds keptBounds;     // the kept points' box, of the contours ended so far
    uint32_t keptContoursEnded;   // contours whose box is in keptBounds
    GrowableArray denseSums;      // int32 per pixel + 2 per row, and a few past
    FontEngineAllocator* allocator;
    EngineStatus* status;

    static void Init(ScanConverter* converter, FontEngineAllocator* allocator, EngineStatus* status);
    static void Free(ScanConverter* converter);
    static void Begin(ScanConverter* converter);
    // Glyph images (dense sums for small ones) or the cut pieces always; set between images.
    static void SetDenseImages(ScanConverter* converter, bool dense);
    // A TrueType glyph's contours (16.16 points, on-curve flags, each contour's last point)
    // kept straight, as the sink's calls would keep them, while the converter makes dense
    // images; false when a point is refused.
    static bool KeepQuadraticContours(ScanConverter* converter, const int32_t* xs, const int32_t* ys,
                                      const uint8_t* onCurve, const int32_t* ends, uint32_t contours);
    static void End(ScanConverter* converter);
    // The pixel bounds for a render mode (LCD images are padded and kept to whole pixels).
    static PixelBox PixelBounds(ScanConverter* converter, int32_t mode, int32_t options);
    // Bytes Render needs for the bounds; 0 after an error.
    static uint64_t BufferSize(ScanConverter* converter);
    // Coverage bytes for converter->pixels into bitmap->data (width and rows set from them).
    static void Render(ScanConverter* converter, GlyphBitmap* bitmap);

    // Called only by the converter's own sink calls, which have it inline.
    void AddLine(PathPoint from, PathPoint to);
};

// The filters of LCD images (three samples per pixel), each row alone.
void LcdFilter(ScanConverter* converter, GlyphBitmap* bitmap);
void LcdFilterLight(ScanConverter* converter, GlyphBitmap* bitmap);
// Coverage at or above the threshold becomes a set bit, most significant first.
void ThresholdToMono(int32_t threshold, GlyphBitmap* bitmap);
// The byte of a pixel area of 0 ... 0x10000.
inline uint8_t CoverageByte(uint32_t v) { return v == 0 ? 0 : uint8_t((v - v / 256 + 128) / 256); }

namespace rasterstatus {
constexpr EngineStatus kCoordinateRange = MakeStatus(0x182, 47, kKindRaster);
constexpr EngineStatus kSpanRange = MakeStatus(0x17C, 47, kKindRaster);
constexpr EngineStatus kBufferSmall = MakeStatus(0x2D2, 47, kKindCharstring);
}  // namespace rasterstatus

}  // namespace fontengine
