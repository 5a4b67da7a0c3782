#pragma once
// The player's side of an RTMFP NetConnection: the host of the RTMFP library. It owns the UDP
// sockets, the library instance with its crypto adapter and metadata codec, and runs the
// connection's network loop on the thread that calls Run. Everything of the library happens on
// that thread; the script side reaches it only through marshalled calls (the caller waits) and
// posted tasks (it does not), each woken by one byte on a pipe of the loop's wait set.
//
// A bare "rtmfp:" URL makes a serverless connection, which reports success at once; any other
// opens the server flow toward the server the URL names, and the NetConnection's commands
// travel on it, framed as {type, 32-bit time, body}. A stream the server gave an id has one
// flow per message class on the server's session (answering the server's reply flow), opened
// when its first message of that class goes; the flows the server opens back toward them
// deliver with the stream's id.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/PlatformSocket.h"
#include "host/PlatformWait.h"
#include "host/TThreadWait.h"
#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmp/RtmfpGroupEvent.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"
#include "kestrel/net/rtmp/RtmfpRelaySettings.h"
#include "kestrel/net/rtmp/RtmfpStreamSettings.h"

class RtmfpCryptoAdapter;
class RtmfpDudAdazuListener;
class RtmfpFlowSync;
class RtmfpGroupHandle;
class RtmfpGroupLayer;
class RtmfpInstance;
class RtmfpMetadataCodec;
class RtmfpRecvFlow;
class RtmfpSendFlow;
class RtmfpSession;
class RtmpMessage;
class RtmfpTimer;
class RtmfpTurnClient;

// A far peer's flow toward a stream this end publishes to peers, waiting for the script to
// take it (a peer stream binds it) or turn it down. The flow is the connection's (network
// thread); the main thread reads the rest. Gone: the flow ended before the answer.
struct RtmfpPendingSubscriber {
    uint32_t streamId = 0;
    RtmfpRecvFlow* flow = nullptr;
    std::atomic<bool> gone{false};
    std::string peerId;
};

// What the connection asks of the NetConnection and its I/O object.
class RtmfpConnectionHost {
public:
    // A far peer wants to play a stream this end publishes to peers (front of the list).
    virtual void AddPendingSubscriber(const std::shared_ptr<RtmfpPendingSubscriber>& entry) = 0;
    // The entry leaves the I/O object's list (it was bound or turned down).
    virtual void RemovePendingSubscriber(const RtmfpPendingSubscriber* entry) = 0;
    // A status event for the NetConnection ("NetConnection.Connect.Success", "status").
    virtual void PostStatus(const std::string& code, const std::string& level) = 0;
    // An event record for the NetConnection's event pass (kSendPeerInfoEvent).
    virtual void QueueEvent(int32_t kind) = 0;
    // Takes the next queued outgoing message and hands it to RtmfpConnection::SendMessage; true
    // when one was sent.
    virtual bool SendQueuedMessage() = 0;
    // A message that arrived on one of the connection's own flows; ownership passes.
    virtual void ProcessIncoming(std::unique_ptr<RtmpMessage> message) = 0;
    // The server flow closed: the NetConnection's event pass reports the close.
    virtual void MarkClosed() = 0;
    // A status event for a DudAdazu (any thread; the record is the receiver's).
    virtual void QueueGroupEvent(RtmfpGroupEvent event) = 0;
    // The DudAdazu closed: its queued events lose their target, so none is delivered to it.
    virtual void ForgetGroupTarget(void* target) = 0;
    // The I/O object's closed event: signalled once the instance finished shutting down.
    virtual void SignalClosed() = 0;
    virtual void WaitClosed() = 0;

protected:
    ~RtmfpConnectionHost() = default;
};

