// The only way the video codecs (the Sorenson Spark codec, the VP6 decoder and the YUV
// converter) obtain memory. Every allocation can fail and then gives null, so that a picture
// size too large for the heap is a failed open rather than an aborted player.
#pragma once
#include <cstdint>

namespace codecs {

// A block of size bytes, not cleared, or null.
void* CodecMemAlloc(uint32_t size);
// A block of size bytes each holding the low byte of fill, or null.
void* CodecMemAllocFilled(uint32_t size, uint32_t fill);
// Null is accepted.
void CodecMemFree(void* block);
// A block whose start is a multiple of alignment (which must be a multiple of 4), or null.
void* CodecMemAllocAligned(uint32_t size, uint32_t alignment);
// Frees a block of CodecMemAllocAligned; null is accepted.
void CodecMemFreeAligned(void* block);
// Whether the vector forms of the kernels may run: always 1 on the machines served.
int32_t SimdAvailable();

}  // namespace codecs
