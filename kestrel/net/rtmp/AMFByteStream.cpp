/*
 * Reads all end in ReadBytes, which asks Need for the bytes and then moves position_; writes all
 * end in WriteBytes, which appends to buffer_. Once failed_ is set each later read fails too, even
 * one of zero bytes. Writes do not look at failed_ and go on appending after a failure, so the
 * flag says whether the finished bytes can be used. BeginTag and EndTag share tagStart_ and
 * tagLong_ and are called in that order around the body of a record.
 */
#include "kestrel/net/rtmp/AMFByteStream.h"

#include <cstring>

AMFByteStream::AMFByteStream(const uint8_t* bytes, size_t length) : writer_(false), bytes_(bytes), length_(length) {}

// Compares count with the bytes left instead of adding it to position_, so a huge count cannot
// wrap around. With 10 bytes and position_ 8, a count of 3 fails and position_ stays 8.
bool AMFByteStream::Need(size_t count) {
    if (writer_ || failed_ || count > length_ - position_) {
        failed_ = true;
        return false;
    }
    return true;
}

const uint8_t* AMFByteStream::ReadBytes(size_t count) {
    if (!Need(count)) return nullptr;
    const uint8_t* p = bytes_ + position_;
    position_ += count;
    return p;
}

uint8_t AMFByteStream::ReadU8() {
    const uint8_t* p = ReadBytes(1);
    return p ? p[0] : 0;
}

uint16_t AMFByteStream::ReadU16() {
    const uint8_t* p = ReadBytes(2);
    return p ? uint16_t(p[0] << 8 | p[1]) : 0;
}

uint32_t AMFByteStream::ReadU24() {
    const uint8_t* p = ReadBytes(3);
    return p ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] : 0;
}

uint32_t AMFByteStream::ReadU32() {
    const uint8_t* p = ReadBytes(4);
    return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : 0;
}

double AMFByteStream::ReadDouble() {
    const uint8_t* p = ReadBytes(8);
    if (!p) return 0;
    // Gathering the bits in an integer keeps the result independent of the machine's byte order.
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

std::string AMFByteStream::ReadUTF(uint8_t marker) {
    const uint32_t length = marker == corvex::kAmf0String ? ReadU16() : ReadU32();
    const uint8_t* p = ReadBytes(length);
    return p ? std::string(reinterpret_cast<const char*>(p), length) : std::string();
}

void AMFByteStream::WriteBytes(const void* bytes, size_t count) {
    if (!writer_) {
        failed_ = true;
        return;
    }
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    buffer_.insert(buffer_.end(), b, b + count);
    position_ = buffer_.size();
}

void AMFByteStream::WriteU8(uint8_t value) { WriteBytes(&value, 1); }

void AMFByteStream::WriteU16(uint16_t value) {
    const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
    WriteBytes(b, 2);
}

void AMFByteStream::WriteU24(uint32_t value) {
    const uint8_t b[3] = {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    WriteBytes(b, 3);
}

void AMFByteStream::WriteU32(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    WriteBytes(b, 4);
}

void AMFByteStream::WriteDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; i++) b[i] = uint8_t(bits >> (56 - 8 * i));
    WriteBytes(b, 8);
}

void AMFByteStream::WriteUTF(std::string_view text, uint8_t marker) {
    if (marker == corvex::kAmf0String) {
        if (text.size() > corvex::kAmf0ShortStringMax) {
            failed_ = true;
            return;
        }
        WriteU16(uint16_t(text.size()));
    } else {
        if (text.size() > UINT32_MAX) {
            failed_ = true;
            return;
        }
        WriteU32(uint32_t(text.size()));
    }
    WriteBytes(text.data(), text.size());
}

void AMFByteStream::BeginTag(uint8_t type, bool longLength) {
    WriteU8(type);
    tagLong_ = longLength;
    // In a writer this is at least 1, as the type byte comes before it, so 0 can mean that no tag
    // is open.
    tagStart_ = buffer_.size();
    if (longLength) WriteU32(0);
    else WriteU16(0);
}

// Works out the length from the buffer's growth and writes it over the zeros BeginTag left. A long
// tag begun in an empty buffer has tagStart_ 1; after 3 bytes of body the size is 8, and 8 - 1 - 4
// gives 3.
void AMFByteStream::EndTag() {
    if (!writer_ || tagStart_ == 0 || tagStart_ > buffer_.size()) return;
    const size_t field = tagLong_ ? 4 : 2;
    const size_t length = buffer_.size() - tagStart_ - field;
    if (!tagLong_ && length > 0xFFFF) failed_ = true;
    for (size_t i = 0; i < field; i++) buffer_[tagStart_ + i] = uint8_t(length >> (8 * (field - 1 - i)));
    tagStart_ = 0;
}

uint8_t AMFByteStream::ReadTagHeader(uint32_t* length) {
    const uint8_t type = ReadU8();
    *length = ReadU32();
    if (!failed_ && *length > Remaining()) failed_ = true;
    return failed_ ? 0 : type;
}

std::vector<uint8_t> AMFByteStream::Release() {
    std::vector<uint8_t> out;
    out.swap(buffer_);
    position_ = 0;
    return out;
}
