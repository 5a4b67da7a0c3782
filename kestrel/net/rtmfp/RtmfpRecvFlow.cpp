/*
 * Puts a flow's fragments back together into messages, hands them to the delegate and reports
 * progress to the sender. OnUserData notes each sequence number, stores the fragment in a list
 * sorted by number, advances the cumulative number and then delivers what is ready. All numbers up
 * to cumulative_ are done, either received or given up, while received_ holds only later ones,
 * beyond a gap; WriteAck reports both. A flow is pending until Accept opens it, and closing it
 * discards what it still holds. The barriers at the end pause in-order flows until enough of them
 * have arrived.
 */
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"

#include <algorithm>
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFragment.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

// Neighboring fragments of one message form a run. Only the run's two outer records have links
// that are kept current, so joining two runs touches just their ends, however long they are.
struct RtmfpRecvFlow::Fragment : RtmfpRefObject {
    static constexpr uint8_t kFinal = 1, kAbandoned = 2, kBegin = 4, kEnd = 8, kComplete = 16;
    Fragment(const uint8_t* bytes, uint32_t length, uint64_t number, uint8_t userDataFlags)
        : data(bytes, length), sequence(number)
    {
        if (userDataFlags & kRtmfpFragmentFinal) flags |= kFinal;
        uint8_t position = userDataFlags & kRtmfpFragmentPositionMask;
        // A whole message or an abandoned fragment is a complete run by itself; having both ends
        // set keeps it from joining its neighbors.
        if ((userDataFlags & kRtmfpFragmentAbandoned) || position == 0) flags |= kBegin | kEnd | kComplete;
        if (userDataFlags & kRtmfpFragmentAbandoned) flags |= kAbandoned;
        if (position == kRtmfpFragmentFirst) flags |= kBegin;
        if (position == kRtmfpFragmentLast) flags |= kEnd;
        total = data.Length();
    }
    RtmfpBuffer data;
    uint64_t sequence;
    int32_t runFirst = -1; // valid on a run's last record
    int32_t runLast = -1;  // valid on a run's first record
    uint64_t total;        // the run's length, kept on its first record
    uint8_t flags = 0;
};

RtmfpRecvFlow::RtmfpRecvFlow(RtmfpSession* session, uint64_t flowId, RtmfpSendFlow* associated, void* metadata,
                             bool decoded)
    : RtmfpFlow(session->Instance(), session->Instance()->Listener()), flowId_(flowId), associated_(associated),
      metadata_(metadata),
      fragments_([](const void* item) { return static_cast<const Fragment*>(item)->data.Length(); }, RtmfpRetainObject,
                 RtmfpReleaseObject)
{
    BindSession(session);
    RtmfpRefObject::RetainIfNotNull(associated_);
    // Only decoded metadata goes back to the codec in the destructor.
    if (decoded && metadata_) flags_ |= kFlagMetadataOwned;
}

RtmfpRecvFlow::~RtmfpRecvFlow()
{
    if (lingerTimer_) lingerTimer_->Cancel();
    RtmfpDrop(lingerTimer_);
    if (exceptionTimer_) exceptionTimer_->Cancel();
    RtmfpDrop(exceptionTimer_);
    fragments_.Clear();
    RtmfpDrop(associated_);
    if ((flags_ & kFlagMetadataOwned) && metadata_) instance_->GetMetadataCodec()->ReleaseMetadata(metadata_);
}

void RtmfpRecvFlow::Offer()
{
    // Holds the flow through the delegate's callback. A delegate that returns without having
    // called Accept has refused the flow, which is then closed.
    Retain();
    Delegate()->OnNewFlow(this);
    if (!IsOpen()) Close();
    Release();
}

