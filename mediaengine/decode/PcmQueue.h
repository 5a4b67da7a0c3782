#pragma once
// Decoded PCM between the audio decode thread and whoever pulls the sound: a ring of fixed
// buffers that are recycled, never reallocated. Besides PCM a buffer can mark a gap (silence
// until the next buffer's time) or a change of the PCM's layout, which the reader reports when
// it reaches it, so that a new layout takes effect exactly where its PCM starts.
#include <cstdint>
#include <deque>
#include <vector>

#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/kernel/Mutex.h"

class PcmQueue {
public:
    enum BufferType : int32_t { kPcm = 0, kGap = 1, kFormat = 2 };
    struct Buffer {
        BufferType type = kPcm;
        media::TimeStamp time = 0;
        std::vector<uint8_t> data;
        uint32_t used = 0;
    };

    // frameBytes: one frame of every channel; a gap is silence of whole frames.
    PcmQueue(uint32_t count, uint32_t size, uint32_t bytesPerSecond, DecoderListener* listener,
             uint32_t frameBytes = 1);
    ~PcmQueue();
    PcmQueue(const PcmQueue&) = delete;
    PcmQueue& operator=(const PcmQueue&) = delete;

    // A free buffer, handed out only while at least two are free (one always stays back, so
    // that a gap or format marker can still be queued behind full PCM); null otherwise.
    Buffer* Acquire();
    // Puts the acquired buffer in line: PCM of bytes (0 leaves it free), a gap, a layout.
    void CommitPcm(Buffer* buffer, media::TimeStamp time, uint32_t bytes);
    void CommitGap(Buffer* buffer, media::TimeStamp time);
    void CommitFormat(Buffer* buffer, const AudioFormatLayout& layout);
    bool HasFreeSpace();
    // Undelivered PCM bytes (markers count nothing).
    uint32_t FilledBytes();
    void SetBytesPerSecond(uint32_t bytesPerSecond);
    // Delivers up to capacity bytes of PCM or silence from the oldest buffers and the time of
    // the first byte delivered; a layout marker at the front is reported to the listener and
    // delivers nothing, and so does a gap until the sound after it is queued.
    uint32_t Read(uint8_t* out, uint32_t capacity, media::TimeStamp* time);
    // Drops everything but the newest layout marker, which stays as the only buffer in line.
    void Clear();

private:
    void RecycleFrontLocked();
    media::TimeStamp TimeAtLocked(media::TimeStamp base, uint64_t offset) const;

    Mutex lock_;
    std::vector<Buffer> buffers_;
    std::deque<Buffer*> free_;
    std::deque<Buffer*> filled_;
    uint32_t filledBytes_ = 0;
    uint32_t readOffset_ = 0;
    uint32_t bytesPerSecond_ = 0;
    uint32_t frameBytes_ = 1;
    DecoderListener* listener_;
};
