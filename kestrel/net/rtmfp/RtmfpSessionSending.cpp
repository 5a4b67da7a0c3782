// A session's share of reliable delivery: packets from send opportunities (acknowledgements
// first, then data from its flows by priority), the in-flight record, delayed and immediate
// acknowledgements, User Data and acknowledgement chunks handed to the flows, loss detection by
// repeated acknowledgement, the retransmission timer, round-trip timing and the time-critical
// notifications.
#include <algorithm>

#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFragment.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

namespace {
constexpr uint32_t kDelayedAck = 200;
// SendFromQueue refuses once packetsSinceAck_ is greater than this, so a count of 5 still lets a
// sixth data packet out and a count of 6 holds the next one.
constexpr uint32_t kMaxPacketsPerAck = 5;
constexpr uint32_t kTimeCriticalPeriod = 800;
constexpr uint64_t kOptionMetadata = 0x00;
constexpr uint64_t kOptionReturnAssociation = 0x0a;
constexpr uint64_t kFirstIgnoredOption = 8192;
// SendPacket fills the packet from the queue of the priority it was asked for, so an opportunity
// requested for acknowledgements can also carry data from queue 3.
constexpr int32_t kAckPriority = 3;
} // namespace

// ---- flows ----

int32_t RtmfpSession::AddSendFlow(RtmfpSendFlow* flow) { return sendFlows_.PushBack(flow); }

// Takes the flow out of the priority queues as well as the table, so no later send opportunity
// finds it. The slot is compared with the flow itself, because a handle in use may belong to
// another flow.
void RtmfpSession::RemoveSendFlow(RtmfpSendFlow* flow, uint32_t id)
{
    int32_t h = static_cast<int32_t>(id);
    if (id > 0x7FFFFFFF || !sendFlows_.InUse(h) || sendFlows_.Get(h) != flow) return;
    for (RtmfpHandleList& queue : sendQueues_) {
        int32_t q = queue.Find(flow);
        if (q > 0) queue.Remove(q);
    }
    sendFlows_.Remove(h);
}

// Handles are 32-bit and ids 64-bit, so large ids are refused before the cast: 0x100000001 would
// otherwise narrow to handle 1 and reach another flow.
RtmfpSendFlow* RtmfpSession::SendFlowById(uint64_t id) const
{
    if (id > 0x7FFFFFFF) return nullptr;
    return static_cast<RtmfpSendFlow*>(sendFlows_.Get(static_cast<int32_t>(id)));
}

RtmfpRecvFlow* RtmfpSession::RecvFlowById(uint64_t id) const { return static_cast<RtmfpRecvFlow*>(recvFlows_.Get(id)); }

// Does nothing unless the map still holds this very flow, which makes a call after DropFlows has
// emptied the map harmless.
void RtmfpSession::RemoveRecvFlow(uint64_t id, RtmfpRecvFlow* flow)
{
    if (recvFlows_.Get(id) != flow) return;
    flowsToAck_.RemoveElement(flow);
    recvFlows_.Remove(id);
}

void RtmfpSession::DropFlows()
{
    // Everything in flight and every pending acknowledgement goes, then the flows themselves.
    CancelTimer(delayedAckTimer_);
    // The timer field tells whether this session was counted, so it is tested before the timer is
    // cancelled. The second test keeps the unsigned count from wrapping below zero.
    if (timeCriticalSendTimer_ && instance_->timeCriticalSenders) --instance_->timeCriticalSenders;
    CancelTimer(timeCriticalSendTimer_);
    if (timeCriticalReceiveTimer_ && instance_->timeCriticalReceivers) --instance_->timeCriticalReceivers;
    CancelTimer(timeCriticalReceiveTimer_);
    inFlight_.Clear();
    flowsToAck_.Clear();
    for (RtmfpHandleList& queue : sendQueues_) queue.Clear();
    // The flows move to a retaining local list and the map is emptied before they are told. They
    // stay alive through the callback, and a flow that calls back into the session finds itself
    // already gone.
    RtmfpHandleList receivers(RtmfpRetainObject, RtmfpReleaseObject);
    recvFlows_.ForEach(
        [](void* entry, void* list) {
            static_cast<RtmfpHandleList*>(list)->PushBack(static_cast<RtmfpUInt64MapEntry*>(entry)->Value());
            return true;
        },
        &receivers);
    recvFlows_.Clear();
    for (int32_t h = receivers.FirstHandle(); h > 0; h = receivers.Next(h))
        static_cast<RtmfpRecvFlow*>(receivers.Get(h))->OnSessionClosing();
    RtmfpHandleList senders(RtmfpRetainObject, RtmfpReleaseObject);
    senders.AppendAll(sendFlows_);
    sendFlows_.Clear();
    for (int32_t h = senders.FirstHandle(); h > 0; h = senders.Next(h))
        static_cast<RtmfpSendFlow*>(senders.Get(h))->Abort();
}

