/*
 * Carries messages from the writer to a session and tracks them until the receiver acknowledges
 * them. Open gathers candidate sessions, and the first one that serves is bound, which drops the
 * rest; after that Write cuts messages into numbered fragments in queue_, Schedule enlists the
 * flow with its session, and Transmit puts chunks into the packet being built. Fragments stay
 * queued after they are sent, so OnAck can remove them and lost ones can go out again. A closed
 * flow whose queue has drained gives up its use of the session but keeps its id for a linger time.
 * Methods that call the delegate or let go of sessions hold a reference to the flow meanwhile,
 * because those calls may drop the last one.
 */
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"

#include <algorithm>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFragment.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

namespace {
constexpr uint64_t kOptionReturnAssociation = 0x0a;
constexpr uint64_t kUnlimitedBuffer = UINT64_MAX;

uint32_t FragmentBytes(const void* item) { return static_cast<const RtmfpSendFragment*>(item)->data.Length(); }

RtmfpSendFragment* FragmentAt(const RtmfpHandleList& list, int32_t handle)
{
    return static_cast<RtmfpSendFragment*>(list.Get(handle));
}
} // namespace

RtmfpSendFlow::RtmfpSendFlow(RtmfpInstance* instance, RtmfpFlowDelegate* delegate, const RtmfpBuffer* discriminator,
                             const RtmfpBuffer* options, uint32_t writableThreshold, int32_t priority)
    : RtmfpFlow(instance, delegate), tried_(RtmfpAddressLess, RtmfpAddressEqual), writableThreshold_(writableThreshold),
      priority_(std::clamp<int32_t>(priority, 0, 7)), queue_(FragmentBytes, RtmfpRetainObject, RtmfpReleaseObject)
{
    // An empty discriminator or option list is treated as none, so later code need only test the
    // pointer.
    if (discriminator && discriminator->Length()) discriminator_ = new RtmfpBuffer(discriminator->Data(), discriminator->Length());
    if (options && options->Length()) options_ = new RtmfpBuffer(options->Data(), options->Length());
    candidates_ = new RtmfpSet;
}

RtmfpSendFlow::~RtmfpSendFlow()
{
    if (probeTimer_) probeTimer_->Cancel();
    RtmfpDrop(probeTimer_);
    if (lingerTimer_) lingerTimer_->Cancel();
    RtmfpDrop(lingerTimer_);
    // Fragments the session still counts in flight must not outlive their flow there.
    for (int32_t h = queue_.FirstHandle(); h > 0; h = queue_.Next(h)) {
        RtmfpSendFragment* f = FragmentAt(queue_, h);
        if (f->InFlight() && session_) session_->RemoveInFlight(f);
        // Someone else may still hold the fragment, so its pointer back to the dying flow is
        // cleared.
        f->flow = nullptr;
    }
    queue_.Clear();
    DropCandidates();
    RtmfpDrop(discriminator_);
    RtmfpDrop(options_);
}

// Marks the flow as one whose owner wants to hear when it ends without a report from the receiver:
// failed candidates, a failed binding and Abort call the delegate with code 0 only when this flag
// is set. A flow that has already closed returns null.
RtmfpSendFlow* RtmfpSendFlow::MarkUserOwned()
{
    if (!IsOpen()) return nullptr;
    flags_ |= kUserOwned;
    return this;
}

double RtmfpSendFlow::DefaultDeliveryRatio() const
{
    // With nothing queued there is nothing undelivered, so the ratio is 1. With data queued it is
    // 0 until the meter has seen a delivery.
    return queue_.Count() == 0 || MeterDelivered() > 0 ? 1.0 : 0.0;
}

void RtmfpSendFlow::OnAddressChanged()
{
    if (IsOpen()) Delegate()->OnAddressChanged(this, UserData());
}

// ---- opening and binding ----

