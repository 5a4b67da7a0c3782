#pragma once
// What a Stage3D layer asks of the view that shows the stage: whether it renders in
// hardware, its display mode, a hardware back end, its client rectangle and the marking of
// changed areas. The player's views answer through their stage services and the player;
// tests hand in their own.
#include <cstdint>

class Canvas;

namespace kestrel_stage3d {

class Context3DBackend;

class Stage3DView {
public:
    virtual ~Stage3DView() = default;
    // Layers are served only while the view has a display context to show them in.
    virtual bool HasDisplayContext() const { return true; }
    virtual bool HardwareRendering() const = 0;
    // 2: the GPU mode, 3: the direct mode; other modes draw the stage in memory.
    virtual int32_t GetDisplayMode() const = 0;
    // A hardware back end, or null; `retry` set: the request stays pending for the next frame.
    virtual Context3DBackend* CreateContext3DBackend(int32_t mode, int32_t profile, bool* retry, int32_t index) = 0;
    // False when the root movie declares whether it wants a depth and stencil buffer and the
    // request differs from that declaration.
    virtual bool MatchesDepthStencilDeclaration(bool requested) const
    {
        (void)requested;
        return true;
    }
    // The reason the player records for a missing hardware back end.
    virtual int32_t SoftwareReason() const { return 3; }
    // Left, top, right, bottom in stage pixels.
    virtual void GetClientRect(int32_t out[4]) const = 0;
    virtual void InvalidateRect(int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax) = 0;
    // The view's content scale and its zoom; false when it has none.
    virtual bool GetScale(float* content, float* zoom) const
    {
        (void)content, (void)zoom;
        return false;
    }
    // Layer `index` shows its frames itself over `area` (left, top, right, bottom in stage
    // pixels) beneath the display list; null: it shows nothing of its own there.
    virtual void ShowLayerDirectly(int32_t index, const int32_t* area)
    {
        (void)index, (void)area;
    }
    // A 32-bit canvas the frames of a layer that does not present directly are read into.
    virtual Canvas* CreateCanvas(int32_t width, int32_t height);
};

}  // namespace kestrel_stage3d
