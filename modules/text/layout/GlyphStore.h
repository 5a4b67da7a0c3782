#pragma once
// The text-layout engine's one working buffer: a paragraph's characters, later its glyphs,
// each record with a cluster word before it that ties the position to the source text.
// Substitutions change the number of records; per-glyph values that are usually default live
// behind one pointer to a shared constant, copied on the first write.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct GlyphAttributes {
    int32_t baselineShift;
    uint8_t alignmentBaseline;
    uint8_t dominantBaseline;
    int16_t placementExtra;
    int32_t trackingLeading;
    int32_t trackingTrailing;
    int32_t auxValue;
    uint16_t ligatureId;
    uint16_t ligatureComponent;
    uint16_t componentCount;  // how many characters a ligature stands for
    int32_t xOffset;
    int32_t yOffset;
    int32_t yAdvance;
    int32_t leadingOffset;
    int32_t leadingSpacing;
    uint32_t settings;
    // The ligature's components (owned): n, then n pairs {segment flags, boundary source word},
    // then the last segment's flags. Bit 0 of a segment's flags: it holds a character of the
    // text (not one synthesized from a control character).
    uint32_t* components;
    // The records a substitution replaced (owned), and how many records replaced them.
    struct GlyphStore* saved;
    int32_t savedLength;
};

struct GlyphRecord {
    int32_t code;
    uint32_t flags;
    uint64_t textAttributes[4];
    GlyphAttributes* attributes;  // never null: the shared default or owned
    int32_t xAdvance;
    int32_t trailingOffset;
    int32_t size;
    int32_t trailingSpacing;
    void* object;
    void* font;
    void* fallbackList;
    uint32_t flags2;
    uint16_t attachment;  // bit 11 attachment pending, bit 9 attached to an earlier glyph
};

struct ClusterWord {
    uint32_t source;
    uint16_t boundary;
    uint16_t reserved;
};

struct GlyphStore {
    EngineStatus status;
    FontEngineAllocator* allocator;
    int32_t count;
    int32_t capacity;
    GlyphRecord* records;
    ClusterWord* clusters;
    int32_t paragraphLevel;
    // Built on the first boundary query: the atom-start source values in text order, nested
    // stores and ligature components included; 0 entries until then.
    int32_t boundaryCount;
    uint32_t* boundaries;
    int32_t hasTracking;
    int32_t lastSaved;  // highest index that may carry a saved range; -1 for none
    // While a pass of substitutions runs (BeginGapEdits to EndGapEdits), what a ligature or a
    // removal frees stays as a gap after the last edit instead of the rest of the run moving
    // down each time: record and word i from gapStart on are stored at i + gapSize. Reads
    // by position go through StoredIndex; outside such a pass the gap is closed (size 0).
    int32_t gapStart;
    int32_t gapSize;
    int32_t gapEdits;
};

inline int32_t StoredIndex(const GlyphStore* s, int32_t i) { return i < s->gapStart ? i : i + s->gapSize; }

// Bits of a cluster word's source value.
constexpr uint32_t kSourceIndexMask = 0x0FFFFFFF;
constexpr uint32_t kSourceAtom = 1u << 29;
constexpr uint32_t kSourceWordStart = 1u << 30;
constexpr uint32_t kSourceCharacterStart = 1u << 31;
constexpr uint16_t kFreshBoundary = 0x0103;

constexpr int32_t kModuleGlyphStore = 0x1D;

// Decodes the next code point of text at *index (below to) and advances the index; negative
// for invalid content.
using TextDecoder = int32_t (*)(const void* text, int32_t* index, int32_t to);
// UTF-16: a lone surrogate is invalid.
int32_t DecodeUtf16(const void* text, int32_t* index, int32_t to);

GlyphStore* CreateGlyphStore(FontEngineAllocator* allocator, EngineStatus* status, int32_t paragraphLevel);
void ResetGlyphStore(GlyphStore* store, int32_t paragraphLevel);
void DestroyGlyphStore(GlyphStore* store);

// Edits between these leave their gap open (nested pairs count); the last end closes it.
void BeginGapEdits(GlyphStore* store);
void EndGapEdits(GlyphStore* store);
// Moves the gap to position at (0 to count), so that positions from at on lie together.
void MoveGap(GlyphStore* store, int32_t at);
// For code that reads records [at, ...) of a store that may be mid-pass (a feature filter): the
// gap moved before at, and the offset from those positions to their stored records.
inline int32_t ExposeFrom(GlyphStore* store, int32_t at) {
    if (store->gapSize == 0) return 0;
    MoveGap(store, at);
    return store->gapSize;
}

