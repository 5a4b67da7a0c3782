#include "modules/text/layout/ShapingPipeline.h"

#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/BidiLevels.h"
#include "modules/text/layout/FallbackFontList.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace shapingpipeline {

constexpr uint32_t kKindCharacter = 0, kKindGlyph = 1, kKindSpace = 3, kKindNested = 4, kKindGraphic = 7;
constexpr int32_t kSiteScratch = 1, kSiteIterator = 2, kSiteUnitsPerEm = 3;

void SetKind(GlyphStore* s, int32_t i, uint32_t kind) { s->records[i].flags = (s->records[i].flags & ~7u) | kind; }

// The width is the fraction ems / parts of the em, taken of the size itself: a fraction
// rounded to 2048ths first would leave a third of an em short at large sizes.
struct SpecialSpace {
    int32_t code;
    int32_t ems, parts;
    int32_t substitute;
};

constexpr SpecialSpace kSpecialSpaces[] = {
    {0x00A0, 1, 1, 0x20}, {0x2000, 1, 2, 0},  {0x2001, 1, 1, 0}, {0x2002, 1, 2, 0},    {0x2003, 1, 1, 0},
    {0x2004, 1, 3, 0},    {0x2005, 1, 4, 0},  {0x2006, 1, 6, 0}, {0x2007, 1, 1, 0x30}, {0x2008, 1, 1, 0x2E},
    {0x2009, 1, 8, 0},    {0x200A, 1, 24, 0}, {0x200B, 0, 1, 0}, {0x202F, 1, 8, 0},    {0x205F, 1, 5, 0},
    {0x3000, 1, 1, 0},
};

const SpecialSpace* FindSpecialSpace(int32_t code) {
    for (const SpecialSpace& s : kSpecialSpaces) {
        if (s.code == code) return &s;
    }
    return nullptr;
}

int32_t Scale(int32_t value, int32_t size, int32_t unitsPerEm) {
    return value == 0 || unitsPerEm == 0 ? 0 : MulDiv(value, size, unitsPerEm);
}

void SetPlacement(GlyphStore* s, int32_t i, int32_t xOffset, int32_t yOffset, int32_t xAdvance, int32_t yAdvance,
                  int32_t leading, int32_t trailing) {
    GlyphRecord& r = s->records[i];
    r.xAdvance = xAdvance;
    r.trailingOffset = trailing;
    const GlyphAttributes& c = *r.attributes;
    if (c.xOffset == xOffset && c.yOffset == yOffset && c.yAdvance == yAdvance && c.leadingOffset == leading) return;
    if (GlyphAttributes* a = WritableAttributes(s, i)) {
        a->xOffset = xOffset;
        a->yOffset = yOffset;
        a->yAdvance = yAdvance;
        a->leadingOffset = leading;
    }
}

// One unmapped character that the font can still show as a space of its own width.
int32_t MapSpecialSpace(GlyphStore* s, int32_t i, FontFace* font, int32_t code) {
    const SpecialSpace* space = FindSpecialSpace(code);
    EngineStatus* status = &s->status;
    uint32_t spaceGlyph = GetGlyphForChar(status, font, 0x20);
    if (space == nullptr || spaceGlyph == 0) return 0;
    const int32_t size = s->records[i].size;
    int32_t width = MulDiv(size, space->ems, space->parts);
    if (space->substitute != 0) {
        if (uint32_t glyph = GetGlyphForChar(status, font, uint32_t(space->substitute))) {
            width = Scale(int32_t(GetAdvanceWidth(status, font, glyph)), size, int32_t(GetUnitsPerEm(status, font)));
        }
    }
    s->records[i].code = int32_t(spaceGlyph);
    SetKind(s, i, kKindSpace);
    SetPlacement(s, i, 0, 0, width, 0, 0, width);
    return 1;
}

// Kind 7: the object's box, rotated by the record's orientation.
void PlaceGraphic(GlyphStore* s, int32_t i) {
    int32_t box[4] = {0, 0, 0, 0};
    if (RecordKind(s, i) == kKindGraphic && s->records[i].object != nullptr) {
        const auto* bounds = static_cast<const int32_t*>(s->records[i].object);
        for (int k = 0; k < 4; ++k) box[k] = bounds[k];
    }
    RotateBoxByQuadrants(int32_t(RecordOrientation(s, i)), &box[0], &box[1], &box[2], &box[3]);
    SetPlacement(s, i, -box[0], 0, box[1] - box[0], 0, -box[0], box[1]);
}

