// The HTTP tunnel over a connection of the test's own: a server that lets a request go
// unanswered ends the tunnel instead of holding it open for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/net/rtmp/RtmptTunnel.h"

namespace {

// Connects at once (on a thread of its own, as a socket would) and answers only the "open"
// request, with a session id, when answerOpen; that request's bytes take sendingMs to leave.
class SilentServer : public RtmpTransport {
public:
    SilentServer(bool answerOpen, int32_t sendingMs) : answerOpen_(answerOpen), sendingMs_(sendingMs) {}
    ~SilentServer() override {
        for (std::thread& t : threads_) t.join();
    }
    bool Connect(const std::string&, uint16_t, Listener* listener) override {
        listener_ = listener;
        threads_.emplace_back([this] { listener_->OnTransportConnected(false, {}); });
        return true;
    }
    bool Send(const uint8_t* bytes, size_t length) override {
        const std::string request(reinterpret_cast<const char*>(bytes), length);
        if (request.rfind("POST /open/", 0) != 0) return true;
        sentUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendingMs_);
        if (answerOpen_)
            threads_.emplace_back([this] {
                std::this_thread::sleep_until(sentUntil_.load());
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc12\n";
                listener_->OnTransportData(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
            });
        return true;
    }
    size_t QueuedOutput() override { return std::chrono::steady_clock::now() < sentUntil_.load() ? 1 : 0; }
    void Close() override {}

private:
    bool answerOpen_;
    int32_t sendingMs_;
    std::atomic<std::chrono::steady_clock::time_point> sentUntil_{};
    Listener* listener_ = nullptr;
    // Only the tunnel's threads add to it, one request at a time.
    std::vector<std::thread> threads_;
};

struct Outcome : RtmpTransport::Listener {
    void OnTransportConnected(bool failed, const std::string& why) override {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(failed ? "connect failed: " + why : std::string("connected"));
        changed.notify_all();
    }
    void OnTransportData(const uint8_t*, size_t) override {}
    void OnTransportClosed(const std::string& why) override {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back("closed: " + why);
        changed.notify_all();
    }
    void OnTransportDrained() override {}
    // The events once `count` have come, or after a generous wait.
    std::vector<std::string> Await(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return events.size() >= count; });
        return events;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
};

TEST(RtmptTunnel, ARequestLeftUnansweredEndsTheTunnel) {
    struct Case {
        bool answerOpen;
        int32_t sendingMs;
        std::vector<std::string> events;
    } cases[] = {
        // The session is never given: the connect fails.
        {false, 0, {"connect failed: the tunnel's server did not answer open"}},
        // The session stands, then a poll goes unanswered: the open tunnel closes.
        {true, 0, {"connected", "closed: the tunnel's server did not answer idle"}},
        // The wait starts once the request has left, however long it takes to leave.
        {true, 800, {"connected", "closed: the tunnel's server did not answer idle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answerOpen ? "open answered" : "open unanswered") + " after sending for " +
                     std::to_string(c.sendingMs) + " ms");
        Outcome outcome;
        auto server = std::make_unique<SilentServer>(c.answerOpen, c.sendingMs);
        RtmptTunnel tunnel(std::move(server), "127.0.0.1:80");
        tunnel.SetReplyTimeout(200);
        ASSERT_TRUE(tunnel.Connect("127.0.0.1", 80, &outcome));
        EXPECT_EQ(outcome.Await(c.events.size()), c.events);
        tunnel.Close();
    }
}

}  // namespace

TEST(RtmptTunnel, HostHeaderNamesOnlyAPortOtherThanTheSchemes)
{
    struct Case {
        const char* host;
        uint16_t port;
        bool secure;
        const char* expected;
    };
    const Case cases[] = {
        {"media.example", 80, false, "media.example"},
        {"media.example", 443, false, "media.example:443"},
        {"media.example", 443, true, "media.example"},
        {"media.example", 80, true, "media.example:80"},
        {"media.example", 1935, false, "media.example:1935"},
        {"::1", 80, false, "[::1]"},
        {"fe80::2", 8080, false, "[fe80::2]:8080"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RtmptTunnel::HostHeader(c.host, c.port, c.secure), c.expected) << c.host << " " << c.port;
}
