#pragma once
// The host's device-text renderer: between BeginDraw and EndDraw it draws glyph runs of
// installed fonts into a clip target, inside the target's clip.
// Into a canvas the glyphs become pixels; into a context of the caller's (a printed page) they
// stay glyphs of an embedded font, with their characters beside them. Knows nothing of the
// text field that placed the glyphs.
#include <cstdint>
#include <memory>

#include "kestrel/platform/host/PlatformDrawingContext.h"

class CGClipTarget;

class DeviceTextRenderer {
public:
    DeviceTextRenderer() = default;
    ~DeviceTextRenderer();
    DeviceTextRenderer(const DeviceTextRenderer&) = delete;
    DeviceTextRenderer& operator=(const DeviceTextRenderer&) = delete;

    // The target's context when it has one, else its canvas. False, drawing nothing until the
    // next BeginDraw, when the target has neither or its clip is empty.
    bool BeginDraw(CGClipTarget* target);
    void EndDraw();
    bool Drawing() const { return context_ != nullptr; }

    // False when the run's font cannot be opened or the target refuses the drawing.
    bool DrawGlyphs(const HostGlyphRun& run);

private:
    std::unique_ptr<PlatformDrawingContext> context_;
};
