// A neighbor's share of posting: its posting control and data flows, the announcements queued
// for it, and the requests it answers and makes.
#include <initializer_list>

#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpPost.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

// Carries posts between this neighbor and its peer, over send flows opened on first use and
// receive flows bound as they are handed in. Small queued posts are pushed whole on the data flow;
// larger ones are announced by id on the control flow, and the receiving side then asks for the
// bytes. RequestPost arms a timer on the post, and PostRetry gives the post back to the group when
// no answer has settled it. Opening a send flow needs a connected neighbor and controlIn_, and
// CloseTrafficFlows detaches and closes the posting and routing flows together.
RtmfpSendFlow* RtmfpNeighbor::OpenTrafficFlow(RtmfpSendFlow*& field, uint64_t index, uint64_t kind, int32_t priority)
{
    if (field) return field;
    if (IsClosed() || !IsConnected() || !controlIn_) return nullptr;
    RtmfpSendFlow* flow =
        group_->Hub()->OpenGroupFlow(index, controlIn_, peerId_, nullptr, 0, kLowMark, priority);
    if (!flow) return nullptr;
    // A flow that fails here is owned by nobody else yet, so it is closed and released. The field
    // stays null and a later call can try afresh.
    if (!flow->SetReturnAssociation(controlIn_)) {
        flow->Close();
        flow->Release();
        return nullptr;
    }
    flow->SetUserData(this);
    flow->SetFlowId(kind);
    // The reference from OpenGroupFlow moves into field without another Retain; CloseTrafficFlows
    // drops it.
    field = flow;
    return flow;
}

// A second flow for the same field is turned down while the first is bound. The caller keeps its
// own reference to flow, so field retains one, unlike in OpenTrafficFlow.
bool RtmfpNeighbor::BindTrafficFlow(RtmfpRecvFlow*& field, RtmfpRecvFlow* flow, uint64_t kind, int32_t mode)
{
    if (field || !flow || !TryConnect(true)) return false;
    if (!flow->Accept(kTrafficCapacity, this, mode)) return false;
    flow->SetUserData(this);
    flow->SetFlowId(kind);
    field = Retain(flow);
    return true;
}

bool RtmfpNeighbor::BindStreamAnnouncementFlow(RtmfpRecvFlow* flow)
{
    if (!flow || IsClosed() || !TryConnect(true)) return false;
    if (!flow->Accept(kControlCapacity, this, RtmfpRecvFlow::kInOrder) || !streamFlows_.Insert(flow)) return false;
    flow->SetUserData(this);
    flow->SetFlowId(kKindStreamControl);
    return true;
}

// One message is taken from a stream flow: it leaves streamFlows_ before the group hears, so a
// later message fails the Contains test. The pool holds the flow after the set gives it up.
void RtmfpNeighbor::OnStreamAnnouncement(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length)
{
    if (!streamFlows_.Contains(flow)) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    pool.Add(Retain(flow));
    streamFlows_.RemoveElement(flow);
    group_->OnStreamAnnouncement(this, flow, bytes, length);
}

bool RtmfpNeighbor::BindPostingControlFlow(RtmfpRecvFlow* flow)
{
    return BindTrafficFlow(postingControlIn_, flow, kKindPostingControl, RtmfpRecvFlow::kInOrder);
}

bool RtmfpNeighbor::BindPostingDataFlow(RtmfpRecvFlow* flow)
{
    return BindTrafficFlow(postingDataIn_, flow, kKindPostingData, RtmfpRecvFlow::kAsComplete);
}

void RtmfpNeighbor::CloseTrafficFlows()
{
    // The list holds its own references and routingIn_ is emptied first, so closing a flow can
    // neither disturb the walk nor free the flow being closed.
    RtmfpHandleList routing(RtmfpRetainObject, RtmfpReleaseObject);
    routingIn_.AppendAllTo(routing);
    routingIn_.Clear();
    for (int32_t h = routing.FirstHandle(); h > 0; h = routing.Next(h)) {
        auto* in = static_cast<RtmfpRecvFlow*>(routing.Get(h));
        // Unlinked before Close, so that nothing the close sets off finds this neighbor through
        // the flow.
        in->SetUserData(nullptr);
        in->SetContext(nullptr);
        in->Close();
    }
    for (RtmfpSendFlow** out : {&routingOut_, &postingControlOut_, &postingDataOut_}) {
        if (!*out) continue;
        (*out)->SetUserData(nullptr);
        (*out)->Close();
        RtmfpDrop(*out);
    }
    for (RtmfpRecvFlow** in : {&postingControlIn_, &postingDataIn_}) {
        if (!*in) continue;
        (*in)->SetUserData(nullptr);
        (*in)->SetContext(nullptr);
        (*in)->Close();
        RtmfpDrop(*in);
    }
    announceQueue_.Clear();
    RtmfpHandleList announcing(RtmfpRetainObject, RtmfpReleaseObject);
    streamFlows_.AppendAllTo(announcing);
    streamFlows_.Clear();
    for (int32_t h = announcing.FirstHandle(); h > 0; h = announcing.Next(h)) {
        auto* in = static_cast<RtmfpRecvFlow*>(announcing.Get(h));
        in->SetUserData(nullptr);
        in->SetContext(nullptr);
        in->Close();
    }
}

void RtmfpNeighbor::QueuePostAnnouncement(RtmfpPost* post)
{
    if (post && !IsClosed()) announceQueue_.Insert(post);
}

