#pragma once
// What the RTMFP library asks of its host: the platform (clock, wake-ups, work items, sockets)
// and the listener of events no session claims. Both are the host's objects, borrowed by the
// instance; every call comes and goes on the host's one network thread.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpFlow.h"

class RtmfpAddress;
class RtmfpBuffer;
class RtmfpRefObject;
class RtmfpSession;

class RtmfpPlatform {
public:
    virtual ~RtmfpPlatform() = default;
    // Monotonic milliseconds; the library compares only 32-bit wrap-safe differences.
    virtual uint64_t Now() = 0;
    // The earliest timer moved before the time the host waits for.
    virtual void WakeTimeChanged(uint64_t due) = 0;
    // Hand `record` back through RtmfpInstance::PerformWork(kind, record) exactly once, later.
    virtual void PostWork(int32_t kind, RtmfpRefObject* record, uintptr_t argument) = 0;
    // The interface of that kind has packets to send: call ServiceInterface until it answers false.
    virtual void RequestSend(int32_t interfaceKind) = 0;
    virtual void SendDatagram(const uint8_t* bytes, uint32_t length, const RtmfpAddress& to, int32_t interfaceKind) = 0;
    // The instance has finished shutting down.
    virtual void Closed(int32_t kind, RtmfpRefObject* record, uintptr_t argument) = 0;
};

// The default delegate of every flow, and the receiver of handshake events no session claims.
class RtmfpListener : public RtmfpFlowDelegate {
public:
    // A direct IHello whose endpoint discriminator does not select this endpoint.
    virtual void OnUnmatchedIHello(const uint8_t* /*discriminator*/, uint32_t /*length*/, const uint8_t* /*tag*/,
                                   uint32_t /*tagLength*/, const RtmfpAddress& /*from*/, int32_t /*interfaceId*/)
    {
    }
    // An RHello or Redirect whose tag belongs to no opening session.
    virtual void OnUnmatchedTag(const uint8_t* /*tag*/, uint32_t /*tagLength*/, const RtmfpAddress& /*from*/) {}
    // A session reached the open state, or left the instance.
    virtual void OnSessionOpened(RtmfpSession* /*session*/) {}
    virtual void OnSessionClosed(RtmfpSession* /*session*/) {}
};
