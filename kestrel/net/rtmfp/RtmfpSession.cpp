/*
 * Runs one session from keying to its end: it dispatches the chunks of received packets, fills in
 * outgoing headers, follows the far side to a new address and drives the close handshake.
 * ReceivePacket resets per-packet state, lets HandleChunk update it chunk by chunk, and then acts
 * on the totals for address checks, acknowledgements and loss detection. The state field decides
 * which chunks and timers still count, and the timer callbacks check it again when they fire. Each
 * way of closing ends in Finish, at once or after a linger, and Finish gives up the local id and
 * leaves the instance.
 */
#include "kestrel/net/rtmfp/RtmfpSession.h"

#include <cstring>

#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFragment.h"
#include "kestrel/net/rtmfp/RtmfpSessionCrypto.h"
#include "kestrel/net/rtmfp/RtmfpSha256.h"
#include "kestrel/net/rtmfp/RtmfpStartupSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

namespace {
// A zero marker byte, the eight-byte seconds counter and a 32-byte digest, 41 bytes in all.
constexpr uint32_t kAddressCheckLength = 9 + 32;
constexpr uint64_t kAddressCheckMaxAge = 133;
constexpr uint32_t kCloseRequestInterval = 5000;
constexpr uint32_t kFarCloseLinger = 19000;
constexpr uint32_t kTimerPeriod = 5000;
} // namespace

RtmfpSession::RtmfpSession(RtmfpInstance* instance)
    : RtmfpEndpoint(instance), retransmitLimit_(instance->retransmitLimit()), idleClose_(instance->idleClose()),
      closeWait_(instance->closeWait()), keepaliveInterval_(instance->keepaliveInterval()),
      sendFlows_(RtmfpRetainObject, RtmfpReleaseObject),
      inFlight_([](const void* f) { return static_cast<const RtmfpSendFragment*>(f)->Weight(); }, RtmfpRetainObject,
                RtmfpReleaseObject),
      sendQueues_{{RtmfpRetainObject, RtmfpReleaseObject}, {RtmfpRetainObject, RtmfpReleaseObject},
                  {RtmfpRetainObject, RtmfpReleaseObject}, {RtmfpRetainObject, RtmfpReleaseObject},
                  {RtmfpRetainObject, RtmfpReleaseObject}, {RtmfpRetainObject, RtmfpReleaseObject},
                  {RtmfpRetainObject, RtmfpReleaseObject}, {RtmfpRetainObject, RtmfpReleaseObject}},
      candidates_(RtmfpAddressLess, RtmfpAddressEqual), earlyPackets_(RtmfpRetainObject, RtmfpReleaseObject),
      probers_(RtmfpRetainObject, RtmfpReleaseObject), adapter_(Retain(instance->GetCryptoAdapter()))
{
    uint64_t now = instance->Now();
    lastSendTime = now - 1;
    // Starts at the oldest value that ReceivePacket lets this time fall to, so a new session looks
    // as if it had heard no time-critical reverse flag lately.
    lastTcrTime_ = now - 1600;
}

RtmfpSession::~RtmfpSession()
{
    // The timers carry this object as their user pointer, so they are cancelled before anything
    // their callbacks use is torn down.
    CancelTimer(openingTimer_);
    CancelTimer(idleTimer_);
    CancelTimer(keepaliveTimer_);
    CancelTimer(closeTimer_);
    CancelTimer(lingerTimer_);
    CancelTimer(retransmitTimer_);
    CancelTimer(iikeyingTimer_);
    CancelTimer(delayedAckTimer_);
    CancelTimer(timeCriticalSendTimer_);
    CancelTimer(timeCriticalReceiveTimer_);
    DropFlows();
    StopProbers();
    RtmfpDrop(discriminator_);
    RtmfpDrop(tag_);
    // The instance may be gone by now (a host still held a work record): only the adapter is used.
    if (farCertificate_) adapter_->ReleaseCertificate(farCertificate_);
    RtmfpDrop(farPeerId_);
    if (crypto_) adapter_->ReleaseSessionCrypto(crypto_);
    RtmfpDrop(initiatorComponent_);
    RtmfpDrop(responderComponent_);
    RtmfpDrop(iikeying_);
    RtmfpDrop(rikeying_);
    adapter_->Release();
}

