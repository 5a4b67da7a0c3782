// The profiler's tick: a thread that raises a flag every period, which the VM
// thread polls and clears when it takes a sample.
#pragma once

#include <atomic>
#include <cstdint>

#include "vm/builtins/VMPlatform.h"

namespace corvex {

class SampleTimer : private PeriodicTimer::Callback {
public:
    // Starts a thread that stores 1 into *flag every periodMillis; null when no
    // thread could be had.
    static SampleTimer* start(int32_t periodMillis, std::atomic<int32_t>* flag);
    // Ends and joins the thread, then frees the timer.
    static void stop(SampleTimer* timer);

    int32_t periodMicros() const { return periodMicros_; }

private:
    SampleTimer(int32_t periodMicros, std::atomic<int32_t>* flag) : periodMicros_(periodMicros), flag_(flag) {}
    ~SampleTimer() override = default;
    void tick() override;

    int32_t periodMicros_;
    std::atomic<int32_t>* flag_;
    PeriodicTimer* thread_ = nullptr;
};

}  // namespace corvex
