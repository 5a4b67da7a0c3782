/*
 * Puts a PolicyFileManager between the player's policyCheck hook and a fake transport, so a
 * request that ResolveRequestURL cannot settle itself ends in manager.CheckRequest. A test asks
 * through the fixture, calls ServicePolicyFiles so the manager starts its loads and connections,
 * then plays the server by answering the recorded URL or reader. The verdict arrives through a
 * shared int that the request's callback sets. The manager holds pointers to the table and the
 * transport and calls back into the fixture's clock and log, so it is cleared in TearDown while
 * these still exist.
 */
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
        // Appends by length, so zero bytes inside a message are kept in the string.
        void Write(const uint8_t* bytes, size_t length) override {
            written.append(reinterpret_cast<const char*>(bytes), length);
        }
        void Close() override { closed = true; }
        // Nothing is queued here; the test hands data to the reader itself.
        void Deliver() override {}
    };
    // Both pointers are borrowed: the link belongs to whoever took the unique_ptr from
    // OpenPolicySocket, and the reader to the caller. Neither may be used after its owner has let
    // it go.
    struct Opened {
        PolicySocketReader* reader;
        std::string address;  // empty: by the name
        std::string host;
        int32_t port;
        bool tls;
        Link* link;
    };

    bool StartHTTPPolicyLoad(const std::string& url) override {
        // Nothing is fetched. The load stays open until the test reports its end through
        // OnHTTPPolicyLoaded.
        httpLoads.push_back(url);
        return true;
    }
    std::unique_ptr<PolicySocketLink> OpenPolicySocket(PolicySocketReader& reader, const std::string& address,
                                                       const std::string& host, int32_t port, bool tls) override {
        auto link = std::make_unique<Link>();
        // The raw pointer is taken before ownership leaves with the return; moving the unique_ptr
        // does not move the Link, so the record still points at the right object.
        sockets.push_back({&reader, address, host, port, tls, link.get()});
        return link;
    }

    std::vector<std::string> httpLoads;
    std::vector<Opened> sockets;
};

class PolicyTestFixture : public SecurityTestFixture {
protected:
    void SetUp() override {
        // The base class must run first, as it initialises the table the manager was built on.
        SecurityTestFixture::SetUp();
        manager.transport = &transport;
        // Reads the member at each call, so a test moves time forward by assigning to now.
        manager.clock = [this] { return now; };
        manager.log = [this](int32_t level, int32_t id, const std::vector<std::string>& args) {
            std::string line = std::to_string(level) + " " + std::to_string(id);
            // Arguments follow a space and are split by bars: level 1, id 2 and arguments a and b
            // give "1 2 a|b"; without arguments the line is "1 2".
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
        // Shared with the callback, because the answer may come during this call or long after it;
        // a test may also drop its own copy early.
        auto verdict = std::make_shared<int>(0);
        auto r = std::make_unique<UrlPermissionRequest>(
            &player, movie, [verdict](UrlPermissionRequest&, bool allowed) { *verdict = allowed ? 1 : -1; },
            movie->url.url, target, movie->url.url, target, matchMode, true, false);
        // These fields must be set before ResolveRequestURL, which takes the request over and may
        // settle it at once.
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
    // The movie asks for `target`; the first policy connection reaches `peer` and reads a master
    // that grants the target's port to everyone. The request's verdict.
    std::shared_ptr<int> AskGrantedByMasterAt(const std::shared_ptr<SecurityContext>& movie,
                                              const std::string& target, const std::string& peer,
                                              const std::string& port);
    // The movie asks for `target`; the policy connection the next service opens, connected (null
    // when none opened).
    PolicySocketReader* AskAndConnect(const std::shared_ptr<SecurityContext>& movie, const std::string& target,
                                      std::shared_ptr<int>* verdict) {
        // Exactly one new connection counts: if the service opens none or several, the result is
        // null and no reader is connected.
        const size_t opened = transport.sockets.size();
        *verdict = Ask(movie, target);
        manager.ServicePolicyFiles();
        if (transport.sockets.size() != opened + 1) return nullptr;
        PolicySocketReader* reader = transport.sockets.back().reader;
        reader->OnConnect(false);
        return reader;
    }
    // Matches only at the start of a line, so the prefix "1 2" also finds "1 20 a"; end the prefix
    // with a space to pin the id.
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

// Works on the first connection ever recorded, not the latest, so it suits a test that has opened
// none before. When no connection opens, the request's verdict comes back as it stands.
inline std::shared_ptr<int> PolicyTestFixture::AskGrantedByMasterAt(const std::shared_ptr<SecurityContext>& movie,
                                                                     const std::string& target,
                                                                     const std::string& peer, const std::string& port) {
    auto verdict = Ask(movie, target);
    manager.ServicePolicyFiles();
    if (transport.sockets.empty()) return verdict;
    // The peer must be in place before OnConnect, so that the reader can already see the address
    // when it is told of the connection.
    transport.sockets[0].link->peer = peer;
    transport.sockets[0].reader->OnConnect(false);
    const std::string grant = PolicyDocument("<allow-access-from domain=\"*\" to-ports=\"" + port + "\"/>");
    // The length takes in the string's closing zero byte, which ends a message in the policy
    // socket protocol.
    transport.sockets[0].reader->OnData(false, reinterpret_cast<const uint8_t*>(grant.c_str()),
                                        int32_t(grant.size() + 1));
    manager.ServicePolicyFiles();
    return verdict;
}