void AppendText(GlyphStore* store, const void* text, int32_t from, int32_t to, TextDecoder decoder,
                int32_t sourceIndex);
void ExpandGlyph(GlyphStore* store, int32_t index, const int32_t* codes, int32_t n);
void LigateRecords(GlyphStore* store, int32_t first, int32_t end, int32_t code);
void LigateMarked(GlyphStore* store, const int32_t* indices, int32_t n, int32_t code);
void RemoveRecord(GlyphStore* store, int32_t index);
// Replaces records [first, end) by records [sourceFirst, sourceEnd) of source (their owned
// pointers are cleared there). With keep, the replaced records and words [first, end] are
// returned in a store of their own; otherwise they are released. Null when nothing was kept
// or memory ran out (the store then unchanged).
GlyphStore* ReplaceRange(GlyphStore* store, int32_t first, int32_t end, GlyphStore* source, int32_t sourceFirst,
                         int32_t sourceEnd, bool keep);
// ReplaceRange keeping the replaced records on the first new record, for RestoreRange to put
// back; returns the change in length (0 on failure).
int32_t SubstituteRange(GlyphStore* store, int32_t first, int32_t end, GlyphStore* source, int32_t sourceFirst,
                        int32_t sourceEnd);
// Puts back what the substitution at index replaced (with all, again while the restored record
// carries one); returns the change in length.
int32_t RestoreRange(GlyphStore* store, int32_t index, bool all);
// Every substitution at or after first undone; returns the change in length.
int32_t RestoreFrom(GlyphStore* store, int32_t first);

// Moves records [from, count) and cluster words [from, count] into a new store, which the
// caller destroys, where they stand from *start on (records before it are empty); the store
// keeps words up to from, its new end. Null when memory runs out (the store then unchanged).
GlyphStore* DetachRecords(GlyphStore* store, int32_t from, int32_t* start);
// Moves records [from, to) of source, with the words after them, to the end of the store,
// which keeps its own end word; the moved records in source are left empty. False (status
// set, nothing moved) when memory runs out.
bool AppendRecords(GlyphStore* store, GlyphStore* source, int32_t from, int32_t to);

// Moves records [first, end) (and cluster words [first, end]) into a new store that one
// record of kind 4 at first then stands for; the parent is unchanged when that fails.
void NestRecords(GlyphStore* store, int32_t first, int32_t end);
// Moves records [from, to) (one record, or two when to - from >= 2) to dest: below from they
// land at dest, above to at dest minus their count; nothing happens for dest in [from, to].
void MoveRecords(GlyphStore* store, int32_t from, int32_t to, int32_t dest);

void SetGlyphStoreStatus(GlyphStore* store, EngineStatus value);

// The nearest caret stop (words clear) or word start (words set) after, or before, a source
// index of the text; -1 past either end, or when memory for the table ran out (status set).
int32_t NextBoundary(GlyphStore* store, int32_t sourceIndex, bool words);
int32_t PreviousBoundary(GlyphStore* store, int32_t sourceIndex, bool words);

// The number of inner component boundaries of a ligature record (0 for none), and the list.
inline int32_t ComponentBoundaryCount(const GlyphStore* s, int32_t i) {
    const uint32_t* c = s->records[i].attributes->components;
    return c != nullptr ? int32_t(c[0]) : 0;
}
inline uint32_t ComponentSegmentFlags(const uint32_t* list, int32_t segment) {
    return segment < int32_t(list[0]) ? list[1 + 2 * segment] : list[1 + 2 * list[0]];
}
inline uint32_t ComponentBoundaryWord(const uint32_t* list, int32_t boundary) { return list[2 + 2 * boundary]; }

// A record of kind 7 stands for an object laid out inline: its box (x from, x to, y top, y
// bottom, layout units, y up) is owned by the record. The getter gives zeros without a box;
// the setter makes it on first use (a status of class 1 when memory runs out) and ignores
// records of other kinds. MakeObjectRecord turns a character record into such a record.
void ObjectBox(const GlyphStore* store, int32_t index, int32_t out[4]);
void SetObjectBox(GlyphStore* store, int32_t index, const int32_t box[4]);
void MakeObjectRecord(GlyphStore* store, int32_t index);
// The box of a nested run (kind 4), owned by its record: the run's positions of the six
// baseline kinds, then its extent above and below its baseline (layout units, y up). Made on
// first use; records of other kinds are ignored.
void SetEmbeddedBox(GlyphStore* store, int32_t index, const int32_t box[8]);

