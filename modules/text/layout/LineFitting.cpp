/*
 * Picks the end of a line of shaped text and writes the resulting spacing into the glyph store.
 * Clusters join a running state one by one; at usable positions that state is copied into a
 * candidate, and the walk stops at an overflowing or mandatory break. One candidate is then
 * chosen, its accumulator solved for the target width, and the solution spread over the records. A
 * hyphenator may replace part of the overflowing word in the store itself and have the walk
 * repeated, with losing attempts taken back before the next. Failures collect in the store's
 * status word, which the loops test in order to stop.
 */
#include "modules/text/layout/LineFitting.h"

#include <utility>

#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace linefitting {

constexpr int32_t kModuleLineFitting = 0x37;
constexpr int32_t kSiteFitScratch = 0x10;
constexpr uint32_t kNoClass = kBreakSeparator;  // the class of a missing neighbour
constexpr int32_t kNone = -1;

// Everything that changes while a line grows. Plain assignment copies just the accumulator
// pointer, so a state that must outlive the running one needs an accumulator of its own, as
// SaveCandidate arranges.
struct LineState {
    int32_t baseLevel = 0;
    int32_t lineStart = 0;
    // Set at the first tab the line meets and not cleared afterwards; tabKind tells whether that
    // tab still gives up advance to the text behind it.
    int32_t inTab = 0;
    int32_t tabKind = kTabNone;
    int32_t tabIndex = kNone;
    // What remains of the tab's advance. It shrinks as text is added behind a centre, end or
    // decimal tab, and is kept here as well as in the record so that a candidate can bring back
    // its own value.
    int32_t tabAdvance = 0;
    int32_t lastTab = kNone;  // clusters at or before it keep their optimum widths
    JustificationAccumulator* accumulator = nullptr;
    // Clusters before measuredEnd are in the accumulator; those from there to deferredEnd wait
    // until something visible follows. If the line ends first they are its trailing white space
    // and do not count in its width.
    int32_t measuredEnd = 0;
    int32_t deferredEnd = 0;
};

// A saved state at a candidate end.
struct Candidate {
    // Stays false when the accumulator could not be copied, so Choose does not pick a candidate
    // without a width.
    bool set = false;
    int32_t position = 0;
    LineState state;  // its accumulator is the candidate's own copy
};

struct Fitter {
    GlyphStore* store;
    const LineBreakRules* rules;
    int32_t justificationMode;
    TabStops* tabs;
    DecimalMatcher* matcher;
    int32_t width;
    // Whether gaps between clusters are measured and written. FitRange may turn it on for a second
    // pass.
    bool letterSpacingOn;
    // Scratch of the visual-order pass, grown through the store's allocator.
    int32_t* order = nullptr;
    int32_t* levels = nullptr;
    int32_t scratchSize = 0;
};

// Clamps instead of wrapping, so an extreme sum stays extreme with its sign and still compares
// correctly with the line width.
int32_t Saturate(int64_t v) {
    return v > 2147483647 ? 2147483647 : v < -2147483647 - 1 ? -2147483647 - 1 : int32_t(v);
}

// Walks back to the nearest record that starts a cluster. lineStart is taken as a start without
// being tested, so c must lie after it.
int32_t ClusterStartBefore(const GlyphStore* s, int32_t lineStart, int32_t c) {
    for (int32_t k = c - 1; k > lineStart; --k) {
        if ((s->clusters[k].source & kSourceAtom) != 0) return k;
    }
    return lineStart;
}

uint32_t ClassOf(const GlyphStore* s, int32_t c) { return c == kNone ? kNoClass : RecordBreakClass(s, c); }

int32_t ClusterWidth(const GlyphStore* s, int32_t c, int32_t e) {
    int64_t w = 0;
    for (int32_t k = c; k < e; ++k) w += s->records[k].xAdvance;
    return Saturate(w);
}

bool GrowScratch(Fitter& f, int32_t n) {
    if (n <= f.scratchSize) return true;
    FontEngineAllocator* a = f.store->allocator;
    auto* order = static_cast<int32_t*>(a->Reallocate(a, f.order, sizeof(int32_t) * size_t(n)));
    // A successful reallocation has already released the old block, so each new pointer is stored
    // at once, even if the second array then fails. scratchSize rises after both succeed and so
    // stays true for both arrays.
    if (order != nullptr) f.order = order;
    auto* levels = order != nullptr ? static_cast<int32_t*>(a->Reallocate(a, f.levels, sizeof(int32_t) * size_t(n)))
                                    : nullptr;
    if (levels != nullptr) f.levels = levels;
    if (order == nullptr || levels == nullptr) {
        SetGlyphStoreStatus(f.store, MakeStatus(kSiteFitScratch, kModuleLineFitting, kKindNoMemory));
        return false;
    }
    f.scratchSize = n;
    return true;
}

