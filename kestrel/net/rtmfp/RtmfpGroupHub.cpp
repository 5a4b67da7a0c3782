/*
 * Routes flow callbacks for all groups of one instance and periodically decides which neighbors
 * may be served objects. A new flow's metadata gives an index, the index a kind, and the kind is
 * stored as the flow id; the later callbacks switch on that id and cast the untyped context to
 * match it. Join flows are matched to a group by the id in their message, and the others to a link
 * through their associated flow. Control flows must therefore be registered before a neighbor's
 * other flows arrive. The same register supplies the neighbors that a choke pass ranks.
 */
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"

#include "kestrel/net/rtmfp/RtmfpGroupStream.h"

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

#include <algorithm>
#include <vector>

// Everything that can fail runs before the hub is allocated, so a failure leaves nothing to undo.
// The caller owns the returned reference and still has to call Start for the periodic passes.
RtmfpGroupHub* RtmfpGroupHub::Create(RtmfpInstance* instance)
{
    if (!instance) return nullptr;
    RtmfpCryptoAdapter* crypto = instance->GetCryptoAdapter();
    RtmfpBuffer ownPeerId;
    RtmfpRingNumber own;
    uint8_t seed[8];
    if (!crypto->GetPeerIdDiscriminator(crypto->OwnCertificate(), ownPeerId) ||
        !RtmfpPeerAddress(crypto, ownPeerId.Data(), ownPeerId.Length(), own) ||
        !crypto->GetRandomBytes(seed, sizeof(seed)))
        return nullptr;
    auto* hub = new RtmfpGroupHub(instance);
    hub->ownAddress_ = own;
    uint64_t value = 0;
    // Folds the eight bytes into one number, first byte highest: bytes 1 and 2 alone would give 1
    // * 256 + 2 = 258. The modulus then brings the seed below RandomModulus().
    for (uint8_t b : seed) value = value << 8 | b;
    hub->random_.SetSeed(value % RandomModulus());
    return hub;
}

RtmfpGroupHub::RtmfpGroupHub(RtmfpInstance* instance)
    : instance_(instance), controlFlows_(RtmfpIdentityLess, RtmfpIdentityEqual),
      groups_(RtmfpBufferLess, RtmfpBufferEqual)
{
}

RtmfpGroupHub::~RtmfpGroupHub()
{
    // The timer carries a plain pointer to this hub as its user value, so it is cancelled before
    // the maps go.
    StopPasses();
    controlFlows_.Clear();
    groups_.Clear();
}

bool RtmfpGroupHub::Start()
{
    passTimer_ = instance_->CreateTimer(kFirstPass, kPassPeriod, PassTimer, this, false);
    return passTimer_ != nullptr;
}

void RtmfpGroupHub::PassTimer(RtmfpTimer*, uint64_t, void* user) { static_cast<RtmfpGroupHub*>(user)->UnchokePass(); }

void RtmfpGroupHub::UnchokePass()
{
    // The pool holds the hub and, further down, each neighbor until the pass returns, so the raw
    // pointers in the two vectors stay valid whatever Choke and Unchoke set off.
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    bool wanting = false;
    // Returning false stops the walk, so the first group with a non-empty want set settles the
    // question. One flag covers all groups: a single wanting group changes the rate used to rank
    // the neighbors of every group.
    groups_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* context) {
            if (static_cast<RtmfpGroup*>(value)->WantSetIsEmpty()) return true;
            *static_cast<bool*>(context) = true;
            return false;
        },
        &wanting);
    std::vector<RtmfpNeighbor*> all;
    controlFlows_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* context) {
            static_cast<std::vector<RtmfpNeighbor*>*>(context)->push_back(static_cast<RtmfpNeighbor*>(value));
            return true;
        },
        &all);
    struct Ranked {
        RtmfpNeighbor* neighbor;
        double rate;
    };
    std::vector<Ranked> interested;
    for (RtmfpNeighbor* n : all) {
        pool.Add(Retain(n));
        // The rank is drawn once per neighbor and pass. Drawing inside the comparator would give
        // different answers for the same pair and break the ordering that the sort requires.
        n->SetRandomRank(Random());
        if (n->PeerInterested() && !n->IsClosed())
            interested.push_back({n, n->ByteRate(RtmfpNeighbor::kKindReplication, !wanting)});
    }
    std::stable_sort(interested.begin(), interested.end(),
                     [](const Ranked& x, const Ranked& y) { return x.rate < y.rate; });
    // Clamped to the list size, because the next sort starts at this offset and an iterator past
    // the end would be undefined behaviour.
    const size_t regular = std::min<size_t>(regularSlots_, interested.size());
    // Only the tail is reordered, so the places given by rate stay put. With the default 3 regular
    // slots and 1 random slot and 6 interested neighbors, entries 0 to 2 are kept, 3 to 5 are
    // shuffled by rank and entry 3 takes the random slot. With 2 interested, both are chosen and
    // the tail is empty.
    std::stable_sort(interested.begin() + static_cast<std::ptrdiff_t>(regular), interested.end(),
                     [](const Ranked& x, const Ranked& y) { return x.neighbor->RandomRank() < y.neighbor->RandomRank(); });
    const size_t chosen = std::min<size_t>(regular + randomSlots_, interested.size());
    uint32_t unchoked = 0;
    // Walks all neighbors, not just the interested ones, so one that lost interest or closed since
    // the last pass is choked as well.
    for (RtmfpNeighbor* n : all) {
        bool pick = false;
        for (size_t i = 0; i < chosen && !pick; ++i) pick = interested[i].neighbor == n;
        if (pick) {
            n->Unchoke();
            ++unchoked;
        } else {
            n->Choke();
        }
    }
    // Stored only at the end: until then UnchokedCount() still reports the previous pass.
    unchoked_ = unchoked;
}

