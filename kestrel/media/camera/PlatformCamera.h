#pragma once
// What the camera core asks of one capture device of the platform. The platform makes one for
// each device it finds, owns the device's CoreCamera, and calls CoreCamera::OnFrameArrived on
// its capture thread for every picture while capture runs.
#include <cstdint>
#include <optional>
#include <string>

#include "kestrel/media/camera/CaptureMode.h"

class CoreCamera;
namespace coreplayer {
class VideoPlaneBuffer;
}

// A picture rectangle, right and bottom exclusive.
struct CameraRect {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
};

class PlatformCamera {
public:
    virtual ~PlatformCamera() = default;

    // The device's display name, or none when the device cannot be found any more.
    virtual std::optional<std::string> GetName() = 0;
    virtual const char* GetPosition() { return "unknown"; }
    // Around the frame buffers' life; may do nothing.
    virtual void PrepareCapture() {}
    virtual void CaptureStopped() {}
    virtual void StartCapture() = 0;
    // Returns once no picture is delivered any more. modeChange: a mode request stopped it.
    virtual void StopCapture(bool modeChange) = 0;
    // Adds to the core's mode list the modes the device can deliver for the request.
    virtual void RegisterMode(const CaptureMode& request) = 0;
    virtual void Yield() = 0;
    // Configures the device for the chosen mode, whose picture is cropped to width x height.
    virtual CaptureMode SetCaptureFormat(const CaptureMode& mode, int32_t width, int32_t height) = 0;

    // Fill a frame buffer of the core (3 bytes a pixel, blue green red, bottom row first) from
    // the newest captured picture; called on the capture thread for the back buffer.
    virtual void CopyFrame(uint8_t* buffer) = 0;
    // Reader-side copies of a frame buffer whose reader lock the caller holds:
    // into 32-bit pixels (blue, green, red, 255; top row first) of the given size and stride,
    virtual void DrawToPixels(const uint8_t* buffer, uint8_t* pixels, int32_t width, int32_t height,
                              int32_t stride);
    // and into 0xAARRGGBB values of a rectangle already clipped to the frame.
    virtual bool CopyToArgb(const uint8_t* buffer, const CameraRect& rect, uint32_t* out);
    // and into a buffer of a hardware plane, of the frame's size: the plane buffer's answer.
    virtual bool UploadToPlane(const uint8_t* buffer, coreplayer::VideoPlaneBuffer* planeBuffer);

    virtual CoreCamera* Core() = 0;
};
