#include "kestrel/media/codecs/AacMemory.h"

#include <cstdlib>

void* AacAllocate(size_t size)
{
    return std::calloc(1, size ? size : 1);
}

void AacRelease(void* block)
{
    std::free(block);
}
