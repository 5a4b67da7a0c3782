/*
 * Writes a style into a range of glyph store records: font, fallbacks, size, script shift, colour,
 * shadows, locale, ligatures and kerning. ApplyFormat gathers the paragraph's state into a
 * FormatTarget, and FormatRange does the work on it. Everything is computed once before the store
 * is touched, then copied to each record. The records hold plain pointers to the fallback list and
 * the shadows, so the paragraph's font lists and the style have to live as long as the records are
 * used.
 */
#include <algorithm>
#include <cstdint>

#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/ParagraphFonts.h"
#include "modules/text/view/ParagraphShaping.h"
#include "modules/text/view/TextStyle.h"

namespace textview {

namespace {


// Cluster-word bits a style sets: the ligature mask (bits 0-3) and the pair-adjustment mode
// (bits 7-8).
constexpr uint16_t kLigatureBits = 0xF;
constexpr uint16_t kPairAdjustBits = 3u << 7;

// Values other than 1 and 2 become 0, which keeps the result within its two bits.
uint32_t TwoBitOption(uint32_t v) { return v == 1 || v == 2 ? v : 0; }

uint32_t LigatureMaskOf(const TextStyle& s) {
    // The first three flags set bits 1 to 3, and the fourth byte is merged in as it is, then cut
    // to four bits. Flags 1, 0, 0, 1 give 2 | 1 = 3, while a fourth byte of 16 gives 0.
    return ((s.characterFlags[0] != 0 ? 2u : 0u) | (s.characterFlags[1] != 0 ? 4u : 0u) |
            (s.characterFlags[2] != 0 ? 8u : 0u) | s.characterFlags[3]) &
           0xF;
}

bool StyleSetsLigaturesOrKerning(const TextStyle& s) {
    return s.characterFlags[0] != 0 || s.characterFlags[1] != 0 || s.characterFlags[2] != 0 ||
           s.characterFlags[3] != 0 || s.pairAdjustment != 0;
}

}  // namespace

uint32_t PremultipliedTextColour(uint32_t argb) {
    const uint32_t a = argb >> 24;
    // Opaque colours return early because the shift divides by 256, not 255: a full channel would
    // drop to 255 * 255 >> 8 = 254. Otherwise 0x80FF8000 becomes 0x807F4000.
    if (a == 255) return argb;
    auto part = [a](uint32_t c) { return (c * a) >> 8; };
    return a << 24 | part(argb >> 16 & 0xFF) << 16 | part(argb >> 8 & 0xFF) << 8 | part(argb & 0xFF);
}

int32_t Paragraph::ApplyFormat(int32_t first, int32_t end, const TextStyle& style, bool continuing) {
    const FormatTarget target{support, host, store, &fontLists, breakClass, scale};
    return FormatRange(target, first, end, style, continuing, &style.shadows);
}

int32_t FormatRange(const FormatTarget& t, int32_t first, int32_t end, const TextStyle& style, bool continuing,
                    const std::vector<TextShadow>* shadows) {
    fontengine::GlyphStore* store = t.store;
    const double scale = t.scale;
    // An empty or invalid range counts as success and returns before fonts are resolved, so no
    // fallback list is created for it.
    if (store == nullptr || first < 0 || end > store->count || first >= end) return 0;
    // 1. The font.
    double size = style.FontSize();
    ResolvedFonts fonts;
    if (int32_t r = ResolveFonts(t.support, t.host, style, &fonts)) return r;
    // The font lists take over the fallback list because the records only point to it. If they
    // can't hold it, it is released and cleared, and the text is formatted without fallbacks.
    if (fonts.fallbacks != nullptr && !t.fontLists->Append(fonts.fallbacks)) {
        ReleaseViewFallbackList(fonts.fallbacks);
        fonts.fallbacks = nullptr;
    }
    // 2. Size, and the shift of sub- and superscripts (positive moves down).
    size *= scale;
    int32_t shift = 0;
    if (style.verticalPosition == 1 || style.verticalPosition == 2) {
        fontengine::EngineStatus status = 0;
        const fontengine::ScriptMetrics m = style.verticalPosition == 1
                                                ? fontengine::GetSubscriptMetrics(&status, fonts.font)
                                                : fontengine::GetSuperscriptMetrics(&status, fonts.font);
        const double em = double(fontengine::GetUnitsPerEm(&status, fonts.font));
        // Without usable metrics the text keeps its full size and isn't shifted.
        if (status == 0 && m.ySize != 0 && em > 0) {
            // The size shrinks first, and the offset is then taken at the reduced size: 20 with
            // ySize 600 and em 1000 gives 12, and a subscript yOffset of 200 moves it down by 2.4
            // before scaling to layout units.
            size *= m.ySize / em;
            const double offset = style.verticalPosition == 1 ? m.yOffset : -m.yOffset;
            shift = int32_t(kLayoutUnits * size * (offset / em) + 0.5);
        }
    }
    // 3.
    const uint32_t colour = PremultipliedTextColour(style.textColour);
    const ParagraphLocale locale = ResolveLocale(style);
    const uint8_t baseline = t.breakClass < 3 ? 1 : 3;
    const uint64_t synthetic = (style.bold == 1 ? kSyntheticBold : 0) | (style.italic == 1 ? kSyntheticItalic : 0);
    const int32_t layoutSize = int32_t(size * kLayoutUnits + 0.5);
    // 4. Every character of the range.
    fontengine::BeginGapEdits(store);
    // With the gap at the end, a record's position is also its stored index, which is why the
    // loops below use i directly on records and clusters instead of going through StoredIndex.
    fontengine::MoveGap(store, store->count);
    for (int32_t i = first; i < end; ++i) {
        fontengine::GlyphAttributes* a = fontengine::WritableAttributes(store, i);
        // The loop only stops here; the edit is still closed below, and the store's status decides
        // the result.
        if (a == nullptr) break;
        a->baselineShift = shift;
        a->alignmentBaseline = baseline;
        a->dominantBaseline = baseline;
        fontengine::GlyphRecord& r = store->records[i];
        r.textAttributes[kAttributeColour] = colour;
        // The address of the vector is stored, not its contents, and 0 stands for no shadows.
        r.textAttributes[kAttributeShadows] = shadows == nullptr || shadows->empty() ? 0 : uint64_t(uintptr_t(shadows));
        r.textAttributes[kAttributeSynthetic] = synthetic;
        // Records of another kind take the baseline, colour, shadow and synthetic values above,
        // but no font, size or locale.
        if (fontengine::RecordKind(store, i) != 0) continue;
        r.font = fonts.font;
        r.fallbackList = fonts.fallbacks;
        r.size = layoutSize;
        r.object = const_cast<fontengine::LocaleLanguageEntry*>(locale.locale);
        fontengine::SetRecordDigitForms(store, i, TwoBitOption(style.characterOptions[0]),
                                        TwoBitOption(style.characterOptions[1]));
    }
    // 5. Ligatures and kerning inside the range. Any setting the style makes at all replaces
    // the store's defaults, even one that reads as nothing (a required-ligature byte beyond the
    // mask's bits, an unknown kerning mode): the text asked for its own settings.
    const uint32_t mask = LigatureMaskOf(style), pairs = TwoBitOption(style.pairAdjustment);
    if (StyleSetsLigaturesOrKerning(style)) {
        // The last record's word is left alone, and so is the first when text came before. A range
        // of 4 to 8 sets words 4, 5 and 6, or just 5 and 6 when continuing; a single record sets
        // none.
        for (int32_t i = continuing ? first + 1 : first; i < end - 1; ++i) {
            fontengine::ClusterWord& w = store->clusters[i];
            // Bits outside the two fields survive. A mask of 3 with kerning mode 1 puts in 3 | 1
            // << 7 = 0x83.
            w.boundary = uint16_t((w.boundary & ~(kLigatureBits | kPairAdjustBits)) | mask | pairs << 7);
        }
    }
    fontengine::EndGapEdits(store);
    return store->status != 0 ? MapStatus(store->status) : 0;
}

}  // namespace textview
