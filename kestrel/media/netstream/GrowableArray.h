// The engine's growable array: the payload lists of the stream and its retained video, the
// nodes of the payload queues, the records of the frame queue and the PCM ring. Elements are
// moved by a byte copy, so only trivially copyable types are held. Growing to n entries:
// capacity n from empty, else the next multiple of twice the capacity above n; shrinking keeps
// the storage. The initial room is taken from the heap at the first use, so an array that is
// never filled (the lists of a stream that never decodes) costs no allocation.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gc/FixedMalloc.h"

namespace KestrelVideo {

template <typename T>
class GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved by a byte copy");

public:
    explicit GrowableArray(uint32_t initialCapacity = 8) : capacity_(initialCapacity) {}
    ~GrowableArray() {
        if (items_) corvex::FixedMalloc::freeDefaultPlain(items_);
    }
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;

    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    bool Empty() const { return count_ == 0; }
    T& operator[](uint32_t i) { return items_[i]; }
    const T& operator[](uint32_t i) const { return items_[i]; }
    // The newest element, or a zero value when there is none.
    T Last() const { return count_ ? items_[count_ - 1] : T{}; }

    // False only when the storage could not grow; nothing changes then. New elements are zero.
    bool SetLength(uint32_t n) {
        if ((n > capacity_ || !items_) && n > 0 && !Grow(n)) return false;
        if (n > count_) std::memset(static_cast<void*>(items_ + count_), 0, (n - count_) * sizeof(T));
        count_ = n;
        return true;
    }
    bool Insert(uint32_t at, T item) {
        if ((count_ + 1 > capacity_ || !items_) && !Grow(count_ + 1)) return false;
        std::memmove(static_cast<void*>(items_ + at + 1), items_ + at, (count_ - at) * sizeof(T));
        items_[at] = item;
        ++count_;
        return true;
    }
    bool Append(T item) { return Insert(count_, item); }
    T RemoveAt(uint32_t at) {
        T item = items_[at];
        std::memmove(static_cast<void*>(items_ + at), items_ + at + 1, (count_ - at - 1) * sizeof(T));
        --count_;
        return item;
    }
    // The first n elements go; the rest move to the front.
    void RemoveFirst(uint32_t n) {
        if (n > count_) n = count_;
        if (n == 0) return;
        std::memmove(static_cast<void*>(items_), items_ + n, (count_ - n) * sizeof(T));
        count_ -= n;
    }
    T RemoveLast() { return count_ ? items_[--count_] : T{}; }

private:
    bool Grow(uint32_t n) {
        if (capacity_ >= n && items_) return true;
        uint32_t capacity = capacity_;
        if (capacity < n) capacity = capacity == 0 ? n : (n / (2 * capacity) + 1) * 2 * capacity;
        auto* items = static_cast<T*>(
            corvex::FixedMalloc::allocDefaultFlags(capacity * sizeof(T), corvex::FixedMalloc::kCanFail));
        if (!items) return false;
        if (count_) std::memcpy(static_cast<void*>(items), items_, count_ * sizeof(T));
        if (items_) corvex::FixedMalloc::freeDefaultPlain(items_);
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    T* items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace KestrelVideo