// The clusters of [lineStart, limit) in visual order into f.order; returns their count, or -1.
int32_t VisualOrder(Fitter& f, int32_t lineStart, int32_t limit) {
    const GlyphStore* s = f.store;
    int32_t n = 0;
    for (int32_t c = lineStart; c < limit; c = ClusterEnd(s, c, limit)) ++n;
    if (!GrowScratch(f, n)) return -1;
    int32_t maxLevel = 0, lowestOdd = 127;
    n = 0;
    for (int32_t c = lineStart; c < limit; c = ClusterEnd(s, c, limit), ++n) {
        const int32_t level = int32_t(RecordLevel(s, c));
        f.order[n] = c;
        f.levels[n] = level;
        if (level > maxLevel) maxLevel = level;
        if ((level & 1) != 0 && level < lowestOdd) lowestOdd = level;
    }
    // Reverses runs from the highest level down to the lowest odd one. Clusters A B C D at levels
    // 0 1 2 2 become A B D C at level 2, then A C D B at level 1. Without an odd level lowestOdd
    // stays 127 and ordinary levels cause no reversal.
    for (int32_t level = maxLevel; level >= lowestOdd; --level) {
        for (int32_t k = 0; k < n;) {
            if (f.levels[k] < level) {
                ++k;
                continue;
            }
            int32_t j = k;
            while (j < n && f.levels[j] >= level) ++j;
            for (int32_t a = k, b = j - 1; a < b; ++a, --b) {
                std::swap(f.order[a], f.order[b]);
                // The levels travel with their clusters, because the next lower level looks for
                // its runs in the order reached so far.
                std::swap(f.levels[a], f.levels[b]);
            }
            k = j;
        }
    }
    return n;
}

// The clusters shown just before and after the cluster c among [lineStart, limit).
void VisualNeighbours(Fitter& f, int32_t lineStart, int32_t limit, int32_t c, int32_t* before, int32_t* after) {
    const GlyphStore* s = f.store;
    *before = *after = kNone;
    const uint32_t level = RecordLevel(s, c);
    // Text at a single level needs neither the sort nor the scratch arrays, which matters because
    // this runs again for each cluster added.
    bool uniform = true;
    for (int32_t k = lineStart; k < limit && uniform; k = ClusterEnd(s, k, limit)) uniform = RecordLevel(s, k) == level;
    if (uniform) {
        // One direction: the logical neighbours, mirrored at odd levels.
        const int32_t previous = c > lineStart ? ClusterStartBefore(s, lineStart, c) : kNone;
        const int32_t next = ClusterEnd(s, c, limit) < limit ? ClusterEnd(s, c, limit) : kNone;
        *before = (level & 1) != 0 ? next : previous;
        *after = (level & 1) != 0 ? previous : next;
        return;
    }
    // A failed scratch allocation gives -1, so the loop does not run and both neighbours stay
    // kNone; the store's status then ends the search.
    const int32_t n = VisualOrder(f, lineStart, limit);
    for (int32_t k = 0; k < n; ++k) {
        if (f.order[k] != c) continue;
        if (k > 0) *before = f.order[k - 1];
        if (k + 1 < n) *after = f.order[k + 1];
        return;
    }
}

int32_t LastRecord(const GlyphStore* s, int32_t c, int32_t limit) { return ClusterEnd(s, c, limit) - 1; }

// A negative size takes back a contribution made earlier with the same rule, which AddGaps relies
// on.
void AddRule(JustificationAccumulator* a, const JustificationRule* rule, int32_t size) {
    if (rule != nullptr) JustificationAccumulator::AddGlyph(a, *rule, size);
}

void AddTracking(JustificationAccumulator* a, int32_t tracking, int32_t size) {
    if (tracking != 0) JustificationAccumulator::AddFixed(a, Fixed11Mul(tracking, size));
}

