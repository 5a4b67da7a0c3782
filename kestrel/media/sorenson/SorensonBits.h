// The Sorenson Spark bit reader and bit writer: one record used either way, fields most
// significant bit first. Errors are recorded in the record, the last one winning, and reported
// by the caller when its picture ends; nothing is read or written past the buffer.
#pragma once
#include <cstdint>
#include <cstring>

namespace codecs {

enum SorensonStatus : int32_t {
    kSorensonOk = 0,
    kSorensonCreateFailed = 1,
    kSorensonBufferFull = 2,
    kSorensonDataExhausted = 4,
    kSorensonBadImage = 6,
    kSorensonInvalidCode = 12,
    kSorensonSymbolOutsideTable = 13,
    kSorensonBadOption = 16,
    kSorensonSizeChanged = 30,
    kSorensonBadMacroblock = 44,
    kSorensonBadQuantiserStep = 47,
    kSorensonBadVectorDifference = 48,
    kSorensonNoCore = 49,
};

struct BitReader {
    uint32_t length;    // reading: bits of data; writing: bits written so far
    uint32_t position;  // reading: bits consumed
    uint8_t* data;
    bool ownsData;  // never set by the codecs
    uint32_t size;  // bytes
    int32_t free;   // writing: bits that may still be written
    int32_t error;
};

// A zero-filled record, or null.
BitReader* BitReaderCreate();
void BitReaderDestroy(BitReader* reader);
// Points the record at size bytes; free becomes size x 8 - length - 24, so that a writer never
// fills the last three bytes. The error state is left as it was.
void BitReaderSetData(BitReader* reader, const uint8_t* data, uint32_t size, uint32_t length, uint32_t position);
// The error state, which is then cleared.
int32_t BitReaderTakeError(BitReader* reader);
inline uint32_t BitReaderBitsLeft(const BitReader* r) { return r->length - r->position; }
// The 32 bits from a position near the data's end, the missing bytes as zeros.
uint32_t BitReaderPeek32Tail(const BitReader* reader, uint32_t position);
// The 32 bits from a position (a reader's own, or one a loop keeps in a register); bits past
// the data read as 0. Inline, as every code of a picture is read through it.
inline uint32_t BitReaderPeek32At(const BitReader* r, uint32_t position) {
    const uint32_t byte = position >> 3;
    if (uint64_t(byte) + 8 > r->size) return BitReaderPeek32Tail(r, position);
    uint64_t word;
    std::memcpy(&word, r->data + byte, sizeof word);
    return static_cast<uint32_t>((__builtin_bswap64(word) << (position & 7)) >> 32);
}
inline uint32_t BitReaderPeek32(const BitReader* r) { return BitReaderPeek32At(r, r->position); }
// The next n bits (n up to 25; up to 9 for the short form), or 0 with error 4 and no advance
// when fewer remain.
inline uint32_t BitReaderRead(BitReader* r, int32_t n) {
    if (n <= 0) return 0;
    if (BitReaderBitsLeft(r) < uint32_t(n)) {
        r->error = kSorensonDataExhausted;
        return 0;
    }
    const uint32_t v = BitReaderPeek32(r) >> (32 - n);
    r->position += uint32_t(n);
    return v;
}
inline uint32_t BitReaderReadShort(BitReader* r, int32_t n) { return BitReaderRead(r, n); }

// Writes bits n-1 to 0 of value, or records error 2 when fewer than n bits are free.
void BitWriterPut(BitReader* writer, uint32_t value, int32_t n);
// Zero bits up to the next byte boundary.
void BitWriterAlign(BitReader* writer);
inline uint32_t BitWriterBytes(const BitReader* w) { return (w->length + 7) / 8; }

}  // namespace codecs
