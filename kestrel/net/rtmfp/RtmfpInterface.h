#pragma once
// One local interface (an IPv4 or IPv6 socket, or a relay): eight priority queues of endpoints
// waiting to send, each endpoint queued at most once per priority.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpEndpoint;
class RtmfpInstance;

class RtmfpInterface : public RtmfpRefObject {
public:
    static constexpr int kPriorities = 8;
    RtmfpInterface(RtmfpInstance* instance, int32_t kind);

    int32_t Kind() const { return kind_; }
    // Queues the endpoint once per priority and asks the platform for a writable report, also
    // when it was already waiting; false for a null endpoint or a priority outside 0 to 7.
    bool Schedule(RtmfpEndpoint* endpoint, int32_t priority);
    // The socket is writable: 0 nothing was sent, 1 one endpoint sent its last packet and none
    // waits, 2 an endpoint has more to send or others still wait.
    int ServiceWritable(int32_t interfaceId);
    // The first interface attempt on which a prober sends its IHello here.
    int32_t firstAttempt = 0;

private:
    RtmfpInstance* instance_;
    int32_t kind_;
    RtmfpHandleList queues_[kPriorities];
    RtmfpSet members_[kPriorities];
};
