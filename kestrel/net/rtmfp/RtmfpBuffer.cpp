#include "kestrel/net/rtmfp/RtmfpBuffer.h"

#include <cstdlib>
#include <cstring>

RtmfpBuffer::RtmfpBuffer(const void* bytes, uint32_t length, uint32_t options)
{
    if (!Init(bytes, length, options)) std::abort();
}

RtmfpBuffer::~RtmfpBuffer()
{
    if (flags_ & kOwns) std::free(data_);
}

bool RtmfpBuffer::Init(const void* bytes, uint32_t length, uint32_t options)
{
    if (options & kAdopt) {
        if (!bytes) return false;
        data_ = static_cast<uint8_t*>(const_cast<void*>(bytes));
        length_ = capacity_ = length;
        flags_ = (options & kOwnAdopted ? kOwns : 0) | (options & kMayGrow ? kGrows : 0) |
                 (options & kFixedCapacity ? kCapped : 0);
        return true;
    }
    data_ = static_cast<uint8_t*>(std::calloc(length ? length : 1, 1));
    if (!data_) return false;
    if (bytes && length) std::memcpy(data_, bytes, length);
    length_ = capacity_ = length;
    flags_ = kOwns | kGrows | (options & kFixedCapacity ? kCapped : 0);
    return true;
}

bool RtmfpBuffer::InitIfEmpty(const void* bytes, uint32_t length, uint32_t options)
{
    if (data_) return false;
    return Init(bytes, length, options);
}

bool RtmfpBuffer::SetLength(uint32_t length)
{
    if (!data_) return Init(nullptr, length, 0);
    if ((flags_ & kCapped) && length > capacity_) return false;
    if (length > capacity_) {
        if (!(flags_ & kGrows) || !(flags_ & kOwns)) return false;
        // Grow by half again so that appends one chunk at a time stay linear.
        uint64_t want = length + (uint64_t(length) >> 1);
        uint32_t capacity = want > 0xFFFFFFFFu ? length : static_cast<uint32_t>(want);
        auto* data = static_cast<uint8_t*>(std::realloc(data_, capacity));
        if (!data) return false;
        data_ = data;
        capacity_ = capacity;
    }
    if (length > length_) std::memset(data_ + length_, 0, length - length_);
    length_ = length;
    return true;
}

bool RtmfpBuffer::Extend(uint32_t count)
{
    if (length_ + uint64_t(count) > 0xFFFFFFFFu) return false;
    return SetLength(length_ + count);
}

bool RtmfpBuffer::Append(const void* bytes, uint32_t length)
{
    uint32_t at = length_;
    if (!Extend(length)) return false;
    if (bytes && length) std::memmove(data_ + at, bytes, length);
    return true;
}

namespace {
int BufferHexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

bool RtmfpBuffer::AppendHex(const char* text)
{
    if (!text) return true;
    size_t n = std::strlen(text);
    if (n % 2 || n / 2 > 0xFFFFFFFFu) return false;
    uint32_t old = length_;
    if (!Extend(static_cast<uint32_t>(n / 2))) return false;
    for (size_t i = 0; i < n; i += 2) {
        int hi = BufferHexDigit(text[i]), lo = BufferHexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            SetLength(old);
            return false;
        }
        data_[old + i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool RtmfpBuffer::AppendAsHex(const void* bytes, uint32_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    if (uint64_t(length) * 2 > 0xFFFFFFFFu) return false;
    uint32_t at = length_;
    if (!Extend(length * 2)) return false;
    auto* in = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = in ? in[i] : 0;
        data_[at + 2 * i] = kDigits[b >> 4];
        data_[at + 2 * i + 1] = kDigits[b & 15];
    }
    return true;
}

bool RtmfpBuffer::Equals(const RtmfpBuffer* other) const { return other && Equals(other->data_, other->length_); }

bool RtmfpBuffer::Equals(const void* bytes, uint32_t length) const
{
    if (length != length_) return false;
    return length == 0 || (bytes && std::memcmp(bytes, data_, length) == 0);
}

int RtmfpBuffer::Compare(const RtmfpBuffer* other) const
{
    if (!other) return -1;
    uint32_t n = length_ < other->length_ ? length_ : other->length_;
    int c = n ? std::memcmp(data_, other->data_, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    if (length_ == other->length_) return 0;
    return length_ < other->length_ ? -1 : 1;
}

void RtmfpBuffer::Wipe()
{
    if (data_ && capacity_) {
        volatile uint8_t* p = data_;
        for (uint32_t i = 0; i < capacity_; ++i) p[i] = 0;
    }
}

uint32_t RtmfpBuffer::Hash(const void* bytes, uint32_t length)
{
    uint32_t h = 0;
    auto* p = static_cast<const int8_t*>(bytes);
    for (uint32_t i = 0; p && i < length; ++i) h = h * 65587u + static_cast<uint32_t>(static_cast<int32_t>(p[i]));
    return h;
}

int RtmfpWriteVlu(uint64_t value, uint8_t* out)
{
    uint8_t groups[kRtmfpMaxVluLength];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value && n < kRtmfpMaxVluLength);
    if (out)
        for (int i = 0; i < n; ++i) out[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
    return n;
}

int RtmfpReadVlu(const uint8_t* data, uint64_t* value, const uint8_t* end)
{
    if (!data || (end && data >= end)) return 0;
    uint64_t v = 0;
    bool overflow = false;
    int n = 0;
    for (;;) {
        if (end && data + n >= end) return 0;
        uint8_t b = data[n++];
        if (v >> 57) overflow = true;
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    if (value) *value = overflow ? ~uint64_t(0) : v;
    return n;
}

int RtmfpReadOptionLength(const uint8_t* data, uint32_t* length, const uint8_t* end)
{
    if (!end) return 0;
    uint64_t v;
    int n = RtmfpReadVlu(data, &v, end);
    if (!n || v > uint64_t(end - data - n)) return 0;
    if (length) *length = static_cast<uint32_t>(v);
    return n;
}

bool RtmfpAppendVlu(uint64_t value, RtmfpBuffer& buffer)
{
    uint8_t bytes[kRtmfpMaxVluLength];
    return buffer.Append(bytes, RtmfpWriteVlu(value, bytes));
}

bool RtmfpAppendOption(uint64_t type, const void* value, uint32_t length, RtmfpBuffer& buffer)
{
    uint32_t old = buffer.Length();
    int typeLength = RtmfpWriteVlu(type, nullptr);
    if (uint64_t(length) + typeLength > 0xFFFFFFFFu ||
        !RtmfpAppendVlu(uint64_t(length) + typeLength, buffer) || !RtmfpAppendVlu(type, buffer) ||
        !buffer.Append(value, length)) {
        buffer.SetLength(old);
        return false;
    }
    return true;
}

bool RtmfpNextOption(const uint8_t*& cursor, const uint8_t* end, RtmfpOption& option)
{
    option = RtmfpOption{};
    option.start = cursor;
    uint32_t length;
    int n = RtmfpReadOptionLength(cursor, &length, end);
    if (!n) return false;
    const uint8_t* body = cursor + n;
    if (length == 0) {
        option.marker = true;
        cursor = body;
        return true;
    }
    int t = RtmfpReadVlu(body, &option.type, body + length);
    if (!t) return false;
    option.value = body + t;
    option.length = length - t;
    cursor = body + length;
    return true;
}