void RtmfpSession::CancelTimer(RtmfpTimer*& timer)
{
    if (!timer) return;
    timer->Cancel();
    RtmfpDrop(timer);
}

// Null until the session is keyed, even if the crypto object already exists.
RtmfpSessionCrypto* RtmfpSession::EncryptionContext(uint32_t) { return keyedContext_ ? crypto_ : nullptr; }

bool RtmfpSession::PrepareHeader(bool markSendTime)
{
    RtmfpInstance& in = *instance_;
    uint64_t now = in.Now();
    // Timestamps count 4 ms ticks and wrap at 16 bits, about every 262 seconds.
    lastTimestampSent_ = static_cast<uint16_t>(now / 4);
    // The echo: the far side's last new timestamp advanced by the time since it arrived.
    if (haveFarTimestamp_) {
        uint64_t elapsed = now - farTimestampArrival_;
        // An older timestamp is not echoed at all. Within the limit the sum wraps like the
        // timestamp itself: 65000 received 4000 ms ago gives 65000 + 1000 = 66000, which is sent
        // as 464. An echo equal to the last one sent is left out.
        if (elapsed <= 31999) {
            uint32_t echo = (farTimestamp_ + static_cast<uint32_t>(elapsed / 4)) & 0xFFFF;
            if (echo != lastEchoSent_) {
                in.SetEcho(static_cast<uint16_t>(echo));
                lastEchoSent_ = echo;
            }
        }
    }
    in.OrFlags(initiator_ ? kRtmfpModeInitiator : kRtmfpModeResponder);
    // Time-critical reverse: some other session of ours hears time-critical data.
    uint64_t receivers = in.timeCriticalReceivers;
    // With a single receiver, the timer tells whether it is this session. If it is, no other
    // session needs the flag.
    if (receivers > 1 || (receivers == 1 && !timeCriticalReceiveTimer_)) in.OrFlags(kRtmfpFlagTimeCriticalReverse);
    if (markSendTime) lastSendTime = now;
    return true;
}

bool RtmfpSession::QueueChunk(uint8_t type, const void* body, uint32_t length, const RtmfpAddress& to,
                              int32_t interfaceId, uint8_t flags)
{
    return instance_->Startup()->QueueChunk(type, body, length, this, farId_, interfaceId, to, flags);
}

bool RtmfpSession::SendControlChunk(uint8_t type, const void* body, uint32_t length)
{
    // Before keying there is no context to encrypt with, so the caller gets false and nothing is
    // queued.
    if (!keyedContext_) return false;
    return QueueChunk(type, body, length, farAddress_, interfaceId_, 0);
}

