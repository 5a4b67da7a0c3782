#include "kestrel/net/NetSocket.h"

#include <cstring>

NetSocket::NetSocket(CorePlayer* player) : IdentifiedObject(player) {}

NetSocket::~NetSocket() = default;

void NetSocket::OnOutputProgress(uint32_t, uint32_t) {}

bool NetSocket::QueueBytes(const uint8_t* bytes, uint32_t length) {
    return GetState() != kClosed && AppendToWriteQueue(bytes, length);
}

bool NetSocket::AppendToWriteQueue(const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> hold(queueLock_);
    return writeQueue_.Append(bytes, length);
}

bool NetSocket::QueueString(const char* text) {
    return text && QueueBytes(reinterpret_cast<const uint8_t*>(text), uint32_t(strlen(text)));
}

bool NetSocket::QueueByte(uint8_t value) { return QueueBytes(&value, 1); }

uint32_t NetSocket::QueuedOutput() {
    std::lock_guard<std::mutex> hold(queueLock_);
    return writeQueue_.Available();
}

bool NetSocket::OutputWaits() { return QueuedOutput() != 0; }

void NetSocket::FlushWriteQueue() {
    // 1. Only a connected socket with something queued writes.
    if (GetState() != kConnected) return;
    bool wrote = false;
    for (;;) {
        // 2. The bytes up to the end of the first chunk go in one write. The queue is only
        // appended to while the write runs, so the piece stays where it is.
        const uint8_t* piece = nullptr;
        uint32_t length = 0;
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            piece = writeQueue_.Front(&length);
        }
        if (!piece || length == 0) break;
        const int32_t asked = length > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(length);
        const int32_t written = WriteRaw(piece, asked);
        // 4. Nothing written, or a failure: stop.
        if (written <= 0) break;
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            writeQueue_.Skip(uint32_t(written));
        }
        bytesSent_ += uint32_t(written);
        wrote = true;
        // 3./4. A partial write ends the flush; a whole one goes on with the next piece.
        if (written < asked) break;
    }
    // 5. The owner hears of the progress.
    if (wrote) OnOutputProgress(cancelled.load() ? 0 : QueuedOutput(), bytesSent_.load());
}

void NetSocket::SetState(int32_t newState, bool quiet) {
    std::unique_lock<std::mutex> hold(stateLock_);
    const int32_t old = state_.load();
    // 1. No move, no event.
    if (newState == old) return;
    // 6. Only the four states exist.
    if (newState < kClosed || newState > kConnected) return;
    // 2. A socket leaving the closed state counts its bytes afresh.
    if (old == kClosed) bytesSent_ = 0;
    state_ = newState;
    hold.unlock();
    // 3. Connecting: stored, nothing else.
    if (newState == kConnectingByName || newState == kConnectingToAddress) return;
    // 4. Connected.
    if (newState == kConnected) {
        OnConnectResult(false);
        return;
    }
    // 5. Closed: a connect that failed, a connection that ended, or the owner's own close.
    if (old != kConnected)
        OnConnectResult(true);
    else if (!quiet)
        OnClosed();
    Close();
    if (!cancelled.load()) Cancel();
}
