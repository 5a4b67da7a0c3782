#pragma once
// The little-endian writer that every outbound debugger message is built in; the
// connection's receive buffer is one too. Knows nothing of the player.
#include <cstdint>
#include <memory>
#include <string>

class DataRecorder {
public:
    static constexpr int32_t kInitialCapacity = 1024;

    DataRecorder();
    DataRecorder(const DataRecorder&) = delete;
    DataRecorder& operator=(const DataRecorder&) = delete;

    void WriteU8(uint8_t value);
    void WriteU16(uint16_t value);
    void WriteU32(uint32_t value);
    void WriteU64(uint64_t value);
    void WriteBytes(const void* bytes, int32_t count);
    // The bytes and a zero byte; a null text writes the zero byte alone.
    void WriteString(const char* text);
    void WriteString(const std::string& text) { WriteString(text.c_str()); }
    // Overwrites four bytes already written (a length field once the payload is known).
    void PatchU32(int32_t offset, uint32_t value);

    // Zeroes the whole buffer and forgets what was written; the capacity stays.
    void Reset();
    // Drops the first n bytes and moves the rest to the front.
    void RemoveFront(int32_t n);

    const uint8_t* Data() const { return buffer_.get(); }
    int32_t Length() const { return length_; }
    int32_t Capacity() const { return capacity_; }

private:
    // Makes room for needed more bytes: 2 x length + needed + 8192 when they do not fit.
    void Reserve(int32_t needed);

    std::unique_ptr<uint8_t[]> buffer_;
    int32_t capacity_;
    int32_t length_ = 0;
};
