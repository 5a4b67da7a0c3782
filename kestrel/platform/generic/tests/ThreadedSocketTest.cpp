// A threaded socket against a loopback server of the case's own that sends a block and closes:
// the events of one connection in order, the pieces its data arrives in, and a second connect
// refused while one stands.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/OneConnectionServer.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/platform/generic/PolicySocket.h"
#include "kestrel/platform/generic/ThreadedSocket.h"

namespace {

class RecordingSocket final : public ThreadedSocket {
public:
    explicit RecordingSocket(CorePlayer* player = nullptr) : ThreadedSocket(player) {}
    ~RecordingSocket() override { StopWorker(); }
    void OnConnectResult(bool failed) override { Note(failed ? "connect failed" : "connected"); }
    void OnClosed() override { Note("closed"); }
    void OnDataReceived(bool error, const uint8_t* bytes, uint32_t length) override {
        std::lock_guard<std::mutex> hold(lock);
        threads.push_back(std::this_thread::get_id());
        if (error) {
            events.push_back("error");
        } else {
            received.append(reinterpret_cast<const char*>(bytes), length);
            largestPiece = std::max(largestPiece, length);
        }
        changed.notify_all();
    }
    void Note(const char* event) {
        std::lock_guard<std::mutex> hold(lock);
        threads.push_back(std::this_thread::get_id());
        events.emplace_back(event);
        changed.notify_all();
    }
    // Polls, as the player's idle step does, until the events end with `last` and the socket
    // has been cancelled, which comes right after the closing event (with a bound against a
    // hang).
    bool WaitFor(const std::string& last) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < giveUp) {
            Poll();
            {
                std::lock_guard<std::mutex> hold(lock);
                if (!events.empty() && events.back() == last && cancelled.load()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Waits until the connect worker has ended, without polling.
    bool WaitForWorker() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!idle.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return idle.load();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    // The thread each event was raised on.
    std::vector<std::thread::id> threads;
    std::string received;
    uint32_t largestPiece = 0;
};

class ThreadedSocketTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        registry_ = std::make_unique<IdentifiedObjectList>();
    }
    void TearDown() override {
        registry_->ClosePlayerObjects(nullptr);
        registry_.reset();
        CoreHeapFixture::TearDown();
    }
    std::unique_ptr<IdentifiedObjectList> registry_;
};

TEST_F(ThreadedSocketTest, AConnectionsEventsComeOnceEachAndItsDataInPiecesOfItsLimit) {
    std::string block(300000, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char('a' + i % 26);
    for (int32_t version : {8, 9}) {
        SCOPED_TRACE(version);
        // Sends the block and closes.
        OneConnectionServer server([&block](int fd, OneConnectionServer&) { OneConnectionServer::Send(fd, block); });
        ASSERT_NE(server.port(), 0);
        auto* socket = new RecordingSocket;
        socket->SetReceiveLimit(ThreadedSocket::ReceiveLimitForVersion(version));
        ASSERT_TRUE(socket->ConnectByName("127.0.0.1", uint16_t(server.port())));
        // One connect at a time.
        EXPECT_FALSE(socket->ConnectByName("127.0.0.1", uint16_t(server.port())));
        ASSERT_TRUE(socket->WaitFor("closed"));
        std::lock_guard<std::mutex> hold(socket->lock);
        EXPECT_EQ(socket->events, (std::vector<std::string>{"connected", "closed"}));
        EXPECT_EQ(socket->received, block);
        EXPECT_LE(socket->largestPiece, version <= 8 ? 1024u : 65536u);
        // Every event is raised by the poll, on the thread that polls.
        for (const std::thread::id& t : socket->threads) EXPECT_EQ(t, std::this_thread::get_id());
        // The peer's close leaves the socket closed and cancelled, for the registry to free.
        EXPECT_EQ(socket->GetState(), NetSocket::kClosed);
        EXPECT_TRUE(socket->cancelled.load());
    }
}

// A player link whose player runs a movie of the case's version, the registry being the case's.
struct VersionLink {
    static inline IdentifiedObjectList* registry = nullptr;
    static inline int32_t version = 0;
    static constexpr IdentifiedObjectPlayerLink kLink = {
        [](CorePlayer*) { return registry; },
        [](CorePlayer*, ObjectEventNode*) {},
        [](CorePlayer*) {},
        [](CorePlayer*) { return int32_t(0); },
        [](CorePlayer*) { return false; },
        [](CorePlayer*) { return version; },
    };
};

TEST_F(ThreadedSocketTest, ASocketNotToldItsLimitTakesItFromItsPlayersMovieVersion) {
    const struct {
        int32_t version;
        uint32_t limit;
    } cases[] = {{6, 1024}, {8, 1024}, {9, 65536}, {32, 65536}};
    const IdentifiedObjectPlayerLink* before = CurrentIdentifiedObjectPlayerLink();
    VersionLink::registry = registry_.get();
    SetIdentifiedObjectPlayerLink(&VersionLink::kLink);
    int playerStandIn = 0;
    CorePlayer* player = reinterpret_cast<CorePlayer*>(&playerStandIn);
    for (const auto& c : cases) {
        VersionLink::version = c.version;
        const std::string block(200000, 'k');
        OneConnectionServer server([&block](int fd, OneConnectionServer&) { OneConnectionServer::Send(fd, block); });
        ASSERT_NE(server.port(), 0);
        auto* socket = new RecordingSocket(player);
        ASSERT_TRUE(socket->ConnectByName("127.0.0.1", uint16_t(server.port())));
        EXPECT_EQ(socket->ReceiveLimit(), c.limit) << c.version;
        ASSERT_TRUE(socket->WaitFor("closed")) << c.version;
        std::lock_guard<std::mutex> hold(socket->lock);
        EXPECT_EQ(socket->received, block) << c.version;
        EXPECT_LE(socket->largestPiece, c.limit) << c.version;
    }
    registry_->ClosePlayerObjects(player);
    SetIdentifiedObjectPlayerLink(before);
}

TEST_F(ThreadedSocketTest, AConnectToNothingFailsOnceAndClosesTheSocket) {
    const int port = UnusedPort();
    ASSERT_NE(port, 0);
    auto* socket = new RecordingSocket;
    ASSERT_TRUE(socket->ConnectToAddress("127.0.0.1", "localhost", uint16_t(port)));
    ASSERT_TRUE(socket->WaitFor("connect failed"));
    std::lock_guard<std::mutex> hold(socket->lock);
    EXPECT_EQ(socket->events, (std::vector<std::string>{"connect failed"}));
    EXPECT_EQ(socket->GetHost(), "localhost");
    EXPECT_TRUE(socket->cancelled.load());
}

// A listener that never accepts, with its queue filled: a further connect gets no answer.
class UnansweringListener {
public:
    UnansweringListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        // Connects that complete fill the queue; the first that does not shows it is full.
        for (int i = 0; i < 16 && !full_; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(c);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), n) == 0) continue;
            pollfd p{c, POLLOUT, 0};
            full_ = ::poll(&p, 1, 200) == 0;
        }
        port_ = ntohs(a.sin_port);
    }
    ~UnansweringListener() {
        for (int c : fillers_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t port() const { return full_ ? port_ : 0; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

// A connect that nobody answers fails once its time is up, and bytes queued meanwhile do not
// make it count as connected.
TEST_F(ThreadedSocketTest, AConnectNobodyAnswersFailsAtItsTimeEvenWithBytesQueued) {
    UnansweringListener listener;
    ASSERT_NE(listener.port(), 0);
    auto* socket = new RecordingSocket;
    socket->SetConnectTimeout(300);
    ASSERT_TRUE(socket->ConnectByName("127.0.0.1", listener.port()));
    const uint8_t hello[] = {'h', 'i'};
    EXPECT_TRUE(socket->Send(hello, 2));
    ASSERT_TRUE(socket->WaitFor("connect failed"));
    std::lock_guard<std::mutex> hold(socket->lock);
    EXPECT_EQ(socket->events, (std::vector<std::string>{"connect failed"}));
    EXPECT_NE(socket->LastError().find("300 ms"), std::string::npos) << socket->LastError();
}

// The connect runs on the worker, but what it found is told only at the poll after it: a
// socket nobody polls hears nothing, and bytes queued for a known address wait for the connect.
TEST_F(ThreadedSocketTest, TheOutcomeOfTheConnectWaitsForThePoll) {
    std::string heard;
    std::mutex heardLock;
    OneConnectionServer server([&](int fd, OneConnectionServer& self) {
        char buffer[16];
        std::string got;
        while (got.size() < 3 && self.Wait(fd)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        std::lock_guard<std::mutex> hold(heardLock);
        heard = got;
    });
    ASSERT_NE(server.port(), 0);
    auto* socket = new RecordingSocket;
    ASSERT_TRUE(socket->ConnectToAddress("127.0.0.1", "localhost", uint16_t(server.port())));
    EXPECT_EQ(socket->GetState(), NetSocket::kConnectingToAddress);
    // Queued while connecting to the address: nothing goes out before the connect stands.
    const uint8_t hey[] = {'h', 'e', 'y'};
    EXPECT_TRUE(socket->Send(hey, 3));
    ASSERT_TRUE(socket->WaitForWorker());
    {
        std::lock_guard<std::mutex> hold(socket->lock);
        EXPECT_TRUE(socket->events.empty());
    }
    EXPECT_EQ(socket->GetState(), NetSocket::kConnectingToAddress);
    EXPECT_EQ(socket->QueuedOutput(), 3u);
    // The server reads the three bytes and closes: the poll tells the connect, sends the
    // bytes, and then hears the close.
    ASSERT_TRUE(socket->WaitFor("closed"));
    std::lock_guard<std::mutex> hold(socket->lock);
    EXPECT_EQ(socket->events, (std::vector<std::string>{"connected", "closed"}));
    std::lock_guard<std::mutex> told(heardLock);
    EXPECT_EQ(heard, "hey");
}

// A policy-server connection: at the server's address when a master policy told it, whatever
// the name leads to (here: nowhere; the name stays the connection's own for a secure
// handshake), else by the name. Whether the server's one connection came.
bool PolicyConnectionReaches(const std::string& address, const std::string& host) {
    std::atomic<bool> accepted{false};
    OneConnectionServer server([&accepted](int, OneConnectionServer&) { accepted = true; });
    if (server.port() == 0) return false;
    PolicySocketReader reader(nullptr, nullptr);
    std::unique_ptr<PolicySocketLink> link = OpenPolicySocket(nullptr, reader, address, host, server.port(), false);
    if (!link) return false;
    // Bounded against a hang only.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!accepted.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return accepted.load();
}

TEST_F(ThreadedSocketTest, APolicyConnectionGoesToTheKnownAddressElseByTheName) {
    EXPECT_TRUE(PolicyConnectionReaches("127.0.0.1", "policy.invalid"));
    EXPECT_TRUE(PolicyConnectionReaches("", "127.0.0.1"));
    PolicySocketReader reader(nullptr, nullptr);
    EXPECT_EQ(OpenPolicySocket(nullptr, reader, "", "", 843, false), nullptr);
}

}  // namespace
