#pragma once
#include <cstdint>

#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/IKernel.h"

class Thread;
class TimerExpiryPool;

// Data of a timer expiry message. The client reads it, calls Release, then
// MessageQueue::Done on the message.
class TimerExpiry : public KernelObject {
public:
    virtual void Release();
    virtual const int64_t* GetMonotonicTime() const { return &monotonicTime; }
    virtual const int64_t* GetWallTime() const { return &wallTime; }
    virtual uint32_t GetTimerId() const { return timerId; }

    int64_t monotonicTime = 0;
    int64_t wallTime = 0;
    uint32_t timerId = 0;
    // Recycles the record; outlives the manager while expiries are out, so a
    // client may release an expiry after the kernel has stopped.
    TimerExpiryPool* owner = nullptr;
};

struct TimerRecord {
    int64_t due;
    int64_t interval;
    MessageQueue* target;
    uint32_t id;
    bool repeat;
};

// The kernel's timer thread ("TimerManager"): timers post expiry messages
// into their client's queue instead of calling back.
class TimerManager : public KernelObject {
public:
    enum Command : int32_t { kAddMonotonic = 0, kAddWallClock = 1, kCancel = 2, kWake = 3, kStop = 4 };
    static constexpr uint32_t kPoolLimit = 10;

    TimerManager() = default;
    ~TimerManager() override;

    void Start(IKernel* kernel);
    uint32_t AddTimer(const int64_t* delay, MessageQueue* target, int32_t repeat);
    uint32_t AddWallClockTimer(const int64_t* start, MessageQueue* target, const int64_t* interval);
    void CancelTimer(uint32_t id, MessageQueue* target);
    void Stop();
    uint32_t GetExpiryType() const { return expiryType; }

    IKernel* kernel = nullptr;
    Thread* thread = nullptr;
    MessageQueue* queue = nullptr;
    uint32_t expiryType = 0;
    Array<TimerRecord*> monotonicTimers;
    Array<TimerRecord*> wallClockTimers;
    TimerExpiryPool* expiryPool = nullptr;

private:
    static void ThreadBody(Thread* thread, void* self);
    void Run();
    void HandleNewWallClockTimer(TimerRecord* t, int64_t monoNow, int64_t wallNow);
    void HandleCancel(uint32_t id, MessageQueue* target);
    void PostExpiry(TimerRecord* t, int64_t monoNow, int64_t wallNow);
    void FireDue(Array<TimerRecord*>& list, int64_t now, int64_t monoNow, int64_t wallNow);
};
