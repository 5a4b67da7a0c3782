#pragma once
// One User Data fragment of a sending flow, queued until it is acknowledged or given up, and
// the lifetimes its message's fragments share.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpSendFlow;

// User Data flags.
constexpr uint8_t kRtmfpFragmentFinal = 0x01;
constexpr uint8_t kRtmfpFragmentAbandoned = 0x02;
constexpr uint8_t kRtmfpFragmentFirst = 0x10;
constexpr uint8_t kRtmfpFragmentLast = 0x20;
constexpr uint8_t kRtmfpFragmentMiddle = 0x30;
constexpr uint8_t kRtmfpFragmentPositionMask = 0x30;
constexpr uint8_t kRtmfpFragmentOptions = 0x80;

class RtmfpMessageLifetimes : public RtmfpRefObject {
public:
    static constexpr int32_t kUnlimited = -2;
    static constexpr uint8_t kLimitsPresent = 1, kAbandoned = 2;
    // Null limits: a message without lifetimes.
    explicit RtmfpMessageLifetimes(const int32_t* limits);

    int32_t transmitLifetime = kUnlimited;   // before the first transmission, from the queue time
    int32_t retransmitLifetime = kUnlimited; // after it, from the first transmission
    uint8_t flags = 0;
};

class RtmfpSendFragment : public RtmfpRefObject {
public:
    RtmfpSendFragment(const uint8_t* data, uint32_t length, uint64_t sequence, RtmfpSendFlow* flow, uint8_t flags,
                      RtmfpMessageLifetimes* lifetimes, uint64_t now);
    ~RtmfpSendFragment() override;

    // The message's lifetime for the current phase has run out (which marks it abandoned).
    bool IsAbandoned(uint64_t now);
    void MarkAbandoned() { lifetimes->flags |= RtmfpMessageLifetimes::kAbandoned; }
    bool InFlight() const { return inFlightHandle > 0; }
    void OnTransmitted(uint64_t now, uint64_t packet);
    // The weight it adds to its session's flight.
    uint32_t Weight() const { return chunkSize < 32 ? 64 : chunkSize + 32; }

    RtmfpBuffer data;
    uint64_t sequence;
    RtmfpSendFlow* flow; // not retained: the flow outlives its queue
    uint64_t packet = 0; // transmit serial of the last transmission, 0 before the first
    uint32_t lossCount = 0;
    uint32_t transmissions = 0;
    uint32_t chunkSize = 0;
    uint32_t bytesInFlight = 0;
    int32_t inFlightHandle = -1;
    RtmfpMessageLifetimes* lifetimes;
    uint64_t queueTime;
    uint64_t firstTransmission;
    uint8_t flags;
};
