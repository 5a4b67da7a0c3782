#pragma once
// Where a script machine spends its time, for the telemetry receiver. A timer
// thread ticks every millisecond and asks the machine for a sample; at its next
// sample check the machine's own thread records the script call stack (as
// small method ids) with the times of the ticks it stands for. Samples go to
// the session in batches, followed by the names of newly seen methods and
// three statistics of the timer's regularity.
#include <cstdint>

#include "vm/builtins/VMPlatform.h"
#include "core/PlatformCriticalSection.h"
#include "kestrel/debugger/telemetry/OpenHashTable.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "vm/core/SampleHook.h"

class Telemetry;

namespace corvex {
class AvmCore;
class MethodInfo;
}  // namespace corvex

class TelemetrySampler : public corvex::SampleHook, private corvex::PeriodicTimer::Callback {
public:
    static constexpr uint32_t kMaxFrames = 128;
    static constexpr uint32_t kMaxRecords = 1000;
    static constexpr uint32_t kMaxTickTimes = 10000;
    static constexpr uint32_t kHistogramSize = 5000;
    static constexpr uint32_t kTickPeriodMicros = 1000;
    // Stands for the frames a stack deeper than kMaxFrames loses.
    static constexpr uint32_t kTruncatedFrameId = 0xFFFFFFFF;
    // A flush happens at the next sample once this long has passed since the last.
    static constexpr uint64_t kFlushIntervalMicros = 1000000;
    // Reported as the median until enough ticks were seen.
    static constexpr uint64_t kDefaultMedianMicros = 1000;
    static constexpr uint64_t kMedianMinTicks = 100;

    struct Record {
        uint32_t methodIds[kMaxFrames];  // innermost first
        uint32_t frameCount;
        uint32_t ticks;
        uint64_t time;
    };
    struct SampleBuffer {
        Record records[kMaxRecords];
        uint32_t recordCount;
        uint64_t tickTimes[kMaxTickTimes];  // the records' tick times, in record order
        uint32_t tickTimesUsed;
    };

    // Installs itself as the machine's sample hook; inactive.
    explicit TelemetrySampler(corvex::AvmCore* core);
    virtual ~TelemetrySampler();
    TelemetrySampler(const TelemetrySampler&) = delete;
    TelemetrySampler& operator=(const TelemetrySampler&) = delete;

    // Starts the timer thread and the buffer; an active sampler only takes the
    // session. A null session starts nothing.
    void Start(::Telemetry* session);
    virtual void Stop();
    // Sends buffered samples, new method names and the interval statistics.
    virtual void Flush();
    // On the machine's thread, at a sample check the timer asked for.
    virtual void TakeSample();
    virtual uint64_t MemoryUse();
    // Script frames on the stack as a capture counts them (kMaxFrames + 1: more).
    uint32_t CallDepth();

    bool IsActive() const { return active_; }
    ::Telemetry* Session() const { return session_; }
    corvex::AvmCore* Core() const { return core_; }
    uint32_t MethodIdCount() const { return nextMethodId_ - 1; }
    // The timer's step, also for tests that tick by hand.
    void Tick();
    // The buffered samples; null while stopped.
    const SampleBuffer* Samples() const { return samples_; }
    // Whether a start also starts the timer thread (tests tick by hand).
    void SetTimerThreadEnabled(bool enabled) { timerThreadEnabled_ = enabled; }

protected:
    // The methods of the running frames that carry one, innermost first: at most max
    // are stored; max + 1 is answered when there are more.
    virtual uint32_t ReadCallStack(corvex::MethodInfo** out, uint32_t max);
    // Appends the method's display name as UTF-8 to the queued names.
    virtual void AppendMethodName(corvex::MethodInfo* method);
    // Fills the record's ids from the machine's stack, naming new methods.
    void CaptureStack(Record* record);
    // The id of a method, given one (and its name queued) when first seen.
    uint32_t MethodId(corvex::MethodInfo* method);
    // What follows every flush in a background worker.
    void WorkerPoll();
    // Queued names of methods not yet sent: each UTF-8, then a zero byte.
    TlmByteArray& NameMap() { return nameMap_; }
    // Sends the queued names when the session is open; empties them in any case.
    void SendNameMap();
    corvex::MethodInfo** StackScratch() { return stackScratch_; }
    // Keeps the session a start gave, or takes this one.
    void AdoptSession(::Telemetry* session) {
        if (!session_) session_ = session;
    }

private:
    void sample() override { TakeSample(); }
    void tick() override { Tick(); }
    uint64_t Median() const;

    corvex::AvmCore* core_;
    ::Telemetry* session_ = nullptr;
    TlmByteArray nameMap_{nullptr};
    OpenHashIdentityTable methodIds_{OpenHashIdentityTable::kDefaultCapacity};
    uint32_t nextMethodId_ = 1;
    corvex::MethodInfo* stackScratch_[kMaxFrames];
    SampleBuffer* samples_ = nullptr;
    bool active_ = false;
    PlatformCriticalSection lock_;
    uint32_t pendingTicks_ = 0;
    uint64_t lastMedian_ = 0;
    uint64_t lastFlushTime_ = 0;
    uint64_t lastFlushTicks_ = 0;
    uint64_t tickCount_ = 0;
    uint64_t minInterval_ = 0;
    uint64_t maxInterval_ = 0;
    uint64_t histogram_[kHistogramSize];
    uint64_t tickTimes_[kMaxTickTimes];
    uint32_t tickIndex_ = 0;
    corvex::PeriodicTimer* timer_ = nullptr;
    bool timerThreadEnabled_ = true;
};
