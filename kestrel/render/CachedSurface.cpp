// Cached bitmap surfaces: a node's subtree drawn once into pixels of its own target and,
// while nothing inside changes, only composited into its parent's paint. The per-frame layout
// places each surface on whole pixels of its parent and decides what to redraw; the player's
// bitmap cache accounts for the surfaces' memory and may take it back.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gc/Telemetry.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/BitmapDrawScratch.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/FilterSurface.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/swf/CharacterDef.h"

// The bitmap cache's entry for a surface or for its filter output: purging it frees those
// pixels, and the next update draws the whole surface, or filters it, again.
class SurfaceCacheItem : public BitmapCacheItem {
public:
    SurfaceCacheItem(BitmapCache* cache, RenderTarget* owner, uint32_t kind)
        : BitmapCacheItem(cache, kind), owner_(owner)
    {
    }
    // Leaves the cache while its own size still answers, so the cache takes off what it added.
    ~SurfaceCacheItem() override { RemoveFromCache(); }
    uint32_t ByteSize() override { return bytes; }
    // Text is costly to draw again: its surfaces stay, as does a surface being drawn and one
    // whose pixels someone holds locked (they read or write them still).
    bool IsPurgeable() override
    {
        const int32_t k = owner_->surfaceCharacterKind;
        if (owner_->inUse || k == kCharText || k == kCharEditText || k == kCharNewText)
            return false;
        auto held = [](const Canvas* c) { return c && c->LockCount() > 0; };
        // Purging the surface frees its filter output with it.
        if (held(owner_->filterOutput))
            return false;
        return kind_ == RenderTarget::kFilterOutputCacheKind || !held(owner_->canvas);
    }
    void Purge() override
    {
        RemoveFromCache();
        owner_->purged = true;
        if (kind_ == RenderTarget::kFilterOutputCacheKind) {
            owner_->FreeFilterOutput();
            return;
        }
        owner_->FreeCanvas();
    }

    // Fixed while listed, so that the cache takes off what it added.
    uint32_t bytes = 0;

private:
    RenderTarget* owner_;
};

namespace {

// The 3D placement of a projected node for one layout: its surface's content in its own
// sub-pixels (whole pixels and two more around), the map from those to view space, and
// whether its children are projected on their own.
struct ProjectedPlace {
    SRECT local;
    Matrix44 toView;
    bool children = false;
};

SRECT MeasureProjected(const SObject* n, const SMATRIX& toTarget, RenderTarget* target, const Matrix44* accumulated,
                       const Projection3D& projection, SPOINT offset);
bool OffsetToStage(const RenderTarget* target, const DisplayList* list, SPOINT* q);
Projection3D ProjectionOnto(const SObject* n, const RenderTarget* target, SPOINT offset);

} // namespace

namespace {

// What the subtree covers under `m`: its device bounds, or with `asShapes` what its shapes
// cover without the spare pixels of text fields (the node's own rectangle, in twips).
SRECT MeasureSubtree(const SObject* n, const SMATRIX& m, int32_t factor, bool top, RenderTarget* target,
                     bool asShapes) {
    SRECT b;
    if ((!top && (!(n->flags & SObject::kVisible) || (n->flags & SObject::kIsMask))) || render::StackShort(n))
        return b;
    // Nothing shows outside a scroll rectangle, and all of it shows (the background fills it).
    if (SRECT local; render::ScrollClipOf(n, &local))
        return m.TransformRect(local);
    b = asShapes ? n->GetShapeBoundsInSpace(m, factor) : n->GetBoundsInSpace(m, factor);
    const SMATRIX content = render::ScrolledMatrix(n, m);
    SPOINT offset;
    const bool projects = target && target->displayList && OffsetToStage(target, target->displayList, &offset);
    for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
        // A 3D node shows where its quads land.
        const RenderTarget* own = c->Aux().ownRenderTarget;
        if (projects && own && own->projection && c->HasCacheReasons() && (c->flags & SObject::kVisible) &&
            !(c->flags & SObject::kIsMask)) {
            kshape::UnionRect(b, MeasureProjected(c, content, target, nullptr, ProjectionOnto(c, target, offset), offset));
            continue;
        }
        kshape::UnionRect(b, MeasureSubtree(c, render::Concat(c->matrix, content), factor, false, target, asShapes));
    }
    return b;
}

}  // namespace

SRECT render::SubtreeBounds(const SObject* n, const SMATRIX& m, int32_t factor, bool top, RenderTarget* target) {
    return MeasureSubtree(n, m, factor, top, target, false);
}

SRECT render::LocalSubtreeBounds(const SObject* n) {
    SMATRIX identity;
    identity.SetIdentity(true);
    return MeasureSubtree(n, identity, 1, true, nullptr, true);
}

void RenderTarget::Account(SurfaceCacheItem** item, uint32_t kind, int32_t width, int32_t height)
{
    if (!*item)
        *item = new SurfaceCacheItem(&render::BitmapCacheOf(displayList), this, kind);
    (*item)->RemoveFromCache();
    (*item)->bytes = uint32_t(std::min<int64_t>(int64_t(width) * height * 4, UINT32_MAX));
    (*item)->AddToCache();
}

void RenderTarget::Unaccount(SurfaceCacheItem* item)
{
    if (item)
        item->RemoveFromCache();
}

void RenderTarget::TouchAccounts()
{
    for (SurfaceCacheItem* item : {cacheItem, filterCacheItem})
        if (item && item->Cache())
            item->Cache()->Touch(item);
}

namespace {

using render::SubtreeBounds;

// The last movie version whose surfaces reach one pixel further right and down.
constexpr int32_t kOlderSurfaceVersion = 8;

int32_t FloorToMultiple(int32_t v, int32_t f)
{
    int64_t r = int64_t(v) % f;
    return int32_t(int64_t(v) - (r < 0 ? r + f : r));
}

bool SameLinearPart(const SMATRIX& m, const SMATRIX& n)
{
    return m.kind == n.kind && m.a == n.a && m.b == n.b && m.c == n.c && m.d == n.d;
}

// Character kinds whose change marks (a move, a new colour transform) leave the drawn
// content as it was.
bool ChangeKeepsContent(const SObject* n)
{
    return n->character && (n->kind == kCharShape || n->kind == kCharSprite || n->kind == kCharSpriteExternal);
}

SRECT Offset(const SRECT& r, int32_t dx, int32_t dy)
{
    if (r.IsEmpty())
        return r;
    return SRECT::Make(r.xmin + dx, r.xmax + dx, r.ymin + dy, r.ymax + dy);
}

// The surface's pixels moved by (dx, dy) sub-pixels: what the nodes below last measured in it
// moves with them.
void OffsetCachedGeometry(SObject* n, int32_t dx, int32_t dy)
{
    if (render::StackShort(n))
        return;
    for (SObject* c = n->firstChild; c; c = c->nextSibling) {
        c->bounds = Offset(c->bounds, dx, dy);
        if (c->HasActiveCachedSurface()) {
            RenderTarget* own = c->Aux().ownRenderTarget;
            own->originX += dx;
            own->originY += dy;
            own->outputRect = Offset(own->outputRect, dx, dy);
            own->clipRect = Offset(own->clipRect, dx, dy);
            own->layoutBounds = Offset(own->layoutBounds, dx, dy);
            own->layoutMatrix.tx += dx;
            own->layoutMatrix.ty += dy;
            continue;
        }
        OffsetCachedGeometry(c, dx, dy);
    }
}

// The subtree's bounds in the node's own twips.
SRECT LocalBounds(const SObject* n) { return render::LocalSubtreeBounds(n); }

// The node now draws into `target`: what it drew in its old one is repainted there, and it is
// measured again in the new one.
void Rebind(SObject* n, RenderTarget* target)
{
    if ((n->flags & SObject::kDrawn) && n->renderTarget)
        n->renderTarget->AddDirtyRect(n->bounds, true);
    n->flags &= ~SObject::kDrawn;
    n->SetRenderTarget(target);
    n->Modify(SObject::kChanged);
}

} // namespace

namespace {

// Something in the subtree may show where the background does not make the surface opaque: a
// shader blend, whose output alpha is its own, or content projected in 3D, which reaches past
// the flat bounds the background covers. (Alpha and erase blends change only the layers they
// are drawn in, never the surface's own pixels.)
bool ShowsPastOpaqueBackground(const SObject* n)
{
    // Too deep to look through: assumed to show.
    if (n->blendMode == kBlendShader || render::StackShort(n))
        return true;
    for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
        const RenderTarget* own = c->Aux().ownRenderTarget;
        if ((own && own->projection) || ShowsPastOpaqueBackground(c))
            return true;
    }
    return false;
}

} // namespace

