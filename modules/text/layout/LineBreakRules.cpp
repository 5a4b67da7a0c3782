/*
 * Sorts the characters of a store into break classes, marks where a line may or must end, and
 * supplies the spacing rules used to justify it. Create fills a table of function pointers, and
 * the marking pass calls classifyRange through it. That pass sets width classes, then break
 * classes, and only then runs the line break machine, which asks for each record's class and
 * reports breaks back. Break types are written only where none is computed yet, so earlier
 * decisions win, except at the end of the range, which becomes mandatory.
 */
#include "modules/text/layout/LineBreakRules.h"

#include <cstring>

#include "modules/text/engine/BreakMachines.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/EastAsianRules.h"
#include "modules/text/layout/SettingsSummary.h"

namespace fontengine {

namespace linebreakrules {

constexpr int32_t kSiteRulesCreate = 1;
constexpr uint32_t kKindGraphic = 7;
constexpr uint32_t kLineClassNested = 12, kLineClassObject = 26, kLineClassSoftHyphen = 19;

enum Entry { kFixedEntry = 0, kWordEntry = 1, kThinEntry = 2, kLetterEntry = 3 };

// Valid only for rules that Create allocated as SpaceRules: base is the first member, so both
// share one address.
const SpaceRules* Space(const LineBreakRules* r) { return reinterpret_cast<const SpaceRules*>(r); }

// Matches only an entry with an empty region: "fr" together with a region gives false, as does a
// null locale.
bool IsLocale(const LocaleLanguageEntry* locale, const char* language) {
    return locale != nullptr && std::strncmp(locale->language, language, 4) == 0 && locale->region[0] == 0;
}

bool IsLineSeparator(int32_t c) { return c == 0x2028 || c == 0x2029 || c == 0x0A || c == 0x0D || c == 0x85; }

// Goes cluster by cluster and gives all records of a cluster the same class. Separators and tabs
// are tested before the cluster's length, so CR LF held in one cluster is still a separator, while
// a space joined with a combining mark becomes ordinary and does not stretch as a word space.
void ClassifyRange(const LineBreakRules* r, GlyphStore* store, int32_t first, int32_t end) {
    const SpaceRules* rules = Space(r);
    for (int32_t i = first; i < end;) {
        const int32_t d = ClusterEnd(store, i, end);
        const int32_t c = store->records[i].code;
        uint32_t cls = kBreakOrdinary;
        if (IsLineSeparator(c)) {
            cls = kBreakSeparator;
        } else if (c == 0x09) {
            cls = kBreakTab;
        } else if (d - i > 1) {
            cls = kBreakOrdinary;
        } else if (c != 0x20) {
            cls = IsWhiteSpace(c) ? kBreakFixedSpace : kBreakOrdinary;
        } else if (!rules->frenchRules) {
            cls = kBreakWordSpace;
        } else {
            // French puts a space that does not break before some punctuation and after «.
            const int32_t before = i > first ? store->records[i - 1].code : -1;
            // Neighbours outside the range count as -1, so punctuation beyond the end of the text
            // run has no effect on the space.
            const int32_t after = d < end ? store->records[d].code : -1;
            if (before == 0xAB || after == ':' || after == 0xBB) {
                cls = kBreakFixedSpace;
            } else if (after == '!' || after == ';' || after == '?') {
                cls = kBreakThinSpace;
            } else {
                cls = kBreakWordSpace;
            }
            // Position d lies just after the space. Marking it here, before the break machine
            // runs, keeps the machine from allowing a break there, since ReportBreak skips
            // positions that already have a type. In "mot !" the space thus stays with the
            // exclamation mark.
            if ((cls == kBreakFixedSpace || cls == kBreakThinSpace) && PositionBreakType(store, d) == kBreakNotComputed) {
                SetPositionBreakType(store, d, kBreakNone);
            }
        }
        for (int32_t k = i; k < d; ++k) SetRecordBreakClass(store, k, cls);
        i = d;
    }
}

bool IsDeferred(const LineBreakRules* r, uint32_t k) {
    if (k == kBreakSeparator || k == kBreakWordSpace) return true;
    if (k == kBreakFixedSpace || k == kBreakThinSpace) return Space(r)->deferFixedSpaces != 0;
    return false;
}

const JustificationRule* SpacingEntryFor(const LineBreakRules* r, uint32_t k) {
    switch (k) {
        case kBreakWordSpace: return &Space(r)->entries[kWordEntry];
        case kBreakFixedSpace: return &Space(r)->entries[kFixedEntry];
        case kBreakThinSpace: return &Space(r)->entries[kThinEntry];
        default: return nullptr;
    }
}

// The test is not symmetric: a fixed space blocks tracking only as a, a separator only as b, a tab
// on either side.
bool TrackingApplies(const LineBreakRules*, uint32_t a, uint32_t b, int) {
    return a != kBreakFixedSpace && a != kBreakTab && b != kBreakTab && b != kBreakSeparator;
}

const JustificationRule* PairEntryFor(const LineBreakRules* r, uint32_t a, uint32_t b, int side) {
    return TrackingApplies(r, a, b, side) ? &Space(r)->entries[kLetterEntry] : nullptr;
}

bool LetterSpacingOff(const LineBreakRules* r) { return Space(r)->entries[kLetterEntry].maximum == 0; }
const JustificationRule* WordSpaceEntry(const LineBreakRules* r) { return &Space(r)->entries[kWordEntry]; }

// With the entries from Create the threshold is 2: an unlimited priority of 0 or 1 answers false,
// while 2 or kNoPriority answers true.
bool NeedsLetterSpacing(const LineBreakRules* r, const JustificationAccumulator* a) {
    const int32_t priority = JustificationAccumulator::GetUnlimitedPriority(a);
    return priority == kNoPriority || priority >= Space(r)->entries[kLetterEntry].unlimitedPriority;
}

int32_t ChooseBreak(const LineBreakRules* r, const JustificationAccumulator* a, int32_t,
                    const JustificationAccumulator* b, int32_t, int32_t width, GlyphStore*, bool* chooseA) {
    return CompareCandidateLines(r, a, b, width, chooseA);
}

// The base must stay the first member, because the callbacks receive a pointer to it and cast that
// back to the whole struct.
struct LineClassifier {
    BreakClassifier base;
    GlyphStore* store;
    const LineBreakRules* rules;
};

// The order of the tests is the precedence. Nested and other non-text records are settled before a
// character code is read, and a soft hyphen keeps its own class even when the rules override
// classes. After that come the override, the justifier's classifier and the default table.
uint32_t LineClassAt(BreakClassifier* classifier, int32_t i) {
    auto* c = reinterpret_cast<LineClassifier*>(classifier);
    GlyphStore* s = c->store;
    if (RecordKind(s, i) == 4) return kLineClassNested;
    if (!IsTextRecord(s, i)) return kLineClassObject;
    const int32_t code = s->records[i].code;
    if (code == 0xAD) return kLineClassSoftHyphen;
    if (c->rules->classOverride != nullptr) return uint32_t(c->rules->classOverride(c->rules, code));
    if (const BreakClassifierFunction classify = JustifierBreakClassifier(c->rules)) return classify(uint32_t(code));
    return uint32_t(LineBreakClass(code));
}

void ReportBreak(BreakClassifier* classifier, int32_t i, int kind) {
    GlyphStore* s = reinterpret_cast<LineClassifier*>(classifier)->store;
    // i may equal count, the position after the last record.
    if (i < 0 || i > s->count || PositionBreakType(s, i) != kBreakNotComputed) return;
    SetPositionBreakType(s, i, kind == kBreakKindSecond ? kBreakMandatory : kBreakAllowed);
}

void SetWidthClasses(GlyphStore* store, int32_t first, int32_t end, const LineBreakRules* rules, uint32_t turns) {
    for (int32_t i = first; i < end; ++i) {
        // Quarter turns add up through nested stores, and an odd sum means vertical. A record
        // turned once inside a nested store that is itself turned once has orientation 2, so it is
        // classed as horizontal.
        const uint32_t orientation = (RecordOrientation(store, i) + turns) & 3;
        if (GlyphStore* nested = NestedStoreOf(store, i)) {
            SetWidthClasses(nested, 0, nested->count, rules, orientation);
            continue;
        }
        if (!IsTextRecord(store, i)) continue;
        const uint32_t width = rules->widthClassOf != nullptr
                                   ? rules->widthClassOf(rules, store->records[i].code, (orientation & 1) != 0)
                                   : 3;
        store->records[i].flags2 = (store->records[i].flags2 & ~3u) | (width & 3);
    }
}

void Opportunities(GlyphStore* store, int32_t first, int32_t end, const LineBreakRules* rules, bool widthClasses);

void SetBreakClasses(GlyphStore* store, int32_t first, int32_t end, const LineBreakRules* rules) {
    for (int32_t i = first; i < end;) {
        if (IsTextRecord(store, i)) {
            int32_t run = i + 1;
            while (run < end && IsTextRecord(store, run)) ++run;
            // The whole run of text records goes out in one call, because the French rules look at
            // the characters on both sides of a space.
            rules->classifyRange(rules, store, i, run);
            i = run;
            continue;
        }
        if (GlyphStore* nested = NestedStoreOf(store, i)) {
            // Its width classes were set with the turns of the records around it.
            Opportunities(nested, 0, nested->count, rules, false);
            SetRecordBreakClass(store, i, kBreakNested);
        } else {
            SetRecordBreakClass(store, i, RecordKind(store, i) == kKindGraphic ? kBreakGraphic : kBreakOrdinary);
        }
        ++i;
    }
}

void Opportunities(GlyphStore* store, int32_t first, int32_t end, const LineBreakRules* rules, bool widthClasses) {
    // An empty range returns before anything is marked, so not even its end becomes mandatory.
    if (store == nullptr || rules == nullptr || first >= end || store->status != 0) return;
    if (widthClasses) SetWidthClasses(store, first, end, rules, 0);
    SetBreakClasses(store, first, end, rules);
    LineClassifier classifier{{LineClassAt, ReportBreak}, store, rules};
    RunLineBreakMachine(first, end, &classifier.base);
    // Must follow the machine: ReportBreak fills only positions not yet computed, so marking them
    // earlier would discard its breaks.
    for (int32_t i = first; i < end; ++i) {
        if (PositionBreakType(store, i) == kBreakNotComputed) SetPositionBreakType(store, i, kBreakNone);
    }
    SetPositionBreakType(store, end, kBreakMandatory);
}

}  // namespace linebreakrules
using namespace linebreakrules;

SpaceRules* SpaceRules::Create(FontEngineAllocator* allocator, EngineStatus* status, const LocaleLanguageEntry* locale) {
    auto* rules = static_cast<SpaceRules*>(EngineAllocate(allocator, sizeof(SpaceRules)));
    if (rules == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteRulesCreate, kModuleSpaceRules, 1));
        return nullptr;
    }
    // Leaves classOverride and widthClassOf null, which selects the default line classes and width
    // class 3.
    std::memset(rules, 0, sizeof(SpaceRules));
    LineBreakRules& base = rules->base;
    base.allocator = allocator;
    base.kind = 0;
    base.justificationMode = 1;
    base.classifyRange = ClassifyRange;
    base.isDeferred = IsDeferred;
    base.spacingEntryFor = SpacingEntryFor;
    base.pairEntryFor = PairEntryFor;
    base.letterSpacingOff = LetterSpacingOff;
    base.needsLetterSpacing = NeedsLetterSpacing;
    base.wordSpaceEntry = WordSpaceEntry;
    base.trackingApplies = TrackingApplies;
    base.chooseBreak = ChooseBreak;
    rules->frenchRules = IsLocale(locale, "fr") ? 1 : 0;
    const bool letterSpaced = IsLocale(locale, "th") || IsLocale(locale, "lo");  // scripts without word spaces
    rules->entries[kFixedEntry] = {1, 2048, 2048, 2048, 1, 1};
    // A word space may shrink to three quarters and stretch to one and a half times its width:
    // 1000 units can become 750 to 1500. Its priority 0 comes before the 1 and 2 of the other
    // entries.
    rules->entries[kWordEntry] = {0, 1536, 2048, 3072, 0, 0};
    rules->entries[kThinEntry] = {1, 1024, 1024, 1024, 1, 1};
    // Letter spacing is naturally 0. Its maximum stays 0 too, which LetterSpacingOff reports as
    // off, unless the locale is Thai or Lao.
    rules->entries[kLetterEntry] = {2, 0, 0, letterSpaced ? 2048 : 0, 2, 2};
    rules->deferFixedSpaces = 1;
    return rules;
}

