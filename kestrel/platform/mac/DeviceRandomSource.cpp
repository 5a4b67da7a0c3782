/*
 * Holds one descriptor on a kernel random device for the object's lifetime and serves each request
 * with a single read from it. The free functions create such a source and register that creator
 * with PlatformRandomSource.
 */
#include "kestrel/platform/mac/DeviceRandomSource.h"

#include <fcntl.h>
#include <unistd.h>

// Virtual calls made during this constructor reach this class's own path getters, so Open uses the
// default devices here.
DeviceRandomSource::DeviceRandomSource() { Open(); }

DeviceRandomSource::~DeviceRandomSource()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void DeviceRandomSource::Delete(DeviceRandomSource* source) { delete source; }

void DeviceRandomSource::Open()
{
    if (fd_ >= 0) close(fd_);
    // Not handed on to programs the player starts.
    fd_ = open(GetPrimaryDevicePath(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fd_ = open(GetFallbackDevicePath(), O_RDONLY | O_CLOEXEC);
}

int32_t DeviceRandomSource::ReadBytes(void* buffer, size_t size)
{
    if (!buffer) return kNoBuffer;
    if (fd_ < 0) return kFailed;
    // One read; a short read is a failure, not retried.
    ssize_t n = read(fd_, buffer, size);
    return n >= 0 && size_t(n) == size ? kOk : kFailed;
}

DeviceRandomSource* CreateDeviceRandomSource() { return new DeviceRandomSource(); }

void InstallDeviceRandomSource()
{
    PlatformRandomSource::SetMaker([]() -> PlatformRandomSource* { return CreateDeviceRandomSource(); });
}
