#pragma once
// The Indic and Khmer shapers of run shaping, and the Indic category of a character.
#include <cstdint>

#include "modules/text/layout/ShapingPipeline.h"

namespace fontengine {

// Bits 0-2 class (0 other, 1 consonant, 2 virama, 3 independent vowel, 4 vowel sign, 5 nukta or
// register mark, 6 vowel modifier); bit 3 a two-part vowel sign; bits 4-7 position and form.
uint32_t IndicCategory(int32_t code);

extern const ScriptShaper kIndicShaper;
extern const ScriptShaper kKhmerShaper;

}  // namespace fontengine
