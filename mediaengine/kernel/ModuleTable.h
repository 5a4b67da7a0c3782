#pragma once
#include <cstdint>

#include "mediaengine/kernel/UTF16String.h"

using ModuleLoadFunction = void* (*)();
using ModuleUnloadFunction = void (*)(void* moduleInterface);

struct ModuleRecord {
    void* moduleInterface;
    void* library;  // null for a module of the static table
    ModuleUnloadFunction unload;
    int32_t useCount;
    UTF16String name;
    UTF16String directory;  // the null text when none was given
};

// Chained hash table of module records, keyed either by {name, directory} or
// by the module's interface pointer. Starts with 8 buckets and doubles when
// the entries exceed three per bucket.
class ModuleTable {
public:
    enum KeyKind { kByNameAndDirectory, kByInterface };
    static constexpr uint32_t kMaxBuckets = 0x20000;

    explicit ModuleTable(KeyKind kind);
    ~ModuleTable();
    ModuleTable(const ModuleTable&) = delete;
    ModuleTable& operator=(const ModuleTable&) = delete;

    ModuleRecord* FindByName(const UTF16String& name, const UTF16String& directory) const;
    ModuleRecord* FindByInterface(const void* moduleInterface) const;
    // Inserts; for the interface table an equal pointer's entry is replaced.
    void Insert(ModuleRecord* record);
    void Remove(const ModuleRecord* record);
    // Frees the entries and, when asked, the records they point to.
    void Clear(bool freeRecords);

    uint32_t BucketCount() const { return bucketCount_; }
    uint32_t EntryCount() const { return entries_; }

    static uint32_t NameKeyHash(const UTF16String& name, const UTF16String& directory);

private:
    struct Entry {
        ModuleRecord* record;
        uint32_t hash;
        Entry* next;
    };
    uint32_t HashOf(const ModuleRecord* r) const;
    void Rehash(uint32_t newCount);

    KeyKind kind_;
    Entry** buckets_;
    uint32_t bucketCount_;
    uint32_t entries_ = 0;
};

bool ModuleDirectoriesEqual(const UTF16String& a, const UTF16String& b);
