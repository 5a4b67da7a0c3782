// A neighbor's share of object replication: its replication flows, what the peer has and
// was asked for, the peer's requests waiting to be served, and choking.
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

// Exchanges numbered objects with the peer. Have messages update peerHave_, whose overlap with the
// group's want set decides interest; interest and the peer's unchoke let ScheduleRequests ask for
// objects, which stay in requestedFromPeer_ until an object, a refusal or closing settles them. In
// the other direction, requests wait in pendingRequests_ for the application, with
// kRequestWithApplication set while it has one to answer. Choking refuses what is waiting, and
// closing can linger so that late answers still arrive. A request object holds a reference to its
// neighbor until it is destroyed.
RtmfpObjectRequest::RtmfpObjectRequest(RtmfpNeighbor* neighbor, uint64_t index)
    : neighbor(Retain(neighbor)), index(index)
{
}

RtmfpObjectRequest::~RtmfpObjectRequest() { neighbor->Release(); }

// Writes the first low bound, then widths and gaps in turn. Ranges 3 to 5 and 9 to 9 become 3, 2,
// 2, 0, the gap being 9 - 5 - 2. An empty set appends nothing and succeeds.
bool RtmfpNeighbor::AppendHaveSet(const RtmfpRangeSet& set, RtmfpBuffer& out)
{
    bool ok = true, first = true;
    uint64_t previous = 0;
    for (const RtmfpRangeSet::Range& r : set.Ranges()) {
        // Ranges never touch, so the gap to the previous one is at least one index.
        ok = ok && RtmfpAppendVlu(first ? r.low : r.low - previous - 2, out) && RtmfpAppendVlu(r.high - r.low, out);
        previous = r.high;
        first = false;
    }
    return ok;
}

bool RtmfpNeighbor::SendReplication(const uint8_t* bytes, uint32_t length)
{
    return replicationOut_ && replicationOut_->Write(bytes, length);
}

// The peer gets the whole have set before any word of interest. UpdateInterest and this method
// call each other, but replicationOut_ is set by then, so it goes no deeper.
bool RtmfpNeighbor::OpenReplicationFlow()
{
    if (replicationOut_ || IsClosed()) return false;
    if (!OpenTrafficFlow(replicationOut_, kReplicationIndex, kKindReplication, kReplicationPriority)) return false;
    RtmfpBuffer have;
    if (have.Append(&kHave, 1) && AppendHaveSet(group_->HaveSet(), have)) SendReplication(have.Data(), have.Length());
    UpdateInterest();
    return true;
}

bool RtmfpNeighbor::BindReplicationFlow(RtmfpRecvFlow* flow)
{
    if (!BindTrafficFlow(replicationIn_, flow, kKindReplication, RtmfpRecvFlow::kInOrder)) return false;
    flow->SetMeterInterval(kReplicationMeterInterval);
    return true;
}

// Interest means the peer has something the group wants. Without a flow, opening one comes back
// here, so this call stops. The flag changes after a successful send, so a failed one is tried
// again at the next update.
void RtmfpNeighbor::UpdateInterest()
{
    RtmfpRangeSet both(peerHave_);
    both.Intersect(group_->WantSet());
    const bool interested = !both.IsEmpty();
    if (interested == static_cast<bool>(flags_ & kInterested)) return;
    if (!replicationOut_) {
        OpenReplicationFlow();
        return;
    }
    const uint8_t message = interested ? kInterestedMessage : kNotInterestedMessage;
    if (!SendReplication(&message, 1)) return;
    if (interested) flags_ |= kInterested;
    else flags_ &= static_cast<uint16_t>(~kInterested);
}

void RtmfpNeighbor::RefreshInterest(bool expected)
{
    if (!replicationOut_) OpenReplicationFlow();
    else if (static_cast<bool>(flags_ & kInterested) != expected) UpdateInterest();
}

// When the flow has to be opened, the full have set goes out in place of the change, so the
// group's set must already include it.
void RtmfpNeighbor::SendHaveChange(uint64_t lo, uint64_t hi, bool have)
{
    if (!replicationOut_) {
        OpenReplicationFlow();
        return;
    }
    RtmfpBuffer change;
    if (AppendHaveChange(lo, hi, have, change)) SendReplication(change.Data(), change.Length());
}

