// An address-keyed table of {value, key} pairs: key 0 empty, 1 deleted; hash
// (key >> 3) XOR (key << 29), linear probe steps 1, 2, 3 and so on.
#pragma once

#include <cstdint>

namespace corvex {

class PointerTable {
public:
    explicit PointerTable(uint32_t capacity = 1024) : m_capacity(capacity) {}
    ~PointerTable();
    PointerTable(const PointerTable&) = delete;
    PointerTable& operator=(const PointerTable&) = delete;

    // Resizes to fit the live entries (see the rules in the implementation); with
    // mayFail a failed allocation leaves the table as it was and answers false.
    bool resize(bool mayFail);
    uintptr_t get(uintptr_t key) const;
    void put(uintptr_t key, uintptr_t value);
    bool remove(uintptr_t key);
    uint32_t capacity() const { return m_capacity; }
    uint32_t liveCount() const { return m_occupied - m_deleted; }
    bool hasSlots() const { return m_slots != nullptr; }

private:
    struct Slot {
        uintptr_t value;
        uintptr_t key;
    };
    static uint32_t hash(uintptr_t key) { return uint32_t((key >> 3) ^ (key << 29)); }
    int64_t find(uintptr_t key) const;

    Slot* m_slots = nullptr;
    uint32_t m_capacity;
    uint32_t m_occupied = 0;
    uint32_t m_deleted = 0;
};

}  // namespace corvex
