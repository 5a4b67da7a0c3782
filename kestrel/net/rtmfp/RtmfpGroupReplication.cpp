// The group's share of object replication: the have, want and requested sets, the requests
// with the application, the choice of what to fetch next and the rarity of what neighbors have.
#include <vector>

#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"

void RtmfpGroup::ForEachRingNeighbor(const std::function<void(RtmfpNeighbor*)>& f)
{
    // Walks a retaining copy, so the callback may close neighbors or change ring_. A neighbor that
    // leaves the ring during the walk is still visited.
    RtmfpHandleList ring(RtmfpRetainObject, RtmfpReleaseObject);
    ring.AppendAll(ring_);
    for (int32_t h = ring.FirstHandle(); h > 0; h = ring.Next(h)) f(static_cast<RtmfpNeighbor*>(ring.Get(h)));
}

void RtmfpGroup::SetReplicationStrategy(int32_t strategy)
{
    replicationStrategy_ = strategy;
    RebuildRarity();
}

// The range includes both ends, so lo equal to hi means one object and hi below lo is ignored.
// Together with ChangeWant it keeps an index from being in both sets.
void RtmfpGroup::ChangeHave(uint64_t lo, uint64_t hi, bool add)
{
    if (closed_ || hi < lo) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    if (add) {
        // The sets change before any neighbor is called, so that interest and requests are worked
        // out from the new state.
        have_.Add(lo, hi);
        want_.Remove(lo, hi);
        ForEachRingNeighbor([](RtmfpNeighbor* n) {
            n->RefreshInterest(false);
            n->ScheduleRequests();
        });
    } else {
        have_.Remove(lo, hi);
    }
    ForEachRingNeighbor([&](RtmfpNeighbor* n) { n->SendHaveChange(lo, hi, add); });
}

void RtmfpGroup::ChangeWant(uint64_t lo, uint64_t hi, bool add)
{
    if (closed_ || hi < lo) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    if (add) {
        want_.Add(lo, hi);
        have_.Remove(lo, hi);
        // Wanting an object again means it is no longer held, so the neighbors are told first that
        // it cannot be had here.
        ForEachRingNeighbor([&](RtmfpNeighbor* n) { n->SendHaveChange(lo, hi, false); });
    } else {
        // Requests already under way are not recalled; OnObjectData drops their data when it
        // arrives.
        want_.Remove(lo, hi);
    }
    ForEachRingNeighbor([&](RtmfpNeighbor* n) {
        n->RefreshInterest(add);
        n->ScheduleRequests();
    });
}

bool RtmfpGroup::AskShouldFetch(uint64_t index) { return !closed_ && delegate_->ShouldFetch(this, context_, index); }

void RtmfpGroup::RebuildRarity()
{
    if (replicationStrategy_ != kRarestFirst) return;
    const uint64_t now = instance_->Now();
    // Limits how often the full count is done; in between, ChooseIndex works with older numbers.
    // The rarityBuilt_ flag lets the first build through whatever the clock says.
    if (rarityBuilt_ && now < rarityRebuilt_ + kRarityRebuildInterval) return;
    rarity_.Clear();
    for (int32_t h = ring_.FirstHandle(); h > 0; h = ring_.Next(h))
        for (const RtmfpRangeSet::Range& r : static_cast<RtmfpNeighbor*>(ring_.Get(h))->PeerHave().Ranges())
            rarity_.AddCounted(r.low, r.high);
    rarityRebuilt_ = now;
    rarityBuilt_ = true;
}

uint64_t RtmfpGroup::ChooseIndex(const RtmfpRangeSet& candidates) const
{
    if (replicationStrategy_ == kHighestFirst) return candidates.Last();
    if (replicationStrategy_ != kRarestFirst) return candidates.First();
    std::vector<RtmfpRarityMap::Segment> segments;
    rarity_.Segments(candidates, segments);
    // No segment covers the candidates, so the lowest index is taken instead.
    if (segments.empty()) return candidates.First();
    const RtmfpRarityMap::Segment* best = &segments.front();
    for (const RtmfpRarityMap::Segment& s : segments)
        if (s.count < best->count) best = &s;
    return best->low;
}

