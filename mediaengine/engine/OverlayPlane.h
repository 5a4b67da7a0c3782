#pragma once
// The base of the renderer's overlay planes: the overlay's source picture, the quad the
// overlay texture is drawn on, and the repaint of the source's dirty rectangles into the
// texture memory the renderer lends. The renderer supplies the texture operations.
#include <cstdint>

#include "mediaengine/engine/DirtyRegion.h"

class VideoBuffer;

struct OverlayCorner {
    float x, y;
};

// What the renderer hands to Render for each video frame.
struct OverlayFrame {
    OverlayCorner corners[4] = {};
    int64_t cornerCount = 0;
};

class OverlayPlane {
public:
    explicit OverlayPlane(bool doubleBuffered);
    virtual ~OverlayPlane();
    virtual void SetViewSize(int32_t width, int32_t height);
    virtual bool SetTextureSize(int32_t width, int32_t height);
    virtual bool LockPixels(uint8_t** pixels, int32_t* stride) = 0;
    virtual void UnlockPixels() = 0;
    virtual void SetQuad(const OverlayCorner* positions, const OverlayCorner* texCoords, int64_t count);
    virtual void Clear();

    bool IsFrontPhase() const { return doubleBuffered && (phase & 1) == 0; }
    void SetSource(VideoBuffer* s) { source = s; }  // no reference taken
    void Render(const OverlayFrame& frame);

    OverlayCorner positions[4] = {};
    OverlayCorner texCoords[4] = {};
    int64_t cornerCount = 0;
    int32_t phase = 0;
    int32_t textureSize[2] = {};
    VideoBuffer* source = nullptr;
    bool doubleBuffered = false;
    int32_t viewSize[2] = {};

private:
    void RepaintDirty(uint8_t* pixels, int32_t stride, const DirtyRect& bounds, const DirtyRegion& region);
};