void RtmfpSendFlow::DropCandidates()
{
    if (!candidates_) return;
    RtmfpSet* candidates = candidates_;
    // The field is cleared before any session is let go, so a call that comes back into this flow
    // finds no candidates. The list keeps the sessions alive after the set is released, until each
    // use is returned.
    candidates_ = nullptr;
    RtmfpHandleList list(RtmfpRetainObject, RtmfpReleaseObject);
    candidates->AppendAllTo(list);
    candidates->Release();
    for (int32_t h = list.FirstHandle(); h > 0; h = list.Next(h)) static_cast<RtmfpSession*>(list.Get(h))->ReleaseUse();
}

void RtmfpSendFlow::Open(const RtmfpAddress* const* addresses, int32_t count, uint32_t firstDelay, uint32_t step)
{
    // Opening ends for good once the flow is bound, closed or stripped of its candidates. Until
    // then a further call may add more addresses.
    if (session_ || !IsOpen() || !candidates_) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    // An open session toward the peer, or at one of the addresses, serves at once.
    RtmfpSession* open = instance_->FindOpenSession(discriminator_, addresses, count);
    if (open) {
        Bind(open);
        return;
    }
    // A record of no family names no place: it is skipped and takes no step of the delays.
    auto usable = [](const RtmfpAddress* a) { return a && a->Family(); };
    if (discriminator_) {
        // One session toward the peer, probed at every address, each a step later.
        RtmfpSession* session = instance_->OpenSession(discriminator_->Data(), discriminator_->Length(), nullptr, 0, 0);
        if (!session) return;
        pool.Add(session);
        uint32_t delay = firstDelay;
        for (int32_t i = 0; i < count; ++i) {
            if (!usable(addresses[i])) continue;
            session->AddCandidateAddress(*addresses[i], delay);
            // With a first delay of 0 and a step of 200, the third usable address is probed at
            // 400.
            delay += step;
        }
        AddCandidate(session);
    } else {
        // No peer to ask for: a session per address not tried yet, each probed a step later.
        uint32_t delay = firstDelay;
        for (int32_t i = 0; i < count; ++i) {
            if (!usable(addresses[i]) || tried_.Contains(addresses[i])) continue;
            auto* copy = new RtmfpAddress(*addresses[i]);
            tried_.Insert(copy);
            copy->Release();
            RtmfpSession* session = instance_->FindOpeningSessionByAddress(*addresses[i]);
            if (session) {
                // A session found here is borrowed, so it gets a reference for the pool and a use
                // for the candidate set. Both branches then leave the same things to be given
                // back.
                session->Retain();
                session->AcquireUse();
            } else {
                session = instance_->OpenSession(nullptr, 0, nullptr, 0, 0);
                if (!session) return;
                session->AddCandidateAddress(*addresses[i], delay);
            }
            pool.Add(session);
            AddCandidate(session);
            delay += step;
        }
    }
    instance_->AddOpeningFlow(this);
}

// Keeps one use per candidate session, however often it is offered. A second one is returned at
// once; otherwise the use would never be released, as DropCandidates returns just one for each
// member.
void RtmfpSendFlow::AddCandidate(RtmfpSession* session)
{
    // The candidate set keeps the use of the session its opener took.
    if (candidates_->Contains(session)) session->ReleaseUse();
    else candidates_->Insert(session);
}

