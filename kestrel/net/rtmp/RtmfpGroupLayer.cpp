/*
 * Joins RTMFP groups from specifier text and gives the caller a handle, with one adapter per group
 * id shared by the joins that name it. The map of adapters owns a reference to each adapter until
 * Forget or Stop removes it. One delegate carries the library's group and stream events to the
 * adapter stored as the group's context, and multicast datagrams find their adapter by record id.
 * SetServerReplyFlow must come before a Join that is to use the server, because Join reads the
 * server's address from that flow.
 */
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmfp/RtmfpGroupStream.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"

bool RtmfpStreamNameCodec::EncodeMetadata(const void* object, uint8_t** bytes, uint32_t* length)
{
    auto* name = static_cast<const RtmfpBuffer*>(object);
    *bytes = nullptr;
    *length = 0;
    // A null or empty name is a valid result: it encodes as a null pointer with length 0.
    if (!name || !name->Length()) return true;
    *bytes = static_cast<uint8_t*>(std::malloc(name->Length()));
    // Failure leaves the outputs at null and 0, so the caller has nothing to free; on success the
    // malloc block passes to the caller.
    if (!*bytes) return false;
    std::memcpy(*bytes, name->Data(), name->Length());
    *length = name->Length();
    return true;
}

// Makes a new buffer even for zero bytes, so an empty name comes back as an empty object and not
// as null. ReleaseMetadata gives up the reference created here.
bool RtmfpStreamNameCodec::DecodeMetadata(const uint8_t* bytes, uint32_t length, void** object)
{
    *object = new RtmfpBuffer(bytes, length);
    return true;
}

void RtmfpStreamNameCodec::ReleaseMetadata(void* object)
{
    if (object) static_cast<RtmfpBuffer*>(object)->Release();
}

// Every group's delegate: each call goes to the adapter that is the group's context.
class RtmfpGroupLayer::Delegate : public RtmfpRefObject, public RtmfpGroupDelegate {
public:
    static RtmfpGroupAdapter* Of(void* context) { return static_cast<RtmfpGroupAdapter*>(context); }
    void NeighborConnected(RtmfpGroup*, void* c, const RtmfpRingNumber& address, const RtmfpCertificate* peer) override
    {
        // The context is null from JoinGroup until Join sets the adapter, so events in that gap
        // are dropped; the calls that return bool answer false.
        if (c) Of(c)->NeighborConnected(address, peer);
    }
    void NeighborDisconnected(RtmfpGroup*, void* c, const RtmfpRingNumber& address,
                              const RtmfpCertificate* peer) override
    {
        if (c) Of(c)->NeighborDisconnected(address, peer);
    }
    void CoverageChanged(RtmfpGroup*, void* c) override
    {
        if (c) Of(c)->CoverageChanged();
    }
    void RoutedMessage(RtmfpGroup*, void* c, const RtmfpRingNumber& from, bool local, const uint8_t* bytes,
                       uint32_t length) override
    {
        if (c) Of(c)->RoutedMessage(from, local, bytes, length);
    }
    bool ShouldFetch(RtmfpGroup*, void* c, uint64_t index) override { return c && Of(c)->ShouldFetch(index); }
    void FetchFailed(RtmfpGroup*, void* c, uint64_t index) override
    {
        if (c) Of(c)->FetchFailed(index);
    }
    void ObjectRequested(RtmfpGroup*, void* c, uint64_t index, uintptr_t request) override
    {
        if (c) Of(c)->ObjectRequested(index, request);
    }
    bool ObjectReceived(RtmfpGroup*, void* c, uint64_t index, const uint8_t* bytes, uint32_t length) override
    {
        return c && Of(c)->ObjectReceived(index, bytes, length);
    }
    bool PostReceived(RtmfpGroup*, void* c, const uint8_t* bytes, uint32_t length) override
    {
        return c && Of(c)->PostReceived(bytes, length);
    }
    // A stream's calls carry its own context; the adapter is its group's.
    static RtmfpGroupAdapter* OfStream(RtmfpRefObject* stream)
    {
        // The context passed with a stream event is the set of handles bound to it, so the adapter
        // has to be reached through the stream's group. The stream must still have its group here.
        return static_cast<RtmfpGroupAdapter*>(static_cast<RtmfpGroupStream*>(stream)->Group()->DelegateContext());
    }
    void StreamAnnounced(RtmfpGroup*, void* c, RtmfpRefObject* stream) override
    {
        if (c) Of(c)->StreamAnnounced(static_cast<RtmfpGroupStream*>(stream));
    }
    void StreamMessage(RtmfpRefObject* stream, void* context, const uint8_t* bytes, uint32_t length, uint64_t first,
                       uint32_t fragments) override
    {
        if (RtmfpGroupAdapter* a = OfStream(stream))
            a->StreamMessage(static_cast<RtmfpGroupStream*>(stream), context, bytes, length, first, fragments);
    }
    void StreamFragmentUnavailable(RtmfpRefObject* stream, void*, uint64_t sequence) override
    {
        if (RtmfpGroupAdapter* a = OfStream(stream))
            a->StreamFragmentUnavailable(static_cast<RtmfpGroupStream*>(stream), sequence);
    }
    void StreamEnded(RtmfpRefObject* stream, void* context, bool) override
    {
        if (RtmfpGroupAdapter* a = OfStream(stream)) a->StreamEnded(static_cast<RtmfpGroupStream*>(stream), context);
    }
    void StreamFragmentStored(RtmfpRefObject* stream, void* context, uint64_t sequence) override
    {
        if (RtmfpGroupAdapter* a = OfStream(stream))
            a->StreamFragmentStored(static_cast<RtmfpGroupStream*>(stream), context, sequence);
    }
};

