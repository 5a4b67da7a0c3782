/*
 * Carries one stream through a group by exchanging numbered fragments with the neighbors. A link
 * per neighbor turns control messages (maps of held fragments, push masks, pull requests) and data
 * messages into calls on the stream, which keeps one record per fragment number. Data enters
 * through OnFragment and goes on to neighbors and delivery; announced numbers enter through
 * OnAvailability and lead to requests. Timers drive fetching, maps, push shares and cleanup.
 * Links, records and the stream are reference counted, and calls that may end in a close hold a
 * reference meanwhile. The publisher makes fragments, the subscriber joins them into messages.
 */
#include "kestrel/net/rtmfp/RtmfpGroupStream.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

namespace {
// The largest span of numbers a map may name below its highest: a damaged or hostile one is
// cut there.
constexpr uint64_t kLargestMapSpan = RtmfpGroupStream::kMostRecords;

// Goes into the second slot of the lifetimes pairs below.
constexpr int32_t kNoRetransmission = -1;
} // namespace

// ---- fragment records ----

RtmfpStreamFragment::RtmfpStreamFragment(uint64_t n, uint64_t now) : number(n), announced(now) {}

// The request timer carries a bare pointer to this record, so it has to be cancelled before the
// record goes.
RtmfpStreamFragment::~RtmfpStreamFragment()
{
    EndRequest();
    RtmfpDrop(data);
    holders.Clear();
}

// Does nothing when no request is open. Dropping pending may release the last reference to the
// link, so a caller that goes on using the link needs its own.
void RtmfpStreamFragment::EndRequest()
{
    if (requestTimer) requestTimer->Cancel();
    RtmfpDrop(requestTimer);
    RtmfpDrop(pending);
}

// ---- links ----

RtmfpStreamNeighbor::RtmfpStreamNeighbor(RtmfpGroupStream* stream, RtmfpNeighbor* neighbor)
    : stream_(stream), neighbor_(Retain(neighbor))
{
}

RtmfpStreamNeighbor::~RtmfpStreamNeighbor()
{
    RtmfpDrop(controlOut_);
    RtmfpDrop(dataOut_);
    RtmfpDrop(controlIn_);
    RtmfpDrop(dataIn_);
    RtmfpDrop(neighbor_);
}

// Opens the control flow with the descriptor as its first message, which tells the other side the
// stream's id. It needs a connected neighbor with a control flow of its own, and a stream that has
// an id. The flow is kept only once the descriptor is written, so a failed start leaves nothing
// behind and can be tried again; a repeated start after success just returns true.
bool RtmfpStreamNeighbor::Start()
{
    if (controlOut_) return true;
    if (closed_ || !neighbor_->IsConnected() || !neighbor_->ControlIn()) return false;
    const RtmfpBuffer* descriptor = stream_->BuildDescriptor();
    if (!descriptor) return false;
    RtmfpSendFlow* flow = stream_->Group()->Hub()->OpenGroupFlow(kControlIndex, neighbor_->ControlIn(),
                                                                 neighbor_->PeerId(), nullptr, 0, 65536, kPriority);
    if (!flow) return false;
    if (!flow->SetReturnAssociation(neighbor_->ControlIn()) ||
        !flow->Write(descriptor->Data(), descriptor->Length())) {
        flow->Close();
        flow->Release();
        return false;
    }
    flow->SetUserData(this);
    flow->SetFlowId(kKindControl);
    controlOut_ = flow;
    return true;
}

// Cuts the flows loose from this link and closes them; the references stay until the destructor.
// The pointers back are cleared before each close, so that no later event of a flow reaches the
// link. The stream is not touched, which lets its destructor use this method; Close adds the
// removal from the stream.
void RtmfpStreamNeighbor::Detach()
{
    closed_ = true;
    for (RtmfpSendFlow** out : {&controlOut_, &dataOut_})
        if (*out) {
            (*out)->SetUserData(nullptr);
            (*out)->Close();
        }
    for (RtmfpRecvFlow** in : {&controlIn_, &dataIn_})
        if (*in) {
            (*in)->SetUserData(nullptr);
            (*in)->SetContext(nullptr);
            (*in)->Close();
        }
}

void RtmfpStreamNeighbor::Close()
{
    if (closed_) return;
    // RemoveLink drops the stream's references to this link, and one of them may be the last.
    Retain();
    Detach();
    stream_->RemoveLink(this);
    Release();
}

bool RtmfpStreamNeighbor::SendControl(const uint8_t* bytes, uint32_t length)
{
    return !closed_ && controlOut_ && controlOut_->Write(bytes, length);
}

// Writes the type byte, the highest number and a bitmap whose bit i stands for highest - 1 - i.
// With 5, 7, 8 and 10 held it writes 10 and five bits, of which 1, 2 and 4 are set. With nothing
// above the lower bound the type byte stands alone, and a single number has no bitmap.
bool RtmfpStreamNeighbor::EncodeFragmentsMap(const RtmfpRangeSet& fragments, uint64_t lowerBound, RtmfpBuffer& out)
{
    // What the neighbor still wants: nothing at or below its lower bound.
    RtmfpRangeSet held(fragments);
    held.Remove(0, lowerBound);
    if (!out.Append(&kFragmentsMap, 1)) return false;
    if (held.IsEmpty()) return true;
    // The highest number, then a bitmap of at most kMapSpan numbers below it, nearest first.
    const uint64_t highest = held.Last();
    if (!RtmfpAppendVlu(highest, out)) return false;
    held.Remove(highest);
    // With a highest number of 1000 and a span of 100, everything up to 899 goes and 900 to 999
    // fill the bitmap.
    if (highest - 1 > kMapSpan) held.Remove(0, highest - 1 - kMapSpan);
    if (held.IsEmpty()) return true;
    RtmfpBitArray bits(highest - held.First());
    held.ForEachIndex([&](uint64_t n) { return bits.Set(true, highest - 1 - n); });
    return out.Append(bits.Bytes(), bits.ByteLength());
}

// Reads what EncodeFragmentsMap writes. The output is cleared first, so a map of the type byte
// alone returns false and leaves an empty set.
bool RtmfpStreamNeighbor::DecodeFragmentsMap(const uint8_t* bytes, uint32_t length, RtmfpRangeSet& out)
{
    out.Clear();
    if (!bytes || length < 1) return false;
    const uint8_t* p = bytes + 1;
    const uint8_t* end = bytes + length;
    uint64_t highest = 0;
    const int n = RtmfpReadVlu(p, &highest, end);
    if (n <= 0 || highest == 0) return false;
    p += n;
    out.Add(highest);
    if (p == end) return true;
    // Bit i names highest - 1 - i: none below 1, none beyond the span a stream keeps.
    RtmfpBitArray bits(p, static_cast<uint32_t>(end - p));
    // A bitmap arrives in whole bytes. With a highest number of 3 only two of its eight bits name
    // a number from 1 up; for the others the subtraction below would reach 0 or wrap.
    if (bits.BitCount() > highest - 1) bits.Resize(highest - 1);
    if (bits.BitCount() > kLargestMapSpan) bits.Resize(kLargestMapSpan);
    // Lowest number first, so that each one extends or follows the last range.
    for (uint64_t i = bits.BitCount(); i-- > 0;)
        if (bits.Get(i)) out.Add(highest - 1 - i);
    return true;
}

// The version is the stream's stored_ count, so a link gets a map only if something was stored
// since its last one. The version is noted after a successful write, so a failed map is tried
// again at the next call.
bool RtmfpStreamNeighbor::SendFragmentsMap(const RtmfpRangeSet& fragments, uint64_t version)
{
    if (!controlOut_ || version <= mapVersionSent_) return false;
    RtmfpBuffer message;
    if (!EncodeFragmentsMap(fragments, peerLowerBound_, message) || !SendControl(message.Data(), message.Length()))
        return false;
    mapVersionSent_ = version;
    return true;
}