// The letter spacing and tracking of the gaps around c, which joins the line at its visual place.
void AddGaps(Fitter& f, LineState& st, int32_t c, int32_t e) {
    GlyphStore* s = f.store;
    const LineBreakRules* r = f.rules;
    JustificationAccumulator* acc = st.accumulator;
    const uint32_t k = RecordBreakClass(s, c);
    const int32_t size = s->records[c].size;
    const int32_t tl = s->records[c].attributes->trackingLeading;
    const int32_t tt = s->records[e - 1].attributes->trackingTrailing;
    int32_t p = kNone, n = kNone;
    // The limit is e, so c is the last cluster in reading order, yet in mixed directions it can
    // appear between two earlier ones. The gap p and n shared until now is withdrawn and replaced
    // by the gaps p to c and c to n. In plain left-to-right text n is missing, and what is
    // withdrawn is p's gap as the last cluster of the line.
    VisualNeighbours(f, st.lineStart, e, c, &p, &n);
    const uint32_t kp = ClassOf(s, p), kn = ClassOf(s, n);
    const int32_t sp = p != kNone ? s->records[p].size : 0, sn = n != kNone ? s->records[n].size : 0;
    bool matched = false;
    if (p != kNone) {
        const int32_t pt = s->records[LastRecord(s, p, e)].attributes->trackingTrailing;
        // When p and c agree in size, class and trailing tracking, p's old trailing gap towards n
        // equals the one c is about to get. Taking one away and adding the other would cancel out,
        // so both steps are skipped.
        matched = sp == size && kp == k && pt == tt;
        if (!matched) {
            AddRule(acc, r->pairEntryFor(r, kp, kn, 0), -sp);
            if (r->trackingApplies(r, kp, kn, 0)) AddTracking(acc, pt, -sp);
        }
        AddRule(acc, r->pairEntryFor(r, kp, k, 0), sp);
        if (r->trackingApplies(r, kp, k, 0)) AddTracking(acc, pt, sp);
    }
    if (n != kNone) {
        const int32_t nl = s->records[n].attributes->trackingLeading;
        AddRule(acc, r->pairEntryFor(r, kn, kp, 1), -sn);
        if (r->trackingApplies(r, kn, kp, 1)) AddTracking(acc, nl, -sn);
        AddRule(acc, r->pairEntryFor(r, kn, k, 1), sn);
        if (r->trackingApplies(r, kn, k, 1)) AddTracking(acc, nl, EngineOption(s->allocator, 2) ? sp : sn);
    }
    AddRule(acc, r->pairEntryFor(r, k, kp, 1), size);
    if (r->trackingApplies(r, k, kp, 1)) AddTracking(acc, tl, size);
    if (!matched) {
        AddRule(acc, r->pairEntryFor(r, k, kn, 0), size);
        if (r->trackingApplies(r, k, kn, 0)) AddTracking(acc, tt, size);
    }
}

void SetTabAdvance(GlyphStore* s, int32_t tab, int32_t advance) {
    s->records[tab].xAdvance = advance;
    s->records[tab].trailingOffset = advance;
}

void AddCluster(Fitter& f, LineState& st, int32_t c, int32_t e) {
    GlyphStore* s = f.store;
    JustificationAccumulator* acc = st.accumulator;
    // Taken before the gaps are added, so that the growth charged to a pending tab includes them
    // and not just the cluster's own width.
    const int32_t before = JustificationAccumulator::GetTotal(acc);
    if (f.letterSpacingOn) AddGaps(f, st, c, e);
    const int32_t w = ClusterWidth(s, c, e);
    if (const JustificationRule* rule = f.rules->spacingEntryFor(f.rules, RecordBreakClass(s, c))) {
        JustificationAccumulator::AddGlyph(acc, *rule, w);
    } else {
        JustificationAccumulator::AddFixed(acc, w);
    }
    st.measuredEnd = e;
    // While AddDeferred works through waiting clusters deferredEnd lies further on and must not be
    // pulled back.
    if (e > st.deferredEnd) st.deferredEnd = e;
    if (st.inTab == 0 || st.tabKind == kTabNone || st.tabKind == kTabStart || c == st.tabIndex) return;
    // The text after a pending tab eats into the tab's advance.
    const int32_t b = Saturate(int64_t(JustificationAccumulator::GetTotal(acc)) - before);
    int32_t d = 0;
    auto atMost = [&](int32_t v) { return v < st.tabAdvance ? v : st.tabAdvance; };
    if (st.tabKind == kTabCenter) {
        d = atMost(b / 2);
    } else if (st.tabKind == kTabEnd) {
        d = atMost(b);
    } else if (st.tabKind == kTabDecimal) {
        // Mark 1 is text shown ahead of the decimal mark and is absorbed whole, 2 is the matched
        // cluster itself, which is centred on the stop, and 0 is text behind it, which widens the
        // line.
        const uint32_t mark = RecordDecimalMark(s, c);
        d = mark == 1 ? atMost(b) : mark == 2 ? atMost(b / 2) : 0;
    }
    // Gaps can make a cluster's contribution negative; the tab does not grow in return.
    if (d < 0) d = 0;
    st.tabAdvance -= d;
    SetTabAdvance(s, st.tabIndex, st.tabAdvance);
    JustificationAccumulator::AddFixed(acc, -d);
}

