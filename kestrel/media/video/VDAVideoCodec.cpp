/*
 * Turns a decoded hardware picture into a CPU picture buffer when a handed-out frame is presented.
 * Fill finds the slot behind the frame, checks its geometry and locks its pixels, then either
 * copies the planes directly or goes through FillConverted, which handles packed pixels,
 * non-square samples and crops the copy cannot read. Both ways take their buffer from the stream's
 * host, which gets it back when the frame is released.
 */
#include "kestrel/media/video/VDAVideoCodec.h"

#include <new>

#include "kestrel/media/MediaLog.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

namespace KestrelVideo {

namespace {

constexpr uint32_t kSourcePlanar = 6;

}  // namespace

VideoCodec* CreateVDAVideoCodec(bool hardwareAllowed) {
    if (!hardwareAllowed) return nullptr;
    auto* codec = new (std::nothrow) VDAVideoCodec;
    if (codec && !codec->Init()) {
        // The new object holds one reference, so this Release deletes it; the destructor is
        // protected and cannot be called from here.
        codec->Release();
        return nullptr;
    }
    return codec;
}

VDAVideoCodec::~VDAVideoCodec() {
    // A buffer left from a failed conversion still belongs to the host, so it goes back inside an
    // otherwise empty frame.
    if (held_ && format_.host) {
        VideoFrame giveBack{};
        giveBack.cpuBuffer = held_;
        format_.host->RecycleFrame(giveBack);
    }
}

bool VDAVideoCodec::FillConverted(VideoFrame& frame, VDAFrameSlot* slot, const uint8_t* const planes[3],
                                  const int32_t strides[3], uint32_t sourceFormat, int32_t outW, int32_t outH) {
    // A failed Reset or conversion leaves the buffer in held_, and the next call uses it again
    // instead of acquiring another. Only success moves it to the frame.
    if (!held_ && format_.host) held_ = format_.host->AcquirePictureBuffer();
    if (!held_) return false;
    if (!held_->Reset(YUVFrameBuffer::kPlanar, static_cast<uint32_t>(outW), static_cast<uint32_t>(outH), 32, 0, outW,
                      (outW + 1) / 2))
        return false;
    const int32_t crop[4] = {slot->cropLeft, slot->cropRight, slot->cropTop, slot->cropBottom};
    if (!held_->ConvertFrom(planes, strides, crop, static_cast<uint32_t>(slot->image->Width()),
                            static_cast<uint32_t>(slot->image->Height()), sourceFormat, 0))
        return false;
    frame.cpuBuffer = held_;
    held_ = nullptr;
    return true;
}

bool VDAVideoCodec::Fill(VideoFrame& frame) {
    VDAFrameSlot* slot = SlotOf(frame);
    if (!slot || !slot->image) return false;
    // Cleared before the checks, so the frame no longer names a source even if filling fails
    // further down.
    frame.frameSource = nullptr;
    VDAImage* image = slot->image;
    const int32_t w = image->Width(), h = image->Height();
    // Sample aspect stretches the width only: 1440 samples at 4:3 give 4 * 1440 / 3 = 1920
    // columns, and the height stays. The 64-bit product cannot overflow, and the slot's
    // denominator is kept above zero. The crop is taken off after the stretch.
    const int64_t dispW = int64_t{slot->sarNum} * w / slot->sarDen;
    const int64_t outW64 = dispW - slot->cropLeft - slot->cropRight;
    const int32_t outH = h - slot->cropTop - slot->cropBottom;
    if (w <= 0 || h <= 0 || outW64 <= 0 || outW64 > 0x10000 || outH <= 0 || slot->cropLeft < 0 || slot->cropRight < 0 ||
        slot->cropTop < 0 || slot->cropBottom < 0)
        return false;
    const int32_t outW = static_cast<int32_t>(outW64);
    // A slot already marked locked has been filled once by the direct copy. It records a single
    // lock, so a second one would never be matched by an unlock.
    if (slot->locked || !image->LockBaseAddress(true)) return false;
    const uint32_t pixelFormat = image->PixelFormat();
    const uint8_t* planes[3] = {};
    int32_t strides[3] = {};
    if (pixelFormat == kPixelFormatPacked422) {
        planes[0] = image->BaseAddress();
        strides[0] = image->BytesPerRow();
    } else if (pixelFormat == kPixelFormatPlanar420) {
        for (int32_t i = 0; i < 3; ++i) {
            planes[i] = image->BaseAddressOfPlane(i);
            strides[i] = image->BytesPerRowOfPlane(i);
        }
    } else {
        image->UnlockBaseAddress(true);
        return false;
    }
    const bool scaled = dispW != w;
    bool filled;
    // The direct copy can neither stretch rows nor unpack 4:2:2, so either case needs the
    // converter. Its output is complete on return, and the picture is unlocked at once.
    if (scaled || pixelFormat == kPixelFormatPacked422) {
        filled = FillConverted(frame, slot, planes, strides,
                               pixelFormat == kPixelFormatPacked422 ? YUVFrameBuffer::kSourceUYVY : kSourcePlanar, outW,
                               outH);
        image->UnlockBaseAddress(true);
    } else {
        // The copy reads whole rows of the source from the crop on; a crop that would take the
        // last rows past the picture's end goes the converting way instead.
        const int32_t chromaRows = (h + 1) / 2;
        // With cropLeft 4 and cropBottom 0, whole rows read from column 4 would end 4 bytes past
        // the luma plane, so the test fails; one cropped bottom row leaves enough room. The chroma
        // test does the same sum in half-size rows.
        const bool inside = int64_t{slot->cropLeft} <= int64_t{slot->cropBottom} * strides[0] &&
                            int64_t{slot->cropTop / 2 + (outH + 1) / 2} * strides[1] + slot->cropLeft / 2 <=
                                int64_t{chromaRows} * strides[1] &&
                            strides[1] == strides[2] && strides[0] > 0 && strides[1] > 0;
        if (!inside) {
            filled = FillConverted(frame, slot, planes, strides, kSourcePlanar, outW, outH);
            image->UnlockBaseAddress(true);
        } else {
            if (!frame.cpuBuffer && format_.host) frame.cpuBuffer = format_.host->AcquirePictureBuffer();
            if (!frame.cpuBuffer) {
                image->UnlockBaseAddress(true);
                return false;
            }
            // Chroma has half the rows and columns, so its offsets are halved: cropTop 8 and
            // cropLeft 16 start luma at row 8, column 16 and chroma at row 4, column 8.
            uint8_t* from[4] = {
                const_cast<uint8_t*>(planes[0]) + static_cast<ptrdiff_t>(slot->cropTop) * strides[0] + slot->cropLeft,
                const_cast<uint8_t*>(planes[1]) + static_cast<ptrdiff_t>(slot->cropTop / 2) * strides[1] +
                    slot->cropLeft / 2,
                const_cast<uint8_t*>(planes[2]) + static_cast<ptrdiff_t>(slot->cropTop / 2) * strides[2] +
                    slot->cropLeft / 2,
                nullptr};
            const SourcePicture source{outW, outH, from, strides[0], strides[1], 0};
            frame.cpuBuffer->Copy(&source, static_cast<uint32_t>(outW), static_cast<uint32_t>(outH));
            filled = frame.cpuBuffer->format != YUVFrameBuffer::kNone;
            // The picture stays locked until its slot is freed.
            slot->locked = 1;
        }
    }
    if (!filled) return false;
    YUVFrameBuffer* buffer = frame.cpuBuffer;
    // The buffer now holds only the visible area; leaving crop values in it would have the edges
    // cut a second time.
    buffer->cropLeft = buffer->cropRight = buffer->cropTop = buffer->cropBottom = 0;
    buffer->sarWidth = static_cast<uint32_t>(slot->sarNum);
    buffer->sarHeight = static_cast<uint32_t>(slot->sarDen);
    OnVideoSize(outW, outH);
    MediaLog(MediaLogCategory::kVDA, 4, "Filling frame %p(%p) at %d", static_cast<void*>(slot),
             static_cast<void*>(slot->image), slot->displayTime);
    buffer->SetColour(slot->colourIndex, slot->fullRange != 0);
    return true;
}

}  // namespace KestrelVideo
