#pragma once
// The platform's watcher of the machine's network addresses for a player: the kernel's address
// reports reach the player's connections on the loop of the thread that started it.
#include <memory>
#include <string>

#include "kestrel/player/AddressWatcher.h"

class NetworkAddressWatch;

class HostAddressWatcher final : public AddressWatcher {
public:
    // The player's factory (CorePlayer::addressWatcherFactory).
    static AddressWatcher* Create(CorePlayer* player) { return new HostAddressWatcher(player); }

    void Release() override { delete this; }
    bool HasAddress(const std::string& address) override;
    void Start() override;

private:
    explicit HostAddressWatcher(CorePlayer* player);
    ~HostAddressWatcher() override;

    std::unique_ptr<NetworkAddressWatch> watch_;
};