void RtmfpSession::ReceivePacket(const RtmfpAddress& from, uint32_t, int32_t interfaceId)
{
    RtmfpInstance& in = *instance_;
    RtmfpPacketArea& packet = in.Packet();
    uint8_t mode = packet.receivedFlags & kRtmfpModeMask;
    // Startup packets, or the far side's mode.
    uint8_t farMode = initiator_ ? kRtmfpModeResponder : kRtmfpModeInitiator;
    // A packet bearing our own mode cannot come from the far side, so it is dropped before it
    // touches any state.
    if (mode != kRtmfpModeStartup && mode != farMode) return;
    // A chunk may close and finish the session during the walk. This reference keeps the object
    // alive until the end of the method.
    Retain();
    uint64_t now = in.Now();
    // Round trip and time-critical bookkeeping.
    if (packet.hasTimestamp && (!haveFarTimestamp_ || packet.receivedTimestamp != farTimestamp_)) {
        farTimestamp_ = packet.receivedTimestamp;
        farTimestampArrival_ = now;
        haveFarTimestamp_ = true;
    }
    MeasureRtt(now);
    if (packet.receivedFlags & kRtmfpFlagTimeCritical) NoteTimeCriticalReceive(now);
    // Without the flag the time is only pulled up to 1600 ms behind now, so it never trails
    // further than that after a packet.
    if (packet.receivedFlags & kRtmfpFlagTimeCriticalReverse) lastTcrTime_ = now;
    else if (RtmfpTimeBefore(lastTcrTime_, now - 1600)) lastTcrTime_ = now - 1600;
    // Taken before the walk, since acknowledgements in this packet shrink the flight and
    // DetectLoss needs the size from before them.
    uint64_t flightBefore = FlightSize();
    userDataSeen_ = false;
    ackSeen_ = false;
    highestAcknowledged_ = 0;
    bool userDataAccepted = false;
    // Chunks.
    bool walkedAll = true;
    RtmfpChunk chunk;
    while (in.NextChunk(chunk)) {
        if (!chunk.complete) {
            walkedAll = false;
            break;
        }
        // In startup mode only the two keying answers are acted on; other chunk types are skipped
        // without ending the walk.
        if (mode == kRtmfpModeStartup) {
            bool ok = true;
            if (chunk.type == kRtmfpChunkRIKeying) ok = OnRIKeying(chunk.body, chunk.length);
            else if (chunk.type == kRtmfpChunkCookieChange) ok = OnCookieChange(chunk.body, chunk.length);
            if (!ok) {
                walkedAll = false;
                break;
            }
            continue;
        }
        bool userData = chunk.type == kRtmfpChunkUserData || chunk.type == kRtmfpChunkNextUserData;
        if (!HandleChunk(chunk, from, interfaceId)) {
            walkedAll = false;
            break;
        }
        if (userData) userDataAccepted = true;
    }
    // The address check, once per second of the counter.
    if (walkedAll && in.ChunkWalkComplete() && mode != kRtmfpModeStartup && state_ == kOpen && farAddressRegistered_ &&
        (!from.Equals(&farAddress_) || interfaceId != interfaceId_) && in.Seconds() > lastAddressCheckSent_) {
        SendAddressCheck(from, interfaceId);
        lastAddressCheckSent_ = in.Seconds();
    }
    // Every second data packet is acknowledged at once.
    if (userDataAccepted) {
        // The first data packet only sets the flag below. The next one finds it set and, if a flow
        // has something to acknowledge, asks for a send at priority 3.
        if (dataReceivedSinceAck_ && !acknowledgeNow_ && flowsToAck_.Count() > 0) {
            acknowledgeNow_ = true;
            in.RequestSend(this, 3, interfaceId_);
        }
        dataReceivedSinceAck_ = true;
    }
    // Any acknowledgement proves the far side alive, so it also settles an outstanding ping.
    if (ackSeen_ && state_ == kOpen) {
        packetsSinceAck_ = 0;
        pingOutstanding_ = false;
        DetectLoss(highestAcknowledged_, flightBefore);
        dataOutstanding = false;
    }
    Release();
}

