/*
 * Turns registered shape edges and their fills into pixels of a target canvas by scan conversion.
 * SetTarget fixes the clip and sub-pixel factor, ResetEdges then sizes and clears the bucket
 * table, and AddShape files edges by starting row and gives fills their stacking order. PaintBits
 * paints an all-rectangle list directly or splits the rows into bands, where RenderRows steps the
 * sorted active edges and ApplyRule switches fills in and out of an ordered list. A visible switch
 * first paints the span to its left, into the row at pixel resolution or into coverage runs that
 * ResolveRow averages. The table, the fills and the active lists hold raw pointers, so registered
 * edges and fills must outlive the paint.
 */
#include "kestrel/render/raster/RasterContext.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/BackgroundWorkerPool.h"
#include "gc/Telemetry.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/PlatformTime.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/raster/GlyphList.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/swf/MovieHost.h"

namespace {

// A fill whose spans need nothing but its colour: solid, unclipped and outside any layer.
inline bool PlainSolid(const RFillStyle* f) { return f && f->type == kFillSolid && !f->clipChain && !f->colourList; }

// The low byte of each 16-bit lane of a RunPixel. A colour whose lanes all fit in 8 bits has no
// bit outside it, so bit 63 is free to mark an unusable fold.
constexpr uint64_t kLaneLowBytes = 0x00FF00FF00FF00FFull;
// A folded colour that cannot be used: no opaque fill below, or a lane beyond 8 bits.
constexpr uint64_t kNoFold = uint64_t(1) << 63;

// Registrations of all contexts are told apart, so that a fill keeps which one added it last.
uint32_t NextRegistration() {
    // The counter is shared by all contexts. Zero is skipped after a wrap because a fill's
    // registeredIn starts at 0, which has to mean that no registration has added it.
    static std::atomic<uint32_t> last{0};
    uint32_t r = ++last;
    return r ? r : ++last;
}

// Views the four 16-bit channels as one integer. On a little-endian machine blue lands in the
// lowest lane and alpha at bit 48, the place SourceOverLanes reads it from; the copy avoids
// aliasing a RunPixel as an integer.
inline uint64_t LanesOf(const RunPixel& p) {
    uint64_t v;
    std::memcpy(&v, &p, sizeof v);
    return v;
}

// Source-over of s onto d on all four lanes at once, each lane masked to 8 bits after the
// sum, as SourceOverMasked. Lanes of at most 255 times 256 - alpha stay within 16 bits, so
// each lane's ((d * (256 - a)) >> 8) is the high byte of its own product.
inline uint64_t SourceOverLanes(uint64_t s, uint64_t d) {
    // Example for one lane: source 100 with alpha 128 over 200 gives 200 * 128 >> 8 = 100, and 100
    // + 100 = 200. The inner mask drops the neighbour's low byte that the shift brought in, the
    // outer one drops a ninth bit of the sum. Lanes above 255 would carry into their neighbours,
    // so callers rule them out first.
    return (s + (((d * (256 - (s >> 48))) >> 8) & kLaneLowBytes)) & kLaneLowBytes;
}

}  // namespace

// --- edges -------------------------------------------------------------

void REdge::SetLine(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    // A line is a curve whose control point is its midpoint (the same either way round).
    SetCurve(ax, ay, int32_t((int64_t(ax) + bx) / 2), int32_t((int64_t(ay) + by) / 2), bx, by);
    // Set after SetCurve, which clears it.
    isLine = 1;
}

// Stores the edge with y0 <= y1 whichever way it was drawn and keeps the drawn way in `direction`.
// From (0, 10) to (5, 2) becomes x0 = 5, y0 = 2 with direction -1. The control point needs no
// exchange, since a quadratic curve is the same from either end.
void REdge::SetCurve(int32_t ax, int32_t ay, int32_t qx, int32_t qy, int32_t bx, int32_t by) {
    isLine = 0;
    direction = ay <= by ? 1 : -1;
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    x0 = ax;
    y0 = ay;
    cx = qx;
    cy = qy;
    x1 = bx;
    y1 = by;
}

// --- pools -------------------------------------------------------------

ChunkPool::~ChunkPool() {
    for (uint8_t* b : blocks_) std::free(b);
}

// A change of size frees the blocks, so elements taken earlier must no longer be in use. The same
// size leaves the pool as it is.
void ChunkPool::SetElementSize(size_t size) {
    if (size == elementSize_) return;
    for (uint8_t* b : blocks_) std::free(b);
    blocks_.clear();
    blockIndex_ = -1;
    used_ = 0;
    elementSize_ = size;
}

// Moves on to a block kept from earlier use or, past the last one, allocates a new block, and
// hands out its first element. On a failed allocation the position stays where it was and the
// result is null, which callers have to test.
void* ChunkPool::TakeFromNextBlock() {
    int32_t nextIndex = blockIndex_ + 1;
    if (nextIndex >= int32_t(blocks_.size())) {
        // Cache-line aligned, so elements of a size in whole lines start on one.
        size_t bytes = (elementSize_ * size_t(blockSize_) + 63) & ~size_t(63);
        uint8_t* b = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
        if (!b) return nullptr;
        blocks_.push_back(b);
    }
    blockIndex_ = nextIndex;
    used_ = 0;
    return blocks_[size_t(blockIndex_)] + elementSize_ * size_t(used_++);
}

// Gives back the memory of all blocks but the first, while Restart keeps them all for the next
// row. Neither runs destructors, and elements handed out before are overwritten by later ones.
void ChunkPool::Reset() {
    for (size_t i = 1; i < blocks_.size(); ++i) std::free(blocks_[i]);
    if (blocks_.size() > 1) blocks_.resize(1);
    Restart();
}

void ChunkPool::Restart() {
    blockIndex_ = -1;
    used_ = 0;
}

BandArena::~BandArena() {
    for (auto& b : blocks_) std::free(b.first);
}

// Bump allocation in 16-byte steps: a request of 20 bytes takes 32. When the current block has no
// room the next one is used, and a kept block too small for the request is replaced. That block
// has held nothing since the last Reset, so freeing it leaves no live pointer behind. Memory
// handed out does not move when further blocks are added.
void* BandArena::Allocate(size_t n) {
    n = (n + 15) & ~size_t(15);
    if (index_ >= 0 && used_ + n < blocks_[size_t(index_)].second) {
        void* p = blocks_[size_t(index_)].first + used_;
        used_ += n;
        return p;
    }
    ++index_;
    if (index_ >= int32_t(blocks_.size()) || blocks_[size_t(index_)].second < n) {
        size_t size = std::max(kBlockSize, n);
        uint8_t* b = static_cast<uint8_t*>(std::malloc(size));
        // Callers get no null from here, unlike from ChunkPool.
        if (!b) std::abort();
        if (index_ < int32_t(blocks_.size())) {
            std::free(blocks_[size_t(index_)].first);
            blocks_[size_t(index_)] = {b, size};
        } else {
            blocks_.push_back({b, size});
        }
    }
    used_ = n;
    return blocks_[size_t(index_)].first;
}

// Keeps the blocks for reuse. Whatever still points into the arena is stale from the next Allocate
// on, so band copies must be forgotten by their fills before they are used again.
void BandArena::Reset() {
    index_ = -1;
    used_ = 0;
}

// --- the context -------------------------------------------------------

RasterContext::RasterContext(RasterGlobals* g) : globals(g) {
    InitRasterTables();
    background = new RFillStyle(false);
    backgroundEdges[0].next = &backgroundEdges[1];
    backgroundEdges[1].next = nullptr;
    for (REdge& e : backgroundEdges) {
        e.rule = REdge::kRuleEvenOdd;
        e.direction = 0;
        e.fillA = background;
        e.fillB = nullptr;
    }
    // The context works through these pointers, which start at its own pools and arena.
    runPool = &ownRunPool_;
    edgePool = &ownEdgePool_;
    bandArena = &ownArena_;
    registration_ = NextRegistration();
}

RasterContext::~RasterContext() {
    ClearVideoRects();
    // A band borrows its edge table from the main context in CopyForBand, so the table is freed by
    // the main context alone.
    if (!IsBand()) std::free(edgeTable);
    delete background;
    delete holeFill;
    delete[] holeEdges;
    for (RasterContext*& b : bands) {
        if (b) b->edgeTable = nullptr;
        delete b;
        b = nullptr;
    }
}

// The shift that takes sub-pixels to pixels: factor 4 gives 2, so sub-pixel 13 lies in pixel 13 >>
// 2 = 3. Factor 1 gives 0.
int32_t RasterContext::Log2Factor() const {
    switch (subpixelFactor) {
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        case 16: return 4;
        default: return 0;
    }
}

// Copies the target's layout into the context and needs a non-null target. It is called again
// after each lock and unlock of the bits here, because the address and row size held from before
// need not apply afterwards.
void RasterContext::ReadTargetFormat() {
    bottomUp = target->IsBottomUp() ? 1 : 0;
    targetHeight = target->Height();
    rowOffset = target->RowOffset();
    pixelFormat = int32_t(target->Format());
    bits = target->GetBits();
    rowBytes = target->GetRowBytes();
    // `bitsEnd` is the end of the target memory, from which SetRow derives how far a row may be
    // written. With rows running downwards in memory it lies all rows past `bits`; with a negative
    // row size it lies one row past it, for instance 400 bytes for -400.
    bitsEnd = bits ? bits + int64_t(std::abs(rowBytes)) * targetHeight : nullptr;
    if (bits && rowBytes < 0) bitsEnd = bits + int64_t(-rowBytes);  // bottom-up: row 0 is last in memory
    // Only the two 32-bit formats have row procedures; others paint nothing.
    if (pixelFormat != 0 && pixelFormat != 1) bits = nullptr;
}

// The rectangle is in pixels. It is intersected with the canvas into targetBounds, and `clip` is
// the same area in sub-pixels. A factor other than 1, 2, 4, 8 or 16 keeps the previous one. The
// bucket table may be too short after this, and RegisterEdges refuses edges until ResetEdges has
// grown it.
void RasterContext::SetTarget(Canvas* canvas, const SRECT* rect, int32_t factor) {
    maxFillsPerSample = movieVersion > 7 ? 24 : 12;
    if (factor == 1 || factor == 2 || factor == 4 || factor == 8 || factor == 16) subpixelFactor = factor;
    if (canvas) {
        target = canvas;
        ReadTargetFormat();
        storeRun = StoreRun;
        loadRun = ReadTargetRun;
        int32_t w = canvas->Width(), h = canvas->Height();
        targetBounds = SRECT::Make(std::min(0, w), std::max(0, w), std::min(0, h), std::max(0, h));
    } else {
        target = nullptr;
        bits = nullptr;
        targetBounds.SetEmpty();
    }
    if (rect) {
        if (rect->IsEmpty() || targetBounds.IsEmpty()) {
            targetBounds.SetEmpty();
        } else {
            SRECT r = SRECT::Make(std::max(targetBounds.xmin, rect->xmin), std::min(targetBounds.xmax, rect->xmax),
                                  std::max(targetBounds.ymin, rect->ymin), std::min(targetBounds.ymax, rect->ymax));
            if (r.xmin > r.xmax || r.ymin > r.ymax)
                targetBounds.SetEmpty();
            else
                targetBounds = r;
        }
    }
    clip = targetBounds;
    // Targets beyond 2^26 sub-pixels cannot be addressed; keep them empty
    // rather than let the coordinates wrap.
    if (!clip.IsEmpty() && (int64_t(clip.xmax) * subpixelFactor > (1 << 26) ||
                            int64_t(clip.ymax) * subpixelFactor > (1 << 26) ||
                            int64_t(clip.xmin) * subpixelFactor < -(1 << 26) ||
                            int64_t(clip.ymin) * subpixelFactor < -(1 << 26))) {
        targetBounds.SetEmpty();
        clip.SetEmpty();
    }
    clip.ScaleByFactor(subpixelFactor);
    // One bucket more than the clip has rows, so that an edge starting at clip.ymax still has one:
    // 100 pixel rows at factor 4 give a clip of 0 to 400 and 401 buckets.
    int64_t rows = int64_t(clip.ymax) - clip.ymin + 1;
    edgeTableRows = rows > 0 ? int32_t(rows) : 0;
}

