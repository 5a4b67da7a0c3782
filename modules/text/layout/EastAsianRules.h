#pragma once
// The East Asian kind of line-break rules, for Chinese, Japanese and Korean text: the line
// fitter's operations answered by the engine's East Asian justification rules (character
// classes, the spacing between them, squeezed punctuation and the choice between pushing the
// end of a line in or out).
#include <cstdint>

#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/layout/LineBreakRules.h"

namespace fontengine {

constexpr int32_t kModuleEastAsianRules = 0x38;

struct EastAsianRules {
    LineBreakRules base;
    EastAsianJustificationRules* justifier;  // owned

    static EastAsianRules* Create(FontEngineAllocator* allocator, EngineStatus* status,
                                  const LocaleLanguageEntry* locale);
};

// Either kind.
void ReleaseRules(LineBreakRules* rules);
void SetJustificationMode(LineBreakRules* rules, int32_t mode);
int32_t JustificationMode(const LineBreakRules* rules);
// The East Asian kind's justification style (0 push in, 1 push out only, 2 least adjustment)
// and whether ideographic spaces at a line end hang outside it (1) or are set (0).
void SetEastAsianStyle(LineBreakRules* rules, int32_t style);
void SetTrailingSpaceFlag(LineBreakRules* rules, int32_t flag);
// The East Asian kind's own character classifier for the line-break machine, when its
// justifier has one; null for the space kind and otherwise.
using BreakClassifierFunction = uint32_t (*)(uint32_t character);
BreakClassifierFunction JustifierBreakClassifier(const LineBreakRules* rules);

}  // namespace fontengine