// The peer's mask shares the numbers out by remainder: with 8 bits, fragment 13 falls to bit 5.
// The empty mask has to be ruled out first, because a remainder by zero is undefined.
bool RtmfpStreamNeighbor::ShouldPush(uint64_t number) const
{
    if (number <= peerLowerBound_ || peerFragments_.Contains(number) || peerPushMask_.BitCount() == 0) return false;
    return peerPushMask_.Get(number % peerPushMask_.BitCount()) != 0;
}

// The first fragment sent opens the data flow, tied to the neighbor's control flow, so nothing can
// go out before that one has been taken. dataOut_ is set only when the association holds, so after
// a failure the next fragment tries again.
bool RtmfpStreamNeighbor::SendFragment(const RtmfpStreamFragment* record)
{
    if (closed_ || !record->HasData() || !controlIn_) return false;
    if (!dataOut_) {
        RtmfpSendFlow* flow = stream_->Group()->Hub()->OpenGroupFlow(kDataIndex, controlIn_, neighbor_->PeerId(),
                                                                     nullptr, 0, 65536, kPriority);
        if (!flow) return false;
        if (!flow->SetReturnAssociation(controlIn_)) {
            flow->Close();
            flow->Release();
            return false;
        }
        flow->SetUserData(this);
        flow->SetFlowId(kKindData);
        dataOut_ = flow;
    }
    RtmfpBuffer message;
    if (!RtmfpGroupStream::WriteFragment(record, message)) return false;
    // The end of a message goes reliably; the rest is worth sending only while it can still
    // arrive in time, and never again.
    if (record->flags & RtmfpGroupStream::kEnd) return dataOut_->Write(message.Data(), message.Length());
    const int32_t lifetimes[2] = {kAnswerLifetime + static_cast<int32_t>(dataOut_->SessionSmoothedRtt()),
                                  kNoRetransmission};
    return dataOut_->Write(message.Data(), message.Length(), lifetimes);
}

bool RtmfpStreamNeighbor::PushFragment(const RtmfpStreamFragment* record) { return SendFragment(record); }

bool RtmfpStreamNeighbor::AnswerRequest(const RtmfpStreamFragment* record)
{
    if (record && SendFragment(record)) return true;
    return false;
}

// The write comes first: if it fails, the record keeps whatever request it had and FetchRecord
// goes on to the next holder. After a success this link replaces the one asked before. The answer
// has the base delay plus two retransmit time-outs to arrive: 500 and 300 ms make 1100 ms. Without
// a session only the base delay counts.
bool RtmfpStreamNeighbor::RequestFragment(RtmfpStreamFragment* record, uint32_t baseDelay)
{
    if (closed_ || !controlOut_) return false;
    RtmfpBuffer message;
    message.Append(&kPullRequest, 1);
    // A request that cannot leave within the base delay is not worth sending late.
    const int32_t lifetimes[2] = {static_cast<int32_t>(baseDelay), kNoRetransmission};
    if (!RtmfpAppendVlu(record->number, message) || !controlOut_->Write(message.Data(), message.Length(), lifetimes))
        return false;
    const RtmfpSession* session = controlOut_->Session();
    const uint32_t timeout = session ? session->RetransmitTimeout() : 0;
    record->EndRequest();
    record->pending = Retain(this);
    record->requestTimer = stream_->Group()->Instance()->CreateTimer(baseDelay + 2 * timeout, 0, RequestTimer,
                                                                      record, true);
    return true;
}

void RtmfpStreamNeighbor::RequestTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* record = static_cast<RtmfpStreamFragment*>(user);
    // A timer that is no longer the record's own, or a request that has ended, makes this a late
    // call to ignore.
    if (record->requestTimer != timer || !record->pending) return;
    RtmfpStreamNeighbor* link = record->pending;
    // EndRequest gives up the record's reference to the link, and the stream may drop the record
    // in OnRequestExpired; both are still needed until the end.
    link->Retain();
    record->Retain();
    record->EndRequest();
    link->stream_->OnRequestExpired(record);
    record->Release();
    link->Release();
}

// Tells the neighbor to stop pushing the share this number falls in. A bit already clear sends
// nothing, so further duplicates of the same share cost no more messages. The message carries the
// whole mask, so the neighbor needs no earlier one to understand it.
void RtmfpStreamNeighbor::ClearPushBit(uint64_t number)
{
    if (!(ownPushMask_ & Bit(number))) return;
    ownPushMask_ = static_cast<uint8_t>(ownPushMask_ & ~Bit(number));
    const uint8_t message[2] = {kPushMask, ownPushMask_};
    SendControl(message, sizeof(message));
}

// False covers a share already asked of this neighbor as well as a link that cannot send;
// RotationTimer then moves on to the next link.
bool RtmfpStreamNeighbor::SetPushBit(uint64_t number)
{
    if (closed_ || !controlOut_ || (ownPushMask_ & Bit(number))) return false;
    ownPushMask_ |= Bit(number);
    const uint8_t message[2] = {kPushMask, ownPushMask_};
    return SendControl(message, sizeof(message));
}

uint32_t RtmfpStreamNeighbor::ControlRtt() const
{
    return controlOut_ ? controlOut_->SessionSmoothedRtt() : kNoRoundTrip;
}

// A link takes one control flow in its life. Later ones are refused, since controlIn_ stays set
// until the destructor.
bool RtmfpStreamNeighbor::TakeControlFlow(RtmfpRecvFlow* flow)
{
    if (closed_ || controlIn_ || !flow) return false;
    flow->SetContext(this);
    flow->SetUserData(this);
    flow->SetFlowId(kKindControl);
    controlIn_ = Retain(flow);
    return true;
}

bool RtmfpStreamNeighbor::TakeDataFlow(RtmfpRecvFlow* flow)
{
    // Accept is the last condition, so a second data flow is turned away without having been
    // accepted.
    if (closed_ || dataIn_ || !flow || !flow->Accept(kDataCapacity, this, RtmfpRecvFlow::kAsComplete)) return false;
    flow->SetUserData(this);
    flow->SetFlowId(kKindData);
    dataIn_ = Retain(flow);
    return true;
}

void RtmfpStreamNeighbor::OnControlMessage(const uint8_t* bytes, uint32_t length)
{
    if (closed_ || !bytes || length == 0 || stream_->IsClosed()) return;
    // The calls into the stream can end in this link being closed and let go of, so it holds
    // itself until the switch is done.
    Retain();
    const uint8_t* p = bytes + 1;
    const uint8_t* end = bytes + length;
    uint64_t number = 0;
    switch (bytes[0]) {
    case kFragmentsMap:
        // A map that names nothing empties what the neighbor holds without news for the stream.
        if (DecodeFragmentsMap(bytes, length, peerFragments_)) stream_->OnAvailability(this, peerFragments_);
        break;
    case kPushMask:
        peerPushMask_.Assign(p, static_cast<uint32_t>(end - p));
        break;
    case kMapRequest:
        // Set before SendMapTo, because EncodeFragmentsMap leaves out everything up to this
        // number. An unreadable number keeps the old bound.
        if (RtmfpReadVlu(p, &number, end) > 0) peerLowerBound_ = number;
        stream_->SendMapTo(this);
        break;
    case kPullRequest:
        if (RtmfpReadVlu(p, &number, end) > 0) stream_->OnRequest(this, number);
        break;
    default: break;
    }
    Release();
}

void RtmfpStreamNeighbor::OnFragmentMessage(const uint8_t* bytes, uint32_t length)
{
    if (closed_ || stream_->IsClosed()) return;
    Retain();
    uint64_t number = 0;
    stream_->ParseFragment(this, bytes, length, &number);
    Release();
}

// which is an unchecked index and must be 0 to 3: control out, data out, control in, data in. A
// flow that is not open counts as 0.
double RtmfpStreamNeighbor::ByteRate(int32_t which) const
{
    const uint64_t now = stream_->Group()->Instance()->Now();
    const RtmfpFlow* flows[4] = {controlOut_, dataOut_, controlIn_, dataIn_};
    return flows[which] ? flows[which]->ByteRate(now) : 0;
}

// ---- the stream ----