bool RtmfpRecvFlow::Accept(uint32_t capacity, void* context, int32_t mode)
{
    // A flow can be accepted once, and not after a close was requested.
    if (!(flags_ & kFlagPending) || (flags_ & kFlagCloseRequested) || mode < kInOrder || mode > kPaused) return false;
    flags_ &= ~kFlagPending;
    capacity_ = capacity;
    context_ = context;
    mode_ = mode;
    flags_ |= kFlagOpen;
    return true;
}

void RtmfpRecvFlow::RequestImmediateAck()
{
    if (session_) session_->AcknowledgeNow(this);
}

bool RtmfpRecvFlow::OnUserData(const uint8_t* payload, uint32_t length, uint8_t flags, uint64_t sequence,
                               uint64_t forward, uint64_t now)
{
    Retain();
    // Gaps and a nearly closed window call for an acknowledgement at once.
    if (!received_.IsEmpty() || lastWindow_ < 2) RequestImmediateAck();
    // Nothing after the end.
    if ((flags_ & kFlagFinalSeen) && sequence > final_) {
        Release();
        return true;
    }
    // A number above all seen so far cannot be a duplicate, which spares the search in the usual
    // case.
    bool fresh = received_.IsEmpty() ? sequence > cumulative_ : sequence > received_.Last();
    bool duplicate = !fresh && (sequence <= cumulative_ || received_.Contains(sequence));
    int32_t hint = -1;
    if (duplicate) {
        RequestImmediateAck();
    } else if ((flags & (kRtmfpFragmentFinal | kRtmfpFragmentAbandoned)) != kRtmfpFragmentAbandoned) {
        // A fragment that is abandoned but not final skips this, so its number counts as given up
        // once the forward number passes it.
        received_.Add(sequence);
        MeterUpdate(length, 0, 0, now);
        // A closed flow still records the number for its acknowledgements but drops the payload.
        if (IsOpen()) {
            auto* record = new Fragment(payload, length, sequence, flags);
            Insert(record);
            hint = fragments_.Find(record);
            if (hint > 0) {
                auto* r = static_cast<Fragment*>(fragments_.Get(hint));
                // The hint names the first record of the run this fragment joined, so Deliver can
                // try that run even when an earlier one is blocked.
                if (r->runFirst > 0 && fragments_.InUse(r->runFirst)) hint = r->runFirst;
            }
            record->Release();
        }
    }
    // Must follow the Add above, or a fragment at or below the forward number would be counted as
    // given up. It must also precede the completion test, which reads cumulative_.
    AdvanceCumulative(forward);
    // A final whose number was given up before still ends the flow.
    if ((flags & kRtmfpFragmentFinal) && !(flags_ & kFlagFinalSeen)) {
        final_ = sequence;
        flags_ |= kFlagFinalSeen;
        RequestImmediateAck();
    }
    // Everything up to the final is here: linger so late retransmissions are answered.
    if ((flags_ & kFlagFinalSeen) && cumulative_ >= final_ && !(flags_ & kFlagComplete)) {
        flags_ |= kFlagComplete;
        lingerTimer_ = instance_->CreateTimer(kLingerTime, 0, LingerTimer, this, true);
    }
    if (IsOpen()) Deliver(hint);
    // This flag makes ExceptionTimer stop. From here the exception goes out in front of the
    // acknowledgements, which the next line requests.
    if (flags_ & kFlagCloseRequested) flags_ |= kFlagDataAfterClose;
    if (!received_.IsEmpty() || !IsOpen()) RequestImmediateAck();
    Release();
    return true;
}