// Kind 4: the nested run is shaped first, then stands as one record of its total advance.
void PlaceNested(GlyphStore* s, int32_t i, FallbackFontList* list, int32_t hintingResolution) {
    auto* nested = static_cast<GlyphStore*>(s->records[i].object);
    if (nested == nullptr) return;
    nested->count = ShapeRuns(nested, 0, nested->count, list, hintingResolution);
    const auto* box = static_cast<const int32_t*>(s->records[i].font);  // the embedded box
    const int32_t p = box != nullptr ? box[6] : 0, q = box != nullptr ? box[7] : 0;
    int32_t offsetPart = 0, advancePart = 0;
    const uint32_t orientation = RecordOrientation(s, i);
    if (orientation == 1) {
        offsetPart = p, advancePart = -q;
    } else if (orientation == 3) {
        offsetPart = -q, advancePart = p;
    } else {
        int32_t total = 0;
        for (int32_t k = 0; k < nested->count; ++k) {
            if (RecordBreakClass(nested, k) == 2) continue;
            const GlyphRecord& r = nested->records[k];
            total += r.attributes->leadingSpacing + r.xAdvance + r.trailingSpacing;
        }
        if (orientation == 2) {
            offsetPart = total;
        } else {
            advancePart = total;
        }
    }
    SetPlacement(s, i, offsetPart, s->records[i].attributes->yOffset, offsetPart + advancePart,
                 s->records[i].attributes->yAdvance, offsetPart, advancePart);
}

void SetVertical(GlyphStore* s, int32_t i, int32_t yOffset, int32_t yAdvance) {
    const GlyphAttributes& c = *s->records[i].attributes;
    if (c.yOffset == yOffset && c.yAdvance == yAdvance) return;
    if (GlyphAttributes* a = WritableAttributes(s, i)) {
        a->yOffset = yOffset;
        a->yAdvance = yAdvance;
    }
}

// A glyph whose vertical placement no positioning touched gives its y offset and advance to
// the glyphs chained to it (boundary bit 9), as offsets, in the order the line reads.
void FoldVertical(GlyphStore* s, int32_t first, int32_t end) {
    constexpr uint32_t kUntouched = 1u << 11;
    constexpr uint16_t kChain = 1u << 9;
    for (int32_t i = first; i < end; ++i) {
        if ((s->records[i].flags2 & kUntouched) == 0) continue;
        const int32_t t = s->records[i].attributes->yOffset, u = s->records[i].attributes->yAdvance;
        // Nothing to give and nobody chained to it: the rule of text laid out horizontally.
        const bool chained = (i > first && (s->clusters[i].boundary & kChain) != 0) ||
                             (i + 1 < end && (s->clusters[i + 1].boundary & kChain) != 0);
        if (t == 0 && u == 0 && !chained) continue;
        SetVertical(s, i, 0, 0);
        const bool odd = (RecordLevel(s, i) & 1) != 0;
        int32_t w = odd ? u - t : 0;
        for (int32_t current = i; current > first && (s->clusters[current].boundary & kChain) != 0; --current) {
            const int32_t v = current - 1;
            const int32_t offset = s->records[v].attributes->yOffset, advance = s->records[v].attributes->yAdvance;
            if (odd) {
                SetVertical(s, v, offset + w, 0);
                w += advance;
            } else {
                w += advance;
                SetVertical(s, v, offset + w, 0);
            }
        }
        w = odd ? 0 : u - t;
        for (int32_t v = i + 1; v < end && (s->clusters[v].boundary & kChain) != 0; ++v) {
            const int32_t offset = s->records[v].attributes->yOffset, advance = s->records[v].attributes->yAdvance;
            if (odd) {
                w += advance;
                SetVertical(s, v, offset + w, 0);
            } else {
                SetVertical(s, v, offset + w, 0);
                w += advance;
            }
        }
    }
}

