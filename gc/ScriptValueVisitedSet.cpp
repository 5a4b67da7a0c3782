/*
 * Open-addressing hash table relating addresses to words. Put looks the key up through find, then
 * inserts, calling Grow when the table fills; Grow moves live slots to fresh storage and so sheds
 * the deleted marks. A Slot pointer therefore holds only until the next rebuild. Nothing here
 * locks, so callers must serialize access.
 */
#include "gc/ScriptValueVisitedSet.h"

#include <cstdlib>

namespace corvex {

// Must hand out zeroed memory that std::free accepts: a zero key marks a slot empty.
ScriptValueVisitedSet::SlotAllocator ScriptValueVisitedSet::slotAllocator = std::calloc;

namespace {
ScriptValueVisitedSet::Slot* newSlots(uint32_t capacity) {
    return static_cast<ScriptValueVisitedSet::Slot*>(
        ScriptValueVisitedSet::slotAllocator(capacity, sizeof(ScriptValueVisitedSet::Slot)));
}
}

bool ScriptValueVisitedSet::init(uint32_t initialCapacity) {
    slots = newSlots(initialCapacity);
    capacity = slots ? initialCapacity : 0;
    entries = deleted = 0;
    return slots != nullptr;
}

void ScriptValueVisitedSet::destroy() {
    std::free(slots);
    slots = nullptr;
    capacity = entries = deleted = 0;
}

// Growing steps reach every slot of a power-of-two table: from slot 5 of 16 come 6, 8, 11, 15.
// Deleted slots are passed over, since the key may lie beyond them.
ScriptValueVisitedSet::Slot* ScriptValueVisitedSet::find(uintptr_t key) const {
    if (!capacity) return nullptr;
    uint32_t mask = capacity - 1;
    uint32_t i = hash(key) & mask;
    for (uint32_t step = 1; step <= capacity; step++) {
        Slot* s = &slots[i];
        if (s->key == key) return s;
        if (s->key == kEmpty) return nullptr;
        i = (i + step) & mask;
    }
    return nullptr;
}

void ScriptValueVisitedSet::Grow(ScriptValueVisitedSet* t, bool skipWhenAborting) {
    (void)skipWhenAborting;   // the page heap's abort state does not reach this table's storage
    uint32_t live = t->entries - t->deleted;
    uint32_t cap = t->capacity;
    // At capacity 16, 12 live entries give 32, while 5 live and 7 deleted stay at 16; capacity 64
    // with 12 live halves to 32.
    if (cap < live * 2) cap *= 2;
    else if (cap > kInitialCapacity && live * 5 < cap) cap /= 2;
    if (cap < kInitialCapacity) cap = kInitialCapacity;
    Slot* fresh = newSlots(cap);
    // The old table stays intact and usable.
    if (!fresh) return;
    uint32_t mask = cap - 1;
    for (uint32_t j = 0; j < t->capacity; j++) {
        const Slot& s = t->slots[j];
        if (s.key <= kDeleted) continue;
        uint32_t i = hash(s.key) & mask;
        for (uint32_t step = 1; fresh[i].key != kEmpty; step++) i = (i + step) & mask;
        fresh[i] = s;
    }
    std::free(t->slots);
    t->slots = fresh;
    t->capacity = cap;
    t->entries = live;
    t->deleted = 0;
}

bool ScriptValueVisitedSet::Put(ScriptValueVisitedSet* t, uintptr_t key, uintptr_t value) {
    if (Slot* s = t->find(key)) {
        s->value = value;
        return true;
    }
    // Rebuilt once three quarters of the slots are taken (deleted ones count: they lengthen
    // probe paths as live ones do).
    if (t->entries * 4 >= t->capacity * 3) {
        Grow(t, false);
        // A table that could not grow keeps one empty slot, so that every probe path ends.
        if (t->entries + 1 >= t->capacity) return false;
    }
    uint32_t mask = t->capacity - 1;
    uint32_t i = hash(key) & mask;
    Slot* firstDeleted = nullptr;
    for (uint32_t step = 1;; step++) {
        Slot* s = &t->slots[i];
        if (s->key == kDeleted && !firstDeleted) firstDeleted = s;
        if (s->key == kEmpty) break;
        i = (i + step) & mask;
    }
    if (firstDeleted) {
        // The reused slot is already counted in entries, so only deleted changes.
        t->deleted--;
        *firstDeleted = {value, key};
    } else {
        t->slots[i] = {value, key};
        t->entries++;
    }
    return true;
}

}  // namespace corvex
