/*
 * Runs one peer group: whom it knows (members_), whom it has a link to (neighbors_), which of
 * those are connected, ordered by distance from the own address (ring_), and the streams they
 * carry. Peers enter through AddPeer or an incoming control flow, become neighbors, and report
 * back through OnNeighborConnected and OnNeighborClosed, which update ring, streams and delegate.
 * Two timers drive it: one connects, exchanges member lists and prunes, the other forgets old
 * members. Since delegate, neighbors and streams can call back and close things, methods hold
 * references in a release pool while they work.
 */
#include "kestrel/net/rtmfp/RtmfpGroup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpGroupStream.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

// The record keeps its own reference to the id. The time is in seconds, as ExpireMembers compares
// it.
RtmfpGroupMember::RtmfpGroupMember(RtmfpBuffer* id, const RtmfpRingNumber& groupAddress, uint64_t now)
    : peerId(Retain(id)), address(groupAddress), addresses(RtmfpAddressLess, RtmfpAddressEqual), lastSeen(now)
{
}

RtmfpGroupMember::~RtmfpGroupMember()
{
    Release(neighbor);
    Release(peerId);
}

RtmfpGroup* RtmfpGroup::Create(RtmfpInstance* instance, RtmfpGroupHub* hub, const RtmfpBuffer* groupId,
                               const RtmfpBuffer* groupKey, RtmfpGroupDelegate* delegate, void* context)
{
    if (!instance || !hub || !groupId || !delegate) return nullptr;
    return new RtmfpGroup(instance, hub, groupId, groupKey, delegate, context);
}

RtmfpGroup::RtmfpGroup(RtmfpInstance* instance, RtmfpGroupHub* hub, const RtmfpBuffer* groupId,
                       const RtmfpBuffer* groupKey, RtmfpGroupDelegate* delegate, void* context)
    : instance_(instance), hub_(hub), delegate_(delegate), context_(context),
      groupId_(new RtmfpBuffer(groupId->Data(), groupId->Length())), neighbors_(RtmfpBufferLess, RtmfpBufferEqual),
      members_(RtmfpBufferLess, RtmfpBufferEqual), ring_(RtmfpRetainObject, RtmfpReleaseObject),
      localAddresses_(RtmfpAddressLess, RtmfpAddressEqual), lastTick_(instance->Now() - 1),
      streams_(RtmfpBufferLess, RtmfpBufferEqual), posts_(RtmfpBufferLess, RtmfpBufferEqual), fetchQueue_(RtmfpRetainObject, RtmfpReleaseObject),
      fetchSources_(RtmfpRetainObject, RtmfpReleaseObject), announceList_(RtmfpRetainObject, RtmfpReleaseObject),
      postExpiry_(RtmfpRetainObject, RtmfpReleaseObject)
{
    if (groupKey) groupKey_ = new RtmfpBuffer(groupKey->Data(), groupKey->Length());
    RtmfpAssign(codec_, instance->GetMetadataCodec());
    // Called directly instead of through UpdateCoverage, so the delegate gets no event from a
    // group still under construction.
    ComputeCoverage();
}

RtmfpGroup::~RtmfpGroup()
{
    // Timers come first: their callbacks receive this group as a plain pointer and use the
    // containers cleared below.
    CancelTimers();
    ClearPosts();
    fetchSources_.Clear();
    announceList_.Clear();
    ring_.Clear();
    streams_.Clear();
    neighbors_.Clear();
    members_.Clear();
    Release(codec_);
    if (groupKey_) groupKey_->Wipe();
    Release(groupKey_);
    Release(groupId_);
}

// Either both timers run or neither: if the second cannot be made, the first is cancelled and
// dropped again.
bool RtmfpGroup::Start()
{
    tickTimer_ = instance_->CreateTimer(kTickPeriod, kTickPeriod, TickTimer, this, true);
    if (!tickTimer_) return false;
    expiryTimer_ = instance_->CreateTimer(kExpiryPeriod, kExpiryPeriod, ExpiryTimer, this, true);
    if (!expiryTimer_) {
        tickTimer_->Cancel();
        RtmfpDrop(tickTimer_);
        return false;
    }
    return true;
}

// Runs from Close and again from the destructor, so timers that were never made or are already
// dropped are skipped.
void RtmfpGroup::CancelTimers()
{
    for (RtmfpTimer** timer : {&tickTimer_, &expiryTimer_, &fetchTimer_, &announceTimer_, &postExpiryTimer_}) {
        if (*timer) (*timer)->Cancel();
        RtmfpDrop(*timer);
    }
}

