/*
 * Maps atom keys to atom values in one GC block, with each key in an even word and its value in
 * the next. The table object holds the tagged block pointer, whose low bits are flags, plus a
 * capacity code and a count. initialize must run before put or add; add inserts through put and
 * then grows if the table is full, while the lookups accept a table without storage. Removal
 * leaves deleted markers that a later rehash drops. Enumeration goes through next, which remembers
 * its position in two extra words behind the pairs, and locate turns an index back into a slot for
 * keyAt, valueAt and removeAt.
 */
#include "vm/core/AtomHashtable.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {
// Set in the second cache word when the remembered slot was reached in the integer pass; locate
// strips it to recover the slot.
constexpr uint32_t kPhase1Bit = 0x80000000u;

uint32_t log2Floor(uint32_t v) {
    uint32_t r = 0;
    while (v >>= 1) r++;
    return r;
}
}  // namespace

// Recovers the capacity from the block size by rounding down to a power of two, which leaves the
// two cache words out of marking because they hold plain numbers, not atoms. A reported size of 88
// bytes gives 10 words, so 8 are traced.
uint32_t AtomHashtableStorage::tracedAtomCount() const {
    uint32_t words = (gcSizeOf(this) - 8) / 8;
    uint32_t p = 1;
    while (p * 2 <= words) p *= 2;
    return words ? p : 0;
}

// Marks 250 atoms per call and returns true while more remain. With 512 atoms, cursors 0 and 1
// return true, and cursor 2 marks the last 12 and returns false.
bool AtomHashtableStorage::gcTrace(GC* gc, size_t cursor) {
    const uint32_t n = tracedAtomCount();
    const size_t first = cursor * 250;
    if (first >= n) return false;
    const size_t last = std::min<size_t>(n, first + 250);
    Atom* a = atoms();
    for (size_t i = first; i < last; i++) gc->markAtom(a[i]);
    return last < n;
}

AtomHashtableStorage* AtomHashtable::allocStorage(GC* gc, uint32_t words, bool withCache) {
    // The 16 base bytes already cover the first atom, so one word is subtracted: 4 words without a
    // cache take 16 + 24 = 40 bytes.
    uint64_t extra = uint64_t(words + (withCache ? 2 : 0)) * 8 - 8;
    if (extra > 0xFFFFFFFFull) GCHeap::abortObjectTooLarge();
    void* mem = gc->alloc(size_t(16 + extra), AtomHashtableStorage::kAllocFlags);
    return ::new (mem) AtomHashtableStorage();
}

void AtomHashtable::setStorage(AtomHashtableStorage* s) {
    // The flags share the word with the pointer and must be carried over, so callers change them
    // before calling this.
    uintptr_t flags = m_storage & kFlagMask;
    uintptr_t word = reinterpret_cast<uintptr_t>(s) | flags;
    GC* gc = s ? GC::getGC(s) : nullptr;
    // A table embedded in a GC object needs the barrier on its container, or the collector could
    // miss the new block. Elsewhere a plain store is enough.
    if (gc && gc->isPointerToGCPage(this)) {
        if (const void* container = gc->findBeginning(this)) {
            GC::writeBarrier(gc, container, &m_storage, reinterpret_cast<void*>(word));
            return;
        }
    }
    m_storage = word;
}

// Takes a capacity in pairs and rounds it up to a power of two, at least 2. A request for 5 gives
// 8 pairs, 16 words and a capacity code of 5.
void AtomHashtable::initialize(GC* gc, int32_t capacity) {
    uint32_t pairs = 2;
    while (int64_t(pairs) < capacity) pairs *= 2;
    uint32_t words = pairs * 2;
    setStorage(allocStorage(gc, words, m_storage & kHasIterIndex));
    m_logCapacity = int32_t(log2Floor(words)) + 1;
    m_count = 0;
}

void AtomHashtable::destroy() {
    AtomHashtableStorage* s = storage();
    if (!s) return;
    if (MemoryObserver* o = GC::getGC(s)->getMemoryObserver()) o->onDeallocation(this, 0);
    // Releases the pairs only; the cache words lie beyond capacity() and own nothing.
    AvmCore::decrementAtomRegion(s->atoms(), int32_t(capacity()));
    GC::getGC(s)->free(s);
    m_storage = 0;
    m_count = 0;
    m_logCapacity = 0;
}

size_t AtomHashtable::storageOffset() { return offsetof(AtomHashtable, m_storage); }
size_t AtomHashtable::capacityCodeOffset() { return offsetof(AtomHashtable, m_logCapacity); }

Atom AtomHashtable::get(Atom key) const {
    const Atom* a = atoms();
    if (!a) return undefinedAtom;
    int32_t i = find(key, a, capacity());
    return a[i] == key ? a[i + 1] : undefinedAtom;
}

bool AtomHashtable::contains(Atom key) const {
    const Atom* a = atoms();
    if (!a) return false;
    // The mask is applied to both sides so that a key still matches when its stored word carries
    // the don't-enumerate mark.
    const Atom m = keyMask();
    int32_t i = find(key, a, capacity());
    return a[i] != kEmpty && (a[i] & m) == (key & m);
}