void RtmfpSession::TellFlowsAddressChanged()
{
    // A copy is walked, so a flow that removes itself or another in its callback does not disturb
    // the loop.
    RtmfpHandleList senders(RtmfpRetainObject, RtmfpReleaseObject);
    senders.AppendAll(sendFlows_);
    for (int32_t h = senders.FirstHandle(); h > 0; h = senders.Next(h))
        static_cast<RtmfpSendFlow*>(senders.Get(h))->OnAddressChanged();
    recvFlows_.SafeForEachEntry(
        [](uint64_t, RtmfpRefObject* value, void*) {
            static_cast<RtmfpRecvFlow*>(value)->OnAddressChanged();
            return true;
        },
        nullptr);
}

void RtmfpSession::SetKeepalive(uint32_t ms)
{
    keepaliveInterval_ = ms;
    // The timer is made due at once, so a new interval does not first wait out the old due time.
    if (keepaliveTimer_) keepaliveTimer_->SetDue(instance_->Now());
}

// ---- sending ----

bool RtmfpSession::EnqueueSendFlow(RtmfpSendFlow* flow, int32_t priority)
{
    if (!flow || priority < 0 || priority > 7) return false;
    RtmfpHandleList& queue = sendQueues_[priority];
    // A flow that already waits keeps its place in the queue instead of being added twice.
    if (queue.Find(flow) < 0 && queue.PushBack(flow) < 0) return false;
    // With a full window the flow just stays queued and the call still succeeds; DetectLoss asks
    // for opportunities again when acknowledgements come in.
    if (congestion_.congestionWindow > FlightSize() || onePacketPastWindow_) return RequestSendOpportunities();
    return true;
}

bool RtmfpSession::RequestSendOpportunities()
{
    // Asks from the highest priority down. The first refusal ends the walk, leaving lower queues
    // without a request.
    for (int p = 7; p >= 0; --p)
        if (sendQueues_[p].Count() > 0 && !instance_->RequestSend(this, p, interfaceId_)) return false;
    return true;
}

// Appends at the back, so the list stays in sending order, which DetectLoss relies on when it
// stops at the first newer packet. The stored handle lets RemoveInFlight go straight to the entry.
bool RtmfpSession::AddInFlight(RtmfpSendFragment* fragment)
{
    if (fragment->InFlight()) return false;
    int32_t h = inFlight_.PushBack(fragment);
    if (h < 0) return false;
    fragment->inFlightHandle = h;
    return true;
}

bool RtmfpSession::RemoveInFlight(RtmfpSendFragment* fragment)
{
    if (!fragment->InFlight()) return false;
    int32_t h = fragment->inFlightHandle;
    fragment->inFlightHandle = -1;
    // The handle can be stale, for example after DropFlows cleared the list without touching the
    // fragments, so the slot must still hold this fragment before it is removed.
    if (!inFlight_.InUse(h) || inFlight_.Get(h) != fragment) return false;
    inFlight_.Remove(h);
    return true;
}

