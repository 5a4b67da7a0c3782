#pragma once
// One picture source behind a platform camera: a V4L2 device, or the test pattern where no
// camera exists. A started source calls its sink on a capture thread of its own with 32-bit
// pixels (blue, green, red, alpha; top row first) of the size it was started for.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CameraCaptureSource {
public:
    using PictureSink = std::function<void(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride)>;

    virtual ~CameraCaptureSource() = default;
    virtual std::string Name() const = 0;
    // What finds the device again after a rescan.
    virtual std::string UniqueId() const = 0;
    // False when the device could not be started; no picture then comes.
    virtual bool Start(int32_t width, int32_t height, int32_t fps, PictureSink sink) = 0;
    // Returns once the sink is not called any more.
    virtual void Stop() = 0;
};

using CameraSourceList = std::vector<std::unique_ptr<CameraCaptureSource>>;

// The V4L2 capture devices of the machine, in the order of their device numbers.
CameraSourceList EnumerateV4l2Cameras();
// A moving test pattern at the requested size and rate; maxPictures > 0 stops the pictures
// after that many, as a camera whose frames stop.
std::unique_ptr<CameraCaptureSource> MakeTestPatternCamera(std::string name, std::string id,
                                                           int64_t maxPictures = 0);