// Tracking before and after the record, in 2048ths of its size; the attributes are made private
// only when the value changes. A non-zero value marks the store as tracked, which line fitting
// reads to measure tracking even where letter spacing is off.
void SetTrackingLeading(GlyphStore* store, int32_t index, int32_t value);
void SetTrackingTrailing(GlyphStore* store, int32_t index, int32_t value);

// The record's attributes, made private first; null (status set) when memory ran out.
GlyphAttributes* WritableAttributes(GlyphStore* store, int32_t index);
const GlyphAttributes& DefaultGlyphAttributes();

// The first position after index, below end, that starts a cluster (atom bit), else end.
inline int32_t ClusterEnd(const GlyphStore* s, int32_t index, int32_t end) {
    for (int32_t k = index + 1; k < end; ++k) {
        if ((s->clusters[StoredIndex(s, k)].source & kSourceAtom) != 0) return k;
    }
    return end;
}

// The last position at or before index that starts a cluster, else 0.
inline int32_t ClusterStart(const GlyphStore* s, int32_t index) {
    for (int32_t k = index; k > 0; --k) {
        if ((s->clusters[StoredIndex(s, k)].source & kSourceAtom) != 0) return k;
    }
    return 0;
}

// The first index after index, below end, whose font (or size) differs from that of index,
// else end: where a run drawn with one font (or at one size) stops.
inline int32_t FontRunEnd(const GlyphStore* s, int32_t index, int32_t end) {
    const void* font = s->records[StoredIndex(s, index)].font;
    for (int32_t k = index + 1; k < end; ++k) {
        if (s->records[StoredIndex(s, k)].font != font) return k;
    }
    return end;
}
inline int32_t SizeRunEnd(const GlyphStore* s, int32_t index, int32_t end) {
    const int32_t size = s->records[StoredIndex(s, index)].size;
    for (int32_t k = index + 1; k < end; ++k) {
        if (s->records[StoredIndex(s, k)].size != size) return k;
    }
    return end;
}

// Record bit fields.
inline uint32_t RecordKind(const GlyphStore* s, int32_t i) { return s->records[i].flags & 7; }
// Kinds 0 to 3: characters, glyphs and synthesized spaces.
inline bool IsTextRecord(const GlyphStore* s, int32_t i) { return RecordKind(s, i) <= 3; }
// The nested store of a kind 4 record, else null.
inline GlyphStore* NestedStoreOf(const GlyphStore* s, int32_t i) {
    return RecordKind(s, i) == 4 ? static_cast<GlyphStore*>(s->records[i].object) : nullptr;
}
inline uint32_t RecordLevel(const GlyphStore* s, int32_t i) {
    uint32_t f = s->records[i].flags;
    return (f & (1u << 11)) ? (f >> 3 & 1) : (f >> 4 & 0x7F);
}
void SetRecordLevel(GlyphStore* store, int32_t index, uint32_t level);
inline uint32_t RecordBreakClass(const GlyphStore* s, int32_t i) { return s->records[i].flags >> 17 & 0x7F; }
void SetRecordBreakClass(GlyphStore* store, int32_t index, uint32_t breakClass);
inline uint32_t RecordScript(const GlyphStore* s, int32_t i) { return s->records[i].flags2 >> 12 & 0xFF; }
inline void SetRecordScript(GlyphStore* s, int32_t i, uint32_t script) {
    s->records[i].flags2 = (s->records[i].flags2 & ~(0xFFu << 12)) | (script & 0xFF) << 12;
}

// Pair-adjustment state of the cluster word before position i: 0 off, 1 on, 2 undetermined.
constexpr uint32_t kPairAdjustOff = 0, kPairAdjustOn = 1, kPairAdjustUndetermined = 2;
inline uint32_t PairAdjustState(const GlyphStore* s, int32_t i) { return s->clusters[i].boundary >> 7 & 3; }
inline void SetPairAdjustState(GlyphStore* s, int32_t i, uint32_t state) {
    s->clusters[i].boundary = uint16_t((s->clusters[i].boundary & ~(3u << 7)) | (state & 3) << 7);
}

}  // namespace fontengine
