/*
 * Applies OpenType substitution and positioning to a range of glyph records according to each
 * record's typographic settings. ApplyOpenTypeFeatures summarises the settings, switches off
 * features that nothing in the range asks for, and hands the rest to the lookup engine with
 * AllowSequence as filter, which tests the rules against the records of a candidate sequence.
 * Order matters: GSUB may replace glyphs and move the range's end, AssignAdvances then sets widths
 * from the final glyphs, and legacy kerning and GPOS adjust those widths. Feature tags and rules
 * are parallel arrays matched by index, and errors collect in the store's status.
 */
#include "modules/text/layout/OpenTypeFeatureRun.h"

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/engine/OpenTypeLayout.h"
#include "modules/text/layout/BidiLevels.h"

namespace fontengine {

namespace featurerun {

// Records of this kind block features across them and keep the advance they already have.
constexpr uint32_t kKindSynthesizedSpace = 3;
constexpr uint32_t kZeroAdvanceBit = 1u << 24;
constexpr uint32_t kVerticalUntouchedBit = 1u << 11;
constexpr uint16_t kChainBit = 1u << 9;

// The last index is inclusive, and an empty range passes. The ligature and kerning tests rely on
// that: they start at first + 1, so a sequence of one record has no pair to check and is allowed.
template <typename Test>
bool Every(const GlyphStore* s, int32_t first, int32_t last, Test test) {
    for (int32_t i = first; i <= last; ++i) {
        if (!test(s, i)) return false;
    }
    return true;
}

bool CaseUpper(const GlyphStore* s, const CandidateSequence& q, uint8_t) {
    return Every(s, q.first, q.last, [](const GlyphStore* s, int32_t i) { return RecordCaseValue(s, i) == 1 || RecordCaseValue(s, i) == 2; });
}
bool Title(const GlyphStore* s, const CandidateSequence& q, uint8_t) {
    return Every(s, q.first, q.last, [](const GlyphStore* s, int32_t i) { return RecordCaseValue(s, i) == 1 || RecordTitleFlag(s, i); });
}
bool CaseIs(const GlyphStore* s, const CandidateSequence& q, uint8_t v) {
    return Every(s, q.first, q.last, [v](const GlyphStore* s, int32_t i) { return RecordCaseValue(s, i) == v; });
}
bool OrientationIs(const GlyphStore* s, const CandidateSequence& q, uint8_t v) {
    return Every(s, q.first, q.last, [v](const GlyphStore* s, int32_t i) { return RecordOrientation(s, i) == v; });
}
bool DigitCaseIs(const GlyphStore* s, const CandidateSequence& q, uint8_t v) {
    return Every(s, q.first, q.last, [v](const GlyphStore* s, int32_t i) { return RecordDigitCase(s, i) == v; });
}
bool DigitWidthIs(const GlyphStore* s, const CandidateSequence& q, uint8_t v) {
    return Every(s, q.first, q.last, [v](const GlyphStore* s, int32_t i) { return RecordDigitWidth(s, i) == v; });
}
bool SlashedZero(const GlyphStore* s, const CandidateSequence& q, uint8_t) {
    return Every(s, q.first, q.last, [](const GlyphStore* s, int32_t i) { return RecordSlashedZero(s, i) != 0; });
}
// The low four bits of the settings hold one value, so a record can ask for only one of the
// variants 1 to 10 at a time.
bool VariantIs(const GlyphStore* s, const CandidateSequence& q, uint8_t v) {
    return Every(s, q.first, q.last, [v](const GlyphStore* s, int32_t i) { return (RecordSettings(s, i) & 15) == v; });
}
// Kana alternates and proportional metrics in one orientation: the argument is orientation
// << 4 | settings bit.
bool OrientedFlag(const GlyphStore* s, const CandidateSequence& q, uint8_t v) {
    // For example 0x14 means orientation 1 and settings bit 4, and 0x09 means orientation 0 and
    // bit 9.
    return Every(s, q.first, q.last, [v](const GlyphStore* s, int32_t i) {
        return RecordOrientation(s, i) == uint32_t(v >> 4) && (RecordSettings(s, i) >> (v & 15) & 1) != 0;
    });
}
bool WidthIs(const GlyphStore* s, const CandidateSequence& q, uint8_t v) {
    return Every(s, q.first, q.last, [v](const GlyphStore* s, int32_t i) { return (RecordSettings(s, i) >> 5 & 7) == v; });
}
// Here the argument is a bit number; in LigatureMaskHas it is a mask, so 2 there tests the second
// bit.
bool SettingsBit(const GlyphStore* s, const CandidateSequence& q, uint8_t bit) {
    return Every(s, q.first, q.last, [bit](const GlyphStore* s, int32_t i) { return (RecordSettings(s, i) >> bit & 1) != 0; });
}
// Ligatures and kerning look at each record's relation to the one before it.
bool LigatureMaskHas(const GlyphStore* s, const CandidateSequence& q, uint8_t bit) {
    // The first record is left out because its mask describes its link to the record before the
    // sequence.
    return Every(s, q.first + 1, q.last, [bit](const GlyphStore* s, int32_t i) { return (LigatureMask(s, i) & bit) != 0; });
}
bool Kerned(const GlyphStore* s, const CandidateSequence& q, uint8_t) {
    return Every(s, q.first + 1, q.last, [](const GlyphStore* s, int32_t i) { return PairAdjustState(s, i) == kPairAdjustOn; });
}

// The index is the feature's identity: kGsubRules, the owners given to AllowSequence and
// kCaseFeature and kTitleFeature all use it. Inserting or moving a tag means changing the rules in
// step.
constexpr uint32_t kGsubTags[kDefaultGsubFeatureCount] = {
    FontTag("case"), FontTag("titl"), FontTag("ccmp"), FontTag("locl"), FontTag("vert"), FontTag("lnum"),
    FontTag("onum"), FontTag("pnum"), FontTag("tnum"), FontTag("zero"), FontTag("c2sc"), FontTag("smcp"),
    FontTag("jp78"), FontTag("jp83"), FontTag("jp90"), FontTag("jp04"), FontTag("expt"), FontTag("hojo"),
    FontTag("nlck"), FontTag("trad"), FontTag("tnam"), FontTag("simp"), FontTag("hkna"), FontTag("vkna"),
    FontTag("fwid"), FontTag("hwid"), FontTag("qwid"), FontTag("twid"), FontTag("pwid"), FontTag("pkna"),
    FontTag("ital"), FontTag("rlig"), FontTag("liga"), FontTag("clig"), FontTag("dlig"), FontTag("hlig"),
};

// The fields are predicate, argument, precheck group and precheck value. {CaseIs, 3, 1, 3} lets
// c2sc act on records of case value 3 and drops the feature when group 1 has no 3 in the range. A
// null predicate, as for ccmp and locl, accepts any sequence that has no synthesized space; group
// 0 means no precheck.
constexpr FeatureRule kGsubRules[kDefaultGsubFeatureCount] = {
    {CaseUpper, 0, 0, 0},     {Title, 0, 0, 0},         {nullptr, 0, 0, 0},       {nullptr, 0, 0, 0},
    {OrientationIs, 1, 0, 0}, {DigitCaseIs, 1, 3, 1},   {DigitCaseIs, 2, 3, 2},   {DigitWidthIs, 1, 4, 1},
    {DigitWidthIs, 2, 4, 2},  {SlashedZero, 0, 5, 1},   {CaseIs, 3, 1, 3},        {CaseIs, 4, 1, 4},
    {VariantIs, 1, 11, 1},    {VariantIs, 2, 11, 2},    {VariantIs, 3, 11, 3},    {VariantIs, 4, 11, 4},
    {VariantIs, 5, 11, 5},    {VariantIs, 6, 11, 6},    {VariantIs, 7, 11, 7},    {VariantIs, 8, 11, 8},
    {VariantIs, 9, 11, 9},    {VariantIs, 10, 11, 10},  {OrientedFlag, 0x04, 12, 1}, {OrientedFlag, 0x14, 12, 1},
    {WidthIs, 1, 13, 1},      {WidthIs, 2, 13, 2},      {WidthIs, 3, 13, 3},      {WidthIs, 4, 13, 4},
    {WidthIs, 5, 13, 5},      {SettingsBit, 8, 14, 1},  {SettingsBit, 10, 16, 1}, {LigatureMaskHas, 1, 7, 1},
    {LigatureMaskHas, 2, 8, 1}, {LigatureMaskHas, 2, 8, 1}, {LigatureMaskHas, 4, 9, 1}, {LigatureMaskHas, 8, 10, 1},
};

constexpr uint32_t kGposTags[kDefaultGposFeatureCount] = {FontTag("cpsp"), FontTag("palt"), FontTag("vpal"),
                                                          FontTag("mark"), FontTag("mkmk"), FontTag("kern")};
constexpr FeatureRule kGposRules[kDefaultGposFeatureCount] = {
    {CaseUpper, 0, 0, 0},         {OrientedFlag, 0x09, 15, 1}, {OrientedFlag, 0x19, 15, 1},
    {nullptr, 0, 0, 0},           {nullptr, 0, 0, 0},          {Kerned, 0, 6, 1},
};

// These features depend on more than one setting value, which a single precheck cannot express, so
// ApplyOpenTypeFeatures clears their tags by index.
constexpr int32_t kCaseFeature = 0, kTitleFeature = 1, kCpspFeature = 0;

struct RuleCheck {
    const FeatureRule* rules;
    int32_t count;
};

// Allows a lookup when at least one of the features that own it accepts the sequence. With liga
// and clig as owners, one passing rule is enough.
int AllowSequence(void* context, GlyphRun* run, const int32_t* indexes, int32_t count, const uint32_t* owners,
                  int32_t ownerCount) {
    const auto* check = static_cast<const RuleCheck*>(context);
    if (count <= 0) return 0;
    // The positions ascend; the rules read the stored records between the first and the last.
    const int32_t offset = ExposeFrom(run, indexes[0]);
    // The offset turns the engine's positions into record indexes: with offset 3, positions 10 to
    // 12 are records 13 to 15. Records between the matched positions are tested too, so a skipped
    // glyph with other settings can still refuse the sequence.
    const int32_t first = indexes[0] + offset, last = indexes[count - 1] + offset;
    if (SpansSynthesizedSpace(run, first, last)) return 0;
    const CandidateSequence sequence{first, last, indexes, count, offset};
    for (int32_t k = 0; k < ownerCount; ++k) {
        // An owner index beyond the rule list has no rule to consult and cannot allow anything.
        if (int32_t(owners[k]) >= check->count) continue;
        const FeatureRule& rule = check->rules[owners[k]];
        if (rule.predicate == nullptr || rule.predicate(run, sequence, rule.argument)) return 1;
    }
    return 0;
}

// The language comes from one record, so the range is treated as having a single language; without
// a locale the tag is dflt.
uint32_t LanguageTagOf(const GlyphStore* store, int32_t i) {
    const auto* locale = static_cast<const LocaleLanguageEntry*>(store->records[i].object);
    return locale != nullptr ? LanguageSystemTag(locale) : FontTag("dflt");
}

// True for a font without CFF outlines that carries an fpgm or prep table, the programs of
// TrueType hinting. Only then does AssignAdvances ask for device widths.
bool HasHinting(EngineStatus* status, FontFace* font) {
    return !FaceHasCFF(status, font) && (GetFpgmTable(status, font) != nullptr || GetPrepTable(status, font) != nullptr);
}

// Applies one table's features; returns the new end.
int32_t ApplyTable(GlyphStore* store, FontFace* font, uint32_t tableTag, uint32_t scriptTag, uint32_t languageTag,
                   const uint32_t* tags, const FeatureRule* rules, int32_t count, int32_t first, int32_t end) {
    // The check and the filter live on this stack frame, so they are valid only during the call
    // below.
    RuleCheck check{rules, count};
    FeatureFilter filter{AllowSequence, &check};
    return ApplyFeatureLookups(font, tableTag, scriptTag, languageTag, tags, uint32_t(count), store, first, end, first,
                               end, &filter);
}

}  // namespace featurerun
using namespace featurerun;

bool SpansSynthesizedSpace(const GlyphStore* store, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i) {
        if (RecordKind(store, i) == kKindSynthesizedSpace) return true;
    }
    return false;
}

