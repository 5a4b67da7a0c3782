#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

// Pointer-keyed open-addressing table of {value, key} slots. Key 0 marks an
// empty slot, key 1 a deleted one. Used where a table keyed by addresses must
// not hold its keys alive (the collector's weak references).
class ScriptValueVisitedSet {
public:
    struct Slot {
        uintptr_t value;
        uintptr_t key;
    };
    static constexpr uintptr_t kEmpty = 0;
    static constexpr uintptr_t kDeleted = 1;
    static constexpr uint32_t kInitialCapacity = 16;

    // Starts empty at the given capacity (a power of two); false when no storage
    // was had.
    bool init(uint32_t initialCapacity = kInitialCapacity);
    // Frees the storage; the table is then empty and its next Put allocates.
    void destroy();

    // Updates or inserts; false when the table had to grow and could not.
    static bool Put(ScriptValueVisitedSet* table, uintptr_t key, uintptr_t value);
    // Rebuilds at a capacity fitting the live entries (see the .cpp).
    static void Grow(ScriptValueVisitedSet* table, bool skipWhenAborting);

    // Slot holding the key, or null.
    Slot* find(uintptr_t key) const;
    void remove(Slot* slot) {
        slot->key = kDeleted;
        slot->value = 0;
        deleted++;
    }
    // Rebuilds smaller when few live entries remain.
    void shrinkIfSparse() {
        if ((entries - deleted) * 5 < capacity) Grow(this, false);
    }
    template <class F> void forEach(F f) {
        for (uint32_t i = 0; i < capacity; i++)
            if (slots[i].key > kDeleted) f(&slots[i]);
    }

    uint32_t liveEntries() const { return entries - deleted; }
    uint32_t getCapacity() const { return capacity; }

    static uint32_t hash(uintptr_t key) { return uint32_t((key >> 3) ^ (key << 29)); }

    // Where slot storage comes from (calloc's contract); tests put a failing one here to
    // reach the paths of a table that cannot grow.
    using SlotAllocator = void* (*)(size_t count, size_t size);
    static SlotAllocator slotAllocator;

private:
    Slot* slots = nullptr;
    uint32_t capacity = 0;
    uint32_t entries = 0;   // occupied slots, deleted ones included
    uint32_t deleted = 0;
};

}  // namespace corvex
