// The player's side of its policy files: HTTP-family files load through its own streams as
// data loads of the player itself, socket policy servers through the platform's connections,
// and the manager's log lines go to the policy-file log.
#include <memory>

#include "host/NetworkInterfaces.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetContext.h"

namespace {

constexpr size_t kMaxPolicyLogLines = 256;

// Hears the end of one policy load; the manager's player may have gone by then.
class PolicyLoadListener final : public DataLoadListener {
public:
    PolicyLoadListener(std::shared_ptr<bool> alive, PolicyFileManager* manager, std::string url)
        : alive_(std::move(alive)), manager_(manager), url_(std::move(url)) {}
    void OnDataProgress(int64_t, int64_t) override {}
    void OnDataHTTPStatus(int32_t) override {}
    void OnDataResponse(const std::string& finalURL, const std::vector<std::pair<std::string, std::string>>& headers,
                        bool haveHeaders) override {
        finalURL_ = finalURL;
        headers_ = headers;
        haveHeaders_ = haveHeaders;
    }
    void OnDataLoaded(const std::string* text) override {
        if (done_ || !*alive_) return;
        done_ = true;
        manager_->OnHTTPPolicyLoaded(url_, finalURL_.empty() ? url_ : finalURL_, text != nullptr,
                                     text ? *text : std::string(), haveHeaders_ ? &headers_ : nullptr);
    }

private:
    std::shared_ptr<bool> alive_;
    PolicyFileManager* manager_;
    std::string url_;
    std::string finalURL_;
    PolicyHeaders headers_;
    bool haveHeaders_ = false;
    bool done_ = false;
};

class CorePlayerPolicyTransport final : public PolicyFileTransport {
public:
    explicit CorePlayerPolicyTransport(CorePlayer& player) : player_(player) {}
    ~CorePlayerPolicyTransport() override { *alive_ = false; }

    bool StartHTTPPolicyLoad(const std::string& url) override {
        auto listener = std::make_shared<PolicyLoadListener>(alive_, &player_.policyFiles, url);
        // Whatever becomes of the stream, the listener hears of its end (a load that cannot
        // start fails at once).
        player_.LoadURL(url, LoadTarget::Object(listener), loadflags::kVariables, nullptr);
        return true;
    }
    bool StartNetContextPolicyLoad(const std::string& url) override {
        // Made when needed; the answer comes back through the context's service step.
        if (!player_.GetINet()) return false;
        PlayerNetContext* context = player_.NetContextIfMade();
        return context && context->SendRequest(std::string(), std::string(), url, true);
    }
    std::unique_ptr<PolicySocketLink> OpenPolicySocket(PolicySocketReader& reader, const std::string& address,
                                                       const std::string& host, int32_t port, bool tls) override {
        if (!player_.policySocketFactory) return nullptr;
        return player_.policySocketFactory(&player_, reader, address, host, port, tls);
    }

private:
    CorePlayer& player_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

void CorePlayer::LinkPolicyFiles() {
    policyTransport_ = std::make_unique<CorePlayerPolicyTransport>(*this);
    policyFiles.transport = policyTransport_.get();
    policyFiles.clock = [this] { return GetTime(); };
    policyFiles.log = [this](int32_t level, int32_t id, const std::vector<std::string>& args) {
        std::string line = std::to_string(level) + " " + std::to_string(id);
        for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : " ") + args[i];
        if (policyLog.size() >= kMaxPolicyLogLines) policyLog.erase(policyLog.begin());
        policyLog.push_back(line);
        const char* a[3] = {"", "", ""};
        for (size_t i = 0; i < args.size() && i < 3; ++i) a[i] = args[i].c_str();
        PlatformGlobals* g = Globals();
        LogPolicyFileMessage(level, id, g && g->policyFileLog ? 1 : 0, a[0], a[1], a[2]);
    };
    // A socket policy server on one of this machine's own addresses may say "secure".
    policyFiles.isLocalAddress = [](const std::string& text) {
        SocketAddress address;
        return address.SetFromText(text.c_str(), 0) && NetworkInterfaces().IsLocalAddress(address);
    };
    security.policyCheck = [this](std::unique_ptr<UrlPermissionRequest> request) {
        policyFiles.CheckRequest(std::move(request));
    };
    security.checkDataTarget = [this](const std::string& url, const SecurityContext* context) {
        return CheckGetURLTarget(url, context, kCheckDataLoad);
    };
    security.loadPolicyFile = [this](const std::string& url, const std::shared_ptr<SecurityContext>& context) {
        policyFiles.LoadPolicyFile(url, context);
    };
}
