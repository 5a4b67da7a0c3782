#pragma once
// The process's cameras as the players look them up: by index string, the ones listed now,
// and a new look at the hardware. Each player's camera manager moves its own objects when the
// user chooses another default camera.
#include <string>
#include <vector>

class CoreCamera;

class CameraDirectory {
public:
    // The camera whose index string is exactly this one (made on its first lookup), or null.
    virtual CoreCamera* FindCamera(const std::string& index) = 0;
    // Every camera listed now (the device list is built first when it was not yet).
    virtual std::vector<CoreCamera*> ListedCameras() = 0;
    virtual void Rescan() = 0;

protected:
    ~CameraDirectory() = default;
};
