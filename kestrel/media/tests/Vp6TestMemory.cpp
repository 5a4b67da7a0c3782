// The media tests take the VP6 decoder's memory from malloc (in place of FixedMalloc), so that
// AddressSanitizer sees every block's exact bounds, and fill each new block with a pattern, so
// that a picture showing memory the decoder never wrote stands out. The blocks still held are
// counted, so that a test can tell a handle gave back everything it took, and a test can make
// an allocation fail.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Vp6TestSupport.h"
#include "kestrel/media/vp6/VP6Memory.h"

namespace {

std::atomic<long> liveBlocks{0};
std::atomic<long> allocationsBeforeFailure{-1};

}  // namespace

namespace codecs {

void* VP6AllocData(size_t bytes) {
    if (allocationsBeforeFailure.load() >= 0 && allocationsBeforeFailure-- == 0) return nullptr;
    void* p = std::malloc(bytes);
    if (p != nullptr) {
        std::memset(p, 0xA5, bytes);
        ++liveBlocks;
    }
    return p;
}

void VP6FreeData(void* block) {
    if (block != nullptr) --liveBlocks;
    std::free(block);
}

}  // namespace codecs

namespace vp6test {

long Vp6LiveBlocks() { return liveBlocks.load(); }

void Vp6FailAllocation(long after) { allocationsBeforeFailure = after; }

}  // namespace vp6test
