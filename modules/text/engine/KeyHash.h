#pragma once
// Bob Jenkins' lookup2 hash over 32-bit words: the bucket hash of the glyph bitmap caches.
#include <cstdint>

namespace fontengine {

uint32_t HashKeyWords(const uint32_t* key, uint32_t count, uint32_t initial);

}  // namespace fontengine
