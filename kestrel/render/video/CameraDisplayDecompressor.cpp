#include "kestrel/render/video/CameraDisplayDecompressor.h"

#include "kestrel/media/camera/CameraFramePixels.h"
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
    CameraFrameToPixels(frame, width, height, bits, rowBytes, height, width);
    bmp->notDisplayable = false;
    FinishBitmap(bmp);
    width_ = width;
    height_ = height;
    CountFrame();
    return true;
}
