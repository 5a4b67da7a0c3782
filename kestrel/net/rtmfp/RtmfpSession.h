/*
 * Ties one association's transport state together behind the RtmfpEndpoint overrides, through
 * which packets arrive and chances to send are handed in. The handshake half supplies the ids, far
 * address, certificate and crypto; the flow half keeps flows in sendFlows_ and recvFlows_, waiting
 * senders in sendQueues_ and unacknowledged fragments in inFlight_. Timer callbacks are static, so
 * each reaches its object only through the user pointer, and a timer must not outlive the object
 * it names. The inline getters hand out members as they stand, with no reference taken for the
 * caller.
 */
#pragma once
// One association with a far endpoint: its state from new to closed, the dispatch of the chunks
// of each packet that arrives for it, keep-alive Pings, the address check by which it follows
// its far endpoint to a new address, and the close exchange. The handshake half of its life
// (states -1 to 3) is driven from RtmfpHandshake.cpp.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCongestion.h"
#include "kestrel/net/rtmfp/RtmfpEndpoint.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

class RtmfpCertificate;
class RtmfpCryptoAdapter;
class RtmfpRecvFlow;
class RtmfpSendFlow;
class RtmfpSendFragment;
class RtmfpSessionCrypto;
class RtmfpTimer;

class RtmfpSession : public RtmfpEndpoint {
public:
    // No enumerator has the value 0, so a zeroed State names no state. The values above kOpen are
    // all ways of ending, so a test such as "at least kOpen" also admits sessions that are closing
    // or closed; compare with kOpen itself to learn whether data can flow.
    enum State : int32_t {
        kNew = -1,
        kOpening = 1,
        kKeying = 2,
        kOpen = 3,
        kAbandoned = 4,
        kClosing = 5,
        kClosedByFar = 6,
        kClosed = 7,
    };
    enum CloseReason : int32_t { kLocal = 0, kFarAsked = 1, kAbort = 2, kFarAcknowledged = 3 };
    static constexpr uint32_t kOpeningTimeout = 95000;
    static constexpr uint32_t kProbeInterval = 1500;
    static constexpr int32_t kMaxCandidates = 24;
    static constexpr int32_t kMaxEarlyPackets = 12;

    explicit RtmfpSession(RtmfpInstance* instance);
    ~RtmfpSession() override;

    int SendPacket(int32_t interfaceId, int32_t interfaceKind, int32_t priority) override;
    RtmfpSessionCrypto* EncryptionContext(uint32_t sessionId) override;
    bool PrepareHeader(bool markSendTime) override;
    void ReceivePacket(const RtmfpAddress& from, uint32_t sessionId, int32_t interfaceId) override;
    void UndecryptablePacket(const RtmfpAddress& from, int32_t interfaceId, const uint8_t* datagram,
                             uint32_t length) override;

    State GetState() const { return state_; }
    uint32_t LocalId() const { return localId_; }
    uint32_t FarId() const { return farId_; }
    const RtmfpAddress& FarAddress() const { return farAddress_; }
    int32_t InterfaceId() const { return interfaceId_; }
    bool IsInitiator() const { return initiator_; }
    // Null at first, and returned without a reference of its own: a caller that keeps the pointer
    // beyond the session's next change must take one. The same goes for FarPeerId and Crypto.
    const RtmfpCertificate* FarCertificate() const { return farCertificate_; }
    const RtmfpBuffer* FarPeerId() const { return farPeerId_; }
    RtmfpSessionCrypto* Crypto() const { return crypto_; }
    int32_t UseCount() const { return useCount_; }

    void Close(CloseReason reason);
    void AcquireUse();
    void ReleaseUse();
    void SendKeepalivePing();
    bool SendControlChunk(uint8_t type, const void* body, uint32_t length);
    bool MatchesEndpointDiscriminator(const uint8_t* bytes, uint32_t length) const;
    void SetFarAddress(const RtmfpAddress& address);
    void SetInterface(int32_t id);
    // Work kind 14.
    void AddressChanged();

