// Running collected GSUB and GPOS lookups over a glyph run: glyph skipping by lookup flag,
// subtable dispatch, the substitutions, the positionings, contexts and attachments.
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LayoutCache.h"
#include "modules/text/engine/LayoutTables.h"
#include "modules/text/engine/OpenTypeLayout.h"

namespace fontengine {

namespace {

// Runs each collected lookup over a range of a run. ApplyLookups walks the positions, passes over
// glyphs by bitmap and lookup flag, and offers the others to TrySubtable, which sees through
// extension subtables, finds the coverage index and hands on to Substitute, Position or
// ApplyContext; contexts come back to TrySubtable through ApplyNested. All share a Ctx with the
// current position, range, flags and recent tables, and answer with an Applied whose growth the
// caller adds to the range. Failures are kept in the status or the run and end the walk, as does a
// spent work budget.
enum LookupSite : int32_t {
    kSiteArgs = 20,
    kSiteSequenceEmpty,
    kSiteUnsupported,
    kSiteMarkSet,
    kSiteRuleEmpty,
    kSiteSequenceIndex,
    kSitePositionsAlloc,
    kSiteAnchorFormat,
    kSiteRunTooLong,
    kSiteMalformedIndex,
    kSiteWorkBudget,
};

constexpr uint32_t kGSUB = FontTag("GSUB");
// Bits of a lookup's flag. With 0x10 set, the lookup table has one more value after its subtable
// offsets: the index of the mark set.
constexpr uint32_t kIgnoreBase = 2, kIgnoreLigatures = 4, kIgnoreMarks = 8, kUseMarkSet = 0x10;
// The outermost context has depth 0 and ApplyContext refuses a depth above this, which also ends
// contexts that call themselves.
constexpr int kMaxNesting = 8;
// A run that substitutions have grown past this is malformed input, not text.
constexpr int32_t kMaxRunLength = 1 << 20;
// Positions and replacement glyphs up to this count stay on the stack; longer sequences are
// allocated.
constexpr int kLocalPositions = 64;
// Subtables and rules tried per glyph of the range, and in all, before a font counts as
// built to stall the layout: real fonts stay far below.
constexpr int64_t kWorkPerGlyph = 1 << 16;
// The base is added to the share per glyph: a range of 10 glyphs gets 4194304 + 10 * 65536 =
// 4849664 tries for the whole call.
constexpr int64_t kWorkBase = 1 << 22;

// The outcome of one try: next is the position to go on from and growth the change in the run's
// length. As made by default it says that nothing happened.
struct Applied {
    bool applied = false;
    int32_t next = 0;
    int32_t growth = 0;
};

// State of one application. ApplyNested copies it, so position, flags and range are private to a
// nested lookup, while what is held by pointer, such as the status, the work budget and the recent
// tables, is shared.
struct Ctx {
    GlyphRun* run;
    const FeatureFilter* filter;
    bool gsub;
    TableBytes t;
    EngineStatus* status;
    TableBytes gdef;  // reader null without GDEF
    const GlyphClassSummary* summary;
    FontFace* face;
    VersionCheck versionCheck;
    int32_t index;
    // Written by TrySubtable before a subtable is applied, except for contexts by coverages, which
    // have no use for it.
    uint32_t coverageIndex;
    // The wider bounds, for backtrack and lookahead. Input glyphs have to lie before end, so a
    // rule can look at text past the range without consuming it.
    int32_t contextStart, contextEnd;
    int32_t first, end;
    uint32_t lookupFlag;
    uint32_t markSet;
    // Points into the collection's array at the current lookup's first position; positionCount
    // tells how many features share the lookup.
    const uint32_t* featurePositions;
    int32_t positionCount;
    FontEngineAllocator* allocator;
    int depth;
    // Shared with the nested copies, so nesting cannot win a font more tries.
    int64_t* work;
    const ClassTable* glyphClasses;  // GDEF's glyph classes when the face keeps them
    const CoverageTable* coverage;   // the subtable's coverage read whole, for the subtable tried
    bool singleAllowed;              // the single substitution tried has passed the rule check
    // The class definitions and coverages found last in the face's cache: pair and context
    // subtables read two or three definitions, contexts three or more coverages, in turn for
    // every glyph they try. Shared by the nested contexts of one application; held apart so
    // that making and copying a context stays cheap.
    struct Recent {
        const FontTableReader* reader;
        uint32_t offset;
        // Null is remembered as well: it records that the face has no copy, which saves asking
        // again.
        const GlyphTable* table;
    };
    template <uint32_t N>
    struct RecentTables {
        RecentTables() : count(0), next(0) {}  // entries past count are never read
        Recent entries[N];
        uint32_t count, next;
    };
    RecentTables<3>* recentClasses;
    RecentTables<4>* recentCoverages;
};

uint32_t U16(Ctx& c, uint32_t o) { return c.t.U16(c.status, o); }
int32_t S16(Ctx& c, uint32_t o) { return c.t.S16(c.status, o); }
uint32_t U32(Ctx& c, uint32_t o) { return c.t.U32(c.status, o); }
// Edits report through the run's own status and reads through c.status, so both have to be tested.
bool Failed(Ctx& c) { return StatusFailed(c.status) || GlyphRunStatus(c.run) != 0; }

// One more subtable or rule tried; false (status set) once the work is used up.
bool Spend(Ctx& c) {
    // Counted down before the test: a budget of 1 allows one try and the next one fails.
    if (--*c.work >= 0) return true;
    SetEngineStatus(c.status, MakeStatus(kSiteWorkBudget, kModuleLayout, kKindMalformed));
    return false;
}
uint32_t Glyph(Ctx& c, int32_t i) { return GetRunGlyph(c.run, i); }

bool Allow(Ctx& c, const int32_t* indexes, int32_t count) {
    if (c.filter == nullptr || c.filter->Allow == nullptr) return true;
    return c.filter->Allow(c.filter->context, c.run, indexes, count, c.featurePositions, c.positionCount) != 0;
}

// The face's copy of the table's class definition or coverage at the offset (null: none), by
// the ones found last.
template <uint32_t N>
const GlyphTable* RecentTable(Ctx& c, Ctx::RecentTables<N>& recent, const TableBytes& t, uint32_t offset,
                              const GlyphTable* (*find)(FontFace*, const TableBytes&, uint32_t)) {
    for (uint32_t k = 0; k < recent.count; ++k) {
        const Ctx::Recent& r = recent.entries[k];
        // The key is reader and offset together, as the same offset in GDEF and in GSUB or GPOS
        // means different tables.
        if (r.reader == t.reader && r.offset == offset && r.reader != nullptr) return r.table;
    }
    const GlyphTable* table = find(c.face, t, offset);
    // Fills the slots in turn and then overwrites the oldest: with 3 slots the order is 0, 1, 2,
    // 0.
    recent.entries[recent.next] = {t.reader, offset, table};
    recent.next = (recent.next + 1) % N;
    if (recent.count < N) ++recent.count;
    return table;
}

// A glyph's class by a class definition of the table, from the face's copy of the definition
// when it has one.
uint32_t ClassBy(Ctx& c, const TableBytes& t, uint32_t glyph, uint32_t classDef) {
    // The face's copy needs no read that could fail, so an earlier failure is tested here to give
    // class 0 either way.
    if (StatusFailed(c.status)) return 0;
    const ClassTable* classes = RecentTable(c, *c.recentClasses, t, classDef, CachedClasses);
    if (classes != nullptr) return ClassOf(*classes, glyph);
    return GlyphClass(t, c.status, glyph, classDef);
}

// A glyph's coverage index by a coverage of the table, from the face's copy of the coverage
// when it has one.
uint32_t CoverBy(Ctx& c, const TableBytes& t, uint32_t glyph, uint32_t coverage) {
    const CoverageTable* table = RecentTable(c, *c.recentCoverages, t, coverage, CachedCoverage);
    // After a failure the glyph counts as not covered, whichever way the search would have gone.
    if (table != nullptr) return StatusFailed(c.status) ? 0xFFFF : CoverageOf(*table, glyph);
    return CoverageIndex(t, c.status, glyph, coverage);
}

uint32_t GdefClass(Ctx& c, uint32_t glyph) {
    if (c.gdef.reader == nullptr) return 0;
    // The summary gives one class for a whole span of glyphs, which spares the search. Outside the
    // span the face's copy is used, and the table itself when there is none.
    if (c.summary != nullptr && glyph >= c.summary->firstGlyph && glyph <= c.summary->lastGlyph)
        return c.summary->glyphClass;
    if (c.glyphClasses != nullptr) return StatusFailed(c.status) ? 0 : ClassOf(*c.glyphClasses, glyph);
    return GlyphClass(c.gdef, c.status, glyph, c.gdef.U16(c.status, 4));
}

// GDEF 1.2 and later has the mark glyph sets.
uint32_t MarkGlyphSetsDef(Ctx& c) {
    // The header has to be long enough to hold the offset at byte 12, so the length is tested
    // beside the minor version.
    if (c.gdef.U16(c.status, 2) < 2 || c.gdef.Length() < 14) return 0;
    return c.gdef.U16(c.status, 12);
}

// Tells whether a lookup with this flag must look past the glyph at i. Such glyphs are neither
// matched nor changed, and sequences continue across them.
bool Skipped(Ctx& c, int32_t i, uint32_t flag, uint32_t markSet) {
    // The mask takes the bits for bases, ligatures, marks and mark set, and the high byte with the
    // attachment class. Bit 1 filters nothing. Without GDEF there are no classes to filter by.
    if (c.gdef.reader == nullptr || (flag & 0xFF1E) == 0) return false;
    const uint32_t glyph = Glyph(c, i);
    const uint32_t cls = GdefClass(c, glyph);
    if (cls == 1) return (flag & kIgnoreBase) != 0;
    if (cls == 2) return (flag & kIgnoreLigatures) != 0;
    // From here on only marks (class 3) matter: glyphs of no class or of another one are kept.
    if (cls != 3) return false;
    if (flag & kIgnoreMarks) return true;
    if (flag & kUseMarkSet) {
        const uint32_t sets = MarkGlyphSetsDef(c);
        // The lookup wants only marks of a set, and without sets no mark can belong to one.
        if (sets == 0) return true;
        const TableBytes& g = c.gdef;
        if (g.U16(c.status, sets) != 1 || g.U16(c.status, sets + 2) <= markSet) {
            SetEngineStatus(c.status, MakeStatus(kSiteMarkSet, kModuleLayout, kKindMalformed));
            return true;
        }
        // Offsets to the sets are 32 bits wide and counted from the sets table. With sets at 200,
        // set 2 has its offset at 212.
        const uint32_t coverage = sets + g.U32(c.status, sets + 4 + 4 * markSet);
        // A mark inside the set is not yet accepted: the attachment class below can still exclude
        // it.
        if (CoverBy(c, g, glyph, coverage) == 0xFFFF) return true;
    }
    // The high byte names the one mark class to keep: with flag 0x0200, marks of attachment class
    // 2 stay and the others are skipped.
    const uint32_t type = flag >> 8;
    if (type == 0) return false;
    const uint32_t attachClassDef = c.gdef.U16(c.status, 10);
    if (attachClassDef == 0) return true;
    return ClassBy(c, c.gdef, glyph, attachClassDef) != type;
}
bool Skipped(Ctx& c, int32_t i) { return Skipped(c, i, c.lookupFlag, c.markSet); }

// The next glyph after i not skipped, below limit; -1 when none.
int32_t NextUnskipped(Ctx& c, int32_t i, int32_t limit) {
    // The run length is tested beside the limit because earlier substitutions may have shortened
    // the run.
    for (int32_t j = i + 1; j < limit && j < GlyphRunLength(c.run); ++j)
        if (!Skipped(c, j)) return j;
    return -1;
}

// Unlike the limit of NextUnskipped, floor is itself a position that may be returned.
int32_t PreviousUnskipped(Ctx& c, int32_t i, int32_t floor) {
    for (int32_t j = i - 1; j >= floor && j >= 0; --j)
        if (!Skipped(c, j)) return j;
    return -1;
}

// A small array of run positions, on the stack up to 64 entries.
struct Positions {
    int32_t local[kLocalPositions];
    // Points into the object itself while the stack array is in use, so a copied object would
    // refer to the array of the first.
    int32_t* p = local;
    FontEngineAllocator* allocator = nullptr;
    bool Reserve(Ctx& c, uint32_t n) {
        if (n <= kLocalPositions) return true;
        p = static_cast<int32_t*>(EngineAllocate(c.allocator, sizeof(int32_t) * n));
        if (p == nullptr) {
            // Back to the stack array after a failure, so that the destructor has nothing to free.
            p = local;
            SetEngineStatus(c.status, MakeStatus(kSitePositionsAlloc, kModuleLayout, kKindNoMemory));
            return false;
        }
        allocator = c.allocator;
        return true;
    }
    ~Positions() {
        if (p != local) EngineFree(allocator, p);
    }
};

// Value records: only placements and advances are applied, device tables are not.
// Bits counted in place: without a processor's count instruction the builtin is a library call
// for every pair tried.
uint32_t ValueSize(uint32_t format) {
    // Adds up the set bits in pairs, fours, then bytes, and doubles the count, as each field takes
    // 2 bytes. Format 0x0005 has two fields: x goes 5, 2, 2, and the size is 4. Device fields are
    // counted too, since they take space in the record.
    uint32_t x = format & 0xFFFF;
    x -= x >> 1 & 0x5555;
    x = (x & 0x3333) + (x >> 2 & 0x3333);
    x = (x + (x >> 4)) & 0x0F0F;
    return 2 * ((x + (x >> 8)) & 0x1F);
}

// The low four bits stand for x placement, y placement, x advance and y advance, stored in that
// order. A field whose bit is clear takes no space: with format 4 the value at the start is the x
// advance, v[2].
void ApplyValue(Ctx& c, int32_t i, uint32_t format, uint32_t at) {
    int32_t v[4] = {0, 0, 0, 0};
    for (int bit = 0; bit < 4; ++bit)
        if (format & (1u << bit)) {
            v[bit] = S16(c, at);
            at += 2;
        }
    // A record of zeros leaves the glyph's position untouched.
    if (v[0] | v[1] | v[2] | v[3]) AdjustRunGlyphPosition(c.run, i, v[0], v[1], v[2], v[3]);
}

bool ReadAnchor(Ctx& c, uint32_t anchor, int32_t* x, int32_t* y) {
    // The three formats agree on x at +2 and y at +4; what formats 2 and 3 add after them is not
    // read.
    const uint32_t format = U16(c, anchor);
    if (format < 1 || format > 3) {
        SetEngineStatus(c.status, MakeStatus(kSiteAnchorFormat, kModuleLayout, kKindMalformed));
        return false;
    }
    *x = S16(c, anchor + 2);
    *y = S16(c, anchor + 4);
    return !StatusFailed(c.status);
}

void MarkAttachedBetween(Ctx& c, int32_t b, int32_t m) {
    // Starts after b and includes m, so skipped glyphs that lie between the two are flagged as
    // well.
    for (int32_t k = b + 1; k <= m; ++k) SetRunGlyphAttached(c.run, k, 1);
}

void AttachMark(Ctx& c, int32_t b, int32_t m, int32_t bx, int32_t by, int32_t mx, int32_t my) {
    GlyphRun* r = c.run;
    // Moves the mark so that its anchor meets that of the base. With no placements, a base advance
    // of 600, base anchor 300 and mark anchor 50, a mark right after the base gets 300 - 50 - 600
    // = -350 at an even level.
    int32_t dx = bx + GetRunGlyphXPlacement(r, b) - mx - GetRunGlyphXPlacement(r, m);
    int32_t dy = by - my + GetRunGlyphYPlacement(r, b) - GetRunGlyphYPlacement(r, m);
    if ((GetRunBidiLevel(r, b) & 1) == 0) {
        for (int32_t k = b; k < m; ++k) {
            dx -= GetRunGlyphXAdvance(r, k);
            dy -= GetRunGlyphYAdvance(r, k);
        }
    } else {
        // At an odd level the pen runs the other way: the advances of the glyphs after b, the
        // mark's own among them, are added, and the advance of b plays no part.
        for (int32_t k = b + 1; k <= m; ++k) {
            dx += GetRunGlyphXAdvance(r, k);
            dy += GetRunGlyphYAdvance(r, k);
        }
    }
    AdjustRunGlyphPosition(r, m, dx, dy, 0, 0);
    SetRunGlyphAttachmentFlag(r, m, 0);
    MarkAttachedBetween(c, b, m);
}

void AttachCursive(Ctx& c, int32_t b, int32_t m, int32_t bx, int32_t by, int32_t mx, int32_t my, bool rightToLeft) {
    GlyphRun* r = c.run;
    // The old values of both glyphs are taken before the first is set, as the new positions
    // replace them.
    const int32_t bxp = GetRunGlyphXPlacement(r, b), byp = GetRunGlyphYPlacement(r, b);
    const int32_t bxa = GetRunGlyphXAdvance(r, b), bya = GetRunGlyphYAdvance(r, b);
    const int32_t mxp = GetRunGlyphXPlacement(r, m), myp = GetRunGlyphYPlacement(r, m);
    const int32_t mxa = GetRunGlyphXAdvance(r, m), mya = GetRunGlyphYAdvance(r, m);
    if ((GetRunBidiLevel(r, b) & 1) == 0) {
        // The advance of b now ends at its exit anchor, and m is pulled back by its entry anchor.
        // Without placements, an exit at 500 makes the advance of b 500; an entry at 20 and an
        // advance of 400 give m placement -20 and advance 380.
        SetRunGlyphPosition(r, b, bxp, byp, bx + bxp, by - byp);
        SetRunGlyphPosition(r, m, -mx, -my, mxa - mxp - mx, mya - myp - my);
    } else {
        // At an odd level the roles change sides: b is shifted and shortened by its exit anchor,
        // and the advance of m ends at its entry anchor.
        SetRunGlyphPosition(r, b, -bx, -by, bxa - bxp - bx, bya - byp + by);
        SetRunGlyphPosition(r, m, mxp, myp, mx + mxp, my + myp);
    }
    // The glyph is chosen by the lookup flag's lowest bit, which is independent of the bidi level
    // tested above.
    SetRunGlyphAttachmentFlag(r, rightToLeft ? b : m, 0);
    MarkAttachedBetween(c, b, m);
}

// Declared ahead because contexts recurse: ApplyNested calls this, and it can lead back to
// ApplyContext.
Applied TrySubtable(Ctx& c, uint32_t type, uint32_t s);

// Runs the lookup at lookup index on position pos, as a nested action of a context.
Applied ApplyNested(Ctx& c, uint32_t lookupIndex, int32_t pos) {
    Applied none;
    const uint32_t list = U16(c, 8);
    // A record that names a lookup outside the list does nothing and is not an error.
    if (list == 0 || lookupIndex >= U16(c, list)) return none;
    const uint32_t lookup = list + U16(c, list + 2 + 2 * lookupIndex);
    const uint32_t type = U16(c, lookup);
    const uint32_t flag = U16(c, lookup + 2);
    const uint32_t n = U16(c, lookup + 4);
    const uint32_t markSet = (flag & kUseMarkSet) ? U16(c, lookup + 6 + 2 * n) : 0xFFFF;
    if (Failed(c) || n == 0 || pos < 0 || pos >= GlyphRunLength(c.run)) return none;
    // Works on a copy, so the context's own position and flag survive. The range is copied too,
    // and a change of length comes back through Applied.
    Ctx inner = c;
    inner.lookupFlag = flag;
    inner.markSet = markSet;
    inner.index = pos;
    inner.depth = c.depth + 1;
    // The whole coverage belongs to the outer subtable; null makes TrySubtable find the nested
    // subtable's own.
    inner.coverage = nullptr;
    // The nested lookup's flag decides here: it may skip a glyph that the context itself matched.
    if (Skipped(inner, pos)) return none;
    for (uint32_t k = 0; k < n && !Failed(c); ++k) {
        Applied a = TrySubtable(inner, type, lookup + U16(c, lookup + 6 + 2 * k));
        // As in the main walk, the first subtable that applies ends the lookup for this position.
        if (a.applied) return a;
    }
    return none;
}

// Applies the SequenceLookupRecords at records over the matched input positions.
Applied ApplySequenceRecords(Ctx& c, const int32_t* input, uint32_t inputCount, uint32_t records,
                             uint32_t recordCount) {
    int32_t total = 0;
    // Later records see the range as earlier ones left it; the caller applies the total.
    const int32_t end = c.end, contextEnd = c.contextEnd;
    for (uint32_t k = 0; k < recordCount && !Failed(c); ++k) {
        // A record is two 16-bit values, the place in the input sequence and the lookup to run
        // there, and records run in the font's order.
        const uint32_t seqIndex = U16(c, records + 4 * k);
        const uint32_t lookupIndex = U16(c, records + 4 * k + 2);
        if (seqIndex >= inputCount) {
            SetEngineStatus(c.status, MakeStatus(kSiteSequenceIndex, kModuleLayout, kKindMalformed));
            break;
        }
        Applied a = ApplyNested(c, lookupIndex, input[seqIndex]);
        if (a.applied && a.growth != 0) {
            total += a.growth;
            c.end += a.growth;
            c.contextEnd += a.growth;
        }
    }
    // The range is put back because the caller adds growth to it; leaving it moved would count the
    // change twice.
    c.end = end;
    c.contextEnd = contextEnd;
    Applied result;
    // A matched context counts as applied even if no nested lookup changed anything: later
    // subtables are not tried and the walk goes on after the input.
    result.applied = true;
    // With input at 4, 5 and 6 and a nested ligature that shortens the run by one, the walk
    // continues at 6 + 1 - 1 = 6.
    result.next = input[inputCount - 1] + 1 + total;
    result.growth = total;
    return result;
}

// Matches the input sequence from c.index: positions[0] is the current glyph, each next one
// the next unskipped glyph before the range end that match() accepts.
template <typename Match>
bool MatchInput(Ctx& c, uint32_t count, int32_t* positions, Match match) {
    // Needs a count of at least 1 and room for count positions. The current glyph is not tested
    // here, since the caller has already matched it by coverage or class; match() starts with k =
    // 1.
    positions[0] = c.index;
    for (uint32_t k = 1; k < count; ++k) {
        const int32_t j = NextUnskipped(c, positions[k - 1], c.end);
        if (j < 0 || !match(k, Glyph(c, j))) return false;
        positions[k] = j;
    }
    return true;
}

template <typename Match>
bool MatchBacktrack(Ctx& c, uint32_t count, Match match) {
    int32_t at = c.index;
    for (uint32_t k = 0; k < count; ++k) {
        // Works outwards from the current glyph, so entry 0 is the nearest glyph before it, down
        // to contextStart.
        at = PreviousUnskipped(c, at, c.contextStart);
        if (at < 0 || !match(k, Glyph(c, at))) return false;
    }
    return true;
}

template <typename Match>
bool MatchLookahead(Ctx& c, int32_t last, uint32_t count, Match match) {
    int32_t at = last;
    for (uint32_t k = 0; k < count; ++k) {
        // Starts after the last input glyph and may run past the range, up to contextEnd.
        at = NextUnskipped(c, at, c.contextEnd);
        if (at < 0 || !match(k, Glyph(c, at))) return false;
    }
    return true;
}

// Context (GSUB 5, GPOS 7) and chaining context (GSUB 6, GPOS 8) subtables.
Applied ApplyContext(Ctx& c, uint32_t s, uint32_t format, bool chaining) {
    Applied none;
    if (c.depth > kMaxNesting) return none;
    if (format == 3) {
        // A chaining subtable puts its backtrack count and offsets first, then input, lookahead
        // and records, each place depending on the count before it. With s = 100 and one backtrack
        // coverage, the input count is at 106. The plain form has input and record counts
        // together, then the offsets.
        uint32_t at = s + 2;
        uint32_t backCount = 0, back = 0;
        if (chaining) {
            backCount = U16(c, at);
            back = at + 2;
            at = back + 2 * backCount;
        }
        const uint32_t inputCount = U16(c, at);
        uint32_t recordCount;
        uint32_t input, ahead = 0, aheadCount = 0, records;
        if (chaining) {
            input = at + 2;
            at = input + 2 * inputCount;
            aheadCount = U16(c, at);
            ahead = at + 2;
            at = ahead + 2 * aheadCount;
            recordCount = U16(c, at);
            records = at + 2;
        } else {
            recordCount = U16(c, at + 2);
            input = at + 4;
            records = input + 2 * inputCount;
        }
        if (Failed(c)) return none;
        // The last input position is read below, so an empty input cannot be let through.
        if (inputCount == 0) {
            SetEngineStatus(c.status, MakeStatus(kSiteRuleEmpty, kModuleLayout, kKindMalformed));
            return none;
        }
        auto covered = [&](uint32_t array, uint32_t k, uint32_t glyph) {
            return CoverBy(c, c.t, glyph, s + U16(c, array + 2 * k)) != 0xFFFF;
        };
        // TrySubtable makes no coverage search for this format and MatchInput starts at the second
        // glyph, so the current glyph has to be tested here.
        if (!covered(input, 0, Glyph(c, c.index))) return none;
        Positions pos;
        if (!pos.Reserve(c, inputCount)) return none;
        if (!MatchInput(c, inputCount, pos.p, [&](uint32_t k, uint32_t g) { return covered(input, k, g); }))
            return none;
        // Fonts of the maker's older tools list the backtrack coverages the other way round.
        const bool reversed = c.gsub && backCount >= 2 && c.versionCheck != nullptr && c.face != nullptr &&
                              c.versionCheck(c.face) == 1;
        // Entry 0 is normally the nearest glyph. In the reversed order, with 3 coverages, the
        // nearest glyph is tested against entry 2 and the farthest against entry 0.
        if (!MatchBacktrack(c, backCount, [&](uint32_t k, uint32_t g) {
                return covered(back, reversed ? backCount - 1 - k : k, g);
            }))
            return none;
        if (!MatchLookahead(c, pos.p[inputCount - 1], aheadCount,
                            [&](uint32_t k, uint32_t g) { return covered(ahead, k, g); }))
            return none;
        // A failed read can look like a match or a miss, so the status is tested before the filter
        // is asked. The filter is given the input positions only, not backtrack or lookahead.
        if (Failed(c) || !Allow(c, pos.p, int32_t(inputCount))) return none;
        return ApplySequenceRecords(c, pos.p, inputCount, records, recordCount);
    }
    if (format != 1 && format != 2) {
        SetEngineStatus(c.status, MakeStatus(kSiteUnsupported, kModuleLayout, kKindUnsupported));
        return none;
    }
    // Formats 1 and 2: a rule set chosen by coverage index (1) or input class (2).
    uint32_t backDef = 0, inputDef = 0, aheadDef = 0, setCount, sets;
    if (format == 1) {
        setCount = U16(c, s + 4);
        sets = s + 6;
    } else if (chaining) {
        backDef = U16(c, s + 4);
        inputDef = U16(c, s + 6);
        aheadDef = U16(c, s + 8);
        setCount = U16(c, s + 10);
        sets = s + 12;
    } else {
        inputDef = U16(c, s + 4);
        setCount = U16(c, s + 6);
        sets = s + 8;
    }
    // A definition offset of 0 puts each glyph in class 0 without a read.
    auto cls = [&](uint32_t def, uint32_t glyph) { return def == 0 ? 0 : ClassBy(c, c.t, glyph, s + def); };
    const uint32_t setIndex = format == 1 ? c.coverageIndex : cls(inputDef, Glyph(c, c.index));
    // An index past the sets means that there are no rules for this glyph, as does the zero offset
    // below.
    if (Failed(c) || setIndex >= setCount) return none;
    const uint32_t setOffset = U16(c, sets + 2 * setIndex);
    if (setOffset == 0) return none;
    const uint32_t set = s + setOffset;
    const uint32_t ruleCount = U16(c, set);
    // Rules are tried in the font's order, and the first that matches and is allowed ends the
    // search. Each costs one unit of work, so long rule lists use up the budget.
    for (uint32_t r = 0; r < ruleCount && !Failed(c) && Spend(c); ++r) {
        uint32_t at = set + U16(c, set + 2 + 2 * r);
        uint32_t backCount = 0, back = 0, aheadCount = 0, ahead = 0, inputCount, input, recordCount, records;
        if (chaining) {
            backCount = U16(c, at);
            back = at + 2;
            at = back + 2 * backCount;
            inputCount = U16(c, at);
            input = at + 2;
            // The first input glyph is implied by the rule set and not stored: 3 input glyphs take
            // 4 bytes here. The test for 0 keeps the subtraction from wrapping until the empty
            // rule is refused below.
            at = input + 2 * (inputCount > 0 ? inputCount - 1 : 0);
            aheadCount = U16(c, at);
            ahead = at + 2;
            at = ahead + 2 * aheadCount;
            recordCount = U16(c, at);
            records = at + 2;
        } else {
            inputCount = U16(c, at);
            recordCount = U16(c, at + 2);
            input = at + 4;
            records = input + 2 * (inputCount > 0 ? inputCount - 1 : 0);
        }
        if (Failed(c)) return none;
        if (inputCount == 0) {
            SetEngineStatus(c.status, MakeStatus(kSiteRuleEmpty, kModuleLayout, kKindMalformed));
            return none;
        }
        // The same matching serves both formats: format 1 rules list glyph ids, format 2 rules
        // list classes.
        auto value = [&](uint32_t def, uint32_t glyph) { return format == 1 ? glyph : cls(def, glyph); };
        // Made anew for each rule, so that an allocated array is freed when the rule is given up.
        Positions pos;
        if (!pos.Reserve(c, inputCount)) return none;
        if (!MatchInput(c, inputCount, pos.p,
                        [&](uint32_t k, uint32_t g) { return value(inputDef, g) == U16(c, input + 2 * (k - 1)); }))
            continue;
        if (!MatchBacktrack(c, backCount,
                            [&](uint32_t k, uint32_t g) { return value(backDef, g) == U16(c, back + 2 * k); }))
            continue;
        if (!MatchLookahead(c, pos.p[inputCount - 1], aheadCount,
                            [&](uint32_t k, uint32_t g) { return value(aheadDef, g) == U16(c, ahead + 2 * k); }))
            continue;
        if (Failed(c)) return none;
        // A veto rules out only this rule, and the next ones may still match.
        if (!Allow(c, pos.p, int32_t(inputCount))) continue;
        return ApplySequenceRecords(c, pos.p, inputCount, records, recordCount);
    }
    return none;
}

// Replaces the current glyph and the components after it by one ligature glyph, and reports the
// run as shorter by count - 1.
Applied Ligature(Ctx& c, uint32_t s) {
    Applied none;
    if (c.coverageIndex >= U16(c, s + 4)) return none;
    const uint32_t set = s + U16(c, s + 6 + 2 * c.coverageIndex);
    const uint32_t n = U16(c, set);
    // The first ligature that matches wins. When one is the beginning of another, the font has to
    // list the longer one first for it to be reached.
    for (uint32_t l = 0; l < n && !Failed(c) && Spend(c); ++l) {
        const uint32_t lig = set + U16(c, set + 2 + 2 * l);
        const uint32_t ligGlyph = U16(c, lig);
        // The count includes the current glyph, which is not stored, so the list at lig + 4 has
        // one entry less and is read with k - 1.
        const uint32_t count = U16(c, lig + 2);
        if (count == 0 || Failed(c)) continue;
        Positions pos;
        if (!pos.Reserve(c, count)) return none;
        if (!MatchInput(c, count, pos.p, [&](uint32_t k, uint32_t g) { return g == U16(c, lig + 4 + 2 * (k - 1)); }))
            continue;
        if (Failed(c) || !Allow(c, pos.p, int32_t(count))) continue;
        // Marks right after each component keep which component they belong to.
        const bool isLigature = c.gdef.reader != nullptr && GdefClass(c, ligGlyph) == 2;
        // Components held by the matched glyphs before k. If the first glyph already stands for 2,
        // a mark after the second that holds 1 becomes 1 + 2 = 3.
        uint32_t before = 0;
        for (uint32_t k = 0; k < count; ++k) {
            // Marks after the last component are followed to the end of the range; for the others
            // the next component is the limit.
            const int32_t limit = k + 1 < count ? pos.p[k + 1] : c.end;
            for (int32_t m = pos.p[k] + 1; m < limit && m < GlyphRunLength(c.run); ++m) {
                // Only marks that follow directly count, and without GDEF nothing is known to be a
                // mark.
                if (c.gdef.reader == nullptr || GdefClass(c, Glyph(c, m)) != 3) break;
                // Stays 0 when the result is not classed as a ligature, which clears the component
                // the mark had.
                uint32_t value = 0;
                if (isLigature) {
                    value = GetRunLigatureComponent(c.run, m) + before;
                    // A sum too large to store leaves the mark with the component it had.
                    if (value > 0xFFFE) value = GetRunLigatureComponent(c.run, m);
                }
                SetRunLigatureComponent(c.run, m, value);
            }
            // Added after the marks of this glyph are done, so they count only the glyphs before
            // it. The whole loop has to come before the ligation, which removes glyphs and so
            // makes the positions stale.
            before += GetRunComponentCount(c.run, pos.p[k]);
        }
        const int32_t last = pos.p[count - 1];
        // True when no skipped glyph lies between the components: positions 3, 4 and 5 give 5 - 3
        // + 1 = 3. With 3 and 5 a mark at 4 has to survive, so the glyphs are joined by their list
        // of positions.
        if (uint32_t(last - pos.p[0]) + 1 == count)
            LigateRunRange(c.run, pos.p[0], last + 1, ligGlyph);
        else
            LigateRunGlyphs(c.run, pos.p, int32_t(count), ligGlyph);
        const uint32_t components = isLigature ? before : 1;
        if (components <= 0xFFFE) SetRunComponentCount(c.run, pos.p[0], components);
        Applied a;
        a.applied = true;
        // Goes on after the last component's old place, less the glyphs removed. Components at 3
        // and 5 around a mark at 4 give 5 - 2 + 2 = 5: the ligature is at 3 and the mark at 4.
        a.next = last - int32_t(count) + 2;
        a.growth = 1 - int32_t(count);
        return a;
    }
    return none;
}

Applied Substitute(Ctx& c, uint32_t type, uint32_t s, uint32_t format) {
    Applied none;
    const int32_t i = c.index;
    Applied one;
    one.applied = true;
    one.next = i + 1;
    switch (type) {
        case 1: {
            uint32_t glyph;
            if (format == 1) {
                // The delta is added modulo 65536, so it can go down as well: glyph 10 with delta
                // 0xFFFE becomes 8.
                glyph = (Glyph(c, i) + U16(c, s + 4)) & 0xFFFF;
            } else if (format == 2) {
                if (c.coverageIndex >= U16(c, s + 4)) return none;
                glyph = U16(c, s + 6 + 2 * c.coverageIndex);
            } else {
                break;
            }
            // TrySubtable has already asked the filter for types 1 and 3, and singleAllowed keeps
            // it from being asked twice.
            if (Failed(c) || !(c.singleAllowed || Allow(c, &i, 1))) return none;
            SetRunGlyph(c.run, i, glyph);
            return one;
        }
        case 2:
        case 3: {
            if (format != 1) break;
            if (c.coverageIndex >= U16(c, s + 4)) return none;
            // Multiple (2) and alternate (3) substitutions are stored alike: a list chosen by
            // coverage index, holding a count and then the glyphs.
            const uint32_t seq = s + U16(c, s + 6 + 2 * c.coverageIndex);
            const uint32_t count = U16(c, seq);
            if (Failed(c)) return none;
            if (count == 0) {
                // An empty list is an error for a multiple substitution, but an alternate one
                // simply leaves the glyph as it is.
                if (type == 2) SetEngineStatus(c.status, MakeStatus(kSiteSequenceEmpty, kModuleLayout, kKindMalformed));
                return none;
            }
            if (!((type == 3 && c.singleAllowed) || Allow(c, &i, 1))) return none;
            if (type == 3) {
                // Takes the first alternate in the list.
                SetRunGlyph(c.run, i, U16(c, seq + 2));
                return one;
            }
            // Tested before anything is allocated or changed, so that a lookup that keeps
            // multiplying glyphs stops at the limit.
            if (GlyphRunLength(c.run) + int32_t(count) > kMaxRunLength) {
                SetEngineStatus(c.status, MakeStatus(kSiteRunTooLong, kModuleLayout, kKindMalformed));
                return none;
            }
            uint32_t local[kLocalPositions];
            uint32_t* glyphs = local;
            if (count > kLocalPositions) {
                glyphs = static_cast<uint32_t*>(EngineAllocate(c.allocator, sizeof(uint32_t) * count));
                if (glyphs == nullptr) {
                    SetEngineStatus(c.status, MakeStatus(kSitePositionsAlloc, kModuleLayout, kKindNoMemory));
                    return none;
                }
            }
            for (uint32_t k = 0; k < count; ++k) glyphs[k] = U16(c, seq + 2 + 2 * k);
            // The glyphs are all read before the run is edited, so a failed read leaves the run as
            // it was.
            if (!Failed(c)) ReplaceRunGlyph(c.run, i, glyphs, int32_t(count));
            if (glyphs != local) EngineFree(c.allocator, glyphs);
            if (Failed(c)) return none;
            Applied a;
            a.applied = true;
            // Continues after the new glyphs, so this lookup does not run on its own output. Three
            // glyphs put at 5 give next 8 and growth 2.
            a.next = i + int32_t(count);
            a.growth = int32_t(count) - 1;
            return a;
        }
        case 4:
            if (format == 1) return Ligature(c, s);
            break;
        default:
            break;
    }
    // Reached by the types and formats the switch breaks out of.
    SetEngineStatus(c.status, MakeStatus(kSiteUnsupported, kModuleLayout, kKindUnsupported));
    return none;
}

Applied Position(Ctx& c, uint32_t type, uint32_t s, uint32_t format) {
    Applied none;
    const int32_t i = c.index;
    switch (type) {
        case 1: {
            const uint32_t vf = U16(c, s + 4);
            uint32_t at;
            if (format == 1) {
                at = s + 6;
            } else if (format == 2) {
                if (c.coverageIndex >= U16(c, s + 6)) return none;
                // One record per covered glyph, all of the same format: with records of 4 bytes,
                // coverage index 3 is at s + 8 + 12.
                at = s + 8 + c.coverageIndex * ValueSize(vf);
            } else {
                break;
            }
            if (Failed(c) || !Allow(c, &i, 1)) return none;
            ApplyValue(c, i, vf, at);
            Applied a;
            a.applied = true;
            a.next = i + 1;
            return a;
        }
        case 2: {
            if (format != 1 && format != 2) break;
            // The partner is the next glyph that the lookup flag does not skip, and it has to lie
            // inside the range.
            const int32_t j = NextUnskipped(c, i, c.end);
            if (j < 0) return none;
            const int32_t pair[2] = {i, j};
            if (!Allow(c, pair, 2)) return none;
            const uint32_t vf1 = U16(c, s + 4), vf2 = U16(c, s + 6);
            const uint32_t size1 = ValueSize(vf1), size2 = ValueSize(vf2);
            // 0 stands for no record found; a found record lies past the start of the subtable.
            uint32_t record = 0;
            if (format == 1) {
                if (c.coverageIndex >= U16(c, s + 8)) return none;
                const uint32_t set = s + U16(c, s + 10 + 2 * c.coverageIndex);
                const uint32_t n = U16(c, set);
                const uint32_t second = Glyph(c, j);
                for (uint32_t k = 0; k < n && !Failed(c); ++k) {
                    // Each entry is the second glyph's id followed by both value records, so its
                    // size depends on both formats.
                    const uint32_t r = set + 2 + k * (2 + size1 + size2);
                    if (U16(c, r) == second) {
                        record = r + 2;
                        break;
                    }
                }
            } else {
                const uint32_t c1 = ClassBy(c, c.t, Glyph(c, i), s + U16(c, s + 8));
                const uint32_t c2 = ClassBy(c, c.t, Glyph(c, j), s + U16(c, s + 10));
                const uint32_t n1 = U16(c, s + 12), n2 = U16(c, s + 14);
                if (c1 >= n1 || c2 >= n2) return none;
                // The records form a table with a row for each first class and n2 columns. For c1
                // = 2, c2 = 1, n2 = 5 and 4 bytes per pair, this is s + 16 + 11 * 4 = s + 60.
                record = s + 16 + (c1 * n2 + c2) * (size1 + size2);
            }
            if (record == 0 || Failed(c)) return none;
            ApplyValue(c, i, vf1, record);
            ApplyValue(c, j, vf2, record + size1);
            Applied a;
            a.applied = true;
            // If the second glyph has no value record, the walk goes on at j, so that j can be the
            // first of the next pair; otherwise it goes on after it.
            a.next = vf2 != 0 ? j + 1 : j;
            return a;
        }
        case 3: {
            if (format != 1) break;
            const int32_t j = NextUnskipped(c, i, c.end);
            if (j < 0) return none;
            const int32_t pair[2] = {i, j};
            if (!Allow(c, pair, 2)) return none;
            // One coverage serves both glyphs: the current one was looked up by TrySubtable, and
            // the partner is looked up here.
            const uint32_t cj = CoverBy(c, c.t, Glyph(c, j), s + U16(c, s + 2));
            const uint32_t n = U16(c, s + 4);
            if (cj == 0xFFFF || cj >= n || c.coverageIndex >= n) return none;
            // A record is two offsets, entry then exit. The exit of the first glyph is joined to
            // the entry of the second, and an offset of 0 means that there is no such anchor.
            const uint32_t exit = U16(c, s + 6 + 4 * c.coverageIndex + 2);
            const uint32_t entry = U16(c, s + 6 + 4 * cj);
            int32_t bx, by, mx, my;
            if (exit != 0 && entry != 0 && ReadAnchor(c, s + exit, &bx, &by) && ReadAnchor(c, s + entry, &mx, &my))
                AttachCursive(c, i, j, bx, by, mx, my, (c.lookupFlag & 1) != 0);
            // Nothing is reported as applied even after an attachment, so the walk moves on by one
            // glyph and the partner can be joined to its own successor.
            return none;
        }
        case 4:
        case 5:
        case 6: {
            if (format != 1) break;
            // ApplyLookups makes the same test over the whole range to leave out the mark lookups,
            // so the two have to agree.
            if (PropertyFlag29(GetRunCharProperties(c.run, i))) return none;
            int32_t base = -1;
            // Goes back from the mark as far as contextStart, so the base may lie before the
            // range.
            for (int32_t k = i - 1; k >= c.contextStart && k >= 0; --k) {
                if (Skipped(c, k)) continue;
                // For types 4 and 5 the base must not be a mark, so marks are passed over even
                // when the flag keeps them. Type 6 attaches to a mark and takes the nearest glyph
                // kept.
                if (type != 6 && c.gdef.reader != nullptr && GdefClass(c, Glyph(c, k)) == 3) continue;
                base = k;
                break;
            }
            if (base < 0) return none;
            const int32_t pair[2] = {base, i};
            if (!Allow(c, pair, 2)) return none;
            const uint32_t bi = CoverBy(c, c.t, Glyph(c, base), s + U16(c, s + 4));
            if (bi == 0xFFFF) return none;
            // Two marks are stacked only if they belong to the same ligature component.
            if (type == 6 && GetRunLigatureComponent(c.run, base) != GetRunLigatureComponent(c.run, i)) return none;
            const uint32_t classCount = U16(c, s + 6);
            const uint32_t marks = s + U16(c, s + 8);
            const uint32_t bases = s + U16(c, s + 10);
            if (c.coverageIndex >= U16(c, marks)) return none;
            // Mark records are 4 bytes, the class and then the anchor's offset from the mark
            // array. The class picks the column in the base's row of anchors.
            const uint32_t markClass = U16(c, marks + 2 + 4 * c.coverageIndex);
            const uint32_t markAnchor = U16(c, marks + 2 + 4 * c.coverageIndex + 2);
            if (markClass >= classCount || bi >= U16(c, bases)) return none;
            uint32_t baseAnchor;
            if (type == 5) {
                const uint32_t attach = bases + U16(c, bases + 2 + 2 * bi);
                const uint32_t components = U16(c, attach);
                if (components == 0) return none;
                uint32_t component = GetRunLigatureComponent(c.run, i);
                // Components are numbered from 1, and 0 or a number too large means the last. Of 3
                // components, 2 gives row 1, while 0 and 5 both give row 2.
                component = component == 0 || component > components ? components - 1 : component - 1;
                // One row per component and one column per mark class: row 1, 2 classes and class
                // 1 make entry 3, at attach + 8.
                const uint32_t a = U16(c, attach + 2 + 2 * (component * classCount + markClass));
                baseAnchor = a == 0 ? 0 : attach + a;
            } else {
                const uint32_t a = U16(c, bases + 2 + 2 * (bi * classCount + markClass));
                baseAnchor = a == 0 ? 0 : bases + a;
            }
            // A zero offset means that the font has no anchor for this pairing, so the mark stays
            // where it is.
            if (baseAnchor == 0 || markAnchor == 0 || Failed(c)) return none;
            int32_t bx, by, mx, my;
            if (!ReadAnchor(c, baseAnchor, &bx, &by) || !ReadAnchor(c, marks + markAnchor, &mx, &my)) return none;
            AttachMark(c, base, i, bx, by, mx, my);
            Applied a;
            a.applied = true;
            a.next = i + 1;
            return a;
        }
        default:
            break;
    }
    SetEngineStatus(c.status, MakeStatus(kSiteUnsupported, kModuleLayout, kKindUnsupported));
    return none;
}

// Tries one subtable at c.index. Anything that does not fit, from a glyph not covered to a veto,
// returns an empty result so that the caller can go on to the next subtable.
Applied TrySubtable(Ctx& c, uint32_t type, uint32_t s) {
    Applied none;
    if (!Spend(c)) return none;
    uint32_t format = U16(c, s);
    const uint32_t extension = c.gsub ? 7 : 9;
    // An extension subtable only names the real type and a 32-bit offset from itself. BuildDigest
    // and SubtableCoverage take the same step and have to stay in line with it.
    if (type == extension) {
        if (format != 1) {
            SetEngineStatus(c.status, MakeStatus(kSiteUnsupported, kModuleLayout, kKindUnsupported));
            return none;
        }
        type = U16(c, s + 2);
        // An extension that leads to another extension is refused rather than followed.
        if (type == extension) {
            SetEngineStatus(c.status, MakeStatus(kSiteUnsupported, kModuleLayout, kKindUnsupported));
            return none;
        }
        s += U32(c, s + 4);
        format = U16(c, s);
    }
    if (Failed(c)) return none;
    const bool contextual = c.gsub ? (type == 5 || type == 6) : (type == 7 || type == 8);
    // A single or alternate substitution changes only its own glyph: the rule check comes
    // before the coverage search, since the features of a run's other glyphs (joining forms,
    // Indic positions) reject most of the glyphs their lookups cover.
    c.singleAllowed = c.gsub && (type == 1 || type == 3);
    if (c.singleAllowed && !Allow(c, &c.index, 1)) return none;
    // Contexts by coverages have no coverage offset at s + 2, but counts, so ApplyContext tests
    // the first glyph itself.
    if (!(contextual && format == 3)) {
        // Uses the coverage read whole when the caller has supplied one for this very subtable,
        // otherwise searches by offset.
        c.coverageIndex = c.coverage != nullptr ? CoverageOf(*c.coverage, Glyph(c, c.index))
                                                : CoverBy(c, c.t, Glyph(c, c.index), s + U16(c, s + 2));
        if (c.coverageIndex == 0xFFFF || Failed(c)) return none;
    }
    if (contextual) {
        if (format >= 1 && format <= 3) return ApplyContext(c, s, format, type == (c.gsub ? 6u : 8u));
        SetEngineStatus(c.status, MakeStatus(kSiteUnsupported, kModuleLayout, kKindUnsupported));
        return none;
    }
    return c.gsub ? Substitute(c, type, s, format) : Position(c, type, s, format);
}

// Which glyphs can start one of the lookup's subtables, as a bitmap over 16-bit glyph ids,
// so that a long run skips the others without trying each subtable. False when a subtable's
// first glyph cannot be told: the lookup then runs unfiltered, as it would without this. The
// reads keep their own status, so a damaged subtable is reported only where the walk reaches
// it.
constexpr size_t kDigestWords = 65536 / 64;
// Ranges shorter than this go without a bitmap when the face has no cache, since building one
// reads the coverage of each subtable.
constexpr int32_t kDigestMinimumRun = 32;

// Takes subtables from firstSubtable up to but not including endSubtable, so it serves for a whole
// lookup or a single subtable. The bits must have room for kDigestWords words.
bool BuildDigest(const Ctx& outer, uint32_t lookup, uint32_t type, uint32_t firstSubtable, uint32_t endSubtable,
                 uint64_t* bits) {
    EngineStatus local = 0;
    Ctx c = outer;
    c.status = &local;
    for (size_t w = 0; w < kDigestWords; ++w) bits[w] = 0;
    const uint32_t extension = c.gsub ? 7 : 9;
    // Damaged coverages can list huge overlapping ranges: past this many glyphs, no digest.
    uint32_t budget = 1u << 18;
    for (uint32_t k = firstSubtable; k < endSubtable; ++k) {
        uint32_t s = lookup + U16(c, lookup + 6 + 2 * k);
        uint32_t t = type;
        uint32_t format = U16(c, s);
        if (t == extension) {
            if (format != 1) return false;
            t = U16(c, s + 2);
            s += U32(c, s + 4);
            format = U16(c, s);
        }
        uint32_t offset;
        // In these contexts the first input coverage stands where the current glyph is tested: at
        // s + 6, after the format and two counts.
        if (format == 3 && t == (c.gsub ? 5u : 7u)) {
            offset = U16(c, s + 6);
        } else if (format == 3 && t == (c.gsub ? 6u : 8u)) {
            const uint32_t back = U16(c, s + 2);
            // The input part follows the backtrack offsets: with 2 of them the input count is at s
            // + 8 and the first input coverage at s + 10. An empty input has no first glyph to
            // tell.
            if (U16(c, s + 4 + 2 * back) == 0) return false;
            offset = U16(c, s + 6 + 2 * back);
        } else {
            offset = U16(c, s + 2);
        }
        if (local != 0 || offset == 0) return false;
        const uint32_t coverage = s + offset;
        const uint32_t coverageFormat = U16(c, coverage);
        const uint32_t count = U16(c, coverage + 2);
        // Each entry costs one unit and each further glyph of a range one more, so a range of 20
        // to 29 costs 1 + 9 = 10.
        if (count > budget) return false;
        budget -= count;
        if (coverageFormat == 1) {
            for (uint32_t g = 0; g < count; ++g) {
                const uint32_t glyph = U16(c, coverage + 4 + 2 * g);
                // The word is the glyph id over 64 and the bit is the remainder: glyph 130 sets
                // bit 2 of word 2.
                bits[glyph >> 6] |= uint64_t(1) << (glyph & 63);
            }
        } else if (coverageFormat == 2) {
            for (uint32_t r = 0; r < count; ++r) {
                const uint32_t first = U16(c, coverage + 4 + 6 * r), last = U16(c, coverage + 6 + 6 * r);
                if (last >= first && last - first >= budget) return false;
                if (last >= first) budget -= last - first;
                for (uint32_t glyph = first; glyph <= last; ++glyph) bits[glyph >> 6] |= uint64_t(1) << (glyph & 63);
            }
        } else {
            return false;
        }
        if (local != 0) return false;
    }
    return true;
}

// Carries the arguments of BuildDigest through the cache's untyped callback pointer. It lives on
// the caller's stack, so it is good only during the LookupDigest call that gets it.
struct DigestRequest {
    const Ctx* c;
    uint32_t lookup, type, firstSubtable, endSubtable;
};

// A digest for the face's cache: the bitmap cut after its last glyph (one word at least).
bool BuildCachedDigest(void* context, uint64_t** bits, uint32_t* words, FontEngineAllocator* allocator) {
    const auto* r = static_cast<const DigestRequest*>(context);
    auto* full = static_cast<uint64_t*>(EngineAllocate(allocator, sizeof(uint64_t) * kDigestWords));
    if (full == nullptr) return false;
    bool built = BuildDigest(*r->c, r->lookup, r->type, r->firstSubtable, r->endSubtable, full);
    // Drops the empty words at the end: if the last glyph is 130, 3 words are kept. Whoever reads
    // the bitmap must treat a glyph past its words as absent.
    uint32_t used = kDigestWords;
    while (used > 1 && full[used - 1] == 0) --used;
    // Without a finished bitmap nothing is kept and the function returns false, leaving the
    // outputs unset.
    uint64_t* kept = built ? static_cast<uint64_t*>(EngineAllocate(allocator, sizeof(uint64_t) * used)) : nullptr;
    if (kept != nullptr) {
        for (uint32_t w = 0; w < used; ++w) kept[w] = full[w];
        *bits = kept;
        *words = used;
    }
    EngineFree(allocator, full);
    return kept != nullptr;
}

// The lookup type, seen through an extension subtable.
uint32_t EffectiveType(Ctx& c, uint32_t lookup) {
    // Looks only at the first subtable. ApplyLookups uses the result to recognise mark
    // attachments, while TrySubtable still gets the stored type and follows the extension itself.
    const uint32_t type = U16(c, lookup);
    if (type != (c.gsub ? 7u : 9u) || U16(c, lookup + 4) == 0) return type;
    const uint32_t s = lookup + U16(c, lookup + 6);
    return U16(c, s + 2);
}

// The coverage a subtable's glyphs are searched in first, read whole; null where the
// subtable has none of its own there (contexts by coverages) or a read fails.
const CoverageTable* SubtableCoverage(const Ctx& outer, uint32_t lookup, uint32_t type, uint32_t sub) {
    // A private status keeps a bad subtable from failing the run here: null sends TrySubtable to
    // its own search, which reports it. The steps must lead to the same coverage that TrySubtable
    // would use, because the result takes its place.
    EngineStatus local = 0;
    Ctx c = outer;
    c.status = &local;
    uint32_t s = lookup + U16(c, lookup + 6 + 2 * sub);
    uint32_t format = U16(c, s);
    if (type == (c.gsub ? 7u : 9u)) {
        if (format != 1) return nullptr;
        type = U16(c, s + 2);
        s += U32(c, s + 4);
        format = U16(c, s);
    }
    const bool contextual = c.gsub ? (type == 5 || type == 6) : (type == 7 || type == 8);
    if (local != 0 || (contextual && format == 3)) return nullptr;
    const uint32_t coverage = s + U16(c, s + 2);
    if (local != 0) return nullptr;
    return CachedCoverage(c.face, c.t, coverage);
}

// Each lookup's types, flag, subtable count, mark set and digest, read once for the face's
// collection; null when memory runs out. A lookup whose reads fail is left to the run's own
// reads, which report it.
const ResolvedLookup* Resolve(const Ctx& outer, const LookupCollection* collection) {
    // The result stays with the collection, so later runs through the same collection skip all
    // that follows.
    if (collection->resolved != nullptr) return collection->resolved;
    auto* resolved =
        static_cast<ResolvedLookup*>(EngineAllocate(collection->allocator, sizeof(ResolvedLookup) * collection->count));
    if (resolved == nullptr) return nullptr;
    uint32_t subtables = 0, coverages = 0;
    for (uint32_t k = 0; k < collection->count; ++k) {
        ResolvedLookup& r = resolved[k];
        r = ResolvedLookup{false, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr};
        const uint32_t lookup = collection->offsets[k];
        // A lookup with offset 0 stays not ready and without a share of the arrays below;
        // ApplyLookups passes over it.
        if (lookup == 0) continue;
        EngineStatus local = 0;
        Ctx c = outer;
        c.status = &local;
        r.type = EffectiveType(c, lookup);
        r.lookupType = U16(c, lookup);
        r.flag = U16(c, lookup + 2);
        r.subtableCount = U16(c, lookup + 4);
        r.markSet = (r.flag & kUseMarkSet) ? U16(c, lookup + 6 + 2 * r.subtableCount) : 0xFFFF;
        // Leaves ready false, so nothing read here is used.
        if (local != 0) continue;
        DigestRequest request{&c, lookup, r.lookupType, 0, r.subtableCount};
        r.digestWords = kDigestWords;
        r.digest = LookupDigest(c.face, c.gsub, lookup, &r.digestWords, BuildCachedDigest, &request);
        r.ready = true;
        // Both totals size the shared arrays, so the loops that hand out the shares must pick
        // lookups by the same conditions.
        if (r.subtableCount > 1) subtables += r.subtableCount;
        coverages += r.subtableCount;
    }
    // Each subtable's coverage, where the run's search would find it, read whole.
    if (coverages > 0) {
        collection->coverageTables = static_cast<const GlyphTable**>(
            EngineAllocate(collection->allocator, sizeof(const GlyphTable*) * coverages));
    }
    // Hands each ready lookup its stretch of one shared array. If the array could not be
    // allocated, the pointers stay null and coverages are searched as usual.
    for (uint32_t k = 0, next = 0; collection->coverageTables != nullptr && k < collection->count; ++k) {
        ResolvedLookup& r = resolved[k];
        if (!r.ready) continue;
        r.coverages = collection->coverageTables + next;
        next += r.subtableCount;
        for (uint32_t sub = 0; sub < r.subtableCount; ++sub)
            r.coverages[sub] = SubtableCoverage(outer, collection->offsets[k], r.lookupType, sub);
    }
    // A glyph that can start the lookup mostly starts one of its subtables: each subtable's
    // own digest passes over the others.
    if (subtables > 0) {
        collection->subtableDigests =
            static_cast<SubtableDigest*>(EngineAllocate(collection->allocator, sizeof(SubtableDigest) * subtables));
    }
    for (uint32_t k = 0, next = 0; collection->subtableDigests != nullptr && k < collection->count; ++k) {
        ResolvedLookup& r = resolved[k];
        // With a single subtable the lookup's own bitmap already says the same.
        if (!r.ready || r.subtableCount < 2) continue;
        Ctx c = outer;
        r.subtables = collection->subtableDigests + next;
        next += r.subtableCount;
        for (uint32_t sub = 0; sub < r.subtableCount; ++sub) {
            SubtableDigest& d = r.subtables[sub];
            DigestRequest request{&c, collection->offsets[k], r.lookupType, sub, sub + 1};
            d.words = kDigestWords;
            // The subtable number is passed too, so that this bitmap is kept apart from that of
            // the whole lookup at the same offset.
            d.bits = LookupDigest(c.face, c.gsub, collection->offsets[k], &d.words, BuildCachedDigest, &request,
                                  int32_t(sub));
        }
    }
    // Stored last, once the arrays it points into are filled.
    collection->resolved = resolved;
    return resolved;
}

}  // namespace

int32_t ApplyLookups(FontEngineAllocator* allocator, EngineStatus* status, GlyphRun* run, uint32_t tableTag,
                     FontTableReader* table, FontTableReader* gdef, const GlyphClassSummary* summary,
                     const LookupCollection* collection, int32_t contextStart, int32_t contextEnd, int32_t first,
                     int32_t end, const FeatureFilter* filter, VersionCheck versionCheck, FontFace* face) {
    // Without a status there is nowhere to report, so the call just leaves the range as it is.
    if (status == nullptr) return end;
    if (StatusFailed(status)) return end;
    if (allocator == nullptr || run == nullptr || table == nullptr || collection == nullptr ||
        (tableTag != kGSUB && tableTag != FontTag("GPOS"))) {
        SetEngineStatus(status, MakeStatus(kSiteArgs, kModuleLayout, kKindBadArgument));
        return end;
    }
    const int32_t length = GlyphRunLength(run);
    // The range and the context are brought inside the run, so positions used below start out
    // valid. A range that is empty after this runs no lookup on any glyph.
    if (first < 0) first = 0;
    if (end > length) end = length;
    if (contextStart < 0) contextStart = 0;
    if (contextEnd > length) contextEnd = length;
    Ctx::RecentTables<3> recentClasses;
    Ctx::RecentTables<4> recentCoverages;
    // Field by field: made as one initializer, the context was cleared whole first by a string
    // instruction whose start cost more than a short run's pass over most lookups.
    Ctx c;
    c.run = run;
    c.filter = filter;
    c.gsub = tableTag == kGSUB;
    c.t = LayoutTableBytes(face, table);
    c.status = status;
    c.gdef = LayoutTableBytes(face, gdef);
    c.summary = summary;
    c.face = face;
    c.versionCheck = versionCheck;
    c.index = 0;
    c.coverageIndex = 0;
    c.contextStart = contextStart;
    c.contextEnd = contextEnd;
    c.first = first;
    c.end = end;
    c.lookupFlag = 0;
    c.markSet = 0xFFFF;
    c.featurePositions = nullptr;
    c.positionCount = 0;
    c.allocator = allocator;
    c.depth = 0;
    c.work = nullptr;
    c.glyphClasses = nullptr;
    c.coverage = nullptr;
    c.singleAllowed = false;
    c.recentClasses = &recentClasses;
    c.recentCoverages = &recentCoverages;
    if (c.gdef.reader != nullptr) c.glyphClasses = CachedGlyphClasses(face, c.gdef);
    // One budget for the whole call, shared by its lookups and nested contexts and sized by the
    // range before any substitution.
    int64_t work = kWorkBase + kWorkPerGlyph * int64_t(end > first ? end - first : 0);
    c.work = &work;
    int marksChecked = 0;  // 1 no marks to attach, 2 some
    // A face's cache keeps each lookup's digest; without one, a digest pays off on long runs only.
    const bool cached = face != nullptr && face->layoutCache != nullptr;
    uint64_t* scratch = nullptr;
    // If the allocation fails, the lookups simply run without a bitmap.
    if (!cached && c.end - c.first >= kDigestMinimumRun)
        scratch = static_cast<uint64_t*>(EngineAllocate(allocator, sizeof(uint64_t) * kDigestWords));
    const ResolvedLookup* resolved = cached ? Resolve(c, collection) : nullptr;
    // Paired with EndRunEdits after the loop, so the loop has to be left by break and not by
    // return.
    if (c.gsub) BeginRunEdits(run);
    for (uint32_t k = 0; k < collection->count; ++k) {
        const uint32_t lookup = collection->offsets[k];
        // Neighbours with the same offset are one lookup asked for by several features. Offsets
        // 500, 500, 900 with positions 0, 2, 1 run the lookup at 500 once for features 0 and 2,
        // then the one at 900 for feature 1.
        uint32_t group = 1;
        while (k + group < collection->count && collection->offsets[k + group] == lookup) ++group;
        c.featurePositions = collection->featurePositions + k;
        c.positionCount = int32_t(group);
        // k now stands at the group's last member. Its resolved entry was read from the same
        // offset, so it serves for the whole group.
        k += group - 1;
        if (lookup == 0) continue;
        const ResolvedLookup* r = resolved != nullptr && resolved[k].ready ? &resolved[k] : nullptr;
        const uint32_t type = r != nullptr ? r->type : EffectiveType(c, lookup);
        if (!c.gsub && type >= 4 && type <= 6) {
            if (marksChecked == 0) {
                // The scan is made once, at the first mark lookup, and its answer holds for later
                // ones; if no glyph in the range can be attached, they are passed over whole.
                marksChecked = 1;
                for (int32_t i = c.first; i < c.end; ++i)
                    if (!PropertyFlag29(GetRunCharProperties(run, i))) {
                        marksChecked = 2;
                        break;
                    }
            }
            if (marksChecked == 1) continue;
        }
        // The stored type, which may be the extension type, is what TrySubtable and the bitmap
        // builder expect.
        const uint32_t lookupType = r != nullptr ? r->lookupType : U16(c, lookup);
        c.lookupFlag = r != nullptr ? r->flag : U16(c, lookup + 2);
        const uint32_t n = r != nullptr ? r->subtableCount : U16(c, lookup + 4);
        c.markSet = r != nullptr ? r->markSet : (c.lookupFlag & kUseMarkSet) ? U16(c, lookup + 6 + 2 * n) : 0xFFFF;
        if (Failed(c)) break;
        const uint64_t* digest = nullptr;
        uint32_t digestWords = kDigestWords;
        if (r != nullptr) {
            digest = r->digest;
            digestWords = r->digestWords;
        } else if (cached) {
            DigestRequest request{&c, lookup, lookupType, 0, n};
            // For a lookup that could not be resolved, the face's cache is still asked for a
            // bitmap.
            digest = LookupDigest(face, c.gsub, lookup, &digestWords, BuildCachedDigest, &request);
        } else if (scratch != nullptr && BuildDigest(c, lookup, lookupType, 0, n, scratch)) {
            digest = scratch;
        }
        // The run's length changes only where a substitution applies.
        int32_t runLength = GlyphRunLength(run);
        for (int32_t i = c.first; i < c.end && i < runLength;) {
            if (digest != nullptr) {
                const int32_t stop = c.end < runLength ? c.end : runLength;
                // Jumps to the next position whose glyph is in the bitmap; reaching stop means
                // that the lookup is done.
                i = NextRunGlyphIn(run, i, stop, digest, digestWords);
                if (i >= stop) break;
            }
            // The bitmap knows only coverage, so the lookup flag is still tested for the glyph it
            // stopped at.
            if (Skipped(c, i)) {
                ++i;
                continue;
            }
            Applied a;
            // Read once for the subtable loop: the run changes only when a subtable applies, and
            // that ends the loop.
            const uint32_t glyph = r != nullptr && r->subtables != nullptr ? Glyph(c, i) : 0;
            for (uint32_t sub = 0; sub < n && !a.applied; ++sub) {
                if (r != nullptr && r->subtables != nullptr) {
                    const SubtableDigest& d = r->subtables[sub];
                    // A null bitmap says nothing about the subtable, so it is tried. Otherwise a
                    // glyph past the kept words, or whose bit is clear, cannot start it.
                    if (d.bits != nullptr && ((glyph >> 6) >= d.words || (d.bits[glyph >> 6] >> (glyph & 63) & 1) == 0))
                        continue;
                }
                c.index = i;
                // Set anew for each subtable, since TrySubtable would otherwise search the
                // coverage of the one before.
                c.coverage = r != nullptr && r->coverages != nullptr ? r->coverages[sub] : nullptr;
                a = TrySubtable(c, lookupType, lookup + U16(c, lookup + 6 + 2 * sub));
                if (StatusFailed(status) && !a.applied) break;
            }
            if (a.applied) {
                runLength = GlyphRunLength(run);
                // Both ends move with the run: with the end at 10, a ligature of three glyphs
                // brings it to 8.
                c.contextEnd += a.growth;
                c.end += a.growth;
                if (a.growth > 0 && Failed(c)) break;
                // Always move on, whatever a malformed font says.
                i = a.next > i ? a.next : i + 1;
            } else {
                ++i;
            }
            if (Failed(c)) break;
        }
        // The break above leaves only the walk over the glyphs; this one ends the remaining
        // lookups.
        if (Failed(c)) break;
    }
    if (c.gsub) EndRunEdits(run);
    EngineFree(allocator, scratch);
    // Includes the growth of what was applied before a failure, so the caller's range still fits
    // the run.
    return c.end;
}

}  // namespace fontengine
