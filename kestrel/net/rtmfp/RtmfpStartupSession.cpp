/*
 * Queues handshake chunks and sends them one to a packet. QueueChunk wraps a chunk in a record,
 * appends it to queue_ and asks the instance for a send. SendPacket then takes the oldest record
 * for the given interface, builds the packet through the instance and reports whether more wait
 * for that interface. The queue holds a reference on each record, and a record holds one on its
 * owner unless the owner is a startup session.
 */
#include "kestrel/net/rtmfp/RtmfpStartupSession.h"

#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpInterface.h"

RtmfpHandshakeChunk::RtmfpHandshakeChunk(RtmfpEndpoint* owner, uint32_t farId, int32_t interfaceId, uint8_t type,
                                         uint8_t flags, uint16_t echo, const RtmfpAddress& to, const void* payload,
                                         uint32_t length)
    : owner(owner), farId(farId), interfaceId(interfaceId), type(type), flags(flags), echo(echo), to(to),
      payload(payload, length)
{
    // The startup session's own records do not hold it: it holds them.
    ownerRetained = dynamic_cast<RtmfpStartupSession*>(owner) == nullptr;
    if (ownerRetained) owner->Retain();
}

RtmfpHandshakeChunk::~RtmfpHandshakeChunk()
{
    // Goes by the stored flag, not a second cast: queue_ is destroyed with its session, when a
    // cast of the owner would no longer find the derived type.
    if (ownerRetained) owner->Release();
}

RtmfpStartupSession::RtmfpStartupSession(RtmfpInstance* instance)
    : RtmfpEndpoint(instance), queue_(RtmfpRetainObject, RtmfpReleaseObject)
{
}

bool RtmfpStartupSession::QueueChunk(uint8_t type, const void* payload, uint32_t length, RtmfpEndpoint* owner,
                                     uint32_t farId, int32_t interfaceId, const RtmfpAddress& to, uint8_t flags,
                                     uint16_t echo)
{
    if (!owner) owner = this;
    // One recursive call per interface; the result is true if at least one record was queued, and
    // false when there are no interfaces.
    if (interfaceId == -1) {
        bool any = false;
        const RtmfpHandleList& interfaces = instance_->Interfaces();
        for (int32_t h = interfaces.FirstHandle(); h > 0; h = interfaces.Next(h))
            any |= QueueChunk(type, payload, length, owner, farId, h, to, flags, echo);
        return any;
    }
    if (!instance_->HasInterface(interfaceId)) return false;
    auto* record = new RtmfpHandshakeChunk(owner, farId, interfaceId, type, flags, echo, to, payload, length);
    bool ok = queue_.PushBack(record) > 0;
    // The queue has taken its own reference; this gives up the one from new, which frees the
    // record if PushBack failed.
    record->Release();
    if (ok) instance_->RequestSend(this, 7, interfaceId);
    return ok;
}

void RtmfpStartupSession::DropOwnedBy(RtmfpEndpoint* owner)
{
    for (int32_t h = queue_.FirstHandle(); h > 0;) {
        // The successor is read before Remove can invalidate h.
        int32_t next = queue_.Next(h);
        if (static_cast<RtmfpHandshakeChunk*>(queue_.Get(h))->owner == owner) queue_.Remove(h);
        h = next;
    }
}

int RtmfpStartupSession::SendPacket(int32_t interfaceId, int32_t, int32_t)
{
    // 1: the first record for this interface; records of interfaces gone are dropped.
    RtmfpHandshakeChunk* record = nullptr;
    for (int32_t h = queue_.FirstHandle(); h > 0;) {
        int32_t next = queue_.Next(h);
        auto* r = static_cast<RtmfpHandshakeChunk*>(queue_.Get(h));
        if (!instance_->HasInterface(r->interfaceId)) {
            queue_.Remove(h);
        } else if (r->interfaceId == interfaceId) {
            record = r;
            // Remove drops the queue's reference, so the record needs another one while the packet
            // is built.
            record->Retain();
            queue_.Remove(h);
            break;
        }
        h = next;
    }
    if (!record) return kNothingSent;
    // 2-3: startup-mode packets travel under the default key, whoever owns them.
    bool startup = record->flags & RtmfpHandshakeChunk::kStartupMode;
    RtmfpSessionCrypto* context = startup ? nullptr : record->owner->EncryptionContext(record->farId);
    instance_->BeginPacket(RtmfpInstance::kStartupPacketLimit, startup);
    if (record->flags & RtmfpHandshakeChunk::kEcho) instance_->SetEcho(record->echo);
    // 4
    bool ok;
    if (record->flags & RtmfpHandshakeChunk::kHasChunkHeader) {
        ok = instance_->AppendRaw(record->payload.Data(), record->payload.Length());
    } else {
        ok = instance_->BeginChunk(record->type) &&
             instance_->AppendToChunk(record->payload.Data(), record->payload.Length());
    }
    // 5
    if (ok && record->owner->PrepareHeader(!(record->flags & RtmfpHandshakeChunk::kNoSendMark)) &&
        instance_->FinishPacket(context, record->farId))
        instance_->SendFinished(record->to, interfaceId);
    // Released only here because the payload, owner and address are used up to SendFinished. A
    // record whose packet could not be built is not queued again.
    record->Release();
    // 6
    bool more = false;
    for (int32_t h = queue_.FirstHandle(); h > 0; h = queue_.Next(h))
        if (static_cast<RtmfpHandshakeChunk*>(queue_.Get(h))->interfaceId == interfaceId) more = true;
    // This looks at the whole queue: with one record left for interface 2, a send on interface 1
    // returns kSentLast but skips the shutdown check.
    if (queue_.Count() == 0) instance_->CheckShutdownDone();
    return more ? kSentMore : kSentLast;
}