void RtmfpSendFlow::OnSessionProgress(RtmfpSession* session, RtmfpSession* other)
{
    if (session_ || !session) return;
    if (other && other != session && IsCandidate(session)) {
        // Another session already reaches the peer this one found: that one serves, and this one
        // loses the use the flow held (closing it when nothing else holds it).
        Retain();
        if (other->GetState() == RtmfpSession::kOpen) {
            Bind(other);
        } else {
            // The other session joins before this one leaves, so the candidate set does not run
            // empty in between. If it was a candidate already, AddCandidate hands the new use
            // straight back.
            other->AcquireUse();
            AddCandidate(other);
            // The set's reference may be the last, and the session is still needed for ReleaseUse.
            session->Retain();
            candidates_->RemoveElement(session);
            session->ReleaseUse();
            session->Release();
        }
        Release();
        return;
    }
    if (session->GetState() != RtmfpSession::kOpen) return;
    // A session that this flow did not open can serve it too, if it reached the wanted peer or an
    // address the flow has tried.
    bool concerns = IsCandidate(session) ||
                    (discriminator_ && session->MatchesEndpointDiscriminator(discriminator_->Data(), discriminator_->Length())) ||
                    tried_.Contains(&session->FarAddress());
    if (concerns) Bind(session);
}

void RtmfpSendFlow::OnCandidateFailed(RtmfpSession* session)
{
    if (!candidates_ || !candidates_->Contains(session)) return;
    Retain();
    candidates_->RemoveElement(session);
    // The set's use of the session goes with it.
    session->ReleaseUse();
    // Losing the last candidate ends the flow. It is marked closed before the delegate hears of
    // it, so IsOpen is already false inside the callback.
    if (candidates_->Count() == 0 && IsOpen()) {
        instance_->RemoveOpeningFlow(this);
        flags_ &= ~kOpen;
        DropCandidates();
        if (flags_ & kUserOwned) Delegate()->OnException(this, UserData(), 0);
    }
    Release();
}

// Ties the flow to one session and ends the search. The flow takes its own use first, because the
// session is often a candidate and DropCandidates returns that other use; in the opposite order
// the count could fall to zero in between. A negative id means the session could not take the
// flow, which then closes and unbinds.
void RtmfpSendFlow::Bind(RtmfpSession* session)
{
    Retain();
    session->AcquireUse();
    BindSession(session);
    int32_t id = session->AddSendFlow(this);
    if (id < 0) {
        if (IsOpen()) {
            flags_ &= ~kOpen;
            Unbind();
            if (flags_ & kUserOwned) Delegate()->OnException(this, UserData(), 0);
        }
    } else {
        flowId_ = static_cast<uint32_t>(id);
    }
    DropCandidates();
    tried_.Clear();
    // A writable request made before there was a session could not be posted then, so it is tried
    // again here.
    PostWritableIfDue();
    instance_->RemoveOpeningFlow(this);
    Release();
}

// Takes the flow out of its session's table and returns its use. kLingering doubles as the record
// that the use has been given back: OnAck sets it when the queue drains, and this method then
// skips ReleaseUse, so the use is not returned twice. session_ stays set, but with a zero flowId_
// Schedule does nothing.
void RtmfpSendFlow::Unbind()
{
    if (!session_) return;
    RtmfpSession* session = session_;
    session->Retain();
    if (flowId_) session->RemoveSendFlow(this, flowId_);
    flowId_ = 0;
    if (!(flags_ & kLingering)) session->ReleaseUse();
    flags_ |= kLingering;
    session->Release();
}

// ---- options ----

bool RtmfpSendFlow::AddOption(uint64_t type, const uint8_t* bytes, uint32_t length)
{
    // Options are fixed once the first fragment has taken a sequence number, since Write sizes
    // fragments around them.
    if (nextSequence_ != 1) return false;
    if (!options_) options_ = new RtmfpBuffer;
    if (RtmfpAppendOption(type, bytes, length, *options_)) return true;
    // A buffer created for a failed option is dropped again, because WriteChunk takes a non-null
    // options_ to mean there is something to send.
    if (!options_->Length()) RtmfpDrop(options_);
    return false;
}