void RtmfpGroupHub::StopPasses()
{
    if (passTimer_) passTimer_->Cancel();
    RtmfpDrop(passTimer_);
}

void RtmfpGroupHub::CloseAllGroups()
{
    StopPasses();
    // RemoveGroup edits this same map, so a close that reaches it changes the map during the walk;
    // hence the safe form of the iteration.
    groups_.SafeForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void*) {
            static_cast<RtmfpGroup*>(value)->CloseFromHub(0, 0, 0);
            return true;
        },
        nullptr);
}

RtmfpGroup* RtmfpGroupHub::FindGroup(const RtmfpBuffer* groupId) const
{
    return groupId ? static_cast<RtmfpGroup*>(groups_.Get(groupId)) : nullptr;
}

// Returns a group on which the caller holds the creation reference, besides the one kept by the
// map. A null id is refused in the same way as a duplicate.
RtmfpGroup* RtmfpGroupHub::CreateGroup(const RtmfpBuffer* groupId, const RtmfpBuffer* groupKey,
                                       RtmfpGroupDelegate* delegate, void* context)
{
    if (!groupId || FindGroup(groupId)) return nullptr;
    RtmfpGroup* group = RtmfpGroup::Create(instance_, this, groupId, groupKey, delegate, context);
    if (!group) return nullptr;
    // The map gets a key buffer of its own, independent of the caller's groupId. The local
    // reference is dropped right after Put, which leaves the map as the key's holder.
    auto* key = new RtmfpBuffer(groupId->Data(), groupId->Length());
    const bool stored = groups_.Put(group, key);
    key->Release();
    // Start runs only once the group is in the map. Either failure closes the group before the
    // creation reference is given up.
    if (!stored || !group->Start()) {
        group->Close();
        group->Release();
        return nullptr;
    }
    return group;
}

// The identity check keeps a group that never got into the map from evicting another one stored
// under the same id.
void RtmfpGroupHub::RemoveGroup(RtmfpGroup* group, const RtmfpBuffer* groupId)
{
    if (groupId && groups_.Get(groupId) == group) groups_.Remove(groupId);
}

void RtmfpGroupHub::RegisterControlFlow(RtmfpNeighbor* neighbor, RtmfpSendFlow* flow)
{
    // The flow is the key and the neighbor the value, because OnNewFlow knows only the associated
    // flow and has to find the neighbor from it.
    if (neighbor && flow) controlFlows_.Put(neighbor, flow);
}

void RtmfpGroupHub::UnregisterControlFlow(RtmfpSendFlow* flow)
{
    if (flow) controlFlows_.Remove(flow);
}

RtmfpSendFlow* RtmfpGroupHub::OpenGroupFlow(uint64_t index, RtmfpFlow* existing, const RtmfpBuffer* peerId,
                                            const RtmfpAddress* const* addresses, int32_t count, uint32_t lowMark,
                                            int32_t priority)
{
    RtmfpMetadataCodec* codec = instance_->GetMetadataCodec();
    void* metadata = nullptr;
    if (!codec->MakeGroupMetadata(index, &metadata) || !metadata) return nullptr;
    RtmfpSendFlow* flow = nullptr;
    // An existing session takes precedence over a peer id. With neither, nothing is opened and
    // null is returned, but the metadata is still released below, as it is after a failed open.
    if (existing) {
        flow = instance_->OpenFlowOnSession(existing, metadata, lowMark, priority, this);
    } else if (peerId) {
        flow = instance_->OpenFlowToEndpoint(addresses, count, 0, peerId->Data(), peerId->Length(), metadata, lowMark,
                                             priority, this);
    }
    codec->ReleaseMetadata(metadata);
    return flow;
}

