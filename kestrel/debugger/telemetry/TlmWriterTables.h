#pragma once
// The encoder's reference tables: strings, traits and objects already sent,
// with the index the receiver gives each. Strings and traits last the whole
// connection; objects only one top-level value.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

class TlmTraits;
class TlmValue;

namespace tlm {
// Rotate-left-4 XOR over the bytes taken as signed.
uint32_t StringHash(const char* bytes, size_t length);
// FNV-1a over the eight address bytes, each taken as signed.
uint32_t PointerHash(const void* p);
}  // namespace tlm

// A map of keys to their reference index: bucket chains, 128 buckets at first, doubled before
// an insertion that would make the entries outnumber the buckets (an allocation that fails
// keeps the old array). Emptying keeps the buckets.
template <typename Key, typename Hash>
class TlmIndexMap {
public:
    TlmIndexMap() : buckets_(kInitialBuckets, nullptr) {}
    ~TlmIndexMap() { Clear(); }
    TlmIndexMap(const TlmIndexMap&) = delete;
    TlmIndexMap& operator=(const TlmIndexMap&) = delete;

    // Null when absent.
    const int32_t* Find(const Key& key) const {
        if (buckets_.empty()) return nullptr;
        for (const Entry* e = buckets_[Hash()(key) % buckets_.size()]; e; e = e->next)
            if (e->key == key) return &e->index;
        return nullptr;
    }
    // A key that is there gets the new index.
    void Put(const Key& key, int32_t index) {
        if (!buckets_.empty())
            for (Entry* e = buckets_[Hash()(key) % buckets_.size()]; e; e = e->next)
                if (e->key == key) {
                    e->index = index;
                    return;
                }
        if (buckets_.size() < count_ + 1) Grow();
        if (buckets_.empty()) return;  // no room could be had
        Entry*& head = buckets_[Hash()(key) % buckets_.size()];
        head = new Entry{key, index, head};
        ++count_;
    }
    void Clear() {
        for (Entry*& head : buckets_)
            while (Entry* e = head) {
                head = e->next;
                delete e;
            }
        count_ = 0;
    }
    template <typename Visit>
    void ForEach(Visit visit) const {
        for (const Entry* head : buckets_)
            for (const Entry* e = head; e; e = e->next) visit(e->key, e->index);
    }
    size_t BucketCount() const { return buckets_.size(); }
    size_t Count() const { return count_; }

private:
    static constexpr size_t kInitialBuckets = 128;
    struct Entry {
        Key key;
        int32_t index;
        Entry* next;
    };
    void Grow() {
        std::vector<Entry*> grown;
        try {
            grown.assign(buckets_.empty() ? 2 : buckets_.size() * 2, nullptr);
        } catch (const std::bad_alloc&) {
            return;
        }
        for (Entry* head : buckets_)
            while (Entry* e = head) {
                head = e->next;
                Entry*& slot = grown[Hash()(e->key) % grown.size()];
                e->next = slot;
                slot = e;
            }
        buckets_.swap(grown);
    }

    std::vector<Entry*> buckets_;
    size_t count_ = 0;
};

class TlmWriterTables {
public:
    TlmWriterTables();
    virtual ~TlmWriterTables() = default;

    virtual void AddString(const char* str);
    virtual void AddStringN(const char* str, uint32_t length);
    virtual void AddTraits(const TlmTraits* traits);
    virtual void AddObject(TlmValue* value);
    virtual void SkipString() { nextString_++; }
    virtual void SkipTraits() { nextTraits_++; }
    virtual void SkipObject() { nextObject_++; }
    // -1 when absent.
    virtual int32_t FindString(const char* str, uint32_t length);
    virtual int32_t FindTraits(const TlmTraits* traits);
    virtual int32_t FindObject(TlmValue* value);
    virtual void ClearStrings();
    virtual void ClearTraits();
    virtual void ClearObjects();
    void ClearAll();
    virtual uint64_t MemoryEstimate() const;

protected:
    struct StringKeyHash {
        size_t operator()(const std::string& s) const { return tlm::StringHash(s.data(), s.size()); }
    };
    struct PointerKeyHash {
        size_t operator()(const void* p) const { return tlm::PointerHash(p); }
    };
    TlmIndexMap<std::string, StringKeyHash> strings_;
    TlmIndexMap<const void*, PointerKeyHash> traits_;
    TlmIndexMap<const void*, PointerKeyHash> objects_;
    int32_t nextString_ = 0;
    int32_t nextTraits_ = 0;
    int32_t nextObject_ = 0;
};
