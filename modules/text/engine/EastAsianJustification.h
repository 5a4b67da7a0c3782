#pragma once
// The East Asian rule set of the line builder's justifier: which half of its em a
// punctuation mark inks, the spacing rules the builder asks for, and the justification style;
// also the small helpers for quarter-turn rotations.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

// Minimum, optimum and maximum are in 1/2048 em.
struct SpacingRule {
    int32_t priority, minimum, optimum, maximum, extra1, extra2;
};

enum JustificationStyle : int32_t {
    kPushInKinsoku = 0,
    kPushOutOnly = 1,
    kPrioritizeLeastAdjustment = 2,
};

// Punctuation halves: where the ink of a mark lies in its em.
enum PunctuationHalf : int32_t {
    kPunctuationOpening = 0,  // ink on the right half
    kPunctuationCentred = 1,
    kPunctuationClosing = 2,  // ink on the left half
    kPunctuationNeither = 3,
};

struct EastAsianJustificationRules {
    FontEngineAllocator* allocator;
    int32_t reserved;
    int32_t lineJustification;
    uint32_t (*breakClassifier)(uint32_t character);
    int32_t justificationStyle;
    int32_t optionOne;
    int32_t ruleSetIndex;
    int32_t trailingSpacesFlag;
};

constexpr int32_t kModuleJustification = 56;

EastAsianJustificationRules* CreateEastAsianJustificationRules(FontEngineAllocator* allocator, EngineStatus* status,
                                                               const void* localeEntry);
void DestroyJustifier(EastAsianJustificationRules* rules);
void SetJustificationStyle(EastAsianJustificationRules* rules, int32_t style);
void SetTrailingSpacesFlag(EastAsianJustificationRules* rules, int32_t value);
void SetLineJustification(EastAsianJustificationRules* rules, int32_t value);
int32_t GetLineJustification(const EastAsianJustificationRules* rules);
// The script API's style names; -1 for another name.
int32_t JustificationStyleFromName(const char* name);

int32_t GetPunctuationHalf(const EastAsianJustificationRules* rules, uint32_t character, bool vertical);
int32_t QueryRule(const EastAsianJustificationRules* rules, int32_t rule);
const SpacingRule* GetClassRule(const EastAsianJustificationRules* rules, uint32_t breakClass);
const SpacingRule* GetDefaultRule(const EastAsianJustificationRules* rules);
bool AllowsExtraSpace(const EastAsianJustificationRules* rules, uint32_t a, uint32_t b);

inline int32_t AddQuadrantRotation(int32_t a, int32_t b) { return (a + b) & 3; }
inline int32_t IsOddProperty(int32_t value) { return value & 1; }
// Turns the box (a, b, c, d) by quarter turns in place; other turn counts leave it.
void RotateBoxByQuadrants(int32_t turns, int32_t* a, int32_t* b, int32_t* c, int32_t* d);

}  // namespace fontengine