// A single index goes without a width: after the type byte, 7 to 7 is written as 7, and 7 to 9 as
// 7, 2.
bool RtmfpNeighbor::AppendHaveChange(uint64_t lo, uint64_t hi, bool have, RtmfpBuffer& out)
{
    const uint8_t type = have ? kHave : kHaveNot;
    return out.Append(&type, 1) && RtmfpAppendVlu(lo, out) && (hi <= lo || RtmfpAppendVlu(hi - lo, out));
}

void RtmfpNeighbor::OnReplicationMessage(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length == 0) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    const uint8_t* body = bytes + 1;
    const uint8_t* end = bytes + length;
    uint64_t index = 0;
    const int read = RtmfpReadVlu(body, &index, end);
    switch (bytes[0]) {
    case kHave:
    case kHaveNot: OnHaveRanges(bytes[0] == kHave, body, end); break;
    case kInterestedMessage: flags_ |= kPeerInterested; break;
    case kNotInterestedMessage: flags_ &= static_cast<uint16_t>(~kPeerInterested); break;
    case kChoke: flags_ &= static_cast<uint16_t>(~kPeerUnchoked); break;
    case kUnchoke:
        flags_ |= kPeerUnchoked;
        ScheduleRequests();
        break;
    case kObject:
        if (read > 0) OnObject(index, body + read, static_cast<uint32_t>(end - body - read));
        break;
    case kRefused:
        if (read > 0) OnRefused(index);
        break;
    case kObjectRequest:
        if (read > 0) OnObjectRequest(index);
        break;
    default: break;
    }
}

void RtmfpNeighbor::OnHaveRanges(bool have, const uint8_t* body, const uint8_t* end)
{
    uint64_t x = 0;
    int read = RtmfpReadVlu(body, &x, end);
    if (read <= 0) return;
    const uint8_t* cursor = body + read;
    auto apply = [&](uint64_t lo, uint64_t hi) {
        if (have) peerHave_.Add(lo, hi);
        else peerHave_.Remove(lo, hi);
    };
    if (cursor == end) {
        apply(x, x);
    } else {
        // Pieces that cannot be read, or would run past the last index, end the list.
        for (;;) {
            uint64_t n = 0, gap = 0;
            if ((read = RtmfpReadVlu(cursor, &n, end)) <= 0 || n > UINT64_MAX - x) break;
            cursor += read;
            apply(x, x + n);
            if (x + n == UINT64_MAX) break;
            // With 3, 2, 2, 0 the first pass applies 3 to 5 and moves x to 6; the gap of 2, plus
            // 1, takes it to 9, which the next pass applies alone.
            x += n + 1;
            if ((read = RtmfpReadVlu(cursor, &gap, end)) <= 0 || gap >= UINT64_MAX - x) break;
            cursor += read;
            x += gap + 1;
        }
    }
    // New ranges can raise interest but not end it, and lost ranges the reverse, so the overlap is
    // worked out just when the flag could change.
    if (have != static_cast<bool>(flags_ & kInterested)) UpdateInterest();
    ScheduleRequests();
}

void RtmfpNeighbor::ScheduleRequests()
{
    // A declined index runs this again on every neighbor from inside the loop; the loop that
    // runs already carries on, so declining many indexes does not nest deeper and deeper.
    if (scheduling_ || !(flags_ & kPeerUnchoked) || !(flags_ & kInterested) || IsClosed() || !replicationOut_ ||
        requestedFromPeer_.Count() > kMostOutstanding)
        return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    scheduling_ = true;
    // Clears scheduling_ on every return from the loop. It is declared after pool, so it runs
    // before the pool can release the neighbor that owns the flag.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{scheduling_};
    group_->RebuildRarity();
    for (;;) {
        // Worked out again each round: declining an index changes what every neighbor asks for.
        RtmfpRangeSet candidates(group_->WantSet());
        candidates.Subtract(group_->RequestedSet());
        candidates.Intersect(peerHave_);
        if (!(flags_ & kInterested) || candidates.IsEmpty() || requestedFromPeer_.Count() > kMostOutstanding ||
            group_->IsClosed() || IsClosed() || !replicationOut_)
            return;
        const uint64_t index = group_->ChooseIndex(candidates);
        if (!group_->AskShouldFetch(index)) {
            // Leaving the want set is what keeps the next round from choosing this index again.
            group_->ChangeWant(index, index, false);
            continue;
        }
        RtmfpBuffer request;
        if (!request.Append(&kObjectRequest, 1) || !RtmfpAppendVlu(index, request) ||
            !SendReplication(request.Data(), request.Length()))
            return;
        // Recorded after the send succeeded. The set here lets the answer in; the group's set
        // keeps other neighbors from asking for the same object.
        requestedFromPeer_.Add(index);
        group_->MarkRequested(index);
    }
}