// Tells the far end which of its flows this one answers, by sending that flow's wire id as an
// option. Both flows must belong to the same open session, as the id is meaningful only there, and
// nothing may have been written yet.
bool RtmfpSendFlow::SetReturnAssociation(RtmfpRecvFlow* flow)
{
    if (!flow || !session_ || session_->GetState() != RtmfpSession::kOpen || flow->Session() != session_ ||
        nextSequence_ != 1)
        return false;
    uint8_t vlu[kRtmfpMaxVluLength];
    int n = RtmfpWriteVlu(flow->WireId(), vlu);
    return AddOption(kOptionReturnAssociation, vlu, static_cast<uint32_t>(n));
}

// ---- sending ----

void RtmfpSendFlow::Schedule()
{
    if (!session_ || !flowId_) return;
    // A flow with a full receive window is not enlisted; OnAck and OnFragmentLost call again when
    // room appears. Two cases pass regardless: a window of zero, so that Transmit can start the
    // probe timer, and a received exception, so that the abandoned fragments can still be
    // announced.
    if (bytesInFlight_ < receiverBuffer_ || receiverBuffer_ == 0 || (flags_ & kExceptionReceived))
        session_->EnqueueSendFlow(this, priority_);
}

bool RtmfpSendFlow::Write(const uint8_t* bytes, uint32_t length, const int32_t* lifetimes)
{
    if (!IsOpen() || !session_ || session_->GetState() != RtmfpSession::kOpen || (!bytes && length)) return false;
    // Leaves room for the options and the one-byte zero that ends them: 20 bytes of options shrink
    // each fragment by 21. The inner minimum keeps at least one data byte per fragment, without
    // which the loop would not advance.
    uint32_t size = options_ ? kFragmentSize - 1 - std::min(options_->Length(), kFragmentSize - 2) : kFragmentSize;
    auto* message = new RtmfpMessageLifetimes(lifetimes);
    uint64_t now = instance_->Now();
    uint32_t offset = 0;
    // The body runs at least once, so an empty message still becomes one fragment.
    do {
        uint32_t n = std::min(size, length - offset);
        // With a size of 1000, 2500 bytes become a first fragment of 1000, a middle one of 1000
        // and a last one of 500. A message that fits whole has position 0.
        uint8_t position = length <= size ? 0
                           : offset == 0 ? kRtmfpFragmentFirst
                           : offset + n == length ? kRtmfpFragmentLast
                                                  : kRtmfpFragmentMiddle;
        auto* fragment = new RtmfpSendFragment(bytes ? bytes + offset : nullptr, n, nextSequence_++, this, position,
                                               message, now);
        queue_.PushBack(fragment);
        fragment->Release();
        offset += n;
    } while (offset < length);
    // From here on the fragments alone keep the shared lifetimes object alive.
    message->Release();
    Schedule();
    return true;
}

void RtmfpSendFlow::AbandonInQueue(RtmfpSendFragment* fragment)
{
    // The flag makes the meter count each fragment once, although Transmit may pass the same one
    // many times.
    if (!(fragment->flags & kRtmfpFragmentAbandoned)) {
        MeterUpdate(0, 0, 1, instance_->Now());
        fragment->flags |= kRtmfpFragmentAbandoned;
    }
}

