#pragma once
// A group media stream: one publisher's messages cut into numbered fragments that every member
// of a group keeps for a sliding window, announces to its neighbors (availability), pulls from
// neighbors that hold what it misses (fetch), has pushed to it by neighbors it asks, passes on,
// and, on a subscriber, delivers as whole messages in order. Each neighbor of the stream has a
// link of its own: a control flow each way (the stream's descriptor first, then availability,
// push masks, requests and refusals) and a data flow each way (fragment messages).
// Everything runs on the instance's network thread.
#include <cstdint>
#include <map>

#include "kestrel/net/rtmfp/RtmfpBitArray.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpRangeSet.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpGroup;
class RtmfpGroupStream;
class RtmfpGroupStreamPublisher;
class RtmfpGroupStreamSubscriber;
class RtmfpNeighbor;
class RtmfpRecvFlow;
class RtmfpSendFlow;
class RtmfpStreamNeighbor;
class RtmfpTimer;

// One sequence number of a stream.
class RtmfpStreamFragment : public RtmfpRefObject {
public:
    RtmfpStreamFragment(uint64_t number, uint64_t now);
    ~RtmfpStreamFragment() override;
    bool HasData() const { return data != nullptr; }
    void EndRequest();

    uint64_t number;
    RtmfpBuffer* data = nullptr;
    uint8_t flags = 0;
    uint64_t follow = 0;
    RtmfpSet holders;
    RtmfpStreamNeighbor* pending = nullptr;
    RtmfpTimer* requestTimer = nullptr;
    uint64_t announced;
    uint64_t arrived = 0;
    bool givenUp = false;
};

// The link of a stream with one neighbor.
class RtmfpStreamNeighbor : public RtmfpRefObject {
public:
    // Signature indexes and kinds of its flows.
    static constexpr uint64_t kControlIndex = 17, kDataIndex = 18;
    static constexpr uint64_t kKindAnnouncement = 0x140, kKindControl = 0x150, kKindData = 0x160;
    static constexpr uint32_t kDataCapacity = 0xFFFC00;
    static constexpr uint32_t kNoRoundTrip = 0x20000;
    static constexpr int32_t kPriority = 1;
    // Control messages after the descriptor.
    static constexpr uint8_t kFragmentsMap = 0x22, kPushMask = 0x23, kMapRequest = 0x2A, kPullRequest = 0x2B;
    // A fragments map's bitmap covers at most this many numbers below its highest one.
    static constexpr uint64_t kMapSpan = 8192;
    // A request's answer must leave within this many ms (plus the round trip) or not at all.
    static constexpr int32_t kAnswerLifetime = 1000;

    RtmfpStreamNeighbor(RtmfpGroupStream* stream, RtmfpNeighbor* neighbor);
    ~RtmfpStreamNeighbor() override;

    RtmfpNeighbor* Neighbor() const { return neighbor_; }
    bool IsClosed() const { return closed_; }
    // Opens the control flow and sends the descriptor; true when it is open.
    bool Start();
    void Close();
    // The stream goes: the flows close and nothing calls it back.
    void Detach();
    // Sends the fragments held above the neighbor's lower bound when `version` (the stream's
    // stored count) has moved since the last map sent.
    bool SendFragmentsMap(const RtmfpRangeSet& fragments, uint64_t version);
    // A fragments map's message of the numbers above `lowerBound`, and the numbers of one; false
    // when it names none (no highest number, or 0).
    static bool EncodeFragmentsMap(const RtmfpRangeSet& fragments, uint64_t lowerBound, RtmfpBuffer& out);
    static bool DecodeFragmentsMap(const uint8_t* bytes, uint32_t length, RtmfpRangeSet& out);
    // The neighbor asked for this number by its push mask and neither holds it nor wants none so low.
    bool ShouldPush(uint64_t number) const;
    bool PushFragment(const RtmfpStreamFragment* record);
    bool AnswerRequest(const RtmfpStreamFragment* record);
    bool RequestFragment(RtmfpStreamFragment* record, uint32_t baseDelay);
    // This side's push mask: one of 8 shares of the numbers, by number mod 8.
    bool SetPushBit(uint64_t number);
    void ClearPushBit(uint64_t number);
    void ClearNeighbourPushMask() { peerPushMask_.Resize(0); }
    uint32_t ControlRtt() const;
    bool TakeControlFlow(RtmfpRecvFlow* flow);
    bool TakeDataFlow(RtmfpRecvFlow* flow);
    void OnControlMessage(const uint8_t* bytes, uint32_t length);
    void OnFragmentMessage(const uint8_t* bytes, uint32_t length);
    double ByteRate(int32_t which) const;
    // What the far side asked to be pushed and holds, and what this side asked of it.
    const RtmfpBitArray& PeerPushMask() const { return peerPushMask_; }
    const RtmfpRangeSet& PeerFragments() const { return peerFragments_; }
    uint64_t PeerLowerBound() const { return peerLowerBound_; }
    uint8_t OwnPushMask() const { return ownPushMask_; }