// Empties the registration state for the next set of shapes. The table only grows; its old
// contents are not copied, since it is cleared anyway. If the allocation fails the capacity is 0
// and the null table makes RegisterEdges and PaintBits return at once.
void RasterContext::ResetEdges() {
    if (edgeTableCapacity < edgeTableRows) {
        std::free(edgeTable);
        edgeTable = static_cast<REdge**>(std::malloc(sizeof(REdge*) * size_t(edgeTableRows)));
        if (!edgeTable) {
            edgeTableCapacity = 0;
            return;
        }
        edgeTableCapacity = edgeTableRows;
    }
    if (edgeTable) std::memset(edgeTable, 0, sizeof(REdge*) * size_t(std::min(edgeTableRows, edgeTableCapacity)));
    registered_.clear();
    alignedRects_.clear();
    rectsOnly_ = true;
    // A new number makes the registeredIn of all earlier fills out of date, so they may each count
    // once again without being visited.
    registration_ = NextRegistration();
    buckets_ = nullptr;
    activeEdges = nullptr;
    activeFills = activeFillsBottom = nullptr;
    // Order: least y, greatest y, least x, greatest x, in sub-pixels. With nothing registered the
    // least y stays so large that PaintBits finds bottom <= top and returns.
    edgeBounds[0] = 0x7FFFFFFF;
    edgeBounds[1] = 0;
    edgeBounds[2] = 0x7FFFFFFF;
    edgeBounds[3] = 0;
    hasEdges = 0;
    shapeCounter = 0;
    edgesReset = 1;
    compositorParams = nullptr;
    // Band copies live until the fills are registered again, which every
    // registration after this reset does; only now can their arenas be
    // reused without leaving a fill pointing into a reused block.
    bandArena->Reset();
    glyphCopies.clear();
    for (RasterContext* b : bands)
        if (b) {
            b->bandArena->Reset();
            b->glyphCopies.clear();
        }
    fastShift = 0;
    activeEdgeCounts[0] = activeEdgeCounts[1] = activeEdgeCounts[2] = 0;
    layeredEdges = 0;
}

namespace {

// Clears the fill and then the clips it hangs from, as those are copied for bands too. The end
// marker of a chain is the pointer value 1, so IsClipFill has to be asked before it is followed.
void ClearBandCopies(RFillStyle* f) {
    for (; f; f = IsClipFill(f->clipChain) ? f->clipChain : nullptr) {
        f->ClearBandCopySlots();
    }
}

}  // namespace

void RasterContext::InsertEdges(REdge* first, bool clearBandCopies) {
    RegisterEdges(first, clearBandCopies);
    // Edges of no shape: the paint cannot go by the rectangle list.
    rectsOnly_ = false;
    alignedRects_.clear();
}

// Files the edges under their first row. Each goes to the head of its bucket, so a bucket lists
// the latest registration first. The list stops at the first edge without a fill; the edges before
// it stay registered.
void RasterContext::RegisterEdges(REdge* first, bool clearBandCopies) {
    if (!first || !edgeTable || edgeTableCapacity < edgeTableRows || edgeTableRows <= 0) return;
    for (REdge* e = first; e; e = e->next) {
        // An edge without a fill means corrupt shape data: stop registering, and stop the
        // content that produced it.
        if (!e->fillA) {
            if (player) player->Halt();
            break;
        }
        if (clearBandCopies) {
            ClearBandCopies(e->fillA);
            ClearBandCopies(e->fillB);
        }
        if (!Registers(e)) continue;
        int64_t idx = int64_t(e->y0) - clip.ymin;
        // An edge that starts above the clip goes to the first bucket: with clip.ymin = 0 a y0 of
        // -12 gives bucket 0. SetupEdge later computes its x for the row it is activated at, not
        // for y0.
        idx = std::clamp<int64_t>(idx, 0, edgeTableRows - 1);
        edgeBounds[0] = std::min(edgeBounds[0], e->y0);
        edgeBounds[1] = std::max(edgeBounds[1], e->y1);
        // The control point is counted because a curve can bulge sideways past both its ends,
        // though not beyond the hull of its three points.
        edgeBounds[2] = std::min({edgeBounds[2], e->x0, e->x1, e->cx});
        edgeBounds[3] = std::max({edgeBounds[3], e->x0, e->x1, e->cx});
        e->bucketNext = edgeTable[idx];
        edgeTable[idx] = e;
        // The bucket is kept beside the edge so that BuildBucketLists can sort the edges without
        // reading them again.
        registered_.push_back({int32_t(idx), e});
    }
    // The flat lists describe the registrations of an earlier moment and must be rebuilt before
    // they are used; PaintBits does so.
    buckets_ = nullptr;
    hasEdges = 1;
    edgesReset = 0;
}

// Registers one shape on top of those added before. It returns false, with nothing registered and
// no shape number used, if all its fills are solid with zero alpha. Null `fills` registers the
// edges alone.
bool RasterContext::AddShape(REdge* edges, RFillStyle* fills, RFillStyle* clipChainArg, LayerDescriptor* layers) {
    if (fills) {
        bool allInvisible = true;
        for (RFillStyle* f = fills; f; f = f->next)
            if (!(f->type == kFillSolid && f->colour.a == 0)) allInvisible = false;
        if (allInvisible) return false;
    }
    // With a fill list the loop below clears the band copies of the fills; without one they have
    // to be reached through the edges.
    RegisterEdges(edges, fills == nullptr);
    if (layers && layers->levelCount > 0) layers->layerIds[layers->levelCount - 1] = uint16_t(shapeCounter >> 16);
    for (RFillStyle* f = fills; f; f = f->next) {
        // The high half is the shape's number and the low half the fill's order within the shape,
        // so any fill of a later shape lies above all of an earlier one. With the counter at
        // 0x20000 a fill of order 3 gets 0x20003. The scan converter compares the values as
        // unsigned.
        f->sequence = int32_t((uint32_t(f->sequence) & 0xFFFF) | (shapeCounter & 0xFFFF0000u));
        f->clipChain = clipChainArg;
        f->insertHint = nullptr;
        if ((f->type == kFillGlyphLcd || f->type == kFillGlyphGrey) && f->data) {
            if (f->type == kFillGlyphLcd) readsBackdrop = 1;
            static_cast<GlyphList*>(f->data)->PrepareForPaint();
        }
        // What a shape samples is in use this frame: the cache keeps the pixels the longest.
        if (f->type == kFillBitmap && f->data)
            TouchCachedBuffer(f->Bitmap()->bitmap);
        else if (f->type == kFillMappedBitmap && f->data)
            TouchCachedBuffer(f->Mapped()->bitmap);
        // The colour list belongs to the fill, being a clone made below. The one from an earlier
        // registration goes here, whether or not the shape has layers this time.
        delete f->colourList;
        f->colourList = nullptr;
        if (layers) {
            readsBackdrop = 1;
            // The stack of levels must end in a normal one for this shape; if it already does,
            // nothing is added. The bound on the count keeps the written index at 23 or less.
            if (layers->levelCount <= 23 && (layers->levelCount == 0 || layers->blendModes[layers->levelCount - 1] != kBlendNormal)) {
                uint8_t top = layers->levelCount;
                layers->transforms[top] = nullptr;
                layers->blendModes[top] = kBlendNormal;
                layers->layerIds[top] = uint16_t(shapeCounter >> 16);
                layers->levelCount = uint8_t(top + 1);
            }
            f->colourList = layers->Clone();
            // A layered fill may not count as opaque, or the search for covering fills would stop
            // at it and drop what its blend mode needs from below.
            f->compositeMode = kCompositeOver;
            if (f->type != kFillNone) InstallLayeredProcedures(f);
        }
        f->ClearBandCopySlots();
    }
    if (IsClipFill(clipChainArg)) ClearBandCopies(clipChainArg);
    // Comes after the loop because it reads the sequence, clip chain, colour list and composite
    // mode set there.
    NoteAlignedRect(edges, fills);
    // One step of the high half, leaving the low half free for the order of the next shape's
    // fills.
    shapeCounter += 0x10000;
    return true;
}

// Adds the shape to the list that lets PaintBits skip scan conversion, or gives the list up until
// the next ResetEdges. One unsuitable shape is enough to refuse, as the list is usable only if it
// holds the whole picture.
void RasterContext::NoteAlignedRect(const REdge* edges, RFillStyle* F) {
    if (!rectsOnly_) return;
    const auto refuse = [this] {
        rectsOnly_ = false;
        alignedRects_.clear();
    };
    // A fill without a context is one ActivateEdges passes over, and one fill used by two shapes
    // has a joint winding count, which two separate rectangles would not reproduce.
    if (!F || F->next || !PlainSolid(F) || !F->context || F->registeredIn == registration_) return refuse();
    F->registeredIn = registration_;
    const uint64_t lanes = LanesOf(F->colour);
    const bool opaque = F->compositeMode == 0;
    // A lane beyond 8 bits, or an opaque fill that is not (its run procedure forces alpha).
    if ((lanes & ~kLaneLowBytes) || (opaque && F->colour.a != 255)) return refuse();
    // The edges registration keeps: two vertical sides that each switch F alone, on whole
    // pixels as the whole-row shortcut takes them, over the same rows.
    const int32_t f = subpixelFactor;
    const REdge* side[2] = {};
    int32_t n = 0;
    for (const REdge* e = edges; e && e->fillA; e = e->next) {
        if (!Registers(e)) continue;
        if (n == 2) return refuse();
        side[n++] = e;
    }
    // None of the edges was kept by registration, so the shape paints nothing and the list stays
    // complete without it.
    if (n == 0) return;
    if (n != 2) return refuse();
    for (const REdge* e : side) {
        // The same alignment test as in ActivateEdges. At factor 4 an x of 12 passes and 13 does
        // not. A top or bottom off the pixel grid is accepted where it lies outside the clip and
        // so is not seen.
        const bool aligned = e->isLine && e->x0 == e->x1 && (e->x0 & (f - 1)) == 0 &&
                             ((e->y0 & (f - 1)) == 0 || e->y0 < clip.ymin) &&
                             ((e->y1 & (f - 1)) == 0 || e->y1 >= clip.ymax);
        const bool alone = e->fillA == F && (e->rule == REdge::kRuleEvenOdd ||
                                             (e->rule == REdge::kRuleTwoFills && !e->fillB) ||
                                             (e->rule == REdge::kRuleNonZero && e->direction != 0));
        if (!aligned || !alone) return refuse();
    }
    const REdge& a = *side[0];
    const REdge& b = *side[1];
    const bool nonZero = a.rule == REdge::kRuleNonZero || b.rule == REdge::kRuleNonZero;
    // Both sides must span the same rows, and under the non-zero rule their directions must
    // cancel. Otherwise the fill would stay switched on past the right side and the shape would be
    // no rectangle.
    if (a.y0 != b.y0 || a.y1 != b.y1 || (nonZero && (a.rule != b.rule || a.direction + b.direction != 0)))
        return refuse();
    // The fills' order must be the registration order, with no two alike.
    const uint32_t sequence = uint32_t(F->sequence);
    // Equal or falling sequences would make the list's order differ from the stacking order. The
    // first entry has nothing to be compared with.
    if (!alignedRects_.empty() && alignedRects_.back().sequence >= sequence) return refuse();
    // Whole pixels of this clip and factor.
    if (alignedRects_.empty()) {
        // The first rectangle fixes the clip and factor for the list, since whether an edge is
        // aligned depends on both.
        rectsClip_ = clip;
        rectsFactor_ = f;
    } else if (!(rectsClip_ == clip) || rectsFactor_ != f) {
        return refuse();
    }
    alignedRects_.push_back({std::min(a.x0, b.x0), std::max(a.x0, b.x0), a.y0, a.y1, PackRunPixel(F->colour), sequence,
                             uint8_t(opaque)});
}

// Uses up a shape number without adding a shape, giving the top layer level an identity of its
// own.
void RasterContext::NextShapeId(LayerDescriptor* layers) {
    if (layers && layers->levelCount > 0) layers->layerIds[layers->levelCount - 1] = uint16_t(shapeCounter >> 16);
    shapeCounter += 0x10000;
}

