#pragma once
// The list every view object keeps its parts in: pointers in a block that grows in multiples of
// twice its capacity up to 131072 entries. The array owns the block, not the elements.
#include <cstdint>

namespace textview {

class PointerArrayBase {
public:
    static constexpr uint32_t kInitialCapacity = 8;
    static constexpr uint32_t kMaxEntries = 0x20000;

    PointerArrayBase();
    virtual ~PointerArrayBase();
    PointerArrayBase(const PointerArrayBase&) = delete;
    PointerArrayBase& operator=(const PointerArrayBase&) = delete;

    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    // False, with the array unchanged, when the array would pass 131072 entries or memory runs
    // out. An index past the count leaves null entries before the element.
    bool InsertPointer(uint32_t index, void* element);
    void* PointerAt(uint32_t index) const { return index < count_ ? block_[index] : nullptr; }
    void* PopPointer();
    void RemovePointerAt(uint32_t index);
    void Clear() { count_ = 0; }

private:
    void** block_;
    uint32_t count_;
    uint32_t capacity_;
};

template <typename T>
class PointerArray : public PointerArrayBase {
public:
    bool Insert(uint32_t index, T* element) { return InsertPointer(index, element); }
    bool Append(T* element) { return InsertPointer(Count(), element); }
    T* At(uint32_t index) const { return static_cast<T*>(PointerAt(index)); }
    T* Pop() { return static_cast<T*>(PopPointer()); }
    // Deletes every element, last first, and empties the array.
    void DeleteAll() {
        while (Count() > 0) delete Pop();
    }
};

}  // namespace textview
