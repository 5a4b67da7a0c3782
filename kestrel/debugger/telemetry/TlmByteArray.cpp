#include "kestrel/debugger/telemetry/TlmByteArray.h"

#include <algorithm>
#include <cstring>
#include <new>

TlmByteArray::TlmByteArray(TlmContext* context) : TlmReader(context), TlmWriter(context), owned_(true) {}

TlmByteArray::TlmByteArray(const uint8_t* bytes, uint32_t length)
    : TlmReader(nullptr), TlmWriter(nullptr), length_(length), capacity_(length), readPosition_(length),
      writePosition_(length), data_(const_cast<uint8_t*>(bytes)), owned_(false) {}

TlmByteArray::~TlmByteArray() {
    if (owned_) delete[] data_;
    data_ = nullptr;
    length_ = capacity_ = readPosition_ = writePosition_ = 0;
}

void TlmByteArray::Write(const uint8_t* bytes, uint32_t count) {
    uint64_t end = uint64_t(writePosition_) + count;
    if (end >= capacity_ && owned_) {
        uint64_t grown = std::max<uint64_t>(2 * uint64_t(capacity_) + 2, end);
        if (grown <= 0xFFFFFFFFu) {
            auto* block = new (std::nothrow) uint8_t[grown];
            if (block) {
                if (length_) std::memcpy(block, data_, length_);
                delete[] data_;
                data_ = block;
                capacity_ = static_cast<uint32_t>(grown);
            }
        }
    }
    if (end > capacity_) return;  // does not fit: dropped
    if (count) std::memcpy(data_ + writePosition_, bytes, count);
    writePosition_ = static_cast<uint32_t>(end);
    if (writePosition_ > length_) length_ = writePosition_;
}

uint32_t TlmByteArray::Read(uint8_t* destination, uint32_t count) {
    uint32_t n = std::min(count, length_ - readPosition_);
    if (n) std::memcpy(destination, data_ + readPosition_, n);
    readPosition_ += n;
    return n;
}

void TlmByteArray::Reset() {
    length_ = readPosition_ = writePosition_ = 0;
    ResetCompleted();
}

void TlmByteArray::SetContext(TlmContext* context) {
    SetReaderContext(context);
    TlmWriter::SetContext(context);
}

void TlmByteArray::Rewind() {
    Seek(0);
    ResetError();
    hasPeeked_ = false;
    peeked_ = 0xFF;
}
