/*
 * Implements counted pixel access over three kinds of storage: a window into another canvas,
 * page-aligned memory shared with a cairo surface, and a plain capture buffer. Painting code
 * locks, takes the bits and the stride, and releases; the first lock clips the area and runs the
 * platform hook, the last release runs its counterpart. A CGBitmapCanvas has no pixels until
 * CreateBacking succeeds, so its locks fail before that.
 */
#include "kestrel/platform/host/Canvas.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gc/SpinLock.h"

namespace {

// One lock guards the lock state of every canvas in the process.
corvex::SpinLock gCanvasLock;
int32_t gCanvasSerial = 0;

const uint32_t kPixelBufferFormat32 = 5;
const size_t kPageSize = 4096;

}  // namespace

int32_t CanvasBitsPerPixel(uint32_t format) {
    return (format == kCanvasOpaque32 || format == kCanvasPremultiplied32) ? 32 : 0;
}

Canvas::Canvas(void* view, int32_t width, int32_t height, uint32_t format, uint32_t flags)
    : serial_(gCanvasSerial++),
      height_(height),
      width_(width),
      format_(format),
      view_(view),
      flags_(flags),
      bits_(nullptr),
      rowBytes_(0) {}

Canvas::~Canvas() = default;

int64_t Canvas::GetByteSize() const { return int64_t(height_.Get()) * rowBytes_.Get(); }

bool Canvas::LockBits(const SRECT* area) {
    corvex::SpinLockHolder<> hold(gCanvasLock);
    // A nested lock only raises the count: its area is ignored and lockRect_ stays that of the
    // outermost lock.
    if (lockCount_ != 0) {
        ++lockCount_;
        return true;
    }
    int32_t w = width_.Get(), h = height_.Get();
    if (area) {
        lockRect_ = *area;
        if (lockRect_.xmin < 0) lockRect_.xmin = 0;
        if (lockRect_.ymin < 0) lockRect_.ymin = 0;
        if (lockRect_.xmax > w) lockRect_.xmax = w;
        if (lockRect_.ymax > h) lockRect_.ymax = h;
    } else {
        lockRect_ = SRECT::Make(0, w, 0, h);
    }
    // An area that is empty after clipping fails without reaching the platform hook. On a canvas
    // 100 wide, columns -10 to 120 become 0 to 100, while 100 to 120 leaves nothing.
    if (lockRect_.xmin < lockRect_.xmax && lockRect_.ymin < lockRect_.ymax && PlatformLockBits()) {
        lockCount_ = 1;
        return true;
    }
    return false;
}

void Canvas::ReleaseLock(bool readOnly) {
    corvex::SpinLockHolder<> hold(gCanvasLock);
    // The hook runs while the count is still 1; a release without a lock changes nothing.
    if (lockCount_ == 1) PlatformUnlockBits(readOnly);
    if (lockCount_ > 0) --lockCount_;
}

void Canvas::UnlockBits(bool readOnly) { ReleaseLock(readOnly); }

uint8_t* Canvas::GetBits() const { return lockCount_ > 0 ? bits_.Get() : nullptr; }

bool Canvas::ExportPixels(ExportedPixels* out) {
    if (!out || !LockBits(nullptr)) return false;
    out->format = kPixelBufferFormat32;
    out->base = bits_.Get();
    out->rowBytes = rowBytes_.Get();
    // The exported rows run from the top: with 3 rows of 64 bytes, the base moves on by 128 and
    // the stride becomes -64.
    if (IsBottomUp()) {
        out->base += int64_t(out->rowBytes) * (height_.Get() - 1);
        out->rowBytes = -out->rowBytes;
    }
    ReleaseLock(false);
    return true;
}

void Canvas::ClearRect(const SRECT* area) {
    if (!LockBits(area)) return;
    uint8_t* bits = bits_.Get();
    int32_t bpp = CanvasBitsPerPixel(format_.Get()) / 8;
    if (bits && bpp > 0) {
        SRECT r = lockRect_;
        // The clip is repeated because under an outer lock lockRect_ may be larger than the area
        // asked for.
        if (area) {
            r.xmin = std::max(r.xmin, area->xmin);
            r.xmax = std::min(r.xmax, area->xmax);
            r.ymin = std::max(r.ymin, area->ymin);
            r.ymax = std::min(r.ymax, area->ymax);
        }
        // Rows are counted from the bottom in memory, so at height 100 rows 10 to 30 become 70 to
        // 90.
        if (IsBottomUp()) {
            int32_t h = height_.Get();
            int32_t y0 = h - r.ymax, y1 = h - r.ymin;
            r.ymin = y0;
            r.ymax = y1;
        }
        int32_t rb = rowBytes_.Get();
        for (int32_t y = r.ymin; y < r.ymax && r.xmin < r.xmax; ++y)
            std::memset(bits + int64_t(y) * rb + int64_t(r.xmin) * bpp, 0, size_t(r.xmax - r.xmin) * bpp);
    }
    ReleaseLock(false);
}

