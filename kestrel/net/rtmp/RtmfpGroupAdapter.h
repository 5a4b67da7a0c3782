#pragma once
// The player's object for one joined RTMFP group: the group's delegate context, which fans
// every group event out to the handles of the DudAdazus and NetStreams that joined it, keeps
// what a late handle must still be told (the neighbors, the published stream names), owns the
// group's server channel and carries the handles' operations down to the library group.
// Everything here runs on the connection's network thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpAesCipher.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpFlow.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpGroupAdapter;
class RtmfpGroupHandle;
class RtmfpGroupLayer;
class RtmfpGroupStream;
class RtmfpGroupStreamPublisher;
class RtmfpRateMeter;
class RtmfpRecvFlow;
class RtmfpSendFlow;
class RtmfpTimer;

// What a handle's owner hears; each call gets the handle and the handle's context.
class RtmfpGroupListener {
public:
    virtual ~RtmfpGroupListener() = default;
    virtual void NeighborConnect(RtmfpGroupHandle*, void*, const char* /*address*/, const char* /*peerId*/) {}
    virtual void NeighborDisconnect(RtmfpGroupHandle*, void*, const char* /*address*/, const char* /*peerId*/) {}
    virtual void LocalCoverage(RtmfpGroupHandle*, void*) {}
    virtual void PublishNotify(RtmfpGroupHandle*, void*, const char* /*name*/) {}
    virtual void UnpublishNotify(RtmfpGroupHandle*, void*, const char* /*name*/) {}
    virtual void StreamMessage(RtmfpGroupHandle*, void*, const uint8_t*, uint32_t) {}
    virtual void StreamReset(RtmfpGroupHandle*, void*) {}
    virtual void StreamFragmentStored(RtmfpGroupHandle*, void*, uint64_t /*sequence*/) {}
    virtual void PostingNotify(RtmfpGroupHandle*, void*, const uint8_t*, uint32_t) {}
    virtual void SendToNotify(RtmfpGroupHandle*, void*, const char* /*from*/, bool /*fromLocal*/, const uint8_t*,
                              uint32_t)
    {
    }
    virtual void FetchSendNotify(RtmfpGroupHandle*, void*, uint64_t /*index*/) {}
    virtual void FetchFailed(RtmfpGroupHandle*, void*, uint64_t /*index*/) {}
    virtual void ReplicationRequest(RtmfpGroupHandle*, void*, uint64_t /*index*/, uintptr_t /*requestId*/) {}
    virtual void FetchResult(RtmfpGroupHandle*, void*, uint64_t /*index*/, const uint8_t*, uint32_t) {}
};

// What a multicast stream of a handle is sent and fetched with.
struct RtmfpMulticastParameters {
    uint32_t pushNeighborLimit = 4;
    uint32_t windowDuration = 8000;
    uint32_t relayMargin = 2000;
    uint32_t availabilityUpdatePeriod = 100;
    uint32_t fetchPeriod = 2500;
    bool availabilityToAllNeighbors = false;
};

// One DudAdazu's or NetStream's membership of a group.
class RtmfpGroupHandle : public RtmfpRefObject {
public:
    enum : uint8_t {
        kOpen = 0x01,
        kReady = 0x02,
        kStreamResetPending = 0x04,
        kPublishAuthorized = 0x08,
        kPostingAuthorized = 0x10,
        kRoutingEnabled = 0x20,
        kReplicationEnabled = 0x40,
    };
    RtmfpGroupHandle(RtmfpGroupAdapter* adapter, void* context, RtmfpGroupListener* listener, uint8_t flags);
    ~RtmfpGroupHandle() override;

    RtmfpGroupAdapter* Adapter() const { return adapter_; }
    void* Context() const { return context_; }
    RtmfpGroupListener* Listener() const { return listener_; }
    uint8_t Flags() const { return flags_; }
    bool IsOpen() const { return flags_ & kOpen; }
    bool IsReady() const { return flags_ & kReady; }
    bool Has(uint8_t flag) const { return (flags_ & flag) == flag; }
    // The handle leaves its adapter; the last one to leave closes it.
    void Close();
    // Kinds: 0 connect as a neighbor, 2 record as a member hint. False without a server to
    // introduce the peer.
    bool AddPeer(const uint8_t* peerId, uint32_t length, int32_t kind);
    bool AddPeerFromText(const char* peerIdText, int32_t kind);

    RtmfpMulticastParameters multicast;
    // The multicast stream the handle publishes, or plays (bound to it); the name it plays.
    RtmfpGroupStreamPublisher* Publisher() const { return publisher_; }
    RtmfpGroupStream* Subscriber() const { return subscriber_; }
    const RtmfpBuffer* StreamName() const { return streamName_; }

private:
    friend class RtmfpGroupAdapter;
    RtmfpGroupAdapter* adapter_;
    void* context_;
    RtmfpGroupListener* listener_;
    RtmfpBuffer* streamName_ = nullptr;
    RtmfpGroupStreamPublisher* publisher_ = nullptr;
    RtmfpGroupStream* subscriber_ = nullptr;
    RtmfpTimer* idleTimer_ = nullptr;
    uint8_t flags_;
};

