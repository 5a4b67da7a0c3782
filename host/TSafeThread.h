#pragma once
// The platform thread object: a detached thread with a stop request and a
// running flag that can be polled.
#include <cstdint>

class TSafeThread {
public:
    using Proc = void (*)(void* arg);

    explicit TSafeThread(int32_t kindId);
    // Stops the thread, waiting at most 2000 ms.
    ~TSafeThread();
    TSafeThread(const TSafeThread&) = delete;
    TSafeThread& operator=(const TSafeThread&) = delete;

    // Starts a detached thread running proc(arg) under the given name; false
    // when the thread could not be made or one is already running.
    bool Start(Proc proc, void* arg, int32_t reserved, const char* name);
    // Asks the thread to stop and polls every 20 ms until it has ended or
    // the time is up; true when it ended. From the thread itself it only
    // asks.
    bool StopAndWait(uint32_t timeoutMs);
    bool IsRunning() const;
    bool IsStopRequested() const;
    // True on the thread this object started.
    bool IsCurrentThread() const;
    int32_t KindId() const { return kindId_; }

private:
    struct Control;
    static void* Trampoline(void* control);

    int32_t kindId_;
    // Shared with the running thread, so that a thread that outlives this
    // object never touches freed memory.
    Control* control_;
};
