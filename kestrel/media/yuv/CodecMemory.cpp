#include "kestrel/media/yuv/CodecMemory.h"

#include "gc/FixedMalloc.h"

namespace codecs {

// Codec state lives in the partition of string and array data. The may-fail flag lets a
// decoder refuse a picture size that the heap cannot hold instead of ending the player.
void* CodecMemAlloc(uint32_t size) { return corvex::FixedMalloc::allocData(size, corvex::FixedMalloc::kCanFail); }

void CodecMemFree(void* block) {
    if (block) corvex::FixedMalloc::freeData(block);
}

}  // namespace codecs
