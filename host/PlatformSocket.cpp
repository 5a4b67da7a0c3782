/*
 * Wraps TCP and UDP sockets around a descriptor where -1 means closed. Host names pass through
 * PlatformGetAddrInfo, and the addresses found are tried in order until one works. The TCP socket
 * publishes its descriptor under closeLock before it blocks in connect, so a Close from another
 * thread can end the attempt. The blocking flag decides what a read of 0 bytes means. Multicast
 * joins use the interface index stored by SetMulticastInterface, so that call belongs before them.
 */
#include "host/PlatformSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Large enough that a burst of peer datagrams is not dropped between two reads.
constexpr int kUdpReceiveBuffer = 262144;

// Linux has no per-socket option against SIGPIPE: every send says so instead.
constexpr int kSendFlags = MSG_NOSIGNAL;

bool SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// shutdown wakes a thread still blocked on the socket, which close alone does not do on Linux. The
// descriptor becomes -1 even if close fails, as its number may already belong to another file.
// Closing a closed socket returns true.
bool CloseDescriptor(int32_t& descriptor) {
    bool closed = true;
    if (descriptor != -1) {
        ::shutdown(descriptor, SHUT_RDWR);
        closed = ::close(descriptor) == 0;
    }
    descriptor = -1;
    return closed;
}

// On a blocking socket 0 bytes is reported as -1, the same as an error; on a non-blocking one it
// stays 0, and -1 also covers having nothing to read yet. So 512 gives 512 in both modes, while 0
// gives -1 or 0.
int32_t ReceiveResult(ssize_t received, bool isBlocking) {
    if (received < 0) return -1;
    if (received == 0) return isBlocking ? -1 : 0;
    return static_cast<int32_t>(received);
}

}  // namespace

int PlatformOpenSocket(int systemFamily, int type) {
    if (systemFamily == AF_UNSPEC) {
        // IPv6 is tried first, IPv4 where no IPv6 socket can be made. SOCK_CLOEXEC applies from
        // creation, so a program started by another thread at that moment does not inherit the
        // descriptor.
        int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
        return fd >= 0 ? fd : ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    }
    return ::socket(systemFamily, type | SOCK_CLOEXEC, 0);
}

