/*
 * Reads bytes, strings, bit fields and SWF records from a shared buffer through one cursor, pos.
 * Bit reads load four bytes at a time and so run pos ahead of what was used; FlushBits must hand
 * back the unused whole bytes before byte reads resume. The record readers do this themselves,
 * starting with InitBits and ending with FlushBits. GetTagHeader sets tagEnd, which limits
 * GetBytes and SkipFilterList, while other reads are limited by the buffer's length.
 */
#include "kestrel/swf/SParser.h"

#include <cstdlib>
#include <cstring>

void SParser::Attach(const uint8_t* data, int32_t position, int32_t length)
{
    ScriptBuffer* b = ScriptBuffer::Wrap(data, length);
    ScriptBuffer::Release(buffer);
    buffer = b;
    // Only the buffer, pos and tagEnd are set; eof and the bit buffer carry over from earlier use.
    pos = position;
    tagEnd = length < 0 ? kUnboundedEnd : length;
}

void SParser::AttachShared(ScriptBuffer* other, int32_t position, int32_t end)
{
    ScriptBuffer::Assign(buffer, other);
    pos = position;
    tagEnd = end < 0 ? kUnboundedEnd : end;
    // An end of -1 on a 500-byte buffer first becomes kUnboundedEnd and is then cut to 500.
    if (buffer && buffer->length != INT32_MAX && buffer->length < tagEnd)
        tagEnd = buffer->length;
}

void SParser::Detach()
{
    ScriptBuffer::Release(buffer);
    buffer = nullptr;
    pos = 0;
}

int32_t SParser::GetBytes(void* destination, int32_t count)
{
    // The request is cut at the tag's end without setting eof: with pos 10, tagEnd 14 and count 8,
    // four bytes are copied and 4 is returned. If the cut range still runs past the data, nothing
    // is copied and eof is set.
    int32_t n = count < tagEnd - pos ? count : tagEnd - pos;
    if (eof || pos < 0 || int64_t(pos) + (n > 0 ? n : 0) > Length()) {
        eof = true;
        return 0;
    }
    if (n <= 0)
        return 0;
    std::memcpy(destination, buffer->data + pos, size_t(n));
    pos += n;
    return n;
}

void SParser::SkipBytes(int32_t n, bool unchecked)
{
    // A negative n steps back, as far as position 0. The sums are 64-bit so that a huge n cannot
    // wrap round, and tagEnd plays no part.
    if ((!unchecked && pos < 0) || int64_t(pos) + n > Length() || int64_t(pos) + n < 0) {
        eof = true;
        return;
    }
    pos += n;
}

const char* SParser::GetStringP()
{
    if (eof || pos < 0 || pos >= Length()) {
        eof = true;
        return nullptr;
    }
    // The result points into the buffer, so it must not outlive it. The search may run beyond
    // tagEnd.
    const uint8_t* start = buffer->data + pos;
    const void* nul = std::memchr(start, 0, size_t(Length() - pos));
    if (!nul) {
        // What was scanned stays consumed.
        pos = Length();
        eof = true;
        return nullptr;
    }
    pos += int32_t(static_cast<const uint8_t*>(nul) - start) + 1;
    return reinterpret_cast<const char*>(start);
}

char* SParser::GetStringDup()
{
    const char* s = GetStringP();
    if (!s)
        return nullptr;
    size_t n = std::strlen(s);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    // When malloc fails the result is null too, but eof stays clear and the string has been
    // consumed.
    if (copy)
        std::memcpy(copy, s, n + 1);
    return copy;
}

uint32_t SParser::GetEncodedU32()
{
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        if (!Available(1)) {
            eof = true;
            return 0;
        }
        uint8_t b = buffer->data[pos++];
        // AC 02 gives 0x2C + (2 << 7) = 300. Of a fifth byte only the low four bits fit, and its
        // continuation bit is ignored.
        value |= uint32_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            break;
    }
    return value;
}

uint32_t SParser::GetRGB(bool withAlpha)
{
    uint32_t r = GetByte();
    uint32_t g = GetByte();
    uint32_t b = GetByte();
    uint32_t a = 0xFF;
    if (withAlpha)
        a = eof ? 0 : GetByte();
    return a << 24 | r << 16 | g << 8 | b;
}