class RtmfpGroupAdapter : public RtmfpRefObject {
public:
    enum : uint8_t {
        kClosing = 0x01,
        kRouting = 0x02,
        kMulticast = 0x04,
        kReplication = 0x08,
        kPosting = 0x10,
        kMemberUpdates = 0x20,
    };
    // The largest post passed on to the other neighbors.
    static constexpr uint32_t kLargestForwardedPost = 16384;
    // The server channel: its flow's kind ("GC") and what the server sends back on it.
    static constexpr uint32_t kServerChannelLimit = 65536;
    static constexpr int32_t kServerChannelPriority = 3;
    static constexpr uint32_t kServerChannelCapacity = 130048;
    static constexpr uint64_t kServerGroupDigest = 21, kServerMemberHint = 27, kServerNeighbor = 11;
    // IP multicast packets: ciphertext (a multiple of 16 bytes, at most 8184) and 8 bytes of MAC,
    // in one work area that serves both directions.
    static constexpr uint32_t kMulticastWorkArea = 8192, kMulticastMac = 8;
    static constexpr uint32_t kLargestMulticastCiphertext = kMulticastWorkArea - kMulticastMac;
    // Their plaintext's options.
    enum : uint64_t {
        kMulticastStreamId = 1,
        kMulticastFragment = 13,
        kMulticastMember = 26,
        kMulticastMemberHint = 27,
        kMulticastStreamAnnouncement = 33,
        kMulticastQuickAnnouncements = 42,
    };
    // Peers heard announcing themselves join as neighbors up to this many, then as member hints.
    static constexpr int32_t kAnnouncedNeighbors = 10;
    static constexpr int32_t kFastAnnouncements = 2;
    static constexpr int32_t kSuppressedAnnouncements = 5;
    // Streams announced over IP multicast are taken while the group has at most this many.
    static constexpr int32_t kMostMulticastAnnouncedStreams = 15;

    RtmfpGroupAdapter(const std::string& groupId, const RtmfpGroupSpecifier& specifier, RtmfpGroup* group,
                      RtmfpGroupLayer* layer);
    ~RtmfpGroupAdapter() override;

    const std::string& GroupId() const { return groupId_; }
    RtmfpGroup* Group() const { return group_; }
    RtmfpGroupLayer* Layer() const { return layer_; }
    int32_t Version() const { return version_; }
    const std::string& Prefix() const { return prefix_; }
    uint8_t Flags() const { return flags_; }
    bool IsClosing() const { return flags_ & kClosing; }
    const char* CoverageFrom() const { return coverageFrom_; }
    const char* CoverageTo() const { return coverageTo_; }
    // Neighbor records: group address text to peer id text, in address order.
    const std::map<std::string, std::string>& Neighbors() const { return neighbors_; }
    // The IP multicast addresses, each with its record id in the layer and the connection's
    // socket id (-1: none).
    struct MulticastRecord {
        RtmfpGroupMulticastAddress address;
        int32_t recordId = 0;
        int32_t socketId = -1;
    };
    const std::vector<MulticastRecord>& MulticastRecords() const { return multicastRecords_; }
    // The announcement state (IP multicast member updates).
    int32_t AnnouncedPeers() const { return announcedPeers_; }
    int32_t FastAnnouncementsLeft() const { return fastAnnouncements_; }
    int32_t SuppressionCount() const { return suppression_; }
    RtmfpTimer* AnnouncementTimer() const { return announceTimer_; }
    // A datagram from one of the group's multicast sockets, from `from`.
    void ReceiveMulticast(const uint8_t* bytes, uint32_t length, const RtmfpAddress& from);
    // The packet of a plaintext (an option list, zero-padded here): encrypted, with its MAC;
    // empty when the plaintext is too long.
    std::vector<uint8_t> SealMulticast(const uint8_t* plaintext, uint32_t length);
    const std::vector<std::vector<uint8_t>>& PendingDescriptors() const { return pendingDescriptors_; }
    RtmfpSendFlow* ServerChannel() const { return serverChannel_; }
    RtmfpRecvFlow* ServerChannelReply() const { return serverChannelReply_; }
    int32_t HandleCount() const { return handles_.Count(); }