RtmfpGroupLayer::RtmfpGroupLayer(RtmfpInstance* instance, void* owner)
    : instance_(instance), delegate_(new Delegate), owner_(owner), streamCodec_(new RtmfpStreamNameCodec)
{
    if (!instance) std::abort();
    RtmfpBuffer raw;
    // The id stays empty when the crypto adapter has no text for it or the text is not valid hex.
    if (const char* text = instance->GetCryptoAdapter()->GetOwnPeerIdText(); text && raw.AppendHex(text))
        localPeerId_.assign(raw.Data(), raw.Data() + raw.Length());
}

RtmfpGroupLayer::~RtmfpGroupLayer()
{
    // Adapters are closed first, while the codec and delegate their groups were given still hold
    // this layer's references.
    Stop();
    for (RtmfpRefObject* handler : flowHandlers_) handler->Release();
    streamCodec_->Release();
    delegate_->Release();
}

void RtmfpGroupLayer::SetServerReplyFlow(RtmfpRecvFlow* flow) { RtmfpAssign(serverReplyFlow_, flow); }

// Leaves out untouched when it returns false: without a reply flow, without a session on it, or
// while the far address has no family yet.
bool RtmfpGroupLayer::ServerAddress(RtmfpAddress& out) const
{
    if (!serverReplyFlow_ || !serverReplyFlow_->Session()) return false;
    const RtmfpAddress& far = serverReplyFlow_->Session()->FarAddress();
    if (!far.Family()) return false;
    out.Set(far);
    return true;
}

void RtmfpGroupLayer::Stop()
{
    // Starts again from the first entry each time, since Close can change the map and invalidate
    // an iterator. The extra reference keeps the adapter valid for the comparison after Close, and
    // each pass removes at least that entry, so the loop ends.
    while (!groups_.empty()) {
        RtmfpGroupAdapter* adapter = groups_.begin()->second;
        adapter->Retain();
        adapter->Close();
        // Close leaves the map; an adapter already closing is dropped here.
        if (!groups_.empty() && groups_.begin()->second == adapter) {
            groups_.erase(groups_.begin());
            adapter->Release();
        }
        adapter->Release();
    }
    RtmfpDrop(serverReplyFlow_);
}

// The pointer is borrowed from the map; a caller that keeps it across a Close must retain it.
RtmfpGroupAdapter* RtmfpGroupLayer::FindAdapter(const std::string& groupId) const
{
    auto it = groups_.find(groupId);
    return it == groups_.end() ? nullptr : it->second;
}

// The reference lasts until the layer is destroyed. A handler passed twice is retained twice and
// released twice.
void RtmfpGroupLayer::KeepFlowHandler(RtmfpRefObject* handler)
{
    handler->Retain();
    flowHandlers_.push_back(handler);
}

// Ids count up and are not reused here, so a late datagram for an old id cannot reach a newer
// record. The map takes no reference to the adapter.
int32_t RtmfpGroupLayer::AddMulticastRecord(RtmfpGroupAdapter* adapter)
{
    const int32_t id = nextMulticastRecord_++;
    multicastRecords_[id] = adapter;
    return id;
}

void RtmfpGroupLayer::ReceiveMulticast(int32_t recordId, const uint8_t* bytes, uint32_t length, const RtmfpAddress& from)
{
    auto it = multicastRecords_.find(recordId);
    if (it == multicastRecords_.end()) return;
    // Retained for the call, since handling the datagram may lead to the adapter being closed and
    // forgotten.
    RtmfpGroupAdapter* adapter = RtmfpRefObject::Retain(it->second);
    adapter->ReceiveMulticast(bytes, length, from);
    adapter->Release();
}

