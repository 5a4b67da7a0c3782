/*
 * Finds module records through chained buckets, hashing either name and directory or the interface
 * pointer. Each entry stores its hash, which lets the table grow without reading the records
 * again. Removal does compute the hash anew, so the fields that form a record's key must not
 * change while it is in the table. Entries belong to the table; records are freed only on request.
 */
#include "mediaengine/kernel/ModuleTable.h"

#include <cstdlib>

#include "mediaengine/kernel/UTF8String.h"

namespace {

// Takes at most limit UTF-8 bytes and wraps at 32 bits. Starting from 0, "ab" gives 97 * 65599 +
// 98 = 6363201.
uint32_t HashUtf8(uint32_t h, const UTF16String& s, uint64_t limit) {
    UTF8String u;
    u.InitFromUTF16(s.length, s.data);
    uint64_t n = u.length < limit ? u.length : limit;
    for (uint64_t i = 0; i < n; ++i) h = h * 65599u + static_cast<unsigned char>(u.data[i]);
    return h;
}

}  // namespace

bool ModuleDirectoriesEqual(const UTF16String& a, const UTF16String& b) {
    // A null directory equals only another null one, not an empty text: null selects the
    // executable's directory, while the loader refuses an empty one.
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    return UTF16String::Compare(a, b) == 0;
}

uint32_t ModuleTable::NameKeyHash(const UTF16String& name, const UTF16String& directory) {
    // The directory continues from the name's hash without a separator, so "ab" with "c" collides
    // with "a" with "bc"; FindByName therefore compares both texts.
    return HashUtf8(HashUtf8(0, name, 48), directory, 1024);
}

ModuleTable::ModuleTable(KeyKind kind) : kind_(kind), bucketCount_(8) {
    buckets_ = static_cast<Entry**>(calloc(bucketCount_, sizeof(Entry*)));
}

ModuleTable::~ModuleTable() {
    Clear(false);
    free(buckets_);
}

uint32_t ModuleTable::HashOf(const ModuleRecord* r) const {
    if (kind_ == kByInterface) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r->moduleInterface) >> 4);
    return NameKeyHash(r->name, r->directory);
}

ModuleRecord* ModuleTable::FindByName(const UTF16String& name, const UTF16String& directory) const {
    uint32_t h = NameKeyHash(name, directory);
    for (Entry* e = buckets_[h % bucketCount_]; e; e = e->next) {
        if (e->hash == h && UTF16String::Compare(e->record->name, name) == 0 &&
            ModuleDirectoriesEqual(e->record->directory, directory))
            return e->record;
    }
    return nullptr;
}

ModuleRecord* ModuleTable::FindByInterface(const void* iface) const {
    // Must stay the same formula as in HashOf, or stored pointers would not be found. Address
    // 0x1040 gives 260, which is bucket 4 of 8.
    uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(iface) >> 4);
    for (Entry* e = buckets_[h % bucketCount_]; e; e = e->next) {
        if (e->record->moduleInterface == iface) return e->record;
    }
    return nullptr;
}

void ModuleTable::Insert(ModuleRecord* record) {
    uint32_t h = HashOf(record);
    if (kind_ == kByInterface) {
        for (Entry* e = buckets_[h % bucketCount_]; e; e = e->next) {
            if (e->record->moduleInterface == record->moduleInterface) {
                e->record = record;
                return;
            }
        }
    }
    Entry* e = static_cast<Entry*>(malloc(sizeof(Entry)));
    e->record = record;
    e->hash = h;
    e->next = buckets_[h % bucketCount_];
    buckets_[h % bucketCount_] = e;
    ++entries_;
    // With 8 buckets the 25th entry triggers growth to 16. The 64-bit product keeps the limit test
    // from overflowing.
    if (entries_ > 3 * bucketCount_ && 2ull * bucketCount_ <= kMaxBuckets) Rehash(bucketCount_ * 2);
}

void ModuleTable::Remove(const ModuleRecord* record) {
    uint32_t h = HashOf(record);
    // link points at the pointer that leads to the entry, so the head of a chain needs no special
    // case. A record that is not present changes nothing.
    for (Entry** link = &buckets_[h % bucketCount_]; *link; link = &(*link)->next) {
        if ((*link)->record == record) {
            Entry* dead = *link;
            *link = dead->next;
            free(dead);
            --entries_;
            return;
        }
    }
}

void ModuleTable::Rehash(uint32_t newCount) {
    Entry** grown = static_cast<Entry**>(calloc(newCount, sizeof(Entry*)));
    // Without memory the old buckets stay in use, with longer chains.
    if (!grown) return;
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        for (Entry* e = buckets_[i]; e;) {
            // next is saved first because relinking overwrites it.
            Entry* next = e->next;
            e->next = grown[e->hash % newCount];
            grown[e->hash % newCount] = e;
            e = next;
        }
    }
    free(buckets_);
    buckets_ = grown;
    bucketCount_ = newCount;
}

void ModuleTable::Clear(bool freeRecords) {
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        for (Entry* e = buckets_[i]; e;) {
            Entry* next = e->next;
            if (freeRecords) delete e->record;
            free(e);
            e = next;
        }
        buckets_[i] = nullptr;
    }
    entries_ = 0;
}
