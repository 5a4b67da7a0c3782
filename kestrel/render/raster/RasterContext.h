#pragma once
// The software scan converter: the state for one render target, the edge
// table shapes are registered into, scan conversion in horizontal bands on
// the background workers, and anti-aliasing by coverage runs.
// Knows nothing of the display list; it takes edges and prepared fills.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/render/raster/LayerCompositing.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RunPixel.h"

class Canvas;
class CanvasCompositor;
class GlyphList;
class PixelBuffer;
class BackgroundWorkerPool;
class GradientRampCache;
class MovieHost;
namespace corvex {
class Telemetry;
}

// One edge of a shape, in sub-pixels.
struct REdge {
    enum Rule : uint8_t { kRuleTwoFills = 0, kRuleEvenOdd = 1, kRuleNonZero = 2 };

    REdge* next = nullptr;
    REdge* bucketNext = nullptr;
    RFillStyle* fillA = nullptr;
    RFillStyle* fillB = nullptr;
    int32_t x0 = 0, y0 = 0;
    int32_t cx = 0, cy = 0;
    int32_t x1 = 0, y1 = 0;  // covers rows y0 .. y1 - 1
    uint8_t isLine = 1;
    uint8_t rule = kRuleEvenOdd;
    int8_t direction = 0;
    int16_t lineStyle = 0;

    // A straight edge from (ax, ay) to (bx, by), turned so y grows; the
    // direction records which way it ran (for the non-zero rule).
    void SetLine(int32_t ax, int32_t ay, int32_t bx, int32_t by);
    // A quadratic curve, which must be monotonic in y.
    void SetCurve(int32_t ax, int32_t ay, int32_t qx, int32_t qy, int32_t bx, int32_t by);
};

// What every scanline reads of a straight edge comes first, within one
// cache line; the curve and floating-point state follows.
struct alignas(64) RActiveEdge {
    RActiveEdge* next = nullptr;
    RActiveEdge* prev = nullptr;
    int32_t x = 0;
    int32_t endRow = 0;
    // Fixed-point stepping keeps positions in 16.16 and differences in 2^-24
    // sub-pixels; the 64-bit differences keep short, wide curves exact.
    int64_t posX = 0, stepX = 0;
    RFillStyle* fillA = nullptr;
    RFillStyle* fillB = nullptr;
    int8_t direction = 0;
    uint8_t edgeClass = 2;
    uint8_t rule = 0;
    uint8_t stepping = 0;
    // Both fills are plain solid colours (no clip chain, no layers).
    uint8_t plainSolid = 1;
    int32_t stepsLeft = 0;
    int64_t posY = 0, stepY = 0, step2X = 0, step2Y = 0;
    // Floating-point stepping is single precision throughout.
    float fposX = 0, fposY = 0, fstepX = 0, fstepY = 0, fstep2X = 0, fstep2Y = 0;
};

enum EdgeStepping : uint8_t {
    kStepVertical = 0,
    kStepFixedLine = 1,
    kStepFixedCurve = 2,
    kStepFixedCurveWhole = 3,
    kStepFloatLine = 4,
    kStepFloatCurve = 5,
    kStepFloatCurveWhole = 6,
};

constexpr int32_t kMaxFillsPerSample = 24;

// One stretch of a pixel row with a constant fill list on each sub-scanline.
struct RCoverageRun {
    RCoverageRun* next;
    int32_t x0, x1;
    int32_t count;
    uint8_t nonSolid, varies, layered, needsBackdrop;
    uint8_t fillCounts[16];
    // The pool element goes on with f rows of kMaxFillsPerSample fills, one
    // row per sub-scanline, topmost fill first.

    static size_t ElementSize(int32_t f) { return sizeof(RCoverageRun) + size_t(f) * sizeof(RFillStyle*) * kMaxFillsPerSample; }
    RFillStyle** Row(int32_t k) { return reinterpret_cast<RFillStyle**>(this + 1) + size_t(k) * kMaxFillsPerSample; }
    void ColourAt(int32_t x, int32_t y, uint32_t sums[4]);
};

