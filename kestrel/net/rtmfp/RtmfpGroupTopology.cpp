// Which members a group links with: the desired set around a group address (three successors
// and three predecessors on the ring, fingers at halving distances, low-latency and random
// extras), and the passes that link with the wanted members.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"

namespace {
using Members = std::vector<RtmfpGroupMember*>;

bool Connected(const RtmfpGroupMember* m) { return m->neighbor && m->neighbor->IsConnected(); }

Members AllMembers(const RtmfpMap& map)
{
    Members all;
    map.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* context) {
            static_cast<Members*>(context)->push_back(static_cast<RtmfpGroupMember*>(value));
            return true;
        },
        &all);
    return all;
}
} // namespace

double RtmfpGroup::Uniform() { return double(hub_->Random()) / RtmfpGroupHub::RandomModulus(); }

// Adds to out, without clearing it first, the members wanted around target, and returns true on
// every path. ConnectPass passes connectedOnly false, so unlinked members count unless they back
// off; PruneNeighbors and OnProbe pass true to judge links that already exist. Random draws can
// make two calls with the same input differ.
bool RtmfpGroup::ComputeDesired(const RtmfpRingNumber& target, RtmfpSet& out, bool connectedOnly)
{
    const uint64_t now = instance_->Seconds();
    const RtmfpRingNumber& own = hub_->OwnAddress();
    const bool aroundOwn = RtmfpRingNumber::Equals(target, own);
    const Members all = AllMembers(members_);
    auto lonelyAndBackingOff = [&](const RtmfpGroupMember* m) { return !m->neighbor && m->BackingOff(now); };
    // Having a neighbor overrides age: only an unlinked member known by hint alone, or last seen
    // more than kRecentlySeen seconds ago, is stale.
    auto stale = [&](const RtmfpGroupMember* m) {
        return !m->neighbor && ((m->flags & RtmfpGroupMember::kHintOnly) || m->lastSeen + kRecentlySeen < now);
    };
    if (aroundOwn) {
        for (RtmfpGroupMember* m : all) {
            if (!(m->flags & RtmfpGroupMember::kSticky)) continue;
            if (connectedOnly ? !Connected(m) : lonelyAndBackingOff(m)) continue;
            out.Insert(m);
        }
    }
    Members c;
    for (RtmfpGroupMember* m : all)
        if (connectedOnly ? Connected(m) : !lonelyAndBackingOff(m)) c.push_back(m);
    // The negated test holds only when x is strictly nearer than y, so equal addresses compare
    // false both ways, as stable_sort requires. Afterwards successors of target stand at the front
    // and predecessors at the back.
    std::stable_sort(c.begin(), c.end(), [&](const RtmfpGroupMember* x, const RtmfpGroupMember* y) {
        return !RtmfpRingNumber::IsAtLeastAsFar(target, x->address, y->address);
    });
    if (!aroundOwn) c.erase(std::remove_if(c.begin(), c.end(), stale), c.end());
    if (c.empty()) return true;
    // Saved before the loops below consume c: the finger search stops on meeting this member, and
    // the random extras draw from the copy c2.
    RtmfpGroupMember* first = c.front();
    Members c2 = c;
    // Successors, then predecessors.
    int32_t taken = 0;
    while (!c.empty() && taken < 3) {
        RtmfpGroupMember* m = c.front();
        c.erase(c.begin());
        if (RtmfpRingNumber::Equals(m->address, target)) continue;
        out.Insert(m);
        ++taken;
    }
    // Takes only what the successors left: of four candidates, none at target, three go in as
    // successors and one as a predecessor.
    for (int32_t i = 0; i < 3 && !c.empty(); ++i) {
        out.Insert(c.back());
        c.pop_back();
    }
    // Fingers at target + 2^-i of the ring.
    for (int i = 1; i <= 256; ++i) {
        RtmfpRingNumber q;
        RtmfpRingNumber::FromFraction(q, std::ldexp(1.0, -i));
        RtmfpRingNumber::Add(q, target, q);
        RtmfpGroupMember* best = nullptr;
        RtmfpRingNumber bestDistance;
        for (RtmfpGroupMember* m : all) {
            if (!(m->neighbor || (!connectedOnly && !m->BackingOff(now)))) continue;
            RtmfpRingNumber d;
            RtmfpRingNumber::Distance(q, m->address, d);
            if (!best || RtmfpRingNumber::Less(d, bestDistance)) {
                best = m;
                bestDistance = d;
            }
        }
        // Once the best member for a finger is the first candidate, the remaining offsets, which
        // fall ever nearer to target, are not tried.
        if (!best || best == first) break;
        out.Insert(best);
    }
    // Low-latency extras.
    Members d;
    for (RtmfpGroupMember* m : all)
        if (Connected(m)) d.push_back(m);
    auto rtt = [](const RtmfpGroupMember* m) {
        const RtmfpSendFlow* flow = m->neighbor->ControlOut();
        return flow ? flow->SessionSmoothedRtt() : 0u;
    };
    std::stable_sort(d.begin(), d.end(), [&](const RtmfpGroupMember* x, const RtmfpGroupMember* y) {
        if (rtt(x) != rtt(y)) return rtt(x) < rtt(y);
        RtmfpRingNumber toX, toY;
        RtmfpRingNumber::Distance(target, x->address, toX);
        RtmfpRingNumber::Distance(target, y->address, toY);
        // On equal round trips the member farther from target goes first.
        return RtmfpRingNumber::Less(toY, toX);
    });
    int32_t extras = 0;
    for (RtmfpGroupMember* m : d) {
        if (extras >= extraNeighbors_) break;
        if (out.Contains(m)) continue;
        // An overloaded peer is not taken as an extra around another address; around our own it is
        // passed over when the draw reaches 0.9, about one time in ten.
        if (m->neighbor->Flags() & RtmfpNeighbor::kPeerOverloaded) {
            if (!aroundOwn || Uniform() >= 0.9) continue;
        }
        out.Insert(m);
        ++extras;
    }
    // Random extras.
    c2.erase(std::remove_if(c2.begin(), c2.end(), stale), c2.end());
    const int32_t m = static_cast<int32_t>(c2.size()), o = out.Count();
    if (o < m) {
        const int32_t n = extraNeighbors_ - extras + 1;
        // With extraNeighbors_ 4 and 2 extras taken, n is 3; 20 candidates and 8 members already
        // in out give p = 3/12 = 0.25. The o < m test keeps the divisor positive, and the check on
        // added stops at n even when p reaches 1.
        const double p = double(n) / (m - o);
        int32_t added = 0;
        for (RtmfpGroupMember* member : c2) {
            if (added >= n) break;
            if (out.Contains(member)) continue;
            if (Uniform() < p &&
                (!member->neighbor || !(member->neighbor->Flags() & RtmfpNeighbor::kPeerOverloaded))) {
                out.Insert(member);
                ++added;
            }
        }
    }
    return true;
}