// Needs existing storage and never grows it, so the caller must have left room. Returns true only
// for a new key; for an existing one the key word, and any mark in it, stays as it is.
bool AtomHashtable::put(Atom key, Atom value) {
    AtomHashtableStorage* s = storage();
    Atom* a = s->atoms();
    GC* gc = GC::getGC(s);
    int32_t i = find(key, a, capacity());
    if (a[i] != kEmpty) {
        AvmCore::atomWriteBarrier(gc, s, &a[i + 1], value);
        return false;
    }
    AvmCore::atomWriteBarrier(gc, s, &a[i], key);
    AvmCore::atomWriteBarrier(gc, s, &a[i + 1], value);
    m_count++;
    return true;
}

bool AtomHashtable::add(Atom key, Atom value, Toplevel* toplevel) {
    bool added = put(key, value);
    // Growth comes after the insertion, so the pair is already stored if grow reports an error.
    if (added && isFull()) grow(toplevel);
    return added;
}

void AtomHashtable::grow(Toplevel* toplevel) {
    uint32_t cap = capacity();
    // With deleted markers present, a rehash at the same size already frees slots, so doubling is
    // kept for tables without them.
    uint32_t newCap = hasDeletedItems() ? cap : cap * 2;
    if (newCap > kMaxCapacityWords) {
        // Script code gets a catchable error; without a toplevel this is the heap's own
        // limit.
        if (toplevel) toplevel->throwMemoryError(ErrorId::kOutOfMemory);
        GCHeap::abortObjectTooLarge();
    }
    rehash(newCap);
}

void AtomHashtable::rehash(uint32_t newCap) {
    AtomHashtableStorage* old = storage();
    GC* gc = GC::getGC(old);
    const uint32_t oldCap = capacity();
    const bool cache = m_storage & kHasIterIndex;
    AtomHashtableStorage* fresh = allocStorage(gc, newCap, cache);
    Atom* from = old->atoms();
    Atom* to = fresh->atoms();
    if (cache) {
        to[newCap] = from[oldCap];
        to[newCap + 1] = from[oldCap + 1];
    }
    int32_t n = 0;
    for (uint32_t i = 0; i < oldCap; i += 2) {
        Atom k = from[i];
        if (!isLive(k)) continue;
        // Slots depend on the capacity, so each live key is looked up afresh in the new block.
        int32_t j = find(k, to, newCap);
        to[j] = k;
        to[j + 1] = from[i + 1];
        n++;
    }
    // The counts moved with the words: drop the old block without releasing them.
    std::memset(from, 0, size_t(oldCap) * 8);
    gc->free(old);
    // Must precede setStorage, which copies the current flags into the new word.
    m_storage &= ~uintptr_t(kHasDeletedItems);
    setStorage(fresh);
    m_logCapacity = int32_t(log2Floor(newCap)) + 1;
    m_count = n;
    if (MemoryObserver* o = gc->getMemoryObserver()) o->onTableResized(this);
}

// Overwrites the pair with markers instead of emptying it. m_count is not lowered here; rehash
// recounts the live pairs.
void AtomHashtable::removeSlot(int32_t i) {
    AtomHashtableStorage* s = storage();
    GC* gc = GC::getGC(s);
    Atom* a = s->atoms();
    AvmCore::atomWriteBarrier(gc, s, &a[i], kDeleted);
    AvmCore::atomWriteBarrier(gc, s, &a[i + 1], kDeleted);
    m_storage |= kHasDeletedItems;
}

Atom AtomHashtable::remove(Atom key) {
    Atom* a = atoms();
    if (!a) return undefinedAtom;
    const Atom m = keyMask();
    int32_t i = find(key, a, capacity());
    if (a[i] == kEmpty || (a[i] & m) != (key & m)) return undefinedAtom;
    Atom old = a[i + 1];
    // The caller receives the value: keep it alive across the release.
    removeSlot(i);
    return old;
}

// Returns false for an absent key as well as for a marked one.
bool AtomHashtable::getEnumerable(Atom key) const {
    const Atom* a = atoms();
    if (!a) return false;
    const Atom m = keyMask();
    int32_t i = find(key, a, capacity());
    if (a[i] == kEmpty || (a[i] & m) != (key & m)) return false;
    return !isMarkedDontEnum(a[i]);
}

// The mark is bit 0 of the stored key, so a string key ending in tag 2 ends in 3 once marked. Does
// nothing for an absent key or a table without mark support.
void AtomHashtable::setEnumerable(Atom key, bool enumerable) {
    Atom* a = atoms();
    if (!a || !hasDontEnumSupport()) return;
    int32_t i = find(key, a, capacity());
    if (a[i] == kEmpty || (a[i] & ~Atom(1)) != (key & ~Atom(1))) return;
    // Marks are in the key word itself; the referent is the same, so no count change.
    a[i] = enumerable ? (a[i] & ~Atom(1)) : (a[i] | 1);
}