// Registers a rectangle of the clip's size as a shape, meant to come first so that it lies at the
// bottom. The colour is 0xRRGGBB: 0x112233 gives blue 0x33, green 0x22 and red 0x11. Clearing
// compositeOnTarget makes PaintBits start from white or transparency and not from the target's old
// pixels.
void RasterContext::SetBackground(uint32_t rgb, bool transparent, const SRECT* holes, int32_t count) {
    compositeOnTarget = 0;
    background->sequence = 0;
    background->FreeData();
    if (!transparent) {
        if (background->type == kFillErase) background->SetType(background->savedType);
        background->SetType(kFillSolid);
        background->colour = RunPixel{uint16_t(rgb & 0xFF), uint16_t((rgb >> 8) & 0xFF), uint16_t((rgb >> 16) & 0xFF), 255};
        background->compositeMode = kCompositeOpaque;
    } else {
        background->SetType(kFillErase);
        background->compositeMode = kCompositeOpaque;
    }
    background->Prepare(this);
    int32_t xs[2] = {clip.xmin, clip.xmax};
    for (int i = 0; i < 2; ++i) {
        REdge& e = backgroundEdges[i];
        e.SetLine(xs[i], clip.ymin, xs[i], clip.ymax);
        e.rule = REdge::kRuleEvenOdd;
        // Direction 0 does no harm under the even-odd rule, which toggles the fill without looking
        // at it.
        e.direction = 0;
        e.fillA = background;
        e.fillB = nullptr;
    }
    backgroundEdges[0].next = &backgroundEdges[1];
    backgroundEdges[1].next = nullptr;
    if (!clip.IsEmpty()) AddShape(backgroundEdges, background, nullptr, nullptr);
    // An erasing background leaves nothing to cut holes into. The holes are added after the
    // background and so lie above it.
    if (!transparent) AddHoleRects(holes, count);
}

// Adds the rectangles, given in pixels, as one erasing shape. The bucket table keeps pointers into
// holeEdges, so the array of the previous call must not be registered any more when this frees it.
void RasterContext::AddHoleRects(const SRECT* rects, int32_t n) {
    delete[] holeEdges;
    holeEdges = nullptr;
    if (n < 1 || !rects || n > (1 << 20)) return;
    if (!holeFill) holeFill = new RFillStyle(false);
    holeFill->FreeData();
    holeFill->SetType(kFillErase);
    holeFill->sequence = 0;
    holeFill->Prepare(this);
    holeEdges = new REdge[size_t(2 * n + 1)];
    int32_t used = 0;
    int32_t f = subpixelFactor;
    for (int32_t i = 0; i < n; ++i) {
        const SRECT& r = rects[i];
        if (!(r.xmin < r.xmax && r.ymin < r.ymax)) continue;
        REdge* l = &holeEdges[used++];
        REdge* rr = &holeEdges[used++];
        l->SetLine(r.xmin * f, r.ymin * f, r.xmin * f, r.ymax * f);
        rr->SetLine(r.xmax * f, r.ymin * f, r.xmax * f, r.ymax * f);
        // Opposite directions under the non-zero rule let rectangles overlap. For columns 0 to 10
        // and 5 to 15 the winding runs 1, 2, 1, 0 and the union is erased; even-odd would leave 5
        // to 10 standing.
        for (REdge* e : {l, rr}) {
            e->rule = REdge::kRuleNonZero;
            e->fillA = holeFill;
        }
        l->direction = 1;
        rr->direction = -1;
    }
    if (used == 0) return;
    // Linked once the count is known, because empty rectangles were skipped and left no gap in the
    // array.
    for (int32_t i = 0; i < used - 1; ++i) holeEdges[i].next = &holeEdges[i + 1];
    holeEdges[used - 1].next = nullptr;
    AddShape(holeEdges, holeFill, nullptr, nullptr);
}

void RasterContext::FreeBackgroundData() {
    background->FreeData();
    if (holeFill) holeFill->FreeData();
}

// `rects` holds pairs: the destination in pixels, then the source rectangle in the bitmap. An
// entry without a usable bitmap becomes an opaque black rectangle. The fills belong to videoFills
// and the edges to videoEdges until ClearVideoRects.
void RasterContext::AddVideoRects(const SRECT* rects, PixelBuffer* const* bitmaps, int32_t n, bool smoothing) {
    if (!rects) return;
    int32_t f = subpixelFactor;
    for (int32_t j = 0; j < n; ++j) {
        const SRECT& D = rects[2 * j];
        const SRECT& S = rects[2 * j + 1];
        if (!(D.xmin < D.xmax && D.ymin < D.ymax)) continue;
        // The fill list keeps a null at its end; further rectangles are
        // refused rather than written past it.
        if (videoFillCount >= kMaxVideoRects) return;
        auto* fill = new RFillStyle(false);
        PixelBuffer* bm = bitmaps ? bitmaps[j] : nullptr;
        if (bm) {
            fill->SetBitmap(nullptr, bm, SMATRIX{}, false, smoothing);
        }
        if (fill->type == kFillBitmap) {
            DeviceMatrix& m = fill->Bitmap()->device;
            int64_t dw = int64_t(D.xmax) - D.xmin, dh = int64_t(D.ymax) - D.ymin;
            // Scale and offset in 16.16 fixed point. A source 320 wide shown 640 wide gives a =
            // 0x8000. With D.xmin = 100 and S.xmin = 0, tx = -3276800, so pixel 100 maps back to
            // source column 0. The division is by a width above zero, as empty destinations were
            // passed over.
            m.a = int32_t(((int64_t(S.xmax) - S.xmin) << 16) / dw);
            m.d = int32_t(((int64_t(S.ymax) - S.ymin) << 16) / dh);
            m.b = m.c = 0;
            m.tx = int32_t((int64_t(S.xmin) << 16) - int64_t(m.a) * D.xmin);
            m.ty = int32_t((int64_t(S.ymin) << 16) - int64_t(m.d) * D.ymin);
            m.computed = 1;
        } else {
            fill->SetType(kFillSolid);
            fill->SetSolidColour(nullptr, 0, 0, 0, 255);
        }
        fill->sequence = 0;
        // Must follow the writing of the device matrix, which preparation expects to find.
        fill->Prepare(this);
        videoFills[videoFillCount++] = fill;
        REdge* l = &videoEdges[videoEdgeCount++];
        REdge* r = &videoEdges[videoEdgeCount++];
        // Multiplied in 64 bits so that a large coordinate times the factor does not overflow a
        // signed int before the cast.
        l->SetLine(int32_t(int64_t(D.xmin) * f), int32_t(int64_t(D.ymin) * f), int32_t(int64_t(D.xmin) * f),
                   int32_t(int64_t(D.ymax) * f));
        r->SetLine(int32_t(int64_t(D.xmax) * f), int32_t(int64_t(D.ymin) * f), int32_t(int64_t(D.xmax) * f),
                   int32_t(int64_t(D.ymax) * f));
        for (REdge* e : {l, r}) {
            e->rule = REdge::kRuleNonZero;
            e->fillA = fill;
            e->fillB = nullptr;
        }
        l->direction = 1;
        r->direction = -1;
        l->next = r;
        r->next = nullptr;
        AddShape(l, fill, nullptr, nullptr);
    }
}

// Edges registered with these fills point at them and at slots that are about to be reused, so the
// paint has to be finished and the table reset before it is used again.
void RasterContext::ClearVideoRects() {
    for (int32_t i = 0; i < videoFillCount; ++i) {
        delete videoFills[i];
        videoFills[i] = nullptr;
    }
    videoFillCount = 0;
    videoEdgeCount = 0;
}

// Paints what is pending and starts a new set of edges over it. The first call inside a software
// blend also clears the target. compositeOnTarget becomes 1 because the target now holds an
// earlier part of the picture that the next edges must be blended with.
void RasterContext::BeginPaint() {
    if (compositor && paintNesting == 0 && target) CanvasFillRect(target, targetBounds, 0);
    paintNesting += 1;
    if (!hasEdges) return;
    if (!edgesReset) PaintBits();
    ResetEdges();
    compositeOnTarget = 1;
}

// Paints the pending edges into the locked area they touch and has the compositor put that area on
// screen. Without a compositor, or with nothing registered, it returns and leaves the edges in the
// table.
void RasterContext::EndPaint() {
    CanvasCompositor* c = target ? target->GetCompositor() : nullptr;
    if (!hasEdges || !c) return;
    // For a power of two, `& -f` rounds down to a whole pixel, also for negative values. At factor
    // 4, 13 becomes 12 as a lower bound and (13 + 3) & -4 = 16 as an upper one, so partly touched
    // pixels are included.
    int32_t f = subpixelFactor, mask = -f;
    SRECT area = SRECT::Make(std::max(clip.xmin, edgeBounds[2] & mask),
                             int32_t(std::min<int64_t>(clip.xmax, (int64_t(edgeBounds[3]) + f - 1) & mask)),
                             std::max(clip.ymin, edgeBounds[0] & mask),
                             int32_t(std::min<int64_t>(clip.ymax, (int64_t(edgeBounds[1]) + f - 1) & mask)));
    if (area.xmin < area.xmax && area.ymin < area.ymax) {
        area = SRECT::Make(area.xmin / f, area.xmax / f, area.ymin / f, area.ymax / f);
        if (target->LockBits(&area)) {
            // Needed between the lock and the paint: PaintBits returns without painting while
            // `bits` is null or refers to an earlier lock's memory.
            ReadTargetFormat();
            uint8_t composite = compositeOnTarget;
            targetIsLayer = 1;
            compositeOnTarget = 1;
            PaintBits();
            compositeOnTarget = composite;
            target->UnlockBits(false);
            ReadTargetFormat();
            c->CompositeRect(area, compositorParams);
        }
    }
    ResetEdges();
}

// Keeps the target locked until EndSoftwareBlend, so the two calls go in pairs, as do AddUser and
// RemoveUser. A target without a compositor leaves `compositor` null, by which the closing call
// knows there is nothing to undo.
void RasterContext::BeginSoftwareBlend() {
    CanvasCompositor* c = target ? target->GetCompositor() : nullptr;
    if (!c) return;
    compositor = c;
    paintNesting = 0;
    c->AddUser();
    target->LockBits(&targetBounds);
    ReadTargetFormat();
}

void RasterContext::EndSoftwareBlend() {
    if (!compositor) return;
    // After nested paints the pending edges are drawn while the target is still locked. With none
    // begun the lock is released first, as EndPaint takes one of its own for the touched area.
    if (paintNesting != 0) {
        BeginPaint();
        target->UnlockBits(false);
    } else {
        target->UnlockBits(false);
        EndPaint();
    }
    ReadTargetFormat();
    compositor->RemoveUser();
    compositor->CompositeRect(targetBounds, compositorParams);
    compositor = nullptr;
}

// Both rectangles are in sub-pixels. Touching counts: a rectangle starting at 400 meets a clip
// that ends at 400.
bool RasterContext::IntersectsClip(const SRECT& r) const {
    if (clip.IsEmpty() || r.xmax < clip.xmin || clip.xmax < r.xmin || r.ymax < clip.ymin) return false;
    return clip.ymax >= r.ymin;
}

// Searches the one bucket an edge starting inside the clip is filed under. For an edge starting
// above or below the clip the answer is false without a search.
bool RasterContext::EdgeInTable(const REdge* e) const {
    if (clip.xmin >= clip.xmax || clip.ymin >= clip.ymax || e->y0 < clip.ymin || e->y0 > clip.ymax || !edgeTable)
        return false;
    for (REdge* p = edgeTable[e->y0 - clip.ymin]; p; p = p->bucketNext)
        if (p == e) return true;
    return false;
}

namespace {

// Crossings of an edge with the ray from (px, py) towards +x, counted as curves count them.
int32_t CrossingCount(const REdge* e, int32_t px, int32_t py) {
    // The top row counts and the bottom row does not, so a vertex shared by two edges is counted
    // once: at y = 10 an edge over 0 to 10 misses and one over 10 to 20 is hit. Horizontal edges
    // are not crossed.
    if (!(e->y0 <= py && py < e->y1)) return 0;
    const kshape::SCurve c{SPOINT{e->x0, e->y0}, SPOINT{e->cx, e->cy}, SPOINT{e->x1, e->y1}, e->isLine};
    return c.CrossingCount(SPOINT{px, py});
}

}  // namespace

