#pragma once
// A TCP client socket whose connecting, sending and receiving run on a worker
// thread of its own. It is a registered identified object, so a closing player
// can stop and cancel it and its registry deletes it once it is idle. Derived
// classes hear about the network through four event hooks, all raised on the
// worker thread; a secure layer plugs in through the transport hooks below.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/IdentifiedObject.h"
#include "host/TSafeThread.h"
#include "kestrel/net/ChunkedByteQueue.h"
#include "kestrel/platform/generic/SocketBufferBytes.h"
#include "kestrel/platform/generic/SocketIo.h"

class ThreadedSocket : public IdentifiedObject {
public:
    explicit ThreadedSocket(CorePlayer* player);
    // Stops the worker and waits for it before the socket goes away.
    ~ThreadedSocket() override;

    // Starts the worker, which connects to host:port and then serves the
    // connection. False (and nothing started) when a worker already ran or the
    // arguments cannot name a peer.
    bool StartConnect(const std::string& host, uint16_t port);
    // Queues bytes for the worker to send; false once the socket is closed.
    bool Send(const uint8_t* bytes, uint32_t length);
    // Bytes queued that the peer has not taken yet.
    uint32_t QueuedOutput();
    // Shuts the socket down both ways; repeating it does nothing more. The
    // descriptor itself is released by the worker when it ends, so that no
    // other file can take its number while the worker still waits on it.
    virtual void Close();

    // Event hooks, in this order of slots.
    // failed is false when the socket became connected (and secured).
    virtual void OnConnectResult(bool failed);
    // A connected socket closed without a local close request.
    virtual void OnClosed();
    // After queued output was sent; pending is 0 when the entry is cancelled.
    virtual void OnOutputProgress(uint32_t pendingBytes, uint32_t totalBytes);
    // Received bytes, or failed with no bytes and a length of 0.
    virtual void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) = 0;

    // Registry operations: stopping wakes the worker, which ends.
    void Stop() override;
    void WaitForIdle(int32_t remainingMs, int32_t limitMs) override;

    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }
    // The numeric address the socket connected to ("10.0.0.1", "::1"); empty until connected.
    std::string PeerAddress() const;
    // The numeric address of this end of the connection; empty until connected.
    std::string LocalAddress() const;
    // Why the connection failed or ended badly; empty when it did not.
    std::string LastError() const;

protected:
    using IoStatus = SocketIo;

    // Runs on the worker once the TCP connection stands; the descriptor is
    // non-blocking. Returns kDone, kWantRead or kWantWrite (call again when
    // the descriptor is ready), or kFailed.
    virtual IoStatus SecureConnection(int fd);
    // One read or write through whatever layer the socket speaks; *moved is
    // the byte count of a kDone transfer.
    virtual IoStatus ReadSome(int fd, uint8_t* buffer, size_t size, size_t* moved);
    virtual IoStatus WriteSome(int fd, const uint8_t* bytes, size_t size, size_t* moved);
    // True when the layer still holds read data although the descriptor is quiet.
    virtual bool HasBufferedInput() { return false; }

    void SetLastError(const std::string& text);
    bool StopRequested() const { return stop_.load(); }

    // Stops the worker and waits for it to end; for destructors of derived
    // classes, so that the worker never runs into a half-destroyed object.
    void StopWorker();

private:
    static void WorkerEntry(void* self);
    void Work();
    int ConnectTcp();
    // Waits until fd is ready for what is asked or the worker is woken; false
    // when it should stop.
    bool WaitReady(int fd, bool forRead, bool forWrite);
    bool Pump(int fd);
    // Called for a peer close or a failed transfer: the close operation and a
    // cancel, as a closed socket needs no more service.
    void EnterClosedState();
    void Wake();

    std::string host_;
    uint16_t port_ = 0;
    TSafeThread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    int wakeFd_ = -1;

    mutable std::mutex socketMutex_;  // the descriptor and the error text
    int fd_ = -1;
    bool shutDown_ = false;
    std::string lastError_;
    std::string peerAddress_;
    std::string localAddress_;

    std::mutex outputMutex_;
    ChunkedByteQueue output_;
    SocketBufferShare outputShare_;
    uint32_t outputBatch_ = 0;  // bytes queued since the queue was last empty
};
