/*
 * Manages one malloc'ed block by hand: Append replaces it with a larger one when the bytes do not
 * fit, while KeepTail and Clear shorten only the length, so the capacity never shrinks.
 */
#include "mediaengine/parsers/GrowableBuffer.h"

#include <cstdlib>
#include <cstring>

GrowableBuffer::GrowableBuffer(int32_t initialCapacity) {
    if (initialCapacity > 0) data = static_cast<uint8_t*>(malloc(static_cast<size_t>(initialCapacity)));
    capacity = data ? initialCapacity : 0;
}

GrowableBuffer::~GrowableBuffer() { free(data); }

bool GrowableBuffer::Append(const uint8_t* bytes, int32_t n) {
    if (n <= 0) return true;
    const int64_t needed = int64_t(length) + n;
    if (needed > 0x7FFFFFFF) return false;
    if (needed > capacity) {
        // The shift runs in 64 bits and is capped below: 4096 held and 4200 needed gives 8192, and
        // a capacity of 0 takes just what is needed.
        int64_t grown = int64_t(capacity) << (growthShift & 31);
        if (grown < needed) grown = needed;
        if (grown > 0x7FFFFFFF) grown = 0x7FFFFFFF;
        auto* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(grown)));
        if (!block) return false;
        if (keep && length > 0) memcpy(block, data, static_cast<size_t>(length));
        // The old block goes before the new bytes are copied, so bytes must not point into this
        // buffer.
        free(data);
        data = block;
        capacity = static_cast<int32_t>(grown);
        if (!keep) length = 0;
    }
    memcpy(data + length, bytes, static_cast<size_t>(n));
    length += n;
    return true;
}

void GrowableBuffer::KeepTail(int32_t keepBytes) {
    if (keepBytes <= 0) {
        length = 0;
        return;
    }
    if (keepBytes >= length) return;
    memmove(data, data + (length - keepBytes), static_cast<size_t>(keepBytes));
    length = keepBytes;
}
