#include "vm/core/VTable.h"

#include <algorithm>
#include <new>

#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"

namespace corvex {

namespace {

// Method environments traced per step, so that one huge table does not hold up an
// incremental slice.
constexpr uint32_t kTraceStep = 250;

}  // namespace

VTable* VTable::create(AvmCore* core, Traits* traits, VTable* base, Toplevel* toplevel) {
    const TraitsBindings* b = traits->getTraitsBindings();
    const uint32_t count = b ? b->methodCount : 0;
    const uint64_t extra = uint64_t(std::max<uint32_t>(count, 1)) * sizeof(MethodEnv*);
    if (extra >= (uint64_t(1) << 31)) GCHeap::abortObjectTooLarge();
    void* mem = core->getGC()->allocExtra(sizeof(VTable), size_t(extra), kAllocFlags);
    return ::new (mem) VTable(traits, base, toplevel, count);
}

VTable::VTable(Traits* traits, VTable* base, Toplevel* toplevel, uint32_t methodCount)
    : toplevel(toplevel),
      base(base),
      traits(traits),
      createInstance(base ? base->createInstance : ClassClosure::impossibleCreateInstanceProc),
      methodCount(methodCount) {}

// The fields stay readable: objects of this type that die in the same sweep still reach
// their traits through them.
VTable::~VTable() {}

bool VTable::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(toplevel);
        gc->markItem(init);
        gc->markItem(base);
        gc->markItem(ivtable);
        gc->markItem(traits);
        for (void* entry : interfaceTable) gc->markItem(entry);
    }
    const uint64_t first = uint64_t(cursor) * kTraceStep;
    if (first >= methodCount) return false;
    const uint32_t last = uint32_t(std::min<uint64_t>(methodCount, first + kTraceStep));
    MethodEnv** envs = methods();
    for (uint32_t i = uint32_t(first); i < last; i++) gc->markItem(envs[i]);
    return last < methodCount;
}

AvmCore* VTable::core() const { return traits->core(); }

}  // namespace corvex
