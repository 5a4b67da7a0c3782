#include "kestrel/debugger/telemetry/TlmDictionary.h"

#include "kestrel/debugger/telemetry/TlmReader.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

namespace {
constexpr size_t kDictionaryBuckets = 128;
}  // namespace

TlmDictionary::TlmDictionary(int32_t declaredCount, bool weakKeys)
    : declaredCount_(declaredCount), weakKeys_(weakKeys), buckets_(kDictionaryBuckets) {}

TlmDictionary::~TlmDictionary() {
    for (auto& bucket : buckets_)
        for (Entry* e : bucket) delete e;
}

TlmDictionary::Entry** TlmDictionary::Find(const TlmVariant& key) const {
    auto& bucket = const_cast<std::vector<Entry*>&>(buckets_[key.Hash() % buckets_.size()]);
    for (Entry*& e : bucket)
        if (e->key.KeyEquals(key)) return &e;
    return nullptr;
}

void TlmDictionary::Insert(Entry* entry) {
    if (static_cast<size_t>(count_) + 1 > buckets_.size()) {
        std::vector<std::vector<Entry*>> grown(buckets_.empty() ? 2 : buckets_.size() * 2);
        for (auto& bucket : buckets_)
            for (Entry* e : bucket) grown[e->key.Hash() % grown.size()].push_back(e);
        buckets_.swap(grown);
    }
    buckets_[entry->key.Hash() % buckets_.size()].push_back(entry);
    count_++;
}

void TlmDictionary::Remove(const TlmVariant& key) {
    auto& bucket = buckets_[key.Hash() % buckets_.size()];
    for (size_t i = 0; i < bucket.size(); i++) {
        if (!bucket[i]->key.KeyEquals(key)) continue;
        delete bucket[i];
        bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
        count_--;
        return;
    }
}

void TlmDictionary::Set(const TlmVariant& key, const TlmVariant& value) {
    Remove(key);
    auto* e = new Entry;
    e->key.CopyFrom(key);
    e->value.CopyFrom(value);
    Insert(e);
}

bool TlmDictionary::Has(const TlmVariant& key) const { return Find(key) != nullptr; }

bool TlmDictionary::Get(const TlmVariant& key, const TlmVariant** value) const {
    Entry** e = Find(key);
    if (!e) return false;
    *value = &(*e)->value;
    return true;
}

void TlmDictionary::WriteEntries(TlmWriter* writer) {
    for (auto& bucket : buckets_)
        for (Entry* e : bucket) {
            writer->WriteVariant(&e->key);
            writer->WriteVariant(&e->value);
        }
}

void TlmDictionary::ReadEntries(TlmReader* reader) {
    for (int32_t i = 0; i < declaredCount_; i++) {
        if (reader->Available() == 0) {
            reader->SetError(TlmReader::kShort);
            return;
        }
        auto* e = new Entry;
        if (!reader->ReadVariant(&e->key) || !reader->ReadVariant(&e->value)) {
            delete e;
            return;
        }
        Remove(e->key);
        Insert(e);
    }
}
