// A decoded picture shown or drawn by the CPU: three 8-bit planes of YUV 4:2:0 and an optional
// alpha plane, with strides, a crop, a sample aspect and a colour description with its cached
// converter. The stream's video host pools these; codecs fill them, the presenter reads them
// through Lock.
#pragma once
#include <cstdint>

namespace codecs {
struct ColorConverter_t;
}

namespace KestrelVideo {

// A picture to attach or copy: planes Y, U, V, A with their strides.
struct SourcePicture {
    int32_t width;
    int32_t height;
    uint8_t* const* planes;  // four pointers; A may be null
    int32_t strideY;
    int32_t strideUV;
    int32_t strideA;
};

class YUVFrameBuffer {
public:
    enum Format : uint32_t { kNone = 0, kPlanar = 1, kPlanarAlpha = 2, kConverted = 3, kConvertedAlpha = 4 };
    // Source formats of ConvertFrom.
    enum : uint32_t { kSourceUYVY = 5, kSourceYUYV = 7, kSourceBiPlanar = 8 };
    // ConvertFrom flags: bit 0 blends each row with the next, bit 1 scales rows through a line.
    enum : uint32_t { kBlendLines = 1, kScaleThroughLine = 2 };

    struct Planes {
        uint8_t* Y;
        uint8_t* U;
        uint8_t* V;
        uint8_t* A;
        int32_t strideY, strideU, strideV, strideA;
    };

    YUVFrameBuffer() = default;
    ~YUVFrameBuffer();
    YUVFrameBuffer(const YUVFrameBuffer&) = delete;
    YUVFrameBuffer& operator=(const YUVFrameBuffer&) = delete;

    Planes& Lock() {
        ++lockCount;
        return planes;
    }
    void Unlock() {
        if (lockCount) --lockCount;
    }

    bool Allocate(int32_t strideY, int32_t strideUV, int32_t strideA, uint32_t alignment);
    bool Reset(uint32_t format, uint32_t width, uint32_t height, uint32_t alignment, int32_t strideA, int32_t strideY,
               int32_t strideUV);
    void Attach(const SourcePicture* source, uint32_t width, uint32_t height);
    void Copy(const SourcePicture* source, uint32_t width, uint32_t height);
    void SetColour(int32_t colourMatrix, bool fullRange);
    codecs::ColorConverter_t* GetConverter();
    // A platform decoder's packed or bi-planar picture into the planes, cropped and scaled to
    // the buffer's size.
    bool ConvertFrom(const uint8_t* const sourcePlanes[3], const int32_t sourceStrides[3], const int32_t crop[4],
                     uint32_t width, uint32_t height, uint32_t sourceFormat, uint32_t flags);

    uint32_t lockCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t alignment = 0;
    Planes planes{};
    uint32_t format = kNone;
    bool owned = false;
    codecs::ColorConverter_t* converter = nullptr;
    uint32_t colourMatrix = 0;
    uint8_t fullRange = 0;
    uint8_t* allocation = nullptr;
    uint8_t* scratch = nullptr;
    uint32_t scratchSize = 0;
    uint32_t sarWidth = 1;
    uint32_t sarHeight = 1;
    int32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;

private:
    uint32_t allocatedHeight_ = 0;  // the height the owned planes were made for

    void Clear();
    void FreeAllocation();
    void ResetGeometry(uint32_t w, uint32_t h);
    uint8_t* Scratch(uint32_t size);
};

// One row of 8-bit samples resampled linearly to dstWidth in 16.16 fixed point; with a scratch
// line (srcWidth + 32 bytes) the source is read from an aligned copy.
void ScaleRow(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t srcWidth, uint8_t* scratch);

// Rows of a platform decoder's pictures into planes; widths in luma pixels, and a trailing odd
// pixel of a packed row is not converted.
// Interleaved U V pairs (bi-planar 4:2:0 chroma): even bytes to U, odd to V.
void SplitUVRow(const uint8_t* src, uint8_t* dstU, uint8_t* dstV, int32_t count);
// Y0 U Y1 V, and U Y0 V Y1: width luma samples, width / 2 of each chroma.
void SplitYUYVRow(const uint8_t* src, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t width);
void SplitUYVYRow(const uint8_t* src, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t width);
// The luma of a packed row only (the odd row of a 4:2:0 pair).
void LumaOfYUYVRow(const uint8_t* src, uint8_t* dstY, int32_t width);
void LumaOfUYVYRow(const uint8_t* src, uint8_t* dstY, int32_t width);
void CopyRow(const uint8_t* src, uint8_t* dst, int32_t length);

}  // namespace KestrelVideo
