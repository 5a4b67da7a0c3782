// Interface method tables: filled lazily, one slot at a time, on the first call that
// goes through the slot.
#include "vm/exec/ImtResolver.h"

#include <new>
#include <vector>

#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"

namespace corvex {
namespace {

constexpr uint32_t kSlots = uint32_t(VTable::kInterfaceTableSize);

uint32_t slotOf(InterfaceMethodId iid) { return uint32_t(iid % kSlots); }

// The address of the MethodInfo serves as the interface method's id, and its remainder in slotOf
// picks the slot.
InterfaceMethodId idOf(const MethodInfo* m) { return reinterpret_cast<InterfaceMethodId>(m); }

// Gaps of the entries' Shell sort, smallest first.
const uint32_t kGaps[] = {1,      4,      9,       20,      46,      103,      233,      525,
                          1182,   2660,   5985,    13467,   30301,   68178,    153401,   345152,
                          776591, 1747331, 3931496, 8845866, 19903198, 44782196, 100759940, 226709866};

// The interface methods that the class of vtable declares for one slot, with the
// dispatch ids its own bindings give them.
std::vector<ImtConflictTable::Entry> buildImtEntries(VTable* vtable, uint32_t slot) {
    std::vector<ImtConflictTable::Entry> list;
    Traits* traits = vtable->traits;
    // A class without interfaces of its own yields an empty list, which sends the lookup on to its
    // base classes.
    if (!(traits->flags & Traits::kOwnInterfaces)) return list;
    TraitsBindings* own = traits->getTraitsBindings();
    for (Traits* const* p = traits->secondarySupertypes(); p && *p; p++) {
        Traits* iface = *p;
        if (!iface->isInterface()) continue;
        TraitsBindings* ib = iface->getTraitsBindings();
        if (ib->mode != TraitsBindings::kFull) ib = TraitsBindings::build(iface, nullptr, TraitsBindings::kFull);
        const MultinameHashtable* members = ib->table;
        for (int32_t i = members->next(0); i; i = members->next(i)) {
            const Binding b = Binding(members->valueAt(i));
            const uint32_t kind = bindingKind(b);
            const uint32_t id = bindingId(b);
            const Binding mine = own->findBinding(members->keyAt(i), members->nsAt(i));
            const uint32_t myId = bindingId(mine);
            // A GETSET binding passes both this test and the next: the getter is at id and the
            // setter at id + 1, in the interface and in the class alike. With id 6 and myId 10,
            // interface method 6 maps to 10 and 7 to 11.
            if (kind == BKIND_METHOD || kind == BKIND_GET || kind == BKIND_GETSET) {
                MethodInfo* m = id < ib->methodCount ? ib->getMethod(id) : nullptr;
                if (m && slotOf(idOf(m)) == slot) list.insert(list.begin(), {idOf(m), myId});
            }
            if (kind == BKIND_SET || kind == BKIND_GETSET) {
                MethodInfo* m = id + 1 < ib->methodCount ? ib->getMethod(id + 1) : nullptr;
                if (m && slotOf(idOf(m)) == slot) list.insert(list.begin(), {idOf(m), myId + 1});
            }
        }
    }
    return list;
}

void storeSlot(VTable* vtable, uint32_t slot, void* entry) {
    GC::writeBarrier(vtable->core()->getGC(), vtable, &vtable->interfaceTable[slot], entry);
}

}  // namespace

// A slot is untyped and may hold a thunk or a method environment; the dynamic_cast tells them
// apart. Null means an environment or an empty slot.
ImtThunk* ImtThunk::asThunk(void* slotEntry) {
    return dynamic_cast<ImtThunk*>(static_cast<GCFinalizedObject*>(slotEntry));
}

ImtResolver* ImtResolver::create(GC* gc, VTable* vtable) {
    return ::new (gc->alloc(sizeof(ImtResolver), kAllocFlags)) ImtResolver(vtable);
}

bool ImtResolver::gcTrace(GC* gc, size_t) {
    gc->markItem(vtable);
    return false;
}

ImtConflictTable* ImtConflictTable::create(GC* gc, uint32_t count) {
    const size_t bytes = sizeof(ImtConflictTable) + size_t(count) * sizeof(Entry);
    return ::new (gc->alloc(bytes, GCAllocFlags::Zero | GCAllocFlags::Finalized)) ImtConflictTable(count);
}

void ImtConflictTable::sort() {
    Entry* e = entries();
    const uint32_t n = m_count;
    // Starts at the largest gap below n: 5 entries use the gaps 4 and 1. The last pass, with gap
    // 1, is a plain insertion sort and completes the order.
    int32_t g = int32_t(sizeof kGaps / sizeof kGaps[0]) - 1;
    while (g > 0 && kGaps[g] >= n) g--;
    for (; g >= 0; g--) {
        const uint32_t gap = kGaps[g];
        for (uint32_t i = gap; i < n; i++) {
            const Entry key = e[i];
            uint32_t j = i;
            while (j >= gap && e[j - gap].iid > key.iid) {
                e[j] = e[j - gap];
                j -= gap;
            }
            e[j] = key;
        }
    }
}

uintptr_t ImtConflictTable::find(InterfaceMethodId iid) const {
    const Entry* e = entries();
    // Finds the first entry whose iid is not below the wanted one, so the table must be sorted and
    // contain iid. With ids 10, 20, 30 and iid 20, hi drops to 1, then lo rises to 1, and entry 1
    // answers.
    uint32_t lo = 0, hi = m_count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (e[mid].iid < iid) lo = mid + 1;
        else hi = mid;
    }
    return e[lo].dispId;
}

