// The core's cache of compiled regular expressions, keyed by the identity of the
// pattern and flags strings: four records, least recently used out, switched off when
// it keeps evicting records that were used only once.
#pragma once

#include <cstdint>


namespace corvex {

class GC;
class RCObject;

class String;

class RegExpCache {
public:
    static constexpr int kRecords = 4;
    static constexpr uint64_t kWarmUpLookups = 1001;

    struct Record {
        String* pattern;
        String* flags;
        RCObject* compiled;
        uint64_t stamp;
        uint32_t useCount;
        uint32_t options;
        uint8_t optionBytes[2];
    };

    RegExpCache() { clear(); }
    ~RegExpCache() { clear(); }
    RegExpCache(const RegExpCache&) = delete;
    RegExpCache& operator=(const RegExpCache&) = delete;

    // The record for (pattern, flags): on a hit, hit is true; on a miss the least
    // recently used record is emptied for the caller to fill with store.
    Record* lookup(String* pattern, String* flags, bool* hit);
    bool contains(String* pattern, String* flags) const;
    void store(Record* r, String* pattern, String* flags, RCObject* compiled, uint32_t options);
    // Releases every record and zeroes the counters (enabling a disabled cache).
    void clear();
    bool isDisabled() const { return m_disabled; }
    uint64_t lookups() const { return m_lookups; }
    void trace(GC* gc) const;

private:
    static void clearRecord(Record* r);

    Record m_records[kRecords] = {}; // empty before the constructor's clear() reads them
    uint64_t m_lookups;
    uint64_t m_onceEvicted;
    uint64_t m_extraUses;
    bool m_disabled;
};

}  // namespace corvex