void RtmfpGroup::TickTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* group = static_cast<RtmfpGroup*>(user);
    if (group->closed_) {
        timer->Cancel();
        return;
    }
    RtmfpReleasePool pool;
    pool.Add(Retain(group));
    // What is left of the period since the last tick, kept within 0 and kTickPeriod. A random part
    // of a period is added, so ticks are not evenly spaced. The casts turn a late tick into a
    // negative number: 5 ms late gives -5 and is clamped to 0, not read as a huge delay.
    int32_t b = static_cast<int32_t>(static_cast<uint32_t>(group->lastTick_ + kTickPeriod - now));
    b = b < 0 ? 0 : b > static_cast<int32_t>(kTickPeriod) ? static_cast<int32_t>(kTickPeriod) : b;
    timer->RescheduleAfter(static_cast<uint32_t>(b) + static_cast<uint32_t>(group->Uniform() * kTickPeriod));
    group->lastTick_ = now;
    group->ConnectPass();
    // ConnectPass can end up closing the group, so the flag is read again; the reference in the
    // pool keeps the object valid for that.
    if (group->closed_) return;
    // One member list exchange, with a neighbor drawn at random.
    const int32_t k = static_cast<int32_t>(group->Uniform() * group->ring_.Count());
    struct Pick {
        int32_t k;
        RtmfpNeighbor* chosen = nullptr;
    } pick{k};
    // k was drawn from the size of the ring, so the walk counts connected neighbors only. With
    // three of them and k = 1 the first is passed over and the second chosen. If none is
    // connected, chosen stays null and no list goes out.
    group->neighbors_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* context) {
            auto* p = static_cast<Pick*>(context);
            auto* n = static_cast<RtmfpNeighbor*>(value);
            if (!n->IsConnected()) return true;
            if (p->k-- == 0) {
                p->chosen = n;
                return false;
            }
            return true;
        },
        &pick);
    if (pick.chosen) pool.Add(Retain(pick.chosen))->SendMemberList(true);
    if (!group->closed_) group->PruneNeighbors();
}

void RtmfpGroup::ExpiryTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* group = static_cast<RtmfpGroup*>(user);
    if (group->closed_) {
        timer->Cancel();
        return;
    }
    group->ExpireMembers();
}

// Forgets members that have no neighbor. Those not seen for memberExpiry_ go in any case; when
// many are left over, some younger ones go too. Sticky members stay. Returns how many were
// removed.
int32_t RtmfpGroup::ExpireMembers()
{
    std::vector<RtmfpGroupMember*> lonely;
    members_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* context) {
            auto* member = static_cast<RtmfpGroupMember*>(value);
            if (!member->neighbor) static_cast<std::vector<RtmfpGroupMember*>*>(context)->push_back(member);
            return true;
        },
        &lonely);
    // Oldest first, so the budget below is spent on the members unseen for longest.
    std::stable_sort(lonely.begin(), lonely.end(),
                     [](const RtmfpGroupMember* x, const RtmfpGroupMember* y) { return x->lastSeen < y->lastSeen; });
    const size_t count = lonely.size();
    // With 40 lonely members and 10 neighbors the budget is 40 / 8 = 5; with 24 and 15 it is 0, as
    // 24 is less than twice 15.
    const int32_t budget =
        count >= 20 && count >= 2 * static_cast<size_t>(neighbors_.Count()) ? static_cast<int32_t>(count / 8) : 0;
    const uint64_t now = instance_->Seconds();
    // Milliseconds rounded up to seconds: 1500 becomes 2.
    const uint64_t age = (uint64_t(memberExpiry_) + 999) / 1000;
    RtmfpReleasePool pool;
    int32_t removed = 0;
    for (RtmfpGroupMember* member : lonely) {
        if (member->flags & RtmfpGroupMember::kSticky) continue;
        // The test now >= age keeps the unsigned subtraction from wrapping while the clock is
        // still below the age. Members that are not aged need budget left and a random draw below
        // a quarter of the modulus. Aged removals count against the same budget.
        const bool aged = now >= age && member->lastSeen < now - age;
        if (!aged && (removed >= budget || hub_->Random() >= RtmfpGroupHub::RandomModulus() / 4)) continue;
        // The member owns the peerId passed to Remove, so it must outlive that call.
        pool.Add(Retain(member));
        members_.Remove(member->peerId);
        ++removed;
    }
    return removed;
}