// Tells whether the point lies in any of the listed fills, by a ray towards +x. It borrows the
// fills' winding counts, which have to be 0 on entry and are 0 again on return, so it must not run
// while a scan uses the same fills.
bool RasterContext::HitTestEdges(REdge* edges, RFillStyle* fills, const SPOINT& pt) {
    bool crossed = false;
    for (REdge* e = edges; e; e = e->next) {
        if (!e->fillA || !CrossingCount(e, pt.x, pt.y)) continue;
        crossed = true;
        switch (e->rule) {
            case REdge::kRuleNonZero: e->fillA->winding += e->direction; break;
            case REdge::kRuleEvenOdd: e->fillA->winding ^= 1; break;
            default:
                e->fillA->winding ^= 1;
                if (e->fillB) e->fillB->winding ^= 1;
                break;
        }
    }
    if (!crossed) return false;
    bool inside = false;
    for (RFillStyle* f = fills; f; f = f->next) {
        if (f->winding) inside = true;
        f->winding = 0;
    }
    // Also clears fills that edges name but the list does not contain; those take no part in the
    // answer.
    for (REdge* e = edges; e; e = e->next) {
        if (e->fillA) e->fillA->winding = 0;
        if (e->fillB) e->fillB->winding = 0;
    }
    return inside;
}

// True for the first call alone.
bool RasterContext::MarkUsed() {
    bool was = used != 0;
    used = 1;
    return !was;
}

void RasterContext::ToSubpixels(SPOINT* p) const {
    p->x *= subpixelFactor;
    p->y *= subpixelFactor;
}

// Appends a scale of 1 / factor, so that a matrix leading to sub-pixels leads to pixels. Before
// movie version 8 the scale is the fixed-point quotient, from 8 on a float.
SMATRIX RasterContext::GetPixelMatrix(const SMATRIX& in) const {
    int32_t f = subpixelFactor;
    if (f == 1) return in;
    SMATRIX scale, from = in, out;
    if (movieVersion >= 8)
        scale.SetScaleFloat(1.0f / float(f), 1.0f / float(f));
    else
        scale.SetScale(SMATRIX::kOne / f, SMATRIX::kOne / f);
    SMATRIX::Concat(from, scale, out);
    return out;
}

void RasterContext::MakePixelMatrix(SMATRIX& m) const {
    if (subpixelFactor != 1) m = GetPixelMatrix(m);
}

// The shift rounds towards minus infinity where a division would round to zero: at factor 4, -1
// becomes pixel -1 and not 0.
void RasterContext::ToPixels(SPOINT* p) const {
    int32_t s = Log2Factor();
    if (s == 0) return;
    p->x >>= s;
    p->y >>= s;
}

// --- scan conversion ---------------------------------------------------

void RasterContext::EnsurePools() {
    // A run record holds one row of fill slots per sub-scanline, so its size depends on the
    // factor. A change frees the blocks and must come at the start of a paint, before runs are
    // taken.
    if (poolFactor_ != subpixelFactor) {
        ownRunPool_.SetElementSize(RCoverageRun::ElementSize(subpixelFactor));
        poolFactor_ = subpixelFactor;
    }
}

void RasterContext::ResetPools() {
    runPool->Reset();
    edgePool->Reset();
    // The retired records lie in the edge pool's blocks, so the list goes with them.
    retiredEdges_ = nullptr;
}

void RenderBandJob(void* data) {
    RasterContext* band = static_cast<RasterContext*>(data);
    band->RenderBand(band->bandTop, band->bandFirstRow, band->bandEndRow);
}

// Paints the registered edges without removing them; callers reset afterwards. It returns with
// nothing painted when the target has no usable bits, the table is missing or the clip is empty.
void RasterContext::PaintBits() {
    if (!bits || !target || !edgeTable || edgeTableRows <= 0 || clip.IsEmpty()) return;
    corvex::TelemetrySpan span(telemetry, ".rend.paintbits");
    EnsurePools();
    target->Flush();
    if (!compositeOnTarget) {
        // When the old pixels do not matter, a run is preloaded with white, or with transparency
        // for a target that a compositor will blend, and the target itself is not read.
        loadRun = FillOpaqueWhite;
        if (target->GetCompositor()) {
            loadRun = FillTransparent;
            targetIsLayer = 0;
        }
    } else {
        loadRun = ReadTargetRun;
    }
    floatStepping = movieVersion > 12 ? 1 : 0;
    int32_t f = subpixelFactor, mask = -f;
    int32_t top = std::max(clip.ymin, edgeBounds[0] & mask);
    int32_t bottom = std::min<int64_t>(clip.ymax, (int64_t(edgeBounds[1]) + f - 1) & mask);
    int32_t left = std::max(clip.xmin, edgeBounds[2] & mask);
    int32_t right = std::min<int64_t>(clip.xmax, (int64_t(edgeBounds[3]) + f - 1) & mask);
    lastBandCount = 0;
    if (bottom <= top) return;

    reference_ = globals && globals->referenceSpans;
    // Reference mode skips the shortcuts and walks the plain bucket lists, reaching its spans by
    // the general path.
    if (!reference_ && rectsOnly_ && PaintAlignedRects(top, bottom)) {
        lastBandCount = 1;
        return;
    }
    if (!reference_) BuildBucketLists();
    BackgroundWorker* workers[kMaxBands] = {};
    int32_t n = 0;
    BackgroundWorkerPool* pool = globals ? globals->pool : nullptr;
    // The area is compared in pixels, the height in sub-pixel rows. Small paints stay on this
    // thread unless bands are forced.
    bool wanted = globals && pool && globals->useBackgroundWorkers && !pool->Disabled() &&
                  (globals->forceBands || ((int64_t(right - left) / f) * (int64_t(bottom - top) / f) > 5000 &&
                                           bottom - top >= 8 * PlatformGetCoreCount()));
    if (wanted) n = pool->AcquireIdleWorkers(std::clamp(globals->maxBandWorkers, 0, kMaxBands), workers, false);
    lastBandCount = n + 1;
    // Whole pixel rows for each band, because all sub-scanlines of a pixel have to be averaged by
    // one context. With 400 rows, factor 4 and two workers, 400 / 12 = 33 and h = 132: the workers
    // take 0 to 132 and 132 to 264, this context 264 to 400.
    int32_t h = f * ((bottom - top) / ((n + 1) * f));
    for (int32_t i = 0; i < n; ++i) {
        if (!bands[i]) {
            bands[i] = new RasterContext(globals);
            bands[i]->bandIndex = i;
        }
        bands[i]->CopyForBand(this);
    }
    // Must precede the first PostJob, since it fills lists that belong to the bands and a running
    // band reads its own.
    if (n > 0) GatherCarriedEdges(top, h, n);
    for (int32_t i = 0; i < n; ++i) {
        RasterContext* b = bands[i];
        b->bandTop = top;
        b->bandFirstRow = top + i * h;
        b->bandEndRow = top + (i + 1) * h;
        workers[i]->PostJob(kJobRenderBand, b);
    }
    RenderBand(top, top + n * h, bottom);
    // The bands read this context's table, bucket lists and fills and take their memory from their
    // own pools. Neither may be changed or reset before all of them have finished.
    for (int32_t i = 0; i < n; ++i) workers[i]->WaitForJob();
    ResetPools();
    for (int32_t i = 0; i < n; ++i) bands[i]->ResetPools();
}

// Band contexts are kept from paint to paint, so whatever state of the main context the scan
// depends on has to be copied again here. The edge table and bucket lists are shared and read
// only; active lists and counters start empty.
void RasterContext::CopyForBand(RasterContext* m) {
    subpixelFactor = m->subpixelFactor;
    qualityFlags = m->qualityFlags;
    reinitPending = m->reinitPending;
    linearLight = m->linearLight;
    shapeCounter = m->shapeCounter;
    compositeOnTarget = m->compositeOnTarget;
    hasEdges = m->hasEdges;
    edgesReset = m->edgesReset;
    targetIsLayer = m->targetIsLayer;
    readsBackdrop = m->readsBackdrop;
    floatStepping = m->floatStepping;
    used = m->used;
    target = m->target;
    clip = m->clip;
    targetBounds = m->targetBounds;
    edgeTable = m->edgeTable;
    edgeTableCapacity = m->edgeTableCapacity;
    edgeTableRows = m->edgeTableRows;
    buckets_ = m->buckets_;
    reference_ = m->reference_;
    movieVersion = m->movieVersion;
    maxFillsPerSample = m->maxFillsPerSample;
    storeRun = m->storeRun;
    loadRun = m->loadRun;
    ReadTargetFormat();
    activeFills = activeFillsBottom = nullptr;
    activeEdges = nullptr;
    activeEdgeCounts[0] = activeEdgeCounts[1] = activeEdgeCounts[2] = 0;
    layeredEdges = 0;
    fastShift = 0;
    EnsurePools();
}

