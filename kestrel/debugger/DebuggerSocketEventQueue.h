#pragma once
// What the connection's thread hands to a player thread: whole inbound messages, the
// outcome of a connect attempt and the end of the connection, in arrival order.
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "kestrel/debugger/GCSafeLock.h"

struct DebuggerSocketEvent {
    enum Kind : int32_t { kMessage = 0, kClosed = 1, kConnectResult = 2 };

    Kind kind = kMessage;
    // Connect result: 0 success, 1 failure.
    uint8_t status = 0;
    // A message: its type and payload (the frame without the length field).
    std::vector<uint8_t> bytes;
};

class DebuggerSocketEventQueue {
public:
    DebuggerSocketEventQueue() { pthread_cond_init(&arrived_, nullptr); }
    ~DebuggerSocketEventQueue() { pthread_cond_destroy(&arrived_); }
    DebuggerSocketEventQueue(const DebuggerSocketEventQueue&) = delete;
    DebuggerSocketEventQueue& operator=(const DebuggerSocketEventQueue&) = delete;

    void Push(std::unique_ptr<DebuggerSocketEvent> event);
    // The oldest event, or null when there is none; never waits.
    std::unique_ptr<DebuggerSocketEvent> Pop();
    // As Pop, but waits up to the given time for an event to arrive.
    std::unique_ptr<DebuggerSocketEvent> PopWithin(std::chrono::milliseconds wait);
    bool Empty();

private:
    GCSafeMutex lock_;
    pthread_cond_t arrived_;
    std::deque<std::unique_ptr<DebuggerSocketEvent>> events_;
};
