// Releasing a counted reference from a destructor or a store.
#pragma once

#include "gc/RCObject.h"

namespace corvex {

// A referent that is unmarked while its collector sweeps dies in the same sweep and may
// be finalized already: its count no longer matters and must not be touched.
inline void releaseCounted(const void* object) {
    if (!object) return;
    RCObject* o = static_cast<RCObject*>(const_cast<void*>(object));
    GC* gc = GC::getGC(o);
    if (gc->isSweeping() && !GC::isMarked(o)) return;
    o->decrementRef();
}

}  // namespace corvex