// Adds the clusters measuredEnd..deferredEnd that waited for a later cluster.
void AddDeferred(Fitter& f, LineState& st) {
    for (int32_t c = st.measuredEnd; c < st.deferredEnd;) {
        const int32_t e = ClusterEnd(f.store, c, st.deferredEnd);
        // Without tab stops a tab is passed over here, so it stays out of the width even when
        // visible text follows it.
        if (f.tabs != nullptr || RecordBreakClass(f.store, c) != kBreakTab) AddCluster(f, st, c, e);
        c = e;
    }
    st.measuredEnd = st.deferredEnd;
}

// The lowest level met from m to j (either side), relative to the base level: even means the
// record is shown on the same side of m as the reading order puts it.
bool ShownInOrder(const GlyphStore* s, int32_t m, int32_t j, int32_t baseLevel) {
    int32_t lowest = 127;
    for (int32_t k = j < m ? j : m, stop = j < m ? m : j; k <= stop; ++k) {
        const int32_t level = int32_t(RecordLevel(s, k));
        if (level < lowest) lowest = level;
    }
    // With base level 0, two records at level 1 and nothing lower between them give an odd
    // difference: they are shown mirrored. If the stretch between them touches level 0, the result
    // is even and reading order holds.
    return ((lowest - baseLevel) & 1) == 0;
}

void StartDecimalTab(Fitter& f, LineState& st, int32_t afterTab, int32_t end, const TabStop& stop) {
    GlyphStore* s = f.store;
    int32_t m = kNone;
    if (f.matcher != nullptr && stop.token != nullptr && stop.tokenLength > 0) {
        for (int32_t c = afterTab; c < end && m == kNone; c = ClusterEnd(s, c, end)) {
            const int32_t source = int32_t(s->clusters[c].source & kSourceIndexMask);
            if (f.matcher->match(f.matcher, source, stop.token, stop.tokenLength)) m = c;
        }
    }
    // Without a match the text is aligned by its end, as a number without a decimal mark would be.
    if (m == kNone) {
        st.tabKind = kTabEnd;
        return;
    }
    SetRecordDecimalMark(s, m, 2);
    // Marks run to the end of the range, not of the line, because the line's end is not yet known.
    // Records after the match can still be shown ahead of it in mixed directions, hence the test
    // on both sides.
    for (int32_t j = afterTab; j < m; ++j) SetRecordDecimalMark(s, j, ShownInOrder(s, m, j, st.baseLevel) ? 1 : 0);
    for (int32_t j = m + 1; j < end; ++j) SetRecordDecimalMark(s, j, ShownInOrder(s, m, j, st.baseLevel) ? 0 : 1);
}

void FitTab(Fitter& f, LineState& st, int32_t i, int32_t e, int32_t end) {
    GlyphStore* s = f.store;
    JustificationAccumulator* acc = st.accumulator;
    // White space that waited before the tab is now inside the line and must be counted before the
    // tab's position is taken.
    AddDeferred(f, st);
    // An advance left by an earlier fit would shift the position, so it is cleared before the tab
    // is measured; total is then the place where the tab begins.
    SetTabAdvance(s, i, 0);
    AddCluster(f, st, i, e);
    const int32_t total = JustificationAccumulator::GetTotal(acc);
    TabStop stop{0, kTabStart, nullptr, 0};
    const bool found = f.tabs->resolve != nullptr && f.tabs->resolve(f.tabs, total, &stop);
    // With no stop inside the line the tab reaches to the margin, and a break becomes possible
    // after it unless that position already has a break type of its own.
    if (!found || stop.position > f.width) {
        st.tabKind = kTabStart;
        st.tabAdvance = Saturate(int64_t(f.width) - total);
        if (e <= s->count && PositionBreakType(s, e) == kBreakNone) SetPositionBreakType(s, e, kBreakAllowed);
        // No room is left. If the compatibility query agrees, the tab gets 2048 units: at 10000 of
        // 10000 used the total becomes 12048 and the line overflows. Otherwise the tab takes no
        // width and the line still fits.
        if (st.tabAdvance < 1) {
            st.tabAdvance = f.tabs->compatibilityQuery != nullptr && f.tabs->compatibilityQuery(f.tabs) ? 2048 : 0;
        }
    } else {
        st.tabKind = stop.kind >= kTabStart && stop.kind <= kTabEnd ? stop.kind : kTabStart;
        st.tabAdvance = Saturate(int64_t(stop.position) - total);
        if (st.tabAdvance < 0) st.tabAdvance = 0;
    }
    st.inTab = 1;
    st.tabIndex = i;
    st.lastTab = i;
    JustificationAccumulator::AddFixed(acc, st.tabAdvance);
    // Text up to the tab must not stretch or shrink, or the tab would miss its stop. SpreadSpacing
    // keeps to the same rule through lastTab, and the two have to agree.
    JustificationAccumulator::DropAdjustments(acc);
    SetTabAdvance(s, i, st.tabAdvance);
    // Text after a start tab does not reduce it, so the kind is cleared and AddCluster leaves the
    // advance alone.
    if (st.tabKind == kTabStart) {
        st.tabKind = kTabNone;
    } else if (st.tabKind == kTabDecimal) {
        StartDecimalTab(f, st, e, end, stop);
    }
}