RtmfpGroupStream::RtmfpGroupStream(RtmfpGroup* group)
    : group_(Retain(group)), links_(RtmfpIdentityLess, RtmfpIdentityEqual), all_(RtmfpRetainObject, RtmfpReleaseObject),
      pushMaskList_(RtmfpRetainObject, RtmfpReleaseObject), fetchList_(RtmfpRetainObject, RtmfpReleaseObject),
      availabilityList_(RtmfpRetainObject, RtmfpReleaseObject),
      rotation_(group->Hub()->Random() % 8), lastStored_(group->Instance()->Now() - 1)
{
}

RtmfpGroupStream::~RtmfpGroupStream()
{
    // The timers carry a bare pointer to the stream, so they go first.
    CancelTimers();
    // Links and requests that outlive the stream must not reach it.
    for (int32_t h = all_.FirstHandle(); h > 0; h = all_.Next(h)) static_cast<RtmfpStreamNeighbor*>(all_.Get(h))->Detach();
    ReleaseRecords();
    links_.Clear();
    RtmfpDrop(id_);
    RtmfpDrop(group_);
}

uint64_t RtmfpGroupStream::Now() const { return group_->Instance()->Now(); }

void RtmfpGroupStream::CancelTimers()
{
    for (RtmfpTimer** t :
         {&rotationTimer_, &windowTimer_, &relayTimer_, &fetchTimer_, &availabilityTimer_, &closeTimer_, &idleTimer_}) {
        if (*t) (*t)->Cancel();
        RtmfpDrop(*t);
    }
}

// Does nothing while the timer exists or the stream is closed, so callers may ask for a timer
// whenever they have work for it. A timer function that wants another run through here has to drop
// its timer first.
void RtmfpGroupStream::StartTimer(RtmfpTimer*& timer, uint32_t delay, int32_t period,
                                  void (*fire)(RtmfpTimer*, uint64_t, void*))
{
    if (timer || closed_) return;
    timer = group_->Instance()->CreateTimer(delay, period, fire, this, true);
}

// Lets a running timer act without delay, so that its function works with a changed setting. With
// no timer there is nothing to do: the next StartTimer call passes the new value.
void RtmfpGroupStream::Fire(RtmfpTimer* timer)
{
    if (timer) timer->RescheduleAfter(0);
}

void RtmfpGroupStream::SetStreamIdBytes(const uint8_t* bytes, uint32_t length)
{
    RtmfpDrop(id_);
    id_ = new RtmfpBuffer(bytes, length);
}

RtmfpStreamNeighbor* RtmfpGroupStream::LinkOf(RtmfpNeighbor* neighbor) const
{
    return static_cast<RtmfpStreamNeighbor*>(links_.Get(neighbor));
}

// The result is borrowed. Code that calls out to links or the delegate and then goes on using the
// record has to retain it, as a callback may drop it.
RtmfpStreamFragment* RtmfpGroupStream::FindRecord(uint64_t number) const
{
    auto it = fragments_.find(number);
    return it == fragments_.end() ? nullptr : it->second;
}

// The first fragment announced or stored brings links to the whole ring. active_ is set before the
// walk, so a nested call returns at once, and the copied ring keeps the neighbors alive while
// links are made.
void RtmfpGroupStream::Activate()
{
    if (active_ || closed_) return;
    active_ = true;
    RtmfpHandleList ring(RtmfpRetainObject, RtmfpReleaseObject);
    ring.AppendAll(group_->Ring());
    for (int32_t h = ring.FirstHandle(); h > 0; h = ring.Next(h)) GetLink(static_cast<RtmfpNeighbor*>(ring.Get(h)), true);
}

void RtmfpGroupStream::OnNeighborConnected(RtmfpNeighbor* neighbor)
{
    // A neighbor that connects before activation is not lost, since Activate goes through the
    // whole ring.
    if (active_ && !closed_) GetLink(neighbor, true);
}

void RtmfpGroupStream::OnNeighborGone(RtmfpNeighbor* neighbor)
{
    if (RtmfpStreamNeighbor* link = LinkOf(neighbor)) link->Close();
}

// Returns a borrowed link: the lists hold the references, which is why the creator's own can go
// before Start. A new link heads the push and fetch lists and so is tried before older ones; in
// the availability list it goes last, as a map is offered to it right here. A failed Start does
// not remove the link, whose sends then fail until a later start succeeds.
RtmfpStreamNeighbor* RtmfpGroupStream::GetLink(RtmfpNeighbor* neighbor, bool create)
{
    if (RtmfpStreamNeighbor* link = LinkOf(neighbor)) return link;
    if (!create || closed_ || !neighbor || neighbor->IsClosed()) return nullptr;
    auto* link = new RtmfpStreamNeighbor(this, neighbor);
    if (!links_.Put(link, neighbor)) {
        link->Release();
        return nullptr;
    }
    all_.PushBack(link);
    pushMaskList_.PushFront(link);
    fetchList_.PushFront(link);
    availabilityList_.PushBack(link);
    link->Release();
    link->Start();
    link->SendFragmentsMap(held_, stored_);
    return link;
}

// Forgets a link that has already been detached. Its open requests are made to expire now, so
// other holders are asked without waiting out the time-out; the link itself can no longer be
// chosen, because RequestFragment refuses a closed one.
void RtmfpGroupStream::RemoveLink(RtmfpStreamNeighbor* link)
{
    Retain();
    link->Retain();
    // Gathered first and rescheduled after the walk, so that nothing a timer sets off can change
    // fragments_ under the loop.
    std::vector<RtmfpStreamFragment*> asked;
    for (auto& entry : fragments_) {
        RtmfpStreamFragment* record = entry.second;
        if (record->pending == link) asked.push_back(record);
        record->holders.RemoveElement(link);
    }
    for (RtmfpStreamFragment* record : asked)
        if (record->requestTimer) record->requestTimer->RescheduleAfter(0);
    // The map entry goes only if it still names this link; another link of the same neighbor
    // stays.
    if (LinkOf(link->Neighbor()) == link) links_.Remove(link->Neighbor());
    for (RtmfpHandleList* list : {&all_, &pushMaskList_, &fetchList_, &availabilityList_}) {
        const int32_t h = list->Find(link);
        if (h > 0) list->Remove(h);
    }
    Fire(rotationTimer_);
    link->Release();
    Release();
}

// Creates an empty record for each announced number not yet known and notes the link as a holder.
// The first announcement of a missing number starts the fetch timer, except where neighbors'
// fragments are refused. Numbers already passed by delivery are cut off: with nextDeliver_ at 40,
// 0 to 39 go. A null link announces a number without naming a holder.
void RtmfpGroupStream::OnAvailability(RtmfpStreamNeighbor* link, const RtmfpRangeSet& received)
{
    // The caller may pass the link's own peerFragments_, which has to stay whole, so the trimming
    // is done on a copy.
    RtmfpRangeSet held;
    for (const RtmfpRangeSet::Range& r : received.Ranges()) held.Add(r.low, r.high);
    if (nextDeliver_ > 1) held.Remove(0, nextDeliver_ - 1);
    // Numbers so far beyond the known ones that they would push every record out are damage.
    if (highest_ && highest_ + kMostRecords > highest_) held.Remove(highest_ + kMostRecords + 1, UINT64_MAX);
    if (held.IsEmpty()) return;
    if (!active_ && !closed_) Activate();
    const uint64_t now = Now();
    bool walk = true;
    for (const RtmfpRangeSet::Range& r : held.Ranges()) {
        for (uint64_t n = r.low; walk && n <= r.high; ++n) {
            RtmfpStreamFragment* record = FindRecord(n);
            if (!record) {
                if (n < nextDeliver_) {
                    walk = false;
                    break;
                }
                record = new RtmfpStreamFragment(n, now);
                fragments_[n] = record;
            }
            highest_ = std::max(highest_, n);
            if (!record->HasData() && record->holders.Count() == 0 && !refusesNeighbors_)
                StartTimer(fetchTimer_, fetchPeriod_, 0, FetchTimer);
            if (link) record->holders.Insert(link);
            // At the largest number ++n would wrap to 0 and the loop would never end.
            if (n == UINT64_MAX) break;
        }
        if (!walk) break;
    }
    // Drops the lowest numbers once there are too many records: with a limit of 1000 and a highest
    // number of 5000, everything up to 4000 goes.
    if (highest_ > kMostRecords && fragments_.size() > kMostRecords) DropThrough(highest_ - kMostRecords);
}

