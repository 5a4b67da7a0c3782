/*
 * Rewrites characters before they become glyphs and places the glyphs afterwards. The symbol
 * remap, case transform and orientation pass act on records of kind 0, whose code is still a
 * character, so they must run before cluster mapping puts glyph ids there; PlaceBaselines measures
 * kinds 1 to 3 by glyph id and needs that mapping done. Of these stages, only the case transform
 * stays out of nested stores. It is also the one that changes the record count, so its caller must
 * go on with the end it returns.
 */
#include "modules/text/layout/PipelineStages.h"

#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace pipelinestages {

constexpr uint32_t kKindCharacter = 0, kKindGraphic = 7;

// Asks for writable attributes only when the value really changes; if none can be had, the old
// value stays.
void SetAux(GlyphStore* s, int32_t i, int32_t value) {
    if (s->records[i].attributes->auxValue == value) return;
    if (GlyphAttributes* a = WritableAttributes(s, i)) a->auxValue = value;
}

// Adds up what the nested line occupies, spacing on both sides of each advance included. Records
// of break class 2 take no room, as in the total that PlaceNested in ShapingPipeline.cpp forms.
int32_t NestedExtent(const GlyphStore* nested) {
    int32_t total = 0;
    for (int32_t k = 0; k < nested->count; ++k) {
        if (RecordBreakClass(nested, k) == 2) continue;
        const GlyphRecord& r = nested->records[k];
        total += r.attributes->leadingSpacing + r.xAdvance + r.trailingSpacing;
    }
    return total;
}

}  // namespace pipelinestages
using namespace pipelinestages;

void ResolveVerticalOrientation(GlyphStore* store, int32_t first, int32_t end, uint32_t uprightValue,
                                uint32_t rotatedValue) {
    constexpr uint32_t kAutomatic = 4;
    for (int32_t i = first; i < end;) {
        if (GlyphStore* nested = NestedStoreOf(store, i)) {
            // With 0 for both outcomes, automatic characters in a nested store get orientation 0
            // whatever their script.
            ResolveVerticalOrientation(nested, 0, nested->count, 0, 0);
            ++i;
            continue;
        }
        if (RecordKind(store, i) != kKindCharacter) {
            ++i;
            continue;
        }
        const int32_t e = ClusterEnd(store, i, end);
        // Only the cluster's first record is tested, yet its answer goes to all the cluster's
        // characters, so that a base and its marks never turn apart.
        if (RecordOrientation(store, i) == kAutomatic) {
            // Transformed-upright characters (ideographic punctuation, small kana) stand as
            // the wide characters around them do; their vertical forms come from the font.
            const int32_t vo = VerticalOrientationOf(store->records[i].code);
            const uint32_t value = vo == 1 || vo == 2 || vo == 5 ? uprightValue : rotatedValue;
            for (int32_t k = i; k < e; ++k) {
                if (RecordKind(store, k) == kKindCharacter) SetRecordOrientation(store, k, value);
            }
        }
        i = e;
    }
}

void RemapSymbolFontCharacters(GlyphStore* store, int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
        if (GlyphStore* nested = NestedStoreOf(store, i)) {
            RemapSymbolFontCharacters(nested, 0, nested->count);
            continue;
        }
        if (RecordKind(store, i) != kKindCharacter) continue;
        auto* font = static_cast<FontFace*>(store->records[i].font);
        EngineStatus status = 0;
        // A record without a font keeps its code. The status is local, so a failed lookup here
        // does not mark the store as failed.
        if (font == nullptr || !FaceIsSymbolFont(&status, font)) continue;
        store->records[i].code = int32_t(ResolveSymbolCharacter(&status, font, uint32_t(store->records[i].code)));
    }
}

int32_t ApplyCaseTransform(GlyphStore* store, int32_t first, int32_t end, int32_t mode) {
    if (store == nullptr || mode < 1 || mode > 3) return end;
    for (int32_t i = first; i < end; ++i) {
        if (RecordKind(store, i) != kKindCharacter) continue;
        const int32_t code = store->records[i].code;
        const auto* locale = static_cast<const LocaleLanguageEntry*>(store->records[i].object);
        // A character record's object is its locale; null means the ordinary case mappings.
        const uint32_t flags = locale != nullptr && LocaleUsesTurkicCasing(locale) ? kCaseTurkic : 0;
        int32_t out[3];
        const int32_t n = mode == 2 ? ToLowerFull(code, flags, out) : ToUpperFull(code, flags, out);
        // No mapping result leaves both the code and the case value as they were.
        if (n <= 0) continue;
        const bool changed = n != 1 || out[0] != code;
        if (n > 1) {
            const int32_t before = store->count;
            ExpandGlyph(store, i, out, n);
            if (store->count == before) return end;  // out of memory: the status says so
            // One character can become several: ß in mode 1 gives S and S, so n is 2, end grows by
            // 1, both records get case value 2, and i steps past the added record so that it is
            // not transformed again.
            end += n - 1;
        } else {
            store->records[i].code = out[0];
        }
        // Mode 3 tells made capitals from typed ones: "aB" becomes "AB" with values 3 and 0, so
        // that only the first is later treated as a small capital.
        const uint32_t value = mode == 1 ? 2 : mode == 2 ? 0 : (changed ? 3 : 0);
        for (int32_t k = i; k < i + n; ++k) SetRecordCaseValue(store, k, value);
        i += n - 1;
    }
    return end;
}

