#pragma once
// The local end of one group link: the flows this peer keeps with one other member of one
// group. The link comes up when both control flows exist and the hello went out; the far side
// proves its membership with an authenticator over the session's nonce when the group has a key.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpRangeSet.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpAddress;
class RtmfpGroup;
class RtmfpPost;
class RtmfpRecvFlow;
class RtmfpSendFlow;
class RtmfpTimer;
class RtmfpNeighbor;

// A neighbor's request for one object, queued with the neighbor and then with the group
// while the application answers it.
class RtmfpObjectRequest : public RtmfpRefObject {
public:
    RtmfpObjectRequest(RtmfpNeighbor* neighbor, uint64_t index);
    ~RtmfpObjectRequest() override;

    RtmfpNeighbor* neighbor;
    uint64_t index;
    uint8_t answered = 0;
};

class RtmfpNeighbor : public RtmfpRefObject {
public:
    // Flow kinds kept in the flows' owner value.
    static constexpr uint64_t kKindJoin = 0x100, kKindControl = 0x110, kKindRouting = 0x120,
                              kKindReplication = 0x130, kKindStreamControl = 0x140, kKindPostingControl = 0x170,
                              kKindPostingData = 0x180;
    static constexpr uint64_t kControlIndex = 28, kPostingControlIndex = 24, kPostingDataIndex = 25,
                              kRoutingIndex = 29, kReplicationIndex = 21;
    static constexpr int32_t kReplicationPriority = 0;
    // Replication messages.
    static constexpr uint8_t kHave = 0x10, kHaveNot = 0x11, kInterestedMessage = 0x14, kNotInterestedMessage = 0x15,
                             kChoke = 0x16, kUnchoke = 0x17, kObject = 0x18, kRefused = 0x19, kObjectRequest = 0x1a;
    // Requests may be sent while at most this many are unanswered, so one more is in flight.
    static constexpr uint64_t kMostOutstanding = 3;
    // Refusals since the last unchoke beyond which a neighbor is choked.
    static constexpr uint32_t kMostRefusals = 2;
    // A closed link's incoming replication flow is kept this long at a time while it still
    // brings at least kLingerRate bytes a second to requests outstanding.
    static constexpr uint32_t kReplicationLinger = 30000, kLingerRate = 128;
    static constexpr uint32_t kReplicationMeterInterval = 30000;
    static constexpr int32_t kRoutingPriority = 2;
    static constexpr int32_t kPostingPriority = 1;
    static constexpr uint32_t kTrafficCapacity = 16776192;
    // Posting control messages.
    static constexpr uint8_t kAnnounce = 0x30, kRelease = 0x39, kRequest = 0x3a, kNotHeld = 0x3e;
    static constexpr int32_t kPostTransmitLifetime = 5000;
    // Member list header options.
    static constexpr uint64_t kListWantsReply = 0, kListAddresses = 10, kListObserved = 13, kListOverloaded = 15;
    static constexpr int32_t kControlPriority = 3;
    static constexpr uint32_t kLowMark = 65536;
    static constexpr uint32_t kControlCapacity = 130048;
    static constexpr uint32_t kLinkTimeout = 120000;
    static constexpr uint32_t kRelayCandidateDelay = 5000;
    // Control message types.
    static constexpr uint8_t kHello = 0x01, kReady = 0x02, kMemberList = 0x0a, kProbe = 0x0c;
    // Hello options.
    static constexpr uint64_t kOptionGroupId = 0, kOptionAuthenticator = 1, kOptionTarget = 3;
    enum : uint16_t {
        kConnected = 0x001,
        kClosed = 0x002,
        kHelloSent = 0x004,
        kReadySent = 0x008,
        kPeerOverloaded = 0x010,
        kPeerNearest = 0x020,
        kInterested = 0x040,
        kPeerInterested = 0x080,
        kUnchoked = 0x100,
        kPeerUnchoked = 0x200,
        kRequestWithApplication = 0x400,
    };

    // Null when the peer id's group address cannot be computed.
    static RtmfpNeighbor* Create(RtmfpGroup* group, const RtmfpBuffer* peerId);
    // A neighbor placed at a chosen group address (ring tests).
    static RtmfpNeighbor* CreateAt(RtmfpGroup* group, const RtmfpBuffer* peerId, const RtmfpRingNumber& address)
    {
        return group && peerId ? new RtmfpNeighbor(group, peerId, address) : nullptr;
    }
    ~RtmfpNeighbor() override;

