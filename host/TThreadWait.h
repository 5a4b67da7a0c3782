#pragma once
// An auto-reset event: one Signal wakes one Wait, which clears it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TSafeThread;

class TThreadWait {
public:
    static constexpr uint32_t kForever = 0xFFFFFFFF;

    explicit TThreadWait(TSafeThread* owner);
    ~TThreadWait();
    TThreadWait(const TThreadWait&) = delete;
    TThreadWait& operator=(const TThreadWait&) = delete;

    void Signal();
    // Waits up to timeoutMs (kForever: no limit); true when the time ran
    // out. A signal that wakes the wait is consumed.
    bool Wait(uint32_t timeoutMs);
    void Reset();

    TSafeThread* Owner() const { return owner_; }

private:
    TSafeThread* owner_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signaled_ = false;
};