void ExecMgr::notifyVTableResolved(VTable* vtable) {
    if (config().runMode == kInterpretAll) return;
    // One resolver serves all slots of the vtable, because the slot number is worked out again at
    // each lookup.
    ImtResolver* resolver = ImtResolver::create(m_core->getGC(), vtable);
    for (uint32_t i = 0; i < kSlots; i++) storeSlot(vtable, i, resolver);
}

bool ExecMgr::resolveImtSlot(VTable* vtable, uint32_t slot) {
    std::vector<ImtConflictTable::Entry> list = buildImtEntries(vtable, slot);
    if (list.empty()) return false;
    if (list.size() == 1) {
        storeSlot(vtable, slot, vtable->method(uint32_t(list[0].dispId)));
        return true;
    }
    ImtConflictTable* table = ImtConflictTable::create(m_core->getGC(), uint32_t(list.size()));
    for (size_t i = 0; i < list.size(); i++) table->entries()[i] = list[i];
    // Must happen before any lookup, as find depends on ascending ids.
    table->sort();
    storeSlot(vtable, slot, table);
    return true;
}

void ExecMgr::resolveImtSlotFromBase(VTable* vtable, uint32_t slot) {
    std::vector<VTable*> chain;
    chain.reserve(128);
    VTable* base = vtable;
    // Climbs until a base's slot is resolved already or can be resolved from that base's own
    // interfaces. If C extends B, B extends A and just A declares the interface, chain holds C and
    // B, and base ends at A.
    for (;;) {
        chain.push_back(base);
        base = base->base;
        if (!base) break;
        ImtThunk* t = ImtThunk::asThunk(base->interfaceTable[slot]);
        if (!t || t->kind != ImtThunk::kResolver) break;
        if (resolveImtSlot(base, slot)) break;
    }
    if (!base) return;
    // Runs from the vtable nearest the base down to the first one, since each copies from its
    // direct base, which must be filled by then.
    for (size_t k = chain.size(); k-- > 0;) {
        VTable* derived = chain[k];
        VTable* from = derived->base;
        void* entry = from->interfaceTable[slot];
        // A conflict table is shared as it is, because it holds dispatch ids; an environment has
        // to be exchanged for the derived vtable's own.
        if (!ImtThunk::asThunk(entry)) {
            // The base's own environment at dispatch id j: the derived class may override j.
            for (uint32_t j = 0; j < from->methodCount; j++) {
                if (from->methods()[j] == entry) {
                    entry = derived->method(j);
                    break;
                }
            }
        }
        storeSlot(derived, slot, entry);
    }
}

MethodEnv* ExecMgr::findInterfaceMethod(VTable* vtable, MethodInfo* iface) {
    const InterfaceMethodId iid = idOf(iface);
    const uint32_t slot = slotOf(iid);
    ImtThunk* t = ImtThunk::asThunk(vtable->interfaceTable[slot]);
    if (t && t->kind == ImtThunk::kResolver) {
        VTable* owner = static_cast<ImtResolver*>(t)->vtable;
        if (!resolveImtSlot(owner, slot)) resolveImtSlotFromBase(owner, slot);
        // Resolving may have replaced the entry, so the slot is read again. If the resolver is
        // still there, no class answered and the result is null.
        t = ImtThunk::asThunk(vtable->interfaceTable[slot]);
    }
    if (!t) return static_cast<MethodEnv*>(vtable->interfaceTable[slot]);
    if (t->kind != ImtThunk::kConflictTable) return nullptr;
    // The dispatch id is looked up in the receiver's own vtable, so an override is found even
    // through a table shared with a base.
    return vtable->method(uint32_t(static_cast<ImtConflictTable*>(t)->find(iid)));
}

}  // namespace corvex