// Reads the flags, the number, the follow count if kFollowCount is set, and takes the rest as
// data, which may be empty. Returns -1 for a damaged or refused fragment, 0 for one stored and 1
// for one already held. The number is handed out even if OnFragment then refuses the fragment.
int32_t RtmfpGroupStream::ParseFragment(RtmfpStreamNeighbor* link, const uint8_t* bytes, uint32_t length,
                                        uint64_t* number)
{
    if (!bytes || length == 0) return -1;
    const uint8_t* p = bytes + 1;
    const uint8_t* end = bytes + length;
    const uint8_t flags = bytes[0];
    uint64_t n = 0, follow = 0;
    int read = RtmfpReadVlu(p, &n, end);
    if (read <= 0) return -1;
    p += read;
    if (flags & kFollowCount) {
        read = RtmfpReadVlu(p, &follow, end);
        if (read <= 0) return -1;
        p += read;
    }
    if (number) *number = n;
    return OnFragment(link, flags, n, follow, p, static_cast<uint32_t>(end - p));
}

bool RtmfpGroupStream::WriteFragment(const RtmfpStreamFragment* record, RtmfpBuffer& out)
{
    // OnFragment strips kFollowCount from the stored flags, so it is put back here whenever a
    // count will be written; ParseFragment would otherwise take the count for data.
    const uint8_t flags = static_cast<uint8_t>(record->follow ? record->flags | kFollowCount : record->flags);
    if (!out.Append(&flags, 1) || !RtmfpAppendVlu(record->number, out)) return false;
    if (record->follow && !RtmfpAppendVlu(record->follow, out)) return false;
    return !record->data || record->data->Length() == 0 || out.Append(*record->data);
}

int32_t RtmfpGroupStream::OnFragment(RtmfpStreamNeighbor* link, uint8_t flags, uint64_t number, uint64_t follow,
                                     const uint8_t* data, uint32_t length)
{
    // 1. Only the publisher makes its fragments.
    if (link && refusesNeighbors_) return -1;
    // A number that cannot be part of this stream's window, or a follow count no message can
    // have, is damage: the fragment is dropped and nothing else changes.
    if (number == 0 || number < nextDeliver_ || follow >= kMostRecords || (length && !data)) return -1;
    if (highest_ > kMostRecords && number < highest_ - kMostRecords) return -1;
    // Nor does a number that would push every record out of the window at once.
    if (highest_ && number - highest_ > kMostRecords && number > highest_) return -1;
    StartTimer(windowTimer_, window_, 0, WindowTimer);
    StartTimer(relayTimer_, window_ + relayMargin_, 0, RelayTimer);
    // 2. The record.
    RtmfpStreamFragment* record = FindRecord(number);
    const uint64_t now = Now();
    if (!record) {
        record = new RtmfpStreamFragment(number, now);
        fragments_[number] = record;
    }
    // Pushing, the delegate and delivery can close the stream or drop the record, and both are
    // used again below.
    Retain();
    record->Retain();
    int32_t result = 1;
    // Taken before EndRequest clears pending. It decides whether the bytes count as requested or
    // as pushed.
    const bool requested = link && record->pending == link;
    if (!record->HasData()) {
        // 3. It takes the data.
        record->data = new RtmfpBuffer(data, length);
        record->flags = static_cast<uint8_t>(flags & ~kFollowCount);
        record->follow = (flags & kFollowCount) ? follow : 0;
        record->arrived = now;
        record->givenUp = false;
        if (link) {
            record->holders.Insert(link);
            Totals& t = totals_[requested ? kRequestedFrom : kPushedFrom];
            t.bytes += length;
            ++t.count;
            if (requested) {
                record->EndRequest();
                const int32_t h = fetchList_.Find(link);
                // FetchRecord put the link last when it asked; having answered, it becomes the
                // first choice again.
                if (h > 0) fetchList_.MoveToFront(h);
            }
        }
        // The counts and held_ are updated before Activate, so the maps offered to new links
        // already name this fragment. Activate comes before Push, so those links are there to be
        // pushed to. Delivery comes last, when the record is complete.
        ++stored_;
        dirty_ = true;
        held_.Add(number);
        lastStored_ = now;
        highest_ = std::max(highest_, number);
        StartTimer(availabilityTimer_, availabilityPeriod_, 0, AvailabilityTimer);
        Activate();
        Push(record);
        if (delivering_ && !closed_) group_->Delegate()->StreamFragmentStored(this, context_, number);
        // The delegate may have closed the stream in the call above, so closed_ is looked at
        // again.
        if (!closed_) OnFragmentStored(record);
        result = 0;
    } else if (!closed_) {
        // 4. A duplicate: a neighbor that pushes what it does not know this side holds is
        // asked to stop pushing that share.
        ++duplicates_;
        if (requested) record->EndRequest();
        // A link already noted as a holder keeps its push share. That includes one that was asked
        // for the fragment, since FetchRecord asks holders only: answering late costs it nothing.
        if (link && !record->holders.Contains(link)) {
            const int32_t h = pushMaskList_.Find(link);
            if (h > 0) pushMaskList_.MoveToBack(h);
            link->ClearPushBit(number);
            record->holders.Insert(link);
        }
    }
    record->Release();
    Release();
    return result;
}

// Sends a new fragment unasked to links whose mask claims its number and that are not known to
// hold it. A limit of 0 turns pushing off. The walk uses a copy of the list, as a send may lead to
// a link being removed, and a link that cannot send is passed over without being counted.
void RtmfpGroupStream::Push(RtmfpStreamFragment* record)
{
    if (pushLimit_ == 0) return;
    uint32_t pushes = 0;
    RtmfpHandleList links(RtmfpRetainObject, RtmfpReleaseObject);
    links.AppendAll(all_);
    for (int32_t h = links.FirstHandle(); h > 0; h = links.Next(h)) {
        auto* link = static_cast<RtmfpStreamNeighbor*>(links.Get(h));
        if (!link->ShouldPush(record->number) || record->holders.Contains(link)) continue;
        if (!link->PushFragment(record)) continue;
        totals_[kPushedTo].bytes += record->data->Length();
        ++totals_[kPushedTo].count;
        if (++pushes > pushLimit_) break;
    }
}

void RtmfpGroupStream::OnRequest(RtmfpStreamNeighbor* link, uint64_t number)
{
    RtmfpStreamFragment* record = FindRecord(number);
    // What is not held gets no answer: the asker's pull times out and it asks elsewhere.
    if (record && record->HasData() && link->AnswerRequest(record)) {
        totals_[kRequestedBy].bytes += record->data->Length();
        ++totals_[kRequestedBy].count;
    }
}

void RtmfpGroupStream::SendMapTo(RtmfpStreamNeighbor* link) { link->SendFragmentsMap(held_, stored_); }

void RtmfpGroupStream::OnRequestExpired(RtmfpStreamFragment* record)
{
    // The data may have come another way meanwhile, or delivery may have passed the number; then
    // no new request is needed.
    if (closed_ || record->HasData() || record->number < nextDeliver_) return;
    if (record->pending) {
        const int32_t h = fetchList_.Find(record->pending);
        if (h > 0) fetchList_.MoveToBack(h);
    }
    FetchRecord(record, Now());
}

// Asks one holder for the fragment, in fetch list order, as long as an answer can still be of use.
// With a record announced at 1000, a window of 8000 and a fallback lead of 2000, the deadline is
// 9000 and neighbors are asked only before 7000. A holder whose round trip would reach the
// deadline is left out. The one asked goes to the back, which spreads requests over the holders.
void RtmfpGroupStream::FetchRecord(RtmfpStreamFragment* record, uint64_t now)
{
    const uint64_t deadline = record->announced + window_;
    if (now + fallbackLead_ < deadline) {
        RtmfpHandleList links(RtmfpRetainObject, RtmfpReleaseObject);
        links.AppendAll(fetchList_);
        for (int32_t h = links.FirstHandle(); h > 0; h = links.Next(h)) {
            auto* link = static_cast<RtmfpStreamNeighbor*>(links.Get(h));
            if (!record->holders.Contains(link) || now + link->ControlRtt() >= deadline) continue;
            if (!link->RequestFragment(record, kRequestTimeout)) continue;
            const int32_t at = fetchList_.Find(link);
            if (at > 0) fetchList_.MoveToBack(at);
            return;
        }
    }
    // Reached when too little time is left, but also when no holder could be asked. FetchTimer
    // leaves the record alone from here on, though a push can still fill it. The delegate hears of
    // it only from a subscriber that is delivering and has a fallback lead.
    record->givenUp = true;
    if (AsSubscriber() && delivering_ && fallbackLead_ != 0)
        group_->Delegate()->StreamFragmentUnavailable(this, context_, record->number);
}

