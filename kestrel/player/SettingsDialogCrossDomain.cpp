// The cross-domain question of older content: whether a movie that once could read its whole
// superdomain may read a neighbouring host. The reads wait on the movie's domain record; one
// question at a time is asked, and an answer the user asked to keep serves every later run.
#include <strings.h>

#include <filesystem>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

namespace {

constexpr const char* kAlwaysPrefix = "always_";

void Decide(const std::shared_ptr<SecurityContext>& context, bool allowed) {
    if (SecurityDomain* record = context ? context->GetSecurityDomain() : nullptr)
        record->CompleteUserDecision(allowed);
}

}  // namespace

int32_t SettingsDialogManager::RememberedCrossDomain() {
    LoadTrustedPaths();
    // Read again for each request: another player of this user may have kept (or dropped) an
    // answer since this one started. A user without settings keeps what this run answered.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder_, ec)) return crossDomainDecision_;
    if (!SettingTruth(store_->GetSetting(nullptr, "crossdomainAlways")))
        crossDomainDecision_ = kNotAsked;
    else
        crossDomainDecision_ = SettingTruth(store_->GetSetting(nullptr, "crossdomainAllow")) ? kAllowed : kDenied;
    return crossDomainDecision_;
}

void SettingsDialogManager::RequestCrossDomainAccess(const std::shared_ptr<SecurityContext>& context,
                                                     const std::string& accessor, const std::string& provider) {
    const int32_t remembered = RememberedCrossDomain();
    if (remembered == kAllowed || remembered == kDenied) {
        Decide(context, remembered == kAllowed);
        return;
    }
    // Nobody to ask: the reads are refused rather than left waiting.
    if (!askCrossDomain) {
        Decide(context, false);
        return;
    }
    auto request = std::make_unique<SettingsPanelRequest>(nullptr, SettingsPanelRequest::kCrossDomainRead, context);
    request->text1 = accessor;
    request->text2 = provider;
    const SettingsPanelRequest* queued = request.get();
    if (!QueueDialog(std::move(request))) {
        Decide(context, false);
        return;
    }
    if (CurrentDialog() == queued) AskFrontCrossDomain();
}

void SettingsDialogManager::AskFrontCrossDomain() {
    SettingsPanelRequest* front = CurrentDialog();
    if (!front || front->kind != SettingsPanelRequest::kCrossDomainRead || front->state != SettingsPanelRequest::kWaiting)
        return;
    // Nobody left to ask (the window went), or a view too small for the dialog: the reads are
    // refused rather than left waiting.
    if (!askCrossDomain || !CanShowDialog()) {
        const std::shared_ptr<SecurityContext> context = front->context;
        front->state = SettingsPanelRequest::kClosing;
        Decide(context, false);
        return;
    }
    MarkShown(front);
    // The asker may answer inside the call; its copies of the texts outlive the request.
    const std::string accessor = front->text1, provider = front->text2;
    askCrossDomain(accessor, provider);
}

bool SettingsDialogManager::SettleCrossDomainFromMemory(SettingsPanelRequest* request) {
    LoadTrustedPaths();
    if (crossDomainDecision_ != kAllowed && crossDomainDecision_ != kDenied) return false;
    const std::shared_ptr<SecurityContext> waiting = request->context;
    RemoveDialog(request);
    Decide(waiting, crossDomainDecision_ == kAllowed);
    return true;
}

void SettingsDialogManager::AnswerCrossDomain(const std::string* answer) {
    SettingsPanelRequest* front = CurrentDialog();
    if (!front || front->kind != SettingsPanelRequest::kCrossDomainRead || front->state != SettingsPanelRequest::kShown)
        return;
    bool allowed = false;
    if (answer) {
        const bool always = strncasecmp(answer->c_str(), kAlwaysPrefix, 7) == 0;
        allowed = answer->compare(always ? 7 : 0, std::string::npos, "allow") == 0;
        if (always) {
            store_->SetSetting(nullptr, "crossdomainAlways", AMFValue::Boolean(true), true);
            store_->SetSetting(nullptr, "crossdomainAllow", AMFValue::Boolean(allowed), true);
            crossDomainDecision_ = allowed ? kAllowed : kDenied;
        }
    }
    // The dialog leaves at the next service, which asks the next question (or settles it with
    // the answer now remembered).
    const std::shared_ptr<SecurityContext> context = front->context;
    front->state = SettingsPanelRequest::kClosing;
    Decide(context, allowed);
}
