#pragma once
// The platform camera of one capture source: the modes it can deliver, its running capture,
// the newest picture, and the copy of that picture into the core's frame buffers.
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/platform/host/CameraCaptureSource.h"

class HostPlatformCamera final : public PlatformCamera {
public:
    static constexpr int32_t kMaxModeSide = 4096;

    // The core gets the index string; the source may be replaced after a rescan.
    HostPlatformCamera(std::string index, std::shared_ptr<CameraCaptureSource> source);
    ~HostPlatformCamera() override;

    std::optional<std::string> GetName() override;
    void StartCapture() override;
    void StopCapture(bool modeChange) override;
    void RegisterMode(const CaptureMode& request) override;
    void Yield() override;
    CaptureMode SetCaptureFormat(const CaptureMode& mode, int32_t width, int32_t height) override;
    void CopyFrame(uint8_t* buffer) override;
    CoreCamera* Core() override { return core_.get(); }

    const std::string& UniqueId() const { return uniqueId_; }
    // The device left (a rescan no longer finds it): no name, no more pictures.
    void Detach();
    bool Running() const { return running_; }

private:
    void OnPicture(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

    std::mutex lock_;
    std::shared_ptr<CameraCaptureSource> source_;
    std::string uniqueId_;
    bool running_ = false;
    // The newest picture, 32-bit pixels of the capture format's mode size, top row first.
    std::mutex pictureLock_;
    std::vector<uint8_t> picture_;
    int32_t pictureWidth_ = 0, pictureHeight_ = 0;
    bool havePicture_ = false;
    std::unique_ptr<CoreCamera> core_;
};
