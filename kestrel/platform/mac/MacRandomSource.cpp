#include "kestrel/platform/mac/MacRandomSource.h"

#include <fcntl.h>
#include <unistd.h>

MacRandomSource::MacRandomSource() { Open(); }

MacRandomSource::~MacRandomSource()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void MacRandomSource::Open()
{
    if (fd_ >= 0) close(fd_);
    // Not handed on to programs the player starts.
    fd_ = open(GetPrimaryDevicePath(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fd_ = open(GetFallbackDevicePath(), O_RDONLY | O_CLOEXEC);
}

int32_t MacRandomSource::ReadBytes(void* buffer, size_t size)
{
    if (!buffer) return kNoBuffer;
    if (fd_ < 0) return kFailed;
    // One read; a short read is a failure, not retried.
    ssize_t n = read(fd_, buffer, size);
    return n >= 0 && size_t(n) == size ? kOk : kFailed;
}

void InstallMacRandomSource()
{
    PlatformRandomSource::SetMaker([]() -> PlatformRandomSource* { return new MacRandomSource(); });
}