int32_t FitSegment(Fitter& f, LineState& st, int32_t i, int32_t end) {
    GlyphStore* s = f.store;
    const int32_t e = ClusterEnd(s, i, end);
    const uint32_t k = RecordBreakClass(s, i);
    if (k == kBreakTab) {
        if (f.tabs != nullptr) {
            FitTab(f, st, i, e, end);
        } else {
            st.deferredEnd = e;  // adds nothing to the line's width
        }
    } else if (!f.rules->isDeferred(f.rules, k)) {
        AddDeferred(f, st);
        AddCluster(f, st, i, e);
    } else {
        st.deferredEnd = e;
    }
    return e;
}

bool SaveCandidate(Fitter& f, Candidate& to, const LineState& st, int32_t position) {
    // The copy goes into the accumulator the candidate already has, and its pointer is put back
    // after the state is assigned; otherwise the candidate would share the running accumulator and
    // change with it.
    JustificationAccumulator* kept = JustificationAccumulator::Assign(to.state.accumulator, st.accumulator);
    to.state = st;
    to.state.accumulator = kept;
    to.position = position;
    to.set = kept != nullptr;
    return f.store->status == 0;
}

// A candidate that was not saved passes a null accumulator to Destroy. The reset at the end drops
// the pointer, so freeing again does not release it twice.
void FreeCandidate(Candidate& c) {
    JustificationAccumulator::Destroy(c.state.accumulator);
    c = Candidate{};
}

// Mode 1 leaves out the line that reaches the end of the range, mode 3 lines that end at a
// mandatory break, and mode 2 justifies every line of limited width.
bool Justified(const Fitter& f, int32_t lineEnd, int32_t end) {
    if (f.width == kUnlimitedWidth) return false;
    switch (f.justificationMode) {
        case 2: return true;
        case 1: return lineEnd < end;
        case 3: return PositionBreakType(f.store, lineEnd) != kBreakMandatory;
        default: return false;
    }
}

// Steps the line from first and leaves the chosen end in `line` (unset when nothing fits).
void Search(Fitter& f, int32_t first, int32_t end, bool fitSomething, Candidate& line, Candidate& overflow,
            Candidate& emergency, LineState& st) {
    GlyphStore* s = f.store;
    for (int32_t i = first; i < end && s->status == 0;) {
        const int32_t position = FitSegment(f, st, i, end);
        i = position;
        // A position inside a character cannot end a line, so no candidate is saved there, except
        // at the end of the range.
        if ((s->clusters[position].source & kSourceCharacterStart) == 0 && position < end) continue;
        const uint32_t type = position >= end ? kBreakMandatory : PositionBreakType(s, position);
        // Waiting white space is not in this total, so trailing spaces cannot make a line
        // overflow.
        const int32_t total = JustificationAccumulator::GetTotal(st.accumulator);
        const bool fits = f.width == kUnlimitedWidth || total <= f.width;
        if (type == kBreakAllowed || type == kBreakMandatory) {
            if (!fits) {
                // Asked to fit something, a line keeps its first character even when that
                // already ends at a break it overflows (the text's last, or an ideograph).
                if (fitSomething && !line.set && !emergency.set) SaveCandidate(f, emergency, st, position);
                // Kept for two uses: Choose may shrink this longer line to fit, and Hyphenate
                // takes the end of the overflowing word from it.
                SaveCandidate(f, overflow, st, position);
                return;
            }
            SaveCandidate(f, line, st, position);
        } else if (!line.set && (fits || (fitSomething && !emergency.set))) {
            SaveCandidate(f, emergency, st, position);
        }
        if (type == kBreakMandatory) return;
    }
}

