#pragma once
// The concrete NetSocket every player stream socket derives from: a TCP client whose connect
// (name lookup, TCP handshake, a proxy tunnel, a secure handshake) runs on a worker thread of
// its own, because those calls block. What follows the connect runs in Poll, which the player's
// idle step calls on its own thread (PollPlayerSockets), so the events are raised there. A
// socket whose owner serves it from a thread of its own (a streaming connection, the debugger)
// asks for ServeOnConnectThread: its worker then goes on serving the connection and raises the
// events itself. It is a registered identified object, so a closing player can stop and cancel
// it and its registry deletes it once it is idle. A secure layer plugs in through the transport
// hooks below.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/TSafeThread.h"
#include "kestrel/net/NetSocket.h"
#include "kestrel/platform/generic/SocketBufferBytes.h"
#include "kestrel/platform/generic/SocketIo.h"

class ThreadedSocket : public NetSocket {
public:
    explicit ThreadedSocket(CorePlayer* player);
    // Stops the worker and waits for it before the socket goes away.
    ~ThreadedSocket() override;

    // Starts the worker, which connects to host:port (by name) and then serves the connection.
    // False (and nothing started) when the socket is not closed, a worker already ran, or the
    // arguments cannot name a peer.
    bool ConnectByName(const std::string& host, uint16_t port) override;
    // The same to a numeric address; the connection keeps `host` as its name.
    bool ConnectToAddress(const std::string& address, const std::string& host, uint16_t port) override;
    // Set before the connect: the socket reaches its peer through the HTTP proxy at
    // proxyHost:proxyPort in a CONNECT tunnel, which stands before anything else (a TLS
    // handshake) is spoken; the peer's name stays the one the connect gives.
    void SetTunnelProxy(const std::string& proxyHost, uint16_t proxyPort);
    // Queues bytes (also ahead of the connect) and sends what it can at once when connected
    // (a worker that serves the connection is woken instead); false once the socket is closed.
    bool Send(const uint8_t* bytes, uint32_t length);
    // Shuts the socket down both ways; repeating it does nothing more. The descriptor itself
    // is released by the worker when it ends, so that no other file can take its number while
    // the worker still waits on it. The owner's own close raises no event.
    void Close() override;

    // The events stay empty here; OnDataReceived is each concrete socket's.
    void OnConnectResult(bool failed) override;
    void OnClosed() override;

    std::string GetHost() const override { return host_; }
    int32_t GetPort() const override { return port_; }
    // The numeric address the socket connected to ("10.0.0.1", "::1"); empty until connected.
    std::string GetAddress() const override;
    // One send on the connection through whatever layer the socket speaks: the bytes taken,
    // 0 when none could be taken now, -1 on failure. The worker's.
    int32_t WriteRaw(const uint8_t* bytes, int32_t length) override;
    // Null for a socket its worker serves: nobody else polls it.
    NetSocket* AsPollable() override { return serveOnWorker_ ? nullptr : this; }
    // The idle step on the player's thread: hands over the worker's connect result, fails a
    // connect that takes too long, and serves a connected socket once without blocking
    // (socket error, queued output, one receive).
    void Poll() override;

    // The most one receive takes, and so the largest piece OnDataReceived gets: movies of version 8
    // and older get their data in pieces of at most kSmallReceive bytes. Unless set before the
    // connect, the connect takes it from its player's active movie version (kLargeReceive when
    // the socket has no player).
    static constexpr uint32_t kSmallReceive = 1024;
    static constexpr uint32_t kLargeReceive = 65536;
    void SetReceiveLimit(uint32_t bytes) { receiveLimit_ = bytes ? bytes : kLargeReceive; }
    uint32_t ReceiveLimit() const { return receiveLimit_; }
    static uint32_t ReceiveLimitForVersion(int32_t movieVersion) {
        return movieVersion <= 8 ? kSmallReceive : kLargeReceive;
    }

    // A connect (with its secure handshake) still not through this long after the worker
    // began fails. Set before the connect; for cases that cannot wait the whole time.
    static constexpr int32_t kConnectTimeoutMs = 15000;
    void SetConnectTimeout(int32_t ms) { connectTimeoutMs_ = ms; }

    // Registry operations: stopping wakes the worker, which ends.
    void Stop() override;
    void WaitForIdle(int32_t remainingMs, int32_t limitMs) override;

    // The numeric address of this end of the connection; empty until connected.
    std::string LocalAddress() const;
    // Why the connection failed or ended badly; empty when it did not.
    std::string LastError() const;

protected:
    using IoStatus = SocketIo;

    // For constructors of sockets whose owner has no player thread that polls: the worker
    // serves the connection after its connect and raises every event itself.
    void ServeOnConnectThread() { serveOnWorker_ = true; }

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
    // On the worker: waits until fd is ready for what is asked or, while connected, the worker
    // is woken; false when it should stop, the connect ran out of time, or limitMs (when not
    // negative) passed first, which sets *timedOut.
    bool WaitReady(int fd, bool forRead, bool forWrite, int32_t limitMs = -1, bool* timedOut = nullptr);
    bool StopRequested() const { return stop_.load(); }

    // Stops the worker and waits for it to end; for destructors of derived
    // classes, so that the worker never runs into a half-destroyed object.
    void StopWorker();

private:
    bool StartWorker(const std::string& target, const std::string& host, uint16_t port, int32_t state);
    static void WorkerEntry(void* self);
    void Work();
    int ConnectTcp();
    // The CONNECT exchange with the proxy on a socket connected to it; false (the reason kept)
    // when the proxy does not open the tunnel.
    bool OpenTunnel(int fd);
    // Milliseconds the connect has left; -1 once connected.
    int32_t ConnectTimeLeft() const;
    // The worker's loop of a socket it serves: false once the connection ended.
    bool Pump(int fd);
    // One serving step of a connected socket (Poll's third step); false when the connection
    // ended in it.
    bool ServeConnected(int fd);
    void Wake();
    void BookOutput();

    std::string host_;
    std::string tunnelHost_;
    uint16_t tunnelPort_ = 0;
    std::string target_;  // what the worker connects to: the host name or the address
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

    // The worker's: the descriptor it writes to, and how the last write went.
    int writeFd_ = -1;
    bool writeWantsRead_ = false;
    bool writeFailed_ = false;

    uint32_t receiveLimit_ = 0;  // 0: by the player's movie version, fixed at the connect
    int32_t connectTimeoutMs_ = kConnectTimeoutMs;
    // The worker's connect outcome, handed to Poll: -1 none waiting, 0 failed, 3 connected.
    std::atomic<int32_t> connectResult_{-1};
    bool serveOnWorker_ = false;
    std::atomic<int32_t> connectStartMs_{0};  // written by the worker; 0 before a connect
    std::atomic<bool> connecting_{false};     // the worker's
    bool readWantsWrite_ = false;
    std::vector<uint8_t> receiveBuffer_;  // the worker's

    std::mutex shareMutex_;
    SocketBufferShare outputShare_;
};

// The player's idle step for its sockets: under the lock of the player's registry, each socket
// of the player that is not cancelled and that its worker does not serve is polled in registry
// order; the walk stops once the player is going.
void PollPlayerSockets(CorePlayer* player);
// The same walk over the sockets of `list` that belong to `player`; null polls the sockets made
// without a player.
void PollSockets(IdentifiedObjectList& list, CorePlayer* player);