// Scale at one size and units per em, remembering the values scaled last: a run's advances
// are a few values over and over, and a record's trailing offset mostly its advance, while each
// division is dear. Zeros, which most placements are, need none. Reset comes before any use.
class UnitScale {
public:
    void Reset(int32_t size, int32_t unitsPerEm) {
        size_ = size;
        unitsPerEm_ = unitsPerEm;
        for (Entry& e : entries_) e.value = 0;
    }
    int32_t size() const { return size_; }
    int32_t operator()(int32_t value) {
        if (value == 0) return 0;
        Entry& e = entries_[uint32_t(value) % kEntries];
        if (e.value != value) e = Entry{value, MulDiv(value, size_, unitsPerEm_)};
        return e.scaled;
    }

private:
    static constexpr uint32_t kEntries = 16;
    struct Entry {
        int32_t value, scaled;  // value 0: empty
    };
    int32_t size_ = 0, unitsPerEm_ = 0;
    Entry entries_[kEntries];
};

// Design units to layout units for the shaped records of [first, end).
void ConvertUnits(GlyphStore* s, int32_t first, int32_t end) {
    // The records of a shaping run share one font: its units are asked for once.
    const void* lastFont = nullptr;
    int32_t unitsPerEm = 0;
    UnitScale scale;
    for (int32_t i = first; i < end; ++i) {
        if (RecordKind(s, i) == kKindSpace || !IsTextRecord(s, i)) continue;
        auto* font = static_cast<FontFace*>(s->records[i].font);
        if (font != lastFont || font == nullptr) {
            EngineStatus status = 0;
            unitsPerEm = int32_t(GetUnitsPerEm(&status, font));
            if (status != 0 || unitsPerEm == 0) {
                SetGlyphStoreStatus(s, status != 0 ? status : MakeStatus(kSiteUnitsPerEm, kModuleShaping, 3));
                return;
            }
            lastFont = font;
            scale.Reset(s->records[i].size, unitsPerEm);
        }
        GlyphRecord& r = s->records[i];
        if (r.size != scale.size()) scale.Reset(r.size, unitsPerEm);
        const GlyphAttributes& c = *r.attributes;
        SetPlacement(s, i, scale(c.xOffset), scale(c.yOffset), scale(r.xAdvance), scale(c.yAdvance),
                     scale(c.leadingOffset), scale(r.trailingOffset));
    }
}

bool SameShapingRun(const GlyphStore* s, int32_t a, int32_t b) {
    const GlyphRecord &x = s->records[a], &y = s->records[b];
    const GlyphAttributes &p = *x.attributes, &q = *y.attributes;
    return x.object == y.object && x.size == y.size && x.font == y.font &&
           RecordOrientation(s, a) == RecordOrientation(s, b) && p.baselineShift == q.baselineShift &&
           p.dominantBaseline == q.dominantBaseline && p.alignmentBaseline == q.alignmentBaseline;
}

// Cluster mapping of the script run [first, end); returns the run's new end.
int32_t MapRun(GlyphStore* s, int32_t first, int32_t end, FallbackFontList* list) {
    for (int32_t i = first; i < end;) {
        if (RecordKind(s, i) != kKindCharacter) {
            ++i;
            continue;
        }
        int32_t clusterEnd = ClusterEnd(s, i, end);
        // The cluster holds only the character records at its start.
        for (int32_t k = i; k < clusterEnd; ++k) {
            if (RecordKind(s, k) != kKindCharacter) {
                clusterEnd = k;
                break;
            }
        }
        const int32_t length = clusterEnd - i;
        auto* font = static_cast<FontFace*>(s->records[i].font);
        int32_t produced = MapClusterToGlyphs(s, i, clusterEnd, font);
        if (produced == 0 && s->records[i].fallbackList != nullptr) {
            produced = MapClusterWithFallbacks(s, i, clusterEnd, static_cast<FallbackFontList*>(s->records[i].fallbackList));
        }
        if (produced == 0 && list != nullptr) produced = MapClusterWithFallbacks(s, i, clusterEnd, list);
        if (produced == 0) {
            // Nothing shows it: glyph 0 of its own font, or whatever that font maps.
            for (int32_t k = i; k < clusterEnd; ++k) {
                s->records[k].code = int32_t(GetGlyphForChar(&s->status, font, uint32_t(s->records[k].code)));
                SetKind(s, k, kKindGlyph);
            }
            produced = length;
        }
        end += produced - length;
        i += produced;
    }
    return end;
}

}  // namespace shapingpipeline
using namespace shapingpipeline;

void FoldVerticalAdvances(GlyphStore* store, int32_t first, int32_t end) { FoldVertical(store, first, end); }