void RtmfpGroupStream::DropRecord(uint64_t number)
{
    auto it = fragments_.find(number);
    if (it == fragments_.end()) return;
    RtmfpStreamFragment* record = it->second;
    // Out of the map before the release, so that no lookup finds a record on its way out.
    // EndRequest stops the timer even if someone else still holds the record.
    fragments_.erase(it);
    held_.Remove(number);
    record->EndRequest();
    record->Release();
}

void RtmfpGroupStream::DropThrough(uint64_t number)
{
    while (!fragments_.empty() && fragments_.begin()->first <= number) DropRecord(fragments_.begin()->first);
    // Clears the range in held_ as a whole, whether or not each number had a record. windowStart_
    // only rises: a call with a lower number leaves it as it is.
    if (number >= 1) held_.Remove(0, number);
    windowStart_ = std::max(windowStart_, number + 1);
}

// Built once and then reused, so settings changed after the first successful build do not show in
// it. Returns null while the stream has no id. The result belongs to the stream.
const RtmfpBuffer* RtmfpGroupStream::BuildDescriptor()
{
    if (descriptor_.Length()) return &descriptor_;
    if (!id_) return nullptr;
    const uint8_t marker = kDescriptorMarker;
    const bool ok = descriptor_.Append(&marker, 1) &&
                    RtmfpAppendOption(kOptionMetadata, metadata_.Data(), metadata_.Length(), descriptor_) &&
                    RtmfpAppendOption(kOptionStreamId, id_->Data(), id_->Length(), descriptor_) &&
                    (pushLimit_ == 0 || RtmfpAppendOption(kOptionPushing, nullptr, 0, descriptor_)) &&
                    (!availabilityToAll_ || RtmfpAppendOption(kOptionAvailabilityToAll, nullptr, 0, descriptor_));
    bool values = ok;
    const std::pair<uint64_t, uint32_t> numbers[] = {{kOptionWindow, window_},
                                                     {kOptionIdleTimeout, idleTimeout_},
                                                     {kOptionAvailabilityPeriod, availabilityPeriod_},
                                                     {kOptionFetchPeriod, fetchPeriod_}};
    for (const auto& [type, value] : numbers) {
        RtmfpBuffer vlu;
        values = values && RtmfpAppendVlu(value, vlu) && RtmfpAppendOption(type, vlu.Data(), vlu.Length(), descriptor_);
    }
    if (!values) {
        // A half-written descriptor has to go, because its length would make the next call take it
        // for a finished one.
        descriptor_.SetLength(0);
        return nullptr;
    }
    return &descriptor_;
}

// closed_ is set first, so that StartTimer and GetLink refuse and a request that expires as its
// link goes is not made again. The links are walked in a copy, since each Close takes its link out
// of all_. The group is told last, and only if the stream has an id to be found by.
void RtmfpGroupStream::Close()
{
    Retain();
    closed_ = true;
    delivering_ = false;
    CancelTimers();
    RtmfpHandleList links(RtmfpRetainObject, RtmfpReleaseObject);
    links.AppendAll(all_);
    for (int32_t h = links.FirstHandle(); h > 0; h = links.Next(h))
        static_cast<RtmfpStreamNeighbor*>(links.Get(h))->Close();
    ReleaseRecords();
    held_.Clear();
    if (id_) group_->RemoveStream(this, id_);
    Release();
}

// The map is emptied before any record is let go, so whatever a release sets off finds no records.
// Ending requests and clearing holders frees the links even where a record lives on in other
// hands.
void RtmfpGroupStream::ReleaseRecords()
{
    auto records = std::move(fragments_);
    fragments_.clear();
    for (auto& entry : records) {
        entry.second->EndRequest();
        entry.second->holders.Clear();
        entry.second->Release();
    }
}

// Has no effect once closed_ is set, as StartTimer then refuses; EndByIdleTimeout has to allow for
// that.
void RtmfpGroupStream::CloseLater() { StartTimer(closeTimer_, kCloseDelay, 0, CloseTimer); }

void RtmfpGroupStream::CloseTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpGroupStream*>(user);
    if (self->closeTimer_ != timer) return;
    self->Retain();
    // The timer is dropped before Close, whose CancelTimers then no longer finds the one that is
    // firing.
    RtmfpDrop(self->closeTimer_);
    self->Close();
    self->Release();
}

void RtmfpGroupStream::SetWindowDuration(uint32_t ms)
{
    // The relay time is the window plus the margin, so both timers have to work out their due
    // times again.
    window_ = std::max(ms, kShortestWindow);
    Fire(windowTimer_);
    Fire(relayTimer_);
}

void RtmfpGroupStream::SetRelayMargin(uint32_t ms)
{
    relayMargin_ = ms;
    Fire(relayTimer_);
}

void RtmfpGroupStream::SetAvailabilityPeriod(uint32_t ms)
{
    availabilityPeriod_ = ms;
    Fire(availabilityTimer_);
}

void RtmfpGroupStream::SetFetchPeriod(uint32_t ms)
{
    fetchPeriod_ = ms;
    Fire(fetchTimer_);
}

void RtmfpGroupStream::SetFallbackLead(uint32_t ms)
{
    fallbackLead_ = ms;
    Fire(fetchTimer_);
}

void RtmfpGroupStream::SetIdleTimeout(uint32_t ms)
{
    idleTimeout_ = ms;
    // Without a running timer the value is only stored, and Start reads it.
    if (!idleTimer_) return;
    if (ms) {
        Fire(idleTimer_);
        return;
    }
    // A running timer would take a zero time-out as long expired.
    idleTimer_->Cancel();
    RtmfpDrop(idleTimer_);
}

double RtmfpGroupStream::FlowRate(int32_t which) const
{
    double sum = 0;
    for (int32_t h = all_.FirstHandle(); h > 0; h = all_.Next(h))
        sum += static_cast<RtmfpStreamNeighbor*>(all_.Get(h))->ByteRate(which);
    return sum;
}

// ---- timers ----

void RtmfpGroupStream::RotationTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    // A turn asks one link to push one more share, and only if something was stored since the last
    // turn that succeeded. Links that already have the share, or cannot send, are skipped.
    // rotation_ moves on only after a success, so a share nobody took is offered again next time.
    auto* self = static_cast<RtmfpGroupStream*>(user);
    if (self->rotationTimer_ != timer || self->closed_) return;
    self->Retain();
    if (self->dirty_) {
        RtmfpHandleList links(RtmfpRetainObject, RtmfpReleaseObject);
        links.AppendAll(self->pushMaskList_);
        for (int32_t h = links.FirstHandle(); h > 0; h = links.Next(h)) {
            auto* link = static_cast<RtmfpStreamNeighbor*>(links.Get(h));
            if (!link->SetPushBit(self->rotation_)) continue;
            self->dirty_ = false;
            const int32_t at = self->pushMaskList_.Find(link);
            if (at > 0) self->pushMaskList_.MoveToBack(at);
            ++self->rotation_;
            break;
        }
    }
    // The random 0 to 99 ms keep the members' turns from falling into step.
    if (self->rotationTimer_) self->rotationTimer_->RescheduleAfter(kRotationPeriod + self->group_->Hub()->Random() % 100);
    self->Release();
}

