#pragma once
// A first-in, first-out byte queue in chunks: sockets queue what they send in one, and script
// sockets keep what they received in one. Chunks are whole multiples of 64 KB (a 12-byte header,
// then payload); growth doubles, never below 8 KB, up to an optional limit. Consumed chunks are
// not freed but moved behind the last one for reuse, so a busy queue neither shifts bytes nor
// allocates. Not thread-safe: its owner guards it.
#include <cstddef>
#include <cstdint>

class ChunkedByteQueue {
public:
    static constexpr uint32_t kNoGrowthLimit = 0xFFFFFFFFu;
    static constexpr uint32_t kChunkHeader = 12;
    static constexpr uint32_t kChunkGranule = 65536;
    // The least a growth asks for, and the most an emptied queue keeps.
    static constexpr uint32_t kSmallQueue = 8192;

    ChunkedByteQueue() = default;
    virtual ~ChunkedByteQueue();
    ChunkedByteQueue(const ChunkedByteQueue&) = delete;
    ChunkedByteQueue& operator=(const ChunkedByteQueue&) = delete;

    // Queues the bytes at the end; false when a chunk cannot be had (none of them is queued).
    bool Append(const uint8_t* bytes, uint32_t length);
    // Drops bytes from the front; false when fewer are queued.
    bool Skip(uint32_t count);
    bool IsEmpty() const { return readPos_ == writePos_; }
    uint32_t Available() const { return writePos_ - readPos_; }
    // 0 lifts the limit.
    void SetGrowthLimit(uint32_t limit) { growthLimit_ = limit ? limit : kNoGrowthLimit; }
    // Copies `count` bytes from the front (never more than Available) and, unless peeking,
    // consumes them.
    void Read(uint8_t* destination, uint32_t count, bool peek);
    // Empties the queue; one larger than a small queue gives its chunks back.
    void Reset();

    // The bytes from the front to the end of the first chunk, at most what is queued.
    const uint8_t* Front(uint32_t* length) const;
    uint32_t Capacity() const { return capacity_; }
    // The payload bytes of all chunks of all queues of the process.
    static uint64_t AllocatedBytes();

private:
    struct Chunk;
    // Moves exhausted chunks from the front behind the last one.
    void RecycleConsumed();
    void FreeChunks();

    Chunk* head_ = nullptr;
    Chunk* tail_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t growthLimit_ = kNoGrowthLimit;
    uint32_t readPos_ = 0;
    uint32_t writePos_ = 0;
};
