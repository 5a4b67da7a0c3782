#include "modules/text/engine/EngineTypes.h"

#include <cstring>

namespace fontengine {

int CopyBytesChecked(void* destination, size_t destinationSize, const void* source, size_t count) {
    if (destination == nullptr || source == nullptr) return -1;
    if (destinationSize < count) return -2;
    if (count != 0) std::memmove(destination, source, count);
    return 0;
}

}  // namespace fontengine
