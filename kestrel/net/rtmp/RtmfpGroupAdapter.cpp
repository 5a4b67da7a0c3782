#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"

#include <cstring>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpUint256.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"

// ---- handles ----

RtmfpGroupHandle::RtmfpGroupHandle(RtmfpGroupAdapter* adapter, void* context, RtmfpGroupListener* listener,
                                   uint8_t flags)
    : adapter_(Retain(adapter)), context_(context), listener_(listener), flags_(flags)
{
}

RtmfpGroupHandle::~RtmfpGroupHandle()
{
    RtmfpDrop(streamName_);
    RtmfpDrop(adapter_);
}

void RtmfpGroupHandle::Close()
{
    if (IsOpen()) adapter_->CloseHandle(this);
}

bool RtmfpGroupHandle::AddPeer(const uint8_t* peerId, uint32_t length, int32_t kind)
{
    return adapter_->AddPeer(peerId, length, kind);
}

bool RtmfpGroupHandle::AddPeerFromText(const char* peerIdText, int32_t kind)
{
    RtmfpBuffer raw;
    if (!peerIdText || !raw.AppendHex(peerIdText) || raw.Length() == 0) return false;
    return AddPeer(raw.Data(), raw.Length(), kind);
}

// ---- the adapter's own flows ----

// The handler of the adapter's flows. The layer keeps it beyond the adapter's end, when it
// passes nothing on any more.
class RtmfpGroupAdapter::FlowDelegate : public RtmfpRefObject, public RtmfpFlowDelegate {
public:
    explicit FlowDelegate(RtmfpGroupAdapter* adapter) : adapter_(adapter) {}
    void Detach() { adapter_ = nullptr; }
    void OnNewFlow(RtmfpRecvFlow* flow) override
    {
        if (adapter_) adapter_->OnNewFlow(flow);
    }
    void OnMessage(RtmfpRecvFlow* flow, void*, const uint8_t* bytes, uint32_t length, uint64_t, uint32_t) override
    {
        if (adapter_) adapter_->OnMessage(flow, bytes, length);
    }

private:
    RtmfpGroupAdapter* adapter_;
};

namespace {
void Hex(const RtmfpUint256& n, char* out) { n.ToHex(out); }

std::string PeerIdText(const RtmfpCertificate* peer)
{
    uint8_t id[32];
    if (!peer || !peer->PeerId(id)) return std::string();
    RtmfpBuffer text;
    text.AppendAsHex(id, sizeof(id));
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Length());
}
} // namespace

RtmfpGroupAdapter::RtmfpGroupAdapter(const std::string& groupId, const RtmfpGroupSpecifier& s, RtmfpGroup* group,
                                     RtmfpGroupLayer* layer)
    : groupId_(groupId), group_(Retain(group)), layer_(Retain(layer)), flowDelegate_(new FlowDelegate(this)),
      version_(s.version), prefix_(s.prefix)
{
    if (s.routing) flags_ |= kRouting;
    if (s.multicast) flags_ |= kMulticast;
    if (s.objectReplication) flags_ |= kReplication;
    if (s.posting) flags_ |= kPosting;
    if (s.memberUpdates) flags_ |= kMemberUpdates;
    layer_->KeepFlowHandler(flowDelegate_);
    std::memcpy(packetKey_, s.digest1, sizeof(packetKey_));
    RtmfpUint256 from, to;
    group_->LocalCoverage(from, to);
    Hex(from, coverageFrom_);
    Hex(to, coverageTo_);
}

RtmfpGroupAdapter::~RtmfpGroupAdapter()
{
    flowDelegate_->Detach();
    flowDelegate_->Release();
    RtmfpDrop(serverChannel_);
    RtmfpDrop(serverChannelReply_);
    std::memset(packetKey_, 0, sizeof(packetKey_));
    RtmfpDrop(group_);
    RtmfpDrop(layer_);
}

bool RtmfpGroupAdapter::AddHandle(RtmfpGroupHandle* handle)
{
    return !IsClosing() && handle && handles_.Insert(handle);
}

