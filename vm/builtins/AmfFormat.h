// The byte layout of the object format and of its older form: type markers, the limits of
// lengths, references and variable-length integers. Knows nothing of the machine's values, so
// that the protocol code outside the machine (the streaming connection's messages, the
// shared-object and remoting bodies, the older script layer's stores) reads and writes the
// same bytes from these names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// The type markers of the object format.
enum AmfMarker : uint8_t {
    kAmf3Undefined = 0,
    kAmf3Null = 1,
    kAmf3False = 2,
    kAmf3True = 3,
    kAmf3Integer = 4,
    kAmf3Double = 5,
    kAmf3String = 6,
    kAmf3XMLDocument = 7,
    kAmf3Date = 8,
    kAmf3Array = 9,
    kAmf3Object = 10,
    kAmf3XML = 11,
    kAmf3ByteArray = 12,
    kAmf3VectorInt = 13,
    kAmf3VectorUint = 14,
    kAmf3VectorDouble = 15,
    kAmf3VectorObject = 16,
    kAmf3Dictionary = 17,
    // 18 and 19 are known to the format but carry nothing this player can rebuild.
    kAmf3FirstUnknown = 20,
};

// The type markers of the older object format; values it has no form for travel as
// kAmf0SwitchToAmf3 followed by one value of the newer format.
enum Amf0Marker : uint8_t {
    kAmf0Number = 0,
    kAmf0Boolean = 1,
    kAmf0String = 2,
    kAmf0Object = 3,
    kAmf0MovieClip = 4,
    kAmf0Null = 5,
    kAmf0Undefined = 6,
    kAmf0Reference = 7,
    kAmf0EcmaArray = 8,
    kAmf0ObjectEnd = 9,
    kAmf0StrictArray = 10,
    kAmf0Date = 11,
    kAmf0LongString = 12,
    kAmf0Unsupported = 13,
    kAmf0RecordSet = 14,
    kAmf0XMLDocument = 15,
    kAmf0TypedObject = 16,
    kAmf0SwitchToAmf3 = 17,
};

// The longest text with a 16-bit length; longer strings take kAmf0LongString.
constexpr uint32_t kAmf0ShortStringMax = 0xFFFF;
// References carry a 16-bit index: objects numbered past it are written out again.
constexpr uint32_t kAmf0MaxReference = 0xFFFF;

// The largest value a variable-length integer holds (29 bits).
constexpr uint32_t kAmfU29Max = 0x1FFFFFFF;
// The int range written as an integer rather than a double.
constexpr int64_t kAmfIntMin = -(int64_t(1) << 28);
constexpr int64_t kAmfIntMax = (int64_t(1) << 28) - 1;

// The bytes a variable-length integer takes: 7 bits in each of the first three, 8 in a fourth.
constexpr size_t AmfU29Size(uint32_t value) {
    return value < 0x80 ? 1 : value < 0x4000 ? 2 : value < 0x200000 ? 3 : 4;
}

// Writes value (at most kAmfU29Max) into out, which holds 4 bytes; answers the count written.
inline size_t AmfEncodeU29(uint32_t value, uint8_t* out) {
    const size_t n = AmfU29Size(value);
    if (n == 4) {
        out[0] = uint8_t(0x80 | (value >> 22 & 0x7F));
        out[1] = uint8_t(0x80 | (value >> 15 & 0x7F));
        out[2] = uint8_t(0x80 | (value >> 8 & 0x7F));
        out[3] = uint8_t(value);
        return 4;
    }
    for (size_t i = 0; i < n; i++) {
        const size_t shift = 7 * (n - 1 - i);
        out[i] = uint8_t((value >> shift & 0x7F) | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}


// Reads a variable-length integer at bytes[*pos] (of length), moving *pos past it; false when
// the bytes end first.
inline bool AmfDecodeU29(const uint8_t* bytes, size_t length, size_t* pos, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (*pos >= length) return false;
        const uint8_t b = bytes[(*pos)++];
        if (i == 3) {
            *value = v << 8 | b;
            return true;
        }
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    *value = v;
    return true;
}

}  // namespace corvex
