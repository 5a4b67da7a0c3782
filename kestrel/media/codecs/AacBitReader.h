#pragma once
#include <cstdint>
#include <cstring>

namespace codecs {

// The n bits (1 <= n <= 32) at bit position pos of a buffer, with 1 bits in
// place of the data past its end: what n single-bit reads would return.
inline uint32_t AacPeekPadded(const uint8_t* start, int64_t length, int64_t pos, int n)
{
    const int64_t byte = pos >> 3;
    uint64_t w;
    if (byte + 8 <= length) {
        std::memcpy(&w, start + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        w = 0;
        for (int i = 0; i < 8; ++i) {
            const int64_t b = byte + i;
            w = (w << 8) | (b < length ? start[b] : 0xFFu);
        }
    }
    return static_cast<uint32_t>((w << (pos & 7)) >> (64 - n));
}

// A copy of a reader's position for the tight loops of spectral decoding,
// kept in registers; only for stretches that feed no CRC. The reads behave
// exactly as the reader's own.
struct AacBitCursor {
    const uint8_t* start;
    int64_t length;  // bytes
    int64_t total;   // bits
    int64_t pos;
    int32_t overrun;

    uint32_t PeekPadded(int n) const { return AacPeekPadded(start, length, pos, n); }
    int64_t BitsLeft() const { return total - pos; }
    void Consume(int n)
    {
        if (n > total - pos) {
            overrun = 1;
            pos = total;
        } else {
            pos += n;
        }
    }
    uint32_t ReadBit()
    {
        if (pos >= total) {
            overrun = 1;
            return 1;
        }
        const uint32_t v = (start[pos >> 3] >> (7 - (pos & 7))) & 1u;
        ++pos;
        return v;
    }
    uint32_t ReadBits(int n)
    {
        if (overrun || n > total - pos) {
            overrun = 1;
            return 0;
        }
        const uint32_t v = n ? PeekPadded(n) : 0;
        pos += n;
        return v;
    }
};

// MSB-first reader over one AAC access unit. Running out of data never reads
// past the buffer: ReadBits gives 0 and ReadBit gives 1, and both raise the
// overrun flag that the parsers check after each element. It also carries the
// CRC-16 (x^16 + x^15 + x^2 + 1, start 0xFFFF) of the ADTS error check.
class AacBitReader {
public:
    AacBitReader() = default;
    virtual ~AacBitReader() = default;

    int32_t Init(const uint8_t* buffer, int32_t length);

    uint32_t ReadBits(int n)
    {
        if (overrun_ || static_cast<int64_t>(n) > total_ - pos_) {
            overrun_ = 1;
            return 0;
        }
        uint32_t v = Gather(n);
        if (crcActive_) FeedCrc(v, n);
        pos_ += n;
        return v;
    }

    uint32_t ReadBit()
    {
        if (pos_ >= total_) {
            overrun_ = 1;
            return 1;
        }
        uint32_t v = (start_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
        if (crcActive_) FeedCrc(v, 1);
        ++pos_;
        return v;
    }

    // The next n bits (1 <= n <= 32) without consuming them, with 1 bits in place of
    // the data past the end: what n ReadBit calls would return.
    uint32_t PeekPadded(int n) const
    {
        return AacPeekPadded(start_, length_, pos_, n);
    }

    // Consumes n bits already examined by PeekPadded, as n ReadBit calls would.
    void Consume(int n)
    {
        int64_t avail = total_ - pos_;
        if (n > avail) {
            overrun_ = 1;
            n = static_cast<int>(avail);
        }
        if (crcActive_ && n > 0) FeedCrc(Gather(n), n);
        pos_ += n;
    }

    uint32_t PeekBits32();
    int32_t BitsLeft() const { return static_cast<int32_t>(total_ - pos_); }
    int32_t BytesLeft() const { return static_cast<int32_t>(length_ - (pos_ >> 3)); }
    int32_t BytesConsumed() const { return static_cast<int32_t>((pos_ + 7) >> 3); }
    void SkipBits(int32_t n);
    void SkipBytes(int32_t n);
    void ByteAlign();
    void SaveMark() { mark_ = pos_; }
    void RestoreMark()
    {
        pos_ = mark_;
        overrun_ = 0;
    }
    void SaveLookahead() { lookahead_ = pos_; }
    void RestoreLookahead()
    {
        pos_ = lookahead_;
        overrun_ = 0;
    }
    int32_t HasOverrun() const { return overrun_; }

    void StartCrc(int32_t limit)
    {
        crcActive_ = 1;
        crcLimit_ = limit;
        crcCount_ = 0;
    }
    void ResetCrc()
    {
        crcRegister_ = 0xFFFF;
        crcLimit_ = 0;
        crcCount_ = 0;
    }
    void FinishCrc();
    void PauseCrc() { crcActive_ = 0; }
    void ResumeCrc() { crcActive_ = 1; }
    int32_t GetCrc() const { return crcRegister_; }
    int32_t CrcActive() const { return crcActive_; }
    int32_t CrcCount() const { return crcCount_; }
    int32_t CrcLimit() const { return crcLimit_; }

    AacBitCursor Cursor() const { return AacBitCursor{start_, length_, total_, pos_, overrun_}; }
    void Commit(const AacBitCursor& c)
    {
        pos_ = c.pos;
        overrun_ = c.overrun;
    }

    const uint8_t* Data() const { return start_; }
    int32_t Length() const { return static_cast<int32_t>(length_); }

private:
    uint32_t Gather(int n) const
    {
        if (n == 0) return 0;
        int64_t byte = pos_ >> 3;
        int shift = static_cast<int>(pos_ & 7);
        uint64_t w = 0;
        int need = (shift + n + 7) >> 3;
        for (int i = 0; i < need; ++i) w = (w << 8) | start_[byte + i];
        int have = need * 8;
        return static_cast<uint32_t>((w >> (have - shift - n)) & ((uint64_t(1) << n) - 1));
    }
    void FeedCrc(uint32_t bits, int n);

    const uint8_t* start_ = nullptr;
    int64_t length_ = 0;
    int64_t total_ = 0;  // length in bits
    int64_t pos_ = 0;    // bits consumed
    int64_t mark_ = 0;
    int64_t lookahead_ = 0;
    int32_t overrun_ = 0;
    int32_t crcActive_ = 0;
    int32_t crcLimit_ = 0;
    int32_t crcCount_ = 0;
    int32_t crcRegister_ = 0;
};

// Reader over one SBR extension payload. Reads that start at or past the end
// give all ones; a read that crosses the end takes the bytes that follow in the
// payload record, which always has room for them.
struct SbrBitReader {
    const uint8_t* next = nullptr;
    uint8_t cachedBits = 0;
    uint16_t cache = 0;
    int64_t consumed = 0;
    int64_t total = 0;
    // Set by a read that found nothing left: such a read consumes nothing, so
    // the bit count alone cannot show that the syntax wanted more than there was.
    int32_t overread = 0;

    void Init(const uint8_t* data, int64_t bitCount);
    int64_t ReadBits(int n);
    // One bit, exactly as ReadBits(1) reads it; inline for the Huffman walks.
    uint32_t ReadBit()
    {
        if (consumed >= total) {
            overread = 1;
            return 1;
        }
        if (cachedBits < 9) {
            cache = static_cast<uint16_t>((cache << 8) | *next++);
            cachedBits = static_cast<uint8_t>(cachedBits + 8);
        }
        cachedBits = static_cast<uint8_t>(cachedBits - 1);
        ++consumed;
        return (static_cast<uint32_t>(cache) >> cachedBits) & 1u;
    }
    void CopyTo(SbrBitReader& other) const { other = *this; }
    int64_t BitsConsumed() const { return consumed; }
    int64_t BitsLeft() const { return total - consumed; }
    bool Exhausted() const { return consumed >= total; }
};

}  // namespace codecs
