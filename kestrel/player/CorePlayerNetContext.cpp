// The player's road through the media engine's network layer: its network context (made with
// the engine's kernel on first use) and the requests that take that road instead of a URL
// stream, sendToURL's and the policy files fetched for the engine's loaders.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlayerNetContext.h"
#include "kestrel/swf/HttpHeaders.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"

namespace {

// The engine's log lines are video details: they go to that log channel.
class MediaEngineLogSink final : public ILogSink {
public:
    void LogFormatted(const char* format, va_list args) override {
        if (!format || !LogChannels::Enabled(kLogExtVideo)) return;
        char line[kLogLineBuffer];
        std::vsnprintf(line, sizeof line, format, args);
        LogPrintf(kLogExtVideo, "%s", line);
    }
};

// The engine's kernel lives from the first player that needs it to the end of the process:
// engine objects of any player may still run on it. The players hold a use of their own, so
// that another user of the engine that made the kernel first cannot end it under them.
void StartMediaEngineKernel() {
    static std::once_flag once;
    std::call_once(once, [] {
        Kernel::Create(0, nullptr, nullptr);
        static MediaEngineLogSink sink;
        if (IKernel* kernel = GetKernel(); kernel && !kernel->GetLogSink()) kernel->SetLogSink(&sink);
    });
}

// Lets the engine's threads ask a player for service until the player lets go.
struct WakeTarget {
    std::mutex lock;
    CorePlayer* player = nullptr;
};

}  // namespace

void CorePlayer::NetContextDeleter::operator()(PlayerNetContext* p) const { delete p; }

std::string CorePlayer::UserAgent() {
    const std::string version = CoreProfiler::kPlayerVersion;
    return "Orvane Kestrel Player " + version.substr(0, version.find(','));
}

INet* CorePlayer::GetINet() {
    if (shutDown_) return nullptr;
    if (!netContext_) {
        auto target = std::make_shared<WakeTarget>();
        target->player = this;
        netContext_.reset(new PlayerNetContext(UserAgent(), [target] {
            std::lock_guard<std::mutex> hold(target->lock);
            if (target->player) target->player->RequestAsyncService();
        }));
        wakeRelease_ = [target] {
            std::lock_guard<std::mutex> hold(target->lock);
            target->player = nullptr;
        };
    }
    if (INet* net = netContext_->Net()) return net;
    // The engine's loads judged for the root movie: an answer from another URL than the one
    // asked for goes on only where the root's content may read it (its policy file, if one is
    // needed, comes down the engine's road too).
    netContext_->SetRedirectCheck([this](const std::string&, const std::string& answered,
                                         std::function<void(bool)> done) {
        ScriptPlayer* root = LayerAtLevel(0);
        if (root) root->AssignSecurityContext();
        if (shutDown_ || !root || !root->securityContext) {
            done(false);
            return;
        }
        auto request = std::make_unique<UrlPermissionRequest>(
            contextTable.player, root->securityContext,
            [done](UrlPermissionRequest&, bool allowed) { done(allowed); }, root->url, answered,
            root->securityContext->GetOriginURLString(), answered, UrlPermissionRequest::kMatchExact, true, false);
        request->viaNetContext = true;
        ResolveRequestURL(contextTable, std::move(request));
    });
    StartMediaEngineKernel();
    // A context of the player's own, bound to its owner object; the context stays for the next
    // attempt when the engine makes none.
    INetImpl* net = INetImpl::Acquire(true, netContext_.get());
    if (!net) return nullptr;
    net->SetOwner(netContext_.get());
    netContext_->Bind(net);
    return net;
}

void CorePlayer::DropNetContext() {
    if (wakeRelease_) wakeRelease_();
    wakeRelease_ = nullptr;
    netContext_.reset();
}

void CorePlayer::ServiceNetContext() {
    if (!netContext_ || shutDown_) return;
    // One finished request per step; more that are finished ask for the next step.
    if (netContext_->Service(&policyFiles) && netContext_->HasFinishedRequest()) RequestAsyncService();
}

void CorePlayer::SendToURL(ScriptPlayer* requester, const std::string& url, bool post, const std::vector<uint8_t>& body,
                           const std::string& headerText) {
    if (shutDown_) return;
    // The checks a data stream makes when it opens: the sandbox's say on the target, and no
    // local file for remote content.
    UrlStreamSecurity security(UrlStreamSecurity::kDataLoad, requester);
    if (URLStream::RefusedByRequester(this, &security, url, false) != URLStream::kNotRefused) return;
    // The sandbox judged the host our parser reads; the transport must not reach another. And
    // the engine's road reaches web servers only.
    const std::string scheme = loadurl::Scheme(url);
    if (HasUnsafeAuthority(url) || (scheme != "http" && scheme != "https")) return;
    std::string contentType;
    std::vector<std::string> lines;
    if (post) HttpHeaders::SplitRequestText(headerText, &contentType, &lines);
    std::string data = post ? std::string(body.begin(), body.end()) : std::string();
    auto send = [this, url, contentType, lines, data]() {
        if (shutDown_ || !GetINet()) return;
        netContext_->SendRequest(contentType, data, url, false, lines);
    };
    if (requester) requester->AssignSecurityContext();
    if (!requester || !requester->securityContext) {
        send();
        return;
    }
    const std::vector<std::string> headerNames =
        post ? HttpHeaders::CustomHeaderNames(headerText) : std::vector<std::string>();
    // Nothing goes out before the verdict, which is acted on at the next pump.
    AskUrlPermission(
        contextTable, requester->securityContext, url,
        [this, url, send](UrlPermissionRequest&, bool allowed) {
            RunAtNextPump([this, url, allowed, send] {
                if (allowed)
                    send();
                else
                    ReportSecurityMessage(kMsgNotPermitted, url, std::string());
            });
        },
        false, headerNames);
}
