/*
 * Keeps the pixels of a bitmap either as a pinned image shared through a counted handle or as a
 * canvas of its own, which EnsureCanvas makes from the image. A new canvas is stored in canvas_
 * first, then accounted, then adopted, which locks it and sets up the row addresses. Changes reach
 * the display objects through InvalidateRect and NotifyUsers, held back while the core is locked.
 * References are counted by AddUser and RemoveUser, and the last one removed deletes the core.
 */
#include "kestrel/render/bitmap/BitmapDataCore.h"

#include <algorithm>
#include <vector>

#include "gc/GC.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/CanvasPixels.h"
#include "kestrel/swf/CharacterDef.h"

Canvas* BitmapDataHost::CreateCanvas(int32_t width, int32_t height, bool transparent, uint32_t flags) {
    // The outcome of CreateBacking is not looked at here, so callers test IsValid before they lock
    // or draw.
    auto* c = new CGBitmapCanvas(nullptr, width, height, transparent ? kCanvasPremultiplied32 : kCanvasOpaque32,
                                 flags | Canvas::kFlagMayFail);
    c->CreateBacking();
    return c;
}

void BitmapDataCore::InitFields() { InitExternal(nullptr, 0, 0); }

BitmapDataCore::BitmapDataCore(BitmapDataHost* host) : host_(host) { InitFields(); }

// The count starts at 1 for the creator. A refused size leaves a core without canvas, whose width
// and height read 0.
BitmapDataCore::BitmapDataCore(BitmapDataHost* host, int32_t width, int32_t height, bool transparent,
                               uint32_t fillColor, uint8_t canvasFlags)
    : host_(host), refCount_(1) {
    InitFields();
    // 2. A canvas only for a size the player allows.
    if (width <= 0 || height <= 0 || !host_->IsValidBitmapSize(width, height)) return;
    Canvas* c = host_->CreateCanvas(width, height, transparent, canvasFlags | kBitmapCanvasFlags);
    if (!c) return;
    canvas_ = c;
    UpdateMemoryAccounting();
    // 3-4. An invalid canvas is kept but never locked or filled.
    if (!c->IsValid()) return;
    AdoptCanvas(c, kCacheKindBitmapData);
    CanvasFillRect(c, SRECT::Make(0, width, 0, height), StoredPixel(fillColor, transparent));
}

// Takes one handle reference and one pin, both given back by ReleaseSource. No pixels are copied.
BitmapDataCore::BitmapDataCore(BitmapDataHost* host, PixelBuffer* image) : host_(host), refCount_(1) {
    InitFields();
    if (!image) return;
    PixelBufferHandle* h = image->SharedHandle();
    if (!h) h = PixelBufferHandle::Share(image);  // the character's own reference
    ++h->refCount;
    image->Pin();
    sourceHandle_ = h;
}

BitmapDataCore::BitmapDataCore(BitmapDataHost* host, BitmapDataCore* source, uint8_t canvasFlags)
    : host_(host), refCount_(1) {
    InitFields();
    if (!source || !source->HasPixels()) return;
    // 1. Share the image the source still shares.
    if (PixelBufferHandle* h = source->sourceHandle_) {
        // Without a canvas, HasPixels answers true only when the handle has a target, so the
        // target needs no test here.
        ++h->refCount;
        h->target->Pin();
        sourceHandle_ = h;
        return;
    }
    // 2. Else copy its canvas.
    CopyCanvas(source->canvas_, canvasFlags);
}

BitmapDataCore::BitmapDataCore(BitmapDataHost* host, Canvas* from, uint8_t canvasFlags) : host_(host), refCount_(1) {
    InitFields();
    if (from && from->IsValid()) CopyCanvas(from, canvasFlags);
}

// The copy keeps the size and alpha format of `from`. An invalid new canvas is deleted at once,
// which leaves the core without pixels.
void BitmapDataCore::CopyCanvas(Canvas* from, uint8_t canvasFlags) {
    Canvas* c = host_->CreateCanvas(from->Width(), from->Height(), from->Format() == kCanvasPremultiplied32,
                                    canvasFlags | kCopyCanvasFlags);
    if (!c) return;
    if (!c->IsValid()) {
        delete c;
        return;
    }
    canvas_ = c;
    UpdateMemoryAccounting();
    AdoptCanvas(c, kCacheKindCopiedData);
    SurfaceLock lock;
    SurfaceLock::Begin(&lock, from);
    SurfaceLock::CopyPixelsTo(&lock, c, SRECT::Make(0, from->Width(), 0, from->Height()), SPOINT{}, nullptr, nullptr,
                              true, nullptr, host_->workers);
    SurfaceLock::End(&lock);
}