// Returns whether a write was tried, not whether one succeeded. A flow whose WriteAck fails stays
// in the set, and the loop stops there so that a later packet can take it up.
bool RtmfpSession::WriteAcks()
{
    bool attempted = false;
    while (flowsToAck_.Count() > 0) {
        auto* flow = static_cast<RtmfpRecvFlow*>(flowsToAck_.First());
        attempted = true;
        if (!flow->WriteAck()) break;
        flowsToAck_.RemoveElement(flow);
    }
    return attempted;
}

int RtmfpSession::SendPacket(int32_t interfaceId, int32_t, int32_t priority)
{
    RtmfpInstance& in = *instance_;
    if (interfaceId != interfaceId_ || state_ != kOpen) {
        // A session that is not open has no use for its queue, so the flows waiting at this
        // priority are dropped; a mere interface mismatch leaves them queued.
        if (state_ != kOpen && priority >= 0 && priority < 8) sendQueues_[priority].Clear();
        return kNothingSent;
    }
    // The flows called below may give up the last outside reference to the session, so it holds
    // itself until the packet is done.
    Retain();
    uint64_t now = in.Now();
    in.BeginPacket(RtmfpInstance::kSessionPacketLimit, false);
    // Acknowledgements first.
    bool wroteAcks = false;
    if (acknowledgeNow_ && flowsToAck_.Count() > 0) {
        wroteAcks = WriteAcks();
        if (wroteAcks) lastAckSent_ = now;
    }
    bool ackInPacket = in.Packet().length > 0;
    // Data, with any acknowledgement riding along.
    bool sentData = SendFromQueue(priority);
    // When there was no hurry, acknowledgements are added after the data and take what room is
    // left, which spares a packet of their own. Stamping lastAckSent_ also pushes the delayed
    // timer back.
    if (sentData) {
        ArmRetransmission();
        if (!acknowledgeNow_ && flowsToAck_.Count() > 0 && WriteAcks()) lastAckSent_ = now;
    }
    // The urgent state ends only when no flow is left waiting; a flow that did not fit keeps it
    // set for the next packet.
    if (flowsToAck_.Count() == 0) acknowledgeNow_ = dataReceivedSinceAck_ = false;
    // The packet area belongs to the instance, so a packet that stayed empty is closed again here
    // rather than sent.
    if (!ackInPacket && !sentData && in.Packet().length == 0) {
        in.Packet().open = false;
        Release();
        return kNothingSent;
    }
    if (PrepareHeader(true) && in.FinishPacket(crypto_, farId_)) in.SendFinished(farAddress_, interfaceId_);
    Release();
    return kSentMore;
}

bool RtmfpSession::SendFromQueue(int32_t priority)
{
    // A full window stops data unless onePacketPastWindow_ grants one packet beyond it. The grant
    // is used up further down, once a packet has really been produced.
    if (FlightSize() >= congestion_.congestionWindow && !onePacketPastWindow_) return false;
    if (packetsSinceAck_ > kMaxPacketsPerAck) return false;
    RtmfpHandleList& queue = sendQueues_[priority];
    uint64_t now = instance_->Now();
    while (queue.Count() > 0) {
        int32_t h = queue.FirstHandle();
        auto* flow = static_cast<RtmfpSendFlow*>(queue.Get(h));
        // Transmit may take the flow out of the queue, so a reference is held across the call and
        // the queue is searched again afterwards instead of trusting h.
        flow->Retain();
        int result = flow->Transmit(now);
        flow->Release();
        // A flow with nothing to send leaves the queue and the next one gets its turn within the
        // same opportunity.
        if (result == RtmfpSendFlow::kNothingToSend) {
            int32_t again = queue.Find(flow);
            if (again > 0) queue.Remove(again);
            continue;
        }
        // A blocked flow keeps its place at the front, and no other flow is tried this time.
        if (result == RtmfpSendFlow::kBlocked) return false;
        // Moving the sender to the back shares the priority in turn: with A, B, C waiting, A sends
        // and the queue becomes B, C, A.
        int32_t again = queue.Find(flow);
        if (again > 0) queue.MoveToBack(again);
        ++packetCounter_;
        ++packetsSinceAck_;
        onePacketPastWindow_ = false;
        return true;
    }
    return false;
}