    bool AddHandle(RtmfpGroupHandle* handle);
    void CloseHandle(RtmfpGroupHandle* handle);
    // The deferred step of a join: the handle hears every neighbor and published name so far.
    void MakeReady(RtmfpGroupHandle* handle);
    void AddMulticastAddresses(const std::vector<RtmfpGroupMulticastAddress>& addresses);
    // Streams the specifier names: announced to the group on a timer of 0 ms, each without an
    // idle time-out, since no publisher of the mesh keeps them alive.
    void SetPendingDescriptors(const std::vector<std::vector<uint8_t>>& descriptors);
    bool OpenServerChannel(const uint8_t* groupDigest);
    bool AddPeer(const uint8_t* peerId, uint32_t length, int32_t kind);
    void Close();
    // The eight byte rates of the group, posting data sent first.
    void Statistics(double out[8]) const;

    // Multicast streams of the handles. A name is the stream's metadata: a publisher's name
    // tells every member which stream to play.
    static constexpr uint32_t kLongestStreamName = 64;
    static constexpr uint32_t kPublisherIdleTimeout = 300000;
    static constexpr uint32_t kHeartbeat = 60000;
    static constexpr uint32_t kRebindMargin = 5000;
    enum : int32_t {
        kPushNeighborLimit = 0,
        kWindowDuration = 1,
        kRelayMarginDuration = 2,
        kAvailabilityUpdatePeriod = 3,
        kFetchPeriod = 4,
        kAvailabilitySendToAll = 5,
    };
    static constexpr int32_t kMulticastInfoCount = 19;
    void Publish(RtmfpGroupHandle* handle, const uint8_t* name, uint32_t length);
    void Unpublish(RtmfpGroupHandle* handle);
    // Null name: the handle plays nothing. False without multicast or on a closed handle.
    bool Subscribe(RtmfpGroupHandle* handle, const uint8_t* name, uint32_t length);
    // One framed message of the handle's publisher; false without one.
    bool PublishMessage(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length);
    void SetMulticastParameter(RtmfpGroupHandle* handle, int32_t index, double value);
    static double MulticastParameter(const RtmfpGroupHandle* handle, int32_t index);
    // The nineteen numbers of a handle's multicastInfo; false without a stream.
    bool MulticastInfo(const RtmfpGroupHandle* handle, double out[kMulticastInfoCount]) const;
    int32_t AnnouncedStreams() const { return announcedStreams_; }
    int32_t StreamNameCount() const { return static_cast<int32_t>(streamsByName_.size()); }

    // The streams' events (their context is the set of handles bound to them).
    void StreamAnnounced(RtmfpGroupStream* stream);
    void StreamMessage(RtmfpGroupStream* stream, void* handles, const uint8_t* bytes, uint32_t length,
                       uint64_t first = 0, uint32_t fragments = 0);
    void StreamEnded(RtmfpGroupStream* stream, void* handles);
    void StreamFragmentStored(RtmfpGroupStream* stream, void* handles, uint64_t sequence);
    // A fragment no neighbor could give in time: the server that serves the stream is asked.
    void StreamFragmentUnavailable(RtmfpGroupStream* stream, uint64_t sequence);

    // The group's events, forwarded by the layer's delegate.
    void NeighborConnected(const RtmfpRingNumber& address, const RtmfpCertificate* peer);
    void NeighborDisconnected(const RtmfpRingNumber& address, const RtmfpCertificate* peer);
    void CoverageChanged();
    void RoutedMessage(const RtmfpRingNumber& from, bool local, const uint8_t* bytes, uint32_t length);
    bool ShouldFetch(uint64_t index);
    void FetchFailed(uint64_t index);
    void ObjectRequested(uint64_t index, uintptr_t request);
    bool ObjectReceived(uint64_t index, const uint8_t* bytes, uint32_t length);
    bool PostReceived(const uint8_t* bytes, uint32_t length);

    // The adapter's own flows (the server channel and what the server opens back).
    void OnNewFlow(RtmfpRecvFlow* flow);
    void OnMessage(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length);
    void OnFlowFinished(RtmfpRecvFlow* flow);
    void OnSendFlowClosed(RtmfpSendFlow* flow);

