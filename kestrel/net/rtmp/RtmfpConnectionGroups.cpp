// The DudAdazu operations of the RTMFP connection: each runs on the network thread as a
// marshalled call, on the DudAdazu's group handle.
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"
#include "kestrel/net/rtmp/RtmfpConnection.h"
#include "kestrel/net/rtmp/RtmfpDudAdazuListener.h"
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

// The join runs on the network thread while the caller waits, and its outcome also reaches the
// DudAdazu through the listener's Connected, so a null return is always paired with a failed
// status.
RtmfpGroupHandle* RtmfpConnection::JoinDudAdazu(const std::string& specifier, void* dudAdazu)
{
    RtmfpGroupHandle* handle = nullptr;
    // Tells a join that was refused from a call Marshal never ran. The handle is null in both
    // cases, but only the second still needs its Connected report, and the flag keeps the first
    // from being reported twice.
    bool ran = false;
    Marshal([&] {
        ran = true;
        // Without a group layer the handle stays null, and the next line reports that as a failed
        // join.
        handle = groupLayer_ ? groupLayer_->Join(specifier.c_str(), dudAdazu, dudAdazuListener_.get()) : nullptr;
        dudAdazuListener_->Connected(dudAdazu, handle != nullptr);
    });
    // A connection that no longer runs still answers the DudAdazu.
    if (!ran) dudAdazuListener_->Connected(dudAdazu, false);
    return handle;
}

// False covers a null handle, a connection that is not running, a closed handle, a missing posting
// authorization and a refusal by the group itself.
bool RtmfpConnection::Post(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length)
{
    bool posted = false;
    if (!handle) return posted;
    Marshal([&] {
        // The tests run in the same marshalled call as the post, so nothing else on the network
        // thread can close the handle between them.
        posted = handle->IsOpen() && handle->Has(RtmfpGroupHandle::kPostingAuthorized) &&
                 handle->Adapter()->Group()->Post(bytes, length, false);
    });
    return posted;
}

double RtmfpConnection::NeighborCount(RtmfpGroupHandle* handle)
{
    double count = 0;
    if (handle) Marshal([&] { count = handle->Adapter()->Group()->NeighborCount(); });
    return count;
}

double RtmfpConnection::EstimatedMemberCount(RtmfpGroupHandle* handle)
{
    double count = 0;
    if (handle) Marshal([&] { count = handle->Adapter()->Group()->EstimatedMemberCount(); });
    return count;
}

std::string RtmfpConnection::CoverageText(RtmfpGroupHandle* handle, bool from)
{
    // Stays empty both without a handle and when the call does not run.
    std::string text;
    if (handle)
        Marshal([&] { text = from ? handle->Adapter()->CoverageFrom() : handle->Adapter()->CoverageTo(); });
    return text;
}

std::string RtmfpConnection::ReceiveMode(RtmfpGroupHandle* handle)
{
    std::string mode;
    if (handle)
        Marshal([&] {
            // Any mode other than kExact reads as "nearest".
            mode = handle->Adapter()->Group()->GetReceiveMode() != RtmfpGroup::kExact ? "nearest" : "exact";
        });
    return mode;
}

void RtmfpConnection::SetReceiveMode(RtmfpGroupHandle* handle, const std::string& text)
{
    // The match is exact and case-sensitive: "Exact" gives -1 and is dropped before any call to
    // the network thread. The test below relies on the group's own constants not being negative.
    const int32_t mode = text == "exact" ? RtmfpGroup::kExact : text == "nearest" ? RtmfpGroup::kNearest : -1;
    if (!handle || mode < 0) return;
    Marshal([&] { handle->Adapter()->Group()->SetReceiveMode(mode); });
}

std::string RtmfpConnection::ReplicationStrategy(RtmfpGroupHandle* handle)
{
    // -1 stands for no answer: a null handle or a call that did not run leaves it, and it comes
    // out as "error" below, where ReceiveMode would give an empty text.
    int32_t strategy = -1;
    if (handle) Marshal([&] { strategy = handle->Adapter()->Group()->GetReplicationStrategy(); });
    return strategy == RtmfpGroup::kLowestFirst   ? "lowestFirst"
           : strategy == RtmfpGroup::kRarestFirst ? "rarestFirst"
                                                  : "error";
}

