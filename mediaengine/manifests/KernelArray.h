#pragma once
// The growable array of the manifest layer. Unlike the kernel's Array it also
// holds elements with owned parts (strings, records of strings): those are
// copied into place and destroyed one by one. Growth and the element limit are
// the kernel's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "mediaengine/kernel/Array.h"

template <typename T>
class KernelArray {
public:
    static constexpr bool kTrivial = std::is_trivially_copyable_v<T>;

    explicit KernelArray(uint32_t initialCapacity = 8) { Reserve(initialCapacity); }
    ~KernelArray() { Destroy(); }
    KernelArray(const KernelArray& other) { Assign(other); }
    KernelArray& operator=(const KernelArray& other) {
        if (this != &other) Assign(other);
        return *this;
    }

    // Inserts value at index; an index past the end first extends the array with
    // default elements. False (and nothing changed) beyond the element limit.
    bool InsertAt(uint32_t index, const T& value) {
        uint64_t newCount = index <= count ? uint64_t(count) + 1 : uint64_t(index) + 1;
        if (newCount > kArrayMaxElements) return false;
        T copy(value);  // value may live in this array
        if (capacity < newCount) {
            uint64_t newCapacity = newCount;
            if (capacity != 0) {
                uint64_t c2 = 2ull * capacity;
                newCapacity = c2 * (newCount / c2 + 1);
            }
            if (newCapacity > kArrayMaxElements) return false;
            T* grown = static_cast<T*>(malloc(sizeof(T) * newCapacity));
            if (!grown) return false;
            uint32_t before = index <= count ? index : count;
            MoveInto(grown, data, before);
            if (index < count) MoveInto(grown + index + 1, data + index, count - index);
            free(data);
            data = grown;
            capacity = static_cast<uint32_t>(newCapacity);
        } else if (index < count) {
            ShiftUp(index);
        }
        for (uint32_t i = count; i < index; ++i) new (data + i) T();
        new (data + index) T(std::move(copy));
        count = static_cast<uint32_t>(newCount);
        return true;
    }
    bool Append(const T& value) { return InsertAt(count, value); }

    // Makes the array n long: new elements are copies of fill, dropped ones are
    // destroyed (the block stays). Growth past the capacity takes n, or the next
    // multiple of twice the capacity above n. False (nothing changed) beyond the
    // element limit.
    bool Resize(uint32_t n, const T& fill = T()) {
        if (n > capacity) {
            uint64_t newCapacity = n;
            if (capacity != 0) {
                const uint64_t c2 = 2ull * capacity;
                newCapacity = c2 * (n / c2 + 1);
            }
            if (newCapacity > kArrayMaxElements) return false;
            T copy(fill);  // fill may live in this array
            T* grown = static_cast<T*>(malloc(sizeof(T) * newCapacity));
            if (!grown) return false;
            MoveInto(grown, data, count);
            free(data);
            data = grown;
            capacity = static_cast<uint32_t>(newCapacity);
            for (uint32_t i = count; i < n; ++i) new (data + i) T(copy);
        } else {
            for (uint32_t i = count; i < n; ++i) new (data + i) T(fill);
            for (uint32_t i = count; i-- > n;) data[i].~T();
        }
        count = n;
        return true;
    }

    // Removes the elements first..last inclusive.
    void RemoveRange(uint32_t first, uint32_t last) {
        if (first >= count || last < first) return;
        if (last >= count) last = count - 1;
        uint32_t n = last - first + 1;
        for (uint32_t i = first; i <= last; ++i) data[i].~T();
        uint32_t tail = count - last - 1;
        if (kTrivial) {
            if (tail)
                memmove(static_cast<void*>(data + first), static_cast<const void*>(data + last + 1), sizeof(T) * tail);
        } else {
            for (uint32_t i = 0; i < tail; ++i) {
                new (data + first + i) T(std::move(data[last + 1 + i]));
                data[last + 1 + i].~T();
            }
        }
        count -= n;
    }
    void RemoveAt(uint32_t index) { RemoveRange(index, index); }
    void Clear() {
        for (uint32_t i = count; i-- > 0;) data[i].~T();
        count = 0;
    }

    T& operator[](uint32_t i) { return data[i]; }
    const T& operator[](uint32_t i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }
    bool Empty() const { return count == 0; }

    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

private:
    void Reserve(uint32_t n) {
        if (n == 0) return;
        data = static_cast<T*>(malloc(sizeof(T) * n));
        capacity = data ? n : 0;
    }
    void Destroy() {
        Clear();
        free(data);
        data = nullptr;
        capacity = 0;
    }
    void Assign(const KernelArray& other) {
        Destroy();
        Reserve(other.capacity ? other.capacity : 8);
        for (uint32_t i = 0; i < other.count && Append(other.data[i]); ++i) {
        }
    }
    static void MoveInto(T* to, T* from, uint32_t n) {
        if (n == 0) return;
        if (kTrivial) {
            memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T) * n);
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            new (to + i) T(std::move(from[i]));
            from[i].~T();
        }
    }
    void ShiftUp(uint32_t index) {
        if (kTrivial) {
            memmove(static_cast<void*>(data + index + 1), static_cast<const void*>(data + index),
                    sizeof(T) * (count - index));
            return;
        }
        new (data + count) T(std::move(data[count - 1]));
        for (uint32_t i = count - 1; i > index; --i) data[i] = std::move(data[i - 1]);
        data[index].~T();
    }
};