// Selects the pixel row that span procedures write to. A row outside the target gets a null
// pointer. Bottom-up targets count rows from the other end.
void RasterContext::SetRow(int32_t y) {
    pixelRow = y;
    int32_t r = bottomUp ? targetHeight - 1 - y : y;
    rowPixels = (bits && r >= 0 && r < targetHeight) ? bits + int64_t(r) * rowBytes : nullptr;
    // The columns every run procedure may write whole in this row: from the row's start
    // (past a negative offset) to the end of the target memory.
    windowRow_ = rowPixels;
    // An offset of -3 makes column 3 the first one with memory behind it.
    windowFirst_ = std::max(0, -rowOffset);
    windowEnd_ = INT32_MIN;
    if (rowPixels && rowBytes > 0) {
        // Pixels of 4 bytes left from the row's start to the end of the memory, as a column
        // number. It may reach past the row itself; spans have been cut to targetBounds by then.
        // Where rows run backwards the end stays INT32_MIN and the quick store is not taken.
        const int64_t end = bitsEnd ? (bitsEnd - rowPixels) / 4 - rowOffset : INT32_MAX;
        windowEnd_ = int32_t(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
    }
}

void RasterContext::RenderBand(int32_t top, int32_t first, int32_t end) {
    // The profiler shows a paint's time under its own frame; bands run off the script thread
    // and are never sampled.
    if (!IsBand() && player)
        player->InPseudoFrame("[render]", [&] { RenderRows(top, first, end); });
    else
        RenderRows(top, first, end);
}

// Paints rows first to end - 1. Edges that start between `top` and `first` and reach `first` must
// be active beforehand; they come from the carried list if one was gathered, otherwise from a walk
// over those rows. `first` and `end` lie on whole pixels.
void RasterContext::RenderRows(int32_t top, int32_t first, int32_t end) {
    EnsurePools();
    MovieHost* sampled = IsBand() ? nullptr : player;
    int32_t f = subpixelFactor;
    needsSort = 1;
    activeEdges = nullptr;
    if (carriedReady_) {
        carriedReady_ = false;
        ActivateEdges(carriedEdges_.data(), carriedEdges_.size(), first);
    } else {
        for (row = top; row < first; ++row) AddRowEdges(first);
    }
    row = first;
    if (f == 1) {
        for (; row < end; ++row) {
            if (sampled) sampled->TakePendingSample();
            AddRowEdges(row);
            if (needsSort) {
                needsSort = 0;
                SortActiveEdges();
            }
            ScanlinePass();
        }
    } else {
        while (row < end) {
            if (sampled) sampled->TakePendingSample();
            AddRowEdges(row);
            // Whole-row shortcut: while only pixel-aligned vertical edges are
            // active, rows up to the next bucket with edges are painted at
            // pixel resolution (or skipped when only clip edges are active).
            if (f <= 4 && activeEdgeCounts[2] == 0) {
                int64_t r = int64_t(clip.ymin) + edgeTableRows;
                for (int64_t b = int64_t(row) + 1 - clip.ymin; b < edgeTableRows; ++b)
                    if (edgeTable[b]) {
                        r = clip.ymin + b;
                        break;
                    }
                // Rounded down to a whole pixel. At factor 4, in row 8 with the next edge starting
                // at 21, `until` is 20: pixel rows 2 to 4 take the shortcut and rows 20 to 23 are
                // sampled.
                int32_t until = int32_t(std::min<int64_t>(r, end)) & -f;
                if (until > row) {
                    if (needsSort) {
                        needsSort = 0;
                        SortActiveEdges();
                    }
                    // With factor 1 and a shift set, PaintSpanTo paints straight into the row and
                    // scales x down itself. Both have to be restored before rows are added again.
                    fastShift = Log2Factor();
                    subpixelFactor = 1;
                    if (activeEdgeCounts[1] > 0) {
                        for (; row < until; row += f) FastRows(true, row + f);
                    } else {
                        // Nothing but clip edges is active, so one call retires those that end and
                        // no pixel is written.
                        FastRows(false, until);
                        row = until;
                    }
                    fastShift = 0;
                    subpixelFactor = f;
                    continue;
                }
            }
            // The edges of the first sub-scanline were added at the top of the loop, so the inner
            // loop adds from the second on.
            for (int32_t k = 0; k < f; ++k) {
                if (k > 0) {
                    ++row;
                    AddRowEdges(row);
                }
                if (needsSort) {
                    needsSort = 0;
                    SortActiveEdges();
                }
                ScanlinePass();
            }
            // `row` still lies in this pixel row here, which ResolveRow relies on for the row
            // number. The runs are recycled only after it has read them.
            ResolveRow();
            ++row;
            runPool->Restart();
        }
    }
    // Edges still active past the band are dropped with the pool.
    activeEdges = nullptr;
    activeEdgeCounts[0] = activeEdgeCounts[1] = activeEdgeCounts[2] = 0;
    layeredEdges = 0;
}

// Unlinks the edge and reuses its `next` for the retired list, so a caller walking the active list
// has to fetch the following edge beforehand.
void RasterContext::RetireEdge(RActiveEdge* e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        activeEdges = e->next;
    if (e->next) e->next->prev = e->prev;
    --activeEdgeCounts[e->edgeClass];
    if (!e->plainSolid) --layeredEdges;
    // Reused by the next edge to start, so that a paint needs only as many records as edges
    // are active at once, and those stay in the cache.
    if (!reference_) {
        e->next = retiredEdges_;
        retiredEdges_ = e;
    }
}

// Handles one pixel row of the shortcut, or with `paint` false just the ending of edges. `until`
// is the sub-pixel row at which the next call or pass begins.
void RasterContext::FastRows(bool paint, int32_t until) {
    SetRow(row >> fastShift);
    if (paint) ++fastRowsPainted;
    ClearActiveFills();
    // No active edge has a clipped, layered or non-solid fill, so the variant that keeps folded
    // colours up to date can be used.
    if (paint && layeredEdges == 0 && !reference_) {
        ++plainRowsPainted;
        FastRowEdges<true, true>(until);
    } else if (paint) {
        FastRowEdges<true, false>(until);
    } else {
        FastRowEdges<false, false>(until);
    }
    ClearActiveFills();
}

// No stepping here: all active edges are vertical. An edge ending at or before `until` is not
// needed again, though it still takes part in this row.
template <bool kPaint, bool kPlain>
void RasterContext::FastRowEdges(int32_t until) {
    for (RActiveEdge* e = activeEdges; e;) {
        RActiveEdge* nextE = e->next;
        if (kPaint) ApplyRule<kPlain>(e);
        if (until >= e->endRow) RetireEdge(e);
        e = nextE;
    }
}

// A counting sort by bucket: bucket b owns edges[start[b]] up to edges[start[b + 1]]. For
// registrations in buckets 2, 0, 2 of three, start becomes 0, 1, 1, 3. Filling from the last
// registration back puts the newer of the two bucket 2 edges first, the same order as the linked
// lists.
void RasterContext::BuildBucketLists() {
    // The buckets' edges in bucket order (each bucket's list runs from its latest
    // registration back), gathered from the registrations while their edges were at hand:
    // walking the lists would wait on one scattered edge after another.
    BucketLists& l = ownBuckets_;
    buckets_ = &l;
    l.start.assign(size_t(edgeTableRows) + 1, 0);
    l.edges.resize(registered_.size());
    for (const Registered& r : registered_) ++l.start[size_t(r.bucket) + 1];
    for (size_t i = 1; i < l.start.size(); ++i) l.start[i] += l.start[i - 1];
    std::vector<int32_t>& fill = l.cursor;
    fill.assign(l.start.begin(), l.start.end() - 1);
    for (size_t i = registered_.size(); i-- > 0;)
        l.edges[size_t(fill[size_t(registered_[i].bucket)]++)] = registered_[i].edge;
}

// Hints for the cache, with no effect on the result. The second stage reads the edge itself to
// find its fill, which pays off because the edge was requested a pixel row earlier.
void RasterContext::PrefetchBucket(int32_t r, bool fills) const {
    if (!buckets_ || r < clip.ymin || int64_t(r) - clip.ymin >= edgeTableRows) return;
    const size_t b = size_t(r - clip.ymin);
    for (int32_t i = buckets_->start[b]; i < buckets_->start[b + 1]; ++i) {
        // Both records may straddle two cache lines.
        const REdge* e = buckets_->edges[size_t(i)];
        if (!fills) {
            __builtin_prefetch(e);
            __builtin_prefetch(reinterpret_cast<const char*>(e) + sizeof(REdge) - 1);
        } else if (e->fillA) {
            __builtin_prefetch(e->fillA);
            __builtin_prefetch(reinterpret_cast<const char*>(e->fillA) + 64);
            __builtin_prefetch(reinterpret_cast<const char*>(e->fillA) + 127);
        }
    }
}

// Activates the edges filed under the current `row`. `a` is the row they are set up for, which is
// further down when a band collects edges from above its start.
void RasterContext::AddRowEdges(int32_t a) {
    if (!edgeTable || row < clip.ymin || int64_t(row) - clip.ymin >= edgeTableRows) return;
    // What the rows a little further down will activate is fetched now: their edges two
    // pixel rows ahead, and the fills of those one pixel row ahead.
    const int32_t f = subpixelFactor << fastShift;
    PrefetchBucket(row + 2 * f, false);
    PrefetchBucket(row + f, true);
    const size_t b = size_t(row - clip.ymin);
    if (!edgeTable[b]) return;
    if (buckets_) {
        const int32_t first = buckets_->start[b];
        ActivateEdges(buckets_->edges.data() + first, size_t(buckets_->start[b + 1] - first), a);
        return;
    }
    rowEdges_.clear();
    for (REdge* e = edgeTable[b]; e; e = e->bucketNext) rowEdges_.push_back(e);
    ActivateEdges(rowEdges_.data(), rowEdges_.size(), a);
}

// Makes active records of the edges that reach past row `a` and links them into the list by x. An
// edge whose fill has no context is skipped. If the pool runs out, the remaining edges are left
// out.
void RasterContext::ActivateEdges(REdge* const* edges, size_t count, int32_t a) {
    int32_t f = subpixelFactor;
    std::vector<RActiveEdge*>& starting = startingEdges_;
    starting.clear();
    for (size_t i = 0; i < count; ++i) {
        REdge* e = edges[i];
        if (e->y1 <= a || !e->fillA || !e->fillA->context) continue;
        RActiveEdge* ae = retiredEdges_;
        if (ae)
            retiredEdges_ = ae->next;
        else
            ae = static_cast<RActiveEdge*>(edgePool->Take());
        if (!ae) break;
        // Retired records come back with old values in them, so each is constructed anew.
        new (ae) RActiveEdge;
        SetupEdge(ae, e, a, f == 1);
        bool aligned = e->isLine && e->x0 == e->x1 && (e->x0 & (f - 1)) == 0 &&
                       ((e->y0 & (f - 1)) == 0 || e->y0 < clip.ymin) && ((e->y1 & (f - 1)) == 0 || e->y1 >= clip.ymax);
        // Class 0 is an aligned edge that only bounds a clip, 1 an aligned edge that paints and 2
        // all others. RetireEdge counts down by the same field, which therefore must not change
        // while the edge is active.
        ae->edgeClass = aligned ? (e->fillA->type == kFillNone ? 0 : 1) : 2;
        ++activeEdgeCounts[ae->edgeClass];
        ae->plainSolid = PlainSolid(ae->fillA) && (!ae->fillB || PlainSolid(ae->fillB));
        if (!ae->plainSolid) ++layeredEdges;
        starting.push_back(ae);
    }
    // Sorted by x, the new edges merge into the sorted active list in one pass rather than
    // each searching it.
    // A stable sort; rows mostly start a few edges.
    if (starting.size() <= 64) {
        for (size_t i = 1; i < starting.size(); ++i) {
            RActiveEdge* ae = starting[i];
            size_t j = i;
            for (; j > 0 && starting[j - 1]->x > ae->x; --j) starting[j] = starting[j - 1];
            starting[j] = ae;
        }
    } else {
        std::stable_sort(starting.begin(), starting.end(),
                         [](const RActiveEdge* l, const RActiveEdge* r) { return l->x < r->x; });
    }
    // `p` stays where the last edge went, since the new ones are in ascending order. An equal x
    // puts a new edge before the older ones and after new ones already placed. If stepping has
    // left the list out of order the place may be wrong, but needsSort is then set and the sort
    // precedes the next pass.
    RActiveEdge* p = nullptr;
    for (RActiveEdge* ae : starting) {
        RActiveEdge* q = p ? p->next : activeEdges;
        while (q && q->x < ae->x) {
            p = q;
            q = q->next;
        }
        ae->prev = p;
        ae->next = q;
        if (q) q->prev = ae;
        if (p)
            p->next = ae;
        else
            activeEdges = ae;
        p = ae;
    }
}

// One walk over the rows above the last band serves all bands. An edge starting in a band's own
// rows is found there by the band itself and is handed only to later ones.
void RasterContext::GatherCarriedEdges(int32_t top, int32_t h, int32_t n) {
    // Band i (0 to n, the last one this context's own) starts at top + i * h and takes the
    // edges that began above that row and reach it.
    for (int32_t i = 0; i <= n; ++i) {
        RasterContext* b = i < n ? bands[i] : this;
        b->carriedEdges_.clear();
        b->carriedReady_ = true;
    }
    // Bands of no height all start at `top`, so nothing is carried to them; the empty lists are
    // still marked ready.
    if (h <= 0) return;
    int32_t lastFirst = top + n * h;
    for (int32_t y = top; y < lastFirst; ++y) {
        if (int64_t(y) - clip.ymin >= edgeTableRows) break;
        const size_t b = size_t(y - clip.ymin);
        auto carry = [&](REdge* e) {
            // With top = 0, h = 132 and n = 2, an edge from row 10 to 200 is tried from i = 1: it
            // reaches past 132 and is carried to band 1, and stops at band 2, which starts at 264.
            for (int32_t i = (y - top) / h + 1; i <= n; ++i) {
                int32_t first = top + i * h;
                if (e->y1 <= first) break;
                (i < n ? bands[i] : this)->carriedEdges_.push_back(e);
            }
        };
        if (buckets_) {
            for (int32_t k = buckets_->start[b]; k < buckets_->start[b + 1]; ++k) carry(buckets_->edges[size_t(k)]);
        } else {
            for (REdge* e = edgeTable[b]; e; e = e->bucketNext) carry(e);
        }
    }
}

namespace {

constexpr int32_t kFixedMin = -32768, kFixedMax = 32767;

// NaN gives 0. The limit of about 2^30 leaves room for adding or subtracting two such values in 32
// bits.
inline int32_t ClampToInt(double v) {
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, -1073741824.0, 1073741823.0));
}

// Halves go upwards: 1.5 becomes 2 and -1.5 becomes -1.
inline int32_t RoundFixed(int64_t p) { return int32_t(std::clamp<int64_t>((p + 0x8000) >> 16, INT32_MIN, INT32_MAX)); }

bool FitsFixed(const REdge* e) {
    for (int32_t v : {e->x0, e->y0, e->cx, e->cy, e->x1, e->y1})
        if (v < kFixedMin || v > kFixedMax) return false;
    return true;
}

}  // namespace

