/*
 * Runs one local RTMFP endpoint on behalf of a host that supplies the clock, the datagrams and the
 * work queue. A datagram enters at ReceiveDatagram, is decrypted into the shared packet area, and
 * goes to the session its id selects, which walks it with NextChunk. Sends start with RequestSend,
 * which queues an endpoint on an interface, and leave when the host calls ServiceInterface.
 * Sessions are found by id, tag, far address or peer id through separate registries, and flows
 * waiting for a session are told of progress through openingFlows_. Shutdown blocks new sessions
 * and flows first, then closes what exists, and reports completion once the session list and the
 * startup queue are empty.
 */
#include "kestrel/net/rtmfp/RtmfpInstance.h"

#include <cstdlib>
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInterface.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"
#include "kestrel/net/rtmfp/RtmfpStartupSession.h"

// Connects the timer list to the host's clock and wakes a host that is asleep when an earlier due
// time appears. It matters only between TimeUntilNextTimer(true) and RunTimers, while waiting_ is
// set.
class RtmfpInstance::InstanceTimers : public RtmfpTimerList {
public:
    explicit InstanceTimers(RtmfpInstance* instance) : instance_(instance) {}
    uint64_t Now() override { return instance_->Now(); }
    void TimersChanged() override
    {
        // Tell a waiting host when the first due time moved before the time it waits for.
        RtmfpTimer* first = First();
        if (!first || !instance_->waiting_) return;
        if (RtmfpTimeBefore(first->Due(), instance_->wakeTime_)) {
            // Storing the new time keeps later changes quiet unless they are earlier still: with a
            // wake time of 9000, a timer due at 7000 wakes the host, and one then added for 8000
            // does not.
            instance_->wakeTime_ = first->Due();
            instance_->platform_->WakeTimeChanged(first->Due());
        }
    }

private:
    // A plain pointer, because the instance owns this list; a counted reference back would keep
    // both alive for good.
    RtmfpInstance* instance_;
};

// The timer list and the startup session receive this while construction is still under way.
// Members declared after startup_, such as openingFlows_ and packet_, do not exist yet at that
// point, so those two constructors must not reach for them.
RtmfpInstance::RtmfpInstance(RtmfpPlatform* platform, RtmfpListener* listener, RtmfpCryptoAdapter* crypto,
                             RtmfpMetadataCodec* codec)
    : platform_(platform), listener_(listener), crypto_(crypto), codec_(codec),
      interfaces_(RtmfpRetainObject, RtmfpReleaseObject), sessions_(RtmfpRetainObject, RtmfpReleaseObject),
      tags_(RtmfpBufferLess, RtmfpBufferEqual), openingPeers_(RtmfpBufferLess, RtmfpBufferEqual),
      farAddresses_(RtmfpAddressLess, RtmfpAddressEqual), peerIds_(RtmfpBufferLess, RtmfpBufferEqual),
      timers_(new InstanceTimers(this)), pendingWork_(RtmfpRetainObject, RtmfpReleaseObject),
      startup_(new RtmfpStartupSession(this))
{
}

RtmfpInstance* RtmfpInstance::Create(RtmfpPlatform* platform, RtmfpListener* listener, RtmfpCryptoAdapter* crypto,
                                     RtmfpMetadataCodec* codec)
{
    if (!platform || !listener || !crypto || !codec) std::abort();
    auto* instance = new RtmfpInstance(platform, listener, crypto, codec);
    // The cookie secret and suffix are drawn once and stay fixed for the life of the instance, so
    // a cookie can be recomputed later instead of being stored.
    if (!crypto->GetRandomBytes(instance->cookieSecret_, sizeof(instance->cookieSecret_)) ||
        !crypto->GetRandomBytes(instance->cookieSuffix_, sizeof(instance->cookieSuffix_)))
        std::abort();
    // One millisecond back, so the first idle probe passes its own quiet check. Created at 10000,
    // the quiet time ends at 3609999 and the timer comes due at 3610000.
    instance->lastSendTime_ = instance->Now() - 1;
    instance->secondsTimer_ = instance->CreateTimer(1000, 1000, SecondsTick, instance, false);
    instance->idleProbeTimer_ = instance->CreateTimer(kIdleProbeDelay, 5000, IdleProbe, instance, false);
    return instance;
}

