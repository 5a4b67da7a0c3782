/*
 * Flattens the leaf records of a paragraph, nested stores included, into parallel integer arrays,
 * runs the bidirectional rules over them and writes the levels back. AssignBidiLevels cuts its
 * range into paragraphs; AssignParagraph owns the arrays for one of them and calls the stages in
 * order: explicit levels, level runs, implicit levels, white space, write-back. The stages talk
 * through Paragraph: cls is rewritten from rule to rule, initial keeps the classes that later
 * stages still need, and next leads a walk past the contents of an isolate. Array index k stands
 * for the k-th leaf, so counting, filling and writing must visit the leaves in one order.
 */
#include "modules/text/layout/BidiLevels.h"

#include "modules/text/engine/UnicodeProperties.h"

namespace fontengine {

namespace bidilevels {

// Failure sites of the level assignment.
constexpr int32_t kSiteArrays = 1;

constexpr int32_t kRecordNested = 4;
constexpr int32_t kObjectMarker = -1;  // a leaf that is neither character nor nested store
// An override is L or R, so BN is free to mean that there is none.
constexpr int32_t kNoOverride = kBidiBN;
// The bracket pair rule of the Unicode algorithm keeps a stack of 63 openers and gives up pairing
// when it would overflow.
constexpr int32_t kMaxTrackedOpeners = 63;

// Calls f(store, index) for every leaf record of [first, end) in order, descending into nested
// stores.
template <typename F>
void ForEachLeaf(GlyphStore* s, int32_t first, int32_t end, F&& f) {
    // A record of the nested kind without a store behind it yields no leaf. WriteLevels passes
    // over the same records, which keeps its index in step with the arrays.
    for (int32_t i = first; i < end; ++i) {
        if (GlyphStore* nested = NestedStoreOf(s, i)) {
            ForEachLeaf(nested, 0, nested->count, f);
        } else if (RecordKind(s, i) != kRecordNested) {
            f(s, i);
        }
    }
}

// Whether test(store, index) holds for every leaf record of [first, end), in order; stops at
// the first that fails.
template <typename F>
bool EveryLeaf(GlyphStore* s, int32_t first, int32_t end, F&& test) {
    for (int32_t i = first; i < end; ++i) {
        if (GlyphStore* nested = NestedStoreOf(s, i)) {
            // The failure has to travel up through each nesting depth, or the caller would go on
            // testing records after the nested store. FindFirstStrongDirection relies on this to
            // stop at its answer.
            if (!EveryLeaf(nested, 0, nested->count, test)) return false;
        } else if (RecordKind(s, i) != kRecordNested && !test(s, i)) {
            return false;
        }
    }
    return true;
}

bool IsIsolateInitiator(int32_t c) { return c == kBidiLRI || c == kBidiRLI || c == kBidiFSI; }
bool IsStrongForNeutrals(int32_t c) { return c == kBidiL || c == kBidiR || c == kBidiEN || c == kBidiAN; }
int32_t AsStrong(int32_t c) { return c == kBidiL ? kBidiL : kBidiR; }  // EN and AN count as R
bool IsNeutralOrIsolate(int32_t c) {
    return c == kBidiB || c == kBidiS || c == kBidiWS || c == kBidiON || IsIsolateInitiator(c) || c == kBidiPDI;
}
// Asked about the initial class, since by then cls holds resolved directions. The embedding
// controls and BN stay in the arrays as BN instead of being taken out, so they need a sensible
// level too.
bool IsRemovedOrWhitespace(int32_t initial) {
    switch (initial) {
        case kBidiWS: case kBidiFSI: case kBidiLRI: case kBidiRLI: case kBidiPDI: case kBidiBN:
        case kBidiLRE: case kBidiLRO: case kBidiPDF: case kBidiRLE: case kBidiRLO:
            return true;
        default:
            return false;
    }
}
// W1 turns a mark after an isolate initiator or PDI into ON, and W6 does the same to separators
// and terminators that joined no number.
bool MayBecomeOtherNeutral(int32_t c) {
    return c == kBidiON || c == kBidiNSM || c == kBidiES || c == kBidiET || c == kBidiCS;
}
int32_t Direction(int32_t level) { return (level & 1) ? kBidiR : kBidiL; }

// The strong direction of the first strong class in classes[from, to), skipping isolates.
int32_t FirstStrongIn(const int32_t* classes, int32_t from, int32_t to) {
    // Depth counts isolates opened inside the range, so text within them doesn't decide. A PDI at
    // depth 0 is ignored and digits aren't strong: EN, LRI, R, PDI, L gives 0. A paragraph
    // separator ends the search with -1.
    int32_t depth = 0;
    for (int32_t i = from; i < to; ++i) {
        int32_t c = classes[i];
        if (IsIsolateInitiator(c)) {
            ++depth;
        } else if (c == kBidiPDI) {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == kBidiL) {
            return 0;
        } else if (depth == 0 && (c == kBidiR || c == kBidiAL)) {
            return 1;
        } else if (c == kBidiB) {
            break;
        }
    }
    return -1;
}

// from is the index just after the initiator, so the first PDI met at depth 0 is its partner. With
// FSI at 2, LRI at 3 and PDIs at 4 and 5, the call from 3 returns 5. Without a partner the result
// is n, which makes the isolate reach to the end.
int32_t MatchingPdi(const int32_t* classes, int32_t from, int32_t n) {
    int32_t depth = 0;
    for (int32_t i = from; i < n; ++i) {
        int32_t c = classes[i];
        if (IsIsolateInitiator(c)) {
            ++depth;
        } else if (c == kBidiPDI) {
            if (depth == 0) return i;
            --depth;
        } else if (c == kBidiB) {
            break;
        }
    }
    return n;
}

// One paragraph as arrays of n entries, one for each leaf. AssignParagraph allocates and frees
// them; the rules only rewrite their contents.
struct Paragraph {
    int32_t n;
    int32_t level;  // the paragraph level
    // The current class, changed in place by each rule; it ends as L, R, EN, AN or BN.
    int32_t* cls;
    int32_t* initial;
    int32_t* levels;
    // The record that follows i in a walk: i + 1 at first, the PDI for a closed isolate's
    // initiator, and n where the walk ends.
    int32_t* next;
    // 0 for no bracket, an even id for an opener and that id plus 1 for its closer. While
    // ResolveBrackets runs, a negative value marks a paired opener.
    int32_t* bracket;
    int32_t* run;  // scratch: the indices of the level run being resolved
};

// One open embedding, override or isolate. initiator is the record index of the isolate's opening
// control, needed to link it to its PDI, and -1 for other entries.
struct StackEntry {
    int32_t level;
    int32_t override;
    bool isolate;
    int32_t initiator;
};

// X1 to X8: explicit levels and directions, and the isolate links of the next array.
void ResolveExplicit(Paragraph& p) {
    // Each push raises the level by at least one and stops at kMaxExplicitDepth, so from level 0
    // at most 126 entries are in use.
    StackEntry stack[kMaxExplicitDepth + 2];
    int32_t depth = 0;
    stack[0] = StackEntry{p.level, kNoOverride, false, -1};
    int32_t overflowIsolates = 0, overflowEmbeddings = 0, validIsolates = 0;
    for (int32_t i = 0; i < p.n; ++i) {
        const StackEntry& top = stack[depth];
        int32_t c = p.cls[i];
        if (c == kObjectMarker) {
            // An object is laid out as white space: an override gives it a direction, and its
            // initial class lets ResetWhitespace move it at the paragraph's end. The marker has to
            // go here, because Bit() can't shift by -1.
            p.cls[i] = top.override != kNoOverride ? top.override : kBidiWS;
            p.initial[i] = kBidiWS;
            p.levels[i] = top.level;
            continue;
        }
        switch (c) {
            case kBidiRLE: case kBidiLRE: case kBidiRLO: case kBidiLRO: {
                bool odd = c == kBidiRLE || c == kBidiRLO;
                // The next higher odd or even level. From level 0, RLE gives 1 and LRE gives 2;
                // from level 1, RLE gives (1 + 1) | 1 = 3 and LRE gives 3 & ~1 = 2.
                int32_t level = odd ? (top.level + 1) | 1 : (top.level + 2) & ~1;
                if (level <= kMaxExplicitDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
                    int32_t override = c == kBidiLRO ? kBidiL : c == kBidiRLO ? kBidiR : kNoOverride;
                    stack[++depth] = StackEntry{level, override, false, -1};
                    p.levels[i] = level;
                } else {
                    // Refused embeddings are counted so that their PDFs don't close a valid one.
                    // Inside a refused isolate nothing is counted, as PDFs there are ignored as
                    // well.
                    if (overflowIsolates == 0) ++overflowEmbeddings;
                    p.levels[i] = top.level;
                }
                p.cls[i] = kBidiBN;
                break;
            }
            case kBidiPDF:
                p.levels[i] = top.level;
                if (overflowIsolates == 0) {
                    if (overflowEmbeddings > 0) {
                        // A PDF answers the refused embeddings first, then the top entry. It can't
                        // close an isolate or the paragraph's own entry, which is why both are
                        // tested below.
                        --overflowEmbeddings;
                    } else if (!top.isolate && depth >= 1) {
                        --depth;
                    }
                }
                p.cls[i] = kBidiBN;
                break;
            case kBidiRLI: case kBidiLRI: case kBidiFSI: {
                p.levels[i] = top.level;
                bool rtl = c == kBidiRLI;
                // Looking ahead is sound because cls is rewritten only up to the current record,
                // so the entries after i still hold their original classes. No strong character
                // gives -1 and thus a left-to-right isolate.
                if (c == kBidiFSI) rtl = FirstStrongIn(p.cls, i + 1, MatchingPdi(p.cls, i + 1, p.n)) == 1;
                // The initiator may lose its class here, so later stages recognise it by its entry
                // in initial.
                if (top.override != kNoOverride) p.cls[i] = top.override;
                p.next[i] = p.n;  // until its PDI is found
                int32_t level = rtl ? (top.level + 1) | 1 : (top.level + 2) & ~1;
                if (level <= kMaxExplicitDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
                    ++validIsolates;
                    stack[++depth] = StackEntry{level, kNoOverride, true, i};
                } else {
                    ++overflowIsolates;
                }
                break;
            }
            case kBidiPDI:
                if (overflowIsolates > 0) {
                    --overflowIsolates;
                } else if (validIsolates > 0) {
                    // Closing an isolate also closes the embeddings left open in it, refused or
                    // valid. The loop below must find an isolate entry, since validIsolates is
                    // above zero.
                    overflowEmbeddings = 0;
                    while (!stack[depth].isolate) --depth;
                    int32_t initiator = stack[depth].initiator;
                    --depth;
                    --validIsolates;
                    p.next[initiator] = i;
                    // The inner text ends its own walk before the PDI. For a, LRI, b, PDI, c at 0
                    // to 4, next[1] becomes 3 and next[2] becomes 5: one walk sees 0, 1, 3, 4 and
                    // the other sees 2. In an empty isolate i - 1 is the initiator, whose link
                    // must survive.
                    if (i - 1 != initiator) p.next[i - 1] = p.n;
                }
                // Read from the stack again, since top still names the entry from before the pops.
                // The PDI gets the level outside the isolate, the same as its initiator, so both
                // can fall in one level run.
                p.levels[i] = stack[depth].level;
                if (stack[depth].override != kNoOverride) p.cls[i] = stack[depth].override;
                break;
            case kBidiB:
                p.levels[i] = p.level;
                break;
            // Kept apart from the default case so that an override doesn't turn BN into L or R;
            // the run walks depend on the class to pass over it.
            case kBidiBN:
                p.levels[i] = top.level;
                break;
            default:
                p.levels[i] = top.level;
                if (top.override != kNoOverride) p.cls[i] = top.override;
                break;
        }
    }
}

// The level of the nearest non-BN record before (step -1) or after (step 1) i, or -1.
int32_t NeighbourLevel(const Paragraph& p, int32_t i, int32_t step) {
    // Steps by index and not by the next links, so the neighbour may lie inside an isolate. It is
    // correct only while levels holds the explicit levels.
    for (int32_t k = i + step; k >= 0 && k < p.n; k += step) {
        if (p.cls[k] != kBidiBN) return p.levels[k];
    }
    return -1;
}

// N0: paired brackets take the embedding direction, or the opposite one from their context.
void ResolveBrackets(Paragraph& p, const int32_t* run, int32_t m, int32_t sos) {
    int32_t openers[kMaxTrackedOpeners];
    int32_t openerCount = 0;
    // Pairs as (opening run position, closing run position), found in closing order.
    int32_t pairCount = 0;
    for (int32_t k = 0; k < m; ++k) {
        int32_t i = run[k];
        int32_t id = p.bracket[i];
        // A bracket that an override or a weak rule has given another class takes no part in
        // pairing.
        if (id == 0 || p.cls[i] != kBidiON) continue;
        if (id % 2 == 0) {
            // Pairing stops for the rest of the run, but the pairs found so far are still
            // resolved.
            if (openerCount == kMaxTrackedOpeners) break;
            openers[openerCount++] = k;
        } else {
            for (int32_t s = openerCount - 1; s >= 0; --s) {
                // Searches from the innermost opener outwards. A closer with id 7 looks for an
                // opener with id 6; one without a partner changes nothing.
                if (p.bracket[run[openers[s]]] == id - 1) {
                    p.bracket[run[openers[s]]] = -(k + 1);  // the partner, as a negative run position
                    ++pairCount;
                    // Drops the partner and the openers above it, so pairs can't cross: in ( [ ) ]
                    // the square opener is discarded when the round pair closes, and the last
                    // bracket stays unpaired.
                    openerCount = s;
                    break;
                }
            }
        }
    }
    if (pairCount == 0) {
        for (int32_t k = 0; k < m; ++k) {
            if (p.bracket[run[k]] < 0) p.bracket[run[k]] = 0;
        }
        return;
    }
    const int32_t embedding = sos;
    const int32_t opposite = embedding == kBidiL ? kBidiR : kBidiL;
    // Going by run position takes the pairs in the order of their openers, so an enclosing pair
    // already has its direction when an inner one looks back for context.
    for (int32_t k = 0; k < m; ++k) {
        int32_t i = run[k];
        if (p.bracket[i] >= 0) continue;
        // Undoes the coding above: a closer at run position 5 was stored as -6, and 6 - 1 gives 5
        // again.
        int32_t close = -p.bracket[i] - 1;
        p.bracket[i] = 0;
        bool sawEmbedding = false, sawOpposite = false;
        for (int32_t j = k + 1; j < close; ++j) {
            int32_t c = p.cls[run[j]];
            if (!IsStrongForNeutrals(c)) continue;
            if (AsStrong(c) == embedding) {
                sawEmbedding = true;
            } else {
                sawOpposite = true;
            }
        }
        // With nothing strong between the brackets, direction stays -1 and the pair is left as ON
        // for N1 and N2.
        int32_t direction = -1;
        if (sawEmbedding) {
            direction = embedding;
        } else if (sawOpposite) {
            // Only the opposite direction is inside, so the text before the opener decides. With
            // sos L, the pair in R ( R ) becomes R, while in L ( R ) it becomes L.
            int32_t context = sos;
            for (int32_t j = k - 1; j >= 0; --j) {
                int32_t c = p.cls[run[j]];
                if (IsStrongForNeutrals(c)) {
                    context = AsStrong(c);
                    break;
                }
            }
            direction = context == opposite ? opposite : embedding;
        }
        if (direction >= 0) p.cls[i] = p.cls[run[close]] = direction;
    }
}

// c must lie from 0 to 31.
constexpr uint32_t Bit(int32_t c) { return 1u << c; }

// W1 to W7, N0 to N2 and I1, I2 over one level run (BN records left out of run[]). present
// holds a bit for each class in the run: a rule whose classes are absent changes nothing and
// is passed over, which most level runs of ordinary text allow for most rules.
void ResolveRun(Paragraph& p, const int32_t* run, int32_t m, int32_t level, int32_t sos, int32_t eos,
                uint32_t present) {
    // Bits in present are added before a rule writes a new class and are not removed. A stale bit
    // costs an idle pass, but a missing one would make a later rule skip records it has to change.
    int32_t* cls = p.cls;
    // W1: marks take the class before them.
    if (present & Bit(kBidiNSM)) present |= Bit(sos) | Bit(kBidiON);
    for (int32_t k = 0; k < m && (present & Bit(kBidiNSM)); ++k) {
        // A reference into cls, so a mark reads the already changed class of the one before it:
        // EN, NSM, NSM becomes three EN.
        int32_t& c = cls[run[k]];
        if (c != kBidiNSM) continue;
        if (k == 0) {
            c = sos;
        } else {
            int32_t before = cls[run[k - 1]];
            c = IsIsolateInitiator(before) || before == kBidiPDI ? kBidiON : before;
        }
    }
    // W2, W3: European digits after Arabic letters are Arabic digits; AL is R.
    int32_t lastStrong = sos;
    // sos is L or R, so digits can change only after an AL in this same run. AL, EN gives AN,
    // while in AL, L, EN the digit stays EN.
    const bool arabicDigits = (present & Bit(kBidiEN)) && (present & Bit(kBidiAL));
    if (arabicDigits) present |= Bit(kBidiAN);
    for (int32_t k = 0; k < m && arabicDigits; ++k) {
        int32_t& c = cls[run[k]];
        if (c == kBidiL || c == kBidiR || c == kBidiAL) {
            lastStrong = c;
        } else if (c == kBidiEN && lastStrong == kBidiAL) {
            c = kBidiAN;
        }
    }
    // Has to wait for W2, which must still tell AL from R.
    if (present & Bit(kBidiAL)) present |= Bit(kBidiR);
    for (int32_t k = 0; k < m && (present & Bit(kBidiAL)); ++k) {
        if (cls[run[k]] == kBidiAL) cls[run[k]] = kBidiR;
    }
    // W4: one separator between two numbers of a kind joins them.
    const bool separated = (present & (Bit(kBidiES) | Bit(kBidiCS))) && (present & (Bit(kBidiEN) | Bit(kBidiAN)));
    // The first and last record have no neighbour on one side and are left out. EN, CS, EN becomes
    // three EN, but in EN, CS, CS, EN neither separator stands between two numbers and both stay.
    for (int32_t k = 1; k + 1 < m && separated; ++k) {
        int32_t& c = cls[run[k]];
        int32_t before = cls[run[k - 1]], after = cls[run[k + 1]];
        if (c == kBidiES && before == kBidiEN && after == kBidiEN) {
            c = kBidiEN;
        } else if (c == kBidiCS && before == after && (before == kBidiEN || before == kBidiAN)) {
            c = before;
        }
    }
    // W5: terminators next to European digits become digits.
    const bool terminated = (present & Bit(kBidiET)) && (present & Bit(kBidiEN));
    for (int32_t k = 0; k < m && terminated;) {
        if (cls[run[k]] != kBidiET) {
            ++k;
            continue;
        }
        // The whole stretch of terminators is judged at once, so ET, ET, EN becomes three EN and
        // not just the nearest one.
        int32_t end = k;
        while (end < m && cls[run[end]] == kBidiET) ++end;
        bool touches = (k > 0 && cls[run[k - 1]] == kBidiEN) || (end < m && cls[run[end]] == kBidiEN);
        if (touches) {
            for (int32_t j = k; j < end; ++j) cls[run[j]] = kBidiEN;
        }
        k = end;
    }
    // W6, W7.
    const bool separators = (present & (Bit(kBidiES) | Bit(kBidiET) | Bit(kBidiCS))) != 0;
    // What W4 and W5 left over becomes ON, and the bit lets ResolveBrackets run below.
    if (separators) present |= Bit(kBidiON);
    for (int32_t k = 0; k < m && separators; ++k) {
        int32_t& c = cls[run[k]];
        if (c == kBidiES || c == kBidiET || c == kBidiCS) c = kBidiON;
    }
    // Starts over from sos, as the W2 loop may have left another class in lastStrong.
    lastStrong = sos;
    for (int32_t k = 0; k < m && (present & Bit(kBidiEN)); ++k) {
        int32_t& c = cls[run[k]];
        if (c == kBidiL || c == kBidiR) {
            lastStrong = c;
        } else if (c == kBidiEN && lastStrong == kBidiL) {
            c = kBidiL;
        }
    }
    // Comes after the weak rules, which settle which brackets are ON, and before N1, so that
    // neutrals see the direction of resolved brackets.
    if (present & Bit(kBidiON)) ResolveBrackets(p, run, m, sos);
    // N1, N2: neutrals between two of the same direction take it, others the embedding one.
    for (int32_t k = 0; k < m;) {
        if (!IsNeutralOrIsolate(cls[run[k]])) {
            ++k;
            continue;
        }
        int32_t end = k;
        while (end < m && IsNeutralOrIsolate(cls[run[end]])) ++end;
        int32_t before = k > 0 ? AsStrong(cls[run[k - 1]]) : sos;
        int32_t after = end < m ? AsStrong(cls[run[end]]) : eos;
        // In a level 1 run, white space between R and EN becomes R as both sides count as R;
        // between R and L the sides differ and the level's own direction, again R, is used.
        int32_t direction = before == after ? before : Direction(level);
        for (int32_t j = k; j < end; ++j) cls[run[j]] = direction;
        k = end;
    }
}

// Walks the records reached from start by the next links, cutting level runs, and resolves
// each.
void ResolveLevelRuns(Paragraph& p, int32_t start) {
    int32_t i = start;
    while (i < p.n) {
        // Collect one level run: same level, BN records passed over.
        int32_t m = 0;
        int32_t level = -1;
        int32_t first = -1, last = -1;
        uint32_t present = 0;
        while (i < p.n) {
            if (p.cls[i] != kBidiBN) {
                // Leaves i on the first record of the next run, where the outer loop starts
                // collecting again.
                if (level >= 0 && p.levels[i] != level) break;
                level = p.levels[i];
                if (first < 0) first = i;
                last = i;
                p.run[m++] = i;
                present |= Bit(p.cls[i]);
            }
            // The link carries a run from an isolate initiator straight to its PDI, so the isolate
            // weighs on the surrounding text as neutrals only.
            i = p.next[i];
        }
        // Nothing but BN was left up to the end of the walk.
        if (m == 0) break;
        int32_t before = NeighbourLevel(p, first, -1);
        // A run that ends in an isolate initiator has no PDI to go on to, so it is closed against
        // the paragraph level and not against the isolate's text.
        int32_t after = IsIsolateInitiator(p.initial[last]) ? -1 : NeighbourLevel(p, last, 1);
        // The higher of the two levels gives the direction at the edge: a level 1 run after level
        // 0 text starts as R, and the level 0 run before it ends as R.
        int32_t sos = Direction(before < 0 ? (level > p.level ? level : p.level) : (level > before ? level : before));
        int32_t eos = Direction(after < 0 ? (level > p.level ? level : p.level) : (level > after ? level : after));
        ResolveRun(p, p.run, m, level, sos, eos, present);
    }
}

// I1, I2 over the whole paragraph, once every level run is resolved (the runs' neighbours are
// read at their explicit levels).
void ResolveImplicitLevels(Paragraph& p) {
    for (int32_t i = 0; i < p.n; ++i) {
        int32_t c = p.cls[i];
        if (c == kBidiBN) continue;
        // At level 0, R goes to 1 and numbers to 2; at level 1, R stays and L and numbers go to 2.
        // Numbers thus stay left to right inside right-to-left text.
        if ((p.levels[i] & 1) == 0) {
            if (c == kBidiR) {
                p.levels[i] += 1;
            } else if (c == kBidiAN || c == kBidiEN) {
                p.levels[i] += 2;
            }
        } else if (c == kBidiL || c == kBidiEN || c == kBidiAN) {
            p.levels[i] += 1;
        }
    }
}

// L1: separators, and white space and controls before them or at the paragraph's end, take
// the paragraph level.
void ResetWhitespace(Paragraph& p) {
    // Runs backwards, so one flag tells whether only white space and controls lie between here and
    // a separator or the end. Without this, spaces ending a right-to-left phrase in a level 0
    // paragraph could be drawn inside it.
    bool trailing = true;
    for (int32_t i = p.n - 1; i >= 0; --i) {
        int32_t initial = p.initial[i];
        if (initial == kBidiS || initial == kBidiB) {
            p.levels[i] = p.level;
            trailing = true;
        } else if (trailing && IsRemovedOrWhitespace(initial)) {
            p.levels[i] = p.level;
        } else {
            trailing = false;
        }
    }
}

int32_t CountLeaves(GlyphStore* s, int32_t first, int32_t end) {
    int32_t n = 0;
    ForEachLeaf(s, first, end, [&](GlyphStore*, int32_t) { ++n; });
    return n;
}

void WriteLevels(GlyphStore* s, int32_t first, int32_t end, const Paragraph& p, int32_t& k) {
    for (int32_t i = first; i < end; ++i) {
        uint32_t& flags = s->records[i].flags;
        // The parity bit goes on containers as well as leaves, whatever level the record itself
        // gets.
        flags = (p.level & 1) ? flags | kParagraphParityBit : flags & ~kParagraphParityBit;
        if (RecordKind(s, i) == kRecordNested) {
            // A container has no entry in the arrays and doesn't advance k; it takes the paragraph
            // level.
            SetRecordLevel(s, i, uint32_t(p.level));
            if (GlyphStore* nested = NestedStoreOf(s, i)) WriteLevels(nested, 0, nested->count, p, k);
        } else {
            SetRecordLevel(s, i, uint32_t(p.levels[k++]));
        }
    }
}

void AssignParagraph(GlyphStore* store, int32_t first, int32_t end) {
    Paragraph p{};
    p.n = CountLeaves(store, first, end);
    if (p.n == 0) return;
    p.level = store->paragraphLevel;
    if (p.level == -1) {
        int32_t direction = FindFirstStrongDirection(store, first, end);
        // Text without a strong character gives -1 and is laid out left to right.
        p.level = direction > 0 ? 1 : 0;
    }
    const size_t bytes = sizeof(int32_t) * size_t(p.n);
    int32_t** arrays[] = {&p.cls, &p.initial, &p.levels, &p.next, &p.bracket, &p.run};
    bool failed = false;
    for (int32_t** array : arrays) {
        *array = static_cast<int32_t*>(EngineAllocate(store->allocator, bytes));
        failed |= *array == nullptr;
    }
    if (!failed) {
        int32_t k = 0;
        ForEachLeaf(store, first, end, [&](GlyphStore* s, int32_t i) {
            int32_t c = IsTextRecord(s, i) ? BidiClass(s->records[i].code) : kObjectMarker;
            p.cls[k] = c;
            p.initial[k] = c;
            // Brackets pair only as ON when the weak rules are done, which only these become.
            p.bracket[k] = MayBecomeOtherNeutral(c) ? BracketId(s->records[i].code) : 0;
            p.next[k] = k + 1;
            ++k;
        });
        ResolveExplicit(p);
        // Covers the text outside closed isolates; their contents are reached by the loop below,
        // nested ones through their own initiators.
        ResolveLevelRuns(p, 0);
        // The text inside each isolate (to its PDI, or to the end when it has none).
        for (int32_t i = 0; i < p.n; ++i) {
            // next is i + 1 for an empty isolate, and n equals i + 1 for an initiator at the very
            // end; neither has text to resolve.
            if (IsIsolateInitiator(p.initial[i]) && p.next[i] > i + 1) ResolveLevelRuns(p, i + 1);
        }
        ResolveImplicitLevels(p);
        ResetWhitespace(p);
        k = 0;
        WriteLevels(store, first, end, p, k);
    } else {
        // The records keep the levels they had, and the status set on the store reports the
        // failure.
        SetGlyphStoreStatus(store, MakeStatus(kSiteArrays, kModuleShaping, 1));
    }
    for (int32_t** array : arrays) EngineFree(store->allocator, *array);
}

bool IsRightToLeftCode(int32_t c) {
    // Tests ranges, not classes. A neutral character in one of them merely makes the full
    // algorithm run. The third range stops short of U+FEFF, so a byte order mark doesn't trigger
    // it.
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsParagraphSeparator(int32_t c) { return c == 0x0A || c == 0x0D || c == 0x1C || c == 0x85 || c == 0x2029; }

constexpr int kOptionSingleParagraph = 3;

}  // namespace bidilevels
using namespace bidilevels;

int32_t SplitParagraphAt(GlyphStore* store, int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
        if (!IsTextRecord(store, i)) continue;
        int32_t c = store->records[i].code;
        if (!IsParagraphSeparator(c)) continue;
        // CR LF counts as one separator: with CR at 4 and LF at 5 the result is 6. When end falls
        // between them, the cut is after the CR.
        if (c == 0x0D && i + 1 < end && IsTextRecord(store, i + 1) && store->records[i + 1].code == 0x0A) return i + 2;
        return i + 1;
    }
    return end;
}

bool IsLeftToRightOnly(GlyphStore* store, int32_t first, int32_t end) {
    return EveryLeaf(store, first, end, [](GlyphStore* s, int32_t i) {
        return !IsTextRecord(s, i) || !IsRightToLeftCode(s->records[i].code);
    });
}

int32_t FindFirstStrongDirection(GlyphStore* store, int32_t first, int32_t end) {
    int32_t depth = 0, answer = -1;
    EveryLeaf(store, first, end, [&](GlyphStore* s, int32_t i) {
        if (!IsTextRecord(s, i)) return true;
        int32_t c = BidiClass(s->records[i].code);
        if (IsIsolateInitiator(c)) {
            ++depth;
        } else if (c == kBidiPDI) {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == kBidiL) {
            answer = 0;
        } else if (depth == 0 && (c == kBidiR || c == kBidiAL)) {
            answer = 1;
        }
        // Returning false once an answer is set ends the walk over all nested stores.
        return answer < 0;
    });
    return answer;
}

void AssignBidiLevels(GlyphStore* store, int32_t first, int32_t end) {
    if (store == nullptr || store->status != 0 || first >= end) return;
    // At paragraph level 1 even plain Latin text needs work, since its letters go to level 2. The
    // test spans the whole range, so one right-to-left character sends each of its paragraphs
    // through the algorithm.
    if (store->paragraphLevel != 1 && IsLeftToRightOnly(store, first, end)) return;
    const bool single = EngineOption(store->allocator, kOptionSingleParagraph) == 1;
    while (first < end) {
        // The split lies at least one record past first, so the loop always advances.
        int32_t paragraphEnd = single ? end : SplitParagraphAt(store, first, end);
        AssignParagraph(store, first, paragraphEnd);
        first = paragraphEnd;
    }
}


}  // namespace fontengine
