/*
 * Supplies a bounds-checked copy that reports failure by return code, and an allocator table whose
 * callbacks forward to the C heap and ignore the table pointer.
 */
#include "modules/text/engine/EngineTypes.h"

#include <cstdlib>
#include <cstring>

namespace fontengine {

int CopyBytesChecked(void* destination, size_t destinationSize, const void* source, size_t count) {
    if (destination == nullptr || source == nullptr) return -1;
    if (destinationSize < count) return -2;
    if (count != 0) std::memmove(destination, source, count);
    return 0;
}

FontEngineAllocator MallocEngineAllocator() {
    // Value-initialising the table leaves QueryOption null, which EngineOption reads as every
    // option being off.
    FontEngineAllocator a{};
    a.Allocate = [](FontEngineAllocator*, size_t size) { return std::malloc(size); };
    a.Reallocate = [](FontEngineAllocator*, void* block, size_t size) { return std::realloc(block, size); };
    a.Free = [](FontEngineAllocator*, void* block) { std::free(block); };
    return a;
}

}  // namespace fontengine
