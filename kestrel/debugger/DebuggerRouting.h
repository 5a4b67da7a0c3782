#pragma once
// Which player's queue receives what arrives from the remote debugger. Shared by the
// connection object and its sockets, so that a socket whose thread still runs never
// reaches a queue or connection that has gone. Its lock is taken last, under any other.
#include <cstdint>
#include <map>
#include <memory>

#include "kestrel/debugger/DebuggerSocketEventQueue.h"
#include "kestrel/debugger/GCSafeLock.h"

class DebuggerRouting {
public:
    void AddPlayer(uint32_t playerId, std::shared_ptr<DebuggerSocketEventQueue> queue);
    void RemovePlayer(uint32_t playerId);
    // Makes a registered player the receiver; an unknown id changes nothing (false).
    bool Select(uint32_t playerId);
    // The receiving player's id; 0 when none is selected.
    uint32_t Selected();
    // To the receiving player's queue; dropped when no player receives.
    void Deliver(std::unique_ptr<DebuggerSocketEvent> event);

private:
    GCSafeMutex lock_;
    std::map<uint32_t, std::shared_ptr<DebuggerSocketEventQueue>> queues_;
    uint32_t selected_ = 0;
};
