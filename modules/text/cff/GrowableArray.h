#pragma once
// An array of fixed-size elements that grows through the engine's allocator, ten elements at
// a time, and reports misuse and exhaustion through its status. Stems, subroutine buffers,
// outline overflow and the scan converter's points and rows live in these.
#include "base/DebugAssert.h"
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct GrowableArray {
    static constexpr uint32_t kGrowStep = 10;
    static constexpr uint32_t kMaxElementSize = 64;

    FontEngineAllocator* allocator = nullptr;
    EngineStatus* status = nullptr;
    uint32_t elementSize = 0;
    uint32_t capacity = 0;
    uint32_t growStep = kGrowStep;
    uint32_t count = 0;
    size_t capacityBytes = 0;
    uint8_t* data = nullptr;
    // What At gives for an index out of range when nothing is stored yet.
    alignas(8) uint8_t fallback[kMaxElementSize] = {};

    void Init(FontEngineAllocator* a, EngineStatus* s, uint32_t size);
    // False (status set) when the storage cannot grow.
    bool Append(const void* element);
    bool InsertAt(uint32_t index, const void* element);
    // Append and InsertAt of an element of type T (of the array's element size), without a
    // call while there is room: the scan converter adds every line piece this way.
    template <typename T>
    bool Push(const T& element) {
        KESTREL_DEBUG_ASSERT(sizeof(T) == elementSize);
        if (count == capacity) return Append(&element);
        reinterpret_cast<T*>(data)[count++] = element;
        return true;
    }
    // Room for one more element of type T at the end, counted, for the caller to fill field by
    // field; null (status set) when the storage cannot grow. Filled in place, a record is not
    // first assembled on the stack and read back whole, a read that waits for its parts' writes.
    template <typename T>
    T* Add() {
        KESTREL_DEBUG_ASSERT(sizeof(T) == elementSize);
        if (count == capacity && !Grow(count + 1)) return nullptr;
        return reinterpret_cast<T*>(data) + count++;
    }
    template <typename T>
    bool Insert(uint32_t index, const T& element) {
        KESTREL_DEBUG_ASSERT(sizeof(T) == elementSize);
        if (count == capacity || index > count) return InsertAt(index, &element);
        T* items = reinterpret_cast<T*>(data);
        for (uint32_t i = count; i > index; --i) items[i] = items[i - 1];
        items[index] = element;
        ++count;
        return true;
    }
    void RemoveAt(uint32_t index);
    // Element index; out of range sets the status and gives element 0.
    void* At(uint32_t index);
    template <typename T>
    T& Get(uint32_t index) {
        return *static_cast<T*>(At(index));
    }
    template <typename T>
    T* Items() {
        return reinterpret_cast<T*>(data);
    }
    // Room for exactly n elements (at least), count n. Inline, as Reserve: the scan converter
    // asks before every line and for each of its arrays per glyph, and there is room most times.
    bool Resize(uint32_t n) {
        if (n > capacity && !Grow(n)) return false;
        count = n;
        return true;
    }
    // Room for n elements without changing the count.
    bool Reserve(uint32_t n) { return n <= capacity || Grow(n); }
    void Clear() { count = 0; }
    void Free();

private:
    bool Grow(uint32_t minimum);
};

}  // namespace fontengine
