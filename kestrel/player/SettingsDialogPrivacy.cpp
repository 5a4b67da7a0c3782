// The standing camera and microphone answer: the administrator's switch first, then the
// movie's right to act for the root movie, then what the user answered for the root movie's
// domain (remembered in its settings when the user asked for that).
#include <strings.h>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectPaths.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/SettingsDialogManager.h"

bool RootSettingsDomain(const SecurityContext& root, std::string* domain, bool* secure) {
    const UrlResolution& url = root.GetURL();
    *secure = strncasecmp(url.url.c_str(), "https:", 6) == 0;
    return StorageSettingsDomain(url.url, root.UsesExactDomain(), domain);
}

bool SettingsDialogManager::IsCameraMicMuted(const SecurityContext* asker, const SecurityContext* root,
                                             bool mayPrompt) {
    const SecurityContext* own = asker ? asker : root;
    if (administrator && administrator->avHardwareDisable) {
        const char* authority = own ? own->GetURL().authority.c_str() : "";
        if (!isDomainListed(administrator->avHardwareDomains, authority)) return true;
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
            if (askPrivacy) {
                // The settings panel opens next on privacy.
                store_->SetSetting(nullptr, "panel", AMFValue::Number(0), true);
                askPrivacy(domain);
            }
            // An asker may have answered at once.
            return cameraMicDecision_ != kAllowed;
        }
        return true;
    }
    return cameraMicDecision_ != kAllowed;
}

void SettingsDialogManager::SetPrivacyDecision(bool allow, bool rememberValue, bool remember) {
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
}

bool SettingsDialogManager::AskCameraMicAgain(const SecurityContext* root) {
    if (cameraMicDecision_ == kDenied) {
        cameraMicDecision_ = kNotAsked;
        IsCameraMicMuted(root, root, true);
    }
    return cameraMicDecision_ == kPending;
}
