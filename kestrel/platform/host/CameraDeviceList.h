#pragma once
// The process's capture devices, each with its platform camera and camera core, made the first
// time the device is looked up. Cameras are known by their index strings ("0", "1", ...).
// The devices are enumerated at the first lookup that finds them, and again only by Rescan.
// A device that leaves keeps its platform camera alive (detached) for the rest of the process,
// so that players that still hold its core stay valid.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/media/camera/CameraDirectory.h"
#include "kestrel/platform/host/CameraCaptureSource.h"
#include "kestrel/platform/host/HostPlatformCamera.h"

class CameraDeviceList final : public CameraDirectory {
public:
    using Enumerator = std::function<CameraSourceList()>;

    // The machine's V4L2 devices; where there is none and KESTREL_TEST_PATTERN_CAMERA is 1,
    // one test-pattern camera.
    static CameraSourceList EnumerateSystem();
    // The list the players share.
    static CameraDeviceList& Shared();

    explicit CameraDeviceList(Enumerator enumerate = EnumerateSystem);
    ~CameraDeviceList();

    void GetOrCreate(const std::string& index);
    CoreCamera* FindCamera(const std::string& index) override;
    std::vector<CoreCamera*> ListedCameras() override;
    void Rescan() override;
    // The listed platform cameras, newest first.
    std::vector<HostPlatformCamera*> Cameras();
    bool OutOfRange() const { return outOfRange_; }
    std::recursive_mutex& Lock() { return lock_; }

private:
    struct Device {
        std::shared_ptr<CameraCaptureSource> source;
        HostPlatformCamera* camera = nullptr;
    };
    void Enumerate(std::vector<Device>* out);

    std::recursive_mutex lock_;
    Enumerator enumerate_;
    bool outOfRange_ = false;
    std::vector<HostPlatformCamera*> list_;  // newest first
    std::vector<Device> devices_;
    // Every platform camera ever made, listed or left behind.
    std::vector<std::unique_ptr<HostPlatformCamera>> owned_;
    int32_t count_ = 0;
};