// Equal-sized elements handed out from blocks, reset between paints.
class ChunkPool {
public:
    ChunkPool(size_t elementSize, int32_t blockSize) : elementSize_(elementSize), blockSize_(blockSize) {}
    ~ChunkPool();
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    void* Take() {
        if (blockIndex_ < 0 || used_ >= blockSize_) return TakeFromNextBlock();
        return blocks_[size_t(blockIndex_)] + elementSize_ * size_t(used_++);
    }
    // Frees every block but the first and restarts at it.
    void Reset();
    // Restarts at the first block, keeping the others for reuse.
    void Restart();
    void SetElementSize(size_t size);

private:
    void* TakeFromNextBlock();

    size_t elementSize_;
    int32_t blockSize_;
    int32_t used_ = 0;
    int32_t blockIndex_ = -1;
    std::vector<uint8_t*> blocks_;
};

// Bump allocation in 64 KiB blocks for band copies and layer tables.
class BandArena {
public:
    static constexpr size_t kBlockSize = 64 * 1024;
    ~BandArena();
    void* Allocate(size_t n);
    void Reset();

private:
    size_t used_ = 0;
    int32_t index_ = -1;
    std::vector<std::pair<uint8_t*, size_t>> blocks_;
};

// Process-wide state the contexts share: the worker pool and whether the
// player lets paints use it.
struct RasterGlobals {
    BackgroundWorkerPool* pool = nullptr;
    bool useBackgroundWorkers = true;
    // Paint in bands whatever the area (tests that compare band splits).
    bool forceBands = false;
    // Caps the bands a paint uses beside the calling thread (15 at most).
    int32_t maxBandWorkers = 15;
    // Paint span by span through the general compositing, walking the bucket lists, with
    // no shortcut that must give the same pixels (tests compare the two).
    bool referenceSpans = false;
    // Where prepared gradient fills take their ramps; null: the shared cache.
    GradientRampCache* rampCache = nullptr;
};

using StoreRunProc = void (*)(RasterContext*, int32_t x0, int32_t x1, const RunPixel*, uint8_t forceOpaque);
using LoadRunProc = void (*)(RasterContext*, int32_t x0, int32_t x1, RunPixel*);

constexpr int32_t kMaxBands = kMaxBandSlots;

class RasterContext {
public:
    explicit RasterContext(RasterGlobals* globals);
    ~RasterContext();
    RasterContext(const RasterContext&) = delete;
    RasterContext& operator=(const RasterContext&) = delete;

    void SetTarget(Canvas* canvas, const SRECT* rect, int32_t factor);
    void ResetEdges();
    bool AddShape(REdge* edges, RFillStyle* fills, RFillStyle* clipChain, LayerDescriptor* layers);
    void InsertEdges(REdge* first, bool clearBandCopies);
    void NextShapeId(LayerDescriptor* layers);
    void SetBackground(uint32_t rgb, bool transparent, const SRECT* holes, int32_t count);
    void AddHoleRects(const SRECT* rects, int32_t n);
    void FreeBackgroundData();
    // Rectangles of video frames or bitmaps: pairs of SRECT (destination in
    // pixels, source in bitmap pixels); a null bitmap paints opaque black.
    // At most kMaxVideoRects between two ClearVideoRects.
    void AddVideoRects(const SRECT* rects, PixelBuffer* const* bitmaps, int32_t n, bool smoothing);
    void ClearVideoRects();
    void BeginPaint();
    // Painting into a target whose pixels an accelerated compositor owns: finished areas are
    // handed to it. On targets without one these do nothing.
    void EndPaint();
    void BeginSoftwareBlend();
    void EndSoftwareBlend();
    bool IntersectsClip(const SRECT& r) const;
    bool EdgeInTable(const REdge* e) const;
    static bool HitTestEdges(REdge* edges, RFillStyle* fills, const SPOINT& pt);
    bool MarkUsed();
    void ClearUsed() { used = 0; }
    BandArena* GetBandArena() { return bandArena; }
    void ToSubpixels(SPOINT* p) const;
    void ToPixels(SPOINT* p) const;
    // `in` followed by a scale of 1/f: sub-pixels to pixels (float for content of version 8
    // on, 16.16 before). With f = 1, a copy.
    SMATRIX GetPixelMatrix(const SMATRIX& in) const;
    void MakePixelMatrix(SMATRIX& m) const;
    // Nothing of its own is cached between paints.
    void ReleaseCaches() {}

