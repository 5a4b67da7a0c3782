#pragma once
// One joined peer-to-peer group: what this peer knows of the other members (one record per
// known peer), the neighbors it links with, the connected ones on a ring of 256-bit group
// addresses ordered by clockwise offset from its own, the part of the ring it covers, and an
// estimate of the group's size. Its owner hears of it through a delegate; no delegate call is
// made once the group is closed. Everything runs on the instance's network thread.
#include <cstdint>
#include <functional>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpRangeSet.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpCertificate;
class RtmfpEndpointDiscriminator;
class RtmfpGroup;
class RtmfpGroupHub;
class RtmfpGroupStream;
class RtmfpGroupStreamPublisher;
class RtmfpInstance;
class RtmfpMetadataCodec;
class RtmfpNeighbor;
class RtmfpObjectRequest;
class RtmfpPost;
class RtmfpRecvFlow;
class RtmfpTimer;

// The owner's interface. The address given with the neighbor events is the neighbor's group
// address; the peer descriptor is the far peer's certificate, lent for the call only.
class RtmfpGroupDelegate {
public:
    virtual ~RtmfpGroupDelegate() = default;
    virtual void Closed(RtmfpGroup* /*group*/, void* /*context*/, uintptr_t /*a*/, uintptr_t /*b*/, uintptr_t /*c*/) {}
    virtual void NeighborConnected(RtmfpGroup*, void*, const RtmfpRingNumber& /*address*/,
                                   const RtmfpCertificate* /*descriptor*/)
    {
    }
    virtual void NeighborDisconnected(RtmfpGroup*, void*, const RtmfpRingNumber& /*address*/,
                                      const RtmfpCertificate* /*descriptor*/)
    {
    }
    virtual void CoverageChanged(RtmfpGroup*, void*) {}
    virtual void RoutedMessage(RtmfpGroup*, void*, const RtmfpRingNumber& /*from*/, bool /*local*/,
                               const uint8_t* /*bytes*/, uint32_t /*length*/)
    {
    }
    virtual bool ShouldFetch(RtmfpGroup*, void*, uint64_t /*index*/) { return true; }
    virtual void FetchFailed(RtmfpGroup*, void*, uint64_t /*index*/) {}
    virtual void ObjectRequested(RtmfpGroup*, void*, uint64_t /*index*/, uintptr_t /*request*/) {}
    virtual bool ObjectReceived(RtmfpGroup*, void*, uint64_t /*index*/, const uint8_t*, uint32_t) { return true; }
    virtual void StreamAnnounced(RtmfpGroup*, void*, RtmfpRefObject* /*stream*/) {}
    virtual void StreamMessage(RtmfpRefObject* /*stream*/, void* /*streamContext*/, const uint8_t*, uint32_t,
                               uint64_t /*first*/, uint32_t /*fragments*/)
    {
    }
    virtual void StreamEnded(RtmfpRefObject*, void*, bool /*timedOut*/) {}
    virtual void StreamFragmentStored(RtmfpRefObject*, void*, uint64_t /*sequence*/) {}
    virtual void StreamFragmentUnavailable(RtmfpRefObject*, void*, uint64_t /*sequence*/) {}
    // True passes the post on to the neighbors.
    virtual bool PostReceived(RtmfpGroup*, void*, const uint8_t* /*bytes*/, uint32_t /*length*/) { return true; }
};

// One known peer of the group.
class RtmfpGroupMember : public RtmfpRefObject {
public:
    static constexpr uint8_t kWasConnected = 0x01, kSeen = 0x02, kSticky = 0x04, kHintOnly = 0x08;
    static constexpr uint32_t kInitialBackoff = 64, kLongestBackoff = 900;
    static constexpr int32_t kMostAddresses = 8;

    RtmfpGroupMember(RtmfpBuffer* peerId, const RtmfpRingNumber& address, uint64_t now);
    ~RtmfpGroupMember() override;

    bool BackingOff(uint64_t seconds) const { return retryBase != 0 && seconds < retryBase + backoff; }

    RtmfpBuffer* peerId;
    RtmfpRingNumber address;
    RtmfpNeighbor* neighbor = nullptr;
    RtmfpSet addresses;
    uint64_t lastSeen;
    uint64_t retryBase = 0;
    uint32_t backoff = kInitialBackoff;
    uint8_t flags = 0;
};