void RtmfpGroup::OnObjectData(uint64_t index, const uint8_t* bytes, uint32_t length)
{
    // Data that was never asked for, or arrives a second time, stops here, because the first
    // arrival removes the index from requested_.
    if (closed_ || !requested_.Contains(index)) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    requested_.Remove(index);
    // No longer wanted since it was asked for: dropped.
    if (!want_.Contains(index)) return;
    want_.Remove(index);
    ForEachRingNeighbor([](RtmfpNeighbor* n) {
        n->RefreshInterest(false);
        n->ScheduleRequests();
    });
    if (closed_) return;
    // If the application rejects the object, the index goes back into the want set and can be
    // fetched again. An accepted one is not added to have_ here; that takes a ChangeHave call.
    if (!delegate_->ObjectReceived(this, context_, index, bytes, length)) ChangeWant(index, index, true);
}

void RtmfpGroup::OnObjectRefused(uint64_t index, RtmfpNeighbor* from)
{
    if (closed_ || !requested_.Contains(index)) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    pool.Add(Retain(from));
    requested_.Remove(index);
    delegate_->FetchFailed(this, context_, index);
    // The index is still wanted, so the other neighbors get the first chance to request it and the
    // one that refused comes last.
    ForEachRingNeighbor([&](RtmfpNeighbor* n) {
        if (n != from) n->ScheduleRequests();
    });
    from->ScheduleRequests();
}

bool RtmfpGroup::TakeObjectRequest(RtmfpObjectRequest* request)
{
    if (closed_) return false;
    int32_t handle = 0;
    // The request is queued only if the object is held, and its list handle becomes the token with
    // which the application answers. Otherwise, or if queueing fails, it is refused at once.
    if (have_.Contains(request->index) && (handle = pendingRequests_.PushBack(request)) > 0) {
        delegate_->ObjectRequested(this, context_, request->index, static_cast<uintptr_t>(handle));
        return true;
    }
    request->answered = 1;
    request->neighbor->RefuseRequest(request->index);
    return false;
}

RtmfpObjectRequest* RtmfpGroup::TakePendingRequest(uintptr_t request)
{
    // Checked before narrowing: where uintptr_t has 64 bits, 4294967297 would otherwise become
    // handle 1 and pick out somebody else's request.
    if (request == 0 || request > static_cast<uintptr_t>(INT32_MAX)) return nullptr;
    const auto handle = static_cast<int32_t>(request);
    if (!pendingRequests_.InUse(handle)) return nullptr;
    // Retained before Remove drops the list's reference; the caller must release it. Once removed,
    // the request cannot be taken and answered again.
    auto* taken = Retain(static_cast<RtmfpObjectRequest*>(pendingRequests_.Get(handle)));
    pendingRequests_.Remove(handle);
    taken->answered = 1;
    return taken;
}

// False means that no such request was pending; how the send itself went is not reported.
bool RtmfpGroup::WriteRequested(uintptr_t request, const uint8_t* bytes, uint32_t length)
{
    RtmfpObjectRequest* taken = TakePendingRequest(request);
    if (!taken) return false;
    taken->neighbor->SendObject(taken->index, bytes, length);
    taken->Release();
    return true;
}

bool RtmfpGroup::DenyRequested(uintptr_t request)
{
    RtmfpObjectRequest* taken = TakePendingRequest(request);
    if (!taken) return false;
    taken->neighbor->RefuseRequest(taken->index);
    taken->Release();
    return true;
}

void RtmfpGroup::AddLingering(RtmfpNeighbor* neighbor)
{
    // Handles in use are positive, so this adds a neighbor only if it is absent, and
    // RemoveLingering needs to remove just one entry.
    if (lingering_.Find(neighbor) <= 0) lingering_.PushBack(neighbor);
}

void RtmfpGroup::RemoveLingering(RtmfpNeighbor* neighbor)
{
    const int32_t h = lingering_.Find(neighbor);
    if (h > 0) lingering_.Remove(h);
}
