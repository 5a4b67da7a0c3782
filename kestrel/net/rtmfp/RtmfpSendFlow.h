#pragma once
// The sending half of a flow: an ordered stream of user messages, each with optional lifetimes,
// cut into User Data fragments that stay queued until acknowledged or given up. It follows the
// receiver's advertised buffer (probing a closed one), reports writability to its delegate,
// ends with a final fragment and lingers after the close. Unbound, it opens sessions toward
// its peer and binds to the first that opens.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpFlow.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpAddress;
class RtmfpRecvFlow;
class RtmfpSendFragment;
class RtmfpTimer;

class RtmfpSendFlow : public RtmfpFlow {
public:
    static constexpr uint32_t kFragmentSize = 1164;
    static constexpr uint32_t kLingerTime = 130000;
    static constexpr uint32_t kLargestProbeInterval = 60000;
    static constexpr uint64_t kInitialReceiverBuffer = 65536;
    static constexpr uint8_t kOpen = 0x01, kUserOwned = 0x02, kLingering = 0x04, kExceptionReceived = 0x08,
                             kWritableWanted = 0x10, kWritablePosted = 0x20;
    // Transmit results.
    static constexpr int kNothingToSend = 0, kBlocked = 1, kWrote = 2;

    RtmfpSendFlow(RtmfpInstance* instance, RtmfpFlowDelegate* delegate, const RtmfpBuffer* discriminator,
                  const RtmfpBuffer* options, uint32_t writableThreshold, int32_t priority);
    ~RtmfpSendFlow() override;

    RtmfpSendFlow* MarkUserOwned();
    bool IsOpen() const override { return flags_ & kOpen; }
    void Close() override;
    double DefaultDeliveryRatio() const override;
    void OnAddressChanged();

    // Opening and binding.
    void Open(const RtmfpAddress* const* addresses, int32_t count, uint32_t firstDelay, uint32_t step);
    void Bind(RtmfpSession* session);
    // A session opened (or closed) while this flow waits for one.
    // `session` opened, or learned a far peer that `other` already reaches.
    void OnSessionProgress(RtmfpSession* session, RtmfpSession* other = nullptr);
    void OnCandidateFailed(RtmfpSession* session);
    bool IsCandidate(RtmfpSession* session) const { return candidates_ && candidates_->Contains(session); }

    // Options, only before the first message.
    bool AddOption(uint64_t type, const uint8_t* bytes, uint32_t length);
    bool SetReturnAssociation(RtmfpRecvFlow* flow);

    // Sending. `lifetimes` is {before the first transmission, after it} in ms, -2 unlimited.
    bool Write(const uint8_t* bytes, uint32_t length, const int32_t* lifetimes = nullptr);
    int Transmit(uint64_t now);
    bool IsWritable() const;
    void RequestWritable();
    void DeliverWritable();

    // Control information from the session.
    bool OnAck(uint8_t type, uint64_t receiverBuffer, uint64_t cumulative, const uint8_t* data, const uint8_t* end,
               uint64_t* largestPacket);
    bool OnException(uint64_t code);
    void OnFragmentLost(RtmfpSendFragment* fragment);
    // The session is going away.
    void Abort();

    uint32_t WireId() const { return flowId_; }
    void SetWireId(uint32_t id) { flowId_ = id; }
    int32_t Priority() const { return priority_; }
    uint8_t Flags() const { return flags_; }
    uint64_t NextSequence() const { return nextSequence_; }
    uint64_t ForwardSequence() const { return forwardSequence_; }
    uint64_t ReceiverBuffer() const { return receiverBuffer_; }
    uint64_t BytesInFlight() const { return bytesInFlight_; }
    uint32_t QueuedBytes() const { return queue_.Total(); }
    int32_t QueuedFragments() const { return queue_.Count(); }
    uint32_t ProbeInterval() const { return probeInterval_; }
    bool HasOptions() const { return options_ != nullptr; }

private:
    void Schedule();
    bool WriteChunk(RtmfpSendFragment* fragment, uint64_t now, bool next, bool notFirst);
    void Acknowledge(int32_t handle, uint64_t* largestPacket, uint64_t& bytes, uint64_t& messages);
    void AbandonInQueue(RtmfpSendFragment* fragment);
    void DropCandidates();
    void AddCandidate(RtmfpSession* session);
    void ReportException(uint64_t code);
    void PostWritableIfDue();
    void Unbind();
    static void ProbeTimer(RtmfpTimer* timer, uint64_t now, void* user);
    static void LingerTimer(RtmfpTimer* timer, uint64_t now, void* user);

    uint32_t flowId_ = 0;
    RtmfpBuffer* discriminator_ = nullptr;
    RtmfpBuffer* options_ = nullptr;
    RtmfpSet* candidates_ = nullptr;
    RtmfpSet tried_; // addresses this flow opened sessions to, while unbound
    RtmfpTimer* probeTimer_ = nullptr;
    RtmfpTimer* lingerTimer_ = nullptr;
    uint32_t probeInterval_ = 1000;
    uint32_t writableThreshold_;
    uint64_t receiverBuffer_ = kInitialReceiverBuffer;
    uint64_t bytesInFlight_ = 0;
    int32_t priority_;
    uint64_t nextSequence_ = 1;
    uint64_t forwardSequence_ = 0;
    RtmfpSizedList queue_;
    uint8_t flags_ = kOpen;
    uint64_t acknowledgedMessages_ = 0; // in the meter's current interval
    uint64_t meterStart_ = 0;
};
