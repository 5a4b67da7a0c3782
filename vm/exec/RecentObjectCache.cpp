/*
 * Keeps a bounded list of collected objects, newest first, threaded through the objects' own link
 * fields. Adding to a full list unlinks a random entry before the new one becomes the head, while
 * flushing or resizing empties it. Tracing from the cache marks the whole list, which is what
 * keeps the entries alive.
 */
#include "vm/exec/RecentObjectCache.h"

#include <new>

namespace corvex {

// A size of 0 means practically unlimited.
RecentObjectCache::RecentObjectCache(GC* gc, uint32_t size) : m_gc(gc), m_limit(size ? size : 0xFFFFFFFFu) {
    MathUtils::initRandom(&m_random);
}

RecentObjectCache* RecentObjectCache::create(GC* gc, uint32_t size) {
    void* mem = gc->alloc(sizeof(RecentObjectCache), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                                         GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced);
    return ::new (mem) RecentObjectCache(gc, size);
}

bool RecentObjectCache::gcTrace(GC* gc, size_t) {
    for (CachedObject* o = m_head; o; o = o->m_cacheLink) gc->markItem(o);
    return false;
}

void RecentObjectCache::setLink(CachedObject* object, CachedObject* next) {
    GC::writeBarrier(m_gc, object, &object->m_cacheLink, next);
}

// The object must not already be in the list: adding the current head again would link it to
// itself, and the list walks would never end.
CachedObject* RecentObjectCache::add(CachedObject* object) {
    CachedObject* victim = nullptr;
    if (m_count >= m_limit) {
        // With k = 2 the loop steps once, so before is the second entry and the victim the third.
        // The head has no predecessor and needs its own branch.
        int32_t k = MathUtils::randomInt(int32_t(m_count), &m_random);
        if (k == 0) {
            victim = m_head;
            GC::writeBarrier(m_gc, this, &m_head, victim->m_cacheLink);
        } else {
            CachedObject* before = m_head;
            for (int32_t i = 1; i < k; i++) before = before->m_cacheLink;
            victim = before->m_cacheLink;
            setLink(before, victim->m_cacheLink);
        }
        victim->m_cacheLink = nullptr;
        m_count--;
    }
    setLink(object, m_head);
    GC::writeBarrier(m_gc, this, &m_head, object);
    m_count++;
    return victim;
}

void RecentObjectCache::flush() {
    for (CachedObject* o = m_head; o;) {
        CachedObject* next = o->m_cacheLink;
        o->m_cacheLink = nullptr;
        o = next;
    }
    m_head = nullptr;
    m_count = 0;
}

void RecentObjectCache::resize(uint32_t size) {
    flush();
    m_limit = size ? size : 0xFFFFFFFFu;
}

}  // namespace corvex
