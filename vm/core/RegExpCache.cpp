/*
 * Finds compiled expressions by comparing string pointers, with a rising lookup number as each
 * record's age. After a miss the caller fills the returned record through store. Records hold
 * counted references, which clearRecord gives back.
 */
#include "vm/core/RegExpCache.h"

#include <cstring>

#include "gc/GC.h"
#include "gc/RCObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CountedRef.h"

namespace corvex {

void RegExpCache::clearRecord(Record* r) {
    // Each field is nulled before its release, so the record never points at something already
    // given up.
    RCObject* c = r->compiled;
    r->compiled = nullptr;
    releaseCounted(c);
    String* f = r->flags;
    r->flags = nullptr;
    releaseCounted(f);
    String* p = r->pattern;
    r->pattern = nullptr;
    releaseCounted(p);
    r->stamp = 0;
    r->useCount = 0;
}

void RegExpCache::clear() {
    for (Record& r : m_records) {
        clearRecord(&r);
        r.options = 0;
        r.optionBytes[0] = r.optionBytes[1] = 0;
    }
    m_lookups = m_onceEvicted = m_extraUses = 0;
    m_disabled = false;
}

RegExpCache::Record* RegExpCache::lookup(String* pattern, String* flags, bool* hit) {
    *hit = false;
    if (m_disabled) return &m_records[0];
    for (Record& r : m_records) {
        // A null pattern never matches, so emptied records cannot hit.
        if (r.pattern == pattern && r.flags == flags && pattern) {
            r.stamp = ++m_lookups;
            r.useCount++;
            *hit = true;
            return &r;
        }
    }
    // Emptied records have stamp 0 and are therefore taken before any record in use.
    Record* victim = &m_records[0];
    for (Record& r : m_records)
        if (r.stamp < victim->stamp) victim = &r;
    // A record used three times adds 2 to the extra uses; an empty one changes neither counter.
    if (victim->useCount == 1) m_onceEvicted++;
    else if (victim->useCount >= 2) m_extraUses += victim->useCount - 1;
    // With 4 extra uses, the 41st eviction of a once-used record switches the cache off, provided
    // 1001 lookups were counted.
    if (m_lookups >= kWarmUpLookups && m_onceEvicted > 10 * m_extraUses) m_disabled = true;
    clearRecord(victim);
    victim->stamp = ++m_lookups;
    victim->useCount = 1;
    return victim;
}

bool RegExpCache::contains(String* pattern, String* flags) const {
    if (m_disabled) return false;
    for (const Record& r : m_records)
        if (r.pattern == pattern && r.flags == flags && pattern) return true;
    return false;
}

// Takes its own references but releases none, so r must hold none when it is passed in.
void RegExpCache::store(Record* r, String* pattern, String* flags, RCObject* compiled, uint32_t options) {
    if (pattern) pattern->incrementRef();
    if (flags) flags->incrementRef();
    if (compiled) compiled->incrementRef();
    r->pattern = pattern;
    r->flags = flags;
    r->compiled = compiled;
    r->options = options;
}

void RegExpCache::trace(GC* gc) const {
    for (const Record& r : m_records) {
        gc->markItem(r.pattern);
        gc->markItem(r.flags);
        gc->markItem(r.compiled);
    }
}

}  // namespace corvex