// Returning false ends the walk, so the rest of the packet is ignored and no address check follows
// from it. Unknown chunk types return true and are passed over.
bool RtmfpSession::HandleChunk(const RtmfpChunk& chunk, const RtmfpAddress& from, int32_t interfaceId)
{
    bool open = state_ == kOpen;
    // Close chunks count only when they come from the current far address on the current
    // interface.
    bool fromFar = keyedContext_ && interfaceId == interfaceId_ && from.Equals(&farAddress_);
    switch (chunk.type) {
    case kRtmfpChunkPing:
        if (!open) return false;
        QueueChunk(kRtmfpChunkPingReply, chunk.body, chunk.length, farAddress_, interfaceId_, 0);
        return true;
    case kRtmfpChunkCloseRequest:
        if (!fromFar) return false;
        // For a repeated request Close returns early, but the acknowledgement is still queued
        // again, in case the earlier one was lost.
        Close(kFarAsked);
        QueueChunk(kRtmfpChunkCloseAck, nullptr, 0, farAddress_, interfaceId_, 0);
        return true;
    case kRtmfpChunkCloseAck:
        if (!fromFar) return false;
        // Also ends a close of our own that was waiting for this answer.
        if (state_ == kClosing) {
            state_ = kClosed;
            Finish();
        } else {
            Close(kFarAcknowledged);
        }
        return true;
    case kRtmfpChunkForwardedIHello:
        if (!open) return true;
        return OnForwardedIHello(chunk.body, chunk.length);
    case kRtmfpChunkPingReply:
        pingOutstanding_ = false;
        dataOutstanding = false;
        if (!open) return false;
        // A leading zero byte marks an address check. Replies to keepalive pings have an empty
        // body and stop at clearing the flags above.
        if (chunk.length && chunk.body[0] == 0) HandlePingReply(chunk.body, chunk.length, from, interfaceId);
        return true;
    case kRtmfpChunkBufferProbe:
    case kRtmfpChunkFlowException: {
        if (!open) return false;
        const uint8_t* end = chunk.body + chunk.length;
        uint64_t id;
        int n = RtmfpReadVlu(chunk.body, &id, end);
        if (!n) return false;
        if (chunk.type == kRtmfpChunkBufferProbe) {
            // The probing sender wants to know the current buffer, which the acknowledgement
            // carries; an unknown flow id is ignored.
            if (RtmfpRecvFlow* flow = RecvFlowById(id)) AcknowledgeNow(flow);
            return true;
        }
        uint64_t code = 0;
        if (!RtmfpReadVlu(chunk.body + n, &code, end)) return false;
        if (RtmfpSendFlow* flow = SendFlowById(id)) {
            // Handling the exception may make the session let go of the flow, so it is held across
            // the call.
            flow->Retain();
            flow->OnException(code);
            flow->Release();
        }
        return true;
    }
    case kRtmfpChunkUserData:
        if (!open) return false;
        return AcceptUserData(chunk.body, chunk.length);
    case kRtmfpChunkNextUserData:
        // This chunk carries only flags and data. Flow and forward sequence come from the
        // preceding data chunk of the same packet, and the sequence is one higher: after 7 comes
        // 8. Without such a chunk it has no meaning and is refused.
        if (!open || !chunk.length || !userDataSeen_) return false;
        return AcceptUserDataFragment(chunk.body[0], chunk.body + 1, chunk.body + chunk.length, lastUserDataFlow_,
                                      lastUserDataSequence_ + 1, lastUserDataForward_);
    case kRtmfpChunkAckBitmap:
    case kRtmfpChunkAckRanges:
        if (!open) return false;
        return AcceptAck(chunk.type, chunk.body, chunk.length);
    default: return true;
    }
}

void RtmfpSession::SendAddressCheck(const RtmfpAddress& to, int32_t interfaceId)
{
    // 0x00, the seconds counter (least significant first), and a digest only we can check.
    RtmfpInstance& in = *instance_;
    uint8_t body[kAddressCheckLength];
    body[0] = 0;
    uint64_t seconds = in.Seconds();
    // A counter of 300 (0x012C) is written as 2C 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) body[1 + i] = static_cast<uint8_t>(seconds >> (8 * i));
    uint8_t input[9 + RtmfpAddress::kIPv6RecordLength + 64];
    uint32_t n = 0;
    std::memcpy(input, body, 9);
    n = 9;
    uint32_t recordLength = RtmfpAddress::kIPv6RecordLength;
    // The record length goes in as the room available and comes back as the bytes written, so IPv4
    // and IPv6 addresses hash different lengths. HandlePingReply must build its input in exactly
    // this order.
    to.GetSockaddr(input + n, &recordLength);
    n += recordLength;
    std::memcpy(input + n, in.CookieSecret(), 64);
    n += 64;
    in.GetCryptoAdapter()->Hash(input, n, body + 9);
    QueueChunk(kRtmfpChunkPing, body, sizeof(body), to, interfaceId, 0);
}