// Writes the spacing of the clusters of [first, lineEnd) for the solved width.
void SpreadSpacing(Fitter& f, const LineState& st, int32_t first, int32_t fitted, int32_t lineEnd,
                   const JustificationSolution& sol) {
    GlyphStore* s = f.store;
    const LineBreakRules* r = f.rules;
    for (int32_t c = first; c < lineEnd;) {
        const int32_t e = ClusterEnd(s, c, lineEnd);
        const uint32_t k = RecordBreakClass(s, c);
        if (k == kBreakTab) {
            c = e;
            continue;
        }
        // Trailing white space and what a tab dropped stay at their optimum.
        const bool natural = c >= fitted || (st.lastTab != kNone && c <= st.lastTab);
        int32_t leading = 0, trailing = 0;
        if (f.letterSpacingOn && c < fitted) {
            const int32_t size = s->records[c].size;
            // The line's extent is settled now, so each cluster is looked up once with its final
            // neighbours and nothing has to be withdrawn as in AddGaps.
            int32_t p = kNone, n = kNone;
            VisualNeighbours(f, first, fitted, c, &p, &n);
            const uint32_t kp = ClassOf(s, p), kn = ClassOf(s, n);
            leading = JustificationAccumulator::GlyphWidth(sol, r->pairEntryFor(r, k, kp, 1), size, natural);
            if (r->trackingApplies(r, k, kp, 1)) leading += Fixed11Mul(s->records[c].attributes->trackingLeading, size);
            trailing = JustificationAccumulator::GlyphWidth(sol, r->pairEntryFor(r, k, kn, 0), size, natural);
            if (r->trackingApplies(r, k, kn, 0)) trailing += Fixed11Mul(s->records[e - 1].attributes->trackingTrailing, size);
        }
        // The attribute block is made writable only when the value differs; if that yields null,
        // the old spacing stays.
        if (s->records[c].attributes->leadingSpacing != leading) {
            if (GlyphAttributes* a = WritableAttributes(s, c)) a->leadingSpacing = leading;
        }
        const int32_t w = ClusterWidth(s, c, e);
        const JustificationRule* entry = r->spacingEntryFor(r, k);
        int32_t spacing = JustificationAccumulator::GlyphWidth(sol, entry, w, natural);
        // The solution gives a full width, while the record stores the difference. A cluster of
        // 300 solved to 340 keeps 40, and a trailing gap of 10 makes it 50.
        if (entry != nullptr) spacing -= w;
        // Clears what an earlier fit may have left inside the cluster; the whole amount goes on
        // its last record.
        for (int32_t j = c; j < e; ++j) s->records[j].trailingSpacing = 0;
        s->records[e - 1].trailingSpacing = Saturate(int64_t(spacing) + trailing);
        c = e;
    }
}

LineState NewState(Fitter& f, int32_t first) {
    GlyphStore* s = f.store;
    LineState st;
    st.baseLevel = int32_t(s->records[first].flags >> 3 & 1);
    st.lineStart = first;
    st.measuredEnd = st.deferredEnd = first;
    // The caller owns this accumulator, must test it for null and destroys it after the search.
    st.accumulator = JustificationAccumulator::Create(s->allocator, &s->status);
    return st;
}

// Copying this copies accumulator pointers, so after an assignment just one of the two may be
// freed.
struct Search3 {
    Candidate line, overflow, emergency;
    void Free() {
        FreeCandidate(line);
        FreeCandidate(overflow);
        FreeCandidate(emergency);
    }
};

// Where the line ends among the candidates (null when nothing fits).
Candidate* Choose(Fitter& f, Search3& c) {
    if (c.line.set) {
        // A justified line can end at the last fitting break and be stretched, or at the
        // overflowing one and be shrunk; the rules decide. Without justification the fitting break
        // wins.
        if (c.overflow.set && f.justificationMode != 0 && f.width != kUnlimitedWidth) {
            bool stretchChosen = true;
            f.rules->chooseBreak(f.rules, c.line.state.accumulator, c.line.position, c.overflow.state.accumulator,
                                 c.overflow.position, f.width, f.store, &stretchChosen);
            if (!stretchChosen) return &c.overflow;
        }
        return &c.line;
    }
    if (!c.emergency.set) return nullptr;
    // When the first character already overflows at a break, both candidates hold the same state
    // and equal totals, and the real break is preferred.
    const bool overflowNoWider =
        c.overflow.set && JustificationAccumulator::GetTotal(c.overflow.state.accumulator) <=
                              JustificationAccumulator::GetTotal(c.emergency.state.accumulator);
    return overflowNoWider ? &c.overflow : &c.emergency;
}

