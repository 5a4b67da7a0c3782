#include "core/AllocFrontEnd.h"

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"

#include <algorithm>
#include <cstring>

void* frontMalloc(size_t size) { return corvex::FixedMalloc::allocInPartition(size ? size : 1, 0, corvex::FixedMalloc::kData); }

void* frontCalloc(size_t count, size_t size) {
    // A product that wraps would hand out a block far smaller than the caller goes on to
    // clear and fill: too large to serve, as any size past the heap's arithmetic.
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) corvex::GCHeap::abortObjectTooLarge();
    void* p = frontMalloc(bytes);
    std::memset(p, 0, bytes ? bytes : 1);
    return p;
}

void* frontRealloc(void* p, size_t size) {
    if (!p) return frontMalloc(size);
    corvex::FixedMalloc* fm = corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData);
    size_t oldSize = fm->blockSize(p);
    void* q = frontMalloc(size);
    std::memcpy(q, p, std::min(size ? size : 1, oldSize));
    frontFree(p);
    return q;
}

void frontFree(void* p) {
    if (p) corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kData);
}

void* AllocBuffer(size_t size) { return corvex::FixedMalloc::allocInPartition(size, 0, corvex::FixedMalloc::kData); }

void FreeBuffer(void* p) { corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kData); }