void RtmfpGroupAdapter::ForEachOpen(void (*tell)(RtmfpGroupHandle*, void*), void* context)
{
    RtmfpHandleList snapshot(RtmfpRetainObject, RtmfpReleaseObject);
    handles_.AppendAllTo(snapshot);
    for (int32_t h = snapshot.FirstHandle(); h > 0; h = snapshot.Next(h)) {
        auto* handle = static_cast<RtmfpGroupHandle*>(snapshot.Get(h));
        if (handle->IsOpen() && !IsClosing()) tell(handle, context);
    }
}

void RtmfpGroupAdapter::CatchUp(RtmfpGroupHandle* handle)
{
    handle->flags_ |= RtmfpGroupHandle::kReady;
    // Copies, since a listener may change the sets.
    const auto neighbors = neighbors_;
    for (const auto& [address, peerId] : neighbors) {
        if (!handle->IsOpen()) return;
        handle->listener_->NeighborConnect(handle, handle->context_, address.c_str(), peerId.c_str());
    }
    const auto names = streamsByName_;
    for (const auto& entry : names) {
        if (!handle->IsOpen()) return;
        handle->listener_->PublishNotify(handle, handle->context_, entry.first.c_str());
    }
}

void RtmfpGroupAdapter::MakeReady(RtmfpGroupHandle* handle)
{
    if (!handle || !handle->IsOpen() || handle->IsReady() || IsClosing()) return;
    Retain();
    handle->Retain();
    CatchUp(handle);
    handle->Release();
    Release();
}

void RtmfpGroupAdapter::AddMulticastAddresses(const std::vector<RtmfpGroupMulticastAddress>& addresses)
{
    for (const auto& a : addresses) {
        bool known = false;
        for (const auto& b : multicastAddresses_)
            known = known || (a.group.Equals(&b.group) && a.hasSource == b.hasSource &&
                              (!a.hasSource || a.source.Equals(&b.source)));
        if (!known) multicastAddresses_.push_back(a);
    }
}

void RtmfpGroupAdapter::CloseHandle(RtmfpGroupHandle* handle)
{
    if (!handle) return;
    Retain();
    handle->Retain();
    handle->flags_ &= static_cast<uint8_t>(~RtmfpGroupHandle::kOpen);
    RtmfpDrop(handle->streamName_);
    handles_.RemoveElement(handle);
    waiting_.RemoveElement(handle);
    if (handles_.Count() == 0 && !IsClosing()) Close();
    handle->Release();
    Release();
}

void RtmfpGroupAdapter::Close()
{
    if (IsClosing()) return;
    Retain();
    flags_ |= kClosing;
    group_->Close();
    // Let go while the instance still runs: a handle the script keeps may free the adapter
    // only after the connection and its instance have gone.
    if (serverChannel_) serverChannel_->Close();
    if (serverChannelReply_) serverChannelReply_->Close();
    RtmfpDrop(serverChannel_);
    RtmfpDrop(serverChannelReply_);
    streamsByName_.clear();
    RtmfpHandleList remaining(RtmfpRetainObject, RtmfpReleaseObject);
    handles_.AppendAllTo(remaining);
    for (int32_t h = remaining.FirstHandle(); h > 0; h = remaining.Next(h)) {
        auto* handle = static_cast<RtmfpGroupHandle*>(remaining.Get(h));
        handle->flags_ &= static_cast<uint8_t>(~RtmfpGroupHandle::kOpen);
        RtmfpDrop(handle->streamName_);
    }
    remaining.Clear();
    handles_.Clear();
    RtmfpHandleList flows(RtmfpRetainObject, RtmfpReleaseObject);
    pendingDataFlows_.AppendAllTo(flows);
    pendingDataFlows_.Clear();
    for (int32_t h = flows.FirstHandle(); h > 0; h = flows.Next(h)) static_cast<RtmfpRecvFlow*>(flows.Get(h))->Close();
    multicastAddresses_.clear();
    waiting_.Clear();
    layer_->Forget(this);
    flowDelegate_->Detach();
    Release();
}