    // The handshake (RtmfpHandshake.cpp).
    bool StartAsInitiator(const uint8_t* discriminator, uint32_t length);
    bool AddCandidateAddress(const RtmfpAddress& address, uint32_t delay);
    // One IHello to a candidate, on every interface whose first attempt has come.
    void SendIHello(const RtmfpAddress& to, uint32_t attempt);
    void StopProbers();
    int32_t CandidateCount() const { return candidates_.Count(); }
    bool HasCandidate(const RtmfpAddress& address) const { return candidates_.Contains(&address); }
    void OnRHello(const uint8_t* cookie, uint32_t cookieLength, RtmfpCertificate* far, const RtmfpAddress& from,
                  int32_t interfaceId);
    void OnRedirect(RtmfpHandleList& addresses, const RtmfpAddress& from);
    bool OnRIKeying(const uint8_t* body, uint32_t length);
    bool OnCookieChange(const uint8_t* body, uint32_t length);
    bool OnForwardedIHello(const uint8_t* body, uint32_t length);
    // Work kinds 1, 2 and 7 to 10, whose records name their session.
    static void PerformInitiatorWork(RtmfpInstance* instance, int32_t kind, RtmfpRefObject* record);
    // The responder's session, open from the start.
    void OpenAsResponder(uint32_t farId, const RtmfpAddress& far, int32_t interfaceId, RtmfpCertificate* certificate,
                         RtmfpSessionCrypto* crypto, const RtmfpBuffer& initiatorComponent);
    // Null at first, like StoredRIKeying and Tag, so callers test the pointer before reading the
    // buffer.
    const RtmfpBuffer* InitiatorComponent() const { return initiatorComponent_; }
    const RtmfpBuffer* StoredRIKeying() const { return rikeying_; }
    void StoreRIKeying(const RtmfpBuffer& body);
    const RtmfpBuffer* Tag() const { return tag_; }

    // Flows (RtmfpSessionSending.cpp).
    int32_t AddSendFlow(RtmfpSendFlow* flow);
    void RemoveSendFlow(RtmfpSendFlow* flow, uint32_t id);
    // Ids are taken at 64 bits, the width of a VLU read from a packet. An id of 0x100000001 thus
    // reaches the lookup whole; narrowed to 32 bits it would become 1 and name a different flow.
    RtmfpSendFlow* SendFlowById(uint64_t id) const;
    RtmfpRecvFlow* RecvFlowById(uint64_t id) const;
    void RemoveRecvFlow(uint64_t id, RtmfpRecvFlow* flow);
    int32_t SendFlowCount() const { return sendFlows_.Count(); }
    int32_t RecvFlowCount() const { return recvFlows_.Count(); }
    bool EnqueueSendFlow(RtmfpSendFlow* flow, int32_t priority);
    bool RequestSendOpportunities();
    bool AddInFlight(RtmfpSendFragment* fragment);
    bool RemoveInFlight(RtmfpSendFragment* fragment);
    // This is the list's running total, not its number of entries, which InFlightCount gives.
    // Window arithmetic needs the total, so the two must not be swapped.
    uint64_t FlightSize() const { return inFlight_.Total(); }
    int32_t InFlightCount() const { return inFlight_.Count(); }
    uint64_t PacketCounter() const { return packetCounter_; }
    void MarkTimeCriticalSend(uint64_t now);
    // A receiving flow wants acknowledging: soon, or (AcknowledgeNow) in the next packet.
    void ScheduleAck(RtmfpRecvFlow* flow);
    void AcknowledgeNow(RtmfpRecvFlow* flow);
    void ArmRetransmission();
    void RetransmissionTimeout();

    // Round trip and window.
    const RtmfpCongestion& Congestion() const { return congestion_; }
    uint32_t SmoothedRtt() const { return congestion_.smoothedRtt; }
    // The computed timeout and the one in use are separate fields of congestion_ and can differ;
    // code that times a retransmission wants EffectiveRetransmitTimeout.
    uint32_t RetransmitTimeout() const { return congestion_.computedTimeout; }
    uint32_t EffectiveRetransmitTimeout() const { return congestion_.timeoutInUse; }
    // Stores the limit and nothing more: a timer that is already running is not rearmed here.
    void SetRetransmitLimit(uint32_t ms) { retransmitLimit_ = ms; }
    void SetKeepalive(uint32_t ms);
    // The existence of the timer is the answer, so whatever ends the period has to null the field
    // as well as stop the timer, or the session goes on reporting time-critical sending.
    bool SendsTimeCritical() const { return timeCriticalSendTimer_ != nullptr; }
    // True for 800 ms after the last report. With lastTcrTime_ at 5000 it holds at 5300 and no
    // longer at 6000.
    bool HearsTimeCriticalReverse(uint64_t now) const { return RtmfpTimeBefore(now, lastTcrTime_ + 800); }

