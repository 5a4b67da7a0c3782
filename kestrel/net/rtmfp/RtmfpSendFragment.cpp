/*
 * Decides when a queued fragment may be given up. The lifetimes object is retained by each
 * fragment holding it, so one expiry marks the whole message, and OnTransmitted moves the check
 * from the first limit to the second.
 */
#include "kestrel/net/rtmfp/RtmfpSendFragment.h"

#include "kestrel/net/rtmfp/RtmfpTimer.h"

RtmfpMessageLifetimes::RtmfpMessageLifetimes(const int32_t* limits)
{
    if (!limits) return;
    transmitLifetime = limits[0];
    retransmitLifetime = limits[1];
    flags = kLimitsPresent;
}

RtmfpSendFragment::RtmfpSendFragment(const uint8_t* bytes, uint32_t length, uint64_t sequenceNumber,
                                     RtmfpSendFlow* owner, uint8_t chunkFlags, RtmfpMessageLifetimes* message,
                                     uint64_t now)
    : data(bytes, length), sequence(sequenceNumber), flow(owner), lifetimes(Retain(message)), queueTime(now),
      firstTransmission(now - 1), flags(chunkFlags)
{
}

RtmfpSendFragment::~RtmfpSendFragment() { lifetimes->Release(); }

bool RtmfpSendFragment::IsAbandoned(uint64_t now)
{
    if (lifetimes->flags & RtmfpMessageLifetimes::kAbandoned) return true;
    if (!(lifetimes->flags & RtmfpMessageLifetimes::kLimitsPresent)) return false;
    bool sent = transmissions > 0;
    int32_t limit = sent ? lifetimes->retransmitLifetime : lifetimes->transmitLifetime;
    if (limit == RtmfpMessageLifetimes::kUnlimited) return false;
    // Retransmissions do not extend the second deadline, as it counts from the first transmission.
    // With a limit of 500 and a queue time of 1000, an unsent fragment survives at 1500 and is
    // abandoned at 1501.
    uint64_t deadline = (sent ? firstTransmission : queueTime) + static_cast<int64_t>(limit);
    if (!RtmfpTimeBefore(deadline, now)) return false;
    MarkAbandoned();
    return true;
}

void RtmfpSendFragment::OnTransmitted(uint64_t now, uint64_t packetNumber)
{
    if (transmissions == 0) firstTransmission = now;
    packet = packetNumber;
    ++transmissions;
    // Loss evidence gathered against the previous packet says nothing about this one.
    lossCount = 0;
}