bool RenderTarget::OpaqueSurfaceArea(const SObject* node, const SMATRIX& toParent, int32_t f, SRECT* area)
{
    // Filters read and write alpha; a turned background leaves its edge pixels partly covered.
    RefreshFilters();
    if (alwaysAlpha || !(cacheReasons & kOpaqueBackground) || HasFilters() || projection ||
        toParent.IsNotAxisAligned() || f <= 0)
        return false;
    // The background covers the subtree's bounds; only whole pixels of it are opaque.
    const SRECT b = toParent.TransformRect(LocalBounds(node));
    if (b.IsEmpty() || b.xmin >= b.xmax || b.ymin >= b.ymax || b.xmin % f || b.xmax % f || b.ymin % f || b.ymax % f ||
        ShowsPastOpaqueBackground(node))
        return false;
    *area = b;
    return true;
}

RenderTarget::~RenderTarget()
{
    FreeCanvas();
    delete cacheItem;
    cacheItem = nullptr;
    delete filterCacheItem;
    filterCacheItem = nullptr;
    surfacePixels.Reset(true);
    SetParentTarget(nullptr);
}

void RenderTarget::SetParentTarget(RenderTarget* parent)
{
    if (parent == parentTarget)
        return;
    if (parent)
        parent->AddRef();
    RenderTarget* old = parentTarget;
    parentTarget = parent;
    Release(old);
}

void RenderTarget::DrawOpaqueBackground(RasterContext* rc, const SRECT& local, const SMATRIX& m,
                                        const ColorTransform& cx, RFillStyle* clip, LayerDescriptor* layers)
{
    decoration.Free();
    if (local.IsEmpty())
        return;
    decoration.pool = &edgePool;
    RFillStyle* fill = kshape::NewFillStyle(&decoration.fills, 0);
    kshape::SetSolidArgb(fill, opaqueBackground | 0xFF000000u, cx);
    fill->Prepare(rc);
    kshape::AddRectangleEdges(local, m, fill, &edgePool, &decoration.edges, kLatestMovieVersion, rc->subpixelFactor,
                              false);
    rc->AddShape(decoration.edges, decoration.fills, clip, layers);
}

RFillStyle* RenderTarget::BuildScrollClip(RasterContext* rc, const SMATRIX& placed, RFillStyle* clip)
{
    scrollClip.Free();
    scrollClip.pool = &edgePool;
    RFillStyle* fill = kshape::CreateMaskFillStyle(&scrollClip.fills, rc);
    kshape::AddRectangleEdges(ScrollClipRect(), placed, fill, &edgePool, &scrollClip.edges, kLatestMovieVersion,
                              rc->subpixelFactor, false);
    rc->AddShape(scrollClip.edges, scrollClip.fills, clip ? clip : kClipChainEnd, nullptr);
    return fill;
}

void RenderTarget::ScrollSurface(int32_t dx, int32_t dy)
{
    if (!canvas || (dx == 0 && dy == 0))
        return;
    const int32_t width = std::min(surfaceWidth, canvas->Width()), height = std::min(surfaceHeight, canvas->Height());
    if (std::abs(dx) >= width || std::abs(dy) >= height)
        return;
    SRECT all = SRECT::Make(0, canvas->Width(), 0, canvas->Height());
    if (!canvas->LockBits(&all))
        return;
    uint8_t* bits = canvas->GetBits();
    const int32_t rowBytes = canvas->GetRowBytes();
    if (bits) {
        const size_t bytes = size_t(width - std::abs(dx)) * 4;
        const int32_t from = std::max(-dx, 0) * 4, to = std::max(dx, 0) * 4;
        const int32_t rows = height - std::abs(dy);
        // Rows move away from the side they come from, so none is overwritten before it moved.
        for (int32_t i = 0; i < rows; ++i) {
            const int32_t y = dy < 0 ? i : height - 1 - i;
            std::memmove(bits + int64_t(y) * rowBytes + to, bits + int64_t(y - dy) * rowBytes + from, bytes);
        }
    }
    canvas->UnlockBits(false);
}

void RenderTarget::FreeCanvas()
{
    compositeShape.Free();
    FreeFilterOutput();
    maskedPixels.Reset(true);
    delete maskedOutput;
    maskedOutput = nullptr;
    decoration.Free();
    scrollClip.Free();
    Unaccount(cacheItem);
    surfacePixels.Reset(true);
    if (canvas && !canvasBorrowed)
        delete canvas;
    canvas = nullptr;
}

void RenderTarget::DropSurface(bool forget)
{
    FreeCanvas();
    active = false;
    composited = false;
    pendingScroll = SPOINT{};
    dirty.Clear();
    unionRect = SRECT{};
    if (forget) {
        surfaceWidth = surfaceHeight = -1;
        capacityWidth = capacityHeight = 0;
        pixelFormat = 2;
        committedReasons = cacheReasons;
        committedBackground = opaqueBackground;
    }
}

bool RenderTarget::AllocateSurface()
{
    const int32_t w = surfaceWidth, h = surfaceHeight;
    const int64_t need = int64_t(w) * h;
    const int32_t format = pixelFormat == kCanvasOpaque32 ? kCanvasOpaque32 : kCanvasPremultiplied32;
    if (canvas) {
        int64_t have = int64_t(canvas->Width()) * canvas->Height();
        if (canvas->Width() >= w && canvas->Height() >= h && have * 3 <= need * 4 && int32_t(canvas->Format()) == format)
            return true;
    }
    // The allocation only grows, so that small changes of size reuse the canvas, until the
    // need falls well below it.
    if (int64_t(capacityWidth) * capacityHeight * 3 > need * 4)
        capacityWidth = capacityHeight = 0;
    capacityWidth = std::max(capacityWidth, w);
    capacityHeight = std::max(capacityHeight, h);
    FreeCanvas();
    auto c = std::make_unique<CGBitmapCanvas>(nullptr, capacityWidth, capacityHeight, format, Canvas::kFlagMayFail);
    if (!c->CreateBacking()) {
        allocationFailed = true;
        return false;
    }
    canvas = c.release();
    canvasBorrowed = false;
    pixelFormat = format;
    surfacePixels.InitExternal(canvas, capacityWidth, capacityHeight);
    Account(&cacheItem, kSurfaceCacheKind, capacityWidth, capacityHeight);
    purged = false;
    // A new canvas holds nothing yet.
    dirty.Clear();
    AddDirtyRect(bounds, false);
    return true;
}

bool RenderTarget::SurfaceSizeAllowed(int32_t w, int32_t h, bool filterOutput) {
    // The player's bitmap limit for the content playing: older movies allow smaller surfaces.
    const int32_t version = displayList ? displayList->ActiveMovieVersion() : kLatestMovieVersion;
    if (CheckBitmapSize(version, w, h)) return true;
    if (!sizeWarningShown && displayList)
        displayList->OutputMessage(DisplayList::kMessageCategoryWarning,
                                   filterOutput ? kFilterOutputTooLargeWarning : kSurfaceTooLargeWarning, w, h);
    sizeWarningShown = true;
    return false;
}

bool RenderTarget::MeasureFilterOutput(int32_t w, int32_t h, int32_t ox, int32_t oy, SRECT* output)
{
    RefreshFilters();
    outputWidth = outputHeight = 0;
    filterReach = SPOINT{};
    if (!HasFilters() || w <= 0 || h <= 0)
        return true;
    const int32_t f = raster.subpixelFactor;
    const SRECT s = SRECT::Make(0, w, 0, h);
    SRECT o;
    if (!FilterChainOutputRect(filters, s, s, 1, FilterScaleFor(), &o) || o.IsEmpty() || o.xmin >= o.xmax ||
        o.ymin >= o.ymax)
        return false;
    const int64_t x0 = ox + int64_t(o.xmin) * f, x1 = ox + int64_t(o.xmax) * f;
    const int64_t y0 = oy + int64_t(o.ymin) * f, y1 = oy + int64_t(o.ymax) * f;
    if (x0 < INT32_MIN || x1 > INT32_MAX || y0 < INT32_MIN || y1 > INT32_MAX ||
        !SurfaceSizeAllowed(o.xmax - o.xmin, o.ymax - o.ymin, true))
        return false;
    *output = SRECT::Make(int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1));
    outputWidth = o.xmax - o.xmin;
    outputHeight = o.ymax - o.ymin;
    filterReach = SPOINT{-o.xmin, -o.ymin};
    return true;
}

int32_t RenderTarget::BeginLayout(RenderTarget* parent)
{
    SetParentTarget(parent);
    // The surface is drawn as its content would be in the parent: the same sub-pixels and the
    // same smoothing of bitmaps (a quad drawn into it samples its own surface so too), for the
    // same movie version (the fills a sample composites, the matrix forms).
    raster.movieVersion = parent->raster.movieVersion;
    const int32_t f = parent->SubpixelFactor();
    if (raster.subpixelFactor != f || raster.qualityFlags != parent->raster.qualityFlags) {
        raster.subpixelFactor = f;
        raster.qualityFlags = parent->raster.qualityFlags;
        raster.reinitPending = 1;
    }
    return f;
}

void RenderTarget::DropLayout(SObject* node, RenderTarget* parent, bool wasActive, const SRECT& oldClip)
{
    if (wasActive) {
        parent->AddDirtyRect(oldClip, true);
        DropSurface(false);
        node->Modify(SObject::kChanged);
    }
    outputRect = clipRect = layoutBounds = SRECT{};
}

