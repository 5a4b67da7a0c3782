/*
 * Turns a style's locale and family list into the locale record, font and fallback list that
 * formatting uses. FamilyNames expands the list into plain names, and ResolveFonts tries them in
 * order: the first that yields a font wins and the later ones become fallback descriptors. If none
 * does, the host's own choice and then the default font are tried. Descriptors are made by
 * MakeDescriptor and freed by FreeDescriptor, and the two have to agree on their layout.
 * MaxFontInRange works the other way, reading the largest font back from a filled store.
 */
#include "modules/text/view/ParagraphFonts.h"

#include <algorithm>
#include <cstring>

#include "modules/text/engine/SystemFonts.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/FallbackFontList.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/view/FamilyFontNames.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/TextStyle.h"
#include "modules/text/view/TextViewHost.h"

namespace textview {

namespace {

std::u16string Trimmed(const std::u16string& s) {
    size_t first = 0, end = s.size();
    while (first < end && fontengine::IsWhiteSpace(s[first])) ++first;
    while (end > first && fontengine::IsWhiteSpace(s[end - 1])) --end;
    return s.substr(first, end - first);
}

// The font engine's family list of a host's generic class.
int32_t FamilyOfClass(int32_t hostClass) {
    // Classes 3 and 4 share a list, and a value outside 2 to 6 takes list 0.
    switch (hostClass) {
        case 2: return 1;
        case 3:
        case 4: return 4;
        case 5: return 2;
        case 6: return 3;
        default: return 0;
    }
}

// A fallback descriptor: loader B's request over a copy of the name, in one block.
ReversedFontRequest* MakeDescriptor(fontengine::FontEngineAllocator* allocator, const std::u16string& name,
                                    const TextStyle& style) {
    // The name's units sit directly behind the struct, so a name of 5 units adds 10 bytes and a
    // single free releases both. The length is kept in the request, and no terminator is written.
    const size_t bytes = sizeof(ReversedFontRequest) + name.size() * sizeof(uint16_t);
    auto* d = static_cast<ReversedFontRequest*>(fontengine::EngineAllocate(allocator, bytes));
    if (d == nullptr) return nullptr;
    auto* units = reinterpret_cast<uint16_t*>(d + 1);
    if (!name.empty()) std::memcpy(units, name.data(), name.size() * sizeof(uint16_t));
    *d = ReversedFontRequest{uint32_t(name.size()), units, style.bold == 1, style.italic == 1};
    return d;
}

void FreeDescriptor(fontengine::FontEngineAllocator* allocator, void* descriptor) {
    fontengine::EngineFree(allocator, descriptor);
}

}  // namespace

ParagraphLocale ResolveLocale(const TextStyle& style) {
    std::string narrow;
    // Units beyond ASCII become '?', which keeps the length and prevents a cut-off unit from
    // passing as another letter.
    for (char16_t u : style.locale) narrow.push_back(u < 0x80 ? char(u) : '?');
    const fontengine::LocaleLanguageEntry* entry = fontengine::FindLocaleEntry(narrow.data(), narrow.size());
    // An empty locale and one that only reaches the default entry both end at "en".
    if (narrow.empty() || entry == fontengine::DefaultLocaleEntry()) entry = fontengine::FindLocaleEntry("en", 2);
    ParagraphLocale out{entry, 3, false};
    const std::string language(entry->language, fontengine::BoundedLength(entry->language, sizeof entry->language));
    if (language == "ja" || language == "zh") out = ParagraphLocale{entry, 1, true};
    // Korean counts as East Asian but keeps break class 3, unlike Japanese and Chinese.
    if (language == "ko") out.eastAsian = true;
    return out;
}

std::vector<std::u16string> FamilyNames(const std::u16string& families, TextViewHost* host,
                                        const std::u16string& locale) {
    std::vector<std::u16string> names;
    size_t from = 0;
    // The test is <= so that the piece after a trailing comma, or an empty list, is still visited
    // once; the last piece sets from to size + 1, which ends the loop.
    while (from <= families.size()) {
        size_t comma = families.find(u',', from);
        if (comma == std::u16string::npos) comma = families.size();
        const std::u16string piece = Trimmed(families.substr(from, comma - from));
        from = comma + 1;
        // A quoted name skips the host's classification, so a quoted generic word is taken as a
        // literal font name. White space inside the quotes stays.
        if (piece.size() >= 2 && (piece.front() == u'\'' || piece.front() == u'"') && piece.back() == piece.front()) {
            names.push_back(piece.substr(1, piece.size() - 2));
            continue;
        }
        // Any class but 0 names a generic family; values the host has no list for take class 0's.
        const int32_t hostClass = host != nullptr ? host->ClassifyFamily(piece) : 0;
        if (hostClass == 0) {
            if (!piece.empty()) names.push_back(piece);
            continue;
        }
        const FamilyFontNames generic =
            FontNamesForFamily(FamilyOfClass(hostClass), locale.data(), uint32_t(locale.size()));
        for (uint32_t i = 0; i < generic.count; ++i) {
            if (generic.names[i].length > 0) names.emplace_back(generic.names[i].units, generic.names[i].length);
        }
    }
    return names;
}

// Names before the first hit are dropped: if "A, B, C" finds no A but finds B, the font is B and C
// is the only fallback. *out is reset first, so a fallback list left in it by an earlier call must
// have been taken over already.
int32_t ResolveFonts(LayoutSupport* support, TextViewHost* host, const TextStyle& style, ResolvedFonts* out) {
    *out = ResolvedFonts{};
    // 1.-2.
    const std::u16string families = style.fontFamilies.empty() && host != nullptr ? host->DefaultFamily()
                                                                                  : style.fontFamilies;
    const bool bold = style.bold == 1, italic = style.italic == 1;
    // 3. The first name that gives a font; the later ones fall back.
    for (const std::u16string& name : FamilyNames(families, host, style.locale)) {
        if (out->font != nullptr) {
            // The list is made only when a second name needs it. If it or a descriptor can't be
            // allocated, the name is skipped and the font found still stands.
            if (out->fallbacks == nullptr) out->fallbacks = CreateViewFallbackList(support);
            if (out->fallbacks != nullptr) {
                if (ReversedFontRequest* d = MakeDescriptor(&support->allocator, name, style))
                    fontengine::FallbackFontList::Add(out->fallbacks, d);
            }
            continue;
        }
        // The host is asked before the system fonts, for each name in turn, so an earlier name
        // from the system beats a later one from the host.
        if (host != nullptr) out->font = host->FindFont(name, bold, italic, support->fontContext);
        if (out->font == nullptr && support->fontContext != nullptr) {
            fontengine::EngineStatus status = 0;
            const fontengine::FontRequest request{reinterpret_cast<const uint16_t*>(name.data()), uint32_t(name.size()),
                                                  bold, italic};
            out->font = fontengine::GetSystemFontFace(&status, support->fontContext, &request);
        }
    }
    if (out->font != nullptr) return 0;
    // 4. The host's own choice, then the built-in font.
    if (host != nullptr) out->font = host->FindFont(std::u16string(), bold, italic, support->fontContext);
    // From here on fallbacks is null, since the list is only begun once a name has given a font.
    if (out->font != nullptr) return 0;
    return GetDefaultFont(support, &out->font);
}

void ReleaseViewFallbackList(fontengine::FallbackFontList* list) {
    // The list is given FreeDescriptor because its entries came from EngineAllocate in
    // MakeDescriptor.
    fontengine::FallbackFontList::Destroy(list, FreeDescriptor);
}

void MaxFontInRange(const fontengine::GlyphStore* s, int32_t first, int32_t end, int32_t* largest, void** font) {
    for (int32_t i = std::max(first, 0); i < std::min(end, s->count); ++i) {
        const int32_t at = fontengine::StoredIndex(s, i);
        // A nested store is searched whole, even if the range covers just the one record that
        // holds it.
        if (const fontengine::GlyphStore* nested = fontengine::NestedStoreOf(s, at)) {
            MaxFontInRange(nested, 0, nested->count, largest, font);
            continue;
        }
        if (!fontengine::IsTextRecord(s, at)) continue;
        const fontengine::GlyphRecord& r = s->records[at];
        // Strictly larger, so the first of equal sizes keeps its font. With *largest starting at
        // 0, a record of size 0 is never chosen.
        if (r.font != nullptr && r.size > *largest) {
            *largest = r.size;
            *font = r.font;
        }
    }
}

}  // namespace textview
