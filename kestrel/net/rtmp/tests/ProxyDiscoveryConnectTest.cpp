// A connect with a discovery zone asks the local network for a proxy first and goes to the
// proxy that answers; without an answer it goes straight to the server, or fails when the
// content requires a proxy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/NetConnection.h"

namespace {

// Records where each transport was asked to connect; `refused` is a host it cannot reach.
class RecordingTransport : public RtmpTransport {
public:
    RecordingTransport(std::vector<std::string>* log, std::string refused) : log_(log), refused_(std::move(refused)) {}
    bool Connect(const std::string& host, uint16_t port, Listener*) override {
        log_->push_back(host + ":" + std::to_string(port));
        return host != refused_;
    }
    bool Send(const uint8_t*, size_t) override { return true; }
    size_t QueuedOutput() override { return 0; }
    void Close() override {}

private:
    std::vector<std::string>* log_;
    std::string refused_;
};

class RecordingTransports : public RtmpTransportFactory {
public:
    std::unique_ptr<RtmpTransport> CreateTransport(bool) override {
        return std::make_unique<RecordingTransport>(&connects, refused);
    }
    std::vector<std::string> connects;
    std::string refused;
};

struct Statuses : NetConnection::Client {
    void OnNetStatus(const NetConnection::Status& s) override { codes.push_back(s.code); }
    std::vector<std::string> codes;
};

struct Case {
    const char* url;
    int32_t zone;
    bool required;
    const char* answerHost;  // null: nobody answers
    int32_t answerPort;
    const char* refused;
    bool asked;
    bool connects;
    std::vector<std::string> attempts;
    const char* kept;
    int32_t waitMs;
};

TEST(ProxyDiscoveryConnect, TheZoneDecidesWhetherAndWhereTheConnectionGoes) {
    const Case cases[] = {
        // An answer: the proxy stands in for the server, and the connection keeps it.
        {"rtmp://media.example/app", 7, false, "proxy.lan", 3128, "", true, true, {"proxy.lan:3128"},
         "proxy.lan:3128", 100},
        // An answer that names no port leaves the server's.
        {"rtmp://media.example:1940/app", 7, false, "proxy.lan", -1, "", true, true, {"proxy.lan:1940"},
         "proxy.lan:1940", 100},
        // A proxy that cannot be reached: straight to the server after all.
        {"rtmp://media.example/app", 7, false, "proxy.lan", 3128, "proxy.lan", true, true,
         {"proxy.lan:3128", "media.example:1935"}, "", 100},
        // No answer: straight to the server, or no connection when a proxy is required.
        {"rtmp://media.example/app", 7, false, nullptr, 0, "", true, true, {"media.example:1935"}, "", 100},
        {"rtmp://media.example/app", 7, true, nullptr, 0, "", true, false, {}, "", 250},
        // No zone, or this machine: nobody is asked.
        {"rtmp://media.example/app", -1, true, "proxy.lan", 3128, "", false, true, {"media.example:1935"}, "", 0},
        {"rtmp://LocalHost/app", 7, false, "proxy.lan", 3128, "", false, true, {"LocalHost:1935"}, "", 0},
        {"rtmp://[::1]/app", 7, false, "proxy.lan", 3128, "", false, true, {"::1:1935"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " zone " + std::to_string(c.zone));
        RecordingTransports transports;
        transports.refused = c.refused;
        std::vector<RtmpTransportFactory::ProxyQuery> queries;
        transports.discoverProxy = [&](const RtmpTransportFactory::ProxyQuery& q, std::string* host, int32_t* port) {
            queries.push_back(q);
            if (!c.answerHost) return false;
            *host = c.answerHost;
            *port = c.answerPort;
            return true;
        };
        Statuses statuses;
        NetConnection connection(&transports, &statuses);
        NetConnection::ConnectParameters parameters;
        parameters.discoveryZone = c.zone;
        parameters.proxyRequired = c.required;
        EXPECT_EQ(c.connects, connection.Connect(c.url, parameters));
        EXPECT_EQ(c.attempts, transports.connects);
        EXPECT_EQ(c.kept, connection.DiscoveredProxy());
        ASSERT_EQ(c.asked ? 1u : 0u, queries.size());
        if (c.asked) {
            EXPECT_EQ(c.url, queries[0].uri);
            EXPECT_EQ(c.zone, queries[0].zone);
            EXPECT_EQ(67, queries[0].port);
            EXPECT_EQ(c.waitMs, queries[0].waitMs);
        }
        connection.Close();
    }
}

}  // namespace
