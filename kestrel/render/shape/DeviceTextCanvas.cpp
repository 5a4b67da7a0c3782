/*
 * Holds one bitmap canvas and its entry in the bitmap cache. Make creates both, BeginDrawing locks
 * and clears the canvas, and Pixels wraps it for a bitmap fill. Release undoes all of that, called
 * by the record when the cache purges it or by the destructor. After a purge the object lives on
 * without a canvas: BeginDrawing and Pixels return null and ByteSize is 0.
 */
#include "kestrel/render/shape/DeviceTextCanvas.h"

#include "kestrel/platform/host/Canvas.h"

uint32_t DeviceTextCanvasRecord::ByteSize() { return owner_->ByteSize(); }

bool DeviceTextCanvasRecord::IsPurgeable() { return owner_->canvas_ && lastUse != cache_->Clock(); }

void DeviceTextCanvasRecord::Purge()
{
    // Out of the list while the size still counts what goes.
    RemoveFromCache();
    owner_->Release();
}

DeviceTextCanvas::DeviceTextCanvas(BitmapCache* cache, int32_t w, int32_t h)
    : width_(w), height_(h), record_(cache, this)
{
}

DeviceTextCanvas::~DeviceTextCanvas()
{
    // The record's own destructor runs after this body, when the size would already read 0, so the
    // entry must leave the cache here.
    record_.RemoveFromCache();
    Release();
}

std::shared_ptr<DeviceTextCanvas> DeviceTextCanvas::Make(BitmapCache* cache, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return nullptr;
    std::shared_ptr<DeviceTextCanvas> c(new DeviceTextCanvas(cache, w, h));
    c->canvas_ = std::make_unique<CGBitmapCanvas>(nullptr, w, h, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    if (!c->canvas_->CreateBacking())
        return nullptr;
    c->record_.AddToCache();
    return c;
}

uint32_t DeviceTextCanvas::ByteSize() const
{
    return canvas_ ? uint32_t(canvas_->GetByteSize()) : 0;
}

void DeviceTextCanvas::Touch()
{
    if (BitmapCache* cache = record_.Cache())
        cache->Touch(&record_);
}

CGBitmapCanvas* DeviceTextCanvas::BeginDrawing()
{
    if (!canvas_)
        return nullptr;
    Touch();
    // The lock is kept from the first drawing until Release, so a redraw only clears.
    if (!canvasLocked_) {
        if (!canvas_->LockBits(nullptr))
            return nullptr;
        canvasLocked_ = true;
    }
    canvas_->ClearRect(nullptr);
    return canvas_.get();
}

PixelBuffer* DeviceTextCanvas::Pixels()
{
    if (!canvas_)
        return nullptr;
    if (!pixelsMade_) {
        pixelBuffer_.InitExternal(canvas_.get(), width_, height_);
        pixelsMade_ = true;
    }
    return &pixelBuffer_;
}

void DeviceTextCanvas::Release()
{
    // A repeated call changes nothing.
    if (pixelsMade_) {
        // The buffer no longer points into the pixels that go.
        pixelBuffer_.InitExternal(nullptr, width_, height_);
        pixelsMade_ = false;
    }
    if (canvas_ && canvasLocked_)
        canvas_->UnlockBits(false);
    canvasLocked_ = false;
    canvas_.reset();
}
