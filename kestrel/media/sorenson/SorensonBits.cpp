/*
 * Keeps a bit buffer that can be read and written through one structure, with length and position
 * counted in bits. BitReaderSetData attaches memory and works out the room left, which
 * BitWriterPut uses up; a write that does not fit leaves an error for BitReaderTakeError to fetch
 * and clear.
 */
#include "kestrel/media/sorenson/SorensonBits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kestrel/media/yuv/CodecMemory.h"

namespace codecs {

BitReader* BitReaderCreate() {
    auto* r = static_cast<BitReader*>(CodecMemAlloc(sizeof(BitReader)));
    // BitReaderSetData and BitReaderDestroy test ownsData, so it must start out false.
    if (r) std::memset(r, 0, sizeof(BitReader));
    return r;
}

void BitReaderDestroy(BitReader* reader) {
    if (!reader) return;
    if (reader->ownsData) CodecMemFree(reader->data);
    CodecMemFree(reader);
}

void BitReaderSetData(BitReader* r, const uint8_t* data, uint32_t size, uint32_t length, uint32_t position) {
    if (r->ownsData) CodecMemFree(r->data);
    // The new memory stays the caller's and must outlive its use here.
    r->ownsData = false;
    r->data = const_cast<uint8_t*>(data);
    r->size = size;
    r->length = length;
    r->position = position;
    // A buffer of more than 256 MB holds more bits than the count can: it is used up to that count.
    const int64_t free = int64_t(size) * 8 - int64_t(length) - 24;
    r->free = static_cast<int32_t>(std::min<int64_t>(free, INT32_MAX));
}

// 32 bits that start inside a byte touch five bytes. At position 13 these are bytes 1 to 5: the
// shift by 3 drops the surplus at the end, the cast the 5 bits before the position. Bytes past
// size read as 0.
uint32_t BitReaderPeek32Tail(const BitReader* r, uint32_t position) {
    const uint32_t byte = position >> 3;
    uint64_t five = 0;
    for (uint32_t i = 0; i < 5; ++i) five = five << 8 | (uint64_t(byte) + i < r->size ? r->data[byte + i] : 0);
    return static_cast<uint32_t>(five >> (8 - (position & 7)));
}

int32_t BitReaderTakeError(BitReader* r) {
    const int32_t e = r->error;
    r->error = 0;
    return e;
}

void BitWriterPut(BitReader* w, uint32_t value, int32_t n) {
    if (n <= 0) return;
    // All or nothing: a value that does not fit writes no bits.
    if (w->free < n) {
        w->error = kSorensonBufferFull;
        return;
    }
    for (int32_t bit = n - 1; bit >= 0; --bit) {
        uint8_t& byte = w->data[w->length >> 3];
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (w->length & 7));
        byte = static_cast<uint8_t>(((value >> bit) & 1) ? byte | mask : byte & ~mask);
        ++w->length;
    }
    w->free -= n;
}

void BitWriterAlign(BitReader* w) {
    // Length 13 gives 3 bits of padding; at 16 the outer mask turns 8 into 0.
    const int32_t pad = static_cast<int32_t>((8 - (w->length & 7)) & 7);
    BitWriterPut(w, 0, pad);
}

}  // namespace codecs
