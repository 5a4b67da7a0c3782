#pragma once
// What the video output lays over the video: overlay sources (caption pictures and the
// caption frame) draw themselves into the output's frame buffer.
#include <cstdint>

struct DirtyRegion;

struct VideoClipRect {
    int32_t x, y, width, height;
};

// The output's frame buffer as an overlay draws into it.
struct VideoFrameBuffer {
    uint8_t* pixels = nullptr;
    int32_t stride = 0;  // bytes per row
    int32_t width = 0, height = 0;
    int32_t kind = 0;
    int32_t ox = 0, oy = 0;  // 16.16, taken off the placement when cropping
    bool hasClip = false;
    VideoClipRect clip = {};  // pixels; without one the whole buffer
    int32_t copyMode = 1;     // 1: every pixel; otherwise pixels with a non-zero alpha byte only
};

class VideoBuffer {
public:
    virtual ~VideoBuffer() = default;
    virtual int32_t GetWidth() { return width_; }
    virtual int32_t GetHeight() { return height_; }
    virtual void SetSize(int32_t width, int32_t height) {
        width_ = width;
        height_ = height;
    }
    // False when there is nothing to draw from.
    virtual bool DrawInto(const VideoFrameBuffer& target) = 0;
    // What was drawn since the owner last emptied it; null for sources that keep none.
    virtual const DirtyRegion* GetDirtyRegion() { return nullptr; }

private:
    int32_t width_ = 0, height_ = 0;
};
