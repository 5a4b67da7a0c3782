#include "kestrel/platform/mac/HostAddressWatcher.h"

#include "kestrel/platform/host/NetworkAddressWatch.h"
#include "kestrel/player/CorePlayer.h"

HostAddressWatcher::HostAddressWatcher(CorePlayer* player) : AddressWatcher(player) {}

HostAddressWatcher::~HostAddressWatcher() = default;

bool HostAddressWatcher::HasAddress(const std::string& address) {
    return NetworkAddressWatch::MachineHasAddress(address);
}

void HostAddressWatcher::Start() {
    // The connections' status handlers are scripts: they run where the player delivers its
    // network events, at its next pump. The player releases the watcher as it shuts down,
    // after which its pumps run no such work.
    if (!watch_)
        watch_ = std::make_unique<NetworkAddressWatch>([this] {
            if (CorePlayer* player = Player()) player->RunAtNextPump([this] { NotifyAddressChange(); });
        });
}