// With 4 and 6 held as middle fragments, inserting 5 joins twice: record 4 then links to 6 as its
// last and holds the total of all three lengths, and record 6 links back to 4.
void RtmfpRecvFlow::Insert(Fragment* record)
{
    // After the last record with a lower number (fragments mostly arrive at the end).
    int32_t before = fragments_.LastHandle();
    while (before > 0 && static_cast<Fragment*>(fragments_.Get(before))->sequence > record->sequence)
        before = fragments_.Prev(before);
    int32_t h = before > 0 ? fragments_.InsertAfter(record, before) : fragments_.PushFront(record);
    if (h < 0) return;
    record->runFirst = h;
    record->runLast = h;
    auto join = [&](int32_t left, int32_t right) {
        auto* l = static_cast<Fragment*>(fragments_.Get(left));  // the last of the left run
        auto* r = static_cast<Fragment*>(fragments_.Get(right)); // the first of the right run
        // Runs join only across consecutive numbers, and never across a message boundary.
        if (l->sequence + 1 != r->sequence || (l->flags & Fragment::kEnd) || (r->flags & Fragment::kBegin)) return;
        int32_t first = l->runFirst, last = r->runLast;
        auto* f = static_cast<Fragment*>(fragments_.Get(first));
        auto* z = static_cast<Fragment*>(fragments_.Get(last));
        f->runLast = last;
        z->runFirst = first;
        f->total += r->total;
        if ((f->flags & Fragment::kBegin) && (z->flags & Fragment::kEnd)) f->flags |= Fragment::kComplete;
    };
    int32_t prev = fragments_.Prev(h), next = fragments_.Next(h);
    // The left side goes first, so that this record's runFirst ends up naming the first record of
    // the whole run; OnUserData takes its hint from it.
    if (prev > 0) join(prev, h);
    if (next > 0) join(h, next);
}

void RtmfpRecvFlow::AdvanceCumulative(uint64_t forward)
{
    if (forward > cumulative_) {
        // Every number up to the forward one is done; those that never came are given up.
        uint64_t span = forward - cumulative_, present = 0;
        // With cumulative_ at 10, forward at 15 and 12..13 received, the span is 5 and 2 are
        // present, so 3 are given up.
        for (const RtmfpRangeSet::Range& r : received_.Ranges()) {
            if (r.low > forward) break;
            uint64_t low = std::max(r.low, cumulative_ + 1), high = std::min(r.high, forward);
            if (high >= low) present += high - low + 1;
        }
        givenUp_ += span - present;
        cumulative_ = forward;
    }
    received_.Remove(0, cumulative_);
    // If the next number is already here, its whole range is done as well: at 15 with 16..18
    // received, cumulative_ becomes 18. One step is enough, since the range after that cannot
    // touch it.
    if (!received_.IsEmpty() && cumulative_ != UINT64_MAX && received_.First() == cumulative_ + 1) {
        cumulative_ = received_.Ranges().front().high;
        received_.Remove(0, cumulative_);
    }
}

