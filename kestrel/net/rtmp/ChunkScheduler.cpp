/*
 * Chooses which queue sends next and either cuts its message into chunks or hands it over whole.
 * Both ways share the same credits and pull a queue's next message when it holds none; a queue
 * that gives nothing turns idle and is not asked again until it is woken. One lock covers the
 * queue list, the control messages and the scheduling fields inside the queues. Pulls run under
 * that lock, so a pull callback must not call back into the scheduler.
 */
#include "kestrel/net/rtmp/ChunkScheduler.h"

#include <algorithm>

#include "kestrel/net/rtmp/RtmpControl.h"

ChunkScheduler::~ChunkScheduler() = default;

uint32_t ChunkScheduler::AllocateChunkStream() {
    if (!freeChunkStreams_.empty()) {
        const uint32_t id = freeChunkStreams_.back();
        freeChunkStreams_.pop_back();
        return id;
    }
    return nextChunkStream_++;
}

void ChunkScheduler::Add(ChunkQueue* queue, int32_t weight, int32_t queueClass) {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::find(queues_.begin(), queues_.end(), queue) != queues_.end()) return;
    queue->weight = std::max(weight, 1);
    queue->queueClass = queueClass;
    queue->credit = 0;
    queue->idle = false;
    queue->chunkStreamId = AllocateChunkStream();
    queues_.push_back(queue);
}

void ChunkScheduler::Remove(ChunkQueue* queue) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find(queues_.begin(), queues_.end(), queue);
    if (it == queues_.end()) return;
    queues_.erase(it);
    // At offset 0 the peer has seen nothing of the message and needs no abort. The released id can
    // be reused at once, because Fill sends the abort before any queue's chunk.
    if (queue->current && queue->offset > 0) control_.push_back(MakeAbortMessage(queue->chunkStreamId));
    queue->current.reset();
    queue->offset = 0;
    freeChunkStreams_.push_back(queue->chunkStreamId);
    queue->chunkStreamId = 0;
}

void ChunkScheduler::Wake(ChunkQueue* queue) {
    std::lock_guard<std::mutex> hold(lock_);
    queue->idle = false;
}

void ChunkScheduler::MarkIdle(ChunkQueue* queue) {
    std::lock_guard<std::mutex> hold(lock_);
    queue->idle = true;
}

void ChunkScheduler::QueueControl(std::unique_ptr<RtmpMessage> message) {
    std::lock_guard<std::mutex> hold(lock_);
    control_.push_back(std::move(message));
}

// The queues stay registered with their chunk streams, and all are asked for messages again.
void ChunkScheduler::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    control_.clear();
    chunkSizes_.clear();
    for (ChunkQueue* q : queues_) {
        q->current.reset();
        q->offset = 0;
        q->credit = 0;
        q->idle = false;
    }
}

void ChunkScheduler::SetChunkSize(RtmpChunkWriter& writer, uint32_t size) {
    (void)writer;
    std::lock_guard<std::mutex> hold(lock_);
    control_.push_back(MakeControlMessage(kRtmpSetChunkSize, size));
    // Sizes wait in the order of their messages, so Fill can pair them from the front.
    chunkSizes_.push_back(size);
}

bool ChunkScheduler::Fill(RtmpChunkWriter& writer, std::vector<uint8_t>& out, size_t maxBytes) {
    std::lock_guard<std::mutex> hold(lock_);
    while (!control_.empty() && out.size() < maxBytes) {
        std::unique_ptr<RtmpMessage> m = std::move(control_.front());
        control_.pop_front();
        writer.WriteMessage(kControlChunkStream, *m, out);
        // The new size holds from the next chunk on, as the peer reads it.
        if (m->Type() == kRtmpSetChunkSize && !chunkSizes_.empty()) {
            writer.SetChunkSize(chunkSizes_.front());
            chunkSizes_.pop_front();
        }
    }
    while (out.size() < maxBytes) {
        int64_t total = 0;
        ChunkQueue* best = nullptr;
        for (ChunkQueue* q : queues_) {
            if (!q->current && !q->idle) {
                q->current.reset(q->Pull());
                q->offset = 0;
                if (!q->current) q->idle = true;
            }
            if (!q->current) continue;
            // With weights 100 and 10 from zero credit, the first queue wins five rounds and
            // stands at -50 against 50. The sixth round makes that 50 against 60, so the second
            // sends. After eleven rounds both are back at zero, having sent ten chunks and one.
            q->credit += q->weight;
            total += q->weight;
            if (!best || q->credit > best->credit) best = q;
        }
        if (!best) return !control_.empty();
        best->credit -= total;
        best->offset += writer.WriteChunk(best->chunkStreamId, *best->current, best->offset, out);
        if (best->offset >= best->current->DataSize()) {
            best->current.reset();
            best->offset = 0;
        }
    }
    // Reached when out is full. A queue not marked idle counts as having something, since it may
    // not have been asked yet.
    if (!control_.empty()) return true;
    for (ChunkQueue* q : queues_)
        if (q->current || !q->idle) return true;
    return false;
}

std::unique_ptr<RtmpMessage> ChunkScheduler::TakeMessage(const std::function<bool(const RtmpMessage&)>& ready) {
    std::lock_guard<std::mutex> hold(lock_);
    int64_t total = 0;
    ChunkQueue* best = nullptr;
    for (ChunkQueue* q : queues_) {
        if (!q->current && !q->idle) {
            q->current.reset(q->Pull());
            q->offset = 0;
            if (!q->current) q->idle = true;
        }
        // A message begun as chunks is the chunk stream's to finish.
        if (!q->current || q->offset != 0 || !ready(*q->current)) continue;
        q->credit += q->weight;
        total += q->weight;
        if (!best || q->credit > best->credit) best = q;
    }
    if (!best) return nullptr;
    // A whole message costs what one chunk costs in Fill.
    best->credit -= total;
    return std::move(best->current);
}
