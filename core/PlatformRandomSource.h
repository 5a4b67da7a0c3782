#pragma once
// The platform's source of random bytes, as the layers below the platform see it. The
// platform installs the maker that builds its own source; until it does, nothing can be
// made and callers that need random bytes report failure.
#include <cstddef>
#include <cstdint>

class PlatformRandomSource {
public:
    // Results of ReadBytes.
    enum Status : int32_t { kOk = 0, kNoBuffer = 1, kFailed = 2 };
    virtual ~PlatformRandomSource() = default;
    // Fills `buffer` with `size` random bytes in one read.
    virtual int32_t ReadBytes(void* buffer, size_t size) = 0;

    using Maker = PlatformRandomSource* (*)();
    // Installed once at start-up by the platform layer.
    static void SetMaker(Maker maker);
    // A new source owned by the caller, or null while no platform has installed a maker.
    static PlatformRandomSource* Make();
};
