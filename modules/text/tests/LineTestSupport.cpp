/*
 * Builds glyph stores ready for shaping and sums the widths of fitted lines; the caller breaks,
 * shapes and fits in between, and destroys the store.
 */
#include "modules/text/tests/LineTestSupport.h"

#include <unicode/unistr.h>

#include "modules/text/layout/ParagraphAnalysis.h"

namespace fonttest {

using namespace fontengine;

std::u16string Utf16(const std::string& utf8) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    // The length counts UTF-16 units, so a character beyond U+FFFF adds two.
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
}

GlyphStore* AnalyzedParagraph(FontEngineAllocator* allocator, FontFace* face, const std::u16string& text, int32_t size,
                              const LocaleLanguageEntry* locale) {
    EngineStatus status = 0;
    GlyphStore* store = CreateGlyphStore(allocator, &status, 0);
    if (store == nullptr) return nullptr;
    AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
    // Every record gets its font, size and locale entry before the analysis runs over them.
    for (int32_t i = 0; i < store->count; ++i) {
        store->records[i].font = face;
        store->records[i].size = size;
        store->records[i].object = const_cast<LocaleLanguageEntry*>(locale);
    }
    AnalyzeParagraph(store, 0, store->count);
    return store;
}

int32_t ShownWidth(const GlyphStore* s, int32_t first, int32_t end) {
    int64_t w = 0;
    for (int32_t i = first; i < end; ++i) {
        // Justification lands in the spacing, not the advance: a 500 space stretched by 4500
        // counts as 5000.
        w += s->records[i].attributes->leadingSpacing + s->records[i].xAdvance + s->records[i].trailingSpacing;
    }
    return int32_t(w);
}

}  // namespace fonttest
