// The settings panel of the root movie's domain: camera and microphone, local storage. The panel
// shows what the settings keep and the user's changes go back into them, as the panel a settings
// page would draw writes the same objects.
#include <cmath>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/StorageQuestion.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

namespace {

constexpr int32_t kPanelPrivacy = 0;
constexpr int32_t kPanelOnlinePage = 4;
constexpr int32_t kPanelLast = 5;

}  // namespace

bool SettingsDialogManager::ShowSettings(const std::shared_ptr<SecurityContext>& root, int32_t panel,
                                         const std::function<bool(SettingsPanelState&)>& run) {
    std::string domain;
    bool secure = false;
    if (!run || !root || !RootSettingsDomain(*root, &domain, &secure)) return false;
    if (panel == kPanelOnlinePage) panel = -1;
    if (panel >= 0 && panel <= kPanelLast) {
        store_->SetSetting(nullptr, "panel", AMFValue::Number(panel), true);
    } else {
        panel = store_->GetGlobalInt("panel");
        if (panel < 0 || panel > kPanelLast || panel == kPanelOnlinePage) panel = kPanelPrivacy;
    }
    auto request = std::make_unique<SettingsPanelRequest>(nullptr, SettingsPanelRequest::kSettingsPanel, root);
    request->panel = panel;
    const SettingsPanelRequest* shown = request.get();
    if (!QueueDialog(std::move(request))) return false;
    store_->EnsureDomainSettings(domain, domain);
    SettingsPanelState state;
    state.panel = panel;
    state.domain = domain;
    state.secure = secure;
    state.allow = SettingTruth(store_->GetSetting(&domain, secure ? "allowsecure" : "allow"));
    state.remember = SettingTruth(store_->GetSetting(&domain, secure ? "alwayssecure" : "always"));
    const double kept = SettingNumber(store_->GetSetting(&domain, "klimit"));
    state.kilobytes = std::isfinite(kept) ? int32_t(std::fmax(std::fmin(kept, 2147483647.0), -2.0)) : 100;
    const std::string& rootURL = root->GetURL().url;
    const int32_t usedBytes = objects_->DiskUsage(nullptr, rootURL);
    state.usedKilobytes = StorageKilobytes(usedBytes);
    const SettingsPanelState before = state;
    if (run(state)) {
        if (state.allow != before.allow || state.remember != before.remember) {
            privacyDomain_ = domain;
            privacySecure_ = secure;
            SetPrivacyDecision(state.allow, state.remember, true);
        }
        if (state.kilobytes != before.kilobytes) {
            store_->SetSetting(&domain, "klimit", AMFValue::Number(state.kilobytes), true);
            // What the domain keeps beyond its new limit goes.
            const int32_t limit = StorageLimitFor(0, state.kilobytes, false);
            if (limit != kStorageUnlimited && usedBytes > 0 && usedBytes > limit)
                objects_->DeleteAll(nullptr, rootURL);
        }
    }
    RemoveDialog(shown);
    store_->Commit(&domain);
    return true;
}
