/*
 * Stands between one RtmfpGroup and the handles opened on it. Group events enter through methods
 * such as NeighborConnected and go to the listeners of open handles through ForEachOpen. A
 * subscribing handle waits by name in waiting_ until a stream of that name delivers a message; the
 * stream's context is the set of handles it feeds. Beside this run the sealed IP multicast
 * packets, the server channel with its peer hints, and fallback records through which a server
 * supplies fragments. Listeners may close handles or the adapter during a callback, so loops use
 * snapshots, extra references and the kClosing flag.
 */
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"

#include <algorithm>
#include <cstring>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpGroupStream.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"

// ---- handles ----

RtmfpGroupHandle::RtmfpGroupHandle(RtmfpGroupAdapter* adapter, void* context, RtmfpGroupListener* listener,
                                   uint8_t flags)
    : adapter_(Retain(adapter)), context_(context), listener_(listener), flags_(flags)
{
}

// The timer is cancelled before its reference goes, since its callback receives this handle as
// user pointer. adapter_ is dropped last because that may free the adapter.
RtmfpGroupHandle::~RtmfpGroupHandle()
{
    if (idleTimer_) idleTimer_->Cancel();
    RtmfpDrop(idleTimer_);
    RtmfpDrop(publisher_);
    RtmfpDrop(subscriber_);
    RtmfpDrop(streamName_);
    RtmfpDrop(adapter_);
}

// A second call does nothing. Closing the last handle of an adapter closes the adapter too, as
// CloseHandle shows.
void RtmfpGroupHandle::Close()
{
    if (IsOpen()) adapter_->CloseHandle(this);
}

bool RtmfpGroupHandle::AddPeer(const uint8_t* peerId, uint32_t length, int32_t kind)
{
    return adapter_->AddPeer(peerId, length, kind);
}

// Reads the peer id as hex, two digits to a byte: "0aff" becomes 0x0a 0xff. Null, text that
// AppendHex rejects and text that gives no bytes return false.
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
    // Called by the adapter's Close and destructor. After it, each callback below finds a null
    // pointer and returns.
    void Detach() { adapter_ = nullptr; }
    void OnNewFlow(RtmfpRecvFlow* flow) override
    {
        if (adapter_) adapter_->OnNewFlow(flow);
    }
    void OnMessage(RtmfpRecvFlow* flow, void*, const uint8_t* bytes, uint32_t length, uint64_t, uint32_t) override
    {
        if (adapter_) adapter_->OnMessage(flow, bytes, length);
    }
    void OnFlowFinished(RtmfpRecvFlow* flow, void*, bool) override
    {
        if (adapter_) adapter_->OnFlowFinished(flow);
    }
    // An exception on a send flow is treated as the end of that flow.
    void OnException(RtmfpSendFlow* flow, void*, uint64_t) override
    {
        if (adapter_) adapter_->OnSendFlowClosed(flow);
    }

private:
    // Not a counted reference: the adapter already holds one on the delegate, and a second one
    // back would keep both alive for good.
    RtmfpGroupAdapter* adapter_;
};

namespace {

// Gives the 32-byte id as 64 hex characters, or an empty string when there is no certificate or it
// has no peer id.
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
    // The specifier's switches become bits of flags_, which decide later what is let through:
    // RoutedMessage needs kRouting, PostReceived needs kPosting, and member announcements need
    // kMemberUpdates.
    if (s.routing) flags_ |= kRouting;
    if (s.multicast) flags_ |= kMulticast;
    if (s.objectReplication) flags_ |= kReplication;
    if (s.posting) flags_ |= kPosting;
    if (s.memberUpdates) flags_ |= kMemberUpdates;
    layer_->KeepFlowHandler(flowDelegate_);
    // Cipher key and MAC key both come from the specifier, so adapters built from the same
    // specifier can read each other's multicast packets.
    std::memcpy(packetKey_, s.digest1, sizeof(packetKey_));
    packetMac_.Init(prefix_.data(), prefix_.size());
    packetEncryptor_.SetKey(packetKey_, 0, false);
    packetDecryptor_.SetKey(packetKey_, 0, true);
    RtmfpRingNumber from, to;
    group_->LocalCoverage(from, to);
    RtmfpRingNumber::ToHex(from, coverageFrom_);
    RtmfpRingNumber::ToHex(to, coverageTo_);
}

