#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"

#include <cstring>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"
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
    packetMac_.Init(prefix_.data(), prefix_.size());
    packetEncryptor_.SetKey(packetKey_, 0, false);
    packetDecryptor_.SetKey(packetKey_, 0, true);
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
    if (announceTimer_) announceTimer_->Cancel();
    RtmfpDrop(announceTimer_);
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
    if (IsClosing()) return;
    bool added = false;
    for (const auto& a : addresses) {
        bool known = false;
        for (const auto& r : multicastRecords_) {
            const RtmfpGroupMulticastAddress& b = r.address;
            known = known || (a.group.Equals(&b.group) && a.hasSource == b.hasSource &&
                              (!a.hasSource || a.source.Equals(&b.source)));
        }
        if (known) continue;
        MulticastRecord record;
        record.address = a;
        record.recordId = layer_->AddMulticastRecord(this);
        if (record.recordId > 0 && layer_->MulticastSockets())
            record.socketId = layer_->MulticastSockets()->OpenMulticastSocket(a.group, a.hasSource ? &a.source : nullptr,
                                                                              record.recordId);
        multicastRecords_.push_back(record);
        added = true;
    }
    if (!added || !(flags_ & kMemberUpdates)) return;
    // The first announcements go quickly, a little spread so that members starting together do
    // not all speak at once.
    fastAnnouncements_ = kFastAnnouncements;
    const uint32_t delay = 20 + Random() % 60;
    if (announceTimer_) announceTimer_->RescheduleAfter(delay);
    else announceTimer_ = layer_->Instance()->CreateTimer(delay, 1000, AnnouncementTimerFired, this, true);
}

