#pragma once
// The encoder's reference tables: strings, traits and objects already sent,
// with the index the receiver gives each. Strings and traits last the whole
// connection; objects only one top-level value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class TlmTraits;
class TlmValue;

namespace tlm {
// Rotate-left-4 XOR over the bytes taken as signed.
uint32_t StringHash(const char* bytes, size_t length);
// FNV-1a over the eight address bytes, each taken as signed.
uint32_t PointerHash(const void* p);
}  // namespace tlm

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
    std::unordered_map<std::string, int32_t, StringKeyHash> strings_;
    std::unordered_map<const void*, int32_t, PointerKeyHash> traits_;
    std::unordered_map<const void*, int32_t, PointerKeyHash> objects_;
    int32_t nextString_ = 0;
    int32_t nextTraits_ = 0;
    int32_t nextObject_ = 0;
};