RtmfpInstance::~RtmfpInstance()
{
    // Set before Shutdown, so that CheckShutdownDone can mark the instance closed without posting
    // a work item that would outlive it.
    destroying_ = true;
    Shutdown();
    RtmfpDrop(groupHub_);
    RtmfpDrop(secondsTimer_);
    RtmfpDrop(idleProbeTimer_);
    // Sessions still listed go now, whatever their close was waiting for.
    while (sessions_.Count() > 0) {
        // The extra reference keeps the session valid across Close, which may already take it off
        // the list. The Find afterwards removes it if it is still there, so each pass shortens the
        // list and the loop ends.
        auto* session = static_cast<RtmfpSession*>(sessions_.First());
        session->Retain();
        session->Close(RtmfpSession::kAbort);
        int32_t h = sessions_.Find(session);
        if (h > 0) sessions_.Remove(h);
        session->Release();
    }
    // The startup session and the timers are torn down only after the sessions are gone, because
    // RemoveSession leads to CheckShutdownDone, which reads startup_.
    startup_->Clear();
    openingFlows_.Clear();
    timers_->CancelAll();
    pendingWork_.Clear();
    peerIds_.Clear();
    farAddresses_.Clear();
    openingPeers_.Clear();
    tags_.Clear();
    startup_->Release();
    timers_->Release();
    interfaces_.Clear();
    // The secret is overwritten rather than just freed, so it does not linger in released memory.
    RtmfpWipe(cookieSecret_, sizeof(cookieSecret_));
    RtmfpWipe(cookieSuffix_, sizeof(cookieSuffix_));
}

uint64_t RtmfpInstance::Now() const { return platform_->Now(); }

// Counts timer callbacks instead of reading the clock; the cookie time buckets are derived from
// this count.
void RtmfpInstance::SecondsTick(RtmfpTimer*, uint64_t, void* user) { ++static_cast<RtmfpInstance*>(user)->seconds_; }

// Sends a keepalive Ping when the whole instance has sent nothing for kIdleProbeDelay. If
// something was sent in the meantime, the timer is moved to the end of the new quiet period and
// nothing goes out.
void RtmfpInstance::IdleProbe(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpInstance*>(user);
    uint64_t quietUntil = self->lastSendTime_ + kIdleProbeDelay;
    if (RtmfpTimeBefore(now, quietUntil)) {
        timer->SetDue(quietUntil);
        return;
    }
    // The session quiet the longest among those with nothing outstanding sends one Ping.
    struct Pick {
        RtmfpSession* best = nullptr;
    } pick;
    self->farAddresses_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* c) {
            auto* p = static_cast<Pick*>(c);
            auto* s = static_cast<RtmfpSession*>(value);
            // Sessions with data outstanding are passed over. Among the rest the oldest send time
            // wins: of sessions that last sent at 100 and 200, the one at 100 is picked. Only
            // sessions with a registered far address take part.
            if (!s->dataOutstanding && (!p->best || RtmfpTimeBefore(s->lastSendTime, p->best->lastSendTime))) p->best = s;
            return true;
        },
        &pick);
    if (pick.best) pick.best->SendKeepalivePing();
}

RtmfpTimer* RtmfpInstance::CreateTimer(uint32_t delay, int32_t period, RtmfpTimer::Callback callback, void* user,
                                       bool retainUser)
{
    return timers_->Schedule(delay, period, callback, user, retainUser);
}

// Tells the host how long it may sleep, at most 5000 ms. At time 1000, a first timer due at 1200
// gives 200, one due at 9000 gives 5000, and one already due gives 0. Passing true also arms the
// wake-up call in InstanceTimers::TimersChanged.
uint32_t RtmfpInstance::TimeUntilNextTimer(bool waiting)
{
    waiting_ = waiting;
    uint64_t now = Now();
    RtmfpTimer* first = timers_->First();
    uint32_t wait = 5000;
    if (first) {
        if (!RtmfpTimeBefore(now, first->Due())) {
            wait = 0;
        } else {
            uint32_t d = static_cast<uint32_t>(first->Due() - now);
            wait = d < 5000 ? d : 5000;
        }
    }
    // Holds the real due time and not the capped wait, so a timer added before that time still
    // triggers a wake-up.
    if (waiting) wakeTime_ = first ? first->Due() : now + 5000;
    return wait;
}

int32_t RtmfpInstance::RunTimers()
{
    // The host is awake now, so timers that callbacks create or move need no wake-up call.
    waiting_ = false;
    // A callback may give up the last outside reference; this one keeps the instance alive until
    // the run is over.
    Retain();
    int32_t n = timers_->Run();
    Release();
    return n;
}