int32_t CountLeafGlyphs(const GlyphStore* store, int32_t first, int32_t end) {
    int32_t n = 0;
    for (int32_t i = first; i < end; ++i) {
        const GlyphStore* nested = NestedStoreOf(store, i);
        // The nested record itself is not counted, so an empty nested store adds nothing.
        n += nested != nullptr ? CountLeafGlyphs(nested, 0, nested->count) : 1;
    }
    return n;
}

void PlaceBaselines(GlyphStore* store, int32_t first, int32_t end, const int32_t baselinePositions[6]) {
    for (int32_t i = first; i < end; ++i) {
        GlyphRecord& r = store->records[i];
        const GlyphAttributes& a = *r.attributes;
        const uint32_t orientation = RecordOrientation(store, i);
        // An alignment baseline outside the six positions falls back to 3; baselinePositions is
        // indexed with it unchecked below.
        const uint32_t dominant = a.dominantBaseline, alignment = a.alignmentBaseline < 6 ? a.alignmentBaseline : 3;
        const uint32_t kind = RecordKind(store, i);
        if (kind >= 1 && kind <= 3) {
            auto* font = static_cast<FontFace*>(r.font);
            EngineStatus status = 0;
            const int32_t unitsPerEm = int32_t(GetUnitsPerEm(&status, font));
            int32_t value = 0;
            if (orientation == 0 || orientation == 2) {
                const int32_t baseline = dominant < 6 ? GetBaseline(&status, font, int(dominant), false) : 0;
                // Moves the glyph so that its dominant baseline lands on the line's: a baseline at
                // 500 units, with size 24 and 1000 units per em, gives -12. A dominant baseline of
                // 6 or more, or a font without units per em, gives 0.
                value = -(unitsPerEm != 0 ? MulDiv(baseline, r.size, unitsPerEm) : 0);
            } else {
                const int32_t advance = unitsPerEm != 0
                                            ? MulDiv(int32_t(GetAdvanceWidth(&status, font, uint32_t(r.code))), r.size, unitsPerEm)
                                            : 0;
                // In orientations other than 0 and 2 the glyph's advance runs across the line, so
                // the baseline is taken from it: an advance of 600 gives -300 for dominant
                // baseline 1, -600 for 0 and 0 for the rest.
                value = dominant == 1 ? -(advance / 2) : dominant == 0 ? -advance : 0;
            }
            SetAux(store, i, a.baselineShift + value + baselinePositions[alignment]);
        } else if (kind == kKindGraphic) {
            int32_t box[4] = {0, 0, 0, 0};
            if (r.object != nullptr) {
                const auto* bounds = static_cast<const int32_t*>(r.object);
                for (int k = 0; k < 4; ++k) box[k] = bounds[k];
            }
            // The box is turned first, so that entries 2 and 3 below are the edges across the line
            // as the object finally stands. Without an object the box is all zeros and only the
            // shift and baseline count.
            RotateBoxByQuadrants(int32_t(orientation), &box[0], &box[1], &box[2], &box[3]);
            int32_t value = 0;
            if (dominant == 2 || dominant == 3 || dominant == 5) {
                value = -box[3];
            } else if (dominant == 0 || dominant == 4) {
                value = -box[2];
            } else if (dominant == 1) {
                // Centres the box on the baseline: edges -10 and 30 give -10.
                value = -(box[2] + box[3]) / 2;
            }
            SetAux(store, i, value + a.baselineShift + baselinePositions[alignment]);
        } else if (GlyphStore* nested = NestedStoreOf(store, i)) {
            // On a nested record the font field holds an array of integers, not a face; its first
            // six entries are the nested line's own baselines.
            const auto* embedded = static_cast<const int32_t*>(r.font);
            int32_t value;
            if (orientation == 1 || orientation == 3) {
                const int32_t half = NestedExtent(nested) / 2;
                // Orientations 1 and 3 set the nested line across the outer one, so it is centred
                // by half its length, with the sign following the direction of the turn.
                value = orientation == 1 ? -half : half;
            } else {
                const int32_t centre = embedded != nullptr ? embedded[1] : 0;
                value = orientation == 2 ? centre : -centre;
            }
            // A nested line is always aligned on baseline 1; its record's alignment baseline and
            // shift are not read.
            SetAux(store, i, value + baselinePositions[1]);
            int32_t nestedBaselines[6] = {0, 0, 0, 0, 0, 0};
            if (embedded != nullptr) {
                for (int k = 0; k < 6; ++k) nestedBaselines[k] = embedded[k];
            }
            // Positions inside are worked out from the nested line's own baselines, so they are
            // relative to that line and not to the outer one.
            PlaceBaselines(nested, 0, nested->count, nestedBaselines);
        }
    }
}

}  // namespace fontengine
