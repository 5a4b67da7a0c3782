/*
 * Passes the decoder's blocks to FixedMalloc, asking for one byte when size is zero and ignoring
 * null releases.
 */
#include "kestrel/media/codecs/AacMemory.h"

#include "gc/FixedMalloc.h"

namespace codecs {

void* AacAllocate(size_t size)
{
    return corvex::FixedMalloc::allocData(size ? size : 1, corvex::FixedMalloc::kZero);
}

void AacRelease(void* block)
{
    if (block) corvex::FixedMalloc::freeData(block);
}

}  // namespace codecs
