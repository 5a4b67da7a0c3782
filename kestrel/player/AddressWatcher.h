#pragma once
// Follows the machine's network addresses for one player: the platform's watcher tells it when
// the system reports a change, and the change goes to every streaming connection of the player,
// which fails when the address of its own end went away.
#include <string>

class CorePlayer;

class AddressWatcher {
public:
    explicit AddressWatcher(CorePlayer* player) : player_(player) {}
    AddressWatcher(const AddressWatcher&) = delete;
    AddressWatcher& operator=(const AddressWatcher&) = delete;

    // Destroys the watcher the way the platform made it.
    virtual void Release() = 0;
    // Whether `address` (numeric, as a socket reports its own end) is one of the machine's.
    virtual bool HasAddress(const std::string& address) = 0;
    // Begins following the system's reports.
    virtual void Start() = 0;

    // The system reported a change: the player's connections hear it in their order.
    void NotifyAddressChange();
    CorePlayer* Player() const { return player_; }

protected:
    virtual ~AddressWatcher() = default;

private:
    CorePlayer* player_;
};