void RenderTarget::CommitLayout(SObject* node, RenderTarget* parent, const Placement& place, bool wasActive,
                                const SRECT& oldClip, bool moved, bool redraw)
{
    const int32_t f = raster.subpixelFactor;
    surfaceWidth = place.width;
    surfaceHeight = place.height;
    pixelFormat = place.format;
    originX = place.originX;
    originY = place.originY;
    surfaceMatrix = place.surfaceMatrix;
    clipMatrix = place.clipMatrix;
    layoutMatrix = place.layoutMatrix;
    layoutBounds = place.layoutBounds;
    bounds = SRECT::Make(0, int32_t(int64_t(place.width) * f), 0, int32_t(int64_t(place.height) * f));
    outputRect = place.output;
    clipRect = render::IntersectRect(place.output, parent->bounds);
    active = true;
    committedReasons = cacheReasons;
    committedBackground = opaqueBackground;
    redrawForced = false;
    const uint32_t placementBits = SObject::kChangeBits & ~uint32_t(SObject::kChildChanged);
    if (redraw || moved || (node->flags & placementBits)) {
        if (wasActive && composited)
            parent->AddDirtyRect(oldClip, true);
        parent->AddDirtyRect(clipRect, true);
    }
    if (redraw) {
        pendingScroll = SPOINT{};
        dirty.Clear();
        AddDirtyRect(bounds, false);
        contentMoved = true;
        node->Modify(SObject::kChanged);
    }
}

bool RenderTarget::UpdateCachedSurfaceLayout(SObject* node, const SMATRIX& toParent, const SRECT& subtree,
                                             RenderTarget* parent)
{
    // Flat now after a projected layout: the surface's pixels mean something else.
    if (laidOutProjected)
        redrawForced = true;
    laidOutProjected = false;
    childrenProjected = false;
    const int32_t f = BeginLayout(parent);
    const bool wasActive = active;
    const SRECT oldClip = clipRect;
    const SRECT oldOutput = outputRect;

    // 1. Size and place: whole pixels of the parent, one spare pixel on every side; movies of
    // version 8 and below keep one more on the right and below, as they always had.
    int32_t w = 0, h = 0, ox = 0, oy = 0;
    if (!subtree.IsEmpty()) {
        const int32_t spare = raster.movieVersion > 0 && raster.movieVersion <= kOlderSurfaceVersion ? 2 : 1;
        ox = FloorToMultiple(subtree.xmin, f) - f;
        oy = FloorToMultiple(subtree.ymin, f) - f;
        w = int32_t(std::min<int64_t>((int64_t(subtree.xmax) - ox + f - 1) / f + spare, INT32_MAX));
        h = int32_t(std::min<int64_t>((int64_t(subtree.ymax) - oy + f - 1) / f + spare, INT32_MAX));
    }
    // Without alpha the surface is exactly the background's pixels: nothing lies around them.
    int32_t format = kCanvasPremultiplied32;
    if (SRECT area; OpaqueSurfaceArea(node, toParent, f, &area)) {
        format = kCanvasOpaque32;
        ox = area.xmin;
        oy = area.ymin;
        w = int32_t((int64_t(area.xmax) - area.xmin) / f);
        h = int32_t((int64_t(area.ymax) - area.ymin) / f);
    }
    SRECT output = w > 0 && h > 0 ? SRECT::Make(ox, int32_t(ox + int64_t(w) * f), oy, int32_t(oy + int64_t(h) * f))
                                  : SRECT{};
    // Filters grow the output beyond the surface by their reach.
    const bool filtersFit = MeasureFilterOutput(w, h, ox, oy, &output);

    // 2. Keep or drop.
    bool keep = NeedsSurface() && !allocationFailed && w >= 1 && h >= 1 && filtersFit &&
                SurfaceSizeAllowed(w, h, false) && render::RectsTouch(output, parent->bounds);
    if (!keep) {
        DropLayout(node, parent, wasActive, oldClip);
        return false;
    }

    // 3. What must be drawn again: everything when the content lands differently on the
    // pixels (another size, scale, rotation or sub-pixel phase) or changed itself.
    SMATRIX placed = toParent;
    placed.tx = int32_t(int64_t(toParent.tx) - ox);
    placed.ty = int32_t(int64_t(toParent.ty) - oy);
    const SMATRIX inSurface = render::ScrolledMatrix(node, placed);
    const uint32_t changeBits = SObject::kChanged | SObject::kForcedChange | SObject::kBitmapChanged;
    bool contentChanged = (node->flags & (SObject::kForcedChange | SObject::kBitmapChanged)) ||
                          ((node->flags & changeBits) && !ChangeKeepsContent(node));
    bool redraw = !wasActive || redrawForced || w != surfaceWidth || h != surfaceHeight ||
                  !SameLinearPart(inSurface, surfaceMatrix) || inSurface.tx != surfaceMatrix.tx ||
                  inSurface.ty != surfaceMatrix.ty || committedReasons != cacheReasons ||
                  committedBackground != opaqueBackground || contentChanged || format != pixelFormat;
    // Only the scroll offset moved, by whole pixels: the pixels move and what they uncover is
    // drawn, instead of the whole surface.
    const int64_t sdx = int64_t(inSurface.tx) - surfaceMatrix.tx, sdy = int64_t(inSurface.ty) - surfaceMatrix.ty;
    const bool scroll = redraw && wasActive && canvas && HasScrollRect() && !placed.IsNotAxisAligned() &&
                        !redrawForced && w == surfaceWidth &&
                        h == surfaceHeight && SameLinearPart(inSurface, surfaceMatrix) &&
                        placed.tx == clipMatrix.tx && placed.ty == clipMatrix.ty && committedReasons == cacheReasons &&
                        committedBackground == opaqueBackground && !contentChanged && sdx % f == 0 && sdy % f == 0 &&
                        std::abs(sdx / f) < w && std::abs(sdy / f) < h;
    if (scroll) {
        redraw = false;
        const int32_t dx = int32_t(sdx), dy = int32_t(sdy);
        pendingScroll.x += dx / f;
        pendingScroll.y += dy / f;
        DirtyRectList moved = dirty;
        dirty.Clear();
        for (int32_t i = 0; i < moved.count; ++i)
            AddDirtyRect(Offset(moved.rects[i], dx, dy), false);
        // Along each edge of the clip the pixels move over: what they uncover inside, and the
        // clip's edge pixels (partly covered) with what they push outside, each a pixel wider.
        const int32_t W = int32_t(int64_t(w) * f), H = int32_t(int64_t(h) * f);
        const SRECT cr = placed.TransformRect(ScrollClipRect());
        if (dx > 0) {
            AddDirtyRect(SRECT::Make(0, cr.xmin + dx + f, 0, H), false);
            AddDirtyRect(SRECT::Make(cr.xmax - f, cr.xmax + dx + f, 0, H), false);
        } else if (dx < 0) {
            AddDirtyRect(SRECT::Make(cr.xmin + dx - f, cr.xmin + f, 0, H), false);
            AddDirtyRect(SRECT::Make(cr.xmax + dx - f, W, 0, H), false);
        }
        if (dy > 0) {
            AddDirtyRect(SRECT::Make(0, W, 0, cr.ymin + dy + f), false);
            AddDirtyRect(SRECT::Make(0, W, cr.ymax - f, cr.ymax + dy + f), false);
        } else if (dy < 0) {
            AddDirtyRect(SRECT::Make(0, W, cr.ymin + dy - f, cr.ymin + f), false);
            AddDirtyRect(SRECT::Make(0, W, cr.ymax + dy - f, H), false);
        }
        OffsetCachedGeometry(node, dx, dy);
        ++blits;
    }

    // 4. The parent repaints where the surface was and where it is when it moved, changed or
    // its colour transform or visibility did; changes inside reach it through the surface's
    // dirty rectangles.
    const Placement place{w, h, ox, oy, inSurface, placed, toParent, subtree, output, format};
    CommitLayout(node, parent, place, wasActive, oldClip, !(output == oldOutput) || scroll, redraw);
    return redraw;
}