class RtmfpConnection final : private RtmfpPlatform, private RtmfpListener, private RtmfpMulticastSocketAdapter {
public:
    enum State : int32_t { kNew = 0, kRunning = 1, kClosing = 2, kClosed = 3 };
    // Event kinds queued to the NetConnection.
    static constexpr int32_t kSendPeerInfoEvent = 11;
    // Interface kinds of the library.
    static constexpr int32_t kIPv4 = 1, kIPv6 = 2, kRelay = 3;
    static constexpr uint32_t kReceiveBuffer = 262144;
    static constexpr uint32_t kLargestDatagram = 5000;
    // A group's IP multicast packet is at most 8192 bytes.
    static constexpr uint32_t kLargestMulticastDatagram = 8192;
    static constexpr uint32_t kRetransmitLimit = 45000;
    static constexpr uint32_t kKeepaliveInterval = 20000;
    static constexpr uint32_t kServerKeepalive = 90000;
    static constexpr uint32_t kServerRetransmitLimit = 120000;
    static constexpr uint32_t kFlowCapacity = 0xFFFC00;
    // What a media flow may hold before it stops taking messages; a data flow takes every one.
    static constexpr uint32_t kMediaBufferLimit = 131072;
    // The NetConnection's own commands go at the highest priority of a data class.
    static constexpr int32_t kCommandPriority = 7;
    static constexpr uint16_t kUserControlKeepalive = 0x29;
    static constexpr uint16_t kUserControlFlowSync = 0x22;
    static constexpr uint32_t kShortestKeepalive = 5000, kLongestKeepalive = 300000;
    // After a relay allocation, setPeerInfo goes again this much later.
    static constexpr uint32_t kRelayPeerInfoDelay = 5000;

    explicit RtmfpConnection(RtmfpConnectionHost* host);
    ~RtmfpConnection() override;
    RtmfpConnection(const RtmfpConnection&) = delete;
    RtmfpConnection& operator=(const RtmfpConnection&) = delete;

    // On the connect thread, before Run; true when already running.
    bool Connect(const std::string& host, uint16_t port, const std::string& url);
    // Before Connect: the TURN relay to keep an address on (none: the server is empty), and the
    // version text its SOFTWARE attribute names.
    void SetRelay(const RtmfpRelaySettings& relay, const std::string& version);
    // The network loop; returns once closed: 0, or -1 when the wait failed.
    int32_t Run();
    // Main thread: stops the loop and waits for the instance to finish.
    void RequestClose();
    // Any thread: a message was queued for sending.
    void Kick();
    // Main thread: the server accepted the connect.
    void OnConnected();
    // Main thread, marshalled: the server says the machine's address changed.
    void PingSessions();
    // Any thread (the machine's network changed): the relay allocates again on its current
    // server, as a posted task.
    void RestartRelay();
    // Any thread: the relayed address in the text form setPeerInfo sends, empty without one.
    std::string RelayedAddress() const;
    // How many allocations the relay was granted (any thread).
    int32_t RelayAllocations() const { return relayAllocations_.load(); }
    // The relay's server entries the name resolved to, and the current one (network thread).
    int32_t RelayEntryCount() const { return static_cast<int32_t>(relayEntries_.size()); }
    int32_t RelayEntry() const { return relayEntry_; }

    // Main thread: runs `call` on the network thread and waits for it; nothing runs unless the
    // connection is running. The network thread must never call this.
    void Marshal(const std::function<void()>& call);
    // Any thread: `task` runs on a later pass of the loop; the poster does not wait.
    void PostTask(std::function<void()> task);

    // Network thread: sends one message (from SendQueuedMessage); false when no flow carries it.
    bool SendMessage(const RtmpMessage& message);
    // Network thread: whether the message may go now: its flow (opened here when it has none)
    // is writable, or no flow can ever carry it (it is then sent and dropped). A flow that is
    // not writable yet tells the connection when it becomes so.
    bool CanSend(const RtmpMessage& message);
    // The connection clock at the connect: the NetConnection's own messages count from it.
    void SetTimeBase(uint32_t timeBase) { timeBase_ = timeBase; }
    // NetStreams bound to far subscribers whose flows have not all gone.
    int32_t PeerStreamCount() const { return peerStreamCount_.load(); }
    // Network thread: the stream's flows are closed and forgotten (its NetStream went).
    void CloseStreamFlows(uint32_t streamId);
    // Network thread: the synchronization event on each open flow of the stream, when it has
    // two or more.
    void SendStreamSync(uint32_t streamId);
    // Any thread: the stream's settings for what it sends from now on (a posted task).
    void UpdateStreamSettings(uint32_t streamId, const RtmfpStreamSettings& settings);

    // Main thread, marshalled: the stream talks to the far peer of that id (64 hexadecimal
    // characters; empty: the stream is the server's) and opens its data flow now; false when
    // no flow could be opened. With a group specifier the stream joins that group instead, to
    // publish or play its multicast streams; false when the group cannot be joined.
    bool OpenStreamFlowAsync(uint32_t streamId, const std::string& peerId);

