#pragma once
// The player's side of the media engine's network layer: the owner its network context is bound
// to, and the host of the HTTP requests the player sends down that road (NetContextRequest).
// Requests are filled on the engine's threads; the service step, on the player's thread, hands
// finished policy-file answers to the policy-file manager and lets finished requests go.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediaengine/net/SharedRef.h"

#include "mediaengine/net/NetContext.h"

class NetContextRequest;
class PolicyFileManager;

class PlayerNetContext final : public NetContext {
public:
    // `userAgent` is the player's own product text; `wake` (any thread) asks the player's thread
    // for a service step, as the end of a request wants one.
    PlayerNetContext(std::string userAgent, std::function<void()> wake);
    // Stops and destroys every request still out.
    ~PlayerNetContext() override;
    PlayerNetContext(const PlayerNetContext&) = delete;
    PlayerNetContext& operator=(const PlayerNetContext&) = delete;

    // The engine context this owner is bound to (one reference, given back by the destructor).
    void Bind(INet* net) { net_ = net; }
    INet* Net() const { return net_; }

    // Sends a GET (no body) or a POST of `body` typed `contentType` to `url`, with the extra
    // header lines given ("Name: value"). A request for the policy files hands its answer to
    // them once done. False when the engine could not start it (nothing stays).
    bool SendRequest(const std::string& contentType, const std::string& body, const std::string& url,
                     bool deliverToPolicyFiles, const std::vector<std::string>& headerLines = {});
    // The player's idle step: the first finished request is handed on (policy files) and
    // destroyed; at most one per call. True when one was.
    bool Service(PolicyFileManager* policyFiles);
    // Requests still in the list, finished or not.
    size_t OutstandingRequests();
    bool HasFinishedRequest();
    // Stops answering for the player: later redirects of its engine loaders are refused.
    void Detach() { detached_ = true; }
    // Judges, on the player's thread, whether a transfer of the engine's that asked for one URL
    // may go on from the URL that answered; `done` hears the verdict, now or later.
    using RedirectCheck =
        std::function<void(const std::string& requested, const std::string& answered, std::function<void(bool)> done)>;
    void SetRedirectCheck(RedirectCheck check) { check_ = std::move(check); }

    // The engine's owner interface.
    UTF8String GetUserAgent() override;
    IHttpConnection* OpenConnection(HttpConnectionListener*, const SharedRef<HTTPRequestRecord>&) override {
        return nullptr;
    }
    void ApproveRedirect(const UTF8String& requestedURL, const UTF8String& finalURL,
                         const SharedRef<IHttpConnection>& connection) override;
    void ReleaseConnection(IHttpConnection* connection) override;

private:
    std::string userAgent_;
    std::function<void()> wake_;
    INet* net_ = nullptr;
    std::atomic<bool> detached_{false};
    std::mutex requestsLock_;
    std::vector<NetContextRequest*> requests_;  // owned

    // Redirect checks: waiting for the player's thread, then waiting for their verdict. A
    // transport its loader lets go of leaves both lists and hears nothing more.
    struct RedirectEntry {
        int64_t id = 0;
        std::string requested;
        std::string answered;
        SharedRef<IHttpConnection> connection;
    };
    void StartRedirectChecks();
    void FinishRedirectCheck(int64_t id, const std::string& answered, bool allowed);
    RedirectCheck check_;
    std::mutex redirectLock_;
    std::vector<RedirectEntry> waiting_;
    std::vector<RedirectEntry> checking_;
    std::vector<std::string> approved_;  // URLs a check let through
    int64_t nextRedirectId_ = 0;
    // A verdict that comes after the context went finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
