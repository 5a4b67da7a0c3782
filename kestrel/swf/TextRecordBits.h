#pragma once
// The style byte of a static text's records, and how wide its glyph and advance fields may be.
#include <cstdint>

namespace textrecord {

constexpr uint8_t kHasFont = 0x08;
constexpr uint8_t kHasColour = 0x04;
constexpr uint8_t kHasY = 0x02;
constexpr uint8_t kHasX = 0x01;
// Glyph and advance fields are at most a word wide.
constexpr int kMaxFieldBits = 32;

} // namespace textrecord
