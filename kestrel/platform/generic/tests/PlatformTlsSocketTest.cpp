// The TLS socket of the host socket layer against openssl s_server and plain peers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/testing/ScratchFolder.h"
#include "host/PlatformTime.h"
#include "kestrel/platform/generic/PlatformTlsSocket.h"
#include "kestrel/platform/generic/tests/TlsTestServer.h"

namespace {

using kestrel::testing::ScratchFolder;
using namespace tlstest;

// What arrives until the text holds `until` (or the stream ends).
std::string ReceiveUntil(PlatformTlsSocket& s, const std::string& until) {
    std::string got;
    char buffer[256];
    while (got.find(until) == std::string::npos) {
        int32_t n = s.TlsRecv(buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// A plain TCP peer on loopback that answers one connection with `reply`, then keeps what it
// was sent until the client closes.
class PlainPeer {
public:
    explicit PlainPeer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ListenOnLoopback(&port_);
        thread_ = std::thread([this] {
            int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            connection_ = c;
            ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            char buffer[256];
            for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;) received_.append(buffer, size_t(n));
            ::close(c);
        });
    }
    ~PlainPeer() {
        // Ends the wait for a client, or for its bytes.
        ::shutdown(listener_, SHUT_RDWR);
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    // After the client closed.
    std::string Received() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    std::string reply_, received_;
    int listener_ = -1;
    std::atomic<int> connection_{-1};
    uint16_t port_ = 0;
    std::thread thread_;
};

class PlatformTlsSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.made()); }
    // A server with a certificate for the names, which the socket trusts.
    void StartTrustedServer(const std::string& altNames) {
        cert = MakeCertificate(scratch, "localhost", altNames);
        server = std::make_unique<TlsServer>(scratch, cert);
        ASSERT_NE(0, server->port());
        s.TrustCertificates(cert.cert);
    }

    ScratchFolder scratch;
    Certificate cert;
    std::unique_ptr<TlsServer> server;
    PlatformTlsSocket s;
};

