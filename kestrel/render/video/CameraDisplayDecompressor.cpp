#include "kestrel/render/video/CameraDisplayDecompressor.h"

#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"

bool CameraDisplayDecompressor::GetDescription(std::string* text) const
{
    if (text)
        *text = "Software,RGB,Orvane,,";
    return true;
}

void CameraDisplayDecompressor::FrameSize(SObject*, int32_t* width, int32_t* height)
{
    *width = width_;
    *height = height_;
}

uint32_t CameraDisplayDecompressor::PixelAt(int32_t, int32_t)
{
    // Camera frames are only ever drawn into their bitmap's own pixels.
    return 0xFF000000u;
}

bool CameraDisplayDecompressor::DrawFrame(SObject* target, const uint8_t* frame, int32_t width, int32_t height)
{
    if (!target || !frame || width < 1 || height < 1)
        return false;
    PrepareSurfaces(target, width, height, false, false, kBitmapFormat32);
    PixelBuffer* bmp = target->Aux().videoFrame;
    uint8_t* bits = nullptr;
    int32_t rowBytes = 0;
    if (!LockBitmap(bmp, width, height, &bits, &rowBytes))
        return false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = frame + size_t(height - 1 - y) * 3 * size_t(width);
        uint8_t* dst = bits + size_t(y) * size_t(rowBytes);
        for (int32_t x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
    }
    bmp->notDisplayable = false;
    FinishBitmap(bmp);
    width_ = width;
    height_ = height;
    CountFrame();
    return true;
}
