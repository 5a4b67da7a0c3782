#pragma once
// Random numbers of the RTMFP library: the Park-Miller generator for cheap choices that need no
// secrecy (skip-list levels, jitter), and the byte sources that key material is drawn from.
#include <cstddef>
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpRandom : public RtmfpRefObject {
public:
    RtmfpRandom() : seed_(reinterpret_cast<uintptr_t>(this)) {}
    // The minimal standard step (multiplier 16807, modulus 2^31 - 1) in 16-bit halves. Values from
    // a large seed may exceed Max() until the seed has shrunk; callers reduce what they take.
    uint32_t Next();
    static constexpr uint32_t Max() { return 2147483647u; }
    void SetSeed(uint64_t seed) { seed_ = seed; }

private:
    uint64_t seed_;
};

class RtmfpRandomSource : public RtmfpRefObject {
public:
    // True when every byte was filled.
    virtual bool Read(void* buffer, size_t length) = 0;
    virtual bool IsValid() const { return true; }
};

class RtmfpFileRandomSource : public RtmfpRandomSource {
public:
    explicit RtmfpFileRandomSource(int32_t descriptor) : descriptor_(descriptor) {}
    ~RtmfpFileRandomSource() override;
    bool Read(void* buffer, size_t length) override;
    bool IsValid() const override { return descriptor_ != -1; }

private:
    int32_t descriptor_;
};

// Used only when no random device opens: not fit for keys, but the library still runs.
class RtmfpFallbackRandomSource : public RtmfpRandomSource {
public:
    bool Read(void* buffer, size_t length) override;

private:
    RtmfpRandom generator_;
};

// "/dev/urandom", else "/dev/random", else the fallback.
class RtmfpSystemRandom : public RtmfpRandomSource {
public:
    RtmfpSystemRandom();
    ~RtmfpSystemRandom() override;
    bool Read(void* buffer, size_t length) override { return inner_->Read(buffer, length); }
    bool IsValid() const override { return inner_->IsValid(); }

private:
    RtmfpRandomSource* inner_;
};
