// Fixed-size blocks of decoded PCM that the pipeline's audio thread fills and the sound output
// reads as one byte stream with times, including silent gaps and format changes. One block is
// always held back so that a writer never takes the last one.
#pragma once
#include <cstdint>

#include "core/PlatformCriticalSection.h"
#include "kestrel/media/netstream/GrowableArray.h"

namespace KestrelVideo {

class CodecEvents;

// The PCM description a format-change block carries (the head of OutputFormat).
struct PcmFormat {
    uint32_t sampleRate;
    uint8_t channels;
    uint8_t bytesPerSample;
    uint8_t reserved[2];
};

class PcmRing {
public:
    enum Kind : int32_t { kData = 0, kGap = 1, kFormat = 2 };
    struct Block {
        int32_t kind;
        int32_t time;  // ms
        uint8_t* data;
        int32_t used;
        int32_t capacity;
    };

    PcmRing(CodecEvents* events, int32_t blockSize, int32_t blockCount);
    ~PcmRing();
    PcmRing(const PcmRing&) = delete;
    PcmRing& operator=(const PcmRing&) = delete;

    // The free space of the block being written; 0 while a write is open or when only the
    // reserve block is free.
    int32_t GetWriteBuffer(uint8_t** out);
    void CommitData(int32_t time, int32_t bytes);
    void CommitGap(int32_t time);
    void CommitFormat(int32_t time, const PcmFormat* format);
    int32_t Read(uint8_t* dst, int32_t length, int32_t* time);
    void Reset();

    void SetBytesPerSecond(int32_t value) { bytesPerSecond_ = value > 0 ? value : bytesPerSecond_; }
    int32_t BytesPerSecond() const { return bytesPerSecond_; }
    int32_t QueuedBytes() const { return queuedBytes_; }
    int32_t FreeBytes() const { return freeBytes_; }
    uint32_t FreeBlocks() const { return free_.Count(); }
    uint32_t FilledBlocks() const { return filled_.Count(); }
    bool Valid() const { return valid_; }

private:
    int32_t ReadLocked(uint8_t* dst, int32_t length, int32_t* time);
    void FreeBlock(Block* block);
    void CloseMarker(int32_t time, int32_t kind);

    CodecEvents* events_;
    int32_t queuedBytes_ = 0;
    int32_t freeBytes_ = 0;
    GrowableArray<Block*> free_;
    GrowableArray<Block*> filled_;
    int32_t readOffset_ = 0;
    int32_t bytesPerSecond_ = 176400;
    Block* current_ = nullptr;
    bool writing_ = false;
    bool valid_ = true;
    PlatformCriticalSection lock_;
};

}  // namespace KestrelVideo
