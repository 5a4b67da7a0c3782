/*
 * Keeps a pointer to the current caption frame and blends that frame over video pictures. One
 * mutex guards the pointer, the rectangle and the changed flag, and PaintOver holds it for the
 * whole drawing. Forget therefore returns only after a running paint has finished, and the frame
 * must stay alive until then.
 */
#include "kestrel/api/AVStreamCaptionOverlay.h"

#include <algorithm>
#include <cstring>

namespace kestrel_api {

void AVStreamCaptionOverlay::GetVideoRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> l(lock_);
    *x = rect_[0];
    *y = rect_[1];
    *width = rect_[2];
    *height = rect_[3];
}

// Stores the pointer without copying or owning the frame; null is accepted and also counts as a
// change.
bool AVStreamCaptionOverlay::ShowCaptionFrame(CaptionFrame* frame) {
    std::lock_guard<std::mutex> l(lock_);
    frame_ = frame;
    changed_ = true;
    return true;
}

bool AVStreamCaptionOverlay::HasCaptionFrame() {
    std::lock_guard<std::mutex> l(lock_);
    return frame_ != nullptr;
}

void AVStreamCaptionOverlay::InvalidateRegion(const DirtyRegion&) {
    std::lock_guard<std::mutex> l(lock_);
    changed_ = true;
}

void AVStreamCaptionOverlay::SetVideoRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> l(lock_);
    rect_[0] = x;
    rect_[1] = y;
    rect_[2] = std::max(width, 0);
    rect_[3] = std::max(height, 0);
}

// Reads and clears under one lock, so a change raised meanwhile is kept for the next call.
bool AVStreamCaptionOverlay::TakeChanged() {
    std::lock_guard<std::mutex> l(lock_);
    const bool was = changed_;
    changed_ = false;
    return was;
}

void AVStreamCaptionOverlay::Forget() {
    std::lock_guard<std::mutex> l(lock_);
    // With no frame held there is nothing to erase, so a repeated call asks for no redraw.
    if (frame_) changed_ = true;
    frame_ = nullptr;
}

void AVStreamCaptionOverlay::PaintOver(uint8_t* bits, int32_t rowBytes, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> l(lock_);
    if (!frame_ || !bits || width <= 0 || height <= 0 || rowBytes < width * 4) return;
    // The pictures are placed in fractions of the video, so they land on the picture at its
    // own size whatever the viewport's.
    scratch_.assign(size_t(width) * size_t(height), 0);
    VideoFrameBuffer target;
    target.pixels = reinterpret_cast<uint8_t*>(scratch_.data());
    target.stride = width * 4;
    target.width = width;
    target.height = height;
    target.copyMode = 0;
    if (!frame_->DrawInto(target)) return;
    // Premultiplied source over the picture.
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* src = scratch_.data() + size_t(y) * size_t(width);
        uint8_t* row = bits + int64_t(y) * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t s = src[x];
            const uint32_t a = s >> 24;
            if (a == 0) continue;
            uint32_t d;
            std::memcpy(&d, row + x * 4, 4);
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t sc = s >> shift & 0xFF, dc = d >> shift & 0xFF;
                // Alpha is blended like the colours: with a = 128, 100 over 200 gives 100 + 100 =
                // 200, and an opaque 255 stays 255. The cap stops a sum from carrying into the
                // next channel.
                out |= std::min<uint32_t>(255, sc + (dc * (255 - a) + 127) / 255) << shift;
            }
            std::memcpy(row + x * 4, &out, 4);
        }
    }
}

}  // namespace kestrel_api
