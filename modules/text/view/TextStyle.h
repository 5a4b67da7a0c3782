#pragma once
// The style record every node of a caption's style tree carries: what layout reads of a box
// and its text. Defaults are those the caption side starts from.
#include <cstdint>
#include <string>
#include <vector>

namespace textview {

struct TextShadow {
    double dx = 0;
    double dy = 0;
    uint32_t colour = 0;  // ARGB
};

enum TextAlignment : uint32_t {
    kAlignStart = 0,
    kAlignEnd = 1,
    kAlignLeft = 2,
    kAlignRight = 3,
    kAlignCentre = 4,
    kAlignJustify = 5,
    kAlignInherit = 6,
};

struct TextStyle {
    uint32_t backgroundColour = 0;  // ARGB, straight alpha
    uint32_t frameColour = 0;       // ARGB, straight alpha
    uint32_t frameInsetEnabled = 0;
    double frameInset = 1.0;  // only on a node without parent
    uint32_t textColour = 0xFF000000;
    uint32_t direction = 0;      // 0 left to right, 1 right to left
    std::u16string fontFamilies;  // names separated by ",", possibly quoted; empty: the host's
    uint32_t pairAdjustment = 0;  // 1 or 2, else 0
    double fontSize = 12;
    uint32_t italic = 0;
    uint8_t characterFlags[4] = {0, 0, 0, 0};
    uint32_t characterOptions[2] = {0, 0};
    uint32_t verticalPosition = 0;  // 0 normal, 1 subscript, 2 superscript
    uint32_t bold = 0;
    double fixedHeight = -1;
    std::u16string locale;  // empty: "en"
    double lineHeight = -1;
    double lineHeightFactor = 1.17;
    double marginTop = 0, marginRight = 0, marginBottom = 0, marginLeft = 0;
    double paddingTop = 0, paddingRight = 0, paddingBottom = 0, paddingLeft = 0;
    double tabWidth = -1;
    uint32_t tabSize = 8;
    uint32_t alignment = kAlignStart;
    uint32_t decoration = 0;  // 0 none, 1 underline, 2 overline, 3 line-through
    double textIndent = 0;
    uint8_t indentEachLine = 0;
    uint8_t hanging = 0;
    uint32_t justificationMode = 0;
    std::vector<TextShadow> shadows;
    uint32_t whiteSpace = 1;
    uint32_t wrap = 1;
    double width = -1;

    static void Copy(TextStyle* destination, const TextStyle& source) { *destination = source; }
    // The size text is set at: 12 for none, at most 8192.
    double FontSize() const { return fontSize <= 0 ? 12 : fontSize > 8192 ? 8192 : fontSize; }
};

}  // namespace textview
