/*
 * Connects a capture source to the core camera: the source's callback stores the newest picture
 * and notifies the core, and CopyFrame later crops that picture into a core buffer. One lock
 * guards the source and the running flag, another the picture. The source is started and stopped
 * with neither held, so a callback that takes the picture lock cannot deadlock against them.
 */
#include "kestrel/platform/host/HostPlatformCamera.h"

#include <algorithm>
#include <cstring>

#include "host/PlatformTime.h"

HostPlatformCamera::HostPlatformCamera(std::string index, std::shared_ptr<CameraCaptureSource> source)
    : source_(std::move(source)), uniqueId_(source_ ? source_->UniqueId() : std::string()),
      core_(std::make_unique<CoreCamera>(std::move(index)))
{
    core_->InitDefaults(this);
}

HostPlatformCamera::~HostPlatformCamera()
{
    // The capture callback holds a plain pointer to this object, so capture has to end while the
    // members it uses still exist.
    core_->StopCapture(false);
    core_.reset();
}

std::optional<std::string> HostPlatformCamera::GetName()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!source_)
        return std::nullopt;
    return source_->Name();
}

void HostPlatformCamera::Detach()
{
    std::shared_ptr<CameraCaptureSource> gone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Moved out under the lock and stopped outside it; the local pointer keeps the source
        // alive until Stop returns. Later starts then find no source and return.
        gone = std::move(source_);
    }
    if (gone)
        gone->Stop();
}

void HostPlatformCamera::RegisterMode(const CaptureMode& request)
{
    std::lock_guard<std::mutex> hold(lock_);
    CaptureMode mode;
    // Sizes are rounded down to multiples of 16 and 12: a request for 650 by 490 at 10 frames
    // becomes 640 by 480 at 15.
    mode.width = request.width < 16 ? 16 : std::min(request.width / 16 * 16, kMaxModeSide);
    mode.height = request.height / 12 * 12;
    if (mode.height <= 0)
        mode.height = 12;
    mode.height = std::min(mode.height, kMaxModeSide);
    mode.fps = std::clamp(request.fps, 15, 1000);
    mode.favorArea = request.favorArea;
    // Compared after rounding, so different requests may meet in one mode; the first one's
    // favorArea stays.
    for (const CaptureMode& m : core_->Modes())
        if (m.width == mode.width && m.height == mode.height && m.fps == mode.fps)
            return;
    core_->AddMode(mode);
}

CaptureMode HostPlatformCamera::SetCaptureFormat(const CaptureMode& mode, int32_t, int32_t) { return mode; }

void HostPlatformCamera::Yield() { PlatformYield(); }

void HostPlatformCamera::StartCapture()
{
    std::shared_ptr<CameraCaptureSource> source;
    CaptureMode mode;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (running_ || !source_ || !core_->CaptureFormat())
            return;
        source = source_;
        mode = *core_->CaptureFormat();
        // Set before the source starts, so a second call returns early instead of starting it
        // twice.
        running_ = true;
    }
    {
        std::lock_guard<std::mutex> hold(pictureLock_);
        // The buffer and its size must be ready before Start, because OnPicture drops pictures
        // that do not match them.
        picture_.assign(size_t(mode.width) * size_t(mode.height) * 4, 0);
        pictureWidth_ = mode.width;
        pictureHeight_ = mode.height;
        havePicture_ = false;
    }
    // A start that fails leaves the core counting as capturing; it just gets no pictures.
    source->Start(mode.width, mode.height, mode.fps,
                  [this](const uint8_t* p, int32_t w, int32_t h, int32_t stride) { OnPicture(p, w, h, stride); });
}

void HostPlatformCamera::StopCapture(bool)
{
    std::shared_ptr<CameraCaptureSource> source;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_)
            return;
        running_ = false;
        source = source_;
    }
    if (source)
        source->Stop();
}

void HostPlatformCamera::OnPicture(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    {
        std::lock_guard<std::mutex> hold(pictureLock_);
        // A picture of another size than capture was started for is dropped.
        if (width != pictureWidth_ || height != pictureHeight_ || stride < width * 4)
            return;
        // Source rows may carry padding, so they are copied one by one into a tightly packed
        // picture.
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(picture_.data() + size_t(y) * size_t(width) * 4, pixels + size_t(y) * size_t(stride),
                        size_t(width) * 4);
        havePicture_ = true;
    }
    // Called after the picture lock is released, so the core may call CopyFrame from here without
    // deadlock.
    core_->OnFrameArrived();
}

void HostPlatformCamera::CopyFrame(uint8_t* buffer)
{
    std::lock_guard<std::mutex> hold(pictureLock_);
    // Until the first picture arrives the caller's buffer is left untouched.
    if (!havePicture_)
        return;
    const int32_t W = pictureWidth_, H = pictureHeight_;
    const int32_t w = std::min(core_->Width(), W), h = std::min(core_->Height(), H);
    // The crop is centred; the buffer keeps the bottom row first.
    const int32_t left = (W - w) / 2, bottom = (H - h) / 2;
    for (int32_t i = 0; i < h; ++i) {
        // For a 320 by 240 crop of 640 by 480, left is 160 and bottom 120: i = 0 reads row 359 and
        // i = 239 reads row 120.
        const uint8_t* src = picture_.data() + (size_t(H - 1 - bottom - i) * size_t(W) + size_t(left)) * 4;
        // Rows are spaced by the core's width even when the picture is narrower; the fourth byte
        // of each source pixel is dropped.
        uint8_t* dst = buffer + size_t(i) * 3 * size_t(core_->Width());
        for (int32_t x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
}