int RtmfpSendFlow::Transmit(uint64_t now)
{
    // The receiver's buffer is full; a closed one is probed.
    if (bytesInFlight_ >= receiverBuffer_ && !(flags_ & kExceptionReceived)) {
        if (receiverBuffer_ == 0 && !probeTimer_ && !(flags_ & kLingering) && session_ &&
            session_->GetState() == RtmfpSession::kOpen) {
            // Zero makes the first run of ProbeTimer start from its shortest interval.
            probeInterval_ = 0;
            probeTimer_ = instance_->CreateTimer(0, 0, ProbeTimer, this, true);
        }
        return kNothingToSend;
    }
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    // The leading phase gives up expired messages ahead of everything in flight.
    int32_t h = queue_.FirstHandle();
    RtmfpSendFragment* leadingAbandoned = nullptr;
    int32_t leadingHandle = -1;
    bool wrote = false, failed = false;
    uint64_t lastWritten = 0;
    while (h > 0) {
        RtmfpSendFragment* f = FragmentAt(queue_, h);
        int32_t next = queue_.Next(h);
        if (f->InFlight()) break;
        if (!f->IsAbandoned(now)) break;
        AbandonInQueue(f);
        forwardSequence_ = std::max(forwardSequence_, f->sequence);
        // Only the newest expired fragment stays, to carry the new forward sequence if nothing
        // else does. With 5, 6 and 7 expired and 8 live, 5 and 6 are removed, 7 remains and
        // forwardSequence_ becomes 7.
        if (leadingHandle > 0) queue_.Remove(leadingHandle);
        leadingAbandoned = f;
        leadingHandle = h;
        h = next;
    }
    // Everything else that is not in flight goes out while the packet has room.
    for (; h > 0; h = queue_.Next(h)) {
        RtmfpSendFragment* f = FragmentAt(queue_, h);
        if (f->InFlight()) continue;
        // Behind a fragment that is still awaited, an expired one is only marked. It stays queued,
        // and forwardSequence_ does not move past it until it reaches the front.
        if (f->IsAbandoned(now)) {
            AbandonInQueue(f);
            continue;
        }
        // The short chunk form leaves out flow id, sequence and forward offset, so it is used only
        // when this number directly follows the one written just before in the same call.
        bool next = wrote && f->sequence == lastWritten + 1;
        if (!WriteChunk(f, now, next, wrote)) {
            failed = true;
            break;
        }
        wrote = true;
        lastWritten = f->sequence;
    }
    if (failed) return wrote ? kWrote : kBlocked;
    // Only abandoned fragments ahead: the newest of them moves the receiver past them all.
    if (!wrote && leadingAbandoned && !leadingAbandoned->InFlight())
        return 1 + (WriteChunk(leadingAbandoned, now, false, false) ? 1 : 0);
    return wrote ? kWrote : kNothingToSend;
}

// Writes one fragment as a chunk and enters it in the session's in-flight record. When any step
// fails, the part already written is cancelled and false is returned; bytesInFlight_ has not been
// touched by then, so the fragment can simply be tried in a later packet.
bool RtmfpSendFlow::WriteChunk(RtmfpSendFragment* fragment, uint64_t now, bool next, bool notFirst)
{
    RtmfpInstance& in = *instance_;
    uint8_t flags = fragment->flags;
    // Options go with the first chunk of each call until an acknowledgement drops them, so losing
    // one packet does not lose them.
    if (options_ && !notFirst) flags |= kRtmfpFragmentOptions;
    bool ok = in.BeginChunk(next ? kRtmfpChunkNextUserData : kRtmfpChunkUserData) && in.AppendToChunk(&flags, 1);
    // The last value is how far the forward sequence lies behind this fragment: number 10 with a
    // forward sequence of 7 sends 3. The minimum keeps the unsigned subtraction from wrapping.
    if (ok && !next)
        ok = in.AppendVluToChunk(flowId_) && in.AppendVluToChunk(fragment->sequence) &&
             in.AppendVluToChunk(fragment->sequence - std::min(forwardSequence_, fragment->sequence));
    if (ok && (flags & kRtmfpFragmentOptions)) ok = in.AppendToChunk(options_->Data(), options_->Length()) && in.AppendVluToChunk(0);
    uint32_t dataBytes = 0;
    // An abandoned fragment sends its header alone and takes nothing from the receiver's window.
    if (ok && !(flags & kRtmfpFragmentAbandoned)) {
        ok = in.AppendToChunk(fragment->data.Data(), fragment->data.Length());
        dataBytes = fragment->data.Length();
    }
    if (ok) {
        fragment->chunkSize = in.ChunkBodyLength();
        fragment->bytesInFlight = dataBytes;
        ok = session_->AddInFlight(fragment);
    }
    if (!ok) {
        in.CancelChunk();
        return false;
    }
    fragment->OnTransmitted(now, session_->PacketCounter());
    bytesInFlight_ += dataBytes;
    if (priority_ >= 4) {
        in.OrFlags(kRtmfpFlagTimeCritical);
        session_->MarkTimeCriticalSend(now);
    }
    return true;
}

