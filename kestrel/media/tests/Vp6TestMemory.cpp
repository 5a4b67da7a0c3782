// The media tests take the VP6 decoder's memory from malloc (in place of FixedMalloc), so that
// AddressSanitizer sees every block's exact bounds, and fill each new block with a pattern, so
// that a picture showing memory the decoder never wrote stands out.
#include <cstdlib>
#include <cstring>

#include "kestrel/media/vp6/VP6Memory.h"

namespace codecs {

void* VP6AllocData(size_t bytes) {
    void* p = std::malloc(bytes);
    if (p != nullptr) std::memset(p, 0xA5, bytes);
    return p;
}

void VP6FreeData(void* block) { std::free(block); }

}  // namespace codecs
