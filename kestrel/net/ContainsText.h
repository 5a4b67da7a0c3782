#pragma once
// A bounded search for a text in raw bytes (a stream's data messages are scanned for the name of
// the call they carry before they are decoded).
#include <cstdint>

// True when `text` occurs within the first `length` bytes; never true for a length of 0 or
// less, always true for an empty text in a range that is not empty. A match stops at a zero
// byte, as the text does.
bool ContainsText(const uint8_t* bytes, int32_t length, const char* text);