int32_t PlatformGetAddrInfo(const char* host, int32_t port, int32_t flags, addrinfo** result, bool tcp) {
    if (!host || !result) return kResolveFailed;
    std::string name = host;
    // Brackets around an address come off: "[::1]" becomes "::1", while "[::1" fails.
    if (!name.empty() && name.front() == '[') {
        if (name.size() < 2 || name.back() != ']') return kResolveFailed;
        name = name.substr(1, name.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = flags;
    // Fixing type and protocol keeps getaddrinfo from listing the same address once per socket
    // type.
    hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    std::string service = std::to_string(port);
    *result = nullptr;
    return ::getaddrinfo(name.c_str(), service.c_str(), &hints, result);
}

void PlatformFreeAddrInfo(addrinfo* list) {
    if (list) ::freeaddrinfo(list);
}

// --- TCP ---

bool PlatformTcpSocket::Close() {
    std::lock_guard<std::mutex> hold(closeLock);
    return CloseDescriptor(descriptor);
}

void PlatformTcpSocket::RecordAddresses(const void* remote, uint32_t remoteLength) {
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    // Asks the kernel for the local endpoint, which connect may have chosen. An address longer
    // than kStorageSize is skipped and the earlier value stays.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        localLength <= static_cast<socklen_t>(SocketAddress::kStorageSize))
        localAddress.SetFromSockaddr(&local, static_cast<int32_t>(localLength));
    if (remoteLength <= static_cast<uint32_t>(SocketAddress::kStorageSize))
        remoteAddress.SetFromSockaddr(remote, static_cast<int32_t>(remoteLength));
}

bool PlatformTcpSocket::Connect(const char* host, int32_t port, bool keepNagle) {
    // 1. Resolve.
    Close();
    addrinfo* found = nullptr;
    // aborted is checked after the lookup, which can block and has no descriptor for Close to shut
    // down.
    if (PlatformGetAddrInfo(host, port, 0, &found, true) != 0 || aborted.load()) {
        PlatformFreeAddrInfo(found);
        return false;
    }
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        // 2. A socket of the address's family, then a blocking connect.
        int fd = PlatformOpenSocket(a->ai_family, SOCK_STREAM);
        if (fd < 0) {
            Close();
            continue;
        }
        {
            // Stored before connect, so Close on another thread has something to shut down.
            // connect itself uses the local fd, because descriptor may turn -1 meanwhile.
            std::lock_guard<std::mutex> hold(closeLock);
            descriptor = fd;
        }
        int rc;
        do {
            rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // 3. Connected.
            if (!keepNagle) SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
            RecordAddresses(a->ai_addr, a->ai_addrlen);
            blocking = 1;
            connected = true;
            break;
        }
        // 4. Failed: stop when the owner asked to.
        Close();
        // Without this test a Close meant to cancel would just move the loop on to the next
        // address.
        if (aborted.load()) break;
    }
    PlatformFreeAddrInfo(found);
    return connected;
}

// Skips the lookup and makes a single attempt; unlike Connect it does not touch TCP_NODELAY.
bool PlatformTcpSocket::ConnectAddress(const SocketAddress& address) {
    Close();
    if (!address.IsValid()) return false;
    int fd = PlatformOpenSocket(address.SystemFamily(), SOCK_STREAM);
    if (fd < 0) return false;
    {
        std::lock_guard<std::mutex> hold(closeLock);
        descriptor = fd;
    }
    int rc;
    do {
        rc = ::connect(fd, static_cast<const sockaddr*>(address.Sockaddr()), address.Length());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        Close();
        return false;
    }
    RecordAddresses(address.Sockaddr(), address.Length());
    blocking = 1;
    return true;
}

int32_t PlatformTcpSocket::Recv(void* buffer, int32_t size) {
    if (descriptor == -1 || !buffer || size < 0) return -1;
    ssize_t received;
    do {
        received = ::recv(descriptor, buffer, static_cast<size_t>(size), 0);
    } while (received < 0 && errno == EINTR);
    return ReceiveResult(received, blocking != 0);
}

int32_t PlatformTcpSocket::Send(const void* data, int32_t length) {
    if (descriptor == -1 || !data || length < 0) return -1;
    // The count sent may be less than length, and the caller then has to send the rest. With
    // MSG_NOSIGNAL a write to a closed connection gives -1 instead of raising SIGPIPE.
    ssize_t sent = ::send(descriptor, data, static_cast<size_t>(length), kSendFlags);
    return sent < 0 ? -1 : static_cast<int32_t>(sent);
}

bool PlatformTcpSocket::SetNonBlocking() {
    if (descriptor == -1) return false;
    // The current flags are read first so that F_SETFL adds O_NONBLOCK without clearing the
    // others. blocking changes after both calls succeed, since Recv interprets 0 bytes by it.
    int flags = ::fcntl(descriptor, F_GETFL, 0);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    blocking = 0;
    return true;
}

int32_t PlatformTcpSocket::GetSocketError() const {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so the same error is not reported twice. -1 means the
    // socket is closed or the query failed.
    if (descriptor == -1 || ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    return error;
}

int32_t PlatformTcpSocket::IsReadable() const {
    if (descriptor == -1) return 0;
    pollfd p{descriptor, POLLIN, 0};
    // A timeout of 0 makes poll return at once. Hang-up and error count as readable because recv
    // then returns without waiting, which is how the caller learns of them.
    int rc = ::poll(&p, 1, 0);
    if (rc < 0) return -1;
    return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

// --- UDP ---

int PlatformUdpSocket::SocketFamily() const {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    // Asked of the kernel because a socket opened with AF_UNSPEC may be IPv6 or IPv4, and family
    // holds just what was requested.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0) return AF_UNSPEC;
    return local.ss_family;
}

bool PlatformUdpSocket::Open(int32_t requestedFamily) {
    family = requestedFamily;
    if (descriptor == -1) descriptor = PlatformOpenSocket(PlatformSystemFamily(requestedFamily), SOCK_DGRAM);
    if (descriptor == -1) return false;
    int flags = ::fcntl(descriptor, F_GETFL, 0);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    blocking = 0;
    SetIntOption(descriptor, SOL_SOCKET, SO_RCVBUF, kUdpReceiveBuffer);
    return true;
}

bool PlatformUdpSocket::Close() { return CloseDescriptor(descriptor); }

int32_t PlatformUdpSocket::RecvFrom(void* buffer, int32_t size, SocketAddress& from) {
    if (descriptor == -1 || !buffer || size < 0) return -1;
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    ssize_t received;
    do {
        received = ::recvfrom(descriptor, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&sender),
                              &senderLength);
    } while (received < 0 && errno == EINTR);
    // On failure from stays unchanged. An empty datagram is valid in UDP; as Open clears blocking,
    // it returns 0 with the sender filled in.
    if (received >= 0 && senderLength <= static_cast<socklen_t>(SocketAddress::kStorageSize))
        from.SetFromSockaddr(&sender, static_cast<int32_t>(senderLength));
    return ReceiveResult(received, blocking != 0);
}

int32_t PlatformUdpSocket::SendTo(const void* data, int32_t length, const SocketAddress& to) {
    // Broadcasting goes off first: a closed socket, where it cannot, sends nothing.
    if (descriptor == -1 || !SetIntOption(descriptor, SOL_SOCKET, SO_BROADCAST, 0)) return 0;
    if (!data || length < 0) return -1;
    ssize_t sent = ::sendto(descriptor, data, static_cast<size_t>(length), kSendFlags,
                            static_cast<const sockaddr*>(to.Sockaddr()), to.Length());
    return sent < 0 ? -1 : static_cast<int32_t>(sent);
}

int32_t PlatformUdpSocket::SendBroadcast(const void* data, int32_t length, int32_t port, int32_t sendFamily) {
    // Every node on the link, or everyone on the local IPv4 network.
    return SendBroadcastTo(data, length, sendFamily == kSocketFamilyIPv6 ? "ff02::1" : "255.255.255.255", port);
}

int32_t PlatformUdpSocket::SendBroadcastTo(const void* data, int32_t length, const char* host, int32_t port) {
    // Works on a closed socket alone: the loop below opens one in the family of the destination
    // address.
    if (descriptor != -1 || !data || length < 0 || !host) return 0;
    addrinfo* found = nullptr;
    // AI_NUMERICHOST refuses host names, so this does not wait on DNS.
    if (PlatformGetAddrInfo(host, port, AI_NUMERICHOST, &found, false) != 0) return 0;
    int32_t result = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Drops the socket of a failed earlier try; in the first pass there is none. After a
        // successful send the socket stays open in descriptor.
        Close();
        descriptor = PlatformOpenSocket(a->ai_family, SOCK_DGRAM);
        if (descriptor == -1) continue;
        if (!SetIntOption(descriptor, SOL_SOCKET, SO_BROADCAST, 1)) continue;
        ssize_t sent = ::sendto(descriptor, data, static_cast<size_t>(length), kSendFlags, a->ai_addr, a->ai_addrlen);
        if (sent >= 0) {
            result = static_cast<int32_t>(sent);
            break;
        }
    }
    PlatformFreeAddrInfo(found);
    return result;
}

bool PlatformUdpSocket::Bind(const SocketAddress& address) {
    if (descriptor == -1 || !address.IsValid()) return false;
    return ::bind(descriptor, static_cast<const sockaddr*>(address.Sockaddr()), address.Length()) == 0;
}

bool PlatformUdpSocket::SetReuse(bool reuse) {
    if (descriptor == -1) return false;
    // SO_REUSEPORT is attempted just when SO_REUSEADDR was accepted, so after a false the first
    // option may already have changed.
    return SetIntOption(descriptor, SOL_SOCKET, SO_REUSEADDR, reuse ? 1 : 0) &&
           SetIntOption(descriptor, SOL_SOCKET, SO_REUSEPORT, reuse ? 1 : 0);
}

bool PlatformUdpSocket::JoinGroup(bool join, const SocketAddress& group) {
    if (descriptor == -1 || !group.IsValid()) return false;
    int socketFamily = SocketFamily();
    // The request is built for the socket's own family, so an IPv4 group on an IPv6 socket is
    // refused here.
    if (group.SystemFamily() != socketFamily) return false;
    if (socketFamily == AF_INET6) {
        ipv6_mreq request{};
        // storage holds a whole socket address; the offset picks out the raw group address,
        // already in network byte order.
        std::memcpy(&request.ipv6mr_multiaddr, group.storage + offsetof(sockaddr_in6, sin6_addr), sizeof(in6_addr));
        request.ipv6mr_interface = multicastInterface;
        return ::setsockopt(descriptor, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                            sizeof request) == 0;
    }
    if (socketFamily == AF_INET) {
        ip_mreqn request{};
        std::memcpy(&request.imr_multiaddr, group.storage + offsetof(sockaddr_in, sin_addr), sizeof(in_addr));
        request.imr_address.s_addr = htonl(INADDR_ANY);
        // A non-zero index chooses the interface; 0 together with INADDR_ANY leaves the choice to
        // the system.
        request.imr_ifindex = static_cast<int>(multicastInterface);
        return ::setsockopt(descriptor, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                            sizeof request) == 0;
    }
    return false;
}

bool PlatformUdpSocket::JoinSourceGroup(bool /*join*/, const SocketAddress& group, const SocketAddress& source) {
    if (descriptor == -1 || !group.IsValid() || !source.IsValid()) return false;
    int groupFamily = group.SystemFamily();
    if (groupFamily != source.SystemFamily() || (groupFamily != AF_INET && groupFamily != AF_INET6)) return false;
    group_source_req request{};
    request.gsr_interface = multicastInterface;
    // group_source_req carries whole socket addresses, so one request type serves both families
    // and just the option level differs.
    std::memcpy(&request.gsr_group, group.storage, group.Length());
    std::memcpy(&request.gsr_source, source.storage, source.Length());
    int level = groupFamily == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
    return ::setsockopt(descriptor, level, MCAST_JOIN_SOURCE_GROUP, &request, sizeof request) == 0;
}

bool PlatformUdpSocket::SetMulticastInterface(uint32_t index) {
    if (descriptor == -1) return false;
    // Stored before the option is set, so later joins use this index even if setsockopt fails.
    multicastInterface = index;
    if (SocketFamily() == AF_INET6)
        return ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0;
    ip_mreqn request{};
    request.imr_address.s_addr = htonl(INADDR_ANY);
    request.imr_ifindex = static_cast<int>(index);
    return ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
}

int32_t PlatformUdpSocket::GetLocalPort() const {
    if (descriptor == -1) return 0;
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    // An open socket that is not bound yet reports port 0, which a caller cannot tell from a
    // failure.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    SocketAddress address;
    if (!address.SetFromSockaddr(&local, static_cast<int32_t>(size))) return 0;
    return address.Port();
}