// Cleans up whatever Close did not. Fallback records are dropped without a last report here, and
// after a regular Close most of these members are already null or empty.
RtmfpGroupAdapter::~RtmfpGroupAdapter()
{
    for (auto& [stream, record] : fallbacks_) {
        RtmfpDrop(record.data);
        RtmfpDrop(record.control);
        RtmfpDrop(record.stream);
    }
    fallbacks_.clear();
    ReleaseStreams();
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

// Returns false for a null handle and once the adapter is closing; otherwise the result is that of
// the insertion.
bool RtmfpGroupAdapter::AddHandle(RtmfpGroupHandle* handle)
{
    return !IsClosing() && handle && handles_.Insert(handle);
}

// Calls tell for the handles that were in the list when the pass began. The snapshot holds
// references, so a listener may close or release any handle meanwhile; one added during the pass
// is not told.
void RtmfpGroupAdapter::ForEachOpen(void (*tell)(RtmfpGroupHandle*, void*), void* context)
{
    RtmfpHandleList snapshot(RtmfpRetainObject, RtmfpReleaseObject);
    handles_.AppendAllTo(snapshot);
    for (int32_t h = snapshot.FirstHandle(); h > 0; h = snapshot.Next(h)) {
        auto* handle = static_cast<RtmfpGroupHandle*>(snapshot.Get(h));
        // Tested again before each call, because an earlier listener may have closed this handle
        // or the whole adapter.
        if (handle->IsOpen() && !IsClosing()) tell(handle, context);
    }
}

void RtmfpGroupAdapter::CatchUp(RtmfpGroupHandle* handle)
{
    // Set before the listener is called, so that a nested MakeReady for this handle returns at
    // once and does not replay everything.
    handle->flags_ |= RtmfpGroupHandle::kReady;
    // Copies, since a listener may change the sets.
    const auto neighbors = neighbors_;
    for (const auto& [address, peerId] : neighbors) {
        if (!handle->IsOpen()) return;
        handle->listener_->NeighborConnect(handle, handle->context_, address.c_str(), peerId.c_str());
    }
    std::vector<std::string> names;
    for (const auto& entry : streamsByName_) names.push_back(entry.first);
    for (const std::string& name : names) {
        if (!handle->IsOpen()) return;
        handle->listener_->PublishNotify(handle, handle->context_, name.c_str());
    }
}

// Brings a handle up to date once: it is told of the known neighbors, then of the stream names
// already published. The extra references keep adapter and handle alive if the listener closes
// them.
void RtmfpGroupAdapter::MakeReady(RtmfpGroupHandle* handle)
{
    if (!handle || !handle->IsOpen() || handle->IsReady() || IsClosing()) return;
    Retain();
    handle->Retain();
    CatchUp(handle);
    handle->Release();
    Release();
}

// Adds the addresses not yet known. Records are appended as the loop goes, so a duplicate within
// the list is skipped as well.
void RtmfpGroupAdapter::AddMulticastAddresses(const std::vector<RtmfpGroupMulticastAddress>& addresses)
{
    if (IsClosing()) return;
    bool added = false;
    for (const auto& a : addresses) {
        bool known = false;
        for (const auto& r : multicastRecords_) {
            const RtmfpGroupMulticastAddress& b = r.address;
            // The same group address with and without a source counts as two addresses, and so do
            // two different sources for one group.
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
    // Gives 20 to 79 milliseconds. An existing timer is moved to that delay instead of a second
    // one being made.
    const uint32_t delay = 20 + Random() % 60;
    if (announceTimer_) announceTimer_->RescheduleAfter(delay);
    else announceTimer_ = layer_->Instance()->CreateTimer(delay, 1000, AnnouncementTimerFired, this, true);
}

// Builds the number with the first byte highest: 01 02 03 04 gives 0x01020304. The bytes are
// widened to unsigned before shifting, as a shift into the sign bit of an int must be avoided.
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

// Produces ciphertext followed by a MAC cut to kMulticastMac bytes. The result is empty when the
// plaintext is too long or a crypto step fails. It works in packet_, which ReceiveMulticast also
// uses.
std::vector<uint8_t> RtmfpGroupAdapter::SealMulticast(const uint8_t* plaintext, uint32_t length)
{
    // Rounds up to whole cipher blocks: with 16-byte blocks, 20 bytes become 32, 32 stay 32 and 0
    // stays 0, in which case the packet is the MAC alone.
    const uint32_t padded = (length + RtmfpAesCipher::kBlock - 1) / RtmfpAesCipher::kBlock * RtmfpAesCipher::kBlock;
    if (padded > kLargestMulticastCiphertext) return {};
    // Zero bytes are empty options to the reader: they pad the plaintext to whole blocks.
    std::memset(packet_, 0, padded);
    if (length) std::memcpy(packet_, plaintext, length);
    // The packet carries no IV, so ReceiveMulticast has to begin from the same one.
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

void RtmfpGroupAdapter::SetPendingDescriptors(const std::vector<std::vector<uint8_t>>& descriptors)
{
    pendingDescriptors_ = descriptors;
    if (descriptors.empty()) return;
    // The delay of 0 moves the work out of the caller's stack into a timer callback. The timer
    // runs once and is not touched again, so its reference is given back at once.
    if (RtmfpTimer* timer = layer_->Instance()->CreateTimer(0, 0, DescriptorTimerFired, this, true)) timer->Release();
}

void RtmfpGroupAdapter::DescriptorTimerFired(RtmfpTimer*, uint64_t, void* user)
{
    auto* self = static_cast<RtmfpGroupAdapter*>(user);
    self->Retain();
    self->AnnouncePendingDescriptors();
    self->Release();
}

void RtmfpGroupAdapter::AnnouncePendingDescriptors()
{
    for (const std::vector<uint8_t>& d : pendingDescriptors_) {
        // Tested for each descriptor, since the adapter or group may have closed since the timer
        // was set or during an earlier round.
        if (IsClosing() || group_->IsClosed()) return;
        if (d.empty()) continue;
        RtmfpGroupStream* stream = group_->StreamFromAnnouncement(d.data(), static_cast<uint32_t>(d.size()));
        if (RtmfpGroupStreamSubscriber* subscriber = stream ? stream->AsSubscriber() : nullptr)
            subscriber->SetIdleTimeout(0);
    }
}

// Sends one packet naming this member to the multicast addresses without a source, then sets the
// timer for the next one.
void RtmfpGroupAdapter::Announce()
{
    if (IsClosing()) return;
    RtmfpBuffer plain;
    const std::vector<uint8_t>& own = layer_->LocalPeerId();
    if (!RtmfpAppendOption(kMulticastMember, own.data(), static_cast<uint32_t>(own.size()), plain)) return;
    // Remembers the count before it is lowered: the last quick packet still carries the quick
    // option, while the delay after it is already the long one.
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
    // One second apart while quick announcements are left, then 25000 to 29999 milliseconds, the
    // random part keeping members from falling into step.
    Reschedule(fastAnnouncements_ > 0 ? 1000 : 25000 + Random() % 5000);
}

// Checks and opens a packet made by SealMulticast, then acts on its options. Peers and stream
// announcements are handled as they are met; the request for quick announcements and the fragments
// wait until the options have been read.
void RtmfpGroupAdapter::ReceiveMulticast(const uint8_t* bytes, uint32_t length, const RtmfpAddress& from)
{
    // 1-2: the size, then the MAC over the ciphertext.
    if (!bytes || length < kMulticastMac || IsClosing()) return;
    // What remains without the MAC must be whole cipher blocks and fit packet_. A packet that is
    // only a MAC passes with n = 0 and has no options.
    const uint32_t n = length - kMulticastMac;
    if (n % RtmfpAesCipher::kBlock || n > kLargestMulticastCiphertext) return;
    uint8_t mac[32];
    packetMac_.Reset();
    if (!packetMac_.Update(bytes, n) || !packetMac_.Final(mac) ||
        !RtmfpConstantTimeEqual(mac, bytes + n, kMulticastMac))
        return;
    // 3: decrypted into the work area.
    uint8_t iv[RtmfpAesCipher::kBlock] = {};
    // Decryption comes after the MAC check, so packet_ is overwritten only by packets that passed
    // it.
    if (n && !packetDecryptor_.CbcDecrypt(iv, bytes, n / RtmfpAesCipher::kBlock, packet_)) return;
    Retain();
    // 4: the options in order.
    const bool updates = flags_ & kMemberUpdates;
    // A member can receive its own packet back. own records that, so its own quick option is not
    // taken as a request from somebody else.
    bool own = false, quick = false;
    RtmfpRingNumber ownAddress;
    const std::vector<uint8_t>& local = layer_->LocalPeerId();
    RtmfpCryptoAdapter* crypto = layer_->Instance()->GetCryptoAdapter();
    const bool haveOwn = RtmfpPeerAddress(crypto, local.data(), static_cast<uint32_t>(local.size()), ownAddress);
    const uint8_t* p = packet_;
    const uint8_t* end = packet_ + n;
    // The stream id and the fragments collected below point into packet_, so nothing may seal or
    // receive another packet before they have been fed.
    const uint8_t* streamId = nullptr;
    uint32_t streamIdLength = 0;
    std::vector<std::pair<const uint8_t*, uint32_t>> fragments;
    while (p < end && !IsClosing()) {
        uint64_t optionLength = 0;
        const int a = RtmfpReadVlu(p, &optionLength, end);
        // Each option is a length, then a type, then the value; the length counts type and value.
        // With the bytes 03 tt v1 v2 the length is 3, the type takes one byte and the value two.
        if (a <= 0) break;
        p += a;
        if (optionLength == 0) continue;
        // Compared before optionEnd is formed, so an oversized length cannot carry the pointer
        // past the buffer. With the length unusable the next option cannot be found, and reading
        // stops.
        if (optionLength > uint64_t(end - p)) break;
        const uint8_t* option = p;
        const uint8_t* optionEnd = p + optionLength;
        // Moves to the next option before this one is examined, so each continue below skips just
        // the current option.
        p = optionEnd;
        uint64_t type = 0;
        const int b = RtmfpReadVlu(option, &type, optionEnd);
        if (b <= 0) continue;
        const uint8_t* value = option + b;
        const uint32_t valueLength = static_cast<uint32_t>(optionEnd - value);
        if (type == kMulticastMember && updates && valueLength) {
            RtmfpRingNumber address;
            if (!RtmfpPeerAddress(crypto, value, valueLength, address)) continue;
            if (haveOwn && RtmfpRingNumber::Equals(address, ownAddress)) {
                own = true;
                continue;
            }
            RtmfpEndpointDiscriminator identity;
            if (!identity.SetPeerId(value, valueLength)) continue;
            // The announcing member sent this packet itself, so the address it came from is the
            // one to try.
            const RtmfpAddress* candidates[] = {&from};
            // The first kAnnouncedNeighbors announcements are added as neighbors; those after them
            // only as member hints.
            const int32_t kind =
                announcedPeers_ < kAnnouncedNeighbors ? RtmfpGroupLayer::kPeerNeighbor : RtmfpGroupLayer::kPeerMemberHint;
            if (kind == RtmfpGroupLayer::kPeerNeighbor) ++announcedPeers_;
            group_->AddPeer(identity, candidates, 1, kind);
            // Another member speaks for the group: this one's own announcement can wait.
            if (suppression_ > 0) --suppression_;
            else if (fastAnnouncements_ == 0 && announceTimer_) Reschedule(15000 + Random() % 15000);
        } else if (type == kMulticastMemberHint && updates && valueLength) {
            // A hint names some member other than the sender, so the sender's address is of no
            // use; AddPeer offers the server's address instead.
            AddPeer(value, valueLength, RtmfpGroupLayer::kPeerMemberHint);
        } else if (type == kMulticastQuickAnnouncements) {
            quick = true;
        } else if (type == kMulticastStreamId) {
            streamId = value;
            streamIdLength = valueLength;
        } else if (type == kMulticastFragment && valueLength) {
            fragments.emplace_back(value, valueLength);
        } else if (type == kMulticastStreamAnnouncement && (flags_ & kMulticast) &&
                   announcedStreams_ <= kMostMulticastAnnouncedStreams) {
            group_->StreamFromAnnouncement(value, valueLength);
        }
    }
    // 5: a member that asks for quick announcements hears this one's soon.
    if (!own && quick && announceTimer_ && fastAnnouncements_ == 0 && !IsClosing()) {
        // Between 125 and 499 milliseconds, spread so that the members answering one request do
        // not all send together.
        Reschedule(125 + Random() % 375);
        // Announcements heard from others now lower this count first. Without it, the next one
        // would push the timer back by 15 to 30 seconds and the quick answer would not go out in
        // time.
        suppression_ = kSuppressedAnnouncements;
    }
    // 6: the fragments of the stream named.
    if (streamId && !fragments.empty() && !IsClosing()) FeedMulticastFragments(streamId, streamIdLength, fragments);
    Release();
}

void RtmfpGroupAdapter::CloseMulticast()
{
    RtmfpMulticastSocketAdapter* sockets = layer_->MulticastSockets();
    for (const MulticastRecord& r : multicastRecords_) {
        // A record the layer no longer has is skipped, and with it its socket.
        if (!layer_->HasMulticastRecord(r.recordId)) continue;
        if (sockets && r.socketId >= 0) sockets->CloseMulticastSocket(r.socketId);
        layer_->RemoveMulticastRecord(r.recordId);
    }
    multicastRecords_.clear();
    if (announceTimer_) announceTimer_->Cancel();
    RtmfpDrop(announceTimer_);
}

// Ends the handle's streams, marks it closed and takes it off the lists. The extra references are
// needed because removal from handles_ or the nested Close may release the last other ones.
void RtmfpGroupAdapter::CloseHandle(RtmfpGroupHandle* handle)
{
    if (!handle) return;
    Retain();
    handle->Retain();
    // Subscribing to nothing also unpublishes and stops the idle timer, so this one call ends both
    // directions.
    Subscribe(handle, nullptr, 0);
    handle->flags_ &= static_cast<uint8_t>(~RtmfpGroupHandle::kOpen);
    RtmfpDrop(handle->streamName_);
    handles_.RemoveElement(handle);
    waiting_.RemoveElement(handle);
    if (handles_.Count() == 0 && !IsClosing()) Close();
    handle->Release();
    Release();
}

// Shuts down the group, then handles, streams, flows and multicast, in that order. Calling it
// again does nothing, and the reference taken first keeps the adapter alive through the calls that
// may drop others.
void RtmfpGroupAdapter::Close()
{
    if (IsClosing()) return;
    Retain();
    // Set before anything is torn down: callbacks raised by the steps below then see a closing
    // adapter, and a nested Close returns at once.
    flags_ |= kClosing;
    group_->Close();
    // Let go while the instance still runs: a handle the script keeps may free the adapter
    // only after the connection and its instance have gone.
    if (serverChannel_) serverChannel_->Close();
    if (serverChannelReply_) serverChannelReply_->Close();
    RtmfpDrop(serverChannel_);
    RtmfpDrop(serverChannelReply_);
    RtmfpHandleList remaining(RtmfpRetainObject, RtmfpReleaseObject);
    handles_.AppendAllTo(remaining);
    for (int32_t h = remaining.FirstHandle(); h > 0; h = remaining.Next(h)) {
        auto* handle = static_cast<RtmfpGroupHandle*>(remaining.Get(h));
        if (handle->idleTimer_) handle->idleTimer_->Cancel();
        RtmfpDrop(handle->idleTimer_);
        RtmfpDrop(handle->publisher_);
        RtmfpDrop(handle->subscriber_);
        // With the open bit gone, a later Close on a handle somebody still holds does not come
        // back to this adapter.
        handle->flags_ &= static_cast<uint8_t>(~RtmfpGroupHandle::kOpen);
        RtmfpDrop(handle->streamName_);
    }
    // Their last reports still carry what the streams received over IP multicast.
    CloseFallbacks();
    ReleaseStreams();
    remaining.Clear();
    handles_.Clear();
    RtmfpHandleList flows(RtmfpRetainObject, RtmfpReleaseObject);
    // The set is emptied before the flows are closed, so an end reported during Close finds
    // nothing left to remove.
    pendingDataFlows_.AppendAllTo(flows);
    pendingDataFlows_.Clear();
    for (int32_t h = flows.FirstHandle(); h > 0; h = flows.Next(h)) static_cast<RtmfpRecvFlow*>(flows.Get(h))->Close();
    CloseMulticast();
    waiting_.Clear();
    layer_->Forget(this);
    // From here on flow events are ignored, even if the layer keeps the delegate longer.
    flowDelegate_->Detach();
    Release();
}

// The peer's own address is not known here, so the server's address is the only candidate. Without
// a server address the peer cannot be added and the result is false.
bool RtmfpGroupAdapter::AddPeer(const uint8_t* peerId, uint32_t length, int32_t kind)
{
    RtmfpAddress server;
    if (IsClosing() || !peerId || !length || !layer_->ServerAddress(server)) return false;
    RtmfpEndpointDiscriminator identity;
    if (!identity.SetPeerId(peerId, length)) return false;
    const RtmfpAddress* candidates[] = {&server};
    return group_->AddPeer(identity, candidates, 1, kind);
}

// Opens the one flow on which this member tells the server its group, on the session of the
// server's reply flow. Returns false if the channel exists already, if there is no reply flow yet,
// or if the adapter is closing.
bool RtmfpGroupAdapter::OpenServerChannel(const uint8_t* groupDigest)
{
    RtmfpRecvFlow* reply = layer_->ServerReplyFlow();
    if (serverChannel_ || !reply || IsClosing()) return false;
    RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeEmptyMetadata();
    RtmfpSendFlow* flow = nullptr;
    if (metadata->SetKind(RtmfpFlowMetadata::kKindServerChannel))
        flow = layer_->Instance()->OpenFlowOnSession(reply, metadata, kServerChannelLimit, kServerChannelPriority,
                                                     flowDelegate_);
    // Released on success and failure alike, including when SetKind fails and no flow is opened.
    metadata->Release();
    if (!flow) return false;
    RtmfpBuffer first;
    const uint8_t opening = 0x01;
    // The first message is the opening byte followed by the group digest as an option. The flow is
    // tied to the server's flow before it is written.
    const bool ok = flow->SetReturnAssociation(reply) && first.Append(&opening, 1) &&
                    RtmfpAppendOption(kServerGroupDigest, groupDigest, RtmfpGroupSpecifier::kDigestLength, first) &&
                    flow->Write(first.Data(), first.Length());
    // serverChannel_ is not set yet, so the flow has to be closed and released here; a later call
    // can then try again.
    if (!ok) {
        flow->Close();
        flow->Release();
        return false;
    }
    flow->SetFlowId(RtmfpFlowMetadata::kKindServerChannel);
    serverChannel_ = flow;
    return true;
}

// Accepts the flow kinds the adapter handles itself and ignores the rest.
void RtmfpGroupAdapter::OnNewFlow(RtmfpRecvFlow* flow)
{
    auto* metadata = static_cast<const RtmfpFlowMetadata*>(flow->GetMetadata());
    if (IsClosing() || !metadata) return;
    const int32_t kind = metadata->Kind();
    if (kind == RtmfpFlowMetadata::kKindServerChannel) {
        // Only the first server channel flow is taken; another one is left unaccepted.
        if (serverChannelReply_) return;
        if (flow->Accept(kServerChannelCapacity, nullptr, RtmfpRecvFlow::kInOrder)) serverChannelReply_ = Retain(flow);
    } else if (kind == RtmfpFlowMetadata::kKindData) {
        // Which stream the flow serves is unknown until its first message brings a descriptor, so
        // it waits in pendingDataFlows_. In-order delivery ensures that the descriptor is what
        // arrives first.
        if (flow->Accept(kServerChannelCapacity, nullptr, RtmfpRecvFlow::kInOrder)) pendingDataFlows_.Insert(flow);
    } else {
        return;
    }
    // The kind is kept as the flow's id, by which OnMessage and OnFlowFinished recognize it later.
    flow->SetFlowId(static_cast<uint64_t>(kind));
}

void RtmfpGroupAdapter::OnMessage(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length)
{
    if (IsClosing() || !bytes) return;
    if (flow->FlowId() == RtmfpFlowMetadata::kKindData) {
        OnDataMessage(flow, bytes, length);
        return;
    }
    if (flow->FlowId() != RtmfpFlowMetadata::kKindServerChannel) return;
    uint64_t type = 0;
    const int n = RtmfpReadVlu(bytes, &type, bytes + length);
    // At least one byte must follow the type, since the rest of the message is the peer id. A
    // 33-byte message with a one-byte type carries an id of 32 bytes.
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
// Points to strings on the caller's stack. That works because ForEachOpen finishes before the
// caller returns.
struct NeighborEvent {
    const std::string* address;
    const std::string* peerId;
};
} // namespace

void RtmfpGroupAdapter::NeighborConnected(const RtmfpRingNumber& address, const RtmfpCertificate* peer)
{
    char text[65];
    RtmfpRingNumber::ToHex(address, text);
    const std::string peerId = PeerIdText(peer);
    if (IsClosing()) return;
    // Stored before the handles are told: one that is not ready yet learns of this neighbor from
    // the replay in MakeReady, which is why the callback below returns without telling it a second
    // time.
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

void RtmfpGroupAdapter::NeighborDisconnected(const RtmfpRingNumber& address, const RtmfpCertificate* peer)
{
    char text[65];
    RtmfpRingNumber::ToHex(address, text);
    const std::string addressText = text;
    const std::string peerId = PeerIdText(peer);
    // Removed before the listeners run, so a handle made ready during the pass is not told of a
    // neighbor that has gone.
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

// The stored range is refreshed first and the event carries no range, so a listener that asks for
// the coverage gets the new one.
void RtmfpGroupAdapter::CoverageChanged()
{
    RtmfpRingNumber from, to;
    group_->LocalCoverage(from, to);
    RtmfpRingNumber::ToHex(from, coverageFrom_);
    RtmfpRingNumber::ToHex(to, coverageTo_);
    Retain();
    ForEachOpen([](RtmfpGroupHandle* handle, void*) { handle->Listener()->LocalCoverage(handle, handle->Context()); },
                nullptr);
    Release();
}

namespace {
// Carries the arguments of one group event through ForEachOpen's context pointer. The bytes are
// borrowed, so a listener that needs them later must copy them.
struct Payload {
    const uint8_t* bytes;
    uint32_t length;
    const char* from = nullptr;
    bool local = false;
    uint64_t index = 0;
    uintptr_t request = 0;
};
} // namespace

void RtmfpGroupAdapter::RoutedMessage(const RtmfpRingNumber& from, bool local, const uint8_t* bytes, uint32_t length)
{
    if (!(flags_ & kRouting)) return;
    char text[65];
    RtmfpRingNumber::ToHex(from, text);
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

// Tells the listeners that a fetch is about to be sent. They cannot hold it back: the answer is
// true whatever they do, even with no open handle.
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

// The listeners get a post of any size. The result only says whether its length is within
// kLargestForwardedPost; without posting enabled it is false and nobody is told.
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

// ---- multicast streams ----

namespace {
// A stream's metadata holds its name as plain bytes, the form in which Publish and Subscribe keep
// names too.
std::string NameOf(const RtmfpGroupStream* stream)
{
    const RtmfpBuffer& m = stream->Metadata();
    return std::string(reinterpret_cast<const char*>(m.Data()), m.Length());
}

// Compares length and bytes, with case significant. A handle without a name matches nothing, not
// even an empty name.
bool SameName(const RtmfpGroupHandle* handle, const std::string& name)
{
    const RtmfpBuffer* own = handle->StreamName();
    return own && own->Length() == name.size() && std::memcmp(own->Data(), name.data(), name.size()) == 0;
}

// The context is the set created in StreamAnnounced. It is null once StreamEnded or ReleaseStreams
// has let go of it.
RtmfpSet* HandlesOf(void* context) { return static_cast<RtmfpSet*>(context); }
} // namespace

void RtmfpGroupAdapter::ReleaseStreams()
{
    // Working on a local map leaves the member empty while streams are released. The clear is
    // needed because a moved-from map has no guaranteed content.
    auto byName = std::move(streamsByName_);
    streamsByName_.clear();
    for (auto& [name, streams] : byName)
        for (RtmfpGroupStream* stream : streams) {
            if (RtmfpSet* handles = HandlesOf(stream->StreamContext())) {
                // Cleared before the set is released, so the stream is not left pointing to a
                // freed set.
                stream->SetStreamContext(nullptr);
                handles->Clear();
                handles->Release();
            }
            stream->Release();
        }
    for (auto& [stream, statistics] : multicastStatistics_) RtmfpDrop(statistics.meter);
    multicastStatistics_.clear();
}

void RtmfpGroupAdapter::ApplyParameters(RtmfpGroupHandle* handle, RtmfpGroupStream* stream)
{
    const RtmfpMulticastParameters& m = handle->multicast;
    stream->SetPushNeighborLimit(m.pushNeighborLimit);
    stream->SetWindowDuration(m.windowDuration);
    stream->SetRelayMargin(m.relayMargin);
    stream->SetAvailabilityPeriod(m.availabilityUpdatePeriod);
    stream->SetFetchPeriod(m.fetchPeriod);
    stream->SetAvailabilityToAll(m.availabilityToAllNeighbors);
}

// publisher_ is set to null before the stream is told, so a nested call finds nothing left to end.
// The handle's reference is released after that.
void RtmfpGroupAdapter::Unpublish(RtmfpGroupHandle* handle)
{
    if (!handle || !handle->publisher_) return;
    RtmfpGroupStreamPublisher* publisher = handle->publisher_;
    handle->publisher_ = nullptr;
    publisher->Unpublish();
    publisher->Release();
}

void RtmfpGroupAdapter::Publish(RtmfpGroupHandle* handle, const uint8_t* name, uint32_t length)
{
    if (!handle) return;
    Retain();
    handle->Retain();
    // 1. What the handle published or played before ends.
    Unpublish(handle);
    // Also clears the stream name and the idle timer, so a handle never plays and publishes at the
    // same time.
    Subscribe(handle, nullptr, 0);
    // 2. A stream under the name.
    length = std::min(length, kLongestStreamName);
    // Needs an open handle with publish permission and a name that is not empty. If any of these
    // is missing, the call has still ended what ran before.
    if (handle->Has(RtmfpGroupHandle::kPublishAuthorized) && handle->IsOpen() && !IsClosing() && name && length) {
        RtmfpDrop(handle->streamName_);
        // Long names are cut to kLongestStreamName here and in Subscribe alike, so a long name
        // still matches on both sides.
        handle->streamName_ = new RtmfpBuffer(name, length);
        if (RtmfpGroupStreamPublisher* publisher = group_->PublishStream(handle->streamName_)) {
            // 3. Its settings go out with its descriptor.
            handle->publisher_ = Retain(publisher);
            publisher->SetIdleTimeout(kPublisherIdleTimeout);
            publisher->SetHeartbeat(kHeartbeat, true);
            ApplyParameters(handle, publisher);
            publisher->BuildDescriptor();
        }
    }
    handle->Release();
    Release();
}

// Ends what the handle does now and, given a name, makes it wait for a stream of that name. No
// stream is looked up here: StreamMessage ties the two together when data arrives. A call without
// a name stops playing and can still return true.
bool RtmfpGroupAdapter::Subscribe(RtmfpGroupHandle* handle, const uint8_t* name, uint32_t length)
{
    if (!handle) return false;
    Unpublish(handle);
    if (handle->idleTimer_) handle->idleTimer_->Cancel();
    RtmfpDrop(handle->idleTimer_);
    if (handle->subscriber_) {
        if (RtmfpSet* handles = HandlesOf(handle->subscriber_->StreamContext())) handles->RemoveElement(handle);
        RtmfpDrop(handle->subscriber_);
        // Leaves a mark so that the listener gets a StreamReset before the first message of the
        // next stream.
        handle->flags_ |= RtmfpGroupHandle::kStreamResetPending;
    }
    waiting_.RemoveElement(handle);
    RtmfpDrop(handle->streamName_);
    // Tested only after the cleanup, so that Publish and CloseHandle can use this method to stop a
    // handle whatever the group allows.
    if (!(flags_ & kMulticast) || !handle->IsOpen() || IsClosing()) return false;
    if (name && length) {
        handle->streamName_ = new RtmfpBuffer(name, std::min(length, kLongestStreamName));
        waiting_.Insert(handle);
    }
    return true;
}

bool RtmfpGroupAdapter::PublishMessage(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length)
{
    return handle && handle->publisher_ && handle->IsOpen() && handle->publisher_->Publish(bytes, length);
}

// Stores the setting with the handle and passes it to its current stream, if there is one. Without
// a stream it waits for ApplyParameters at the next Publish; binding to a received stream replaces
// it with that stream's own value.
void RtmfpGroupAdapter::SetMulticastParameter(RtmfpGroupHandle* handle, int32_t index, double v)
{
    if (!handle) return;
    auto count = [](double value) -> uint32_t {
        // Written as a negation so that NaN counts as 0 too. Large values are capped, since
        // converting a double that does not fit the integer type is undefined.
        if (!(value >= 0)) return 0;
        return value > 4294967295.0 ? 4294967295u : static_cast<uint32_t>(value);
    };
    // Durations arrive in seconds and are kept in milliseconds: 2.5 becomes 2500, and 5000000
    // seconds would be 5000000000, so it is capped at 4294967295.
    auto milliseconds = [&](double seconds) { return !(seconds >= 0) ? 0u : count(seconds * 1000); };
    RtmfpMulticastParameters& m = handle->multicast;
    switch (index) {
    case kPushNeighborLimit: m.pushNeighborLimit = count(v); break;
    case kWindowDuration: m.windowDuration = milliseconds(v); break;
    case kRelayMarginDuration: m.relayMargin = milliseconds(v); break;
    case kAvailabilityUpdatePeriod: m.availabilityUpdatePeriod = milliseconds(v); break;
    case kFetchPeriod: m.fetchPeriod = milliseconds(v); break;
    case kAvailabilitySendToAll: m.availabilityToAllNeighbors = v != 0; break;
    default: return;
    }
    RtmfpGroupStream* stream = handle->publisher_ ? handle->publisher_ : handle->subscriber_;
    if (!stream) return;
    switch (index) {
    case kPushNeighborLimit: stream->SetPushNeighborLimit(m.pushNeighborLimit); break;
    case kWindowDuration: stream->SetWindowDuration(m.windowDuration); break;
    case kRelayMarginDuration: stream->SetRelayMargin(m.relayMargin); break;
    case kAvailabilityUpdatePeriod: stream->SetAvailabilityPeriod(m.availabilityUpdatePeriod); break;
    case kFetchPeriod: stream->SetFetchPeriod(m.fetchPeriod); break;
    default: stream->SetAvailabilityToAll(m.availabilityToAllNeighbors); break;
    }
}

// The reverse of SetMulticastParameter: durations return in seconds, so a stored 2500 reads as
// 2.5. A null handle or an unknown index gives 0.
double RtmfpGroupAdapter::MulticastParameter(const RtmfpGroupHandle* handle, int32_t index)
{
    if (!handle) return 0;
    const RtmfpMulticastParameters& m = handle->multicast;
    switch (index) {
    case kPushNeighborLimit: return m.pushNeighborLimit;
    case kWindowDuration: return m.windowDuration / 1000.0;
    case kRelayMarginDuration: return m.relayMargin / 1000.0;
    case kAvailabilityUpdatePeriod: return m.availabilityUpdatePeriod / 1000.0;
    case kFetchPeriod: return m.fetchPeriod / 1000.0;
    case kAvailabilitySendToAll: return m.availabilityToAllNeighbors ? 1 : 0;
    default: return 0;
    }
}

// Fills out with zeros first, so places without a source read 0. Returns false when the handle has
// no stream; a publisher is preferred to a subscriber.
bool RtmfpGroupAdapter::MulticastInfo(const RtmfpGroupHandle* handle, double out[kMulticastInfoCount]) const
{
    for (int32_t i = 0; i < kMulticastInfoCount; ++i) out[i] = 0;
    RtmfpGroupStream* stream = handle ? (handle->publisher_ ? handle->publisher_ : handle->subscriber_) : nullptr;
    if (!stream) return false;
    // Sent data and control, received data and control.
    out[0] = stream->FlowRate(1);
    out[1] = stream->FlowRate(0);
    out[2] = stream->FlowRate(3);
    out[3] = stream->FlowRate(2);
    const int32_t order[4] = {RtmfpGroupStream::kPushedTo, RtmfpGroupStream::kRequestedBy,
                              RtmfpGroupStream::kPushedFrom, RtmfpGroupStream::kRequestedFrom};
    for (int32_t i = 0; i < 4; ++i) {
        // Places 4 to 11 hold pairs of bytes and count in the order above; i = 2, pushed from,
        // goes to 8 and 9.
        out[4 + 2 * i] = static_cast<double>(stream->Statistic(order[i]).bytes);
        out[5 + 2 * i] = static_cast<double>(stream->Statistic(order[i]).count);
    }
    if (const Fallback* record = FallbackOf(stream)) {
        const uint64_t now = layer_->Instance()->Now();
        out[12] = record->control ? record->control->ByteRate(now) : 0;
        out[13] = record->data ? record->data->ByteRate(now) : 0;
        // The rates of the server flows and, further down, of IP multicast are added to the
        // overall control and data rates as well as being listed on their own, so a reader must
        // not add them again.
        out[1] += out[12];
        out[2] += out[13];
        out[14] = static_cast<double>(record->bytesFromServer);
        out[15] = static_cast<double>(record->fragmentsFromServer);
    }
    auto it = multicastStatistics_.find(stream);
    if (it != multicastStatistics_.end()) {
        out[16] = it->second.meter ? it->second.meter->ByteRate(layer_->Instance()->Now()) : 0;
        out[17] = static_cast<double>(it->second.bytes);
        out[18] = static_cast<double>(it->second.fragments);
        out[2] += out[16];
    }
    return true;
}

// Takes in a stream the group has learned of, gives it an empty set of handles and counts it.
// Listeners are told only for the first stream of a name, and only if it is delivering.
void RtmfpGroupAdapter::StreamAnnounced(RtmfpGroupStream* stream)
{
    RtmfpGroupStreamSubscriber* subscriber = stream ? stream->AsSubscriber() : nullptr;
    if (!subscriber) return;
    const std::string name = NameOf(stream);
    if (name.empty() || !(flags_ & kMulticast) || IsClosing()) {
        // A stream that cannot be offered, having no name or coming when multicast is off or the
        // adapter is closing, is ended rather than left running.
        subscriber->EndByIdleTimeout();
        return;
    }
    std::vector<RtmfpGroupStream*>& streams = streamsByName_[name];
    // A repeated announcement stops here, which keeps the reference count and announcedStreams_ at
    // one per stream.
    if (std::find(streams.begin(), streams.end(), stream) != streams.end()) return;
    const bool first = streams.empty();
    // The name is on record before listeners are told, so a handle that is not ready hears of it
    // through MakeReady, not twice.
    streams.push_back(Retain(stream));
    subscriber->Start(new RtmfpSet, RtmfpGroupStreamSubscriber::kInOrder);
    ++announcedStreams_;
    MulticastStatistics& statistics = multicastStatistics_[stream];
    if (!statistics.meter) statistics.meter = new RtmfpRateMeter(layer_->Instance());
    if (!first || !subscriber->IsDelivering()) return;
    Retain();
    ForEachOpen(
        [](RtmfpGroupHandle* handle, void* context) {
            if (!handle->IsReady()) {
                handle->Adapter()->MakeReady(handle);
                return;
            }
            handle->Listener()->PublishNotify(handle, handle->Context(), static_cast<std::string*>(context)->c_str());
        },
        const_cast<std::string*>(&name));
    Release();
}

// Ties a handle to the stream that carries its name. It takes the handle out of waiting_ and puts
// it into the stream's set, from which StreamMessage delivers.
void RtmfpGroupAdapter::Bind(RtmfpGroupHandle* handle, RtmfpGroupStream* stream)
{
    if (!handle->IsOpen() || !SameName(handle, NameOf(stream))) return;
    // A handle that timed out and returns to the same stream skips this part: its settings stay
    // and its listener sees no reset.
    if (handle->subscriber_ != stream) {
        RtmfpAssign(handle->subscriber_, stream);
        handle->flags_ |= RtmfpGroupHandle::kStreamResetPending;
        RtmfpMulticastParameters& m = handle->multicast;
        m.pushNeighborLimit = stream->PushNeighborLimit();
        m.windowDuration = stream->WindowDuration();
        m.relayMargin = stream->RelayMargin();
        m.availabilityUpdatePeriod = stream->AvailabilityPeriod();
        m.fetchPeriod = stream->FetchPeriod();
        m.availabilityToAllNeighbors = stream->AvailabilityToAll();
    }
    waiting_.RemoveElement(handle);
    if (RtmfpSet* handles = HandlesOf(stream->StreamContext())) handles->Insert(handle);
}

void RtmfpGroupAdapter::IdleTimerFired(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* handle = static_cast<RtmfpGroupHandle*>(user);
    // Ignores a firing of a timer the handle has since replaced or dropped.
    if (handle->idleTimer_ != timer) return;
    handle->Retain();
    RtmfpDrop(handle->idleTimer_);
    RtmfpGroupAdapter* adapter = handle->adapter_;
    if (handle->IsOpen() && handle->subscriber_) {
        // Nothing came for a while: the handle waits for whatever stream carries its name next,
        // as after the publisher started again.
        if (RtmfpSet* handles = HandlesOf(handle->subscriber_->StreamContext())) handles->RemoveElement(handle);
        // subscriber_ is kept on purpose. If the old stream speaks again Bind just puts the handle
        // back; if another stream of that name speaks first, Bind switches to it.
        if (!adapter->IsClosing()) adapter->waiting_.Insert(handle);
    }
    handle->Release();
}

void RtmfpGroupAdapter::RestartIdleTimer(RtmfpGroupHandle* handle, RtmfpGroupStream* stream)
{
    // In milliseconds, and longer than the stream's window by kRebindMargin: with a window of 8000
    // the handle waits 8000 plus the margin after its last message.
    const uint32_t delay = stream->WindowDuration() + kRebindMargin;
    if (handle->idleTimer_) handle->idleTimer_->RescheduleAfter(delay);
    else handle->idleTimer_ = layer_->Instance()->CreateTimer(delay, 0, IdleTimerFired, handle, true);
}

namespace {
struct StreamPayload {
    RtmfpGroupStream* stream;
    const uint8_t* bytes;
    uint32_t length;
};
} // namespace

// Counts the delivery for the server's report, ties waiting handles of this name to the stream,
// then passes the message to the bound handles. As binding comes first, a new handle already
// receives this very message.
void RtmfpGroupAdapter::StreamMessage(RtmfpGroupStream* stream, void* context, const uint8_t* bytes, uint32_t length,
                                      uint64_t first, uint32_t fragments)
{
    auto fallback = fallbacks_.find(stream);
    if (fallback != fallbacks_.end() && fragments) {
        Fallback& record = fallback->second;
        record.fragmentsDelivered += fragments;
        record.bytesDelivered += length;
        // The last fragment of the message: first = 10 with 3 fragments gives 12. The test for
        // zero fragments above keeps this from going below first.
        record.highestDelivered = std::max(record.highestDelivered, first + fragments - 1);
    }
    RtmfpSet* handles = HandlesOf(context);
    if (!handles || IsClosing()) return;
    Retain();
    stream->Retain();
    const std::string name = NameOf(stream);
    if (waiting_.Count()) {
        RtmfpHandleList waiting(RtmfpRetainObject, RtmfpReleaseObject);
        waiting_.AppendAllTo(waiting);
        for (int32_t h = waiting.FirstHandle(); h > 0; h = waiting.Next(h)) {
            auto* handle = static_cast<RtmfpGroupHandle*>(waiting.Get(h));
            if (SameName(handle, name)) Bind(handle, stream);
        }
    }
    RtmfpHandleList bound(RtmfpRetainObject, RtmfpReleaseObject);
    handles->AppendAllTo(bound);
    for (int32_t h = bound.FirstHandle(); h > 0 && !IsClosing(); h = bound.Next(h)) {
        auto* handle = static_cast<RtmfpGroupHandle*>(bound.Get(h));
        // The snapshot may be out of date, as an earlier listener can have closed this handle or
        // moved it to another stream.
        if (!handle->IsOpen() || handle->subscriber_ != stream) continue;
        if (handle->flags_ & RtmfpGroupHandle::kStreamResetPending) {
            // Cleared before the call, so a subscription made inside StreamReset can set the mark
            // again for its own stream.
            handle->flags_ &= static_cast<uint8_t>(~RtmfpGroupHandle::kStreamResetPending);
            handle->listener_->StreamReset(handle, handle->context_);
        }
        // Repeated because the StreamReset listener may have closed the handle or changed its
        // stream.
        if (!handle->IsOpen() || handle->subscriber_ != stream) continue;
        handle->listener_->StreamMessage(handle, handle->context_, bytes, length);
        if (handle->IsOpen() && handle->subscriber_ == stream) RestartIdleTimer(handle, stream);
    }
    stream->Release();
    Release();
}

// Undoes StreamAnnounced: removes the stream's records, sends its handles back to waiting and
// reports the name as gone once no other stream carries it. A null context means the stream has
// been let go already.
void RtmfpGroupAdapter::StreamEnded(RtmfpGroupStream* stream, void* context)
{
    RtmfpSet* handles = HandlesOf(context);
    if (!handles) return;
    Retain();
    stream->Retain();
    --announcedStreams_;
    // Must come before the statistics are erased, because the last report to the server reads
    // them.
    CloseFallback(stream);
    auto statistics = multicastStatistics_.find(stream);
    if (statistics != multicastStatistics_.end()) {
        RtmfpDrop(statistics->second.meter);
        multicastStatistics_.erase(statistics);
    }
    const std::string name = NameOf(stream);
    bool lastOfName = false;
    auto byName = streamsByName_.find(name);
    if (byName != streamsByName_.end()) {
        std::vector<RtmfpGroupStream*>& streams = byName->second;
        auto at = std::find(streams.begin(), streams.end(), stream);
        if (at != streams.end()) {
            streams.erase(at);
            stream->Release();
        }
        if (streams.empty()) {
            streamsByName_.erase(byName);
            lastOfName = true;
        }
    }
    RtmfpHandleList all(RtmfpRetainObject, RtmfpReleaseObject);
    // Searches all handles and not the stream's set: one that idled out has left the set but still
    // holds this stream in subscriber_.
    handles_.AppendAllTo(all);
    for (int32_t h = all.FirstHandle(); h > 0; h = all.Next(h)) {
        auto* handle = static_cast<RtmfpGroupHandle*>(all.Get(h));
        if (handle->subscriber_ != stream) continue;
        handle->flags_ |= RtmfpGroupHandle::kStreamResetPending;
        RtmfpDrop(handle->subscriber_);
        // Waiting again lets the handle pick up another stream of the same name, such as one from
        // a restarted publisher.
        if (handle->IsOpen() && !IsClosing() && handle->streamName_) waiting_.Insert(handle);
        if (handle->idleTimer_) handle->idleTimer_->Cancel();
        RtmfpDrop(handle->idleTimer_);
    }
    stream->SetStreamContext(nullptr);
    handles->Clear();
    handles->Release();
    if (lastOfName && !IsClosing())
        ForEachOpen(
            [](RtmfpGroupHandle* handle, void* context) {
                handle->Listener()->UnpublishNotify(handle, handle->Context(),
                                                    static_cast<const std::string*>(context)->c_str());
            },
            const_cast<std::string*>(&name));
    stream->Release();
    Release();
}

// Passes on the number of a stored fragment, whether or not a message is complete, to the handles
// bound to the stream. Handles still in waiting_ are not told.
void RtmfpGroupAdapter::StreamFragmentStored(RtmfpGroupStream* stream, void* context, uint64_t sequence)
{
    RtmfpSet* handles = HandlesOf(context);
    if (!handles || IsClosing()) return;
    RtmfpHandleList bound(RtmfpRetainObject, RtmfpReleaseObject);
    handles->AppendAllTo(bound);
    for (int32_t h = bound.FirstHandle(); h > 0; h = bound.Next(h)) {
        auto* handle = static_cast<RtmfpGroupHandle*>(bound.Get(h));
        if (handle->IsOpen() && handle->subscriber_ == stream)
            handle->listener_->StreamFragmentStored(handle, handle->context_, sequence);
    }
}

// Feeds fragments received by IP multicast into the stream they name. A stream that is unknown or
// only published here is ignored.
void RtmfpGroupAdapter::FeedMulticastFragments(const uint8_t* id, uint32_t idLength,
                                               const std::vector<std::pair<const uint8_t*, uint32_t>>& fragments)
{
    RtmfpGroupStream* stream = group_->FindStream(id, idLength);
    RtmfpGroupStreamSubscriber* subscriber = stream ? stream->AsSubscriber() : nullptr;
    if (!subscriber) return;
    subscriber->Retain();
    const uint64_t now = layer_->Instance()->Now();
    for (const auto& [bytes, length] : fragments) {
        uint64_t number = 0;
        subscriber->FeedFragment(bytes, length, &number);
        // Looked up for each fragment, because feeding one may end the stream and erase its entry.
        // Fragments count as received whatever FeedFragment returns.
        auto statistics = multicastStatistics_.find(subscriber);
        if (statistics == multicastStatistics_.end()) continue;
        ++statistics->second.fragments;
        statistics->second.bytes += length;
        if (statistics->second.meter) statistics->second.meter->Add(length, now);
    }
    subscriber->Release();
}

// ---- a server's help with multicast streams ----

const RtmfpGroupAdapter::Fallback* RtmfpGroupAdapter::FallbackOf(const RtmfpGroupStream* stream) const
{
    auto it = fallbacks_.find(stream);
    return it == fallbacks_.end() ? nullptr : &it->second;
}

// Takes a data flow's first message as a stream descriptor and makes that flow the stream's
// fallback source.
void RtmfpGroupAdapter::BindDataFlow(RtmfpRecvFlow* flow, const uint8_t* descriptor, uint32_t length)
{
    // Taken before the flow leaves the pending set, which might hold the last reference. It either
    // becomes record.data or is released below.
    flow->Retain();
    pendingDataFlows_.RemoveElement(flow);
    RtmfpGroupStream* stream = IsClosing() ? nullptr : group_->StreamFromAnnouncement(descriptor, length);
    // Only a stream this member plays can be helped, and by one server flow at a time.
    if (!stream || !stream->AsSubscriber() || stream->IsClosed() || fallbacks_.count(stream) || IsClosing()) {
        flow->Close();
        flow->Release();
        return;
    }
    Fallback& record = fallbacks_[stream];
    record.stream = Retain(stream);
    record.data = flow;
    flow->SetContext(stream);
    // Order mattered only for the descriptor. Fragments carry their own numbers, so they can be
    // handed over as they complete.
    flow->SetDeliveryMode(RtmfpRecvFlow::kAsComplete);
    // The stream gives its neighbors up early enough for the server to be asked in time.
    stream->SetFallbackLead(kFallbackLead);
}

void RtmfpGroupAdapter::OnDataMessage(RtmfpRecvFlow* flow, const uint8_t* bytes, uint32_t length)
{
    // Being in the pending set marks this as the flow's first message, the descriptor. Later ones
    // start with a kind.
    if (pendingDataFlows_.Contains(flow)) {
        BindDataFlow(flow, bytes, length);
        return;
    }
    auto* stream = static_cast<RtmfpGroupStream*>(flow->Context());
    auto it = fallbacks_.find(stream);
    // The context pointer serves only as a key until a record is found, and that record holds a
    // reference to the stream. A flow that is not the record's own is ignored.
    if (it == fallbacks_.end() || it->second.data != flow) return;
    RtmfpGroupStreamSubscriber* subscriber = stream->AsSubscriber();
    uint64_t kind = 0;
    const int n = subscriber ? RtmfpReadVlu(bytes, &kind, bytes + length) : 0;
    if (n <= 0) return;
    const uint8_t* rest = bytes + n;
    const uint32_t restLength = length - static_cast<uint32_t>(n);
    Retain();
    // Feeding a fragment may end the stream and close its record, so a reference of its own keeps
    // it valid to the end.
    stream->Retain();
    if (kind == kServerReportRequest) {
        SendReport(it->second);
    } else if (kind == kServerHolds) {
        uint64_t number = 0;
        if (RtmfpReadVlu(rest, &number, rest + restLength) > 0) subscriber->AnnounceHeld(number);
    } else if (kind == kServerFragment) {
        uint64_t number = 0;
        const int32_t result = subscriber->FeedFragment(rest, restLength, &number);
        // What the fragment completed may have ended the stream and its record.
        auto again = fallbacks_.find(stream);
        // A result of 1 is answered with kFallbackNotNeeded and the fragment's number; 0 counts
        // the fragment as the server's contribution. Other results leave the counters alone.
        if (again != fallbacks_.end() && result == 1) {
            SendFallbackNumber(again->second, kFallbackNotNeeded, number, false);
        } else if (again != fallbacks_.end() && result == 0) {
            ++again->second.fragmentsFromServer;
            again->second.bytesFromServer += restLength;
        }
    }
    stream->Release();
    Release();
}

void RtmfpGroupAdapter::OnFlowFinished(RtmfpRecvFlow* flow)
{
    if (flow->FlowId() != RtmfpFlowMetadata::kKindData) return;
    // A flow that ended before its descriptor came has no record to close.
    if (pendingDataFlows_.Contains(flow)) {
        pendingDataFlows_.RemoveElement(flow);
        return;
    }
    auto* stream = static_cast<RtmfpGroupStream*>(flow->Context());
    auto it = fallbacks_.find(stream);
    if (it != fallbacks_.end() && it->second.data == flow) CloseFallback(stream);
}

void RtmfpGroupAdapter::OnSendFlowClosed(RtmfpSendFlow* flow)
{
    if (flow->FlowId() != RtmfpFlowMetadata::kKindControl) return;
    // Without a way to ask the server, the stream keeps to its neighbors to the end.
    for (auto& [stream, record] : fallbacks_)
        if (record.control == flow) record.stream->SetFallbackLead(0);
}

// Opens the flow back to the server when the first message needs it, and keeps it in the record. A
// control flow that has closed is not replaced, so later sends for this stream fail.
RtmfpSendFlow* RtmfpGroupAdapter::FallbackControl(Fallback& record)
{
    if (record.control) return record.control->IsOpen() ? record.control : nullptr;
    if (IsClosing() || !record.data) return nullptr;
    RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeEmptyMetadata();
    RtmfpSendFlow* flow = nullptr;
    if (metadata->SetKind(RtmfpFlowMetadata::kKindControl))
        flow = layer_->Instance()->OpenReturnFlow(record.data, metadata, kFallbackControlLimit, kFallbackControlPriority,
                                                  flowDelegate_);
    metadata->Release();
    if (!flow) return nullptr;
    flow->SetFlowId(RtmfpFlowMetadata::kKindControl);
    record.control = flow;
    return flow;
}

bool RtmfpGroupAdapter::SendFallback(Fallback& record, const RtmfpBuffer& message, bool timed)
{
    // A request is worth nothing once the fragment's deadline has passed.
    static const int32_t lifetimes[2] = {kFallbackRequestLifetime, kFallbackRequestLifetime};
    RtmfpSendFlow* control = FallbackControl(record);
    // Only requests for fragments are timed; reports and refusals get no lifetime.
    return control && control->Write(message.Data(), message.Length(), timed ? lifetimes : nullptr);
}

// Writes a kind byte and then the number in variable length, so 200 takes the two bytes 0x81 0x48.
bool RtmfpGroupAdapter::SendFallbackNumber(Fallback& record, uint8_t kind, uint64_t number, bool timed)
{
    RtmfpBuffer message;
    return message.Append(&kind, 1) && RtmfpAppendVlu(number, message) && SendFallback(record, message, timed);
}

// Builds a kind byte followed by one option per counter. The multicast counters are left out when
// the stream has no statistics, and if any part cannot be appended nothing is sent.
bool RtmfpGroupAdapter::SendReport(Fallback& record)
{
    RtmfpBuffer message;
    const uint8_t kind = kFallbackReport;
    bool ok = message.Append(&kind, 1);
    auto number = [&](uint64_t type, uint64_t value) {
        RtmfpBuffer vlu;
        ok = ok && RtmfpAppendVlu(value, vlu) && RtmfpAppendOption(type, vlu.Data(), vlu.Length(), message);
    };
    auto statistics = multicastStatistics_.find(record.stream);
    if (statistics != multicastStatistics_.end()) {
        number(kReportMulticastFragments, statistics->second.fragments);
        number(kReportMulticastBytes, statistics->second.bytes);
    }
    number(kReportHighestDelivered, record.highestDelivered);
    number(kReportFragmentsDelivered, record.fragmentsDelivered);
    number(kReportBytesDelivered, record.bytesDelivered);
    number(kReportFragmentsFromServer, record.fragmentsFromServer);
    number(kReportBytesFromServer, record.bytesFromServer);
    const RtmfpGroupStream* s = record.stream;
    const int32_t order[4] = {RtmfpGroupStream::kPushedTo, RtmfpGroupStream::kRequestedBy,
                              RtmfpGroupStream::kPushedFrom, RtmfpGroupStream::kRequestedFrom};
    for (int32_t i = 0; i < 4; ++i) {
        // The option types are taken as pairs in the order of the array: i = 1, requested by, uses
        // the two base types plus 2. Changing either order would mislabel the counters.
        number(kReportFragmentsPushedTo + 2 * i, s->Statistic(order[i]).count);
        number(kReportBytesPushedTo + 2 * i, s->Statistic(order[i]).bytes);
    }
    return ok && SendFallback(record, message, false);
}

// Asks the server for a fragment the neighbors did not provide. If the request cannot be written
// the lead goes to 0, as when the control flow closes.
void RtmfpGroupAdapter::StreamFragmentUnavailable(RtmfpGroupStream* stream, uint64_t sequence)
{
    auto it = fallbacks_.find(stream);
    if (it == fallbacks_.end()) return;
    if (!SendFallbackNumber(it->second, kFallbackWanted, sequence, true)) stream->SetFallbackLead(0);
}

void RtmfpGroupAdapter::CloseFallback(const RtmfpGroupStream* stream)
{
    auto it = fallbacks_.find(stream);
    if (it == fallbacks_.end()) return;
    // A copy, so the map entry can go before the flows are closed: an OnFlowFinished raised by
    // Close then finds no record and does not enter here again. The copy's references are dropped
    // at the end.
    Fallback record = it->second;
    // The last report goes on the control flow before the record is gone.
    if (record.control && record.control->IsOpen()) SendReport(record);
    fallbacks_.erase(it);
    if (record.data) {
        record.data->SetContext(nullptr);
        record.data->Close();
    }
    if (record.control) record.control->Close();
    RtmfpDrop(record.data);
    RtmfpDrop(record.control);
    RtmfpDrop(record.stream);
}

// Starts from the first record each time and keeps no iterator, since every CloseFallback erases
// from the map.
void RtmfpGroupAdapter::CloseFallbacks()
{
    while (!fallbacks_.empty()) CloseFallback(fallbacks_.begin()->first);
}