    bool SendControl(const uint8_t* bytes, uint32_t length);

private:
    static uint8_t Bit(uint64_t number) { return static_cast<uint8_t>(1u << (number % 8)); }
    bool SendFragment(const RtmfpStreamFragment* record);
    static void RequestTimer(RtmfpTimer* timer, uint64_t now, void* user);

    RtmfpGroupStream* stream_;
    RtmfpNeighbor* neighbor_;
    RtmfpSendFlow* controlOut_ = nullptr;
    RtmfpSendFlow* dataOut_ = nullptr;
    RtmfpRecvFlow* controlIn_ = nullptr;
    RtmfpRecvFlow* dataIn_ = nullptr;
    RtmfpBitArray peerPushMask_;
    uint8_t ownPushMask_ = 0;
    uint64_t peerLowerBound_ = 0;
    RtmfpRangeSet peerFragments_;
    uint64_t mapVersionSent_ = 0;
    bool closed_ = false;
};

class RtmfpGroupStream : public RtmfpRefObject {
public:
    static constexpr uint8_t kDescriptorMarker = 0x21;
    enum : uint64_t {
        kOptionMetadata = 0,
        kOptionStreamId = 1,
        kOptionPushing = 2,
        kOptionWindow = 3,
        kOptionIdleTimeout = 4,
        kOptionAvailabilityPeriod = 5,
        kOptionAvailabilityToAll = 6,
        kOptionFetchPeriod = 7,
    };
    // Fragment flags.
    enum : uint8_t { kEnd = 0x01, kMarker = 0x02, kFollowCount = 0x10, kFirst = 0x20 };
    static constexpr uint32_t kLargestFragment = 1024;
    static constexpr uint32_t kIdLength = 32;
    static constexpr uint32_t kShortestWindow = 40;
    static constexpr uint32_t kLongestIdleTimeout = 450000;
    static constexpr uint32_t kCloseDelay = 900000;
    static constexpr uint32_t kRotationPeriod = 1950;
    static constexpr uint32_t kRequestTimeout = 1000;
    static constexpr uint64_t kMostRecords = 32768;
    // The four statistics.
    enum : int32_t { kPushedTo = 0, kRequestedBy = 1, kPushedFrom = 2, kRequestedFrom = 3 };
    struct Totals {
        uint64_t bytes = 0, count = 0;
    };

    ~RtmfpGroupStream() override;
    virtual RtmfpGroupStreamPublisher* AsPublisher() { return nullptr; }
    virtual RtmfpGroupStreamSubscriber* AsSubscriber() { return nullptr; }

    RtmfpGroup* Group() const { return group_; }
    void* StreamContext() const { return context_; }
    void SetStreamContext(void* context) { context_ = context; }
    const RtmfpBuffer* StreamId() const { return id_; }
    // The metadata bytes the publisher gave (its name for the player).
    const RtmfpBuffer& Metadata() const { return metadata_; }
    bool IsClosed() const { return closed_; }
    bool IsDelivering() const { return delivering_; }
    bool IsActive() const { return active_; }
    uint64_t NextToDeliver() const { return nextDeliver_; }
    uint64_t Highest() const { return highest_; }
    const RtmfpRangeSet& Held() const { return held_; }
    int32_t LinkCount() const { return all_.Count(); }
    RtmfpStreamNeighbor* LinkOf(RtmfpNeighbor* neighbor) const;
    uint64_t Stored() const { return stored_; }
    uint64_t Duplicates() const { return duplicates_; }
    const Totals& Statistic(int32_t which) const { return totals_[which]; }
    // Byte rates summed over the links: sent control, sent data, received control, received data.
    double FlowRate(int32_t which) const;