// A time-critical period lasts while its last event is less than 800 ms old; the instance
// counts the sessions whose period runs.
void RtmfpSession::StartPeriod(RtmfpTimer*& timer, uint64_t& last, uint64_t& count, uint64_t now,
                               RtmfpTimer::Callback callback)
{
    // A running period only has its last event moved; the timer is left alone and finds the new
    // end itself when it fires. With events at 1000 and 1500, it fires at 1800, is set to 2300 and
    // ends the period there.
    last = now;
    if (timer) return;
    timer = instance_->CreateTimer(kTimeCriticalPeriod, 0, callback, this, true);
    ++count;
}

void RtmfpSession::EndPeriodIfDue(RtmfpTimer* timer, uint64_t now, uint64_t last, RtmfpTimer*& field, uint64_t& count)
{
    uint64_t until = last + kTimeCriticalPeriod;
    if (RtmfpTimeBefore(now, until)) {
        timer->SetDue(until);
        return;
    }
    if (count) --count;
    // StartPeriod takes a set field for a running period, so the field has to be given up here for
    // the next event to be counted again.
    RtmfpDrop(field);
}

void RtmfpSession::MarkTimeCriticalSend(uint64_t now)
{
    StartPeriod(timeCriticalSendTimer_, lastTimeCriticalSend_, instance_->timeCriticalSenders, now,
                TimeCriticalSendTimer);
}

void RtmfpSession::TimeCriticalSendTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    self->EndPeriodIfDue(timer, now, self->lastTimeCriticalSend_, self->timeCriticalSendTimer_,
                         self->instance_->timeCriticalSenders);
}

void RtmfpSession::NoteTimeCriticalReceive(uint64_t now)
{
    StartPeriod(timeCriticalReceiveTimer_, lastTimeCriticalReceive_, instance_->timeCriticalReceivers, now,
                TimeCriticalReceiveTimer);
}

void RtmfpSession::TimeCriticalReceiveTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    self->EndPeriodIfDue(timer, now, self->lastTimeCriticalReceive_, self->timeCriticalReceiveTimer_,
                         self->instance_->timeCriticalReceivers);
}

void RtmfpSession::MeasureRtt(uint64_t now)
{
    RtmfpPacketArea& packet = instance_->Packet();
    // An echo seen before gives no new sample: measured again at a later time, the same echo would
    // make the round trip look longer than it was.
    if (!packet.hasEcho || packet.receivedEcho == lastEchoReceived_) return;
    lastEchoReceived_ = packet.receivedEcho;
    congestion_.Sample(now, packet.receivedEcho);
}

// ---- acknowledgements ----

void RtmfpSession::ScheduleAck(RtmfpRecvFlow* flow)
{
    // The flow may be null, which just schedules for flows already waiting. A flow is entered
    // once, however many fragments it received.
    if (flow && !flowsToAck_.Contains(flow)) flowsToAck_.Insert(flow);
    if (flowsToAck_.Count() == 0) return;
    if (acknowledgeNow_) {
        instance_->RequestSend(this, kAckPriority, interfaceId_);
    } else if (!delayedAckTimer_) {
        // Backdating by one makes the first firing count as due. Started at 1000, the timer fires
        // at 1200 and finds the limit at 1199; an acknowledgement sent at 1100 would move the
        // limit to 1300.
        lastAckSent_ = instance_->Now() - 1;
        delayedAckTimer_ = instance_->CreateTimer(kDelayedAck, 0, DelayedAckTimer, this, true);
    }
}

void RtmfpSession::AcknowledgeNow(RtmfpRecvFlow* flow)
{
    // Set before the call, because ScheduleAck chooses between an immediate request and the
    // delayed timer by this flag.
    acknowledgeNow_ = true;
    ScheduleAck(flow);
}