bool RenderTarget::UpdateProjectedLayout(SObject* node, const SRECT& local, const Matrix44& toView,
                                         const Projection3D& projected, RenderTarget* parent)
{
    if (!laidOutProjected)
        redrawForced = true;
    laidOutProjected = true;
    const int32_t f = BeginLayout(parent);
    const bool wasActive = active;
    const SRECT oldClip = clipRect;
    const SRECT oldOutput = outputRect;
    // The surface holds the subtree flat, in whole pixels of the node's own sub-pixels.
    const int32_t w = local.IsEmpty() ? 0 : int32_t((int64_t(local.xmax) - local.xmin) / f);
    const int32_t h = local.IsEmpty() ? 0 : int32_t((int64_t(local.ymax) - local.ymin) / f);
    const bool moved = std::memcmp(projection->working.m, toView.m, sizeof toView.m) != 0;
    projection->working = toView;
    // Filters grow what is projected by their reach: the quad shows their output.
    SRECT shown = local;
    const bool filtersFit = MeasureFilterOutput(w, h, local.xmin, local.ymin, &shown);
    SRECT output;
    const bool seen = w >= 1 && h >= 1 && filtersFit && projection->ProjectRect(projected, shown, &output, true) &&
                      !output.IsEmpty() && output.xmin < output.xmax;
    const bool keep = seen && NeedsSurface() && !allocationFailed && SurfaceSizeAllowed(w, h, false) &&
                      render::RectsTouch(output, parent->bounds);
    if (!keep) {
        DropLayout(node, parent, wasActive, oldClip);
        return false;
    }
    SMATRIX inSurface = render::FloatMatrix(f / 20.0, 0, 0, f / 20.0, -local.xmin, -local.ymin);
    const uint32_t changeBits = SObject::kChanged | SObject::kForcedChange | SObject::kBitmapChanged;
    const bool contentChanged = (node->flags & (SObject::kForcedChange | SObject::kBitmapChanged)) ||
                                ((node->flags & changeBits) && !ChangeKeepsContent(node));
    const bool redraw = !wasActive || redrawForced || w != surfaceWidth || h != surfaceHeight ||
                        !render::SameMatrix(inSurface, surfaceMatrix) || committedReasons != cacheReasons ||
                        committedBackground != opaqueBackground || contentChanged;
    // The parent repaints where the quad was and where it is.
    const Placement place{w,     h,     output.xmin, output.ymin, inSurface, inSurface, inSurface,
                          local, output, kCanvasPremultiplied32};
    CommitLayout(node, parent, place, wasActive, oldClip, moved || !(output == oldOutput), redraw);
    return redraw;
}

RenderTarget* RenderTarget::EnsureFlatContent()
{
    if (!flatContent) {
        flatContent = std::make_unique<RenderTarget>(raster.globals, displayList);
        flatContent->projection = std::make_unique<ProjectionState>(flatContent.get());
    }
    return flatContent.get();
}

void RenderTarget::LayoutFlatContent(SObject* node, const SRECT& local, const Matrix44& toView,
                                     const Projection3D& projected)
{
    RenderTarget* content = EnsureFlatContent();
    // The background lies in the node's plane with its content.
    content->cacheReasons = k3D | (cacheReasons & kOpaqueBackground);
    content->opaqueBackground = opaqueBackground;
    content->UpdateProjectedLayout(node, local, toView, projected, this);
    // This surface owns it: no counted reference back.
    content->SetParentTarget(nullptr);
}

void RenderTarget::PropagateDirty()
{
    if (!active || !parentTarget)
        return;
    if (DrawnProjected()) {
        // A change anywhere in a projected surface reaches wherever the quad shows it.
        if (dirty.count > 0)
            parentTarget->AddDirtyRect(clipRect, true);
        return;
    }
    if (HasFilters()) {
        // What changed in the surface, grown by the filters' reach.
        SRECT grown[DirtyRectList::kMaxRects];
        int32_t n = PropagateDirtyThroughFilters(filters, dirty.rects, std::min(dirty.count, DirtyRectList::kMaxRects),
                                                 bounds, raster.subpixelFactor, FilterScaleFor(),
                                                 SPOINT{originX, originY}, clipRect, grown);
        for (int32_t i = 0; i < n; ++i)
            if (!grown[i].IsEmpty())
                parentTarget->AddDirtyRect(grown[i], false);
        return;
    }
    for (int32_t i = 0; i < dirty.count; ++i) {
        SRECT r = dirty.rects[i];
        if (r.IsEmpty())
            continue;
        r = SRECT::Make(r.xmin + originX, r.xmax + originX, r.ymin + originY, r.ymax + originY);
        r = render::IntersectRect(r, clipRect);
        if (!r.IsEmpty())
            parentTarget->AddDirtyRect(r, false);
    }
}

bool RenderTarget::UpdateSurface(SObject* node)
{
    surfaceCharacterKind = node->kind;
    if (!active || surfaceWidth < 1 || surfaceHeight < 1 || !AllocateSurface())
        return false;
    // Allocations below (the filters' canvases) may not purge what is being drawn.
    inUse = true;
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{inUse};
    const bool scrolled = pendingScroll.x != 0 || pendingScroll.y != 0;
    ScrollSurface(pendingScroll.x, pendingScroll.y);
    pendingScroll = SPOINT{};
    const bool refilter = HasFilters() && (filtersChanged || !filterOutput || scrolled);
    if (dirty.count == 0 && !refilter)
        return false;
    // The node's own content, projected into this surface, is drawn before it is sampled, and
    // kept while this surface samples it.
    bool contentIdle = false;
    RenderTarget* content = flatContent && flatContent->active ? flatContent.get() : nullptr;
    if (content)
        content->UpdateSurface(node);
    Release releaseContent{content ? content->inUse : contentIdle};
    releaseContent.flag = true;
    // An update that has work to do is reported, drawing and filters together; as the node's
    // region record when those are asked for, what is drawn inside lying at the surface's origin.
    corvex::TelemetryRegions* regions = displayList ? displayList->ActiveRegions() : nullptr;
    corvex::TelemetrySpan span(regions       ? nullptr
                               : displayList ? displayList->telemetry
                                             : nullptr,
                               ".rend.update.surface");
    render::NodeRegionSpan region(regions, ".rend.update.surface", node, raster.subpixelFactor);
    struct SurfaceOffset {
        corvex::TelemetryRegions* regions;
        SurfaceOffset(corvex::TelemetryRegions* r, int32_t x, int32_t y) : regions(r) {
            if (regions) regions->PushRegionOffset(x, y);
        }
        ~SurfaceOffset() {
            if (regions) regions->PopRegionOffset();
        }
    } offset(regions, originX, originY);
    const int32_t f = raster.subpixelFactor;
    const int32_t n = dirty.Coalesce();
    bool drew = false;
    lastDrawnArea = 0;
    for (int32_t i = 0; i < n; ++i) {
        SRECT r = dirty.rects[i];
        if (r.IsEmpty())
            continue;
        r.ShrinkByFactor(f);
        r = render::IntersectRect(r, SRECT::Make(0, surfaceWidth, 0, surfaceHeight));
        if (r.IsEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax || !canvas->LockBits(&r))
            continue;
        raster.SetTarget(canvas, &r, f);
        raster.ResetEdges();
        raster.SetBackground(0, true, nullptr, 0);
        // The node's content and children, drawn in the surface's pixels; its colour
        // transform and blend mode apply when the surface is composited.
        render::RenderState state;
        state.matrix = surfaceMatrix;
        // The spare pixels around the surface, and a turned rectangle's corners, stay clear.
        RFillStyle* clip = HasScrollRect() ? BuildScrollClip(&raster, clipMatrix, nullptr) : nullptr;
        if ((cacheReasons & kOpaqueBackground) && !flatContent)
            DrawOpaqueBackground(&raster, LocalBounds(node), clipMatrix, ColorTransform{}, clip, nullptr);
        // A grid of the node's own stretches its content in the surface as on the stage: its
        // cells are placed by the parent's space, here what the surface matrix puts after the
        // node's matrix.
        kshape::Scale9Mapper cells;
        const kshape::Scale9Mapper* grid = nullptr;
        SMATRIX inverse;
        if (!node->Aux().scale9Grid.IsEmpty() && node->matrix.Invert(inverse, true))
            grid = SObject::BuildScale9Mapper(node, render::Concat(inverse, surfaceMatrix), cells, nullptr);
        SObject::UpdateRenderContent(node, &raster, &state, clip, grid);
        raster.telemetry = displayList ? displayList->telemetry : nullptr;
        raster.PaintBits();
        canvas->UnlockBits(false);
        EndPaint();
        ++rectsDrawn;
        lastDrawnArea += int64_t(r.xmax - r.xmin) * (r.ymax - r.ymin);
        drew = true;
    }
    // The filters see what was drawn (the dirty rectangles, sub-pixels).
    SRECT changed[DirtyRectList::kMaxRects];
    int32_t changedCount = 0;
    for (int32_t i = 0; i < n && i < DirtyRectList::kMaxRects; ++i)
        changed[changedCount++] = dirty.rects[i];
    dirty.Clear();
    unionRect = SRECT{};
    if (drew)
        ++redraws;
    if (HasFilters() && RunFilters(changed, changedCount, scrolled))
        drew = true;
    return drew;
}

const SObject* render::BitmapMaskOf(const SObject* n, const RasterContext* rc)
{
    const SObject* k = n->Aux().maskPartner;
    if (!k || rc->bitmapDraw || !MaskApplies(n, k) || !n->HasActiveCachedSurface() || !k->HasActiveCachedSurface())
        return nullptr;
    const RenderTarget* a = n->Aux().ownRenderTarget;
    const RenderTarget* b = k->Aux().ownRenderTarget;
    if (!a->NeedsSurface() || !b->NeedsSurface() || !a->parentTarget || a->parentTarget != b->parentTarget)
        return nullptr;
    return k;
}

