/*
 * Keeps pointers under int keys in two arrays that stay in step, so an index found in keys_ also
 * picks the value. Insert appends a key above the last one and otherwise searches, then replaces
 * the value or shifts the tail up. The arrays belong to the map; what the values point to does
 * not.
 */
#include "core/SortedIntMap.h"

#include <cstring>

#include "base/DebugAssert.h"
#include "gc/FixedMalloc.h"

namespace {

template <class T> T* AllocEntries(int32_t capacity) {
    if (capacity <= 0) return nullptr;
    return static_cast<T*>(
        corvex::FixedMalloc::allocArray(static_cast<size_t>(capacity), sizeof(T), 0, true, corvex::FixedMalloc::kData));
}

void FreeEntries(void* p) {
    if (p) corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kData);
}

}  // namespace

// Expects a map that holds no arrays, as after construction or Destroy, since the old pointers are
// simply overwritten.
void SortedIntMap::Init(int32_t capacity) {
    count_ = 0;
    capacity_ = capacity > 0 ? capacity : 0;
    keys_ = AllocEntries<int32_t>(capacity_);
    values_ = AllocEntries<void*>(capacity_);
}

void SortedIntMap::Destroy() {
    FreeEntries(keys_);
    FreeEntries(values_);
    keys_ = nullptr;
    values_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

void SortedIntMap::Grow() {
    // A capacity past 2^31 entries overflows here and is stopped by the
    // array allocation's size check.
    const int64_t grown = capacity_ == 0 ? kFirstCapacity : int64_t(capacity_) * 2;
    const int32_t capacity = grown > INT32_MAX ? INT32_MAX : int32_t(grown);
    auto* keys = AllocEntries<int32_t>(capacity);
    auto* values = AllocEntries<void*>(capacity);
    if (count_) {
        std::memcpy(keys, keys_, sizeof(int32_t) * size_t(count_));
        std::memcpy(values, values_, sizeof(void*) * size_t(count_));
    }
    FreeEntries(keys_);
    FreeEntries(values_);
    keys_ = keys;
    values_ = values;
    capacity_ = capacity;
}

void* SortedIntMap::Insert(int32_t key, void* value) {
    // The count test comes first because an empty map has no last key to read.
    if (count_ == 0 || key > keys_[count_ - 1]) {
        if (count_ == capacity_) Grow();
        keys_[count_] = key;
        values_[count_] = value;
        count_++;
        return nullptr;
    }
    int32_t at = LowerBound(key);
    if (at < count_ && keys_[at] == key) {
        void* old = values_[at];
        values_[at] = value;
        return old;
    }
    KESTREL_DEBUG_ASSERT(at == 0 || keys_[at - 1] < key);
    // Growing replaces both arrays, so it precedes the shifts; at is an index and stays valid.
    // With keys 2, 5, 9, inserting 4 gives at = 1 and moves two entries.
    if (count_ == capacity_) Grow();
    std::memmove(keys_ + at + 1, keys_ + at, sizeof(int32_t) * size_t(count_ - at));
    std::memmove(values_ + at + 1, values_ + at, sizeof(void*) * size_t(count_ - at));
    keys_[at] = key;
    values_[at] = value;
    count_++;
    return nullptr;
}

// Keys before low are below key, and keys from high on are not. For 6 among 2, 5, 9 the range goes
// 0..3, 2..3, 2..2, giving 2.
int32_t SortedIntMap::LowerBound(int32_t key) const {
    int32_t low = 0, high = count_;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (keys_[mid] < key)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

bool SortedIntMap::Contains(int32_t key) const {
    int32_t at = LowerBound(key);
    return at < count_ && keys_[at] == key;
}

// Between keys the floor is the entry just before the lower bound: 6 among 2, 5, 9 gives 1, and
// key 1 gives -1.
int32_t SortedIntMap::FloorIndex(int32_t key) const {
    int32_t at = LowerBound(key);
    return at < count_ && keys_[at] == key ? at : at - 1;
}

void* SortedIntMap::ValueAt(int32_t index) const { return index >= 0 && index < count_ ? values_[index] : nullptr; }

int32_t SortedIntMap::KeyAt(int32_t index) const { return index >= 0 && index < count_ ? keys_[index] : -1; }