namespace {
bool CloseNeighbor(RtmfpRefObject*, RtmfpRefObject* value, void*)
{
    static_cast<RtmfpNeighbor*>(value)->Close();
    return true;
}
} // namespace

// Sets closed_ before anything else, so the events that closing neighbors cause no longer reach
// the delegate and no new neighbor can be made. The walks use the safe form because closing an
// entry can take it out of its map. The lingering loop ends only if EndLinger takes the neighbor
// off that list. Leaving the hub comes last, and the pool's reference keeps the group alive
// through it.
void RtmfpGroup::Close()
{
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    closed_ = true;
    neighbors_.SafeForEachEntry(CloseNeighbor, nullptr);
    streams_.SafeForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* stream, void*) {
            static_cast<RtmfpGroupStream*>(stream)->Close();
            return true;
        },
        nullptr);
    streams_.Clear();
    ClearPosts();
    // The requests with the application hold their neighbors.
    pendingRequests_.Clear();
    while (lingering_.Count() > 0) static_cast<RtmfpNeighbor*>(lingering_.First())->EndLinger();
    CancelTimers();
    hub_->RemoveGroup(this, groupId_);
}

// The one path that tells the delegate Closed, and at most once; a plain Close stays silent. The
// flag is set before the call, so a delegate that calls Close from inside it does not cause a
// second event.
void RtmfpGroup::CloseFromHub(uintptr_t a, uintptr_t b, uintptr_t c)
{
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    if (!closed_) {
        closed_ = true;
        delegate_->Closed(this, context_, a, b, c);
    }
    Close();
}

void RtmfpGroup::OwnAddress(RtmfpRingNumber& out) const { out = hub_->OwnAddress(); }

bool RtmfpGroup::SetMetadataCodec(RtmfpMetadataCodec* codec)
{
    if (!codec) return false;
    RtmfpAssign(codec_, codec);
    return true;
}

void RtmfpGroup::SetReceiveMode(int32_t mode)
{
    const bool changed = mode != receiveMode_;
    receiveMode_ = mode;
    if (changed) {
        // The neighbors are gathered first, each with a reference, because sending can change the
        // ring while it is being walked.
        RtmfpReleasePool pool;
        for (int32_t h = ring_.FirstHandle(); h > 0; h = ring_.Next(h))
            pool.Add(Retain(static_cast<RtmfpNeighbor*>(ring_.Get(h))));
        for (int32_t h = pool.FirstHandle(); h > 0; h = pool.Next(h))
            static_cast<RtmfpNeighbor*>(pool.Get(h))->SendReceiveMode();
    }
    UpdateCoverage();
}

void RtmfpGroup::LocalCoverage(RtmfpRingNumber& from, RtmfpRingNumber& to) const
{
    from = coverageFrom_;
    to = coverageTo_;
}

// Works out the range of addresses this member answers for: its own address alone in kExact mode,
// otherwise halfway to the nearest suitable neighbor on each side. The ring is ordered by distance
// upward from the own address, so the first suitable entry lies next above and the last one next
// below. Returns true only if the range changed, which is what makes UpdateCoverage call the
// delegate.
bool RtmfpGroup::ComputeCoverage()
{
    const RtmfpRingNumber& own = hub_->OwnAddress();
    RtmfpRingNumber from, to;
    if (receiveMode_ == kExact) {
        from = own;
        to = own;
    } else {
        RtmfpNeighbor* s = nullptr;
        RtmfpNeighbor* p = nullptr;
        for (int32_t h = ring_.FirstHandle(); h > 0 && !s; h = ring_.Next(h)) {
            auto* n = static_cast<RtmfpNeighbor*>(ring_.Get(h));
            if (n->PeerNearest()) s = n;
        }
        for (int32_t h = ring_.LastHandle(); h > 0 && !p; h = ring_.Prev(h)) {
            auto* n = static_cast<RtmfpNeighbor*>(ring_.Get(h));
            if (n->PeerNearest()) p = n;
        }
        if (s && p) {
            // With own address 100, p at 60 and s at 140, the range is 100 - 20 = 80 to 100 + 20 =
            // 120.
            RtmfpRingNumber below;
            RtmfpRingNumber::Subtract(own, p->Address(), below);
            RtmfpRingNumber::Halve(below, below);
            RtmfpRingNumber::Subtract(own, below, from);
            RtmfpRingNumber above;
            RtmfpRingNumber::Subtract(s->Address(), own, above);
            RtmfpRingNumber::Halve(above, above);
            RtmfpRingNumber::Add(own, above, to);
        } else {
            // Without neighbors to bound it, the range is the whole ring, starting opposite the
            // own address and ending one short of that. On a ring of 256 places, own address 100
            // gives 228 up to 227.
            RtmfpRingNumber half;
            RtmfpRingNumber::SetHalf(half);
            RtmfpRingNumber::Add(own, half, from);
            RtmfpRingNumber one;
            RtmfpRingNumber::SetOne(one);
            RtmfpRingNumber::Subtract(from, one, to);
        }
    }
    if (RtmfpRingNumber::Equals(from, coverageFrom_) && RtmfpRingNumber::Equals(to, coverageTo_)) return false;
    coverageFrom_ = from;
    coverageTo_ = to;
    return true;
}