// Prepares the record so that a->x is the crossing at row r, with the increments for the rows
// after it. `whole` selects curve stepping for one sample per pixel row.
void RasterContext::SetupEdge(RActiveEdge* a, REdge* e, int32_t r, bool whole) {
    // Coordinates beyond the 16.16 range step in floating point rather than
    // wrap around (which would throw the edge across the target).
    bool useFloat = floatStepping || !FitsFixed(e);
    int64_t dy = int64_t(e->y1) - e->y0;
    if (e->isLine) {
        if (useFloat) {
            a->stepping = kStepFloatLine;
            float slope = dy != 0 ? float(int64_t(e->x1) - e->x0) / float(dy) : 0.0f;
            a->fposX = float(e->x0);
            a->fposY = float(e->y0);
            a->fstepX = slope;
            // Computed from the start point for the given row and not by adding up slopes, so
            // rounding errors do not build up down a long edge.
            a->x = ClampToInt(std::nearbyint(slope * float(int64_t(r) - e->y0) + a->fposX));
            if (slope == 0) a->stepping = kStepVertical;
        } else {
            a->stepping = kStepFixedLine;
            // The slope in 16.16. From (0, 0) to (10, 4) it is 163840, or 2.5, and at row 1 the
            // rounded x is 3. A horizontal edge gets slope 0 rather than a division by zero.
            int64_t dx = dy != 0 ? (int64_t(e->x1 - e->x0) << 16) / dy : 0;
            a->posX = (int64_t(e->x0) << 16) + int64_t(r - e->y0) * dx;
            a->stepX = dx;
            a->x = RoundFixed(a->posX);
            if (dx == 0) a->stepping = kStepVertical;
        }
    } else {
        // Very tall curves take at most 2^20 steps; short ones two per row.
        int32_t n = int32_t(std::clamp<int64_t>(2 * dy, 1, 1 << 20));
        a->stepsLeft = n;
        if (useFloat) {
            a->stepping = whole ? kStepFloatCurveWhole : kStepFloatCurve;
            const float t = 1.0f / float(n), tt = t * t;
            // Forward differences of the quadratic: the step starts as 2 (c - p0) / n and grows by
            // 2 (p0 - 2c + p1) / n^2 at each step, so following the curve costs additions only.
            a->fstepX = float(2 * (int64_t(e->cx) - e->x0)) * t;
            a->fstepY = float(2 * (int64_t(e->cy) - e->y0)) * t;
            a->fstep2X = float(2 * (int64_t(e->x0) - 2 * int64_t(e->cx) + e->x1)) * tt;
            a->fstep2Y = float(2 * (int64_t(e->y0) - 2 * int64_t(e->cy) + e->y1)) * tt;
            a->fposX = float(e->x0);
            a->fposY = float(e->y0);
            a->x = e->x0;
        } else {
            a->stepping = whole ? kStepFixedCurveWhole : kStepFixedCurve;
            // T is 1 / n with 24 fraction bits and T2 is 2 / n^2 with as many. For n = 2, T = 2^23
            // and T2 = 2^23, which is 0.5. StepEdge shifts the steps right by 8 to add them to the
            // 16.16 position.
            int64_t T = 0x1000000 / n;
            int64_t T2 = ((T * T + 0x800000) >> 23) & ~int64_t(1);
            a->stepX = int64_t(e->cx - e->x0) * 2 * T;
            a->stepY = int64_t(e->cy - e->y0) * 2 * T;
            a->step2X = (int64_t(e->x0) - 2 * int64_t(e->cx) + e->x1) * T2;
            a->step2Y = (int64_t(e->y0) - 2 * int64_t(e->cy) + e->y1) * T2;
            a->posX = int64_t(e->x0) << 16;
            a->posY = int64_t(e->y0) << 16;
            a->x = e->x0;
        }
        // Set up at a later row: step there from the start point (the chord
        // correction of whole-pixel stepping then runs from the start).
        if (e->y0 < r) StepEdge(a, r - 1);
    }
    // The row after the last one covered: an edge from 4 to 8 counts in rows 4, 5, 6 and 7.
    a->endRow = e->y1;
    // A scan writes winding, list links and the sampled colour into its fills, so bands running at
    // the same time need copies of their own.
    a->fillA = e->fillA ? e->fillA->GetBandCopy(this) : nullptr;
    a->fillB = e->fillB ? e->fillB->GetBandCopy(this) : nullptr;
    a->direction = e->direction;
    a->rule = e->rule;
}

// Takes x from row r to row r + 1. The fixed-point line simply adds one slope, so it has to be
// called once for each row; the other kinds work out how far to go from r.
void RasterContext::StepEdge(RActiveEdge* a, int32_t r) {
    int32_t old = a->x;
    int32_t target = r + 1;
    switch (a->stepping) {
        case kStepFixedLine:
            a->posX += a->stepX;
            a->x = RoundFixed(a->posX);
            break;
        case kStepFloatLine:
            a->x = ClampToInt(std::nearbyint((float(target) - a->fposY) * a->fstepX + a->fposX));
            break;
        case kStepFixedCurve:
        case kStepFixedCurveWhole: {
            int64_t X0 = a->posX, Y0 = a->posY, goal = int64_t(target) << 16;
            // Runs until the curve has reached the row or its steps are used up, and so may end a
            // little below the row.
            while (a->posY < goal && a->stepsLeft > 0) {
                a->posX += a->stepX >> 8;
                a->posY += a->stepY >> 8;
                a->stepX += a->step2X;
                a->stepY += a->step2Y;
                --a->stepsLeft;
            }
            // Without a step since the last call both positions are equal, and the division below
            // would be by zero.
            if (a->stepping == kStepFixedCurveWhole && a->posY != Y0) {
                // Back along the chord from the previous position to the row: the product
                // rounded to 16.16, divided with one extra bit, rounded half away from zero.
                __int128 p = (__int128)(goal - a->posY) * (a->posX - X0);
                p = ((p + 0x8000) >> 16) * 0x10000;
                __int128 q = (p * 2) / (a->posY - Y0);
                q = q >= 0 ? (q + 1) / 2 : (q - 1) / 2;
                int64_t corr = int64_t(std::clamp<__int128>(q, INT32_MIN, INT32_MAX));
                a->x = RoundFixed(a->posX + corr);
            } else {
                a->x = RoundFixed(a->posX);
            }
            // Set without comparing, where a line does so only if its x has changed.
            needsSort = 1;
            return;
        }
        case kStepFloatCurve:
        case kStepFloatCurveWhole: {
            const float X0 = a->fposX, Y0 = a->fposY, goal = float(target);
            while (a->fposY < goal && a->stepsLeft > 0) {
                a->fposX += a->fstepX;
                a->fposY += a->fstepY;
                a->fstepX += a->fstep2X;
                a->fstepY += a->fstep2Y;
                --a->stepsLeft;
            }
            float x = a->fposX;
            if (a->stepping == kStepFloatCurveWhole && a->fposY != Y0)
                x = a->fposX + (goal - a->fposY) * (a->fposX - X0) / (a->fposY - Y0);
            a->x = ClampToInt(std::nearbyint(x));
            needsSort = 1;
            return;
        }
        default: return;
    }
    if (a->x != old) needsSort = 1;
}

// An insertion sort, cheap because the order changes little from row to row. Edges with the same x
// keep their order, as only a strictly greater x is passed.
void RasterContext::SortActiveEdges() {
    RActiveEdge* e = activeEdges ? activeEdges->next : nullptr;
    while (e) {
        RActiveEdge* nextE = e->next;
        RActiveEdge* p = e->prev;
        if (p && p->x > e->x) {
            // Unlink e and move it back past every edge with a greater x.
            p->next = e->next;
            if (e->next) e->next->prev = p;
            while (p && p->x > e->x) p = p->prev;
            if (!p) {
                e->prev = nullptr;
                e->next = activeEdges;
                activeEdges->prev = e;
                activeEdges = e;
            } else {
                e->prev = p;
                e->next = p->next;
                if (p->next) p->next->prev = e;
                p->next = e;
            }
        }
        e = nextE;
    }
}

// Runs before and after each pass so that every row starts with all fills outside. A fill whose
// closing edge is missing is dropped here without a span being painted for it.
void RasterContext::ClearActiveFills() {
    for (RFillStyle* f = activeFills; f;) {
        RFillStyle* n = f->activeNext;
        f->winding = 0;
        f->activeNext = f->activePrev = nullptr;
        f = n;
    }
    activeFills = activeFillsBottom = nullptr;
}

namespace {

// Hides all below it wherever it is active. A clip chain rules that out, since the clip may switch
// the fill off, and so does a layer.
inline bool PlainOpaque(const RFillStyle* f) { return f->compositeMode == 0 && f->clipChain == nullptr && !f->colourList; }

// Within a pass whose fills are all plain solid colours only the composite mode tells.
template <bool kPlain>
inline bool PlainOpaqueIn(const RFillStyle* f) {
    return kPlain ? f->compositeMode == 0 : PlainOpaque(f);
}

// The fill shows only where all clips of its chain are inside at the same time; one with winding 0
// is enough to hide it.
inline bool ClippedAway(const RFillStyle* f) {
    for (const RFillStyle* c = f->clipChain; IsClipFill(c); c = c->clipChain)
        if (c->winding == 0) return true;
    return false;
}

}  // namespace

// Links F into the active list, which runs from the topmost fill down by falling sequence. The
// span left of x is painted first, while the list still shows what it contains. If an opaque fill
// above hides F, nothing is painted and spanStart stays, so that fill's span goes on unbroken.
template <bool kPlain>
void RasterContext::InsertFill(RFillStyle* F, int32_t x) {
    // As unsigned values, shape numbers from 0x8000 on still sort above the lower ones.
    uint32_t k = uint32_t(F->sequence);
    RFillStyle* above = nullptr;  // F goes below this one
    bool visible = true;
    if (activeFillsBottom && uint32_t(activeFillsBottom->sequence) >= k) {
        above = activeFillsBottom;
        for (RFillStyle* p = activeFills; p; p = p->activeNext)
            if (PlainOpaqueIn<kPlain>(p)) visible = false;
    } else {
        for (RFillStyle* p = activeFills; p && uint32_t(p->sequence) > k; p = p->activeNext) {
            if (PlainOpaqueIn<kPlain>(p)) visible = false;
            above = p;
        }
    }
    if (visible) PaintSpanTo<kPlain>(x);
    F->activePrev = above;
    F->activeNext = above ? above->activeNext : activeFills;
    if (F->activeNext)
        F->activeNext->activePrev = F;
    else
        activeFillsBottom = F;
    if (above)
        above->activeNext = F;
    else
        activeFills = F;
    F->insertHint = above;
    // Must follow the linking, as the fold reads the neighbours of F.
    if (kPlain) FoldIn(F);
}

// The counterpart of InsertFill: the span up to x is painted with F still in the list, unless an
// opaque fill above hides it.
template <bool kPlain>
void RasterContext::RemoveFill(RFillStyle* F, int32_t x) {
    bool visible = true;
    for (RFillStyle* p = activeFills; p && p != F; p = p->activeNext)
        if (PlainOpaqueIn<kPlain>(p)) {
            visible = false;
            break;
        }
    if (visible) PaintSpanTo<kPlain>(x);
    if (F->activePrev)
        F->activePrev->activeNext = F->activeNext;
    else if (activeFills == F)
        activeFills = F->activeNext;
    if (F->activeNext)
        F->activeNext->activePrev = F->activePrev;
    else if (activeFillsBottom == F)
        activeFillsBottom = F->activePrev;
    // Runs after the neighbours are joined and before F's own links are cleared, since it starts
    // from the fill above F.
    if (kPlain) RefoldFrom(F->activePrev);
    F->activeNext = F->activePrev = nullptr;
}

// The winding changes after the span has been painted. A fill that serves as a clip must still
// count as it did left of x while that span is tested against it.
template <bool kPlain>
void RasterContext::ToggleFill(RFillStyle* f, int32_t x) {
    if (!f) return;
    if (f->winding == 0) {
        InsertFill<kPlain>(f, x);
        f->winding = 1;
    } else {
        RemoveFill<kPlain>(f, x);
        f->winding = 0;
    }
}

// Switches fills for one crossing. Under the two-fill rule an edge leaves one fill and enters the
// other at the same x, so the second toggle finds an empty span.
template <bool kPlain>
void RasterContext::ApplyRule(RActiveEdge* e) {
    int32_t x = e->x;
    switch (e->rule) {
        case REdge::kRuleEvenOdd:
            ToggleFill<kPlain>(e->fillA, x);
            break;
        case REdge::kRuleTwoFills:
            ToggleFill<kPlain>(e->fillA, x);
            ToggleFill<kPlain>(e->fillB, x);
            break;
        case REdge::kRuleNonZero: {
            RFillStyle* f = e->fillA;
            if (!f) break;
            int32_t w = f->winding;
            if (w == 0) {
                // The span before x is painted while the fill is still outside, so a clip
                // does not gate it yet.
                if (e->direction != 0) InsertFill<kPlain>(f, x);
                f->winding = e->direction;
            } else {
                // Only a change between zero and non-zero paints. With directions 1, 1, -1, -1 the
                // count goes 1, 2, 1, 0: inserted at the first edge, removed at the fourth.
                w += e->direction;
                if (w == 0) RemoveFill<kPlain>(f, x);
                f->winding = w;
            }
            break;
        }
        default: break;
    }
}

