/*
 * Decides which waiting endpoint sends next when a local socket can take data. Schedule queues an
 * endpoint and asks the platform for a writable report, and ServiceWritable answers that report by
 * letting endpoints send, highest priority first. Each priority pairs a queue, which gives the
 * order, with a set, which answers membership, and both must change together.
 */
#include "kestrel/net/rtmfp/RtmfpInterface.h"

#include "kestrel/net/rtmfp/RtmfpEndpoint.h"
#include "kestrel/net/rtmfp/RtmfpHost.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"

RtmfpInterface::RtmfpInterface(RtmfpInstance* instance, int32_t kind)
    : instance_(instance), kind_(kind),
      queues_{{RtmfpRetainObject, RtmfpReleaseObject}, {RtmfpRetainObject, RtmfpReleaseObject},
              {RtmfpRetainObject, RtmfpReleaseObject}, {RtmfpRetainObject, RtmfpReleaseObject},
              {RtmfpRetainObject, RtmfpReleaseObject}, {RtmfpRetainObject, RtmfpReleaseObject},
              {RtmfpRetainObject, RtmfpReleaseObject}, {RtmfpRetainObject, RtmfpReleaseObject}}
{
}

bool RtmfpInterface::Schedule(RtmfpEndpoint* endpoint, int32_t priority)
{
    if (!endpoint || priority < 0 || priority >= kPriorities) return false;
    if (!members_[priority].Contains(endpoint)) {
        const int32_t h = queues_[priority].PushBack(endpoint);
        if (h < 0) return false;
        // If the set refuses the endpoint, the queue entry is taken back, since an entry unknown
        // to the set could be queued a second time.
        if (!members_[priority].Insert(endpoint)) {
            queues_[priority].Remove(h);
            return false;
        }
    }
    instance_->Platform()->RequestSend(kind_);
    return true;
}

int RtmfpInterface::ServiceWritable(int32_t interfaceId)
{
    bool sentLast = false;
    for (int p = kPriorities - 1; p >= 0; --p) {
        RtmfpHandleList& queue = queues_[p];
        while (queue.Count() > 0) {
            int32_t h = queue.FirstHandle();
            auto* endpoint = static_cast<RtmfpEndpoint*>(queue.Get(h));
            // Another endpoint waits behind the last packet. With A alone at priority 7 and B at
            // 2, A answering kSentLast leads here for B, which is not asked to send yet.
            if (sentLast) return RtmfpEndpoint::kSentMore;
            // The queue's reference may go before the work here is done, so one is held until the
            // endpoint's last use.
            endpoint->Retain();
            int answer = endpoint->SendPacket(interfaceId, kind_, p);
            if (answer == RtmfpEndpoint::kSentMore) {
                // Round robin: its successor is served first next time.
                queue.RotateAfter(h);
                endpoint->Release();
                return RtmfpEndpoint::kSentMore;
            }
            // Sent its last packet or had nothing: it leaves the queue.
            int32_t again = queue.Find(endpoint);
            if (again > 0) queue.Remove(again);
            members_[p].RemoveElement(endpoint);
            endpoint->Release();
            if (answer == RtmfpEndpoint::kSentLast) sentLast = true;
        }
    }
    return sentLast ? RtmfpEndpoint::kSentLast : RtmfpEndpoint::kNothingSent;
}