void RtmfpGroupStream::WindowTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpGroupStream*>(user);
    if (self->windowTimer_ != timer || self->closed_) return;
    self->Retain();
    // Dropped before OnWindow, so that StartTimer can set a new one, be it below or for a fragment
    // stored in a callback.
    RtmfpDrop(self->windowTimer_);
    self->OnWindow(now);
    // Again when the oldest record still inside the window leaves it.
    uint64_t next = 0;
    for (const auto& entry : self->fragments_) {
        const RtmfpStreamFragment* r = entry.second;
        if (r->HasData() && r->arrived + self->window_ > now) {
            next = r->arrived + self->window_;
            break;
        }
    }
    if (next && !self->closed_) self->StartTimer(self->windowTimer_, static_cast<uint32_t>(next - now), 0, WindowTimer);
    self->Release();
}

// The base class has no delivery to move along; the subscriber's OnWindow does that.
void RtmfpGroupStream::OnWindow(uint64_t) {}

void RtmfpGroupStream::RelayTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpGroupStream*>(user);
    if (self->relayTimer_ != timer || self->closed_) return;
    self->Retain();
    RtmfpDrop(self->relayTimer_);
    // Added in 64 bits, because the window alone may be as large as UINT32_MAX.
    const uint64_t keep = uint64_t(self->window_) + self->relayMargin_;
    for (auto it = self->fragments_.rbegin(); it != self->fragments_.rend(); ++it) {
        const RtmfpStreamFragment* r = it->second;
        if (r->HasData() && r->number <= self->nextDeliver_ && !(r->flags & kEnd) && r->arrived + keep <= now) {
            self->DropThrough(r->number);
            break;
        }
    }
    uint64_t next = 0;
    for (const auto& entry : self->fragments_)
        if (entry.second->HasData()) {
            // A record that is past its time but was kept would give a due time in the past, and
            // the unsigned subtraction below would wrap. At least 1 ms from now prevents that and
            // keeps the timer from spinning.
            next = std::max(entry.second->arrived + keep, now + 1);
            break;
        }
    if (next) self->StartTimer(self->relayTimer_, static_cast<uint32_t>(next - now), 0, RelayTimer);
    self->Release();
}

void RtmfpGroupStream::FetchTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpGroupStream*>(user);
    if (self->fetchTimer_ != timer || self->closed_) return;
    self->Retain();
    RtmfpDrop(self->fetchTimer_);
    uint64_t nextDue = 0;
    // Due records are collected and retained first, because FetchRecord can call the delegate,
    // which may change fragments_.
    std::vector<RtmfpStreamFragment*> due;
    for (auto& entry : self->fragments_) {
        RtmfpStreamFragment* r = entry.second;
        if (r->number < self->nextDeliver_ || r->HasData() || r->pending || r->givenUp) continue;
        // Up to 20 ms early counts as due, so numbers announced shortly after one another are
        // fetched in one run. Announced at 1000 with a period of 100, a record is due at 1080; a
        // period of 20 or less makes it due at once.
        const uint64_t at = r->announced + (self->fetchPeriod_ > 20 ? self->fetchPeriod_ - 20 : 0);
        if (at <= now) due.push_back(Retain(r));
        else if (!nextDue || at < nextDue) nextDue = at;
    }
    for (RtmfpStreamFragment* r : due) {
        // An earlier round of this loop may have closed the stream or brought the data, so the
        // conditions are tested again.
        if (!self->closed_ && !r->HasData() && !r->pending) self->FetchRecord(r, now);
        r->Release();
    }
    if (nextDue) self->StartTimer(self->fetchTimer_, static_cast<uint32_t>(nextDue - now), 0, FetchTimer);
    self->Release();
}

void RtmfpGroupStream::AvailabilityTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpGroupStream*>(user);
    if (self->availabilityTimer_ != timer || self->closed_) return;
    self->Retain();
    RtmfpDrop(self->availabilityTimer_);
    // Without availabilityToAll_ one link gets the map in each run and then goes to the back of
    // the list, so the links take turns. Links that already have the current version refuse and
    // are passed over.
    bool sent = false;
    if (!self->held_.IsEmpty()) {
        RtmfpHandleList links(RtmfpRetainObject, RtmfpReleaseObject);
        links.AppendAll(self->availabilityList_);
        for (int32_t h = links.FirstHandle(); h > 0; h = links.Next(h)) {
            auto* link = static_cast<RtmfpStreamNeighbor*>(links.Get(h));
            if (!link->SendFragmentsMap(self->held_, self->stored_)) continue;
            const int32_t at = self->availabilityList_.Find(link);
            if (at > 0) self->availabilityList_.MoveToBack(at);
            sent = true;
            if (!self->availabilityToAll_) break;
        }
    }
    // When no link took a map the timer stays off, and the next fragment stored by OnFragment
    // starts it again.
    if (sent) self->StartTimer(self->availabilityTimer_, self->availabilityPeriod_, 0, AvailabilityTimer);
    self->Release();
}

// ---- publisher ----

RtmfpGroupStreamPublisher::RtmfpGroupStreamPublisher(RtmfpGroup* group) : RtmfpGroupStream(group)
{
    pushLimit_ = 4;
    delivering_ = true;
    // Makes OnFragment reject whatever a neighbor sends, and keeps OnAvailability from starting
    // fetches.
    refusesNeighbors_ = true;
}

RtmfpGroupStreamPublisher::~RtmfpGroupStreamPublisher()
{
    // The base destructor's CancelTimers does not cover this timer, which points to the publisher.
    if (heartbeatTimer_) heartbeatTimer_->Cancel();
    RtmfpDrop(heartbeatTimer_);
}

// The caller owns the returned reference. Empty metadata is fine; a length without bytes is
// refused.
RtmfpGroupStreamPublisher* RtmfpGroupStreamPublisher::Create(RtmfpGroup* group, const uint8_t* metadata,
                                                             uint32_t length)
{
    if (!group || (length && !metadata)) return nullptr;
    auto* p = new RtmfpGroupStreamPublisher(group);
    if (length) p->metadata_.Append(metadata, length);
    return p;
}

bool RtmfpGroupStreamPublisher::SetStreamId(const uint8_t* bytes, uint32_t length)
{
    // The id can be set once. Links start only after that, as their descriptor needs it.
    if (id_ || !bytes || length == 0) return false;
    SetStreamIdBytes(bytes, length);
    return true;
}

// Numbers and stores one fragment of this publisher's own. The null link is what lets it past the
// refusal in OnFragment, and a result of 0 there is the only success. The number is used up either
// way.
bool RtmfpGroupStreamPublisher::StoreOwn(uint8_t flags, uint64_t follow, const uint8_t* data, uint32_t length)
{
    const uint64_t number = nextSequence_++;
    const uint8_t withCount = static_cast<uint8_t>(follow ? flags | kFollowCount : flags);
    return OnFragment(nullptr, withCount, number, follow, data, length) == 0;
}

// Splits a message into fragments of nearly equal size and stores them in order; OnFragment pushes
// each as it is stored. An empty message becomes one empty fragment. A message whose first follow
// count would reach kMostRecords is refused at its first fragment.
bool RtmfpGroupStreamPublisher::Publish(const uint8_t* bytes, uint32_t length)
{
    if (!delivering_ || closed_ || (!bytes && length)) return false;
    Activate();
    const uint32_t n = length <= kLargestFragment ? 1 : (length + kLargestFragment - 1) / kLargestFragment;
    uint32_t offset = 0, remainder = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t left = length - offset;
        uint32_t size = left;
        // The bytes left over by the division are spread by a running remainder. With a largest
        // size of 3, ten bytes make n = 4: the remainder runs 2, 4, 6, and only 6 exceeds 4, so
        // the sizes are 2, 2, 3, and the last fragment takes the 3 that are left.
        if (left > kLargestFragment) {
            size = length / n;
            remainder += length % n;
            if (remainder > n) {
                ++size;
                remainder -= n;
            }
        }
        const uint8_t flags = i == 0 ? kFirst : 0;
        // Counts the fragments still to come, so four fragments carry 3, 2, 1 and 0. The 0 is what
        // tells CompleteFrom that the message ends.
        const uint64_t follow = i + 1 < n ? n - i - 1 : 0;
        if (!StoreOwn(flags, follow, bytes ? bytes + offset : nullptr, size)) return false;
        offset += size;
    }
    published_ = true;
    lastPublished_ = Now();
    // Heartbeats begin only after a first message; SetHeartbeat follows the same rule through
    // published_.
    if (heartbeat_ && !heartbeatTimer_)
        heartbeatTimer_ = group_->Instance()->CreateTimer(heartbeat_, 1000, HeartbeatTimer, this, true);
    return true;
}

