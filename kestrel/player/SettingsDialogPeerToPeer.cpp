// The standing answer on peer-assisted networking: whether the groups of the root movie's
// domain may use the machine's upload bandwidth. The administrator and the user's player-wide
// setting may refuse it for every site; else the domain's remembered answer, else the user's.
#include <strings.h>

#include <memory>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace {

constexpr const char* kAlwaysPrefix = "always_";

}  // namespace

bool SettingsDialogManager::CheckP2PUplink(const SecurityContext* asker, const SecurityContext* root, bool mayPrompt,
                                           bool* denied) {
    const SecurityContext* own = asker ? asker : root;
    if (own && own->IsExactDomainForced()) {
        if (p2pDecision_ != kAllowed && peerToPeerDecided) peerToPeerDecided(true);
        p2pDecision_ = kAllowed;
        return false;
    }
    auto refuse = [denied] {
        if (denied) *denied = true;
        return true;
    };
    if ((administrator && administrator->rtmfpGroupsDisable) || store_->GetBooleanSetting("disallowP2PUplink"))
        return refuse();
    if (asker && root && !asker->CanAccess(root, mayPrompt)) return refuse();
    if (p2pDecision_ == kPending) return true;
    if (p2pDecision_ == kDenied) return refuse();
    if (p2pDecision_ == kAllowed) return false;
    std::string domain;
    bool secure = false;
    if (!root || !RootSettingsDomain(*root, &domain, &secure)) domain.clear();
    if (!domain.empty() && SettingTruth(store_->GetSetting(&domain, "p2palways"))) {
        const AMFValue allow = store_->GetSetting(&domain, "p2pallow");
        if (allow.Is(AMFValue::Kind::kUndefined) || SettingTruth(allow)) {
            p2pDecision_ = kAllowed;
            return false;
        }
        p2pDecision_ = kDenied;
        return refuse();
    }
    if (mayPrompt && askPeerToPeer) {
        p2pDecision_ = kPending;
        p2pDomain_ = domain;
        // The question waits its turn behind a dialog already up; asked at once when none is,
        // and the asker may answer at once.
        auto request = std::make_unique<SettingsPanelRequest>(
            nullptr, SettingsPanelRequest::kPeerToPeer,
            root ? std::const_pointer_cast<SecurityContext>(root->weak_from_this().lock()) : nullptr);
        const SettingsPanelRequest* queued = request.get();
        if (QueueDialog(std::move(request)) && CurrentDialog() == queued) ShowFront();
        if (p2pDecision_ == kDenied) return refuse();
        return p2pDecision_ != kAllowed;
    }
    return true;
}

int32_t SettingsDialogManager::PeerToPeerAnswer(CorePlayer* player, const SecurityContext* asker, bool mayPrompt) {
    SettingsDialogManager* settings = player ? player->SettingsDialogs() : nullptr;
    ScriptPlayer* root = player ? player->RootScriptMovie() : nullptr;
    if (!settings || !root) return kDenied;
    root->AssignSecurityContext();
    bool denied = false;
    if (!settings->CheckP2PUplink(asker, root->securityContext.get(), mayPrompt, &denied)) return kAllowed;
    return !denied && settings->P2PDecision() == kPending ? kPending : kDenied;
}

bool SettingsDialogManager::AskFrontPeerToPeer() {
    SettingsPanelRequest* front = CurrentDialog();
    // Answered while it waited (the settings panel), or nobody left to ask.
    if (p2pDecision_ != kPending || !askPeerToPeer) {
        RemoveDialog(front);
        return false;
    }
    // A view too small for the dialog: refused, as an answer of none.
    if (!CanShowDialog()) {
        AnswerPeerToPeer(nullptr);
        return false;
    }
    MarkShown(front);
    const std::string domain = p2pDomain_;
    askPeerToPeer(domain);
    return true;
}

void SettingsDialogManager::AnswerPeerToPeer(const std::string* answer) {
    if (p2pDecision_ != kPending) return;
    bool allowed = false;
    bool always = false;
    if (answer) {
        always = strncasecmp(answer->c_str(), kAlwaysPrefix, 7) == 0;
        allowed = answer->compare(always ? 7 : 0, std::string::npos, "allow") == 0;
    }
    // A root without a settings domain keeps its answer for this run only.
    if (!p2pDomain_.empty()) {
        const std::string& domain = p2pDomain_;
        if (always) store_->SetSetting(&domain, "p2palways", AMFValue::Boolean(true), true);
        store_->SetSetting(&domain, "p2pallow", AMFValue::Boolean(allowed), true);
        store_->Commit(&domain);
    }
    p2pDecision_ = allowed ? kAllowed : kDenied;
    // The question, shown or still waiting, is answered.
    for (const auto& queued : dialogs_)
        if (queued->kind == SettingsPanelRequest::kPeerToPeer) {
            RemoveDialog(queued.get());
            break;
        }
    if (peerToPeerDecided) peerToPeerDecided(allowed);
}