uint32_t ScriptTagFor(uint32_t script) {
    struct Entry {
        uint32_t script;
        uint32_t tag;
    };
    static constexpr Entry kTags[] = {
        {1, FontTag("arab")},  {2, FontTag("armn")},  {4, FontTag("bng2")},  {5, FontTag("bopo")},
        {6, FontTag("brai")},  {9, FontTag("cans")},  {10, FontTag("cher")}, {13, FontTag("cyrl")},
        {14, FontTag("dev2")}, {16, FontTag("ethi")}, {17, FontTag("geor")}, {20, FontTag("grek")},
        {21, FontTag("gjr2")}, {22, FontTag("gur2")}, {23, FontTag("hang")}, {24, FontTag("hani")},
        {26, FontTag("hebr")}, {27, FontTag("kana")}, {28, FontTag("kana")}, {30, FontTag("kana")},
        {32, FontTag("khmr")}, {33, FontTag("knd2")}, {34, FontTag("lao ")}, {35, FontTag("latn")},
        {38, FontTag("mlm2")}, {39, FontTag("mong")}, {40, FontTag("mymr")}, {42, FontTag("ogam")},
        {43, FontTag("ory2")}, {47, FontTag("runr")}, {49, FontTag("sinh")}, {51, FontTag("syrc")},
        {55, FontTag("tml2")}, {56, FontTag("tel2")}, {59, FontTag("thaa")}, {60, FontTag("thai")},
        {61, FontTag("tibt")},
    };
    for (const Entry& e : kTags) {
        if (e.script == script) return e.tag;
    }
    return FontTag("DFLT");
}

void MarkNonSpacingMarks(GlyphStore* store, int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
        uint32_t& flags = store->records[i].flags;
        const bool mark = IsTextRecord(store, i) && IsNonspacingMark(store->records[i].code) != 0;
        flags = mark ? flags | kRecordZeroAdvance : flags & ~kRecordZeroAdvance;
    }
}

int32_t AbsorbIgnorable(GlyphStore* store, int32_t i) {
    GlyphRecord& r = store->records[i];
    r.flags |= kRecordZeroAdvance | kRecordSynthesized;
    const uint32_t breakType = store->clusters[i].boundary >> 4 & 3;
    if (i > 0 && RecordLevel(store, i - 1) == RecordLevel(store, i) && breakType == 1 &&
        (RecordKind(store, i - 1) == kKindCharacter || RecordKind(store, i - 1) == kKindGlyph)) {
        LigateRecords(store, i - 1, i + 1, store->records[i - 1].code);
        return -1;
    }
    r.code = 0x20;
    return 0;
}

int32_t NormalizeForShaping(GlyphStore* store, int32_t first, int32_t end, uint32_t zwjMask, uint32_t zwnjMask) {
    auto breaks = [](int32_t c) { return c == 0x2028 || c == 0x2029 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x85; };
    for (int32_t i = first; i < end;) {
        const int32_t clusterEnd = ClusterEnd(store, i, end);
        // Most clusters are one ordinary character: it is only mirrored where it reads right
        // to left.
        if (clusterEnd == i + 1) {
            const int32_t c = store->records[i].code;
            if (!IsTextRecord(store, i) || (c >= 0x20 && !breaks(c) && !IsDefaultIgnorable(c))) {
                if (IsTextRecord(store, i) && (RecordLevel(store, i) & 1)) store->records[i].code = MirroredCodePoint(c);
                i = clusterEnd;
                continue;
            }
        }
        bool breaking = false;
        for (int32_t k = i; k < clusterEnd; ++k) {
            const int32_t c = store->records[k].code;
            breaking |= IsTextRecord(store, k) && breaks(c);
        }
        if (breaking) {
            for (int32_t k = i; k < clusterEnd; ++k) {
                store->records[k].code = 0x20;
                if (k > i) store->records[k].flags |= kRecordZeroAdvance;
            }
            i = clusterEnd;
            continue;
        }
        int32_t k = i, stop = clusterEnd;
        while (k < stop) {
            if (!IsTextRecord(store, k)) {
                ++k;
                continue;
            }
            const int32_t c = store->records[k].code;
            if (c < 0x20 || IsDefaultIgnorable(c)) {
                if (k + 1 <= store->count) {
                    if (c == 0x200D) store->clusters[k + 1].boundary = uint16_t((store->clusters[k + 1].boundary & ~15u) | (zwjMask & 15));
                    if (c == 0x200C) store->clusters[k + 1].boundary = uint16_t((store->clusters[k + 1].boundary & ~15u) | (zwnjMask & 15));
                }
                const int32_t change = AbsorbIgnorable(store, k);
                stop += change;
                end += change;
                if (change == 0) ++k;
                continue;
            }
            if (RecordLevel(store, k) & 1) store->records[k].code = MirroredCodePoint(c);
            ++k;
        }
        i = stop;
    }
    return end;
}

