#pragma once
// Pair kerning from the kern table (both its older and its newer layout), for fonts without
// GPOS positioning.
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct KerningSubtable {
    uint32_t format;
    uint32_t offset;
    uint32_t data;        // 0 when the subtable is not used
    int32_t highestPair;  // pair count - 1, or -1 for format 2
};

struct Kerning {
    FontEngineAllocator* allocator;
    FontTableReader* reader;
    uint32_t count;
    KerningSubtable* subtables;
};

// Null without a status when the table has no horizontal pair subtable.
Kerning* CreateKerning(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* kern);
void DestroyKerning(Kerning* kerning);
// The sum of the pair's values in every used subtable.
int32_t KerningPairValue(EngineStatus* status, Kerning* kerning, uint32_t left, uint32_t right);

}  // namespace fontengine