// An object that was not asked for, or was already answered, is dropped. Removing the index first
// frees a place for ScheduleRequests.
void RtmfpNeighbor::OnObject(uint64_t index, const uint8_t* bytes, uint32_t length)
{
    if (!requestedFromPeer_.Contains(index)) return;
    requestedFromPeer_.Remove(index);
    group_->OnObjectData(index, bytes, length);
    ScheduleRequests();
}

void RtmfpNeighbor::OnRefused(uint64_t index)
{
    if (!requestedFromPeer_.Contains(index)) return;
    requestedFromPeer_.Remove(index);
    group_->OnObjectRefused(index, this);
}

// A choked peer is refused at once. A new request prompts the flow when the application has none
// in hand; otherwise SendObject or RefuseRequest does so once the earlier one is answered.
void RtmfpNeighbor::OnObjectRequest(uint64_t index)
{
    if (IsClosed()) return;
    if (!(flags_ & kUnchoked)) {
        RefuseRequest(index);
        return;
    }
    auto* request = new RtmfpObjectRequest(this, index);
    pendingRequests_.PushBack(request);
    request->Release();
    if (!(flags_ & kRequestWithApplication) && replicationOut_) replicationOut_->RequestWritable();
}

// Hands the oldest waiting request to the application. True means another can be taken now; false
// means the queue is empty, the neighbor is closed, or the application still has a request to
// answer.
bool RtmfpNeighbor::NextObjectRequest()
{
    if (pendingRequests_.Count() == 0) {
        flags_ &= static_cast<uint16_t>(~kRequestWithApplication);
        return false;
    }
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    auto* request = pool.Add(Retain(static_cast<RtmfpObjectRequest*>(pendingRequests_.First())));
    pendingRequests_.PopFront();
    // Marked before the application hears, so an answer given at once clears it again.
    flags_ |= kRequestWithApplication;
    if (!group_->TakeObjectRequest(request)) flags_ &= static_cast<uint16_t>(~kRequestWithApplication);
    // More is sent now only when nothing waits for the application.
    return !(flags_ & kRequestWithApplication) && pendingRequests_.Count() > 0 && !IsClosed();
}

void RtmfpNeighbor::SendObject(uint64_t index, const uint8_t* bytes, uint32_t length)
{
    if (!replicationOut_) return;
    RtmfpBuffer object;
    if (object.Append(&kObject, 1) && RtmfpAppendVlu(index, object) && (length == 0 || object.Append(bytes, length)))
        SendReplication(object.Data(), object.Length());
    replicationOut_->RequestWritable();
    flags_ &= static_cast<uint16_t>(~kRequestWithApplication);
}

// Refusals are counted from the last Unchoke; going beyond kMostRefusals chokes the peer and
// refuses its waiting requests too.
void RtmfpNeighbor::RefuseRequest(uint64_t index)
{
    if (!replicationOut_) return;
    RtmfpBuffer refusal;
    if (refusal.Append(&kRefused, 1) && RtmfpAppendVlu(index, refusal))
        SendReplication(refusal.Data(), refusal.Length());
    ++refusals_;
    if (refusals_ > kMostRefusals && (flags_ & kUnchoked)) {
        SendReplication(&kChoke, 1);
        // Cleared before RefusePending, which calls back here, so the nested refusals skip this
        // branch and send no second choke.
        flags_ &= static_cast<uint16_t>(~kUnchoked);
        RefusePending();
    }
    flags_ &= static_cast<uint16_t>(~kRequestWithApplication);
    if (replicationOut_) replicationOut_->RequestWritable();
}