    // A group stream's multicast stream. Publishing under a name (a posted task): 0 posted, 1
    // not (the stream is in no group). Its messages then go to the group, framed as on a flow.
    int32_t PublishStreamName(uint32_t streamId, const std::string& name);
    void UnpublishStream(uint32_t streamId);
    // Main thread, marshalled: the stream plays the group's stream of that name (none: stops);
    // 0 when it took the name, 1 otherwise. Its messages arrive as a server stream's would,
    // after a "NetStream.MulticastStream.Reset" status whenever it starts on a new stream.
    int32_t PlayStreamName(uint32_t streamId, const std::string* name);
    // The six multicast parameters (index 0 push neighbor limit, 1-4 times in seconds, 5 send
    // to all); setting is a posted task, reading marshalled (0 without a group).
    void SetMulticastParameter(uint32_t streamId, int32_t index, double value);
    double GetMulticastParameter(uint32_t streamId, int32_t index);
    // Main thread, marshalled: the 19 numbers of multicastInfo; false without a stream.
    bool MulticastInfo(uint32_t streamId, double out[19]);
    // Main thread, marshalled: the connected neighbors of the stream's group, those its
    // multicast stream can reach (0 when the stream is in no group).
    int32_t GroupNeighborCount(uint32_t streamId);
    // Main thread, marshalled: the smoothed round trip (ms) of the session of the stream's first
    // class that has a flow (0 without one), and the delivered fraction of its audio and video
    // flows (class 0 and 1; -1 for a class without a flow). False without such a stream.
    bool StreamFlowMeters(uint32_t streamId, double* smoothedRtt, double delivered[2]);
    // Main thread, marshalled: a pending subscriber becomes the peer stream of that id (its
    // flow delivers with it and the stream's answers go back on its session), or, with id 0,
    // is turned down (its flow closed). Either way it leaves the pending list.
    void BindPeerSubscriber(uint32_t streamId, const std::shared_ptr<RtmfpPendingSubscriber>& entry);
    // Main thread, marshalled: every flow of the stream is closed and the stream forgotten.
    void ClosePeerStream(uint32_t streamId);
    // Main thread, marshalled: the stream's flow of that message class (0 audio, 1 video, 2
    // data, 3) is closed and forgotten; the next message of the class opens another.
    void CloseStreamFlow(uint32_t streamId, int32_t messageClass);
    // Main thread, marshalled: whether the stream's flows all went (it opens no more).
    bool IsStreamClosed(uint32_t streamId);
    // The far peer's id a stream talks to: the one it was given, or that of the subscriber
    // it was bound to; empty for a server stream.
    std::string StreamPeerId(uint32_t streamId);

