#pragma once
// One local RTMFP endpoint: its interfaces, its sessions and the startup session (id 0) that
// carries the handshake, the registries sessions are found by, the timers that drive every
// time-out, the one packet work area in which packets are built and read, and the hand-off of
// slow cryptographic steps to the host as numbered work items. It has no thread of its own:
// the host calls it from one network thread and it calls the host back through RtmfpPlatform.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

class RtmfpCryptoAdapter;
class RtmfpEndpoint;
class RtmfpFlow;
class RtmfpFlowDelegate;
class RtmfpGroup;
class RtmfpGroupDelegate;
class RtmfpGroupHub;
class RtmfpRecvFlow;
class RtmfpSendFlow;
class RtmfpInterface;
class RtmfpListener;
class RtmfpMetadataCodec;
class RtmfpPlatform;
class RtmfpSession;
class RtmfpSessionCrypto;
class RtmfpStartupSession;

// Work kinds of PostWork and PerformWork.
enum RtmfpWorkKind : int32_t {
    kRtmfpWorkDone = 0,
    kRtmfpWorkBuildIIKeying = 1,
    kRtmfpWorkIIKeyingBuilt = 2,
    kRtmfpWorkVerifyIIKeying = 3,
    kRtmfpWorkAcceptIIKeying = 4,
    kRtmfpWorkBuildRIKeying = 5,
    kRtmfpWorkRIKeyingBuilt = 6,
    kRtmfpWorkVerifyRIKeying = 7,
    kRtmfpWorkSessionOpen = 8,
    kRtmfpWorkRebuildIIKeying = 9,
    kRtmfpWorkIIKeyingRebuilt = 10,
    kRtmfpWorkSendFlow = 11,
    kRtmfpWorkRecvFlow = 12,
    kRtmfpWorkClosed = 13,
    kRtmfpWorkAddressChanged = 14,
};

// Chunk types.
enum RtmfpChunkType : uint8_t {
    kRtmfpChunkPing = 0x01,
    kRtmfpChunkCloseRequest = 0x0c,
    kRtmfpChunkForwardedIHello = 0x0f,
    kRtmfpChunkUserData = 0x10,
    kRtmfpChunkNextUserData = 0x11,
    kRtmfpChunkBufferProbe = 0x18,
    kRtmfpChunkIHello = 0x30,
    kRtmfpChunkIIKeying = 0x38,
    kRtmfpChunkPingReply = 0x41,
    kRtmfpChunkCloseAck = 0x4c,
    kRtmfpChunkAckBitmap = 0x50,
    kRtmfpChunkAckRanges = 0x51,
    kRtmfpChunkFlowException = 0x5e,
    kRtmfpChunkRHello = 0x70,
    kRtmfpChunkRedirect = 0x71,
    kRtmfpChunkRIKeying = 0x78,
    kRtmfpChunkCookieChange = 0x79,
    kRtmfpChunkPadding = 0xff,
};

// Packet flags.
constexpr uint8_t kRtmfpFlagTimeCritical = 0x80;
constexpr uint8_t kRtmfpFlagTimeCriticalReverse = 0x40;
constexpr uint8_t kRtmfpFlagTimestamp = 0x08;
constexpr uint8_t kRtmfpFlagTimestampEcho = 0x04;
constexpr uint8_t kRtmfpModeMask = 0x03;
constexpr uint8_t kRtmfpModeInitiator = 1, kRtmfpModeResponder = 2, kRtmfpModeStartup = 3;

// Every session and the startup queue read and build packets here, one at a time.
struct RtmfpPacketArea {
    static constexpr uint32_t kPlainSize = 8192;
    static constexpr uint32_t kHeadroom = 8;
    static constexpr uint32_t kOutputSize = 8192;
    // Room for encryption's padding (15 bytes) after the plain packet.
    uint8_t plain[kHeadroom + kPlainSize + 16];
    uint8_t output[kOutputSize + 64];
    uint32_t length = 0;     // of the chunk area being built, or of the received packet
    uint32_t limit = 0;
    uint32_t chunkStart = 0; // building: where the current chunk begins
    uint32_t cursor = 0;     // reading: the next chunk
    bool open = false;
    uint8_t flags = 0;
    uint16_t echo = 0;
    uint32_t outputLength = 0;
    // Received header fields.
    uint8_t receivedFlags = 0;
    uint32_t receivedTimestamp = 0;
    uint32_t receivedEcho = 0;
    bool hasTimestamp = false, hasEcho = false;
};

