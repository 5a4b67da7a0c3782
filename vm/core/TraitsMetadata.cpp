/*
 * Records, for each slot and dispatch id of a type, where its metadata list lies in the bytecode,
 * and answers lookups along the base chain. A build takes its table sizes from the type's
 * bindings, then walks the declarations again to fill the positions. Only a type's own
 * declarations go in its record; inherited ones are found through the base record, which is built
 * first when absent.
 */
#include "vm/core/TraitsMetadata.h"

#include <new>

#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {
// The positions point into the block's bytes, which the pool keeps: nothing in them is
// a collected pointer.
constexpr uint32_t kMetadataAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                         GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
}  // namespace

bool TraitsMetadata::gcTrace(GC* gc, size_t) {
    // Marking the base keeps the whole chain of records alive, which the lookups walk without
    // rebuilding anything.
    gc->markItem(base);
    gc->markItem(pool);
    return false;
}

const uint8_t* TraitsMetadata::getSlotMetadataPos(uint32_t slot, PoolObject** poolOut) const {
    for (const TraitsMetadata* r = this; r && slot < r->slotCount; r = r->base) {
        if (const uint8_t* pos = r->slotPositions()[slot]) {
            *poolOut = r->pool;
            return pos;
        }
    }
    *poolOut = nullptr;
    return nullptr;
}

const uint8_t* TraitsMetadata::getMethodMetadataPos(uint32_t id, PoolObject** poolOut) const {
    for (const TraitsMetadata* r = this; r && id < r->methodCount; r = r->base) {
        if (const uint8_t* pos = r->methodPositions()[id]) {
            *poolOut = r->pool;
            return pos;
        }
    }
    *poolOut = nullptr;
    return nullptr;
}

TraitsMetadata* TraitsMetadata::build(Traits* t) {
    AvmCore* core = t->core();
    if (core->isVerbose(AvmCore::kVerboseTraits))
        core->console.write("Generate TraitsMetadata for ").writeTraits(t).write("\n");
    TraitsBindings* bindings = t->getTraitsBindings();
    TraitsMetadata* baseMetadata = t->base() ? t->base()->getTraitsMetadata() : nullptr;
    // Summed in 64 bits, so two large 32-bit counts cannot wrap and slip under the size limit.
    const uint64_t entries = uint64_t(bindings->slotCount) + bindings->methodCount;
    if (entries * sizeof(void*) >= (uint64_t(1) << 31)) GCHeap::abortObjectTooLarge();
    void* mem = core->getGC()->allocExtra(sizeof(TraitsMetadata), size_t(entries * sizeof(void*)), kMetadataAllocFlags);
    TraitsMetadata* md = ::new (mem)
        TraitsMetadata(baseMetadata, t->pool(), bindings->slotCount, bindings->methodCount, t->metadataPosition);

    SlotNumbering numbering(bindings->base, t->pool());
    TraitListReader list(t);
    TraitDeclaration d;
    while (list.next(d)) {
        uint32_t index = 0xFFFFFFFFu;
        const uint8_t** into = nullptr;
        if (d.isSlotLike()) {
            // Runs even for a declaration without metadata, because it advances the numbering;
            // skipping one would shift the slots after it.
            index = numbering.indexOf(d);
            into = md->slotPositions();
            if (index >= md->slotCount) continue;
        } else if (d.isMethodLike() && d.metadata) {
            Multiname m;
            t->pool()->resolveQName(d.name, m, nullptr);
            Namespace* ns = TraitsBindings::bindingNamespace(core, m);
            // Dispatch ids are not in the declaration, so the method is looked up by name in the
            // finished bindings.
            const Binding b = ns ? bindings->findBinding(m.name, ns) : 0;
            if (!bindingIsAccessor(b) && bindingKind(b) != BKIND_METHOD) continue;
            // An accessor pair shares one binding: with id 4, the getter's position goes to 4 and
            // the setter's to 5.
            index = bindingId(b) + (d.kind() == TRAIT_Setter ? 1 : 0);
            into = md->methodPositions();
            if (index >= md->methodCount) continue;
        }
        if (into && d.metadata) into[index] = d.metadata;
    }

    // The record is published only once its positions are filled.
    t->setBuiltMetadata(md);
    core->metadataCache()->add(md);
    return md;
}

// ---- the type's side

TraitsMetadata* Traits::getTraitsMetadata() {
    if (TraitsMetadata* md = builtMetadata()) return md;
    return TraitsMetadata::build(this);
}

}  // namespace corvex
