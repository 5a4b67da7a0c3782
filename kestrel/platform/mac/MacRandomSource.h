#pragma once
// The platform's source of random bytes: a descriptor on the kernel's random device, opened
// once and read on demand.
#include <cstddef>
#include <cstdint>

#include "core/PlatformRandomSource.h"

class MacRandomSource : public PlatformRandomSource {
public:
    MacRandomSource();
    ~MacRandomSource() override;
    MacRandomSource(const MacRandomSource&) = delete;
    MacRandomSource& operator=(const MacRandomSource&) = delete;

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

// Makes MacRandomSource the source that the lower layers get from PlatformRandomSource::Make.
void InstallMacRandomSource();
