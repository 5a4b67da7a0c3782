#include "kestrel/media/vp6/VP6Memory.h"

#include "gc/FixedMalloc.h"

namespace codecs {

// Decoder state lives in the partition of string and array data; an exhausted heap is the
// memory manager's to handle.
void* VP6AllocData(size_t bytes) { return corvex::FixedMalloc::allocData(bytes, 0); }

void VP6FreeData(void* block) { corvex::FixedMalloc::freeData(block); }

}  // namespace codecs
