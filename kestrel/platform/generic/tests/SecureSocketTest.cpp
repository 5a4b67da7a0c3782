/*
 * Drives TLS client sockets over loopback and checks what reaches the script side: connect
 * results, data, progress, errors and closes. Tests that need a peer open a connection with
 * ConnectSecureSocket and then wait on RecordingOwner, whose WaitFor polls the fixture's registry
 * on the test thread until the awaited event is noted. Others link a transport, a connection and
 * an owner by hand and raise the events themselves. Permission answers the connect request inside
 * the call or holds it, and CuttingRelay sits between client and server to break a stream.
 * Transports still left at the end are closed through the registry in TearDown.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/IdentifiedObject.h"
#include "core/tests/CoreHeapFixture.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/generic/SecureSocketConnection.h"
#include "kestrel/platform/generic/SocketBufferBytes.h"
#include "kestrel/platform/generic/SocketPermission.h"
#include "kestrel/platform/generic/tests/TlsTestServer.h"

namespace {

using kestrel::testing::ScratchFolder;
using namespace tlstest;

// For what the worker does right after the event it raised.
// The player's idle step: the sockets of the case's registry are served on the case's thread.
std::function<void()> gPollSockets = [] {};

// Polls before the first check and again after each 5 ms sleep, and tests the condition before the
// deadline, so an event raised by the last poll still counts even if the time has just run out.
bool Eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    for (gPollSockets(); !done(); gPollSockets()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A script object stand-in that records what reaches it.
class RecordingOwner final : public SecureSocketOwner {
public:
    corvex::Toplevel* toplevel() const override { return nullptr; }
    void OnSocketConnect() override { Note([&] { ++connects; }); }
    void OnSocketData(uint32_t available) override { Note([&] { lastAvailable = available; }); }
    void OnSocketClose() override { Note([&] { ++closes; }); }
    // Each report is kept as a pair, so a test can look at the last one: a first member of 0 means
    // nothing is left to send.
    void OnSocketOutputProgress(uint32_t pending, uint32_t total) override {
        Note([&] { progress.push_back({pending, total}); });
    }
    void OnSocketIOError(const std::string& text) override {
        Note([&] {
            ioErrors.push_back(text);
            // Copies the flag at the moment the error arrives. Read after the wait, the flag could
            // not show whether the result was stored before or after the error was raised.
            resultSetAtError = connectionResultSet;
        });
    }
    void OnSocketSecurityError(const std::string& text) override { Note([&] { securityErrors.push_back(text); }); }

    // Polls the sockets meanwhile: their events are raised by the poll.
    bool WaitFor(const std::function<bool()>& done) {
        // The lock is taken for the check alone and not around the poll. Callbacks raised by the
        // poll lock the same mutex in Note on this very thread, so holding it across the poll
        // would deadlock.
        return Eventually([&] {
            std::lock_guard<std::mutex> hold(lock);
            return done();
        });
    }

    std::mutex lock;
    std::condition_variable changed;
    int connects = 0, closes = 0;
    uint32_t lastAvailable = 0;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    std::vector<std::string> ioErrors, securityErrors;
    bool resultSetAtError = false;

private:
    void Note(const std::function<void()>& change) {
        {
            std::lock_guard<std::mutex> hold(lock);
            change();
        }
        changed.notify_all();
    }
};

// Answers every request at once, or keeps them for the test to answer.
struct Permission final : SocketPermissionService {
    // With kAllow and kDeny the answer is complete before Request returns, so a test can check its
    // effects without waiting. With kHold nothing happens until the test completes the request
    // itself.
    enum Mode { kAllow, kDeny, kHold } mode = kAllow;
    void Request(std::unique_ptr<UrlPermissionRequest> request) override {
        // The URL is copied first, because both branches below move the request away.
        urls.push_back(request->targetURL);
        if (mode == kHold) {
            held.push_back(std::move(request));
        } else {
            UrlPermissionRequest::Complete(std::move(request), mode == kAllow);
        }
    }
    std::vector<std::string> urls;
    std::vector<std::unique_ptr<UrlPermissionRequest>> held;
};

// Passes one connection through to the server; once cut, the next bytes from
// the server arrive only in part and both sides are closed.
class CuttingRelay {
public:
    // The port is known and the listener stored before the thread starts, so Run reads settled
    // values and port() can be used as soon as the constructor returns.
    explicit CuttingRelay(uint16_t serverPort) : serverPort_(serverPort) {
        listener_ = ListenOnLoopback(&port_);
        thread_ = std::thread([this] { Run(); });
    }
    // Run sees stop_ within one 20 ms poll and leaves. The listener is closed after the join
    // because Run may still be polling it until then.
    ~CuttingRelay() {
        stop_ = true;
        thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    uint16_t port() const { return port_; }
    // Only arms the cut. It happens in Run, when the server next sends more than 7 bytes.
    void Cut() { cut_ = true; }
    bool didCut() const { return didCut_; }

private:
    void Run() {
        int client = -1, server = -1;
        while (!stop_ && client < 0) {
            // The short timeout lets the loop look at stop_ again, so a relay that no client ever
            // reaches can still be destroyed.
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) client = ::accept(listener_, nullptr, nullptr);
        }
        if (client >= 0) {
            server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(serverPort_);
            // Without a server the relay loop is skipped and control falls through to the closes
            // at the end, so the client sees its connection end instead of hanging.
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) stop_ = true;
        }
        char buffer[16384];
        while (!stop_ && client >= 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0) continue;
            // Any event bit counts, not just POLLIN: after a hangup or an error, recv returns 0 or
            // less and the loop ends instead of spinning.
            if (p[0].revents) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                ::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            if (p[1].revents) {
                ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                // A read of 7 bytes or fewer is passed on whole, since sending 7 of it would cut
                // nothing. The 25-byte line the test sends is longer than that even before TLS
                // adds its header and tag.
                if (cut_ && n > 7) {
                    // A record header and two bytes of its body, then nothing.
                    ::send(client, buffer, 7, MSG_NOSIGNAL);
                    // Set before the sockets are closed, so a client that has seen the stream end
                    // finds didCut() already true.
                    didCut_ = true;
                    break;
                }
                ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        }
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }

    uint16_t serverPort_;
    uint16_t port_ = 0;
    int listener_ = -1;
    // Shared between the test's thread and the relay's thread, hence atomic. Run also sets stop_
    // itself when it cannot reach the server.
    std::atomic<bool> stop_{false}, cut_{false}, didCut_{false};
    std::thread thread_;
};

class SecureSocketTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        registry = std::make_unique<IdentifiedObjectList>();
        // Gives Eventually this test's registry to poll. The lambda holds the fixture's pointer,
        // so TearDown has to replace it before the registry goes.
        gPollSockets = [this] { PollSockets(*registry, nullptr); };
        ASSERT_TRUE(scratch.made());
    }
    void TearDown() override {
        // What a closing player does: stop, cancel and delete what is left.
        gPollSockets = [] {};
        // Runs while owner and permission still exist, as fixture members are destroyed after
        // TearDown. A connection closed here can therefore still reach its owner.
        registry->ClosePlayerObjects(nullptr);
        registry.reset();
        CoreHeapFixture::TearDown();
    }
    SecureSocketTransport* TransportOf(SecureSocketConnection* c) { return c->Transport(); }

    ScratchFolder scratch;
    std::unique_ptr<IdentifiedObjectList> registry;
    RecordingOwner owner;
    Permission permission;
};

TEST_F(SecureSocketTest, HandshakeThenDataBothWays) {
    Certificate cert = MakeCertificate(scratch, "localhost", "IP:127.0.0.1,DNS:localhost");
    TlsServer server(scratch, cert);
    ASSERT_NE(0, server.port());

    SecureSocketConnection* c = ConnectSecureSocket(&owner, nullptr, "127.0.0.1", server.port(), &permission, cert.cert);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(c, owner.connection);
    ASSERT_EQ(1u, permission.urls.size());
    EXPECT_EQ("tlssocket://127.0.0.1:" + std::to_string(server.port()), permission.urls[0]);
    // Also ends on an error, so a failed handshake shows its text in the next assertion at once
    // instead of running out the full wait.
    ASSERT_TRUE(owner.WaitFor([&] { return owner.connects == 1 || !owner.ioErrors.empty(); }));
    ASSERT_EQ(1, owner.connects) << (owner.ioErrors.empty() ? "" : owner.ioErrors[0]);
    EXPECT_TRUE(owner.getConnectionResultSet());
    EXPECT_EQ(kSslOk, owner.getConnectionResult());

    const std::string up = "ping from the player\n";
    c->write(up.data(), static_cast<uint32_t>(up.size()));
    ASSERT_TRUE(c->Flush());
    EXPECT_TRUE(server.WaitForOutput(up));
    // Progress may come in several steps, so the wait is for the last pair to reach 0 pending. Its
    // total must be 21, the length of the line written, and not the larger size of the TLS record
    // that carried it.
    ASSERT_TRUE(owner.WaitFor([&] { return !owner.progress.empty() && owner.progress.back().first == 0; }));
    EXPECT_EQ(up.size(), owner.progress.back().second);

    const std::string down = "pong from the server\n";
    server.Send(down);
    // The data event tells how much can be read in total, so a line arriving in pieces is complete
    // once the value reaches its 21 bytes.
    ASSERT_TRUE(owner.WaitFor([&] { return owner.lastAvailable >= down.size(); }));
    std::string got(down.size(), '\0');
    c->read(got.data(), static_cast<uint32_t>(got.size()));
    EXPECT_EQ(down, got);
    EXPECT_EQ(0u, c->available());
    EXPECT_FALSE(owner.Failed());
    EXPECT_TRUE(owner.ioErrors.empty());

    c->Close();
    EXPECT_EQ(nullptr, owner.connection);
}

TEST_F(SecureSocketTest, RefusesCertificatesThatDoNotCheckOut) {
    struct Case {
        const char* what;
        const char* serverName;
        const char* serverAltNames;
        bool trustServer;  // else a different certificate is trusted
        int32_t result;
    };
    // Each row breaks one check and keeps the other intact: the first has the right names but a
    // signer the client does not trust, the second a trusted certificate that does not name
    // 127.0.0.1.
    const Case cases[] = {
        {"untrusted issuer", "localhost", "IP:127.0.0.1,DNS:localhost", false, kSslCertUntrustedSigners},
        {"another host's name", "other.example", "DNS:other.example", true, kSslCertPrincipalMismatch},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchFolder dir;
        // A fresh owner per row keeps the counts exact: one error and no connect for each, with
        // nothing left over from the row before.
        RecordingOwner caseOwner;
        Certificate served = MakeCertificate(dir, k.serverName, k.serverAltNames);
        Certificate trusted = k.trustServer ? served : MakeCertificate(dir, "someone-else", "DNS:someone-else");
        TlsServer server(dir, served);
        ASSERT_NE(0, server.port());

        SecureSocketConnection* c =
            ConnectSecureSocket(&caseOwner, nullptr, "127.0.0.1", server.port(), &permission, trusted.cert);
        ASSERT_NE(nullptr, c);
        SecureSocketTransport* t = TransportOf(c);
        ASSERT_TRUE(caseOwner.WaitFor([&] { return caseOwner.connects > 0 || !caseOwner.ioErrors.empty(); }));
        EXPECT_EQ(0, caseOwner.connects);
        ASSERT_EQ(1u, caseOwner.ioErrors.size());
        EXPECT_NE(std::string::npos, caseOwner.ioErrors[0].find("certificate refused")) << caseOwner.ioErrors[0];
        // The result is on the script object before the failure reaches it.
        EXPECT_TRUE(caseOwner.resultSetAtError);
        EXPECT_TRUE(caseOwner.getConnectionResultSet());
        EXPECT_EQ(k.result, caseOwner.getConnectionResult());
        EXPECT_TRUE(caseOwner.Failed());
        // A failed connect ends the socket: it is cancelled for the registry to free.
        EXPECT_TRUE(Eventually([&] { return t->cancelled.load(); }));
        // Detaches caseOwner, which is destroyed at the end of this pass while the registry lives
        // on until TearDown.
        c->Close();
    }
}

TEST_F(SecureSocketTest, PeerClosingMidRecordIsAnErrorNotAnEnd) {
    Certificate cert = MakeCertificate(scratch, "localhost", "IP:127.0.0.1,DNS:localhost");
    TlsServer server(scratch, cert);
    ASSERT_NE(0, server.port());
    CuttingRelay relay(server.port());
    ASSERT_NE(0, relay.port());

    SecureSocketConnection* c = ConnectSecureSocket(&owner, nullptr, "127.0.0.1", relay.port(), &permission, cert.cert);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(owner.WaitFor([&] { return owner.connects == 1 || !owner.ioErrors.empty(); }));
    ASSERT_EQ(1, owner.connects);
    // Cut only once the connect has been reported. A cut during the handshake would test a failed
    // connect and not a broken stream.
    relay.Cut();
    server.Send("this record is cut short\n");
    // Waits for either outcome, so a wrongly reported close fails the check below directly and not
    // by timeout.
    ASSERT_TRUE(owner.WaitFor([&] { return !owner.ioErrors.empty() || owner.closes > 0; }));
    EXPECT_TRUE(relay.didCut());
    EXPECT_EQ(0, owner.closes) << "a cut stream must not look like an orderly close";
    ASSERT_EQ(1u, owner.ioErrors.size());
    EXPECT_NE(std::string::npos, owner.ioErrors[0].find("middle")) << owner.ioErrors[0];
    EXPECT_TRUE(owner.Failed());
    EXPECT_TRUE(Eventually([&] { return TransportOf(c)->cancelled.load(); }));
}

TEST_F(SecureSocketTest, FailedTcpConnectStoresANonZeroResultFirst) {
    uint16_t port = 0;
    // Listening and closing again yields a port number that was just free, so the connect is
    // refused quickly instead of waiting for an answer.
    int fd = ListenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    ::close(fd);  // nobody listens there now

    ASSERT_NE(nullptr, ConnectSecureSocket(&owner, nullptr, "127.0.0.1", port, &permission));
    ASSERT_TRUE(owner.WaitFor([&] { return !owner.ioErrors.empty(); }));
    EXPECT_TRUE(owner.resultSetAtError);
    EXPECT_EQ(kSslNoConnection, owner.getConnectionResult());
    EXPECT_EQ(0, owner.connects);
}

// A server whose connections complete but who never reads them: the handshake waits for an
// answer five times a second long and then fails as a handshake, not as a connect.
TEST_F(SecureSocketTest, AServerSilentThroughTheHandshakeFailsIt) {
    uint16_t port = 0;
    // The system completes TCP connects for a listening socket even when nobody accepts them. The
    // descriptor stays open until the error has come, since closing it earlier would reset the
    // connection and end the handshake for another reason.
    const int fd = ListenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    ASSERT_NE(nullptr, ConnectSecureSocket(&owner, nullptr, "127.0.0.1", port, &permission));
    ASSERT_TRUE(owner.WaitFor([&] { return !owner.ioErrors.empty(); }));
    EXPECT_TRUE(owner.resultSetAtError);
    EXPECT_EQ(kSslHandshakeFailed, owner.getConnectionResult());
    EXPECT_EQ(0, owner.connects);
    ::close(fd);
}

TEST_F(SecureSocketTest, DeniedPermissionIsASecurityErrorAndStartsNothing) {
    permission.mode = Permission::kDeny;
    SecureSocketConnection* c = ConnectSecureSocket(&owner, nullptr, "127.0.0.1", 9, &permission);
    ASSERT_NE(nullptr, c);
    // No wait is needed: Permission denies inside the request, so the error is already noted when
    // ConnectSecureSocket returns. It returns a connection all the same, and only the owner's link
    // to it is cleared.
    ASSERT_EQ(1u, owner.securityErrors.size());
    EXPECT_NE(std::string::npos, owner.securityErrors[0].find("tlssocket://127.0.0.1:9"));
    EXPECT_EQ(nullptr, owner.connection);
    EXPECT_TRUE(owner.Failed());
    // A denial is no connect result. The script gets the security error, while the result stays
    // unset because nothing was tried.
    EXPECT_FALSE(owner.getConnectionResultSet());
    EXPECT_TRUE(TransportOf(c)->cancelled.load());
    EXPECT_TRUE(TransportOf(c)->idle.load()) << "no worker may have started";
}

TEST_F(SecureSocketTest, AnswerForAClosedTransportIsDropped) {
    permission.mode = Permission::kHold;
    SecureSocketConnection* c = ConnectSecureSocket(&owner, nullptr, "127.0.0.1", 9, &permission);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(1u, permission.held.size());
    SecureSocketTransport* t = TransportOf(c);
    // The request names its transport by id. Once Close has made that id impossible to find in the
    // registry, a late answer has nobody to go to, although the transport object itself is still
    // there to be inspected below.
    EXPECT_EQ(t->id, permission.held[0]->requesterId);
    EXPECT_TRUE(permission.held[0]->secureSocket);
    c->Close();
    EXPECT_EQ(nullptr, registry->FindById(t->id));
    UrlPermissionRequest::Complete(std::move(permission.held[0]), true);
    EXPECT_TRUE(t->idle.load()) << "the answer must not start a connect";
    EXPECT_TRUE(owner.ioErrors.empty());
    EXPECT_TRUE(owner.securityErrors.empty());
}

// A transport that counts the registry's cancels.
class CountingTransport final : public SecureSocketTransport {
public:
    CountingTransport() : SecureSocketTransport(nullptr) {}
    // Replaces the inherited reaction with a count, so a second Close that cancelled again would
    // show as 2.
    void OnCancel() override { ++cancels; }
    int cancels = 0;
};

TEST_F(SecureSocketTest, ClosingTwiceDetachesAndCancelsOnce) {
    auto* t = new CountingTransport;
    auto* c = new SecureSocketConnection(&owner);
    // These three links stand in for what ConnectSecureSocket sets up. No worker or network is
    // involved, and the registry frees the transport, and the connection with it, in TearDown.
    t->connection = c;
    c->transport = t;
    owner.connection = c;

    c->Close();
    EXPECT_EQ(nullptr, owner.connection);
    EXPECT_EQ(1, t->cancels);
    // The secure close keeps its link: the transport owns the connection.
    EXPECT_EQ(t, c->transport);
    // Used as a marker: if the second Close reached the owner and reset its state, the flag would
    // not still be true afterwards.
    owner.connectionFailed = true;  // a second close must not touch the owner again
    c->Close();
    EXPECT_TRUE(owner.connectionFailed);
    EXPECT_EQ(1, t->cancels);
    // Late connect results change nothing on a detached script object.
    t->OnConnectResult(true);
    EXPECT_FALSE(owner.getConnectionResultSet());
    EXPECT_TRUE(owner.ioErrors.empty());
}

// Nobody calls Close here, so the deletion itself has to clear the owner's pointer, which would
// otherwise be left pointing at a freed connection. Being detached this way does not count as a
// failure.
TEST_F(SecureSocketTest, DeletingTheTransportDetachesTheScriptObjectFirst) {
    auto* t = new SecureSocketTransport(nullptr);
    auto* c = new SecureSocketConnection(&owner);
    t->connection = c;
    c->transport = t;
    owner.connection = c;
    t->Cancel();
    registry->Purge(nullptr);  // idle and cancelled: deleted, with its connection
    EXPECT_EQ(nullptr, owner.connection);
    EXPECT_FALSE(owner.Failed());
}

// A connection that records the calls it gets.
class RecordingConnection final : public SecureSocketConnection {
public:
    explicit RecordingConnection(SocketOwner* o) : SecureSocketConnection(o) {}
    void OnConnectResult(bool failed) override { calls.push_back("connect " + std::to_string(failed)); }
    void OnClosed() override { calls.push_back("closed"); }
    void OnOutputProgress(uint32_t p, uint32_t t) override {
        calls.push_back("progress " + std::to_string(p) + " " + std::to_string(t));
    }
    void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) override {
        // Null bytes are written as "-", which keeps a null pointer apart from an empty block:
        // three good bytes give "data 0 abc 3", a failure without data gives "data 1 - 0".
        calls.push_back("data " + std::to_string(failed) + " " + (bytes ? std::string(bytes, bytes + length) : "-") +
                        " " + std::to_string(length));
    }
    std::vector<std::string> calls;
};

TEST_F(SecureSocketTest, TransportEventsReachTheConnectionUnchanged) {
    auto* t = new SecureSocketTransport(nullptr);
    auto* c = new RecordingConnection(&owner);
    t->connection = c;
    c->transport = t;
    owner.connection = c;
    const uint8_t bytes[] = {'a', 'b', 'c'};
    struct Event {
        std::function<void()> raise;
        const char* expected;
    };
    // Each row raises one event and names the one call it must cause. The total of 4000000000 lies
    // above 2147483647, so a value passed through a signed 32-bit type on the way would come out
    // changed.
    const Event events[] = {
        {[&] { t->OnConnectResult(false); }, "connect 0"},
        {[&] { t->OnConnectResult(true); }, "connect 1"},
        {[&] { t->OnClosed(); }, "closed"},
        {[&] { t->OnOutputProgress(7, 4000000000u); }, "progress 7 4000000000"},
        {[&] { t->OnDataReceived(false, bytes, 3); }, "data 0 abc 3"},
        {[&] { t->OnDataReceived(true, nullptr, 0); }, "data 1 - 0"},
    };
    for (const Event& e : events) {
        c->calls.clear();
        e.raise();
        ASSERT_EQ(1u, c->calls.size());
        EXPECT_EQ(e.expected, c->calls[0]);
    }
    c->Close();
}

// The process's socket buffer count holds each buffer's bytes while they wait, and
// lets them go when they are sent, read or the buffer goes.
TEST_F(SecureSocketTest, SocketBuffersAreCountedWhileTheyHoldBytes) {
    const std::vector<uint8_t> bytes(100, 'x');
    const uint64_t base = SocketBufferBytes();
    struct Case {
        const char* buffer;
        // Fills a buffer with the bytes; answers what takes them away again.
        std::function<std::function<void()>()> fill;
    } cases[] = {
        {"output queued for the peer",
         [&] {
             // Never connected, so the bytes can only queue. The transport is the registry's to
             // free and is released through Cancel and Purge, while the bare connections in the
             // other rows are deleted directly.
             auto* t = new SecureSocketTransport(nullptr);
             EXPECT_TRUE(t->Send(bytes.data(), uint32_t(bytes.size())));
             return std::function<void()>([this, t] {
                 t->Cancel();
                 registry->Purge(nullptr);
             });
         }},
        {"script output before a flush",
         [&] {
             auto* c = new SecureSocketConnection(&owner);
             c->write(bytes.data(), uint32_t(bytes.size()));
             return std::function<void()>([c] { delete c; });
         }},
        {"received bytes nobody read",
         [&] {
             auto* c = new SecureSocketConnection(&owner);
             c->OnDataReceived(false, bytes.data(), uint32_t(bytes.size()));
             return std::function<void()>([c] { delete c; });
         }},
        {"received bytes, then read",
         [&] {
             auto* c = new SecureSocketConnection(&owner);
             c->OnDataReceived(false, bytes.data(), uint32_t(bytes.size()));
             return std::function<void()>([c, &base] {
                 // Reads in two steps, 60 and then 40 of the 100 bytes, and compares the count
                 // before the delete. This shows that reading itself gives the bytes back, not
                 // just the end of the connection.
                 std::vector<uint8_t> into(100);
                 c->read(into.data(), 60);
                 EXPECT_EQ(40u, c->available());
                 c->read(into.data(), 40);
                 EXPECT_EQ(0u, c->available());
                 EXPECT_EQ(base, SocketBufferBytes()) << "read out, yet still counted";
                 delete c;
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        // Taken anew for each row, so a row that leaves bytes counted fails alone and does not
        // upset the rows after it.
        const uint64_t before = SocketBufferBytes();
        std::function<void()> release = c.fill();
        EXPECT_EQ(before + bytes.size(), SocketBufferBytes());
        release();
        EXPECT_EQ(before, SocketBufferBytes());
    }
}

}  // namespace