class RtmfpGroup : public RtmfpRefObject {
public:
    static constexpr uint32_t kTickPeriod = 15000;
    static constexpr uint32_t kExpiryPeriod = 16381;
    static constexpr uint32_t kDefaultMemberExpiry = 3600000;
    enum ReceiveMode : int32_t { kExact = 0, kNearest = 1 };
    enum PeerKind : int32_t { kAddNeighbor = 1, kAddMemberHint = 2 };
    // Receive-mode messages of the control flow.
    static constexpr uint8_t kExactModeMessage = 0x0e, kNearestModeMessage = 0x0f;

    // Takes its own references to the id and key; the coverage is computed without notifying.
    static RtmfpGroup* Create(RtmfpInstance* instance, RtmfpGroupHub* hub, const RtmfpBuffer* groupId,
                              const RtmfpBuffer* groupKey, RtmfpGroupDelegate* delegate, void* context);
    ~RtmfpGroup() override;
    bool Start();
    // Silent: the owner asked for it.
    void Close();
    void CloseFromHub(uintptr_t a, uintptr_t b, uintptr_t c);

    RtmfpInstance* Instance() const { return instance_; }
    RtmfpGroupHub* Hub() const { return hub_; }
    RtmfpGroupDelegate* Delegate() const { return delegate_; }
    void* DelegateContext() const { return context_; }
    void SetDelegateContext(void* context) { context_ = context; }
    const RtmfpBuffer* GroupId() const { return groupId_; }
    const RtmfpBuffer* GroupKey() const { return groupKey_; }
    void OwnAddress(RtmfpRingNumber& out) const;
    bool SetMetadataCodec(RtmfpMetadataCodec* codec);
    RtmfpMetadataCodec* MetadataCodec() const { return codec_; }
    int32_t GetReceiveMode() const { return receiveMode_; }
    void SetReceiveMode(int32_t mode);
    void SetMemberExpiry(uint32_t ms) { memberExpiry_ = ms; }
    // How object replication picks what to fetch next: 0 lowest first, 1 highest, 2 rarest.
    enum ReplicationStrategy : int32_t { kLowestFirst = 0, kHighestFirst = 1, kRarestFirst = 2 };
    int32_t GetReplicationStrategy() const { return replicationStrategy_; }
    void SetReplicationStrategy(int32_t strategy);
    uint32_t MemberExpiry() const { return memberExpiry_; }
    bool IsClosed() const { return closed_; }
    bool IsOverloaded() const { return overloaded_; }
    void LocalCoverage(RtmfpRingNumber& from, RtmfpRingNumber& to) const;
    double EstimatedMemberCount() const;
    int32_t NeighborCount() const { return ring_.Count(); }
    // The connected neighbors in ring order.
    const RtmfpHandleList& Ring() const { return ring_; }
    const RtmfpSet& LocalAddresses() const { return localAddresses_; }
    void AddLocalAddress(const RtmfpAddress* address, int32_t origin);
    // The peer identity names the peer by its peer id; `addresses` are candidates for it.
    bool AddPeer(const RtmfpEndpointDiscriminator& identity, const RtmfpAddress* const* addresses, int32_t count,
                 int32_t kind);

    // Byte rates of the neighbors' flows, summed.
    enum Statistic : int32_t {
        kPostingDataSent,
        kPostingControlSent,
        kPostingDataReceived,
        kPostingControlReceived,
        kRoutingSent,
        kRoutingReceived,
        kReplicationSent,
        kReplicationReceived,
    };
    double Statistics(int32_t which) const;

    // For the neighbors.
    RtmfpGroupMember* FindMember(const RtmfpBuffer* peerId, bool create);
    bool TouchMember(RtmfpGroupMember* member, uint64_t seconds);
    void OnNeighborConnected(RtmfpNeighbor* neighbor);
    void OnNeighborClosed(RtmfpNeighbor* neighbor, const RtmfpBuffer* peerId, bool wasConnected);
    void UpdateCoverage();
    bool EnsureNeighbor(const RtmfpBuffer* peerId);
    bool AcceptNeighbor(RtmfpRecvFlow* control, bool bind);
    bool VerifyAuthenticator(const RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length) const;
    bool AddressesForMemberList(RtmfpSet& out) const;
    static void MergeMemberAddresses(RtmfpGroupMember* member, const RtmfpSet& addresses, bool replace);
    // The member expiry pass: members without a neighbor that were last seen longer ago than
    // the member expiry go, and while they are many some others at random; sticky ones stay.
    // The number removed.
    int32_t ExpireMembers();
    // The members this peer should link with around a group address (for the own address, its
    // neighbors; for a neighbor's, the members that neighbor should link with); with
    // `connectedOnly`, among the connected neighbors. False when it cannot be computed.
    bool ComputeDesired(const RtmfpRingNumber& target, RtmfpSet& out, bool connectedOnly);
    // The bootstrap connect: the first two calls link with the members wanted around the own
    // address.
    void ConnectDesired();
    static constexpr uint64_t kRecentlySeen = 300;
    int32_t MemberCount() const { return members_.Count(); }
    RtmfpNeighbor* FindNeighbor(const RtmfpBuffer* peerId) const;

