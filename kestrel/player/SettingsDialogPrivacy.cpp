// The standing camera and microphone answer: the administrator's switch first, then the
// movie's right to act for the root movie, then what the user answered for the root movie's
// domain (remembered in its settings when the user asked for that).
#include <string>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectPaths.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

bool RootSettingsDomain(const SecurityContext& root, std::string* domain, bool* secure) {
    // Blanks before the scheme neither hide the root's domain nor make an https root's answers
    // the plain ones.
    const std::string& text = root.GetURL().url;
    const size_t start = text.find_first_not_of(" \t\r\n");
    const std::string url = start == std::string::npos ? std::string() : text.substr(start);
    *secure = IsSecureStorageUrl(url);
    return StorageSettingsDomain(url, root.UsesExactDomain(), domain);
}

bool SettingsDialogManager::IsCameraMicMuted(const SecurityContext* asker, const SecurityContext* root,
                                             bool mayPrompt) {
    const SecurityContext* own = asker ? asker : root;
    if (administrator && administrator->avHardwareDisable) {
        // The listed names are domains: a user name in the URL does not hide one.
        const char* domain = own ? own->GetURL().GetDomainPart().c_str() : "";
        if (!isDomainListed(administrator->avHardwareDomains, domain)) return true;
    }
    if (own && own->IsExactDomainForced()) return false;
    // Reported only when the movie asks for a device, not on every status read.
    if (asker && root && !asker->CanAccess(root, mayPrompt)) return true;
    if (cameraMicDecision_ == kNotAsked) {
        std::string domain;
        bool secure = false;
        if (root && RootSettingsDomain(*root, &domain, &secure)) {
            store_->EnsureDomainSettings(domain, domain);
            if (SettingTruth(store_->GetSetting(&domain, secure ? "alwayssecure" : "always"))) {
                const bool allow = SettingTruth(store_->GetSetting(&domain, secure ? "allowsecure" : "allow"));
                cameraMicDecision_ = allow ? kAllowed : kDenied;
                return !allow;
            }
        } else {
            domain.clear();
        }
        if (mayPrompt) {
            cameraMicDecision_ = kPending;
            privacyDomain_ = domain;
            privacySecure_ = secure;
            // The question waits its turn behind a dialog already up; it is asked at once when
            // none is, and the asker may answer at once.
            auto request = std::make_unique<SettingsPanelRequest>(
                nullptr, SettingsPanelRequest::kCameraAndMicrophone,
                root ? std::const_pointer_cast<SecurityContext>(root->weak_from_this().lock()) : nullptr);
            const SettingsPanelRequest* queued = request.get();
            if (QueueDialog(std::move(request)) && CurrentDialog() == queued) ShowFront();
            return cameraMicDecision_ != kAllowed;
        }
        return true;
    }
    return cameraMicDecision_ != kAllowed;
}

void SettingsDialogManager::SetPrivacyDecision(bool allow, bool rememberValue, bool remember) {
    if (devices.privacyChanging) devices.privacyChanging();
    // A root without a settings domain keeps its answer for this run only.
    if (!privacyDomain_.empty()) {
        const std::string& domain = privacyDomain_;
        store_->SetSetting(&domain, privacySecure_ ? "allowsecure" : "allow", AMFValue::Boolean(allow), true);
        if (remember)
            store_->SetSetting(&domain, privacySecure_ ? "alwayssecure" : "always", AMFValue::Boolean(rememberValue),
                               true);
        store_->Commit(&domain);
    }
    cameraMicDecision_ = allow ? kAllowed : kDenied;
    ++privacyAnswers_;
    if (devices.privacyChanged) devices.privacyChanged();
    // The question, shown or still waiting, is answered.
    if (SettingsPanelRequest* question = CameraMicQuestion()) RemoveDialog(question);
}

SettingsPanelRequest* SettingsDialogManager::CameraMicQuestion() const {
    for (const auto& queued : dialogs_)
        if (queued->kind == SettingsPanelRequest::kCameraAndMicrophone) return queued.get();
    return nullptr;
}

bool SettingsDialogManager::AskFrontCameraMic() {
    SettingsPanelRequest* front = CurrentDialog();
    // A decision made while it waited (the settings panel's, or the domain's remembered
    // refusal) settles it without a question.
    bool refused = false;
    if (cameraMicDecision_ == kPending && !privacyDomain_.empty()) {
        const std::string& domain = privacyDomain_;
        refused = SettingTruth(store_->GetSetting(&domain, privacySecure_ ? "alwayssecure" : "always")) &&
                  !SettingTruth(store_->GetSetting(&domain, privacySecure_ ? "allowsecure" : "allow"));
    }
    if (cameraMicDecision_ != kPending || refused) {
        if (refused) cameraMicDecision_ = kDenied;
        RemoveDialog(front);
        return false;
    }
    // Nobody can ask (no window): the devices stay muted, and the dialogs behind it go on.
    if (!askPrivacy) {
        RemoveDialog(front);
        return false;
    }
    // A view too small for the dialog: refused for now, not remembered.
    if (!CanShowDialog()) {
        SetPrivacyDecision(false, false, false);
        return false;
    }
    MarkShown(front);
    // The settings panel opens next on privacy.
    store_->SetSetting(nullptr, "panel", AMFValue::Number(0), true);
    const std::string domain = privacyDomain_;
    askPrivacy(domain);
    return true;
}

bool SettingsDialogManager::AskCameraMicAgain(const SecurityContext* root) {
    if (cameraMicDecision_ == kDenied) {
        cameraMicDecision_ = kNotAsked;
        IsCameraMicMuted(root, root, true);
    }
    return cameraMicDecision_ == kPending;
}
