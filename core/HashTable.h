#pragma once
// The player's chained hash table for objects outside the collected heap:
// pointer-sized keys and values, with every policy (hashing, key equality,
// what happens to an entry that leaves, where buckets come from) a virtual
// operation for subclasses. Grows by doubling when half full.
#include <cstdint>

class HashTable {
public:
    struct Bucket {
        Bucket* next;
        uintptr_t key;
        uintptr_t value;
    };

    // Size 0 makes a table that never holds anything.
    explicit HashTable(int32_t size);
    virtual ~HashTable();
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    virtual Bucket* AllocBucket();
    virtual void FreeBucket(Bucket* bucket);
    virtual Bucket** AllocBucketArray(int32_t n);
    virtual void FreeBucketArray(Bucket** array);
    virtual uint64_t Hash(uintptr_t key);
    virtual bool KeysEqual(uintptr_t storedKey, uintptr_t probeKey);
    virtual void FreeItem(uintptr_t key, uintptr_t value);

    // Inserts or replaces; false without a bucket array or a bucket.
    bool Insert(uintptr_t key, uintptr_t value);
    bool Lookup(uintptr_t key, uintptr_t* value);
    bool Remove(uintptr_t key);
    // Every entry leaves; the bucket array stays.
    void Clear();
    void ForEachValue(void (*fn)(uintptr_t value, void* context), void* context);
    // Stops at the first false.
    void ForEachEntry(bool (*fn)(uintptr_t key, uintptr_t value, void* context), void* context);

    Bucket** buckets = nullptr;
    int32_t count = 0;
    int32_t size = 0;

private:
    void Grow();
};

// Keyed by C strings; case-insensitive unless flag 1, owning its keys (freed
// to partition 1) with flag 2.
class StringHashTable : public HashTable {
public:
    enum : uint8_t { kCaseSensitive = 1, kOwnsKeys = 2 };

    StringHashTable(int32_t size, uint8_t flags);
    ~StringHashTable() override;

    uint64_t Hash(uintptr_t key) override;
    bool KeysEqual(uintptr_t storedKey, uintptr_t probeKey) override;
    void FreeItem(uintptr_t key, uintptr_t value) override;

    bool Insert(const char* key, uintptr_t value) { return HashTable::Insert(reinterpret_cast<uintptr_t>(key), value); }
    bool Lookup(const char* key, uintptr_t* value) { return HashTable::Lookup(reinterpret_cast<uintptr_t>(key), value); }
    bool Remove(const char* key) { return HashTable::Remove(reinterpret_cast<uintptr_t>(key)); }

    uint8_t flags;
};

// The string table's hash: rotate left by 4 and XOR each byte folded to
// upper case, so keys differing only in case share a chain.
uint32_t StringHash(const char* s);
