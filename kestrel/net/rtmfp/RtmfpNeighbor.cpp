/*
 * Brings a link to another group member up and takes it down again. OpenControlFlow starts it from
 * this side and BindIncomingControl from the far side; either way both control flows must exist in
 * the end. OnControlFlowWritable sends the hello, and the ready once the incoming flow is there,
 * while OnControlMessage lets TryConnect mark the link connected. Close ends it for good. The
 * flags record this progress, and TryConnect, OnControlMessage and Close hold a reference to the
 * neighbor while they call the group, which may close or let go of it meanwhile.
 */
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"

#include <vector>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

RtmfpNeighbor* RtmfpNeighbor::Create(RtmfpGroup* group, const RtmfpBuffer* peerId)
{
    RtmfpRingNumber address;
    if (!group || !peerId ||
        !RtmfpPeerAddress(group->Instance()->GetCryptoAdapter(), peerId->Data(), peerId->Length(), address))
        return nullptr;
    return new RtmfpNeighbor(group, peerId, address);
}

// The peer id is copied into a buffer of its own, but the group is kept as a plain pointer without
// a reference, so it must outlive the neighbor.
RtmfpNeighbor::RtmfpNeighbor(RtmfpGroup* group, const RtmfpBuffer* peerId, const RtmfpRingNumber& address)
    : group_(group), peerId_(new RtmfpBuffer(peerId->Data(), peerId->Length())), address_(address),
      lastProbe_(group->Instance()->Seconds()), connectedSince_(group->Instance()->Seconds())
{
}

RtmfpNeighbor::~RtmfpNeighbor()
{
    CloseTrafficFlows();
    CloseReplicationOut();
    CloseReplicationIn();
    // The timer was given this object as a plain user pointer, so it is cancelled before the
    // object goes.
    if (linkTimer_) linkTimer_->Cancel();
    RtmfpDrop(linkTimer_);
    RtmfpDrop(controlOut_);
    RtmfpDrop(controlIn_);
    RtmfpDrop(observed_);
    RtmfpDrop(peerId_);
}

bool RtmfpNeighbor::OpenControlFlow(RtmfpRecvFlow* incoming)
{
    if (IsClosed()) return false;
    // A second call is harmless but also does nothing, not even ask for a writable report;
    // BindIncomingControl does that itself.
    if (controlOut_) return true;
    RtmfpGroupHub* hub = group_->Hub();
    RtmfpSendFlow* flow =
        hub->OpenGroupFlow(kControlIndex, incoming, peerId_, nullptr, 0, kLowMark, kControlPriority);
    if (!flow) {
        Close();
        return false;
    }
    controlOut_ = flow;
    flow->SetUserData(this);
    flow->SetFlowId(kKindControl);
    hub->RegisterControlFlow(this, flow);
    // A link started from this side has no incoming flow to lean on, so the addresses known for
    // the member help to reach the peer. The vector only borrows them for the call.
    if (!incoming) {
        if (RtmfpGroupMember* member = group_->FindMember(peerId_, false)) {
            std::vector<const RtmfpAddress*> candidates;
            member->addresses.ForEach(
                [](void* element, void* context) {
                    static_cast<std::vector<const RtmfpAddress*>*>(context)->push_back(
                        static_cast<const RtmfpAddress*>(element));
                    return true;
                },
                &candidates);
            AddCandidates(candidates.data(), static_cast<int32_t>(candidates.size()));
        }
    }
    linkTimer_ = group_->Instance()->CreateTimer(kLinkTimeout, 0, LinkTimer, this, true);
    flow->RequestWritable();
    return true;
}

void RtmfpNeighbor::AddCandidates(const RtmfpAddress* const* addresses, int32_t count)
{
    if (!controlOut_ || controlOut_->Session() || !addresses) return;
    RtmfpInstance* instance = group_->Instance();
    // A session that already exists is preferred, then one still opening. With neither, the
    // addresses are dropped, not kept for later.
    RtmfpSession* session = instance->FindSessionByPeerId(peerId_);
    if (!session) session = instance->FindOpeningPeer(peerId_);
    if (!session) return;
    for (int32_t i = 0; i < count; ++i)
        if (addresses[i]) session->AddCandidateAddress(*addresses[i], addresses[i]->origin == 3 ? kRelayCandidateDelay : 0);
}

