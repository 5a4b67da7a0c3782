#pragma once
#include <cstddef>
#include <new>

namespace codecs {

// Every block the AAC decoder owns: FixedMalloc's data partition, zero-filled.
// The process's GCHeap must exist before the first decoder is made.
void* AacAllocate(size_t size);
void AacRelease(void* block);

template <typename T>
T* AacNew()
{
    void* p = AacAllocate(sizeof(T));
    return p ? new (p) T() : nullptr;
}

template <typename T>
void AacDelete(T* object)
{
    if (object) {
        object->~T();
        AacRelease(object);
    }
}

}  // namespace codecs
