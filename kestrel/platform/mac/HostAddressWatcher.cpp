#include "kestrel/platform/mac/HostAddressWatcher.h"

#include "kestrel/platform/host/NetworkAddressWatch.h"

HostAddressWatcher::HostAddressWatcher(CorePlayer* player) : AddressWatcher(player) {}

HostAddressWatcher::~HostAddressWatcher() = default;

bool HostAddressWatcher::HasAddress(const std::string& address) {
    return NetworkAddressWatch::MachineHasAddress(address);
}

void HostAddressWatcher::Start() {
    if (!watch_) watch_ = std::make_unique<NetworkAddressWatch>([this] { NotifyAddressChange(); });
}