    // Main thread, marshalled: the DudAdazu joins the group the specifier names and hears of
    // it through its status events, the first of them the join's outcome. Its handle, with one
    // reference for the caller, or null.
    RtmfpGroupHandle* JoinDudAdazu(const std::string& specifier, void* dudAdazu);
    // Main thread, marshalled: a DudAdazu's operations on its handle (null: the results of a
    // DudAdazu without one). A post needs the posting authorization.
    bool Post(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length);
    double NeighborCount(RtmfpGroupHandle* handle);
    double EstimatedMemberCount(RtmfpGroupHandle* handle);
    std::string LocalCoverageFrom(RtmfpGroupHandle* handle) { return CoverageText(handle, true); }
    std::string LocalCoverageTo(RtmfpGroupHandle* handle) { return CoverageText(handle, false); }
    // "exact" or "nearest"; empty without a handle. Other texts are ignored when set.
    std::string ReceiveMode(RtmfpGroupHandle* handle);
    void SetReceiveMode(RtmfpGroupHandle* handle, const std::string& mode);
    // "lowestFirst" or "rarestFirst" ("error" for another, and without a handle); other texts
    // are ignored when set.
    std::string ReplicationStrategy(RtmfpGroupHandle* handle);
    void SetReplicationStrategy(RtmfpGroupHandle* handle, const std::string& strategy);
    // Object replication, each only on an open handle of a group with replication enabled: the
    // indexes start..end join (add) or leave the have or want set, and a request the DudAdazu
    // was told of is answered with the object's bytes or refused.
    void UpdateHaveObjects(RtmfpGroupHandle* handle, uint64_t start, uint64_t end, bool add);
    void UpdateWantObjects(RtmfpGroupHandle* handle, uint64_t start, uint64_t end, bool add);
    void WriteRequestedObject(RtmfpGroupHandle* handle, uint32_t requestId, const uint8_t* bytes, uint32_t length);
    void DenyRequestedObject(RtmfpGroupHandle* handle, uint32_t requestId);
    // The DudAdazu leaves its group; the handle goes with the caller's reference.
    void CloseDudAdazu(RtmfpGroupHandle* handle);
    // "sent", "no route" or "error"; empty without a handle. The address (required) and arc
    // ends are hexadecimal texts, the arc's ends given both or neither (null).
    std::string SendToNearest(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length,
                              const std::string* address, const std::string* arcStart, const std::string* arcEnd);
    // Mode: "nextIncreasing", "nextDecreasing" or "allNeighbors".
    std::string SendToNeighbor(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length,
                               const std::string* mode);
    bool AddNeighbor(RtmfpGroupHandle* handle, const std::string& peerId) { return AddPeer(handle, peerId, 0); }
    bool AddMemberHint(RtmfpGroupHandle* handle, const std::string& peerId) { return AddPeer(handle, peerId, 2); }
    // The group address of a peer id text, 64 hexadecimal characters; empty on failure.
    std::string ConvertPeerIdToGroupAddress(const std::string& peerId);
    // The group's eight byte rates, posting data sent first; zeros without a handle.
    void GroupInfo(RtmfpGroupHandle* handle, double out[8]);
    // Network thread.
    RtmfpGroupLayer* GroupLayer() const { return groupLayer_; }
    // Before Connect: the network interface (its system name, "lo" for the loopback) that IP
    // multicast goes out on and groups are joined on; empty leaves the choice to the system.
    void SetMulticastInterface(const std::string& name) { multicastInterface_ = name; }
    // The IP multicast sockets open now (any thread).
    int32_t MulticastSocketCount() const;

    // Main thread.
    std::string NearId() const;
    std::string FarId();
    // Main thread, marshalled: the nonces of the server session's key agreement in lower-case
    // hexadecimal, empty without a server flow; the near one's bytes copied into `out`.
    std::string NearNonce() { return NonceText(true); }
    std::string FarNonce() { return NonceText(false); }
    uint32_t NearNonceBytes(uint8_t* out, uint32_t capacity);
    // Main thread, marshalled: the nonces of the session that the stream's first flow became
    // writable on; false (texts left as they are) while it has none.
    bool StreamNonces(uint32_t streamId, std::string* nearNonce, std::string* farNonce);

    int32_t GetState() const { return state_.load(); }
    bool IsServerless() const { return serverless_; }
    bool IsConnected() const { return connected_.load(); }
    bool HasOpenSession() const { return hasOpenSession_.load(); }
    // Network thread.
    uint32_t ServerKeepalive() const { return serverKeepalive_; }
    RtmfpInstance* Instance() const { return instance_; }
    // The bound port of the IPv4 (kIPv4) or IPv6 (kIPv6) socket, 0 without one.
    int32_t LocalPort(int32_t kind) const;
    // The open socket of that kind, or null; its port and family may be read from any thread.
    const PlatformUdpSocket* Socket(int32_t kind) const;