    // Routing: one step toward the member nearest a group address, or to the next neighbor.
    enum RouteResult : int32_t { kDeliveredLocally = 1, kRouteSent = 0, kNoRoute = -1, kRouteFailed = -2 };
    enum Direction : int32_t { kNextIncreasing = 0, kNextDecreasing = 1, kAllNeighbors = 2 };
    // The arc from a to b (clockwise, both ends in) bounds the members considered.
    int32_t SendToNearest(const RtmfpRingNumber& target, const RtmfpRingNumber& a, const RtmfpRingNumber& b,
                          const uint8_t* bytes, uint32_t length, const int32_t* lifetimes);
    // True when a neighbor was chosen (*out) or this peer is a candidate itself (*out null).
    bool FindRoute(const RtmfpRingNumber& target, const RtmfpRingNumber& a, const RtmfpRingNumber& b,
                   RtmfpNeighbor** out) const;
    int32_t SendToNeighbor(int32_t direction, const uint8_t* bytes, uint32_t length, const int32_t* lifetimes);
    void OnRoutedMessage(RtmfpNeighbor* from, const uint8_t* bytes, uint32_t length);

    // Posting: a post floods to every member; each is delivered and passed on once.
    static constexpr uint32_t kFetchDelay = 350, kAnnounceDelay = 100;
    static constexpr uint32_t kRetryMargin = 10000;
    // False when closed, or for missing bytes of a non-zero length.
    bool Post(const uint8_t* bytes, uint32_t length, bool keepLocal);
    bool ReceivePost(const uint8_t* bytes, uint32_t length, RtmfpNeighbor* from, bool keepLocal);
    RtmfpPost* FindPost(const uint8_t* id, uint32_t length, bool create);
    void QueueFetch(RtmfpPost* post);
    void TryFetch(RtmfpPost* post, uint64_t now);
    int32_t PostCount() const { return posts_.Count(); }

    // Object replication: numbered objects this peer has and wants, fetched from neighbors
    // that have them and served to the neighbors it unchoked.
    static constexpr uint32_t kRarityRebuildInterval = 10000;
    void ChangeHave(uint64_t lo, uint64_t hi, bool add);
    void ChangeWant(uint64_t lo, uint64_t hi, bool add);
    // The owner's answer to the request its ObjectRequested named; false when the handle
    // names no pending request.
    bool WriteRequested(uintptr_t request, const uint8_t* bytes, uint32_t length);
    bool DenyRequested(uintptr_t request);
    bool WantSetIsEmpty() const { return want_.IsEmpty(); }
    bool HaveSetIsEmpty() const { return have_.IsEmpty(); }
    const RtmfpRangeSet& WantSet() const { return want_; }
    const RtmfpRangeSet& HaveSet() const { return have_; }
    const RtmfpRangeSet& RequestedSet() const { return requested_; }
    int32_t PendingRequestCount() const { return pendingRequests_.Count(); }
    const RtmfpRarityMap& RarityMap() const { return rarity_; }
    // For the neighbors.
    void RebuildRarity();
    // The index to fetch next among the candidates (not empty).
    uint64_t ChooseIndex(const RtmfpRangeSet& candidates) const;
    void MarkRequested(uint64_t index) { requested_.Add(index); }
    // The delegate's ShouldFetch; false once closed.
    bool AskShouldFetch(uint64_t index);
    void OnObjectData(uint64_t index, const uint8_t* bytes, uint32_t length);
    void OnObjectRefused(uint64_t index, RtmfpNeighbor* from);
    // True when the request went to the application.
    bool TakeObjectRequest(RtmfpObjectRequest* request);
    // Closed neighbors still waiting for answers to their requests.
    void AddLingering(RtmfpNeighbor* neighbor);
    void RemoveLingering(RtmfpNeighbor* neighbor);

