#pragma once
// The instance's timers: one list ordered by due time (wrap-safe), ties by identity. A timer
// fires on the host's thread from RtmfpInstance::RunTimers; a periodic one skips the periods it
// missed rather than replaying them.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

// Time a lies before time b when the signed 32-bit difference a - b is negative.
inline bool RtmfpTimeBefore(uint64_t a, uint64_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a - b)) < 0; }

class RtmfpTimerList;

class RtmfpTimer : public RtmfpRefObject {
public:
    using Callback = void (*)(RtmfpTimer* timer, uint64_t now, void* user);

    RtmfpTimer(uint64_t due, int32_t period, Callback callback, void* user, bool retainUser);
    ~RtmfpTimer() override;

    void Fire(uint64_t now) { callback_(this, now, user_); }
    // Absolute; does nothing on a cancelled timer.
    void SetDue(uint64_t due);
    void RescheduleAfter(uint32_t delay);
    void Cancel();
    bool Cancelled() const { return flags_ & kCancelled; }
    uint64_t Due() const { return due_; }
    int32_t Period() const { return period_; }

private:
    friend class RtmfpTimerList;
    static constexpr uint8_t kCancelled = 1, kMoved = 2;

    uint64_t due_;
    int32_t period_;
    RtmfpTimerList* owner_ = nullptr; // the list it belongs to, also while it fires
    bool inList_ = false;
    uint8_t flags_ = 0;
    Callback callback_;
    void* user_;
    bool retainUser_;
};

class RtmfpTimerList : public RtmfpRefObject {
public:
    RtmfpTimerList();
    ~RtmfpTimerList() override;

    virtual uint64_t Now() = 0;
    // Called after every change of the list.
    virtual void TimersChanged() {}

    RtmfpTimer* First() const { return static_cast<RtmfpTimer*>(timers_.First()); }
    void RemoveFirst();
    void Add(RtmfpTimer* timer); // null is refused
    void Remove(RtmfpTimer* timer);
    // Fires every due timer; the number looked at.
    int32_t Run();
    // Cancels every timer (shutdown).
    void CancelAll();
    int32_t Count() const { return timers_.Count(); }

    // Makes a timer due `delay` ms from now on this list; the caller holds one reference.
    RtmfpTimer* Schedule(uint32_t delay, int32_t period, RtmfpTimer::Callback callback, void* user, bool retainUser);

private:
    explicit RtmfpTimerList(RtmfpComparator* order);
    RtmfpSortedList timers_;
};