bool RtmfpSendFlow::IsWritable() const
{
    // queue_ also holds what was sent but not acknowledged, so the threshold limits unsent and
    // unconfirmed bytes together. A threshold of 0 makes the flow never writable.
    return session_ && session_->GetState() == RtmfpSession::kOpen && IsOpen() && queue_.Total() < writableThreshold_;
}

void RtmfpSendFlow::PostWritableIfDue()
{
    // kWritablePosted keeps a single work item pending, however many acknowledgements arrive
    // before DeliverWritable clears it.
    if ((flags_ & kWritableWanted) && !(flags_ & kWritablePosted) && IsWritable()) {
        flags_ |= kWritablePosted;
        instance_->PostWork(kRtmfpWorkSendFlow, this, true, 0);
    }
}

void RtmfpSendFlow::RequestWritable()
{
    flags_ |= kWritableWanted;
    PostWritableIfDue();
}

void RtmfpSendFlow::DeliverWritable()
{
    Retain();
    // The delegate is asked again and again until it returns false, the queue reaches the
    // threshold or the flow stops being writable otherwise. In the latter cases the wish stays
    // set, and OnAck posts new work once there is room.
    while ((flags_ & kWritableWanted) && IsWritable()) {
        bool again = Delegate()->OnWritable(this, UserData());
        // The return value has the last word: false also cancels a RequestWritable made inside the
        // callback.
        if (again) flags_ |= kWritableWanted;
        else flags_ &= ~kWritableWanted;
        if (!again) break;
    }
    flags_ &= ~kWritablePosted;
    instance_->PostWork(kRtmfpWorkDone, this, false, 0);
    Release();
}

// ---- acknowledgements ----

void RtmfpSendFlow::Acknowledge(int32_t handle, uint64_t* largestPacket, uint64_t& bytes, uint64_t& messages)
{
    RtmfpSendFragment* f = FragmentAt(queue_, handle);
    if (largestPacket && f->packet > *largestPacket) *largestPacket = f->packet;
    // A fragment reported lost earlier has already given its bytes back, so only one still in
    // flight is subtracted.
    if (f->InFlight()) {
        bytesInFlight_ -= std::min<uint64_t>(bytesInFlight_, f->bytesInFlight);
        if (session_) session_->RemoveInFlight(f);
    }
    bytes += f->data.Length();
    uint8_t position = f->flags & kRtmfpFragmentPositionMask;
    // A message is counted when its closing fragment is acknowledged, that is the last one or a
    // whole message in one piece. Abandoned fragments do not count.
    if (!(f->flags & kRtmfpFragmentAbandoned) && (position == 0 || position == kRtmfpFragmentLast)) ++messages;
    queue_.Remove(handle);
}

