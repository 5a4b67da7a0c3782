// Vtables for the native object classes of tests: a type whose instance record is the
// whole C++ object, with no slots and no base.
#pragma once

#include <cstdint>

#include "vm/core/AvmCore.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

namespace corvex {

class Toplevel;

inline VTable* newNativeTestVTable(AvmCore* core, Toplevel* toplevel, uint16_t instanceSize, const char* name) {
    Traits* t = Traits::newTraits(core, nullptr, nullptr, instanceSize, 0, nullptr, TRAITSTYPE_INSTANCE);
    t->setName(core->internStringLatin1(name), core->getPublicNamespace());
    t->totalSize = instanceSize;
    return VTable::create(core, t, nullptr, toplevel);
}

// The vtable of objects on gc's core.
inline VTable* newNativeTestVTable(GC* gc, uint16_t instanceSize, const char* name) {
    return newNativeTestVTable(static_cast<AvmCore*>(gc->getAttachedCore()), nullptr, instanceSize, name);
}

}  // namespace corvex
