/*
 * Stores untyped pointers in one contiguous block for the PointerArray template. Insertion can
 * open a gap, shift the tail or move everything to a larger block; removal only lowers the count
 * and never shrinks the block.
 */
#include "modules/text/view/PointerArray.h"

#include <cstdlib>
#include <cstring>

namespace textview {

PointerArrayBase::PointerArrayBase()
    : block_(static_cast<void**>(std::calloc(kInitialCapacity, sizeof(void*)))),
      count_(0),
      capacity_(block_ != nullptr ? kInitialCapacity : 0) {}

PointerArrayBase::~PointerArrayBase() { std::free(block_); }

bool PointerArrayBase::InsertPointer(uint32_t index, void* element) {
    // 1. The count the insertion needs.
    const uint32_t needed = index <= count_ ? count_ + 1 : index + 1;
    if (capacity_ < needed) {
        // 2. Grow to a multiple of twice the capacity.
        const uint64_t grown =
            capacity_ == 0 ? needed : 2ull * capacity_ * (needed / (2ull * capacity_) + 1);
        if (grown > kMaxEntries) return false;
        auto* block = static_cast<void**>(std::calloc(size_t(grown), sizeof(void*)));
        if (block == nullptr) return false;
        const uint32_t before = index < count_ ? index : count_;
        if (before > 0) std::memcpy(block, block_, before * sizeof(void*));
        if (count_ > before) std::memcpy(block + before + 1, block_ + before, (count_ - before) * sizeof(void*));
        std::free(block_);
        block_ = block;
        capacity_ = uint32_t(grown);
    } else if (index < count_) {
        // 3. Room enough: the tail moves up one place.
        std::memmove(block_ + index + 1, block_ + index, (count_ - index) * sizeof(void*));
    }
    // Slots past the count may still hold pointers that were popped or cleared, so the gap is
    // nulled explicitly.
    for (uint32_t i = count_; i < index; ++i) block_[i] = nullptr;
    // 4. The element takes its place.
    count_ = needed;
    block_[index] = element;
    return true;
}

void* PointerArrayBase::PopPointer() {
    if (count_ == 0) return nullptr;
    return block_[--count_];
}

void PointerArrayBase::RemovePointerAt(uint32_t index) {
    if (index >= count_) return;
    std::memmove(block_ + index, block_ + index + 1, (count_ - index - 1) * sizeof(void*));
    --count_;
}

}  // namespace textview
