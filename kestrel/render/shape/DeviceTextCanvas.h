#pragma once
// The canvas that device-font text of a text field or text-engine line is drawn into by the
// host's text renderer, composited onto the target as a bitmap-filled rectangle. It stays
// between frames for as long as its size serves, accounted in the player's bitmap cache as a
// purgeable surface: unused for a while, or when room is needed, its pixels go, and the next
// draw makes a new canvas. Render data built over a canvas holds it, so a canvas that a paint
// was handed outlives its node's next one.
#include <cstdint>
#include <memory>

#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/PixelBuffer.h"

class CGBitmapCanvas;
class DeviceTextCanvas;

// The canvas's entry in the cache's list of purgeable surfaces.
class DeviceTextCanvasRecord : public BitmapCacheItem {
public:
    DeviceTextCanvasRecord(BitmapCache* cache, DeviceTextCanvas* owner)
        : BitmapCacheItem(cache, kCacheKindDeviceText), owner_(owner) {}
    // Leaves the cache while its size still reads right.
    ~DeviceTextCanvasRecord() override { RemoveFromCache(); }
    uint32_t Kind() override { return kCacheKindDeviceText; }
    uint32_t ByteSize() override;
    bool IsPurgeable() override;
    void Purge() override;

private:
    DeviceTextCanvas* owner_;
};

class DeviceTextCanvas {
public:
    // A canvas of w by h pixels (transparent), registered in `cache`; null when none can be made.
    static std::shared_ptr<DeviceTextCanvas> Make(BitmapCache* cache, int32_t w, int32_t h);
    ~DeviceTextCanvas();
    DeviceTextCanvas(const DeviceTextCanvas&) = delete;
    DeviceTextCanvas& operator=(const DeviceTextCanvas&) = delete;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // The pixels were purged: the canvas is gone and render data over it must be built anew.
    bool Purged() const { return !canvas_; }
    // Marks the canvas used in this frame: a canvas drawn in the current frame may still be
    // queued in the paint, so it is not purged before the cache's clock moves on.
    void Touch();
    // Clears the canvas for a new drawing; null once purged.
    CGBitmapCanvas* BeginDrawing();
    // A pixel buffer over the canvas, for a bitmap fill.
    PixelBuffer* Pixels();
    // Bytes held by the canvas (0 once purged).
    uint32_t ByteSize() const;
    // Unlocks and deletes the canvas.
    void Release();

private:
    friend class DeviceTextCanvasRecord;
    DeviceTextCanvas(BitmapCache* cache, int32_t w, int32_t h);

    int32_t width_, height_;
    std::unique_ptr<CGBitmapCanvas> canvas_;
    bool canvasLocked_ = false;
    PixelBuffer pixelBuffer_;
    bool pixelsMade_ = false;
    DeviceTextCanvasRecord record_;
};
