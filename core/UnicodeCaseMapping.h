#pragma once
// Single-code-unit case mappings of script strings and the player's text: one UTF-16 unit to one, without
// context, so changing case never changes a string's length.

#include <cstdint>

namespace corvex {

uint16_t unicodeToUpper(uint32_t c);
uint16_t unicodeToLower(uint32_t c);

}  // namespace corvex