// One chunk as the reader hands it out.
struct RtmfpChunk {
    uint8_t type = 0;
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    bool complete = false; // the body is all there
};

class RtmfpInstance : public RtmfpRefObject {
public:
    static constexpr uint32_t kDefaultRetransmitLimit = 120000;
    static constexpr uint32_t kDefaultIdleClose = 300000;
    static constexpr uint32_t kDefaultCloseWait = 90000;
    static constexpr uint32_t kDefaultKeepalive = 3600000;
    static constexpr uint32_t kIdleProbeDelay = 3600000;
    static constexpr uint32_t kStartupPacketLimit = 5000;
    static constexpr uint32_t kSessionPacketLimit = 1195;
    static constexpr uint32_t kCookieLength = 64;
    static constexpr uint32_t kTagLength = 16;

    // All four collaborators are required; a missing one, or random bytes the adapter cannot
    // give, stops the program.
    static RtmfpInstance* Create(RtmfpPlatform* platform, RtmfpListener* listener, RtmfpCryptoAdapter* crypto,
                                 RtmfpMetadataCodec* codec);
    ~RtmfpInstance() override;

    void Shutdown();
    void SetRetransmitLimit(uint32_t ms) { retransmitLimit_ = ms ? ms : kDefaultRetransmitLimit; }
    void SetKeepaliveInterval(uint32_t ms) { keepaliveInterval_ = ms ? ms : kDefaultKeepalive; }
    RtmfpPlatform* Platform() const { return platform_; }
    RtmfpListener* Listener() const { return listener_; }
    RtmfpCryptoAdapter* GetCryptoAdapter() const { return crypto_; }
    RtmfpMetadataCodec* GetMetadataCodec() const { return codec_; }
    uint64_t Now() const;
    uint64_t Seconds() const { return seconds_; }
    bool ShuttingDown() const { return shuttingDown_; }
    bool IsClosed() const { return closed_; }

    // Host loop.
    uint32_t TimeUntilNextTimer(bool waiting);
    int32_t RunTimers();
    void ReceiveDatagram(const uint8_t* bytes, uint32_t length, const RtmfpAddress& from, int32_t interfaceId);
    bool ServiceInterface(int32_t interfaceId);
    void PerformWork(int32_t kind, RtmfpRefObject* record);
    int32_t AddInterface(int32_t kind);
    void PingOpenSessions();
    // Joins the group of that id (text), whose members authenticate with the key text when one
    // is given; the caller holds one reference. Null while shutting down or when the group
    // exists or does not start. The group hub comes with the first join.
    RtmfpGroup* JoinGroup(const char* groupId, const char* key, RtmfpGroupDelegate* delegate, void* context);
    RtmfpGroupHub* GroupHub() const { return groupHub_; }

    // Opens (or finds) a session toward an endpoint discriminator at candidate addresses: the
    // first probed at once, each further one `probeStep` ms after the one before. The caller
    // holds a use of the session (RtmfpSession::ReleaseUse gives it up) and one reference.
    RtmfpSession* OpenSession(const uint8_t* discriminator, uint32_t length, const RtmfpAddress* const* addresses,
                              int32_t count, uint32_t probeStep);

    // The flow API. Each makes a sending flow with its metadata (the codec's encoding of the user
    // object, at most 512 bytes) and hands it to the caller, who holds one reference; null while
    // shutting down or when the metadata is refused.
    static constexpr uint32_t kLargestMetadata = 512;
    // Toward a peer named by its peer id text (64 hexadecimal characters); without one, toward
    // whoever answers at the addresses.
    RtmfpSendFlow* OpenFlowToPeer(const RtmfpAddress* const* addresses, int32_t count, uint32_t step,
                                  const char* peerId, const void* userObject, uint32_t lowMark, int32_t priority,
                                  RtmfpFlowDelegate* delegate);
    // Toward the endpoint the discriminator selects, at candidate addresses probed `step` ms apart.
    RtmfpSendFlow* OpenFlowToEndpoint(const RtmfpAddress* const* addresses, int32_t count, uint32_t step,
                                      const uint8_t* discriminator, uint32_t length, const void* userObject,
                                      uint32_t lowMark, int32_t priority, RtmfpFlowDelegate* delegate);
    // On the open session of an existing flow of this instance.
    RtmfpSendFlow* OpenFlowOnSession(RtmfpFlow* existing, const void* userObject, uint32_t lowMark, int32_t priority,
                                     RtmfpFlowDelegate* delegate);
    // The answer to a receiving flow: on its session, associated with it.
    RtmfpSendFlow* OpenReturnFlow(RtmfpRecvFlow* flow, const void* userObject, uint32_t lowMark, int32_t priority,
                                  RtmfpFlowDelegate* delegate);
    RtmfpSession* FindOpenSession(const RtmfpBuffer* discriminator, const RtmfpAddress* const* addresses,
                                  int32_t count) const;
    void AddOpeningFlow(RtmfpSendFlow* flow);
    void RemoveOpeningFlow(RtmfpSendFlow* flow);
    int32_t OpeningFlowCount() const { return openingFlows_.Count(); }
    // The one buffer receiving flows reassemble messages in.
    RtmfpBuffer& ReassemblyBuffer() { return reassembly_; }

