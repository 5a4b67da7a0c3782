#pragma once
// The display context of a window without GPU presentation: the frame is rendered into a memory
// canvas, and presenting a rectangle asks the window to paint it again from that canvas.
#include <memory>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/DisplayContext.h"

class MacViewClientWindowed;
class PlayerWindow;

class SoftwareDisplayContext : public MacDisplayContext {
public:
    // Canvas flags of a window's frame canvas.
    static constexpr uint32_t kFrameCanvasFlags = 0x4900 | Canvas::kFlagMayFail;

    // `view` is the coreplayer::View the context presents for (or null).
    SoftwareDisplayContext(void* view, PlayerWindow* window, DisplaySize size);
    ~SoftwareDisplayContext() override;

    Canvas* GetCanvas() override { return canvas_.get(); }
    CGBitmapCanvas* FrameCanvas() const { return canvas_.get(); }
    // The first size check after the window went full screen asks for a new canvas.
    bool NeedsNewCanvas(DisplaySize size) override;
    // A context made in full screen cannot serve the window again: back in the window its
    // canvas goes, and the view makes a new context.
    void SetDisplaySize(DisplaySize size) override;
    bool BltFullFrameToScreen() override;
    // False when the window cannot paint now, and while a full screen is scaled from the view
    // rectangle (FinishPresent paints those frames whole).
    bool Present(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void FinishPresent() override;
    Canvas* CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags) override;
    // The window's decoder of the codec, as its view client makes it.
    KestrelVideo::VideoCodec* CreateVideoDecoder(int32_t codec, bool contextOnly) override;
    const char* Describe() const override { return "Cocoa,cairo"; }
    // "Cocoa," and the renderer and version of the OpenGL the desktop offers.
    bool GetRendererDescription(KestrelString* text) override;

    bool WasFullScreen() const { return wasFullScreen_; }
    bool CreatedFullScreen() const { return createdFullScreen_; }

    // A memory canvas of the frame's kind for `view`; null when its pixels cannot be had.
    static std::unique_ptr<CGBitmapCanvas> MakeCanvas(void* view, DisplaySize size, uint32_t format, uint32_t flags);

private:
    MacViewClientWindowed* Client() const;
    bool ClientFullScreen() const;
    PlayerWindow* window_;
    std::unique_ptr<CGBitmapCanvas> canvas_;
    bool wasFullScreen_ = false;
    bool createdFullScreen_ = false;
};