const uint32_t* DefaultGsubTags() { return kGsubTags; }
const uint32_t* DefaultGposTags() { return kGposTags; }

// Copies the source lists and clears the tag of a feature whose setting is absent from the range.
// The cleared entry keeps its slot: if no record has digit case 1, tags[5] becomes 0 while onum
// stays at index 6, still beside its rule. The count is cut to the smaller capacity and is not
// returned below 0.
int32_t BuildFeatureList(const SettingsSummary& summary, uint32_t* tags, int32_t tagCapacity, FeatureRule* rules,
                         int32_t ruleCapacity, const uint32_t* sourceTags, const FeatureRule* sourceRules,
                         int32_t count) {
    if (count > tagCapacity) count = tagCapacity;
    if (count > ruleCapacity) count = ruleCapacity;
    for (int32_t k = 0; k < count; ++k) {
        tags[k] = sourceTags[k];
        rules[k] = sourceRules[k];
        if (rules[k].precheckGroup != 0 && !SettingPresent(summary, rules[k].precheckGroup, rules[k].precheckValue)) {
            tags[k] = 0;
        }
    }
    return count < 0 ? 0 : count;
}

namespace featurerun {

// The font's advance widths of the glyphs asked for last: a long run repeats a few glyphs, and
// each width is three calls into the font's tables. A short run asks the font each time, as
// emptying the table would cost more.
class AdvanceWidths {
public:
    // With 32 entries the table is used from 128 glyphs on. Below that the entries stay unset, and
    // the kept_ test keeps them from being read.
    AdvanceWidths(FontFace* font, int32_t glyphs) : font_(font), kept_(glyphs >= 4 * int32_t(kEntries)) {
        if (kept_) {
            for (Entry& e : entries_) e.glyph = kEmpty;
        }
    }
    int32_t operator()(EngineStatus* status, uint32_t glyph) {
        // The id equal to kEmpty has to bypass the table, or it would match an unused entry and
        // return a width that was not set.
        if (!kept_ || glyph == kEmpty) return int32_t(GetAdvanceWidth(status, font_, glyph));
        // One slot per remainder: glyphs 5 and 37 both use slot 5 and replace each other, which
        // costs another font call but not a wrong width.
        Entry& e = entries_[glyph % kEntries];
        if (e.glyph != glyph) e = Entry{glyph, int32_t(GetAdvanceWidth(status, font_, glyph))};
        return e.width;
    }

private:
    static constexpr uint32_t kEntries = 32, kEmpty = ~0u;
    struct Entry {
        uint32_t glyph;
        int32_t width;
    };
    FontFace* font_;
    bool kept_;
    Entry entries_[kEntries];
};

}  // namespace featurerun

