/*
 * Stores entries in the order they are added and finds them by name through chains of entry
 * indexes. Entries are not removed or reordered, so an index in a chain stays correct for the
 * dictionary's lifetime.
 */
#include "mediaengine/manifests/Metadata.h"

#include "mediaengine/engine/RecordHashTable.h"
#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/Atomic.h"

int32_t KernelNameChecksum(const char* bytes, uint64_t length) {
    return static_cast<int32_t>(StringSumHash(reinterpret_cast<const uint8_t*>(bytes), length));
}

Metadata::Metadata() : slots_(32) {}

bool Metadata::EntryAt(int32_t index, UTF8String* key, UTF8String* value) const {
    if (index < 0 || index >= Count()) return false;
    *key = entries_[static_cast<size_t>(index)].key;
    *value = entries_[static_cast<size_t>(index)].value;
    return true;
}

bool Metadata::ValueOf(const UTF8String& key, UTF8String* value) const {
    const int32_t sum = KernelNameChecksum(key);
    // The sum can be negative, so it is made unsigned before the remainder: -1 gives slot 31, not
    // -1. Chains grow at the back, which is why the earliest duplicate is met first.
    for (uint32_t i : slots_[static_cast<uint32_t>(sum) % 32]) {
        const Entry& e = entries_[i];
        if (e.checksum == sum && UTF8String::Compare(e.key, key) == 0) {
            *value = e.value;
            return true;
        }
    }
    return false;
}

bool Metadata::SetValue(Metadata* dictionary, const UTF8String& key, const UTF8String& value) {
    if (!dictionary || dictionary->entries_.size() >= kArrayMaxElements) return false;
    const int32_t sum = KernelNameChecksum(key);
    // The size before the push is the new entry's index, so the chain is updated first.
    dictionary->slots_[static_cast<uint32_t>(sum) % 32].push_back(static_cast<uint32_t>(dictionary->entries_.size()));
    dictionary->entries_.push_back({sum, key, value});
    return true;
}

void Metadata::AddRef() { AtomicIncrement(&refCount_); }

void Metadata::Release() {
    if (AtomicDecrement(&refCount_) == 0) delete this;
}