// Index 28, for example, gives the join kind, while 19 is not listed and gives 0, which makes
// OnNewFlow return without accepting the flow.
uint64_t RtmfpGroupHub::KindOfIndex(uint64_t index)
{
    switch (index) {
    case 17: return RtmfpNeighbor::kKindStreamControl;
    case 18: return 0x160;
    case 21: return RtmfpNeighbor::kKindReplication;
    case 24: return RtmfpNeighbor::kKindPostingControl;
    case 25: return RtmfpNeighbor::kKindPostingData;
    case 28: return RtmfpNeighbor::kKindJoin;
    case 29: return RtmfpNeighbor::kKindRouting;
    default: return 0;
    }
}

void RtmfpGroupHub::OnNewFlow(RtmfpRecvFlow* flow)
{
    uint64_t index = 0;
    if (!instance_->GetMetadataCodec()->GroupIndex(flow->GetMetadata(), &index)) return;
    const uint64_t kind = KindOfIndex(index);
    if (!kind) return;
    // Set before the flow is accepted or bound, since OnMessage and OnFlowFinished dispatch on
    // this id.
    flow->SetFlowId(kind);
    if (kind == RtmfpNeighbor::kKindJoin) {
        // No neighbor exists yet, so the context is null; OnMessage handles the join kind without
        // looking at it.
        flow->Accept(kJoinCapacity, nullptr, RtmfpRecvFlow::kInOrder);
        return;
    }
    // Every other flow answers a link's control flow: a stream data flow the control flow of a
    // stream link, the others a neighbor's.
    RtmfpSendFlow* associated = flow->AssociatedFlow();
    if (kind == RtmfpStreamNeighbor::kKindData) {
        // UserData is untyped, so the flow id is compared first: only a stream link's control flow
        // may have its user data cast to a stream neighbor.
        if (associated && associated->FlowId() == RtmfpStreamNeighbor::kKindControl && associated->UserData())
            static_cast<RtmfpStreamNeighbor*>(associated->UserData())->TakeDataFlow(flow);
        return;
    }
    auto* neighbor = associated ? static_cast<RtmfpNeighbor*>(controlFlows_.Get(associated)) : nullptr;
    if (!neighbor) return;
    if (kind == RtmfpNeighbor::kKindRouting) neighbor->BindRoutingFlow(flow);
    else if (kind == RtmfpNeighbor::kKindPostingControl) neighbor->BindPostingControlFlow(flow);
    else if (kind == RtmfpNeighbor::kKindPostingData) neighbor->BindPostingDataFlow(flow);
    else if (kind == RtmfpNeighbor::kKindStreamControl) neighbor->BindStreamAnnouncementFlow(flow);
    else if (kind == RtmfpNeighbor::kKindReplication) neighbor->BindReplicationFlow(flow);
}

// Reads the options after the message byte, finds the group and lets it check the authenticator
// before it takes the neighbor. If an option is repeated, the last one counts.
bool RtmfpGroupHub::OnJoin(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length <= 1 || bytes[0] != kJoinMessage) return false;
    const uint8_t* cursor = bytes + 1;
    const uint8_t* end = bytes + length;
    const uint8_t *groupId = nullptr, *authenticator = nullptr, *target = nullptr;
    uint32_t groupIdLength = 0, authenticatorLength = 0, targetLength = 0;
    while (cursor < end) {
        RtmfpOption option;
        if (!RtmfpNextOption(cursor, end, option)) return false;
        if (option.marker) break;
        if (option.type == RtmfpNeighbor::kOptionGroupId) groupId = option.value, groupIdLength = option.length;
        else if (option.type == RtmfpNeighbor::kOptionAuthenticator)
            authenticator = option.value, authenticatorLength = option.length;
        else if (option.type == RtmfpNeighbor::kOptionTarget) target = option.value, targetLength = option.length;
    }
    if (!groupId) return false;
    // A message without a target counts as aimed here. A target that names another address is not
    // refused; the group is told through the flag and decides.
    bool aimedHere = true;
    if (target) {
        RtmfpRingNumber address;
        if (!RtmfpPeerAddress(instance_->GetCryptoAdapter(), target, targetLength, address)) return false;
        aimedHere = RtmfpRingNumber::Equals(address, ownAddress_);
    }
    RtmfpBuffer id(groupId, groupIdLength);
    RtmfpGroup* group = FindGroup(&id);
    if (!group || group->IsClosed() || !group->VerifyAuthenticator(flow, authenticator, authenticatorLength))
        return false;
    return group->AcceptNeighbor(flow, aimedHere);
}