int32_t MapClusterToGlyphs(GlyphStore* s, int32_t first, int32_t end, FontFace* font) {
    if (font == nullptr || first >= end) return 0;
    EngineStatus* status = &s->status;
    const int32_t n = end - first;
    if (n == 1) {
        const int32_t c = s->records[first].code;
        if (uint32_t glyph = GetGlyphForChar(status, font, uint32_t(c))) {
            s->records[first].code = int32_t(glyph);
            SetKind(s, first, kKindGlyph);
            return 1;
        }
        return MapSpecialSpace(s, first, font, c);
    }
    // Clusters are mostly a few characters: their scratch stays on the stack.
    constexpr int32_t kLocal = 16;
    int32_t localCodes[kLocal];
    uint32_t localGlyphs[kLocal];
    const bool local = n <= kLocal;
    auto* codes = local ? localCodes : static_cast<int32_t*>(EngineAllocate(s->allocator, sizeof(int32_t) * size_t(n)));
    auto* glyphs =
        local ? localGlyphs : static_cast<uint32_t*>(EngineAllocate(s->allocator, sizeof(uint32_t) * size_t(n)));
    int32_t result = 0;
    if (codes == nullptr || glyphs == nullptr) {
        SetGlyphStoreStatus(s, MakeStatus(kSiteScratch, kModuleShaping, 1));
    } else {
        for (int32_t k = 0; k < n; ++k) codes[k] = s->records[first + k].code;
        bool sequence = false, mapped = true;
        int32_t k = 0;
        if (IsVariationSelector(codes[1])) {
            glyphs[0] = GetGlyphForVariation(status, font, uint32_t(codes[0]), uint32_t(codes[1]));
            if (glyphs[0] != 0) {
                sequence = true;
                k = 2;
            }
        }
        for (; k < n; ++k) {
            glyphs[k] = GetGlyphForChar(status, font, uint32_t(codes[k]));
            mapped &= glyphs[k] != 0;
        }
        if (!mapped) {
            const int32_t composite = ComposeSequence(codes, n);
            uint32_t glyph = composite >= 0 ? GetGlyphForChar(status, font, uint32_t(composite)) : 0;
            if (glyph != 0) {
                LigateRecords(s, first, end, int32_t(glyph));
                SetKind(s, first, kKindGlyph);
                result = 1;
            }
        } else {
            for (int32_t j = sequence ? 2 : 0; j < n; ++j) s->records[first + j].code = int32_t(glyphs[j]);
            if (sequence) {
                // The base and its selector become one record with the sequence's glyph.
                LigateRecords(s, first, first + 2, int32_t(glyphs[0]));
            }
            result = sequence ? n - 1 : n;
            for (int32_t j = first; j < first + result; ++j) SetKind(s, j, kKindGlyph);
        }
    }
    if (!local) {
        EngineFree(s->allocator, codes);
        EngineFree(s->allocator, glyphs);
    }
    return result;
}

int32_t MapClusterWithFallbacks(GlyphStore* s, int32_t first, int32_t end, FallbackFontList* list) {
    EngineStatus openStatus = 0;
    const GlyphRecord& r = s->records[first];
    FontIterator* it = FontIterator::Open(list, int32_t(RecordScript(s, first)), r.code,
                                          static_cast<const LocaleLanguageEntry*>(r.object),
                                          const_cast<uint64_t*>(r.textAttributes), &openStatus);
    if (it == nullptr) {
        if (openStatus != 0) SetGlyphStoreStatus(s, openStatus);
        return 0;
    }
    int32_t produced = 0;
    while (produced == 0 && FontIterator::HasMore(it)) {
        auto* font = static_cast<FontFace*>(FontIterator::Next(it));
        if (font == nullptr) continue;
        produced = MapClusterToGlyphs(s, first, end, font);
        if (produced != 0) {
            for (int32_t k = first; k < first + produced; ++k) {
                s->records[k].font = font;
                s->records[k].flags |= kRecordFromFallback;
            }
        }
    }
    FontIterator::Close(it);
    return produced;
}

