#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

constexpr uint32_t kArrayMaxElements = 0x20000;

// Growable array of plain elements (pointers and plain records). Frees its
// storage, never the elements.
template <typename T>
class Array {
    static_assert(std::is_trivially_copyable_v<T>, "Array holds plain elements");

public:
    explicit Array(uint32_t initialCapacity = 8) : capacity(initialCapacity) {
        data = capacity ? static_cast<T*>(malloc(sizeof(T) * capacity)) : nullptr;
        if (!data) capacity = 0;
    }
    virtual ~Array() { free(data); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    bool InsertAt(uint32_t index, const T& value) {
        // Counted wide: index 0xFFFFFFFF must not wrap to a count of 0 and write past the storage.
        uint64_t newCount = index <= count ? count + 1ull : index + 1ull;
        if (capacity < newCount) {
            uint64_t newCapacity = newCount;
            if (capacity != 0) {
                uint64_t c2 = 2ull * capacity;
                newCapacity = c2 * (newCount / c2 + 1);
            }
            if (newCapacity > kArrayMaxElements) return false;
            T* grown = static_cast<T*>(malloc(sizeof(T) * newCapacity));
            if (!grown) return false;
            if (index <= count) {
                Move(grown, data, index);
                Move(grown + index + 1, data + index, count - index);
            } else {
                Move(grown, data, count);
            }
            free(data);
            data = grown;
            capacity = static_cast<uint32_t>(newCapacity);
        } else if (index <= count) {
            Move(data + index + 1, data + index, count - index);
        }
        count = static_cast<uint32_t>(newCount);
        data[index] = value;
        return true;
    }
    bool Append(const T& value) { return InsertAt(count, value); }
    void RemoveAt(uint32_t index) {
        if (index >= count) return;
        Move(data + index, data + index + 1, count - index - 1);
        --count;
    }
    void SetAt(uint32_t index, const T& value) { data[index] = value; }
    T& GetAt(uint32_t index) const { return data[index]; }
    void Clear() { count = 0; }

    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    bool relocatable = true;

private:
    void Move(T* to, T* from, uint32_t n) {
        if (n == 0 || to == from) return;
        if (relocatable) {
            memmove(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T) * n);
        } else if (to < from) {
            for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
        } else {
            for (uint32_t i = n; i-- > 0;) to[i] = from[i];
        }
    }
};
