/*
 * Holds outgoing sound and video messages in two linked lists until the chunk queues pull them,
 * and sheds messages when the queued time outgrows the buffer time. Enqueue appends a message and
 * marks its kind's chunk queue as having data; that queue's callback comes back through Pull for
 * the head. The lists own their messages until they are dequeued, and lock_ guards them. Queueing
 * and dequeuing only record when the buffer was full or ran empty; CheckBufferEvents later turns
 * those times into notices.
 */
#include "kestrel/media/netstream/PublishQueue.h"

#include <algorithm>

namespace {

constexpr uint32_t kEventCheckMs = 1000;
constexpr uint8_t kFrameTypeMask = 0xF0;
constexpr uint8_t kKeyFrame = 0x10;
constexpr uint8_t kDisposableInterFrame = 0x30;

// The result indexes the lists and chunk queues, so -1 must be rejected before use.
int KindOf(const RtmpMessage* m) {
    switch (m->Type()) {
    case kRtmpAudio: return 0;
    case kRtmpVideo: return 1;
    default: return -1;
    }
}

}  // namespace

PublishQueue::PublishQueue(std::function<uint32_t()> clock) : clock_(std::move(clock)) {
    RecreateChunkQueues();
    lastEventCheckMs_ = clock_ ? int32_t(clock_()) : 0;
    Reset();
}

PublishQueue::~PublishQueue() { Reset(); }

// The callbacks carry a plain this pointer, so the object must stay at its address while the chunk
// queues can pull.
void PublishQueue::RecreateChunkQueues() {
    for (int k = 0; k < 2; ++k) {
        chunkQueues_[k] = std::make_unique<ChunkQueue>();
        chunkQueues_[k]->SetPullCallback(k == 0 ? &PublishQueue::PullAudio : &PublishQueue::PullVideo, this);
    }
}

void PublishQueue::DropKind(int kind) {
    RtmpMessage* m = heads_[kind];
    heads_[kind] = tails_[kind] = nullptr;
    while (m) {
        RtmpMessage* next = m->next;
        delete m;
        m = next;
    }
}

// Full and empty times not yet raised as notices are forgotten too; buffer time and stream id
// stay.
void PublishQueue::Reset() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    emptySinceMs_ = -1;
    fullSinceMs_ = -1;
    waitForKeyFrame_ = true;
    DropKind(0);
    DropKind(1);
}

// Zero turns the queue off: Enqueue deletes what it is given and dequeuing returns null, while
// messages already listed stay.
void PublishQueue::SetBufferTime(uint32_t ms) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    bufferTimeMs_ = ms == 0 ? 0 : std::max(ms, kShortestBufferMs);
}

uint32_t PublishQueue::BufferTime() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return bufferTimeMs_;
}

bool PublishQueue::IsActive() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return bufferTimeMs_ != 0;
}

bool PublishQueue::WaitsForKeyFrame() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return waitForKeyFrame_;
}

void PublishQueue::SetStreamId(uint32_t id) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    streamId_ = id;
}

// Latest tail minus earliest head over both kinds: sound 1000 to 1400 with video 900 to 1300 gives
// 500. Equal times give 1, so 0 means that both lists are empty, which DequeueLocked relies on.
uint32_t PublishQueue::SpanLocked() const {
    uint32_t a = 0, b = 0xFFFFFFFF;
    bool empty = true;
    if (heads_[0]) {
        a = tails_[0]->Timestamp();
        b = heads_[0]->Timestamp();
        empty = false;
    }
    if (heads_[1]) {
        a = std::max(a, tails_[1]->Timestamp());
        b = std::min(b, heads_[1]->Timestamp());
        return a == b ? 1 : a - b;
    }
    if (empty) return 0;
    return a == b ? 1 : a - b;
}

uint32_t PublishQueue::Span() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return SpanLocked();
}

double PublishQueue::QueuedBytes(int kind) const {
    if (kind != 0 && kind != 1) return 0;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    double total = 0;
    for (const RtmpMessage* m = heads_[kind]; m; m = m->next) total += m->DataSize();
    return total;
}

double PublishQueue::QueuedTime(int kind) const {
    if (kind != 0 && kind != 1) return 0;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!heads_[kind]) return 0;
    const uint32_t head = heads_[kind]->Timestamp(), tail = tails_[kind]->Timestamp();
    if (head == tail || head == 0xFFFFFFFF) return 1;
    return double(tail - head);
}

