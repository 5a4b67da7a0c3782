/*
 * Finds a text in raw bytes by trying each start where the whole text still fits, so no comparison
 * reads past the given length.
 */
#include "kestrel/net/ContainsText.h"

#include <cstring>

bool ContainsText(const uint8_t* bytes, int32_t length, const char* text) {
    if (length <= 0 || !bytes || !text) return false;
    const size_t n = strlen(text);
    if (n == 0) return true;
    if (n > size_t(length)) return false;
    const size_t last = size_t(length) - n;
    for (size_t at = 0; at <= last; ++at)
        if (bytes[at] == uint8_t(text[0]) && strncmp(reinterpret_cast<const char*>(bytes) + at, text, n) == 0)
            return true;
    return false;
}
