#include "kestrel/text/field/EditTextTable.h"

#include "core/KestrelString.h"
#include "gc/FixedMalloc.h"
#include "kestrel/text/field/EditText.h"

EditTextTable::EditTextTable() : StringHashTable(kInitialBuckets, kOwnsKeys) {}

EditTextTable::~EditTextTable()
{
    ForEachValue(
        [](uintptr_t value, void*) {
            for (EditText* f = reinterpret_cast<EditText*>(value); f;) {
                EditText* next = f->nextBound;
                f->nextBound = nullptr;
                f->boundTable = nullptr;
                f->boundPath.clear();
                f->boundNode = nullptr;
                f = next;
            }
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

EditText* EditTextTable::Find(const char* path)
{
    uintptr_t head = 0;
    return path && Lookup(path, &head) ? reinterpret_cast<EditText*>(head) : nullptr;
}

void EditTextTable::SetHead(const char* path, EditText* head)
{
    if (!head) {
        StringHashTable::Remove(path);
        return;
    }
    // The entry's key is a copy of its own; Insert frees the one it replaces.
    char* key = StrDup(path);
    if (key && !Insert(key, reinterpret_cast<uintptr_t>(head)))
        StrFree(key);
}

void EditTextTable::Add(const char* text, EditText* record)
{
    if (!text || !record)
        return;
    // The field's own path text goes when it leaves its old chain.
    const std::string path = text;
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
        record->boundPath.clear();
        record->boundNode = nullptr;
    }
}