    // The lifetimes a message is sent with: reliable (never given up), or partially reliable:
    // given up when not sent within `timeout` (the session's retransmission time-out, at least
    // 1000 ms) and never sent again once lost.
    static void SendOptions(bool reliable, uint32_t timeout, int32_t lifetimes[2]);
    // Whether a message of this type and first body byte goes reliably, for a stream with those
    // settings or (null) for none.
    static bool IsReliable(uint8_t type, uint8_t firstByte, const RtmfpStreamSettings* stream);
    // The message class of a type: audio 0, video 1, 0x17 3, everything else 2.
    static int32_t MessageClass(uint8_t type);
    // The flow priority of a class; the data class of stream 0 carries the connection's own
    // commands.
    static int32_t ClassPriority(int32_t messageClass, uint32_t streamId);
    // The buffer limit of a class's flow.
    static uint32_t ClassBufferLimit(int32_t messageClass);

private:
    struct StreamFlows;
    // The context of a stream's flows: which stream and class.
    struct MessageStream {
        StreamFlows* owner = nullptr;
        int32_t messageClass = 0;
        RtmfpSendFlow* flow = nullptr;
    };
    struct StreamFlows {
        uint32_t streamId = 0;
        MessageStream classes[4];
        std::vector<RtmfpRecvFlow*> receiving;
        RtmfpFlowSync* sync = nullptr;
        uint32_t nextSyncId = 0;
        // The nonces of the session the stream's first flow became writable on.
        std::string nearNonce, farNonce;
        RtmfpStreamSettings settings;
        // A peer stream: whom it talks to, the subscriber flow it was bound to (incoming), and
        // whether all its flows went.
        bool isPeer = false;
        std::string peerId;
        bool incoming = false;
        RtmfpRecvFlow* mainFlow = nullptr;
        bool closed = false;
        // Bound to a far subscriber and counted among the peer streams.
        bool bound = false;
        // A group stream's membership of its group.
        RtmfpGroupHandle* group = nullptr;
    };
    struct Task {
        std::function<void()> callback;
        int32_t workKind = 0;
        RtmfpRefObject* work = nullptr;
    };

    // RtmfpPlatform.
    uint64_t Now() override { return cachedClock_; }
    void WakeTimeChanged(uint64_t) override {}
    void PostWork(int32_t kind, RtmfpRefObject* record, uintptr_t argument) override;
    void RequestSend(int32_t interfaceKind) override;
    void SendDatagram(const uint8_t* bytes, uint32_t length, const RtmfpAddress& to, int32_t interfaceKind) override;
    void Closed(int32_t kind, RtmfpRefObject* record, uintptr_t argument) override;

    // RtmfpMulticastSocketAdapter (network thread).
    int32_t OpenMulticastSocket(const RtmfpAddress& group, const RtmfpAddress* source, int32_t recordId) override;
    void CloseMulticastSocket(int32_t socketId) override;
    void SendMulticast(const uint8_t* bytes, uint32_t length, const RtmfpAddress& to) override;
    void ReceiveMulticast(int32_t ready);
    void CloseMulticastSockets();

    // RtmfpListener.
    void OnNewFlow(RtmfpRecvFlow* flow) override;
    void OnMessage(RtmfpRecvFlow* flow, void* context, const uint8_t* bytes, uint32_t length, uint64_t first,
                   uint32_t fragments) override;
    void OnFlowFinished(RtmfpRecvFlow* flow, void* context, bool abnormal) override;
    bool OnWritable(RtmfpSendFlow* flow, void* context) override;
    void OnException(RtmfpSendFlow* flow, void* context, uint64_t code) override;

    class RelayAdapter;
    friend class RelayAdapter;
    class StreamGroupListener;
    friend class StreamGroupListener;
    // Network thread: the group handle of a stream, or null.
    RtmfpGroupHandle* GroupOf(uint32_t streamId) const;
    // A status for a group stream, as a server's onStatus would bring it.
    void PostStreamStatus(uint32_t streamId, const char* code, const std::string& description);
    bool PublishToGroup(RtmfpGroupHandle* group, const uint8_t* framed, uint32_t length);

    static uint64_t Clock();
    void StartRelay();
    // The relay's socket opened again for the current entry and the client started on it.
    bool OpenRelayEntry();
    void OnRelayAllocated();
    void OnRelayFailed();
    void PostRelayRefresh();
    void ReceiveRelay();
    void StopRelay();
    std::string CoverageText(RtmfpGroupHandle* handle, bool from);
    bool AddPeer(RtmfpGroupHandle* handle, const std::string& peerId, int32_t kind);
    bool OpenSocket(PlatformUdpSocket& socket, int32_t family);
    bool OpenServerFlow(const std::string& url);
    RtmfpSendFlow* OpenStreamFlow(uint32_t streamId, int32_t messageClass);
    RtmfpSendFlow* OpenPeerFlow(StreamFlows& stream, const void* metadata, uint32_t limit, int32_t priority);
    StreamFlows& StreamOf(uint32_t streamId);
    // The stream keeps no flow: it is closed.
    void CloseIfEmpty(StreamFlows& stream);
    void DropPending(RtmfpPendingSubscriber* entry);
    // Every far subscriber nobody answered leaves both lists, its flow let go.
    void DropAllPending();
    void DropFlowRecord(RtmfpSendFlow* flow);
    void ReleaseStream(StreamFlows& stream);
    void Enqueue(Task task);
    void RunTask();
    void Receive(PlatformUdpSocket& socket, int32_t interfaceId);
    void Drain();
    void BeginClose();
    void Teardown();
    void CloseFlows();
    void ForgetServerFlow();
    // Network thread.
    std::vector<uint8_t> ServerNonce(bool near) const;
    static std::string SessionNonceText(const RtmfpSession* session, const RtmfpCryptoAdapter* crypto, bool near);
    std::string NonceText(bool near);

