/*
 * Drives the TCP and UDP sockets, the resolver call and the wake pipe over real loopback traffic
 * inside one process. Listener plays the far end for TCP; the parameterised suites repeat their
 * cases for IPv4 and IPv6 and skip when the loopback address cannot be bound. The UDP case joins
 * the parts: one socket sends a datagram, and a wait over a chain that begins with the pipe
 * reports the other. Ports come from the system, so that cases do not collide.
 */
#include "host/PlatformSocket.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/PlatformWait.h"

namespace {

// A loopback TCP listener on an ephemeral port of its own.
class Listener {
public:
    // Port 0 lets the system choose, and getsockname then puts the chosen port into address_. A
    // failed socket, bind or listen returns early with ok_ still false, so check ok() before using
    // the port. With listening false the port is held but connections to it are refused.
    Listener(const char* loopback, bool listening = true) {
        address_.SetFromText(loopback, 0);
        fd_ = ::socket(address_.SystemFamily(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (::bind(fd_, static_cast<const sockaddr*>(address_.Sockaddr()), address_.Length()) != 0) return;
        if (listening && ::listen(fd_, 4) != 0) return;
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size);
        address_.SetFromSockaddr(&bound, static_cast<int32_t>(size));
        ok_ = true;
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    int32_t port() const { return address_.Port(); }
    const SocketAddress& address() const { return address_; }
    // The caller owns the returned descriptor and must close it.
    int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    bool ok_ = false;
    SocketAddress address_;
};

struct Loopback {
    const char* host;
    // An AF_ constant, to compare with SystemFamily(); Family() uses the kSocketFamily numbers
    // instead.
    int systemFamily;
};

class TcpOverLoopback : public ::testing::TestWithParam<Loopback> {};

TEST_P(TcpOverLoopback, ConnectsAndCarriesBytesBothWays) {
    Listener listener(GetParam().host);
    if (!listener.ok()) GTEST_SKIP() << "no loopback for " << GetParam().host;
    PlatformTcpSocket socket;
    ASSERT_TRUE(socket.Connect(GetParam().host, listener.port(), false));
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_EQ(socket.blocking, 1);
    EXPECT_TRUE(SocketAddress::Equals(socket.remoteAddress, listener.address()));
    EXPECT_EQ(socket.localAddress.SystemFamily(), GetParam().systemFamily);
    EXPECT_NE(socket.localAddress.Port(), 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(socket.descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);

    // Connect could finish before this call because the kernel completes the handshake and queues
    // the connection up to the listen backlog.
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(socket.Send("hello", 5), 5);
    char got[16] = {};
    ASSERT_EQ(::recv(peer, got, 5, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(got, 5), "hello");
    ASSERT_EQ(::send(peer, "reply!", 6, 0), 6);
    char back[6];
    int32_t total = 0;
    // TCP keeps no message boundaries, so the six bytes may come in pieces, for example 2 and then
    // 4.
    while (total < 6) {
        int32_t n = socket.Recv(back + total, 6 - total);
        ASSERT_GT(n, 0);
        total += n;
    }
    EXPECT_EQ(std::string(back, 6), "reply!");

    // The peer goes away: a blocking socket reads -1.
    ::close(peer);
    // End of stream counts as readable, so a caller learns of the close from the read that
    // follows.
    EXPECT_EQ(socket.IsReadable(), 1);
    EXPECT_EQ(socket.Recv(back, sizeof back), -1);
    EXPECT_TRUE(socket.Close());
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.IsReadable(), 0);
    EXPECT_EQ(socket.GetSocketError(), -1);
    EXPECT_EQ(socket.Send("x", 1), -1);
}

// The meaning of Recv's result depends on the mode: here -1 with a socket error of 0 means nothing
// has come yet and 0 means the peer closed, while the blocking socket above gives -1 for the
// close.
TEST_P(TcpOverLoopback, NonBlockingSocketReadsZeroWhenThePeerCloses) {
    Listener listener(GetParam().host);
    if (!listener.ok()) GTEST_SKIP() << "no loopback for " << GetParam().host;
    SocketAddress target;
    ASSERT_TRUE(target.SetFromText(GetParam().host, listener.port()));
    PlatformTcpSocket socket;
    ASSERT_TRUE(socket.ConnectAddress(target));
    ASSERT_TRUE(socket.SetNonBlocking());
    EXPECT_EQ(socket.blocking, 0);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    char byte;
    EXPECT_EQ(socket.IsReadable(), 0);
    EXPECT_EQ(socket.Recv(&byte, 1), -1);  // nothing there yet
    EXPECT_EQ(socket.GetSocketError(), 0);
    ::close(peer);
    pollfd ready{socket.descriptor, POLLIN, 0};
    // Waits without a limit until the close has reached this end; reading at once could still find
    // nothing and return -1.
    ASSERT_EQ(::poll(&ready, 1, -1), 1);
    EXPECT_EQ(socket.IsReadable(), 1);
    EXPECT_EQ(socket.Recv(&byte, 1), 0);
}

TEST_P(TcpOverLoopback, RefusedConnectionLeavesTheSocketClosed) {
    // Bound but not listening: the port is ours and refuses connections.
    Listener closedPort(GetParam().host, false);
    if (!closedPort.ok()) GTEST_SKIP() << "no loopback for " << GetParam().host;
    PlatformTcpSocket socket;
    // closedPort stays in scope, so no other program can take the port and start accepting on it.
    EXPECT_FALSE(socket.Connect(GetParam().host, closedPort.port(), true));
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.ConnectAddress(closedPort.address()));
    EXPECT_FALSE(socket.IsOpen());
}

// The names are spelled out because gtest allows letters, digits and underscores there, not the
// colons and brackets of the addresses.
INSTANTIATE_TEST_SUITE_P(Families, TcpOverLoopback,
                         ::testing::Values(Loopback{"127.0.0.1", AF_INET}, Loopback{"::1", AF_INET6},
                                           Loopback{"[::1]", AF_INET6}),
                         [](const auto& info) { return info.index == 0 ? "IPv4" : info.index == 1 ? "IPv6" : "IPv6Bracketed"; });

TEST(PlatformTcpSocket, BadHostsAndAddressesFailWithoutOpening) {
    PlatformTcpSocket socket;
    for (const char* host : {"[::1", "no such host.invalid", "", "[]"}) {
        EXPECT_FALSE(socket.Connect(host, 80, false)) << host;
        EXPECT_FALSE(socket.IsOpen()) << host;
    }
    EXPECT_FALSE(socket.ConnectAddress(SocketAddress()));
}

TEST(PlatformTcpSocket, AbortedOwnerStopsBeforeTrying) {
    Listener listener("127.0.0.1");
    ASSERT_TRUE(listener.ok());
    PlatformTcpSocket socket;
    // The listener is up, so the failure below can come from this flag alone.
    socket.aborted = true;
    EXPECT_FALSE(socket.Connect("127.0.0.1", listener.port(), false));
    EXPECT_FALSE(socket.IsOpen());
}

TEST(PlatformTcpSocket, FallsBackToTheNextAddressWhenOneRefuses) {
    // Needs a name with an IPv6 address first and an IPv4 one after it.
    addrinfo* found = nullptr;
    ASSERT_EQ(PlatformGetAddrInfo("localhost", 1, 0, &found, true), 0);
    bool v6First = found && found->ai_family == AF_INET6;
    bool hasV4 = false;
    for (addrinfo* a = found; a; a = a->ai_next) hasV4 |= a->ai_family == AF_INET;
    PlatformFreeAddrInfo(found);
    // With IPv4 first the first try would succeed and the fallback would not run. The listener is
    // on IPv4 alone, so the try at ::1 has to be refused first.
    if (!v6First || !hasV4) GTEST_SKIP() << "localhost does not resolve to ::1 before 127.0.0.1 here";
    Listener listener("127.0.0.1");
    ASSERT_TRUE(listener.ok());
    PlatformTcpSocket socket;
    ASSERT_TRUE(socket.Connect("localhost", listener.port(), false));
    EXPECT_EQ(socket.remoteAddress.SystemFamily(), AF_INET);
}

TEST(PlatformGetAddrInfo, BracketsAndMissingResults) {
    addrinfo* found = nullptr;
    EXPECT_EQ(PlatformGetAddrInfo("[::1", 80, 0, &found, true), kResolveFailed);
    // A null place for the result is reported as a failure, not written to.
    EXPECT_EQ(PlatformGetAddrInfo("::1", 80, 0, nullptr, true), kResolveFailed);
    ASSERT_EQ(PlatformGetAddrInfo("[::1]", 80, AI_NUMERICHOST, &found, false), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ai_family, AF_INET6);
    EXPECT_EQ(found->ai_socktype, SOCK_DGRAM);
    SocketAddress a;
    ASSERT_TRUE(a.SetFromSockaddr(found->ai_addr, static_cast<int32_t>(found->ai_addrlen)));
    EXPECT_EQ(a.ToString(), "[::1]:80");
    PlatformFreeAddrInfo(found);
    PlatformFreeAddrInfo(nullptr);
}

class UdpOverLoopback : public ::testing::TestWithParam<Loopback> {};

TEST_P(UdpOverLoopback, DatagramsWakeTheWaitAndNameTheSender) {
    SocketAddress bindTo;
    ASSERT_TRUE(bindTo.SetFromText(GetParam().host, 0));
    int32_t family = bindTo.Family();
    PlatformUdpSocket a, b;
    ASSERT_TRUE(a.Open(family));
    ASSERT_TRUE(b.Open(family));
    EXPECT_EQ(a.blocking, 0);
    // bindTo has port 0, so both sockets bind to the same address and still get different ports.
    if (!a.Bind(bindTo) || !b.Bind(bindTo)) GTEST_SKIP() << "no loopback for " << GetParam().host;
    ASSERT_NE(a.GetLocalPort(), 0);
    ASSERT_NE(b.GetLocalPort(), 0);

    char buffer[32];
    SocketAddress from;
    EXPECT_EQ(b.RecvFrom(buffer, sizeof buffer, from), -1);  // nothing yet, not blocking

    SocketAddress toB;
    SocketAddress::CopyWithPort(toB, bindTo, b.GetLocalPort());
    ASSERT_EQ(a.SendTo("ping", 4, toB), 4);

    PlatformWakePipe pipe;
    // A node without a socket sits in the chain to show that the wait passes over it.
    PlatformSocketWaitNode nodeA(&a), nodeB(&b), empty(nullptr);
    pipe.next = &empty;
    empty.next = &nodeA;
    nodeA.next = &nodeB;
    // Starts as true so that the false afterwards proves the wait wrote it.
    bool failed = true;
    // Of the two sockets only b has a datagram, so 4 is the result for nodeB; the pipe's own wake
    // gives 1 in the last test. The 60000 is an upper limit: the wait ends when the datagram
    // arrives.
    EXPECT_EQ(PlatformWaitReadable(&pipe, 60000, &failed), 4);
    EXPECT_FALSE(failed);
    ASSERT_EQ(b.RecvFrom(buffer, sizeof buffer, from), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from.SystemFamily(), GetParam().systemFamily);
    EXPECT_EQ(from.Port(), a.GetLocalPort());
    // Ports are left out because bindTo still holds 0 while from holds a's real one.
    EXPECT_TRUE(SocketAddress::EqualsIgnoringPort(from, bindTo));
}

INSTANTIATE_TEST_SUITE_P(Families, UdpOverLoopback,
                         ::testing::Values(Loopback{"127.0.0.1", AF_INET}, Loopback{"::1", AF_INET6}),
                         [](const auto& info) { return info.index == 0 ? "IPv4" : "IPv6"; });

TEST(PlatformUdpSocket, OptionsNeedAnOpenSocket) {
    PlatformUdpSocket s;
    SocketAddress any;
    any.SetAny(kSocketFamilyIPv4);
    EXPECT_FALSE(s.Bind(any));
    EXPECT_FALSE(s.SetReuse(true));
    EXPECT_FALSE(s.JoinGroup(true, any));
    EXPECT_FALSE(s.JoinSourceGroup(true, any, any));
    EXPECT_EQ(s.GetLocalPort(), 0);
    EXPECT_EQ(s.SendTo("x", 1, any), 0);  // broadcasting cannot be switched off
    // Closing a socket that was not open succeeds.
    EXPECT_TRUE(s.Close());
    ASSERT_TRUE(s.Open(kSocketFamilyIPv4));
    EXPECT_TRUE(s.SetReuse(true));
    SocketAddress v6Group;
    ASSERT_TRUE(v6Group.SetFromText("ff02::1", 0));
    EXPECT_FALSE(s.JoinGroup(true, v6Group));  // the group's family must be the socket's
    EXPECT_FALSE(s.JoinSourceGroup(true, any, SocketAddress()));
}

TEST(PlatformUdpSocket, BroadcastOnAnOpenSocketSendsNothing) {
    PlatformUdpSocket s;
    ASSERT_TRUE(s.Open(kSocketFamilyIPv4));
    int descriptor = s.descriptor;
    EXPECT_EQ(s.SendBroadcast("x", 1, 9, kSocketFamilyIPv4), 0);
    EXPECT_EQ(s.descriptor, descriptor);
}

TEST(PlatformWakePipe, WakesTheWaiterOncePerWake) {
    PlatformWakePipe pipe;
    ASSERT_GT(pipe.readEnd, 0);
    bool failed = true;
    EXPECT_EQ(PlatformWaitReadable(&pipe, 0, &failed), 0);  // nothing yet: a time-out
    EXPECT_FALSE(failed);
    ASSERT_TRUE(pipe.Wake());
    // The byte is written before the wait begins, so a wake sent early is kept for the next wait.
    EXPECT_EQ(PlatformWaitReadable(&pipe, 60000, &failed), 1);
    EXPECT_FALSE(failed);
    EXPECT_EQ(PlatformWaitReadable(&pipe, 0, &failed), 0);  // the byte was consumed
    EXPECT_FALSE(failed);
}

}  // namespace