void RtmfpConnection::SetReplicationStrategy(RtmfpGroupHandle* handle, const std::string& text)
{
    // As in SetReceiveMode, -1 marks an unknown text, which leaves the current strategy in place.
    const int32_t strategy = text == "rarestFirst"   ? RtmfpGroup::kRarestFirst
                             : text == "lowestFirst" ? RtmfpGroup::kLowestFirst
                                                     : -1;
    if (!handle || strategy < 0) return;
    Marshal([&] { handle->Adapter()->Group()->SetReplicationStrategy(strategy); });
}

namespace {
// The common condition of the four replication operations. It dereferences the handle, so callers
// rule out null first, and they call it inside the marshalled function so that the answer still
// holds when the operation follows.
bool Replicates(RtmfpGroupHandle* handle)
{
    return handle->IsOpen() && handle->Has(RtmfpGroupHandle::kReplicationEnabled);
}
} // namespace

void RtmfpConnection::UpdateHaveObjects(RtmfpGroupHandle* handle, uint64_t start, uint64_t end, bool add)
{
    if (!handle) return;
    Marshal([&] {
        if (Replicates(handle)) handle->Adapter()->Group()->ChangeHave(start, end, add);
    });
}

// The counterpart of UpdateHaveObjects for the want set, under the same conditions; when they fail
// the change is dropped without a report.
void RtmfpConnection::UpdateWantObjects(RtmfpGroupHandle* handle, uint64_t start, uint64_t end, bool add)
{
    if (!handle) return;
    Marshal([&] {
        if (Replicates(handle)) handle->Adapter()->Group()->ChangeWant(start, end, add);
    });
}

void RtmfpConnection::WriteRequestedObject(RtmfpGroupHandle* handle, uint32_t requestId, const uint8_t* bytes,
                                           uint32_t length)
{
    if (!handle) return;
    // The lambda can use the caller's pointer directly because Marshal waits; a posted task could
    // run after the buffer is gone.
    Marshal([&] {
        if (Replicates(handle)) handle->Adapter()->Group()->WriteRequested(requestId, bytes, length);
    });
}

void RtmfpConnection::DenyRequestedObject(RtmfpGroupHandle* handle, uint32_t requestId)
{
    if (!handle) return;
    Marshal([&] {
        if (Replicates(handle)) handle->Adapter()->Group()->DenyRequested(requestId);
    });
}

void RtmfpConnection::CloseDudAdazu(RtmfpGroupHandle* handle)
{
    if (!handle) return;
    // Read before the release below, which may drop the last reference and take the handle with
    // it.
    void* target = handle->Context();
    bool ran = false;
    Marshal([&] {
        ran = true;
        // Close comes first, while the caller's reference still keeps the handle alive.
        handle->Close();
        handle->Release();
    });
    // Done after the marshalled close, so that events queued during it lose their target too, and
    // done even when that call did not run.
    host_->ForgetGroupTarget(target);
    if (ran) return;
    // Its group went with the layer, or goes as the loop ends; only the reference is left, and
    // it is let go on the network thread while that still runs.
    if (GetState() == kClosed) handle->Release();
    else PostTask([handle] { handle->Release(); });
}

namespace {
// Hexadecimal digits in pairs into the bytes of a 256-bit number, most significant first; a
// short text names the high part, an odd last digit the high half of its byte. False for any
// other character.
bool DecodeAddress(const std::string& text, RtmfpRingNumber& out)
{
    // Starts as zeros, so digits the text does not supply count as zero: "a5f" gives the bytes a5,
    // f0 and then zeros, and an empty text gives zero and succeeds.
    uint8_t bytes[RtmfpRingNumber::kBytes] = {};
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                            : -1;
        if (v < 0) return false;
        // Digits past the last byte do not change the number, but the loop goes on so that a wrong
        // character among them still fails the text.
        if (i / 2 >= RtmfpRingNumber::kBytes) continue;
        // An even index fills the high half of a byte and an odd one the low half: 'a' then '5'
        // gives a0, then a0 | 05 = a5.
        bytes[i / 2] |= static_cast<uint8_t>(i % 2 ? v : v << 4);
    }
    RtmfpRingNumber::FromBytes(out, bytes);
    return true;
}

