#pragma once
// The shapers of Thai and Lao, and of Tibetan, for the shaper table of run shaping.
#include "modules/text/layout/ShapingPipeline.h"

namespace fontengine {

extern const ScriptShaper kThaiLaoShaper;
extern const ScriptShaper kTibetanShaper;

}  // namespace fontengine
