#pragma once
// The process's cameras as the players look them up: by index string, the ones listed now,
// and a new look at the hardware; and the objects that follow the user's default camera.
#include <string>
#include <vector>

#include "kestrel/media/DefaultDeviceFollowers.h"

class CoreCamera;

// A camera object made for the default camera: moves to the one the user chooses.
using DefaultCameraFollower = DefaultDeviceFollower<CoreCamera>;

class CameraDirectory : public DefaultDeviceFollowers<CoreCamera> {
public:
    // The camera whose index string is exactly this one (made on its first lookup), or null.
    virtual CoreCamera* FindCamera(const std::string& index) = 0;
    // Every camera listed now (the device list is built first when it was not yet).
    virtual std::vector<CoreCamera*> ListedCameras() = 0;
    virtual void Rescan() = 0;

    void DefaultCameraChanged(CoreCamera* camera, const void* owner) { DefaultDeviceChanged(camera, owner); }

protected:
    ~CameraDirectory() = default;
};