// Delivery to this member itself counts as "sent"; any code not named here becomes "error".
const char* ResultText(int32_t code)
{
    if (code == RtmfpGroup::kRouteSent || code == RtmfpGroup::kDeliveredLocally) return "sent";
    return code == RtmfpGroup::kNoRoute ? "no route" : "error";
}
} // namespace

std::string RtmfpConnection::SendToNearest(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length,
                                           const std::string* address, const std::string* arcStart,
                                           const std::string* arcEnd)
{
    if (!handle) return std::string();
    // The negations compare presence only: the test holds when exactly one arc end is given.
    if (!address || !arcStart != !arcEnd) return "error";
    RtmfpRingNumber target, a, b;
    // Without arc ends b keeps this maximum and a the value its constructor gave it, and the two
    // go to the group as the arc. Given ends overwrite both.
    RtmfpRingNumber::SetMax(b);
    if (!DecodeAddress(*address, target) || (arcStart && (!DecodeAddress(*arcStart, a) || !DecodeAddress(*arcEnd, b))))
        return "error";
    // Remains when the call does not run, the handle is closed or the group has no routing, so all
    // three end as "error".
    int32_t code = RtmfpGroup::kRouteFailed;
    Marshal([&] {
        if (handle->IsOpen() && handle->Has(RtmfpGroupHandle::kRoutingEnabled))
            code = handle->Adapter()->Group()->SendToNearest(target, a, b, bytes, length, nullptr);
    });
    return ResultText(code);
}

std::string RtmfpConnection::SendToNeighbor(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length,
                                            const std::string* mode)
{
    // Tested before the mode, so a null handle gives an empty text even when the mode is wrong
    // too.
    if (!handle) return std::string();
    int32_t direction = -1;
    if (mode && *mode == "nextIncreasing") direction = RtmfpGroup::kNextIncreasing;
    else if (mode && *mode == "nextDecreasing") direction = RtmfpGroup::kNextDecreasing;
    else if (mode && *mode == "allNeighbors") direction = RtmfpGroup::kAllNeighbors;
    // Reached with -1 for a null mode as well as for an unknown text.
    if (direction < 0) return "error";
    int32_t code = RtmfpGroup::kRouteFailed;
    Marshal([&] {
        if (handle->IsOpen() && handle->Has(RtmfpGroupHandle::kRoutingEnabled))
            code = handle->Adapter()->Group()->SendToNeighbor(direction, bytes, length, nullptr);
    });
    return ResultText(code);
}

// Shared by AddNeighbor, which passes kind 0, and AddMemberHint, which passes 2.
bool RtmfpConnection::AddPeer(RtmfpGroupHandle* handle, const std::string& peerId, int32_t kind)
{
    bool added = false;
    if (handle) Marshal([&] { added = handle->IsOpen() && handle->AddPeerFromText(peerId.c_str(), kind); });
    return added;
}

// Works on its argument alone, so it needs no marshalled call and gives an answer whether or not
// the connection runs.
std::string RtmfpConnection::ConvertPeerIdToGroupAddress(const std::string& peerId)
{
    RtmfpBuffer raw, option;
    RtmfpRingNumber address;
    uint8_t digest[RtmfpRingNumber::kBytes];
    // The digest is taken over the peer id encoded as an option, not over its raw bytes; hashing
    // those directly would give a different address.
    if (peerId.empty() || !raw.AppendHex(peerId.c_str()) ||
        !RtmfpAppendOption(kRtmfpOptionPeerId, raw.Data(), raw.Length(), option) ||
        !SHA256Digest(option.Data(), option.Length(), digest))
        return std::string();
    RtmfpRingNumber::FromBytes(address, digest);
    // Two digits for each byte and the terminating zero.
    char text[2 * RtmfpRingNumber::kBytes + 1];
    RtmfpRingNumber::ToHex(address, text);
    return text;
}

void RtmfpConnection::GroupInfo(RtmfpGroupHandle* handle, double out[8])
{
    // Cleared before the call, so a null handle or a connection that is not running leaves zeros
    // rather than the caller's old values.
    for (int i = 0; i < 8; ++i) out[i] = 0;
    if (handle) Marshal([&] { handle->Adapter()->Statistics(out); });
}

// ---- group streams ----

RtmfpGroupHandle* RtmfpConnection::GroupOf(uint32_t streamId) const
{
    if (streamId == 0) return nullptr;
    // A lookup with find adds nothing; operator[] would create an empty stream for an unknown id.
    // The handle returned is borrowed, with no reference added.
    auto it = streams_.find(streamId);
    return it == streams_.end() ? nullptr : it->second.group;
}

