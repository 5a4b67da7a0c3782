#pragma once
// What the video output shows: overlay sources (caption pictures and the caption frame)
// draw themselves into the output's frame buffer; decoded pictures hold planar Y'CbCr.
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

// Planes of a planar Y'CbCr 4:2:0 picture as a decoder hands them over or a picture
// exposes them. Strides are bytes per row; rows counts luma rows.
struct PicturePlanes {
    uint8_t* y = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
    uint8_t* alpha = nullptr;  // null without an alpha plane
    int32_t lumaStride = 0;
    int32_t chromaStride = 0;
    int32_t reserved = 0;
    int32_t alphaStride = 0;
    int32_t rows = 0;
    // 0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC, 4 BT.2020 (ColorStandardOfMatrix).
    int32_t colorStandard = 0;
    bool fullRange = false;
};

// Where RenderRGB writes: rows of 32-bit opaque pixels (0xFFRRGGBB). The source part is given
// in 16.16 fractions of the picture (0x10000: all of it).
struct RGBRenderTarget {
    uint32_t* pixels = nullptr;
    int32_t stride = 0;  // bytes per row
    int32_t width = 0;   // in: the target's width; out: the width written
    int32_t rows = 0;
    int32_t pixelFormat = 0;
    int32_t sourceX = 0, sourceY = 0;
    int32_t sourceWidth = 0x10000, sourceHeight = 0x10000;
};

// The engine's colour standard of an H.264 or HEVC matrix_coefficients value (unspecified and
// unknown ones: BT.601, which other decoders take for them too).
inline int32_t ColorStandardOfMatrix(int32_t matrixCoefficients) {
    switch (matrixCoefficients) {
        case 1:
            return 1;
        case 4:
            return 3;
        case 7:
            return 2;
        case 9:
        case 10:
            return 4;
        default:
            return 0;
    }
}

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

    // Decoded-picture operations; overlay sources keep these defaults.
    // The picture's planes, made on first use; null for buffers without planes.
    virtual const PicturePlanes* Lock() { return nullptr; }
    virtual void Unlock() {}
    // Copies the planes into storage of the buffer's own: the copy outlives them.
    virtual bool CopyPlanes(const PicturePlanes&) { return false; }
    // Shows the planes as they are, without copying; they must outlive their use here.
    virtual bool AttachPlanes(const PicturePlanes&) { return false; }
    // Shrinks the picture in place to the size; false when it cannot.
    virtual bool Resize(int32_t, int32_t) { return false; }
    // 0: a picture in memory; 2: a texture; 3: a hardware surface; 11: an overlay picture.
    virtual int32_t GetKind() { return 3; }
    // 1 and 3 planar Y'CbCr 4:2:0, 2 and 4 with alpha, 9 planar with chroma at full resolution.
    virtual int32_t GetFormat() { return 0; }
    virtual int32_t GetDisplayWidth() { return GetWidth(); }
    virtual int32_t GetDisplayHeight() { return GetHeight(); }
    virtual bool SetDisplaySize(int32_t, int32_t) { return false; }
    // Converts part of the picture into the target's 32-bit rows; false when it cannot.
    virtual bool RenderRGB(RGBRenderTarget&) { return false; }
    virtual void GetColorSpace(int32_t* standard, bool* fullRange) {
        *standard = 0;
        *fullRange = false;
    }
    virtual bool SetColorSpace(int32_t, bool) { return false; }

private:
    int32_t width_ = 0, height_ = 0;
};