// True means the run was taken off the list, delivered or not, and the caller may try the next
// one. False means it stays.
bool RtmfpRecvFlow::DeliverRun(int32_t handle)
{
    auto* first = static_cast<Fragment*>(fragments_.Get(handle));
    int32_t lastHandle = first->runLast > 0 ? first->runLast : handle;
    auto* last = static_cast<Fragment*>(fragments_.Get(lastHandle));
    bool complete = (first->flags & Fragment::kBegin) && (last->flags & Fragment::kEnd);
    auto removeRun = [&] {
        for (int32_t h = handle; h > 0;) {
            int32_t next = fragments_.Next(h);
            bool end = h == lastHandle;
            fragments_.Remove(h);
            if (end) break;
            h = next;
        }
    };
    if (!complete) {
        // Its missing fragments were given up: it can never complete. That holds too for a run
        // without its beginning once the number before it is done, which may be the flow's
        // last: left waiting, it would keep the flow from ever finishing.
        bool headless = !(first->flags & Fragment::kBegin) && first->sequence <= cumulative_ + 1;
        // The number after the run's last is already done, yet no fragment joined there, so the
        // rest was given up. A run ending at 5 without its end is dropped once cumulative_ is 6.
        if (last->sequence < cumulative_ || headless) {
            removeRun();
            return true;
        }
        return false;
    }
    // Except in kAsComplete mode, a complete run waits until the numbers before it are done.
    if (cumulative_ < first->sequence && mode_ != kAsComplete) return false;
    RtmfpReleasePool pool;
    // Keeps the first record alive after its removal from the list, since its data and sequence
    // are still read.
    pool.Add(Retain(first));
    if (handle == lastHandle) {
        bool abandoned = first->flags & Fragment::kAbandoned;
        fragments_.Remove(handle);
        if (!abandoned) Delegate()->OnMessage(this, context_, first->data.Data(), first->data.Length(), first->sequence, 1);
        return true;
    }
    // This buffer belongs to the instance, so a message's bytes there last only until the buffer
    // is used again.
    RtmfpBuffer& buffer = instance_->ReassemblyBuffer();
    if (first->total > UINT32_MAX || !buffer.SetLength(static_cast<uint32_t>(first->total))) return false;
    uint64_t at = 0;
    uint32_t count = 0;
    bool dropped = false;
    for (int32_t h = handle; h > 0;) {
        auto* f = static_cast<Fragment*>(fragments_.Get(h));
        int32_t next = fragments_.Next(h);
        bool end = h == lastHandle;
        // A dropped message does not end the loop, because the remaining records of the run must
        // still be removed.
        if ((f->flags & Fragment::kAbandoned) || at + f->data.Length() > first->total) dropped = true;
        else if (f->data.Length()) std::memcpy(buffer.Data() + at, f->data.Data(), f->data.Length());
        at += f->data.Length();
        ++count;
        fragments_.Remove(h);
        if (end) break;
        h = next;
    }
    if (!dropped) Delegate()->OnMessage(this, context_, buffer.Data(), static_cast<uint32_t>(first->total), first->sequence, count);
    return true;
}

void RtmfpRecvFlow::Deliver(int32_t hint)
{
    Retain();
    // The conditions are checked again each round, as the delegate may close or pause the flow
    // from within OnMessage.
    while (IsOpen() && mode_ != kPaused && fragments_.Count() > 0 && DeliverRun(fragments_.FirstHandle())) {
    }
    // Tries the new fragment's run behind a blocked front, which matters for kAsComplete. The loop
    // may already have removed it, hence the InUse test.
    if (IsOpen() && mode_ != kPaused && hint > 0 && fragments_.InUse(hint)) DeliverRun(hint);
    // The flow finishes only after its last held run is gone. The false passed here marks a normal
    // end; OnSessionClosing passes true.
    if (IsOpen() && (flags_ & kFlagComplete) && fragments_.Count() == 0) {
        Close();
        Delegate()->OnFlowFinished(this, context_, false);
    }
    Release();
}

bool RtmfpRecvFlow::SetDeliveryMode(int32_t mode)
{
    if (!IsOpen() || mode < kInOrder || mode > kPaused) return false;
    if (mode != mode_) {
        mode_ = mode;
        // Held fragments are not delivered within this call, so the mode can be changed from a
        // delegate callback without nesting deliveries.
        instance_->PostWork(kRtmfpWorkRecvFlow, this, true, 0);
    }
    return true;
}

void RtmfpRecvFlow::PerformModeChange()
{
    Retain();
    uint32_t held = fragments_.Total();
    if (IsOpen()) Deliver(-1);
    // Delivery freed space, so the sender should hear of the larger window.
    if (held != fragments_.Total() && session_) session_->ScheduleAck(this);
    instance_->PostWork(kRtmfpWorkDone, this, false, 0);
    Release();
}

uint32_t RtmfpRecvFlow::Window() const
{
    // The window counts in units of 1024 bytes, with capacity rounded up. A capacity of 65536
    // gives 64 units; holding 10000 bytes takes off 9 and leaves 55.
    int64_t units = capacity_ > 0xFFFFFC00u ? 0x3FFFFF : (int64_t(capacity_) + 1023) / 1024;
    int64_t window = units - int64_t(fragments_.Total() / 1024);
    if (window > 0) return static_cast<uint32_t>(window);
    // A full flow still offers one unit, since the missing fragment that would free the held ones
    // may yet have to come. A paused flow or one without capacity offers none.
    return capacity_ == 0 || mode_ == kPaused ? 0 : 1;
}

