#pragma once
#include <cstddef>
#include <new>

// Every block the AAC decoder owns comes from here, so the allocator behind it
// can change in one place. Blocks are returned zero-filled; null on exhaustion.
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
