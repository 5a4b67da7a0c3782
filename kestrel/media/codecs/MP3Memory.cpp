#include "kestrel/media/codecs/MP3Memory.h"

#include "gc/FixedMalloc.h"

namespace codecs {

// Codec state lives in the partition of string and array data; an exhausted heap
// is the memory manager's to handle.
void* MP3AllocData(size_t bytes) { return corvex::FixedMalloc::allocData(bytes, 0); }

void MP3FreeData(void* block) { corvex::FixedMalloc::freeData(block); }

}  // namespace codecs
