#pragma once
// What a face keeps for its OpenType lookups from one run to the next: the layout tables' bytes
// where the font sits in memory, the lookups collected for each feature list asked for, and
// each lookup's set of glyphs that can start it. Every answer is the one the tables give when
// read again; a face without the cache (memory ran out) reads them again.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct FontFace;
struct LookupCollection;
struct LayoutCache;

// Null when the face has no layout tables or memory runs out; no status either way.
LayoutCache* CreateLayoutCache(FontEngineAllocator* allocator, FontFace* face);
void DestroyLayoutCache(LayoutCache* cache);

// The face's GSUB, GPOS or GDEF reader with its bytes when they stay in memory.
TableBytes LayoutTableBytes(const FontFace* face, FontTableReader* table);

// The lookups of the features asked for in the script and language system, collected once per
// distinct request; null (status set) when they cannot be read. The cache keeps the collection
// unless *owned comes back true, when the caller destroys it.
const LookupCollection* CollectFaceLookups(FontFace* face, EngineStatus* status, FontTableReader* table,
                                           uint32_t scriptTag, uint32_t languageTag, int addVert,
                                           const uint32_t* featureTags, uint32_t count, bool* owned);

// The glyphs that can start the lookup at the table offset: *words 64-bit words of bits by
// glyph id (glyphs past them cannot start it). Built by build on first use, which returns false
// when the lookup's first glyphs cannot be told; then, and without a cache, null.
// With a subtable index, the glyphs that can start that subtable of the lookup.
using DigestBuilder = bool (*)(void* context, uint64_t** bits, uint32_t* words, FontEngineAllocator* allocator);
const uint64_t* LookupDigest(FontFace* face, bool gsub, uint32_t lookupOffset, uint32_t* words, DigestBuilder build,
                             void* context, int32_t subtable = -1);

// A class definition or a coverage read whole: glyphs first to first + count - 1 have the
// values listed (classes; coverage indexes, 0xFFFF where a glyph is not covered), every other
// glyph class 0 or no coverage index. A table stays where it is until the face goes.
struct GlyphTable {
    uint32_t first, count;
    const uint16_t* values;
};
using ClassTable = GlyphTable;
using CoverageTable = GlyphTable;

// The class definition at the offset in one of the face's layout tables, read on first use;
// null without a cache or when the definition cannot be read whole (then the table is read for
// each glyph, and reports its own errors).
const ClassTable* CachedClasses(FontFace* face, const TableBytes& table, uint32_t classDef);
// GDEF's glyph class definition, as CachedClasses gives it, found once for the face's own GDEF
// (every run asks); null as well when gdef has no class definition or it cannot be read.
const ClassTable* CachedGlyphClasses(FontFace* face, const TableBytes& gdef);
// The same for a coverage, also null when it spans too many glyph ids to keep.
const CoverageTable* CachedCoverage(FontFace* face, const TableBytes& table, uint32_t coverage);

inline uint32_t ValueOf(const GlyphTable& t, uint32_t glyph, uint32_t otherwise) {
    return glyph - t.first < t.count ? t.values[glyph - t.first] : otherwise;
}
inline uint32_t ClassOf(const ClassTable& t, uint32_t glyph) { return ValueOf(t, glyph, 0); }
inline uint32_t CoverageOf(const CoverageTable& t, uint32_t glyph) { return ValueOf(t, glyph, 0xFFFF); }

}  // namespace fontengine
