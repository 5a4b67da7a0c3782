/*
 * Holds the justification settings of East Asian text and answers the line builder's questions
 * from them and from small constant tables. A rules object is created with defaults, changed
 * through its setters and then passed to the queries; the style and optionOne steer the choice
 * between a shorter and a longer candidate line. That choice also reads the break classes stored
 * in the run, so AssignBreakClasses must have filled them in first.
 */
#include "modules/text/engine/EastAsianJustification.h"

#include <cstring>

namespace fontengine {

namespace {

struct PunctuationEntry {
    uint32_t code;
    // Both hold PunctuationHalf values, one for each text direction. The full-width colon,
    // {0xFF1A, 1, 3}, is centred in horizontal text and neither half in vertical text.
    uint8_t horizontal, vertical;
};

// Sorted by code point.
constexpr PunctuationEntry kPunctuation[] = {
    {0x2010, 1, 1}, {0x2018, 0, 0}, {0x2019, 2, 2}, {0x201C, 0, 0}, {0x201D, 2, 2}, {0x3001, 2, 2},
    {0x3002, 2, 2}, {0x3008, 0, 0}, {0x3009, 2, 2}, {0x300A, 0, 0}, {0x300B, 2, 2}, {0x300C, 0, 0},
    {0x300D, 2, 2}, {0x300E, 0, 0}, {0x300F, 2, 2}, {0x3010, 0, 0}, {0x3011, 2, 2}, {0x3014, 0, 0},
    {0x3015, 2, 2}, {0x3016, 0, 0}, {0x3017, 2, 2}, {0x3018, 0, 0}, {0x3019, 2, 2}, {0x301A, 0, 0},
    {0x301B, 2, 2}, {0x301D, 0, 0}, {0x301E, 2, 2}, {0x301F, 2, 2}, {0x30FB, 1, 1}, {0xFE17, 3, 0},
    {0xFE18, 3, 2}, {0xFE35, 3, 0}, {0xFE36, 3, 2}, {0xFE37, 3, 0}, {0xFE38, 3, 2}, {0xFE39, 3, 0},
    {0xFE3A, 3, 2}, {0xFE3B, 3, 0}, {0xFE3C, 3, 2}, {0xFE3D, 3, 0}, {0xFE3E, 3, 2}, {0xFE3F, 3, 0},
    {0xFE40, 3, 2}, {0xFE41, 3, 0}, {0xFE42, 3, 2}, {0xFE43, 3, 0}, {0xFE44, 3, 2}, {0xFE47, 3, 0},
    {0xFE48, 3, 2}, {0xFF08, 0, 0}, {0xFF09, 2, 2}, {0xFF0C, 2, 2}, {0xFF0E, 2, 2}, {0xFF1A, 1, 3},
    {0xFF1B, 1, 3}, {0xFF3B, 0, 0}, {0xFF3D, 2, 2}, {0xFF5B, 0, 0}, {0xFF5D, 2, 2}, {0xFF5F, 0, 0},
    {0xFF60, 2, 2},
};
// Adding a mark means raising this number. The order is not checked here, and GetPunctuationHalf's
// binary search misses marks that are out of place.
static_assert(sizeof kPunctuation / sizeof kPunctuation[0] == 61);

// In 1/2048 em, a space is one em at its optimum, may shrink to half an em and grow to one and a
// half.
constexpr SpacingRule kSpaceRule = {0, 1024, 2048, 3072, 0, 0};
constexpr SpacingRule kDefaultRule = {-1, 0, 0, 256, 2, 0};

}  // namespace

EastAsianJustificationRules* CreateEastAsianJustificationRules(FontEngineAllocator* allocator, EngineStatus* status,
                                                               const void*) {
    if (StatusFailed(status) || allocator == nullptr) return nullptr;
    auto* rules =
        static_cast<EastAsianJustificationRules*>(EngineAllocate(allocator, sizeof(EastAsianJustificationRules)));
    if (rules == nullptr) {
        SetEngineStatus(status, MakeStatus(1, kModuleJustification, kKindNoMemory));
        return nullptr;
    }
    // A host without the callback gets option 0.
    const int32_t optionOne = allocator->QueryOption != nullptr ? allocator->QueryOption(allocator, 1) : 0;
    *rules = EastAsianJustificationRules{allocator, 1, 1, nullptr, kPushInKinsoku, optionOne, 0, 1};
    return rules;
}

void DestroyJustifier(EastAsianJustificationRules* rules) {
    if (rules != nullptr) EngineFree(rules->allocator, rules);
}

// The value is stored unchecked. ChooseAdjustment treats a style it does not know, such as the -1
// of JustificationStyleFromName, like kPushInKinsoku.
void SetJustificationStyle(EastAsianJustificationRules* rules, int32_t style) { rules->justificationStyle = style; }
void SetTrailingSpacesFlag(EastAsianJustificationRules* rules, int32_t value) { rules->trailingSpacesFlag = value; }
void SetLineJustification(EastAsianJustificationRules* rules, int32_t value) { rules->lineJustification = value; }
int32_t GetLineJustification(const EastAsianJustificationRules* rules) { return rules->lineJustification; }

int32_t JustificationStyleFromName(const char* name) {
    if (name == nullptr) return -1;
    if (std::strcmp(name, "pushInKinsoku") == 0) return kPushInKinsoku;
    if (std::strcmp(name, "pushOutOnly") == 0) return kPushOutOnly;
    if (std::strcmp(name, "prioritizeLeastAdjustment") == 0) return kPrioritizeLeastAdjustment;
    return -1;
}

int32_t GetPunctuationHalf(const EastAsianJustificationRules*, uint32_t character, bool vertical) {
    size_t lo = 0, hi = sizeof kPunctuation / sizeof kPunctuation[0];
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (kPunctuation[mid].code == character)
            return vertical ? kPunctuation[mid].vertical : kPunctuation[mid].horizontal;
        if (kPunctuation[mid].code < character)
            lo = mid + 1;
        else
            hi = mid;
    }
    return kPunctuationNeither;
}

