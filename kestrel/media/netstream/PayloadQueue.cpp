/*
 * A locked, doubly linked queue of payloads, oldest at the head, with running totals of bytes and
 * entries. Push takes over the caller's reference and the two pops hand it on, while payloads that
 * are dropped or flushed are released here. Unlinked nodes go to a pool that Push draws from
 * before it allocates.
 */
#include "kestrel/media/netstream/PayloadQueue.h"

#include "kestrel/media/video/VideoCodec.h"

using corvex::FixedMalloc;
using KestrelVideo::Payload;

namespace {

constexpr uint32_t kConfiguration = 4;  // frame type of a generated key frame
constexpr uint32_t kKeyFrame = 1;

}  // namespace

PayloadQueue::PayloadQueue() = default;

PayloadQueue::~PayloadQueue() {
    Flush(false);
    while (Node* node = nodePool_.RemoveLast()) FixedMalloc::freeDefaultPlain(node);
}

bool PayloadQueue::Push(Payload* payload) {
    CriticalSectionLock hold(lock_);
    Node* node = nodePool_.RemoveLast();
    if (!node) node = static_cast<Node*>(FixedMalloc::allocDefaultFlags(sizeof(Node), FixedMalloc::kCanFail));
    // On failure the queue is unchanged and the payload still belongs to the caller.
    if (!node) return false;
    node->payload = payload;
    node->older = tail_;
    node->newer = nullptr;
    if (tail_)
        tail_->newer = node;
    else
        head_ = node;
    tail_ = node;
    totalBytes_ += payload->length;
    ++count_;
    return true;
}

// Call with the lock held and before the payload is released, as its length is read here. The node
// may be freed, so it must not be touched afterwards.
void PayloadQueue::Unlink(Node* node) {
    if (node->older)
        node->older->newer = node->newer;
    else
        head_ = node->newer;
    if (node->newer)
        node->newer->older = node->older;
    else
        tail_ = node->older;
    totalBytes_ -= node->payload->length;
    --count_;
    if (!nodePool_.Append(node)) FixedMalloc::freeDefaultPlain(node);
}

Payload* PayloadQueue::Pop() {
    CriticalSectionLock hold(lock_);
    if (!head_) return nullptr;
    Node* node = head_;
    Payload* payload = node->payload;
    Unlink(node);
    return payload;
}

// With key frames at 0 and 120 and others at 40, 80 and 160, time 130 walks to 160, steps back to
// 120, drops three and returns 120. Time 100 settles on 80, goes back to the key frame at 0 and
// drops none. The walk stops at a configuration frame, so none is ever dropped.
Payload* PayloadQueue::PopUntil(int32_t timeMs, uint32_t* dropped) {
    CriticalSectionLock hold(lock_);
    if (dropped) *dropped = 0;
    if (!head_) return nullptr;
    Node* c = head_;
    while (c->newer && c->payload->frameType != kConfiguration && c->payload->Time() < timeMs) c = c->newer;
    if (timeMs < c->payload->Time() && c->older) c = c->older;
    if (c->payload->frameType != kConfiguration && c->payload->frameType != kKeyFrame) {
        Node* key = c;
        while (key && key->payload->frameType != kKeyFrame) key = key->older;
        // With no key frame to go back to, the oldest payload is returned and nothing is dropped.
        c = key ? key : head_;
    }
    while (head_ != c) {
        Node* old = head_;
        Payload* payload = old->payload;
        Unlink(old);
        payload->Release();
        if (dropped) ++*dropped;
    }
    Payload* payload = c->payload;
    Unlink(c);
    return payload;
}

// Walks from newest to oldest, so the one format change kept is the latest.
void PayloadQueue::Flush(bool keepFormatChange) {
    CriticalSectionLock hold(lock_);
    bool kept = false;
    for (Node* node = tail_; node;) {
        Node* older = node->older;
        const uint32_t type = node->payload->type;
        if (keepFormatChange && !kept && (type == Payload::kAudioFormat || type == Payload::kVideoCodec)) {
            kept = true;
        } else {
            Payload* payload = node->payload;
            Unlink(node);
            payload->Release();
        }
        node = older;
    }
}

uint32_t PayloadQueue::Span() {
    CriticalSectionLock hold(lock_);
    // A single payload spans 0, the same as an empty queue.
    return head_ ? tail_->payload->time - head_->payload->time : 0;
}

uint32_t PayloadQueue::Count() {
    CriticalSectionLock hold(lock_);
    return count_;
}
