/*
 * Keeps a private copy of the last picture shown, either as packed YUV planes (Show) or as 32-bit
 * pixels (ShowPixels), and draws it into the node's bitmap. converted_ says which copy is current,
 * and ConvertToBitmap, FrameSize and PixelAt choose by it, falling back to the base class for
 * planes. ShowSamePicture feeds one object's copy through the same two paths of another, so both
 * nodes own their pixels.
 */
#include "kestrel/render/video/DecodedFrameDecompressor.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/render/SObject.h"

DecodedFrameDecompressor::~DecodedFrameDecompressor() {
    if (converter_) codecs::DestroyColorConverter(converter_);
}

bool DecodedFrameDecompressor::ShowPicture(SObject* target, KestrelVideo::YUVFrameBuffer& buffer) {
    const KestrelVideo::YUVFrameBuffer::Planes& in = buffer.planes;
    // Alpha counts only when the format declares it and the plane is there; otherwise a null
    // fourth plane makes Show treat the picture as opaque.
    const bool alpha = buffer.format == KestrelVideo::YUVFrameBuffer::kPlanarAlpha && in.A;
    const uint8_t* const planes[4] = {in.Y, in.U, in.V, alpha ? in.A : nullptr};
    const int32_t strides[4] = {in.strideY, in.strideU, in.strideV, in.strideA};
    return Show(target, int32_t(buffer.width), int32_t(buffer.height), planes, strides, buffer.colourMatrix,
                buffer.fullRange != 0);
}

bool DecodedFrameDecompressor::ShowPixels(SObject* target, const uint32_t* pixels, int32_t stride, int32_t width,
                                          int32_t height) {
    // The stride is in bytes, so a row of 100 pixels needs at least 400. The checks come before
    // any member changes, so a refused picture leaves the earlier copy intact.
    if (!target || !pixels || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || stride < width * 4)
        return false;
    rgb_.resize(size_t(width) * size_t(height));
    // The source stride is dropped: rgb_ holds rows of exactly width pixels, which is what PixelAt
    // and CopyConverted index by.
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(rgb_.data() + size_t(r) * width, reinterpret_cast<const uint8_t*>(pixels) + int64_t(r) * stride,
                    size_t(width) * 4);
    rgbWidth_ = width;
    rgbHeight_ = height;
    converted_ = true;
    shown_ = true;
    PrepareSurfaces(target, width, height, false, false, kBitmapFormat32);
    PixelBuffer* bmp = target->Aux().videoFrame;
    if (!bmp || !CopyConverted(bmp)) return false;
    CountFrame();
    return true;
}

bool DecodedFrameDecompressor::CopyConverted(PixelBuffer* bmp) const {
    if (!bmp || bmp->Format() != uint32_t(kBitmapFormat32)) return false;
    bmp->LockBits(true);
    uint8_t* bits = bmp->Bits();
    // The lock is already taken here, so it has to be undone even when the bitmap has no pixels.
    if (!bits) {
        bmp->UnlockBits();
        return false;
    }
    // Only the area common to both is copied, so a bitmap of another size than the picture is
    // neither overrun nor read past the copy.
    const int32_t rows = std::min(bmp->Height(), rgbHeight_), width = std::min(bmp->Width(), rgbWidth_);
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(bits + int64_t(r) * bmp->RowBytes(), rgb_.data() + size_t(r) * rgbWidth_, size_t(width) * 4);
    FinishBitmap(bmp);
    return true;
}

bool DecodedFrameDecompressor::ConvertToBitmap(PixelBuffer* bmp) const {
    return converted_ ? CopyConverted(bmp) : VideoDecompressor::ConvertToBitmap(bmp);
}

void DecodedFrameDecompressor::FrameSize(SObject* node, int32_t* width, int32_t* height) {
    if (!converted_) return VideoDecompressor::FrameSize(node, width, height);
    *width = rgbWidth_;
    *height = rgbHeight_;
}

uint32_t DecodedFrameDecompressor::PixelAt(int32_t x, int32_t y) {
    if (!converted_) return VideoDecompressor::PixelAt(x, y);
    // Points outside the picture read as opaque black instead of indexing beyond rgb_.
    if (x < 0 || y < 0 || x >= rgbWidth_ || y >= rgbHeight_) return 0xFF000000u;
    return rgb_[size_t(y) * rgbWidth_ + x];
}