    // Scan conversion.
    void PaintBits();
    void RenderBand(int32_t top, int32_t first, int32_t end);
    void RenderRows(int32_t top, int32_t first, int32_t end);
    void CopyForBand(RasterContext* main);
    void AddRowEdges(int32_t a);
    void ScanlinePass();
    void SpanPaint(int32_t x);
    void CompositeSpan(int32_t x0, int32_t x1, RFillStyle** fills, int32_t n);
    void ResolveRow();
    void FastRows(bool paint, int32_t until);
    // Rows painted by the whole-row shortcut in the last paint (tests).
    int32_t fastRowsPainted = 0;
    // Of those, rows painted from the folded colours of plain solid fills (tests).
    int32_t plainRowsPainted = 0;
    // Of those, rows painted from the list of whole-pixel rectangles (tests).
    int32_t rectRowsPainted = 0;
    void WritePixel(int32_t x, RunPixel p);
    // The 32-bit pixels of the current row from x0 on for a run to x1, or null when the
    // run writes nothing there; and how many of n pixels from p lie before the end of the
    // target memory.
    uint32_t* RowSpan(int32_t x0, int32_t x1) const {
        if (!rowPixels || x1 <= x0) return nullptr;
        uint8_t* p = rowPixels + (int64_t(x0) + rowOffset) * 4;
        if (p < bits && rowBytes > 0) return nullptr;
        return reinterpret_cast<uint32_t*>(p);
    }
    int32_t PixelsBeforeEnd(const uint32_t* p, int32_t n) const {
        if (!bitsEnd) return n;
        int64_t room = (bitsEnd - reinterpret_cast<const uint8_t*>(p)) / 4;
        return int32_t(std::clamp<int64_t>(room, 0, n));
    }
    // x1 - x0 (at most one run chunk) copies of a packed pixel into the current row.
    void StoreConstantInRow(int32_t x0, int32_t x1, uint32_t packed) {
        uint32_t* p = RowSpan(x0, x1);
        if (!p) return;
        const int32_t n = PixelsBeforeEnd(p, x1 - x0);
        // Most spans of busy artwork are a few pixels wide.
        if (n <= 4) {
            for (int32_t i = 0; i < n; ++i) p[i] = packed;
        } else {
            std::fill(p, p + n, packed);
        }
    }
    // Sets the current target row for a pixel row.
    void SetRow(int32_t y);

    // Layer compositing.
    int32_t CompositeLayersSpan(RFillStyle** fills, int32_t n, int32_t x0, int32_t x1, RunPixel* buf, int32_t level);
    int32_t CompositeLayersAtPixel(RFillStyle** fills, int32_t n, int32_t x, uint32_t key, RunPixel& c, int32_t level);

    bool IsBand() const { return bandIndex >= 0; }
    int32_t Log2Factor() const;

