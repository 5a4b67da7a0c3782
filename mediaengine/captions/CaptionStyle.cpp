/*
 * Applies text settings to a CaptionStyle one key at a time and reports whether the caller must
 * lay the captions out again. Names are turned into numbers through fixed tables, where a name's
 * position is the value stored, except for colours, which carry their own. Inset and safe area are
 * stored as plain text, without a check here. A value that isn't recognised often clears the
 * setting's flag but leaves the old number, so readers must test the flag first.
 */
#include "mediaengine/captions/CaptionStyle.h"

#include <cstdlib>
#include <cstring>

namespace {

struct NamedValue {
    const char* name;
    uint32_t value;
};

// Each entry is opaque. "default" has no entry, so choosing it clears the colour's flag.
constexpr NamedValue kColors[] = {
    {"black", 0xFF000000},        {"gray", 0xFF808080},         {"white", 0xFFC0C0C0},
    {"bright_white", 0xFFFFFFFF}, {"dark_red", 0xFF400000},     {"red", 0xFFC00000},
    {"bright_red", 0xFFFF0000},   {"dark_green", 0xFF004000},   {"green", 0xFF00C000},
    {"bright_green", 0xFF00FF00}, {"dark_blue", 0xFF000040},    {"blue", 0xFF0000C0},
    {"bright_blue", 0xFF0000FF},  {"dark_yellow", 0xFF404000},  {"yellow", 0xFFC0C000},
    {"bright_yellow", 0xFFFFFF00}, {"dark_magenta", 0xFF400040}, {"magenta", 0xFFC000C0},
    {"bright_magenta", 0xFFFF00FF}, {"dark_cyan", 0xFF004040},   {"cyan", 0xFF00C0C0},
    {"bright_cyan", 0xFF00FFFF},
};

// The index is stored as fontKind, so the order is fixed, and a ninth name here would collide with
// 8, the system font.
constexpr const char* kFonts[] = {"default",
                                  "monospaced_with_serifs",
                                  "proportional_with_serifs",
                                  "monospaced_without_serifs",
                                  "proportional_without_serifs",
                                  "casual",
                                  "cursive",
                                  "small_capitals"};

// The index is stored as fontEdge; the default style's 5 is the last entry.
constexpr const char* kEdges[] = {"none", "raised", "depressed", "uniform", "drop_shadow_left", "drop_shadow_right"};

constexpr const char* kSizes[] = {"default", "small", "medium", "large"};

template <size_t N>
int IndexOf(const char* const (&names)[N], const char* value) {
    for (size_t i = 0; i < N; ++i)
        if (strcmp(names[i], value) == 0) return int(i);
    return -1;
}

// "default", or 1 to 3 decimal digits kept in 8 bits; anything else clears.
void ApplyOpacity(bool& set, uint8_t& percent, const char* value) {
    const size_t n = strlen(value);
    // strspn must cover the whole text, so "50" sets 50 while "50%", "-5" and an empty text clear
    // the flag and keep the old percent.
    set = n >= 1 && n <= 3 && strspn(value, "0123456789") == n;
    if (set) percent = uint8_t(atoi(value));
}

void ApplyColor(bool& set, uint32_t& argb, const char* value) { set = CaptionColorByName(value, &argb); }

}  // namespace

bool CaptionColorByName(const char* name, uint32_t* argb) {
    for (const NamedValue& c : kColors) {
        if (strcmp(c.name, name) != 0) continue;
        *argb = c.value;
        return true;
    }
    return false;
}

CaptionStyleEffect ApplyCaptionStyle(CaptionStyle& s, const char* key, const char* value) {
    if (!key || !value) return kStyleUnknown;
    if (strcmp(key, "font") == 0) {
        if (strncmp(value, "system:", 7) == 0) {
            s.fontKind = 8;
            s.systemFontName = value + 7;
            return kStyleNothing;
        }
        const int kind = IndexOf(kFonts, value);
        // Returning before the write keeps the earlier font.
        if (kind < 0) return kStyleUnknown;
        s.fontKind = uint8_t(kind);
        return kStyleNothing;
    }
    // The comma runs the void helper first, then gives kStyleNothing as the result, even for an
    // unknown colour name.
    if (strcmp(key, "font_color") == 0) return ApplyColor(s.fontColorSet, s.fontColor, value), kStyleNothing;
    if (strcmp(key, "background_color") == 0)
        return ApplyColor(s.backgroundColorSet, s.backgroundColor, value), kStyleNothing;
    if (strcmp(key, "fill_color") == 0) return ApplyColor(s.fillColorSet, s.fillColor, value), kStyleNothing;
    if (strcmp(key, "edge_color") == 0) return ApplyColor(s.edgeColorSet, s.edgeColor, value), kStyleNothing;
    if (strcmp(key, "font_edge") == 0) {
        const int edge = IndexOf(kEdges, value);
        s.fontEdgeSet = edge >= 0;
        if (edge >= 0) s.fontEdge = uint8_t(edge);
        return kStyleNothing;
    }
    if (strcmp(key, "font_opacity") == 0) return ApplyOpacity(s.fontOpacitySet, s.fontOpacity, value), kStyleNothing;
    if (strcmp(key, "background_opacity") == 0)
        return ApplyOpacity(s.backgroundOpacitySet, s.backgroundOpacity, value), kStyleNothing;
    if (strcmp(key, "fill_opacity") == 0) return ApplyOpacity(s.fillOpacitySet, s.fillOpacity, value), kStyleNothing;
    if (strcmp(key, "size") == 0) {
        const int size = IndexOf(kSizes, value);
        // An unknown size keeps the old one but still asks for a new layout.
        if (size >= 0) s.size = uint8_t(size);
        return kStyleRelayout;
    }
    if (strcmp(key, "bottom_inset") == 0 || strcmp(key, "bottomInset") == 0) {
        s.bottomInsetSet = true;
        s.bottomInset = value;
        return kStyleNothing;
    }
    // The safe area changes the insets and with them the grid, hence the relayout.
    if (strcmp(key, "safe_area") == 0) {
        s.safeAreaSet = true;
        s.safeArea = value;
        return kStyleRelayout;
    }
    return kStyleUnknown;
}