bool RtmfpRecvFlow::WriteAck()
{
    RtmfpInstance& in = *instance_;
    RtmfpPacketArea& packet = in.Packet();
    // Remembered so that a failure takes back everything written here, including an exception
    // chunk that did fit.
    uint32_t start = packet.length;
    // A refused or closed flow says so first.
    if (!IsOpen() && !IsComplete()) {
        if (!in.BeginChunk(kRtmfpChunkFlowException) || !in.AppendVluToChunk(flowId_) ||
            !in.AppendVluToChunk(exceptionCode_)) {
            packet.length = start;
            return false;
        }
    }
    // Ranges, as many whole pairs as fit.
    uint32_t window = Window();
    if (!in.BeginChunk(kRtmfpChunkAckRanges) || !in.AppendVluToChunk(flowId_) || !in.AppendVluToChunk(window) ||
        !in.AppendVluToChunk(cumulative_)) {
        packet.length = start;
        return false;
    }
    uint64_t previous = cumulative_;
    for (const RtmfpRangeSet::Range& r : received_.Ranges()) {
        uint8_t pair[2 * kRtmfpMaxVluLength];
        // Both values are stored less one. With cumulative_ at 10 and 13..15 received, two numbers
        // are missing and three present, so 1 and 2 are written. The subtraction cannot wrap,
        // because at least one number is missing before each range.
        int n = RtmfpWriteVlu(r.low - previous - 2, pair);
        n += RtmfpWriteVlu(r.high - r.low, pair + n);
        // A pair that does not fit ends the list, but the chunk stays valid with the pairs already
        // in it.
        if (!in.AppendToChunk(pair, static_cast<uint32_t>(n))) break;
        previous = r.high;
    }
    lastWindow_ = window;
    return true;
}

void RtmfpRecvFlow::Close()
{
    if (flags_ & kFlagCloseRequested) return;
    flags_ |= kFlagCloseRequested;
    flags_ &= ~kFlagOpen;
    exceptionCode_ = 0;
    // What is held can no longer be delivered.
    fragments_.Clear();
    // A complete flow has nothing left to refuse, and a pending one gets no timer; its exception
    // goes out with WriteAck.
    if ((flags_ & (kFlagPending | kFlagComplete)) || !session_ || session_->GetState() != RtmfpSession::kOpen) return;
    StartExceptionTimer();
}

void RtmfpRecvFlow::StartExceptionTimer()
{
    uint32_t every = 2 * session_->EffectiveRetransmitTimeout();
    // Fires at once, then repeats every two retransmission timeouts until ExceptionTimer cancels
    // it.
    exceptionTimer_ = instance_->CreateTimer(0, static_cast<int32_t>(every), ExceptionTimer, this, true);
}

void RtmfpRecvFlow::ExceptionTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpRecvFlow*>(user);
    RtmfpSession* session = self->session_;
    if (!session || session->GetState() != RtmfpSession::kOpen || (self->flags_ & (kFlagComplete | kFlagDataAfterClose))) {
        timer->Cancel();
        if (self->exceptionTimer_ == timer) RtmfpDrop(self->exceptionTimer_);
        return;
    }
    uint8_t body[2 * kRtmfpMaxVluLength];
    int n = RtmfpWriteVlu(self->flowId_, body);
    n += RtmfpWriteVlu(self->exceptionCode_, body + n);
    session->SendControlChunk(kRtmfpChunkFlowException, body, static_cast<uint32_t>(n));
}

