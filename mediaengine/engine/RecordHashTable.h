#pragma once
#include <cstdint>

class UTF8String;

// Open-addressing table of fixed-size records keyed by a non-zero uint32 in
// each record's first four bytes (0 marks an empty record). Callers write the
// record after FindFreeSlot and keep count themselves.
struct RecordHashTable {
    uint8_t* storage = nullptr;
    uint32_t capacity = 0;
    uint32_t recordSize = 0;
    uint64_t mask = 0;
    uint32_t count = 0;

    void Init(uint32_t log2Capacity, uint32_t recordSize);
    void Destroy();
    uint8_t* FindFreeSlot(uint32_t key);
    uint8_t* Find(uint32_t key) const;
    uint8_t* GetNth(int32_t n) const;
    void Grow();
};

uint32_t StringSumHash(const uint8_t* bytes, uint64_t length);
uint32_t StringSumHash(const UTF8String& s);