void RtmfpGroupLayer::Forget(RtmfpGroupAdapter* adapter)
{
    auto it = groups_.find(adapter->GroupId());
    // Comparing the pointer as well as the id keeps an adapter from removing another one
    // registered under the same group id. The release below may destroy the adapter, so it comes
    // last.
    if (it == groups_.end() || it->second != adapter) return;
    groups_.erase(it);
    adapter->Release();
}

namespace {
void ReadyTimer(RtmfpTimer*, uint64_t, void* user)
{
    auto* handle = static_cast<RtmfpGroupHandle*>(user);
    handle->Adapter()->MakeReady(handle);
}
} // namespace

// Returns null for unreadable text, a missing listener, a missing key, a refused group or a
// refused handle. Otherwise the caller owns the new handle's first reference.
RtmfpGroupHandle* RtmfpGroupLayer::Join(const char* text, void* context, RtmfpGroupListener* listener)
{
    std::optional<RtmfpGroupSpecifier> s = RtmfpGroupSpecifier::Parse(text);
    if (!s || !listener) return nullptr;
    RtmfpCryptoAdapter* crypto = instance_->GetCryptoAdapter();
    std::optional<std::string> key = s->GroupKey(crypto);
    if (!key) return nullptr;
    RtmfpAddress server;
    const bool hasServer = ServerAddress(server);
    RtmfpGroupAdapter* adapter = FindAdapter(s->groupId);
    if (adapter) {
        adapter->Retain();
    } else {
        // Joined without a context because the adapter's constructor needs the group first;
        // SetDelegateContext below closes the circle.
        RtmfpGroup* group = instance_->JoinGroup(s->groupId.c_str(), key->c_str(), delegate_, nullptr);
        // The key held the random part of a member no other peer may join as.
        std::fill(key->begin(), key->end(), '\0');
        if (!group) return nullptr;
        group->SetMemberExpiry(kMemberExpiry);
        group->SetMetadataCodec(streamCodec_);
        if (hasServer) group->AddLocalAddress(&server, 3);
        adapter = new RtmfpGroupAdapter(s->groupId, *s, group, this);
        // The group is used further on, so this relies on the adapter holding its own reference by
        // now.
        group->Release();
        group->SetDelegateContext(adapter);
        // The creation reference goes to the map and this one to the function, matching the branch
        // for a found adapter, so one Release at the end serves both.
        adapter->Retain();
        groups_[s->groupId] = adapter;
        if (s->serverChannel) adapter->OpenServerChannel(s->groupDigest);
        group->SetReceiveMode(RtmfpGroup::kExact);
        adapter->SetPendingDescriptors(s->streamDescriptors);
    }
    // Done for a found adapter too, since a later specifier of the same group may name other
    // addresses.
    adapter->AddMulticastAddresses(s->multicastAddresses);
    if (hasServer) {
        for (const auto& peer : s->bootstrapPeers) {
            // The count is read again for each peer. A count equal to kBootstrapNeighbors still
            // asks for a neighbor; one more and the peer becomes only a member hint.
            const int32_t kind =
                adapter->Group()->NeighborCount() <= kBootstrapNeighbors ? kPeerNeighbor : kPeerMemberHint;
            adapter->AddPeer(peer.data(), static_cast<uint32_t>(peer.size()), kind);
        }
    }
    // Rights come from this caller's specifier, not from the shared adapter, so handles of one
    // group can differ. Publishing and posting without routing or replication give 0x01 | 0x08 |
    // 0x10 = 0x19; kReady is not set yet.
    uint8_t flags = RtmfpGroupHandle::kOpen;
    if (s->publishAuthorized) flags |= RtmfpGroupHandle::kPublishAuthorized;
    if (s->postingAuthorized) flags |= RtmfpGroupHandle::kPostingAuthorized;
    if (s->routing) flags |= RtmfpGroupHandle::kRoutingEnabled;
    if (s->objectReplication) flags |= RtmfpGroupHandle::kReplicationEnabled;
    auto* handle = new RtmfpGroupHandle(adapter, context, listener, flags);
    if (!adapter->AddHandle(handle)) {
        adapter->CloseHandle(handle);
        // An adapter left without handles is closed, which covers one created just above; one that
        // serves other handles stays open.
        if (adapter->HandleCount() == 0) adapter->Close();
        handle->Release();
        adapter->Release();
        return nullptr;
    }
    // The zero delay lets Join return first, so the caller already has its handle when the
    // listener hears of existing neighbors and streams.
    if (RtmfpTimer* ready = instance_->CreateTimer(0, 0, ReadyTimer, handle, true)) ready->Release();
    adapter->Release();
    return handle;
}
