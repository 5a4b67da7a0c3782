#pragma once
// The display context of a window without GPU presentation: the frame is rendered into a memory
// canvas, and presenting a rectangle asks the window to paint it again from that canvas.
#include <memory>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/DisplayContext.h"

class PlayerWindow;

class SoftwareDisplayContext : public MacDisplayContext {
public:
    // Canvas flags of a window's frame canvas.
    static constexpr uint32_t kFrameCanvasFlags = 0x4900 | Canvas::kFlagMayFail;

    SoftwareDisplayContext(void* view, PlayerWindow* window, DisplaySize size);
    ~SoftwareDisplayContext() override;

    Canvas* GetCanvas() override { return canvas_.get(); }
    CGBitmapCanvas* FrameCanvas() const { return canvas_.get(); }
    void SetDisplaySize(DisplaySize size) override;
    void BltFullFrameToScreen() override;
    bool Present(int32_t x, int32_t y, int32_t width, int32_t height) override;
    Canvas* CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags) override;
    const char* Describe() const override { return "Cocoa,cairo"; }

private:
    static std::unique_ptr<CGBitmapCanvas> MakeCanvas(void* view, DisplaySize size, uint32_t format, uint32_t flags);
    PlayerWindow* window_;
    std::unique_ptr<CGBitmapCanvas> canvas_;
};