void RtmfpGroup::ConnectPass()
{
    RtmfpSet wanted;
    if (!ComputeDesired(hub_->OwnAddress(), wanted, false)) return;
    RtmfpHandleList list(RtmfpRetainObject, RtmfpReleaseObject);
    wanted.AppendAllTo(list);
    // The list holds a reference to each member during the walk, and closed_ is read before each
    // step so that a group closed midway opens no further links.
    for (int32_t h = list.FirstHandle(); h > 0 && !closed_; h = list.Next(h)) {
        auto* m = static_cast<RtmfpGroupMember*>(list.Get(h));
        if (!m->neighbor && !RtmfpRingNumber::Equals(m->address, hub_->OwnAddress())) EnsureNeighbor(m->peerId);
    }
}

void RtmfpGroup::ConnectDesired()
{
    if (++bootstrapCount_ > 2) return;
    ConnectPass();
}

void RtmfpGroup::PruneNeighbors()
{
    RtmfpSet wanted;
    if (!ComputeDesired(hub_->OwnAddress(), wanted, true)) return;
    RtmfpSet wantedNeighbors;
    wanted.ForEach(
        [](void* element, void* context) {
            auto* m = static_cast<RtmfpGroupMember*>(element);
            if (m->neighbor) static_cast<RtmfpSet*>(context)->Insert(m->neighbor);
            return true;
        },
        &wantedNeighbors);
    const int32_t w = wantedNeighbors.Count(), n = neighbors_.Count();
    // With w = 10, 26 neighbors set overloaded_, and from 31 on each unwanted connected neighbor
    // has a 0.1 chance of CloseIfOld. Up to 30, p is 0 and unwanted neighbors are only probed.
    overloaded_ = n > 2.5 * w;
    const double p = 3 * w < n ? 0.1 : 0;
    RtmfpHandleList connected(RtmfpRetainObject, RtmfpReleaseObject);
    neighbors_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void* context) {
            if (static_cast<RtmfpNeighbor*>(value)->IsConnected()) static_cast<RtmfpHandleList*>(context)->PushBack(value);
            return true;
        },
        &connected);
    for (int32_t h = connected.FirstHandle(); h > 0 && !closed_; h = connected.Next(h)) {
        auto* neighbor = static_cast<RtmfpNeighbor*>(connected.Get(h));
        if (wantedNeighbors.Contains(neighbor)) continue;
        if (Uniform() < p) neighbor->CloseIfOld();
        else neighbor->SendProbeIfDue();
    }
}

// Leaves the verdict to the far side, whose OnProbe closes the link if it is not wanted there
// either. lastProbe_ moves only when the send succeeds, so a failed probe does not have to wait
// out kProbeInterval.
void RtmfpNeighbor::SendProbeIfDue()
{
    const uint64_t now = group_->Instance()->Seconds();
    if (!IsConnected() || now < lastProbe_ + kProbeInterval) return;
    if (SendControl(&kProbe, 1)) lastProbe_ = now;
}

void RtmfpNeighbor::CloseIfOld()
{
    if (IsConnected() && group_->Instance()->Seconds() >= connectedSince_ + kSettleTime) Close();
}

// A link younger than kSettleTime is spared, as in CloseIfOld. After that it survives only if this
// side's own desired set, random picks included, holds the peer; a peer without a member record is
// closed too.
void RtmfpNeighbor::OnProbe()
{
    if (group_->Instance()->Seconds() < connectedSince_ + kSettleTime) return;
    RtmfpSet wanted;
    RtmfpGroupMember* self = group_->FindMember(peerId_, false);
    if (!group_->ComputeDesired(group_->Hub()->OwnAddress(), wanted, true) || !self || !wanted.Contains(self)) Close();
}
