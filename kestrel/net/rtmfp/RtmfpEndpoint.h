#pragma once
// The common base of a session and of the instance's startup session (id 0): what the
// instance's receive path and an interface's send scheduling ask of either.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpAddress;
class RtmfpInstance;
class RtmfpSessionCrypto;

class RtmfpEndpoint : public RtmfpRefObject {
public:
    // Send results of SendPacket.
    static constexpr int kNothingSent = 0, kSentLast = 1, kSentMore = 2;

    explicit RtmfpEndpoint(RtmfpInstance* instance) : instance_(instance) {}

    virtual int SendPacket(int32_t interfaceId, int32_t interfaceKind, int32_t priority) = 0;
    // The context that decrypts a packet addressed to this endpoint; null is the default.
    virtual RtmfpSessionCrypto* EncryptionContext(uint32_t sessionId) = 0;
    virtual bool PrepareHeader(bool /*markSendTime*/) { return true; }
    virtual void ReceivePacket(const RtmfpAddress& from, uint32_t sessionId, int32_t interfaceId) = 0;
    virtual void UndecryptablePacket(const RtmfpAddress& /*from*/, int32_t /*interfaceId*/, const uint8_t* /*datagram*/,
                                     uint32_t /*length*/)
    {
    }

    RtmfpInstance* Instance() const { return instance_; }

protected:
    RtmfpInstance* instance_;
};
