#include "kestrel/platform/mac/SoftwareDisplayContext.h"

#include "kestrel/platform/host/PlayerWindow.h"

std::unique_ptr<CGBitmapCanvas> SoftwareDisplayContext::MakeCanvas(void* view, DisplaySize size, uint32_t format,
                                                                   uint32_t flags)
{
    if (size.width <= 0 || size.height <= 0) return nullptr;
    auto canvas = std::make_unique<CGBitmapCanvas>(view, size.width, size.height, format, flags | Canvas::kFlagMayFail);
    if (!canvas->CreateBacking()) return nullptr;
    return canvas;
}

SoftwareDisplayContext::SoftwareDisplayContext(void* v, PlayerWindow* window, DisplaySize size)
    : MacDisplayContext(v), window_(window)
{
    canvas_ = MakeCanvas(v, size, kCanvasPremultiplied32, kFrameCanvasFlags);
}

SoftwareDisplayContext::~SoftwareDisplayContext() = default;

void SoftwareDisplayContext::SetDisplaySize(DisplaySize size)
{
    const uint32_t format = canvas_ ? canvas_->Format() : uint32_t(kCanvasPremultiplied32);
    canvas_.reset();
    canvas_ = MakeCanvas(view, size, format, kFrameCanvasFlags);
}

void SoftwareDisplayContext::BltFullFrameToScreen()
{
    if (canvas_) Present(0, 0, canvas_->Width(), canvas_->Height());
}

bool SoftwareDisplayContext::Present(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!window_ || !canvas_) return false;
    canvas_->Flush();
    window_->InvalidateRect(x, y, width, height);
    return true;
}

Canvas* SoftwareDisplayContext::CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags)
{
    if (!(flags & Canvas::kFlagSubCanvas)) return nullptr;
    return MakeCanvas(view, DisplaySize{width, height}, format, flags).release();
}