// Tries the hyphenations of the overflowing word; keeps the first whose line fits and beats the
// line without it (true), else leaves the store as it was.
bool Hyphenate(Fitter& f, int32_t first, int32_t* end, bool fitSomething, Hyphenator* h, Search3& found) {
    GlyphStore* s = f.store;
    // The word runs from the last fitting break, or the line's start, to the overflow's measured
    // end, which leaves out its trailing white space.
    const int32_t wordStart = found.line.set ? found.line.position : first;
    const int32_t wordEnd = found.overflow.state.measuredEnd;
    if (wordEnd <= wordStart || h->open == nullptr) return false;
    void* scratch = s->allocator;
    HyphenationIterator* it = h->open(h, scratch, int32_t(s->clusters[wordStart].source & kSourceIndexMask),
                                      int32_t(s->clusters[wordEnd].source & kSourceIndexMask));
    if (it == nullptr) return false;
    bool kept = false;
    while (s->status == 0 && it->hasMore(it, scratch)) {
        const int32_t candidate = it->next(it, scratch);
        int32_t madeFirst = 0, madeEnd = 0;
        GlyphStore* made = it->make(it, scratch, &madeFirst, &madeEnd, candidate);
        if (made == nullptr) continue;
        int32_t at = -1;
        if (madeFirst >= 0 && madeFirst < madeEnd && madeEnd <= made->count) {
            const uint32_t source = made->clusters[madeFirst].source & kSourceIndexMask;
            // The replacement may start later than the word, so its place is found by the source
            // index of its first cluster, at a record that starts a character.
            for (int32_t p = wordStart; p < wordEnd && at < 0; ++p) {
                const uint32_t w = s->clusters[p].source;
                if ((w & kSourceCharacterStart) != 0 && (w & kSourceIndexMask) == source) at = p;
            }
        }
        // Substitution can change the number of records, so the end of the range moves by the
        // returned difference; the restore further down moves it back.
        if (at >= 0) *end += SubstituteRange(s, at, wordEnd, made, madeFirst, madeEnd);
        it->free(it, scratch, made);
        if (at < 0 || s->status != 0 || s->records[at].attributes->saved == nullptr) continue;
        // The whole line is searched again from its start. The attempt counts only if its break
        // lies beyond wordStart, since otherwise the hyphenation gained nothing.
        Search3 again;
        LineState st = NewState(f, first);
        if (st.accumulator != nullptr) Search(f, first, *end, fitSomething, again.line, again.overflow, again.emergency, st);
        JustificationAccumulator::Destroy(st.accumulator);
        bool keep = s->status == 0 && again.line.set && again.line.position > wordStart &&
                    JustificationAccumulator::Fits(again.line.state.accumulator, f.width);
        if (keep && found.line.set) {
            // The hyphenated line stands first in the call, so true means it was preferred to the
            // line without it.
            f.rules->chooseBreak(f.rules, again.line.state.accumulator, again.line.position,
                                 found.line.state.accumulator, found.line.position, f.width, s, &keep);
        }
        if (keep) {
            // The old candidates are freed first, then found takes over the accumulators of the
            // new ones, which is why again is not freed on this path.
            found.Free();
            found = again;
            kept = true;
            break;
        }
        // The store must be back in its former shape before the next candidate, because wordStart
        // and wordEnd are positions in the text without a hyphen.
        again.Free();
        *end += RestoreRange(s, at, false);
    }
    if (h->close != nullptr) h->close(h, scratch, it);
    return kept;
}

void FitOnce(Fitter& f, int32_t first, int32_t* end, bool fitSomething, Hyphenator* hyphenator, LineFitResult* out,
             bool* again);


// Returns the end of the range, which can differ from the one passed in because restoring and
// hyphenating change the number of records; callers have to carry on with the returned value.
int32_t FitRange(GlyphStore* store, int32_t first, int32_t end, int32_t width, bool fitSomething,
                 const LineBreakRules* rules, int32_t mode, TabStops* tabs, DecimalMatcher* matcher,
                 Hyphenator* hyphenator, LineFitResult* out) {
    *out = LineFitResult{first, first, 0, 0, 0, 0};
    if (store == nullptr || rules == nullptr || store->status != 0) return end;
    end += RestoreFrom(store, first);  // what an earlier fit of this line hyphenated
    if (first >= end) return end;
    Fitter f{store, rules, mode, tabs, matcher, width < 0 ? 0 : width, false};
    // Where the rules switch letter spacing off, it is still measured if the store has tracking.
    // Otherwise the first pass runs without gaps and may ask for a second one.
    f.letterSpacingOn = rules->letterSpacingOff(rules) ? store->hasTracking != 0 : true;
    bool again = false;
    FitOnce(f, first, &end, fitSomething, hyphenator, out, &again);
    // At most one repeat: the second pass starts with letter spacing on and so cannot ask again.
    if (again && store->status == 0) {
        f.letterSpacingOn = true;
        FitOnce(f, first, &end, fitSomething, hyphenator, out, &again);
        out->refit = 1;
    }
    EngineFree(store->allocator, f.order);
    EngineFree(store->allocator, f.levels);
    // Embedded runs of the line are lines of their own, without a limit or justification.
    for (int32_t i = first; i < out->nextStart && store->status == 0; ++i) {
        // The nested lines pass no hyphenator and mode 0. If no end was found, nextStart equals
        // first and no run is visited.
        if (GlyphStore* nested = NestedStoreOf(store, i)) {
            LineFitResult inner;
            FitRange(nested, 0, nested->count, kUnlimitedWidth, true, rules, 0, tabs, matcher, nullptr, &inner);
        }
    }
    return end;
}

