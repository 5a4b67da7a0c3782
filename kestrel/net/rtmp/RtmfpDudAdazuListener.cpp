/*
 * Turns the callbacks of a group handle into RtmfpGroupEvent records and hands them to queue_.
 * Each callback fills in the fields its event needs, and Queue then adds the kind, the target and
 * the status code before passing the record on. Nothing is kept between calls, so the order of
 * events is the order of the callbacks.
 */
#include "kestrel/net/rtmp/RtmfpDudAdazuListener.h"

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"

// Sets kind, target and code last, over whatever the caller's record held, so callers fill in only
// the payload. The record is taken by value and moved on; an event without a payload uses the
// default one.
void RtmfpDudAdazuListener::Queue(int32_t kind, void* target, const char* code, RtmfpGroupEvent event)
{
    event.kind = kind;
    event.target = target;
    event.code = code;
    queue_(std::move(event));
}

void RtmfpDudAdazuListener::Connected(void* target, bool success)
{
    RtmfpGroupEvent event;
    // On success the level keeps the record's default; only a failed join overrides it.
    if (!success) event.level = "error";
    Queue(RtmfpGroupEvent::kConnect, target, success ? "DudAdazu.Connect.Success" : "DudAdazu.Connect.Failed",
          std::move(event));
}

void RtmfpDudAdazuListener::NeighborConnect(RtmfpGroupHandle*, void* target, const char* address, const char* peerId)
{
    RtmfpGroupEvent event;
    event.neighbor = address;
    event.from = peerId;
    Queue(RtmfpGroupEvent::kNeighbor, target, "DudAdazu.Neighbor.Connect", std::move(event));
}

void RtmfpDudAdazuListener::NeighborDisconnect(RtmfpGroupHandle*, void* target, const char* address,
                                               const char* peerId)
{
    RtmfpGroupEvent event;
    event.neighbor = address;
    event.from = peerId;
    // Shares the kind kNeighbor with the connect event, so a receiver has to tell the two apart by
    // the code.
    Queue(RtmfpGroupEvent::kNeighbor, target, "DudAdazu.Neighbor.Disconnect", std::move(event));
}

void RtmfpDudAdazuListener::LocalCoverage(RtmfpGroupHandle*, void* target)
{
    Queue(RtmfpGroupEvent::kLocalCoverage, target, "DudAdazu.LocalCoverage.Notify");
}

void RtmfpDudAdazuListener::PublishNotify(RtmfpGroupHandle*, void* target, const char* name)
{
    // Checked when the event arrives, not when it is delivered: a name reported while the
    // connection is not up is dropped and not queued for later.
    if (!connected_()) return;
    RtmfpGroupEvent event;
    event.name = name;
    Queue(RtmfpGroupEvent::kMulticastStream, target, "DudAdazu.MulticastStream.PublishNotify", std::move(event));
}

void RtmfpDudAdazuListener::UnpublishNotify(RtmfpGroupHandle*, void* target, const char* name)
{
    if (!connected_()) return;
    RtmfpGroupEvent event;
    event.name = name;
    Queue(RtmfpGroupEvent::kMulticastStream, target, "DudAdazu.MulticastStream.UnpublishNotify", std::move(event));
}

// The message id placed in the from field is the SHA-256 of the body in hex, so 32 digest bytes
// become 64 characters and two posts with equal bodies carry the same id. If hashing or the
// conversion fails, no event is queued.
void RtmfpDudAdazuListener::PostingNotify(RtmfpGroupHandle*, void* target, const uint8_t* bytes, uint32_t length)
{
    RtmfpGroupEvent event;
    uint8_t digest[RtmfpGroupSpecifier::kDigestLength];
    RtmfpBuffer id;
    if (!SHA256Digest(bytes, length, digest) || !id.AppendAsHex(digest, sizeof(digest))) return;
    event.from.assign(reinterpret_cast<const char*>(id.Data()), id.Length());
    event.bytes.assign(bytes, bytes + length);
    Queue(RtmfpGroupEvent::kPosting, target, "DudAdazu.Posting.Notify", std::move(event));
}

void RtmfpDudAdazuListener::SendToNotify(RtmfpGroupHandle*, void* target, const char* from, bool fromLocal,
                                         const uint8_t* bytes, uint32_t length)
{
    RtmfpGroupEvent event;
    event.from = from;
    event.fromLocal = fromLocal;
    // The bytes are copied because the group's buffer is only lent for the call, while the event
    // is delivered later. A length of 0 gives an empty body.
    event.bytes.assign(bytes, bytes + length);
    Queue(RtmfpGroupEvent::kSendTo, target, "DudAdazu.SendTo.Notify", std::move(event));
}

void RtmfpDudAdazuListener::FetchSendNotify(RtmfpGroupHandle*, void* target, uint64_t index)
{
    RtmfpGroupEvent event;
    event.index = index;
    // Fetch progress and fetch failure share one kind; the code tells them apart and index says
    // which object is meant.
    Queue(RtmfpGroupEvent::kReplicationFetch, target, "DudAdazu.Replication.Fetch.SendNotify", std::move(event));
}

void RtmfpDudAdazuListener::FetchFailed(RtmfpGroupHandle*, void* target, uint64_t index)
{
    RtmfpGroupEvent event;
    event.index = index;
    Queue(RtmfpGroupEvent::kReplicationFetch, target, "DudAdazu.Replication.Fetch.Failed", std::move(event));
}

void RtmfpDudAdazuListener::ReplicationRequest(RtmfpGroupHandle*, void* target, uint64_t index, uintptr_t requestId)
{
    RtmfpGroupEvent event;
    event.index = index;
    event.requestId = static_cast<uint32_t>(requestId);
    Queue(RtmfpGroupEvent::kReplicationRequest, target, "DudAdazu.Replication.Request", std::move(event));
}

void RtmfpDudAdazuListener::FetchResult(RtmfpGroupHandle*, void* target, uint64_t index, const uint8_t* bytes,
                                        uint32_t length)
{
    RtmfpGroupEvent event;
    event.index = index;
    event.bytes.assign(bytes, bytes + length);
    Queue(RtmfpGroupEvent::kReplicationResult, target, "DudAdazu.Replication.Fetch.Result", std::move(event));
}