void RtmfpGroup::UpdateCoverage()
{
    if (closed_) return;
    if (ComputeCoverage()) delegate_->CoverageChanged(this, context_);
}

// Estimates the group's size from how densely the neighbors lie around the own address. From the
// second entry below to the second above there are four gaps; if they span 0.04 of the ring, the
// estimate is 4 / 0.04 + 1 = 101. With three entries or fewer, or a span of 0, it just counts the
// neighbors and this member.
double RtmfpGroup::EstimatedMemberCount() const
{
    const int32_t n = ring_.Count();
    if (n > 3) {
        auto* a = static_cast<RtmfpNeighbor*>(ring_.Get(ring_.Next(ring_.FirstHandle())));
        auto* b = static_cast<RtmfpNeighbor*>(ring_.Get(ring_.Prev(ring_.LastHandle())));
        RtmfpRingNumber span;
        RtmfpRingNumber::Subtract(a->Address(), b->Address(), span);
        const double c = RtmfpRingNumber::ToFraction(span);
        if (c > 0) return 4 / c + 1;
    }
    return n + 1;
}

void RtmfpGroup::AddLocalAddress(const RtmfpAddress* address, int32_t origin)
{
    if (!address || !address->Family()) return;
    auto* record = new RtmfpAddress(*address);
    record->origin = origin;
    localAddresses_.Insert(record);
    record->Release();
}

namespace {
// The peer-id option form of an identity's peer id: what sessions and groups know a peer by.
RtmfpBuffer* PeerIdBytes(const RtmfpEndpointDiscriminator& identity)
{
    // Null if the identity has no peer id or the option cannot be written; otherwise the caller
    // owns the returned reference.
    const RtmfpBuffer* raw = identity.PeerId();
    if (!raw) return nullptr;
    auto* bytes = new RtmfpBuffer;
    if (!RtmfpAppendOption(kRtmfpOptionPeerId, raw->Data(), raw->Length(), *bytes)) {
        bytes->Release();
        return nullptr;
    }
    return bytes;
}
} // namespace

// Records a peer and, unless it is only a hint, makes sure a neighbor exists for it and hands that
// neighbor the addresses as candidates. Returns false if the identity gives no usable peer id or
// no neighbor can be had.
bool RtmfpGroup::AddPeer(const RtmfpEndpointDiscriminator& identity, const RtmfpAddress* const* addresses,
                         int32_t count, int32_t kind)
{
    RtmfpReleasePool pool;
    RtmfpBuffer* peerId = pool.Add(PeerIdBytes(identity));
    RtmfpRingNumber address;
    if (!peerId || !RtmfpPeerAddress(instance_->GetCryptoAdapter(), peerId->Data(), peerId->Length(), address))
        return false;
    RtmfpGroupMember* member = FindMember(peerId, true);
    if (!member) return false;
    pool.Add(Retain(member));
    // Addresses are stored only for a member that has neither a neighbor nor any address yet, so
    // this call does not add to what is already known. Null entries and families other than IPv4
    // and IPv6 are skipped.
    if (!member->neighbor && member->addresses.Count() == 0) {
        for (int32_t i = 0; addresses && i < count && member->addresses.Count() < RtmfpGroupMember::kMostAddresses;
             ++i) {
            const RtmfpAddress* a = addresses[i];
            if (!a || (a->Family() != RtmfpAddress::kFamilyIPv4 && a->Family() != RtmfpAddress::kFamilyIPv6))
                continue;
            auto* copy = new RtmfpAddress(*a);
            copy->origin = a->origin;
            member->addresses.Insert(copy);
            copy->Release();
        }
    }
    // A hint cannot demote a member that has really been seen. Stickiness, below, follows the
    // latest call: adding the same peer again with another kind makes it subject to expiry.
    if (!(member->flags & RtmfpGroupMember::kSeen)) {
        if (kind == kAddMemberHint) member->flags |= RtmfpGroupMember::kHintOnly;
        else member->flags &= static_cast<uint8_t>(~RtmfpGroupMember::kHintOnly);
    }
    if (kind == kAddNeighbor) member->flags |= RtmfpGroupMember::kSticky;
    else member->flags &= static_cast<uint8_t>(~RtmfpGroupMember::kSticky);
    if (kind == kAddMemberHint) return true;
    if (!EnsureNeighbor(peerId)) return false;
    if (RtmfpNeighbor* neighbor = FindNeighbor(peerId)) neighbor->AddCandidates(addresses, count);
    return true;
}

