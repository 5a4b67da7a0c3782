#pragma once
// A TURN client (RFC 5766 over RFC 5389 framing, IPv6 relays as in RFC 6156) that obtains and
// keeps a relayed address for an RTMFP endpoint: Allocate, Refresh, CreatePermission, Send and
// Data indications. It owns no socket: its listener sends every datagram to the server and
// feeds every datagram from the server back in. With credentials it answers the server's
// long-term credential challenge (RFC 5389 section 10.2); the password never leaves it except as
// the message-integrity key. Runs on the instance's thread; no locks.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpInstance;
class RtmfpTimer;
class RtmfpTurnClient;

class RtmfpTurnListener {
public:
    virtual ~RtmfpTurnListener() = default;
    // The server granted an allocation; the relayed address is readable.
    virtual void OnAllocated(RtmfpTurnClient* client, void* context) = 0;
    // The allocation or its refresh went unanswered for 39 s; the client is idle again.
    virtual void OnFailed(RtmfpTurnClient* client, void* context) = 0;
    // A Data indication's payload with its peer, or a server datagram that is not STUN, as it came.
    virtual void OnReceived(RtmfpTurnClient* client, void* context, const uint8_t* bytes, uint32_t length,
                            const RtmfpAddress& from) = 0;
    // Sends one datagram to the server.
    virtual void SendToServer(RtmfpTurnClient* client, void* context, const uint8_t* bytes, uint32_t length,
                              const RtmfpAddress& to) = 0;
};

// What a STUN message held, as the reader found it.
struct RtmfpStunMessage {
    uint16_t type = 0;
    const uint8_t* transaction = nullptr; // 12 bytes
    int32_t errorCode = 0;
    bool hasLifetime = false;
    uint32_t lifetime = 0;
    bool hasPeer = false, hasRelayed = false;
    RtmfpAddress peer, relayed;
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    bool hasData = false;
    std::string realm, nonce;
    // Offset of the MESSAGE-INTEGRITY attribute's header, 0 when absent.
    uint32_t integrityOffset = 0;
};

class RtmfpTurnClient : public RtmfpRefObject {
public:
    static constexpr uint32_t kMagicCookie = 0x2112A442;
    static constexpr uint32_t kHeaderLength = 20;
    static constexpr uint32_t kRequestPeriod = 5000;
    static constexpr uint32_t kGiveUpDelay = 39000;
    static constexpr uint32_t kLongestLifetime = 3600;
    static constexpr uint32_t kLongestSoftware = 1024;
    static constexpr uint32_t kLargestPayload = 65532;
    // A permission lasts 300 s on the server; it is renewed before that when used.
    static constexpr uint32_t kPermissionRenewal = 240000;
    // An unanswered permission request is repeated no sooner than this.
    static constexpr uint32_t kPermissionRetry = 2000;
    static constexpr uint16_t kServerPort = 3478;

    enum : uint16_t {
        kAllocateRequest = 0x0003,
        kRefreshRequest = 0x0004,
        kCreatePermissionRequest = 0x0008,
        kSendIndication = 0x0016,
        kDataIndication = 0x0017,
        kAllocateSuccess = 0x0103,
        kRefreshSuccess = 0x0104,
        kCreatePermissionSuccess = 0x0108,
        kAllocateError = 0x0113,
        kRefreshError = 0x0114,
        kCreatePermissionError = 0x0118,
    };
    enum : uint16_t {
        kAttrUsername = 0x0006,
        kAttrMessageIntegrity = 0x0008,
        kAttrErrorCode = 0x0009,
        kAttrLifetime = 0x000D,
        kAttrXorPeerAddress = 0x0012,
        kAttrData = 0x0013,
        kAttrRealm = 0x0014,
        kAttrNonce = 0x0015,
        kAttrXorRelayedAddress = 0x0016,
        kAttrRequestedAddressFamily = 0x0017,
        kAttrRequestedTransport = 0x0019,
        kAttrSoftware = 0x8022,
    };
    static constexpr int32_t kUnauthorized = 401, kStaleNonce = 438;

    // Both are required (the process stops without them); the context comes back in every call.
    RtmfpTurnClient(RtmfpInstance* instance, RtmfpTurnListener* listener, void* context);
    ~RtmfpTurnClient() override;

