#pragma once
// The counted key/value dictionary that carries HLS cue and marker tags: a
// 32-slot table keyed by the name checksum. A key given twice is stored twice and
// a lookup finds the earlier one.
#include <cstdint>
#include <vector>

#include "mediaengine/kernel/UTF8String.h"

// The wrapping 32-bit sum of byte i shifted left by (i mod 24); 0 for no bytes.
int32_t KernelNameChecksum(const char* bytes, uint64_t length);
inline int32_t KernelNameChecksum(const UTF8String& s) { return KernelNameChecksum(s.data, s.length); }

class Metadata {
public:
    Metadata();
    Metadata(const Metadata&) = delete;
    Metadata& operator=(const Metadata&) = delete;

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    // The entry by the order it was added in; false beyond the count.
    bool EntryAt(int32_t index, UTF8String* key, UTF8String* value) const;
    // The first value stored under the key.
    bool ValueOf(const UTF8String& key, UTF8String* value) const;
    static bool SetValue(Metadata* dictionary, const UTF8String& key, const UTF8String& value);

    void AddRef();
    void Release();

private:
    ~Metadata() = default;
    struct Entry {
        int32_t checksum;
        UTF8String key;
        UTF8String value;
    };
    std::vector<Entry> entries_;
    std::vector<std::vector<uint32_t>> slots_;  // 32 chains of entry indexes
    int32_t refCount_ = 1;
};