void RtmfpNeighbor::RefusePending()
{
    while (pendingRequests_.Count() > 0) {
        const uint64_t index = static_cast<RtmfpObjectRequest*>(pendingRequests_.First())->index;
        // Taken off before refusing, so the loop ends even when RefuseRequest returns early. The
        // index is read first because the pop can free the request.
        pendingRequests_.PopFront();
        RefuseRequest(index);
    }
}

void RtmfpNeighbor::Choke()
{
    if (!(flags_ & kUnchoked)) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    SendReplication(&kChoke, 1);
    flags_ &= static_cast<uint16_t>(~kUnchoked);
    RefusePending();
}

// The flag is set after kUnchoke was sent, so without a flow or on a failed send the peer stays
// choked on this side.
void RtmfpNeighbor::Unchoke()
{
    if (flags_ & kUnchoked) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    if (!replicationOut_) OpenReplicationFlow();
    if (!replicationOut_ || !SendReplication(&kUnchoke, 1)) return;
    flags_ |= kUnchoked;
    refusals_ = 0;
}

void RtmfpNeighbor::ReportOutstandingRefused()
{
    flags_ &= static_cast<uint16_t>(~kPeerUnchoked);
    if (requestedFromPeer_.IsEmpty()) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    // Copied and cleared before the group hears, so whatever it does in return cannot change the
    // set being walked.
    const RtmfpRangeSet outstanding(requestedFromPeer_);
    requestedFromPeer_.Clear();
    outstanding.ForEachIndex([&](uint64_t index) {
        group_->OnObjectRefused(index, this);
        return true;
    });
}

void RtmfpNeighbor::OnReplicationFlowEnded()
{
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    Close();
    EndLinger();
}

// Works with or without a timer. CloseReplication reports what is outstanding as refused before
// the group lets this neighbor go, and the pool holds it until both are done.
void RtmfpNeighbor::EndLinger()
{
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    if (lingerTimer_) lingerTimer_->Cancel();
    RtmfpDrop(lingerTimer_);
    CloseReplication(false);
    group_->RemoveLingering(this);
}

void RtmfpNeighbor::CloseReplicationOut()
{
    if (!replicationOut_) return;
    replicationOut_->SetUserData(nullptr);
    replicationOut_->Close();
    RtmfpDrop(replicationOut_);
}

void RtmfpNeighbor::CloseReplicationIn()
{
    if (!replicationIn_) return;
    replicationIn_->SetUserData(nullptr);
    replicationIn_->SetContext(nullptr);
    replicationIn_->Close();
    RtmfpDrop(replicationIn_);
}

// The send side closes at once and waiting requests are dropped unanswered. Lingering keeps the
// receive side while it is open and objects are outstanding; if no timer can be made, closing goes
// on as without lingering.
void RtmfpNeighbor::CloseReplication(bool linger)
{
    CloseReplicationOut();
    pendingRequests_.Clear();
    if (linger && !group_->IsClosed() && replicationIn_ && replicationIn_->IsOpen() && !requestedFromPeer_.IsEmpty()) {
        // Answers to what was asked may still come in; the group keeps the link meanwhile.
        lingerTimer_ = group_->Instance()->CreateTimer(kReplicationLinger, 0, LingerTimer, this, false);
        if (lingerTimer_) {
            group_->AddLingering(this);
            return;
        }
    }
    CloseReplicationIn();
    // Without a flow to bring them, the answers are not coming.
    ReportOutstandingRefused();
}

void RtmfpNeighbor::LingerTimer(RtmfpTimer*, uint64_t now, void* user)
{
    auto* neighbor = static_cast<RtmfpNeighbor*>(user);
    RtmfpReleasePool pool;
    pool.Add(Retain(neighbor));
    RtmfpDrop(neighbor->lingerTimer_);
    RtmfpRecvFlow* in = neighbor->replicationIn_;
    // Another round is granted while answers are outstanding and data comes in at kLingerRate or
    // faster; a stalled or finished link ends here.
    if (in && in->IsOpen() && !neighbor->requestedFromPeer_.IsEmpty() && in->ByteRate(now) >= kLingerRate) {
        neighbor->lingerTimer_ =
            neighbor->group_->Instance()->CreateTimer(kReplicationLinger, 0, LingerTimer, neighbor, false);
        if (neighbor->lingerTimer_) return;
    }
    neighbor->EndLinger();
}
