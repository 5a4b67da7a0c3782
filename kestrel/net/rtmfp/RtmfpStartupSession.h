#pragma once
// Session id 0: answers handshakes and owns the queue through which every handshake chunk (and
// a few session control chunks) leaves the instance, one chunk per packet.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpEndpoint.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"

class RtmfpHandshakeChunk : public RtmfpRefObject {
public:
    static constexpr uint8_t kStartupMode = 1;    // a startup (mode 3) packet, under the default key
    static constexpr uint8_t kHasChunkHeader = 2; // the payload already holds its chunk header
    static constexpr uint8_t kEcho = 4;           // put `echo` in the header
    static constexpr uint8_t kNoSendMark = 8;     // passed, inverted, to the owner's header preparation

    RtmfpHandshakeChunk(RtmfpEndpoint* owner, uint32_t farId, int32_t interfaceId, uint8_t type, uint8_t flags,
                        uint16_t echo, const RtmfpAddress& to, const void* payload, uint32_t length);
    ~RtmfpHandshakeChunk() override;

    RtmfpEndpoint* owner;
    bool ownerRetained;
    uint32_t farId;
    int32_t interfaceId;
    uint8_t type;
    uint8_t flags;
    uint16_t echo;
    RtmfpAddress to;
    RtmfpBuffer payload;
};

class RtmfpStartupSession : public RtmfpEndpoint {
public:
    explicit RtmfpStartupSession(RtmfpInstance* instance);

    // Interface id -1 queues one record per interface of the instance, in list order.
    bool QueueChunk(uint8_t type, const void* payload, uint32_t length, RtmfpEndpoint* owner, uint32_t farId,
                    int32_t interfaceId, const RtmfpAddress& to, uint8_t flags, uint16_t echo = 0);
    bool HasQueued() const { return queue_.Count() > 0; }
    int32_t QueuedCount() const { return queue_.Count(); }
    // Drops what a session queued (it closed).
    void DropOwnedBy(RtmfpEndpoint* owner);
    void Clear() { queue_.Clear(); }

    int SendPacket(int32_t interfaceId, int32_t interfaceKind, int32_t priority) override;
    RtmfpSessionCrypto* EncryptionContext(uint32_t) override { return nullptr; }
    void ReceivePacket(const RtmfpAddress& from, uint32_t sessionId, int32_t interfaceId) override;

private:
    RtmfpHandleList queue_;
};
