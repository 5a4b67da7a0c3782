#pragma once
// A block of 32-bit pixels laid over the video (a caption window's picture): placed as
// 16.16 fractions of the video size, optionally cropped to what was drawn and then kept
// inside the caption-safe area.
#include <cstdint>

#include "mediaengine/engine/DirtyRegion.h"
#include "mediaengine/engine/VideoBuffer.h"
#include "mediaengine/kernel/Mutex.h"

class MediaRefCounted;

class VideoPicture : public VideoBuffer {
public:
    VideoPicture();
    ~VideoPicture() override;

    // Always true. The pixels stay the caller's; a region given becomes the crop.
    bool SetPixels(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, const DirtyRegion* region);
    bool DrawInto(const VideoFrameBuffer& target) override;
    int32_t GetWidth() override { return 0; }
    int32_t GetHeight() override { return 0; }
    int32_t GetKind() override { return kind; }
    const DirtyRegion* GetDirtyRegion() override { return &region; }

    struct Placement {
        int32_t x, y, width, height;
    };

    int32_t width = 0, height = 0;
    int32_t displayWidth = 0, displayHeight = 0;
    int32_t kind = 11;
    bool ownsPixels = false;  // pixels came from malloc and are freed with the picture
    uint8_t* pixels = nullptr;
    int32_t stride = 0;
    DirtyRegion region;
    DirtyRect crop = {};
    bool cropEnabled = false;
    Placement placement = {0, 0, 0, 0};
    MediaRefCounted* attached = nullptr;
    Mutex lock;
};
