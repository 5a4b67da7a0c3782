/*
 * Keeps elements of one fixed size back to back in a single allocator block and enlarges that
 * block on demand. Additions that find count equal to capacity go through Grow, which alone raises
 * capacity; slots from count up to capacity are spare. Init has to run first, since growth uses
 * the allocator, status and element size it stores. Growing may move the block, so a pointer into
 * the array holds only until the next addition.
 */
#include "modules/text/cff/GrowableArray.h"

#include <cstring>

#include "base/DebugAssert.h"

namespace fontengine {

namespace growablearray {
namespace {

constexpr int32_t kModule = 43;
constexpr EngineStatus kGrowFailed = MakeStatus(0x64, kModule, kKindNoMemory);
constexpr EngineStatus kAtOutOfRange = MakeStatus(0x98, kModule, kKindOutOfRange);
constexpr EngineStatus kInsertBeyondCount = MakeStatus(0xD6, kModule, kKindOutOfRange);
constexpr EngineStatus kRemoveOutOfRange = MakeStatus(0xF7, kModule, kKindOutOfRange);

}  // namespace
}  // namespace growablearray

void GrowableArray::Init(FontEngineAllocator* a, EngineStatus* s, uint32_t size) {
    // At can hand out fallback as an element, so no element may be larger than that buffer.
    KESTREL_DEBUG_ASSERT(size <= kMaxElementSize);
    allocator = a;
    status = s;
    elementSize = size;
    capacity = 0;
    growStep = kGrowStep;
    count = 0;
    capacityBytes = 0;
    data = nullptr;
    std::memset(fallback, 0, sizeof fallback);
}

// Takes the largest of capacity plus growStep, minimum and twice the capacity: single appends go
// 0, 10, 20, 40, 80, while a first Reserve(25) gives 25. On failure data, capacity and count keep
// their values.
bool GrowableArray::Grow(uint32_t minimum) {
    uint32_t wanted = capacity + growStep;
    if (wanted < minimum) wanted = minimum;
    // Double for long arrays, so that appending stays linear.
    if (wanted < capacity * 2) wanted = capacity * 2;
    const size_t bytes = size_t(wanted) * elementSize;
    void* grown =
        data == nullptr ? allocator->Allocate(allocator, bytes) : allocator->Reallocate(allocator, data, bytes);
    if (grown == nullptr) {
        SetEngineStatus(status, growablearray::kGrowFailed);
        return false;
    }
    data = static_cast<uint8_t*>(grown);
    capacity = wanted;
    capacityBytes = bytes;
    return true;
}

bool GrowableArray::Append(const void* element) {
    if (count == capacity && !Grow(count + 1)) return false;
    CopyBytesChecked(data + size_t(count) * elementSize, elementSize, element, elementSize);
    ++count;
    return true;
}

bool GrowableArray::InsertAt(uint32_t index, const void* element) {
    if (index > count) {
        SetEngineStatus(status, growablearray::kInsertBeyondCount);
        return false;
    }
    if (count == capacity && !Grow(count + 1)) return false;
    // Computed only after Grow, which may have moved data.
    uint8_t* at = data + size_t(index) * elementSize;
    std::memmove(at + elementSize, at, size_t(count - index) * elementSize);
    CopyBytesChecked(at, elementSize, element, elementSize);
    ++count;
    return true;
}

void GrowableArray::RemoveAt(uint32_t index) {
    if (index >= count) {
        SetEngineStatus(status, growablearray::kRemoveOutOfRange);
        return;
    }
    uint8_t* at = data + size_t(index) * elementSize;
    std::memmove(at, at + elementSize, size_t(count - index - 1) * elementSize);
    --count;
}

// Never returns null, so Get can dereference the result; a bad index shows only in the status.
void* GrowableArray::At(uint32_t index) {
    if (index < count) return data + size_t(index) * elementSize;
    SetEngineStatus(status, growablearray::kAtOutOfRange);
    return data != nullptr ? static_cast<void*>(data) : static_cast<void*>(fallback);
}

// The allocator, status and element size stay, so the array can be filled again without Init.
void GrowableArray::Free() {
    if (data != nullptr) allocator->Free(allocator, data);
    data = nullptr;
    capacity = 0;
    capacityBytes = 0;
    count = 0;
}

}  // namespace fontengine