bool RtmfpGroupAdapter::AddPeer(const uint8_t* peerId, uint32_t length, int32_t kind)
{
    RtmfpAddress server;
    if (IsClosing() || !peerId || !length || !layer_->ServerAddress(server)) return false;
    RtmfpEndpointDiscriminator identity;
    if (!identity.SetPeerId(peerId, length)) return false;
    const RtmfpAddress* candidates[] = {&server};
    return group_->AddPeer(identity, candidates, 1, kind);
}

bool RtmfpGroupAdapter::OpenServerChannel(const uint8_t* groupDigest)
{
    RtmfpRecvFlow* reply = layer_->ServerReplyFlow();
    if (serverChannel_ || !reply || IsClosing()) return false;
    RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeEmptyMetadata();
    RtmfpSendFlow* flow = nullptr;
    if (metadata->SetKind(RtmfpFlowMetadata::kKindServerChannel))
        flow = layer_->Instance()->OpenFlowOnSession(reply, metadata, kServerChannelLimit, kServerChannelPriority,
                                                     flowDelegate_);
    metadata->Release();
    if (!flow) return false;
    RtmfpBuffer first;
    const uint8_t opening = 0x01;
    const bool ok = flow->SetReturnAssociation(reply) && first.Append(&opening, 1) &&
                    RtmfpAppendOption(kServerGroupDigest, groupDigest, RtmfpGroupSpecifier::kDigestLength, first) &&
                    flow->Write(first.Data(), first.Length());
    if (!ok) {
        flow->Close();
        flow->Release();
        return false;
    }
    flow->SetFlowId(RtmfpFlowMetadata::kKindServerChannel);
    serverChannel_ = flow;
    return true;
}

void RtmfpGroupAdapter::OnNewFlow(RtmfpRecvFlow* flow)
{
    auto* metadata = static_cast<const RtmfpFlowMetadata*>(flow->GetMetadata());
    if (IsClosing() || !metadata) return;
    const int32_t kind = metadata->Kind();
    if (kind == RtmfpFlowMetadata::kKindServerChannel) {
        if (serverChannelReply_) return;
        if (flow->Accept(kServerChannelCapacity, nullptr, RtmfpRecvFlow::kInOrder)) serverChannelReply_ = Retain(flow);
    } else if (kind == RtmfpFlowMetadata::kKindData) {
        if (flow->Accept(kServerChannelCapacity, nullptr, RtmfpRecvFlow::kInOrder)) pendingDataFlows_.Insert(flow);
    } else {
        return;
    }
    flow->SetFlowId(static_cast<uint64_t>(kind));
}

void RtmfpGroupAdapter::OnMessage(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length)
{
    if (IsClosing() || flow->FlowId() != RtmfpFlowMetadata::kKindServerChannel || !bytes) return;
    uint64_t type = 0;
    const int n = RtmfpReadVlu(bytes, &type, bytes + length);
    if (!n || static_cast<uint32_t>(n) >= length) return;
    if (type == kServerMemberHint) AddPeer(bytes + n, length - static_cast<uint32_t>(n), RtmfpGroupLayer::kPeerMemberHint);
    else if (type == kServerNeighbor) AddPeer(bytes + n, length - static_cast<uint32_t>(n), RtmfpGroupLayer::kPeerNeighbor);
}

void RtmfpGroupAdapter::Statistics(double out[8]) const
{
    for (int32_t i = 0; i < 8; ++i) out[i] = group_->Statistics(i);
}

// ---- the group's events ----

namespace {
struct NeighborEvent {
    const std::string* address;
    const std::string* peerId;
};
} // namespace

