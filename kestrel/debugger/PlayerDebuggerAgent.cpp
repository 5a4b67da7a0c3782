/*
 * Keeps the table of players sharing one remote debugger connection, and the options set for them.
 * Registering yields an id that keys both the table and the message routing until unregistering
 * removes it from both. One lock guards the players and root fields, another the options.
 */
#include "kestrel/debugger/PlayerDebuggerAgent.h"

#include <algorithm>

#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/player/CorePlayer.h"

PlayerDebuggerAgent::PlayerDebuggerAgent(CorePlayer* root) : player_(root) {
    remote_ = corvex::newFixed<RemoteDebugger>();
}

PlayerDebuggerAgent::~PlayerDebuggerAgent() = default;

void PlayerDebuggerAgent::destroy() { corvex::deleteFixed(this); }

uint32_t PlayerDebuggerAgent::RegisterPlayer(PlayerDebugger* debugger) {
    // fetch_add returns the old value: with lastId_ at 4 the player gets 5. Unregistering never
    // lowers the counter.
    const uint32_t id = lastId_.fetch_add(1) + 1;
    GCSafeLock hold(playersLock_);
    players_[id] = debugger;
    remote_->Routing().AddPlayer(id, debugger->EventQueue());
    if (debugger->IsRoot()) {
        rootId_ = id;
        rootAgent_ = debugger;
    }
    return id;
}

void PlayerDebuggerAgent::UnregisterPlayer(uint32_t id) {
    GCSafeLock hold(playersLock_);
    auto it = players_.find(id);
    if (it == players_.end()) return;
    // Only the root's departure clears the root fields; a worker's leaves them set.
    if (it->second == rootAgent_) {
        rootAgent_ = nullptr;
        rootId_ = 0;
    }
    players_.erase(it);
    remote_->Routing().RemovePlayer(id);
}

bool PlayerDebuggerAgent::SelectPlayer(uint32_t id) {
    GCSafeLock hold(playersLock_);
    if (!players_.count(id)) return false;
    return remote_->Routing().Select(id);
}

std::vector<uint32_t> PlayerDebuggerAgent::PlayerIds() {
    GCSafeLock hold(playersLock_);
    std::vector<uint32_t> ids;
    ids.reserve(players_.size());
    for (const auto& entry : players_) ids.push_back(entry.first);
    return ids;
}

uint32_t PlayerDebuggerAgent::RootId() {
    GCSafeLock hold(playersLock_);
    return rootId_;
}

PlayerDebugger* PlayerDebuggerAgent::RootAgent() {
    // The lock covers reading the pointer, not the caller's later use of it.
    GCSafeLock hold(playersLock_);
    return rootAgent_;
}

void PlayerDebuggerAgent::StoreOption(const std::string& name, const std::string& value) {
    GCSafeLock hold(optionsLock_);
    auto it = std::find_if(options_.begin(), options_.end(), [&](const auto& o) { return o.first == name; });
    // A repeated name keeps its place: storing a=1, b=2, a=3 replays a=3, then b=2.
    if (it != options_.end())
        it->second = value;
    else
        options_.emplace_back(name, value);
}

void PlayerDebuggerAgent::ReplayOptions(PlayerDebugger& debugger) {
    GCSafeLock hold(optionsLock_);
    // SetOption runs with optionsLock_ held.
    for (const auto& option : options_) debugger.SetOption(option.first, option.second);
}