void RtmfpInstance::ReceiveDatagram(const uint8_t* bytes, uint32_t length, const RtmfpAddress& from, int32_t interfaceId)
{
    // 1-2: the session id is the exclusive or of the first three little-endian words.
    if (!bytes || length < 4) return;
    // A datagram of 4 to 11 bytes leaves the rest of the head zero, so the absent words do not
    // change the exclusive or.
    uint8_t head[12] = {};
    std::memcpy(head, bytes, length < 12 ? length : 12);
    auto word = [&](int i) {
        return uint32_t(head[4 * i]) | uint32_t(head[4 * i + 1]) << 8 | uint32_t(head[4 * i + 2]) << 16 |
               uint32_t(head[4 * i + 3]) << 24;
    };
    // For example, words 5, 3 and 6 give 5 ^ 3 = 6 and 6 ^ 6 = 0, which selects the startup
    // session.
    uint32_t id = word(0) ^ word(1) ^ word(2);
    // 3: id 0 is the startup session; an unknown id drops the datagram.
    RtmfpEndpoint* endpoint = id == 0 ? static_cast<RtmfpEndpoint*>(startup_) : SessionById(id);
    if (!endpoint) return;
    // Handling the packet may close the session and take it off the list, so a reference is held
    // until the last use below.
    endpoint->Retain();
    // 4-5: decrypt with the context the endpoint gives for this id.
    uint8_t* plain = packet_.plain + RtmfpPacketArea::kHeadroom;
    uint32_t plainLength = 0;
    // The first four bytes carry only the scrambled id and are not decrypted. The size test comes
    // first so that decryption never starts on more than the plain area holds: at most 8192 bytes,
    // a datagram of 8196.
    if (length - 4 > RtmfpPacketArea::kPlainSize ||
        !crypto_->DecryptPacket(endpoint->EncryptionContext(id), bytes + 4, length - 4, plain, &plainLength)) {
        // The endpoint gets the datagram as it arrived, since the plain area holds nothing usable
        // after a failure.
        endpoint->UndecryptablePacket(from, interfaceId, bytes, length);
        endpoint->Release();
        return;
    }
    // 6: the header.
    uint32_t at = 0;
    bool ok = plainLength > 0;
    if (ok) {
        // The flags byte decides which 16-bit big-endian fields follow. Flags 0x0c announce both
        // timestamp and echo, so the chunks begin at offset 5; flags 0 put them at offset 1. A
        // header cut short drops the packet.
        packet_.receivedFlags = plain[at++];
        packet_.hasTimestamp = packet_.receivedFlags & kRtmfpFlagTimestamp;
        packet_.hasEcho = packet_.receivedFlags & kRtmfpFlagTimestampEcho;
        if (packet_.hasTimestamp) {
            if (at + 2 > plainLength) ok = false;
            else {
                packet_.receivedTimestamp = uint32_t(plain[at] << 8 | plain[at + 1]);
                at += 2;
            }
        }
        if (ok && packet_.hasEcho) {
            if (at + 2 > plainLength) ok = false;
            else {
                packet_.receivedEcho = uint32_t(plain[at] << 8 | plain[at + 1]);
                at += 2;
            }
        }
    }
    if (ok) {
        // Reading and building share one packet area, so a received packet replaces whatever was
        // there. The cursor starts behind the header, where NextChunk takes over.
        packet_.open = false;
        packet_.length = plainLength;
        packet_.cursor = at;
        walkComplete_ = false;
        // 7
        endpoint->ReceivePacket(from, id, interfaceId);
    }
    endpoint->Release();
}

// Hands out the chunks of the current packet one by one by moving packet_.cursor. A chunk is a
// type byte, a two-byte big-endian length and the body.
bool RtmfpInstance::NextChunk(RtmfpChunk& chunk)
{
    chunk = RtmfpChunk{};
    const uint8_t* plain = packet_.plain + RtmfpPacketArea::kHeadroom;
    uint32_t left = packet_.length > packet_.cursor ? packet_.length - packet_.cursor : 0;
    // One or two left-over bytes cannot hold a chunk header and count as the end of the packet.
    if (left < 3) {
        walkComplete_ = true;
        packet_.cursor = packet_.length;
        return false;
    }
    const uint8_t* p = plain + packet_.cursor;
    chunk.type = p[0];
    if (chunk.type == 0 || chunk.type == kRtmfpChunkPadding) {
        // Padding runs to the end of the packet.
        walkComplete_ = true;
        packet_.cursor = packet_.length;
        return false;
    }
    uint32_t bodyLength = uint32_t(p[1] << 8 | p[2]);
    // With 8 bytes left, a stated length of 5 just fits; with 7 left, only 4 bytes follow the
    // header and the chunk is cut.
    if (bodyLength > left - 3) {
        // A cut chunk: handed out without a body, and the walk ends.
        packet_.cursor = packet_.length;
        chunk.complete = false;
        return true;
    }
    // The body points into the packet area and is not copied, so it holds only until the next
    // packet is read or built there.
    chunk.body = p + 3;
    chunk.length = bodyLength;
    chunk.complete = true;
    packet_.cursor += 3 + bodyLength;
    return true;
}