// Sums one kind of traffic in one direction over the entries of neighbors_. An unknown selector
// gives 0.
double RtmfpGroup::Statistics(int32_t which) const
{
    struct Sum {
        uint64_t kind;
        bool sent;
        double total = 0;
    } sum{0, false};
    switch (which) {
    case kPostingDataSent: sum = {RtmfpNeighbor::kKindPostingData, true}; break;
    case kPostingControlSent: sum = {RtmfpNeighbor::kKindPostingControl, true}; break;
    case kPostingDataReceived: sum = {RtmfpNeighbor::kKindPostingData, false}; break;
    case kPostingControlReceived: sum = {RtmfpNeighbor::kKindPostingControl, false}; break;
    case kRoutingSent: sum = {RtmfpNeighbor::kKindRouting, true}; break;
    case kRoutingReceived: sum = {RtmfpNeighbor::kKindRouting, false}; break;
    case kReplicationSent: sum = {RtmfpNeighbor::kKindReplication, true}; break;
    case kReplicationReceived: sum = {RtmfpNeighbor::kKindReplication, false}; break;
    default: return 0;
    }
    neighbors_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* context) {
            auto* s = static_cast<Sum*>(context);
            s->total += static_cast<RtmfpNeighbor*>(value)->ByteRate(s->kind, s->sent);
            return true;
        },
        &sum);
    return sum.total;
}

// The returned pointer is borrowed from members_; a caller that goes on to call out must retain
// it.
RtmfpGroupMember* RtmfpGroup::FindMember(const RtmfpBuffer* peerId, bool create)
{
    if (!peerId) return nullptr;
    auto* member = static_cast<RtmfpGroupMember*>(members_.Get(peerId));
    if (member || !create) return member;
    RtmfpRingNumber address;
    if (!RtmfpPeerAddress(instance_->GetCryptoAdapter(), peerId->Data(), peerId->Length(), address)) return nullptr;
    auto* key = new RtmfpBuffer(peerId->Data(), peerId->Length());
    member = new RtmfpGroupMember(key, address, instance_->Seconds());
    const bool stored = members_.Put(member, key);
    key->Release();
    // From here the map's reference is the only one, so if Put failed the object is gone and null
    // must be returned.
    member->Release();
    return stored ? member : nullptr;
}

// Returns true if the sighting was news. A member not yet seen takes any time, even one before its
// creation: created at 500 and reported at 480, it moves to 480. After that only later times
// count, so 470 changes nothing.
bool RtmfpGroup::TouchMember(RtmfpGroupMember* member, uint64_t seconds)
{
    if (!member) return false;
    if (member->lastSeen < seconds || !(member->flags & RtmfpGroupMember::kSeen)) {
        member->lastSeen = seconds;
        member->flags |= RtmfpGroupMember::kSeen;
        member->flags &= static_cast<uint8_t>(~RtmfpGroupMember::kHintOnly);
        return true;
    }
    return false;
}

namespace {
// The descriptor handed with neighbor events: a copy of the far certificate, released after.
RtmfpCertificate* Descriptor(RtmfpCryptoAdapter* crypto, const RtmfpNeighbor* neighbor)
{
    // The incoming control flow is asked first, then the outgoing one. The result is null if
    // neither yields a certificate, and the delegate must expect that.
    const RtmfpRecvFlow* in = neighbor->ControlIn();
    const RtmfpCertificate* far = in ? in->FarIdentity() : nullptr;
    if (!far && neighbor->ControlOut()) far = neighbor->ControlOut()->FarIdentity();
    return far ? crypto->CopyCertificate(far) : nullptr;
}
} // namespace