// Reallocates at the same capacity with two more words, so every pair keeps its slot. Atom
// pointers fetched earlier are stale afterwards; the result is null when there is no storage.
Atom* AtomHashtable::ensureEnumerationCache() {
    AtomHashtableStorage* old = storage();
    if (!old || (m_storage & kHasIterIndex)) return atoms();
    GC* gc = GC::getGC(old);
    const uint32_t cap = capacity();
    AtomHashtableStorage* fresh = allocStorage(gc, cap, true);
    std::memcpy(fresh->atoms(), old->atoms(), size_t(cap) * 8);
    // The references moved with the copy, so the old block is cleared before it is freed.
    std::memset(old->atoms(), 0, size_t(cap) * 8);
    gc->free(old);
    m_storage |= kHasIterIndex;
    setStorage(fresh);
    return fresh->atoms();
}

// First slot at or after fromSlot in the given phase, or -1.
int32_t AtomHashtable::firstInPhase(int32_t fromSlot, bool intPhase) const {
    const Atom* a = atoms();
    const int32_t cap = int32_t(capacity());
    for (int32_t i = fromSlot; i < cap; i += 2) {
        Atom k = a[i];
        if (!isLive(k)) continue;
        // Integer keys belong to the first pass and the other unmarked keys to the second.
        bool isInt = (k & 7) == kIntptrType;
        if (intPhase ? isInt : (!isInt && !isMarkedDontEnum(k))) return i;
    }
    return -1;
}

// Turns a 1-based enumeration index into a slot, or -1. With a string at slot 2 and integers at 4
// and 10, indexes 1, 2 and 3 give slots 4, 10 and 2.
int32_t AtomHashtable::locate(int32_t index) {
    if (index <= 0 || !storage()) return -1;
    const uint32_t cap = capacity();
    Atom* a = atoms();
    // The remembered slot is returned even if its entry has since been deleted, which lets a walk
    // go on from there; the recount below would skip it.
    if ((m_storage & kHasIterIndex) && a[cap] == Atom(index)) return int32_t(uint32_t(a[cap + 1]) & ~kPhase1Bit);
    int32_t n = index;
    for (int phase = 0; phase < 2; phase++)
        for (int32_t i = firstInPhase(0, phase == 0); i >= 0; i = firstInPhase(i + 2, phase == 0))
            if (--n == 0) return i;
    return -1;
}

// Takes 0 to start and returns 0 at the end, otherwise the following index. Each step stores its
// slot, so a sequential walk need not recount from the beginning.
int32_t AtomHashtable::next(int32_t index) {
    Atom* a = ensureEnumerationCache();
    if (!a) return 0;
    const uint32_t cap = capacity();
    auto remember = [&](int32_t result, int32_t slot, bool phase1) {
        a[cap] = Atom(result);
        a[cap + 1] = Atom(uint32_t(slot) | (phase1 ? kPhase1Bit : 0));
        return result;
    };
    if (index == 0) {
        int32_t s = firstInPhase(0, true);
        if (s >= 0) return remember(1, s, true);
        s = firstInPhase(0, false);
        if (s >= 0) return remember(1, s, false);
        return remember(0, 0, false);
    }
    if (uint32_t(index) > cap) return 0;
    // The walk may have deleted the entry it stands on: its slot then holds no key, so the
    // phase comes from the cache rather than from the key.
    const bool cached = a[cap] == Atom(index);
    int32_t slot = locate(index);
    // Storing index 0 retires the cache, since locate rejects that index before comparing.
    if (slot < 0) return remember(0, 0, false);
    bool inIntPhase = cached ? (uint32_t(a[cap + 1]) & kPhase1Bit) != 0 : (a[slot] & 7) == kIntptrType;
    int32_t s = -1;
    if (inIntPhase) {
        s = firstInPhase(slot + 2, true);
        if (s >= 0) return remember(index + 1, s, true);
        // The second pass starts again at slot 0 because the integer pass stepped over other keys
        // on its way.
        s = firstInPhase(0, false);
    } else {
        s = firstInPhase(slot + 2, false);
    }
    if (s >= 0) return remember(index + 1, s, false);
    return remember(0, 0, false);
}

Atom AtomHashtable::keyAt(int32_t index) {
    int32_t slot = locate(index);
    if (slot < 0) return nullStringAtom;
    Atom k = atoms()[slot];
    return hasDontEnumSupport() ? (k & ~Atom(1)) : k;
}

Atom AtomHashtable::valueAt(int32_t index) {
    int32_t slot = locate(index);
    return slot < 0 ? undefinedAtom : atoms()[slot + 1];
}

// Deleting the entry just returned by next does not disturb the walk, which resumes from the
// remembered slot. An index out of range is ignored.
void AtomHashtable::removeAt(int32_t index) {
    int32_t slot = locate(index);
    if (slot >= 0) removeSlot(slot);
}

}  // namespace corvex
