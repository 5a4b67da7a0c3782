/*
 * Maps a path string to a chain of bound edit fields, linked through the fields' own nextBound
 * pointers, with one heap record per path holding the chain's head and a stamp. Add puts a field
 * at the front of its chain and Remove unlinks it; both change the head through SetHead, which
 * creates or frees the record as the chain gains its first field or loses its last. Each bound
 * field also keeps its table and path, so it can be unbound without a search.
 */
#include "kestrel/text/field/EditTextTable.h"

#include <new>

#include "core/KestrelString.h"
#include "gc/FixedMalloc.h"
#include "kestrel/text/field/EditText.h"

EditTextTable::EditTextTable() : StringHashTable(kInitialBuckets, kOwnsKeys) {}

EditTextTable::~EditTextTable()
{
    ForEachValue(
        [](uintptr_t value, void*) {
            Record* record = reinterpret_cast<Record*>(value);
            for (EditText* f = record->head; f;) {
                // Read the link before it is cleared, or the rest of the chain would be lost.
                EditText* next = f->nextBound;
                f->nextBound = nullptr;
                f->boundTable = nullptr;
                f->boundPath.clear();
                f->boundNode = nullptr;
                f = next;
            }
            FreeRecord(record);
        },
        nullptr);
    Clear();
}

HashTable::Bucket* EditTextTable::AllocBucket()
{
    return static_cast<Bucket*>(
        corvex::FixedMalloc::allocInPartition(sizeof(Bucket), corvex::FixedMalloc::kZero, corvex::FixedMalloc::kData));
}

void EditTextTable::FreeBucket(Bucket* bucket)
{
    if (bucket)
        corvex::FixedMalloc::freeInPartition(bucket, corvex::FixedMalloc::kData);
}

EditTextTable::Record* EditTextTable::FindRecord(const char* path)
{
    uintptr_t record = 0;
    return path && Lookup(path, &record) ? reinterpret_cast<Record*>(record) : nullptr;
}

EditText* EditTextTable::Find(const char* path)
{
    const Record* record = FindRecord(path);
    return record ? record->head : nullptr;
}

bool EditTextTable::MarkStored(const char* path)
{
    Record* record = FindRecord(path);
    if (!record)
        return false;
    // Stamps come from one counter for the whole table, so two paths never share a value by being
    // stored equally often.
    record->stamp = ++stamps_;
    return true;
}

uint64_t EditTextTable::StoreStamp(const char* path)
{
    const Record* record = FindRecord(path);
    return record ? record->stamp : 0;
}

void EditTextTable::FreeRecord(Record* record)
{
    if (record)
        corvex::FixedMalloc::freeInPartition(record, corvex::FixedMalloc::kData);
}

void EditTextTable::SetHead(const char* path, EditText* head)
{
    // Looked up before the entry is removed, since afterwards the record could no longer be
    // reached to free it.
    Record* record = FindRecord(path);
    if (!head) {
        StringHashTable::Remove(path);
        FreeRecord(record);
        return;
    }
    if (record) {
        record->head = head;
        return;
    }
    // The record's key is a copy of its own. A new record has a stamp no store has given.
    void* memory =
        corvex::FixedMalloc::allocInPartition(sizeof(Record), corvex::FixedMalloc::kZero, corvex::FixedMalloc::kData);
    char* key = memory ? StrDup(path) : nullptr;
    if (!key) {
        FreeRecord(static_cast<Record*>(memory));
        return;
    }
    // A path dropped at stamp 4 and bound again gets at least 5, so its new record can't pass for
    // the old one.
    Record* made = new (memory) Record{head, ++stamps_};
    if (!Insert(key, reinterpret_cast<uintptr_t>(made))) {
        StrFree(key);
        FreeRecord(made);
    }
}

void EditTextTable::Add(const char* text, EditText* record)
{
    if (!text || !record)
        return;
    // The field's own path text goes when it leaves its old chain.
    const std::string path = text;
    // Unlinking comes first even for the same path; a field already at the head would otherwise
    // become its own nextBound.
    if (record->boundTable)
        record->boundTable->Remove(record->boundPath.c_str(), record);
    record->nextBound = Find(path.c_str());
    record->boundTable = this;
    record->boundPath = path;
    SetHead(path.c_str(), record);
    // A copy that could not be made leaves the field out rather than half in.
    if (Find(path.c_str()) != record) {
        record->nextBound = nullptr;
        record->boundTable = nullptr;
        record->boundPath.clear();
    }
}

void EditTextTable::Remove(const char* path, EditText* record)
{
    EditText* head = Find(path);
    if (!head || !record)
        return;
    if (head == record) {
        SetHead(path, record->nextBound);
    } else {
        // With A, B, C chained, removing B stops at A and links it to C.
        EditText* f = head;
        while (f->nextBound && f->nextBound != record)
            f = f->nextBound;
        if (!f->nextBound)
            return;
        f->nextBound = record->nextBound;
    }
    record->nextBound = nullptr;
    if (record->boundTable == this) {
        record->boundTable = nullptr;
        // Cleared last because Add passes this string's own buffer as path.
        record->boundPath.clear();
        record->boundNode = nullptr;
    }
}
