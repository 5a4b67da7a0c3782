/*
 * Moves an MSB-first bit position through AAC data, keeps its CRC, and reads SBR payloads through
 * a small cache. AacBitReader's skips clamp the position to the data and feed nothing to the CRC.
 * SbrBitReader flags only reads that start at or past the end.
 */
#include "kestrel/media/codecs/AacBitReader.h"

namespace codecs {

int32_t AacBitReader::Init(const uint8_t* buffer, int32_t length)
{
    if (!buffer || length < 0) return -2;
    start_ = buffer;
    length_ = length;
    total_ = static_cast<int64_t>(length) * 8;
    pos_ = 0;
    mark_ = 0;
    overrun_ = 0;
    return 0;
}

void AacBitReader::FeedCrc(uint32_t bits, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        // A limit of 0 means no limit; otherwise bits past the limit are ignored.
        if (crcLimit_ != 0 && crcCount_ >= crcLimit_) return;
        uint32_t bit = (bits >> i) & 1u;
        uint32_t feedback = ((static_cast<uint32_t>(crcRegister_) >> 15) & 1u) ^ bit;
        crcRegister_ = static_cast<int32_t>(((static_cast<uint32_t>(crcRegister_) << 1) ^ (feedback ? 0x8005u : 0u)) & 0xFFFFu);
        ++crcCount_;
    }
}

uint32_t AacBitReader::PeekBits32()
{
    // Fewer than 32 bits left also gives 0, without raising the overrun flag.
    if (total_ - pos_ < 32) return 0;
    return Gather(32);
}

void AacBitReader::SkipBits(int32_t n)
{
    if (n <= 0) return;
    int64_t target = pos_ + n;
    if (target > total_) {
        pos_ = total_;
        overrun_ = 1;
        return;
    }
    pos_ = target;
}

void AacBitReader::SkipBytes(int32_t n)
{
    // Counts from the start of the current byte: at bit 13, n = 2 lands on bit 24.
    int64_t byte = (pos_ >> 3) + n;
    if (byte > length_) {
        byte = length_;
        overrun_ = 1;
    } else if (byte < 0) {
        byte = 0;
    }
    pos_ = byte * 8;
}

void AacBitReader::ByteAlign()
{
    int64_t aligned = (pos_ + 7) & ~int64_t(7);
    pos_ = aligned > total_ ? total_ : aligned;
}

void AacBitReader::FinishCrc()
{
    // A stretch shorter than its limit is padded with zero bits, at most 32 per call.
    if (crcActive_ && crcCount_ < crcLimit_) FeedCrc(0, crcLimit_ - crcCount_ > 32 ? 32 : crcLimit_ - crcCount_);
    while (crcActive_ && crcCount_ < crcLimit_) FeedCrc(0, 32);
    crcActive_ = 0;
}

void SbrBitReader::Init(const uint8_t* data, int64_t bitCount)
{
    next = data;
    cachedBits = 0;
    cache = 0;
    consumed = 0;
    total = bitCount;
    overread = 0;
}

int64_t SbrBitReader::ReadBits(int n)
{
    if (consumed >= total) {
        overread = 1;
        return (int64_t(1) << n) - 1;
    }
    int64_t value = 0;
    while (n > 8) {
        value = (value << 8) | ReadBits(8);
        n -= 8;
    }
    // Refilling below 9 bits leaves at least 8 for this read and at most 16, all the cache can
    // hold.
    if (cachedBits < 9) {
        cache = static_cast<uint16_t>((cache << 8) | *next++);
        cachedBits = static_cast<uint8_t>(cachedBits + 8);
    }
    uint32_t bits = (static_cast<uint32_t>(cache) >> (cachedBits - n)) & ((1u << n) - 1);
    cachedBits = static_cast<uint8_t>(cachedBits - n);
    consumed += n;
    return (value << n) | bits;
}

}  // namespace codecs