void SpaceRules::Release(SpaceRules* rules) {
    if (rules != nullptr) EngineFree(rules->base.allocator, rules);
}

void SpaceRules::SetSpacingEntry(SpaceRules* rules, int32_t entry, int32_t minimum, int32_t optimum, int32_t maximum) {
    if (rules == nullptr || entry < 0 || entry > 3) return;
    // Entry 3 set through here gets priority 1, whereas SetLetterSpacing gives it 2;
    // NeedsLetterSpacing compares against that value.
    const int32_t priority = entry == kWordEntry ? 0 : 1;
    rules->entries[entry] = {priority, minimum, optimum, maximum, priority, priority};
}

void SpaceRules::SetLetterSpacing(SpaceRules* rules, int32_t minimum, int32_t optimum, int32_t maximum) {
    if (rules != nullptr) rules->entries[kLetterEntry] = {2, minimum, optimum, maximum, 2, 2};
}

// Priority decides before amount: priority 0 with amount 900 beats priority 1 with amount 10. The
// result is A's priority whichever line wins, and chooseA may be null.
int32_t CompareCandidateLines(const LineBreakRules*, const JustificationAccumulator* a,
                              const JustificationAccumulator* b, int32_t width, bool* chooseA) {
    int32_t priorityA = 0, amountA = 0, priorityB = 0, amountB = 0;
    JustificationAccumulator::Measure(a, width, &priorityA, &amountA);
    JustificationAccumulator::Measure(b, width, &priorityB, &amountB);
    // A line that misses the width by less, or needs less adjustment, is the better line; a line
    // that cannot shrink enough measures the largest amount, so it never beats one that fits.
    if (chooseA != nullptr) *chooseA = priorityA < priorityB || (priorityA == priorityB && amountA <= amountB);
    return priorityA;
}

void BreakOpportunities(GlyphStore* store, int32_t first, int32_t end, const LineBreakRules* rules) {
    // Width classes are set once, from the outermost store, as only there are the turns of all
    // enclosing records known.
    Opportunities(store, first, end, rules, true);
}

}  // namespace fontengine