    // Replaces the SOFTWARE text; longer than 1024 bytes is refused (the text is then absent).
    bool SetSoftware(const char* text);
    // Long-term credentials; an empty user name means none (the server must then allow
    // anonymous allocations).
    void SetCredentials(const std::string& username, const std::string& password);
    // Releases any allocation, then (with a server) starts allocating: a request at once and
    // every 5 s. Family 2 asks for an IPv4 relayed address, 30 for IPv6.
    bool Start(const RtmfpAddress* server, uint8_t family);
    // Every datagram from the server's address.
    void OnDatagram(const uint8_t* bytes, uint32_t length, const RtmfpAddress& from);
    // One Send indication to the peer (a permission for the peer's address is asked for first
    // when it has none); false unless allocated and the datagram is acceptable.
    bool SendTo(const uint8_t* payload, uint32_t length, const RtmfpAddress& peer);
    // Releases the allocation; the client stays closed for good.
    void Close();
    // False when there is no relayed address.
    bool GetRelayedAddress(RtmfpAddress* out) const;
    bool IsAllocated() const { return flags_ & kAllocated; }
    bool IsClosed() const { return flags_ & kClosed; }
    const RtmfpAddress* Server() const { return hasServer_ ? &server_ : nullptr; }

    uint64_t TransactionCounter() const { return counter_; }
    void SetTransactionCounter(uint64_t counter) { counter_ = counter; }
    // The 12-byte transaction id a counter gives.
    static void TransactionId(uint64_t counter, uint8_t out[12]);

    // Reads a datagram as a STUN message: false when it is not one (the first test of the
    // receive path) or when it is malformed (cut short, an attribute past the end, a bad
    // address family). Pointers in `out` point into `bytes`.
    static bool IsStun(const uint8_t* bytes, uint32_t length);
    static bool ReadMessage(const uint8_t* bytes, uint32_t length, RtmfpStunMessage* out);

private:
    static constexpr uint8_t kClosed = 1, kAllocated = 2;
    struct Permission {
        RtmfpAddress peer;            // the address part counts; the port is ignored
        uint64_t granted = 0;         // when the server confirmed it, 0 before
        uint64_t asked = 0;           // when it was last asked for
        uint8_t transaction[12] = {}; // of the last request
    };

    static void RequestTimerFired(RtmfpTimer* timer, uint64_t now, void* user);
    static void GiveUpTimerFired(RtmfpTimer* timer, uint64_t now, void* user);
    void SendRequest();
    void Deallocate();
    void StopTimers();
    void ScheduleRefresh(uint32_t lifetime);
    void AskPermission(Permission& permission, uint64_t now);
    Permission* PermissionFor(const RtmfpAddress& peer);
    // Header and fresh transaction id; the attributes follow, then Finish.
    void Begin(std::vector<uint8_t>& out, uint16_t type, uint8_t transaction[12]);
    // Signs a request with the long-term key when the server asked for it, sets the length and
    // sends it; false when the message is too long.
    bool Finish(std::vector<uint8_t>& out, bool sign);
    bool VerifyIntegrity(const uint8_t* bytes, const RtmfpStunMessage& message) const;
    void HandleMessage(const uint8_t* bytes, const RtmfpStunMessage& message);
    uint64_t Now() const;

    RtmfpInstance* instance_;
    RtmfpTurnListener* listener_;
    void* context_;
    uint8_t family_ = RtmfpAddress::kFamilyIPv4;
    RtmfpAddress server_;
    bool hasServer_ = false;
    RtmfpAddress relayed_;
    bool hasRelayed_ = false;
    RtmfpTimer* requestTimer_ = nullptr;
    RtmfpTimer* giveUpTimer_ = nullptr;
    uint64_t counter_ = 0;
    uint8_t lastRequest_[12] = {};
    bool sentRequest_ = false;
    std::string software_;
    bool hasSoftware_ = false;
    std::string username_;
    // MD5(username ":" realm ":" password), once the realm is known.
    std::string password_;
    std::vector<uint8_t> key_;
    std::string realm_, nonce_;
    // The server's challenge was answered with this nonce and refused again: the credentials
    // are wrong, so the request is not repeated at once (the retries and the give-up follow).
    std::string refusedNonce_;
    std::vector<Permission> permissions_;
    uint8_t flags_ = 0;
};
