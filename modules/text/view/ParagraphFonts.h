#pragma once
// The locale and fonts a caption paragraph formats a style's text with: the locale record and
// its break class, the family list of the style (quoted names, generic classes the host
// names), the first family that gives a font, and the later ones as its fallback list.
#include <cstdint>
#include <string>
#include <vector>

#include "modules/text/engine/LocaleLanguages.h"

namespace fontengine {
struct FallbackFontList;
struct FontFace;
struct GlyphStore;
}  // namespace fontengine

namespace textview {

class LayoutSupport;
class TextViewHost;
struct TextStyle;

struct ParagraphLocale {
    const fontengine::LocaleLanguageEntry* locale;  // never null: "en" when none matches
    uint32_t breakClass;  // 1 for Japanese and Chinese, else 3
    bool eastAsian;       // Japanese, Chinese, Korean
};
ParagraphLocale ResolveLocale(const TextStyle& style);

// The names a style's family list stands for, in order: pieces between commas trimmed of white
// space, quotes removed from a quoted name, generic classes replaced by their font names.
std::vector<std::u16string> FamilyNames(const std::u16string& families, TextViewHost* host,
                                        const std::u16string& locale);

struct ResolvedFonts {
    fontengine::FontFace* font = nullptr;
    // The names after the one that gave the font; null when there are none. Owned by the
    // caller, freed with ReleaseViewFallbackList.
    fontengine::FallbackFontList* fallbacks = nullptr;
};
// 0 with a font; otherwise the default font's failure (Part of the support object).
int32_t ResolveFonts(LayoutSupport* support, TextViewHost* host, const TextStyle& style, ResolvedFonts* out);
void ReleaseViewFallbackList(fontengine::FallbackFontList* list);

// The largest size (21.11) of the text records of store positions [first, end) and its font,
// nested stores included; *largest and *font keep their values when none is larger.
void MaxFontInRange(const fontengine::GlyphStore* store, int32_t first, int32_t end, int32_t* largest, void** font);

}  // namespace textview
