/*
 * Keeps the pixels of one bitmap either as a counted share of a character's image or in a canvas
 * the core owns, and draws bitmaps into such canvases. A core that shares an image stays that way
 * until EnsureCanvas copies the image into a canvas and gives the share back. Changes end in
 * InvalidateRect, which marks the derived copies stale and, unless the core is locked, tells the
 * registered users what area to redraw. Drawing goes through DrawPixelBufferToCanvas, which copies
 * rows directly when it can and otherwise rasterises a quadrilateral with a bitmap fill. Canvas
 * sizes are reported to the garbage collector as they change.
 */
#include "kestrel/render/bitmapdata/BitmapDataCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gc/GC.h"
#include "gc/MemoryObserver.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/raster/LayerCompositing.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/swf/CharacterDef.h"

// The caller owns the result. The may-fail flag is added to whatever flags are passed, so callers
// test IsValid() as well as null before they touch the bits.
Canvas* BitmapDataHost::CreateCanvas(int32_t width, int32_t height, bool transparent, uint32_t flags) {
    auto* c = new CGBitmapCanvas(nullptr, width, height, transparent ? kCanvasPremultiplied32 : kCanvasOpaque32,
                                 flags | Canvas::kFlagMayFail);
    c->CreateBacking();
    return c;
}

void BitmapDataCore::InitFields() { InitExternal(nullptr, 0, 0); }

BitmapDataCore::BitmapDataCore(BitmapDataHost* host) : host_(host) { InitFields(); }

// The core starts with one reference, owned by its creator. A refused size leaves it with no
// canvas, so it reports zero width and height.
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

BitmapDataCore::BitmapDataCore(BitmapDataHost* host, PixelBuffer* image) : host_(host), refCount_(1) {
    InitFields();
    if (!image) return;
    PixelBufferHandle* h = image->SharedHandle();
    if (!h) h = PixelBufferHandle::Share(image);  // the character's own reference
    // Two separate counts are taken: this one on the handle, and the pin on the image itself.
    // ReleaseSource gives back both, so they have to be taken together.
    ++h->refCount;
    image->Pin();
    sourceHandle_ = h;
}

// A null character still yields a core, with one reference and no pixels.
BitmapDataCore* BitmapDataCore::InitFromCharacter(BitmapDataHost* host, CharacterDef* character) {
    return new BitmapDataCore(host, character ? render::SharedCharacterPixels().PixelsOf(character) : nullptr);
}

