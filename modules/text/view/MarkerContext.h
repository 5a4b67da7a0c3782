#pragma once
// The short texts a view sets beside its paragraphs: list markers before a list item's first
// line and the ellipsis that ends a cut text. Each is shaped once with the paragraph's style
// into a line that owns its recording, so the context's glyph store serves the next text.
#include <string>
#include <vector>

#include "modules/text/view/LineBox.h"
#include "modules/text/view/ParagraphShaping.h"

namespace textview {

// The text of a list marker: a bullet, or the item number as a decimal, Roman numeral or
// letters followed by "."; empty for a style without marker.
std::u16string ListMarkerText(uint32_t markerStyle, int32_t itemNumber);
// n (1..3999) in Roman numerals.
void FormatRoman(std::u16string* out, int32_t n, bool upper);

class MarkerContext {
public:
    MarkerContext(LayoutSupport* support, TextViewHost* host);
    ~MarkerContext();
    MarkerContext(const MarkerContext&) = delete;
    MarkerContext& operator=(const MarkerContext&) = delete;

    // One line of text shaped with the style at the scale; the fallback lists its fonts need
    // go to lists (the paragraph's). The characters point at shadows (the style's own when
    // null). Null on any failure or for an empty text.
    LineBox* CreateLine(const std::u16string& text, const TextStyle& style, FontLists* lists, uint32_t kind,
                        double scale, const std::vector<TextShadow>* shadows = nullptr);
    // Empty text means "...".
    LineBox* CreateEllipsis(const std::u16string& text, const TextStyle& style, FontLists* lists, double scale);
    // Bullets at a quarter more than the text's size; numbers at its size.
    LineBox* CreateListMarker(uint32_t markerStyle, int32_t itemNumber, const TextStyle& style, FontLists* lists,
                              double scale);

    LayoutSupport* support;  // not owned
    TextViewHost* host;      // not owned
    fontengine::GlyphStore* store = nullptr;      // owned, made on first use
    fontengine::LineBreakRules* rules = nullptr;  // owned; null when it could not be made
    uint32_t breakClass = 3;
};

}  // namespace textview