void RtmfpSession::DelayedAckTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    uint64_t until = self->lastAckSent_ + kDelayedAck;
    if (RtmfpTimeBefore(now, until)) {
        timer->SetDue(until);
        return;
    }
    // Given up before anything else, since ScheduleAck starts a new timer only when the field is
    // empty.
    RtmfpDrop(self->delayedAckTimer_);
    if (self->flowsToAck_.Count() > 0 && self->state_ == kOpen) {
        self->acknowledgeNow_ = true;
        self->instance_->RequestSend(self, kAckPriority, self->interfaceId_);
    }
}

bool RtmfpSession::AcceptUserData(const uint8_t* body, uint32_t length)
{
    if (state_ != kOpen || length == 0) return false;
    const uint8_t* end = body + length;
    // The body is a flag byte followed by three variable-length numbers: flow id, sequence and an
    // offset back from the sequence. What remains is options and data.
    const uint8_t* p = body + 1;
    uint64_t flowId, sequence, offset;
    int n = RtmfpReadVlu(p, &flowId, end);
    if (!n) return false;
    p += n;
    if (!(n = RtmfpReadVlu(p, &sequence, end))) return false;
    p += n;
    if (!(n = RtmfpReadVlu(p, &offset, end))) return false;
    p += n;
    // Keeps the subtraction below from wrapping. Sequence 10 with offset 3 gives a forward point
    // of 7.
    if (offset > sequence) return false;
    return AcceptUserDataFragment(body[0], p, end, flowId, sequence, sequence - offset);
}

bool RtmfpSession::AcceptUserDataFragment(uint8_t flags, const uint8_t* p, const uint8_t* end, uint64_t flowId,
                                          uint64_t sequence, uint64_t forward)
{
    RtmfpInstance& in = *instance_;
    // The option list.
    const uint8_t* metadata = nullptr;
    uint32_t metadataLength = 0;
    bool haveMetadata = false, haveAssociation = false, refused = false;
    uint64_t association = 0;
    // Options run until a marker, and a list that ends without one fails the whole chunk. Unknown
    // types below 8192 cause a new flow to be refused, while higher ones are skipped: 100 refuses,
    // 9000 does not. A flow that already exists is unaffected by either.
    if (flags & kRtmfpFragmentOptions) {
        for (;;) {
            RtmfpOption option;
            if (!RtmfpNextOption(p, end, option)) return false;
            if (option.marker) break;
            if (option.type == kOptionMetadata) {
                metadata = option.value;
                metadataLength = option.length;
                haveMetadata = true;
            } else if (option.type == kOptionReturnAssociation) {
                if (!RtmfpReadVlu(option.value, &association, option.value + option.length)) return false;
                haveAssociation = true;
            } else if (option.type < kFirstIgnoredOption) {
                refused = true;
            }
        }
    }
    // A new flow finds its delegate.
    RtmfpRecvFlow* flow = RecvFlowById(flowId);
    RtmfpReleasePool pool;
    if (!flow) {
        RtmfpMetadataCodec* codec = in.GetMetadataCodec();
        void* decoded = nullptr;
        bool acceptable = false;
        RtmfpFlowDelegate* delegate = nullptr;
        bool isGroupFlow = false;
        // Without metadata, or with a refusing option, acceptable stays false. Metadata that fails
        // to decode is released here and the pointer cleared, so the flow never receives it.
        if (haveMetadata && !refused) {
            bool ok = codec->DecodeMetadata(metadata, metadataLength, &decoded);
            if (!ok && decoded) codec->ReleaseMetadata(decoded);
            if (!ok) decoded = nullptr;
            uint64_t groupIndex;
            // Group flows belong to the group hub, once a group was joined.
            isGroupFlow = ok && codec->GroupIndex(decoded, &groupIndex);
            acceptable = ok && (!isGroupFlow || in.GroupHub());
        }
        RtmfpSendFlow* associated = nullptr;
        // A flow that claims to answer one of ours is accepted only if that flow exists and is
        // open; its delegate then takes precedence over the group hub and the listener.
        if (haveAssociation) {
            associated = SendFlowById(association);
            if (associated && associated->IsOpen()) delegate = associated->Delegate();
            else acceptable = false, associated = nullptr;
        }
        // An answer belongs to the owner of the flow it answers, group flow or not.
        if (!delegate && isGroupFlow && in.GroupHub()) delegate = in.GroupHub();
        if (!delegate) delegate = in.Listener();
        flow = new RtmfpRecvFlow(this, flowId, associated, decoded, decoded != nullptr);
        // The pool holds the creating reference until the method returns, so the flow outlives a
        // callback that removes it from the map. The branch for a known flow retains it for the
        // same reason.
        pool.Add(flow);
        flow->SetDelegate(delegate);
        if (!recvFlows_.Put(flow, flowId)) return false;
        AcquireUse();
        // A refused flow is created and entered in the map too, then closed instead of offered.
        if (acceptable) flow->Offer();
        else flow->Close();
        acknowledgeNow_ = true;
        // Offering or closing the flow can end the session, so the state is checked again before
        // the data is delivered.
        if (state_ != kOpen) return false;
    } else {
        pool.Add(Retain(flow));
    }
    // An abandoned fragment carries no data for the flow, whatever bytes follow, but its sequence
    // and forward point still count.
    uint32_t dataLength = (flags & kRtmfpFragmentAbandoned) ? 0 : static_cast<uint32_t>(end - p);
    if (flow->OnUserData(p, dataLength, flags, sequence, forward, in.Now())) ScheduleAck(flow);
    // The early returns above leave these at the values of the last fragment that got this far.
    userDataSeen_ = true;
    lastUserDataFlow_ = flowId;
    lastUserDataSequence_ = sequence;
    lastUserDataForward_ = forward;
    return true;
}