// Sets the advance and the offsets on its two sides from the font, overwriting earlier values. The
// first record's orientation serves for the whole range, so the range has to be uniform in it. A
// hinting resolution of 0 keeps the design widths.
void AssignAdvances(GlyphStore* store, int32_t first, int32_t end, FontFace* font, int32_t hintingResolution) {
    if (store == nullptr || first >= end) return;
    EngineStatus* status = &store->status;
    const uint32_t orientation = RecordOrientation(store, first);
    const int32_t unitsPerEm = int32_t(GetUnitsPerEm(status, font));
    const bool hinted = hintingResolution != 0 && HasHinting(status, font);
    AdvanceWidths widths(font, end - first);
    for (int32_t i = first; i < end; ++i) {
        GlyphRecord& r = store->records[i];
        // Both bits are updated before synthesized spaces are skipped, so those records get them
        // as well.
        r.flags2 |= kVerticalUntouchedBit;
        store->clusters[i].boundary &= uint16_t(~kChainBit);
        if (RecordKind(store, i) == kKindSynthesizedSpace) continue;
        const uint32_t glyph = uint32_t(r.code);
        const bool zero = (r.flags & kZeroAdvanceBit) != 0;
        int32_t offset = 0, advance = 0, second = 0;
        // The origin splits the advance height into two parts. With height 1000 and origin 880,
        // orientation 1 gives offset 880 and second 120, and orientation 3 the reverse. A
        // zero-advance glyph gets 880 and -880, so it keeps its place without moving the line on.
        if (orientation == 1 || orientation == 3) {
            const int32_t origin = GetVerticalOrigin(status, font, glyph);
            advance = zero ? 0 : int32_t(GetAdvanceHeight(status, font, glyph));
            offset = orientation == 1 ? origin : advance - origin;
            second = orientation == 1 ? advance - origin : origin;
        } else {
            int32_t h = widths(status, glyph);
            if (hinted) {
                // Pixels per em of the record's size, whole pixels.
                const int64_t layoutPixels = int64_t(hintingResolution) * r.size / kHintingResolution;
                // Rounds to the nearest pixel with 2048 units to a pixel: 24576 gives 12, and
                // 25600, which is 12.5 pixels, gives 13. A size that rounds to 0 keeps the design
                // width and avoids dividing by zero below.
                const int32_t pixels = int32_t((layoutPixels + 1024) / 2048);
                if (pixels > 0) {
                    const int32_t device = GetDeviceAdvanceWidth(status, font, glyph, uint32_t(pixels));
                    // Converts device pixels back to font units, rounded: 7 pixels at 12 pixels
                    // per em and 2048 units per em give 14342 / 12 = 1195. A result of -1 leaves
                    // the design width in place.
                    if (device != -1) h = int32_t((int64_t(device) * unitsPerEm + pixels / 2) / pixels);
                }
            }
            advance = zero ? 0 : h;
            offset = orientation == 2 ? advance : 0;
            second = orientation == 2 ? 0 : advance;
        }
        // Full-width characters of East Asian text may be compressed by half.
        if (advance == unitsPerEm && advance != 0) {
            switch (r.flags2 & 3) {
                case 0:
                    advance /= 2;
                    offset -= advance;
                    break;
                case 1:
                    advance /= 2;
                    offset -= advance / 2;
                    second -= advance / 2;
                    break;
                case 2:
                    advance /= 2;
                    second -= advance;
                    break;
                default:
                    break;
            }
        }
        r.xAdvance = advance;
        r.trailingOffset = second;
        const GlyphAttributes& current = *r.attributes;
        // Compares first, so a record that already holds these values does not request a writable
        // block.
        if (current.xOffset != offset || current.yOffset != 0 || current.yAdvance != 0 ||
            current.leadingOffset != offset) {
            if (GlyphAttributes* a = WritableAttributes(store, i)) {
                a->xOffset = offset;
                a->yOffset = 0;
                a->yAdvance = 0;
                a->leadingOffset = offset;
            }
        }
    }
}