bool RtmfpSession::HandlePingReply(const uint8_t* body, uint32_t length, const RtmfpAddress& from, int32_t interfaceId)
{
    RtmfpInstance& in = *instance_;
    if (length != kAddressCheckLength) return false;
    uint64_t seconds = 0;
    for (int i = 0; i < 8; ++i) seconds |= uint64_t(body[1 + i]) << (8 * i);
    // The subtraction is unsigned, so a counter ahead of ours wraps to a huge age and is refused
    // too. With our counter at 1000, 868 passes (age 132) and 867 does not (age 133). The second
    // test admits each counter value once, so a late or duplicate reply cannot move the session
    // back.
    if (in.Seconds() - seconds >= kAddressCheckMaxAge || seconds <= lastAddressCheckAccepted_) return false;
    uint8_t input[9 + RtmfpAddress::kIPv6RecordLength + 64];
    std::memcpy(input, body, 9);
    uint32_t n = 9;
    uint32_t recordLength = RtmfpAddress::kIPv6RecordLength;
    // The digest is rebuilt from the address the reply came from, so it matches only if that is
    // the address the check was sent to.
    from.GetSockaddr(input + n, &recordLength);
    n += recordLength;
    std::memcpy(input + n, in.CookieSecret(), 64);
    n += 64;
    uint8_t digest[32];
    in.GetCryptoAdapter()->Hash(input, n, digest);
    if (!RtmfpConstantTimeEqual(digest, body + 9, 32)) return false;
    // Recorded only after the digest matches; otherwise a bad reply with a high counter would
    // block valid ones.
    lastAddressCheckAccepted_ = seconds;
    SetFarAddress(from);
    SetInterface(interfaceId);
    in.PostWork(kRtmfpWorkAddressChanged, this, true, 0);
    return true;
}

void RtmfpSession::SetFarAddress(const RtmfpAddress& address)
{
    if (address.Equals(&farAddress_)) return;
    // The old address is the key of the registration, so it must be removed before the field is
    // overwritten.
    if (farAddressRegistered_) instance_->UnregisterFarAddress(this, farAddress_);
    farAddress_ = address;
    farAddressRegistered_ = true;
    if (state_ == kOpen) instance_->RegisterFarAddress(this, farAddress_);
    // Measurements of the old path say nothing about the new one.
    congestion_.ForgetMeasurement();
}

void RtmfpSession::SetInterface(int32_t id)
{
    if (id == interfaceId_) return;
    interfaceId_ = id;
    congestion_.ForgetMeasurement();
    // Asks again at all eight priorities, so that data waiting in any queue goes out through the
    // new interface.
    for (int p = 7; p >= 0; --p) instance_->RequestSend(this, p, id);
}

void RtmfpSession::AddressChanged()
{
    if (state_ == kOpen) TellFlowsAddressChanged();
    instance_->PostWork(kRtmfpWorkDone, this, false, 0);
}

bool RtmfpSession::MatchesEndpointDiscriminator(const uint8_t* bytes, uint32_t length) const
{
    return farCertificate_ && instance_->GetCryptoAdapter()->DiscriminatorMatchesCertificate(bytes, length, farCertificate_);
}

void RtmfpSession::AcquireUse()
{
    ++useCount_;
    CancelTimer(idleTimer_);
}

