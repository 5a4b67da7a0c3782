/*
 * Opens a drawing context on a clip target, limits it to the target's clip rectangle and hands it
 * glyph runs until EndDraw; whether a draw is open is told by the context pointer alone.
 */
#include "kestrel/platform/host/DeviceTextRenderer.h"

#include "kestrel/platform/host/CGClipTarget.h"

DeviceTextRenderer::~DeviceTextRenderer() { EndDraw(); }

bool DeviceTextRenderer::BeginDraw(CGClipTarget* target)
{
    // A draw still open ends here, even if this call then returns false.
    EndDraw();
    if (!target || target->ClipEmpty())
        return false;
    if (target->Context())
        context_ = PlatformDrawingContext::CreateDirect(target->Context());
    else if (target->Canvas())
        context_ = PlatformDrawingContext::Create(target->Canvas(), 0, 0);
    if (!context_)
        return false;
    const SRECT& clip = target->Clip();
    context_->Clip(clip.xmin, clip.ymin, clip.xmax, clip.ymax);
    return true;
}

void DeviceTextRenderer::EndDraw() { context_.reset(); }

bool DeviceTextRenderer::DrawGlyphs(const HostGlyphRun& run) { return context_ && context_->DrawGlyphs(run); }
