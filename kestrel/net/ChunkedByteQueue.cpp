/*
 * Keeps queued bytes in a linked list of chunks and hands them out in order. readPos_ and
 * writePos_ count payload bytes from the start of head_, so finding a byte means walking the list
 * and subtracting chunk sizes. Append grows the list at tail_ before it copies; Read and Skip
 * advance readPos_, after which spent chunks go behind tail_ and both positions drop by their
 * size. writePos_ stays below capacity_ while there are chunks, and the walks rely on that.
 */
#include "kestrel/net/ChunkedByteQueue.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gc/FixedMalloc.h"

// One block: the next chunk's address, the payload size, then the payload, packed into the
// 12-byte header.
struct ChunkedByteQueue::Chunk {
    // blockSize includes the header, so a block of 65536 bytes carries 65524 of payload.
    static Chunk* Allocate(uint32_t blockSize) {
        void* block = corvex::FixedMalloc::allocInPartition(blockSize, corvex::FixedMalloc::kCanFail,
                                                            corvex::FixedMalloc::kData);
        if (!block) return nullptr;
        Chunk* c = static_cast<Chunk*>(block);
        c->SetNext(nullptr);
        const int32_t size = int32_t(blockSize - kChunkHeader);
        std::memcpy(c->Bytes() + sizeof(Chunk*), &size, sizeof size);
        return c;
    }
    static void Free(Chunk* c) { corvex::FixedMalloc::freeInPartition(c, corvex::FixedMalloc::kData); }

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    Chunk* Next() const {
        Chunk* next;
        std::memcpy(&next, Bytes(), sizeof next);
        return next;
    }
    void SetNext(Chunk* next) { std::memcpy(Bytes(), &next, sizeof next); }
    uint32_t Size() const {
        int32_t size;
        std::memcpy(&size, Bytes() + sizeof(Chunk*), sizeof size);
        return uint32_t(size);
    }
    uint8_t* Payload() { return Bytes() + kChunkHeader; }
    const uint8_t* Payload() const { return Bytes() + kChunkHeader; }
};

static_assert(sizeof(void*) + sizeof(int32_t) == ChunkedByteQueue::kChunkHeader, "the chunk header is 12 bytes");

namespace chunkedqueue {
// Queues on different threads may update this sum. It guards no other data, so relaxed order is
// enough.
std::atomic<uint64_t> gAllocated{0};
}

uint64_t ChunkedByteQueue::AllocatedBytes() { return chunkedqueue::gAllocated.load(std::memory_order_relaxed); }

ChunkedByteQueue::~ChunkedByteQueue() { FreeChunks(); }

void ChunkedByteQueue::FreeChunks() {
    for (Chunk* c = head_; c;) {
        // The link lives inside the block and has to be read before the block is freed.
        Chunk* next = c->Next();
        chunkedqueue::gAllocated.fetch_sub(c->Size(), std::memory_order_relaxed);
        Chunk::Free(c);
        c = next;
    }
    head_ = tail_ = nullptr;
    capacity_ = 0;
}

bool ChunkedByteQueue::Append(const uint8_t* bytes, uint32_t length) {
    if (!length) return true;
    if (!bytes) return false;
    // An exact fill grows too, so there is always a byte free behind writePos_ and the walk below
    // ends on a real chunk.
    if (uint64_t(writePos_) + length >= capacity_) {
        const uint64_t need = std::max<uint64_t>(uint64_t(capacity_) + length, kSmallQueue);
        const uint64_t doubled = 2 * uint64_t(capacity_);
        // The limit holds back the doubling only; what this call needs is still granted above it.
        const uint64_t target = growthLimit_ == kNoGrowthLimit ? std::max(doubled, need)
                                                                : std::max(std::min<uint64_t>(doubled, growthLimit_), need);
        // Positions are 32-bit: a queue stays below 4 GB.
        if (target > 0xFFFFFFFFull - kChunkGranule) return false;
        while (target > capacity_) {
            // Rounded up with the header included, so one chunk covers the shortfall. With 65524
            // bytes held and 1000 more that do not fit, the target is 131048 and the block 65536.
            const uint64_t block = (target - capacity_ + kChunkHeader + kChunkGranule - 1) / kChunkGranule * kChunkGranule;
            Chunk* c = Chunk::Allocate(uint32_t(block));
            // The positions have not moved yet, so a failure leaves the queued bytes as they were.
            if (!c) return false;
            if (tail_) tail_->SetNext(c);
            else head_ = c;
            tail_ = c;
            capacity_ += c->Size();
            chunkedqueue::gAllocated.fetch_add(c->Size(), std::memory_order_relaxed);
        }
    }
    Chunk* c = head_;
    uint32_t offset = writePos_;
    while (offset >= c->Size()) {
        offset -= c->Size();
        c = c->Next();
    }
    uint32_t left = length;
    while (left) {
        const uint32_t n = std::min(left, c->Size() - offset);
        std::memcpy(c->Payload() + offset, bytes, n);
        bytes += n;
        left -= n;
        offset = 0;
        c = c->Next();
    }
    writePos_ += length;
    return true;
}

// Lowering both positions by the same size keeps Available unchanged: with a first chunk of 65524,
// positions 70000 and 80000 become 4476 and 14476.
void ChunkedByteQueue::RecycleConsumed() {
    while (head_ && readPos_ >= head_->Size()) {
        Chunk* spent = head_;
        const uint32_t size = spent->Size();
        if (spent != tail_) {
            head_ = spent->Next();
            // The old link has to be cleared, or the list would become a ring that FreeChunks
            // walks into freed blocks.
            spent->SetNext(nullptr);
            tail_->SetNext(spent);
            tail_ = spent;
        }
        readPos_ -= size;
        writePos_ -= size;
    }
}

void ChunkedByteQueue::Read(uint8_t* destination, uint32_t count, bool peek) {
    // A larger request is cut short without notice, so callers check Available first if they need
    // the full count.
    count = std::min(count, Available());
    const Chunk* c = head_;
    uint32_t offset = readPos_;
    uint32_t left = count;
    uint8_t* out = destination;
    while (left && c) {
        if (offset >= c->Size()) {
            offset -= c->Size();
            c = c->Next();
            continue;
        }
        const uint32_t n = std::min(left, c->Size() - offset);
        std::memcpy(out, c->Payload() + offset, n);
        out += n;
        left -= n;
        offset += n;
    }
    if (peek) return;
    readPos_ += count;
    RecycleConsumed();
}

bool ChunkedByteQueue::Skip(uint32_t count) {
    if (Available() < count) return false;
    // Emptying the queue this way goes through Reset and can free its chunks, which a Read of
    // everything does not.
    if (count == Available()) {
        Reset();
        return true;
    }
    readPos_ += count;
    RecycleConsumed();
    return true;
}

void ChunkedByteQueue::Reset() {
    readPos_ = writePos_ = 0;
    if (capacity_ > kSmallQueue) FreeChunks();
}

// Bytes that span chunks come out piece by piece: take Front, then Skip that length, and repeat.
// The pointer must not be used after the Skip, which may free or reuse its chunk.
const uint8_t* ChunkedByteQueue::Front(uint32_t* length) const {
    *length = 0;
    if (IsEmpty() || !head_) return nullptr;
    *length = std::min(Available(), head_->Size() - readPos_);
    return head_->Payload() + readPos_;
}