PixelBuffer* RenderTarget::ApplyMask(SObject* maskNode)
{
    PixelBuffer* source = OutputPixels();
    if (!source)
        return nullptr;
    // The mask's own pixels, drawn here: a mask is never drawn as content.
    RenderTarget* mask = maskNode->Aux().ownRenderTarget;
    mask->UpdateSurface(maskNode);
    if (mask->cacheItem && mask->cacheItem->Cache())
        mask->cacheItem->Cache()->Touch(mask->cacheItem);
    PixelBuffer* alpha = mask->OutputPixels();
    // Both images on whole pixels of the same parent target.
    const int32_t f = std::max(raster.subpixelFactor, 1);
    const int32_t w = (outputRect.xmax - outputRect.xmin) / f, h = (outputRect.ymax - outputRect.ymin) / f;
    if (w < 1 || h < 1)
        return nullptr;
    if (!maskedOutput || maskedOutput->Width() != w || maskedOutput->Height() != h) {
        maskedPixels.Reset(true);
        delete maskedOutput;
        maskedOutput = nullptr;
        auto c = std::make_unique<CGBitmapCanvas>(nullptr, w, h, kCanvasPremultiplied32, Canvas::kFlagMayFail);
        if (!c->CreateBacking())
            return nullptr;
        maskedOutput = c.release();
        maskedPixels.InitExternal(maskedOutput, w, h);
    }
    const int32_t dx = outputRect.xmin / f - (alpha ? mask->outputRect.xmin / f : 0);
    const int32_t dy = outputRect.ymin / f - (alpha ? mask->outputRect.ymin / f : 0);
    const int32_t mw = alpha ? (mask->outputRect.xmax - mask->outputRect.xmin) / f : 0;
    const int32_t mh = alpha ? (mask->outputRect.ymax - mask->outputRect.ymin) / f : 0;
    // Each pixel scaled by the mask's alpha where they overlap; nothing shows elsewhere.
    for (int32_t y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(source->Bits() + int64_t(y) * source->RowBytes());
        auto* out = reinterpret_cast<uint32_t*>(maskedPixels.Bits() + int64_t(y) * maskedPixels.RowBytes());
        const int32_t my = y + dy;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t mx = x + dx;
            uint32_t a = 0;
            if (alpha && mx >= 0 && mx < mw && my >= 0 && my < mh)
                a = reinterpret_cast<const uint32_t*>(alpha->Bits() + int64_t(my) * alpha->RowBytes())[mx] >> 24;
            const uint32_t p = in[x];
            if (a == 255)
                out[x] = p;
            else if (a == 0)
                out[x] = 0;
            else
                out[x] = (((p >> 24) * a >> 8) << 24) | ((((p >> 16) & 0xFF) * a >> 8) << 16) |
                         ((((p >> 8) & 0xFF) * a >> 8) << 8) | ((p & 0xFF) * a >> 8);
        }
    }
    return &maskedPixels;
}

bool SObject::HasCacheReasons() const
{
    const RenderTarget* own = Aux().ownRenderTarget;
    return own && (own->cacheReasons & RenderTarget::kAnyCacheReason) && clipDepth == 0;
}

bool SObject::HasActiveCachedSurface() const
{
    return HasCacheReasons() && Aux().ownRenderTarget->active;
}

bool SObject::HasProjectedSurface() const
{
    return HasActiveCachedSurface() && Aux().ownRenderTarget->DrawnProjected();
}

bool SObject::Has3DTransform() const
{
    const RenderTarget* own = Aux().ownRenderTarget;
    return own && own->projection;
}

RenderTarget* SObject::GetCachedSurfaceTarget() const
{
    // Children projected on their own draw where the node's quad does.
    return HasActiveCachedSurface() && !Aux().ownRenderTarget->childrenProjected ? Aux().ownRenderTarget : renderTarget;
}