void SParser::GetRGBA16(uint16_t out[4], bool withAlpha)
{
    const uint32_t argb = GetRGB(withAlpha);
    out[0] = uint16_t(argb & 0xFF);
    out[1] = uint16_t(argb >> 8 & 0xFF);
    out[2] = uint16_t(argb >> 16 & 0xFF);
    out[3] = uint16_t(argb >> 24);
}

uint32_t SParser::Refill()
{
    if (pos > Length() || pos < 0) {
        eof = true;
        return 0;
    }
    uint32_t word = 0;
    int32_t avail = Length() - pos;
    const uint8_t* p = buffer ? buffer->data + pos : nullptr;
    // Bytes past the end read as zeros and pos still moves by four, so that FlushBits can count
    // back evenly. A field near the end of the data thus reads without eof; a later refill that
    // starts past the end sets it.
    for (int i = 0; i < 4; ++i)
        word = word << 8 | (i < avail ? p[i] : 0);
    pos += 4;
    return word;
}

uint32_t SParser::GetBits(int n)
{
    if (n <= 0)
        return 0;
    if (n > 32)
        n = 32;
    // Unread bits sit at the top of bitBuffer, with bitsLeft counting them.
    if (n <= bitsLeft) {
        uint32_t v = bitBuffer >> (32 - n);
        bitBuffer = n == 32 ? 0 : bitBuffer << n;
        bitsLeft -= n;
        return v;
    }
    int need = n - bitsLeft;
    uint32_t high = bitsLeft ? bitBuffer >> (32 - bitsLeft) : 0;
    uint32_t word = Refill();
    // With 2 bits left and n = 5, the two become the high part, three come from the new word and
    // 29 remain. Shifts by 32 are undefined in C++, hence the tests for need == 32.
    uint32_t v = (need == 32 ? 0 : high << need) | (word >> (32 - need));
    bitBuffer = need == 32 ? 0 : word << need;
    bitsLeft = 32 - need;
    return v;
}

int32_t SParser::GetSBits(int n)
{
    if (n <= 0)
        return 0;
    uint32_t v = GetBits(n);
    // Copies the sign bit upwards: the four bits 1100 read as 12 and become -4.
    if (n < 32 && (v >> (n - 1) & 1))
        v |= ~0u << n;
    return int32_t(v);
}

int SParser::FlushBits()
{
    // After 5 bits of a fresh word 27 are left, so pos goes back 3 bytes and 3 bits of the begun
    // byte remain.
    int k = bitsLeft / 8;
    pos -= k;
    bitsLeft -= 8 * k;
    return bitsLeft;
}

void SParser::GetRect(SRECT* r)
{
    InitBits();
    // The same layout that MovieWriter::Rect writes: a 5-bit width, then four signed fields of
    // that width.
    int n = int(GetBits(5));
    r->xmin = GetSBits(n);
    r->xmax = GetSBits(n);
    r->ymin = GetSBits(n);
    r->ymax = GetSBits(n);
    FlushBits();
}

int32_t SParser::GetMatrix(SMATRIX* m)
{
    InitBits();
    if (GetBit()) {
        int n = int(GetBits(5));
        m->a = GetSBits(n);
        m->d = GetSBits(n);
    } else {
        // 1.0 in 16.16 fixed point, for a matrix without a scale part.
        m->a = m->d = 0x10000;
    }
    if (GetBit()) {
        int n = int(GetBits(5));
        m->b = GetSBits(n);
        m->c = GetSBits(n);
    } else {
        m->b = m->c = 0;
    }
    int n = int(GetBits(5));
    m->tx = GetSBits(n);
    m->ty = GetSBits(n);
    m->kind = 0;
    FlushBits();
    // Refill pads with zeros instead of failing, so an overrun shows only once the unused bytes
    // are handed back.
    if (pos > Length())
        eof = true;
    return pos;
}

