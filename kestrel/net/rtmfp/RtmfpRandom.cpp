/*
 * Steps the Park-Miller generator and fills buffers from a random device or, when none opens, from
 * that generator.
 */
#include "kestrel/net/rtmfp/RtmfpRandom.h"

#include <fcntl.h>
#include <unistd.h>

uint32_t RtmfpRandom::Next()
{
    uint64_t lo = (seed_ & 0xFFFF) * 16807u;
    uint64_t hi = (seed_ >> 16) * 16807u;
    // hi has weight 2^16, so its bits from 15 up weigh 2^31, which is 1 modulo 2^31 - 1; they are
    // added back at the bottom. Seed 1 gives 16807.
    uint64_t r = lo + ((hi & 0x7FFF) << 16) + (hi >> 15);
    if (r > Max()) r -= Max();
    seed_ = r;
    return static_cast<uint32_t>(r);
}

RtmfpFileRandomSource::~RtmfpFileRandomSource()
{
    if (descriptor_ != -1) ::close(descriptor_);
}

bool RtmfpFileRandomSource::Read(void* buffer, size_t length)
{
    if (!IsValid() || (!buffer && length)) return false;
    if (length == 0) return true;
    // A short read counts as failure, though part of the buffer may be filled.
    return ::read(descriptor_, buffer, length) == static_cast<ssize_t>(length);
}

bool RtmfpFallbackRandomSource::Read(void* buffer, size_t length)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(generator_.Next());
    return true;
}

RtmfpSystemRandom::RtmfpSystemRandom()
{
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC, 0666);
    if (fd == -1) fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC, 0666);
    inner_ = new RtmfpFileRandomSource(fd);
    if (!inner_->IsValid()) {
        inner_->Release();
        inner_ = new RtmfpFallbackRandomSource;
    }
}

RtmfpSystemRandom::~RtmfpSystemRandom() { inner_->Release(); }
