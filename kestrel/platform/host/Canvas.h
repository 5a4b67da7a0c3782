#pragma once
// Pixel surfaces the renderer draws into: the counted pixel lock, windows
// onto other canvases, and memory canvases backed by cairo image surfaces
// (premultiplied ARGB words, blue in the lowest byte).
#include <cstdint>
#include <memory>

#include "core/SRECT.h"
#include "kestrel/platform/host/GuardedValue.h"

typedef struct _cairo_surface cairo_surface_t;
// What a pixel buffer needs to share a canvas's pixels.
struct ExportedPixels {
    uint32_t format = 0;  // the pixel buffer's 32-bit format code
    uint8_t* base = nullptr;
    int32_t rowBytes = 0;
};

// Canvas pixel formats.
enum CanvasFormat : uint32_t {
    kCanvasOpaque32 = 0,         // alpha byte ignored
    kCanvasPremultiplied32 = 1,  // premultiplied alpha
};

// A compositor that owns a canvas's pixels on the graphics hardware: software painting hands
// it the rectangles it finished. None of the canvases of this host has one.
class CanvasCompositor {
public:
    virtual ~CanvasCompositor() = default;
    // Counts a painter that holds the canvas's pixels for a software pass.
    virtual void AddUser() = 0;
    virtual void RemoveUser() = 0;
    // Takes over `pixels` (a rectangle of the canvas) once software painting finished it.
    virtual void CompositeRect(const SRECT& pixels, void* params) = 0;
};

// A companion object that a canvas owns: whoever attaches it leaves its end to the canvas.
class CanvasAttachment {
public:
    virtual ~CanvasAttachment() = default;
};

// Bits per pixel of a canvas format; 0 for codes without pixels.
int32_t CanvasBitsPerPixel(uint32_t format);

class Canvas {
public:
    // Creation flag: the pixel memory may fail to allocate instead of aborting.
    static constexpr uint32_t kFlagMayFail = 0x1;
    static constexpr uint32_t kFlagSubCanvas = 0x100;

    Canvas(void* view, int32_t width, int32_t height, uint32_t format, uint32_t flags);
    virtual ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    virtual int64_t GetByteSize() const;
    virtual bool IsValid() const = 0;
    virtual bool IsBottomUp() const { return false; }
    virtual void Flush() {}
    // Makes a pixel buffer share this canvas's pixels (32-bit format).
    virtual bool ExportPixels(ExportedPixels* out);
    virtual bool PlatformLockBits() { return bits_.Get() != nullptr; }
    virtual void PlatformUnlockBits(bool /*readOnly*/) {}
    // Object to draw through instead of locking pixels; none on this host.
    virtual void* GetDrawSurface() { return nullptr; }
    // Accelerated compositor of GPU-backed canvases; none on this host.
    virtual CanvasCompositor* GetCompositor() { return nullptr; }

    bool LockBits(const SRECT* area);
    void UnlockBits(bool readOnly);
    uint8_t* GetBits() const;
    int32_t GetRowBytes() const { return rowBytes_.Get(); }
    void ClearRect(const SRECT* area);

    int32_t Width() const { return width_.Get(); }
    int32_t Height() const { return height_.Get(); }
    uint32_t Format() const { return format_.Get(); }
    // Horizontal pixel offset of the canvas's first column in its memory.
    int32_t RowOffset() const { return 0; }
    int32_t Serial() const { return serial_; }
    uint32_t Flags() const { return flags_; }
    int32_t LockCount() const { return lockCount_; }
    const SRECT& LockRect() const { return lockRect_; }
    void* View() const { return view_; }
    // Takes ownership; an earlier attachment is destroyed.
    void SetAttachment(CanvasAttachment* attachment) { attachment_.reset(attachment); }
    CanvasAttachment* Attachment() const { return attachment_.get(); }

protected:
    void SetBits(uint8_t* p) { bits_.Set(p); }
    uint8_t* RawBits() const { return bits_.Get(); }
    void SetRowBytes(int32_t rb) { rowBytes_.Set(rb); }
    // Releases one level of a lock taken by LockBits.
    void ReleaseLock(bool readOnly);

private:
    friend class SubCanvas;
    int32_t serial_;
    Guarded<int32_t> height_;
    Guarded<int32_t> width_;
    Guarded<uint32_t> format_;
    void* view_;
    uint32_t flags_;
    Guarded<uint8_t*> bits_;
    Guarded<int32_t> rowBytes_;
    SRECT lockRect_ = SRECT::Make(0, 0, 0, 0);
    int32_t lockCount_ = 0;
    std::unique_ptr<CanvasAttachment> attachment_;
};

// A window onto a rectangle of another canvas, which stays locked while the
// window exists.
class SubCanvas : public Canvas {
public:
    SubCanvas(Canvas* parent, const SRECT* rect);
    ~SubCanvas() override;
    bool IsValid() const override { return parent_->IsValid(); }
    bool PlatformLockBits() override;

private:
    Canvas* parent_;
    SRECT source_;
    // Whether the parent's lock was had: only a hold that was had is given back, so that a
    // parent unmapped at the time keeps the locks others take later.
    bool holdsParent_ = false;
};

// A memory canvas whose pixels are page-aligned memory of the process with a
// cairo image surface over them, so cairo can draw into or read the pixels.
class CGBitmapCanvas : public Canvas {
public:
    CGBitmapCanvas(void* view, int32_t width, int32_t height, uint32_t format, uint32_t flags);
    ~CGBitmapCanvas() override;
    bool IsValid() const override { return storage_ != nullptr; }
    void Flush() override;
    virtual bool CreateBacking();
    virtual void ReleaseBacking();
    cairo_surface_t* Surface() const { return surface_; }

private:
    void* storage_ = nullptr;
    cairo_surface_t* surface_ = nullptr;
};

// A capture target: 32-bit opaque pixels, bottom-up when asked.
class CaptureCanvas : public Canvas {
public:
    CaptureCanvas(void* view, int32_t width, int32_t height, bool bottomUp);
    ~CaptureCanvas() override;
    bool IsValid() const override { return storage_ != nullptr; }

private:
    void* storage_ = nullptr;
};
