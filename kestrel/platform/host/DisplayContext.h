#pragma once
// The render target a view holds: it creates the canvases the renderer draws
// into, receives each frame's software raster target, works out where the
// composed frame goes on the screen (letterboxed in full screen), and keeps
// the GPU resources that are released or rebuilt together.
#include <cstdint>

#include "core/KestrelString.h"
#include "core/PlatformCriticalSection.h"
#include "core/SRECT.h"
#include "kestrel/platform/host/Canvas.h"

class GpuResourceList;
namespace coreplayer {
class VideoPlane;
class VideoPlaneOwner;
}
namespace KestrelVideo {
class VideoCodec;
}

// Node base of a GPU-backed object kept in a display context's list.
class GpuResource {
public:
    explicit GpuResource(GpuResourceList* owner = nullptr);
    virtual ~GpuResource();
    GpuResource(const GpuResource&) = delete;
    GpuResource& operator=(const GpuResource&) = delete;
    virtual void ReleaseGpuObjects() = 0;
    virtual bool CreateGpuObjects() = 0;
    virtual int64_t GetGpuBytes() const { return 0; }

    GpuResource* next = nullptr;
    GpuResource* previous = nullptr;
    GpuResourceList* owner = nullptr;
};

class GpuResourceList {
public:
    GpuResourceList() = default;
    virtual ~GpuResourceList();
    GpuResourceList(const GpuResourceList&) = delete;
    GpuResourceList& operator=(const GpuResourceList&) = delete;
    virtual void ReleaseAll();
    virtual bool CreateAll();
    virtual int64_t TotalGpuBytes() const;
    void Unlink(GpuResource* node);

    GpuResource* first = nullptr;
    GpuResource* last = nullptr;
};

struct DisplaySize {
    int32_t width = 0;
    int32_t height = 0;
};

class DisplayContext {
public:
    explicit DisplayContext(void* view);
    virtual ~DisplayContext();
    DisplayContext(const DisplayContext&) = delete;
    DisplayContext& operator=(const DisplayContext&) = delete;

    virtual Canvas* GetCanvas() = 0;
    virtual bool NeedsNewCanvas(DisplaySize size);
    virtual void SetDisplaySize(DisplaySize size) = 0;
    // Source and destination of the composed frame on the screen and up to
    // two letterbox bars; returns how many bars were written.
    virtual int32_t GetPresentationRects(SRECT* sourceRect, SRECT* destRect, SRECT* bars, DisplaySize* screenSize);
    // True when a Stage3D surface covering the stage presented the frame on its own.
    virtual bool BltFullFrameToScreen() = 0;
    // Shows a rectangle of the canvas (pixels) in the window; false when nothing could be shown.
    virtual bool Present(int32_t x, int32_t y, int32_t width, int32_t height) {
        (void)x, (void)y, (void)width, (void)height;
        BltFullFrameToScreen();
        return true;
    }
    // Ends a frame's presents: a presenter that collects the rectangles shows them now.
    virtual void FinishPresent() {}
    // Whether the canvas keeps its pixels between frames (else every frame is drawn whole).
    virtual bool KeepsContents() const { return true; }
    // Whether the screen shows what the canvas's unlock uploaded (else the window reads the
    // canvas's memory when it draws).
    virtual bool ShowsUploadedPixels() const { return false; }
    // A text naming the context, for the log.
    virtual const char* Describe() const { return ""; }
    virtual Canvas* CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags) = 0;
    virtual Canvas* CreateSubCanvas(const SRECT* /*rect*/) { return nullptr; }
    virtual Canvas* CaptureScreen(const SRECT* /*rect*/) { return nullptr; }
    virtual bool GetVideoFormatCode(int32_t index, int32_t* code) const;
    virtual bool GetRendererDescription(KestrelString* /*text*/) { return false; }
    virtual bool LockContext() { return true; }
    virtual void UnlockContext() {}
    // Stage video on this context's own hardware: a plane placed by `owner` (null: the view
    // composites the plane itself), letting go of the plane in slot `index`, an object of the
    // platform's video kind, and decoders whose pictures stay on the hardware.
    virtual coreplayer::VideoPlane* CreateHardwareVideoPlane(coreplayer::VideoPlaneOwner* owner) {
        (void)owner;
        return nullptr;
    }
    virtual void ReleaseVideoPlane(int32_t index) { (void)index; }
    virtual void* CreatePlatformVideoObject(int32_t kind, int32_t flag) {
        (void)kind, (void)flag;
        return nullptr;
    }
    virtual KestrelVideo::VideoCodec* CreateVideoDecoder(int32_t codec, bool contextOnly) {
        (void)codec, (void)contextOnly;
        return nullptr;
    }
    virtual KestrelVideo::VideoCodec* CreateStreamVideoDecoder(int32_t codec) {
        (void)codec;
        return nullptr;
    }

    void SetRasterTarget(uint8_t* bits, uint32_t rowBytes, const SRECT* dirty);
    // Raised while the window changes between windowed and full screen (the first makes the
    // next size check ask for a new canvas); cleared once the view has resized the context.
    void SetCanvasFlags(bool force, bool second) {
        forceNewCanvas = force;
        secondFlag = second;
    }

    void* reserved = nullptr;
    uint8_t* rasterBits = nullptr;
    SRECT rasterDirty;
    uint32_t rasterRowBytes = 0;
    bool hasRasterDirty = false;
    void* view;
    bool forceNewCanvas = false;
    bool secondFlag = false;
    PlatformCriticalSection lock;
    int32_t lockCode = 9;
    void* lockUser = nullptr;
    double value = -1.0;

protected:
    // What the view and its player say about full-screen presentation; a
    // windowed view by default.
    virtual bool ViewIsFullScreen() const { return false; }
    virtual DisplaySize PlayerScreenSize() const { return DisplaySize{}; }
    virtual SRECT FullScreenSourceRect() const { return SRECT{}; }
};

// The desktop display context between the base and the concrete presenters:
// sub-canvases over the main canvas.
class MacDisplayContext : public DisplayContext {
public:
    using DisplayContext::DisplayContext;
    Canvas* CreateSubCanvas(const SRECT* rect) override;
    // What the screen shows under `rect` (device pixels), in a canvas of the rectangle's size;
    // null when a part of the screen could not be read. Pixels no monitor covers stay unwritten.
    Canvas* CaptureScreen(const SRECT* rect) override;
    // Appends "renderer,version" of the OpenGL the presenters would get; false without one.
    bool GetRendererDescription(KestrelString* text) override;
};

// What the screen shows under `rect` (device pixels) in a new canvas of the rectangle's size, as
// a desktop display context captures it; null when a part of the screen could not be read.
Canvas* CaptureScreenArea(void* view, const SRECT* rect);
