#pragma once
// The byte buffer the parsers reassemble packets and frames in. Growth keeps the
// old content and shifts the capacity left (doubles it), or takes what is needed
// when that is more.
#include <cstdint>

class GrowableBuffer {
public:
    explicit GrowableBuffer(int32_t initialCapacity = 4096);
    ~GrowableBuffer();
    GrowableBuffer(const GrowableBuffer&) = delete;
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;

    // False when the bytes would take the buffer past 2 GiB or memory ran out;
    // the buffer is then unchanged.
    bool Append(const uint8_t* bytes, int32_t n);
    // Moves the last keep bytes to the front.
    void KeepTail(int32_t keep);
    // Drops the first n bytes.
    void Consume(int32_t n) { KeepTail(length - n); }
    void Clear() { length = 0; }

    uint8_t* data = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
    uint8_t keep = 1;
    uint8_t growthShift = 1;
};
