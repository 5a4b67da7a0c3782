// The VM's inline open-addressing table from atom keys to atom values: two words in
// its owner, pointing at a collected storage block of key/value pairs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"

namespace corvex {

class Toplevel;

// The storage block: a vtable word, the atoms, and optionally two enumeration-cache words.
class AtomHashtableStorage : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::ExactlyTraced;
    ~AtomHashtableStorage() override {}
    bool gcTrace(GC* gc, size_t cursor) override;
    Atom* atoms() { return reinterpret_cast<Atom*>(this + 1); }
    // The largest power of two of atom words the block holds (cache words excluded).
    uint32_t tracedAtomCount() const;
};

class AtomHashtable {
public:
    enum : uintptr_t { kDontEnumSupport = 1, kHasDeletedItems = 2, kHasIterIndex = 4, kFlagMask = 7 };
    static constexpr Atom kEmpty = 0;
    static constexpr Atom kDeleted = undefinedAtom;
    static constexpr uint32_t kMaxCapacityWords = 0x8000000;

    AtomHashtable() = default;
    AtomHashtable(const AtomHashtable&) = delete;
    AtomHashtable& operator=(const AtomHashtable&) = delete;

    void initialize(GC* gc, int32_t capacity);
    void destroy();

    // The slot pair of key, or the empty one where it would go: open addressing with a
    // growing step. Inline: the property caches probe with it.
    int32_t find(Atom key, const Atom* atoms, uint32_t capacity) const {
        const uint32_t mask = capacity ? (capacity - 1) & ~1u : 0xFFFFFFFEu;
        const Atom m = keyMask();
        uint32_t slot = (uint32_t(key) >> 2) & mask;
        Atom k = atoms[slot];
        if (k == kEmpty || (k & m) == (key & m)) [[likely]]
            return int32_t(slot);
        uint32_t step = 16;
        for (;;) {
            slot = (slot + step) & mask;
            k = atoms[slot];
            if (k == kEmpty || (k & m) == (key & m)) return int32_t(slot);
            step += 2;
        }
    }
    // Where the value of the live key lies, or null (a table without storage has none).
    Atom* valueOf(Atom key) const {
        AtomHashtableStorage* s = storage();
        if (!s) return nullptr;
        Atom* a = s->atoms();
        const int32_t i = find(key, a, capacity());
        if (a[i] == kEmpty || ((a[i] ^ key) & keyMask()) || a[i + 1] == 0) return nullptr;
        return &a[i + 1];
    }
    Atom get(Atom key) const;
    bool put(Atom key, Atom value);
    bool add(Atom key, Atom value, Toplevel* toplevel = nullptr);
    Atom remove(Atom key);
    bool contains(Atom key) const;
    bool getEnumerable(Atom key) const;
    void setEnumerable(Atom key, bool enumerable);
    int32_t next(int32_t index);
    Atom keyAt(int32_t index);
    Atom valueAt(int32_t index);
    void removeAt(int32_t index);
    Atom* ensureEnumerationCache();

    // Flag bits the owner sets (DontEnum support, enumeration cache).
    void setFlags(uintptr_t f) { m_storage |= f & kFlagMask; }
    bool hasDontEnumSupport() const { return m_storage & kDontEnumSupport; }
    bool hasDeletedItems() const { return m_storage & kHasDeletedItems; }
    bool hasEnumerationCache() const { return m_storage & kHasIterIndex; }
    // Four fifths of the pairs occupied, counting the next key.
    bool isFull() const { return 5u * uint32_t(m_count + 1) >= 2u * capacity(); }
    // Rehashes: in place when deleted entries exist, else at twice the capacity.
    void grow(Toplevel* toplevel);
    int32_t count() const { return m_count; }
    uint32_t capacity() const { return m_logCapacity ? 1u << (m_logCapacity - 1) : 0; }
    // The capacity's code (0: no storage), which equal tables share: an index below one
    // table's capacity is below the other's.
    int32_t capacityCode() const { return m_logCapacity; }
    // Where compiled code finds the storage word (its flag bits below the block's
    // address), the capacity's code, and the first atom in the block.
    static size_t storageOffset();
    static size_t capacityCodeOffset();
    static constexpr size_t kAtomsOffset = sizeof(AtomHashtableStorage);
    AtomHashtableStorage* storage() const {
        return reinterpret_cast<AtomHashtableStorage*>(m_storage & ~kFlagMask);
    }
    Atom* atoms() const { return storage() ? storage()->atoms() : nullptr; }
    // For the owner's tracer: the storage block.
    void gcTrace(GC* gc) const { gc->markItem(storage()); }

private:
    Atom keyMask() const { return hasDontEnumSupport() ? ~Atom(1) : ~Atom(0); }
    bool isMarkedDontEnum(Atom k) const { return hasDontEnumSupport() && (k & 1); }
    static bool isLive(Atom k) { return k != kEmpty && k != kDeleted; }
    AtomHashtableStorage* allocStorage(GC* gc, uint32_t words, bool withCache);
    void setStorage(AtomHashtableStorage* s);
    void rehash(uint32_t newCapacity);
    int32_t locate(int32_t index);
    int32_t firstInPhase(int32_t fromSlot, bool intPhase) const;
    void removeSlot(int32_t slot);

    uintptr_t m_storage = 0;
    int32_t m_count = 0;
    int32_t m_logCapacity = 0;
};

}  // namespace corvex