    // Multicast streams by id. The stream returned stays the map's.
    RtmfpGroupStreamPublisher* PublishStream(const void* metadataObject);
    // The stream a descriptor names: the one already known under its id, or a new subscriber
    // (announced to the delegate and started unless it closed meanwhile); null when the
    // descriptor does not parse.
    RtmfpGroupStream* AnnounceStream(const uint8_t* descriptor, uint32_t length);
    RtmfpGroupStream* StreamFromAnnouncement(const uint8_t* descriptor, uint32_t length)
    {
        return AnnounceStream(descriptor, length);
    }
    RtmfpGroupStream* FindStream(const uint8_t* id, uint32_t length) const;
    void RemoveStream(RtmfpGroupStream* stream, const RtmfpBuffer* id);
    int32_t StreamCount() const { return streams_.Count(); }
    // A neighbor's stream announcement flow carried a descriptor: the stream's link with that
    // neighbor takes the flow and starts.
    void OnStreamAnnouncement(RtmfpNeighbor* neighbor, RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length);

private:
    void TellStreams(RtmfpNeighbor* neighbor, bool connected);
    // Every ring neighbor, retained for the walk.
    void ForEachRingNeighbor(const std::function<void(RtmfpNeighbor*)>& f);
    RtmfpObjectRequest* TakePendingRequest(uintptr_t request);
    RtmfpGroup(RtmfpInstance* instance, RtmfpGroupHub* hub, const RtmfpBuffer* groupId, const RtmfpBuffer* groupKey,
               RtmfpGroupDelegate* delegate, void* context);
    // The coverage of the current ring and mode; true when it changed (and was stored).
    bool ComputeCoverage();
    double Uniform();
    // Links with every wanted member that has none.
    void ConnectPass();
    // Closes some links nobody wants while this peer has far more than it wants, and probes
    // the others.
    void PruneNeighbors();
    void CancelTimers();
    static void TickTimer(RtmfpTimer* timer, uint64_t now, void* user);
    static void ExpiryTimer(RtmfpTimer* timer, uint64_t now, void* user);
    void ClearPosts();
    void StartAnnounceTimer();
    static void FetchTimer(RtmfpTimer* timer, uint64_t now, void* user);
    static void AnnounceTimer(RtmfpTimer* timer, uint64_t now, void* user);
    static void PostExpiryTimer(RtmfpTimer* timer, uint64_t now, void* user);

    RtmfpInstance* instance_;
    RtmfpGroupHub* hub_;
    RtmfpGroupDelegate* delegate_;
    void* context_;
    RtmfpBuffer* groupId_;
    RtmfpBuffer* groupKey_ = nullptr;
    RtmfpMap neighbors_;
    RtmfpMap members_;
    RtmfpHandleList ring_;
    RtmfpSet localAddresses_;
    uint64_t lastTick_;
    uint32_t bootstrapCount_ = 0;
    int32_t extraNeighbors_ = 6;
    uint32_t memberExpiry_ = kDefaultMemberExpiry;
    bool closed_ = false;
    bool overloaded_ = false;
    int32_t receiveMode_ = kNearest;
    int32_t replicationStrategy_ = kLowestFirst;
    RtmfpRangeSet want_, have_, requested_;
    // RtmfpObjectRequest with the application, addressed by their handles.
    RtmfpHandleList pendingRequests_{RtmfpRetainObject, RtmfpReleaseObject};
    RtmfpHandleList lingering_{RtmfpRetainObject, RtmfpReleaseObject};
    uint64_t rarityRebuilt_ = 0;
    bool rarityBuilt_ = false;
    RtmfpRarityMap rarity_;
    RtmfpRingNumber coverageFrom_, coverageTo_;
    RtmfpMetadataCodec* codec_ = nullptr;
    RtmfpTimer* tickTimer_ = nullptr;
    RtmfpTimer* expiryTimer_ = nullptr;
    RtmfpMap streams_;
    RtmfpMap posts_;
    RtmfpHandleList fetchQueue_;
    // Every connected neighbor, each in its own rotating order.
    RtmfpHandleList fetchSources_;
    RtmfpHandleList announceList_;
    RtmfpHandleList postExpiry_;
    RtmfpTimer* fetchTimer_ = nullptr;
    RtmfpTimer* announceTimer_ = nullptr;
    RtmfpTimer* postExpiryTimer_ = nullptr;
};