void PublishQueue::Enqueue(RtmpMessage* message) {
    if (!message) return;
    // Early returns delete the message through this pointer; release() gives it up once a list
    // holds it.
    std::unique_ptr<RtmpMessage> owned(message);
    const int kind = KindOf(message);
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const uint32_t t = bufferTimeMs_;
        if (t == 0 || streamId_ == 0 || kind < 0) return;
        const uint32_t span = SpanLocked();
        const uint32_t now = clock_ ? clock_() : 0;
        bool dropDisposable = false;
        // The span is measured before the new message joins. With a buffer time of 1000, over 2000
        // drops both lists, over 1500 only video, and over 1000 just refuses disposable frames.
        // Dropping video forces a wait for a key frame, since later frames depend on those lost.
        if (span > 2 * t) {
            DropKind(0);
            DropKind(1);
            waitForKeyFrame_ = true;
            fullSinceMs_ = int32_t(now);
        } else if (span > t + t / 2) {
            DropKind(1);
            waitForKeyFrame_ = true;
            fullSinceMs_ = int32_t(now);
        } else if (span > t) {
            fullSinceMs_ = int32_t(now);
            dropDisposable = true;
        }
        if (kind == 1) {
            // The upper four bits give the frame type, so 0x17 counts as a key frame. An empty
            // payload yields 0 and is refused during the wait.
            const uint8_t frame = message->DataSize() ? (message->Payload()[0] & kFrameTypeMask) : 0;
            if (dropDisposable && frame == kDisposableInterFrame) return;
            if (waitForKeyFrame_) {
                if (frame != kKeyFrame) return;
                waitForKeyFrame_ = false;
            }
        }
        message->SetStreamId(streamId_);
        message->next = nullptr;
        if (tails_[kind]) tails_[kind]->next = message;
        else heads_[kind] = message;
        tails_[kind] = message;
        owned.release();
    }
    // With the lock released, another thread may already have taken the message, so only kind is
    // used here.
    chunkQueues_[kind]->MarkHasData();
}

// The caller holds lock_ and owns the message returned.
RtmpMessage* PublishQueue::DequeueLocked(int kind) {
    if (bufferTimeMs_ == 0 || (kind != 0 && kind != 1)) return nullptr;
    RtmpMessage* m = heads_[kind];
    if (!m) return nullptr;
    heads_[kind] = m->next;
    if (!heads_[kind]) tails_[kind] = nullptr;
    m->next = nullptr;
    if (SpanLocked() == 0) emptySinceMs_ = clock_ ? int32_t(clock_()) : 0;
    return m;
}

RtmpMessage* PublishQueue::Dequeue(int kind) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return DequeueLocked(kind);
}

// Unlike Dequeue, this also yields nothing while the stream id is 0.
RtmpMessage* PublishQueue::Pull(int kind) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (bufferTimeMs_ == 0 || streamId_ == 0) return nullptr;
    return DequeueLocked(kind);
}

RtmpMessage* PublishQueue::PullAudio(void* self) { return static_cast<PublishQueue*>(self)->Pull(0); }
RtmpMessage* PublishQueue::PullVideo(void* self) { return static_cast<PublishQueue*>(self)->Pull(1); }

// dispatch runs with lock_ held; the lock is recursive, so a handler may call back into the queue
// on the same thread.
void PublishQueue::CheckBufferEvents(const std::function<void(const std::string& code)>& dispatch) {
    const uint32_t now = clock_ ? clock_() : 0;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (now - uint32_t(lastEventCheckMs_) < kEventCheckMs) return;
    lastEventCheckMs_ = int32_t(now);
    // These copies fix the order, earlier event first: empty at 7000 and full at 5000 raises full,
    // then empty.
    const int32_t e = emptySinceMs_, f = fullSinceMs_;
    auto empty = [&] {
        if (emptySinceMs_ == -1) return;
        // Cleared before dispatch, so a time recorded by the handler survives for a later check.
        emptySinceMs_ = -1;
        dispatch("NetStream.Buffer.Empty");
    };
    auto full = [&] {
        if (fullSinceMs_ == -1) return;
        fullSinceMs_ = -1;
        dispatch("NetStream.Buffer.Full");
    };
    // An unset time (-1) counts as the latest.
    if (uint32_t(e) < uint32_t(f)) {
        empty();
        full();
    } else {
        full();
        empty();
    }
}
