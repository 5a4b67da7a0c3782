/*
 * Marks where clusters and words start, gives text records a script and settles pair adjustment
 * left undetermined. Each entry point treats a nested store as a text of its own, by calling
 * itself on all of it, while the containing record acts as an object in the outer text. The steps
 * build on each other through the store: word starts are accepted only where MarkClusters has set
 * kSourceAtom, and ResolvePairAdjust reads the scripts that AssignScripts writes, so they have to
 * run in that order.
 */
#include "modules/text/layout/ClusterAnalysis.h"

#include "modules/text/engine/BreakMachines.h"
#include "modules/text/engine/UnicodeProperties.h"

namespace fontengine {

namespace clusteranalysis {

constexpr int32_t kNoClass = -1;
constexpr uint32_t kScriptInheritedAlias = 253;  // both count as having no script of their own
constexpr uint32_t kNoScript = 0;

bool IsVirama(int32_t c) { return c == kGraphemeBalineseAdegAdeg || c == kGraphemeVirama; }

// Whether a cluster goes on from carried class p to class c (updating p), by the rules in
// their order.
bool Continues(int32_t& p, int32_t c, int32_t code, int32_t& viramaScript) {
    // Tested before the control rule, which would otherwise split CR from LF.
    if (p == kGraphemeCR && c == kGraphemeLF) {
        p = c;
        return true;
    }
    // kNoClass makes the first record of a range start a cluster whatever its class is.
    if (p == kNoClass || p == kGraphemeCR || p == kGraphemeLF || p == kGraphemeControl || c == kGraphemeCR ||
        c == kGraphemeLF || c == kGraphemeControl) {
        p = c;
        return false;
    }
    bool joins = false;
    int32_t carried = c;
    // Hangul jamo join in syllable order: leading consonants, then vowels, then trailing
    // consonants. L, V, T is one cluster, while an L after a T starts a new one.
    if ((p == kGraphemeL && (c == kGraphemeL || c == kGraphemeV || c == kGraphemeLV || c == kGraphemeLVT)) ||
        ((p == kGraphemeV || p == kGraphemeLV) && (c == kGraphemeV || c == kGraphemeT)) ||
        ((p == kGraphemeLVT || p == kGraphemeT) && c == kGraphemeT)) {
        joins = true;
    } else if (c == kGraphemeExtend || c == kGraphemeSpacingMark) {
        joins = true;
        if (IsVirama(p)) carried = p;  // a consonant after the virama and this mark still joins
    } else if (IsVirama(c)) {
        joins = true;
        // Remembered because a consonant joins only a virama of its own script: Devanagari KA,
        // virama, KA is one cluster, but a Bengali consonant after that virama starts another.
        viramaScript = ScriptOf(code);
    } else if (p == kGraphemeRegionalIndicator && c == kGraphemeRegionalIndicator) {
        joins = true;
    } else if (IsVirama(p) && c == kGraphemeConsonant && ScriptOf(code) == viramaScript) {
        joins = true;
        carried = kGraphemeConsonant;
    }
    p = carried;
    return joins;
}

void MarkStart(GlyphStore* s, int32_t i, bool start) {
    uint32_t& source = s->clusters[i].source;
    // A record inside a cluster loses both bits; one that starts a cluster gains only kSourceAtom
    // and keeps its kSourceCharacterStart as it was.
    source = start ? source | kSourceAtom : source & ~(kSourceAtom | kSourceCharacterStart);
}

struct WordMarker {
    // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
    // WordMarker.
    BreakClassifier base;
    GlyphStore* store;
};

uint32_t WordClassAt(BreakClassifier* classifier, int32_t i) {
    GlyphStore* s = reinterpret_cast<WordMarker*>(classifier)->store;
    return IsTextRecord(s, i) ? uint32_t(WordBreakClass(s->records[i].code)) : uint32_t(kWordOther);
}

void ReportWordBoundary(BreakClassifier* classifier, int32_t i, int) {
    GlyphStore* s = reinterpret_cast<WordMarker*>(classifier)->store;
    // i may equal count, because clusters has an entry after the last record. A boundary inside a
    // cluster is dropped.
    if (i >= 0 && i <= s->count && (s->clusters[i].source & kSourceAtom) != 0) s->clusters[i].source |= kSourceWordStart;
}

bool HasOwnScript(uint32_t script) {
    return script != kNoScript && script != uint32_t(kScriptCommon) && script != kScriptInheritedAlias;
}

// The script of the cluster [i, end): its first character of a script of its own.
uint32_t ClusterScript(const GlyphStore* s, int32_t i, int32_t end) {
    for (int32_t k = i; k < end; ++k) {
        if (!IsTextRecord(s, k)) continue;
        uint32_t script = uint32_t(ScriptOf(s->records[k].code));
        if (HasOwnScript(script)) return script;
    }
    return kNoScript;
}

void SetClusterScript(GlyphStore* s, int32_t first, int32_t end, uint32_t script) {
    for (int32_t k = first; k < end; ++k) {
        if (IsTextRecord(s, k)) SetRecordScript(s, k, script);
    }
}

bool Kerns(uint32_t script) {
    // Pairs with a character of these scripts on either side get no adjustment by default.
    return script != uint32_t(kScriptHan) && script != uint32_t(kScriptHiragana) && script != 28 &&
           script != uint32_t(kScriptKatakana);
}

}  // namespace clusteranalysis
using namespace clusteranalysis;

void MarkClusters(GlyphStore* store, int32_t first, int32_t end) {
    if (store == nullptr || first >= end) return;
    int32_t p = kNoClass;
    int32_t viramaScript = -1;
    for (int32_t i = first; i < end; ++i) {
        if (!IsTextRecord(store, i)) {
            if (GlyphStore* nested = NestedStoreOf(store, i)) MarkClusters(nested, 0, nested->count);
            MarkStart(store, i, true);
            p = kGraphemeControl;  // the record after it starts a cluster too
            continue;
        }
        int32_t code = store->records[i].code;
        MarkStart(store, i, !Continues(p, GraphemeBreakClass(code), code, viramaScript));
    }
    // Closes the last cluster, so the store needs a cluster entry at end even when end is its
    // record count.
    store->clusters[end].source |= kSourceAtom;
}

void MarkWordStarts(GlyphStore* store, int32_t first, int32_t end) {
    if (store == nullptr || first >= end) return;
    for (int32_t i = first; i < end; ++i) {
        if (GlyphStore* nested = NestedStoreOf(store, i)) MarkWordStarts(nested, 0, nested->count);
    }
    WordMarker marker{{WordClassAt, ReportWordBoundary}, store};
    RunWordBreakMachine(first, end, &marker.base);
}

void AssignScripts(GlyphStore* store, int32_t first, int32_t end) {
    if (store == nullptr || first >= end) return;
    for (int32_t i = first; i < end; ++i) {
        if (GlyphStore* nested = NestedStoreOf(store, i)) AssignScripts(nested, 0, nested->count);
    }
    uint32_t current = kNoScript;
    int32_t waitingFrom = first;  // leading clusters that wait for the first script
    for (int32_t i = first; i < end;) {
        int32_t next = ClusterEnd(store, i, end);
        uint32_t script = ClusterScript(store, i, next);
        if (script == kNoScript) {
            if (current != kNoScript) SetClusterScript(store, i, next, current);
        } else {
            // Fills back from the start of the range up to this cluster. With clusters of no
            // script, Arabic, no script, Latin, the first three become Arabic and the last Latin.
            if (current == kNoScript) SetClusterScript(store, waitingFrom, i, script);
            current = script;
            SetClusterScript(store, i, next, script);
        }
        i = next;
    }
    // Digits, spaces or punctuation alone still need a script, so the whole range gets Latin.
    if (current == kNoScript) SetClusterScript(store, first, end, uint32_t(kScriptLatin));
}

void ResolvePairAdjust(GlyphStore* store, int32_t first, int32_t end) {
    if (store == nullptr || first >= end) return;
    bool previousKerns = false;
    for (int32_t i = first; i < end; ++i) {
        if (!IsTextRecord(store, i)) {
            if (GlyphStore* nested = NestedStoreOf(store, i)) ResolvePairAdjust(nested, 0, nested->count);
            previousKerns = false;
            continue;
        }
        bool kerns = Kerns(RecordScript(store, i));
        if (PairAdjustState(store, i) == kPairAdjustUndetermined) {
            // The state belongs to the pair with the record before, so the first record of a
            // range, or one after an object, is off. Latin, Latin, Han, Latin gives off, on, off,
            // off. States already decided are kept.
            SetPairAdjustState(store, i, previousKerns && kerns ? kPairAdjustOn : kPairAdjustOff);
        }
        previousKerns = kerns;
    }
}

}  // namespace fontengine