    uint64_t lastSendTime = 0;
    bool dataOutstanding = false;

private:
    bool AcceptUserData(const uint8_t* body, uint32_t length);
    // The flow, sequence and forward numbers are arguments, so a chunk that spells them out and
    // one that continues from the previous chunk can share this path.
    bool AcceptUserDataFragment(uint8_t flags, const uint8_t* data, const uint8_t* end, uint64_t flowId,
                                uint64_t sequence, uint64_t forward);
    bool AcceptAck(uint8_t type, const uint8_t* body, uint32_t length);
    void DetectLoss(uint64_t highest, uint64_t flightBefore);
    bool SendFromQueue(int32_t priority);
    // Writes the waiting flows' acknowledgements while they fit; true when one was attempted.
    bool WriteAcks();
    void MeasureRtt(uint64_t now);
    void MoveRetransmissionDeadline(uint64_t now);
    // The timer, last time and count come by reference, so one routine can serve the sending and
    // the receiving period, each with its own fields.
    void StartPeriod(RtmfpTimer*& timer, uint64_t& last, uint64_t& count, uint64_t now, RtmfpTimer::Callback callback);
    void EndPeriodIfDue(RtmfpTimer* timer, uint64_t now, uint64_t last, RtmfpTimer*& field, uint64_t& count);
    void NoteTimeCriticalReceive(uint64_t now);
    void DropFlows();
    void TellFlowsAddressChanged();
    static void DelayedAckTimer(RtmfpTimer* timer, uint64_t now, void* user);
    static void TimeCriticalSendTimer(RtmfpTimer* timer, uint64_t now, void* user);
    static void TimeCriticalReceiveTimer(RtmfpTimer* timer, uint64_t now, void* user);
    friend class RtmfpInstance;
    // Private, so outside this class only the befriended RtmfpInstance can change the id under
    // which packets find the session.
    void SetLocalId(uint32_t id) { localId_ = id; }
    void EnterOpen();
    void Finish();
    void LeaveRegistries();
    // Takes the field itself by reference so that it can be nulled, leaving no pointer to a dead
    // timer behind.
    void CancelTimer(RtmfpTimer*& timer);
    bool HandleChunk(const struct RtmfpChunk& chunk, const RtmfpAddress& from, int32_t interfaceId);
    bool HandlePingReply(const uint8_t* body, uint32_t length, const RtmfpAddress& from, int32_t interfaceId);
    void SendAddressCheck(const RtmfpAddress& to, int32_t interfaceId);
    // The destination is passed in rather than read from farAddress_, because an address check has
    // to reach an address the session has not adopted yet.
    bool QueueChunk(uint8_t type, const void* body, uint32_t length, const RtmfpAddress& to, int32_t interfaceId,
                    uint8_t flags);
    void StartIIKeyingSender();
    void ReplayEarlyPackets();
    static void OpeningTimeout(RtmfpTimer*, uint64_t, void* user);
    static void IdleTimer(RtmfpTimer*, uint64_t, void* user);
    static void KeepaliveTimer(RtmfpTimer*, uint64_t now, void* user);
    static void CloseRequestTimer(RtmfpTimer*, uint64_t, void* user);
    static void LingerTimer(RtmfpTimer*, uint64_t, void* user);
    static void RetransmitTimer(RtmfpTimer*, uint64_t now, void* user);
    static void IIKeyingSender(RtmfpTimer*, uint64_t, void* user);

