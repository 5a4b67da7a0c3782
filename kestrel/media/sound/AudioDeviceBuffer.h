#pragma once
// One block of PCM that a stream audio player hands to its output: the player owns it, keeps it
// in its list of blocks and marks it free when it comes back; an output links queued blocks
// through queueLink and keeps its read position in readOffset.
#include <cstdint>
#include <memory>

class StreamAudioPlayer;

struct AudioDeviceBuffer {
    // A block of `capacity` bytes with every other field zero; null when capacity is not
    // positive or the bytes cannot be had.
    static AudioDeviceBuffer* Create(int32_t capacity);
    void Release() { delete this; }

    StreamAudioPlayer* owner = nullptr;
    AudioDeviceBuffer* playerLink = nullptr;
    bool free = false;
    int32_t capacity = 0;
    int32_t length = 0;
    // The owner's bookkeeping: media time at the block's end, and its span.
    int32_t timestamp = 0;
    int32_t durationMs = 0;
    int32_t readOffset = 0;
    uint8_t* data = nullptr;
    AudioDeviceBuffer* queueLink = nullptr;

private:
    AudioDeviceBuffer() = default;
    ~AudioDeviceBuffer() = default;
    std::unique_ptr<uint8_t[]> bytes_;
};
