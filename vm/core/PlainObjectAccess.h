// The own table of a plain object read and written in place, for the property caches of
// the interpreter and of compiled code: the answer the virtual operations would give,
// without them. Only for objects that isPlainDynamic says are plain.
#pragma once

#include "vm/core/AtomHashtable.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Traits.h"

namespace corvex {

inline Atom* ScriptObject::plainOwnValue(uint32_t tableOffset, Atom key) const {
    return reinterpret_cast<const AtomHashtable*>(slotBase() + tableOffset)->valueOf(key);
}

// The kept index's test inline at every site (the search is too large to be inlined with it,
// which would leave the test behind a call).
__attribute__((always_inline)) inline Atom* ScriptObject::plainOwnValue(uint32_t tableOffset, Atom key,
                                                                         int32_t* index, int32_t* code) const {
    const AtomHashtable* table = reinterpret_cast<const AtomHashtable*>(slotBase() + tableOffset);
    // A code kept is that of a table with storage (so its atoms need no test); none kept
    // is -1, no table's code.
    if (table->capacityCode() == *code) [[likely]] {
        Atom* pair = table->storage()->atoms() + *index;
        if (pair[0] == key && pair[1] != 0) [[likely]]
            return pair + 1;
    }
    return plainOwnValueSearched(tableOffset, key, index, code);
}

// The hit loads the value with the key, and a live key's value is never 0.
__attribute__((always_inline)) inline Atom ScriptObject::plainOwnAtom(uint32_t tableOffset, Atom key, int32_t* index,
                                                                      int32_t* code) const {
    const AtomHashtable* table = reinterpret_cast<const AtomHashtable*>(slotBase() + tableOffset);
    if (table->capacityCode() == *code) [[likely]] {
        const Atom* pair = table->storage()->atoms() + *index;
        const Atom value = pair[1];
        if (pair[0] == key && value != 0) [[likely]]
            return value;
    }
    const Atom* v = plainOwnValueSearched(tableOffset, key, index, code);
    return v ? *v : 0;
}

// Inline at every site: the test of the common store costs less than the call.
__attribute__((always_inline)) inline void ScriptObject::setPlainOwnValue(uint32_t tableOffset, Atom* where,
                                                                          Atom value) {
    // An integer or a Boolean over a value that holds no count needs no barrier.
    if (atomKind(value) - kBooleanType <= 1 && !atomIsCounted(*where)) {
        *where = value;
        return;
    }
    const AtomHashtable* table = reinterpret_cast<const AtomHashtable*>(slotBase() + tableOffset);
    AvmCore::atomWriteBarrier(gc(), table->storage(), where, value);
}

}  // namespace corvex
