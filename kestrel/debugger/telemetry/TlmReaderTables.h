#pragma once
// The decoder's reference tables, with a mark so that a message that arrived
// only in part can be rolled back and read again later.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TlmTraits.h"

class TlmValue;

class TlmReaderTables {
public:
    // plainReferences: an array's tables, which hold plain references.
    explicit TlmReaderTables(bool plainReferences = false) : plain_(plainReferences) {}
    virtual ~TlmReaderTables();
    TlmReaderTables(const TlmReaderTables&) = delete;
    TlmReaderTables& operator=(const TlmReaderTables&) = delete;

    void AddStringN(const char* text, uint32_t length) { strings_.emplace_back(text, length); }
    // The table owns it.
    void AddTraits(TlmTraits* traits);
    void AddObject(TlmValue* value);
    // Null when the index is out of range.
    const std::string* GetString(uint32_t index) const;
    TlmTraits* GetTraits(uint32_t index) const;
    TlmValue* GetObject(uint32_t index) const;
    uint32_t ObjectCount() const { return static_cast<uint32_t>(objects_.size()); }

    void Mark();
    void Rollback();
    void ReleaseObjects();
    void ClearStrings() { strings_.clear(); }
    void ClearTraits() { traits_.clear(); }
    void ClearAll();
    uint64_t MemoryEstimate() const;

private:
    bool plain_;
    std::vector<std::string> strings_;
    std::vector<std::unique_ptr<TlmTraits>> traits_;
    std::vector<TlmValue*> objects_;
    size_t markStrings_ = 0;
    size_t markTraits_ = 0;
    size_t markObjects_ = 0;
};