void SParser::GetColorTransform(ColorTransform* cx, bool withAlpha)
{
    InitBits();
    uint32_t hasAdd = GetBit();
    uint32_t hasMult = GetBit();
    cx->flags = hasAdd * ColorTransform::kHasAdd + hasMult * ColorTransform::kHasMultiply;
    int n = int(GetBits(4));
    cx->multiply[ColorTransform::kAlpha] = 256;
    cx->add[ColorTransform::kAlpha] = 0;
    // The add flag comes first in the data, but the multiply terms precede the add terms. Absent
    // terms get the neutral values, 256 and 0, and alpha follows blue in each group.
    for (int c = ColorTransform::kRed; c <= ColorTransform::kBlue; ++c)
        cx->multiply[c] = hasMult ? int16_t(GetSBits(n)) : 256;
    if (hasMult && withAlpha)
        cx->multiply[ColorTransform::kAlpha] = int16_t(GetSBits(n));
    for (int c = ColorTransform::kRed; c <= ColorTransform::kBlue; ++c)
        cx->add[c] = hasAdd ? int16_t(GetSBits(n)) : 0;
    if (hasAdd && withAlpha)
        cx->add[ColorTransform::kAlpha] = int16_t(GetSBits(n));
    FlushBits();
}

int SParser::GetTagHeader(int32_t limit, int32_t* outLength)
{
    if (eof || pos < 0 || pos > Length()) {
        eof = true;
        return kTagCorrupt;
    }
    tagStart = pos;
    if (int64_t(limit) - pos < 2)
        return kTagIncomplete;
    uint16_t word = GetWord();
    // Holds the raw word until the header is accepted, so tagCode is meaningful only after a tag
    // code was returned.
    tagCode = word;
    int64_t length = word & 0x3F;
    if (length == 0x3F) {
        if (int64_t(limit) - pos <= 3) {
            // Going back to the header lets the caller repeat the call once more data has arrived.
            // tagEnd keeps its old value until a tag fits whole.
            pos = tagStart;
            return kTagIncomplete;
        }
        uint32_t longLength = GetDWord();
        if (longLength & 0x80000000u)
            return kTagCorrupt;
        length = longLength;
    }
    int64_t end = int64_t(pos) + length;
    if (end > limit) {
        pos = tagStart;
        return kTagIncomplete;
    }
    tagEnd = int32_t(end);
    if (outLength)
        *outLength = int32_t(length);
    tagCode = uint16_t(word >> 6);
    return tagCode;
}

namespace {

// Filter ids of a FILTERLIST and the fixed part of each body.
enum FilterId : uint8_t {
    kDropShadow = 0,
    kBlur = 1,
    kGlow = 2,
    kBevel = 3,
    kGradientGlow = 4,
    kConvolution = 5,
    kColorMatrix = 6,
    kGradientBevel = 7,
};

} // namespace

bool SParser::SkipFilterList()
{
    // The walk of the filter-list reader, building nothing: an id it does not know counts as
    // one of the announced filters and takes only its own byte; a list that the tag ends
    // before its count is short but no read error.
    if (eof || pos < 0 || pos > Length()) {
        eof = true;
        return false;
    }
    const int count = GetByte();
    for (int i = 0; i < count; ++i) {
        // A tagEnd of 0 sets no bound. The test falls between filters, so one filter's body may
        // still cross the tag's end.
        if (tagEnd > 0 && pos >= tagEnd)
            return false;
        if (!Available(1)) {
            eof = true;
            return false;
        }
        int32_t size = 0;
        switch (GetByte()) {
        case kDropShadow: size = 23; break;
        case kBlur: size = 9; break;
        case kGlow: size = 15; break;
        case kBevel: size = 27; break;
        case kGradientGlow:
        // The count byte is already consumed; a count of 2 leaves 2 * 5 + 19 = 29 bytes.
        case kGradientBevel: size = GetByte() * 5 + 19; break;
        case kConvolution: {
            int32_t x = GetByte();
            int32_t y = GetByte();
            // A 3 by 3 matrix leaves 4 + 4 + 36 + 4 + 1 = 49 bytes after its two size bytes.
            size = 4 + 4 + 4 * x * y + 4 + 1;
            break;
        }
        case kColorMatrix: size = 80; break;
        default: break;
        }
        SkipBytes(size);
    }
    // Catches a last filter whose body ran past the data, which no further round would notice.
    return !eof;
}
