// The helpers built on CodecMemAlloc; a fuzz build replaces only CodecMemAlloc and CodecMemFree.
#include <cstring>

#include "kestrel/media/yuv/CodecMemory.h"

namespace codecs {

void* CodecMemAllocFilled(uint32_t size, uint32_t fill) {
    void* block = CodecMemAlloc(size);
    if (block) std::memset(block, static_cast<int>(fill & 0xFF), size);
    return block;
}

// The int32 just below the aligned start records how far into the block it lies, so that
// the free finds the block again.
void* CodecMemAllocAligned(uint32_t size, uint32_t alignment) {
    if (alignment == 0 || alignment % 4 != 0) return nullptr;
    if (uint64_t(size) + alignment > 0xFFFFFFFFu) return nullptr;
    auto* p = static_cast<uint8_t*>(CodecMemAlloc(size + alignment));
    if (!p) return nullptr;
    uint8_t* r = p + (alignment - reinterpret_cast<uintptr_t>(p) % alignment);
    const int32_t back = static_cast<int32_t>(r - 4 - p);
    std::memcpy(r - 4, &back, sizeof back);
    return r;
}

void CodecMemFreeAligned(void* block) {
    if (!block) return;
    auto* r = static_cast<uint8_t*>(block);
    int32_t back = 0;
    std::memcpy(&back, r - 4, sizeof back);
    CodecMemFree(r - 4 - back);
}

int32_t SimdAvailable() { return 1; }

}  // namespace codecs