// Takes a neighbor into service once its control flows are up: the member's backoff starts afresh
// and the member now points to the neighbor, which keeps ExpireMembers away from it.
void RtmfpGroup::OnNeighborConnected(RtmfpNeighbor* neighbor)
{
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    pool.Add(Retain(neighbor));
    RtmfpGroupMember* member = FindMember(neighbor->PeerId(), true);
    if (member) {
        member->backoff = RtmfpGroupMember::kInitialBackoff;
        TouchMember(member, instance_->Seconds());
        member->flags |= RtmfpGroupMember::kSeen | RtmfpGroupMember::kWasConnected;
        member->flags &= static_cast<uint8_t>(~RtmfpGroupMember::kHintOnly);
        RtmfpAssign(member->neighbor, neighbor);
    }
    const RtmfpRingNumber& own = hub_->OwnAddress();
    // Finds the first entry at least as far from the own address as the newcomer. With entries at
    // distances 20, 50 and 90, one at 60 goes before 90. Coverage and the size estimate both rely
    // on this order.
    int32_t before = 0;
    for (int32_t h = ring_.FirstHandle(); h > 0; h = ring_.Next(h)) {
        auto* n = static_cast<RtmfpNeighbor*>(ring_.Get(h));
        if (RtmfpRingNumber::IsAtLeastAsFar(own, n->Address(), neighbor->Address())) {
            before = h;
            break;
        }
    }
    ring_.InsertBefore(neighbor, before);
    if (!closed_) {
        RtmfpCryptoAdapter* crypto = instance_->GetCryptoAdapter();
        RtmfpCertificate* descriptor = Descriptor(crypto, neighbor);
        delegate_->NeighborConnected(this, context_, neighbor->Address(), descriptor);
        if (descriptor) crypto->ReleaseCertificate(descriptor);
    }
    TellStreams(neighbor, true);
    fetchSources_.PushBack(neighbor);
    announceList_.PushBack(neighbor);
}

void RtmfpGroup::OnNeighborClosed(RtmfpNeighbor* neighbor, const RtmfpBuffer* peerId, bool wasConnected)
{
    // Acts only if the map still holds this very neighbor under the id. A repeated call, or one
    // from a neighbor that has been replaced, therefore changes nothing.
    if (!peerId || neighbors_.Get(peerId) != neighbor) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    pool.Add(Retain(neighbor));
    neighbors_.Remove(peerId);
    RtmfpGroupMember* member = FindMember(peerId, false);
    if (member && member->neighbor == neighbor) RtmfpDrop(member->neighbor);
    if (!wasConnected) {
        if (member) {
            // Each failed attempt doubles the wait, counted from now: 450 becomes 900, while 451
            // would give 902 and is set to kLongestBackoff. A successful connection resets it. The
            // delegate hears nothing, as it was never told of this neighbor.
            const uint32_t doubled = member->backoff * 2;
            member->backoff = doubled < 902 ? doubled : RtmfpGroupMember::kLongestBackoff;
            member->retryBase = instance_->Seconds();
        }
        TellStreams(neighbor, false);
        UpdateCoverage();
        return;
    }
    TellStreams(neighbor, false);
    // The neighbor leaves the ring before the delegate is called, so an estimate asked for inside
    // that call no longer counts it.
    for (RtmfpHandleList* list : {&fetchSources_, &announceList_, &ring_}) {
        const int32_t h = list->Find(neighbor);
        if (h > 0) list->Remove(h);
    }
    if (!closed_) {
        RtmfpCryptoAdapter* crypto = instance_->GetCryptoAdapter();
        RtmfpCertificate* descriptor = Descriptor(crypto, neighbor);
        delegate_->NeighborDisconnected(this, context_, neighbor->Address(), descriptor);
        if (descriptor) crypto->ReleaseCertificate(descriptor);
    }
    UpdateCoverage();
}

RtmfpNeighbor* RtmfpGroup::FindNeighbor(const RtmfpBuffer* peerId) const
{
    return peerId ? static_cast<RtmfpNeighbor*>(neighbors_.Get(peerId)) : nullptr;
}

// True at once if an entry exists, connected or not. A new one is stored before its control flow
// opens, because OnNeighborClosed ignores neighbors that are not in the map.
bool RtmfpGroup::EnsureNeighbor(const RtmfpBuffer* peerId)
{
    if (closed_ || !peerId) return false;
    if (neighbors_.Get(peerId)) return true;
    RtmfpNeighbor* neighbor = RtmfpNeighbor::Create(this, peerId);
    if (!neighbor) return false;
    RtmfpReleasePool pool;
    pool.Add(neighbor);
    auto* key = new RtmfpBuffer(peerId->Data(), peerId->Length());
    const bool stored = neighbors_.Put(neighbor, key);
    key->Release();
    if (!stored) return false;
    return neighbor->OpenControlFlow(nullptr);
}