namespace {

bool Is3D(const SObject* n)
{
    const RenderTarget* own = n->Aux().ownRenderTarget;
    return own && own->projection && n->HasCacheReasons();
}

// Sub-pixels of `target` are the stage's moved by minus `q` when only flat surfaces lie
// between them. False when a projected surface does (it holds its content flat, in its own
// plane) or the target does not reach the stage.
bool OffsetToStage(const RenderTarget* target, const DisplayList* list, SPOINT* q)
{
    *q = SPOINT{};
    const RenderTarget* stage = const_cast<DisplayList*>(list)->GetRenderTarget();
    int32_t depth = 0;
    for (const RenderTarget* t = target; t != stage; t = t->parentTarget) {
        if (!t || t->DrawnProjected() || !t->active || ++depth > DisplayList::kMaxNesting)
            return false;
        q->x += t->originX;
        q->y += t->originY;
    }
    return true;
}

// The perspective a 3D subtree topped by `n` is seen through: the own projection of `n` or
// of its nearest ancestor below the list's root, its centre placed where that node's matrices
// put it on the stage and its focal length fixing the field of view across the stage's
// width; else the stage's. Onto `target`, whose sub-pixels are the stage's moved by minus
// `offset`.
Projection3D ProjectionOnto(const SObject* n, const RenderTarget* target, SPOINT offset)
{
    DisplayList* list = target->displayList;
    const SObject* root = list->Root();
    const SObject* owner = nullptr;
    for (const SObject* p = n; p && p != root && !owner; p = p->parent) {
        if (p->Aux().projection)
            owner = p;
    }
    Projection3D projection = list->StageProjection();
    if (owner) {
        const PerspectiveProjection& own = *owner->Aux().projection;
        SMATRIX m;
        m.SetIdentity(true);
        for (const SObject* p = owner; p && p != root; p = p->parent)
            m = render::Concat(m, render::ScrolledMatrix(p, p->matrix));
        const SPOINT centre = m.TransformPoint(SPOINT{int32_t(std::lround(std::clamp(own.centerX, -1e9f, 1e9f))),
                                                      int32_t(std::lround(std::clamp(own.centerY, -1e9f, 1e9f)))});
        const SRECT& area = list->stageRect;
        const int32_t w = area.IsEmpty() ? Projection3D::kDefaultArea : area.xmax - area.xmin;
        const int32_t h = area.IsEmpty() ? Projection3D::kDefaultArea : area.ymax - area.ymin;
        const int32_t f = list->GetSubpixelFactor();
        double degrees = Projection3D::kDefaultFieldOfView / Projection3D::kRadiansPerDegree;
        if (own.focalLength > 0)
            degrees = 2 * std::atan(w / 40.0 / own.focalLength) / Projection3D::kRadiansPerDegree;
        SMATRIX placement = list->camera;
        if (!placement.IsFloat())
            placement.ToFloat();
        Projection3D placed(nullptr, placement);
        placed.Init(placement, f, area, degrees);
        placed.scaledCentre[0] = float(centre.x) * float(f) / 20;
        placed.scaledCentre[1] = float(centre.y) * float(f) / 20;
        placed.built = false;
        placed.Build(w, h, f, placement);
        projection = placed;
    }
    // The projected points land moved by minus the offset: x - offset x times w, over w.
    if (offset.x != 0 || offset.y != 0)
        projection.projection.AppendTranslation(false, -float(offset.x), -float(offset.y), 0);
    return projection;
}

// The node's own 3D matrix (pixels) applied in its own sub-pixels; the identity for a node
// that has none yet.
Matrix44 Own3D(const SObject* n, int32_t v)
{
    Matrix44 m;
    m.SetDiagonal(1);
    const RenderTarget* own = n->Aux().ownRenderTarget;
    if (!own || !own->projection)
        return m;
    Matrix44 down, up, scaled;
    down.Scale(true, 1.0f / float(v), 1.0f / float(v), 1.0f / float(v));
    up.Scale(true, float(v), float(v), float(v));
    Matrix44::Multiply(scaled, down, own->projection->matrix);
    Matrix44::Multiply(m, scaled, up);
    return m;
}

// What a projected surface of the node holds, flat in the node's own sub-pixels (`v` a pixel)
// out to whole pixels and two more around: its subtree, or with `contentOnly` its own content
// and background alone.
SRECT ProjectedLocal(const SObject* n, int32_t v, bool contentOnly)
{
    const SMATRIX flat = render::FloatMatrix(v / 20.0, 0, 0, v / 20.0, 0, 0);
    SRECT local = contentOnly ? n->GetBoundsInSpace(flat, v) : SubtreeBounds(n, flat, v, true);
    kshape::UnionRect(local, n->OpaqueBackgroundBounds(flat));
    if (local.IsEmpty())
        return local;
    auto up = [v](int32_t x) { return FloorToMultiple(int32_t(std::min<int64_t>(int64_t(x) + v - 1, INT32_MAX)), v); };
    return render::GrowRect(
        SRECT::Make(FloorToMultiple(local.xmin, v), up(local.xmax), FloorToMultiple(local.ymin, v), up(local.ymax)),
        2 * v);
}

// Where the node's surface is laid out and how it reaches view space: under its 3D parent's
// `accumulated` matrix, or at the top of a 3D subtree through its 2D placement on the stage
// (`toTarget` into the target, moved by `offset` onto the stage) in front of the view's own
// origin at the projection's centre and focal distance.
ProjectedPlace PlaceProjected(const SObject* n, const SMATRIX& toTarget, const RenderTarget* target,
                              const Matrix44* accumulated, const Projection3D& projection, SPOINT offset)
{
    ProjectedPlace place;
    const int32_t v = target->SubpixelFactor();
    place.children = n->ProjectsChildren();
    place.local = ProjectedLocal(n, v, place.children);
    const SMATRIX flat = render::FloatMatrix(v / 20.0, 0, 0, v / 20.0, 0, 0);
    const SMATRIX toTwips = render::FloatMatrix(20.0 / v, 0, 0, 20.0 / v, 0, 0);
    Matrix44 placed, a;
    if (accumulated) {
        // Into the parent's own sub-pixels by the node's 2D matrix, then as the parent goes.
        placed.SetFrom2D(render::Concat(render::Concat(toTwips, n->matrix), flat), 1);
        Matrix44::Multiply(a, Own3D(n, v), placed);
        Matrix44::Multiply(place.toView, a, *accumulated);
        return place;
    }
    // Node sub-pixels to the stage's: to twips, through the node's and its parents' matrices
    // onto the stage (the camera taken off), and back to sub-pixels at the stage's own scale.
    DisplayList* list = target->displayList;
    SMATRIX cameraInverse;
    list->camera.Invert(cameraInverse, true);
    const SMATRIX onStage = render::Concat(toTarget, render::FloatMatrix(1, 0, 0, 1, offset.x, offset.y));
    const SMATRIX toStage = render::Concat(render::Concat(toTwips, n->matrix),
                                           render::Concat(render::Concat(onStage, cameraInverse), flat));
    placed.SetFrom2D(toStage, 1);
    Matrix44 view;
    view.AppendTranslation(true, -projection.scaledCentre[0], -projection.scaledCentre[1], projection.focalLength);
    Matrix44::Multiply(a, Own3D(n, v), placed);
    Matrix44::Multiply(place.toView, a, view);
    return place;
}

// A projected surface's content in its own sub-pixels (`f` a pixel), grown by its filters'
// reach: the quad shows the filters' output.
SRECT FilterGrownLocal(RenderTarget* own, const SRECT& local, int32_t f)
{
    own->RefreshFilters();
    if (!own->HasFilters() || local.IsEmpty() || f <= 0)
        return local;
    const int32_t w = int32_t((int64_t(local.xmax) - local.xmin) / f), h = int32_t((int64_t(local.ymax) - local.ymin) / f);
    const SRECT whole = SRECT::Make(0, w, 0, h);
    SRECT o;
    if (w < 1 || h < 1 || !FilterChainOutputRect(own->filters, whole, whole, 1, own->FilterScaleFor(), &o) ||
        o.xmin >= o.xmax || o.ymin >= o.ymax)
        return local;
    return SRECT::Make(int32_t(std::clamp<int64_t>(local.xmin + int64_t(o.xmin) * f, INT32_MIN, INT32_MAX)),
                       int32_t(std::clamp<int64_t>(local.xmin + int64_t(o.xmax) * f, INT32_MIN, INT32_MAX)),
                       int32_t(std::clamp<int64_t>(local.ymin + int64_t(o.ymin) * f, INT32_MIN, INT32_MAX)),
                       int32_t(std::clamp<int64_t>(local.ymin + int64_t(o.ymax) * f, INT32_MIN, INT32_MAX)));
}

// Where the quads of `n` (its own, and its children's when it projects them) land in
// `target`, measured without laying anything out.
SRECT MeasureProjected(const SObject* n, const SMATRIX& toTarget, RenderTarget* target, const Matrix44* accumulated,
                       const Projection3D& projection, SPOINT offset)
{
    if (render::StackShort(n))
        return SRECT{};
    const ProjectedPlace place = PlaceProjected(n, toTarget, target, accumulated, projection, offset);
    SRECT out;
    RenderTarget* own = n->Aux().ownRenderTarget;
    ProjectionState* state = own->projection.get();
    const Matrix44 kept = state->working;
    state->working = place.toView;
    SRECT quad;
    if (state->ProjectRect(projection, FilterGrownLocal(own, place.local, target->SubpixelFactor()), &quad, false) &&
        quad.xmin < quad.xmax && quad.ymin < quad.ymax)
        out = quad;
    state->working = kept;
    if (!place.children)
        return out;
    for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (c->clipDepth || !(c->flags & SObject::kVisible) || (c->flags & SObject::kIsMask))
            continue;
        if (Is3D(c)) {
            kshape::UnionRect(out, MeasureProjected(c, toTarget, target, &place.toView, projection, offset));
        } else {
            // Not made 3D yet: flat in the node's plane, as it will be.
            const ProjectedPlace flat = PlaceProjected(c, toTarget, target, &place.toView, projection, offset);
            state->working = flat.toView;
            if (state->ProjectRect(projection, flat.local, &quad, false) && quad.xmin < quad.xmax && quad.ymin < quad.ymax)
                kshape::UnionRect(out, quad);
            state->working = kept;
        }
    }
    return out;
}

// A child of a node that projects its children becomes 3D itself, with no turn of its own.
void MakeProjected(SObject* c)
{
    DisplayList* list = c->GetDisplayList();
    if (!list || c->clipDepth || (c->flags & SObject::kIsMask))
        return;
    Matrix44 identity;
    identity.SetDiagonal(1);
    list->SetMatrix3D(c, &identity);
}

} // namespace

SPOINT render::StageOffsetOf(const RenderTarget* target)
{
    SPOINT q;
    if (!target || !target->displayList || !OffsetToStage(target, target->displayList, &q))
        return SPOINT{};
    return q;
}

namespace {

// A 3D node with 3D children and neither a clip layer nor a mask among them (those clip in
// the node's plane: with one there, all its children stay flat in its surface).
bool Has3DChildrenOnly(const SObject* n)
{
    bool any3D = false;
    for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (c->clipDepth || c->Aux().maskPartner)
            return false;
        any3D = any3D || Is3D(c);
    }
    return any3D;
}

} // namespace

bool SObject::FlattensChildren() const
{
    const RenderTarget* own = Aux().ownRenderTarget;
    return own && own->projection && (own->HasFilters() || blendMode > kBlendNormal) && Has3DChildrenOnly(this);
}

bool SObject::ProjectsChildren() const
{
    const RenderTarget* own = Aux().ownRenderTarget;
    return own && own->projection && !own->HasFilters() && blendMode <= kBlendNormal && Has3DChildrenOnly(this);
}

namespace {

// The mask whose clip a flat surface of `n` may be cut down to: a mask drawn as a clip (not one
// with a surface of its own, whose alpha masks the pixels) on a node that masks nothing itself.
// Not under filters: they spread what lies outside the clip into it.
const SObject* NarrowingMask(SObject* n) {
    const SObject* k = n->Aux().maskPartner;
    RenderTarget* own = n->Aux().ownRenderTarget;
    if (!k || (n->flags & SObject::kIsMask) || !render::MaskApplies(n, k) || k->HasCacheReasons() || !own)
        return nullptr;
    own->RefreshFilters();
    return own->HasFilters() ? nullptr : k;
}

}  // namespace

