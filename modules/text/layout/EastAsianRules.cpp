/*
 * Answers the line fitter's questions by passing them to an East Asian justifier. Create fills the
 * function table in the base rules, and each function that needs the justifier casts the base
 * pointer back to reach it. The functions exported for either kind of rules test kind before
 * making that cast, so kind and the table must be set together.
 */
#include "modules/text/layout/EastAsianRules.h"

#include <cstring>

namespace fontengine {

namespace eastasianrules {

constexpr int32_t kSiteCreate = 1;

// The cast holds because base is the first member of EastAsianRules. Nothing is checked here: the
// callers are reached through the table that Create fills, or have tested kind themselves.
const EastAsianJustificationRules* Justifier(const LineBreakRules* r) {
    return reinterpret_cast<const EastAsianRules*>(r)->justifier;
}

// Spacing rules and the fitter's justification rules share their layout.
const JustificationRule* AsJustification(const SpacingRule* rule) {
    // Compares sizes only, so a reordered field would still pass; the two structs have to be
    // changed together.
    static_assert(sizeof(SpacingRule) == sizeof(JustificationRule));
    return reinterpret_cast<const JustificationRule*>(rule);
}

uint32_t WidthClassOf(const LineBreakRules* r, int32_t code, bool vertical) {
    return uint32_t(GetPunctuationHalf(Justifier(r), uint32_t(code), vertical));
}

void ClassifyRange(const LineBreakRules* r, GlyphStore* store, int32_t first, int32_t end) {
    AssignBreakClasses(Justifier(r), store, first, end);
}

// Any non-zero answer from the justifier counts as deferred.
bool IsDeferred(const LineBreakRules* r, uint32_t k) { return QueryRule(Justifier(r), int32_t(k)) != 0; }

const JustificationRule* SpacingEntryFor(const LineBreakRules* r, uint32_t k) {
    return AsJustification(GetClassRule(Justifier(r), k));
}

const JustificationRule* PairEntryFor(const LineBreakRules* r, uint32_t a, uint32_t b, int side) {
    return AsJustification(GetPairRule(Justifier(r), a, b, side));
}

// The pair rules are how East Asian lines justify: the gaps between clusters always count.
bool LetterSpacingOff(const LineBreakRules*) { return false; }
bool NeedsLetterSpacing(const LineBreakRules*, const JustificationAccumulator*) { return true; }
const JustificationRule* WordSpaceEntry(const LineBreakRules* r) { return AsJustification(GetDefaultRule(Justifier(r))); }

bool TrackingApplies(const LineBreakRules* r, uint32_t a, uint32_t b, int) { return AllowsExtraSpace(Justifier(r), a, b); }

int32_t ChooseBreak(const LineBreakRules* r, const JustificationAccumulator* a, int32_t aEnd,
                    const JustificationAccumulator* b, int32_t bEnd, int32_t width, GlyphStore* store,
                    bool* chooseA) {
    // The starting values mean break a with no adjustment, which is what the caller gets if
    // ChooseAdjustment writes neither. A caller that needs only the amount may pass null for
    // chooseA.
    bool keepA = true;
    int32_t amount = 0;
    ChooseAdjustment(Justifier(r), a, aEnd, b, bEnd, width, store, &keepA, &amount);
    if (chooseA != nullptr) *chooseA = keepA;
    return amount;
}

}  // namespace eastasianrules

EastAsianRules* EastAsianRules::Create(FontEngineAllocator* allocator, EngineStatus* status,
                                       const LocaleLanguageEntry* locale) {
    // A status that has already failed stops creation before anything is allocated.
    if (StatusFailed(status) || allocator == nullptr) return nullptr;
    auto* rules = static_cast<EastAsianRules*>(EngineAllocate(allocator, sizeof(EastAsianRules)));
    if (rules == nullptr) {
        SetEngineStatus(status, MakeStatus(eastasianrules::kSiteCreate, kModuleEastAsianRules, kKindNoMemory));
        return nullptr;
    }
    std::memset(rules, 0, sizeof *rules);
    rules->justifier = CreateEastAsianJustificationRules(allocator, status, locale);
    // The creator was handed the same status, so nothing is reported here; the half-built rules
    // block is freed and the caller sees null.
    if (rules->justifier == nullptr) {
        EngineFree(allocator, rules);
        return nullptr;
    }
    LineBreakRules& base = rules->base;
    base.allocator = allocator;
    // This value tells the release function and the setters below that a justifier follows the
    // base.
    base.kind = 1;
    base.justificationMode = 1;
    base.widthClassOf = eastasianrules::WidthClassOf;
    base.classifyRange = eastasianrules::ClassifyRange;
    base.isDeferred = eastasianrules::IsDeferred;
    base.spacingEntryFor = eastasianrules::SpacingEntryFor;
    base.pairEntryFor = eastasianrules::PairEntryFor;
    base.letterSpacingOff = eastasianrules::LetterSpacingOff;
    base.needsLetterSpacing = eastasianrules::NeedsLetterSpacing;
    base.wordSpaceEntry = eastasianrules::WordSpaceEntry;
    base.trackingApplies = eastasianrules::TrackingApplies;
    base.chooseBreak = eastasianrules::ChooseBreak;
    return rules;
}

void ReleaseRules(LineBreakRules* rules) {
    if (rules == nullptr) return;
    // The justifier goes first, because the only pointer to it lies in the block freed next. That
    // block starts at base, so the base pointer is the address Create allocated.
    if (rules->kind == 1) DestroyJustifier(reinterpret_cast<EastAsianRules*>(rules)->justifier);
    EngineFree(rules->allocator, rules);
}

void SetJustificationMode(LineBreakRules* rules, int32_t mode) {
    // A mode outside 0 to 3 is ignored and the earlier one stays in force.
    if (rules != nullptr && mode >= 0 && mode <= 3) rules->justificationMode = mode;
}
int32_t JustificationMode(const LineBreakRules* rules) { return rules != nullptr ? rules->justificationMode : 0; }

void SetEastAsianStyle(LineBreakRules* rules, int32_t style) {
    // Rules of the other kind have no justifier behind the base, so the kind test must come before
    // the cast.
    if (rules != nullptr && rules->kind == 1 && style >= 0 && style <= 2) {
        SetJustificationStyle(reinterpret_cast<EastAsianRules*>(rules)->justifier, style);
    }
}

BreakClassifierFunction JustifierBreakClassifier(const LineBreakRules* rules) {
    if (rules == nullptr || rules->kind != 1) return nullptr;
    const EastAsianJustificationRules* justifier = eastasianrules::Justifier(rules);
    return justifier != nullptr ? justifier->breakClassifier : nullptr;
}

void SetTrailingSpaceFlag(LineBreakRules* rules, int32_t flag) {
    if (rules != nullptr && rules->kind == 1) SetTrailingSpacesFlag(reinterpret_cast<EastAsianRules*>(rules)->justifier, flag);
}

}  // namespace fontengine