// The incoming counterpart of EnsureNeighbor: the far side opened the control flow, so none is
// opened here. The peer id comes from the flow's session, and a flow without a session is refused.
bool RtmfpGroup::AcceptNeighbor(RtmfpRecvFlow* control, bool bind)
{
    if (closed_ || !control || !control->Session()) return false;
    const RtmfpBuffer* peerId = control->Session()->FarPeerId();
    if (!peerId) return false;
    RtmfpReleasePool pool;
    auto* neighbor = static_cast<RtmfpNeighbor*>(neighbors_.Get(peerId));
    if (!neighbor) {
        neighbor = pool.Add(RtmfpNeighbor::Create(this, peerId));
        if (!neighbor) return false;
        auto* key = new RtmfpBuffer(peerId->Data(), peerId->Length());
        const bool stored = neighbors_.Put(neighbor, key);
        key->Release();
        if (!stored) return false;
    }
    return bind && neighbor->BindIncomingControl(control);
}

// The far side proves it knows the group key by an HMAC over this session's near nonce, so a proof
// made for another nonce does not match. A group without a key has nothing to compare and accepts.
bool RtmfpGroup::VerifyAuthenticator(const RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length) const
{
    if (!groupKey_) return true;
    if (!flow || !bytes) return false;
    uint8_t nonce[RtmfpRingNumber::kBytes];
    const uint32_t wanted = flow->GetNearNonce(nullptr, 0);
    if (wanted != sizeof(nonce) || flow->GetNearNonce(nonce, sizeof(nonce)) != wanted) return false;
    uint8_t expected[RtmfpCryptoAdapter::kHashSize];
    if (!instance_->GetCryptoAdapter()->Hmac(groupKey_->Data(), groupKey_->Length(), nonce, sizeof(nonce), expected))
        return false;
    // The length is checked before the loop reads the bytes. The loop then collects the
    // differences of all bytes without stopping at the first, so its running time does not show
    // where a mismatch lies.
    if (length != sizeof(expected)) return false;
    uint8_t difference = 0;
    for (uint32_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(bytes[i] ^ expected[i]);
    return difference == 0;
}

// Collects the observed addresses of the ring's neighbors and then the local ones. On failure it
// stops at once, and out keeps what was inserted so far.
bool RtmfpGroup::AddressesForMemberList(RtmfpSet& out) const
{
    for (int32_t h = ring_.FirstHandle(); h > 0; h = ring_.Next(h)) {
        const RtmfpAddress* seen = static_cast<RtmfpNeighbor*>(ring_.Get(h))->ObservedAddress();
        if (!seen) continue;
        auto* copy = new RtmfpAddress(*seen);
        copy->origin = seen->origin;
        const bool ok = out.Insert(copy);
        copy->Release();
        if (!ok) return false;
    }
    struct Copy {
        RtmfpSet* out;
        bool ok = true;
    } copy{&out};
    localAddresses_.ForEach(
        [](void* element, void* context) {
            auto* c = static_cast<Copy*>(context);
            c->ok = c->out->Insert(element);
            return c->ok;
        },
        &copy);
    return copy.ok;
}

// With replace the old addresses are dropped first, so the set passed in must not be the member's
// own.
void RtmfpGroup::MergeMemberAddresses(RtmfpGroupMember* member, const RtmfpSet& addresses, bool replace)
{
    if (!member) return;
    if (replace) member->addresses.Clear();
    member->addresses.AddAll(&addresses);
}

// ---- multicast streams ----

void RtmfpGroup::TellStreams(RtmfpNeighbor* neighbor, bool connected)
{
    // Works on a separate list that holds references, since a stream may remove itself from
    // streams_ while it handles the event.
    RtmfpHandleList streams(RtmfpRetainObject, RtmfpReleaseObject);
    streams_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* stream, void* list) {
            static_cast<RtmfpHandleList*>(list)->PushBack(stream);
            return true;
        },
        &streams);
    for (int32_t h = streams.FirstHandle(); h > 0; h = streams.Next(h)) {
        auto* stream = static_cast<RtmfpGroupStream*>(streams.Get(h));
        if (connected) stream->OnNeighborConnected(neighbor);
        else stream->OnNeighborGone(neighbor);
    }
}

