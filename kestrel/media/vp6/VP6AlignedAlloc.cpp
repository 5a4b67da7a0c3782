/*
 * Over-allocates by alignment + 8 bytes and keeps the base pointer in the 8 bytes just below the
 * returned block, where VP6AlignedFree finds it; alignment must be a power of two for the mask.
 */
#include <cstdint>
#include <cstring>

#include "kestrel/media/vp6/VP6Memory.h"

namespace codecs {

void* VP6AlignedAlloc(size_t alignment, size_t size) {
    uint8_t* base = static_cast<uint8_t*>(VP6AllocData(size + alignment + 8));
    if (base == nullptr) return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(base) + 8;
    p = (p + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    std::memcpy(reinterpret_cast<void*>(p - 8), &base, sizeof(base));
    return reinterpret_cast<void*>(p);
}

void VP6AlignedFree(void* block) {
    if (block == nullptr) return;
    void* base;
    std::memcpy(&base, static_cast<uint8_t*>(block) - 8, sizeof(base));
    VP6FreeData(base);
}

}  // namespace codecs