    RFillStyle* activeFills = nullptr;
    RFillStyle* activeFillsBottom = nullptr;
    uint8_t needsSort = 0;
    RActiveEdge* activeEdges = nullptr;
    REdge** edgeTable = nullptr;
    int32_t edgeTableCapacity = 0;
    int32_t edgeTableRows = 0;
    int32_t row = 0;
    int32_t edgeBounds[4] = {0x7FFFFFFF, 0, 0x7FFFFFFF, 0};  // top, bottom, left, right
    RCoverageRun* firstRun = nullptr;
    RCoverageRun* runCursor = nullptr;
    uint8_t* rowPixels = nullptr;
    int32_t pixelRow = 0;
    uint8_t floatStepping = 0;
    int32_t subpixelFactor = 4;
    uint32_t qualityFlags = 0;
    uint8_t reinitPending = 1;
    uint8_t linearLight = 0;
    uint32_t shapeCounter = 0;
    uint8_t readsBackdrop = 0;
    uint8_t compositeOnTarget = 0;
    // Painting a display object into bitmap data: nodes with surfaces of their own draw
    // their subtrees directly (filtered ones through a filtered image of their own), the
    // surfaces being laid out for the stage. What such a paint must keep until it ends.
    struct BitmapDrawScratch* bitmapDraw = nullptr;
    uint8_t hasEdges = 0;
    uint8_t edgesReset = 1;
    uint8_t targetIsLayer = 0;
    uint32_t paintNesting = 0;
    CanvasCompositor* compositor = nullptr;
    void* compositorParams = nullptr;
    ChunkPool* runPool = nullptr;
    ChunkPool* edgePool = nullptr;
    BandArena* bandArena = nullptr;
    Canvas* target = nullptr;
    SRECT clip;
    SRECT targetBounds;
    RasterGlobals* globals = nullptr;
    // Whose content is drawn: halted when a registered shape turns out corrupt. Null when
    // nobody is to be told (tests, scratch contexts).
    MovieHost* player = nullptr;
    // The telemetry session each paint reports its span to; not owned, null for none.
    corvex::Telemetry* telemetry = nullptr;
    int32_t spanStart = 0;
    int32_t movieVersion = 32;
    int32_t maxFillsPerSample = kMaxFillsPerSample;
    uint8_t bottomUp = 0;
    uint8_t* bits = nullptr;
    int32_t rowBytes = 0;
    int32_t pixelFormat = 0;
    int32_t targetHeight = 0;
    int32_t rowOffset = 0;
    StoreRunProc storeRun = nullptr;
    LoadRunProc loadRun = nullptr;
    RasterContext* bands[kMaxBands] = {};
    int32_t bandIndex = -1;
    uint8_t used = 0;
    RFillStyle* background = nullptr;
    REdge backgroundEdges[2];
    RFillStyle* holeFill = nullptr;
    REdge* holeEdges = nullptr;
    static constexpr int32_t kMaxVideoRects = 16;
    RFillStyle* videoFills[kMaxVideoRects + 1] = {};
    REdge videoEdges[2 * kMaxVideoRects + 1];
    int32_t videoFillCount = 0, videoEdgeCount = 0;
    int32_t activeEdgeCounts[3] = {};
    // Active edges with a fill that is not a plain solid colour.
    int32_t layeredEdges = 0;
    int32_t fastShift = 0;
    int32_t bandTop = 0, bandFirstRow = 0, bandEndRow = 0;
    // End of the target memory; row procedures never write at or past it.
    uint8_t* bitsEnd = nullptr;
    // Bands of the last paint, the calling thread's included.
    int32_t lastBandCount = 0;
    // Glyph lists of band copies, released with the band arena.
    std::vector<std::unique_ptr<GlyphList>> glyphCopies;

    // Quality bits read by fill preparation.
    static constexpr uint32_t kQualitySmoothing = 1;
    static constexpr uint32_t kQualityHighMinify = 4;

private:
    void ClearActiveFills();
    // kPlain: every fill of the pass is a plain solid colour (no clip, no layers).
    template <bool kPlain>
    void InsertFill(RFillStyle* f, int32_t x);
    template <bool kPlain>
    void RemoveFill(RFillStyle* f, int32_t x);
    template <bool kPlain>
    void ToggleFill(RFillStyle* f, int32_t x);
    template <bool kPlain>
    void ApplyRule(RActiveEdge* e);
    template <bool kPlain>
    void PaintSpanTo(int32_t x);
    template <bool kPaint, bool kPlain>
    void FastRowEdges(int32_t until);

    void StepEdge(RActiveEdge* e, int32_t r);
    void RetireEdge(RActiveEdge* e);
    void SetupEdge(RActiveEdge* a, REdge* e, int32_t r, bool whole);
    void SortActiveEdges();
    // Paints [x0, x1) when its fills are plain solid colours over an opaque one (at most
    // `limit`); false, painting nothing, otherwise.
    template <bool kPlain>
    bool PaintFoldedSolids(int32_t x0, int32_t x1, int32_t limit);
    // Stores a folded colour (RunPixel lanes) over [x0, x1) of the current row.
    void StoreFolded(int32_t x0, int32_t x1, uint64_t lanes);
    // In a pass of plain solid fills: F was just linked into the active list; the folded
    // colours of it and of the translucent fills above it are brought up to date.
    void FoldIn(RFillStyle* F);
    // The same from g upwards, after what lies below g changed.
    void RefoldFrom(RFillStyle* g);
    void RecordSpan(int32_t x0, int32_t x);
    void RecordInto(RCoverageRun* run);
    RCoverageRun* SplitRun(RCoverageRun* run, int32_t at);
    void ReadTargetFormat();
    void EnsurePools();
    void ResetPools();