// Lets one interface send and returns true when there is more to send, so the host should call
// again. Anything sent pushes the idle probe back through lastSendTime_.
bool RtmfpInstance::ServiceInterface(int32_t interfaceId)
{
    RtmfpInterface* iface = InterfaceById(interfaceId);
    if (!iface) return false;
    Retain();
    iface->Retain();
    int result = iface->ServiceWritable(interfaceId);
    if (result != RtmfpEndpoint::kNothingSent) lastSendTime_ = Now();
    iface->Release();
    Release();
    return result == RtmfpEndpoint::kSentMore;
}

void RtmfpInstance::PostWork(int32_t kind, RtmfpRefObject* record, bool keep, uintptr_t argument)
{
    // With keep set, the list holds a reference to the record until a kRtmfpWorkDone item for it
    // comes back. A record already listed is not added again, so a single done item lets it go.
    if (keep && record && pendingWork_.Find(record) < 0) pendingWork_.PushBack(record);
    platform_->PostWork(kind, record, argument);
}

// Runs a work item the host hands back. The instance and the record are both held throughout,
// because a handler, or the removal from pendingWork_, may drop the last other reference.
void RtmfpInstance::PerformWork(int32_t kind, RtmfpRefObject* record)
{
    Retain();
    RtmfpRefObject::RetainIfNotNull(record);
    switch (kind) {
    case kRtmfpWorkDone: {
        int32_t h = pendingWork_.Find(record);
        if (h > 0) pendingWork_.Remove(h);
        break;
    }
    case kRtmfpWorkVerifyIIKeying: WorkVerifyIIKeying(record); break;
    case kRtmfpWorkAcceptIIKeying: WorkAcceptIIKeying(record); break;
    case kRtmfpWorkBuildRIKeying: WorkBuildRIKeying(record); break;
    case kRtmfpWorkRIKeyingBuilt: WorkRIKeyingBuilt(record); break;
    case kRtmfpWorkBuildIIKeying:
    case kRtmfpWorkIIKeyingBuilt:
    case kRtmfpWorkVerifyRIKeying:
    case kRtmfpWorkSessionOpen:
    case kRtmfpWorkRebuildIIKeying:
    case kRtmfpWorkIIKeyingRebuilt:
        RtmfpSession::PerformInitiatorWork(this, kind, record);
        break;
    case kRtmfpWorkAddressChanged:
        // The checked cast makes a null record or one of another type do nothing; the flow cases
        // below rely on the same.
        if (auto* session = dynamic_cast<RtmfpSession*>(record)) session->AddressChanged();
        break;
    case kRtmfpWorkSendFlow:
        if (auto* flow = dynamic_cast<RtmfpSendFlow*>(record)) flow->DeliverWritable();
        break;
    case kRtmfpWorkRecvFlow:
        if (auto* flow = dynamic_cast<RtmfpRecvFlow*>(record)) flow->PerformModeChange();
        break;
    case kRtmfpWorkClosed: platform_->Closed(kind, record, 0); break;
    default: break;
    }
    RtmfpRefObject::Release(record);
    Release();
}

int32_t RtmfpInstance::AddInterface(int32_t kind)
{
    auto* iface = new RtmfpInterface(this, kind);
    // The list takes its own reference, so the creator's is given up next and the interface lives
    // as long as its entry. The handle doubles as the interface id.
    int32_t id = interfaces_.PushBack(iface);
    iface->Release();
    return id;
}

RtmfpInterface* RtmfpInstance::InterfaceById(int32_t id) const { return static_cast<RtmfpInterface*>(interfaces_.Get(id)); }

void RtmfpInstance::PingOpenSessions()
{
    for (int32_t h = sessions_.FirstHandle(); h > 0; h = sessions_.Next(h)) {
        auto* s = static_cast<RtmfpSession*>(sessions_.Get(h));
        if (s->GetState() == RtmfpSession::kOpen) s->SendKeepalivePing();
    }
}

// Creates a session whose local id is its handle in sessions_, which is what lets SessionById look
// it up directly. The caller receives the creating reference besides the one the list holds. Null
// while shutting down or when the list gives no handle.
RtmfpSession* RtmfpInstance::NewSession()
{
    if (shuttingDown_) return nullptr;
    auto* session = new RtmfpSession(this);
    int32_t id = sessions_.PushBack(session);
    if (id < 0) {
        session->Release();
        return nullptr;
    }
    session->SetLocalId(static_cast<uint32_t>(id));
    return session;
}

void RtmfpInstance::RemoveSession(uint32_t id)
{
    int32_t h = static_cast<int32_t>(id);
    if (sessions_.InUse(h)) {
        auto* session = static_cast<RtmfpSession*>(sessions_.Get(h));
        // Keeps the session alive for the listener after the list has let go. By the time of the
        // callback the id no longer finds it, and a second removal of the same id does not notify
        // again.
        session->Retain();
        sessions_.Remove(h);
        listener_->OnSessionClosed(session);
        session->Release();
    }
    // This may have been the last session a shutdown was waiting for.
    CheckShutdownDone();
}