void RtmfpGroupAdapter::NeighborConnected(const RtmfpUint256& address, const RtmfpCertificate* peer)
{
    char text[65];
    Hex(address, text);
    const std::string peerId = PeerIdText(peer);
    if (IsClosing()) return;
    neighbors_[text] = peerId;
    const std::string addressText = text;
    NeighborEvent event{&addressText, &peerId};
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            auto* adapter = handle->Adapter();
            if (!handle->IsReady()) {
                adapter->MakeReady(handle);
                return;
            }
            auto* e = static_cast<NeighborEvent*>(context);
            handle->Listener()->NeighborConnect(handle, handle->Context(), e->address->c_str(), e->peerId->c_str());
        },
        &event);
    Release();
}

void RtmfpGroupAdapter::NeighborDisconnected(const RtmfpUint256& address, const RtmfpCertificate* peer)
{
    char text[65];
    Hex(address, text);
    const std::string addressText = text;
    const std::string peerId = PeerIdText(peer);
    neighbors_.erase(addressText);
    NeighborEvent event{&addressText, &peerId};
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            auto* e = static_cast<NeighborEvent*>(context);
            handle->Listener()->NeighborDisconnect(handle, handle->Context(), e->address->c_str(),
                                                   e->peerId->c_str());
        },
        &event);
    Release();
}

void RtmfpGroupAdapter::CoverageChanged()
{
    RtmfpUint256 from, to;
    group_->LocalCoverage(from, to);
    Hex(from, coverageFrom_);
    Hex(to, coverageTo_);
    Retain();
    ForEachOpen([](RtmfpGroupHandle* handle, void*) { handle->Listener()->LocalCoverage(handle, handle->Context()); },
                nullptr);
    Release();
}

namespace {
struct Payload {
    const uint8_t* bytes;
    uint32_t length;
    const char* from = nullptr;
    bool local = false;
    uint64_t index = 0;
    uintptr_t request = 0;
};
} // namespace

void RtmfpGroupAdapter::RoutedMessage(const RtmfpUint256& from, bool local, const uint8_t* bytes, uint32_t length)
{
    if (!(flags_ & kRouting)) return;
    char text[65];
    Hex(from, text);
    Payload p{bytes, length, text, local};
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            auto* p = static_cast<Payload*>(context);
            handle->Listener()->SendToNotify(handle, handle->Context(), p->from, p->local, p->bytes, p->length);
        },
        &p);
    Release();
}

bool RtmfpGroupAdapter::ShouldFetch(uint64_t index)
{
    Payload p{nullptr, 0};
    p.index = index;
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            handle->Listener()->FetchSendNotify(handle, handle->Context(), static_cast<Payload*>(context)->index);
        },
        &p);
    Release();
    return true;
}

void RtmfpGroupAdapter::FetchFailed(uint64_t index)
{
    Payload p{nullptr, 0};
    p.index = index;
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            handle->Listener()->FetchFailed(handle, handle->Context(), static_cast<Payload*>(context)->index);
        },
        &p);
    Release();
}

void RtmfpGroupAdapter::ObjectRequested(uint64_t index, uintptr_t request)
{
    Payload p{nullptr, 0};
    p.index = index;
    p.request = request;
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            auto* p = static_cast<Payload*>(context);
            handle->Listener()->ReplicationRequest(handle, handle->Context(), p->index, p->request);
        },
        &p);
    Release();
}

bool RtmfpGroupAdapter::ObjectReceived(uint64_t index, const uint8_t* bytes, uint32_t length)
{
    Payload p{bytes, length};
    p.index = index;
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            auto* p = static_cast<Payload*>(context);
            handle->Listener()->FetchResult(handle, handle->Context(), p->index, p->bytes, p->length);
        },
        &p);
    Release();
    return true;
}

bool RtmfpGroupAdapter::PostReceived(const uint8_t* bytes, uint32_t length)
{
    if (!(flags_ & kPosting)) return false;
    Payload p{bytes, length};
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            auto* p = static_cast<Payload*>(context);
            handle->Listener()->PostingNotify(handle, handle->Context(), p->bytes, p->length);
        },
        &p);
    Release();
    return length <= kLargestForwardedPost;
}