void RtmfpSession::ReleaseUse()
{
    // The last user gone, an open session waits out the idle time and an opening one is aborted.
    // One in kKeying is left to finish, and EnterOpen then starts the idle timer for it.
    if (--useCount_ > 0) return;
    if (state_ == kOpen) {
        CancelTimer(idleTimer_);
        idleTimer_ = instance_->CreateTimer(idleClose_, kTimerPeriod, IdleTimer, this, true);
    } else if (state_ == kOpening) {
        Close(kAbort);
    }
}

void RtmfpSession::IdleTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    // The session may have been taken into use or begun closing since the timer was set.
    if (self->state_ == kOpen && self->useCount_ <= 0) self->Close(kLocal);
    else timer->Cancel();
}

void RtmfpSession::EnterOpen()
{
    state_ = kOpen;
    if (useCount_ <= 0) {
        CancelTimer(idleTimer_);
        idleTimer_ = instance_->CreateTimer(idleClose_, kTimerPeriod, IdleTimer, this, true);
    }
    CancelTimer(keepaliveTimer_);
    keepaliveTimer_ = instance_->CreateTimer(keepaliveInterval_, kTimerPeriod, KeepaliveTimer, this, true);
    // Comes last, so whoever is told finds the session open with its timers running.
    instance_->NotifySessionOpened(this);
}

void RtmfpSession::KeepaliveTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    if (self->state_ != kOpen) {
        timer->Cancel();
        return;
    }
    // While retransmission is active, the far side is already being tested, so the ping is put off
    // by a full interval from now. Otherwise the interval runs from the last send: with 10000 and
    // a last send at 4000, a timer firing at 12000 is moved to 14000.
    uint64_t base = self->retransmitTimer_ ? now : self->lastSendTime;
    uint64_t due = base + self->keepaliveInterval_;
    if (RtmfpTimeBefore(now, due)) timer->SetDue(due);
    else self->SendKeepalivePing();
}

void RtmfpSession::SendKeepalivePing()
{
    if (!SendControlChunk(kRtmfpChunkPing, nullptr, 0)) return;
    pingOutstanding_ = true;
    ArmRetransmission();
}

void RtmfpSession::OpeningTimeout(RtmfpTimer*, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    if (self->state_ == kNew || self->state_ == kOpening || self->state_ == kKeying) self->Close(kAbort);
}

void RtmfpSession::LeaveRegistries()
{
    RtmfpInstance& in = *instance_;
    if (tag_) in.RemoveTag(this, tag_);
    if (farAddressRegistered_) in.UnregisterFarAddress(this, farAddress_);
    if (peerIdRegistered_) in.UnregisterPeerId(this, farPeerId_);
    if (openingPeerRegistered_) {
        in.UnregisterOpeningPeer(this, farPeerId_);
        in.UnregisterOpeningPeer(this, discriminator_);
    }
    // Close can come through here twice, when an abort follows another reason; the cleared flags
    // keep the peer from being unregistered again.
    peerIdRegistered_ = openingPeerRegistered_ = false;
}

