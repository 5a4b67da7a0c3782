/*
 * Puts camera pictures on a display node by three routes: a drawing callback into the node's
 * 32-bit bitmap (Fill, behind DrawFrame and DrawCopy), a Spark decoder owned for loopback
 * (DrawMessage), or a buffer of the presenter's plane (PresentFrame). Whichever route succeeds
 * records the picture's size, which FrameSize reports, and counts a frame. Refused frames return
 * false before either is touched. PresentFrame depends on an earlier draw, since it needs a bitmap
 * that already holds a picture of the same size.
 */
#include "kestrel/render/video/CameraDisplayDecompressor.h"

#include <cstring>

#include "kestrel/media/camera/CameraFramePixels.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/SorensonVideoDecompressor.h"

CameraDisplayDecompressor::~CameraDisplayDecompressor() { SetLoopback(false); }

int32_t CameraDisplayDecompressor::GetCodecId(int32_t) const { return loopback_ ? int32_t(kVideoCodecSorenson) : 0; }

void CameraDisplayDecompressor::SetLoopback(bool on)
{
    // The pointer doubles as the on/off state, so a repeated call returns here and the running
    // decoder is kept rather than replaced.
    if (on == (loopback_ != nullptr))
        return;
    if (on) {
        loopback_ = new SorensonVideoDecompressor();
        // One counted reference is held while loopback is on. Switching off gives it back, and the
        // destructor does so through SetLoopback(false).
        loopback_->AddRef();
        return;
    }
    loopback_->Release();
    loopback_ = nullptr;
}

bool CameraDisplayDecompressor::DrawMessage(SObject* target, const uint8_t* message, int32_t length)
{
    if (!target || !loopback_ || !loopback_->DecompressMessage(target, message, length, false, false))
        return false;
    const PixelBuffer* bmp = target->Aux().videoFrame;
    // The decoder has drawn into the node's bitmap, so the size is read back from there and not
    // from the message; with no bitmap it becomes 0 x 0.
    width_ = bmp ? bmp->Width() : 0;
    height_ = bmp ? bmp->Height() : 0;
    CountFrame();
    return true;
}

bool CameraDisplayDecompressor::DrawCopy(SObject* target, const PixelBuffer* from)
{
    const uint8_t* source = from ? from->GetBits() : nullptr;
    // A node's own bitmap is refused as the source because Fill prepares and locks that same
    // bitmap as the destination. Other formats are refused because the copy assumes 4 bytes a
    // pixel.
    if (!source || !target || target->Aux().videoFrame == from || from->Format() != uint32_t(kBitmapFormat32))
        return false;
    return Fill(target, from->Width(), from->Height(), [&](uint8_t* bits, int32_t rowBytes) {
        // The two bitmaps may pad their rows differently, so each row is copied alone: 320 pixels
        // are 1280 bytes whatever either row stride is.
        const size_t rowLength = size_t(from->Width()) * 4;
        for (int32_t y = 0; y < from->Height(); ++y)
            std::memcpy(bits + size_t(y) * size_t(rowBytes), source + size_t(y) * size_t(from->RowBytes()), rowLength);
    });
}

bool CameraDisplayDecompressor::Fill(SObject* target, int32_t width, int32_t height,
                                     const std::function<void(uint8_t* bits, int32_t rowBytes)>& draw)
{
    if (width < 1 || height < 1)
        return false;
    PrepareSurfaces(target, width, height, false, false, kBitmapFormat32);
    PixelBuffer* bmp = target->Aux().videoFrame;
    uint8_t* bits = nullptr;
    int32_t rowBytes = 0;
    // Size and count change only past this point, so a failed lock leaves FrameSize answering for
    // the previous frame.
    if (!LockBitmap(bmp, width, height, &bits, &rowBytes))
        return false;
    draw(bits, rowBytes);
    // PresentFrame takes a bitmap with this flag set as having no picture, so a successful draw
    // here is what lets later frames of that size go to the plane.
    bmp->notDisplayable = false;
    FinishBitmap(bmp);
    width_ = width;
    height_ = height;
    CountFrame();
    return true;
}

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
    if (!target || !frame)
        return false;
    return Fill(target, width, height, [&](uint8_t* bits, int32_t rowBytes) {
        CameraFrameToPixels(frame, width, height, bits, rowBytes, height, width);
    });
}

bool CameraDisplayDecompressor::PresentFrame(SObject* target, int32_t width, int32_t height,
                                             const std::function<bool(coreplayer::VideoPlaneBuffer* buffer)>& upload)
{
    if (!target || !plane_ || width < 1 || height < 1)
        return false;
    PrepareSurfaces(target, width, height, false, false, kBitmapFormat32);
    // A node whose bitmap has no picture of this size yet is drawn once first: the plane's
    // owner shows the plane only over a node with a picture.
    const PixelBuffer* bmp = target->Aux().videoFrame;
    if (!bmp || bmp->notDisplayable || !bmp->Bits() || bmp->Width() != width || bmp->Height() != height)
        return false;
    coreplayer::VideoPlaneBuffer* buffer = plane_->AcquireBuffer(width, height);
    if (!buffer)
        return false;
    // FrameReady is reached only when the upload succeeded. The buffer is released on both
    // outcomes, so a failed upload does not keep it from the plane.
    const bool shown = upload(buffer) && plane_->FrameReady(buffer);
    plane_->ReleaseBuffer(buffer);
    if (!shown)
        return false;
    width_ = width;
    height_ = height;
    ++framesPresented_;
    CountFrame();
    return true;
}
