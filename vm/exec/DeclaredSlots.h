// The slots, constants and classes a type declares, with the value each starts with: what
// an initializer gives the receiver before its body runs.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

class Toplevel;

// Calls f(slot index, declared type, first value) for every slot, constant and class that
// t declares, until f answers false; the first value is the declared default, undefined
// without one, and null for a class.
template <class F>
void forEachDeclaredSlot(Traits* t, Toplevel* toplevel, F f) {
    TraitsBindings* b = t->getTraitsBindings();
    if (!b || b->slotCount == 0) return;
    PoolObject* pool = t->pool();
    SlotNumbering numbering(b->base, pool);
    TraitListReader list(t);
    TraitDeclaration d;
    while (list.next(d)) {
        if (!d.isSlotLike()) continue;
        const uint32_t index = numbering.indexOf(d);
        if (index >= b->slotCount) continue;
        Traits* type = b->getSlotType(index);
        Atom value;
        if (d.kind() == TRAIT_Class) value = nullObjectAtom;
        else if (d.valueIndex) value = pool->getDefaultValue(toplevel, d.valueIndex, d.valueKind, type);
        else value = undefinedAtom;
        if (!f(index, type, value)) return;
    }
}

}  // namespace corvex
