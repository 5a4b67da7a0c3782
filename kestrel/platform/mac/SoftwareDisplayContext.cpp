/*
 * Draws a window's frames into a memory canvas and has the window paint itself again from those
 * pixels. Present flushes the canvas and invalidates one rectangle for ordinary frames, while
 * FinishPresent displays the whole frame when the client scales its view rectangle; their tests
 * are opposite, so one frame state is never painted by both. SetDisplaySize replaces the canvas
 * and keeps the full-screen flag that NeedsNewCanvas compares with the client's present state.
 */
#include "kestrel/platform/mac/SoftwareDisplayContext.h"

#include "gc/Telemetry.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/MacViewClientWindowed.h"
#include "kestrel/platform/mac/View.h"

std::unique_ptr<CGBitmapCanvas> SoftwareDisplayContext::MakeCanvas(void* view, DisplaySize size, uint32_t format,
                                                                   uint32_t flags)
{
    if (size.width <= 0 || size.height <= 0) return nullptr;
    // The may-fail flag is added here because CreateCanvas passes on its caller's flags, which may
    // lack it. When the backing cannot be made, the half-built canvas is freed on return and the
    // caller sees null.
    auto canvas = std::make_unique<CGBitmapCanvas>(view, size.width, size.height, format, flags | Canvas::kFlagMayFail);
    if (!canvas->CreateBacking()) return nullptr;
    return canvas;
}

SoftwareDisplayContext::SoftwareDisplayContext(void* v, PlayerWindow* window, DisplaySize size)
    : MacDisplayContext(v), window_(window)
{
    wasFullScreen_ = createdFullScreen_ = ClientFullScreen();
    canvas_ = MakeCanvas(v, size, kCanvasPremultiplied32, kFrameCanvasFlags);
}

SoftwareDisplayContext::~SoftwareDisplayContext() = default;

MacViewClientWindowed* SoftwareDisplayContext::Client() const
{
    auto* owner = static_cast<coreplayer::View*>(view);
    return owner ? dynamic_cast<MacViewClientWindowed*>(owner->Client()) : nullptr;
}

bool SoftwareDisplayContext::ClientFullScreen() const
{
    MacViewClientWindowed* client = Client();
    return client && client->IsFullScreen();
}

bool SoftwareDisplayContext::NeedsNewCanvas(DisplaySize size)
{
    // This stays true until SetDisplaySize has recorded the full-screen state; after that the base
    // class decides by size alone.
    if (!wasFullScreen_ && ClientFullScreen()) return true;
    return MacDisplayContext::NeedsNewCanvas(size);
}

void SoftwareDisplayContext::SetDisplaySize(DisplaySize size)
{
    const bool fullScreen = ClientFullScreen();
    if (!wasFullScreen_ && fullScreen) wasFullScreen_ = true;
    if (!fullScreen) {
        wasFullScreen_ = false;
        // Once its canvas is dropped, such a context has nothing to present, and Present and
        // FinishPresent return early. A context made in the window falls through and gets a canvas
        // of the new size.
        if (createdFullScreen_) {
            canvas_.reset();
            return;
        }
    }
    // The format must be read before the reset. The old canvas goes before the new one is
    // allocated, so the two frames are not in memory together.
    const uint32_t format = canvas_ ? canvas_->Format() : uint32_t(kCanvasPremultiplied32);
    canvas_.reset();
    canvas_ = MakeCanvas(view, size, format, kFrameCanvasFlags);
}

bool SoftwareDisplayContext::BltFullFrameToScreen()
{
    if (canvas_) Present(0, 0, canvas_->Width(), canvas_->Height());
    return false;
}

bool SoftwareDisplayContext::Present(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!window_ || !canvas_ || !window_->CanDraw()) return false;
    MacViewClientWindowed* client = Client();
    if (client && client->ScalesViewRect()) return false;
    canvas_->Flush();
    window_->InvalidateRect(x, y, width, height);
    return true;
}

void SoftwareDisplayContext::FinishPresent()
{
    MacViewClientWindowed* client = Client();
    if (!window_ || !canvas_ || !window_->CanDraw() || !client || !client->ScalesViewRect()) return;
    auto* owner = static_cast<coreplayer::View*>(view);
    corvex::TelemetrySpan span(owner->TelemetrySession(), ".rend.screen");
    canvas_->Flush();
    window_->DisplayNow();
}

Canvas* SoftwareDisplayContext::CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags)
{
    // Other kinds of canvas are refused with null. The caller owns the canvas it gets.
    if (!(flags & Canvas::kFlagSubCanvas)) return nullptr;
    return MakeCanvas(view, DisplaySize{width, height}, format, flags).release();
}

bool SoftwareDisplayContext::GetRendererDescription(KestrelString* text)
{
    if (!text) return false;
    text->AppendCString("Cocoa,");
    MacDisplayContext::GetRendererDescription(text);
    return true;
}

KestrelVideo::VideoCodec* SoftwareDisplayContext::CreateVideoDecoder(int32_t codec, bool contextOnly)
{
    (void)contextOnly;
    MacViewClientWindowed* client = Client();
    return client ? client->CreateVideoDecoder(codec) : nullptr;
}
