#pragma once
// The platform thread object: a detached thread with a stop request and a
// running flag that can be polled.
#include <atomic>
#include <cstdint>

class TSafeThread {
public:
    using Proc = void (*)(void* arg);
    // Names are kept whole; the system shows the first 15 characters.
    static constexpr int kNameCapacity = 128;

    explicit TSafeThread(int32_t kindId);
    // Stops the thread, waiting at most 2000 ms.
    ~TSafeThread();
    TSafeThread(const TSafeThread&) = delete;
    TSafeThread& operator=(const TSafeThread&) = delete;

    // Starts a detached thread running proc(arg) under the given name (null: unnamed); false
    // when the thread could not be made or the last one has not ended (also while it stops).
    bool Start(Proc proc, void* arg, int32_t reserved, const char* name);
    // Asks a running thread to stop and polls every 20 ms until it has ended or
    // the time is up; true when it ended or never ran. From the thread itself it only
    // asks.
    bool StopAndWait(uint32_t timeoutMs);
    bool IsRunning() const;
    // Set by StopAndWait while the thread runs; cleared when its body returns.
    bool IsStopRequested() const;
    // True on the thread this object started.
    bool IsCurrentThread() const;
    // Cancels the running thread at its next cancellation point (a blocking read, a wait);
    // the object then is idle as if the body had returned.
    void Cancel();
    int32_t KindId() const { return kindId_; }
    // Told of every start on the starting thread (its system thread id and the object); the
    // player's log installs it, none: nobody is told.
    using StartLog = void (*)(uint32_t threadId, const TSafeThread* instance);
    static inline std::atomic<StartLog> startLog{nullptr};
    // The name given to the last Start, "" for none; at most kNameCapacity - 1 characters.
    const char* Name() const;

private:
    struct Control;
    static void* Trampoline(void* control);

    int32_t kindId_;
    // Shared with the running thread, so that a thread that outlives this
    // object never touches freed memory.
    Control* control_;
};