bool DecodedFrameDecompressor::ShowSamePicture(SObject* target, const DecodedFrameDecompressor& other) {
    if (!other.shown_) return false;
    if (other.converted_)
        return ShowPixels(target, other.rgb_.data(), other.rgbWidth_ * 4, other.rgbWidth_, other.rgbHeight_);
    const codecs::PlaneSet& p = other.planes_;
    const uint8_t* const planes[4] = {p.Y, p.U, p.V, p.A};
    // The chroma stride is given twice because Show packs U and V with the same row length.
    const int32_t strides[4] = {other.picture_.lumaStride, other.picture_.chromaStride, other.picture_.chromaStride,
                                other.picture_.alphaStride};
    return Show(target, other.picture_.width, other.picture_.height, planes, strides, other.colourMatrix_,
                other.fullRange_);
}

bool DecodedFrameDecompressor::Show(SObject* target, int32_t width, int32_t height, const uint8_t* const planes[4],
                                    const int32_t strides[4], uint32_t colourMatrix, bool fullRange) {
    // Chroma is half size rounded up, so a picture 5 wide needs chroma strides of at least 3. The
    // alpha stride matters only when there is an alpha plane.
    if (!target || !planes[0] || !planes[1] || !planes[2] || width < 1 || height < 1 || width > kMaxSide ||
        height > kMaxSide || strides[0] < width || strides[1] < (width + 1) / 2 || strides[2] < (width + 1) / 2 ||
        (planes[3] && strides[3] < width))
        return false;
    // The copy: luma, the two half-size chroma planes, and alpha when there is one, each packed.
    const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t luma = size_t(width) * size_t(height), chroma = size_t(cw) * size_t(ch);
    // One block holds Y, U, V and then alpha. A 5 x 3 picture has 15 luma bytes and 3 x 2 = 6 for
    // each chroma plane: 27 in all, or 42 with alpha.
    pixels_.resize(luma * (planes[3] ? 2 : 1) + 2 * chroma);
    uint8_t* y = pixels_.data();
    uint8_t* u = y + luma;
    uint8_t* v = u + chroma;
    uint8_t* a = planes[3] ? v + chroma : nullptr;
    for (int32_t r = 0; r < height; ++r) {
        std::memcpy(y + size_t(r) * width, planes[0] + int64_t(r) * strides[0], size_t(width));
        if (a) std::memcpy(a + size_t(r) * width, planes[3] + int64_t(r) * strides[3], size_t(width));
    }
    for (int32_t r = 0; r < ch; ++r) {
        std::memcpy(u + size_t(r) * cw, planes[1] + int64_t(r) * strides[1], size_t(cw));
        std::memcpy(v + size_t(r) * cw, planes[2] + int64_t(r) * strides[2], size_t(cw));
    }
    // The converter is made once and kept until destruction; the setup below runs for each
    // picture, as matrix and range may change between them.
    if (!converter_) converter_ = codecs::CreateColorConverter(int32_t(colourMatrix), fullRange);
    if (!converter_) return false;
    codecs::SetupColorConverter(converter_, int32_t(colourMatrix), fullRange);
    colourMatrix_ = colourMatrix;
    fullRange_ = fullRange;
    SetColorMatrix(colourMatrix, fullRange);
    // Must be cleared before ConvertToBitmap below, which would otherwise copy the old rgb_ pixels
    // instead of converting the new planes.
    converted_ = false;
    // These pointers lead into pixels_, whose storage the resize above may have moved, so they are
    // set anew for each picture.
    planes_ = codecs::PlaneSet{y, u, v, a};
    picture_ = codecs::DecodedPicture{nullptr, converter_, width, height, &planes_, width, cw, a ? width : 0};
    shown_ = true;
    PrepareSurfaces(target, width, height, false, a != nullptr, kBitmapFormat32);
    PixelBuffer* bmp = target->Aux().videoFrame;
    if (!bmp || !ConvertToBitmap(bmp)) return false;
    CountFrame();
    return true;
}
