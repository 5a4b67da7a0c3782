/*
 * Appends integers, byte runs and strings to one heap buffer, lowest byte first, and can later
 * patch or drop what was written. Appends make room through Reserve, which may replace the buffer,
 * so a pointer taken from Data() holds only until the next write.
 */
#include "kestrel/debugger/DataRecorder.h"

#include <cstring>
#include <new>

namespace {

// Slack added to every growth beyond what the write needs.
constexpr int64_t kGrowthSlack = 8192;

}  // namespace

DataRecorder::DataRecorder() : buffer_(new uint8_t[kInitialCapacity]()), capacity_(kInitialCapacity) {}

void DataRecorder::Reserve(int32_t needed) {
    if (needed <= capacity_ - length_) return;
    // Computed in 64 bits so that the limit check sees the true sum. With 1000 bytes held in 1024,
    // a write of 100 finds 24 free and grows to 2000 + 100 + 8192 = 10292.
    const int64_t grown = 2 * static_cast<int64_t>(length_) + needed + kGrowthSlack;
    // A recorder never holds more than a 32-bit length can count.
    if (grown > INT32_MAX) throw std::bad_alloc();
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]());
    if (length_) std::memcpy(bigger.get(), buffer_.get(), static_cast<size_t>(length_));
    buffer_ = std::move(bigger);
    capacity_ = static_cast<int32_t>(grown);
}

void DataRecorder::WriteU8(uint8_t value) {
    Reserve(1);
    buffer_[length_++] = value;
}

void DataRecorder::WriteU16(uint16_t value) {
    Reserve(2);
    for (int i = 0; i < 2; ++i) buffer_[length_++] = static_cast<uint8_t>(value >> (8 * i));
}

void DataRecorder::WriteU32(uint32_t value) {
    Reserve(4);
    for (int i = 0; i < 4; ++i) buffer_[length_++] = static_cast<uint8_t>(value >> (8 * i));
}

void DataRecorder::WriteU64(uint64_t value) {
    Reserve(8);
    for (int i = 0; i < 8; ++i) buffer_[length_++] = static_cast<uint8_t>(value >> (8 * i));
}

void DataRecorder::WriteBytes(const void* bytes, int32_t count) {
    if (count <= 0) return;
    // The source must not lie in this recorder's own buffer, which growth frees before the copy.
    Reserve(count);
    std::memcpy(buffer_.get() + length_, bytes, static_cast<size_t>(count));
    length_ += count;
}

void DataRecorder::WriteString(const char* text) {
    if (text) {
        const size_t n = std::strlen(text);
        // One below the largest length, so that the zero byte still counts.
        if (n > static_cast<size_t>(INT32_MAX - 1)) throw std::bad_alloc();
        WriteBytes(text, static_cast<int32_t>(n));
    }
    WriteU8(0);
}

void DataRecorder::PatchU32(int32_t offset, uint32_t value) {
    // The subtraction is signed: with 3 bytes written the limit is -1 and even offset 0 is
    // refused.
    if (offset < 0 || offset > length_ - 4) return;
    for (int i = 0; i < 4; ++i) buffer_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void DataRecorder::Reset() {
    std::memset(buffer_.get(), 0, static_cast<size_t>(capacity_));
    length_ = 0;
}

void DataRecorder::RemoveFront(int32_t n) {
    if (n <= 0) return;
    if (n >= length_) {
        length_ = 0;
        return;
    }
    // Source and target overlap when less than half is dropped, hence memmove.
    std::memmove(buffer_.get(), buffer_.get() + n, static_cast<size_t>(length_ - n));
    length_ -= n;
}
