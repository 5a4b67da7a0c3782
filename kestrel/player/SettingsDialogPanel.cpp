// The settings panel of the root movie's domain: camera and microphone, local storage. The panel
// shows what the settings keep and the user's changes go back into them, as the panel a settings
// page would draw writes the same objects.
#include <algorithm>
#include <cmath>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/StorageQuestion.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

namespace {

constexpr int32_t kPanelPrivacy = 0;
constexpr int32_t kPanelOnlinePage = 4;
constexpr int32_t kPanelLast = 5;

}  // namespace

std::string SettingsHelpURL(const std::string& settingsHostURL, const std::string& panel, const std::string& language)
{
    return settingsHostURL + "/bin/kestrelhelp.cgi?panel=" + panel + "&lang=" + language;
}

std::string OnlineSettingsURL(const std::string& settingsHostURL, const std::string& language)
{
    return settingsHostURL + "/go/player_settings_" + language;
}

void SettingsDialogManager::ApplyDeviceChoices(const SettingsPanelState& before, const SettingsPanelState& after)
{
    const bool gainChanged = after.gain != before.gain, echoChanged = after.echoSuppression != before.echoSuppression;
    if (gainChanged) store_->SetGlobalSetting("gain", AMFValue::Number(std::clamp(after.gain, 0, 100)));
    if (echoChanged) store_->SetGlobalSetting("echosuppression", AMFValue::Boolean(after.echoSuppression));
    if (after.hardwareAcceleration != before.hardwareAcceleration)
        store_->SetGlobalSetting("safefullscreen", AMFValue::Boolean(!after.hardwareAcceleration));
    // The objects made for the default microphone or camera move to the new one.
    if (after.microphone != before.microphone) {
        store_->SetGlobalSetting("defaultmicrophone", AMFValue::String(after.microphone));
        if (devices.defaultMicrophoneChanged) devices.defaultMicrophoneChanged();
    }
    if (after.camera != before.camera) {
        store_->SetGlobalSetting("defaultcamera", AMFValue::String(after.camera));
        if (devices.defaultCameraChanged) devices.defaultCameraChanged();
    }
    if ((gainChanged || echoChanged) && devices.microphoneSettingsChanged) devices.microphoneSettingsChanged();
    if (after.audioOutput != before.audioOutput && devices.chooseAudioOutput) devices.chooseAudioOutput(after.audioOutput);
}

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
    SettingsPanelRequest* shown = request.get();
    if (!QueueDialog(std::move(request))) return false;
    // A view too small for the panel shows none; the request goes at the next service.
    if (!CanShowDialog()) {
        shown->state = SettingsPanelRequest::kClosing;
        return false;
    }
    MarkShown(shown);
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
    if (devices.microphoneNames) state.microphones = devices.microphoneNames();
    if (devices.cameraNames) state.cameras = devices.cameraNames();
    state.microphone = store_->GetGlobalString("defaultmicrophone");
    state.camera = store_->GetGlobalString("defaultcamera");
    state.gain = std::clamp(store_->GetGlobalInt("gain"), 0, 100);
    state.echoSuppression = store_->GetBooleanSetting("echosuppression");
    state.hardwareAcceleration = !store_->GetBooleanSetting("safefullscreen");
    state.peerToPeerAllow = SettingTruth(store_->GetSetting(&domain, "p2pallow"));
    state.peerToPeerRemember = SettingTruth(store_->GetSetting(&domain, "p2palways"));
    state.peerToPeerNever = store_->GetBooleanSetting("disallowP2PUplink");
    if (devices.audioOutputs) devices.audioOutputs(state);
    const SettingsPanelState before = state;
    if (run(state)) {
        ApplyDeviceChoices(before, state);
        if (state.allow != before.allow || state.remember != before.remember) {
            privacyDomain_ = domain;
            privacySecure_ = secure;
            SetPrivacyDecision(state.allow, state.remember, true);
        }
        if (state.peerToPeerNever != before.peerToPeerNever)
            store_->SetGlobalSetting("disallowP2PUplink", AMFValue::Boolean(state.peerToPeerNever));
        if (state.peerToPeerAllow != before.peerToPeerAllow || state.peerToPeerRemember != before.peerToPeerRemember) {
            store_->SetSetting(&domain, "p2pallow", AMFValue::Boolean(state.peerToPeerAllow), true);
            store_->SetSetting(&domain, "p2palways", AMFValue::Boolean(state.peerToPeerRemember), true);
            // The answer stands for the rest of the run, as one given when a group asked.
            p2pDecision_ = state.peerToPeerAllow ? kAllowed : kDenied;
            if (peerToPeerDecided) peerToPeerDecided(state.peerToPeerAllow);
        }
        if (state.kilobytes != before.kilobytes) {
            store_->SetSetting(&domain, "klimit", AMFValue::Number(state.kilobytes), true);
            // What the domain keeps beyond its new limit goes, the limit its shared objects
            // have: the administrator's cap may be lower, and a privileged movie has only that.
            const int32_t step = administrator ? administrator->localStorageLimit : 0;
            const int32_t limit = store_->GetStorageLimit(domain, root->IsExactDomainForced(), step);
            if (limit != kStorageUnlimited && usedBytes > 0 && usedBytes > limit)
                objects_->DeleteAll(nullptr, rootURL);
        }
    }
    // It leaves at the next service, which writes the domain's settings (unless the queue was
    // emptied while it showed).
    for (const auto& queued : dialogs_)
        if (queued.get() == shown) queued->state = SettingsPanelRequest::kClosing;
    return true;
}