RtmfpSession* RtmfpInstance::SessionById(uint32_t id) const
{
    // Handles are signed, so an id such as 0x80000001 would turn negative in the cast; it is
    // rejected here since it may come straight from a datagram.
    if (id > 0x7FFFFFFF) return nullptr;
    return static_cast<RtmfpSession*>(sessions_.Get(static_cast<int32_t>(id)));
}

bool RtmfpInstance::RequestSend(RtmfpEndpoint* endpoint, int32_t priority, int32_t interfaceId)
{
    RtmfpInterface* iface = InterfaceById(interfaceId);
    // Priorities run from 0 to 7; anything outside is refused before it reaches the interface.
    if (!iface || priority < 0 || priority > 7) return false;
    return iface->Schedule(endpoint, priority);
}

// Draws random tags until one is not in use, then registers it for the session. The caller owns
// the returned reference and should end the registration with RemoveTag. Null when the adapter
// gives no random bytes.
RtmfpBuffer* RtmfpInstance::NewTag(RtmfpSession* session)
{
    uint8_t bytes[kTagLength];
    for (;;) {
        if (!crypto_->GetRandomBytes(bytes, sizeof(bytes))) return nullptr;
        auto* tag = new RtmfpBuffer(bytes, sizeof(bytes));
        if (!tags_.Get(tag)) {
            tags_.Put(session, tag);
            return tag;
        }
        tag->Release();
    }
}

void RtmfpInstance::RemoveTag(RtmfpSession* session, const RtmfpBuffer* tag)
{
    // The entry goes only if it still belongs to this session, so a late clean-up cannot remove
    // another session's registration. The far-address and opening-peer registries follow the same
    // rule.
    if (tag && tags_.Get(tag) == session) tags_.Remove(tag);
}

RtmfpSession* RtmfpInstance::FindSessionByTag(const uint8_t* tag, uint32_t length) const
{
    RtmfpBuffer key(tag, length);
    return static_cast<RtmfpSession*>(tags_.Get(&key));
}

// Walks the tagged sessions one by one, so the cost grows with their number. A session in the
// keying state is compared by its far address, any other by its candidate addresses.
RtmfpSession* RtmfpInstance::FindOpeningSessionByAddress(const RtmfpAddress& address) const
{
    struct Search {
        const RtmfpAddress* address;
        RtmfpSession* found = nullptr;
    } search{&address};
    tags_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* c) {
            auto* s = static_cast<Search*>(c);
            auto* session = static_cast<RtmfpSession*>(value);
            bool match = session->GetState() == RtmfpSession::kKeying ? session->FarAddress().Equals(s->address)
                                                                       : session->HasCandidate(*s->address);
            if (match) s->found = session;
            // Returning false stops the walk at the first match.
            return !match;
        },
        &search);
    return search.found;
}

void RtmfpInstance::RegisterFarAddress(RtmfpSession* session, const RtmfpAddress& address)
{
    // The key is a copy of its own, so the caller's address may change or go away afterwards.
    auto* key = new RtmfpAddress(address);
    farAddresses_.Put(session, key);
    key->Release();
}

void RtmfpInstance::UnregisterFarAddress(RtmfpSession* session, const RtmfpAddress& address)
{
    if (farAddresses_.Get(&address) == session) farAddresses_.Remove(&address);
}

RtmfpSession* RtmfpInstance::FindSessionByAddress(const RtmfpAddress& address) const
{
    return static_cast<RtmfpSession*>(farAddresses_.Get(&address));
}

// Several sessions may reach the same peer, so each peer id maps to a set. The first registration
// creates the set and a private copy of the key; later ones only add to it.
void RtmfpInstance::RegisterPeerId(RtmfpSession* session, const RtmfpBuffer* peerId)
{
    if (!peerId) return;
    auto* set = static_cast<RtmfpSet*>(peerIds_.Get(peerId));
    if (!set) {
        set = new RtmfpSet;
        auto* key = new RtmfpBuffer(peerId->Data(), peerId->Length());
        peerIds_.Put(set, key);
        key->Release();
        set->Release();
    }
    set->Insert(session);
}

void RtmfpInstance::UnregisterPeerId(RtmfpSession* session, const RtmfpBuffer* peerId)
{
    if (!peerId) return;
    auto* set = static_cast<RtmfpSet*>(peerIds_.Get(peerId));
    if (!set) return;
    set->RemoveElement(session);
    // The last session takes the entry with it, so the map does not fill up with peers that are
    // gone.
    if (set->Count() == 0) peerIds_.Remove(peerId);
}

RtmfpSession* RtmfpInstance::FindSessionByPeerId(const RtmfpBuffer* peerId) const
{
    auto* set = peerId ? static_cast<RtmfpSet*>(peerIds_.Get(peerId)) : nullptr;
    return set ? static_cast<RtmfpSession*>(set->First()) : nullptr;
}