void SObject::LayoutCachedSubtree(SObject* n, const SMATRIX& toTarget, RenderTarget* target)
{
    if (render::StackShort(n))
        return;
    if (n->parent && n->renderTarget != target)
        Rebind(n, target);
    SMATRIX m = render::Concat(n->matrix, toTarget);
    RenderTarget* own = n->Aux().ownRenderTarget;
    // A 3D object on the stage's own target, or in flat surfaces placed on it: its surface is
    // projected onto that target. Inside a projected surface it is drawn flat there.
    DisplayList* list = target->displayList;
    SPOINT offset;
    if (own && own->projection && n->HasCacheReasons() && list && OffsetToStage(target, list, &offset)) {
        if (n->FlattensChildren()) {
            LayoutFlattened(n, toTarget, target);
            return;
        }
        own->flatContent.reset();
        LayoutProjected(n, toTarget, target);
        return;
    }
    if (own)
        own->flatContent.reset();
    if (own && n->HasCacheReasons() && own->NeedsSurface()) {
        // Nothing changed below a sprite drawn at the same scale and turn: its last bounds,
        // moved, still hold, and the nodes below are laid out as they were. Not in a list with
        // 3D content: a quad below projects differently wherever the sprite goes.
        const SObject* mask = NarrowingMask(n);
        bool unchanged =
            own->active && !own->redrawForced && (n->kind == kCharSprite || n->kind == kCharSpriteExternal) &&
            !(list && list->uses3D) && !mask && !(n->flags & (kChildChanged | kForcedChange | kBitmapChanged)) &&
            SameLinearPart(m, own->layoutMatrix) && !own->layoutBounds.IsEmpty() &&
            own->committedReasons == own->cacheReasons && own->committedBackground == own->opaqueBackground;
        SRECT sub = own->layoutBounds;
        if (unchanged) {
            int32_t dx = int32_t(int64_t(m.tx) - own->layoutMatrix.tx), dy = int32_t(int64_t(m.ty) - own->layoutMatrix.ty);
            sub = SRECT::Make(sub.xmin + dx, sub.xmax + dx, sub.ymin + dy, sub.ymax + dy);
        } else {
            sub = SubtreeBounds(n, m, target->SubpixelFactor(), true, target);
            kshape::UnionRect(sub, n->OpaqueBackgroundBounds(m));
            // Nothing shows outside the mask's clip: the surface holds only what can show.
            if (SRECT shown; mask && !sub.IsEmpty() && render::MaskClipBounds(mask, &target->raster, &shown, target))
                sub = render::IntersectRect(sub, shown);
        }
        own->UpdateCachedSurfaceLayout(n, m, sub, target);
        if (own->active) {
            if (unchanged && !own->contentMoved)
                return;
            for (SObject* c = n->firstChild; c; c = c->nextSibling)
                LayoutCachedSubtree(c, own->surfaceMatrix, own);
            return;
        }
    } else if (own && own->active) {
        // The last reason to cache went: the subtree draws into the parent again.
        target->AddDirtyRect(own->clipRect, true);
        own->DropSurface(false);
        n->Modify(kChanged);
    }
    const SMATRIX content = render::ScrolledMatrix(n, m);
    for (SObject* c = n->firstChild; c; c = c->nextSibling)
        LayoutCachedSubtree(c, content, target);
}

void SObject::LayoutProjected(SObject* n, const SMATRIX& toTarget, RenderTarget* target,
                              const Matrix44* accumulated, const Projection3D* projection)
{
    if (render::StackShort(n))
        return;
    RenderTarget* own = n->Aux().ownRenderTarget;
    SPOINT offset;
    if (!accumulated)
        OffsetToStage(target, target->displayList, &offset);
    const Projection3D seen = projection ? *projection : ProjectionOnto(n, target, offset);
    const ProjectedPlace place = PlaceProjected(n, toTarget, target, accumulated, seen, offset);
    own->childrenProjected = place.children;
    own->UpdateProjectedLayout(n, place.local, place.toView, seen, target);
    if (!place.children) {
        if (!own->active)
            return;
        for (SObject* c = n->firstChild; c; c = c->nextSibling)
            LayoutCachedSubtree(c, own->surfaceMatrix, own);
        return;
    }
    // Each child projected on its own onto the same target, through this node's matrix, also
    // when the node has no content of its own to show.
    for (SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (!Is3D(c))
            MakeProjected(c);
        if (!Is3D(c))
            continue;
        if (c->renderTarget != target)
            Rebind(c, target);
        LayoutProjected(c, toTarget, target, &place.toView, &seen);
    }
}

void SObject::LayoutFlattened(SObject* n, const SMATRIX& toTarget, RenderTarget* target)
{
    RenderTarget* own = n->Aux().ownRenderTarget;
    SPOINT offset;
    OffsetToStage(target, target->displayList, &offset);
    const Projection3D seen = ProjectionOnto(n, target, offset);
    const ProjectedPlace place = PlaceProjected(n, toTarget, target, nullptr, seen, offset);
    // Every child is projected; the node's own content lies flat where its origin projects.
    for (SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (!Is3D(c))
            MakeProjected(c);
    }
    Matrix44 full;
    Matrix44::Multiply(full, place.toView, seen.projection);
    const float zero[3] = {0, 0, 0};
    const Vector4f o = full.TransformPointToVector4(zero);
    SMATRIX m = render::Concat(n->matrix, toTarget);
    if (o.w > 0) {
        m.tx = int32_t(std::lround(std::clamp(o.x / o.w, -1e9f, 1e9f)));
        m.ty = int32_t(std::lround(std::clamp(o.y / o.w, -1e9f, 1e9f)));
    }
    const int32_t v = target->SubpixelFactor();
    // The node's own content turns with it: a projected surface of its own, drawn into the flat
    // one below the children's quads.
    RenderTarget* content = own->EnsureFlatContent();
    const SRECT contentLocal = ProjectedLocal(n, v, true);
    SRECT sub;
    {
        ProjectionState* state = content->projection.get();
        const Matrix44 kept = state->working;
        state->working = place.toView;
        SRECT quad;
        if (state->ProjectRect(seen, contentLocal, &quad, false) && quad.xmin < quad.xmax && quad.ymin < quad.ymax)
            sub = quad;
        state->working = kept;
    }
    for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (Is3D(c) && (c->flags & kVisible))
            kshape::UnionRect(sub, MeasureProjected(c, toTarget, target, &place.toView, seen, offset));
    }
    own->UpdateCachedSurfaceLayout(n, m, sub, target);
    if (!own->active) {
        own->flatContent.reset();
        return;
    }
    // The content's and the children's quads into the surface, whose pixels are the target's
    // moved by its origin.
    const SPOINT inner{offset.x + own->originX, offset.y + own->originY};
    const Projection3D intoSurface = ProjectionOnto(n, own, inner);
    own->LayoutFlatContent(n, contentLocal, place.toView, intoSurface);
    for (SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (!Is3D(c))
            continue;
        if (c->renderTarget != own)
            Rebind(c, own);
        LayoutProjected(c, toTarget, own, &place.toView, &intoSurface);
    }
}

SRECT SObject::OpaqueBackgroundBounds(const SMATRIX& m) const
{
    const RenderTarget* own = Aux().ownRenderTarget;
    if (!own || !HasCacheReasons() || !(own->cacheReasons & RenderTarget::kOpaqueBackground))
        return SRECT{};
    return m.TransformRect(LocalBounds(this));
}

namespace {

// Whole pixels of the target that the opaque background of a flat surface covers on its own,
// in the target's sub-pixels; empty when none can be relied on (a turned background has
// partly covered pixels along every edge).
SRECT OpaqueCover(const SObject* node, const RenderTarget* own, int32_t f)
{
    if (!(own->cacheReasons & RenderTarget::kOpaqueBackground) || own->HasFilters() || own->clipMatrix.IsNotAxisAligned())
        return SRECT{};
    const SRECT b = own->clipMatrix.TransformRect(LocalBounds(node));
    if (b.IsEmpty())
        return b;
    auto up = [f](int32_t v) { return FloorToMultiple(int32_t(std::min<int64_t>(int64_t(v) + f - 1, INT32_MAX)), f); };
    const SRECT r = SRECT::Make(up(b.xmin) + own->originX, FloorToMultiple(b.xmax, f) + own->originX,
                                up(b.ymin) + own->originY, FloorToMultiple(b.ymax, f) + own->originY);
    return r.xmin < r.xmax && r.ymin < r.ymax ? render::IntersectRect(r, own->clipRect) : SRECT{};
}

// The composited pixels laid straight over the target's, in paint order: what was queued
// below is painted first (or dropped when the node's opaque background hides all of the
// update area), then the pixels are blended in place, and what follows paints over them.
// Only where nothing stands between them and the target: no clip or mask (its fill would be
// painted away before the content it clips), no blend group, no colour transform, and the
// pixels one to one on whole pixels of the target. False when the rasterizer must composite.
bool CopyOntoTarget(const SObject* node, RenderTarget* own, Canvas* source, RasterContext* rc,
                    const render::RenderState& state, RFillStyle* clip)
{
    // The copy addresses rows top down, as the rasterizer does only on targets that are not
    // stored bottom up.
    if (clip || state.blend.levelCount > 0 || !render::IsIdentity(state.colorTransform) || !source || !rc->target ||
        !rc->bits || rc->target->IsBottomUp())
        return false;
    // A canvas the graphics hardware composites keeps what the rasterizer hands it apart from
    // what is written into it; only an opaque surface may replace its pixels there.
    const bool opaque = (own->cacheReasons & RenderTarget::kOpaqueBackground) != 0;
    if (rc->target->GetCompositor() && !opaque)
        return false;
    const int32_t f = rc->subpixelFactor;
    if (int64_t(source->Width()) * f < int64_t(own->outputRect.xmax) - own->outputRect.xmin ||
        int64_t(source->Height()) * f < int64_t(own->outputRect.ymax) - own->outputRect.ymin ||
        own->outputRect.xmin % f != 0 || own->outputRect.ymin % f != 0)
        return false;
    // Both on whole pixels: the update area, and the surface's output within its parent.
    const SRECT area = render::IntersectRect(rc->clip, own->clipRect);
    if (area.IsEmpty() || area.xmin >= area.xmax || area.ymin >= area.ymax)
        return true;
    const SRECT pixels = SRECT::Make(area.xmin / f, area.xmax / f, area.ymin / f, area.ymax / f);
    const SRECT cover = source == own->canvas ? OpaqueCover(node, own, f) : SRECT{};
    render::PaintQueuedBelow(rc, !cover.IsEmpty() && render::IntersectRect(cover, rc->clip) == rc->clip);
    const int32_t ox = own->outputRect.xmin / f, oy = own->outputRect.ymin / f;
    SurfaceLock lock;
    SurfaceLock::Begin(&lock, source);
    const SRECT from = SRECT::Make(pixels.xmin - ox, pixels.xmax - ox, pixels.ymin - oy, pixels.ymax - oy);
    BackgroundWorkerPool* pool = rc->globals && rc->globals->useBackgroundWorkers ? rc->globals->pool : nullptr;
    SurfaceLock::CopyPixelsTo(&lock, rc->target, from, SPOINT{pixels.xmin, pixels.ymin}, nullptr, nullptr, false,
                              nullptr, pool);
    SurfaceLock::End(&lock);
    ++own->directCopies;
    return true;
}

} // namespace

