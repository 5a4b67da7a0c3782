#pragma once
#include <cstdint>

// Latin-1 class bits.
enum : uint8_t {
    kLatin1Space = 1,
    kLatin1Lower = 2,       // lower-case letter
    kLatin1UpperPair = 4,   // upper-case letter with a lower-case partner 32 above
    kLatin1Upper = 8,       // upper-case letter
    kLatin1LowerPair = 16,  // lower-case letter with an upper-case partner 32 below
};

uint8_t Latin1Class(uint8_t byte);
bool IsWhiteSpace(uint32_t codePoint);
uint32_t ToLowerCodePoint(uint32_t codePoint);
// In the engine's namespace: the player's core has its own function of this name.
namespace media {
int HexDigitValue(uint32_t character);
}  // namespace media

// One step of the UTF-8 decoding automaton (states premultiplied by 12;
// 0 accepts, 12 rejects for good).
struct UTF8Decoder {
    static constexpr uint32_t kAccept = 0;
    static constexpr uint32_t kReject = 12;
    static uint32_t Step(uint32_t* state, uint32_t* value, uint8_t byte);
    // Decodes the character at *pos of bytes[0..n); an unfinished or invalid
    // character (which swallows the rest) decodes as 0.
    static uint32_t DecodeAt(const char* bytes, uint64_t* pos, uint64_t n);
    // Offset of the character before offset k.
    static uint64_t StepBack(const char* bytes, uint64_t k);
};