void FitOnce(Fitter& f, int32_t first, int32_t* end, bool fitSomething, Hyphenator* hyphenator, LineFitResult* out,
             bool* again) {
    GlyphStore* s = f.store;
    const bool mayAskLetterSpacing = !f.letterSpacingOn;
    *again = false;
    LineState st = NewState(f, first);
    if (st.accumulator == nullptr) return;
    Search3 found;
    Search(f, first, *end, fitSomething, found.line, found.overflow, found.emergency, st);
    // The candidates hold their own copies, so the running accumulator is no longer needed.
    JustificationAccumulator::Destroy(st.accumulator);
    Candidate* chosen = Choose(f, found);
    // Asked before hyphenating, so that a pass about to be thrown away leaves the words in the
    // store unchanged.
    if (chosen != nullptr && s->status == 0 && mayAskLetterSpacing && Justified(f, chosen->position, *end) &&
        f.rules->needsLetterSpacing(f.rules, chosen->state.accumulator)) {
        *again = true;
        found.Free();
        return;
    }
    bool hyphenated = false;
    if (hyphenator != nullptr && found.overflow.set && s->status == 0) {
        hyphenated = Hyphenate(f, first, end, fitSomething, hyphenator, found);
        // The candidates may have been replaced, so the earlier choice no longer holds.
        chosen = Choose(f, found);
    }
    if (chosen != nullptr && s->status == 0) {
        const LineState& c = chosen->state;
        const int32_t fitted = c.measuredEnd, lineEnd = chosen->position;
        // Removes line-end marks an earlier fit left inside the new line. The mark at first
        // belongs to the line before and is not touched.
        for (int32_t p = first + 1; p < lineEnd; ++p) SetPositionLineEnd(s, p, false);
        SetPositionLineEnd(s, lineEnd, true);
        const int32_t natural = JustificationAccumulator::GetTotal(c.accumulator);
        // At width 1000 a natural 900 is solved for 1000 when justified and for 900 otherwise; a
        // natural 1040 is brought down to 1000 in both cases.
        const int32_t target = Justified(f, lineEnd, *end) ? f.width : natural < f.width ? natural : f.width;
        JustificationSolution sol;
        JustificationAccumulator::Solve(c.accumulator, target, &sol, EngineOption(s->allocator, 0));
        SpreadSpacing(f, c, first, fitted, lineEnd, sol);
        // The search went on past the chosen end and may have cut the tab further for text that
        // now belongs to the next line, so the advance saved with the candidate is written back.
        if (c.inTab != 0 && c.tabKind != kTabNone) SetTabAdvance(s, c.tabIndex, c.tabAdvance);
        *out = LineFitResult{fitted, lineEnd, natural, target, c.lastTab != kNone ? 1 : 0, hyphenated ? 1 : 0};
    }
    // Comes last because chosen and c refer into found.
    found.Free();
}

}  // namespace linefitting
using namespace linefitting;

int32_t FitLine(GlyphStore* store, int32_t first, int32_t end, int32_t width, bool fitSomething, bool noHyphenation,
                const LineBreakRules* rules, TabStops* tabs, DecimalMatcher* decimalMatcher, Hyphenator* hyphenator,
                LineFitResult* out) {
    // Stands in when the caller wants no result, since FitRange writes to it unconditionally. Null
    // rules are passed on and end the fit there.
    LineFitResult local;
    return FitRange(store, first, end, width, fitSomething, rules, rules != nullptr ? rules->justificationMode : 0,
                    tabs, decimalMatcher, noHyphenation ? nullptr : hyphenator, out != nullptr ? out : &local);
}

}  // namespace fontengine