    // A server's help with a multicast stream: it opens a data flow ("FD") that names the stream
    // in its first message, then carries fragments, the numbers it holds and requests for a
    // statistics report; the player answers on a control flow ("FC") of its own.
    static constexpr uint8_t kServerFragment = 0x20, kServerHolds = 0x22, kServerReportRequest = 0x25;
    static constexpr uint8_t kFallbackWanted = 0x2B, kFallbackNotNeeded = 0x2D, kFallbackReport = 0x25;
    static constexpr uint32_t kFallbackControlLimit = 65536;
    static constexpr int32_t kFallbackControlPriority = 1;
    // How long before a fragment's deadline the neighbors are given up for the server.
    static constexpr uint32_t kFallbackLead = 2000;
    static constexpr int32_t kFallbackRequestLifetime = 2000;
    // The statistics report's option types.
    enum : uint64_t {
        kReportHighestDelivered = 0,
        kReportFragmentsDelivered = 1,
        kReportBytesDelivered = 2,
        kReportFragmentsFromServer = 3,
        kReportBytesFromServer = 4,
        kReportFragmentsPushedTo = 5,
        kReportBytesPushedTo = 6,
        kReportFragmentsRequestedBy = 7,
        kReportBytesRequestedBy = 8,
        kReportFragmentsPushedFrom = 9,
        kReportBytesPushedFrom = 10,
        kReportFragmentsRequestedFrom = 11,
        kReportBytesRequestedFrom = 12,
        kReportMulticastFragments = 13,
        kReportMulticastBytes = 14,
    };
    struct Fallback {
        RtmfpGroupStream* stream = nullptr;
        RtmfpRecvFlow* data = nullptr;
        RtmfpSendFlow* control = nullptr;
        uint64_t highestDelivered = 0, fragmentsDelivered = 0, bytesDelivered = 0, fragmentsFromServer = 0,
                 bytesFromServer = 0;
    };
    const Fallback* FallbackOf(const RtmfpGroupStream* stream) const;

private:
    class FlowDelegate;
    // The open handles, in set order, kept alive while they are told something.
    void ForEachOpen(void (*tell)(RtmfpGroupHandle*, void*), void* context);
    void CatchUp(RtmfpGroupHandle* handle);
    static void AnnouncementTimerFired(RtmfpTimer* timer, uint64_t now, void* user);
    static void DescriptorTimerFired(RtmfpTimer* timer, uint64_t now, void* user);
    void AnnouncePendingDescriptors();
    void Announce();
    void Reschedule(uint32_t delay);
    uint32_t Random() const;
    void CloseMulticast();
    void Bind(RtmfpGroupHandle* handle, RtmfpGroupStream* stream);
    void ApplyParameters(RtmfpGroupHandle* handle, RtmfpGroupStream* stream);
    static void IdleTimerFired(RtmfpTimer* timer, uint64_t now, void* user);
    void RestartIdleTimer(RtmfpGroupHandle* handle, RtmfpGroupStream* stream);
    void ReleaseStreams();
    void OnDataMessage(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length);
    void BindDataFlow(RtmfpRecvFlow* flow, const uint8_t* descriptor, uint32_t length);
    RtmfpSendFlow* FallbackControl(Fallback& record);
    bool SendFallback(Fallback& record, const RtmfpBuffer& message, bool timed);
    bool SendFallbackNumber(Fallback& record, uint8_t kind, uint64_t number, bool timed);
    bool SendReport(Fallback& record);
    // Its data flow closes; a control flow ends with a last report.
    void CloseFallback(const RtmfpGroupStream* stream);
    void CloseFallbacks();
    // IP multicast stream data: fragments of the stream named by id.
    void FeedMulticastFragments(const uint8_t* id, uint32_t idLength,
                                const std::vector<std::pair<const uint8_t*, uint32_t>>& fragments);

    std::string groupId_;
    RtmfpGroup* group_;
    RtmfpGroupLayer* layer_;
    RtmfpSendFlow* serverChannel_ = nullptr;
    RtmfpRecvFlow* serverChannelReply_ = nullptr;
    FlowDelegate* flowDelegate_;
    int32_t version_;
    std::string prefix_;
    std::vector<std::vector<uint8_t>> pendingDescriptors_;
    RtmfpSet handles_;
    RtmfpSet waiting_;
    RtmfpSet pendingDataFlows_;
    // The announced streams by name, retained.
    std::map<std::string, std::vector<RtmfpGroupStream*>> streamsByName_;
    int32_t announcedStreams_ = 0;
    // What each announced stream received over IP multicast.
    struct MulticastStatistics {
        uint64_t fragments = 0, bytes = 0;
        RtmfpRateMeter* meter = nullptr;
    };
    std::map<RtmfpGroupStream*, MulticastStatistics> multicastStatistics_;
    // The streams a server helps with, each holding its stream and flows.
    std::map<const RtmfpGroupStream*, Fallback> fallbacks_;
    char coverageFrom_[65] = {};
    char coverageTo_[65] = {};
    std::vector<MulticastRecord> multicastRecords_;
    RtmfpHmacSha256 packetMac_;
    RtmfpAesCipher packetEncryptor_, packetDecryptor_;
    uint8_t packet_[kMulticastWorkArea] = {};
    int32_t announcedPeers_ = 0;
    int32_t fastAnnouncements_ = 0;
    int32_t suppression_ = 0;
    RtmfpTimer* announceTimer_ = nullptr;
    std::map<std::string, std::string> neighbors_;
    // Keys of the group's IP multicast packets.
    uint8_t packetKey_[16] = {};
    uint8_t flags_ = 0;
};
