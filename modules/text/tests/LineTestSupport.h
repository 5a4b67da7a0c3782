#pragma once
// What the line tests share: a paragraph in one font and size, analysed and ready for break
// opportunities, and the width a fitted line shows.
#include <cstdint>
#include <string>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/layout/GlyphStore.h"

namespace fonttest {

std::u16string Utf16(const std::string& utf8);

// Every record in face at size (layout units), of the locale (none: null), analysed.
fontengine::GlyphStore* AnalyzedParagraph(fontengine::FontEngineAllocator* allocator, fontengine::FontFace* face,
                                          const std::u16string& text, int32_t size,
                                          const fontengine::LocaleLanguageEntry* locale);

// Each record's leading spacing, advance and trailing spacing over [first, end).
int32_t ShownWidth(const fontengine::GlyphStore* store, int32_t first, int32_t end);

}  // namespace fonttest
