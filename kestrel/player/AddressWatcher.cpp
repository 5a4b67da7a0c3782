/*
 * Passes an address change to the player's connections, lending them HasAddress as the test for an
 * address.
 */
#include "kestrel/player/AddressWatcher.h"

#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlayerNetStreams.h"

void AddressWatcher::NotifyAddressChange() {
    // This shared copy keeps the streams alive until the walk ends.
    const std::shared_ptr<PlayerNetStreams> streams = player_ ? player_->netStreams : nullptr;
    if (!streams) return;
    streams->EachConnection([this](NetConnection* connection) {
        connection->OnNetworkChange([this](const std::string& address) { return HasAddress(address); });
    });
}
