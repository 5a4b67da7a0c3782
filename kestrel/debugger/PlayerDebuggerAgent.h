#pragma once
// What the debugger agents of one root player and its workers share: the connection,
// the player ids, which player receives the debugger's messages, and the options the
// debugger set (replayed to workers that join later).
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/debugger/GCSafeLock.h"
#include "kestrel/debugger/RemoteDebugger.h"
#include "vm/builtins/FixedHeapRefCounted.h"

class CorePlayer;
class PlayerDebugger;

class PlayerDebuggerAgent : public corvex::FixedHeapRefCounted {
public:
    explicit PlayerDebuggerAgent(CorePlayer* root);
    ~PlayerDebuggerAgent() override;
    void destroy() override;

    // Ids start at 1 and follow the order of registration; the root's debugger is
    // remembered as the root agent.
    uint32_t RegisterPlayer(PlayerDebugger* debugger);
    void UnregisterPlayer(uint32_t id);
    // Makes a registered player the one that receives the connection's messages; an
    // unknown id changes nothing.
    bool SelectPlayer(uint32_t id);
    uint32_t SelectedId() { return remote_->Routing().Selected(); }
    // The registered ids in the table's order.
    std::vector<uint32_t> PlayerIds();
    uint32_t RootId();
    PlayerDebugger* RootAgent();

    // A name set again keeps only its last value.
    void StoreOption(const std::string& name, const std::string& value);
    void ReplayOptions(PlayerDebugger& debugger);

    RemoteDebugger* Remote() { return remote_.get(); }
    CorePlayer* Player() const { return player_; }

    std::atomic<bool> connected{false};
    // The concurrent_debugger option: workers talk to the debugger too.
    std::atomic<bool> concurrent{false};

private:
    CorePlayer* player_;
    corvex::FixedHeapRef<RemoteDebugger> remote_;
    std::atomic<uint32_t> lastId_{0};

    GCSafeMutex playersLock_;  // taken before the connection's locks, never after
    std::map<uint32_t, PlayerDebugger*> players_;
    uint32_t rootId_ = 0;
    PlayerDebugger* rootAgent_ = nullptr;

    GCSafeMutex optionsLock_;
    std::vector<std::pair<std::string, std::string>> options_;
};
