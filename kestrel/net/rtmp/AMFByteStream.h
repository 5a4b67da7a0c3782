#pragma once
// The big-endian byte stream that the connection's messages, shared-object events and
// remoting packets are read from and written to: either a writer over a buffer of its own
// that grows, or a reader over borrowed bytes. A read past the end sets the error flag and
// answers 0 or empty, so a caller checks once, after reading all the fields it needs. Knows
// nothing of the script machines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/builtins/AmfFormat.h"

class AMFByteStream {
public:
    // A writer with an empty buffer of its own.
    AMFByteStream() = default;
    // A reader over bytes the caller keeps alive while the stream is used.
    AMFByteStream(const uint8_t* bytes, size_t length);

    bool IsWriter() const { return writer_; }
    // Set by a read past the end (a reader) and never cleared.
    bool Failed() const { return failed_; }
    void Fail() { failed_ = true; }
    size_t Position() const { return position_; }
    size_t Length() const { return writer_ ? buffer_.size() : length_; }
    size_t Remaining() const { return Length() - position_; }
    bool AtEnd() const { return position_ >= Length(); }
    // The whole content: the writer's bytes, or the reader's.
    const uint8_t* Data() const { return writer_ ? buffer_.data() : bytes_; }

    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU24();
    uint32_t ReadU32();
    double ReadDouble();
    // A string of the older format: a u16 length for kAmf0String, a u32 length for any other
    // marker, then that many bytes of UTF-8.
    std::string ReadUTF(uint8_t marker = corvex::kAmf0String);
    // count bytes in place (null and the error flag when they are not all there).
    const uint8_t* ReadBytes(size_t count);
    void Skip(size_t count) { ReadBytes(count); }

    void WriteU8(uint8_t value);
    void WriteU16(uint16_t value);
    void WriteU24(uint32_t value);
    void WriteU32(uint32_t value);
    void WriteDouble(double value);
    // text after a u16 length (kAmf0String) or a u32 length (any other marker); a text too long
    // for a u16 length sets the error flag and writes nothing.
    void WriteUTF(std::string_view text, uint8_t marker = corvex::kAmf0String);
    void WriteBytes(const void* bytes, size_t count);

    // A tagged record: a type byte and a length (u32 when longLength, else u16) that EndTag
    // fills in with the bytes written since. Tags do not nest.
    void BeginTag(uint8_t type, bool longLength = true);
    void EndTag();
    // The type byte and the length of the next tagged record (u32 length); the error flag
    // when the header is not all there or the length runs past the end.
    uint8_t ReadTagHeader(uint32_t* length);

    // The writer's bytes, handed over; the stream is empty afterwards.
    std::vector<uint8_t> Release();

private:
    bool Need(size_t count);

    bool writer_ = true;
    bool failed_ = false;
    const uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
    size_t position_ = 0;
    std::vector<uint8_t> buffer_;
    size_t tagStart_ = 0;
    bool tagLong_ = true;
};
