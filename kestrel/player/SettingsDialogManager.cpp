#include "kestrel/player/SettingsDialogManager.h"

#include <filesystem>

#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

constexpr int32_t kLocalTrusted = 3;

// The global settings object by key: a read finds only a value of the asked kind.
class GlobalSettingsStore final : public PlayerSettingsStore {
public:
    explicit GlobalSettingsStore(SettingsStore& store) : store_(store) {}
    bool GetBoolean(const char* key, bool* value) override {
        const AMFValue v = Read(key);
        if (!v.Is(AMFValue::Kind::kBoolean)) return false;
        *value = v.AsBoolean();
        return true;
    }
    bool GetString(const char* key, std::string* value) override {
        const AMFValue v = Read(key);
        if (!v.IsString()) return false;
        *value = v.text;
        return true;
    }
    bool GetInteger(const char* key, int32_t* value) override {
        const AMFValue v = Read(key);
        if (!v.IsNumber()) return false;
        *value = SettingInt32(v);
        return true;
    }
    void SetBoolean(const char* key, bool value) override { store_.SetGlobalSetting(key, AMFValue::Boolean(value)); }
    void SetString(const char* key, const std::string& value) override {
        store_.SetGlobalSetting(key, AMFValue::String(value));
    }
    void SetInteger(const char* key, int32_t value) override { store_.SetGlobalSetting(key, AMFValue::Number(value)); }

private:
    // The defaults exist before the first read.
    AMFValue Read(const char* key) {
        store_.InitDefaults();
        return store_.GetSetting(nullptr, key);
    }
    SettingsStore& store_;
};

}  // namespace

SettingsDialogManager::SettingsDialogManager(const std::string& storageFolder)
    : folder_(storageFolder), objects_(std::make_unique<SharedObjectList>(storageFolder)),
      store_(std::make_unique<SettingsStore>(*objects_)), globals_(std::make_unique<GlobalSettingsStore>(*store_)) {}

SettingsDialogManager::~SettingsDialogManager() {
    globals_.reset();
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
