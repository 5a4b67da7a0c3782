// The fuzz build takes the VP6 decoder's memory from malloc instead of FixedMalloc, so that
// AddressSanitizer sees every block's exact bounds.
#include <cstdlib>

#include "kestrel/media/vp6/VP6Memory.h"

namespace codecs {

void* VP6AllocData(size_t bytes) { return std::malloc(bytes); }

void VP6FreeData(void* block) { std::free(block); }

}  // namespace codecs
