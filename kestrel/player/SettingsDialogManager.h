#pragma once
// The player's questions to the user's settings: the standing answers read from the settings
// store. The user's trusted local paths (the "trustedPaths" object of the player-wide settings,
// one member per path or file URL) make local movies local-trusted beside the trust files; the
// cross-domain answer is remembered when the user asked for it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PlayerSettingsStore;
class SettingsStore;
class SharedObjectList;

class SettingsDialogManager {
public:
    // Standing decisions.
    enum Decision : int32_t { kNotAsked = 0, kPending = 1, kDenied = 2, kAllowed = 3 };

    // The settings live in the shared-object files below `storageFolder`.
    explicit SettingsDialogManager(const std::string& storageFolder);
    ~SettingsDialogManager();
    SettingsDialogManager(const SettingsDialogManager&) = delete;
    SettingsDialogManager& operator=(const SettingsDialogManager&) = delete;

    SettingsStore& Store() { return *store_; }
    // The player-wide settings as the player's key and value store (the debugger connection's).
    PlayerSettingsStore* GlobalSettings() { return globals_.get(); }
    // 3 (the local-trusted sandbox kind) when the path, or the file a URL names, is a trusted
    // path or lies below one; else 0.
    int32_t IsTrustedPath(const std::string& pathOrURL);
    // The remembered cross-domain answer: kNotAsked, kDenied or kAllowed.
    int32_t GetCrossDomainDecision();

private:
    void LoadTrustedPaths();

    std::string folder_;
    std::unique_ptr<SharedObjectList> objects_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<PlayerSettingsStore> globals_;
    std::vector<std::string> trustedPaths_;  // newest first
    int32_t crossDomainDecision_ = kNotAsked;
    bool trustedPathsLoaded_ = false;
};
