#pragma once
// Open-addressing tables of the telemetry sampler: 16-byte entries (a value
// word, then a key word) in a power-of-two array from the system allocator,
// never the collector's, so that they can be used on the sampling and
// allocation paths. Key 0 is an empty entry, key 1 a deleted one.
#include <cstdint>

// How a variant hashes and compares its keys.
struct OpenHashIdentityKeys {
    static uint32_t Hash(uintptr_t key) {
        const uint64_t k = key;
        return static_cast<uint32_t>((k >> 3) ^ (k << 29));
    }
    static bool Equal(uintptr_t a, uintptr_t b) { return a == b; }
};

// A key is the address of an int32 array: the frame count, then the frame ids.
struct OpenHashStackKeys {
    static uint32_t Hash(uintptr_t key);
    static bool Equal(uintptr_t a, uintptr_t b);
};

template <typename Keys>
class OpenHashTable {
public:
    static constexpr uintptr_t kEmptyKey = 0;
    static constexpr uintptr_t kDeletedKey = 1;
    // The size a user gives a new table by rehashing it once.
    static constexpr uint32_t kDefaultCapacity = 16;

    struct Entry {
        uint64_t value;
        uintptr_t key;
    };

    // Starts on the shared empty array; Rehash with a capacity gives it storage.
    OpenHashTable() = default;
    explicit OpenHashTable(uint32_t capacity);
    ~OpenHashTable();
    OpenHashTable(const OpenHashTable&) = delete;
    OpenHashTable& operator=(const OpenHashTable&) = delete;

    // Doubles when more than half is live, halves when less than a fifth is
    // (from 32 entries up), else only drops the deleted marks. With mayFail a
    // failed allocation (or a heap in its abort state) leaves the table as it
    // was and answers false; without it the heap's out-of-memory abort runs.
    bool Rehash(bool mayFail);
    // Inserts or updates.
    void Put(uintptr_t key, uint64_t value);
    // Null when absent.
    const Entry* Find(uintptr_t key) const;
    Entry* Find(uintptr_t key);
    // Marks the entry deleted; shrinks (may fail) when few live entries are left.
    bool Remove(uintptr_t key);
    // Back to the shared empty array; the next insertion sizes it as at first.
    void Clear();

    uint32_t Capacity() const { return capacity_; }
    uint32_t Used() const { return used_; }
    uint32_t Deleted() const { return deleted_; }
    uint32_t Live() const { return used_ - deleted_; }
    const Entry* Entries() const { return entries_; }

private:
    // The first entry of the key's probe path that is empty or holds the key;
    // firstDeleted (when given) gets the first deleted entry met on the way.
    Entry* Probe(uintptr_t key, Entry** firstDeleted) const;
    bool Resize(uint32_t capacity, bool mayFail);

    Entry* entries_ = SharedEmpty();
    uint32_t capacity_ = 0;
    // What a table that was emptied (or never sized) grows to first.
    uint32_t initialCapacity_ = kDefaultCapacity;
    uint32_t used_ = 0;
    uint32_t deleted_ = 0;

    static Entry* SharedEmpty();
};

using OpenHashIdentityTable = OpenHashTable<OpenHashIdentityKeys>;
using OpenHashStackTable = OpenHashTable<OpenHashStackKeys>;

extern template class OpenHashTable<OpenHashIdentityKeys>;
extern template class OpenHashTable<OpenHashStackKeys>;
