#include "core/HashTable.h"

#include <cstring>

#include "core/KestrelString.h"
#include "gc/FixedMalloc.h"

HashTable::HashTable(int32_t n) {
    if (n <= 0) return;
    buckets = AllocBucketArray(n);
    if (!buckets) return;
    std::memset(buckets, 0, sizeof(Bucket*) * static_cast<size_t>(n));
    size = n;
}

HashTable::~HashTable() {
    // The base operations: a subclass whose entries own anything has
    // cleared them with its own.
    Clear();
    if (buckets) FreeBucketArray(buckets);
    buckets = nullptr;
}

HashTable::Bucket* HashTable::AllocBucket() {
    return static_cast<Bucket*>(corvex::FixedMalloc::allocInPartition(sizeof(Bucket), corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault));
}

void HashTable::FreeBucket(Bucket* bucket) {
    if (bucket) corvex::FixedMalloc::freeInPartition(bucket, corvex::FixedMalloc::kDefault);
}

HashTable::Bucket** HashTable::AllocBucketArray(int32_t n) {
    return static_cast<Bucket**>(
        corvex::FixedMalloc::allocArray(static_cast<size_t>(n), sizeof(Bucket*), 0, false, corvex::FixedMalloc::kData));
}

void HashTable::FreeBucketArray(Bucket** array) {
    // Through the count header before the first element.
    if (array) corvex::FixedMalloc::freeInPartition(reinterpret_cast<char*>(array) - 8, corvex::FixedMalloc::kData);
}

uint64_t HashTable::Hash(uintptr_t key) { return key; }

bool HashTable::KeysEqual(uintptr_t storedKey, uintptr_t probeKey) { return storedKey == probeKey; }

void HashTable::FreeItem(uintptr_t, uintptr_t) {}

bool HashTable::Insert(uintptr_t key, uintptr_t value) {
    if (!buckets) return false;
    uint64_t index = Hash(key) % static_cast<uint64_t>(size);
    Bucket* b = buckets[index];
    for (; b; b = b->next)
        if (KeysEqual(b->key, key)) break;
    if (b) {
        FreeItem(b->key, b->value);
        b->key = key;
        b->value = value;
    } else {
        b = AllocBucket();
        if (!b) return false;
        b->next = buckets[index];
        buckets[index] = b;
        ++count;
        b->key = key;
        b->value = value;
    }
    if (count >= size / 2) Grow();
    return true;
}

void HashTable::Grow() {
    int32_t newSize = size * 2;
    Bucket** fresh = AllocBucketArray(newSize);
    if (!fresh) return;
    std::memset(fresh, 0, sizeof(Bucket*) * static_cast<size_t>(newSize));
    for (int32_t i = 0; i < size; ++i) {
        while (Bucket* b = buckets[i]) {
            buckets[i] = b->next;
            uint64_t index = Hash(b->key) % static_cast<uint64_t>(newSize);
            b->next = fresh[index];
            fresh[index] = b;
        }
    }
    FreeBucketArray(buckets);
    buckets = fresh;
    size = newSize;
}

bool HashTable::Lookup(uintptr_t key, uintptr_t* value) {
    if (!buckets) return false;
    for (Bucket* b = buckets[Hash(key) % static_cast<uint64_t>(size)]; b; b = b->next) {
        if (KeysEqual(b->key, key)) {
            *value = b->value;
            return true;
        }
    }
    return false;
}

bool HashTable::Remove(uintptr_t key) {
    if (!buckets) return false;
    for (Bucket** link = &buckets[Hash(key) % static_cast<uint64_t>(size)]; *link; link = &(*link)->next) {
        Bucket* b = *link;
        if (!KeysEqual(b->key, key)) continue;
        *link = b->next;
        FreeItem(b->key, b->value);
        FreeBucket(b);
        --count;
        return true;
    }
    return false;
}

void HashTable::Clear() {
    if (!buckets) return;
    for (int32_t i = 0; i < size; ++i) {
        while (Bucket* b = buckets[i]) {
            buckets[i] = b->next;
            FreeItem(b->key, b->value);
            FreeBucket(b);
        }
    }
    count = 0;
}

void HashTable::ForEachValue(void (*fn)(uintptr_t, void*), void* context) {
    for (int32_t i = 0; buckets && i < size; ++i)
        for (Bucket* b = buckets[i]; b; b = b->next) fn(b->value, context);
}

void HashTable::ForEachEntry(bool (*fn)(uintptr_t, uintptr_t, void*), void* context) {
    for (int32_t i = 0; buckets && i < size; ++i)
        for (Bucket* b = buckets[i]; b; b = b->next)
            if (!fn(b->key, b->value, context)) return;
}

uint32_t StringHash(const char* s) {
    uint32_t h = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) h = ((h << 4) | (h >> 28)) ^ AsciiUpper(*p);
    return h;
}

StringHashTable::StringHashTable(int32_t n, uint8_t f) : HashTable(n), flags(f) {}

StringHashTable::~StringHashTable() { Clear(); }

uint64_t StringHashTable::Hash(uintptr_t key) { return StringHash(reinterpret_cast<const char*>(key)); }

bool StringHashTable::KeysEqual(uintptr_t storedKey, uintptr_t probeKey) {
    return StrEqualCase(reinterpret_cast<const char*>(storedKey), reinterpret_cast<const char*>(probeKey),
                        (flags & kCaseSensitive) != 0);
}

void StringHashTable::FreeItem(uintptr_t key, uintptr_t) {
    if ((flags & kOwnsKeys) && key) StrFree(reinterpret_cast<void*>(key));
}
