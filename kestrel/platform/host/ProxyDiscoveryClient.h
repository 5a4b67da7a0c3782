#pragma once
// One proxy auto-discovery attempt of a connection: a DHCP INFORM whose vendor options carry
// the request goes out as an IPv4 broadcast and to every IPv6 node of the link, receiver
// threads collect the replies of responders on the network for a short time, and the reply of
// best affinity names the proxy the connection goes through.
#include <cstdint>

#include "core/KestrelString.h"
#include "core/PlatformCriticalSection.h"
#include "host/PlatformSocket.h"
#include "host/TSafeThread.h"
#include "host/TThreadWait.h"

struct ProxyDiscoveryExtra {
    KestrelString key;
    KestrelString value;
    ProxyDiscoveryExtra* next = nullptr;
};

class ProxyDiscoveryResult {
public:
    ProxyDiscoveryResult() = default;
    // A deep copy for the connection to keep; next is null.
    explicit ProxyDiscoveryResult(const ProxyDiscoveryResult& source);
    ProxyDiscoveryResult& operator=(const ProxyDiscoveryResult&) = delete;
    ~ProxyDiscoveryResult();

    // Appends a further parameter of the reply, keeping their order.
    void AddExtra(const char* key, const char* value);
    // The reply of the pairs "key=value;key=value..." behind a reply's tag; null when no
    // "proxyinfo" pair names a host or its port is 0 (no port at all reads -1 and is used).
    static ProxyDiscoveryResult* Parse(const char* pairs);

    KestrelString host;
    int32_t port = 0;
    int32_t timestamp = 0;
    int32_t wait = 0;
    int32_t affinity = 0;  // lower is better
    ProxyDiscoveryExtra* extras = nullptr;
    ProxyDiscoveryResult* next = nullptr;
};

class ProxyDiscoveryClient {
public:
    // Thread kinds of the two receivers and the third worker.
    static constexpr int32_t kReceiverKinds[2] = {0x67, 0x68};
    static constexpr int32_t kWorkerKind = 0x69;
    // What the connection passes when the content configured nothing.
    static constexpr int32_t kDefaultPort = 67;
    static constexpr int32_t kDefaultWaitMs = 100;
    static constexpr int32_t kDefaultWaitWhenRequiredMs = 250;
    static constexpr int32_t kNoZone = -1;
    // Texts of option 43 are cut to what an option holds.
    static constexpr uint32_t kMaxOptionText = 255;
    static constexpr int32_t kMaxReplyBytes = 1024;

    // Whether a connection to `host` looks for a proxy first: only with a zone and for a host
    // other than this machine.
    static bool ShouldDiscover(const char* host, int32_t zone);
    // The text of the request's option 43.
    static KestrelString RequestText(int32_t now, int32_t zone, const char* uri);

    // The wait belongs to the connection's thread; the connection is kept, not owned.
    ProxyDiscoveryClient(void* connection, TSafeThread* connectionThread);
    // Closes the sockets so that blocked receivers return, then waits for them.
    ~ProxyDiscoveryClient();
    ProxyDiscoveryClient(const ProxyDiscoveryClient&) = delete;
    ProxyDiscoveryClient& operator=(const ProxyDiscoveryClient&) = delete;

    // Sends the request to `port` on both families, collects replies for `waitMs` on the
    // receivers of the sends that went out whole, then closes the sockets and returns once the
    // receivers have ended. Failures to send or receive only leave fewer replies.
    void Discover(int32_t port, const char* uri, int32_t zone, int32_t waitMs);
    // One datagram from a responder: a usable reply joins the list, anything else is dropped.
    void HandleResponse(const uint8_t* bytes, int32_t length);
    // Takes ownership of a parsed reply and appends it.
    void AddResponse(ProxyDiscoveryResult* response);
    // Closes the sockets (no more replies), then the reply of lowest affinity, ties decided
    // by a coin from the clock; null when none came. The client keeps ownership.
    ProxyDiscoveryResult* PickProxy();

    // Where the request goes, IPv4 then IPv6 (numeric hosts); tests aim them at loopback.
    const char* destinations[2] = {"255.255.255.255", "ff02::1"};
    PlatformUdpSocket sockets[2];
    TSafeThread receivers[2] = {TSafeThread(kReceiverKinds[0]), TSafeThread(kReceiverKinds[1])};
    TSafeThread worker{kWorkerKind};
    PlatformCriticalSection lock;
    TThreadWait* replyWait;
    ProxyDiscoveryResult* head = nullptr;
    ProxyDiscoveryResult* tail = nullptr;
    void* connection;
    // The transaction id of the request sent last; a reply carrying another is not ours.
    uint32_t requestId = 0;

private:
    struct ReceiverSlot {
        ProxyDiscoveryClient* exchange;
        int32_t index;
    };
    static void ReceiveLoop(void* slot);
    // Under the lock. A socket a receiver reads is only shut down, which ends its read; the
    // receiver closes it as it leaves, so its descriptor is never reused under it.
    void CloseSockets();
    // Without the lock, which the receivers take as they end.
    void WaitForReceivers();

    ReceiverSlot slots_[2] = {{this, 0}, {this, 1}};
    bool receiving_[2] = {false, false};
    bool closed_[2] = {false, false};
};