uint32_t RtmfpGroupAdapter::Random() const
{
    uint8_t bytes[4] = {};
    layer_->Instance()->GetCryptoAdapter()->GetRandomBytes(bytes, sizeof(bytes));
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void RtmfpGroupAdapter::Reschedule(uint32_t delay)
{
    if (announceTimer_) announceTimer_->RescheduleAfter(delay);
}

std::vector<uint8_t> RtmfpGroupAdapter::SealMulticast(const uint8_t* plaintext, uint32_t length)
{
    const uint32_t padded = (length + RtmfpAesCipher::kBlock - 1) / RtmfpAesCipher::kBlock * RtmfpAesCipher::kBlock;
    if (padded > kLargestMulticastCiphertext) return {};
    // Zero bytes are empty options to the reader: they pad the plaintext to whole blocks.
    std::memset(packet_, 0, padded);
    if (length) std::memcpy(packet_, plaintext, length);
    uint8_t iv[RtmfpAesCipher::kBlock] = {};
    uint8_t mac[32];
    packetMac_.Reset();
    if ((padded && !packetEncryptor_.CbcEncrypt(iv, packet_, padded / RtmfpAesCipher::kBlock, packet_)) ||
        !packetMac_.Update(packet_, padded) || !packetMac_.Final(mac))
        return {};
    std::memcpy(packet_ + padded, mac, kMulticastMac);
    return std::vector<uint8_t>(packet_, packet_ + padded + kMulticastMac);
}

void RtmfpGroupAdapter::AnnouncementTimerFired(RtmfpTimer*, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpGroupAdapter*>(user);
    self->Retain();
    self->Announce();
    self->Release();
}

void RtmfpGroupAdapter::Announce()
{
    if (IsClosing()) return;
    RtmfpBuffer plain;
    const std::vector<uint8_t>& own = layer_->LocalPeerId();
    if (!RtmfpAppendOption(kMulticastMember, own.data(), static_cast<uint32_t>(own.size()), plain)) return;
    const bool fast = fastAnnouncements_ > 0;
    if (fast) {
        if (!RtmfpAppendOption(kMulticastQuickAnnouncements, nullptr, 0, plain)) return;
        --fastAnnouncements_;
    }
    const std::vector<uint8_t> packet = SealMulticast(plain.Data(), plain.Length());
    RtmfpMulticastSocketAdapter* sockets = layer_->MulticastSockets();
    // Source-specific addresses only receive.
    if (!packet.empty() && sockets)
        for (const MulticastRecord& r : multicastRecords_)
            if (!r.address.hasSource)
                sockets->SendMulticast(packet.data(), static_cast<uint32_t>(packet.size()), r.address.group);
    suppression_ = 0;
    Reschedule(fastAnnouncements_ > 0 ? 1000 : 25000 + Random() % 5000);
}

void RtmfpGroupAdapter::ReceiveMulticast(const uint8_t* bytes, uint32_t length, const RtmfpAddress& from)
{
    // 1-2: the size, then the MAC over the ciphertext.
    if (!bytes || length < kMulticastMac || IsClosing()) return;
    const uint32_t n = length - kMulticastMac;
    if (n % RtmfpAesCipher::kBlock || n > kLargestMulticastCiphertext) return;
    uint8_t mac[32];
    packetMac_.Reset();
    if (!packetMac_.Update(bytes, n) || !packetMac_.Final(mac) ||
        !RtmfpConstantTimeEqual(mac, bytes + n, kMulticastMac))
        return;
    // 3: decrypted into the work area.
    uint8_t iv[RtmfpAesCipher::kBlock] = {};
    if (n && !packetDecryptor_.CbcDecrypt(iv, bytes, n / RtmfpAesCipher::kBlock, packet_)) return;
    Retain();
    // 4: the options in order.
    const bool updates = flags_ & kMemberUpdates;
    bool own = false, quick = false;
    RtmfpUint256 ownAddress;
    const std::vector<uint8_t>& local = layer_->LocalPeerId();
    RtmfpCryptoAdapter* crypto = layer_->Instance()->GetCryptoAdapter();
    const bool haveOwn = RtmfpPeerAddress(crypto, local.data(), static_cast<uint32_t>(local.size()), ownAddress);
    const uint8_t* p = packet_;
    const uint8_t* end = packet_ + n;
    while (p < end && !IsClosing()) {
        uint64_t optionLength = 0;
        const int a = RtmfpReadVlu(p, &optionLength, end);
        if (a <= 0) break;
        p += a;
        if (optionLength == 0) continue;
        if (optionLength > uint64_t(end - p)) break;
        const uint8_t* option = p;
        const uint8_t* optionEnd = p + optionLength;
        p = optionEnd;
        uint64_t type = 0;
        const int b = RtmfpReadVlu(option, &type, optionEnd);
        if (b <= 0) continue;
        const uint8_t* value = option + b;
        const uint32_t valueLength = static_cast<uint32_t>(optionEnd - value);
        if (type == kMulticastMember && updates && valueLength) {
            RtmfpUint256 address;
            if (!RtmfpPeerAddress(crypto, value, valueLength, address)) continue;
            if (haveOwn && address.Equals(ownAddress)) {
                own = true;
                continue;
            }
            RtmfpEndpointDiscriminator identity;
            if (!identity.SetPeerId(value, valueLength)) continue;
            const RtmfpAddress* candidates[] = {&from};
            const int32_t kind =
                announcedPeers_ < kAnnouncedNeighbors ? RtmfpGroupLayer::kPeerNeighbor : RtmfpGroupLayer::kPeerMemberHint;
            if (kind == RtmfpGroupLayer::kPeerNeighbor) ++announcedPeers_;
            group_->AddPeer(identity, candidates, 1, kind);
            // Another member speaks for the group: this one's own announcement can wait.
            if (suppression_ > 0) --suppression_;
            else if (fastAnnouncements_ == 0 && announceTimer_) Reschedule(15000 + Random() % 15000);
        } else if (type == kMulticastMemberHint && updates && valueLength) {
            AddPeer(value, valueLength, RtmfpGroupLayer::kPeerMemberHint);
        } else if (type == kMulticastQuickAnnouncements) {
            quick = true;
        }
        // Stream ids, fragments and stream announcements need the group's multicast streams.
    }
    // 5: a member that asks for quick announcements hears this one's soon.
    if (!own && quick && announceTimer_ && fastAnnouncements_ == 0 && !IsClosing()) {
        Reschedule(125 + Random() % 375);
        suppression_ = kSuppressedAnnouncements;
    }
    Release();
}

void RtmfpGroupAdapter::CloseMulticast()
{
    RtmfpMulticastSocketAdapter* sockets = layer_->MulticastSockets();
    for (const MulticastRecord& r : multicastRecords_) {
        if (!layer_->HasMulticastRecord(r.recordId)) continue;
        if (sockets && r.socketId >= 0) sockets->CloseMulticastSocket(r.socketId);
        layer_->RemoveMulticastRecord(r.recordId);
    }
    multicastRecords_.clear();
    if (announceTimer_) announceTimer_->Cancel();
    RtmfpDrop(announceTimer_);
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
    CloseMulticast();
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
