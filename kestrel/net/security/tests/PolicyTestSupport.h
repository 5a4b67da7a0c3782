#pragma once
// A policy-file manager over a transport the test plays: HTTP loads and policy connections
// are recorded, and the test answers them.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/security/PolicyFileManager.h"
#include "kestrel/net/security/tests/SecurityTestFixture.h"

class RecordingPolicyTransport final : public PolicyFileTransport {
public:
    struct Link final : PolicySocketLink {
        std::string written;
        bool closed = false;
        std::string peer;  // the server's address the connection reached
        std::string PeerAddress() const override { return peer; }
        void Write(const uint8_t* bytes, size_t length) override {
            written.append(reinterpret_cast<const char*>(bytes), length);
        }
        void Close() override { closed = true; }
        void Deliver() override {}
    };
    struct Opened {
        PolicySocketReader* reader;
        std::string host;
        int32_t port;
        bool tls;
        Link* link;
    };

    bool StartHTTPPolicyLoad(const std::string& url) override {
        httpLoads.push_back(url);
        return true;
    }
    std::unique_ptr<PolicySocketLink> OpenPolicySocket(PolicySocketReader& reader, const std::string& host,
                                                       int32_t port, bool tls) override {
        auto link = std::make_unique<Link>();
        sockets.push_back({&reader, host, port, tls, link.get()});
        return link;
    }

    std::vector<std::string> httpLoads;
    std::vector<Opened> sockets;
};

class PolicyTestFixture : public SecurityTestFixture {
protected:
    void SetUp() override {
        SecurityTestFixture::SetUp();
        manager.transport = &transport;
        manager.clock = [this] { return now; };
        manager.log = [this](int32_t level, int32_t id, const std::vector<std::string>& args) {
            std::string line = std::to_string(level) + " " + std::to_string(id);
            for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : " ") + args[i];
            log.push_back(line);
        };
        player.policyCheck = [this](std::unique_ptr<UrlPermissionRequest> r) { manager.CheckRequest(std::move(r)); };
    }
    void TearDown() override { manager.Clear(); }

    // Asks, as the movie, for data at the target (or a socket); the verdict: 0 pending, 1 granted,
    // -1 refused.
    std::shared_ptr<int> Ask(const std::shared_ptr<SecurityContext>& movie, const std::string& target,
                             bool secureSocket = false,
                             int32_t matchMode = UrlPermissionRequest::kMatchExact, int32_t addressOrigin = 0) {
        auto verdict = std::make_shared<int>(0);
        auto r = std::make_unique<UrlPermissionRequest>(
            &player, movie, [verdict](UrlPermissionRequest&, bool allowed) { *verdict = allowed ? 1 : -1; },
            movie->url.url, target, movie->url.url, target, matchMode, true, false);
        r->secureSocket = secureSocket;
        r->addressOrigin = addressOrigin;
        ResolveRequestURL(table, std::move(r));
        return verdict;
    }
    // Answers the HTTP load of `url` with `body` and a content type (none: no header at all).
    void Answer(const std::string& url, const std::string& body, const std::string& contentType = "text/xml",
                const std::string& finalURL = std::string(), PolicyHeaders extra = {}) {
        PolicyHeaders headers = std::move(extra);
        if (!contentType.empty()) headers.push_back({"Content-Type", contentType});
        manager.OnHTTPPolicyLoaded(url, finalURL.empty() ? url : finalURL, true, body, &headers);
    }
    bool Logged(const std::string& prefix) const {
        for (const std::string& l : log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    PolicyFileManager manager{&table};
    RecordingPolicyTransport transport;
    int32_t now = 1000;
    std::vector<std::string> log;
};

inline std::string PolicyDocument(const std::string& body) {
    return "<?xml version=\"1.0\"?><cross-domain-policy>" + body + "</cross-domain-policy>";
}
