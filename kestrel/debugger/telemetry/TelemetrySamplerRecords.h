#pragma once
// The typed records of the sampler and the allocation tracer, made on the
// stack by their writer and written at once.
#include <cstdint>

#include "kestrel/debugger/telemetry/TlmObject.h"

namespace tlm {
TlmTraits* SamplerSampleTraits();
TlmTraits* DeallocationTraits();
TlmTraits* ObjectAllocationTraits();
TlmTraits* ReallocationTraits();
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

// ".memory.deallocation", ".memory.objectAllocation" and ".memory.reallocation".
class TlmMemoryRecord : public TlmRecordValue {
public:
    enum class Kind { kDeallocation, kAllocation, kReallocation };
    TlmMemoryRecord(Kind kind, uint64_t time, double id, uint32_t size = 0, uint32_t stackId = 0,
                    const char* type = nullptr)
        : kind_(kind), time_(time), id_(id), size_(size), stackId_(stackId), type_(type) {}
    TlmTraits* GetTraits() override;
    void WriteSealedMembers(TlmWriter* writer) override;

private:
    Kind kind_;
    uint64_t time_;
    double id_;
    uint32_t size_;
    uint32_t stackId_;
    const char* type_;
};