    RtmfpGroup* Group() const { return group_; }
    const RtmfpBuffer* PeerId() const { return peerId_; }
    const RtmfpRingNumber& Address() const { return address_; }
    uint16_t Flags() const { return flags_; }
    bool IsConnected() const { return flags_ & kConnected; }
    bool IsClosed() const { return flags_ & kClosed; }
    bool PeerNearest() const { return flags_ & kPeerNearest; }
    const RtmfpAddress* ObservedAddress() const { return observed_; }
    RtmfpSendFlow* ControlOut() const { return controlOut_; }
    RtmfpRecvFlow* ControlIn() const { return controlIn_; }

    bool OpenControlFlow(RtmfpRecvFlow* incoming);
    // Where the session the control flow waits for may find the peer: direct addresses at once,
    // relayed ones later. Nothing once the flow has its session.
    void AddCandidates(const RtmfpAddress* const* addresses, int32_t count);
    bool BindIncomingControl(RtmfpRecvFlow* flow);
    bool TryConnect(bool allowed);
    void OnControlFlowWritable();
    void OnControlMessage(const uint8_t* bytes, uint32_t length);
    bool SendReceiveMode();
    // The members the neighbor should link with, and this peer's addresses; only when connected.
    bool SendMemberList(bool askReply);
    // Pruning: a keep-alive probe at most every 90 s; a link up for 45 s may be closed.
    static constexpr uint64_t kProbeInterval = 90, kSettleTime = 45;
    void SendProbeIfDue();
    void CloseIfOld();
    void Close();
    // Routing: false unless connected; the routing flow opens with the first message.
    bool SendRouted(const uint8_t* bytes, uint32_t length, const int32_t* lifetimes);
    bool BindRoutingFlow(RtmfpRecvFlow* flow);
    void OnRoutingFlowEnded(RtmfpRecvFlow* flow);

    // Multicast streams: flows that announce a stream to this side until their descriptor came.
    bool BindStreamAnnouncementFlow(RtmfpRecvFlow* flow);
    void OnStreamAnnouncement(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length);
    void OnStreamAnnouncementEnded(RtmfpRecvFlow* flow) { streamFlows_.RemoveElement(flow); }

    // Posting.
    bool BindPostingControlFlow(RtmfpRecvFlow* flow);
    bool BindPostingDataFlow(RtmfpRecvFlow* flow);
    void OnPostingControlMessage(const uint8_t* bytes, uint32_t length);
    void OnPostData(const uint8_t* bytes, uint32_t length);
    // Announces or pushes what waits for this neighbor; the number of posts it went out for.
    int32_t AnnouncePosts();
    bool RequestPost(RtmfpPost* post);
    void QueuePostAnnouncement(RtmfpPost* post);

    // Object replication. Messages and events of the replication flows.
    bool OpenReplicationFlow();
    bool BindReplicationFlow(RtmfpRecvFlow* flow);
    void OnReplicationMessage(const uint8_t* bytes, uint32_t length);
    // The replication in flow ended: the link closes and what it still owed is refused.
    void OnReplicationFlowEnded();
    // Stops waiting for answers on a closed link: its in flow closes, what it owed is refused.
    void EndLinger();
    // Tells the peer whether it has something the group wants.
    void UpdateInterest();
    void RefreshInterest(bool expected);
    void ScheduleRequests();
    void SendHaveChange(uint64_t lo, uint64_t hi, bool have);
    // The next queued request of the peer goes to the group; true when one went.
    bool NextObjectRequest();
    void SendObject(uint64_t index, const uint8_t* bytes, uint32_t length);
    void RefuseRequest(uint64_t index);
    void Choke();
    void Unchoke();
    const RtmfpRangeSet& PeerHave() const { return peerHave_; }
    const RtmfpRangeSet& RequestedFromPeer() const { return requestedFromPeer_; }
    int32_t PendingRequestCount() const { return pendingRequests_.Count(); }
    uint32_t Refusals() const { return refusals_; }
    uint32_t RandomRank() const { return randomRank_; }
    void SetRandomRank(uint32_t rank) { randomRank_ = rank; }
    bool PeerInterested() const { return flags_ & kPeerInterested; }
    RtmfpSendFlow* ReplicationOut() const { return replicationOut_; }
    RtmfpRecvFlow* ReplicationIn() const { return replicationIn_; }
    // Writes a have set in the wire's form, after the type byte.
    static bool AppendHaveSet(const RtmfpRangeSet& set, RtmfpBuffer& out);
    // One range added (have) or withdrawn, type byte included.
    static bool AppendHaveChange(uint64_t lo, uint64_t hi, bool have, RtmfpBuffer& out);