    void Activate();
    void OnNeighborConnected(RtmfpNeighbor* neighbor);
    void OnNeighborGone(RtmfpNeighbor* neighbor);
    RtmfpStreamNeighbor* GetLink(RtmfpNeighbor* neighbor, bool create);
    void RemoveLink(RtmfpStreamNeighbor* link);
    virtual void OnAvailability(RtmfpStreamNeighbor* link, const RtmfpRangeSet& held);
    // 0 stored, 1 not stored (a duplicate), -1 refused.
    int32_t OnFragment(RtmfpStreamNeighbor* link, uint8_t flags, uint64_t number, uint64_t follow,
                       const uint8_t* data, uint32_t length);
    int32_t ParseFragment(RtmfpStreamNeighbor* link, const uint8_t* bytes, uint32_t length, uint64_t* number);
    static bool WriteFragment(const RtmfpStreamFragment* record, RtmfpBuffer& out);
    const RtmfpBuffer* BuildDescriptor();
    void Close();
    void CloseLater();
    // A link's request for a number.
    void OnRequest(RtmfpStreamNeighbor* link, uint64_t number);
    void SendMapTo(RtmfpStreamNeighbor* link);
    void OnRequestExpired(RtmfpStreamFragment* record);
    RtmfpStreamFragment* FindRecord(uint64_t number) const;

    uint32_t WindowDuration() const { return window_; }
    void SetWindowDuration(uint32_t ms);
    uint32_t RelayMargin() const { return relayMargin_; }
    void SetRelayMargin(uint32_t ms);
    uint32_t IdleTimeout() const { return idleTimeout_; }
    // 0 switches the idle timer off; any other value takes effect at once.
    void SetIdleTimeout(uint32_t ms);
    uint32_t AvailabilityPeriod() const { return availabilityPeriod_; }
    void SetAvailabilityPeriod(uint32_t ms);
    uint32_t FetchPeriod() const { return fetchPeriod_; }
    void SetFetchPeriod(uint32_t ms);
    uint32_t FallbackLead() const { return fallbackLead_; }
    void SetFallbackLead(uint32_t ms);
    uint32_t PushNeighborLimit() const { return pushLimit_; }
    void SetPushNeighborLimit(uint32_t limit) { pushLimit_ = limit; }
    bool AvailabilityToAll() const { return availabilityToAll_; }
    void SetAvailabilityToAll(bool all) { availabilityToAll_ = all; }

protected:
    explicit RtmfpGroupStream(RtmfpGroup* group);
    virtual void OnFragmentStored(RtmfpStreamFragment* record) = 0;
    uint64_t Now() const;
    void StartTimer(RtmfpTimer*& timer, uint32_t delay, int32_t period, void (*fire)(RtmfpTimer*, uint64_t, void*));
    static void Fire(RtmfpTimer* timer);
    void DropRecord(uint64_t number);
    void ReleaseRecords();
    void DropThrough(uint64_t number);
    void FetchRecord(RtmfpStreamFragment* record, uint64_t now);
    void CancelTimers();

    static void RotationTimer(RtmfpTimer*, uint64_t now, void* user);
    static void WindowTimer(RtmfpTimer*, uint64_t now, void* user);
    static void RelayTimer(RtmfpTimer*, uint64_t now, void* user);
    static void FetchTimer(RtmfpTimer*, uint64_t now, void* user);
    static void AvailabilityTimer(RtmfpTimer*, uint64_t now, void* user);
    static void CloseTimer(RtmfpTimer*, uint64_t now, void* user);
    virtual void OnWindow(uint64_t now);

