#pragma once
// The receiving end of a flow: born from the first User Data fragment of an unknown flow id, it
// finds its owner, keeps the fragments that have arrived, reassembles messages and hands them
// to its delegate in order (or each as soon as it is complete, or none while paused), answers
// with Data Acknowledgement Ranges that advertise a receive window, refuses itself with Flow
// Exception Reports, and lingers after its end so late retransmissions are still acknowledged.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpFlow.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpRangeSet.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpTimer;

class RtmfpRecvFlow : public RtmfpFlow {
public:
    enum DeliveryMode : int32_t { kInOrder = 0, kAsComplete = 1, kPaused = 2 };
    static constexpr uint32_t kLingerTime = 120000;

    RtmfpRecvFlow(RtmfpSession* session, uint64_t flowId, RtmfpSendFlow* associated, void* metadata, bool decoded);
    ~RtmfpRecvFlow() override;

    bool IsOpen() const override { return flags_ & kFlagOpen; }
    void Close() override;
    void Offer();
    bool Accept(uint32_t capacity, void* context, int32_t mode);
    // What the flow's messages and its end are delivered with from now on.
    void SetContext(void* context) { context_ = context; }
    void* Context() const { return context_; }
    // One User Data or Next User Data fragment; true when an acknowledgement is due.
    bool OnUserData(const uint8_t* payload, uint32_t length, uint8_t flags, uint64_t sequence, uint64_t forward,
                    uint64_t now);
    bool SetDeliveryMode(int32_t mode);
    // Work kind 12: deliver what a mode change made deliverable.
    void PerformModeChange();
    // Appends this flow's acknowledgement (after its exception report, once closed) to the
    // packet being built; false when it does not fit.
    bool WriteAck();
    void OnSessionClosing();
    void OnAddressChanged();

    uint64_t WireId() const { return flowId_; }
    void* GetMetadata() const { return metadata_; }
    RtmfpSendFlow* AssociatedFlow() const { return associated_; }
    int32_t Mode() const { return mode_; }
    uint64_t Cumulative() const { return cumulative_; }
    uint64_t GivenUp() const { return givenUp_; }
    const RtmfpRangeSet& Received() const { return received_; }
    uint32_t HeldBytes() const { return fragments_.Total(); }
    int32_t HeldFragments() const { return fragments_.Count(); }
    bool IsComplete() const { return flags_ & kFlagComplete; }
    bool IsPending() const { return flags_ & kFlagPending; }
    uint32_t LastAdvertisedWindow() const { return lastWindow_; }
    // The receive window in units of 1024 bytes.
    uint32_t Window() const;

private:
    static constexpr uint16_t kFlagOpen = 1, kFlagCloseRequested = 2, kFlagFinalSeen = 4, kFlagComplete = 8,
                              kFlagPending = 16, kFlagDataAfterClose = 32, kFlagMetadataOwned = 64;
    struct Fragment;
    void Insert(Fragment* record);
    void AdvanceCumulative(uint64_t forward);
    void Deliver(int32_t hint);
    // Delivers or drops the run that starts at `handle`; true when it left the list.
    bool DeliverRun(int32_t handle);
    void RequestImmediateAck();
    void StartExceptionTimer();
    static void LingerTimer(RtmfpTimer* timer, uint64_t now, void* user);
    static void ExceptionTimer(RtmfpTimer* timer, uint64_t now, void* user);

    uint64_t flowId_;
    RtmfpSendFlow* associated_;
    void* metadata_;
    uint32_t capacity_ = 0;
    int32_t mode_ = kInOrder;
    uint64_t cumulative_ = 0;
    uint64_t final_ = 0;
    RtmfpRangeSet received_;
    RtmfpSizedList fragments_;
    uint64_t givenUp_ = 0;
    uint32_t lastWindow_ = 0;
    uint64_t exceptionCode_ = 0;
    uint16_t flags_ = kFlagPending;
    void* context_ = nullptr;
    RtmfpTimer* lingerTimer_ = nullptr;
    RtmfpTimer* exceptionTimer_ = nullptr;
};

// A barrier of receiving flows: the flows that reach one synchronization point stop
// delivering there until the last of them arrives, then all go on together.
class RtmfpFlowSync : public RtmfpRefObject {
public:
    RtmfpFlowSync();
    ~RtmfpFlowSync() override;
    bool Add(RtmfpRecvFlow* flow, uint32_t id, uint32_t members);
    int32_t Waiting(uint32_t id) const;

private:
    class Barrier;
    RtmfpUInt64Map barriers_;
};