    // Services for sessions and the handshake.
    void PostWork(int32_t kind, RtmfpRefObject* record, bool keep, uintptr_t argument);
    RtmfpTimer* CreateTimer(uint32_t delay, int32_t period, RtmfpTimer::Callback callback, void* user, bool retainUser);
    RtmfpSession* NewSession();
    void RemoveSession(uint32_t id);
    RtmfpSession* SessionById(uint32_t id) const;
    bool RequestSend(RtmfpEndpoint* endpoint, int32_t priority, int32_t interfaceId);
    bool HasInterface(int32_t id) const { return interfaces_.InUse(id); }
    RtmfpInterface* InterfaceById(int32_t id) const;
    const RtmfpHandleList& Interfaces() const { return interfaces_; }
    const RtmfpHandleList& Sessions() const { return sessions_; }

    RtmfpBuffer* NewTag(RtmfpSession* session);
    void RemoveTag(RtmfpSession* session, const RtmfpBuffer* tag);
    RtmfpSession* FindSessionByTag(const uint8_t* tag, uint32_t length) const;
    RtmfpSession* FindOpeningSessionByAddress(const RtmfpAddress& address) const;
    void RegisterFarAddress(RtmfpSession* session, const RtmfpAddress& address);
    void UnregisterFarAddress(RtmfpSession* session, const RtmfpAddress& address);
    RtmfpSession* FindSessionByAddress(const RtmfpAddress& address) const;
    void RegisterPeerId(RtmfpSession* session, const RtmfpBuffer* peerId);
    void UnregisterPeerId(RtmfpSession* session, const RtmfpBuffer* peerId);
    RtmfpSession* FindSessionByPeerId(const RtmfpBuffer* peerId) const;
    void RegisterOpeningPeer(RtmfpSession* session, const RtmfpBuffer* peerId);
    RtmfpSession* FindOpeningPeer(const RtmfpBuffer* peerId) const;
    // The peer-id key of a discriminator that names a peer id; null otherwise.
    static RtmfpBuffer* PeerKeyOf(const uint8_t* discriminator, uint32_t length);
    void UnregisterOpeningPeer(RtmfpSession* session, const RtmfpBuffer* peerId);
    // The pending opens hear of a session that opened, or of one that learned its far peer while
    // `other` (open or opening) already reaches that peer; the listener hears of opened ones only.
    void NotifySessionOpened(RtmfpSession* session, RtmfpSession* other = nullptr);
    void NotifySessionGone(RtmfpSession* session);
    // The responder's stateless cookie for an initiator's address.
    void Cookie(const RtmfpAddress& address, uint64_t bucketOffset, uint8_t* out) const;
    const uint8_t* CookieSecret() const { return cookieSecret_; }
    RtmfpStartupSession* Startup() const { return startup_; }
    // Checks whether a shutdown can finish.
    void CheckShutdownDone();

    uint32_t retransmitLimit() const { return retransmitLimit_; }
    uint32_t idleClose() const { return idleClose_; }
    uint32_t closeWait() const { return closeWait_; }
    uint32_t keepaliveInterval() const { return keepaliveInterval_; }
    int32_t forwardedIHelloMode = 1;
    bool acceptRedirects = true;
    uint64_t timeCriticalReceivers = 0;
    uint64_t timeCriticalSenders = 0;