bool RtmfpSendFlow::OnAck(uint8_t type, uint64_t receiverBuffer, uint64_t cumulative, const uint8_t* data,
                          const uint8_t* end, uint64_t* largestPacket)
{
    // The cumulative part; one that names what was never sent voids the whole chunk.
    if (cumulative >= nextSequence_) return false;
    Retain();
    // An acknowledgement shows that the receiver knows the flow, so its options need no repeating
    // and later messages can use full-size fragments.
    RtmfpDrop(options_);
    receiverBuffer_ = receiverBuffer;
    if (receiverBuffer_ != 0 && probeTimer_) {
        probeTimer_->Cancel();
        RtmfpDrop(probeTimer_);
    }
    forwardSequence_ = std::max(forwardSequence_, cumulative);
    uint64_t bytes = 0, messages = 0;
    int32_t h = queue_.FirstHandle();
    while (h > 0 && FragmentAt(queue_, h)->sequence <= cumulative) {
        int32_t next = queue_.Next(h);
        Acknowledge(h, largestPacket, bytes, messages);
        h = next;
    }
    // The numbers past the cumulative one, walked in step with the queue.
    auto acknowledgeRange = [&](uint64_t low, uint64_t high) {
        while (h > 0 && FragmentAt(queue_, h)->sequence < low) h = queue_.Next(h);
        while (h > 0 && FragmentAt(queue_, h)->sequence <= high) {
            int32_t next = queue_.Next(h);
            Acknowledge(h, largestPacket, bytes, messages);
            h = next;
        }
    };
    if (type == kRtmfpChunkAckBitmap) {
        for (uint64_t j = 0; data && data + j < end && h > 0; ++j)
            for (int k = 0; k < 8; ++k)
                if (data[j] & (1 << k)) {
                    // Bit 0 stands for cumulative + 2, because cumulative + 1 is known to be
                    // missing. With a cumulative number of 10, a first byte of 0x05 acknowledges
                    // 12 and 14.
                    uint64_t n = cumulative + 2 + 8 * j + static_cast<uint64_t>(k);
                    acknowledgeRange(n, n);
                }
    } else {
        uint64_t b = cumulative;
        const uint8_t* p = data;
        while (p && p < end && h > 0) {
            uint64_t holes, received;
            int n = RtmfpReadVlu(p, &holes, end);
            if (!n) break;
            int m = RtmfpReadVlu(p + n, &received, end);
            if (!m) break;
            p += n + m;
            // Both counts are stored less one. From b = 10, the pair 0, 2 means 11 is missing and
            // 12 to 14 arrived; a following pair 1, 0 then acknowledges 17. A pair that would run
            // past 64 bits ends the walk, while what earlier pairs acknowledged stands.
            if (holes > UINT64_MAX - b - 2 || received > UINT64_MAX - (b + holes + 2)) break;
            uint64_t low = b + holes + 2, high = low + received;
            acknowledgeRange(low, high);
            b = high;
        }
    }
    uint64_t now = instance_->Now();
    MeterUpdate(bytes, messages, 0, now);
    PostWritableIfDue();
    if (!IsOpen() && !(flags_ & kLingering) && session_ && session_->GetState() == RtmfpSession::kOpen &&
        queue_.Count() == 0) {
        // The closed flow has nothing left to deliver, so the session may close if nobody else
        // uses it. The id stays taken until LingerTimer runs.
        lingerTimer_ = instance_->CreateTimer(kLingerTime, 0, LingerTimer, this, true);
        flags_ |= kLingering;
        session_->ReleaseUse();
    }
    Schedule();
    Release();
    return true;
}

// Handles the receiver's refusal of the flow; repeated reports change nothing. Close runs first,
// so the final fragment it may queue is abandoned with the rest. Schedule then gets past the
// window check thanks to kExceptionReceived, and Transmit moves the receiver beyond everything
// abandoned.
bool RtmfpSendFlow::OnException(uint64_t code)
{
    if (flags_ & kExceptionReceived) return true;
    flags_ |= kExceptionReceived;
    Retain();
    if (IsOpen()) {
        Close();
        Delegate()->OnException(this, UserData(), code);
    }
    for (int32_t h = queue_.FirstHandle(); h > 0; h = queue_.Next(h)) FragmentAt(queue_, h)->MarkAbandoned();
    Schedule();
    Release();
    return true;
}

void RtmfpSendFlow::OnFragmentLost(RtmfpSendFragment* fragment)
{
    // The fragment itself stays in the queue, where a later Transmit sends it again unless it has
    // expired by then.
    bytesInFlight_ -= std::min<uint64_t>(bytesInFlight_, fragment->bytesInFlight);
    Schedule();
}

// ---- timers ----