SubCanvas::SubCanvas(Canvas* parent, const SRECT* rect)
    : Canvas(parent->View(), rect ? rect->xmax - rect->xmin : parent->Width(),
             rect ? rect->ymax - rect->ymin : parent->Height(), parent->Format(), kFlagSubCanvas),
      parent_(parent) {
    // The parent must outlive this window, which reads its bits at each first lock and gives the
    // hold back on destruction.
    holdsParent_ = parent_->LockBits(nullptr);
    source_ = rect ? *rect : SRECT::Make(0, parent->Width(), 0, parent->Height());
}

SubCanvas::~SubCanvas() {
    if (holdsParent_) parent_->ReleaseLock(false);
}

bool SubCanvas::PlatformLockBits() {
    int32_t rb = parent_->rowBytes_.Get();
    SetRowBytes(rb);
    // This runs under gCanvasLock, which LockBits takes too, so the parent's count is read
    // directly. Without a parent lock the bits become null, and ClearRect then skips its work.
    uint8_t* pb = parent_->lockCount_ > 0 ? parent_->bits_.Get() : nullptr;
    int32_t bpp = CanvasBitsPerPixel(Format()) / 8;
    // With a stride of 256, a window starting at column 10 of row 2 begins 2 * 256 + 10 * 4 = 552
    // bytes in.
    SetBits(pb ? pb + int64_t(source_.ymin) * rb + int64_t(source_.xmin) * bpp : nullptr);
    return true;
}

CGBitmapCanvas::CGBitmapCanvas(void* view, int32_t width, int32_t height, uint32_t format, uint32_t flags)
    : Canvas(view, width, height, format, flags) {}

CGBitmapCanvas::~CGBitmapCanvas() { ReleaseBacking(); }

void CGBitmapCanvas::Flush() {
    if (surface_) cairo_surface_flush(surface_);
}

bool CGBitmapCanvas::CreateBacking() {
    uint32_t format = Format();
    int32_t bpp = CanvasBitsPerPixel(format);
    if (bpp == 0) return false;
    int64_t w = std::max<int32_t>(Width(), 1);
    int64_t h = std::max<int32_t>(Height(), 1);
    if (Width() < 0 || Height() < 0) return false;
    // Rows are rounded up to 64 bytes: 100 pixels need 400 bytes and get 448.
    int64_t rowBytes = ((bpp * w + 7) / 8 + 63) & ~int64_t(63);
    // The limit lets the stride fit 32 bits. A request refused up to here leaves the earlier
    // backing in place.
    if (h * rowBytes > 0x7FFFFFFF) return false;
    ReleaseBacking();
    SetRowBytes(int32_t(rowBytes));
    // Large canvases come straight from the system; the may-fail flag only
    // decides whether a refusal is an answer or an abort.
    storage_ = std::calloc(size_t(h * rowBytes + kPageSize), 1);
    if (!storage_) {
        if (!(Flags() & kFlagMayFail)) std::abort();
        return false;
    }
    // The extra page allocated above leaves room to round up to a page boundary; storage_ keeps
    // the original pointer, the one that free needs.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(storage_) + kPageSize - 1) & ~uintptr_t(kPageSize - 1);
    SetBits(reinterpret_cast<uint8_t*>(aligned));
    surface_ = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(aligned), format == kCanvasOpaque32 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
        int(w), int(h), int(rowBytes));
    // Cairo reports failure through the status of a surface object, not through a null pointer.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        return false;
    }
    return true;
}

void CGBitmapCanvas::ReleaseBacking() {
    // The surface borrows the pixel memory, so it goes before the memory is freed. Clearing the
    // pointers makes a repeated call harmless.
    if (surface_) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
    std::free(storage_);
    storage_ = nullptr;
    SetBits(nullptr);
}

CaptureCanvas::CaptureCanvas(void* view, int32_t width, int32_t height, bool bottomUp)
    : Canvas(view, width, height, kCanvasOpaque32, 0) {
    int64_t rowBytes = (int64_t(std::max(width, 0)) * 4 + 63) & ~int64_t(63);
    int64_t size = rowBytes * std::max(height, 0);
    // At least one byte is requested, so a null result means failure even for an empty canvas.
    storage_ = std::calloc(size_t(std::max<int64_t>(size, 1)), 1);
    if (!storage_) std::abort();
    uint8_t* base = static_cast<uint8_t*>(storage_);
    if (bottomUp && height > 0) {
        // Row 0 is the last row in memory and the negative stride walks back: at 10 by 4 pixels
        // the bits start at byte 192 with a stride of -64.
        SetBits(base + (height - 1) * rowBytes);
        SetRowBytes(int32_t(-rowBytes));
    } else {
        SetBits(base);
        SetRowBytes(int32_t(rowBytes));
    }
}

CaptureCanvas::~CaptureCanvas() { std::free(storage_); }
