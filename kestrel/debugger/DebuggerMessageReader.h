#pragma once
// Reads one inbound message front to back. A field whose bytes are not all there reads
// as 0 and fails the reader, and every later field then reads as 0 too (strings as
// absent); nothing is ever read past the end of the message.
#include <cstdint>
#include <optional>
#include <string>

class DebuggerMessageReader {
public:
    DebuggerMessageReader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

    uint8_t ReadU8() { return static_cast<uint8_t>(ReadLittle(1)); }
    uint16_t ReadU16() { return static_cast<uint16_t>(ReadLittle(2)); }
    uint32_t ReadU32() { return static_cast<uint32_t>(ReadLittle(4)); }
    uint64_t ReadU64() { return ReadLittle(8); }
    // A trailing field a sender may leave out: `absent` when the message ends before it. A
    // field cut short is a short field like any other and reads as 0.
    uint32_t ReadOptionalU32(uint32_t absent) { return !failed_ && position_ == size_ ? absent : ReadU32(); }
    // Up to its zero byte; absent when no zero byte lies before the end.
    std::optional<std::string> ReadString();
    // Advances over a field that is not used.
    void Skip(uint32_t count) { ReadLittle(0, count); }

    bool Failed() const { return failed_; }
    // Bytes left after the position.
    uint32_t Remaining() const { return failed_ ? 0 : size_ - position_; }

private:
    uint64_t ReadLittle(uint32_t width, uint32_t skip = 0);

    const uint8_t* data_;
    uint32_t size_;
    uint32_t position_ = 0;
    bool failed_ = false;
};