    // Byte rate of a flow kind, sent (this side's out flow) or received; 0 without the flow.
    double ByteRate(uint64_t kind, bool sent) const;

    // Test hooks for the mode a peer announced and where it saw this peer.
    void SetPeerNearest(bool nearest);
    void SetObservedAddress(const RtmfpAddress* address);

private:
    RtmfpNeighbor(RtmfpGroup* group, const RtmfpBuffer* peerId, const RtmfpRingNumber& address);
    bool SendHello();
    void OnMemberList(const uint8_t* body, const uint8_t* end);
    void OnProbe();
    // The flows a link carries beside its control flow go on the session of the incoming one.
    RtmfpSendFlow* OpenTrafficFlow(RtmfpSendFlow*& field, uint64_t index, uint64_t kind, int32_t priority);
    bool BindTrafficFlow(RtmfpRecvFlow*& field, RtmfpRecvFlow* flow, uint64_t kind, int32_t mode);
    void OnPostRequest(const uint8_t* id, uint32_t length);
    void CloseTrafficFlows();
    bool SendReplication(const uint8_t* bytes, uint32_t length);
    void OnHaveRanges(bool have, const uint8_t* body, const uint8_t* end);
    void OnObjectRequest(uint64_t index);
    void OnObject(uint64_t index, const uint8_t* bytes, uint32_t length);
    void OnRefused(uint64_t index);
    // Refuses every queued request of the peer.
    void RefusePending();
    // Closes the replication flows at the link's close; the in flow may linger for answers.
    void CloseReplication(bool linger);
    void CloseReplicationOut();
    void CloseReplicationIn();
    // Reports every request still outstanding with the peer refused to the group.
    void ReportOutstandingRefused();
    static void LingerTimer(RtmfpTimer* timer, uint64_t now, void* user);
    static void PostRetry(RtmfpTimer* timer, uint64_t now, void* user);
    bool SendControl(const uint8_t* bytes, uint32_t length);
    static void LinkTimer(RtmfpTimer* timer, uint64_t now, void* user);

    RtmfpGroup* group_;
    RtmfpBuffer* peerId_;
    RtmfpRingNumber address_;
    RtmfpSendFlow* controlOut_ = nullptr;
    RtmfpRecvFlow* controlIn_ = nullptr;
    uint64_t lastProbe_;
    uint64_t connectedSince_;
    RtmfpAddress* observed_ = nullptr;
    uint32_t randomRank_ = 0xFFFFFFFFu;
    uint32_t refusals_ = 0;
    RtmfpTimer* linkTimer_ = nullptr;
    RtmfpSendFlow* routingOut_ = nullptr;
    RtmfpSet routingIn_;
    RtmfpSendFlow* replicationOut_ = nullptr;
    RtmfpRecvFlow* replicationIn_ = nullptr;
    RtmfpTimer* lingerTimer_ = nullptr;
    RtmfpRangeSet peerHave_;
    RtmfpRangeSet requestedFromPeer_;
    // RtmfpObjectRequest, oldest first.
    RtmfpHandleList pendingRequests_{RtmfpRetainObject, RtmfpReleaseObject};
    RtmfpSendFlow* postingControlOut_ = nullptr;
    RtmfpRecvFlow* postingControlIn_ = nullptr;
    RtmfpSendFlow* postingDataOut_ = nullptr;
    RtmfpRecvFlow* postingDataIn_ = nullptr;
    RtmfpSet announceQueue_;
    RtmfpSet streamFlows_;
    uint16_t flags_ = 0;
    bool scheduling_ = false;
};