    // The packet builder: a packet is opened, chunks are added, and FinishPacket encrypts and
    // scrambles it into the output datagram.
    RtmfpPacketArea& Packet() { return packet_; }
    void BeginPacket(uint32_t limit, bool startup);
    bool BeginChunk(uint8_t type);
    bool AppendToChunk(const void* bytes, uint32_t length);
    bool AppendVluToChunk(uint64_t value);
    bool AppendRaw(const void* bytes, uint32_t length);
    void CancelChunk();
    uint32_t ChunkBodyLength() const;
    void SetEcho(uint16_t echo);
    void OrFlags(uint8_t flags) { packet_.flags |= flags; }
    bool FinishPacket(RtmfpSessionCrypto* crypto, uint32_t farSessionId);
    // Sends the finished datagram.
    void SendFinished(const RtmfpAddress& to, int32_t interfaceId);
    // The chunk reader over the received packet; false at the end (a cut chunk is handed out once
    // with `complete` false, and ends the walk).
    bool NextChunk(RtmfpChunk& chunk);
    // The walk ended with nothing left but padding.
    bool ChunkWalkComplete() const { return walkComplete_; }

    // Handshake handlers (the responder side lives in the instance).
    bool HandleIHello(const uint8_t* discriminator, uint32_t length, const uint8_t* tag, uint32_t tagLength,
                      const RtmfpAddress& from, int32_t interfaceId, bool forwarded);
    bool HandleRHello(const uint8_t* tag, uint32_t tagLength, const uint8_t* cookie, uint32_t cookieLength,
                      const uint8_t* certificate, uint32_t certificateLength, const RtmfpAddress& from, int32_t interfaceId);
    bool HandleRedirect(const uint8_t* tag, uint32_t tagLength, RtmfpHandleList& addresses, const RtmfpAddress& from);
    bool HandleIIKeying(const uint8_t* body, uint32_t bodyLength, uint32_t initiatorId, const uint8_t* cookie,
                        uint32_t cookieLength, const uint8_t* certificate, uint32_t certificateLength,
                        const uint8_t* component, uint32_t componentLength, const uint8_t* signature,
                        uint32_t signatureLength, const RtmfpAddress& from, int32_t interfaceId);

private:
    RtmfpInstance(RtmfpPlatform* platform, RtmfpListener* listener, RtmfpCryptoAdapter* crypto,
                  RtmfpMetadataCodec* codec);
    class InstanceTimers;
    RtmfpSendFlow* OpenFlow(const RtmfpAddress* const* addresses, int32_t count, uint32_t step,
                            const RtmfpBuffer* discriminator, const void* userObject, uint32_t lowMark,
                            int32_t priority, RtmfpFlowDelegate* delegate);
    static void SecondsTick(RtmfpTimer*, uint64_t, void* user);
    static void IdleProbe(RtmfpTimer*, uint64_t now, void* user);
    void WorkVerifyIIKeying(RtmfpRefObject* record);
    void WorkAcceptIIKeying(RtmfpRefObject* record);
    void WorkBuildRIKeying(RtmfpRefObject* record);
    void WorkRIKeyingBuilt(RtmfpRefObject* record);
    // A session for the address that already answers this initiator: 1 a retransmission
    // (handled), -1 another identity (drop), 0 none or one to be replaced.
    int CheckExistingResponder(const RtmfpAddress& from, uint32_t initiatorId, const RtmfpBuffer& component,
                               const class RtmfpCertificate* far, RtmfpSession** existing);

    RtmfpPlatform* platform_;
    RtmfpListener* listener_;
    RtmfpCryptoAdapter* crypto_;
    RtmfpMetadataCodec* codec_;
    RtmfpHandleList interfaces_;
    RtmfpHandleList sessions_;
    RtmfpMap tags_;
    RtmfpMap openingPeers_;
    RtmfpMap farAddresses_;
    RtmfpMap peerIds_; // peer id -> RtmfpSet of sessions
    InstanceTimers* timers_;
    RtmfpHandleList pendingWork_;
    RtmfpStartupSession* startup_;
    RtmfpSet openingFlows_;
    RtmfpBuffer reassembly_;
    uint8_t cookieSecret_[64];
    uint8_t cookieSuffix_[32];
    uint64_t seconds_ = 0;
    RtmfpPacketArea packet_;
    bool walkComplete_ = false;
    uint64_t lastSendTime_ = 0;
    RtmfpTimer* secondsTimer_ = nullptr;
    RtmfpTimer* idleProbeTimer_ = nullptr;
    RtmfpGroupHub* groupHub_ = nullptr;
    uint32_t retransmitLimit_ = kDefaultRetransmitLimit;
    uint32_t idleClose_ = kDefaultIdleClose;
    uint32_t closeWait_ = kDefaultCloseWait;
    uint32_t keepaliveInterval_ = kDefaultKeepalive;
    bool waiting_ = false;
    uint64_t wakeTime_ = 0;
    bool shuttingDown_ = false;
    bool closed_ = false;
    bool destroying_ = false; // no host is left to hand a work item to
};
