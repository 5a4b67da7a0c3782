/*
 * Open addressing with triangular probing and deletion marks, for identity keys and captured
 * stacks. Find, Put and Remove go through Probe, which stops at the key or at an empty entry; the
 * load limit in Put keeps an empty one present. The used count includes deleted entries, so marks
 * also push a table towards a rehash, where Rehash picks the size and Resize moves the entries. An
 * Entry pointer therefore may not outlast a Put, Remove or Clear.
 */
#include "kestrel/debugger/telemetry/OpenHashTable.h"

#include <cstdlib>
#include <cstring>

#include "gc/GCHeap.h"
#include "gc/MemoryStatusCallback.h"

// The ids are summed, so their order does not count: {2, 5, 7} and {2, 7, 5} both give sum 12,
// then (2 ^ 768) >> 3 = 96 with 2 << 29 on top. Equal tells them apart.
uint32_t OpenHashStackKeys::Hash(uintptr_t key) {
    const int32_t* stack = reinterpret_cast<const int32_t*>(key);
    const int32_t n = stack[0];
    uint32_t sum = 0;
    for (int32_t i = 1; i <= n; i++) sum += static_cast<uint32_t>(stack[i]);
    const uint32_t s = n > 0 ? sum << 6 : 0;
    const uint32_t count = static_cast<uint32_t>(n);
    return ((count ^ s) >> 3) | (count << 29);
}

// Reads through both keys, so Probe sorts out the marks 0 and 1 first. The table holds the array's
// address, not a copy: the array must stay in place, unchanged, while it is a key.
bool OpenHashStackKeys::Equal(uintptr_t a, uintptr_t b) {
    if (a == b) return true;
    const int32_t* x = reinterpret_cast<const int32_t*>(a);
    const int32_t* y = reinterpret_cast<const int32_t*>(b);
    if (x[0] != y[0]) return false;
    return x[0] <= 0 || std::memcmp(x + 1, y + 1, sizeof(int32_t) * static_cast<size_t>(x[0])) == 0;
}

template <typename Keys>
typename OpenHashTable<Keys>::Entry* OpenHashTable<Keys>::SharedEmpty() {
    // One entry, so that a probe of an unsized table reads an empty key.
    static Entry empty{0, kEmptyKey};
    return &empty;
}

template <typename Keys>
OpenHashTable<Keys>::OpenHashTable(uint32_t capacity) : initialCapacity_(capacity ? capacity : kDefaultCapacity) {}

template <typename Keys>
OpenHashTable<Keys>::~OpenHashTable() {
    if (entries_ != SharedEmpty()) std::free(entries_);
}

template <typename Keys>
typename OpenHashTable<Keys>::Entry* OpenHashTable<Keys>::Probe(uintptr_t key, Entry** firstDeleted) const {
    // The growing step lands 1, 3, 6, 10... entries past the start, which reaches every entry of a
    // power-of-two array.
    const uint32_t mask = capacity_ - 1;
    uint32_t i = Keys::Hash(key) & mask;
    for (uint32_t step = 1;; step++) {
        Entry* e = &entries_[i];
        if (e->key == kEmptyKey) return e;
        if (e->key == kDeletedKey) {
            // A mark does not end the search: the key may lie behind it.
            if (firstDeleted && !*firstDeleted) *firstDeleted = e;
        } else if (Keys::Equal(e->key, key)) {
            return e;
        }
        i = (i + step) & mask;
    }
}

template <typename Keys>
bool OpenHashTable<Keys>::Resize(uint32_t capacity, bool mayFail) {
    Entry* fresh = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
    if (!fresh) {
        if (mayFail) return false;
        corvex::GCHeap::instance()->abortOutOfMemory();
    }
    Entry* old = entries_;
    const uint32_t oldCapacity = capacity_;
    entries_ = fresh;
    capacity_ = capacity;
    used_ = deleted_ = 0;
    // Marks are left behind, so used_ ends up as the live count.
    for (uint32_t i = 0; i < oldCapacity; i++) {
        if (old[i].key <= kDeletedKey) continue;
        Entry* e = Probe(old[i].key, nullptr);
        if (e->key == kEmptyKey) used_++;
        *e = old[i];
    }
    if (old != SharedEmpty()) std::free(old);
    return true;
}

template <typename Keys>
bool OpenHashTable<Keys>::Rehash(bool mayFail) {
    if (mayFail) {
        corvex::GCHeap* heap = corvex::GCHeap::instance();
        if (heap && heap->getStatus() == corvex::kMemoryAbort) return false;
    }
    // 2. An unsized table takes its first size.
    const uint32_t live = used_ - deleted_;
    // At capacity 16 with 12 used, 12 live entries double it to 32, while 4 live and 8 marks keep
    // 16.
    uint32_t capacity = capacity_;
    if (entries_ == SharedEmpty())
        capacity = initialCapacity_;
    else if (2 * live > capacity_)
        capacity = capacity_ * 2;
    else if (capacity_ >= 17 && 5 * live < capacity_)
        capacity = capacity_ / 2;
    // 3.-5.
    return Resize(capacity, mayFail);
}

template <typename Keys>
void OpenHashTable<Keys>::Put(uintptr_t key, uint64_t value) {
    if (entries_ == SharedEmpty()) Rehash(false);
    Entry* deleted = nullptr;
    Entry* e = Probe(key, &deleted);
    if (e->key != kEmptyKey) {
        e->value = value;
        return;
    }
    // The probe has reached an empty entry, so the key is absent and reusing the mark makes no
    // duplicate. used_ already counts it.
    if (deleted) {
        deleted_--;
        deleted->key = key;
        deleted->value = value;
        return;
    }
    if (4 * used_ >= 3 * capacity_) {
        // The entries have moved, so the earlier probe result is stale.
        Rehash(false);
        e = Probe(key, nullptr);
    }
    used_++;
    e->key = key;
    e->value = value;
}

template <typename Keys>
const typename OpenHashTable<Keys>::Entry* OpenHashTable<Keys>::Find(uintptr_t key) const {
    // With capacity 0 Probe's mask would be all ones and lead outside the shared entry.
    if (capacity_ == 0) return nullptr;
    const Entry* e = Probe(key, nullptr);
    return e->key == kEmptyKey ? nullptr : e;
}

template <typename Keys>
typename OpenHashTable<Keys>::Entry* OpenHashTable<Keys>::Find(uintptr_t key) {
    return const_cast<Entry*>(static_cast<const OpenHashTable*>(this)->Find(key));
}

template <typename Keys>
bool OpenHashTable<Keys>::Remove(uintptr_t key) {
    Entry* e = Find(key);
    if (!e) return false;
    e->key = kDeletedKey;
    e->value = 0;
    deleted_++;
    // At capacity 1024 this starts at 204 live entries. A failure is harmless to the removal: the
    // mark stays.
    if (5 * (used_ - deleted_) < capacity_) Rehash(true);
    return true;
}

template <typename Keys>
void OpenHashTable<Keys>::Clear() {
    if (entries_ != SharedEmpty()) std::free(entries_);
    entries_ = SharedEmpty();
    capacity_ = used_ = deleted_ = 0;
}

template class OpenHashTable<OpenHashIdentityKeys>;
template class OpenHashTable<OpenHashStackKeys>;
