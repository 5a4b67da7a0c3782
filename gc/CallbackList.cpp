/*
 * Keeps a growable pointer array whose entries hold their index while a sweep runs: a removal
 * leaves a null slot, and gaps are closed only when no sweep is active. add() and remove() try to
 * compact before they work, so gaps from an earlier removal are gone by then unless a sweep is
 * running. The cursor is the slot where the next sweep starts.
 */
#include "gc/CallbackList.h"

#include "gc/GCHeap.h"
#include "base/VMPlatform.h"

#include <cstring>

namespace corvex {

void CallbackList::compact() {
    if (!hasHoles_ || iterationDepth_ != 0) return;
    uint32_t to = 0;
    uint32_t newCursor = 0;
    bool cursorSet = false;
    for (uint32_t from = 0; from < capacity_; ++from) {
        if (from == cursor_ && !cursorSet) {
            newCursor = to;
            cursorSet = true;
        }
        if (!array_[from]) continue;
        array_[to++] = array_[from];
    }
    for (uint32_t i = to; i < capacity_; ++i) array_[i] = nullptr;
    // With A, null, C, null, E and the cursor at 4, two entries have been moved when from reaches
    // 4, so the cursor becomes 2 and still names E. With no live entry at or after it, newCursor
    // equals to and it wraps to 0.
    cursor_ = (cursorSet && newCursor < to) ? newCursor : 0;
    hasHoles_ = false;
}

bool CallbackList::add(void* entry) {
    compact();
    if (count_ == capacity_) {
        uint64_t newCapacity = uint64_t(capacity_) + 4;
        uint64_t bytes = newCapacity * sizeof(void*);
        if (newCapacity > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu) GCHeap::abortObjectTooLarge();
        void** a = static_cast<void**>(corvex::platformAlloc(bytes));
        if (!a) return false;
        std::memset(a, 0, bytes);
        if (array_) {
            std::memcpy(a, array_, capacity_ * sizeof(void*));
            corvex::platformFree(array_);
        }
        array_ = a;
        capacity_ = uint32_t(newCapacity);
    }
    uint32_t slot = count_;
    if (hasHoles_) {
        // First empty slot after slot 0; slot 0 only when it is the only empty one.
        slot = capacity_;
        for (uint32_t i = 1; i < capacity_; ++i)
            if (!array_[i]) {
                slot = i;
                break;
            }
        if (slot == capacity_) slot = 0;
    }
    array_[slot] = entry;
    ++count_;
    return true;
}

void CallbackList::remove(void* entry) {
    compact();
    uint32_t e = end();
    for (uint32_t i = 0; i < e; ++i) {
        if (array_[i] != entry) continue;
        // Must run before count_ drops: without holes end() is count_, and the search would stop
        // short of the last entry.
        if (i == cursor_) setCursorFrom(i + 1);
        array_[i] = nullptr;
        --count_;
        // Removing the last entry of a gapless list just shortens it, so no hole is recorded.
        if (!(i + 1 == e && !hasHoles_)) hasHoles_ = true;
        return;
    }
}

void CallbackList::setCursorFrom(uint32_t index) {
    uint32_t e = end();
    for (uint32_t i = index; i < e; ++i)
        if (array_[i]) {
            cursor_ = i;
            return;
        }
    cursor_ = 0;
}

bool CallbackList::contains(void* entry) const {
    for (uint32_t i = 0; i < capacity_; ++i)
        if (array_[i] == entry) return true;
    return false;
}

void CallbackList::clear() {
    if (array_) corvex::platformFree(array_);
    array_ = nullptr;
    count_ = capacity_ = cursor_ = 0;
    hasHoles_ = false;
}

}  // namespace corvex