    // Activates `edges` from row `a` on, in x order, into the active list.
    void ActivateEdges(REdge* const* edges, size_t count, int32_t a);
    // The edges of every bucket in one array, bucket by bucket, built before a paint from
    // the registrations since the last reset; band contexts read their main context's.
    struct Registered {
        int32_t bucket;
        REdge* edge;
    };
    struct BucketLists {
        std::vector<int32_t> start;  // bucket i's edges are edges[start[i] .. start[i + 1])
        std::vector<REdge*> edges;
        std::vector<int32_t> cursor;
    };
    void BuildBucketLists();
    // Asks for the edges of bucket row r (or, with `fills`, their first fills) to be fetched.
    void PrefetchBucket(int32_t r, bool fills) const;
    std::vector<Registered> registered_;
    // Active edges retired during this paint, linked by `next`, for reuse.
    RActiveEdge* retiredEdges_ = nullptr;
    // This paint follows the reference path (RasterGlobals::referenceSpans).
    bool reference_ = false;
    // The row SetRow last chose and the columns [first, end) of it that runs may write
    // whole, without the end-of-memory checks.
    const uint8_t* windowRow_ = nullptr;
    int32_t windowFirst_ = 0, windowEnd_ = INT32_MIN;
    BucketLists ownBuckets_;
    const BucketLists* buckets_ = nullptr;
    // For each band of a paint, the edges that start above its first row and cross it, found
    // in one pass over the table instead of each band walking the rows above it.
    void GatherCarriedEdges(int32_t top, int32_t h, int32_t n);

    // While every shape registered since the last reset is one rectangle on whole pixels in
    // one plain solid colour, those rectangles in the order they were added (their fills'
    // order), taken while their edges and fills were at hand. A paint of such shapes over an
    // opaque one covering the area stacks them row by row from this list alone.
    struct AlignedRect {
        int32_t x0, x1, y0, y1;  // sub-pixels: columns [x0, x1) of rows [y0, y1)
        uint32_t packed;         // premultiplied colour
        uint32_t sequence;
        uint8_t opaque;
    };
    // Registers edges for the scan converter (what InsertEdges does).
    void RegisterEdges(REdge* first, bool clearBandCopies);
    bool Registers(const REdge* e) const {
        return !(e->y0 > clip.ymax || e->y1 <= clip.ymin || e->y1 <= e->y0);
    }
    // After AddShape registered a shape: records it as a rectangle, or ends the list.
    void NoteAlignedRect(const REdge* edges, RFillStyle* fills);
    // Paints the paint's rows [top, bottom) (sub-pixels) from the rectangle list; false, having
    // painted nothing, when the list cannot give the scan converter's pixels.
    bool PaintAlignedRects(int32_t top, int32_t bottom);
    void StackRectsInRow(uint32_t* row);
    // The same, counting each pixel's stack; true when one is deeper than `limit`.
    bool CountStacks(uint32_t* row, int32_t x0, int32_t x1, int32_t limit);
    void RepaintDeepPixels(uint32_t* row, int32_t x0, int32_t x1, int32_t limit);
    std::vector<AlignedRect> alignedRects_;
    bool rectsOnly_ = true;
    SRECT rectsClip_;
    int32_t rectsFactor_ = 0;
    uint32_t registration_ = 0;
    // A rectangle of a paint in pixels: columns [x0, x1) of rows [y0, y1), z its place in the
    // stack.
    struct RowRect {
        uint32_t z;
        int32_t x0, x1, y0, y1;
        uint32_t packed;
        uint32_t opaque;
    };
    std::vector<RowRect> rowRects_, startingRects_, activeRects_, nextRects_;
    std::vector<int32_t> rectRowStart_, rectCursor_;
    std::vector<uint32_t> rectDepth_, rectCells_;
    std::vector<uint8_t> deepCellRows_;

    // The edges a row adds, gathered to be sorted before they join the active list.
    std::vector<RActiveEdge*> startingEdges_;
    std::vector<REdge*> rowEdges_;
    std::vector<REdge*> carriedEdges_;
    bool carriedReady_ = false;
    ChunkPool ownRunPool_{RCoverageRun::ElementSize(4), 282};
    ChunkPool ownEdgePool_{sizeof(RActiveEdge), 819};
    BandArena ownArena_;
    int32_t poolFactor_ = 4;
};

// Job routine of the band workers.
void RenderBandJob(void* bandContext);
