/*
 * Decodes integers and strings from bytes it does not own, carrying the position and a lasting
 * failure flag from one read to the next.
 */
#include "kestrel/debugger/DebuggerMessageReader.h"

#include <cstring>

uint64_t DebuggerMessageReader::ReadLittle(uint32_t width, uint32_t skip) {
    const uint32_t count = width ? width : skip;
    // Compared with what is left, since position_ + count could wrap for a huge skip.
    if (failed_ || count > size_ - position_) {
        failed_ = true;
        return 0;
    }
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(data_[position_ + i]) << (8 * i);
    position_ += count;
    return value;
}

std::optional<std::string> DebuggerMessageReader::ReadString() {
    if (failed_ || position_ == size_) {
        failed_ = true;
        return std::nullopt;
    }
    const uint8_t* start = data_ + position_;
    const void* end = std::memchr(start, 0, size_ - position_);
    if (!end) {
        failed_ = true;
        return std::nullopt;
    }
    // The length leaves out the zero byte but the position passes it: "ab" gives 2 and advances 3.
    const uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - start);
    position_ += n + 1;
    return std::string(reinterpret_cast<const char*>(start), n);
}