// Builds an onStatus command locally and passes it in through ProcessIncoming, the way received
// messages take, so the stream needs no separate path for group events.
void RtmfpConnection::PostStreamStatus(uint32_t streamId, const char* code, const std::string& description)
{
    AMFValue info = AMFValue::Object({{"level", AMFValue::String("status")}, {"code", AMFValue::String(code)}});
    if (!description.empty()) info.Set("description", AMFValue::String(description));
    std::unique_ptr<RtmpMessage> message = MakeRtmpCommand("onStatus", 0, {AMFValue::Null(), info}, false);
    if (!message) return;
    // The id directs the status to the group stream it concerns.
    message->SetStreamId(streamId);
    host_->ProcessIncoming(std::move(message));
}

bool RtmfpConnection::PublishToGroup(RtmfpGroupHandle* group, const uint8_t* framed, uint32_t length)
{
    return group->Adapter()->PublishMessage(group, framed, length);
}

int32_t RtmfpConnection::PublishStreamName(uint32_t streamId, const std::string& name)
{
    int32_t result = 1;
    Marshal([&] {
        // Membership is tested here so the caller learns at once whether the stream has a group.
        // The 0 set next means only that the task was posted, not that publishing succeeded.
        if (!GroupOf(streamId)) return;
        result = 0;
        // The task outlives this call, so it copies the id and name, and it looks the group up
        // again because the stream may have gone in the meantime.
        PostTask([this, streamId, name] {
            if (RtmfpGroupHandle* group = GroupOf(streamId))
                group->Adapter()->Publish(group, reinterpret_cast<const uint8_t*>(name.data()),
                                          static_cast<uint32_t>(name.size()));
        });
    });
    return result;
}

void RtmfpConnection::UnpublishStream(uint32_t streamId)
{
    PostTask([this, streamId] {
        if (RtmfpGroupHandle* group = GroupOf(streamId)) group->Adapter()->Unpublish(group);
    });
}

int32_t RtmfpConnection::PlayStreamName(uint32_t streamId, const std::string* name)
{
    int32_t result = 1;
    Marshal([&] {
        RtmfpGroupHandle* group = GroupOf(streamId);
        if (!group) return;
        // A null name passes null bytes to Subscribe, which ends the playing.
        const bool took = name ? group->Adapter()->Subscribe(group, reinterpret_cast<const uint8_t*>(name->data()),
                                                              static_cast<uint32_t>(name->size()))
                               : group->Adapter()->Subscribe(group, nullptr, 0);
        // Stopping returns 1 even when Subscribe accepts it; 0 is kept for a name that was taken.
        result = took && name ? 0 : 1;
    });
    return result;
}

void RtmfpConnection::SetMulticastParameter(uint32_t streamId, int32_t index, double value)
{
    // The group is found when the task runs, not when it is posted; a stream without one by then
    // ignores the value.
    PostTask([this, streamId, index, value] {
        if (RtmfpGroupHandle* group = GroupOf(streamId)) group->Adapter()->SetMulticastParameter(group, index, value);
    });
}

double RtmfpConnection::GetMulticastParameter(uint32_t streamId, int32_t index)
{
    double value = 0;
    Marshal([&] {
        if (RtmfpGroupHandle* group = GroupOf(streamId)) value = RtmfpGroupAdapter::MulticastParameter(group, index);
    });
    return value;
}

bool RtmfpConnection::MulticastInfo(uint32_t streamId, double out[19])
{
    bool known = false;
    // All 19 entries are cleared first, so they are defined even when the result is false.
    for (int i = 0; i < 19; ++i) out[i] = 0;
    Marshal([&] {
        if (RtmfpGroupHandle* group = GroupOf(streamId)) known = group->Adapter()->MulticastInfo(group, out);
    });
    return known;
}

int32_t RtmfpConnection::GroupNeighborCount(uint32_t streamId)
{
    int32_t count = 0;
    Marshal([&] {
        // A handle that left its group reaches no one, whoever is still in it.
        RtmfpGroupHandle* group = GroupOf(streamId);
        if (group && group->IsOpen()) count = group->Adapter()->Group()->NeighborCount();
    });
    return count;
}
