#pragma once
// The VP6 decoder's aligned allocator: every block but the handle comes from here. The start
// of the underlying block is kept in the 8 bytes below the returned address.
#include <cstddef>

namespace codecs {

void* VP6AlignedAlloc(size_t alignment, size_t size);
inline void* VP6Alloc32(size_t size) { return VP6AlignedAlloc(32, size); }
// Accepts null.
void VP6AlignedFree(void* block);

// The underlying allocator (FixedMalloc's data partition; the fuzz target puts malloc in its place).
void* VP6AllocData(size_t bytes);
void VP6FreeData(void* block);

}  // namespace codecs
