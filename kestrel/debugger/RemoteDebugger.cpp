#include "kestrel/debugger/RemoteDebugger.h"

#include "kestrel/debugger/DataRecorder.h"
#include "kestrel/debugger/DebuggerMessages.h"
#include "kestrel/debugger/DebuggerSocket.h"

namespace {

// How long a closing connection waits for its last messages to be written.
constexpr int32_t kDrainLimitMs = 1000;

}  // namespace

RemoteDebugger::RemoteDebugger() : routing_(std::make_shared<DebuggerRouting>()) {}

RemoteDebugger::~RemoteDebugger() { Close(); }

void RemoteDebugger::destroy() { corvex::deleteFixed(this); }

bool RemoteDebugger::Start(CorePlayer* player, uint32_t playerId) {
    GCSafeLock hold(lock_);
    CloseLocked();
    routing_->Select(playerId);
    socket_ = new DebuggerSocket(player, routing_);
    return socket_ != nullptr;
}

bool RemoteDebugger::Connect(const std::string& host, uint16_t port) {
    GCSafeLock hold(lock_);
    return socket_ && socket_->ConnectByName(host, port);
}

void RemoteDebugger::Send(uint32_t playerId, const uint8_t* bytes, int32_t count) {
    GCSafeLock hold(lock_);
    if (!socket_ || count <= 0) return;
    if (playerId != 0 && playerId != lastId_) {
        DataRecorder switchPlayer;
        switchPlayer.WriteU32(4);
        switchPlayer.WriteU32(debugger::EvtSwitchPlayer);
        switchPlayer.WriteU32(playerId);
        socket_->Queue(switchPlayer.Data(), static_cast<uint32_t>(switchPlayer.Length()));
        lastId_ = playerId;
    }
    socket_->Queue(bytes, static_cast<uint32_t>(count));
}

void RemoteDebugger::Close() {
    GCSafeLock hold(lock_);
    CloseLocked();
}

void RemoteDebugger::CloseLocked() {
    if (!socket_) return;
    DebuggerSocket* socket = socket_;
    socket_ = nullptr;
    // What was sent last (a goodbye) reaches the debugger before the socket shuts.
    socket->Drain(kDrainLimitMs);
    socket->Detach();
    socket->Close();
    socket->Cancel();
    // From here the player's registry owns it and deletes it once its worker has ended.
    socket->Release();
}

bool RemoteDebugger::IsConnected() {
    GCSafeLock hold(lock_);
    return socket_ && socket_->IsConnected();
}

uint32_t RemoteDebugger::ReceiveLimit() {
    GCSafeLock hold(lock_);
    return socket_ ? socket_->ReceiveLimit() : 0;
}
