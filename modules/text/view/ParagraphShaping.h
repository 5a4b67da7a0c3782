#pragma once
// The steps a paragraph and the view's short marker and ellipsis texts share: formatting a
// range of a glyph store with a style, shaping the store, the metrics of a line's largest font
// and the tab stops lines break with.
#include <cstdint>
#include <vector>

#include "modules/text/layout/LineFitting.h"
#include "modules/text/view/PointerArray.h"
#include "modules/text/view/TextStyle.h"

namespace fontengine {
struct FallbackFontList;
struct GlyphStore;
struct LineBreakRules;
}  // namespace fontengine

namespace textview {

class LayoutSupport;
class LineBox;
class TextViewHost;

using FontLists = PointerArray<fontengine::FallbackFontList>;

// What formatting writes into and with: the store, the font lists that keep the fallback
// lists alive, the break class of the locale and the scale sizes are set at.
struct FormatTarget {
    LayoutSupport* support;
    TextViewHost* host;
    fontengine::GlyphStore* store;
    FontLists* fontLists;
    uint32_t breakClass;
    double scale;
};
// Formats characters [first, end) of the store with the style (see Paragraph::ApplyFormat);
// shadows is the list the characters point at, which must outlive what is drawn from them.
int32_t FormatRange(const FormatTarget& target, int32_t first, int32_t end, const TextStyle& style, bool continuing,
                    const std::vector<TextShadow>* shadows);

// Symbol fonts, analysis, break opportunities, orientation, shaping, the host's colour.
int32_t ShapeStore(LayoutSupport* support, TextViewHost* host, fontengine::GlyphStore* store,
                   const fontengine::LineBreakRules* rules);

// The six baselines of the largest font of [first, end) relative to the dominant one; all 0
// without a font.
void FontMetricsForRange(const fontengine::GlyphStore* store, uint32_t breakClass, int32_t first, int32_t end,
                         int32_t out[6]);

// A fitted line's break record, glyph counts, ascent and descent (from the metrics) and scale.
void FillLine(LineBox* line, const fontengine::GlyphStore* store, int32_t start, const fontengine::LineFitResult& fit,
              const int32_t metrics[6], uint32_t breakClass, double scale);

// Tabs of a caption line go to the next multiple of the tab width, counted from the
// paragraph's edge before the indent; without a width a tab stays where it is.
struct ViewTabs {
    fontengine::TabStops base;
    double tabWidth;
    double indent;
};
ViewTabs MakeViewTabs(double tabWidth, double indent);

}  // namespace textview
