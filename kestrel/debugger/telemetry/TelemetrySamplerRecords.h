#pragma once
// The typed record of the sampler, made on the stack by its writer and
// written at once.
#include <cstdint>

#include "kestrel/debugger/telemetry/TlmObject.h"

namespace tlm {
TlmTraits* SamplerSampleTraits();
}  // namespace tlm

// "Sampler_sample": when, how many ticks, their times and the call stack.
class TlmSamplerSample : public TlmRecordValue {
public:
    TlmSamplerSample(uint64_t time, uint32_t ticks, const uint64_t* tickTimes, uint32_t tickCount,
                     const uint32_t* callstack, uint32_t frameCount)
        : time_(time), ticks_(ticks), tickTimes_(tickTimes), tickCount_(tickCount), callstack_(callstack),
          frameCount_(frameCount) {}
    TlmTraits* GetTraits() override { return tlm::SamplerSampleTraits(); }
    void WriteSealedMembers(TlmWriter* writer) override;

private:
    uint64_t time_;
    uint32_t ticks_;
    const uint64_t* tickTimes_;
    uint32_t tickCount_;
    const uint32_t* callstack_;
    uint32_t frameCount_;
};