// The image is only unpinned, its pixels are not freed here. Whatever total was last reported to
// the collector is reported as freed, so its count does not keep a dead core's bytes.
BitmapDataCore::~BitmapDataCore() {
    ReleaseSource(false);
    FreeHalfLevels();
    DestroyCanvases();
    users_.reset();
    if (accountedBytes_ && host_->gc) host_->gc->signalDependentFree(size_t(accountedBytes_), kDependentBitmapMemory);
    accountedBytes_ = 0;
}

// Expects `c` to be valid and already in canvas_, which SetUpRows reads. The lock taken here is
// held until DestroyCanvases, because the row addresses are kept for as long as the canvas is.
void BitmapDataCore::AdoptCanvas(Canvas* c, uint32_t kind) {
    c->LockBits(nullptr);
    canvasItem_ = std::make_unique<CanvasCacheItem>(host_->cache, kind, uint32_t(CanvasBytes(c)));
    canvasItem_->AddToCache();
    SetUpRows();
    InitExternal(c, c->Width(), c->Height());
}

void BitmapDataCore::SetUpRows() {
    // Strides count 32-bit pixels, not bytes. With 64 bytes per row and 10 rows, a bottom-up
    // canvas gets base + 16 * 9 and a stride of -16, so adding the stride still moves one row
    // down.
    int32_t stride = canvas_->GetRowBytes() / 4;
    uint32_t* base = reinterpret_cast<uint32_t*>(canvas_->GetBits());
    // The platform may keep rows bottom-up; rowBase always addresses the top row.
    if (canvas_->IsBottomUp()) {
        base += int64_t(stride) * (canvas_->Height() - 1);
        stride = -stride;
    }
    rowBase_.Set(base);
    rowStride_.Set(stride);
}

uint64_t BitmapDataCore::CanvasBytes(Canvas* c) { return c ? uint64_t(std::max<int64_t>(c->GetByteSize(), 0)) : 0; }

// The canvas is asked first, since both sources exist for a moment while EnsureCanvas converts.
int32_t BitmapDataCore::GetWidth() const {
    if (canvas_) return canvas_->Width();
    if (sourceHandle_ && sourceHandle_->target) return sourceHandle_->target->Width();
    return 0;
}

int32_t BitmapDataCore::GetHeight() const {
    if (canvas_) return canvas_->Height();
    if (sourceHandle_ && sourceHandle_->target) return sourceHandle_->target->Height();
    return 0;
}

// An image whose pixels are absent at the moment still counts when it has a provider to build
// them.
bool BitmapDataCore::HasPixels() const {
    if (canvas_) return canvas_->Width() > 0 && canvas_->Height() > 0 && canvas_->IsValid();
    if (sourceHandle_ && sourceHandle_->target) {
        PixelBuffer* b = sourceHandle_->target;
        return b->IsExternal() || b->Bits() || b->Provider();
    }
    return false;
}

bool BitmapDataCore::IsTransparent() const {
    if (canvas_) return canvas_->Format() == kCanvasPremultiplied32;
    if (sourceHandle_ && sourceHandle_->target) return sourceHandle_->target->HasAlpha();
    return false;
}

// Reaches users even for an empty rectangle; only the half-size levels are spared then.
void BitmapDataCore::NotifyUsers(const SRECT& rect) {
    // 3.
    if (!rect.IsEmpty()) {
        // Level rectangles include their last column and row, so 0 to 100 becomes 0 to 99.
        LevelRect lr{rect.xmin, rect.xmax - 1, rect.ymin, rect.ymax - 1};
        InvalidateHalfLevels(&lr);
    }
    // 4. Image sprites widen their ref's changed area by a pixel each way.
    if (!users_) return;
    for (auto& [user, ref] : *users_) {
        // The ref is null for a user entered by AddUser alone; such a user gets the plain change
        // mark.
        if (ref && user->character && user->character->type == kCharImageSprite) {
            SRECT grown = SRECT::Make(rect.xmin - 1, rect.xmax + 1, rect.ymin - 1, rect.ymax + 1);
            if (ref->bounds.IsEmpty())
                ref->bounds = grown;
            else
                ref->bounds.Union(grown);
            user->Modify(SObject::kBitmapChanged);
        } else {
            user->Modify(SObject::kChanged);
        }
    }
}

// The scaled and GPU copies go stale even while locked. Only the notices to users wait for Unlock.
void BitmapDataCore::InvalidateRect(const SRECT& rect) {
    // 1-2.
    scaledValid_ = gpuValid_ = false;
    if (locked_) return;
    NotifyUsers(rect);
}

// The lock must be cleared first, or InvalidateRect would return before it notifies. Notices
// dropped while locked are not recorded, so `changed` has to cover all that was altered since;
// null stands for the whole bitmap.
void BitmapDataCore::Unlock(const SRECT* changed) {
    locked_ = false;
    InvalidateRect(changed ? *changed : SRECT::Make(0, GetWidth(), 0, GetHeight()));
}