void RtmfpNeighbor::LinkTimer(RtmfpTimer*, uint64_t, void* user)
{
    auto* neighbor = static_cast<RtmfpNeighbor*>(user);
    // The fired timer is dropped first, so Close finds none to cancel. TryConnect leaves the timer
    // running, so it also fires on connected links and must spare them.
    RtmfpDrop(neighbor->linkTimer_);
    if (!neighbor->IsConnected()) neighbor->Close();
}

bool RtmfpNeighbor::BindIncomingControl(RtmfpRecvFlow* flow)
{
    if (!flow || controlIn_ || IsClosed()) return false;
    // Stored before the outgoing flow opens: if that fails, OpenControlFlow calls Close, which
    // then closes this flow too and clears its pointers to the neighbor.
    controlIn_ = Retain(flow);
    flow->SetUserData(this);
    flow->SetContext(this);
    flow->SetFlowId(kKindControl);
    if (!OpenControlFlow(flow)) return false;
    // The ready step waits for both control flows.
    if (controlOut_) controlOut_->RequestWritable();
    return true;
}

bool RtmfpNeighbor::TryConnect(bool allowed)
{
    // The ready message is not a condition, only this side's hello and both flows. The result is
    // the state after the attempt, so it is also true for a link that was already up.
    if (allowed && !IsConnected() && controlOut_ && controlIn_ && (flags_ & kHelloSent) && !IsClosed()) {
        flags_ |= kConnected;
        connectedSince_ = group_->Instance()->Seconds();
        Retain();
        group_->OnNeighborConnected(this);
        // The group may close the neighbor in its callback, which clears kConnected, so the state
        // is read again before each further step.
        if (IsConnected()) SendMemberList(false);
        if (IsConnected() && (!group_->WantSetIsEmpty() || !group_->HaveSetIsEmpty())) OpenReplicationFlow();
        Release();
    }
    return IsConnected();
}

bool RtmfpNeighbor::SendControl(const uint8_t* bytes, uint32_t length)
{
    return controlOut_ && controlOut_->Write(bytes, length);
}

bool RtmfpNeighbor::SendHello()
{
    RtmfpBuffer hello;
    const RtmfpBuffer* id = group_->GroupId();
    bool ok = hello.Append(&kHello, 1) && RtmfpAppendOption(kOptionGroupId, id->Data(), id->Length(), hello);
    if (ok && group_->GroupKey()) {
        uint8_t nonce[RtmfpRingNumber::kBytes];
        uint8_t authenticator[RtmfpCryptoAdapter::kHashSize];
        const RtmfpBuffer* key = group_->GroupKey();
        // The first call asks only for the nonce's length, which must match the local buffer
        // exactly before the second call fills it. Keying the HMAC with the group key over this
        // nonce ties the proof to the session.
        ok = controlOut_->GetFarNonce(nullptr, 0) == sizeof(nonce) &&
             controlOut_->GetFarNonce(nonce, sizeof(nonce)) == sizeof(nonce) &&
             group_->Instance()->GetCryptoAdapter()->Hmac(key->Data(), key->Length(), nonce, sizeof(nonce),
                                                          authenticator) &&
             RtmfpAppendOption(kOptionAuthenticator, authenticator, sizeof(authenticator), hello);
    }
    // The message is built whole and written once, so a failed step sends no partial hello. A
    // failure closes the link, so callers need their own reference.
    ok = ok && RtmfpAppendOption(kOptionTarget, peerId_->Data(), peerId_->Length(), hello) &&
         SendControl(hello.Data(), hello.Length());
    if (!ok) Close();
    return ok;
}

void RtmfpNeighbor::OnControlFlowWritable()
{
    if (IsClosed() || !controlOut_) return;
    Retain();
    if (!(flags_ & kHelloSent)) {
        if (SendHello()) flags_ |= kHelloSent;
    }
    // Hello and ready can both go out in one call, in that order. Without an incoming flow the
    // ready waits for the call that BindIncomingControl requests, and a failed write leaves
    // kReadySent clear for another try.
    if (!IsClosed() && !(flags_ & kReadySent) && controlIn_) {
        if (SendControl(&kReady, 1)) {
            flags_ |= kReadySent;
            SendReceiveMode();
        }
    }
    Release();
}

