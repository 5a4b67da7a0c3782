#pragma once
// The platform's source of random bytes: a descriptor on the kernel's random device, opened
// once and read on demand.
#include <cstddef>
#include <cstdint>

#include "core/PlatformRandomSource.h"

class DeviceRandomSource : public PlatformRandomSource {
public:
    DeviceRandomSource();
    ~DeviceRandomSource() override;
    DeviceRandomSource(const DeviceRandomSource&) = delete;
    DeviceRandomSource& operator=(const DeviceRandomSource&) = delete;

    // How its users let go of a source; nothing for null.
    static void Delete(DeviceRandomSource* source);

    int32_t ReadBytes(void* buffer, size_t size) override;
    virtual const char* GetPrimaryDevicePath() const { return "/dev/urandom"; }
    virtual const char* GetFallbackDevicePath() const { return "/dev/random"; }
    bool IsOpen() const { return fd_ >= 0; }

protected:
    // Opens the devices; a subclass naming other devices calls it from its own constructor.
    void Open();

private:
    int fd_ = -1;
};

// A new source on the random device, opened now; let go of it with DeviceRandomSource::Delete.
DeviceRandomSource* CreateDeviceRandomSource();

// Makes DeviceRandomSource the source that the lower layers get from PlatformRandomSource::Make.
void InstallDeviceRandomSource();
