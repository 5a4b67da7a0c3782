#pragma once
// TCP and UDP sockets over the system's BSD sockets, and name resolution. Every
// operation reports failure by its result; none raises or signals (writes to a
// closed peer never raise SIGPIPE).
#include <atomic>
#include <cstdint>
#include <mutex>

#include "host/SocketAddress.h"

struct addrinfo;

// The resolver's code for a non-recoverable failure, also given for a malformed bracketed host.
constexpr int32_t kResolveFailed = 4;

// Resolves host and port for TCP stream sockets or UDP datagram sockets; 0 or the resolver's code.
// "[::1]" is resolved as "::1"; a host opening a bracket it does not close gives kResolveFailed.
int32_t PlatformGetAddrInfo(const char* host, int32_t port, int32_t flags, addrinfo** result, bool tcp);
void PlatformFreeAddrInfo(addrinfo* list);

class PlatformTcpSocket {
public:
    PlatformTcpSocket() = default;
    PlatformTcpSocket(const PlatformTcpSocket&) = delete;
    PlatformTcpSocket& operator=(const PlatformTcpSocket&) = delete;
    virtual ~PlatformTcpSocket() { Close(); }

    virtual bool IsOpen() const { return descriptor != -1; }
    // Tries every resolved address in order with a blocking connect; Nagle's
    // algorithm is switched off unless keepNagle.
    virtual bool Connect(const char* host, int32_t port, bool keepNagle);
    // Any thread may close, also while the owner waits in Connect.
    virtual bool Close();
    // Bytes received, -1 on error; a peer's close reads -1 when blocking, 0 when not.
    virtual int32_t Recv(void* buffer, int32_t size);
    // Bytes sent by one send call, -1 on error.
    virtual int32_t Send(const void* data, int32_t length);

    bool ConnectAddress(const SocketAddress& address);
    bool SetNonBlocking();
    // The pending socket error, -1 when it cannot be read.
    int32_t GetSocketError() const;
    // 1 readable now, 0 not (or closed), -1 on error; never waits.
    int32_t IsReadable() const;

    // Set by the owner to stop a connect between attempts.
    std::atomic<bool> aborted{false};
    int32_t descriptor = -1;
    int32_t blocking = 0;
    SocketAddress remoteAddress;
    SocketAddress localAddress;
    std::mutex closeLock;

private:
    void RecordAddresses(const void* remote, uint32_t remoteLength);
};

class PlatformUdpSocket {
public:
    PlatformUdpSocket() = default;
    PlatformUdpSocket(const PlatformUdpSocket&) = delete;
    PlatformUdpSocket& operator=(const PlatformUdpSocket&) = delete;
    virtual ~PlatformUdpSocket() { Close(); }

    virtual bool IsOpen() const { return descriptor != -1; }
    virtual bool Close();
    // As TcpSocket::Recv; the sender is recorded in from.
    virtual int32_t RecvFrom(void* buffer, int32_t size, SocketAddress& from);
    // Switches broadcasting off first; 0 when that cannot be done, -1 when the send fails.
    virtual int32_t SendTo(const void* data, int32_t length, const SocketAddress& to);
    // Only on a socket not open yet: opens one, broadcasts (IPv4) or sends to all link nodes
    // (IPv6), and stays open for the replies. The byte count, or 0.
    virtual int32_t SendBroadcast(const void* data, int32_t length, int32_t port, int32_t family);
    // The same to a numeric host of one's choice (a broadcast or group address), trying each
    // address it resolves to until a send goes out.
    int32_t SendBroadcastTo(const void* data, int32_t length, const char* host, int32_t port);
    // Non-blocking, with a large receive buffer; true once a socket exists.
    virtual bool Open(int32_t family);
    virtual bool Bind(const SocketAddress& address);
    // Address reuse, then port reuse; true when both are set.
    virtual bool SetReuse(bool reuse);
    virtual bool JoinGroup(bool join, const SocketAddress& group);
    // Joins the source-specific group (callers always join).
    virtual bool JoinSourceGroup(bool join, const SocketAddress& group, const SocketAddress& source);
    // The interface (the system's index) that multicast goes out on and that groups are joined
    // on from now on; 0 leaves the choice to the system.
    virtual bool SetMulticastInterface(uint32_t index);
    // The bound port, 0 when it cannot be read.
    virtual int32_t GetLocalPort() const;

    int32_t family = 0;
    int32_t descriptor = -1;
    int32_t blocking = 1;
    uint32_t multicastInterface = 0;

private:
    int SocketFamily() const;
};

// A socket of the system family (AF_UNSPEC: IPv6, falling back to IPv4), close-on-exec; -1 on failure.
int PlatformOpenSocket(int systemFamily, int type);