int32_t QueryRule(const EastAsianJustificationRules* rules, int32_t rule) {
    if (rule == 2 || rule == 38) return 1;
    if (rule == 24) return rules->trailingSpacesFlag;
    return 0;
}

const SpacingRule* GetClassRule(const EastAsianJustificationRules* rules, uint32_t breakClass) {
    return breakClass == 38 && rules->optionOne == 0 ? &kSpaceRule : nullptr;
}

const SpacingRule* GetDefaultRule(const EastAsianJustificationRules*) { return &kDefaultRule; }

// The test is not symmetric: 1 refuses on either side, 2 only as b, so (2, 5) is allowed and (5,
// 2) is not.
bool AllowsExtraSpace(const EastAsianJustificationRules*, uint32_t a, uint32_t b) { return a != 1 && b != 1 && b != 2; }

void ChooseAdjustment(const EastAsianJustificationRules* rules, const CandidateLine* A, int32_t a,
                      const CandidateLine* B, int32_t b, int32_t limit, GlyphRun* run, bool* keepA,
                      int32_t* amount) {
    *amount = 0;
    // The smaller adjustment wins; on a tie A stays unless its secondary value is larger. The
    // other styles leave *amount at 0.
    if (rules->justificationStyle == kPrioritizeLeastAdjustment) {
        int32_t amountA = 0, secondaryA = 0, amountB = 0, secondaryB = 0;
        LineAdjustment(A, limit, &amountA, &secondaryA);
        LineAdjustment(B, limit, &amountB, &secondaryB);
        *keepA = amountA < amountB || (amountA == amountB && secondaryB >= secondaryA);
        *amount = *keepA ? amountA : amountB;
        return;
    }
    const bool f = rules->optionOne == 1 || a < b;
    if (rules->justificationStyle == kPushOutOnly) {
        *keepA = f;
        return;
    }
    // Push in when what would start the next line, or what ends the longer one, may not be
    // parted from the text before it, and the longer line can be squeezed to the limit.
    const int32_t length = GlyphRunLength(run);
    // With optionOne 0, a = 10 and b = 12, f is true: record 10 would start the next line and
    // record 11 ends the longer line B. If they are tied and B passes the fit test, *keepA turns
    // false.
    const int32_t at = f ? a : b, before = (f ? b : a) - 1;
    // An index outside the run counts as a line end, class 2, which lies in none of the tied
    // ranges below.
    const uint32_t e = at >= 0 && at < length ? GetRunBreakClass(run, at) : kEaLineEnd;
    const uint32_t g = before >= 0 && before < length ? GetRunBreakClass(run, before) : kEaLineEnd;
    const bool tied = (e >= 5 && e <= 7) || (g >= 25 && g <= 27) || (g >= 5 && g <= 21) ||
                      (e == kEaWestern && g == kEaWestern && rules->optionOne != 1);
    *keepA = tied && LineFitTest(f ? B : A, limit) ? !f : f;
}

void RotateBoxByQuadrants(int32_t turns, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
    // Copies are needed because the outputs overwrite the inputs. One turn takes (1, 2, 3, 4) to
    // (-3, -4, 2, 1), and three more bring it back.
    const int32_t A = *a, B = *b, C = *c, D = *d;
    switch (turns) {
        case 1:
            *a = -C, *b = -D, *c = B, *d = A;
            break;
        case 2:
            *a = -B, *b = -A, *c = -D, *d = -C;
            break;
        case 3:
            *a = D, *b = C, *c = -A, *d = -B;
            break;
        default:
            break;
    }
}

}  // namespace fontengine
