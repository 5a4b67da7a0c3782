// The script shapers of run shaping: the default shaper, Arabic (joining forms) and Hebrew
// (marks without advance), and the table that picks a script's shaper.
#include <iterator>

#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/OpenTypeFeatureRun.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/layout/IndicShaper.h"
#include "modules/text/layout/ThaiTibetanShapers.h"

namespace fontengine {

namespace scriptshapers {

// Joining forms kept in the records' shaping class.
enum ArabicForm : uint32_t { kIsolated = 0, kInitial = 1, kMedial = 2, kFinal = 3, kTransparent = 4 };

// Given as the joiner mask: U+200D sets all four ligature bits of the position after it, while the
// mask of 0 for U+200C clears them.
constexpr uint32_t kAllLigatures = 15;

// The returned end can be lower than the one passed in, since an ignorable character may be merged
// into the record before it.
int32_t DefaultPrepare(GlyphStore* store, int32_t first, int32_t end) {
    return NormalizeForShaping(store, first, end, kAllLigatures, 0);
}

// One script tag, read from the first record, serves the whole range, so a range must not mix
// scripts.
int32_t DefaultShape(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution) {
    return ApplyOpenTypeFeatures(store, first, end, hintingResolution, ScriptTagFor(RecordScript(store, first)),
                                 nullptr, nullptr);
}

// The marks are flagged first because MarkNonSpacingMarks also clears the zero-advance flag of
// everything else; run second, it would undo the flag that normalization puts on ignorable
// characters.
int32_t HebrewPrepare(GlyphStore* store, int32_t first, int32_t end) {
    MarkNonSpacingMarks(store, first, end);
    return DefaultPrepare(store, first, end);
}

// Both tests are in reading order. The text runs right to left, so a letter's right side faces the
// character before it and its left side the one after.
bool JoinsBefore(int32_t t) { return t == kJoinCausing || t == kJoinDual || t == kJoinRight; }
bool JoinsAfter(int32_t t) { return t == kJoinCausing || t == kJoinDual || t == kJoinLeft; }

int32_t ArabicPrepare(GlyphStore* store, int32_t first, int32_t end) {
    // 1. Joining forms: each character joins the previous non-transparent one when both sides
    // allow it.
    int32_t previous = -1, previousType = kJoinNone;
    bool previousJoinedBefore = false;
    // A letter's form depends on its successor, so each step settles the previous letter, and the
    // extra step at end settles the last one. Dual, right, dual joining letters give initial,
    // final, isolated: the second joins the first but offers nothing to the third.
    for (int32_t i = first; i <= end; ++i) {
        const bool character = i < end && RecordKind(store, i) <= 3;
        const int32_t t = character ? JoiningType(store->records[i].code) : kJoinNone;
        if (t == kJoinTransparent) {
            // Previous is left alone here, so the letters on both sides of a mark still join each
            // other.
            SetRecordShapingClass(store, i, kTransparent);
            continue;
        }
        const bool joins = previous >= 0 && JoinsBefore(t) && JoinsAfter(previousType);
        if (previous >= 0) {
            uint32_t form = previousJoinedBefore ? (joins ? kMedial : kFinal) : (joins ? kInitial : kIsolated);
            SetRecordShapingClass(store, previous, form);
        }
        if (i == end) break;
        previous = i;
        previousType = t;
        // What was decided here is the other half of this letter's form, used when its successor
        // is known.
        previousJoinedBefore = joins;
    }
    // 2, 3.
    MarkNonSpacingMarks(store, first, end);
    // Normalization comes after the joining pass, which still has to see U+200D as a character
    // that causes joining. With both masks 0, a joiner or non-joiner clears the ligature bits of
    // the position after it.
    return NormalizeForShaping(store, first, end, 0, 0);
}

// Only the glyphs the lookup matched must have the form: a mark it skips between two letters
// (transparent to joining) does not keep them from their positional feature.
bool FormIs(const GlyphStore* s, const CandidateSequence& q, uint8_t form) {
    for (int32_t k = 0; k < q.count; ++k) {
        if (RecordShapingClass(s, q.MatchedRecord(k)) != form) return false;
    }
    return true;
}

// These seven and the 36 defaults add up to exactly kMaxGsubFeatures, so another tag needs that
// constant raised.
constexpr uint32_t kArabicGsubTags[] = {FontTag("init"), FontTag("medi"), FontTag("fina"), FontTag("isol"),
                                        FontTag("calt"), FontTag("cswh"), FontTag("mset")};
// Matched to the tags by index, and one count serves both arrays: keep their length and order the
// same. The four positional features are held to glyphs of their form; the rest have no predicate
// and apply everywhere.
constexpr FeatureRule kArabicGsubRules[] = {{FormIs, kInitial, 0, 0}, {FormIs, kMedial, 0, 0}, {FormIs, kFinal, 0, 0},
                                            {FormIs, kIsolated, 0, 0}, {nullptr, 0, 0, 0}, {nullptr, 0, 0, 0},
                                            {nullptr, 0, 0, 0}};
constexpr uint32_t kArabicGposTags[] = {FontTag("curs")};
constexpr FeatureRule kArabicGposRules[] = {{nullptr, 0, 0, 0}};

int32_t ArabicGsubExtras(const SettingsSummary& summary, uint32_t* tags, int32_t tagCapacity, FeatureRule* rules,
                         int32_t ruleCapacity) {
    return BuildFeatureList(summary, tags, tagCapacity, rules, ruleCapacity, kArabicGsubTags, kArabicGsubRules,
                            int32_t(std::size(kArabicGsubTags)));
}

int32_t ArabicGposExtras(const SettingsSummary& summary, uint32_t* tags, int32_t tagCapacity, FeatureRule* rules,
                         int32_t ruleCapacity) {
    return BuildFeatureList(summary, tags, tagCapacity, rules, ruleCapacity, kArabicGposTags, kArabicGposRules,
                            int32_t(std::size(kArabicGposTags)));
}

int32_t ArabicShape(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution) {
    return ApplyOpenTypeFeatures(store, first, end, hintingResolution, ScriptTagFor(RecordScript(store, first)),
                                 ArabicGsubExtras, ArabicGposExtras);
}

constexpr ScriptShaper kDefaultShaper{DefaultPrepare, DefaultShape};
constexpr ScriptShaper kArabicShaper{ArabicPrepare, ArabicShape};
// Hebrew differs from the default in preparation only; its features are the defaults.
constexpr ScriptShaper kHebrewShaper{HebrewPrepare, DefaultShape};

}  // namespace scriptshapers
using namespace scriptshapers;

// Every script gets a shaper, and the reference stays valid for good because the shapers are
// constants.
const ScriptShaper& ShaperFor(uint32_t script) {
    switch (script) {
        case kScriptArabic:
            return kArabicShaper;
        case kScriptHebrew:
            return kHebrewShaper;
        // The bare numbers are the scripts that ScriptTagFor maps to bng2, gjr2, gur2, knd2, mlm2,
        // ory2, sinh, tml2 and tel2.
        case 4: case kScriptDevanagari: case 21: case 22: case 33: case 38: case 43: case 49: case 55: case 56:
            return kIndicShaper;
        case kScriptKhmer:
            return kKhmerShaper;
        case kScriptThai:
        case kScriptLao:
            return kThaiLaoShaper;
        case kScriptTibetan:
            return kTibetanShaper;
        default:
            return kDefaultShaper;
    }
}

}  // namespace fontengine
