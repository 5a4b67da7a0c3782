#pragma once
#include <cstddef>
#include <cstdint>

#include "gc/GCBlock.h"

namespace corvex {

class GC;

// Objects above the largest size class, each on whole pages of its own with
// a 48-byte header in front.
class GCLargeAllocator {
public:
    void init(GC* gc, int heapPartition);
    void destroy();

    void* alloc(size_t size, uint32_t flags);
    void free(void* object);
    // Unlinks dead objects (running their destructors) and clears the marks
    // of the live ones; dead ones go on the collector's dead-large list.
    void sweep();
    void clearMarks();
    template <class F> void forEach(F f) {
        for (GCLargeBlock* b = objects; b; b = b->next) f(b);
    }

    GCLargeBlock* objects = nullptr;
    bool sweeping = false;
    // Its pass of the running sweep is over: what it makes now is new, not to be kept by a pass.
    bool sweptThisCycle = false;
    uint64_t totalBytes = 0;
    GC* gc = nullptr;
    int heapPartition = 0;

private:
    void unlink(GCLargeBlock* b);
};

}  // namespace corvex
