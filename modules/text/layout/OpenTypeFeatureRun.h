#pragma once
// OpenType features for one shaping run (one font, size, script, level, orientation and
// locale): which features the run's formatting asks for, GSUB substitution, design advances,
// legacy kerning when GPOS has none, GPOS positioning. Each feature carries a rule that limits
// it to the glyphs whose formatting asks for it.
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/SettingsSummary.h"

namespace fontengine {

struct FontFace;

// A candidate glyph sequence: the stored records [first, last] it spans, and the positions the
// lookup matched among them (others between, such as marks the lookup skips, are not its own).
struct CandidateSequence {
    int32_t first;
    int32_t last;
    const int32_t* matched;
    int32_t count;
    int32_t offset;  // added to a matched position gives its stored record

    int32_t MatchedRecord(int32_t k) const { return matched[k] + offset; }
};

// A predicate over a candidate glyph sequence.
using FeaturePredicate = bool (*)(const GlyphStore* store, const CandidateSequence& sequence, uint8_t argument);

struct FeatureRule {
    FeaturePredicate predicate;  // null: always
    uint8_t argument;
    uint8_t precheckGroup;  // 0: requested whatever the run holds
    uint8_t precheckValue;
};

constexpr int32_t kDefaultGsubFeatureCount = 36;
constexpr int32_t kDefaultGposFeatureCount = 6;
constexpr int32_t kMaxGsubFeatures = 43;
constexpr int32_t kMaxGposFeatures = 9;
constexpr int32_t kHintingResolution = 147456;  // 72 x 2048: grid-fitted advances

// Writes a script's own features after the defaults; returns how many it added.
using FeatureExtras = int32_t (*)(const SettingsSummary& summary, uint32_t* tags, int32_t tagCapacity,
                                  FeatureRule* rules, int32_t ruleCapacity);

// Whether the stored records [first, last] hold a synthesized space, across which no feature
// substitutes or positions (every shaper's rule check asks this first).
bool SpansSynthesizedSpace(const GlyphStore* store, int32_t first, int32_t last);

// Copies count features, disabling (tag 0) those whose precheck setting the run lacks; returns
// the number copied (at most the capacities).
int32_t BuildFeatureList(const SettingsSummary& summary, uint32_t* tags, int32_t tagCapacity, FeatureRule* rules,
                         int32_t ruleCapacity, const uint32_t* sourceTags, const FeatureRule* sourceRules,
                         int32_t count);

// The run's glyphs get their design (or grid-fitted) advances and offsets, in font units.
void AssignAdvances(GlyphStore* store, int32_t first, int32_t end, FontFace* font, int32_t hintingResolution);

// Returns the new end of the run.
int32_t ApplyOpenTypeFeatures(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution,
                              uint32_t scriptTag, FeatureExtras gsubExtras, FeatureExtras gposExtras);

// The default feature tags, for tests and the shapers' own lists.
const uint32_t* DefaultGsubTags();
const uint32_t* DefaultGposTags();

}  // namespace fontengine