void RtmfpInstance::RegisterOpeningPeer(RtmfpSession* session, const RtmfpBuffer* peerId)
{
    if (!peerId) return;
    auto* key = new RtmfpBuffer(peerId->Data(), peerId->Length());
    openingPeers_.Put(session, key);
    key->Release();
}

RtmfpSession* RtmfpInstance::FindOpeningPeer(const RtmfpBuffer* peerId) const
{
    return peerId ? static_cast<RtmfpSession*>(openingPeers_.Get(peerId)) : nullptr;
}

void RtmfpInstance::UnregisterOpeningPeer(RtmfpSession* session, const RtmfpBuffer* peerId)
{
    if (peerId && openingPeers_.Get(peerId) == session) openingPeers_.Remove(peerId);
}

void RtmfpInstance::NotifySessionOpened(RtmfpSession* session, RtmfpSession* other)
{
    session->Retain();
    RtmfpRefObject::RetainIfNotNull(other);
    RtmfpSession* pair[2] = {session, other};
    // The safe walk is needed because a flow told of progress may leave openingFlows_ through
    // RemoveOpeningFlow while the walk is running.
    openingFlows_.SafeForEach(
        [](void* flow, void* p) {
            auto* sessions = static_cast<RtmfpSession**>(p);
            static_cast<RtmfpSendFlow*>(flow)->OnSessionProgress(sessions[0], sessions[1]);
            return true;
        },
        pair);
    // Tested after the flows were told, since one of them may have closed the session in the
    // meantime.
    if (session->GetState() == RtmfpSession::kOpen) listener_->OnSessionOpened(session);
    RtmfpRefObject::Release(other);
    session->Release();
}

void RtmfpInstance::NotifySessionGone(RtmfpSession* session)
{
    session->Retain();
    // Each waiting flow is told that this candidate failed; as above, flows may leave the set
    // during the walk.
    openingFlows_.SafeForEach(
        [](void* flow, void* s) {
            static_cast<RtmfpSendFlow*>(flow)->OnCandidateFailed(static_cast<RtmfpSession*>(s));
            return true;
        },
        session);
    session->Release();
}

void RtmfpInstance::AddOpeningFlow(RtmfpSendFlow* flow)
{
    if (!openingFlows_.Contains(flow)) openingFlows_.Insert(flow);
}

void RtmfpInstance::RemoveOpeningFlow(RtmfpSendFlow* flow) { openingFlows_.RemoveElement(flow); }

// Reduces a discriminator to its peer id, encoded as a peer-id option, so discriminators that
// differ elsewhere but name the same peer give equal keys. The caller releases the result.
RtmfpBuffer* RtmfpInstance::PeerKeyOf(const uint8_t* discriminator, uint32_t length)
{
    RtmfpEndpointDiscriminator wanted;
    if (!discriminator || !wanted.Parse(discriminator, length) || !wanted.PeerId()) return nullptr;
    auto* peer = new RtmfpBuffer;
    RtmfpAppendOption(kRtmfpOptionPeerId, wanted.PeerId()->Data(), wanted.PeerId()->Length(), *peer);
    return peer;
}

// Finds an open session for a flow, by peer id first. Addresses are tried in order only when there
// is no discriminator or it names no peer id.
RtmfpSession* RtmfpInstance::FindOpenSession(const RtmfpBuffer* discriminator, const RtmfpAddress* const* addresses,
                                             int32_t count) const
{
    if (discriminator) {
        RtmfpBuffer* peer = PeerKeyOf(discriminator->Data(), discriminator->Length());
        RtmfpSession* s = FindSessionByPeerId(peer);
        RtmfpRefObject::Release(peer);
        if (s && s->GetState() == RtmfpSession::kOpen) return s;
        // A flow for one peer is that peer's alone: a session at a candidate address (the
        // server that introduces the peer) belongs to someone else.
        if (peer) return nullptr;
    }
    for (int32_t i = 0; addresses && i < count; ++i) {
        if (!addresses[i]) continue;
        RtmfpSession* s = FindSessionByAddress(*addresses[i]);
        if (s && s->GetState() == RtmfpSession::kOpen) return s;
    }
    return nullptr;
}

namespace {
// The flow's metadata option from the codec; false when it is refused.
bool AddMetadata(RtmfpMetadataCodec* codec, RtmfpSendFlow* flow, const void* userObject)
{
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // The codec hands over a block that is freed here with free, so it must come from malloc.
    // Nothing is freed when the codec refuses.
    if (!codec->EncodeMetadata(userObject, &bytes, &length)) return false;
    // Empty metadata is accepted without adding an option. 512 bytes still pass, 513 refuse the
    // flow.
    bool added = length <= RtmfpInstance::kLargestMetadata && (length == 0 || flow->AddOption(0, bytes, length));
    std::free(bytes);
    return added;
}
} // namespace