void RtmfpGroupHub::OnMessage(RtmfpRecvFlow* flow, void* context, const uint8_t* bytes, uint32_t length, uint64_t,
                              uint32_t)
{
    switch (flow->FlowId()) {
    case RtmfpNeighbor::kKindJoin: {
        // Keeps the flow alive across OnJoin, so that it can still be closed when the join is
        // refused.
        flow->Retain();
        if (!OnJoin(flow, bytes, length)) flow->Close();
        flow->Release();
        break;
    }
    case RtmfpNeighbor::kKindControl:
        if (context) static_cast<RtmfpNeighbor*>(context)->OnControlMessage(bytes, length);
        break;
    case RtmfpNeighbor::kKindRouting:
        if (context) {
            auto* neighbor = static_cast<RtmfpNeighbor*>(context);
            // Routed messages go to the neighbor's group rather than to the neighbor, which is
            // passed along as the sender.
            neighbor->Group()->OnRoutedMessage(neighbor, bytes, length);
        }
        break;
    case RtmfpNeighbor::kKindPostingControl:
        if (context) static_cast<RtmfpNeighbor*>(context)->OnPostingControlMessage(bytes, length);
        break;
    case RtmfpNeighbor::kKindPostingData:
        if (context) static_cast<RtmfpNeighbor*>(context)->OnPostData(bytes, length);
        break;
    case RtmfpNeighbor::kKindStreamControl:
        if (context) static_cast<RtmfpNeighbor*>(context)->OnStreamAnnouncement(flow, bytes, length);
        break;
    case RtmfpNeighbor::kKindReplication:
        if (context) static_cast<RtmfpNeighbor*>(context)->OnReplicationMessage(bytes, length);
        break;
    case RtmfpStreamNeighbor::kKindControl:
        if (context) static_cast<RtmfpStreamNeighbor*>(context)->OnControlMessage(bytes, length);
        break;
    case RtmfpStreamNeighbor::kKindData:
        if (context) static_cast<RtmfpStreamNeighbor*>(context)->OnFragmentMessage(bytes, length);
        break;
    default: break;
    }
}

namespace {
// The kinds whose end, or failure, ends the link.
bool EndsLink(uint64_t kind)
{
    return kind == RtmfpNeighbor::kKindControl || kind == RtmfpNeighbor::kKindPostingControl ||
           kind == RtmfpNeighbor::kKindPostingData;
}
} // namespace

void RtmfpGroupHub::OnFlowFinished(RtmfpRecvFlow* flow, void* context, bool)
{
    if (!context) return;
    const uint64_t kind = flow->FlowId();
    // Tested first because the context of these two kinds is a stream neighbor; the cast below
    // would be wrong for them.
    if (kind == RtmfpStreamNeighbor::kKindControl || kind == RtmfpStreamNeighbor::kKindData) {
        static_cast<RtmfpStreamNeighbor*>(context)->Close();
        return;
    }
    auto* neighbor = static_cast<RtmfpNeighbor*>(context);
    // The end of an announcement, routing or replication flow is reported to the neighbor and does
    // not close the link from here, unlike the kinds in EndsLink.
    if (kind == RtmfpNeighbor::kKindStreamControl) neighbor->OnStreamAnnouncementEnded(flow);
    else if (flow->FlowId() == RtmfpNeighbor::kKindRouting) neighbor->OnRoutingFlowEnded(flow);
    else if (kind == RtmfpNeighbor::kKindReplication) neighbor->OnReplicationFlowEnded();
    else if (EndsLink(flow->FlowId())) neighbor->Close();
}

bool RtmfpGroupHub::OnWritable(RtmfpSendFlow* flow, void* context)
{
    if (!context) return false;
    if (flow->FlowId() == RtmfpNeighbor::kKindControl) static_cast<RtmfpNeighbor*>(context)->OnControlFlowWritable();
    else if (flow->FlowId() == RtmfpNeighbor::kKindReplication)
        return static_cast<RtmfpNeighbor*>(context)->NextObjectRequest();
    // Only the replication kind can answer true, by way of NextObjectRequest.
    return false;
}

void RtmfpGroupHub::OnException(RtmfpSendFlow* flow, void* context, uint64_t)
{
    const uint64_t kind = flow->FlowId();
    if ((kind == RtmfpStreamNeighbor::kKindControl || kind == RtmfpStreamNeighbor::kKindData) && context) {
        static_cast<RtmfpStreamNeighbor*>(context)->Close();
        return;
    }
    // Stricter than OnFlowFinished: a failed routing or replication flow closes the neighbor too.
    // An exception on a stream announcement flow is ignored.
    if ((EndsLink(kind) || kind == RtmfpNeighbor::kKindRouting || kind == RtmfpNeighbor::kKindReplication) && context)
        static_cast<RtmfpNeighbor*>(context)->Close();
}
