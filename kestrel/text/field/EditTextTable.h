#pragma once
// The text fields bound to script variables, by the canonical text of the variable's path
// (so that a store or delete of a member finds its fields without walking the display list).
// Each key holds one record: a chain of fields linked through their nextBound pointers, newest
// first, and the stamp of the last store into the variable, which every field of the chain
// compares with the stamp it last took to tell that it is to read the variable again.
// Keys differing only in case share an entry: movies below version 7 compare names that way,
// and the caller compares names by its own movie's rule.
#include <cstdint>

#include "core/HashTable.h"

class EditText;

class EditTextTable : public StringHashTable {
public:
    EditTextTable();
    // Fields still listed forget the table, so that their end does not reach back into it.
    ~EditTextTable() override;

    // Links the field at the head of path's chain; nothing for a null path. A field listed
    // under another path leaves it first.
    void Add(const char* path, EditText* record);
    // Unlinks the field from path's chain; a field not in it changes nothing.
    void Remove(const char* path, EditText* record);
    // The head of path's chain, or null.
    EditText* Find(const char* path);
    // A script stored the variable: every field of its chain is to take it. False when no
    // field is bound to it.
    bool MarkStored(const char* path);
    // The stamp of the last store into path's variable (one no other store has), 0 when no
    // field is bound to it.
    uint64_t StoreStamp(const char* path);

    // Made with 15 buckets.
    static constexpr int32_t kInitialBuckets = 15;

    // Entries come from the data partition, where the table's keys live too.
    Bucket* AllocBucket() override;
    void FreeBucket(Bucket* bucket) override;

private:
    struct Record {
        EditText* head = nullptr;
        uint64_t stamp = 0;
    };
    Record* FindRecord(const char* path);
    // The record under path (a new one with a copy of it) with head as its chain; removed
    // without one.
    void SetHead(const char* path, EditText* head);
    static void FreeRecord(Record* record);
    uint64_t stamps_ = 0;
};
