/*
 * Holds outgoing messages in a linked list that lock_ guards, and feeds them to the connection's
 * scheduler through a chunk queue. QueueMessage appends at the tail and wakes the writer; the
 * chunk queue calls PullNext, which takes from the head. The channel owns a message from queuing
 * until it is pulled, dropped or cleared. Bind and Unbind keep the scheduler's list in step with
 * the chunk queue's life.
 */
#include "kestrel/net/rtmp/RtmpMessageStream.h"

#include "kestrel/net/rtmp/NetConnection.h"

RtmpMessageStream::RtmpMessageStream() : chunkQueue_(std::make_unique<ChunkQueue>()) {
    chunkQueue_->SetPullCallback(&RtmpMessageStream::PullNext, this);
}

RtmpMessageStream::~RtmpMessageStream() {
    // Leaves the scheduler first, so that it no longer holds the chunk queue when that is
    // destroyed.
    Unbind();
    Clear();
}

void RtmpMessageStream::Bind(NetConnection* c, void* streamOwner, int32_t weight, int32_t queueClass,
                             int32_t limit, int32_t drop) {
    Unbind();
    connection = c;
    owner = streamOwner;
    queueLimit = limit;
    // At least one must go when the limit is reached, else the queue would grow past it.
    dropCount = drop < 1 ? 1 : drop;
    weight_ = weight;
    queueClass_ = queueClass;
    if (connection) connection->Scheduler().Add(chunkQueue_.get(), weight, queueClass);
}

void RtmpMessageStream::Unbind() {
    if (connection) connection->Scheduler().Remove(chunkQueue_.get());
    connection = nullptr;
}

void RtmpMessageStream::NewChunkQueue() {
    // Unbind clears the connection, so it is kept here for joining again; the old queue has to
    // leave the scheduler before it is replaced.
    NetConnection* c = connection;
    Unbind();
    chunkQueue_ = std::make_unique<ChunkQueue>();
    chunkQueue_->SetPullCallback(&RtmpMessageStream::PullNext, this);
    connection = c;
    if (connection) connection->Scheduler().Add(chunkQueue_.get(), weight_, queueClass_);
}

void RtmpMessageStream::Clear() {
    RtmpMessage* m;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Only the detaching needs the lock; the detached list is out of PullNext's reach and is
        // deleted without holding up the writer.
        m = head_;
        head_ = tail_ = nullptr;
        count_ = 0;
    }
    while (m) {
        RtmpMessage* next = m->next;
        delete m;
        m = next;
    }
}

void RtmpMessageStream::Restamp(uint32_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    streamId = id;
    for (RtmpMessage* m = head_; m; m = m->next) m->SetStreamId(id);
}

void RtmpMessageStream::QueueMessage(RtmpMessage* message) {
    if (!message) return;
    RtmpMessage* dropped = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        message->SetStreamId(streamId);
        // With a limit of 1000 and a drop count of 1, the message that finds 1000 waiting pushes
        // out the head and the count is 1000 again. A negative limit turns this off.
        if (queueLimit >= 0 && count_ >= size_t(queueLimit)) {
            // The oldest go: the newest media matter most to a live peer.
            dropped = head_;
            RtmpMessage* last = nullptr;
            for (int32_t i = 0; i < dropCount && head_; i++) {
                last = head_;
                head_ = head_->next;
                count_--;
                dropped_++;
            }
            // Cuts the dropped run off the list, so that the delete loop below stops before
            // messages still queued.
            if (last) last->next = nullptr;
            if (head_) head_->prev = nullptr;
            else tail_ = nullptr;
        }
        message->next = nullptr;
        message->prev = tail_;
        if (tail_) tail_->next = message;
        else head_ = message;
        tail_ = message;
        count_++;
    }
    while (dropped) {
        RtmpMessage* next = dropped->next;
        delete dropped;
        dropped = next;
    }
    // Runs after lock_ is released, since PullNext takes the same non-recursive mutex.
    if (connection) connection->WakeWriter(chunkQueue_.get());
}

RtmpMessage* RtmpMessageStream::CreateMessage(uint8_t type, uint32_t length, uint32_t time) {
    RtmpMessage* m = RtmpMessage::Create(length);
    if (!m) return nullptr;
    m->SetType(type);
    m->SetDataSize(length);
    m->SetTimestamp(time);
    m->SetStreamId(streamId);
    return m;
}

bool RtmpMessageStream::SendMessage(uint8_t type, const void* bytes, uint32_t length, uint32_t time) {
    // Created empty because Append writes after the current data size and raises it to length
    // itself.
    RtmpMessage* m = CreateMessage(type, 0, time);
    if (!m || !m->Append(bytes, length)) {
        delete m;
        return false;
    }
    QueueMessage(m);
    return true;
}

size_t RtmpMessageStream::QueuedCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

RtmpMessage* RtmpMessageStream::PullNext(void* self) {
    auto* s = static_cast<RtmpMessageStream*>(self);
    std::lock_guard<std::mutex> hold(s->lock_);
    RtmpMessage* m = s->head_;
    if (!m) return nullptr;
    s->head_ = m->next;
    if (s->head_) s->head_->prev = nullptr;
    else s->tail_ = nullptr;
    s->count_--;
    // The message leaves with no links into the queue and now belongs to the caller.
    m->next = m->prev = nullptr;
    return m;
}
