// Small services other parts of the program call with the player as their context: the
// numbered localhost connections, the counted gradient ramps and the automation callbacks.
#include <algorithm>

#include "kestrel/net/LocalhostRequestSocket.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/raster/GradientRampCache.h"

bool CorePlayer::OpenLocalhostConnection(int32_t port) {
    if (FindLocalhostConnection(port)) return false;
    auto connection = std::make_unique<LocalhostRequestSocket>();
    // The socket refuses the system's ports itself, before any network activity.
    if (!connection->Connect(port)) return false;
    localhostConnections_.push_back({port, std::move(connection)});
    return true;
}

LocalhostRequestSocket* CorePlayer::FindLocalhostConnection(int32_t port) const {
    auto it = std::find_if(localhostConnections_.begin(), localhostConnections_.end(),
                           [port](const LocalhostEntry& e) { return e.port == port; });
    return it == localhostConnections_.end() ? nullptr : it->connection.get();
}

std::shared_ptr<GradientRampCache> CorePlayer::MakeRampCache() { return std::make_shared<GradientRampCache>(); }

const uint32_t* CorePlayer::AcquireGradientRamp(const GradientRecord& gradient, uint16_t mode) {
    return rampCache_->Acquire(gradient, mode);
}

void CorePlayer::ReleaseGradientRamp(const uint32_t* ramp) { GradientRampCache::Release(ramp); }

void CorePlayer::SetAutomationCallback(const std::string& name, AutomationCallback callback) {
    if (!callback) return RemoveAutomationCallback(name);
    automationCallbacks_[name] = std::move(callback);
}

void CorePlayer::RemoveAutomationCallback(const std::string& name) { automationCallbacks_.erase(name); }

void CorePlayer::RunAutomationCallbacks(void* view) {
    if (automationCallbacks_.empty() || !automationEnabled) return;
    // A callback may change the table while the others still run.
    const auto callbacks = automationCallbacks_;
    for (const auto& [name, callback] : callbacks) callback(this, view);
}
