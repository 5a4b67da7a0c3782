#include "kestrel/player/SettingsDialogManager.h"

#include <filesystem>

#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

constexpr int32_t kLocalTrusted = 3;

}  // namespace

SettingsDialogManager::SettingsDialogManager(const std::string& storageFolder)
    : folder_(storageFolder), objects_(std::make_unique<SharedObjectList>(storageFolder)),
      store_(std::make_unique<SettingsStore>(*objects_)) {}

SettingsDialogManager::~SettingsDialogManager() {
    store_.reset();
    objects_.reset();
}

void SettingsDialogManager::LoadTrustedPaths() {
    if (trustedPathsLoaded_) return;
    trustedPathsLoaded_ = true;
    // A user who never stored anything has no settings: reading makes no folders.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder_, ec)) return;
    // A setting that is no object trusts nothing.
    const AMFValue paths = store_->GetSetting(nullptr, "trustedPaths");
    if (paths.IsObject())
        for (const AMFValue::Member& m : paths.members) {
            std::string local;
            if (!m.first.empty() && ConvertURLToFilePath(m.first.c_str(), local))
                trustedPaths_.insert(trustedPaths_.begin(), local);
        }
    if (SettingTruth(store_->GetSetting(nullptr, "crossdomainAlways")))
        crossDomainDecision_ = SettingTruth(store_->GetSetting(nullptr, "crossdomainAllow")) ? kAllowed : kDenied;
}

int32_t SettingsDialogManager::IsTrustedPath(const std::string& pathOrURL) {
    LoadTrustedPaths();
    std::string local;
    if (!ConvertURLToFilePath(pathOrURL.c_str(), local)) return 0;
    for (const std::string& entry : trustedPaths_)
        if (TrustCovers(entry, local)) return kLocalTrusted;
    return 0;
}

int32_t SettingsDialogManager::GetCrossDomainDecision() {
    LoadTrustedPaths();
    return crossDomainDecision_;
}
