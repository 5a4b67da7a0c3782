#pragma once
// What the OpenType lookups and the break and justification rules ask of the layout engine's
// glyph run. The run is the layout engine's glyph store; these operations are all that the
// engine's lower code sees of it.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct GlyphStore;
using GlyphRun = GlyphStore;

EngineStatus GlyphRunStatus(GlyphRun* run);
void SetGlyphRunStatus(GlyphRun* run, EngineStatus code);
FontEngineAllocator* GlyphRunAllocator(GlyphRun* run);
int32_t GlyphRunLength(GlyphRun* run);

uint32_t GetRunGlyph(GlyphRun* run, int32_t i);
// The first position from first, below end, whose glyph has its bit set in bits (words 64-bit
// words by glyph id; glyphs past them have none), else end: a lookup passes over the glyphs
// that cannot start it in one call.
int32_t NextRunGlyphIn(GlyphRun* run, int32_t first, int32_t end, const uint64_t* bits, uint32_t words);
void SetRunGlyph(GlyphRun* run, int32_t i, uint32_t glyph);
// Entry i becomes count entries; an allocation failure sets the run's status and leaves it.
void ReplaceRunGlyph(GlyphRun* run, int32_t i, const uint32_t* glyphs, int32_t count);
void LigateRunRange(GlyphRun* run, int32_t first, int32_t end, uint32_t glyph);
void LigateRunGlyphs(GlyphRun* run, const int32_t* positions, int32_t count, uint32_t glyph);

int32_t GetRunGlyphXPlacement(GlyphRun* run, int32_t i);
int32_t GetRunGlyphYPlacement(GlyphRun* run, int32_t i);
int32_t GetRunGlyphXAdvance(GlyphRun* run, int32_t i);
int32_t GetRunGlyphYAdvance(GlyphRun* run, int32_t i);
void SetRunGlyphPosition(GlyphRun* run, int32_t i, int32_t xPlacement, int32_t yPlacement, int32_t xAdvance,
                         int32_t yAdvance);
void AdjustRunGlyphPosition(GlyphRun* run, int32_t i, int32_t dxPlacement, int32_t dyPlacement, int32_t dxAdvance,
                            int32_t dyAdvance);

uint32_t GetRunLigatureComponent(GlyphRun* run, int32_t i);
void SetRunLigatureComponent(GlyphRun* run, int32_t i, uint32_t value);
uint32_t GetRunComponentCount(GlyphRun* run, int32_t i);
void SetRunComponentCount(GlyphRun* run, int32_t i, uint32_t value);

// The position's cluster word; bit 29 marks the start of a cluster.
uint32_t GetRunCharProperties(GlyphRun* run, int32_t i);
inline bool PropertyFlag29(uint32_t word) { return (word >> 29 & 1) != 0; }
uint32_t GetRunBidiLevel(GlyphRun* run, int32_t i);
uint32_t GetRunElementKind(GlyphRun* run, int32_t i);
void SetRunGlyphAttachmentFlag(GlyphRun* run, int32_t i, int flag);
void SetRunGlyphAttached(GlyphRun* run, int32_t i, int flag);
uint32_t GetRunBreakClass(GlyphRun* run, int32_t i);
void SetRunBreakClass(GlyphRun* run, int32_t i, uint32_t breakClass);
// The entry's 3-bit layout property: its quarter turns (bit 0 set when it stands across the line).
uint32_t GetRunLayoutProperty(GlyphRun* run, int32_t i);
// The first position after first, below end, that starts a cluster; else end.
int32_t RunClusterEnd(GlyphRun* run, int32_t first, int32_t end);

// Between these, substitutions leave the room they free as a gap after the last edit rather
// than moving the rest of the run each time; the operations above see through it.
void BeginRunEdits(GlyphRun* run);
void EndRunEdits(GlyphRun* run);

// A candidate line as the line fitter measured it, for the justification rules' choice between
// two candidates. The adjustment is the priority the line needs to reach limit and the amount
// at that priority; the fit test tells whether it can be set to limit at all.
struct JustificationAccumulator;
using CandidateLine = JustificationAccumulator;
void LineAdjustment(const CandidateLine* line, int32_t limit, int32_t* amount, int32_t* secondary);
bool LineFitTest(const CandidateLine* line, int32_t limit);

}  // namespace fontengine
