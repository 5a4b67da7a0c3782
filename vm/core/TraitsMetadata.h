// Where the metadata lists of a type's declarations lie in its block: one position per
// slot and per dispatch id, rebuilt from the bytecode on demand like the bindings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/exec/RecentObjectCache.h"

namespace corvex {

class PoolObject;
class Traits;

class TraitsMetadata : public CachedObject {
public:
    // Builds the record of t, points t's weak reference at it and keeps it in the core's
    // cache of recent metadata.
    static TraitsMetadata* build(Traits* t);

    ~TraitsMetadata() override {}
    bool gcTrace(GC* gc, size_t cursor) override;

    // The metadata list of a slot or dispatch id (a setter's is at its id + 1): from this
    // record through its bases while the index is inside a record's range, the first that
    // has one answers, with its pool. Null (and a null pool) when none does, so a
    // redeclaration without metadata reports what it redeclares.
    const uint8_t* getSlotMetadataPos(uint32_t slot, PoolObject** poolOut) const;
    const uint8_t* getMethodMetadataPos(uint32_t id, PoolObject** poolOut) const;

    TraitsMetadata* const base;
    PoolObject* const pool;
    const uint32_t slotCount;
    const uint32_t methodCount;
    const uint8_t* const classMetadataPos;

private:
    TraitsMetadata(TraitsMetadata* base, PoolObject* pool, uint32_t slotCount, uint32_t methodCount,
                   const uint8_t* classMetadataPos)
        : base(base), pool(pool), slotCount(slotCount), methodCount(methodCount), classMetadataPos(classMetadataPos) {}
    const uint8_t** positions() const {
        return reinterpret_cast<const uint8_t**>(const_cast<TraitsMetadata*>(this) + 1);
    }
    const uint8_t** slotPositions() const { return positions(); }
    const uint8_t** methodPositions() const { return positions() + slotCount; }
};

}  // namespace corvex
