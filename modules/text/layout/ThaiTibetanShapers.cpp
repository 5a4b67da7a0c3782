// The Thai and Lao shaper (SARA AM split, and the private-use forms that fonts without GSUB
// carry for stacked marks) and the Tibetan shaper (vowel decompositions and mark order).
#include <iterator>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/OpenTypeFeatureRun.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/layout/ThaiTibetanShapers.h"

namespace fontengine {

namespace thaitibetan {

// Thai classes by Thai index (character - U+0E00).
enum ThaiClass : uint32_t {
    kOther = 0, kConsonant = 1, kAscender = 2, kDescender = 3, kRemovableDescender = 4, kAbove = 5, kBelow = 6,
    kTone = 7,
};

// Takes the offset from U+0E00, so U+0E1B arrives as 0x1B and gives kAscender. Index 0, which
// stands for characters outside the Thai range, falls through to kOther.
uint32_t ThaiClassOf(uint32_t index) {
    switch (index) {
        case 0x1B: case 0x1D: case 0x1F: case 0x2C: return kAscender;
        case 0x0E: case 0x0F: case 0x24: case 0x26: return kDescender;
        case 0x0D: case 0x10: return kRemovableDescender;
        case 0x31: case 0x34: case 0x35: case 0x36: case 0x37: case 0x47: case 0x4D: return kAbove;
        case 0x38: case 0x39: case 0x3A: return kBelow;
        case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4E: return kTone;
        default: break;
    }
    // The holes in these ranges up to 0x2E are the consonants the switch has already returned, so
    // a consonant moved between classes needs both places changed.
    const bool consonant = (index >= 0x01 && index <= 0x0C) || (index >= 0x11 && index <= 0x1A) || index == 0x1C ||
                           index == 0x1E || (index >= 0x20 && index <= 0x23) || index == 0x25 ||
                           (index >= 0x27 && index <= 0x2B) || index == 0x2D || index == 0x2E;
    return consonant ? kConsonant : kOther;
}

struct Replacement {
    int32_t from, to;
};
// Used for marks over an ascender, and for a tone there only when an above mark came first. The
// tone entries differ from those in kLeftShiftedLowTone, which serve a tone standing alone over
// the ascender.
constexpr Replacement kLeftShiftedAbove[] = {{0x0E31, 0xF710}, {0x0E34, 0xF701}, {0x0E35, 0xF702}, {0x0E36, 0xF703},
                                             {0x0E37, 0xF704}, {0x0E47, 0xF712}, {0x0E4D, 0xF711}, {0x0E48, 0xF713},
                                             {0x0E49, 0xF714}, {0x0E4A, 0xF715}, {0x0E4B, 0xF716}, {0x0E4C, 0xF717}};
constexpr Replacement kLeftShiftedLowTone[] = {{0x0E48, 0xF705}, {0x0E49, 0xF706}, {0x0E4A, 0xF707}, {0x0E4B, 0xF708},
                                               {0x0E4C, 0xF709}};
constexpr Replacement kLowTone[] = {{0x0E48, 0xF70A}, {0x0E49, 0xF70B}, {0x0E4A, 0xF70C}, {0x0E4B, 0xF70D},
                                    {0x0E4C, 0xF70E}};
constexpr Replacement kLoweredBelow[] = {{0x0E38, 0xF718}, {0x0E39, 0xF719}, {0x0E3A, 0xF71A}};
constexpr Replacement kWithoutDescender[] = {{0x0E0D, 0xF70F}, {0x0E10, 0xF700}};

template <size_t N>
int32_t Replace(const Replacement (&table)[N], int32_t code) {
    for (const Replacement& r : table) {
        if (r.from == code) return r.to;
    }
    // A character without an entry comes back unchanged. U+0E4E, for instance, is classed kTone
    // but is in no table, so UseForm just looks up its ordinary glyph again.
    return code;
}

// By the time of shaping, code holds a glyph and no longer a character, so the character is
// rebuilt from the index that ThaiLaoPrepare left in the shaping class field. Index 0 gives -1,
// which makes UseForm leave the record alone.
int32_t ThaiCharacter(const GlyphStore* s, int32_t i) {
    const uint32_t index = RecordShapingClass(s, i);
    return index != 0 ? int32_t(0x0E00 + index) : -1;
}

// Replaces the record's glyph by the font's glyph for the legacy form of its character.
template <size_t N>
void UseForm(GlyphStore* s, int32_t i, FontFace* font, const Replacement (&table)[N]) {
    const int32_t character = ThaiCharacter(s, i);
    if (character < 0) return;
    s->records[i].code = int32_t(GetGlyphForChar(&s->status, font, uint32_t(Replace(table, character))));
}

// Narrower than kTone: U+0E4C and U+0E4E are classed as tones for choosing forms, but a nikhahit
// does not move in front of them.
bool IsToneBefore(int32_t code, bool lao) {
    return lao ? code >= 0x0EC8 && code <= 0x0ECB : code >= 0x0E48 && code <= 0x0E4B;
}

int32_t ThaiLaoPrepare(GlyphStore* store, int32_t first, int32_t end) {
    // 1. SARA AM is NIKHAHIT and SARA AA, the nikhahit going before the tone marks before it.
    // One pass of edits: each split leaves the gap right after it, so that the records before
    // it (where the nikhahit moves) are where they are, and those after it are read through it.
    BeginGapEdits(store);
    bool failed = false;
    for (int32_t i = first; i < end; ++i) {
        // While the gap is open, a record at or after it is not stored at its logical index, so
        // reads go through StoredIndex. The writes below use i itself.
        const int32_t at = StoredIndex(store, i);
        if (!IsTextRecord(store, at)) continue;
        const int32_t c = store->records[at].code;
        if (c != 0x0E33 && c != 0x0EB3) continue;
        const bool lao = c == 0x0EB3;
        const int32_t parts[2] = {lao ? 0x0ECD : 0x0E4D, lao ? 0x0EB2 : 0x0E32};
        const int32_t before = store->count;
        ExpandGlyph(store, i, parts, 2);
        if (store->count == before) {  // out of memory: the status says so
            failed = true;
            break;
        }
        ++end;
        // Walks back over the tones, never past first. For U+0E01 U+0E49 U+0E33 the split at i = 2
        // gives 0E01 0E49 0E4D 0E32; dest becomes 1, and the move leaves 0E01 0E4D 0E49 0E32.
        int32_t dest = i;
        while (dest - 1 >= first && IsTextRecord(store, dest - 1) && IsToneBefore(store->records[dest - 1].code, lao)) --dest;
        if (dest < i) MoveRecords(store, i, i + 1, dest);
        // Steps over the second part of the split; the loop's own increment then reaches the next
        // unread record.
        ++i;
    }
    // Runs on the failure path too, so the gap is closed before returning. The end returned then
    // still counts the splits that succeeded.
    EndGapEdits(store);
    if (failed) return end;
    // 2. Thai indexes.
    for (int32_t i = first; i < end; ++i) {
        const int32_t c = store->records[i].code;
        // Must happen while code is still a character. Lao characters get 0, so they read as
        // kOther in ThaiLaoShape and keep their glyphs. The largest index, 0x4F, fits the 8-bit
        // field.
        SetRecordShapingClass(store, i, IsTextRecord(store, i) && c >= 0x0E01 && c <= 0x0E4F ? uint32_t(c - 0x0E00) : 0);
    }
    // 3.
    return NormalizeForShaping(store, first, end, 15, 0);
}

int32_t DefaultShape(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution) {
    return ApplyOpenTypeFeatures(store, first, end, hintingResolution, ScriptTagFor(RecordScript(store, first)),
                                 nullptr, nullptr);
}

// Without GSUB, one pass picks the legacy forms from the last base's class (state) and whether an
// above mark followed it (aboveSeen). U+0E1B U+0E48 gives 0xF705 for the tone; with U+0E34 between
// them, the marks become 0xF701 and 0xF713. The feature run follows in either case.
int32_t ThaiLaoShape(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution) {
    auto* font = static_cast<FontFace*>(store->records[first].font);
    if (first < end && !FaceHasGSUB(&store->status, font)) {
        // Marks stacked on tall or descending consonants take the font's shifted forms.
        uint32_t state = 0;
        int32_t base = first;
        bool aboveSeen = false;
        for (int32_t i = first; i < end; ++i) {
            const uint32_t cls = ThaiClassOf(RecordShapingClass(store, i));
            if (cls == kAbove) {
                if (state == kAscender) UseForm(store, i, font, kLeftShiftedAbove);
                aboveSeen = true;
            } else if (cls == kTone) {
                if (state == kAscender) {
                    // A nikhahit split from SARA AM is an above mark, and Prepare put it before
                    // the tone. That order is what makes aboveSeen true here; with the tone first,
                    // the low form would be chosen.
                    if (aboveSeen) {
                        UseForm(store, i, font, kLeftShiftedAbove);
                    } else {
                        UseForm(store, i, font, kLeftShiftedLowTone);
                    }
                } else if (!aboveSeen) {
                    // Over a base that is no ascender, a tone with no above mark under it drops to
                    // the low form: U+0E01 U+0E48 gives 0xF70A. After an above mark it keeps its
                    // normal glyph.
                    UseForm(store, i, font, kLowTone);
                }
            } else if (cls == kBelow) {
                if (state == kDescender) {
                    UseForm(store, i, font, kLoweredBelow);
                } else if (state == kRemovableDescender) {
                    // Here the base changes and the mark stays: U+0E0D before U+0E38 becomes
                    // 0xF70F. The state turns to kConsonant because the descender is gone, so a
                    // second below mark does not replace the base again.
                    UseForm(store, base, font, kWithoutDescender);
                    state = kConsonant;
                }
            } else {
                state = cls;
                base = i;
                aboveSeen = false;
            }
        }
    }
    return DefaultShape(store, first, end, hintingResolution);
}

struct Decomposition {
    int32_t code;
    int32_t parts[3];
    int32_t count;
};
// No part is itself a key of this table, so a single pass decomposes fully and the caller can skip
// the parts it has just written.
constexpr Decomposition kTibetanDecompositions[] = {
    {0x0F73, {0x0F71, 0x0F72}, 2},         {0x0F75, {0x0F71, 0x0F74}, 2}, {0x0F76, {0x0FB2, 0x0F80}, 2},
    {0x0F77, {0x0FB2, 0x0F71, 0x0F80}, 3}, {0x0F78, {0x0FB3, 0x0F80}, 2}, {0x0F79, {0x0FB3, 0x0F71, 0x0F80}, 3},
    {0x0F81, {0x0F71, 0x0F80}, 2},
};

// Sort rank of a mark within its cluster, lower first. Unlisted characters rank 0 and so move
// ahead of the listed marks; equal ranks keep their order.
int32_t TibetanMarkOrder(int32_t c) {
    if (c == 0x0F39) return 1;
    if (c >= 0x0F90 && c <= 0x0FBC) return 2;
    if (c == 0x0F71) return 3;
    if (c == 0x0F74) return 4;
    if (c == 0x0F84) return 5;
    if (c == 0x0F72 || (c >= 0x0F7A && c <= 0x0F7E) || c == 0x0F80) return 6;
    if (c == 0x0F82 || c == 0x0F83) return 7;
    if (c == 0x0F86 || c == 0x0F87) return 8;
    if (c == 0x0F18 || c == 0x0F35 || c == 0x0F37 || c == 0x0F7F || c == 0x0FC6) return 9;
    return 0;
}

// Decomposition has to precede the sort, since the composite signs have rank 0. U+0F73 U+0F74
// becomes 0F71 0F72 0F74 with ranks 3, 6, 4, which sorts to 0F71 0F74 0F72.
int32_t TibetanPrepare(GlyphStore* store, int32_t first, int32_t end) {
    // 1. Vowel signs that are two or three signs.
    for (int32_t i = first; i < end; ++i) {
        if (!IsTextRecord(store, i)) continue;
        for (const Decomposition& d : kTibetanDecompositions) {
            if (store->records[i].code != d.code) continue;
            const int32_t before = store->count;
            ExpandGlyph(store, i, d.parts, d.count);
            if (store->count == before) return end;
            end += d.count - 1;
            i += d.count - 1;
            break;
        }
    }
    // 2. Line separators, ignorables and the order of marks, cluster by cluster.
    for (int32_t i = first; i < end;) {
        int32_t clusterEnd = ClusterEnd(store, i, end);
        const int32_t c = store->records[i].code;
        // Tested before the control check below: tab, line feed and carriage return are also under
        // 0x20 and would be removed there instead of becoming a space.
        if (IsTextRecord(store, i) && (c == 0x2028 || c == 0x2029 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x85)) {
            LigateRecords(store, i, clusterEnd, 0x20);
            // The whole cluster collapses into one record, so a cluster of three shortens the run
            // by two.
            end -= clusterEnd - i - 1;
            ++i;
            continue;
        }
        if (IsTextRecord(store, i) && (c < 0x20 || IsDefaultIgnorable(c))) {
            RemoveRecord(store, i);
            --end;
            // i stays put because the next record has moved into this place, and clusterEnd is
            // stale, so the cluster is measured again.
            continue;
        }
        // The first record of a cluster never moves, so there is nothing to order with fewer than
        // two records after it.
        if (clusterEnd - i >= 3) {
            for (bool swapped = true; swapped;) {
                swapped = false;
                for (int32_t k = i + 1; k + 1 < clusterEnd; ++k) {
                    // The comparison must stay strict: swapping equal ranks would disturb their
                    // order and keep the loop from ending.
                    if (TibetanMarkOrder(store->records[k].code) > TibetanMarkOrder(store->records[k + 1].code)) {
                        MoveRecords(store, k + 1, k + 2, k);
                        swapped = true;
                    }
                }
            }
        }
        i = clusterEnd;
    }
    // 3.
    return NormalizeForShaping(store, first, end, 0, 0);
}

constexpr uint32_t kTibetanGsubTags[] = {FontTag("abvs"), FontTag("blws")};
constexpr uint32_t kTibetanGposTags[] = {FontTag("abvm"), FontTag("blwm")};
// Shared by both tag lists. The count of 2 passed by TibetanGsub and TibetanGpos has to follow the
// length of these arrays.
constexpr FeatureRule kAlways[] = {{nullptr, 0, 0, 0}, {nullptr, 0, 0, 0}};

int32_t TibetanGsub(const SettingsSummary& summary, uint32_t* tags, int32_t tagCapacity, FeatureRule* rules,
                    int32_t ruleCapacity) {
    return BuildFeatureList(summary, tags, tagCapacity, rules, ruleCapacity, kTibetanGsubTags, kAlways, 2);
}

int32_t TibetanGpos(const SettingsSummary& summary, uint32_t* tags, int32_t tagCapacity, FeatureRule* rules,
                    int32_t ruleCapacity) {
    return BuildFeatureList(summary, tags, tagCapacity, rules, ruleCapacity, kTibetanGposTags, kAlways, 2);
}

// Differs from DefaultShape only in passing the two feature list builders where that passes null.
// The script tag comes from the first record, as a run has one script.
int32_t TibetanShape(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution) {
    return ApplyOpenTypeFeatures(store, first, end, hintingResolution, ScriptTagFor(RecordScript(store, first)),
                                 TibetanGsub, TibetanGpos);
}

}  // namespace thaitibetan
using namespace thaitibetan;

// Initialized by position, so the order must match ScriptShaper: Prepare on characters, then Shape
// on glyphs.
const ScriptShaper kThaiLaoShaper{ThaiLaoPrepare, ThaiLaoShape};
const ScriptShaper kTibetanShaper{TibetanPrepare, TibetanShape};

}  // namespace fontengine