// Returns the range's end after substitution, which callers have to use from then on. Font and
// language are read from the first record, so the range has to share them; the other settings may
// vary, as the rules check them record by record. A store already in error is left alone.
int32_t ApplyOpenTypeFeatures(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution,
                              uint32_t scriptTag, FeatureExtras gsubExtras, FeatureExtras gposExtras) {
    if (store == nullptr || first >= end || store->status != 0) return end;
    EngineStatus* status = &store->status;
    auto* font = static_cast<FontFace*>(store->records[first].font);
    const uint32_t languageTag = LanguageTagOf(store, first);
    const SettingsSummary summary = SummarizeSettings(store, first, end);
    const bool upperCase = SettingPresent(summary, 1, 1) || SettingPresent(summary, 1, 2);
    uint32_t tags[kMaxGsubFeatures];
    FeatureRule rules[kMaxGsubFeatures];

    // GSUB.
    if (FaceHasGSUB(status, font)) {
        int32_t count = BuildFeatureList(summary, tags, kMaxGsubFeatures, rules, kMaxGsubFeatures, kGsubTags,
                                         kGsubRules, kDefaultGsubFeatureCount);
        if (!upperCase) tags[kCaseFeature] = 0;
        if (!SettingPresent(summary, 1, 1) && !SettingPresent(summary, 2, 1)) tags[kTitleFeature] = 0;
        // Extra features go after the defaults, so the fixed indexes cleared above stay valid; the
        // callback is given only the room that is left.
        if (gsubExtras != nullptr) {
            count += gsubExtras(summary, tags + count, kMaxGsubFeatures - count, rules + count, kMaxGsubFeatures - count);
        }
        end = ApplyTable(store, font, FontTag("GSUB"), scriptTag, languageTag, tags, rules, count, first, end);
        if (store->status != 0) return end;
    }

    // Has to follow GSUB, which decides the final glyphs, and precede kerning and GPOS, whose
    // adjustments it would overwrite.
    AssignAdvances(store, first, end, font, hintingResolution);

    // Legacy kerning, when the font's GPOS does not kern this script.
    const uint32_t kernTag = FontTag("kern");
    // Skipped when GPOS has kern lookups for this script and language, since the same pairs would
    // otherwise be kerned twice.
    if (SettingPresent(summary, 6, kPairAdjustOn) && FaceHasKern(status, font) &&
        !(FaceHasGPOS(status, font) && FaceHasLookups(font, status, FontTag("GPOS"), scriptTag, languageTag, &kernTag, 1))) {
        for (int32_t i = first; i + 1 < end; ++i) {
            // The setting is read from the second glyph of the pair, while the correction goes to
            // the first: with x of -40, an advance of 600 becomes 560 and the next glyph moves
            // closer.
            if (PairAdjustState(store, i + 1) != kPairAdjustOn) continue;
            int32_t x = 0, y = 0;
            GetKerning(status, font, uint32_t(store->records[i].code), uint32_t(store->records[i + 1].code), &x, &y);
            store->records[i].xAdvance += x;
            if (y != 0) {
                if (GlyphAttributes* a = WritableAttributes(store, i)) a->yAdvance += y;
            }
        }
    }

    // GPOS still runs after legacy kerning, because it also places marks and applies the
    // proportional metrics.
    if (!FaceHasGPOS(status, font)) return end;
    uint32_t gposTags[kMaxGposFeatures];
    FeatureRule gposRules[kMaxGposFeatures];
    int32_t count = BuildFeatureList(summary, gposTags, kMaxGposFeatures, gposRules, kMaxGposFeatures, kGposTags,
                                     kGposRules, kDefaultGposFeatureCount);
    // The summary dates from before substitution and serves both tables; cpsp, like case, needs
    // case value 1 or 2 somewhere in the range.
    if (!upperCase) gposTags[kCpspFeature] = 0;
    if (gposExtras != nullptr) {
        count += gposExtras(summary, gposTags + count, kMaxGposFeatures - count, gposRules + count,
                            kMaxGposFeatures - count);
    }
    return ApplyTable(store, font, FontTag("GPOS"), scriptTag, languageTag, gposTags, gposRules, count, first, end);
}

}  // namespace fontengine
