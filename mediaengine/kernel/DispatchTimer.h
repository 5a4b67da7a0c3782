#pragma once
#include <cstdint>

#include "mediaengine/kernel/Mutex.h"

class DispatchQueue;
class DispatchTimerSource;

// A plain periodic or one-shot callback on the global dispatch queue's worker.
class DispatchTimer {
public:
    using Callback = void (*)(void* context);

    static DispatchTimer* Create(const int64_t* interval, Callback callback, bool repeating, void* context);
    DispatchTimer();
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    bool Arm(const int64_t* interval, Callback callback, bool repeating, void* context);
    // After Cancel returns the callback is not running and will not run again
    // (unless Cancel was called from the callback itself).
    void Cancel();

    DispatchTimerSource* source = nullptr;
    DispatchQueue* queue = nullptr;
    Callback callback = nullptr;
    void* context = nullptr;
    bool repeating = false;

private:
    static void Handle(DispatchTimerSource* source);
    Mutex lock_;
};
