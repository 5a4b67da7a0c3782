/*
 * Stores fixed-size records in one zeroed block and finds them by linear probing from a slot
 * derived from the key. Insertion is shared with the caller: FindFreeSlot returns an empty record,
 * and the caller fills it and raises count. Growing moves the records to a new block, so record
 * pointers obtained earlier become invalid.
 */
#include "mediaengine/engine/RecordHashTable.h"

#include <cstdlib>
#include <cstring>

#include "mediaengine/kernel/UTF8String.h"

namespace {

uint32_t KeyAt(const uint8_t* record) {
    uint32_t k;
    // memcpy reads the key without requiring the record to be aligned.
    memcpy(&k, record, 4);
    return k;
}

// Visits records from the key's home to the end, then from the start up to
// (not including) home; stops at the first record for which pick is true.
template <typename Pick>
uint8_t* Probe(uint8_t* storage, uint32_t capacity, uint32_t recordSize, uint64_t mask, uint32_t key, Pick pick) {
    // The capacity is a power of two, so the mask acts as a remainder: with 8 slots, key 13 starts
    // at 5 and visits 5, 6, 7, then 0 to 4.
    uint64_t home = key & mask;
    for (uint64_t i = home; i < capacity; ++i) {
        uint8_t* r = storage + i * recordSize;
        if (pick(r)) return r;
    }
    for (uint64_t i = 0; i < home; ++i) {
        uint8_t* r = storage + i * recordSize;
        if (pick(r)) return r;
    }
    return nullptr;
}

bool IsEmpty(const uint8_t* r) { return KeyAt(r) == 0; }

}  // namespace

void RecordHashTable::Init(uint32_t log2Capacity, uint32_t size) {
    capacity = 1u << (log2Capacity % 32);
    recordSize = size;
    storage = static_cast<uint8_t*>(calloc(capacity, recordSize));
    if (!storage) abort();
    mask = capacity - 1;
    count = 0;
}

void RecordHashTable::Destroy() { free(storage); }

uint8_t* RecordHashTable::FindFreeSlot(uint32_t key) {
    if (count >= capacity) Grow();
    if (uint8_t* r = Probe(storage, capacity, recordSize, mask, key, IsEmpty)) return r;
    Grow();
    // After this growth any empty slot will do, even away from the key's home, because Find can
    // reach the whole table.
    for (uint32_t i = 0; i < capacity; ++i) {
        if (IsEmpty(storage + static_cast<uint64_t>(i) * recordSize)) return storage + static_cast<uint64_t>(i) * recordSize;
    }
    return nullptr;
}

// An empty record does not end the search, so a missing key costs a full pass.
uint8_t* RecordHashTable::Find(uint32_t key) const {
    return Probe(storage, capacity, recordSize, mask, key, [key](const uint8_t* r) { return KeyAt(r) == key; });
}

// n counts occupied records from 0 in storage order, which Grow can change.
uint8_t* RecordHashTable::GetNth(int32_t n) const {
    int32_t seen = 0;
    for (uint32_t i = 0; i < capacity; ++i) {
        uint8_t* r = storage + static_cast<uint64_t>(i) * recordSize;
        if (IsEmpty(r)) continue;
        if (seen++ == n) return r;
    }
    return nullptr;
}

void RecordHashTable::Grow() {
    uint64_t doubled = 2ull * capacity;
    uint32_t halvings = 0;
    // Counts the halvings down to 1 to get the exponent: capacity 8 doubles to 16, four halvings,
    // 1 << 4 = 16.
    while (doubled > 1) {
        doubled >>= 1;
        ++halvings;
    }
    uint32_t newCapacity = 1u << halvings;
    uint8_t* grown = static_cast<uint8_t*>(calloc(newCapacity, recordSize));
    if (!grown) abort();
    uint64_t newMask = newCapacity - 1;
    for (uint32_t i = 0; i < capacity; ++i) {
        uint8_t* old = storage + static_cast<uint64_t>(i) * recordSize;
        uint32_t key = KeyAt(old);
        if (key == 0) continue;
        uint8_t* slot = Probe(grown, newCapacity, recordSize, newMask, key, IsEmpty);
        memcpy(slot, old, recordSize);
    }
    free(storage);
    storage = grown;
    capacity = newCapacity;
    mask = newMask;
}

// Shifts repeat every 24 bytes and the sum wraps at 32 bits. "ab" gives 97 + (98 << 1) = 293.
uint32_t StringSumHash(const uint8_t* bytes, uint64_t length) {
    uint32_t sum = 0;
    for (uint64_t i = 0; i < length; ++i) sum += static_cast<uint32_t>(bytes[i]) << (i % 24);
    return sum;
}

uint32_t StringSumHash(const UTF8String& s) {
    return StringSumHash(reinterpret_cast<const uint8_t*>(s.data), s.length);
}
