// The fuzz build takes codec memory from malloc instead of FixedMalloc, so that
// AddressSanitizer sees every block's exact bounds.
#include <cstdlib>

#include "kestrel/media/codecs/MP3Memory.h"

namespace codecs {

void* MP3AllocData(size_t bytes) { return std::malloc(bytes); }

void MP3FreeData(void* block) { std::free(block); }

}  // namespace codecs
