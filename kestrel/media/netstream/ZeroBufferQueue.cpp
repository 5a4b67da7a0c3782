/*
 * Keeps one linked list per kind, appended at the tail and taken from the head. Enqueue empties a
 * list before an earlier message joins it, so times within a list never go back, and Dequeue, Span
 * and QueuedTime can rely on its ends. These methods take the recursive lock, which a caller may
 * already hold; PopHead and DeleteKind take none and need it held.
 */
#include "kestrel/media/netstream/ZeroBufferQueue.h"

#include <algorithm>

#include "kestrel/media/netstream/MessageList.h"

namespace {

constexpr uint8_t kDisposableInterFrame = 0x30;

bool IsDisposable(const RtmpMessage* m) {
    // The frame type is the high half of the first byte, so 0x32 matches as 0x30. The size test
    // comes first because an empty message has no such byte.
    return m->DataSize() > 0 && (m->Payload()[0] & 0xF0) == kDisposableInterFrame;
}

}  // namespace

int ZeroBufferQueue::IndexOf(const RtmpMessage* message) {
    // The mask drops the top two bits, so 0x52 counts as 18. Enqueue uses the result as a
    // subscript, so it must stay below kKinds.
    const uint8_t type = message->TypeByte() & 0x3F;
    if (type == 15 || type == 18 || type == 50) return RtmpMessage::kOtherKind;
    return message->GetMediaKind();
}

void ZeroBufferQueue::DeleteKind(int kind) { messagelist::DeleteAll(heads_[kind], tails_[kind]); }

void ZeroBufferQueue::Clear() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (int k = 0; k < kKinds; ++k) DeleteKind(k);
    lastIntakeMs_ = -1;
}

int64_t ZeroBufferQueue::MsSinceIntake() const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Without a clock lastIntakeMs_ stays at -1, and the answer is 0.
    if (lastIntakeMs_ < 0 || !clock_) return 0;
    return int64_t(clock_()) - lastIntakeMs_;
}

void ZeroBufferQueue::Enqueue(RtmpMessage* message) {
    if (!message) return;
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (clock_) lastIntakeMs_ = clock_();
    const int k = IndexOf(message);
    // Earlier than what waits: the source started again, and what waits is stale.
    if (tails_[k] && message->Timestamp() < tails_[k]->Timestamp()) DeleteKind(k);
    messagelist::Append(heads_[k], tails_[k], message);
}

RtmpMessage* ZeroBufferQueue::PopHead(int kind) { return messagelist::PopHead(heads_[kind], tails_[kind]); }

RtmpMessage* ZeroBufferQueue::Dequeue(int kind, uint32_t upToMs) {
    if (kind < 0 || kind >= kKinds) return nullptr;
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (kind != RtmpMessage::kVideoKind) {
        if (!heads_[kind] || heads_[kind]->Timestamp() > upToMs) return nullptr;
        return PopHead(kind);
    }
    RtmpMessage* kept = nullptr;
    while (heads_[kind] && heads_[kind]->Timestamp() <= upToMs) {
        // What is deleted here is a disposable frame, since another type would have ended the
        // loop. With disposable frames at 0, 40 and 80 and upToMs at 100, the first two are
        // deleted and the caller gets the one at 80, which it then owns.
        delete kept;
        kept = PopHead(kind);
        if (!IsDisposable(kept)) break;
    }
    return kept;
}

uint32_t ZeroBufferQueue::Span() const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    uint32_t hi = 0, lo = 0xFFFFFFFF;
    bool empty = true;
    for (int k = 0; k < kKinds; ++k) {
        if (!heads_[k]) continue;
        hi = std::max(hi, tails_[k]->Timestamp());
        lo = std::min(lo, heads_[k]->Timestamp());
        empty = false;
    }
    if (empty) return 0;
    // Lists running from 1000 to 1400 and from 900 to 1200 give 500.
    return hi == lo ? 1 : hi - lo;
}

uint64_t ZeroBufferQueue::QueuedBytes(int kind) const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    uint64_t bytes = 0;
    for (const RtmpMessage* m = heads_[kind]; m; m = m->next) bytes += m->DataSize();
    return bytes;
}

double ZeroBufferQueue::QueuedTime(int kind) const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!heads_[kind]) return 0;
    const uint32_t h = heads_[kind]->Timestamp(), t = tails_[kind]->Timestamp();
    if (h == t || h == 0xFFFFFFFF) return 1;
    // The tail is never earlier than the head, so the result is not negative.
    return double(t) - double(h);
}
