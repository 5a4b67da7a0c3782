#pragma once
// Stateless conversions between the VM's UTF-16 strings and UTF-8 text, and
// between single code points and UTF-8 sequences. Nothing allocates, nothing reads
// past the given length.

#include <cstdint>

namespace corvex {

// Bytes that len units of src become in UTF-8 (unpaired surrogates become U+FFFD).
// With dst null only counts; otherwise writes and answers -1 as soon as a character
// does not fit in dstCapacity. No terminator is written.
int32_t utf16ToUtf8(const uint16_t* src, int32_t len, char* dst, int32_t dstCapacity);

// UTF-16 units that len bytes of src become, or -1 (strict mode met malformed input,
// or a unit does not fit in dstCapacity). Outside strict mode a byte that does not
// start a well-formed sequence becomes the unit of the same value (Latin-1).
int32_t utf8ToUtf16(const char* src, int32_t len, uint16_t* dst, int32_t dstCapacity, bool strict);

// Decodes one sequence at src: its length (1-6) with *codePoint set, or 0 when src
// does not start a valid sequence. Sequences of 4 to 6 bytes need allowLongForms.
int32_t utf8ToUcs4(const char* src, int32_t len, uint32_t* codePoint, bool allowLongForms);

// Writes the UTF-8 form of codePoint (1-6 bytes) and returns its length; 0 for
// values of 2^31 and above.
int32_t ucs4ToUtf8(uint32_t codePoint, char* dst);

}  // namespace corvex
