#pragma once
// The GSUB and GPOS lookups applied to a glyph run: the features of a script and language
// system are selected, their lookups collected in lookup-list order and run over a range of
// the run, substituting glyphs and adjusting positions. The shaping code decides which
// features apply to which characters; a filter it passes can veto any single action.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/GlyphRun.h"

namespace fontengine {

struct FontFace;
struct GlyphTable;
struct GlyphClassSummary;

// Called before every substitution or positioning with the run positions the action touches
// and the positions (in the caller's feature list) of the features that asked for the lookup;
// 0 vetoes the action. A null function allows everything.
struct FeatureFilter {
    int (*Allow)(void* context, GlyphRun* run, const int32_t* indexes, int32_t count, const uint32_t* featurePositions,
                 int32_t positionCount);
    void* context;
};

struct FeatureEntry {
    uint32_t tag;
    uint32_t lookupCount;
    uint16_t* lookups;  // ascending
};

struct FeatureSelection {
    uint32_t lookupListOffset;
    uint32_t scriptTag;
    uint32_t languageTag;
    uint32_t featureCount;
    FeatureEntry* features;
    FontEngineAllocator* allocator;
};

// The glyphs that can start one subtable (null: not known, try it), from the face's cache.
struct SubtableDigest {
    const uint64_t* bits;
    uint32_t words;
};

// What a run needs to know of each collected lookup before its glyphs, read once for a
// collection that a face keeps.
struct ResolvedLookup {
    bool ready;  // false: read from the table each time (a read failed)
    uint32_t type, lookupType, flag, subtableCount, markSet;
    const uint64_t* digest;  // null when the lookup has none
    uint32_t digestWords;
    SubtableDigest* subtables;  // by subtable, for lookups of several; else null
    const GlyphTable** coverages;  // by subtable, their first coverage read whole (null: searched)
};

struct LookupCollection {
    FontEngineAllocator* allocator;
    uint32_t count;
    uint32_t* offsets;           // absolute offsets of the lookup tables, by lookup index
    uint32_t* featurePositions;  // which requested feature asked for each
    mutable ResolvedLookup* resolved = nullptr;  // by position, made by the first run through it
    mutable SubtableDigest* subtableDigests = nullptr;  // what the resolved lookups point into
    mutable const GlyphTable** coverageTables = nullptr;  // the same
};

FeatureSelection* CreateFeatureSelection(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* table,
                                         uint32_t scriptTag, uint32_t languageTag, int addVert);
void DestroyFeatureSelection(FeatureSelection* selection);
LookupCollection* CollectLookups(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* table,
                                 const FeatureSelection* selection, const uint32_t* featureTags, uint32_t count);
void DestroyLookupCollection(LookupCollection* collection);
int HasCollectedLookups(FontEngineAllocator* allocator, EngineStatus* status, const LookupCollection* collection);

using VersionCheck = int (*)(FontFace* face);

// Returns the new end of the processed range.
int32_t ApplyLookups(FontEngineAllocator* allocator, EngineStatus* status, GlyphRun* run, uint32_t tableTag,
                     FontTableReader* table, FontTableReader* gdef, const GlyphClassSummary* summary,
                     const LookupCollection* collection, int32_t contextStart, int32_t contextEnd, int32_t first,
                     int32_t end, const FeatureFilter* filter, VersionCheck versionCheck, FontFace* face);

uint32_t CoverageIndex(FontTableReader* table, EngineStatus* status, uint32_t glyph, uint32_t coverageOffset);
uint32_t GlyphClass(FontTableReader* table, EngineStatus* status, uint32_t glyph, uint32_t classDefOffset);
uint32_t CoverageIndex(const TableBytes& table, EngineStatus* status, uint32_t glyph, uint32_t coverageOffset);
uint32_t GlyphClass(const TableBytes& table, EngineStatus* status, uint32_t glyph, uint32_t classDefOffset);

// Face entry points.
int FaceHasScript(EngineStatus* status, FontFace* face, bool isGSUB, uint32_t scriptTag);
int FaceHasLookups(FontFace* face, EngineStatus* status, uint32_t tableTag, uint32_t scriptTag, uint32_t languageTag,
                   const uint32_t* featureTags, uint32_t count);
int32_t ApplyFeatureLookups(FontFace* face, uint32_t tableTag, uint32_t scriptTag, uint32_t languageTag,
                            const uint32_t* featureTags, uint32_t count, GlyphRun* run, int32_t contextStart,
                            int32_t contextEnd, int32_t first, int32_t end, const FeatureFilter* filter);
// The caret count of the glyph (0 without GDEF, -1 when the status was set); positions are
// written only when capacity holds them all.
int32_t GetLigatureCaretPositions(EngineStatus* status, FontFace* face, uint32_t glyph, int32_t* positions,
                                  int32_t capacity);

}  // namespace fontengine
