// The fuzz build takes the AAC decoder's memory from calloc instead of
// FixedMalloc, so that AddressSanitizer sees every block's exact bounds.
#include <cstdlib>

#include "kestrel/media/codecs/AacMemory.h"

namespace codecs {

void* AacAllocate(size_t size) { return std::calloc(1, size ? size : 1); }

void AacRelease(void* block) { std::free(block); }

}  // namespace codecs
