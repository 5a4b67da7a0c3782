#pragma once
// RGB frames a producer draws on the CPU, carried to the presenter: two frame buffers in
// memory, one filled while the other is shown, each with its rectangle texture, and the few
// rectangles that changed. The presenter draws the shown one over a plane, premultiplied.
// The producer may fill from another thread; the swap, the rectangles and the drawing are
// under the surface's lock.
#include <cstdint>
#include <memory>

#include "core/PlatformCriticalSection.h"
#include "core/SRECT.h"

class RGBFrameSurface {
public:
    static constexpr int64_t kMaxRects = 4;

    // Frame memory is the player's data memory, so that it counts in the player's use.
    struct FrameMemoryFree {
        void operator()(uint8_t* p) const;
    };

    struct FrameBuffer {
        uint32_t texture = 0;
        bool needsCreate = false;
        bool needsUpload = false;
        int32_t width = 0, height = 0;
        int64_t rowBytes = 0;
        std::unique_ptr<uint8_t[], FrameMemoryFree> pixels;
    };

    RGBFrameSurface() = default;
    // The owner releases the textures first, in its own context bracket: a destructor cannot
    // know which context (if any) is current, and would delete another's textures by name.
    ~RGBFrameSurface() = default;
    RGBFrameSurface(const RGBFrameSurface&) = delete;
    RGBFrameSurface& operator=(const RGBFrameSurface&) = delete;

    bool SetFrameSize(int32_t width, int32_t height);
    // The buffer not shown, at the requested size, and the address of the area's top-left
    // pixel in it (32-bit B, G, R, A pixels).
    bool AcquireBuffer(const SRECT* area, uint8_t** pixels, int64_t* rowBytes);
    // The filled buffer is shown from now on, with these changed rectangles (at most four):
    // sources in buffer pixels, destinations relative to the drawing origin.
    void CommitBuffer(const SRECT* sources, const SRECT* destinations, int64_t count);
    // Drops both buffers' memory; the textures stay until ReleaseTextures.
    void ResetBuffers();
    // Deletes both textures (with the GL context current).
    void ReleaseTextures();
    // The shown buffer's rectangles over the plane at destination (GL context current).
    void DrawOverlay(const SRECT* destination);
    // One quad with texture coordinates (source corner x scale) at the destination's corners.
    static void DrawTexturedQuad(const SRECT* source, const SRECT* destination, float scaleX, float scaleY);

    const FrameBuffer& Buffer(int32_t index) const { return buffers_[index]; }
    int64_t Current() const { return current_; }

private:
    FrameBuffer buffers_[2];
    SRECT sourceRects_[kMaxRects];
    SRECT destRects_[kMaxRects];
    int64_t rectCount_ = 0;
    int64_t current_ = 0;
    int32_t requestedWidth_ = 0, requestedHeight_ = 0;
    PlatformCriticalSection lock_;
};