RtmfpSendFlow* RtmfpInstance::OpenFlowToPeer(const RtmfpAddress* const* addresses, int32_t count, uint32_t step,
                                             const char* peerId, const void* userObject, uint32_t lowMark,
                                             int32_t priority, RtmfpFlowDelegate* delegate)
{
    RtmfpBuffer epd;
    // A null and an empty peer id mean the same: no discriminator, so the flow goes by address
    // alone. Text that does not parse as a peer id fails the open instead of falling back to the
    // addresses.
    if (peerId && *peerId) {
        RtmfpEndpointDiscriminator peer;
        if (!peer.SetPeerIdFromText(peerId) || !crypto_->EncodeDiscriminator(&peer, epd)) return nullptr;
    }
    return OpenFlow(addresses, count, step, epd.Length() ? &epd : nullptr, userObject, lowMark, priority, delegate);
}

RtmfpSendFlow* RtmfpInstance::OpenFlowToEndpoint(const RtmfpAddress* const* addresses, int32_t count, uint32_t step,
                                                 const uint8_t* discriminator, uint32_t length,
                                                 const void* userObject, uint32_t lowMark, int32_t priority,
                                                 RtmfpFlowDelegate* delegate)
{
    if (!discriminator || !length) return nullptr;
    RtmfpBuffer epd(discriminator, length);
    return OpenFlow(addresses, count, step, &epd, userObject, lowMark, priority, delegate);
}

RtmfpSendFlow* RtmfpInstance::OpenFlow(const RtmfpAddress* const* addresses, int32_t count, uint32_t step,
                                       const RtmfpBuffer* discriminator, const void* userObject, uint32_t lowMark,
                                       int32_t priority, RtmfpFlowDelegate* delegate)
{
    // A null address array is accepted with a count of zero, for a flow that relies on its
    // discriminator alone.
    if (shuttingDown_ || (!addresses && count)) return nullptr;
    auto* flow = new RtmfpSendFlow(this, delegate ? delegate : listener_, discriminator, nullptr, lowMark, priority);
    // Metadata comes before Open, so a refusal discards a flow that has not yet begun to look for
    // a session.
    if (!AddMetadata(codec_, flow, userObject)) {
        flow->Release();
        return nullptr;
    }
    flow->Open(addresses, count, 0, step);
    if (!flow->MarkUserOwned()) {
        flow->Release();
        return nullptr;
    }
    return flow;
}

RtmfpSendFlow* RtmfpInstance::OpenFlowOnSession(RtmfpFlow* existing, const void* userObject, uint32_t lowMark,
                                                int32_t priority, RtmfpFlowDelegate* delegate)
{
    // A flow of another instance is refused, because its session lives in that instance's
    // registries and uses its packet area.
    if (shuttingDown_ || !existing || existing->Instance() != this || !existing->Session() ||
        existing->Session()->GetState() != RtmfpSession::kOpen)
        return nullptr;
    auto* flow = new RtmfpSendFlow(this, delegate ? delegate : listener_, nullptr, nullptr, lowMark, priority);
    if (!AddMetadata(codec_, flow, userObject)) {
        flow->Release();
        return nullptr;
    }
    flow->Bind(existing->Session());
    if (!flow->MarkUserOwned()) {
        flow->Release();
        return nullptr;
    }
    return flow;
}

RtmfpSendFlow* RtmfpInstance::OpenReturnFlow(RtmfpRecvFlow* incoming, const void* userObject, uint32_t lowMark,
                                             int32_t priority, RtmfpFlowDelegate* delegate)
{
    RtmfpSendFlow* flow = OpenFlowOnSession(incoming, userObject, lowMark, priority, delegate);
    // A null incoming flow has already been refused by OpenFlowOnSession. If the association
    // fails, the new flow is bound to the session by now, so it is closed before the reference is
    // dropped.
    if (flow && !flow->SetReturnAssociation(incoming)) {
        flow->Close();
        flow->Release();
        return nullptr;
    }
    return flow;
}

