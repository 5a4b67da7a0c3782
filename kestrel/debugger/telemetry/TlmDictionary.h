#pragma once
// A dictionary keyed by variants; entries sit in hash buckets, which also fix
// the order in which they are written.
#include <cstdint>
#include <vector>

#include "kestrel/debugger/telemetry/TlmValue.h"
#include "kestrel/debugger/telemetry/TlmVariant.h"

class TlmReader;
class TlmWriter;

class TlmDictionary : public TlmValue {
public:
    TlmDictionary(int32_t declaredCount, bool weakKeys);
    ~TlmDictionary() override;

    virtual int32_t EntryCount() const { return count_; }
    virtual bool WeakKeys() const { return weakKeys_; }
    virtual void ReadEntries(TlmReader* reader);
    virtual void WriteEntries(TlmWriter* writer);
    // Copies both variants in (texts duplicated, values retained).
    virtual void Set(const TlmVariant& key, const TlmVariant& value);
    virtual void Remove(const TlmVariant& key);
    virtual bool Has(const TlmVariant& key) const;
    // The stored value, not a copy.
    virtual bool Get(const TlmVariant& key, const TlmVariant** value) const;

    int32_t DeclaredCount() const { return declaredCount_; }

private:
    struct Entry {
        TlmVariant key;
        TlmVariant value;
    };
    // Takes ownership of the entry.
    void Insert(Entry* entry);
    Entry** Find(const TlmVariant& key) const;

    int32_t declaredCount_;
    bool weakKeys_;
    int32_t count_ = 0;
    std::vector<std::vector<Entry*>> buckets_;
};

// Makes the dictionaries a decoder builds.
class TlmDictionaryFactory {
public:
    virtual TlmDictionary* Create(int32_t entryCount, bool weakKeys, class TlmContext* context) = 0;

protected:
    ~TlmDictionaryFactory() = default;
};
