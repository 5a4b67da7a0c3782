#pragma once
// The East Asian rule set of the line builder's justifier: which half of its em a
// punctuation mark inks, the spacing rules the builder asks for, and the justification style;
// also the small helpers for quarter-turn rotations.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/GlyphRun.h"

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

// The character classes the East Asian rules give clusters (break classes of the records): what
// a character is to spacing, squeezing and the choice of where a line ends.
enum EastAsianClass : uint32_t {
    kEaControl = 0, kEaTab = 1, kEaLineEnd = 2,
    kEaOpeningBracket = 5, kEaOpeningFullwidth = 6, kEaOpeningQuote = 7,
    kEaClosingBracket = 8, kEaClosingFullwidth = 9, kEaClosingQuote = 10,
    kEaComma = 11, kEaCommaFullwidth = 12, kEaFullStop = 13, kEaFullStopFullwidth = 14,
    kEaMiddleDot = 15, kEaColon = 16, kEaHyphen = 17, kEaDividing = 20, kEaInseparable = 21,
    kEaPrefix = 22, kEaPostfix = 23, kEaIdeographicSpace = 24, kEaIterationMark = 25,
    kEaProlongedSound = 26, kEaSmallKana = 27, kEaHiragana = 28, kEaKatakana = 29, kEaIdeograph = 30,
    kEaHangul = 31, kEaHalfwidthKana = 32, kEaFullwidthSymbol = 33, kEaFullwidthDigit = 35,
    kEaDigit = 36, kEaWestern = 37, kEaSpace = 38,
};
constexpr uint32_t kEastAsianClassCount = 39;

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

// The class of a character (p: bit 0 of its layout property), and the classes of every record of
// the clusters of [first, end) of a run.
uint32_t EastAsianClassOf(const EastAsianJustificationRules* rules, uint32_t character, uint32_t p);
void AssignBreakClasses(const EastAsianJustificationRules* rules, GlyphRun* run, int32_t first, int32_t end);
// The spacing a cluster of class a adds on one side of the gap to its neighbour of class b: its
// leading side (b before it) when order is non-zero, else its trailing side (b after it).
const SpacingRule* GetPairRule(const EastAsianJustificationRules* rules, uint32_t a, uint32_t b, int32_t order);
// Chooses between candidate line A, ending at a and to be stretched to limit (what does not fit
// is pushed out to the next line), and B, ending at b and to be squeezed to it (pushed in):
// *keepA is set when A stays. *amount is the adjustment the least-adjustment style measured.
void ChooseAdjustment(const EastAsianJustificationRules* rules, const CandidateLine* A, int32_t a,
                      const CandidateLine* B, int32_t b, int32_t limit, GlyphRun* run, bool* keepA,
                      int32_t* amount);

inline int32_t AddQuadrantRotation(int32_t a, int32_t b) { return (a + b) & 3; }
inline int32_t IsOddProperty(int32_t value) { return value & 1; }
// Turns the box (a, b, c, d) by quarter turns in place; other turn counts leave it.
void RotateBoxByQuadrants(int32_t turns, int32_t* a, int32_t* b, int32_t* c, int32_t* d);

}  // namespace fontengine