// Handles one row or sub-scanline: the edges from left to right switch their fills, then move to
// the next row or retire.
void RasterContext::ScanlinePass() {
    if (subpixelFactor == 1 || fastShift) {
        SetRow(row >> fastShift);
    } else {
        // The first sub-scanline of a pixel row starts with a single run over the whole clip
        // width, which later spans split. Clearing the header is enough, as the fill slots are
        // read only as far as the counts say.
        if (!firstRun) {
            RCoverageRun* r = static_cast<RCoverageRun*>(runPool->Take());
            if (!r) return;
            std::memset(r, 0, sizeof(RCoverageRun));
            r->x0 = clip.xmin;
            r->x1 = clip.xmax;
            firstRun = r;
        }
        // Spans come from left to right, so the cursor has to go back to the start for each
        // sub-scanline.
        runCursor = firstRun;
    }
    ClearActiveFills();
    for (RActiveEdge* e = activeEdges; e;) {
        RActiveEdge* nextE = e->next;
        ApplyRule<false>(e);
        if (row + 1 < e->endRow) {
            // Straight edges step inline; the rest through the general stepper.
            if (e->stepping == kStepFixedLine) {
                int32_t old = e->x;
                e->posX += e->stepX;
                e->x = RoundFixed(e->posX);
                if (e->x != old) needsSort = 1;
            } else if (e->stepping != kStepVertical) {
                StepEdge(e, row);
            }
        } else {
            RetireEdge(e);
        }
        e = nextE;
    }
    ClearActiveFills();
}

void RasterContext::SpanPaint(int32_t x) { PaintSpanTo<false>(x); }

template <bool kPlain>
void RasterContext::PaintSpanTo(int32_t x) {
    // The span starts where the last call ended. Nothing needs to reset spanStart for a new row:
    // with no fill active, the call just moves it to the first edge.
    int32_t x0 = spanStart;
    spanStart = x;
    if (!activeFills) return;
    if (!kPlain && subpixelFactor > 1 && !fastShift) {
        RecordSpan(x0, x);
        return;
    }
    int32_t L = 255;
    // In the shortcut the coordinates are still sub-pixels and become pixels here. The limit is
    // the one RecordInto applies, so shortcut rows and sampled rows keep the same fills.
    if (fastShift) {
        L = maxFillsPerSample;
        x0 >>= fastShift;
        x >>= fastShift;
    }
    x0 = std::max(x0, targetBounds.xmin);
    x = std::min(x, targetBounds.xmax);
    if (x0 >= x) return;
    if (!reference_ && PaintFoldedSolids<kPlain>(x0, x, L)) return;
    // The fills that matter, topmost first, ending at the first opaque one. Past the limit the
    // last slot is overwritten, so the bottom of the stack survives and the fills just above it
    // are lost. With a limit of 12 and 14 fills, the first 11 and the 14th remain.
    RFillStyle* recorded[256];
    int32_t n = 0;
    for (RFillStyle* f = activeFills; f; f = f->activeNext) {
        if (ClippedAway(f)) continue;
        if (f->type == kFillNone && f->clipChain) continue;
        if (n < L)
            recorded[n++] = f;
        else
            recorded[n - 1] = f;
        if (f->compositeMode == 0) break;
    }
    if (n == 0) return;
    if (recorded[0]->compositeMode == 0) {
        recorded[0]->paintRun(recorded[0], x0, x, 1);
        return;
    }
    CompositeSpan(x0, x, recorded, n);
}

// Packs the four lanes into one ARGB value: 0x00FF003300220011 becomes 0xFF332211. The direct
// store is taken only when rowPixels is the row the window was computed for.
[[gnu::always_inline]] inline void RasterContext::StoreFolded(int32_t x0, int32_t x1, uint64_t c) {
    const uint32_t packed =
        uint32_t((c & 0xFF) | ((c >> 8) & 0xFF00) | ((c >> 16) & 0xFF0000) | ((c >> 24) & 0xFF000000));
    if (rowPixels == windowRow_ && x0 >= windowFirst_ && x1 <= windowEnd_ && x0 < x1) {
        // Within the row's window: what StoreConstantPacked would write, without its checks.
        uint32_t* p = reinterpret_cast<uint32_t*>(rowPixels + (int64_t(x0) + rowOffset) * 4);
        const int32_t n = x1 - x0;
        if (n <= 4) {
            for (int32_t i = 0; i < n; ++i) p[i] = packed;
        } else {
            std::fill(p, p + n, packed);
        }
    } else if (x1 - x0 <= kRunChunk) {
        StoreConstantInRow(x0, x1, packed);
    } else {
        StoreConstantPacked(this, x0, x1, packed);
    }
}

// Brings the folded colours up to date from g upwards; activePrev leads to the fill above. A
// translucent fill with nothing below has no base to lie on and is marked unusable, and the mark
// passes on to the fills over it.
[[gnu::always_inline]] inline void RasterContext::RefoldFrom(RFillStyle* g) {
    // An opaque fill's colour does not depend on what lies below it.
    for (; g && g->compositeMode != 0; g = g->activePrev) {
        const RFillStyle* below = g->activeNext;
        const uint64_t s = LanesOf(g->colour);
        if (!below || (below->foldedColour & kNoFold) || (s & ~kLaneLowBytes)) {
            g->foldedColour = kNoFold;
        } else {
            g->foldedColour = SourceOverLanes(s, below->foldedColour);
            g->foldedCount = below->foldedCount + 1;
        }
    }
}

// An opaque fill is the base of a fold, with its own colour and a count of 1. Only then can the
// fills above it be folded again. A translucent one starts from the fold of its lower neighbour.
[[gnu::always_inline]] inline void RasterContext::FoldIn(RFillStyle* F) {
    if (F->compositeMode == 0) {
        const uint64_t c = LanesOf(F->colour);
        F->foldedColour = (c & ~kLaneLowBytes) ? kNoFold : c;
        F->foldedCount = 1;
        RefoldFrom(F->activePrev);
    } else {
        RefoldFrom(F);
    }
}

// False means that nothing was painted and the general path has to do it. Both variants leave a
// lone or topmost opaque fill to its run procedure, and both need StoreRun as the store procedure,
// because StoreFolded writes packed pixels itself.
template <bool kPlain>
bool RasterContext::PaintFoldedSolids(int32_t x0, int32_t x1, int32_t limit) {
    if (kPlain) {
        // The fills keep the colour a span under them shows, folded as they were inserted.
        const RFillStyle* top = activeFills;
        // A fold of more fills than the limit is not used, since the general path would leave some
        // of them out and give another colour.
        if (top->compositeMode == 0 || (top->foldedColour & kNoFold) || top->foldedCount > limit ||
            storeRun != StoreRun)
            return false;
        StoreFolded(x0, x1, top->foldedColour);
        return true;
    }
    // Translucent solid colours over an opaque one, none clipped or layered, is what most
    // spans of flat artwork hold: their colour is folded as CompositeSpan folds it, on all
    // four lanes of a RunPixel at once, without collecting the fills first.
    constexpr int32_t kMaxFolded = 32;
    uint64_t colours[kMaxFolded];
    // Longer stacks fall back to the general path and are not cut short.
    const int32_t cap = std::min(limit, kMaxFolded);
    int32_t n = 0;
    uint64_t any = 0;
    RFillStyle* f = activeFills;
    for (; f; f = f->activeNext) {
        if (!PlainSolid(f) || n == cap) return false;
        const uint64_t c = LanesOf(f->colour);
        colours[n++] = c;
        any |= c;
        if (f->compositeMode == 0) break;
    }
    // No opaque colour below, or one alone (its own run procedure paints it), or a lane
    // beyond 8 bits, which the packed products would carry into its neighbour.
    if (!f || n < 2 || (any & ~kLaneLowBytes) || storeRun != StoreRun) return false;
    uint64_t c = colours[n - 1];
    // From the opaque colour up to the topmost, as source-over depends on the order.
    for (int32_t i = n - 2; i >= 0; --i) c = SourceOverLanes(colours[i], c);
    StoreFolded(x0, x1, c);
    return true;
}

// Composites fills[n - 1], the bottom, up to fills[0] into a buffer on the stack, in pieces of at
// most kRunChunk pixels, and stores each piece.
void RasterContext::CompositeSpan(int32_t x0, int32_t x1, RFillStyle** fills, int32_t n) {
    if (n <= 0) return;
    RunPixel buf[kRunChunk];
    for (int32_t a = x0; a < x1; a += kRunChunk) {
        int32_t b = std::min(a + kRunChunk, x1), w = b - a;
        RFillStyle* B = fills[n - 1];
        int32_t remaining = n;
        // A bottom that is translucent or layered lies on whatever loadRun supplies, unless it is
        // an erasing fill, which starts from transparency.
        if (B->compositeMode != 0 || B->colourList) {
            if (B->type == kFillErase)
                std::fill(buf, buf + w, RunPixel{});
            else
                loadRun(this, a, b, buf);
        } else if (B->type != kFillSolid) {
            if (B->type == kFillGlyphLcd)
                loadRun(this, a, b, buf);
            else if (B->type == kFillNone || B->blendRun == NoOpSpan)
                std::fill(buf, buf + w, RunPixel{});  // paints nothing of its own
        } else {
            RunPixel c = B->colour;
            remaining = n - 1;
            // Plain solids directly above a solid bottom are folded into one colour before the
            // buffer is touched. The first fill of another kind ends this, and the loop further
            // down takes over from it.
            while (remaining > 0) {
                RFillStyle* F = fills[remaining - 1];
                if (F->type != kFillSolid || F->colourList) break;
                c = SourceOverMasked(F->colour, c);
                --remaining;
            }
            // One colour for the whole chunk: stored without the run buffer.
            if (remaining == 0 && storeRun == StoreRun) {
                StoreConstantRun(this, a, b, c);
                continue;
            }
            std::fill(buf, buf + w, c);
        }
        while (remaining > 0) {
            RFillStyle* F = fills[remaining - 1];
            if (F->colourList) {
                // Returns how many fills are left to composite, as it may deal with more than one.
                remaining = CompositeLayersSpan(fills, remaining, a, b, buf, -1);
            } else {
                F->blendRun(F, a, b, buf);
                --remaining;
            }
        }
        storeRun(this, a, b, buf, 0);
    }
}

// --- coverage runs -----------------------------------------------------

RCoverageRun* RasterContext::SplitRun(RCoverageRun* run, int32_t at) {
    // Cuts the run at `at`: a run from 0 to 400 cut at 100 becomes 0 to 100 and a new one from 100
    // to 400 with the same record. Null if the pool is exhausted, with the run unchanged.
    RCoverageRun* r = static_cast<RCoverageRun*>(runPool->Take());
    if (!r) return nullptr;
    if (run->layered) {
        // Only the recorded fills of each sub-scanline are ever read.
        std::memcpy(r, run, sizeof(RCoverageRun));
        for (int32_t k = 0; k < run->count; ++k)
            std::memcpy(r->Row(k), run->Row(k), size_t(run->fillCounts[k]) * sizeof(RFillStyle*));
    } else {
        std::memcpy(r, run, sizeof(RCoverageRun));
        // A run that is not layered has one opaque fill per recorded sub-scanline, so the first
        // slot is all there is to copy.
        for (int32_t k = 0; k < run->count; ++k) r->Row(k)[0] = run->Row(k)[0];
    }
    r->x0 = at;
    run->x1 = at;
    r->next = run->next;
    run->next = r;
    return r;
}

// Adds the visible fills of the current sub-scanline as the next row of the run. `count` tells how
// many sub-scanlines had any fill, not which ones, so a count below the factor means partial
// coverage.
void RasterContext::RecordInto(RCoverageRun* R) {
    int32_t k = R->count;
    if (k >= subpixelFactor) return;
    RFillStyle** slots = R->Row(k);
    RFillStyle** row0 = R->Row(0);
    int32_t i = 0;
    for (RFillStyle* f = activeFills; f; f = f->activeNext) {
        if (f->clipChain && (f->type == kFillNone || ClippedAway(f))) continue;
        if (i >= maxFillsPerSample) i = maxFillsPerSample - 1;
        slots[i] = f;
        // Compared with the first recorded sub-scanline. As long as nothing differs, ResolveRow
        // can treat the run as one uniform strip.
        if (k > 0 && (i >= R->fillCounts[0] || f != row0[i])) R->varies = 1;
        if (f->type != kFillSolid) R->nonSolid = 1;
        ++i;
        // Leaves before `layered` is set, so a single opaque fill keeps the run unlayered, and
        // such runs take the direct path in ResolveRow.
        if (f->compositeMode == 0) break;
        if (f->type == kFillGlyphLcd || f->colourList) {
            R->needsBackdrop = 1;
            R->nonSolid = 1;
        }
        R->layered = 1;
    }
    // A sub-scanline with nothing visible adds no row. The last test catches a shorter stack,
    // which the comparison by slot does not notice.
    if (i > 0) {
        R->fillCounts[k] = uint8_t(i);
        R->count = k + 1;
        if (i != R->fillCounts[0]) R->varies = 1;
    }
}

