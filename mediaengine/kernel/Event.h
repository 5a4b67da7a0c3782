#pragma once
#include <cstdint>

struct EventImpl;

// Event with nanosecond timed waits. An auto-reset event clears itself when a
// wait succeeds; Signal wakes every waiter.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Init(bool autoReset);
    void Destroy();
    void Signal();
    void Reset();
    bool IsSignalled();
    // timeoutNs 0x7FFFFFFFFFFFFFFF waits without limit, 0 only polls. A timeout
    // leaves last error 2 on the calling thread.
    bool Wait(const int64_t* timeoutNs);

    bool autoReset = false;
    EventImpl* impl = nullptr;
};

constexpr int64_t kWaitForever = 0x7FFFFFFFFFFFFFFFLL;