// The queue is emptied first, so a post gets one try and a failed write does not put it back. The
// result counts what was written: two posts pushed and three announced give 5, or 2 when the
// control write fails.
int32_t RtmfpNeighbor::AnnouncePosts()
{
    RtmfpHandleList queued(RtmfpRetainObject, RtmfpReleaseObject);
    announceQueue_.AppendAllTo(queued);
    announceQueue_.Clear();
    RtmfpBuffer announce;
    announce.Append(&kAnnounce, 1);
    int32_t count = 0, ids = 0;
    for (int32_t h = queued.FirstHandle(); h > 0; h = queued.Next(h)) {
        auto* post = static_cast<RtmfpPost*>(queued.Get(h));
        if (!post->HasBytes() || post->holders.Contains(this)) continue;
        if (post->bytes->Length() > RtmfpPost::kLargestPushed) {
            if (announce.Append(post->id->Data(), post->id->Length())) ++ids;
        } else if (RtmfpSendFlow* data =
                       OpenTrafficFlow(postingDataOut_, kPostingDataIndex, kKindPostingData, kPostingPriority)) {
            if (data->Write(post->bytes->Data(), post->bytes->Length())) ++count;
        }
    }
    if (ids > 0) {
        RtmfpSendFlow* control =
            OpenTrafficFlow(postingControlOut_, kPostingControlIndex, kKindPostingControl, kPostingPriority);
        if (control && control->Write(announce.Data(), announce.Length())) count += ids;
    }
    return count;
}

// The post must have an id. Requester and timer are set after the write succeeds, so a failure
// leaves both as they were.
bool RtmfpNeighbor::RequestPost(RtmfpPost* post)
{
    RtmfpSendFlow* control =
        OpenTrafficFlow(postingControlOut_, kPostingControlIndex, kKindPostingControl, kPostingPriority);
    if (!control) return false;
    RtmfpBuffer request;
    request.Append(&kRequest, 1);
    request.Append(post->id->Data(), post->id->Length());
    const int32_t lifetimes[2] = {kPostTransmitLifetime, -2};
    if (!control->Write(request.Data(), request.Length(), lifetimes)) return false;
    post->SetRequester(this);
    post->CancelRetry();
    post->retry = group_->Instance()->CreateTimer(control->SessionRetransmissionTimeout() + RtmfpGroup::kRetryMargin,
                                                  0, PostRetry, post, true);
    return true;
}

void RtmfpNeighbor::PostRetry(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* post = static_cast<RtmfpPost*>(user);
    // Ignores a timer that the post has since replaced, and a post that is no longer being asked
    // for.
    if (post->retry != timer || !post->requester) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(post));
    RtmfpDrop(post->retry);
    // Cleared before TryFetch, so the post no longer counts as asked for when the group looks at
    // it again.
    post->SetRequester(nullptr);
    if (!post->group->IsClosed()) post->group->TryFetch(post, now);
}

// The kNotHeld answer also covers a data flow that cannot be opened and a failed write, so the
// peer need not wait out its retry timer.
void RtmfpNeighbor::OnPostRequest(const uint8_t* id, uint32_t length)
{
    RtmfpPost* post = group_->FindPost(id, length, false);
    if (post && post->HasBytes()) {
        if (RtmfpSendFlow* data =
                OpenTrafficFlow(postingDataOut_, kPostingDataIndex, kKindPostingData, kPostingPriority)) {
            const int32_t lifetimes[2] = {static_cast<int32_t>(kPostTransmitLifetime + data->SessionSmoothedRtt()), -2};
            if (data->Write(post->bytes->Data(), post->bytes->Length(), lifetimes)) return;
        }
    }
    RtmfpSendFlow* control =
        OpenTrafficFlow(postingControlOut_, kPostingControlIndex, kKindPostingControl, kPostingPriority);
    if (!control) return;
    RtmfpBuffer answer;
    answer.Append(&kNotHeld, 1);
    answer.Append(id, length);
    control->Write(answer.Data(), answer.Length());
}

void RtmfpNeighbor::OnPostingControlMessage(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length == 0 || IsClosed() || group_->IsClosed()) return;
    Retain();
    const uint8_t* body = bytes + 1;
    const uint32_t rest = length - 1;
    switch (bytes[0]) {
    case kAnnounce:
        // Ids lie back to back, and a tail shorter than one id is ignored: two and a half ids give
        // two.
        for (uint32_t at = 0; at + RtmfpPost::kIdLength <= rest; at += RtmfpPost::kIdLength) {
            RtmfpPost* post = group_->FindPost(body + at, RtmfpPost::kIdLength, true);
            if (!post) break;
            post->holders.Insert(this);
            group_->QueueFetch(post);
        }
        break;
    case kRequest: OnPostRequest(body, rest); break;
    case kNotHeld:
    case kRelease:
        if (RtmfpPost* post = group_->FindPost(body, rest, false)) {
            // After kRelease the peer stays among the holders; after kNotHeld it does not. In both
            // cases, if this neighbor was the one asked, the retry timer becomes due now, so
            // PostRetry need not wait for the timeout.
            if (bytes[0] == kNotHeld) post->holders.RemoveElement(this);
            if (post->requester == this && post->retry) post->retry->SetDue(group_->Instance()->Now());
        }
        break;
    default: break;
    }
    Release();
}

void RtmfpNeighbor::OnPostData(const uint8_t* bytes, uint32_t length)
{
    if (IsClosed() || group_->IsClosed()) return;
    Retain();
    group_->ReceivePost(bytes, length, this, false);
    Release();
}