bool RtmfpSession::AcceptAck(uint8_t type, const uint8_t* body, uint32_t length)
{
    if (state_ != kOpen) return false;
    const uint8_t* end = body + length;
    uint64_t flowId, buffer, cumulative;
    int n = RtmfpReadVlu(body, &flowId, end);
    if (!n) return false;
    const uint8_t* p = body + n;
    RtmfpSendFlow* flow = SendFlowById(flowId);
    // An acknowledgement for a flow that is gone is not malformed, so it counts as handled.
    if (!flow) return true;
    if (!(n = RtmfpReadVlu(p, &buffer, end))) return false;
    p += n;
    if (!(n = RtmfpReadVlu(p, &cumulative, end))) return false;
    p += n;
    // The peer reports buffer space in units of 1024 bytes, so 64 means 65536. From 2^54 units on
    // the product would overflow 64 bits, and the largest value is used instead.
    uint64_t bytes = buffer >= (uint64_t(1) << 54) ? UINT64_MAX : buffer * 1024;
    flow->Retain();
    uint64_t highest = 0;
    if (flow->OnAck(type, bytes, cumulative, p, end, &highest)) {
        ackSeen_ = true;
        // Several acknowledgements can arrive before the value is used, and one for an older
        // packet must not lower it.
        highestAcknowledged_ = std::max(highestAcknowledged_, highest);
    }
    flow->Release();
    return true;
}

