// Little-endian byte output in the encodings of ABC blocks and SWF movies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace abcasm {

class ByteWriter {
public:
    ByteWriter& u8(uint8_t v);
    ByteWriter& u16(uint16_t v);
    ByteWriter& u32le(uint32_t v);
    // 1 to 5 bytes, 7 bits each, low group first (any 32-bit value).
    ByteWriter& u30(uint32_t v);
    // The 32-bit pattern as a u30: negative values take 5 bytes.
    ByteWriter& s32(int32_t v) { return u30(uint32_t(v)); }
    // Three bytes, two's complement.
    ByteWriter& s24(int32_t v);
    ByteWriter& d64(double v);
    // A u30 length and the UTF-8 bytes.
    ByteWriter& str(const std::string& s);
    // The bytes and a terminating NUL.
    ByteWriter& cstr(const std::string& s);
    ByteWriter& raw(const std::vector<uint8_t>& b);
    size_t size() const { return bytes.size(); }
    std::vector<uint8_t> bytes;
};

}  // namespace abcasm
