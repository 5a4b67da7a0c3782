#pragma once
// Lets the RTMFP layer draw random bytes (key material, nonces) from the platform's source.
// The key agreement makes one on the stack; heap copies live in FixedMalloc partition 1.
#include <cstddef>
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRandom.h"

class PlatformRandomSource;

class RandomSourceAdapter : public RtmfpRandomSource {
public:
    RandomSourceAdapter();
    ~RandomSourceAdapter() override;

    static void* operator new(size_t size);
    static void operator delete(void* p);

    // True exactly when the source filled all `count` bytes.
    virtual bool Fill(void* buffer, size_t count);
    bool Read(void* buffer, size_t length) override { return Fill(buffer, length); }
    bool IsValid() const override { return source_ != nullptr; }

private:
    PlatformRandomSource* source_;
};
