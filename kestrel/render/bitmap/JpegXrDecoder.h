#pragma once
// JPEG XR pictures (bitmap characters and loaded files) through jxrlib's decoder, into premultiplied
// 32-bit pixels of a PixelBuffer. A separate alpha plane is applied to the colours; an image plane
// cut short keeps the macroblock rows that decoded. Failures are a false result, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/render/bitmap/BitmapLimits.h"

class PixelBuffer;
struct tagPKImageDecode;
struct WMPStream;
struct tagPKFormatConverter;

class JpegXrImageReader {
public:
    JpegXrImageReader(const uint8_t* data, size_t length, PixelBuffer* target,
                      int32_t movieVersion = kLatestMovieVersion);
    ~JpegXrImageReader();
    JpegXrImageReader(const JpegXrImageReader&) = delete;
    JpegXrImageReader& operator=(const JpegXrImageReader&) = delete;

    // Opens the container: size (which the bitmap-size check must accept) and alpha are then
    // known. The container stays open for Decode.
    bool ReadHeader();
    // Decodes into the target (made a 32-bit bitmap of the header's size when it has no pixels).
    bool Decode();

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool HasAlpha() const { return hasAlpha_; }

private:
    void Close();

    const uint8_t* data_;
    size_t length_;
    // The data as jxrlib reads it, when it had to be copied.
    std::vector<uint8_t> readable_;
    PixelBuffer* target_;
    int32_t movieVersion_;
    WMPStream* stream_ = nullptr;
    tagPKImageDecode* container_ = nullptr;
    // For pixel formats read only through jxrlib's conversion to 8-bit channels (fixed point,
    // half and full floats, shared exponents, 1-bit): the converter and the source's bits a pixel.
    tagPKFormatConverter* converter_ = nullptr;
    uint32_t sourceBits_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool hasAlpha_ = false;
    bool alphaPlane_ = false;
};

// A small JPEG XR image whose pixels are data rather than a picture (the colour planes of
// compressed textures): decoded in one of the standard pixel formats whose identifier ends in
// `formatTag` (0x08 8bppGray, 0x09 16bppBGR555, 0x0A 16bppBGR565, 0x0C 24bppBGR, 0x0F 32bppBGRA)
// and handed out one 16 x 16 macroblock at a time, each pixel as Channels() samples in the
// format's own range, red first (then green, blue, alpha). Pixels past the image are zero.
class JpegXrSampleImage {
public:
    using BlockOutput = void (*)(void* user, int32_t mx, int32_t my, const int32_t* samples);

    JpegXrSampleImage(const uint8_t* data, size_t length);
    ~JpegXrSampleImage();
    JpegXrSampleImage(const JpegXrSampleImage&) = delete;
    JpegXrSampleImage& operator=(const JpegXrSampleImage&) = delete;

    // False unless the data is a JPEG XR container whose first image has the pixel format.
    bool Open(uint8_t formatTag);
    // Every macroblock in row order; false when the codestream reports an error.
    bool Decode(void* user, BlockOutput block);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Channels() const { return channels_; }

private:
    void Close();

    const uint8_t* data_;
    size_t length_;
    // The data as jxrlib reads it, when it had to be copied.
    std::vector<uint8_t> readable_;
    WMPStream* stream_ = nullptr;
    tagPKImageDecode* container_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t channels_ = 0;
    uint8_t formatTag_ = 0;
};