void RtmfpSession::DetectLoss(uint64_t highest, uint64_t flightBefore)
{
    Retain();
    // Every older transmission passed by an acknowledgement counts one more; three is a loss.
    bool passed = false, lost = false;
    for (int32_t h = inFlight_.FirstHandle(); h > 0;) {
        auto* f = static_cast<RtmfpSendFragment*>(inFlight_.Get(h));
        // Taken before the fragment can be removed, since its handle is no longer good for
        // stepping on afterwards.
        int32_t next = inFlight_.Next(h);
        if (f->packet > highest) break;
        passed = true;
        if (++f->lossCount >= 3) {
            lost = true;
            // The in-flight list may hold the last reference, and the flow still needs the
            // fragment after it is removed.
            f->Retain();
            RemoveInFlight(f);
            if (f->flow) f->flow->OnFragmentLost(f);
            f->Release();
        }
        h = next;
    }
    uint64_t now = instance_->Now();
    RtmfpInstance& in = *instance_;
    // If fragments were passed but none reached the third count, the window is left alone, because
    // it is still open whether they are lost or merely late.
    if (lost || !passed) {
        // Lets SendFromQueue send one packet even if the window, after the cut, is already full.
        if (lost) onePacketPastWindow_ = true;
        congestion_.UpdateWindow(flightBefore, FlightSize(), lost, SendsTimeCritical(), HearsTimeCriticalReverse(now),
                                 in.timeCriticalSenders != 0);
    }
    RequestSendOpportunities();
    MoveRetransmissionDeadline(now);
    if (!dataOutstanding) outstandingSince_ = now;
    Release();
}

// ---- retransmission ----

void RtmfpSession::MoveRetransmissionDeadline(uint64_t now)
{
    // The timer is only ever moved to an earlier time. For a later deadline it fires early and
    // RetransmitTimer sets it on: due at 1500 with the deadline at 1800, it wakes at 1500 and
    // waits until 1800.
    retransmitDeadline_ = now + congestion_.timeoutInUse;
    if (!retransmitTimer_)
        retransmitTimer_ = instance_->CreateTimer(congestion_.timeoutInUse, 0, RetransmitTimer, this, true);
    else if (RtmfpTimeBefore(retransmitDeadline_, retransmitTimer_->Due()))
        retransmitTimer_->SetDue(retransmitDeadline_);
}

void RtmfpSession::ArmRetransmission()
{
    uint64_t now = instance_->Now();
    MoveRetransmissionDeadline(now);
    // The start time is kept while data stays outstanding, so the limit in RetransmitTimer runs
    // from the first unanswered send and not from the latest.
    if (!dataOutstanding) {
        outstandingSince_ = now;
        dataOutstanding = true;
    }
}

void RtmfpSession::RetransmitTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* self = static_cast<RtmfpSession*>(user);
    self->Retain();
    // The field is emptied first, so that work below which arms retransmission creates a fresh
    // timer instead of adjusting the one now firing.
    if (self->retransmitTimer_ == timer) {
        self->retransmitTimer_ = nullptr;
        timer->Release();
    }
    if (self->state_ == kOpen) {
        // Data left outstanding for the whole retransmitLimit_ closes the session; this is tested
        // before the deadline, so a moved deadline cannot postpone it.
        if (self->dataOutstanding && !RtmfpTimeBefore(now, self->outstandingSince_ + self->retransmitLimit_)) {
            self->Close(kLocal);
        } else if (RtmfpTimeBefore(now, self->retransmitDeadline_)) {
            // Acknowledgements moved the deadline on.
            self->retransmitTimer_ = Retain(timer);
            timer->SetDue(self->retransmitDeadline_);
        } else {
            self->RetransmissionTimeout();
            // A ping is not in the in-flight list, so the timeout does not resend it and it is
            // repeated here, provided the session survived the timeout.
            if (self->pingOutstanding_ && self->state_ == kOpen) {
                self->SendControlChunk(kRtmfpChunkPing, nullptr, 0);
                self->ArmRetransmission();
            }
        }
    }
    self->Release();
}

void RtmfpSession::RetransmissionTimeout()
{
    Retain();
    // Called before the list is emptied, as it needs to know whether anything was in flight.
    congestion_.OnRetransmissionTimeout(inFlight_.Count() > 0);
    // Without this reset, SendFromQueue would go on refusing data while no acknowledgement
    // arrives.
    packetsSinceAck_ = 0;
    // Starts from the first entry each time, because the flow's reaction to a loss may change the
    // list.
    while (inFlight_.Count() > 0) {
        auto* f = static_cast<RtmfpSendFragment*>(inFlight_.First());
        f->Retain();
        RemoveInFlight(f);
        if (f->flow) f->flow->OnFragmentLost(f);
        f->Release();
    }
    Release();
}