// Copying a core that still shares its image moves no pixels; both then hold the same handle, and
// each parts from it in its own EnsureCanvas. Pixels are copied only when the source has a canvas
// of its own.
BitmapDataCore::BitmapDataCore(BitmapDataHost* host, BitmapDataCore* source, uint8_t canvasFlags)
    : host_(host), refCount_(1) {
    InitFields();
    if (!source || !source->HasPixels()) return;
    // 1. Share the image the source still shares.
    if (PixelBufferHandle* h = source->sourceHandle_) {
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

// Returns null on failure and leaves canvas_ as it was; an invalid canvas is deleted here, whereas
// the sized constructor keeps one. canvas_ is overwritten without a delete, so this may be called
// only while it is null.
Canvas* BitmapDataCore::MakeCanvas(int32_t width, int32_t height, bool transparent, uint32_t flags, uint32_t kind) {
    Canvas* c = host_->CreateCanvas(width, height, transparent, flags);
    if (!c) return nullptr;
    if (!c->IsValid()) {
        delete c;
        return nullptr;
    }
    canvas_ = c;
    UpdateMemoryAccounting();
    AdoptCanvas(c, kind);
    return c;
}

// The copy takes the source's size and transparency. The source is locked only while its pixels
// are read.
void BitmapDataCore::CopyCanvas(Canvas* from, uint8_t canvasFlags) {
    Canvas* c = MakeCanvas(from->Width(), from->Height(), from->Format() == kCanvasPremultiplied32,
                           canvasFlags | kCopyCanvasFlags, kCacheKindCopiedData);
    if (!c) return;
    SurfaceLock lock;
    SurfaceLock::Begin(&lock, from);
    SurfaceLock::CopyPixelsTo(&lock, c, SRECT::Make(0, from->Width(), 0, from->Height()), SPOINT{}, nullptr, nullptr,
                              true, nullptr, host_->workers);
    SurfaceLock::End(&lock);
}

BitmapDataCore::~BitmapDataCore() {
    // A plain release: the image is neither touched in its cache nor has its pixels freed, unlike
    // in Dispose and EnsureCanvas.
    ReleaseSource(SourceRelease::kRelease);
    FreeHalfLevels();
    DestroyCanvases();
    users_.reset();
    if (corvex::GC* gc = host_->gc) {
        // The outstanding bytes are reported directly, because UpdateMemoryAccounting would end by
        // announcing a resize of an object that is going away.
        if (accountedBytes_) gc->signalDependentFree(size_t(accountedBytes_), kDependentBitmapMemory);
        // The samplers forget what they knew of the pixels' size.
        if (corvex::MemoryObserver* o = gc->getMemoryObserver()) o->onDeallocation(this, 0);
    }
    accountedBytes_ = 0;
}

// The lock is taken first and held until DestroyCanvases, because SetUpRows stores raw pointers
// into the canvas's bits. InitExternal then makes the core itself a pixel buffer over that canvas.
void BitmapDataCore::AdoptCanvas(Canvas* c, uint32_t kind) {
    c->LockBits(nullptr);
    canvasItem_ = std::make_unique<CanvasCacheItem>(host_->cache, kind, uint32_t(CanvasBytes(c)));
    canvasItem_->AddToCache();
    SetUpRows();
    InitExternal(c, c->Width(), c->Height());
}

void BitmapDataCore::SetUpRows() {
    // The stride counts pixels, not bytes. For a bottom-up canvas 4 pixels wide and 3 high with 16
    // bytes a row, the stride is 4, the base moves on by 4 * 2 = 8 pixels to the top row, and the
    // stride becomes -4, so the next row down is found at pixel 4.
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

// A null canvas or a negative size counts as zero bytes, which keeps the unsigned totals from
// wrapping.
uint64_t BitmapDataCore::CanvasBytes(Canvas* c) { return c ? uint64_t(std::max<int64_t>(c->GetByteSize(), 0)) : 0; }

// The canvas comes first, then the shared image. With neither, as after Dispose, the size is zero.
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

// A shared image need not have its bits in memory to count: an external buffer, or one with a
// provider, is enough. A canvas has to be valid and not empty.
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

namespace {

// Where pixels `rect` of `core` show in the node's own twips, through its drawing's bitmap fills
// of the core. False when that cannot be told: no such fill, a repeated one (every tile shows
// the change), the pixels used otherwise (triangles, shaders) or stretched by a grid.
bool ChangedAreaOfDrawing(const SObject* node, const PixelBuffer* core, const SRECT& rect, SRECT* area) {
    const kshape::DrawCommandList* drawing = node->DrawCommands();
    if (!drawing || drawing->count == 0 || rect.IsEmpty() || !node->Aux().scale9Grid.IsEmpty() ||
        (node->parent && !node->parent->Aux().scale9Grid.IsEmpty()))
        return false;
    using L = kshape::DrawCommandList;
    // All commands are visited before the answer is given, since one triangle, shader or repeated
    // fill anywhere in the drawing makes the area unknown even if other fills could be mapped.
    bool shown = false, mapped = true;
    SRECT out;
    drawing->ForEach([&](const uint32_t* c) {
        const int32_t code = int32_t(c[0] & 0xFF);
        if (code == L::kTriangles || code == L::kShaderFill) {
            mapped = false;
        } else if (code == L::kBitmapFill) {
            const L::BitmapRef* b = drawing->BitmapOf(c);
            if (!b || !b->bitmap || b->bitmap->target != core)
                return;
            shown = true;
            if (L::Byte(c, 6))
                mapped = false;
            else
                out.Union(b->matrix.TransformRect(rect));
        }
    });
    // The caller's area is written only on success. With a fill matrix that scales by 20, changed
    // pixels 2 to 5 come out as twips 40 to 100, and several fills of the same core give the union
    // of their areas.
    if (!shown || !mapped || out.IsEmpty())
        return false;
    *area = out;
    return true;
}

// The rectangle a pixel wider each way; a side at the end of the coordinate range stays there.
SRECT WidenedByAPixel(const SRECT& r) {
    // The sum is made in 64 bits because INT32_MAX + 1 would overflow a 32-bit integer before the
    // clamp could act.
    const auto grow = [](int32_t v, int32_t by) {
        return int32_t(std::clamp<int64_t>(int64_t(v) + by, INT32_MIN, INT32_MAX));
    };
    return SRECT::Make(grow(r.xmin, -1), grow(r.xmax, 1), grow(r.ymin, -1), grow(r.ymax, 1));
}

}  // namespace

void BitmapDataCore::NotifyUsers(const SRECT& rect) {
    if (!rect.IsEmpty()) {
        // An SRECT ends one past its last pixel while LevelRect includes it, so a width of 0 to 10
        // is passed as 0 to 9.
        LevelRect lr{rect.xmin, rect.xmax - 1, rect.ymin, rect.ymax - 1};
        InvalidateHalfLevels(&lr);
    }
    // 4. Image sprites widen their ref's changed area by a pixel each way (an empty change
    // adds nothing: widened, its marker coordinates would read as a real area).
    if (!users_) return;
    // A null ref marks a user registered through AddUser alone, such as a shape whose drawing
    // fills with this core. Modify runs while the map is being walked, so it must not add or
    // remove users of this core.
    for (auto& [user, ref] : *users_) {
        if (ref && user->character && user->character->type == kCharImageSprite) {
            if (!rect.IsEmpty()) {
                SRECT grown = WidenedByAPixel(rect);
                // Empty bounds are replaced rather than joined, because their marker coordinates
                // would otherwise stretch the union.
                if (ref->bounds.IsEmpty())
                    ref->bounds = grown;
                else
                    ref->bounds.Union(grown);
            }
            user->Modify(SObject::kBitmapChanged);
        } else if (SRECT area; !ref && !rect.IsEmpty() &&
                   ChangedAreaOfDrawing(user, this, WidenedByAPixel(rect), &area)) {
            // A smoothed fill mixes each pixel into its neighbours': a pixel more each way.
            user->bitmapChangedArea.Union(area);
            user->Modify(SObject::kBitmapChanged);
        } else {
            // Whatever could not be narrowed to an area is marked as changed as a whole.
            user->Modify(SObject::kChanged);
        }
    }
}

// The derived copies go stale even while the core is locked, so a scaled copy asked for during a
// lock is redrawn. Only the notification is held back; the rectangles are not collected, so the
// caller of Unlock has to supply the whole changed area.
void BitmapDataCore::InvalidateRect(const SRECT& rect) {
    scaledValid_ = gpuValid_ = false;
    if (locked_) return;
    NotifyUsers(rect);
}

void BitmapDataCore::Unlock(const SRECT* changed) {
    // Cleared first, or InvalidateRect would return before it told the users. A null rectangle
    // stands for the whole bitmap.
    locked_ = false;
    InvalidateRect(changed ? *changed : SRECT::Make(0, GetWidth(), 0, GetHeight()));
}

void BitmapDataCore::SetAccounted(bool on) {
    accounted_ = on;
    UpdateMemoryAccounting();
}

// Reports only the difference from the last total: going from 4000 bytes to 10000 signals an
// allocation of 6000, and going back signals a free of 6000. It has to run after a canvas is added
// or dropped. The total is kept up to date even without a collector.
void BitmapDataCore::UpdateMemoryAccounting() {
    corvex::GC* gc = host_->gc;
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
        if (gc) gc->signalDependentFree(size_t(accountedBytes_), kDependentBitmapMemory);
        accountedBytes_ = 0;
    }
    // A sampler that shows the script object's size asks it again (it counts these bytes).
    if (corvex::MemoryObserver* o = gc ? gc->getMemoryObserver() : nullptr) o->onTableResized(this);
}

// A reference is counted even for a null user. A new entry starts with a null ref; Init and
// SetUser fill theirs in right after this call.
void BitmapDataCore::AddUser(SObject* user) {
    ++refCount_;
    if (!user) return;
    if (!users_) users_ = std::make_unique<std::unordered_map<SObject*, BitmapDataRef*>>(3);
    users_->emplace(user, nullptr);
}

// The core deletes itself with its last reference, so the caller must not use it afterwards unless
// it holds another one.
void BitmapDataCore::RemoveUser(SObject* user) {
    if (user && users_) users_->erase(user);
    if (--refCount_ <= 0) delete this;
}

void BitmapDataCore::ReleaseSource(SourceRelease how) {
    PixelBufferHandle* h = sourceHandle_;
    if (!h) return;
    // The member is cleared first, so a second call finds nothing to release.
    sourceHandle_ = nullptr;
    if (PixelBuffer* b = h->target) {
        b->Unpin();
        // With this core's pin already dropped, zero locks and zero pins mean that nobody else is
        // using the pixels.
        if (how != SourceRelease::kRelease && b->LockCount() == 0 && b->PinCount() == 0) {
            // Handed back, the image counts as used now; one already past the cache's age
            // limit would be purged at the next frame anyway, so its pixels go at once.
            bool stale = false;
            if (auto* item = dynamic_cast<BitmapCacheItem*>(b->Provider()); item && item->Cache()) {
                BitmapCache* cache = item->Cache();
                // Worked out before Touch, which would make the item look recent. With the clock
                // at 100, a last use at 30 and a limit of 50, the age of 70 makes it stale.
                stale = cache->Clock() - item->lastUse > cache->MaxAge();
                cache->Touch(item);
            }
            // kFree drops the pixels at once; kHandBack does so only for a stale image and
            // otherwise leaves them to the cache.
            if (how == SourceRelease::kFree || stale) b->FreeBits(false);
        }
    }
    h->Release(false);
}

void BitmapDataCore::DestroyCanvases() {
    canvasItem_.reset();
    scaledItem_.reset();
    // Undoes the lock from AdoptCanvas. An invalid canvas kept by the sized constructor was never
    // locked, hence the test of the count.
    if (canvas_ && canvas_->LockCount() > 0) canvas_->UnlockBits(false);
    delete canvas_;
    delete scaledCanvas_;
    delete gpuCanvas_;
    canvas_ = scaledCanvas_ = gpuCanvas_ = nullptr;
    // The row pointers led into the deleted canvas's bits. The byte count is left to the caller,
    // as in Dispose.
    rowBase_.Set(nullptr);
    rowStride_.Set(0);
}

// The object itself lives on with its references and users, but has no size and no pixels. The
// buffer view is detached before the canvas under it is deleted.
void BitmapDataCore::Dispose() {
    // 1. The shared image's pixels go now when nobody else holds them.
    ReleaseSource(SourceRelease::kFree);
    FreeHalfLevels();
    InitExternal(nullptr, 0, 0);
    DestroyCanvases();
    scaledValid_ = gpuValid_ = false;
    UpdateMemoryAccounting();
}

// Does nothing for a core that already has a canvas or was disposed. If no canvas can be made the
// share is still given up, so callers check canvas_ afterwards.
void BitmapDataCore::EnsureCanvas() {
    if (!sourceHandle_) return;
    if (PixelBuffer* b = sourceHandle_->target) {
        b->GetBits();
        CreateCanvasFromPixelBuffer(b);
    }
    // 3. The image goes back to its character; its pixels stay cached until they age.
    ReleaseSource(SourceRelease::kHandBack);
    scaledValid_ = gpuValid_ = false;
    if (!locked_) NotifyUsers(SRECT::Make(0, GetWidth(), 0, GetHeight()));
    // NotifyUsers may mark only a bitmap area and is skipped under a lock, so each user is also
    // marked as changed here, locked or not.
    if (users_)
        for (auto& entry : *users_) entry.first->Modify(SObject::kChanged);
}

void BitmapDataCore::CreateCanvasFromPixelBuffer(PixelBuffer* buffer) {
    if (canvas_ || !buffer || (!buffer->IsExternal() && !buffer->GetBits())) return;
    int32_t w = buffer->Width(), h = buffer->Height();
    if (w <= 0 || h <= 0) return;
    bool alpha = buffer->HasAlphaBuilt();
    Canvas* c = MakeCanvas(w, h, alpha, kBitmapCanvasFlags, kCacheKindBitmapData);
    if (!c) return;
    // The draw below paints over what the canvas holds, so it has to start from clear pixels.
    CanvasFillRect(c, SRECT::Make(0, w, 0, h), 0);
    DrawPixelBufferToCanvas(c, buffer, BitmapDrawTransform{}, SRECT::Make(0, w, 0, h), false, host_->subpixelFactor,
                            host_->workers);
    // 6. An image without alpha gives fully opaque pixels whatever its bytes held.
    if (!alpha)
        for (int32_t y = 0; y < h; ++y) {
            // Relies on the rows that MakeCanvas has already set up. A pixel 0x00123456 becomes
            // 0xFF123456.
            uint32_t* row = PixelAddress(0, y);
            for (int32_t x = 0; x < w; ++x) row[x] |= 0xFF000000u;
        }
    InitExternal(c, w, h);
}

void BitmapDataRef::Init(BitmapDataRef* ref, BitmapDataCore* core, SObject* user, BitmapDataHost* host) {
    ref->core = core;
    ref->user = user;
    ref->bounds.SetEmpty();
    ref->pixelSnapping = 2;
    ref->smoothing = 0;
    ref->host = host;
    // Without a user no reference is counted here; SetUser counts one when the user is known.
    // AddUser creates the map for a non-null user, so the entry can then be set directly.
    if (core && user) {
        core->AddUser(user);
        (*core->users_)[user] = ref;
    }
    if (core && core->canvas_) core->SetLevelsDisabled(false);
}

void BitmapDataRef::SetUser(BitmapDataRef* ref, SObject* user) {
    ref->user = user;
    if (!ref->core) return;
    ref->core->AddUser(user);
    if (user) (*ref->core->users_)[user] = ref;
}

void BitmapDataRef::Release(BitmapDataRef* ref) {
    BitmapDataCore* core = ref->core;
    if (!core) return;
    // Cleared before RemoveUser, which may delete the core; a second Release then does nothing.
    ref->core = nullptr;
    core->RemoveUser(ref->user);
}

// Input coordinates stay in twips, and the result is in 1/factor pixels. With a factor of 4, a
// scale of 1 becomes 0.2 and a shift of 30 twips becomes 6, so x = 100 maps to 26 sub-pixels,
// which is 6.5 pixels or 130 twips.
SMATRIX DrawMatrixInSubpixels(const SMATRIX& twips, int32_t factor) {
    SMATRIX m = twips;
    const double unit = factor * 0.05;
    m.Set(int32_t(std::lround(double(m.tx) * factor / 20)), int32_t(std::lround(double(m.ty) * factor / 20)),
          m.GetA() * unit, m.GetB() * unit, m.GetC() * unit, m.GetD() * unit);
    return m;
}

// True also covers having nothing to paint, such as an empty buffer, an invalid canvas or a clip
// outside it. False means that the bitmap fill or its device matrix could not be set up.
bool DrawPixelBufferToCanvas(Canvas* canvas, PixelBuffer* buffer, const BitmapDrawTransform& transform,
                             const SRECT& clip, uint32_t smoothing, int32_t factor, BackgroundWorkerPool* pool) {
    const int32_t w = buffer->Width(), h = buffer->Height();
    if (!canvas || !canvas->IsValid() || w <= 0 || h <= 0) return true;
    // 1. Direct copy: one row copy per row, composited by the formats' row procedure.
    if (buffer->Format() == kPixel32 && transform.IsIdentity() && clip.xmin == 0 && clip.ymin == 0 &&
        clip.xmax == w && clip.ymax == h) {
        buffer->LockBits(true);
        SurfaceLock lock;
        // The lock is filled in by hand to describe the pixel buffer, so the copy routine meant
        // for canvases can read from it.
        lock.width = w;
        lock.height = h;
        lock.format = buffer->HasAlpha() ? kCanvasPremultiplied32 : kCanvasOpaque32;
        lock.buffer = buffer;
        SurfaceLock::CopyPixelsTo(&lock, canvas, clip, SPOINT{}, nullptr, nullptr, false, nullptr, pool);
        buffer->UnlockBits();
        return true;
    }
    if (factor < 1) factor = 1;
    // 2a. The matrix in sub-pixel device units.
    const SMATRIX m = DrawMatrixInSubpixels(transform.matrix, factor);
    // 2b. A raster context painting over the canvas within the clip.
    RasterGlobals globals;
    globals.pool = pool;
    globals.useBackgroundWorkers = pool != nullptr;
    RasterContext rc(&globals);
    SRECT area = clip;
    if (!ClipRectToSize(&area, canvas->Width(), canvas->Height()) || area.xmin >= area.xmax || area.ymin >= area.ymax)
        return true;
    // From here on the function must reach the UnlockBits at its end, so there is no early return
    // below.
    if (!canvas->LockBits(&area)) return true;
    rc.SetTarget(canvas, &area, factor);
    rc.ResetEdges();
    rc.compositeOnTarget = 1;  // paint over the canvas's pixels, not over a cleared background
    // smoothing is a set of quality bits here, while the fill below only asks whether it is
    // non-zero.
    rc.qualityFlags = smoothing & (RasterContext::kQualitySmoothing | RasterContext::kQualityHighMinify);
    // 2d. The bitmap fill: texels to twips at 20 per texel, then through the matrix.
    ColourTransform ct;
    if (transform.colorTransform.flags) {
        using C = ColorTransform;
        const ColorTransform& cx = transform.colorTransform;
        ct.present = 1;
        ct.alpha = ColourTransform::Word(cx.multiply[C::kAlpha], cx.add[C::kAlpha]);
        ct.red = ColourTransform::Word(cx.multiply[C::kRed], cx.add[C::kRed]);
        ct.green = ColourTransform::Word(cx.multiply[C::kGreen], cx.add[C::kGreen]);
        ct.blue = ColourTransform::Word(cx.multiply[C::kBlue], cx.add[C::kBlue]);
    }
    RFillStyle fill;
    fill.SetBitmap(&ct, buffer, SMATRIX{}, true, smoothing != 0);
    SMATRIX texelsToTwips{};
    texelsToTwips.kind = SMATRIX::kFloatMode;
    // Texel 3 starts at twip 60; this matches the rectangle of w * 20 by h * 20 twips whose edges
    // are painted.
    texelsToTwips.fa = texelsToTwips.fd = 20.0f;
    bool drawn = false;
    if (fill.type == kFillBitmap && kshape::BitmapDeviceMatrix(texelsToTwips, m, factor, nullptr, false,
                                                               fill.Bitmap()->device)) {
        // Marks the matrix just written as ready before Prepare runs.
        fill.Bitmap()->device.computed = 1;
        fill.Prepare(&rc);
        // 2c, 2e. The quadrilateral of the buffer's corners, painted.
        kshape::EdgePool pool16(64);
        REdge* edges = nullptr;
        kshape::AddRectangleEdges(SRECT::Make(0, w * 20, 0, h * 20), m, &fill, &pool16, &edges, rc.movieVersion,
                                  factor, false);
        fill.next = nullptr;
        // A blend mode other than normal: one blend level over the canvas's pixels.
        LayerDescriptor blend;
        const uint8_t mode = transform.hasBlend ? transform.blendMode : uint8_t(kBlendNormal);
        if (mode > kBlendNormal) {
            blend.levelCount = 1;
            blend.blendModes[0] = mode;
        }
        // No edges, or a shape that is not accepted, paints nothing but still counts as drawn.
        if (edges && rc.AddShape(edges, &fill, nullptr, blend.levelCount ? &blend : nullptr)) rc.PaintBits();
        drawn = true;
    }
    fill.FreeData();
    rc.FreeBackgroundData();
    canvas->UnlockBits(false);
    return drawn;
}

// The core keeps ownership of the result, which lasts until another size is asked for or the
// canvases are destroyed. A copy of the right size that is merely stale is redrawn in place.
Canvas* BitmapDataCore::GetScaledCanvas(int32_t width, int32_t height, int32_t factor) {
    if (scaledCanvas_ && (scaledCanvas_->Width() != width || scaledCanvas_->Height() != height)) {
        scaledItem_.reset();
        delete scaledCanvas_;
        scaledCanvas_ = nullptr;
        scaledValid_ = false;
        UpdateMemoryAccounting();
    }
    if (scaledCanvas_ && scaledValid_) return scaledCanvas_;
    if (!scaledCanvas_) {
        // A core that still shares its image has to get a canvas first, because the scaling reads
        // from canvas_.
        EnsureCanvas();
        if (!canvas_ || width <= 0 || height <= 0) return nullptr;
        Canvas* c = host_->CreateCanvas(width, height, canvas_->Format() == kCanvasPremultiplied32, kCopyCanvasFlags);
        if (!c) return nullptr;
        if (!c->IsValid()) {
            delete c;
            return nullptr;
        }
        scaledCanvas_ = c;
        UpdateMemoryAccounting();
        c->LockBits(nullptr);
        scaledItem_ = std::make_unique<CanvasCacheItem>(host_->cache, kCacheKindScaledCopy, uint32_t(CanvasBytes(c)));
        scaledItem_->AddToCache();
    }
    // 4. Scaled by (W + 1) / width so the last row and column are covered.
    BitmapDrawTransform t;
    t.matrix.kind = SMATRIX::kFloatMode;
    // For 100 pixels scaled to 50 the factor is 51 / 100 = 0.51, so the image ends at 51 and the
    // clip at 50 cuts off the excess. canvas_ cannot be null here: a scaled copy is made only once
    // it exists, and DestroyCanvases drops both.
    t.matrix.fa = float(double(width + 1) / canvas_->Width());
    t.matrix.fd = float(double(height + 1) / canvas_->Height());
    t.matrix.fb = t.matrix.fc = 0;
    // A temporary view of the canvas, which owns no pixels. The half-size levels built for this
    // draw are freed with it, apart from the core's own.
    PixelBuffer whole;
    whole.InitExternal(canvas_, canvas_->Width(), canvas_->Height());
    // Old contents have to go first, or transparent parts would show the previous copy through.
    CanvasFillRect(scaledCanvas_, SRECT::Make(0, width, 0, height), 0);
    DrawPixelBufferToCanvas(scaledCanvas_, &whole, t, SRECT::Make(0, width, 0, height), false, factor, host_->workers);
    whole.FreeHalfLevels();
    scaledValid_ = true;
    return scaledCanvas_;
}

void BitmapDataCore::DrawBitmapData(BitmapDataCore* target, BitmapDataCore* source,
                                    const BitmapDrawTransform& transform, const SRECT& clip, uint32_t smoothing,
                                    int32_t factor, bool halfLevels) {
    // The target must already have a canvas, so a caller runs EnsureCanvas on it first; without
    // one nothing is drawn.
    Canvas* canvas = target->canvas_;
    if (!canvas || !source->HasPixels()) return;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    const SRECT twips = SRECT::Make(0, w * 20, 0, h * 20);
    // 2. A shared image draws as it is; a canvas through a buffer over its pixels. A bitmap
    // drawn into itself reads a copy, never pixels this draw has already written.
    if (PixelBufferHandle* h0 = source->sourceHandle_) {
        // The movie's image is in use now, however it is drawn: the cache keeps it the longest.
        TouchCachedBuffer(h0->target);
        DrawPixelBufferToCanvas(canvas, h0->target, transform, clip, smoothing, factor, target->host_->workers);
    } else {
        PixelBuffer over;
        PixelBuffer copy;
        PixelBuffer* from = &over;
        over.InitExternal(source->canvas_, w, h);
        if (source->canvas_ == canvas && copy.Init(kPixel32, w, h)) {
            // Copied row by row because the two strides may differ, and the canvas's may be
            // negative.
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(copy.Bits() + int64_t(y) * copy.RowBytes(), source->PixelAddress(0, y), size_t(w) * 4);
            copy.SetHasAlpha(over.HasAlpha());
            from = &copy;
        }
        from->SetLevelsDisabled(!halfLevels);
        DrawPixelBufferToCanvas(canvas, from, transform, clip, smoothing, factor, target->host_->workers);
        from->FreeHalfLevels();
    }
    // 3. The changed rectangle: the source's twips through the matrix, out to whole pixels.
    SRECT moved = transform.matrix.TransformRect(twips);
    // Rounded outwards so partly covered pixels are included: twips 30 to 70 are pixels 1.5 to 3.5
    // and give 1 to 4.
    SRECT changed = SRECT::Make(int32_t(std::floor(moved.xmin / 20.0)), int32_t(std::ceil(moved.xmax / 20.0)),
                                int32_t(std::floor(moved.ymin / 20.0)), int32_t(std::ceil(moved.ymax / 20.0)));
    changed.xmin = std::max(changed.xmin, clip.xmin);
    changed.xmax = std::min(changed.xmax, clip.xmax);
    changed.ymin = std::max(changed.ymin, clip.ymin);
    changed.ymax = std::min(changed.ymax, clip.ymax);
    // A source that lands wholly outside the clip would leave crossed sides, so the rectangle is
    // turned into the proper empty marker that NotifyUsers tests for.
    if (changed.xmin >= changed.xmax || changed.ymin >= changed.ymax) changed.SetEmpty();
    target->InvalidateRect(changed);
}
