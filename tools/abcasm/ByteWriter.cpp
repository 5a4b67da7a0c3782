/*
 * Appends numbers, strings and raw bytes to one growing vector, low byte first; wider integers are
 * built from u8, and the calls return the writer so that they can be chained.
 */
#include "tools/abcasm/ByteWriter.h"

#include <cstring>

namespace abcasm {

ByteWriter& ByteWriter::u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
}

ByteWriter& ByteWriter::u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }

ByteWriter& ByteWriter::u32le(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }

ByteWriter& ByteWriter::u30(uint32_t v) {
    // The high bit says that another byte follows: 300 goes out as 0xAC 0x02. After four groups
    // only 4 bits are left, so the fifth byte needs no mark.
    for (int i = 0; i < 4; i++) {
        if (v < 0x80) return u8(uint8_t(v));
        u8(uint8_t(v | 0x80));
        v >>= 7;
    }
    return u8(uint8_t(v));
}

ByteWriter& ByteWriter::s24(int32_t v) {
    uint32_t u = uint32_t(v);
    return u8(uint8_t(u)).u8(uint8_t(u >> 8)).u8(uint8_t(u >> 16));
}

ByteWriter& ByteWriter::d64(double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    for (uint8_t x : b) u8(x);
    return *this;
}

ByteWriter& ByteWriter::str(const std::string& s) {
    u30(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
}

ByteWriter& ByteWriter::cstr(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return u8(0);
}

ByteWriter& ByteWriter::raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

}  // namespace abcasm
