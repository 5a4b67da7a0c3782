// What the core calls when native code offers the sampler a chance to take a sample.
#pragma once

namespace corvex {

class SampleHook {
public:
    virtual void sample() = 0;

protected:
    ~SampleHook() = default;
};

}  // namespace corvex