    RtmfpGroup* group_;
    void* context_ = nullptr;
    RtmfpBuffer* id_ = nullptr;
    RtmfpBuffer descriptor_;
    RtmfpBuffer metadata_;
    RtmfpMap links_;
    RtmfpHandleList all_, pushMaskList_, fetchList_, availabilityList_;
    std::map<uint64_t, RtmfpStreamFragment*> fragments_;
    RtmfpRangeSet held_;
    uint64_t windowStart_ = 1;
    uint64_t nextDeliver_ = 1;
    uint64_t highest_ = 0;
    uint32_t rotation_;
    uint64_t stored_ = 0, duplicates_ = 0;
    Totals totals_[4];
    uint64_t lastStored_ = 0;
    RtmfpTimer *rotationTimer_ = nullptr, *windowTimer_ = nullptr, *relayTimer_ = nullptr, *fetchTimer_ = nullptr,
               *availabilityTimer_ = nullptr, *closeTimer_ = nullptr, *idleTimer_ = nullptr;
    uint32_t window_ = 8000, relayMargin_ = 2000, idleTimeout_ = 120000, availabilityPeriod_ = 100,
             fetchPeriod_ = 2500, pushLimit_ = 0, fallbackLead_ = 0;
    bool availabilityToAll_ = false;
    bool delivering_ = false, endSeen_ = false, closed_ = false, active_ = false, dirty_ = false,
         refusesNeighbors_ = false, endOfData_ = false, endReported_ = false;

    friend class RtmfpGroup;
    friend class RtmfpStreamNeighbor;
    void SetStreamIdBytes(const uint8_t* bytes, uint32_t length);
    void Push(RtmfpStreamFragment* record);
};

class RtmfpGroupStreamPublisher : public RtmfpGroupStream {
public:
    static RtmfpGroupStreamPublisher* Create(RtmfpGroup* group, const uint8_t* metadata, uint32_t length);
    RtmfpGroupStreamPublisher* AsPublisher() override { return this; }
    bool SetStreamId(const uint8_t* bytes, uint32_t length);
    bool Publish(const uint8_t* bytes, uint32_t length);
    void SetHeartbeat(uint32_t interval, bool marker);
    void Unpublish();
    void OnAvailability(RtmfpStreamNeighbor* link, const RtmfpRangeSet& held) override;
    uint64_t NextSequence() const { return nextSequence_; }
    ~RtmfpGroupStreamPublisher() override;

private:
    explicit RtmfpGroupStreamPublisher(RtmfpGroup* group);
    void OnFragmentStored(RtmfpStreamFragment* record) override { nextDeliver_ = record->number; }
    void OnWindow(uint64_t) override {}
    bool StoreOwn(uint8_t flags, uint64_t follow, const uint8_t* data, uint32_t length);
    static void HeartbeatTimer(RtmfpTimer*, uint64_t now, void* user);

    uint64_t nextSequence_ = 1;
    uint32_t heartbeat_ = 0;
    bool heartbeatMarker_ = true;
    uint64_t lastPublished_ = 0;
    bool published_ = false;
    RtmfpTimer* heartbeatTimer_ = nullptr;
};

class RtmfpGroupStreamSubscriber : public RtmfpGroupStream {
public:
    enum DeliveryMode : int32_t { kInOrder = 0, kAsComplete = 1 };
    // Null when the descriptor does not parse.
    static RtmfpGroupStreamSubscriber* Create(RtmfpGroup* group, const uint8_t* descriptor, uint32_t length);
    RtmfpGroupStreamSubscriber* AsSubscriber() override { return this; }
    bool Start(void* context, int32_t mode);
    // A fragment message that reached the owner by other means (IP multicast, a server).
    int32_t FeedFragment(const uint8_t* bytes, uint32_t length, uint64_t* number);
    void AnnounceHeld(uint64_t number);
    void OnAvailability(RtmfpStreamNeighbor* link, const RtmfpRangeSet& held) override;
    void RestartIdleTimer();
    void EndByIdleTimeout();
    bool EndOfData() const { return endOfData_; }

private:
    explicit RtmfpGroupStreamSubscriber(RtmfpGroup* group);
    bool ParseDescriptor(const uint8_t* bytes, uint32_t length);
    void OnFragmentStored(RtmfpStreamFragment* record) override;
    void OnWindow(uint64_t now) override;
    void Deliver();
    // The message that starts at `first`: its fragment count when complete, else 0.
    uint64_t CompleteFrom(uint64_t first) const;
    void DeliverMessage(uint64_t first, uint64_t count);
    void ReportEnd(bool timedOut);
    static void IdleTimer(RtmfpTimer*, uint64_t now, void* user);

    int32_t mode_ = kInOrder;
    bool started_ = false;
    bool startSet_ = false;
};
