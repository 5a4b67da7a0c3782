// The glyph-run operations of the engine's lower code, over the glyph store.
#include "modules/text/engine/GlyphRun.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/JustificationAccumulator.h"
#include "modules/text/layout/SettingsSummary.h"

namespace fontengine {

namespace {

// Positions are the run's; an open gap of edits lies between them and the stored records.
GlyphRecord& Record(GlyphRun* run, int32_t i) { return run->records[StoredIndex(run, i)]; }
// The block may be the default one shared by many records, so it is handed out const; changes go
// through WriteAttr.
const GlyphAttributes& Attr(GlyphRun* run, int32_t i) { return *Record(run, i).attributes; }

// Writes through the copy-on-write attributes only when the value changes.
template <typename T, typename V>
void WriteAttr(GlyphRun* run, int32_t i, T GlyphAttributes::*field, V value) {
    // The stored index stays good for both uses below, since WritableAttributes neither moves the
    // gap nor the records.
    const int32_t at = StoredIndex(run, i);
    // Compared after conversion to the field's type, so a value that narrows to what is stored
    // counts as unchanged and a record on the shared defaults gets no private block for it.
    if (run->records[at].attributes->*field == T(value)) return;
    // When no private block can be allocated the write is dropped, and the failure shows only in
    // the run's status.
    if (GlyphAttributes* own = WritableAttributes(run, at)) own->*field = T(value);
}

}  // namespace

EngineStatus GlyphRunStatus(GlyphRun* run) { return run->status; }
// The first failure sticks: a later code is ignored, and passing 0 does not clear an earlier one.
void SetGlyphRunStatus(GlyphRun* run, EngineStatus code) { SetGlyphStoreStatus(run, code); }
FontEngineAllocator* GlyphRunAllocator(GlyphRun* run) { return run->allocator; }
// Counts glyphs, not slots, so the free slots of an open gap are left out.
int32_t GlyphRunLength(GlyphRun* run) { return run->count; }

uint32_t GetRunGlyph(GlyphRun* run, int32_t i) { return uint32_t(Record(run, i).code); }
void SetRunGlyph(GlyphRun* run, int32_t i, uint32_t glyph) { Record(run, i).code = int32_t(glyph); }

// Finds the first position in [first, end) whose glyph is in the bit set, or returns end. Glyph
// 130, for example, is bit 2 of word 2; a glyph beyond the last word counts as absent rather than
// being looked up.
int32_t NextRunGlyphIn(GlyphRun* run, int32_t first, int32_t end, const uint64_t* bits, uint32_t words) {
    auto has = [bits, words](const GlyphRecord& r) {
        const uint32_t glyph = uint32_t(r.code);
        return (glyph >> 6) < words && (bits[glyph >> 6] >> (glyph & 63) & 1) != 0;
    };
    // Positions below the gap are stored where they are, those from it on past the gap.
    const int32_t split = run->gapStart < end ? run->gapStart : end;
    int32_t i = first;
    for (; i < split; ++i) {
        if (has(run->records[i])) return i;
    }
    // Shifted by the gap's size so that it can still be indexed by position: with a gap of 2 at
    // position 3, past[3] is records[5]. Without a gap it is the plain array.
    const GlyphRecord* past = run->records + run->gapSize;
    for (; i < end; ++i) {
        if (has(past[i])) return i;
    }
    return end;
}

// Turns one glyph into count glyphs in place. A count below 1 leaves the glyph as it is; it does
// not delete it.
void ReplaceRunGlyph(GlyphRun* run, int32_t i, const uint32_t* glyphs, int32_t count) {
    if (count < 1) return;
    int32_t local[64];
    int32_t* codes = local;
    // Up to 64 codes fit on the stack, so ordinary expansions cost no allocation for the converted
    // list.
    if (count > 64) {
        codes = static_cast<int32_t*>(EngineAllocate(run->allocator, sizeof(int32_t) * size_t(count)));
        if (codes == nullptr) {
            SetGlyphStoreStatus(run, MakeStatus(1, kModuleGlyphStore, kKindNoMemory));
            return;
        }
    }
    for (int32_t k = 0; k < count; ++k) codes[k] = int32_t(glyphs[k]);
    ExpandGlyph(run, i, codes, count);
    if (codes != local) EngineFree(run->allocator, codes);
}

void LigateRunRange(GlyphRun* run, int32_t first, int32_t end, uint32_t glyph) {
    LigateRecords(run, first, end, int32_t(glyph));
}

// The positions must be strictly ascending and inside the run, or nothing changes. Glyphs between
// them stay in the run, after the ligature.
void LigateRunGlyphs(GlyphRun* run, const int32_t* positions, int32_t count, uint32_t glyph) {
    LigateMarked(run, positions, count, int32_t(glyph));
}

int32_t GetRunGlyphXPlacement(GlyphRun* run, int32_t i) { return Attr(run, i).xOffset; }
int32_t GetRunGlyphYPlacement(GlyphRun* run, int32_t i) { return Attr(run, i).yOffset; }
// The horizontal advance lies in the record itself, unlike the other three values, so reading it
// does not touch the attribute block.
int32_t GetRunGlyphXAdvance(GlyphRun* run, int32_t i) { return Record(run, i).xAdvance; }
int32_t GetRunGlyphYAdvance(GlyphRun* run, int32_t i) { return Attr(run, i).yAdvance; }

void SetRunGlyphPosition(GlyphRun* run, int32_t i, int32_t xPlacement, int32_t yPlacement, int32_t xAdvance,
                         int32_t yAdvance) {
    WriteAttr(run, i, &GlyphAttributes::xOffset, xPlacement);
    WriteAttr(run, i, &GlyphAttributes::yOffset, yPlacement);
    WriteAttr(run, i, &GlyphAttributes::yAdvance, yAdvance);
    // Needs no private block, so the advance is stored even when the writes above ran out of
    // memory.
    Record(run, i).xAdvance = xAdvance;
}

void AdjustRunGlyphPosition(GlyphRun* run, int32_t i, int32_t dxPlacement, int32_t dyPlacement, int32_t dxAdvance,
                            int32_t dyAdvance) {
    // The reference is read for all the sums before the call below starts writing, so no sum sees
    // a half-updated position. The sums are made unsigned because they then wrap, where signed
    // overflow would be undefined.
    const GlyphAttributes& a = Attr(run, i);
    SetRunGlyphPosition(run, i, int32_t(uint32_t(a.xOffset) + uint32_t(dxPlacement)),
                        int32_t(uint32_t(a.yOffset) + uint32_t(dyPlacement)),
                        int32_t(uint32_t(Record(run, i).xAdvance) + uint32_t(dxAdvance)),
                        int32_t(uint32_t(a.yAdvance) + uint32_t(dyAdvance)));
    // The metrics stage's "vertical offset untouched" mark goes with any vertical shift.
    if (dyPlacement != 0) Record(run, i).flags2 &= ~(1u << 11);
}

uint32_t GetRunLigatureComponent(GlyphRun* run, int32_t i) { return Attr(run, i).ligatureComponent; }
void SetRunLigatureComponent(GlyphRun* run, int32_t i, uint32_t value) {
    WriteAttr(run, i, &GlyphAttributes::ligatureComponent, value);
}
uint32_t GetRunComponentCount(GlyphRun* run, int32_t i) { return Attr(run, i).componentCount; }
void SetRunComponentCount(GlyphRun* run, int32_t i, uint32_t value) {
    WriteAttr(run, i, &GlyphAttributes::componentCount, value);
}

// Taken from the cluster word stored at the same index as the record; the two arrays share one
// gap, so one stored index serves both.
uint32_t GetRunCharProperties(GlyphRun* run, int32_t i) { return run->clusters[StoredIndex(run, i)].source; }
uint32_t GetRunBidiLevel(GlyphRun* run, int32_t i) { return RecordLevel(run, StoredIndex(run, i)); }
uint32_t GetRunElementKind(GlyphRun* run, int32_t i) { return RecordKind(run, StoredIndex(run, i)); }

void SetRunGlyphAttachmentFlag(GlyphRun* run, int32_t i, int flag) {
    // The bit shares its word with other attachment data, which must survive, so only bit 11 is
    // set or cleared.
    uint16_t& w = Record(run, i).attachment;
    w = uint16_t(flag ? (w | 1u << 11) : (w & ~(1u << 11)));
}

void SetRunGlyphAttached(GlyphRun* run, int32_t i, int flag) {
    // As above, for bit 9; the two flags are independent of each other.
    uint16_t& w = Record(run, i).attachment;
    w = uint16_t(flag ? (w | 1u << 9) : (w & ~(1u << 9)));
}

uint32_t GetRunBreakClass(GlyphRun* run, int32_t i) { return RecordBreakClass(run, StoredIndex(run, i)); }
void SetRunBreakClass(GlyphRun* run, int32_t i, uint32_t breakClass) {
    SetRecordBreakClass(run, StoredIndex(run, i), breakClass);
}
uint32_t GetRunLayoutProperty(GlyphRun* run, int32_t i) { return RecordOrientation(run, StoredIndex(run, i)); }
int32_t RunClusterEnd(GlyphRun* run, int32_t first, int32_t end) { return ClusterEnd(run, first, end); }

// Calls nest. Until the matching last EndRunEdits the gap may stay open between edits, so code
// that reads records directly has to map positions through StoredIndex.
void BeginRunEdits(GlyphRun* run) { BeginGapEdits(run); }
void EndRunEdits(GlyphRun* run) { EndGapEdits(run); }

void LineAdjustment(const CandidateLine* line, int32_t limit, int32_t* amount, int32_t* secondary) {
    JustificationAccumulator::Measure(line, limit, amount, secondary);
}
bool LineFitTest(const CandidateLine* line, int32_t limit) { return JustificationAccumulator::Fits(line, limit); }

}  // namespace fontengine