// Cuts the runs so that the span covers whole runs, and records the fills into those. A run from 0
// to 400 with a span from 100 to 160 becomes three, the middle one gets the record and the cursor
// stays at 160. A null cursor ends recording for this sub-scanline.
void RasterContext::RecordSpan(int32_t x0, int32_t x) {
    RCoverageRun* c = runCursor;
    if (!c || c->x0 >= x) return;
    while (c && c->x1 <= x0) c = c->next;
    if (!c) {
        runCursor = nullptr;
        return;
    }
    if (c->x0 < x0) {
        c = SplitRun(c, x0);
        if (!c) {
            runCursor = nullptr;
            return;
        }
    }
    for (;;) {
        if (c->x0 >= x) break;
        if (c->x1 > x) {
            RCoverageRun* right = SplitRun(c, x);
            if (!right) {
                runCursor = nullptr;
                return;
            }
            RecordInto(c);
            c = right;
            break;
        }
        RecordInto(c);
        if (!c->next) {
            runCursor = nullptr;
            return;
        }
        c = c->next;
    }
    runCursor = c;
}

namespace {

// Samples a fill once per pixel and keeps the colour in the fill, since several sub-scanlines and
// runs may ask for the same pixel.
inline RunPixel FillColourAt(RFillStyle* F, int32_t x, uint32_t key) {
    if (F->type != kFillSolid && F->pixelKey != key) {
        F->samplePixel(F, x);
        F->pixelKey = key;
    }
    return F->colour;
}

}  // namespace

// Adds up the run's colour at pixel x over its recorded sub-scanlines, without dividing. Three
// recorded sub-scanlines of a solid 200 give 600. Those not recorded add nothing and count as
// transparent once the caller has divided.
void RCoverageRun::ColourAt(int32_t x, int32_t y, uint32_t sums[4]) {
    sums[0] = sums[1] = sums[2] = sums[3] = 0;
    if (count <= 0) return;
    // The low 16 bits of x, with y above them: x = 5, y = 3 gives 0x00030005.
    uint32_t key = uint32_t(x & 0xFFFF) | (uint32_t(y) << 16);
    // Summed in locals, which the fills' stores cannot alias.
    uint32_t sb = 0, sg = 0, sr = 0, sa = 0;
    // Its destructor writes the totals on each way out of the function, the early return included.
    struct Flush {
        uint32_t* out;
        uint32_t &b, &g, &r, &a;
        ~Flush() {
            out[0] = b;
            out[1] = g;
            out[2] = r;
            out[3] = a;
        }
    } flush{sums, sb, sg, sr, sa};
    auto add = [&](const RunPixel& c, uint32_t times) {
        sb += uint32_t(c.b) * times;
        sg += uint32_t(c.g) * times;
        sr += uint32_t(c.r) * times;
        sa += uint32_t(c.a) * times;
    };
    // Linear light: every sub-scanline's colour is averaged as linear values
    // (runs of one fill as well as layered ones, so the conversion back
    // never brightens colours that were not converted).
    auto linear = [](RFillStyle* F) {
        // A factor of 8 or more is the same condition as the shift of at least 3 by which
        // ResolveRow and PartialPixel convert back. The two have to agree, or linear sums would be
        // stored as if they were sRGB.
        return F->context && F->context->linearLight && F->context->subpixelFactor >= 8;
    };
    if (!layered) {
        if (varies) {
            // Neighbouring sub-scanlines mostly hold the same fill: its colour
            // is taken once and counted for each of them.
            for (int32_t k = 0; k < count;) {
                RFillStyle* F = Row(k)[0];
                int32_t same = 1;
                while (k + same < count && Row(k + same)[0] == F) ++same;
                RunPixel c = FillColourAt(F, x, key);
                // The sole fill of an unlayered row is opaque, so the alpha left by its sampler is
                // replaced. An erasing fill keeps its own.
                if (F->type != kFillSolid && F->type != kFillErase) c.a = 255;
                if (linear(F)) SrgbToLinear(c);
                add(c, uint32_t(same));
                k += same;
            }
        } else {
            RFillStyle* F = Row(count - 1)[0];
            RunPixel c = FillColourAt(F, x, key);
            if (F->type != kFillSolid && F->type != kFillErase) c.a = 255;
            if (linear(F)) SrgbToLinear(c);
            add(c, uint32_t(count));
        }
        return;
    }
    // Without variation one sub-scanline stands for all and is counted that many times.
    int32_t firstK = varies ? 0 : count - 1;
    for (int32_t k = count - 1; k >= firstK; --k) {
        int32_t m = fillCounts[k];
        RFillStyle** fl = Row(k);
        RFillStyle* bottom = fl[m - 1];
        RasterContext* rc = bottom->context;
        RunPixel c{};
        // Text on sub-pixels and blend modes depend on what lies beneath, so the stack is built up
        // from the pixel already in the row. The other stacks are folded by themselves, keeping
        // their alpha for the later blend onto the target.
        if (needsBackdrop) {
            if (bottom->type == kFillErase || !rc || !rc->rowPixels) {
                c = RunPixel{};
            } else {
                rc->loadRun(rc, x, x + 1, &c);
            }
            int32_t rem = m;
            while (rem > 0) {
                RFillStyle* F = fl[rem - 1];
                if (F->type == kFillGlyphLcd) {
                    // Sub-pixel text composites onto what lies below it.
                    F->colour = c;
                    F->samplePixel(F, x);
                    c = F->colour;
                    --rem;
                } else if (F->colourList && rc) {
                    rem = rc->CompositeLayersAtPixel(fl, rem, x, key, c, -1);
                } else {
                    c = SourceOverMasked(FillColourAt(F, x, key), c);
                    --rem;
                }
            }
        } else {
            c = FillColourAt(bottom, x, key);
            for (int32_t i = m - 2; i >= 0; --i) c = SourceOverMasked(FillColourAt(fl[i], x, key), c);
        }
        if (linear(bottom)) SrgbToLinear(c);
        add(c, varies ? 1u : uint32_t(count));
    }
}

namespace {

// Collects the shares of several runs in one pixel. The weight is the run's width in sub-pixels,
// so a fully covered pixel adds up to factor squared times the colour, and Flush shifts by 2s. At
// factor 4, full-height white two sub-pixels wide gives 1020 * 2 >> 4 = 127.
struct PartialPixel {
    RasterContext* rc = nullptr;
    uint32_t sums[4] = {};
    int32_t x = -32000;
    int32_t xmin = 0, xmax = 0;

    void Add(const uint32_t v[4], uint32_t w) {
        for (int l = 0; l < 4; ++l) sums[l] += v[l] * w;
    }
    // An x of -32000 means no pixel has been started.
    void Flush(int32_t s) {
        if (x != -32000) {
            if (sums[3] != 0) {
                RunPixel p{uint16_t((sums[0] >> (2 * s)) & 0xFF), uint16_t((sums[1] >> (2 * s)) & 0xFF),
                           uint16_t((sums[2] >> (2 * s)) & 0xFF), uint16_t((sums[3] >> (2 * s)) & 0xFF)};
                if (rc->linearLight && s >= 3) p = LinearToSrgb(sums, 2 * s);
                rc->WritePixel(x, p);
            } else if (!rc->compositeOnTarget && x >= xmin && x < xmax) {
                rc->WritePixel(x, RunPixel{});
            }
        }
        sums[0] = sums[1] = sums[2] = sums[3] = 0;
    }
    // Runs come from left to right, so a new x means that the pixel before is complete.
    void MoveTo(int32_t nx, int32_t s) {
        if (x != nx) {
            Flush(s);
            x = nx;
        }
    }
};

}  // namespace

// A translucent pixel is blended with the target only when the paint composites on it; otherwise
// it replaces what is there.
void RasterContext::WritePixel(int32_t x, RunPixel p) {
    if (p.a != 255 && compositeOnTarget) {
        RunPixel t{};
        loadRun(this, x, x + 1, &t);
        RunPixel o = SourceOverMasked(p, t);
        storeRun(this, x, x + 1, &o, 0);
        return;
    }
    storeRun(this, x, x + 1, &p, 0);
}

// Turns the runs of one pixel row into pixels: the partly covered ends go through the accumulator,
// the whole pixels between them are written directly.
void RasterContext::ResolveRow() {
    int32_t s = Log2Factor(), f = subpixelFactor;
    int32_t y = row >> s;
    // Precedes any sampling, since backdrop pixels are read from the selected row.
    SetRow(y);
    PartialPixel acc;
    acc.rc = this;
    acc.xmin = clip.xmin >> s;
    acc.xmax = clip.xmax >> s;
    RCoverageRun* R = firstRun;
    // The runs are recycled after this row, so the next sub-scanline has to start a fresh list.
    firstRun = nullptr;
    runCursor = nullptr;
    uint32_t v[4];
    RunPixel buf[kRunChunk];
    for (; R; R = R->next) {
        if (R->count <= 0 || R->x1 <= R->x0) continue;
        // At factor 4 a run from 6 to 17 gives d = 1, a = 2, e = 4, b = 1: pixel 1 gets weight 2,
        // pixels 2 and 3 are whole and pixel 4 gets weight 1.
        int32_t d = R->x0 >> s, a = R->x0 & (f - 1), e = R->x1 >> s, b = R->x1 & (f - 1);
        // The run starts and ends in the same pixel, so its whole width b - a is the weight.
        if (d == e) {
            R->ColourAt(e, y, v);
            acc.MoveTo(e, s);
            acc.Add(v, uint32_t(b - a));
            continue;
        }
        if (a != 0) {
            R->ColourAt(d, y, v);
            acc.MoveTo(d, s);
            acc.Add(v, uint32_t(f - a));
            ++d;
        }
        // With missing sub-scanlines or a translucent stack the result may let the target show
        // through and has to be blended with it.
        bool partial = R->count != f || R->layered;
        bool perPixel = R->varies || R->count != f;
        for (int32_t c0 = d; c0 < e; c0 += kRunChunk) {
            int32_t c1 = std::min(c0 + kRunChunk, e), w = c1 - c0;
            if (perPixel) {
                for (int32_t i = 0; i < w; ++i) {
                    // For solid fills the sums of the first pixel hold for the whole piece.
                    if (i == 0 || R->nonSolid) R->ColourAt(c0 + i, y, v);
                    // Full width leaves only the sub-scanlines to average, hence a shift by s and
                    // not 2s: two of four rows of 255 give 510 >> 2 = 127.
                    buf[i] = linearLight && s >= 3 ? LinearToSrgb(v, s)
                                                   : RunPixel{uint16_t(v[0] >> s), uint16_t(v[1] >> s),
                                                              uint16_t(v[2] >> s), uint16_t(v[3] >> s)};
                }
                if (partial) {
                    if (compositeOnTarget) {
                        RunPixel t[kRunChunk];
                        loadRun(this, c0, c1, t);
                        for (int32_t i = 0; i < w; ++i) t[i] = SourceOverMasked(buf[i], t[i]);
                        storeRun(this, c0, c1, t, 0);
                    } else {
                        storeRun(this, c0, c1, buf, 0);
                    }
                } else {
                    storeRun(this, c0, c1, buf, compositeOnTarget);
                }
            } else if (R->layered) {
                // All sub-scanlines are covered by the same stack, so it is composited once at
                // pixel resolution.
                CompositeSpan(c0, c1, R->Row(0), R->fillCounts[0]);
            } else {
                RFillStyle* F = R->Row(0)[0];
                F->paintRun(F, c0, c1, 1);
            }
        }
        if (b != 0) {
            // When the run ends on a pixel boundary b is 0 and pixel e, which lies outside it, is
            // left alone.
            R->ColourAt(e, y, v);
            acc.MoveTo(e, s);
            acc.Add(v, uint32_t(b));
        }
    }
    // The last pixel has no follower to push it out.
    acc.Flush(s);
}
