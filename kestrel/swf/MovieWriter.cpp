/*
 * Appends bytes and bit fields to one growing buffer, where length_ counts the bytes written and
 * data_.size() is the room. Byte writes pad a half-filled byte first, so bits and bytes can be
 * mixed freely, but Length() leaves out bits still pending. A tag is opened, its body written,
 * then closed, which fills in the header from the body's size. One set of tag fields serves the
 * writer, so tags cannot nest.
 */
#include "kestrel/swf/MovieWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Tag headers: code × 64 + length, or the long form's marker 63 and a u32 length.
constexpr uint32_t kShortLengthLimit = 63;
constexpr int32_t kLongestEdge = 32767;
} // namespace

bool MovieWriter::Reserve(size_t more)
{
    const size_t need = length_ + more;
    if (need <= data_.size())
        return true;
    const size_t old = data_.size();
    size_t grown = old > 65536 ? old + 65536 : old * 2;
    // The first byte asks for need 1 and gets max(0, 256, 1025) = 1025 bytes.
    grown = std::max({grown, size_t(256), need + 1024});
    try {
        data_.resize(grown);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void MovieWriter::U8(uint8_t v)
{
    Flush();
    if (Reserve(1))
        data_[length_++] = v;
}

void MovieWriter::U16(uint16_t v)
{
    U8(uint8_t(v));
    U8(uint8_t(v >> 8));
}

void MovieWriter::U32(uint32_t v)
{
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
}

void MovieWriter::Bytes(const uint8_t* bytes, size_t length)
{
    Flush();
    if (length == 0 || !Reserve(length))
        return;
    std::memcpy(data_.data() + length_, bytes, length);
    length_ += length;
}

void MovieWriter::Bits(uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        // Bits of value above count are ignored, so negative numbers go out as their low two's
        // complement bits.
        bits_ = (bits_ << 1) | ((value >> i) & 1u);
        if (++pendingBits_ == 8) {
            const uint8_t byte = uint8_t(bits_);
            pendingBits_ = 0;
            bits_ = 0;
            if (Reserve(1))
                data_[length_++] = byte;
        }
    }
}

void MovieWriter::Flush()
{
    if (pendingBits_ > 0)
        Bits(0, 8 - pendingBits_);
}

int MovieWriter::SignedBits(int32_t v)
{
    // A negative v is measured as -(v + 1), in 64 bits so that INT32_MIN does not overflow: 5
    // takes 4 bits, -4 takes 3.
    uint32_t magnitude = v < 0 ? uint32_t(-(int64_t(v) + 1)) : uint32_t(v);
    int n = 1;
    while (magnitude) {
        ++n;
        magnitude >>= 1;
    }
    return n;
}

void MovieWriter::Rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax)
{
    int n = 15;
    for (int32_t v : {xmin, xmax, ymin, ymax})
        n = std::max(n, SignedBits(std::abs(v)));
    Bits(uint32_t(n), 5);
    for (int32_t v : {xmin, xmax, ymin, ymax})
        Bits(uint32_t(v), n);
    Flush();
}

void MovieWriter::StraightEdge(int32_t delta, bool vertical)
{
    while (delta != 0) {
        const int32_t step = std::clamp(delta, -kLongestEdge, kLongestEdge);
        delta -= step;
        // The 4-bit field stores n - 2, so a step of -1, which needs one bit, is still written
        // with two. A delta of 40000 becomes edges of 32767 and 7233.
        const int n = std::max(2, SignedBits(step));
        Bits(1, 1); // edge record
        Bits(1, 1); // straight
        Bits(uint32_t(n - 2), 4);
        Bits(0, 1); // not a general line
        Bits(vertical ? 1 : 0, 1);
        Bits(uint32_t(step), n);
    }
}

void MovieWriter::OpenTag(uint16_t code, bool longForm)
{
    // Pending bits belong to what came before and must land ahead of tagStart_.
    Flush();
    tagCode_ = code;
    tagLong_ = longForm;
    tagStart_ = length_;
    // Room for the header, filled in at Close.
    for (int i = 0; i < (longForm ? 6 : 2); ++i)
        U8(0);
}

void MovieWriter::CloseTag()
{
    Flush();
    const size_t header = tagLong_ ? 6 : 2;
    if (length_ < tagStart_ + header)
        return;
    const uint32_t bodyLength = uint32_t(length_ - tagStart_ - header);
    uint8_t* at = data_.data() + tagStart_;
    // 62 is the largest short length, as 63 announces the u32; longer bodies must be opened with
    // longForm. Code 9 with 3 body bytes gives 9 * 64 + 3 = 0x0243, stored as 43 02.
    const uint32_t lengthField = tagLong_ ? kShortLengthLimit : std::min(bodyLength, kShortLengthLimit - 1);
    const uint16_t word = uint16_t(uint32_t(tagCode_) << 6 | lengthField);
    at[0] = uint8_t(word);
    at[1] = uint8_t(word >> 8);
    if (tagLong_)
        for (int i = 0; i < 4; ++i)
            at[2 + i] = uint8_t(bodyLength >> (8 * i));
}

void MovieWriter::PatchU32(size_t offset, uint32_t v)
{
    if (offset + 4 > length_)
        return;
    for (int i = 0; i < 4; ++i)
        data_[offset + i] = uint8_t(v >> (8 * i));
}
