#pragma once
// An int-keyed map kept as two parallel sorted arrays (keys strictly
// ascending): the character dictionary's and the frame tables' index. Keys
// mostly arrive in ascending order, which appends.
#include <cstdint>

class SortedIntMap {
public:
    SortedIntMap() = default;
    ~SortedIntMap() { Destroy(); }
    SortedIntMap(const SortedIntMap&) = delete;
    SortedIntMap& operator=(const SortedIntMap&) = delete;

    // Empty, with room for capacity entries (none allocated for 0).
    void Init(int32_t capacity);
    void InitLarge() { Init(kLargeCapacity); }
    void Destroy();
    void Clear() { count_ = 0; }

    // Stores value under key; returns the value it replaced, or null.
    void* Insert(int32_t key, void* value);
    bool Contains(int32_t key) const;
    // Null and -1 outside 0 .. Count() - 1.
    void* ValueAt(int32_t index) const;
    int32_t KeyAt(int32_t index) const;
    // Index of the last key not above key; -1 when none.
    int32_t FloorIndex(int32_t key) const;
    // Index of the first key not below key; Count() when none.
    int32_t LowerBound(int32_t key) const;
    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }

private:
    static constexpr int32_t kLargeCapacity = 1024;
    static constexpr int32_t kFirstCapacity = 4;
    void Grow();

    int32_t* keys_ = nullptr;
    void** values_ = nullptr;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
};
