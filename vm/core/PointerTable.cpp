/*
 * Hashes into one zeroed array that the first put allocates. Removed slots stay occupied until a
 * put reuses them or a resize rebuilds the array. Indexes are masked, so the capacity must be a
 * power of two.
 */
#include "vm/core/PointerTable.h"

#include <cstdlib>

#include "gc/GCHeap.h"

namespace corvex {

PointerTable::~PointerTable() { std::free(m_slots); }

bool PointerTable::resize(bool mayFail) {
    const uint32_t live = liveCount();
    uint32_t cap = m_capacity;
    // Doubles when live entries fill over half, halves when they fill under a fifth; otherwise the
    // rebuild only drops deleted slots: 1024 slots with 300 live stay 1024.
    if (uint64_t(cap) < 2 * uint64_t(live)) cap *= 2;
    else if (cap > 16 && uint64_t(live) * 5 < cap && m_slots) cap /= 2;
    Slot* fresh = static_cast<Slot*>(std::calloc(cap, sizeof(Slot)));
    if (!fresh) {
        if (mayFail) return false;
        GCHeap::instance()->abortOutOfMemory();
    }
    for (uint32_t i = 0; m_slots && i < m_capacity; i++) {
        if (m_slots[i].key <= 1) continue;
        uint32_t j = hash(m_slots[i].key) & (cap - 1);
        for (uint32_t step = 1; fresh[j].key; step++) j = (j + step) & (cap - 1);
        fresh[j] = m_slots[i];
    }
    std::free(m_slots);
    m_slots = fresh;
    m_capacity = cap;
    m_occupied = live;
    m_deleted = 0;
    return true;
}

int64_t PointerTable::find(uintptr_t key) const {
    if (!m_slots) return -1;
    uint32_t j = hash(key) & (m_capacity - 1);
    for (uint32_t step = 1; m_slots[j].key; step++) {
        if (m_slots[j].key == key) return j;
        j = (j + step) & (m_capacity - 1);
    }
    return -1;
}

uintptr_t PointerTable::get(uintptr_t key) const {
    int64_t j = find(key);
    return j < 0 ? 0 : m_slots[j].value;
}

void PointerTable::put(uintptr_t key, uintptr_t value) {
    int64_t found = find(key);
    if (found >= 0) {
        m_slots[found].value = value;
        return;
    }
    // Deleted slots count towards the three-quarter limit, so that probes still meet an empty
    // slot: with 1024 slots, filling a 769th resizes first.
    if (!m_slots || uint64_t(m_occupied + 1) * 4 > uint64_t(m_capacity) * 3) resize(false);
    uint32_t j = hash(key) & (m_capacity - 1);
    // find has ruled out a duplicate, so the first deleted slot can be reused.
    for (uint32_t step = 1; m_slots[j].key > 1; step++) j = (j + step) & (m_capacity - 1);
    if (m_slots[j].key == 1) m_deleted--;
    else m_occupied++;
    m_slots[j] = {value, key};
}

bool PointerTable::remove(uintptr_t key) {
    int64_t j = find(key);
    if (j < 0) return false;
    // Marking the slot empty instead would cut off keys that were placed beyond it.
    m_slots[j] = {0, 1};
    m_deleted++;
    return true;
}

}  // namespace corvex