bool RtmfpNeighbor::SendReceiveMode()
{
    const uint8_t mode = group_->GetReceiveMode() == RtmfpGroup::kNearest ? RtmfpGroup::kNearestModeMessage
                                                                          : RtmfpGroup::kExactModeMessage;
    return SendControl(&mode, 1);
}

void RtmfpNeighbor::OnControlMessage(const uint8_t* bytes, uint32_t length)
{
    // Messages that arrive before this side's hello went out are dropped, not kept.
    if (!(flags_ & kHelloSent) || IsClosed()) return;
    Retain();
    // Even an empty message drives the connection attempt and refreshes the member's time; its
    // content is read only once the link is connected.
    TryConnect(true);
    if (!IsClosed()) group_->TouchMember(group_->FindMember(peerId_, true), group_->Instance()->Seconds());
    if (length > 0 && bytes && IsConnected() && !IsClosed()) {
        switch (bytes[0]) {
        case kMemberList: OnMemberList(bytes + 1, bytes + length); break;
        case kProbe: OnProbe(); break;
        case RtmfpGroup::kExactModeMessage:
            SetPeerNearest(false);
            group_->UpdateCoverage();
            break;
        case RtmfpGroup::kNearestModeMessage:
            SetPeerNearest(true);
            group_->UpdateCoverage();
            break;
        default: break;
        }
    }
    Release();
}

void RtmfpNeighbor::SetPeerNearest(bool nearest)
{
    if (nearest) flags_ |= kPeerNearest;
    else flags_ &= static_cast<uint16_t>(~kPeerNearest);
}

void RtmfpNeighbor::SetObservedAddress(const RtmfpAddress* address)
{
    RtmfpDrop(observed_);
    if (!address) return;
    observed_ = new RtmfpAddress(*address);
    // Only the copy is marked; the caller's address keeps its origin.
    observed_->origin = 2;
}

double RtmfpNeighbor::ByteRate(uint64_t kind, bool sent) const
{
    const uint64_t now = group_->Instance()->Now();
    const RtmfpFlow* flow = nullptr;
    // The casts bring both arms to the base class, since the conditional operator needs one common
    // type.
    if (kind == kKindPostingControl) flow = sent ? static_cast<const RtmfpFlow*>(postingControlOut_) : postingControlIn_;
    else if (kind == kKindPostingData) flow = sent ? static_cast<const RtmfpFlow*>(postingDataOut_) : postingDataIn_;
    else if (kind == kKindRouting && sent) flow = routingOut_;
    else if (kind == kKindReplication) flow = sent ? static_cast<const RtmfpFlow*>(replicationOut_) : replicationIn_;
    // Routing can have several incoming flows, so their rates are added: 100 and 50 give 150. A
    // kind not tested here, such as control, gives 0.
    if (kind == kKindRouting && !sent) {
        struct Sum {
            uint64_t now;
            double total = 0;
        } sum{now};
        routingIn_.ForEach(
            [](void* element, void* context) {
                auto* s = static_cast<Sum*>(context);
                s->total += static_cast<const RtmfpFlow*>(element)->ByteRate(s->now);
                return true;
            },
            &sum);
        return sum.total;
    }
    return flow ? flow->ByteRate(now) : 0;
}

void RtmfpNeighbor::Close()
{
    if (IsClosed()) return;
    Retain();
    const bool wasConnected = IsConnected();
    // Set before the group or a flow is called, so a Close reached again from there returns at
    // once. The earlier connected state was saved above because the group still needs it.
    flags_ |= kClosed;
    flags_ &= static_cast<uint16_t>(~kConnected);
    if (linkTimer_) linkTimer_->Cancel();
    RtmfpDrop(linkTimer_);
    // The group reports the far identity of the flows, so they close after it heard.
    group_->OnNeighborClosed(this, peerId_, wasConnected);
    if (controlOut_) {
        group_->Hub()->UnregisterControlFlow(controlOut_);
        // Cleared before the flow closes, so that its closing events no longer find this neighbor.
        // The reference to the flow itself stays until the destructor.
        controlOut_->SetUserData(nullptr);
        controlOut_->Close();
    }
    if (controlIn_) {
        controlIn_->SetUserData(nullptr);
        controlIn_->SetContext(nullptr);
        controlIn_->Close();
    }
    CloseTrafficFlows();
    // Here the incoming replication flow may stay open for answers still due, whereas the
    // destructor closes it outright.
    CloseReplication(true);
    Release();
}