namespace shapingpipeline {

// The end of the script run of one level that starts at the text record i, below end.
int32_t ScriptRunEnd(const GlyphStore* store, int32_t i, int32_t end) {
    const uint32_t script = RecordScript(store, i);
    const uint32_t level = RecordLevel(store, i);
    int32_t e = i + 1;
    while (e < end && IsTextRecord(store, e) && RecordScript(store, e) == script && RecordLevel(store, e) == level) ++e;
    return e;
}

// Shapes [first, end) where it stands; returns the new end.
int32_t ShapeInPlace(GlyphStore* store, int32_t first, int32_t end, FallbackFontList* fallbackList,
                     int32_t hintingResolution) {
    int32_t runEnd = end;
    int32_t i = first;
    while (store->status == 0 && i < runEnd) {
        const uint32_t kind = RecordKind(store, i);
        if (kind == kKindNested) {
            PlaceNested(store, i, fallbackList, hintingResolution);
            ++i;
            continue;
        }
        if (kind == kKindGraphic) {
            PlaceGraphic(store, i);
            ++i;
            continue;
        }
        if (kind > 3) {
            ++i;
            continue;
        }
        // 1. The script run and its shaper's preparation.
        int32_t e = ScriptRunEnd(store, i, runEnd);
        const uint32_t script = RecordScript(store, i);
        const ScriptShaper& shaper = ShaperFor(script);
        int32_t newEnd = shaper.Prepare(store, i, e);
        runEnd += newEnd - e;
        e = newEnd;
        // 2. Glyphs for each cluster.
        newEnd = MapRun(store, i, e, fallbackList);
        runEnd += newEnd - e;
        e = newEnd;
        // 3. Shaping runs of one font, size, locale, orientation and baseline.
        for (int32_t s = i; s < e && store->status == 0;) {
            int32_t t = s + 1;
            while (t < e && SameShapingRun(store, s, t)) ++t;
            const int32_t shapedEnd = shaper.Shape(store, s, t, hintingResolution);
            runEnd += shapedEnd - t;
            e += shapedEnd - t;
            // 4. Vertical advances folded into offsets, 5. layout units.
            FoldVertical(store, s, shapedEnd);
            ConvertUnits(store, s, shapedEnd);
            s = shapedEnd;
        }
        i = e;
    }
    return runEnd;
}

}  // namespace shapingpipeline

int32_t ShapeRuns(GlyphStore* store, int32_t first, int32_t end, FallbackFontList* fallbackList,
                  int32_t hintingResolution) {
    if (store == nullptr) return end;
    // Substitutions change the number of records, and each change moves every record after it.
    // A long paragraph is shaped a run at a time at the end of the store, the records still to
    // shape held aside, so that the moves stay within the run. The first run already stands
    // where it is shaped: only what follows it goes aside (nothing moves for a paragraph of
    // one run).
    constexpr int32_t kAsideMinimum = 256;
    if (end - first < kAsideMinimum || store->status != 0) {
        return ShapeInPlace(store, first, end, fallbackList, hintingResolution);
    }
    const int32_t firstEnd = IsTextRecord(store, first) ? ScriptRunEnd(store, first, end) : first + 1;
    int32_t next = 0;
    GlyphStore* aside = DetachRecords(store, firstEnd, &next);
    if (aside == nullptr) return ShapeInPlace(store, first, end, fallbackList, hintingResolution);
    const int32_t length = next + (end - firstEnd);  // where the range ends in the aside store
    store->count = ShapeInPlace(store, first, firstEnd, fallbackList, hintingResolution);
    while (store->status == 0 && next < length) {
        const int32_t pieceEnd = IsTextRecord(aside, next) ? ScriptRunEnd(aside, next, length) : next + 1;
        const int32_t at = store->count;
        if (!AppendRecords(store, aside, next, pieceEnd)) break;
        next = pieceEnd;
        store->count = ShapeInPlace(store, at, store->count, fallbackList, hintingResolution);
    }
    // What is left unshaped after a failure, and the records past the range, go back.
    const int32_t shapedEnd = store->count + (length - next);
    const bool back = AppendRecords(store, aside, next, aside->count);
    if (back) aside->count = 0;  // every record moved back: nothing is left to release
    DestroyGlyphStore(aside);
    return back ? shapedEnd : store->count;
}

}  // namespace fontengine
