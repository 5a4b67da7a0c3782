#pragma once
// The device fonts registered into a fallback font list when the text engine starts: per
// script and per Unicode range, and for the Chinese and Japanese locales ahead of the default
// locale's fonts. The fonts are those Debian ships (fonts-dejavu-core, fonts-liberation2,
// fonts-noto-core, fonts-noto-cjk), each in the role the platform's own font has.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/layout/FallbackFontList.h"

namespace fontengine {

struct FontCache;

// A fallback font: a UTF-16 family name; constant data.
struct FallbackFontRecord {
    const uint16_t* name;
    uint32_t nameLength;
    uint32_t reserved;
};

// Appends the default fonts to the list's script and range lists; registering twice appends
// them twice. Allocation failures go into the list's status and registration goes on.
void RegisterDefaultFallbackFonts(FallbackFontList* list);

// A loader that opens a FallbackFontRecord through the font cache (regular style); the faces
// stay owned by the cache.
struct CachedFontLoader {
    FontLoader base;
    FontCache* cache;
};
CachedFontLoader MakeCachedFontLoader(FontCache* cache);

// The family name of a record as UTF-8, for diagnostics and tests.
const char* FallbackFontName(const FallbackFontRecord* record);

}  // namespace fontengine