void BitmapDataCore::SetAccounted(bool on) {
    accounted_ = on;
    UpdateMemoryAccounting();
}

// Reports only the difference to the last total. Going from 4000 to 6400 bytes signals 2400
// allocated; switching accounting off then signals 6400 freed. Invalid canvases count as nothing.
void BitmapDataCore::UpdateMemoryAccounting() {
    GC* gc = host_->gc;
    // 1.
    if (accounted_) {
        uint64_t total = 0;
        for (Canvas* c : {canvas_, scaledCanvas_, gpuCanvas_})
            if (c && c->IsValid()) total += CanvasBytes(c);
        if (total != accountedBytes_ && gc) {
            if (total > accountedBytes_)
                gc->signalDependentAlloc(size_t(total - accountedBytes_), kDependentBitmapMemory);
            else
                gc->signalDependentFree(size_t(accountedBytes_ - total), kDependentBitmapMemory);
        }
        accountedBytes_ = total;
    } else if (accountedBytes_) {
        // 2.
        if (gc) gc->signalDependentFree(size_t(accountedBytes_), kDependentBitmapMemory);
        accountedBytes_ = 0;
    }
}

// A null user still takes a reference. A user already in the map keeps its entry, because emplace
// does not overwrite.
void BitmapDataCore::AddUser(SObject* user) {
    ++refCount_;
    if (!user) return;
    if (!users_) users_ = std::make_unique<std::unordered_map<SObject*, BitmapDataRef*>>(3);
    users_->emplace(user, nullptr);
}

// May delete the core, so callers must not touch it afterwards.
void BitmapDataCore::RemoveUser(SObject* user) {
    if (user && users_) users_->erase(user);
    if (--refCount_ <= 0) delete this;
}

void BitmapDataCore::ReleaseSource(bool freeNow) {
    PixelBufferHandle* h = sourceHandle_;
    if (!h) return;
    sourceHandle_ = nullptr;
    if (PixelBuffer* b = h->target) {
        // Our own pin goes first, so that the counts tested next show only other holders.
        b->Unpin();
        if (freeNow && b->LockCount() == 0 && b->PinCount() == 0) b->FreeBits(false);
    }
    h->Release(false);
}

void BitmapDataCore::DestroyCanvases() {
    // The cache item leaves before the canvas it accounts for is deleted.
    canvasItem_.reset();
    // Undoes the lock of AdoptCanvas. An invalid canvas was never locked, hence the test.
    if (canvas_ && canvas_->LockCount() > 0) canvas_->UnlockBits(false);
    delete canvas_;
    delete scaledCanvas_;
    delete gpuCanvas_;
    canvas_ = scaledCanvas_ = gpuCanvas_ = nullptr;
    rowBase_.Set(nullptr);
    rowStride_.Set(0);
}

// The core itself lives on with size 0 and its references untouched. The external view is cleared
// before the canvas under it is deleted, and accounting runs last so that it finds no canvas and
// gives back the whole total.
void BitmapDataCore::Dispose() {
    // 1. The shared image's pixels go now when nobody else holds them.
    ReleaseSource(true);
    // 2.
    FreeHalfLevels();
    InitExternal(nullptr, 0, 0);
    // 3.
    DestroyCanvases();
    scaledValid_ = gpuValid_ = false;
    UpdateMemoryAccounting();
}

// Does nothing once the core has no shared image. The pixels must be copied before ReleaseSource,
// which gives up the pin on them.
void BitmapDataCore::EnsureCanvas() {
    // 1-2.
    if (!sourceHandle_) return;
    if (PixelBuffer* b = sourceHandle_->target) {
        b->GetBits();
        CreateCanvasFromPixelBuffer(b);
    }
    // 3. The image goes back to its character; its pixels stay cached until they age.
    ReleaseSource(false);
    // 4.
    scaledValid_ = gpuValid_ = false;
    if (!locked_) NotifyUsers(SRECT::Make(0, GetWidth(), 0, GetHeight()));
    if (users_)
        for (auto& entry : *users_) entry.first->Modify(SObject::kChanged);
}