void RtmfpSendFlow::ProbeTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpSendFlow*>(user);
    RtmfpSession* session = self->session_;
    // Probing is needed only while the window is closed on a live flow. Dropping the timer lets
    // Transmit start a new one if the window closes again.
    if (self->receiverBuffer_ != 0 || !session || session->GetState() != RtmfpSession::kOpen ||
        (self->flags_ & (kLingering | kExceptionReceived))) {
        timer->Cancel();
        if (self->probeTimer_ == timer) RtmfpDrop(self->probeTimer_);
        return;
    }
    uint8_t vlu[kRtmfpMaxVluLength];
    int n = RtmfpWriteVlu(self->flowId_, vlu);
    session->SendControlChunk(kRtmfpChunkBufferProbe, vlu, static_cast<uint32_t>(n));
    // The wait grows by about the square root of two: 1000, 1414, 1999, 2826 and so on up to the
    // largest interval. The product is formed in 64 bits so it cannot overflow.
    uint32_t interval = self->probeInterval_ < 1000
                            ? 1000
                            : std::min<uint32_t>(static_cast<uint32_t>(uint64_t(self->probeInterval_) * 1414 / 1000),
                                                 kLargestProbeInterval);
    // Applied after the cap, so a long retransmit timeout can push the wait beyond the largest
    // interval.
    self->probeInterval_ = std::max(interval, session->EffectiveRetransmitTimeout());
    timer->SetDue(now + self->probeInterval_);
}

void RtmfpSendFlow::LingerTimer(RtmfpTimer*, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpSendFlow*>(user);
    RtmfpDrop(self->lingerTimer_);
    // Only the id is left to give back; the use of the session went when the linger began.
    if (self->session_ && self->flowId_) self->session_->RemoveSendFlow(self, self->flowId_);
    self->flowId_ = 0;
}

// ---- ending ----

void RtmfpSendFlow::Close()
{
    if (!IsOpen()) return;
    Retain();
    flags_ &= ~kOpen;
    if (!session_) {
        DropCandidates();
        instance_->RemoveOpeningFlow(this);
    } else if (session_->GetState() == RtmfpSession::kOpen && nextSequence_ > 1) {
        // The final flag travels with the last message when that has not left yet.
        RtmfpSendFragment* last = static_cast<RtmfpSendFragment*>(queue_.Last());
        if (last && last->transmissions == 0 && last->sequence == nextSequence_ - 1) {
            last->flags |= kRtmfpFragmentFinal;
        } else {
            // The last message is already sent or acknowledged, so an empty fragment with a number
            // of its own carries the mark. It is flagged abandoned from the start because it has
            // no data to deliver.
            auto* none = new RtmfpMessageLifetimes(nullptr);
            auto* final = new RtmfpSendFragment(nullptr, 0, nextSequence_++, this,
                                                kRtmfpFragmentFinal | kRtmfpFragmentAbandoned, none, instance_->Now());
            none->Release();
            queue_.PushBack(final);
            final->Release();
        }
        Schedule();
    } else {
        Unbind();
    }
    Release();
}

void RtmfpSendFlow::Abort()
{
    Retain();
    if (IsOpen()) {
        Close();
        if (flags_ & kUserOwned) Delegate()->OnException(this, UserData(), 0);
    }
    // The session is going: it forgets every fragment it counted and this flow's id.
    for (int32_t h = queue_.FirstHandle(); h > 0; h = queue_.Next(h)) FragmentAt(queue_, h)->inFlightHandle = -1;
    bytesInFlight_ = 0;
    flowId_ = 0;
    // Set without ReleaseUse, as the session itself is ending. It keeps later calls from returning
    // the use, starting a probe or beginning a linger.
    flags_ |= kLingering;
    if (probeTimer_) probeTimer_->Cancel();
    RtmfpDrop(probeTimer_);
    if (lingerTimer_) lingerTimer_->Cancel();
    RtmfpDrop(lingerTimer_);
    Release();
}