bool render::DrawProjectedForBitmap(SObject* n, RasterContext* rc, RenderState* state, const SMATRIX& placed,
                                    RFillStyle* clip)
{
    BitmapDrawScratch* scratch = rc->bitmapDraw;
    RenderTarget* own = n->Aux().ownRenderTarget;
    // The drawn object itself stands flat (its parent is taken away for the draw); a 3D node
    // inside another is drawn flat into that one's image.
    if (!scratch || !scratch->projection || scratch->projecting || !n->parent || !Is3D(n) || own->HasFilters())
        return false;
    const int32_t f = rc->subpixelFactor;
    const Projection3D& seen = *scratch->projection;
    // 1. Node sub-pixels to view space: through the node's place in the bitmap, off the
    // draw's camera onto its stage, in front of the view's origin, and the node's own matrix.
    const SMATRIX flat = render::FloatMatrix(f / 20.0, 0, 0, f / 20.0, 0, 0);
    const SMATRIX toTwips = render::FloatMatrix(20.0 / f, 0, 0, 20.0 / f, 0, 0);
    SMATRIX cameraInverse;
    scratch->camera.Invert(cameraInverse, true);
    Matrix44 onStage, a, toView, view;
    onStage.SetFrom2D(render::Concat(render::Concat(toTwips, placed), render::Concat(cameraInverse, flat)), 1);
    view.AppendTranslation(true, -seen.scaledCentre[0], -seen.scaledCentre[1], seen.focalLength);
    Matrix44::Multiply(a, Own3D(n, f), onStage);
    Matrix44::Multiply(toView, a, view);
    // 2. Where its flat image lands in the bitmap.
    const SRECT local = ProjectedLocal(n, f, false);
    if (local.IsEmpty())
        return true;
    auto image = std::make_unique<FilteredImage>();
    image->quad = std::make_unique<ProjectionState>(nullptr);
    ProjectionState& quad = *image->quad;
    quad.working = toView;
    SRECT landed;
    if (!quad.ProjectRect(seen, local, &landed, true) || landed.IsEmpty() || !render::RectsTouch(landed, rc->clip))
        return true;
    const int32_t w = int32_t((int64_t(local.xmax) - local.xmin) / f), h = int32_t((int64_t(local.ymax) - local.ymin) / f);
    if (w < 1 || h < 1 || !CheckBitmapSize(kLatestMovieVersion, w, h))
        return false;
    // 3. The subtree drawn flat into the image.
    image->output = std::make_unique<CGBitmapCanvas>(nullptr, w, h, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    const SRECT whole = SRECT::Make(0, w, 0, h);
    if (!image->output->CreateBacking() || !image->output->LockBits(&whole))
        return false;
    SMATRIX moved = flat;
    moved.tx = -local.xmin;
    moved.ty = -local.ymin;
    scratch->projecting = true;
    DrawSubtreeAlone(n, rc, image->output.get(), moved);
    scratch->projecting = false;
    // 4. Through the perspective into the bitmap, in the node's blend level.
    image->pixels.InitExternal(image->output.get(), w, h);
    quad.SetSurface(&image->pixels);
    const ColourTransform ct = kshape::ToColourTransform(state->colorTransform);
    quad.DrawQuad(rc, clip, &image->pool, &image->quadEdges, &ct, state->Layers());
    n->flags |= SObject::kDrawn;
    scratch->images.push_back(std::move(image));
    return true;
}

bool SObject::RenderCachedSurface(SObject* node, RasterContext* rc, render::RenderState* state, const SMATRIX& placed,
                                  RFillStyle* clip)
{
    RenderTarget* own = node->Aux().ownRenderTarget;
    if (rc->bitmapDraw && (render::DrawProjectedForBitmap(node, rc, state, placed, clip) ||
                           render::DrawFilteredForBitmap(node, rc, state, placed, clip)))
        return true;
    if (!own || !node->HasActiveCachedSurface() || !own->NeedsSurface() || rc->bitmapDraw) {
        // Drawn directly: an opaque background goes below the content.
        if (own && node->HasCacheReasons() && (own->cacheReasons & RenderTarget::kOpaqueBackground)) {
            SRECT local = LocalBounds(node);
            if (render::RectsTouch(placed.TransformRect(local), rc->clip))
                own->DrawOpaqueBackground(rc, local, placed, state->colorTransform, clip, state->Layers());
        }
        return false;
    }
    // A filtered node's colour transform is baked into its filter output.
    if (own->HasFilters() && !(state->colorTransform == own->bakedTransform)) {
        own->bakedTransform = state->colorTransform;
        own->filtersChanged = true;
    }
    own->UpdateSurface(node);
    if (!own->canvas) {
        // No pixels could be had: the next layout drops the surface and the node draws itself.
        node->Modify(kChanged);
        return true;
    }
    own->TouchAccounts();
    node->flags |= kDrawn;
    corvex::TelemetryRegions* regions = own->displayList ? own->displayList->ActiveRegions() : nullptr;
    corvex::Telemetry* telemetry = own->displayList && !regions ? own->displayList->telemetry : nullptr;
    if (own->DrawnProjected()) {
        // The surface in perspective, through the node's colour transform.
        if (render::RectsTouch(own->clipRect, rc->clip)) {
            corvex::TelemetrySpan span(telemetry, ".rend.update.cached.surface");
            render::NodeRegionSpan region(regions, ".rend.update.cached.surface", node, rc->subpixelFactor);
            ColourTransform ct = kshape::ToColourTransform(own->HasFilters() ? ColorTransform{} : state->colorTransform);
            own->composited =
                own->projection->DrawQuad(rc, clip, &own->edgePool, &own->quadEdges, &ct, state->Layers());
        }
        return true;
    }
    if (!render::RectsTouch(own->clipRect, rc->clip) || !own->OutputPixels())
        return true;
    // Each composite that lands in the update area is reported, its update apart.
    corvex::TelemetrySpan span(telemetry, ".rend.update.cached.surface");
    render::NodeRegionSpan region(regions, ".rend.update.cached.surface", node, rc->subpixelFactor);
    // An alpha mask: the node's pixels through the alpha of its mask's.
    PixelBuffer* shown = own->OutputPixels();
    if (const SObject* k = render::BitmapMaskOf(node, rc))
        shown = own->ApplyMask(const_cast<SObject*>(k));
    if (!shown)
        return true;
    Canvas* source = shown == &own->maskedPixels ? own->maskedOutput : own->HasFilters() ? own->filterOutput : own->canvas;
    if (CopyOntoTarget(node, own, source, rc, *state, clip)) {
        own->composited = true;
        return true;
    }
    // The surface's pixels, one to one on whole pixels of the target, through a bitmap fill
    // that takes the node's colour transform and blend level.
    const int32_t f = rc->subpixelFactor;
    kshape::RenderData& shape = own->compositeShape;
    shape.Free();
    shape.pool = &own->edgePool;
    RFillStyle* fill = kshape::NewFillStyle(&shape.fills, 0);
    ColourTransform ct = kshape::ToColourTransform(own->HasFilters() ? ColorTransform{} : state->colorTransform);
    fill->SetBitmap(&ct, shown, SMATRIX{}, true, false);
    if (fill->type == kFillBitmap) {
        DeviceMatrix& dev = fill->Bitmap()->device;
        dev = DeviceMatrix{};
        // The output's top-left pixel: the surface's, or left of and above it by the filters' reach.
        dev.tx = int32_t(-((int64_t(own->originX) - int64_t(own->filterReach.x) * f) * 65536 / f));
        dev.ty = int32_t(-((int64_t(own->originY) - int64_t(own->filterReach.y) * f) * 65536 / f));
        dev.computed = 1;
    }
    fill->Prepare(rc);
    SMATRIX identity;
    identity.SetIdentity(true);
    kshape::AddRectangleEdges(own->outputRect, identity, fill, &own->edgePool, &shape.edges, kLatestMovieVersion, f,
                              false);
    rc->AddShape(shape.edges, shape.fills, clip, state->Layers());
    own->composited = true;
    return true;
}
