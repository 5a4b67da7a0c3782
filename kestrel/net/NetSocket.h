#pragma once
// The base of every stream socket of the player (XML sockets, the script Socket and
// SecureSocket, socket policy requests, the debugger and telemetry connections): the
// connection's state with the events its changes raise, the outgoing byte queue, and the
// operations through which a concrete socket and its owner talk. Registered with its player as
// an identified object, so it is cancelled and deleted by the player's registry. It opens
// nothing itself: ThreadedSocket connects, writes and closes; the protocol classes above it
// take the events.
//
// A socket's connect runs on a worker thread, and some sockets are served by one after it, so the
// state and the queue are safe to use from that thread and the player's.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/IdentifiedObject.h"
#include "kestrel/net/ChunkedByteQueue.h"

class NetSocket : public IdentifiedObject {
public:
    enum State : int32_t { kClosed = 0, kConnectingByName = 1, kConnectingToAddress = 2, kConnected = 3 };

    explicit NetSocket(CorePlayer* player);
    ~NetSocket() override;

    // Connects to host:port, resolving the name; false when the socket is not closed or the
    // arguments name no peer.
    virtual bool ConnectByName(const std::string& host, uint16_t port) = 0;
    // Connects to a resolved address; `host` is the name the connection is known by.
    virtual bool ConnectToAddress(const std::string& address, const std::string& host, uint16_t port) = 0;
    // Writes what is queued while connected: whole pieces while they go, stopping at a partial
    // or failed write (the rest waits for the next flush); the owner hears of the progress.
    virtual void FlushWriteQueue();
    // failed: the connect attempt did not succeed.
    virtual void OnConnectResult(bool failed) = 0;
    // A connected socket closed (not by its owner).
    virtual void OnClosed() = 0;
    // After queued output was written: what is still queued (0 once cancelled) and what was
    // written since the socket left the closed state.
    virtual void OnOutputProgress(uint32_t bytesPending, uint32_t bytesTotal);
    // Received bytes, or an error with none.
    virtual void OnDataReceived(bool error, const uint8_t* bytes, uint32_t length) = 0;
    virtual std::string GetHost() const = 0;
    virtual int32_t GetPort() const = 0;
    // The numeric peer address; empty before one is known.
    virtual std::string GetAddress() const = 0;
    // Bytes actually written, 0 when none could be now, or a negative value on failure.
    virtual int32_t WriteRaw(const uint8_t* bytes, int32_t length) = 0;
    virtual void Close() = 0;
    // Moves the state and raises the event the move means (see the .cpp); leaving for the
    // closed state closes and cancels the socket.
    virtual void SetState(int32_t newState, bool quiet);
    virtual NetSocket* AsPollable() = 0;
    virtual void Poll() = 0;

    // Queue bytes to be written, only while the socket is not closed; nothing goes out before
    // the next flush. False when nothing was queued.
    bool QueueString(const char* text);
    bool QueueByte(uint8_t value);
    bool QueueBytes(const uint8_t* bytes, uint32_t length);

    int32_t GetState() const { return state_.load(); }
    uint32_t BytesSent() const { return bytesSent_.load(); }
    uint32_t QueuedOutput();

protected:
    // Queues whatever the state; false when the queue could not grow.
    bool AppendToWriteQueue(const uint8_t* bytes, uint32_t length);
    // The owner's own close: the state is closed from now on, and nobody hears of it.
    void MarkClosed() { state_ = kClosed; }
    // Whether the last flush stopped with bytes still queued; the failure of a write is
    // WriteRaw's to report.
    bool OutputWaits();

private:
    std::atomic<int32_t> state_{kClosed};
    std::atomic<uint32_t> bytesSent_{0};
    std::mutex stateLock_;  // one move at a time
    std::mutex queueLock_;
    ChunkedByteQueue writeQueue_;
};