void RtmfpRecvFlow::LingerTimer(RtmfpTimer*, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpRecvFlow*>(user);
    RtmfpDrop(self->lingerTimer_);
    if (RtmfpSession* session = self->session_) {
        // Removing the flow may drop the last reference to it, so both objects are held until the
        // calls are done.
        session->Retain();
        self->Retain();
        session->RemoveRecvFlow(self->flowId_, self);
        session->ReleaseUse();
        self->Release();
        session->Release();
    }
}

void RtmfpRecvFlow::OnSessionClosing()
{
    Retain();
    if (IsOpen()) {
        Close();
        Delegate()->OnFlowFinished(this, context_, true);
    }
    // Timers are cancelled after Close, which may just have started the exception timer.
    if (lingerTimer_) lingerTimer_->Cancel();
    RtmfpDrop(lingerTimer_);
    if (exceptionTimer_) exceptionTimer_->Cancel();
    RtmfpDrop(exceptionTimer_);
    fragments_.Clear();
    Release();
}

void RtmfpRecvFlow::OnAddressChanged()
{
    if (IsOpen()) Delegate()->OnAddressChanged(this, context_);
}

// ---- synchronization barriers ----

class RtmfpFlowSync::Barrier : public RtmfpRefObject {
public:
    struct Entry : RtmfpRefObject {
        Entry(RtmfpRecvFlow* f, int32_t m) : flow(Retain(f)), mode(m) {}
        ~Entry() override
        {
            // Destroying an entry is what resumes its flow, so clearing the waiting list releases
            // them all. A flow whose mode was changed in the meantime keeps the new mode.
            if (flow->Mode() == RtmfpRecvFlow::kPaused) flow->SetDeliveryMode(mode);
            flow->Release();
        }
        RtmfpRecvFlow* flow;
        int32_t mode;
    };
    explicit Barrier(uint32_t count) : members(count) {}
    bool Has(RtmfpRecvFlow* flow) const
    {
        for (int32_t h = waiting.FirstHandle(); h > 0; h = waiting.Next(h))
            if (static_cast<Entry*>(waiting.Get(h))->flow == flow) return true;
        return false;
    }
    uint32_t members;
    RtmfpHandleList waiting{RtmfpRetainObject, RtmfpReleaseObject};
};

RtmfpFlowSync::RtmfpFlowSync() = default;

RtmfpFlowSync::~RtmfpFlowSync() { barriers_.Clear(); }

// The first caller for an id sets the member count. With two members, the first flow waits paused;
// the second fills the barrier, both get their modes back and the id is forgotten.
bool RtmfpFlowSync::Add(RtmfpRecvFlow* flow, uint32_t id, uint32_t members)
{
    if (!flow) return false;
    auto* barrier = static_cast<Barrier*>(barriers_.Get(id));
    if (!barrier) {
        barrier = new Barrier(members);
        barriers_.Put(barrier, id);
        barrier->Release();
    }
    // Holds the barrier while clearing its list calls into flows and while the map lets go of it.
    barrier->Retain();
    // A flow arriving twice breaks the barrier: all waiting flows resume, and the call reports
    // false.
    if (barrier->Has(flow)) {
        barrier->waiting.Clear();
        barrier->Release();
        return false;
    }
    // The entry must record the mode before the pause below. Flows in other modes are counted but
    // not paused.
    auto* entry = new Barrier::Entry(flow, flow->Mode());
    if (flow->Mode() == RtmfpRecvFlow::kInOrder) flow->SetDeliveryMode(RtmfpRecvFlow::kPaused);
    barrier->waiting.PushBack(entry);
    entry->Release();
    if (static_cast<uint32_t>(barrier->waiting.Count()) >= barrier->members) {
        barrier->waiting.Clear();
        barriers_.Remove(id);
    }
    barrier->Release();
    return true;
}

int32_t RtmfpFlowSync::Waiting(uint32_t id) const
{
    auto* barrier = static_cast<Barrier*>(barriers_.Get(id));
    return barrier ? barrier->waiting.Count() : 0;
}
