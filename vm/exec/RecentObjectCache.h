// Keeps the most recently built pieces of derived type data alive between collections;
// their owners hold them only weakly and rebuild them on demand.
#pragma once

#include <cstdint>

#include "gc/GC.h"
#include "core/MathUtils.h"

namespace corvex {

// Base of objects a cache can hold: the link lies right after the vtable.
class CachedObject : public GCFinalizedObject {
public:
    CachedObject* cacheLink() const { return m_cacheLink; }

private:
    friend class RecentObjectCache;
    CachedObject* m_cacheLink = nullptr;
};

class RecentObjectCache : public GCFinalizedObject {
public:
    static RecentObjectCache* create(GC* gc, uint32_t size);
    ~RecentObjectCache() override { flush(); }
    bool gcTrace(GC* gc, size_t cursor) override;

    // Links object as the most recent one; when full first drops a random one and
    // answers it (else null).
    CachedObject* add(CachedObject* object);
    void flush();
    void resize(uint32_t size);
    uint32_t count() const { return m_count; }
    uint32_t limit() const { return m_limit; }
    CachedObject* head() const { return m_head; }

private:
    RecentObjectCache(GC* gc, uint32_t size);
    void setLink(CachedObject* object, CachedObject* next);

    GC* m_gc;
    CachedObject* m_head = nullptr;
    uint32_t m_count = 0;
    uint32_t m_limit;
    MathUtils::RandomState m_random;
};

}  // namespace corvex
