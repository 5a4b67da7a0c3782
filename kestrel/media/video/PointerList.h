// The growable pointer list the frame queue and the PCM ring keep their records in. Growing to
// n entries: capacity n from empty, else the next multiple of twice the capacity above n.
#pragma once
#include <cstdint>
#include <cstring>

#include "gc/FixedMalloc.h"

namespace KestrelVideo {

// The list owns its array, not the items: the destructor frees just the array, so whoever fills
// the list must free what the pointers refer to. Positions are not checked: operator[] and
// RemoveAt need a position below Count(), Insert one up to Count().
template <typename T>
class PointerList {
public:
    // A failed first allocation leaves capacity 0, and the next Insert tries again with room for
    // one entry.
    explicit PointerList(uint32_t initialCapacity = 8) { Grow(initialCapacity); }
    ~PointerList() { corvex::FixedMalloc::freeDefaultPlain(items_); }
    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;

    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    T* operator[](uint32_t i) const { return items_[i]; }
    T* Last() const { return count_ ? items_[count_ - 1] : nullptr; }

    bool Insert(uint32_t at, T* item) {
        if (count_ + 1 > capacity_ && !Grow(count_ + 1)) return false;
        std::memmove(items_ + at + 1, items_ + at, (count_ - at) * sizeof(T*));
        items_[at] = item;
        ++count_;
        return true;
    }
    bool Append(T* item) { return Insert(count_, item); }
    T* RemoveAt(uint32_t at) {
        T* item = items_[at];
        std::memmove(items_ + at, items_ + at + 1, (count_ - at - 1) * sizeof(T*));
        --count_;
        return item;
    }
    T* RemoveLast() { return count_ ? items_[--count_] : nullptr; }

private:
    bool Grow(uint32_t n) {
        if (capacity_ >= n) return true;
        // From 8, the ninth item gives (9 / 16 + 1) x 16 = 16 entries.
        const uint32_t capacity = capacity_ == 0 ? n : (n / (2 * capacity_) + 1) * 2 * capacity_;
        auto** items = static_cast<T**>(
            corvex::FixedMalloc::allocDefaultFlags(capacity * sizeof(T*), corvex::FixedMalloc::kCanFail));
        // On failure the old array, count and capacity stay as they were, so the list is still
        // usable and Insert returns false.
        if (!items) return false;
        if (count_) std::memcpy(items, items_, count_ * sizeof(T*));
        corvex::FixedMalloc::freeDefaultPlain(items_);
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    T** items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace KestrelVideo
