#pragma once
// The player's side of local connections in one scope (the machine's segment or the user's):
// the names this player's objects listen on, the messages they send, and the service's work
// that posts the next queued message into the shared slot and hands a message addressed to
// one of this player's listeners to it. The script classes implement the listener and the
// message; the shared segment and its lock are the host layer's. Everything runs on the
// player's thread; script code (deliveries, results) runs with the segment unlocked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class LocalConnectionMemory;
class SecurityContextTable;

// A message that crosses between a local file and the network, refused and to be reported.
struct LocalConnectionViolation {
    bool present = false;
    std::string localFile;
    std::string remoteDomain;
    bool localIsReceiver = false;
    int32_t localVersion = 0;
    int32_t remoteVersion = 0;
    // The receiver's table, which shows the warning.
    SecurityContextTable* table = nullptr;
};

// The front of a received message, as the receiver decodes it.
struct LocalConnectionMessageHeader {
    std::string domain;
    std::string method;
    // 6, 7, 8 or 9: how many of the sender's fields the message carries.
    int32_t level = 0;
    bool senderExactDomain = false;
    bool senderSecure = true;
    int32_t senderSandboxType = 1;
    int32_t senderSwfVersion = 0;
    std::string senderPath;
    int32_t argumentEncoding = 0;
};

class LocalConnectionListener {
public:
    virtual ~LocalConnectionListener() = default;
    // The object that connected, for identity; a listener whose owner is gone is dropped.
    virtual const void* Owner() const = 0;
    virtual bool OwnerAlive() const = 0;
    // The full connection name.
    virtual const std::string& Name() const = 0;
    // '3' for listeners of ActionScript 1 and 2 movies, '4' for ActionScript 3 ones.
    virtual char VersionChar() const = 0;
    // A message for this listener (a copy, at most the message area's size).
    virtual void Deliver(const uint8_t* bytes, int32_t length, LocalConnectionViolation& violation) = 0;
    // The sandbox type of the owner's security context when it connected.
    int32_t sandboxType = 0;
    // Set when the manager takes the listener out of its table (a close, an owner that went,
    // the shutdown), also while a delivery to it is under way.
    bool removed = false;
};

class LocalConnectionMessage {
public:
    virtual ~LocalConnectionMessage() = default;
    // The manager posted it (true) or could not deliver it.
    virtual void OnResult(bool delivered) = 0;
    std::vector<uint8_t> data;
    // The target listener's protocol version when the message was encoded.
    int32_t builtForVersion = 0;
    int32_t senderSwfVersion = 0;
    int32_t senderSandboxType = 0;
};

class LocalConnectionManager {
public:
    // The size of the shared message area: longer messages are never queued.
    static constexpr int32_t kMaxMessageBytes = 40960;
    // Target names are read into a buffer of this size.
    static constexpr int32_t kTargetBufferSize = 1024;

    // Over the scope's segment; a memory without a segment makes every operation fail quietly.
    explicit LocalConnectionManager(std::unique_ptr<LocalConnectionMemory> memory);
    ~LocalConnectionManager();
    LocalConnectionManager(const LocalConnectionManager&) = delete;
    LocalConnectionManager& operator=(const LocalConnectionManager&) = delete;

    // Registers the listener's name in the shared table; false when its owner already has a
    // connection, or the name is taken. Without a segment nothing is registered and the answer
    // is true.
    bool AddConnection(std::unique_ptr<LocalConnectionListener> listener);
    // Takes the owner's listener away; true when its table entry was removed.
    bool RemoveConnection(const void* owner);
    // 0 no listener the sender may reach, 1 an entry of the older form, else the listener's
    // protocol version.
    int32_t GetListenerVersion(const std::string& name, int32_t senderSandboxType);
    // Queues a message to post; false (and the message is dropped) when it is too long.
    bool Enqueue(std::unique_ptr<LocalConnectionMessage> message);
    // Each service of the player: drops listeners whose owners went, expires a stale message,
    // delivers a message addressed to a listener of this player, and posts the next queued one.
    void Idle();
    // Posts the oldest queued message; false when none was queued.
    bool ProcessOutgoing();
    // Unregisters and drops every listener.
    void Shutdown();

    bool HasListeners() const { return !listeners_.empty(); }
    bool HasQueuedMessages() const { return !queue_.empty(); }
    // The segment could not be attached because the process had run out of descriptors.
    bool AttachFailed() const;
    // The time (of `clock`, milliseconds) of the last service's work that handed a message to a
    // listener of this player or worked on its queue; -1 before the first. The player's frame
    // timer reads it.
    double LastActivityTime() const { return lastActivity_; }
    std::function<double()> clock;
    // Told of a refused crossing between a local file and the network after a delivery.
    std::function<void(const LocalConnectionViolation&)> onViolation;
    // Asked to free what nothing refers to when a name is taken, so that connections of this
    // player that were given up release their names: first what no count holds, then (full)
    // whatever is unreachable.
    std::function<void(bool full)> reclaim;

private:
    void DropDeadListeners();

    std::unique_ptr<LocalConnectionMemory> memory_;
    // Newest first; shared so that a listener closed by its own delivery lives to its end.
    std::vector<std::shared_ptr<LocalConnectionListener>> listeners_;
    // Oldest first.
    std::vector<std::unique_ptr<LocalConnectionMessage>> queue_;
    double lastActivity_ = -1;
};
