#include "kestrel/media/codecs/AacMemory.h"

#include "gc/FixedMalloc.h"

void* AacAllocate(size_t size)
{
    return FixedMalloc::allocData(size ? size : 1, FixedMalloc::kZero);
}

void AacRelease(void* block)
{
    if (block) FixedMalloc::freeData(block);
}
