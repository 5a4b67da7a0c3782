#pragma once
#include <cstdint>

class DispatchTimerSource;

// A small stand-in for the system's global dispatch queue: one worker thread
// that runs the handlers of the timer sources made on it. The queue lives
// while anyone holds a reference; the last release stops and joins its worker.
class DispatchQueue {
public:
    // The global queue with one more reference.
    static DispatchQueue* AcquireGlobal();
    void Release();

    struct State;
    State* state;

private:
    DispatchQueue();
    ~DispatchQueue();
    friend class DispatchTimerSource;
    friend void DispatchWorkerLoop(State* state);
};

// A timer source on a dispatch queue. It does nothing until SetTimer and
// Resume; Cancel stops it for good and, when a handler is running on another
// thread, waits for that handler to return.
class DispatchTimerSource {
public:
    using Handler = void (*)(DispatchTimerSource* source);

    static DispatchTimerSource* Create(DispatchQueue* queue);
    void SetContext(void* context);
    void* GetContext();
    void SetEventHandler(Handler handler);
    // First firing delayNs from now; then every intervalNs, or never again when
    // intervalNs is 0. leewayNs is the lateness the caller accepts.
    void SetTimer(int64_t delayNs, int64_t intervalNs, int64_t leewayNs);
    void Resume();
    void Cancel();
    bool IsCancelled();
    // Drops the creator's reference; the source is freed once it is cancelled
    // (or never armed) and no handler runs.
    void Release();

    struct State;
    State* state;

private:
    DispatchTimerSource() = default;
};
