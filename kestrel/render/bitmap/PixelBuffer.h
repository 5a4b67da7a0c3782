#pragma once
// The bitmap the rasterizer samples: pixels in one of the storage formats,
// an optional colour table, and an optional half-size copy for minified
// drawing. Size and pointer fields are guarded against stray writes.
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/platform/host/GuardedValue.h"
#include "kestrel/render/raster/RunPixel.h"

enum PixelFormat : uint32_t {
    kPixel1 = 0,
    kPixel2 = 1,
    kPixel4 = 2,
    kPixel8 = 3,      // index into the colour table of premultiplied ARGB
    kPixel16 = 4,     // x1r5g5b5, always opaque
    kPixel32 = 5,     // premultiplied ARGB, blue byte first in memory
    kPixelVideo = 6,  // pixels come from a video producer
};

int32_t PixelFormatBitsPerPixel(uint32_t format);

// Widens a 5-bit channel to 8 bits (two entries deliberately off the
// 8i + 7 line, as stored files expect).
extern const uint8_t kExpand5To8[32];

class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // Allocates zeroed pixels; false (and an empty buffer) for a bad format
    // or size.
    bool Init(uint32_t format, int32_t width, int32_t height);

    uint32_t Format() const { return format_.Get(); }
    int32_t Width() const { return width_.Get(); }
    int32_t Height() const { return height_.Get(); }
    int32_t RowBytes() const { return rowBytes_.Get(); }
    uint8_t* GetBits() const { return bits_.Get(); }
    bool HasAlpha() const { return hasAlpha_; }
    void SetHasAlpha(bool v) { hasAlpha_ = v; }
    uint32_t* ColourTable() { return colourTable_; }
    const uint32_t* ColourTable() const { return colourTable_; }

    void LockBits() { ++lockCount_; }
    void UnlockBits() {
        if (lockCount_ > 0) --lockCount_;
    }
    int32_t LockCount() const { return lockCount_; }

    // Pixel (x, y), which must lie inside, as a working pixel.
    RunPixel PixelAt(int32_t x, int32_t y) const;
    // The texel at (x, y) clamped into the bitmap.
    RunPixel FetchClamped(int32_t x, int32_t y) const;
    // Bilinear sample at 16.16 (u, v) with the neighbours clamped into the
    // bitmap (used at the edges of clipped fills).
    RunPixel BilinearEdgeSample(int32_t u, int32_t v) const;

    // The bitmap halved in both directions (2 x 2 averages); null for odd
    // sides, sides below 2, formats other than 8, 16 and 32 bits, or when
    // levels are disabled.
    PixelBuffer* GetHalfSizeLevel();
    void SetLevelsDisabled(bool v) { levelsDisabled_ = v; }

private:
    Guarded<uint32_t> format_{0};
    Guarded<int32_t> width_{0};
    Guarded<int32_t> height_{0};
    Guarded<int32_t> rowBytes_{0};
    Guarded<uint8_t*> bits_{nullptr};
    std::vector<uint8_t> storage_;
    uint32_t colourTable_[256] = {};
    bool hasAlpha_ = false;
    bool levelsDisabled_ = false;
    int32_t lockCount_ = 0;
    std::unique_ptr<PixelBuffer> half_;
};