// A server whose connections complete but who never reads them: the handshake waits for its
// answer five times a second long and then fails as a handshake, instead of waiting for ever.
TEST_F(PlatformTlsSocketTest, AServerSilentThroughTheHandshakeFailsIt) {
    uint16_t port = 0;
    const int listener = ListenOnLoopback(&port);
    ASSERT_GE(listener, 0);
    std::atomic<int32_t> result{-1};
    std::thread connect([&] {
        CriticalSectionLock hold(s.lock);
        result = s.TlsConnect("127.0.0.1", port, false);
    });
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (result.load() == -1 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool endedByItself = result.load() != -1;
    // Closing the listener resets a connect that is still waiting, so the thread ends either way.
    ::close(listener);
    connect.join();
    EXPECT_TRUE(endedByItself);
    EXPECT_EQ(kSslHandshakeFailed, result.load());
    EXPECT_EQ(PlatformTlsSocket::kClosed, s.state);
}

// The session under the socket: a handshake without a descriptor or a host is no connection
// and begins nothing, so the same session still connects afterwards; one that stands answers
// done at once.
TEST_F(PlatformTlsSocketTest, ASessionAskedWithoutADescriptorOrHostIsNoConnectionAndStaysAsItWas) {
    ASSERT_NO_FATAL_FAILURE(StartTrustedServer("IP:127.0.0.1,DNS:localhost"));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    TlsSession session;
    ASSERT_TRUE(session.TrustCertificates(cert.cert));
    const struct {
        const char* what;
        int fd;
        const char* host;
    } cases[] = {{"no descriptor", -1, "localhost"}, {"no host", fd, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SocketIo::kFailed, session.Handshake(c.fd, c.host));
        EXPECT_EQ(kSslNoConnection, session.connectionResult());
        EXPECT_EQ("", session.FailureText());
    }
    const SocketIo done = session.RunHandshake(fd, "localhost", [fd](bool forRead, int32_t limitMs) {
        pollfd p{fd, short(forRead ? POLLIN : POLLOUT), 0};
        return ::poll(&p, 1, limitMs) > 0 ? TlsSession::HandshakeWait::kReady : TlsSession::HandshakeWait::kTimedOut;
    });
    EXPECT_EQ(SocketIo::kDone, done) << session.FailureText();
    EXPECT_EQ(kSslOk, session.connectionResult());
    EXPECT_EQ(SocketIo::kDone, session.Handshake(fd, "localhost"));
    session.Shutdown();
    ::close(fd);
}

TEST_F(PlatformTlsSocketTest, ConnectsAndCarriesDataBothWaysThroughTls) {
    ASSERT_NO_FATAL_FAILURE(StartTrustedServer("IP:127.0.0.1,DNS:localhost"));
    CriticalSectionLock hold(s.lock);
    ASSERT_EQ(kSslOk, s.TlsConnect("localhost", server->port(), false));
    EXPECT_EQ(PlatformTlsSocket::kSecure, s.state);

    const std::string line = "over tls\n";
    EXPECT_EQ(int32_t(line.size()), s.TlsSend(line.data(), int32_t(line.size())));
    EXPECT_TRUE(server->WaitForOutput("over tls"));
    server->Send("back again\n");
    EXPECT_NE(std::string::npos, ReceiveUntil(s, "back again\n").find("back again\n"));

    s.TlsClose();
    EXPECT_EQ(PlatformTlsSocket::kClosed, s.state);
    EXPECT_FALSE(s.socket.IsOpen());
    char byte;
    EXPECT_EQ(-1, s.TlsSend("x", 1));
    EXPECT_EQ(-1, s.TlsRecv(&byte, 1));
    EXPECT_EQ(-1, s.TlsRecv(&byte, 0));  // closed, however little is asked for
}

TEST_F(PlatformTlsSocketTest, AStreamCutWithoutTheCloseAlertIsAFailureNotAnEnd) {
    ASSERT_NO_FATAL_FAILURE(StartTrustedServer("DNS:localhost"));
    CriticalSectionLock hold(s.lock);
    ASSERT_EQ(kSslOk, s.TlsConnect("localhost", server->port(), false));
    server.reset();  // the server process is gone: its socket closed with no close alert
    char buffer[64];
    EXPECT_EQ(-1, s.TlsRecv(buffer, sizeof buffer));
    EXPECT_NE(std::string::npos, s.FailureText().find("closed")) << s.FailureText();
}

TEST_F(PlatformTlsSocketTest, CertificatesThatDoNotCheckOutCloseTheConnection) {
    Certificate other = MakeCertificate(scratch, "elsewhere.example", "DNS:elsewhere.example");
    const struct {
        bool trust;
        int32_t result;
        const char* why;
    } cases[] = {{true, kSslCertPrincipalMismatch, "the name is another host's"},
                 {false, kSslCertUntrustedSigners, "nobody vouches for it"}};
    for (const auto& c : cases) {
        TlsServer elsewhere(scratch, other);
        ASSERT_NE(0, elsewhere.port());
        PlatformTlsSocket refusing;
        if (c.trust) refusing.TrustCertificates(other.cert);
        CriticalSectionLock hold(refusing.lock);
        EXPECT_EQ(c.result, refusing.TlsConnect("127.0.0.1", elsewhere.port(), false)) << c.why;
        EXPECT_EQ(PlatformTlsSocket::kClosed, refusing.state) << c.why;
        EXPECT_FALSE(refusing.socket.IsOpen()) << c.why;
        EXPECT_NE(std::string::npos, refusing.FailureText().find("certificate")) << refusing.FailureText();
    }
}

TEST_F(PlatformTlsSocketTest, APeerThatSpeaksNoTlsFailsTheHandshake) {
    PlainPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    CriticalSectionLock hold(s.lock);
    EXPECT_EQ(kSslHandshakeFailed, s.TlsConnect("127.0.0.1", peer.port(), true));
    EXPECT_EQ(PlatformTlsSocket::kClosed, s.state);
    EXPECT_FALSE(s.socket.IsOpen());
    EXPECT_FALSE(s.FailureText().empty());
}

TEST_F(PlatformTlsSocketTest, ConnectsOnlyFromClosedAndReportsAFailedTcpConnect) {
    // A port nobody listens on any more.
    uint16_t port = 0;
    int fd = ListenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    ::close(fd);
    CriticalSectionLock hold(s.lock);
    EXPECT_EQ(kSslNoConnection, s.TlsConnect("127.0.0.1", port, false));
    EXPECT_FALSE(s.TlsConnectPlain("127.0.0.1", port, false));
    EXPECT_EQ(PlatformTlsSocket::kClosed, s.state);
    EXPECT_EQ(kSslNoConnection, s.TlsStart("localhost"));  // no connection to start on

    PlainPeer peer("plain words");
    ASSERT_TRUE(s.TlsConnectPlain("127.0.0.1", peer.port(), false));
    EXPECT_EQ(PlatformTlsSocket::kPlain, s.state);
    // In use: a second connect changes nothing.
    EXPECT_FALSE(s.TlsConnectPlain("127.0.0.1", peer.port(), false));
    EXPECT_EQ(kSslNoConnection, s.TlsConnect("127.0.0.1", peer.port(), false));
    EXPECT_EQ(PlatformTlsSocket::kPlain, s.state);
    EXPECT_TRUE(s.socket.IsOpen());
}

TEST_F(PlatformTlsSocketTest, APlainConnectionCarriesBytesAsTheyAre) {
    PlainPeer peer("plain words");
    CriticalSectionLock hold(s.lock);
    ASSERT_TRUE(s.TlsConnectPlain("127.0.0.1", peer.port(), false));
    EXPECT_EQ("plain words", ReceiveUntil(s, "words"));
    EXPECT_EQ(5, s.TlsSend("hello", 5));
    s.TlsClose();
    EXPECT_EQ("hello", peer.Received());
}

TEST_F(PlatformTlsSocketTest, SendingDuringTheHandshakeWaitsForIt) {
    ASSERT_NO_FATAL_FAILURE(StartTrustedServer("DNS:localhost"));
    ASSERT_TRUE(s.TlsConnectPlain("localhost", server->port(), false));

    // The sender holds the section from the moment the start begins; its send waits in the
    // section for the handshake (on this thread) to end, then goes through TLS.
    std::atomic<int32_t> sent{0};
    std::thread sender([&] {
        CriticalSectionLock hold(s.lock);
        while (s.state == PlatformTlsSocket::kPlain) {
            s.lock.unlock();
            PlatformYield();
            s.lock.lock();
        }
        sent = s.TlsSend("after the handshake\n", 20);
    });
    const int32_t started = s.TlsStart("localhost");
    sender.join();
    EXPECT_EQ(kSslOk, started);
    EXPECT_EQ(20, sent.load());
    EXPECT_TRUE(server->WaitForOutput("after the handshake"));
}

}  // namespace
