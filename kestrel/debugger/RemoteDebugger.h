#pragma once
// The one connection to the remote debugger that a root player and its workers share.
// Each attempt makes a new socket whose worker thread does the connecting and the
// transfers (blocking on the socket instead of polling it); what arrives goes to the
// receiving player's queue.
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/debugger/DebuggerRouting.h"
#include "kestrel/debugger/GCSafeLock.h"
#include "vm/builtins/FixedHeapRefCounted.h"

class CorePlayer;
class DebuggerSocket;

class RemoteDebugger : public corvex::FixedHeapRefCounted {
public:
    RemoteDebugger();
    ~RemoteDebugger() override;
    void destroy() override;

    DebuggerRouting& Routing() { return *routing_; }
    // A new socket (replacing any earlier one) whose events go to the given player; false
    // when none could be made.
    bool Start(CorePlayer* player, uint32_t playerId);
    // Starts connecting the current socket; its outcome arrives as a connect-result event.
    bool Connect(const std::string& host, uint16_t port);
    // Queues one whole message of a player, preceded by EvtSwitchPlayer when the sender
    // is not the one whose message went last. Nothing without a socket.
    void Send(uint32_t playerId, const uint8_t* bytes, int32_t count);
    // Ends the connection; no event of it arrives any more.
    void Close();
    // A socket exists and is connected.
    bool IsConnected();
    // The most one read of the current socket takes; 0 without a socket.
    uint32_t ReceiveLimit();

private:
    void CloseLocked();

    GCSafeMutex lock_;  // the socket and the last id
    DebuggerSocket* socket_ = nullptr;
    uint32_t lastId_ = 0;
    std::shared_ptr<DebuggerRouting> routing_;
};
