// The video codecs' fuzz targets take codec memory from malloc instead of FixedMalloc, so that
// AddressSanitizer sees every block's exact bounds; these stand in for yuv/CodecMemory.cpp.
#include <cstdlib>

#include "kestrel/media/yuv/CodecMemory.h"

namespace codecs {

void* CodecMemAlloc(uint32_t size) { return std::malloc(size ? size : 1); }

void CodecMemFree(void* block) { std::free(block); }

}  // namespace codecs