// Leaves canvas_ null when the image has no pixels or the canvas cannot be made.
void BitmapDataCore::CreateCanvasFromPixelBuffer(PixelBuffer* buffer) {
    // 1-3.
    if (canvas_ || !buffer || (!buffer->IsExternal() && !buffer->GetBits())) return;
    int32_t w = buffer->Width(), h = buffer->Height();
    if (w <= 0 || h <= 0) return;
    bool alpha = buffer->HasAlphaBuilt();
    Canvas* c = host_->CreateCanvas(w, h, alpha, kBitmapCanvasFlags);
    if (!c) return;
    if (!c->IsValid()) {
        delete c;
        return;
    }
    canvas_ = c;
    UpdateMemoryAccounting();
    // 4-5.
    AdoptCanvas(c, kCacheKindBitmapData);
    // Cleared first because the image may be blended over what the canvas holds.
    CanvasFillRect(c, SRECT::Make(0, w, 0, h), 0);
    DrawPixelBufferToCanvas(c, buffer, SRECT::Make(0, w, 0, h), host_->workers);
    // 6. An image without alpha gives fully opaque pixels whatever its bytes held.
    if (!alpha)
        for (int32_t y = 0; y < h; ++y) {
            // A pixel 0x00102030 becomes 0xFF102030.
            uint32_t* row = PixelAddress(0, y);
            for (int32_t x = 0; x < w; ++x) row[x] |= 0xFF000000u;
        }
    // 7.
    InitExternal(c, w, h);
}

// AddUser enters the user with a null ref, and the line after it fills in this one. Without a user
// no reference is taken here.
void BitmapDataRef::Init(BitmapDataRef* ref, BitmapDataCore* core, SObject* user, BitmapDataHost* host) {
    ref->core = core;
    ref->user = user;
    ref->bounds.SetEmpty();
    ref->pixelSnapping = 2;
    ref->smoothing = 0;
    ref->host = host;
    if (core && user) {
        core->AddUser(user);
        (*core->users_)[user] = ref;
    }
    if (core && core->canvas_) core->SetLevelsDisabled(false);
}

// Takes one more reference at each call, then points the user's entry at this ref so that
// NotifyUsers can grow its bounds.
void BitmapDataRef::SetUser(BitmapDataRef* ref, SObject* user) {
    ref->user = user;
    if (!ref->core) return;
    ref->core->AddUser(user);
    if (user) (*ref->core->users_)[user] = ref;
}

// The pointer is cleared before RemoveUser, which may delete the core; a second call finds null
// and does nothing.
void BitmapDataRef::Release(BitmapDataRef* ref) {
    BitmapDataCore* core = ref->core;
    if (!core) return;
    ref->core = nullptr;
    core->RemoveUser(ref->user);
}

// Draws unscaled, with both origins aligned. An empty clip counts as drawn; false means that the
// format is not handled or the bits could not be had.
bool DrawPixelBufferToCanvas(Canvas* canvas, PixelBuffer* buffer, const SRECT& clip, BackgroundWorkerPool* pool) {
    int32_t w = buffer->Width(), h = buffer->Height();
    SRECT r = clip;
    // The clip is cut to the smaller of both sizes: an image of 100x80 on a canvas of 64x64 draws
    // at most 64x64.
    if (!ClipRectToSize(&r, std::min(w, canvas->Width()), std::min(h, canvas->Height())) || r.xmin >= r.xmax ||
        r.ymin >= r.ymax)
        return true;
    buffer->LockBits(true);
    bool drawn = false;
    if (buffer->Format() == kPixel32) {
        // Direct copy: one row copy per row, composited by the formats' row procedure.
        SurfaceLock lock;
        lock.width = w;
        lock.height = h;
        lock.format = buffer->HasAlpha() ? kCanvasPremultiplied32 : kCanvasOpaque32;
        lock.buffer = buffer;
        SurfaceLock::CopyPixelsTo(&lock, canvas, r, SPOINT{r.xmin, r.ymin}, nullptr, nullptr, false, nullptr, pool);
        drawn = true;
    } else if (buffer->Format() <= kPixel16 && buffer->GetBits() && canvas->LockBits(&r)) {
        // Indexed and 16-bit pixels at 1:1: each converted, then composited over.
        int32_t rb = 0;
        uint8_t* row = CanvasGetPixelAddress(canvas, r, &rb);
        // Holds just the clipped columns: with xmin 10, line[0] is column 10.
        std::vector<uint32_t> line(size_t(r.xmax - r.xmin));
        for (int32_t y = r.ymin; row && y < r.ymax; ++y, row += rb) {
            for (int32_t x = r.xmin; x < r.xmax; ++x) line[size_t(x - r.xmin)] = PackRunPixel(buffer->PixelAt(x, y));
            RowCombine combine{reinterpret_cast<uint32_t*>(row), line.data(), r.xmax - r.xmin};
            // A plain copy needs both sides opaque; an opaque image on a canvas with alpha is
            // blended too.
            if (canvas->Format() == kCanvasOpaque32 && !buffer->HasAlpha())
                CopyRow(&combine);
            else
                BlendRowOver(&combine);
        }
        canvas->UnlockBits(false);
        drawn = true;
    }
    buffer->UnlockBits();
    return drawn;
}