// Computes the cookie for an address from the time bucket and the secret, with nothing stored per
// address. The caller's buffer must hold kCookieLength bytes: 32 of digest and 32 of suffix.
void RtmfpInstance::Cookie(const RtmfpAddress& address, uint64_t bucketOffset, uint8_t* out) const
{
    // Digest of {time bucket, address, port, secret}, then the suffix that marks our cookies.
    uint8_t input[8 + 16 + 4 + sizeof(cookieSecret_)];
    // A bucket lasts 75 ticks. At 160 ticks, offset 0 gives bucket 2 and offset 1 gives bucket 1,
    // the cookie an address would have received in the previous period.
    uint64_t bucket = seconds_ / 75 - bucketOffset;
    uint32_t n = 0;
    for (int i = 7; i >= 0; --i) input[n++] = static_cast<uint8_t>(bucket >> (8 * i));
    std::memcpy(input + n, address.AddressBytes(), address.AddressLength());
    // Only the bytes actually written are hashed: a 4-byte address makes 8 + 4 + 4 + 64 = 80
    // bytes, a 16-byte one fills all 92.
    n += address.AddressLength();
    uint32_t port = address.Port();
    for (int i = 3; i >= 0; --i) input[n++] = static_cast<uint8_t>(port >> (8 * i));
    std::memcpy(input + n, cookieSecret_, sizeof(cookieSecret_));
    n += sizeof(cookieSecret_);
    crypto_->Hash(input, n, out);
    // The stack copy contains the secret, so it is wiped before returning.
    RtmfpWipe(input, sizeof(input));
    std::memcpy(out + 32, cookieSuffix_, sizeof(cookieSuffix_));
}

RtmfpSession* RtmfpInstance::OpenSession(const uint8_t* discriminator, uint32_t length,
                                         const RtmfpAddress* const* addresses, int32_t count, uint32_t probeStep)
{
    if (shuttingDown_ || (!addresses && count)) return nullptr;
    // An open or opening session toward the peer serves.
    RtmfpBuffer* peer = PeerKeyOf(discriminator, length);
    RtmfpSession* session = peer ? FindSessionByPeerId(peer) : nullptr;
    if (!session) session = peer ? FindOpeningPeer(peer) : nullptr;
    RtmfpRefObject::Release(peer);
    if (session) {
        // A session that is reused gets the same reference and use as a new one, so callers give
        // both up in one way. The addresses passed in are not added to it.
        session->Retain();
        session->AcquireUse();
        return session;
    }
    session = NewSession();
    if (!session) return nullptr;
    session->AcquireUse();
    if (!session->StartAsInitiator(discriminator, length)) {
        session->ReleaseUse();
        session->Release();
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i)
        if (addresses[i]) session->AddCandidateAddress(*addresses[i], probeStep * static_cast<uint32_t>(i));
    return session;
}

void RtmfpInstance::Shutdown()
{
    if (shuttingDown_) return;
    // Set before anything is closed, so callbacks during the closing cannot open new sessions,
    // flows or groups.
    shuttingDown_ = true;
    // Also run by the destructor, when no reference is left to take.
    bool guard = RefCount() > 0;
    if (guard) Retain();
    if (groupHub_) groupHub_->CloseAllGroups();
    // Close may call RemoveSession and change sessions_ during the loop, so the walk runs over a
    // copy that holds its own references.
    RtmfpHandleList copy(RtmfpRetainObject, RtmfpReleaseObject);
    copy.AppendAll(sessions_);
    for (int32_t h = copy.FirstHandle(); h > 0; h = copy.Next(h))
        static_cast<RtmfpSession*>(copy.Get(h))->Close(RtmfpSession::kAbort);
    copy.Clear();
    CheckShutdownDone();
    if (guard) Release();
}

// Finishes a shutdown once no session is listed and the startup session has nothing queued. It is
// called whenever one of these may have changed; closed_ makes sure the host gets the closing work
// item only once.
void RtmfpInstance::CheckShutdownDone()
{
    if (!shuttingDown_ || closed_ || sessions_.Count() > 0 || startup_->HasQueued()) return;
    closed_ = true;
    if (!destroying_) platform_->PostWork(kRtmfpWorkClosed, nullptr, 0);
}

RtmfpGroup* RtmfpInstance::JoinGroup(const char* groupId, const char* key, RtmfpGroupDelegate* delegate, void* context)
{
    if (shuttingDown_ || !groupId || !*groupId || !delegate) return nullptr;
    // The hub is created with the first join and kept for later ones. If it cannot start, it is
    // taken down again and the join fails.
    if (!groupHub_) {
        groupHub_ = RtmfpGroupHub::Create(this);
        if (!groupHub_) return nullptr;
        if (!groupHub_->Start()) {
            groupHub_->CloseAllGroups();
            RtmfpDrop(groupHub_);
            return nullptr;
        }
    }
    RtmfpBuffer id(groupId, static_cast<uint32_t>(std::strlen(groupId)));
    if (!key) return groupHub_->CreateGroup(&id, nullptr, delegate, context);
    RtmfpBuffer keyBytes(key, static_cast<uint32_t>(std::strlen(key)));
    RtmfpGroup* group = groupHub_->CreateGroup(&id, &keyBytes, delegate, context);
    // The local copy of the key is wiped once the group is made, so CreateGroup must take what it
    // needs before it returns.
    keyBytes.Wipe();
    return group;
}
