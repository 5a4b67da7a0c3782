// The localhost request socket against peers of the case's own on loopback: the port range,
// one zero-terminated request and its reply, and the replies that end badly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/testing/OneConnectionServer.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/LocalhostRequestSocket.h"

namespace {

// A peer that reads one request up to its zero byte, keeps it, answers `reply` and closes.
OneConnectionServer Peer(const std::string& reply) {
    return OneConnectionServer([reply](int fd, OneConnectionServer& self) {
        std::string request;
        char c = 0;
        while (self.Wait(fd) && ::recv(fd, &c, 1, 0) == 1) {
            request.push_back(c);
            if (c == '\0') break;
        }
        self.Keep(request);
        OneConnectionServer::Send(fd, reply);
    });
}

// A listener on the loopback address at `port`; -1 when the port cannot be had.
int ListenAt(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a connection waits on the listener.
bool Knocked(int listener) {
    pollfd p{listener, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
}

// Replies are kept in the heap's strings.
class LocalhostRequestSocketTest : public CoreHeapFixture {};

TEST(LocalhostRequestSocket, PortsOutsideTheRangeAreRefusedWithoutAConnect) {
    for (int port : {0, -1, 1023, 65536, 70000}) {
        LocalhostRequestSocket s;
        EXPECT_FALSE(s.Connect(port)) << port;
    }
    // Where the case may listen on a system port, nothing knocks there.
    if (const int below = ListenAt(1023); below >= 0) {
        LocalhostRequestSocket s;
        EXPECT_FALSE(s.Connect(1023));
        EXPECT_FALSE(Knocked(below));
        ::close(below);
    }
    // The ends of the range are tried.
    for (int port : {1024, 65535}) {
        const int listener = ListenAt(port);
        if (listener < 0) continue;
        LocalhostRequestSocket s;
        EXPECT_TRUE(s.Connect(port)) << port;
        ::close(listener);
    }
}

TEST_F(LocalhostRequestSocketTest, ARequestGetsTheReplyUpToThePeersZeroByte) {
    const struct {
        const char* name;
        const char* text;
        std::string reply;
        bool ok;
        const char* heard;
        std::string sent;
    } cases[] = {
        {"a whole reply", "ping", std::string("ok\0rest", 7), true, "ok", std::string("ping\0", 5)},
        {"the empty text", "", std::string("\0", 1), true, "", std::string("\0", 1)},
        {"no zero byte before the close", "ping", "ok", false, "ok", std::string("ping\0", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneConnectionServer peer = Peer(c.reply);
        ASSERT_NE(0, peer.port());
        LocalhostRequestSocket s;
        ASSERT_TRUE(s.Connect(peer.port()));
        KestrelString reply("stale");
        EXPECT_EQ(c.ok, s.Transact(c.text, reply));
        EXPECT_STREQ(c.heard, reply.c_str());
        EXPECT_EQ(c.sent, peer.Received());
    }
}

TEST_F(LocalhostRequestSocketTest, NoTextOrAGivenUpWaitFails) {
    OneConnectionServer silent([](int fd, OneConnectionServer& self) {
        while (!self.release.load() && !self.stop.load()) ::usleep(10000);
        (void)fd;
    });
    ASSERT_NE(0, silent.port());
    LocalhostRequestSocket s;
    ASSERT_TRUE(s.Connect(silent.port()));
    KestrelString reply;
    EXPECT_FALSE(s.Transact(nullptr, reply));
    int asked = 0;
    EXPECT_FALSE(s.Transact("ping", reply, [&] { return ++asked < 3; }));
    EXPECT_EQ(3, asked);
    silent.release = true;
}

}  // namespace
