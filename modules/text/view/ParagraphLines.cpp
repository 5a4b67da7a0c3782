/*
 * Turns a formatted glyph store into placed line boxes. MakeRules has to come first, because
 * ShapeStore finds the break opportunities with those rules and NextLine fits lines with them.
 * NextLine then fits one line at a time and wraps it in a box through MakeLine, which range and
 * run paragraphs implement differently, and PlaceLine aligns the box, adds the ellipsis or list
 * marker and moves penY down. The engine steps share the store and leave their errors in its
 * status, which is checked between them.
 */
#include <algorithm>
#include <cmath>

#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/EastAsianRules.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LayoutMetrics.h"
#include "modules/text/layout/LineDrawing.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/PipelineStages.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/MarkerContext.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/ParagraphFonts.h"
#include "modules/text/view/ParagraphShaping.h"
#include "modules/text/view/StyleNode.h"
#include "modules/text/view/TextViewHost.h"

namespace textview {

namespace {


int32_t NoMemory() { return MapStatus(fontengine::MakeStatus(0, 0, fontengine::kKindNoMemory)); }

int32_t StoreResult(const fontengine::GlyphStore* store) { return store->status != 0 ? MapStatus(store->status) : 0; }

void ApplyColourOverride(fontengine::GlyphStore* s, uint32_t colour) {
    for (int32_t i = 0; i < s->count; ++i) {
        // A nested store has records of its own, so the colour has to be carried into it; records
        // of a kind above 1 keep what they have.
        if (fontengine::GlyphStore* nested = fontengine::NestedStoreOf(s, i)) {
            ApplyColourOverride(nested, colour);
        } else if (fontengine::RecordKind(s, i) <= 1) {
            s->records[i].textAttributes[kAttributeColour] = colour;
        }
    }
}

// Finds the next tab stop, counted from the paragraph's edge and not from the indent. With
// tabWidth 40 and indent 10, a tab at 35 goes to 2 * 40 - 10 = 70; one at 30 stands exactly on a
// stop and also moves on to 70. The cast needs tabs to be the base of a ViewTabs, which is why
// base must remain the first member there.
bool ResolveTab(fontengine::TabStops* tabs, int32_t position, fontengine::TabStop* out) {
    const auto* t = reinterpret_cast<const ViewTabs*>(tabs);
    const double x = position / kLayoutUnits;
    const double stop = t->tabWidth > 0 ? (std::floor((x + t->indent) / t->tabWidth) + 1) * t->tabWidth - t->indent : x;
    *out = fontengine::TabStop{int32_t(stop * kLayoutUnits + 0.5), fontengine::kTabStart, nullptr, 0};
    return true;
}

bool NoMinimumTab(fontengine::TabStops*) { return false; }

}  // namespace

ViewTabs MakeViewTabs(double tabWidth, double indent) { return ViewTabs{{ResolveTab, NoMinimumTab}, tabWidth, indent}; }

void FontMetricsForRange(const fontengine::GlyphStore* store, uint32_t breakClass, int32_t first, int32_t end,
                         int32_t out[6]) {
    std::fill(out, out + 6, 0);
    int32_t size = 0;
    void* font = nullptr;
    MaxFontInRange(store, first, end, &size, &font);
    if (font == nullptr) return;
    fontengine::EngineStatus status = 0;
    fontengine::BaselineOffsets(&status, static_cast<fontengine::FontFace*>(font), size, int32_t(breakClass), false,
                                out);
    // A failure is not reported to the caller: the line gets zero baselines, just as it does
    // without a font.
    if (status != 0) std::fill(out, out + 6, 0);
}

void FillLine(LineBox* line, const fontengine::GlyphStore* store, int32_t start, const fontengine::LineFitResult& fit,
              const int32_t metrics[6], uint32_t breakClass, double scale) {
    line->rotation = 0;
    line->SetBreak(start, fit.nextStart, fit.width, fit.fittedEnd, fit.naturalWidth, fit.tabs);
    line->glyphCounts[0] = uint32_t(fontengine::CountLeafGlyphs(store, start, fit.nextStart));
    line->glyphCounts[1] = 0;
    line->measuredCount = uint32_t(fit.nextStart - start);
    const bool ideographic = breakClass < 3;
    line->ascent = metrics[ideographic ? fontengine::kBaselineIdeographicTop : fontengine::kBaselineAscent] / kLayoutUnits;
    // Baselines below the dominant one are negative, so the sign is turned to make descent a
    // positive distance downwards.
    line->descent =
        -metrics[ideographic ? fontengine::kBaselineIdeographicBottom : fontengine::kBaselineDescent] / kLayoutUnits;
    line->scale = scale;
}

int32_t Paragraph::MakeRules() {
    // Rules that exist are kept, so a new layout for another width or scale does not create them
    // again.
    if (rules != nullptr) return 0;
    const TextStyle& s = Style();
    const ParagraphLocale locale = ResolveLocale(s);
    breakClass = locale.breakClass;
    const bool justified =
        s.alignment == kAlignJustify || (s.alignment == kAlignInherit && inheritedAlignment == kAlignJustify);
    int32_t mode = 0;
    bool eastAsian = locale.eastAsian;
    if (justified) {
        // Only justified text gets a mode other than 0, and justificationMode 1 switches it off
        // again. Values 3 and 2 also override the locale, forcing the East Asian rules or the
        // space rules.
        mode = s.justificationMode == 1 ? 0 : 3;
        if (s.justificationMode == 3) eastAsian = true;
        if (s.justificationMode == 2) eastAsian = false;
    }
    fontengine::EngineStatus status = 0;
    if (eastAsian) {
        if (fontengine::EastAsianRules* r = fontengine::EastAsianRules::Create(&support->allocator, &status, locale.locale)) {
            rules = &r->base;
            fontengine::SetEastAsianStyle(rules, 0);
            fontengine::SetTrailingSpaceFlag(rules, 1);
        }
    } else if (fontengine::SpaceRules* r = fontengine::SpaceRules::Create(&support->allocator, &status, locale.locale)) {
        rules = &r->base;
        fontengine::SpaceRules::SetSpacingEntry(r, 1, 1024, 2048, 3072);
    }
    if (rules == nullptr) return status != 0 ? MapStatus(status) : NoMemory();
    fontengine::SetJustificationMode(rules, mode);
    return 0;
}

int32_t Paragraph::PrepareShaping() { return ShapeStore(support, host, store, rules); }

int32_t ShapeStore(LayoutSupport* support, TextViewHost* host, fontengine::GlyphStore* store,
                   const fontengine::LineBreakRules* rules) {
    if (store == nullptr) return 0;
    fontengine::RemapSymbolFontCharacters(store, 0, store->count);
    fontengine::AnalyzeParagraph(store, 0, store->count);
    if (int32_t r = StoreResult(store)) return r;
    fontengine::BreakOpportunities(store, 0, store->count, rules);
    fontengine::ResolveVerticalOrientation(store, 0, store->count, 0, 0);
    // Shaping returns the number of records the store now has, so whatever walks the store
    // afterwards, such as the colour override, must use the new count.
    store->count = fontengine::ShapeRuns(store, 0, store->count, support->fallbackFonts, 0);
    if (int32_t r = StoreResult(store)) return r;
    const uint32_t colour = host != nullptr ? host->ColourOverride() : 0;
    if (colour != 0) ApplyColourOverride(store, PremultipliedTextColour(colour));
    return 0;
}

// A negative style width means that the tab is measured in spaces: a tabSize of 8 with a space 5
// wide gives 40. When no font or advance can be had the result is 0, and ResolveTab then leaves
// tabs where they are.
double Paragraph::TabWidthOf(const TextStyle& s) {
    if (s.tabWidth >= 0) return s.tabWidth * scale;
    ResolvedFonts fonts;
    if (ResolveFonts(support, host, s, &fonts) != 0 || fonts.font == nullptr) return 0;
    if (fonts.fallbacks != nullptr) ReleaseViewFallbackList(fonts.fallbacks);
    fontengine::EngineStatus status = 0;
    const int32_t size = int32_t(s.FontSize() * scale * kLayoutUnits + 0.5);
    const int32_t space = fontengine::SpaceAdvance(&status, fonts.font, size);
    return status != 0 ? 0.0 : double(s.tabSize) * space / kLayoutUnits;
}

bool Paragraph::EndsAtHardBreak(const LineBox& line) const {
    if (store == nullptr) return false;
    const int32_t end = std::min(line.End(), store->count);
    if (end <= 0) return false;
    if (fontengine::PositionBreakType(store, fontengine::StoredIndex(store, end)) == fontengine::kBreakMandatory)
        return true;
    const int32_t last = fontengine::StoredIndex(store, end - 1);
    // Lines count in store positions but text is indexed by source character, so the last position
    // is translated through its cluster before the newline test.
    const uint32_t source = store->clusters[last].source & fontengine::kSourceIndexMask;
    return source < text.size() && text[source] == u'\n';
}

// Fits the text from start into the width and hands out an unplaced box. A result of 0 with a null
// box means there is no further line.
int32_t Paragraph::NextLine(int32_t start, double width, double indent, LineBox** out) {
    // 1.
    *out = nullptr;
    if (store == nullptr || start >= store->count) return 0;
    // 2.
    ViewTabs tabs = MakeViewTabs(tabWidth, indent);
    fontengine::LineFitResult fit{};
    const int32_t units = int32_t(std::max(0.0, width) * kLayoutUnits + 0.5);
    store->count = fontengine::FitLine(store, start, store->count, units, true, true, rules, &tabs.base, nullptr,
                                       nullptr, &fit);
    if (int32_t r = StoreResult(store)) return r;
    // Without progress no box is returned, which ends the caller's loop; otherwise it would ask
    // for the same start for ever.
    if (fit.nextStart <= start) return 0;
    // 3.
    int32_t metrics[6];
    FontMetricsForRange(store, breakClass, start, fit.nextStart, metrics);
    // The baselines must be in place before MakeLine, since a run paragraph records its drawing
    // from the store there.
    fontengine::PlaceBaselines(store, start, fit.nextStart, metrics);
    if (int32_t r = StoreResult(store)) return r;
    LineBox* recycled = recycledLines.Pop();
    LineBox* line = nullptr;
    if (int32_t r = MakeLine(recycled, start, fit.fittedEnd, fit.nextStart, &line)) {
        // 4.
        if (recycled != nullptr) recycledLines.Append(recycled);
        return r;
    }
    FillLine(line, store, start, fit, metrics, breakClass, scale);
    line->decorations = &closedDecorations;
    line->kind = kLineText;
    line->CollectDecorations();
    *out = line;
    return 0;
}

LineBox* Paragraph::MakeMarker(MarkerContext* markers) {
    if (markers == nullptr || markerStyle == kNoListMarker) return nullptr;
    return markers->CreateListMarker(markerStyle, itemNumber, Style(), &fontLists, scale);
}

// Aligns a line, cuts it for an ellipsis if asked to or if it is too wide, and appends it with its
// ellipsis and marker. It takes over both line and marker. The force flag comes from
// TruncateWithEllipsis, where a line is cut for lack of height even though its width fits.
int32_t Paragraph::PlaceLine(LineBox* line, double indent, bool force, const ParagraphViewport& v,
                             MarkerContext* markers, LineBox* marker) {
    const TextStyle& s = Style();
    const bool rtl = s.direction == 1;
    // 1.
    double width = line->WidthUnits() / kLayoutUnits;
    // Measured afresh from the available width, because a line that does not wrap was fitted to
    // kMaxLayoutExtent and may be far wider than the box.
    const double limit =
        v.availableWidth - (paddingLeft + horizontalInset + paddingRight) * scale - 0.1 * scale * s.FontSize();
    double x = 0;
    LineBox* ellipsis = nullptr;
    if (v.allowEllipsis && (force || width > limit)) {
        // 2. The line is fitted again into what is left beside the ellipsis.
        if (markers != nullptr) {
            ellipsis = markers->CreateEllipsis(v.ellipsis != nullptr ? *v.ellipsis : std::u16string(), s, &fontLists,
                                               scale);
        }
        if (ellipsis != nullptr && ellipsis->lineWidth > limit) {
            delete ellipsis;
            ellipsis = nullptr;
        }
        const double ellipsisWidth = ellipsis != nullptr ? ellipsis->lineWidth : 0.0;
        ViewTabs tabs = MakeViewTabs(tabWidth, indent);
        fontengine::LineFitResult fit{};
        const int32_t start = line->Start();
        // With a limit of 200, an indent of 20 and an ellipsis 12 wide, the text is fitted again
        // into 168.
        const int32_t units = int32_t(std::max(0.0, limit - indent - ellipsisWidth) * kLayoutUnits + 0.5);
        int32_t result = 0;
        if (store != nullptr) {
            store->count = fontengine::FitLine(store, start, store->count, units, true, true, rules, &tabs.base,
                                               nullptr, nullptr, &fit);
            result = StoreResult(store);
            if (result == 0 && fit.nextStart > start) {
                LineBox* again = nullptr;
                // The line is passed as its own recycled box, so MakeLine refills it and the
                // pointer stays valid.
                result = MakeLine(line, start, fit.fittedEnd, fit.nextStart, &again);
                if (result == 0) {
                    line->SetBreak(start, fit.nextStart, fit.width, fit.fittedEnd, fit.naturalWidth, fit.tabs);
                    line->glyphCounts[0] = uint32_t(fontengine::CountLeafGlyphs(store, start, fit.nextStart));
                    line->measuredCount = uint32_t(fit.nextStart - start);
                    width = fit.width / kLayoutUnits;
                    line->CollectDecorations();
                }
            }
        }
        if (result != 0) {
            delete ellipsis;
            delete marker;
            delete line;
            return result;
        }
        // Text and ellipsis are aligned as one piece, then set side by side below.
        x = AlignLine(width + ellipsisWidth, indent);
        truncated = 1;
    } else {
        // 3.
        x = AlignLine(width, indent);
    }
    // 4. The line's height, and its baseline in the middle of what the height adds.
    double height = std::min(s.lineHeight * scale, kMaxLayoutExtent);
    if (s.lineHeight < 0) {
        int32_t largest = 0;
        void* font = nullptr;
        if (store != nullptr) MaxFontInRange(store, line->Start(), line->End(), &largest, &font);
        height = std::min(std::clamp(s.lineHeightFactor, 0.0, kMaxLayoutExtent) * (largest / kLayoutUnits), kMaxLayoutExtent);
    }
    // Half of what the height adds to the ascent goes above the text: with penY 100, height 20 and
    // ascent 12 the baseline is 100 + 20 - 4 = 116.
    const double baseline = penY + height + (line->ascent - height) * 0.5;
    const double ellipsisWidth = ellipsis != nullptr ? ellipsis->lineWidth : 0.0;
    // From right to left the ellipsis stands to the left of the text. With x 50, an ellipsis 12
    // wide and text 80 wide, the line starts at 62 and the ellipsis at 50; from left to right they
    // start at 50 and 130.
    line->x = rtl ? x + ellipsisWidth : x;
    line->y = baseline;
    line->advanceHeight = height;
    line->lineWidth = width;
    line->indent = indent;
    if (!lines.Append(line)) delete line;
    if (ellipsis != nullptr) {
        ellipsis->x = rtl ? x : x + width;
        ellipsis->y = baseline;
        if (!lines.Append(ellipsis)) delete ellipsis;
    }
    // 5. The marker stands before the line's start, outside the text.
    if (marker != nullptr) {
        const bool numbered = markerStyle >= 3 && markerStyle <= 7;
        // The gap to the text is 10 scaled units: a marker 8 wide before a line start of 40 lands
        // at 22 at scale 1.
        const double mx = rtl ? lineEndX + 10 * scale : lineStartX - 10 * scale - marker->lineWidth;
        const double my = numbered ? baseline : baseline + 0.05 * height * 1.25;
        marker->x = std::round(mx);
        marker->y = std::round(my);
        if (!lines.Append(marker)) delete marker;
    }
    // 6.
    penY += height;
    return 0;
}

int32_t RangeParagraph::MakeLine(LineBox* recycled, int32_t start, int32_t, int32_t, LineBox** out) {
    // The cast relies on recycledLines holding only boxes of this paragraph's own kind. A reused
    // box still has its former store and start, so both are set again.
    auto* line = recycled != nullptr ? static_cast<RangeLine*>(recycled) : new RangeLine(support, store, start);
    line->store = store;
    line->runIndex = start;
    *out = line;
    return 0;
}

int32_t RunParagraph::MakeLine(LineBox* recycled, int32_t start, int32_t fittedEnd, int32_t end, LineBox** out) {
    fontengine::DrawRecording* recording = fontengine::RecordLineRange(store, start, fittedEnd, end, nullptr);
    if (recording == nullptr) return NoMemory();
    // The status is checked before the box is touched, so on failure only the recording has to be
    // freed here.
    if (int32_t r = StoreResult(store)) {
        fontengine::FreeDrawRecording(nullptr, recording);
        return r;
    }
    auto* line = recycled != nullptr ? static_cast<RunLine*>(recycled) : new RunLine(support, nullptr);
    line->Reinitialise(recording);
    *out = line;
    return 0;
}

}  // namespace textview
