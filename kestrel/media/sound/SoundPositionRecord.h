#pragma once
// The play position of a sound in 44.1 kHz samples: written by the sound output while it
// mixes, read by the script object that started the sound, under a spin lock of its own.
#include <cstdint>

#include "gc/SpinLock.h"

class SoundPositionRecord {
public:
    int32_t Get() const
    {
        corvex::SpinLockHolder<> hold(lock_);
        return value_;
    }
    void Set(int32_t samples)
    {
        corvex::SpinLockHolder<> hold(lock_);
        value_ = samples;
    }
    void Add(int32_t samples)
    {
        corvex::SpinLockHolder<> hold(lock_);
        value_ = int32_t(uint32_t(value_) + uint32_t(samples));
    }

private:
    mutable corvex::SpinLock lock_;
    int32_t value_ = 0;
};