void RtmfpSession::Close(CloseReason reason)
{
    // Once a close has begun, only an abort may still change its course, for instance to cut short
    // the wait for an answer in kClosing.
    if (closeBegun_ && reason != kAbort) return;
    if (finished_) return;
    bool first = !closeBegun_;
    closeBegun_ = true;
    // Finish, below, removes the session from the instance, so the object is held until the method
    // is done.
    Retain();
    LeaveRegistries();
    CancelTimer(idleTimer_);
    CancelTimer(keepaliveTimer_);
    CancelTimer(openingTimer_);
    CancelTimer(iikeyingTimer_);
    CancelTimer(retransmitTimer_);
    StopProbers();
    State before = state_;
    switch (reason) {
    case kLocal: state_ = kClosing; break;
    case kFarAsked: state_ = kClosedByFar; break;
    case kFarAcknowledged: state_ = kClosed; break;
    default:
        // The session never opened, so there is nothing to tell the far side.
        if (before == kNew || before == kOpening || before == kKeying) {
            state_ = kAbandoned;
        } else if (before == kOpen || before == kClosing) {
            // An unrequested acknowledgement closes an open far side at once, through its own
            // kRtmfpChunkCloseAck case, so no answer has to be awaited.
            QueueChunk(kRtmfpChunkCloseAck, nullptr, 0, farAddress_, interfaceId_, 0);
            state_ = kClosed;
        } else {
            state_ = kClosed;
        }
        break;
    }
    if (first) instance_->NotifySessionGone(this);
    earlyPackets_.Clear();
    DropFlows();
    CancelTimer(closeTimer_);
    if (state_ == kClosing) {
        // The first request goes out without delay and is repeated every 5 seconds, until the far
        // side acknowledges or the linger timer gives up after closeWait_.
        closeTimer_ = instance_->CreateTimer(0, kCloseRequestInterval, CloseRequestTimer, this, true);
        CancelTimer(lingerTimer_);
        lingerTimer_ = instance_->CreateTimer(closeWait_, 0, LingerTimer, this, true);
    } else if (state_ == kClosedByFar) {
        CancelTimer(lingerTimer_);
        // The session stays for 19 seconds to acknowledge repeated requests, should our first
        // acknowledgement get lost.
        lingerTimer_ = instance_->CreateTimer(kFarCloseLinger, 0, LingerTimer, this, true);
    } else {
        Finish();
    }
    Release();
}

void RtmfpSession::CloseRequestTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    if (self->state_ != kClosing) {
        timer->Cancel();
        return;
    }
    self->QueueChunk(kRtmfpChunkCloseRequest, nullptr, 0, self->farAddress_, self->interfaceId_, 0);
}

void RtmfpSession::LingerTimer(RtmfpTimer*, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    // Both lingering states end here, whether or not the far side ever answered.
    self->state_ = kClosed;
    self->Finish();
}

void RtmfpSession::Finish()
{
    // A linger timeout, an acknowledgement and an abort can each lead here, and only the first has
    // any effect.
    if (finished_) return;
    finished_ = true;
    CancelTimer(closeTimer_);
    CancelTimer(lingerTimer_);
    // Saved because the field is cleared before the instance is asked to remove the session under
    // that id.
    uint32_t id = localId_;
    localId_ = 0;
    instance_->RemoveSession(id);
}

void RtmfpSession::UndecryptablePacket(const RtmfpAddress& from, int32_t interfaceId, const uint8_t* datagram,
                                       uint32_t length)
{
    // The responder may send on the new session before our keys exist: keep the last few.
    if (state_ != kKeying) return;
    (void)from;
    (void)interfaceId;
    // When the list is full the oldest packet makes room for the newest.
    if (earlyPackets_.Count() >= kMaxEarlyPackets) earlyPackets_.PopFront();
    auto* copy = new RtmfpBuffer(datagram, length);
    earlyPackets_.PushBack(copy);
    // The list holds its own reference, so the one from new is given up.
    copy->Release();
}

void RtmfpSession::ReplayEarlyPackets()
{
    // The packets move to a local list first. Receiving one can lead back to UndecryptablePacket,
    // which appends to earlyPackets_, or to Close, which clears it, and either would disturb the
    // loop.
    RtmfpHandleList packets(RtmfpRetainObject, RtmfpReleaseObject);
    packets.AppendAll(earlyPackets_);
    earlyPackets_.Clear();
    // Copied because a replayed packet may change farAddress_. The original source addresses were
    // not kept, so each packet is replayed as coming from the far address.
    RtmfpAddress far = farAddress_;
    for (int32_t h = packets.FirstHandle(); h > 0; h = packets.Next(h)) {
        auto* p = static_cast<RtmfpBuffer*>(packets.Get(h));
        instance_->ReceiveDatagram(p->Data(), p->Length(), far, interfaceId_);
    }
}