void RtmfpGroupStreamPublisher::SetHeartbeat(uint32_t interval, bool marker)
{
    heartbeat_ = interval;
    heartbeatMarker_ = marker;
    if (heartbeatTimer_) {
        // The timer fires at once and works out its due time from the new interval.
        if (interval) heartbeatTimer_->RescheduleAfter(0);
        else {
            heartbeatTimer_->Cancel();
            RtmfpDrop(heartbeatTimer_);
        }
    } else if (published_ && interval && !closed_) {
        heartbeatTimer_ = group_->Instance()->CreateTimer(interval, 1000, HeartbeatTimer, this, true);
    }
}

void RtmfpGroupStreamPublisher::HeartbeatTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpGroupStreamPublisher*>(user);
    if (self->heartbeatTimer_ != timer || !self->delivering_ || self->closed_) return;
    self->Retain();
    if (now >= self->lastPublished_ + self->heartbeat_) {
        // One empty fragment that is both first and last. With kMarker set, a subscriber's
        // DeliverMessage drops it; without it, it can reach the delegate as an empty message.
        self->StoreOwn(self->heartbeatMarker_ ? kFirst | kMarker : kFirst, 0, nullptr, 0);
        self->lastPublished_ = now;
        if (self->heartbeatTimer_) self->heartbeatTimer_->RescheduleAfter(self->heartbeat_);
    } else if (self->heartbeatTimer_) {
        // Something was published meanwhile, so the silence is counted from there: last at 5000
        // with an interval of 2000 gives 7000.
        self->heartbeatTimer_->SetDue(self->lastPublished_ + self->heartbeat_);
    }
    self->Release();
}

// Ends the stream with an empty fragment flagged kEnd, which SendFragment writes without a
// lifetime limit. The end has to be stored before delivering_ is cleared, as that also lets the
// delegate hear of it. The stream stays open until the close timer fires, so neighbors can still
// request the last fragments. A second call finds delivering_ false and returns.
void RtmfpGroupStreamPublisher::Unpublish()
{
    if (heartbeatTimer_) heartbeatTimer_->Cancel();
    RtmfpDrop(heartbeatTimer_);
    if (!delivering_) return;
    Retain();
    StoreOwn(kFirst | kEnd, 0, nullptr, 0);
    delivering_ = false;
    CloseLater();
    Release();
}

void RtmfpGroupStreamPublisher::OnAvailability(RtmfpStreamNeighbor* link, const RtmfpRangeSet& held)
{
    // A neighbor whose lowest number has not been produced here, say 50 when 10 is next, cannot
    // have it from this numbering. Its map is ignored, so highest_ and the records are not
    // disturbed.
    if (!held.IsEmpty() && held.First() >= nextSequence_) {
        if (link) link->ClearNeighbourPushMask();
        return;
    }
    RtmfpGroupStream::OnAvailability(link, held);
}

// ---- subscriber ----

RtmfpGroupStreamSubscriber::RtmfpGroupStreamSubscriber(RtmfpGroup* group) : RtmfpGroupStream(group) {}

// Returns null for a descriptor that cannot be used; otherwise the caller owns the reference.
// Nothing is delivered until Start.
RtmfpGroupStreamSubscriber* RtmfpGroupStreamSubscriber::Create(RtmfpGroup* group, const uint8_t* descriptor,
                                                               uint32_t length)
{
    if (!group || !descriptor || !length) return nullptr;
    auto* s = new RtmfpGroupStreamSubscriber(group);
    if (!s->ParseDescriptor(descriptor, length)) {
        s->Close();
        s->Release();
        return nullptr;
    }
    return s;
}

// Reads the option list written by BuildDescriptor. Unknown options are skipped, but a damaged
// record, a repeated or missing stream id, or a number that cannot be read fails the whole
// descriptor.
bool RtmfpGroupStreamSubscriber::ParseDescriptor(const uint8_t* bytes, uint32_t length)
{
    if (length < 1 || bytes[0] != kDescriptorMarker) return false;
    const uint8_t* cursor = bytes + 1;
    const uint8_t* end = bytes + length;
    while (cursor < end) {
        RtmfpOption option;
        if (!RtmfpNextOption(cursor, end, option)) return false;
        if (option.marker) continue;
        uint64_t value = 0;
        const bool number = option.length > 0 && RtmfpReadVlu(option.value, &value, option.value + option.length) > 0;
        switch (option.type) {
        case kOptionMetadata: {
            RtmfpMetadataCodec* codec = group_->MetadataCodec();
            void* object = nullptr;
            // The decoded object is released at once: decoding only proves the metadata readable,
            // and the raw bytes are what is kept.
            if (!codec || !codec->DecodeMetadata(option.value, option.length, &object)) return false;
            codec->ReleaseMetadata(object);
            metadata_.SetLength(0);
            if (option.length) metadata_.Append(option.value, option.length);
            break;
        }
        case kOptionStreamId:
            if (id_ || option.length == 0) return false;
            SetStreamIdBytes(option.value, option.length);
            break;
        case kOptionPushing: pushLimit_ = 4; break;
        case kOptionAvailabilityToAll: availabilityToAll_ = true; break;
        case kOptionWindow:
            if (!number) return false;
            // Limited in 64 bits before the cast, so a huge value becomes UINT32_MAX instead of
            // wrapping to a short window.
            window_ = static_cast<uint32_t>(std::max<uint64_t>(std::min<uint64_t>(value, UINT32_MAX), kShortestWindow));
            break;
        case kOptionIdleTimeout:
            if (!number) return false;
            idleTimeout_ = static_cast<uint32_t>(std::min<uint64_t>(value, kLongestIdleTimeout));
            break;
        case kOptionAvailabilityPeriod:
            if (!number) return false;
            availabilityPeriod_ = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
            break;
        case kOptionFetchPeriod:
            if (!number) return false;
            fetchPeriod_ = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
            break;
        default: break;
        }
    }
    if (!id_) return false;
    // The received bytes become this side's descriptor, so BuildDescriptor returns them unchanged
    // to the links of a subscriber, unknown options included.
    descriptor_.SetLength(0);
    descriptor_.Append(bytes, length);
    return true;
}

// Works once. The context and mode are stored before the timers and Deliver, because delegate
// calls hand the context back and the mode decides how messages are delivered.
bool RtmfpGroupStreamSubscriber::Start(void* context, int32_t mode)
{
    if (started_ || closed_) return false;
    started_ = true;
    delivering_ = true;
    context_ = context;
    mode_ = mode;
    StartTimer(rotationTimer_, kRotationPeriod, kRotationPeriod, RotationTimer);
    // The idle time counts from the start, not from when the object was made.
    lastStored_ = Now();
    if (idleTimeout_) StartTimer(idleTimer_, idleTimeout_, 1000, IdleTimer);
    // What arrived before the start is delivered now.
    if (!fragments_.empty()) Deliver();
    return true;
}

// Takes a fragment that did not come over a link: it counts neither as pushed nor as requested and
// gets no holder, but otherwise goes the same way as a neighbor's.
int32_t RtmfpGroupStreamSubscriber::FeedFragment(const uint8_t* bytes, uint32_t length, uint64_t* number)
{
    if (!delivering_) return -1;
    return ParseFragment(nullptr, bytes, length, number);
}

// Makes the number known without a holder. Unless a neighbor announces it or its data arrives
// first, the fetch finds nobody to ask and FetchRecord gives it up.
void RtmfpGroupStreamSubscriber::AnnounceHeld(uint64_t number)
{
    if (!delivering_ || number == 0) return;
    RtmfpRangeSet one;
    one.Add(number);
    OnAvailability(nullptr, one);
}

