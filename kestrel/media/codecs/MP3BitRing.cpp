/*
 * Stores a byte stream in a circular buffer and reads it back as bit fields, most significant bit
 * first. Write advances a byte position; reads advance a bit position through Skip, which also
 * keeps the available and since-mark counts in step. Both positions wrap by masking, which relies
 * on a power-of-two capacity.
 */
#include "kestrel/media/codecs/MP3BitRing.h"

#include <cstring>

#include "kestrel/media/codecs/MP3Memory.h"

namespace codecs {

bool MP3BitRing::Init(int32_t requestedBytes) {
    // Rounds the request up to a power of two, so 1000 bytes become 1024.
    int32_t size = 2;
    while (size < requestedBytes) size <<= 1;
    buffer_ = static_cast<uint8_t*>(MP3AllocData(static_cast<size_t>(size)));
    if (buffer_ == nullptr) return false;
    std::memset(buffer_, 0, static_cast<size_t>(size));
    capacityBytes_ = size;
    capacityBits_ = size * 8;
    Clear();
    return true;
}

void MP3BitRing::Release() {
    MP3FreeData(buffer_);
    buffer_ = nullptr;
    capacityBytes_ = capacityBits_ = 0;
    Clear();
}

void MP3BitRing::Clear() {
    availableBits_ = 0;
    writePos_ = 0;
    readPos_ = 0;
    sinceMark_ = 0;
    endOfInput_ = false;
}

int32_t MP3BitRing::Write(const uint8_t* src, int32_t n) {
    const int32_t space = capacityBytes_ - UnreadBytes();
    // Takes only what fits and returns that count, so the caller must offer the rest again later.
    if (n > space) n = space;
    if (n <= 0) return 0;
    // Split where the buffer ends: at position 1000 of 1024, 100 bytes go in as 24 and 76.
    const int32_t first = n < capacityBytes_ - writePos_ ? n : capacityBytes_ - writePos_;
    std::memcpy(buffer_ + writePos_, src, static_cast<size_t>(first));
    std::memcpy(buffer_, src + first, static_cast<size_t>(n - first));
    writePos_ = (writePos_ + n) & (capacityBytes_ - 1);
    // Bits of a partly read byte stay counted once: the read position keeps them.
    availableBits_ += n * 8;
    return n;
}

uint32_t MP3BitRing::ReadBits(int32_t n) {
    // Gather the five bytes that can hold any 32-bit field at this bit offset.
    const int32_t mask = capacityBytes_ - 1;
    const int32_t byte = readPos_ >> 3;
    uint64_t window = 0;
    for (int i = 0; i < 5; ++i) window = (window << 8) | buffer_[(byte + i) & mask];
    // Drops the bits after the field: at bit offset 5, a 10-bit read shifts by 25. Even offset 7
    // with 32 bits leaves a shift of 1.
    const int32_t shift = 40 - (readPos_ & 7) - n;
    const uint32_t value = static_cast<uint32_t>((window >> shift) & ((uint64_t{1} << n) - 1));
    Skip(n);
    return value;
}

void MP3BitRing::Skip(int32_t n) {
    readPos_ = (readPos_ + n) & (capacityBits_ - 1);
    availableBits_ -= n;
    sinceMark_ += n;
}

void MP3BitRing::Rewind(int32_t n) {
    // The mask also handles going back past the start: in 8192 bits, 3 - 8 becomes 8187.
    readPos_ = (readPos_ - n) & (capacityBits_ - 1);
    availableBits_ += n;
    sinceMark_ -= n;
}

void MP3BitRing::ReadBytes(uint8_t* dst, int32_t n) {
    // On a byte boundary the data is copied in at most two pieces; otherwise each byte is
    // assembled from two neighbours by ReadBits.
    if ((readPos_ & 7) == 0) {
        const int32_t byte = readPos_ >> 3;
        const int32_t first = n < capacityBytes_ - byte ? n : capacityBytes_ - byte;
        std::memcpy(dst, buffer_ + byte, static_cast<size_t>(first));
        std::memcpy(dst + first, buffer_, static_cast<size_t>(n - first));
        Skip(n * 8);
        return;
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(ReadBits(8));
}

}  // namespace codecs