    RtmfpConnectionHost* host_;
    RtmfpSendFlow* serverFlow_ = nullptr;
    std::string serverIdentity_;
    std::mutex identityLock_;
    // Every sending flow this connection opened, retained.
    std::list<RtmfpSendFlow*> flowRecords_;
    RtmfpRecvFlow* serverReplyFlow_ = nullptr;
    // Subscribers waiting for the script, each holding its flow; network thread.
    std::vector<std::shared_ptr<RtmfpPendingSubscriber>> pending_;
    // By stream id; nodes stay put, so their message streams serve as flow contexts.
    std::map<uint32_t, StreamFlows> streams_;
    // Whether the last message sent was of the data class.
    int32_t lastMessageKind_ = 0;
    std::string hostText_;
    uint16_t port_ = 0;
    uint32_t timeBase_ = 0;
    std::atomic<int32_t> peerStreamCount_{0};

    std::mutex callLock_;
    std::function<void()> call_;
    // The loop ended: no call may wait for it any more.
    bool loopDone_ = false;
    TThreadWait completion_{nullptr};
    std::atomic<int32_t> state_{kNew};
    int32_t interfaceIds_[3] = {};
    bool sendPending_[3] = {};
    bool serverless_ = false;
    PlatformUdpSocket ipv4_, ipv6_;
    std::atomic<bool> hasOpenSession_{false};
    std::atomic<bool> connected_{false};
    uint64_t cachedClock_ = 0;

    RtmfpInstance* instance_ = nullptr;
    RtmfpCryptoAdapter* crypto_ = nullptr;
    RtmfpMetadataCodec* codec_ = nullptr;
    RtmfpGroupLayer* groupLayer_ = nullptr;
    std::unique_ptr<RtmfpDudAdazuListener> dudAdazuListener_;
    std::unique_ptr<StreamGroupListener> streamGroupListener_;
    std::string localPeerId_;
    mutable std::mutex peerIdLock_;

    std::mutex taskLock_;
    std::deque<Task> tasks_;
    uint32_t serverKeepalive_ = kServerKeepalive;
    int32_t result_ = 0;

    // The TURN relay (absent without a configured server).
    RtmfpRelaySettings relaySettings_;
    std::string relaySoftware_;
    RelayAdapter* relayAdapter_ = nullptr;
    RtmfpTurnClient* turn_ = nullptr;
    std::vector<RtmfpAddress> relayEntries_;
    int32_t relayEntry_ = 0;
    bool relayAllocated_ = false;
    std::atomic<int32_t> relayAllocations_{0};
    RtmfpTimer* relayRefreshTimer_ = nullptr;
    mutable std::mutex relayLock_;
    std::string relayedText_;

    // IP multicast sockets, each with its wait entry (appended to the wait set after the call
    // pipe) and the group layer's record id; changed under the lock, since the teardown may run
    // while the loop ends.
    struct MulticastSocket {
        PlatformUdpSocket socket;
        PlatformSocketWaitNode node{nullptr};
        int32_t id = 0;
        int32_t recordId = 0;
    };
    mutable std::mutex multicastLock_;
    std::list<std::unique_ptr<MulticastSocket>> multicastSockets_;
    int32_t nextMulticastSocket_ = 4;
    std::string multicastInterface_;

    // The wait set, in its order: stop, IPv4, IPv6, relay, task, kick, call.
    PlatformWakePipe stop_, task_, kick_, callPipe_;
    PlatformSocketWaitNode ipv4Node_{nullptr}, ipv6Node_{nullptr}, relayNode_{nullptr};
};
