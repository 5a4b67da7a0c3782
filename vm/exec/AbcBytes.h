// Reading values of an ABC block that the reader has already checked, and the one way
// the reader and the pool report a structural fault.
#pragma once

#include <cstdint>

namespace corvex {

class String;
class Toplevel;

// 1 to 5 bytes, 7 bits each, low group first; the fifth byte gives its 8 bits at 28.
// No bound and no limit: for bytes whose encoding is known to be whole.
inline uint32_t readU32(const uint8_t*& p) {
    uint32_t result = p[0];
    if (!(result & 0x80)) {
        p += 1;
        return result;
    }
    result = (result & 0x7F) | (uint32_t(p[1]) << 7);
    if (!(result & 0x4000)) {
        p += 2;
        return result;
    }
    result = (result & 0x3FFF) | (uint32_t(p[2]) << 14);
    if (!(result & 0x200000)) {
        p += 3;
        return result;
    }
    result = (result & 0x1FFFFF) | (uint32_t(p[3]) << 21);
    if (!(result & 0x10000000)) {
        p += 4;
        return result;
    }
    result = (result & 0x0FFFFFFF) | (uint32_t(p[4]) << 28);
    p += 5;
    return result;
}

// Whether a number read by readU32 from `start` to `after` is below 2^30. The fifth byte's
// bits that fall past bit 31 still belong to the number: dropping them would let a corrupt
// count read as a small one.
inline bool fitsU30(uint32_t value, const uint8_t* start, const uint8_t* after) {
    return value < 0x40000000 && (after - start < 5 || start[4] < 0x10);
}

// A 3-byte little-endian branch offset, sign-extended from bit 23.
inline int32_t readS24(const uint8_t* p) {
    return int32_t((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) << 8) >> 8;
}

// A VerifyError through the toplevel. Without one the block is the program's own and a
// fault in it is a broken invariant: the process stops.
[[noreturn]] void abcVerifyFailed(Toplevel* toplevel, int32_t id, String* a1 = nullptr, String* a2 = nullptr);

}  // namespace corvex
