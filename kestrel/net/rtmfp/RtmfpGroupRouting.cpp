// One routing step of a group: toward the member nearest a group address within an arc, or to
// the next neighbor on the ring; and a neighbor's routing flows.
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"

// Own distance, when this member may take the message, is the bar a neighbor has to beat;
// otherwise the bar is the largest ring number. A neighbor wins with PeerNearest() set and a
// strictly smaller distance, or, whatever PeerNearest() says, by sitting exactly on the target.
// With own distance 5 and such neighbors at 7 and 3, the one at 3 is chosen; with 7 and 5, chosen
// stays null and the result is still true.
bool RtmfpGroup::FindRoute(const RtmfpRingNumber& target, const RtmfpRingNumber& a, const RtmfpRingNumber& b,
                           RtmfpNeighbor** out) const
{
    const RtmfpRingNumber& own = hub_->OwnAddress();
    RtmfpRingNumber best;
    RtmfpRingNumber::SetMax(best);
    RtmfpNeighbor* chosen = nullptr;
    // The arc from a clockwise to b holds x when b lies at least as far from a as x does.
    const bool local = RtmfpRingNumber::IsAtLeastAsFar(a, b, target) &&
                       (receiveMode_ == kNearest || RtmfpRingNumber::Equals(target, own));
    if (local) RtmfpRingNumber::Distance(target, own, best);
    for (int32_t h = ring_.FirstHandle(); h > 0; h = ring_.Next(h)) {
        auto* n = static_cast<RtmfpNeighbor*>(ring_.Get(h));
        if (!RtmfpRingNumber::IsAtLeastAsFar(a, b, n->Address())) continue;
        RtmfpRingNumber d;
        RtmfpRingNumber::Distance(target, n->Address(), d);
        if ((n->PeerNearest() && RtmfpRingNumber::Less(d, best)) || RtmfpRingNumber::IsZero(d)) {
            chosen = n;
            best = d;
        }
    }
    if (out) *out = chosen;
    return chosen || local;
}

int32_t RtmfpGroup::SendToNearest(const RtmfpRingNumber& target, const RtmfpRingNumber& a, const RtmfpRingNumber& b,
                                  const uint8_t* bytes, uint32_t length, const int32_t* lifetimes)
{
    if (closed_) return kRouteFailed;
    RtmfpNeighbor* chosen = nullptr;
    if (!FindRoute(target, a, b, &chosen)) return kNoRoute;
    if (chosen) return chosen->SendRouted(bytes, length, lifetimes) ? kRouteSent : kRouteFailed;
    // A route without a chosen neighbor ends at this member. The delegate may let go of the group
    // during the call, so the group holds itself.
    Retain();
    delegate_->RoutedMessage(this, context_, hub_->OwnAddress(), true, bytes, length);
    Release();
    return kDeliveredLocally;
}

int32_t RtmfpGroup::SendToNeighbor(int32_t direction, const uint8_t* bytes, uint32_t length, const int32_t* lifetimes)
{
    if (closed_) return kRouteFailed;
    // The pool holds the neighbors, so a send that takes one out of the ring neither upsets the
    // walk nor frees it.
    RtmfpReleasePool pool;
    for (int32_t h = ring_.FirstHandle(); h > 0; h = ring_.Next(h))
        pool.Add(Retain(static_cast<RtmfpNeighbor*>(ring_.Get(h))));
    if (direction == kAllNeighbors) {
        bool queued = false;
        // SendRouted stands left of the "or", so later neighbors are still tried after one has
        // succeeded.
        for (int32_t h = pool.FirstHandle(); h > 0; h = pool.Next(h))
            queued = static_cast<RtmfpNeighbor*>(pool.Get(h))->SendRouted(bytes, length, lifetimes) || queued;
        return queued ? kRouteSent : kNoRoute;
    }
    // The pool keeps ring order, so its two ends are the next neighbors in the two directions;
    // with one neighbor they are the same.
    auto* n = static_cast<RtmfpNeighbor*>(direction == kNextIncreasing ? pool.First() : pool.Last());
    if (!n) return kNoRoute;
    return n->SendRouted(bytes, length, lifetimes) ? kRouteSent : kRouteFailed;
}

void RtmfpGroup::OnRoutedMessage(RtmfpNeighbor* from, const uint8_t* bytes, uint32_t length)
{
    if (closed_ || !from) return;
    Retain();
    delegate_->RoutedMessage(this, context_, from->Address(), false, bytes, length);
    Release();
}

bool RtmfpNeighbor::SendRouted(const uint8_t* bytes, uint32_t length, const int32_t* lifetimes)
{
    RtmfpSendFlow* flow = OpenTrafficFlow(routingOut_, kRoutingIndex, kKindRouting, kRoutingPriority);
    return flow && flow->Write(bytes, length, lifetimes);
}

bool RtmfpNeighbor::BindRoutingFlow(RtmfpRecvFlow* flow)
{
    // Accept is the last condition, so a flow is not accepted before TryConnect has succeeded.
    if (!flow || !TryConnect(true) || !flow->Accept(kTrafficCapacity, this, 0)) return false;
    flow->SetUserData(this);
    flow->SetFlowId(kKindRouting);
    return routingIn_.Insert(flow);
}

void RtmfpNeighbor::OnRoutingFlowEnded(RtmfpRecvFlow* flow)
{
    flow->SetContext(nullptr);
    routingIn_.RemoveElement(flow);
}