    State state_ = kNew;
    // In RTMFP each end chooses the id it receives under: arriving packets carry localId_,
    // departing ones farId_. Id 0 belongs to handshake packets, so as a starting value it cannot
    // be mistaken for an assigned id.
    uint32_t localId_ = 0;
    uint32_t farId_ = 0;
    RtmfpAddress farAddress_;
    int32_t interfaceId_ = -1;
    // These four have no initializer here, nor has adapter_ at the end; the constructor must set
    // them before anything reads them.
    uint32_t retransmitLimit_, idleClose_, closeWait_, keepaliveInterval_;
    RtmfpCongestion congestion_;
    uint64_t outstandingSince_ = 0;
    uint64_t retransmitDeadline_ = 0;
    uint32_t packetsSinceAck_ = 0;
    uint64_t packetCounter_ = 1;
    uint64_t lastAckSent_ = 0;
    uint64_t lastTimeCriticalSend_ = 0, lastTimeCriticalReceive_ = 0, lastTcrTime_ = 0;
    RtmfpTimer* delayedAckTimer_ = nullptr;
    RtmfpTimer* timeCriticalSendTimer_ = nullptr;
    RtmfpTimer* timeCriticalReceiveTimer_ = nullptr;
    RtmfpHandleList sendFlows_;
    RtmfpUInt64Map recvFlows_;
    RtmfpSet flowsToAck_;
    RtmfpSizedList inFlight_;
    // Eight lists, so an index made from a priority must lie in 0 to 7.
    RtmfpHandleList sendQueues_[8];
    // Per received packet: the flow and numbers Next User Data continues from.
    bool userDataSeen_ = false;
    // A Next User Data chunk carries no numbers of its own; its sequence number is one above that
    // of the chunk before it, so 42 follows 41. These values hold within one packet only, and
    // userDataSeen_ must be false again when the next packet starts.
    uint64_t lastUserDataFlow_ = 0, lastUserDataSequence_ = 0, lastUserDataForward_ = 0;
    uint64_t highestAcknowledged_ = 0;
    bool ackSeen_ = false;
    bool acknowledgeNow_ = false;
    bool dataReceivedSinceAck_ = false;
    bool onePacketPastWindow_ = false;
    uint64_t lastAddressCheckSent_ = 0, lastAddressCheckAccepted_ = 0;
    // Kept beside farTimestamp_ because an RTMFP echo includes the time the timestamp was held.
    // Ticks are 4 ms, so a timestamp of 500 held for 40 ms goes back as 510.
    uint64_t farTimestampArrival_ = 0;
    // Timestamps in RTMFP packets are 16 bits wide, so 0xFFFFFFFF cannot equal a real one and
    // marks "none yet", here and in the two fields below. Zero would not do, being a valid
    // timestamp.
    uint32_t farTimestamp_ = 0xFFFFFFFF, lastEchoReceived_ = 0xFFFFFFFF;
    uint32_t lastTimestampSent_ = 0xFFFFFFFF, lastEchoSent_ = 0xFFFFFFFF;
    bool haveFarTimestamp_ = false;
    int32_t useCount_ = 0;
    RtmfpSet candidates_;
    // From here to rikeying_ most fields are bare pointers to counted objects: the old reference
    // has to be dropped before a field is overwritten, or it leaks.
    RtmfpBuffer* discriminator_ = nullptr;
    bool discriminatorMarked_ = false; // replaced by the computed peer id at kind 2
    RtmfpBuffer* tag_ = nullptr;
    RtmfpCertificate* farCertificate_ = nullptr;
    RtmfpBuffer* farPeerId_ = nullptr;
    RtmfpSessionCrypto* crypto_ = nullptr;
    RtmfpBuffer* initiatorComponent_ = nullptr;
    RtmfpBuffer* responderComponent_ = nullptr;
    RtmfpBuffer* iikeying_ = nullptr;
    RtmfpBuffer* rikeying_ = nullptr;
    RtmfpHandleList earlyPackets_;
    RtmfpTimer* openingTimer_ = nullptr;
    RtmfpTimer* idleTimer_ = nullptr;
    RtmfpTimer* keepaliveTimer_ = nullptr;
    RtmfpTimer* closeTimer_ = nullptr;
    RtmfpTimer* lingerTimer_ = nullptr;
    RtmfpTimer* retransmitTimer_ = nullptr;
    RtmfpTimer* iikeyingTimer_ = nullptr;
    RtmfpHandleList probers_;
    bool keyedContext_ = false;
    bool initiator_ = false;
    bool closeBegun_ = false;
    bool farAddressRegistered_ = false;
    bool pingOutstanding_ = false;
    bool finished_ = false;
    bool openingPeerRegistered_ = false;
    bool peerIdRegistered_ = false;
    uint32_t iikeyingAttempts_ = 0;
    RtmfpCryptoAdapter* adapter_; // retained: outlives the instance's end for late releases
};
