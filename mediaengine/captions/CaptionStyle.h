#pragma once
// The viewer's caption style settings: font, size, colours, opacities, edge,
// bottom inset and safe area, each with a flag telling whether it is set.
#include <cstdint>
#include <string>

struct CaptionStyle {
    uint8_t fontKind = 0;  // 0 default .. 7 small capitals, 8 a system font
    std::string systemFontName;
    uint8_t size = 0;  // 0 default, 1 small, 2 medium, 3 large
    bool fontColorSet = false, backgroundColorSet = false, fillColorSet = false, edgeColorSet = false;
    uint32_t fontColor = 0, backgroundColor = 0, fillColor = 0, edgeColor = 0;
    bool fontOpacitySet = false, backgroundOpacitySet = false, fillOpacitySet = false;
    uint8_t fontOpacity = 0, backgroundOpacity = 0, fillOpacity = 0;  // percent, kept in 8 bits
    bool fontEdgeSet = true;
    uint8_t fontEdge = 5;  // drop shadow right
    bool bottomInsetSet = false;
    std::string bottomInset;
    bool safeAreaSet = false;
    std::string safeArea;
};

// What applying one setting asks of the component afterwards.
enum CaptionStyleEffect : int32_t { kStyleNothing = 0, kStyleRelayout = 1, kStyleUnknown = 2 };

// Applies key = value; unknown keys and unknown font names change nothing.
CaptionStyleEffect ApplyCaptionStyle(CaptionStyle& style, const char* key, const char* value);

// The ARGB value of a caption colour name; false for "default" and unknown names.
bool CaptionColorByName(const char* name, uint32_t* argb);