// Encodes the metadata, makes a publisher and files it under a random id. The result is borrowed:
// streams_ holds the reference, so a caller that keeps the pointer must retain it.
RtmfpGroupStreamPublisher* RtmfpGroup::PublishStream(const void* metadataObject)
{
    if (closed_ || !codec_) return nullptr;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!codec_->EncodeMetadata(metadataObject, &bytes, &length)) return nullptr;
    RtmfpGroupStreamPublisher* publisher = RtmfpGroupStreamPublisher::Create(this, bytes, length);
    std::free(bytes);
    if (!publisher) return nullptr;
    uint8_t id[RtmfpGroupStream::kIdLength];
    for (int32_t tries = 0;; ++tries) {
        // Up to 17 ids are tried, for tries 0 to 16, before giving up; a failing random source
        // ends it at once.
        if (tries > 16 || !instance_->GetCryptoAdapter()->GetRandomBytes(id, sizeof(id))) {
            publisher->Release();
            return nullptr;
        }
        if (!FindStream(id, sizeof(id))) break;
    }
    auto* key = new RtmfpBuffer(id, sizeof(id));
    const bool stored = streams_.Put(publisher, key);
    key->Release();
    if (!stored || !publisher->SetStreamId(id, sizeof(id))) {
        if (stored) RemoveStream(publisher, publisher->StreamId());
        publisher->Release();
        return nullptr;
    }
    publisher->Release();
    return publisher;
}

// Turns a descriptor into a subscriber, or returns the stream already known under the same id, so
// the same announcement from several neighbors leads to one stream. Null means refused, or closed
// again by the delegate.
RtmfpGroupStream* RtmfpGroup::AnnounceStream(const uint8_t* descriptor, uint32_t length)
{
    if (!descriptor || !length || closed_) return nullptr;
    RtmfpGroupStreamSubscriber* subscriber = RtmfpGroupStreamSubscriber::Create(this, descriptor, length);
    if (!subscriber) return nullptr;
    const RtmfpBuffer* id = subscriber->StreamId();
    if (RtmfpGroupStream* known = FindStream(id->Data(), id->Length())) {
        subscriber->Close();
        subscriber->Release();
        return known;
    }
    auto* key = new RtmfpBuffer(id->Data(), id->Length());
    const bool stored = streams_.Put(subscriber, key);
    key->Release();
    RtmfpReleasePool pool;
    // The pool takes over the creation reference, which also keeps id valid for the lookup at the
    // end, even if the delegate has closed the stream by then.
    pool.Add(subscriber);
    if (!stored) return nullptr;
    pool.Add(Retain(this));
    delegate_->StreamAnnounced(this, context_, subscriber);
    // The delegate may start or close the subscriber during the call; if it did neither, it is
    // started here.
    if (!subscriber->IsClosed() && !subscriber->IsDelivering()) subscriber->Start(subscriber->StreamContext(), 0);
    return FindStream(id->Data(), id->Length()) == subscriber ? subscriber : nullptr;
}

// A temporary key is enough because the map compares buffers by content, not by address.
RtmfpGroupStream* RtmfpGroup::FindStream(const uint8_t* id, uint32_t length) const
{
    if (!id || !length) return nullptr;
    RtmfpBuffer key(id, length);
    return static_cast<RtmfpGroupStream*>(streams_.Get(&key));
}

// Compares the stream as well as the id, so a call for a discarded duplicate leaves the known
// stream in place.
void RtmfpGroup::RemoveStream(RtmfpGroupStream* stream, const RtmfpBuffer* id)
{
    if (id && streams_.Get(id) == stream) streams_.Remove(id);
}

// Joins an announcing neighbor to its stream: the descriptor finds or creates the stream, the
// stream gives a link for this neighbor, and the link takes over the flow. The link starts only
// once it has the flow; if any step fails, the flow is closed. All three objects are retained
// because AnnounceStream calls the delegate.
void RtmfpGroup::OnStreamAnnouncement(RtmfpNeighbor* neighbor, RtmfpRecvFlow* flow, const uint8_t* bytes,
                                      uint32_t length)
{
    if (closed_ || !neighbor || neighbor->IsClosed()) {
        flow->Close();
        return;
    }
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    pool.Add(Retain(neighbor));
    pool.Add(Retain(flow));
    RtmfpGroupStream* stream = AnnounceStream(bytes, length);
    RtmfpStreamNeighbor* link = stream && !stream->IsClosed() ? stream->GetLink(neighbor, true) : nullptr;
    if (!link || !link->TakeControlFlow(flow)) {
        flow->SetContext(nullptr);
        flow->Close();
        return;
    }
    link->Start();
}
