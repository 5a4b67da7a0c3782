#include "mediaengine/kernel/CharacterClasses.h"

namespace {

struct Latin1Table {
    uint8_t cls[256];
    constexpr Latin1Table() : cls() {
        for (int b = 0; b < 256; ++b) {
            uint8_t c = 0;
            if ((b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0x85 || b == 0xA0) c |= kLatin1Space;
            bool lowerPair = (b >= 0x61 && b <= 0x7A) || (b >= 0xE0 && b <= 0xF6) || (b >= 0xF8 && b <= 0xFE);
            if (lowerPair || b == 0xFF) c |= kLatin1Lower;
            if (lowerPair) c |= kLatin1LowerPair;
            bool upperPair = (b >= 0x41 && b <= 0x5A) || (b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xDE);
            if (upperPair) c |= kLatin1UpperPair;
            if (upperPair || b == 0xDF) c |= kLatin1Upper;
            cls[b] = c;
        }
    }
};
constexpr Latin1Table kLatin1;

// Byte classes followed by the transitions (states premultiplied by 12).
constexpr uint8_t kUtf8Dfa[256 + 108] = {
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,
    7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7, 7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,
    8,8,2,2,2,2,2,2,2,2,2,2,2,2,2,2, 2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,
    10,3,3,3,3,3,3,3,3,3,3,3,3,4,3,3, 11,6,6,6,5,8,8,8,8,8,8,8,8,8,8,8,
    0,12,24,36,60,96,84,12,12,12,48,72, 12,12,12,12,12,12,12,12,12,12,12,12,
    12,0,12,12,12,12,12,0,12,0,12,12, 12,24,12,12,12,12,12,24,12,24,12,12,
    12,12,12,12,12,12,12,24,12,12,12,12, 12,24,12,12,12,12,12,12,12,24,12,12,
    12,12,12,12,12,12,12,36,12,36,12,12, 12,36,12,12,12,12,12,36,12,36,12,12,
    12,36,12,12,12,12,12,12,12,12,12,12,
};

}  // namespace

uint8_t Latin1Class(uint8_t byte) { return kLatin1.cls[byte]; }

bool IsWhiteSpace(uint32_t cp) {
    if (cp <= 0xFF) return (kLatin1.cls[cp] & kLatin1Space) != 0;
    return cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

uint32_t ToLowerCodePoint(uint32_t cp) {
    if (cp <= 0xFF && (kLatin1.cls[cp] & kLatin1UpperPair)) return cp + 32;
    return cp;
}

namespace media {
int HexDigitValue(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}
}  // namespace media

uint32_t UTF8Decoder::Step(uint32_t* state, uint32_t* value, uint8_t byte) {
    uint32_t cls = kUtf8Dfa[byte];
    *value = (*state != kAccept) ? ((*value << 6) | (byte & 0x3Fu)) : ((0xFFu >> cls) & byte);
    *state = kUtf8Dfa[256 + *state + cls];
    return *state;
}

uint32_t UTF8Decoder::DecodeAt(const char* bytes, uint64_t* pos, uint64_t n) {
    uint32_t state = kAccept, value = 0;
    uint64_t i = *pos;
    while (i < n) {
        Step(&state, &value, static_cast<uint8_t>(bytes[i]));
        ++i;
        if (state == kAccept) break;
    }
    *pos = i;
    return state == kAccept ? value : 0;
}

uint64_t UTF8Decoder::StepBack(const char* bytes, uint64_t k) {
    if (k == 0) return 0;
    while (k > 1 && (static_cast<uint8_t>(bytes[k - 1]) & 0xC0) == 0x80) --k;
    return k - 1;
}