void RtmfpGroupStreamSubscriber::OnAvailability(RtmfpStreamNeighbor* link, const RtmfpRangeSet& held)
{
    if (!startSet_ && !held.IsEmpty()) {
        startSet_ = true;
        // The first announcement sets where delivery begins when nothing has been recorded yet: a
        // map from 500 to 560 starts it at 500, not at the beginning of the stream.
        if (held.First() > nextDeliver_ && fragments_.empty()) nextDeliver_ = held.First();
    }
    RtmfpGroupStream::OnAvailability(link, held);
}

// In kAsComplete mode a message goes out as soon as its last missing fragment is there, even ahead
// of earlier ones. Say 20 to 22 form a message and 21 arrives last: the walk goes back to 20,
// CompleteFrom counts 3, and the message is delivered. A gap, or reaching nextDeliver_ without a
// first fragment, ends the attempt.
void RtmfpGroupStreamSubscriber::OnFragmentStored(RtmfpStreamFragment* record)
{
    if (endSeen_ || !delivering_) return;
    if (mode_ == kAsComplete) {
        // Whichever fragment arrives last completes its message: back to the message's first.
        uint64_t first = record->number;
        for (const RtmfpStreamFragment* r = record; r && r->HasData() && !(r->flags & kFirst);) {
            if (first <= nextDeliver_) {
                first = 0;
                break;
            }
            r = FindRecord(--first);
            if (!r || !r->HasData()) first = 0;
        }
        const uint64_t count = first ? CompleteFrom(first) : 0;
        if (count && record->number < first + count) DeliverMessage(first, count);
    }
    // Needed in both modes: it moves nextDeliver_ on and notices the end of the stream. It
    // delivers messages itself only in kInOrder mode, so none goes out twice.
    Deliver();
}

// Counts the fragments from first up to the one with a follow count of 0. Returns 0 if one is
// missing or a new message starts before that. That first itself carries kFirst is for the caller
// to ensure.
uint64_t RtmfpGroupStreamSubscriber::CompleteFrom(uint64_t first) const
{
    uint64_t count = 0;
    for (uint64_t n = first;; ++n) {
        const RtmfpStreamFragment* r = FindRecord(n);
        if (!r || !r->HasData() || (n != first && (r->flags & kFirst))) return 0;
        ++count;
        if (r->follow == 0) return count;
        if (count > kMostRecords) return 0;
    }
}

void RtmfpGroupStreamSubscriber::DeliverMessage(uint64_t first, uint64_t count)
{
    const RtmfpStreamFragment* head = FindRecord(first);
    // Marker messages take up numbers like others but are not handed on.
    if (!head || (head->flags & kMarker)) return;
    RtmfpBuffer message;
    for (uint64_t n = first; n < first + count; ++n) {
        const RtmfpStreamFragment* r = FindRecord(n);
        if (r && r->data && r->data->Length()) message.Append(*r->data);
    }
    group_->Delegate()->StreamMessage(this, context_, message.Data(), message.Length(), first,
                                      static_cast<uint32_t>(count));
}

// Moves nextDeliver_ over complete messages in number order and stops at the first missing or
// incomplete one. Each round looks at the flags again, because a delegate call may close the
// stream or stop delivery.
void RtmfpGroupStreamSubscriber::Deliver()
{
    if (endSeen_ || !delivering_) return;
    Retain();
    // 1. The first delivery gives up everything below the lowest record.
    if (!startSet_ && !fragments_.empty()) {
        startSet_ = true;
        nextDeliver_ = std::max(nextDeliver_, fragments_.begin()->first);
    }
    while (delivering_ && !endSeen_ && !closed_) {
        const RtmfpStreamFragment* r = FindRecord(nextDeliver_);
        if (!r || !r->HasData()) break;
        // For example, fragment 30 without kFirst and with a follow count of 2 moves delivery on
        // to 33.
        if (!(r->flags & kFirst)) {
            // The start of its message was given up: it goes with the followers it announces.
            nextDeliver_ += 1 + r->follow;
            continue;
        }
        const uint64_t first = nextDeliver_;
        const uint64_t count = CompleteFrom(first);
        if (!count) break;
        // Moved on before the delegate is called, so a nested Deliver does not send the same
        // message again. The end flag is read before the call too, since the records may be gone
        // after it.
        nextDeliver_ = first + count;
        const RtmfpStreamFragment* last = FindRecord(first + count - 1);
        const bool end = last && (last->flags & kEnd);
        if (mode_ == kInOrder) DeliverMessage(first, count);
        if (end) {
            ReportEnd(false);
            break;
        }
    }
    Release();
}

// Gives up on gaps that are older than the window allows. The target is the highest number whose
// data arrived at least a window ago, and delivery has to get that far. With 10 missing, 12
// complete and 14 as the target, it moves from 10 to 12, delivers it, then goes from 13 to 14,
// which the last Deliver handles.
void RtmfpGroupStreamSubscriber::OnWindow(uint64_t now)
{
    if (!delivering_ || endSeen_) return;
    uint64_t target = 0;
    for (auto it = fragments_.rbegin(); it != fragments_.rend(); ++it) {
        const RtmfpStreamFragment* r = it->second;
        if (r->HasData() && r->arrived + window_ <= now) {
            target = r->number;
            break;
        }
    }
    Retain();
    while (target && nextDeliver_ < target && delivering_ && !endSeen_ && !closed_) {
        Deliver();
        if (nextDeliver_ >= target || endSeen_) break;
        // Stuck at a missing or incomplete message: on to the next record, or the target.
        auto next = fragments_.upper_bound(nextDeliver_);
        // upper_bound lies above nextDeliver_, so each round makes progress even when the record
        // there is merely incomplete.
        nextDeliver_ = next == fragments_.end() ? target : std::min(next->first, target);
    }
    Deliver();
    Release();
}

// Tells the delegate of the end once, whichever of the two ends comes first. A real end also sets
// endSeen_, which stops further delivery.
void RtmfpGroupStreamSubscriber::ReportEnd(bool timedOut)
{
    if (!timedOut) {
        endSeen_ = true;
        endOfData_ = true;
    }
    if (endReported_) return;
    endReported_ = true;
    group_->Delegate()->StreamEnded(this, context_, timedOut);
    // Looked up after the callback, which may have dropped the timer. It now runs out one idle
    // time-out after the end, and IdleTimer no longer waits for new fragments because endOfData_
    // is set.
    if (!timedOut && idleTimer_) idleTimer_->RescheduleAfter(idleTimeout_);
}

void RtmfpGroupStreamSubscriber::RestartIdleTimer()
{
    lastStored_ = Now();
    if (idleTimer_) idleTimer_->RescheduleAfter(idleTimeout_);
}

void RtmfpGroupStreamSubscriber::IdleTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpGroupStreamSubscriber*>(user);
    if (self->idleTimer_ != timer || self->closed_) return;
    // Data came in since the timer was set: stored at 9000 with a time-out of 5000, it is due at
    // 14000.
    if (!self->endOfData_ && now < self->lastStored_ + self->idleTimeout_) {
        timer->SetDue(self->lastStored_ + self->idleTimeout_);
        return;
    }
    self->Retain();
    self->EndByIdleTimeout();
    self->Release();
}

// Stops the stream after silence. The delegate is told first, and only if no end was reported
// before. With closed_ set, closing the links makes no new ones and expired requests are not
// repeated.
void RtmfpGroupStreamSubscriber::EndByIdleTimeout()
{
    Retain();
    if (idleTimer_) idleTimer_->Cancel();
    RtmfpDrop(idleTimer_);
    ReportEnd(true);
    endSeen_ = true;
    closed_ = true;
    delivering_ = false;
    RtmfpHandleList links(RtmfpRetainObject, RtmfpReleaseObject);
    links.AppendAll(all_);
    for (int32_t h = links.FirstHandle(); h > 0; h = links.Next(h))
        static_cast<RtmfpStreamNeighbor*>(links.Get(h))->Close();
    // StartTimer refuses a closed stream, so the flag is lifted just long enough for CloseLater to
    // set the timer. CloseTimer does not look at closed_ and so still runs the full Close.
    closed_ = false;
    CloseLater();
    closed_ = true;
    Release();
}
